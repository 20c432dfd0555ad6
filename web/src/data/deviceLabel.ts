// The label a sign-in leaves on the user's list of signed-in devices.

function browserName(ua: string): string {
  if (ua.includes('Edg/')) return 'Edge'
  if (ua.includes('Chrome/')) return 'Chrome'
  if (ua.includes('Firefox/')) return 'Firefox'
  if (ua.includes('Safari/')) return 'Safari'
  return 'مرورگر'
}

function systemName(ua: string): string | null {
  if (ua.includes('Android')) return 'اندروید'
  if (ua.includes('iPhone') || ua.includes('iPad')) return 'آیاواس'
  if (ua.includes('Windows')) return 'ویندوز'
  if (ua.includes('Mac OS')) return 'مک'
  if (ua.includes('Linux')) return 'لینوکس'
  return null
}

function currentUserAgent(): string {
  return typeof navigator === 'undefined' ? '' : (navigator.userAgent ?? '')
}

/** Computed anew for every sign-in body. */
export function deviceLabel(userAgent: string = currentUserAgent()): string {
  const browser = browserName(userAgent)
  const system = systemName(userAgent)
  return system ? `${browser} روی ${system}` : browser
}
