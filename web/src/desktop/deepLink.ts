// Which links from the desktop host the application follows: invitation links only.

export const DEEP_LINK_PREFIX = 'sorvanel://'
const INVITE_CODE = /^[A-Za-z0-9]{6,12}$/

/** The in-app route of an invitation link ("sorvanel://join/<code>"), or null for anything else. */
export function parseDeepLink(value: unknown): string | null {
  if (typeof value !== 'string' || !value.startsWith(DEEP_LINK_PREFIX)) return null
  const rest = value.slice(DEEP_LINK_PREFIX.length)
  const cut = rest.search(/[?#]/)
  const path = cut < 0 ? rest : rest.slice(0, cut)
  const segments = path.split('/').filter((s) => s !== '')
  const [first, code] = segments
  if (segments.length !== 2 || first !== 'join' || code === undefined || !INVITE_CODE.test(code)) return null
  return '/join/' + code
}
