// An invitation reached while signed out, carried across the sign-in within this tab.
import { toAsciiDigits } from './jalali'

export interface PendingInvite {
  /** Token of an invitation link. */
  token?: string
  /** Invitation code typed by the user. */
  code?: string
}

const KEY = 'qel_pending_invite'

function storage(): Storage | null {
  try {
    return globalThis.sessionStorage ?? null
  } catch {
    return null
  }
}

function filled(v: unknown): v is string {
  return typeof v === 'string' && v !== ''
}

/** Keeps only a non-empty text `token` and `code`; null when neither is there. */
function cleaned(v: unknown): PendingInvite | null {
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null
  const o = v as Record<string, unknown>
  const out: PendingInvite = {}
  if (filled(o.token)) out.token = o.token
  if (filled(o.code)) out.code = o.code
  return out.token !== undefined || out.code !== undefined ? out : null
}

export function savePendingInvite(invite: PendingInvite): void {
  const value = cleaned(invite)
  if (!value) return
  try {
    storage()?.setItem(KEY, JSON.stringify(value))
  } catch {
    // no session storage: the invitation is simply not carried over
  }
}

/** Reads and removes the pending invitation; the key is gone after every call. */
export function takePendingInvite(): PendingInvite | null {
  const s = storage()
  if (!s) return null
  let raw: string | null = null
  let failed = false
  try {
    raw = s.getItem(KEY)
  } catch {
    failed = true
  }
  try {
    s.removeItem(KEY)
  } catch {
    // a key that cannot be removed must not be redeemed again and again
    failed = true
  }
  if (failed || raw == null) return null
  try {
    return cleaned(JSON.parse(raw))
  } catch {
    return null
  }
}

/** Trimmed, digits made ASCII, ASCII letters upper-cased, everything else dropped. */
export function normalizeInviteCode(text: string | null | undefined): string {
  if (text == null) return ''
  return toAsciiDigits(text.trim()).replace(/[^A-Za-z0-9]/g, '').toUpperCase()
}
