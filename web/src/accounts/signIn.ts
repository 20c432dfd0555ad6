// Sign-in helpers shared by the sign-in and invitation pages.
import { api } from '../data/api'
import { takePendingInvite, type PendingInvite } from '../data/invite'
import { toAsciiDigits } from '../data/jalali'

declare global {
  interface ImportMetaEnv {
    /** Origin of the public web site (scheme and host) whose terms and privacy pages the sign-in page links to. */
    readonly VITE_SITE_ORIGIN?: string
  }
}

const DEFAULT_SITE_ORIGIN = 'https://sorvanel.ir'

export function siteOrigin(setting: string | undefined): string {
  const trimmed = (setting ?? '').trim().replace(/\/+$/, '')
  return trimmed === '' ? DEFAULT_SITE_ORIGIN : trimmed
}

/** Origin of the public web site, a build setting. */
export const SITE_ORIGIN: string = siteOrigin(import.meta.env.VITE_SITE_ORIGIN)
export const TERMS_URL = `${SITE_ORIGIN}/terms/`
export const PRIVACY_URL = `${SITE_ORIGIN}/privacy/`

// white space, hyphen-minus, U+2010..U+2015 and parentheses
const PHONE_NOISE = /[\s\-\u2010-\u2015()]/g

/** A phone number as typed, made comparable: no separators, ASCII digits, "+98"/"0098"/"98" as "0". */
export function normalizePhone(text: string | null | undefined): string {
  const t = toAsciiDigits((text ?? '').trim().replace(PHONE_NOISE, ''))
  if (t.startsWith('+98')) return '0' + t.slice(3)
  if (t.startsWith('0098')) return '0' + t.slice(4)
  if (t.startsWith('98') && t.length === 12) return '0' + t.slice(2)
  return t
}

export function isValidMobile(text: string): boolean {
  return /^09[0-9]{9}$/.test(text)
}

/** An e-mail address goes as typed (trimmed); anything else as a phone number. */
export function signInIdentifier(text: string | null | undefined): string {
  const t = (text ?? '').trim()
  return t.includes('@') ? t : normalizePhone(t)
}

/** A path inside this application; a link from an answer is followed only when it is one. */
export function inAppPath(link: unknown): string {
  if (typeof link !== 'string') return '/'
  if (!link.startsWith('/') || link[1] === '/' || link[1] === '\\') return '/'
  return link
}

/** One element of the answer of `redeemInvitation`. */
export interface JoinedProject {
  project_name?: string | null
  link?: string
}

/** The first joined project of a redemption answer, if any. */
export function firstJoined(answer: unknown): JoinedProject | null {
  if (!Array.isArray(answer) || answer.length === 0) return null
  const first: unknown = answer[0]
  return typeof first === 'object' && first !== null ? (first as JoinedProject) : {}
}

export function redeem(invite: PendingInvite): Promise<unknown> {
  return api.redeemInvitation<unknown>(invite)
}

/** Where a fresh sign-in lands: the project of a pending invitation, else the project list. */
export async function landingAfterSignIn(): Promise<string> {
  const invite = takePendingInvite()
  if (!invite) return '/'
  try {
    const first = firstJoined(await redeem(invite))
    return first ? inAppPath(first.link) : '/'
  } catch {
    return '/'
  }
}
