// Exports, file revealing and mail links, the same call in browsers and inside the desktop host.
import { isoToJalali } from '../data/jalali'
import { isDesktop } from './platform'

/** The one folder under Documents the application writes to. */
export const EXPORT_ROOT = 'سوروانل'
export const DAILY_REPORT_SECTION = 'گزارش روزانه'

export interface ExportFile {
  /** Persian section name: last folder and first part of the file name. */
  section: string
  /** ISO day "YYYY-MM-DD" the file is about. */
  day: string
  /** Extension without a dot. */
  ext: string
  /** Content type of the browser download. */
  mime: string
  bytes: Uint8Array
  projectName: string
}

export type ExportResult =
  /** path and dir relative to Documents; fullPath the file's whole path on this computer */
  | { kind: 'saved'; path: string; dir: string; fullPath: string }
  | { kind: 'downloaded'; name: string }

/** What a failed reveal says instead of the platform's own (English, often cut) text. */
export const FOLDER_NOT_OPENED = 'پوشه باز نشد؛ فایل در همان مسیری که نشان داده شد ذخیره شده است'

async function inDocuments(relativePath: string): Promise<string> {
  const bridge = await import('../desktop/bridge')
  const documents = await bridge.documentDir()
  return bridge.joinPath(documents, ...relativePath.split('/').filter((p) => p !== ''))
}

const FORBIDDEN = /[<>:"/\\|?*\u0000-\u001f]/g
const DEVICE_NAME = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\..*)?$/i
const MAX_NAME = 60

/** A name Windows accepts for a file or folder. */
export function sanitizeName(text: string | null | undefined, fallback = 'بدون\u200cنام'): string {
  let name = (text ?? '').replace(FORBIDDEN, ' ')
  name = name.replace(/\.{2,}/g, ' ')
  name = name.replace(/[.\s]+$/u, '').replace(/^[.\s]+/u, '')
  name = name.replace(/\s+/gu, ' ')
  if (name === '') return fallback
  const device = DEVICE_NAME.exec(name)
  if (device) {
    // "LPT1.txt" is still the printer port; the stem itself must change.
    return `${device[1]}_${device[2] ?? ''}`
  }
  if (name.length > MAX_NAME) {
    let end = MAX_NAME
    // never keep half of a surrogate pair
    const last = name.charCodeAt(end - 1)
    if (last >= 0xd800 && last <= 0xdbff) end -= 1
    return name.slice(0, end).trim()
  }
  return name
}

/** Relative to Documents. */
export function exportFolder(projectName: string, section: string): string {
  return `${EXPORT_ROOT}/${sanitizeName(projectName)}/${sanitizeName(section)}`
}

export function exportFileName(file: Pick<ExportFile, 'section' | 'day' | 'ext'>): string {
  const section = sanitizeName(file.section).replace(/ /g, '-')
  const day = isoToJalali(file.day).replace(/\//g, '-')
  return `${section}-${day}.${file.ext}`
}

/** Inside the host: written under Documents; in a browser: downloaded. */
export async function saveExport(file: ExportFile): Promise<ExportResult> {
  const name = exportFileName(file)
  if (isDesktop) {
    const bridge = await import('../desktop/bridge')
    const dir = exportFolder(file.projectName, file.section)
    const path = `${dir}/${name}`
    // asked first: a file written whose place cannot be told would be a lost file
    const fullPath = await inDocuments(path)
    await bridge.mkdirInDocuments(dir)
    await bridge.writeFileInDocuments(path, file.bytes)
    return { kind: 'saved', path, dir, fullPath }
  }
  const blob = new Blob([file.bytes as BlobPart], { type: file.mime })
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = name
  link.style.display = 'none'
  document.body.appendChild(link)
  try {
    link.click()
  } finally {
    link.remove()
    URL.revokeObjectURL(url)
  }
  return { kind: 'downloaded', name }
}

/**
 * Shows a saved export (path relative to Documents) in the file manager; nothing outside the host.
 * A failure rejects with FOLDER_NOT_OPENED, never with the platform's text.
 */
export async function revealInFolder(relativePath: string): Promise<void> {
  if (!isDesktop) return
  try {
    const bridge = await import('../desktop/bridge')
    await bridge.revealItemInDir(await inDocuments(relativePath))
  } catch {
    throw new Error(FOLDER_NOT_OPENED)
  }
}

function isMailto(value: unknown): value is string {
  if (typeof value !== 'string') return false
  try {
    const url = new URL(value)
    return url.protocol === 'mailto:' && url.pathname.includes('@')
  } catch {
    return false
  }
}

/** Hands a mailto: link to the mail program. Never throws. */
export async function openMail(url: string): Promise<boolean> {
  if (!isMailto(url)) return false
  try {
    if (isDesktop) {
      const bridge = await import('../desktop/bridge')
      await bridge.openUrl(url)
      return true
    }
    window.location.href = url
    return true
  } catch {
    return false
  }
}
