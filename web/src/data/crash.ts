// Local log of the page's unexpected errors, for the error screen and the feedback report.
// Nothing here may throw: it runs while something else has already gone wrong.

export interface CrashEntry {
  at: string
  where?: string
  message: string
  stack?: string
}

const KEY = 'qel_errors'
const MAX_ENTRIES = 50
const MAX_STACK = 4000

let pageLog: CrashEntry[] = []

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

/** Masks mobile numbers and bearer tokens. */
export function redact(text: string): string {
  return text
    .replace(/(?:\+?98|0)9\d{9}/g, '«شماره»')
    // Whole RFC 6750 token, base64 "+", "/" and "=" padding included, so no tail is left readable.
    .replace(/bearer\s+[A-Za-z0-9._~+/-]+=*/gi, 'Bearer «حذف‌شده»')
}

function asText(value: unknown): string {
  if (typeof value === 'string') return value
  if (typeof value === 'object' && value !== null) {
    try {
      const json = JSON.stringify(value)
      if (typeof json === 'string') return json
    } catch {
      // circular or hostile object: fall through
    }
  }
  try {
    return String(value)
  } catch {
    return Object.prototype.toString.call(value)
  }
}

function isEntry(v: unknown): v is CrashEntry {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

function readLog(): CrashEntry[] {
  try {
    const raw = storage()?.getItem(KEY)
    if (raw != null) {
      const parsed: unknown = JSON.parse(raw)
      if (Array.isArray(parsed)) return parsed.filter(isEntry)
    }
  } catch {
    // unreadable storage or not JSON: the page's list stands in
  }
  return pageLog
}

export function recordError(failure: unknown, where?: string): void {
  try {
    const obj = typeof failure === 'object' && failure !== null ? (failure as Record<string, unknown>) : null
    const message = obj && typeof obj.message === 'string' ? obj.message : asText(failure)
    const entry: CrashEntry = { at: new Date().toISOString(), message: redact(message) }
    if (where !== undefined) entry.where = redact(where)
    if (obj && typeof obj.stack === 'string') entry.stack = redact(obj.stack).slice(0, MAX_STACK)
    const log = [...readLog(), entry].slice(-MAX_ENTRIES)
    pageLog = log
    try {
      storage()?.setItem(KEY, JSON.stringify(log))
    } catch {
      // quota or blocked storage: the page's list still holds the entry
    }
  } catch {
    // recording must never add a failure of its own
  }
}

export function errorLogText(): string {
  try {
    return readLog()
      .map((e) =>
        [e.at, e.where, e.message, e.stack]
          .filter((f): f is string => typeof f === 'string' && f !== '')
          .join('\n'),
      )
      .join('\n\n---\n\n')
  } catch {
    return ''
  }
}

export function clearErrorLog(): void {
  pageLog = []
  try {
    storage()?.removeItem(KEY)
  } catch {
    // nothing more to do
  }
}

let installed = false

/** Hooks the window's uncaught errors and unhandled promise rejections into the log; once per page. */
export function installErrorHandlers(): void {
  if (installed || typeof window === 'undefined') return
  installed = true
  window.addEventListener('error', (e: ErrorEvent) => {
    recordError(e.error != null ? e.error : e.message, 'window')
  })
  window.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    recordError(e.reason, 'promise')
  })
}
