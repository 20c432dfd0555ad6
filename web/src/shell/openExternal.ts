import { isDesktop } from './platform'

export const BAD_URL_TEXT = 'نشانیِ فایل معتبر نیست'

export function isHttpUrl(value: unknown): value is string {
  if (typeof value !== 'string') return false
  try {
    const url = new URL(value)
    return url.protocol === 'http:' || url.protocol === 'https:'
  } catch {
    return false
  }
}

/** Opens a web link outside the application; refuses anything but an absolute http(s) URL. */
export async function openExternal(url: string): Promise<void> {
  if (!isHttpUrl(url)) throw new Error(BAD_URL_TEXT)
  if (isDesktop) {
    const bridge = await import('../desktop/bridge')
    await bridge.openUrl(url)
    return
  }
  window.open(url, '_blank', 'noopener')
}
