// The one Persian line a page shows for a failed action.
import { toPersianDigits } from './jalali'

/** The server's error body: `detail` as text, or as an object whose `message` is the text. */
export interface ErrorEnvelope {
  detail?: string | { message?: string, code?: string } | unknown[]
}

const MAX_SHOWN = 120
const NETWORK_PHRASES = ['failed to fetch', 'network error', 'networkerror', 'load failed']

type Obj = Record<string, unknown>

function isObject(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null
}

/** Any character of the Arabic-script block (Persian letters and digits live there). */
export function isPersianText(v: unknown): boolean {
  return typeof v === 'string' && /[\u0600-\u06FF]/.test(v)
}

function persian(v: unknown): string | null {
  return typeof v === 'string' && isPersianText(v) ? v : null
}

function shown(text: string): string {
  const t = text.trim()
  const chars = Array.from(t) // count characters, not UTF-16 halves
  return chars.length > MAX_SHOWN ? chars.slice(0, MAX_SHOWN).join('') + '…' : t
}

function answerOf(failure: unknown): Obj | null {
  if (!isObject(failure)) return null
  const r = failure.response
  return isObject(r) ? r : null
}

/** True for an object failure that carries no HTTP answer; only then does an offline save queue. */
export function isNoAnswer(failure: unknown): boolean {
  return isObject(failure) && answerOf(failure) === null
}

function serverText(data: unknown): string | null {
  if (!isObject(data)) return null
  const detail = data.detail
  if (typeof detail === 'string') return persian(detail)
  if (isObject(detail) && !Array.isArray(detail)) return persian(detail.message)
  return null
}

function isNetworkFailure(failure: Obj): boolean {
  if (failure.isAxiosError === true) return true
  const msg = failure.message
  if (typeof msg !== 'string' || isPersianText(msg)) return false
  const lower = msg.toLowerCase()
  return NETWORK_PHRASES.some((p) => lower.includes(p))
}

function isTimeout(failure: Obj): boolean {
  if (failure.code === 'ECONNABORTED' || failure.code === 'ETIMEDOUT') return true
  return typeof failure.message === 'string' && failure.message.toLowerCase().includes('timeout')
}

function browserOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false
}

export function errText(failure: unknown, label: string): string {
  const answer = answerOf(failure)
  if (answer) {
    const text = serverText(answer.data)
    if (text !== null) return shown(text)
    const status = typeof answer.status === 'number' && Number.isFinite(answer.status) ? answer.status : 0
    const fa = toPersianDigits(String(status))
    if (status === 401) return `${label} — نشستِ شما منقضی شده؛ دوباره وارد شوید`
    if (status >= 500) return `${label} — خطای سرور (${fa})`
    return `${label} (خطای ${fa})`
  }
  if (isObject(failure)) {
    if (isNetworkFailure(failure)) {
      if (browserOffline()) return `${label} — اینترنت دستگاه قطع است`
      if (isTimeout(failure)) return `${label} — سرور پاسخ نداد (زمان تمام شد)`
      return `${label} — سرور پاسخ نداد`
    }
    const own = persian(failure.message)
    if (own !== null) return shown(own)
  }
  return label
}
