// The feedback report's text, its mail subject and the mailto: link that carries it.
import { API_BASE_URL } from '../config'
import { redact } from '../data/crash'
import { isoToJalali, toPersianDigits } from '../data/jalali'
import { normalizeUtc } from '../shell/helpers'

declare global {
  interface ImportMetaEnv {
    /** Where bug reports go (the page's main button). */
    readonly VITE_SUPPORT_EMAIL?: string
    /** The maker's general address. */
    readonly VITE_GENERAL_EMAIL?: string
  }
}

function setting(value: unknown, fallback: string): string {
  const text = typeof value === 'string' ? value.trim() : ''
  return text === '' ? fallback : text
}

/** The support address first, then the general one; build settings, with placeholders as defaults. */
export const FEEDBACK_ADDRESSES: readonly [support: string, general: string] = [
  setting(import.meta.env.VITE_SUPPORT_EMAIL, 'support@example.com'),
  setting(import.meta.env.VITE_GENERAL_EMAIL, 'info@example.com'),
]

/** The same version the desktop host's configuration carries. */
export const APP_VERSION = '1.1.0'

export const MAILTO_MAX = 2000

export const TRUNCATION_NOTE =
  '\n\n…ادامهٔ گزارش کوتاه شد. متنِ کاملش در حافظه کپی شده است — همین‌جا بچسبانید، یا از دکمهٔ «کپیِ متن گزارش» دوباره بگیرید.'

export type FeedbackKind = 'bug' | 'idea'

export interface FeedbackInfo {
  platform: string
  version: string
  route?: string | null
  projectId?: string | null
  userName?: string | null
  at?: string | null
  server?: string | null
  errors?: string | null
}

export function platformLabel(desktop: boolean, standalone: boolean): string {
  if (desktop) return 'برنامهٔ ویندوز'
  if (standalone) return 'PWA نصب‌شده'
  return 'وب (مرورگر)'
}

/** Running as an installed web app (iOS reports it on the navigator). */
export function isStandalone(): boolean {
  if (typeof window === 'undefined') return false
  try {
    if (window.matchMedia?.('(display-mode: standalone)').matches) return true
  } catch {
    // no media queries: fall through to the navigator
  }
  return (window.navigator as Navigator & { standalone?: boolean }).standalone === true
}

/** The host of the API setting, or the whole setting when it is not a URL (same origin). */
export function apiServerHost(base: string = API_BASE_URL): string {
  try {
    return new URL(base).host
  } catch {
    return base
  }
}

/** The digits right after the first "/p/" of a path. */
export function projectIdOf(route: string | null | undefined): string | undefined {
  if (!route) return undefined
  const at = route.indexOf('/p/')
  if (at < 0) return undefined
  const digits = /^\d+/.exec(route.slice(at + 3))
  return digits ? digits[0] : undefined
}

const pad2 = (n: number) => String(n).padStart(2, '0')

/** The Jalali day and the hours and minutes of the device's local time. */
export function formatReportTime(iso: string | null | undefined): string {
  if (!iso) return '—'
  const time = new Date(normalizeUtc(iso))
  if (Number.isNaN(time.getTime())) return '—'
  const day = `${time.getFullYear()}-${pad2(time.getMonth() + 1)}-${pad2(time.getDate())}`
  const jalali = isoToJalali(day)
  if (jalali === '') return '—'
  return jalali + ' ' + toPersianDigits(`${pad2(time.getHours())}:${pad2(time.getMinutes())}`)
}

function value(text: string | null | undefined): string {
  const t = (text ?? '').trim()
  return t === '' ? '—' : t
}

export function buildFeedbackReport(kind: FeedbackKind, text: string, info: FeedbackInfo): string {
  const bug = kind === 'bug'
  const lines = [
    bug ? 'گزارش اشکال — سوروانل' : 'پیشنهاد — سوروانل',
    '',
    bug ? '■ چه اتفاقی افتاد؟' : '■ چه چیزی بهتر شود؟',
    value(text),
    '',
    '■ اطلاعات فنی',
    'پلتفرم: ' + value(info.platform),
    'نسخه: ' + value(info.version),
    'صفحه: ' + value(info.route),
    'پروژه: ' + value(info.projectId ? toPersianDigits(info.projectId) : ''),
    'کاربر: ' + value(info.userName),
    'زمان: ' + value(formatReportTime(info.at)),
    'سرور: ' + value(info.server),
  ]
  const errors = (info.errors ?? '').trim()
  if (errors !== '') lines.push('', '■ آخرین خطاهای ثبت‌شده', redact(errors))
  return lines.join('\n')
}

export function feedbackSubject(kind: FeedbackKind, platform: string): string {
  return '[سوروانل] ' + (kind === 'bug' ? 'گزارش اشکال' : 'پیشنهاد') + ' — ' + platform
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff
}

/** The link, at most 2000 characters: a long body is cut in steps of 80 % and ends with the note. */
export function buildMailtoUrl(address: string, subject: string, body: string): string {
  const head = 'mailto:' + encodeURIComponent(address).replace(/%40/g, '@') + '?subject=' + encodeURIComponent(subject)
  const withBody = (text: string) => head + '&body=' + encodeURIComponent(text)
  const whole = withBody(body)
  if (whole.length <= MAILTO_MAX) return whole
  let length = body.length
  while (length > 0) {
    length = Math.floor(length * 0.8)
    // never end on the first half of a surrogate pair
    const end = length > 0 && isHighSurrogate(body.charCodeAt(length - 1)) ? length - 1 : length
    const link = withBody(body.slice(0, end).trimEnd() + TRUNCATION_NOTE)
    if (link.length <= MAILTO_MAX) return link
  }
  return head
}
