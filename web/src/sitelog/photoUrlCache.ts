// Signed view addresses of archive photos, kept while the application runs so that scrolling and
// reopening the archive do not ask the server again; the server's signatures outlive an entry.

export const PHOTO_URL_TTL_MS = 600_000

interface Entry {
  url: string
  storedAt: number
}

const entries = new Map<string, Entry>()

export const photoUrlCache = {
  /** The stored address, or null; an entry of the full age or older is dropped. */
  get(photoId: string): string | null {
    const entry = entries.get(photoId)
    if (!entry) return null
    if (Date.now() - entry.storedAt >= PHOTO_URL_TTL_MS) {
      entries.delete(photoId)
      return null
    }
    return entry.url
  },
  set(photoId: string, url: string): void {
    entries.set(photoId, { url, storedAt: Date.now() })
  },
  remove(photoId: string): void {
    entries.delete(photoId)
  },
  clear(): void {
    entries.clear()
  },
}
