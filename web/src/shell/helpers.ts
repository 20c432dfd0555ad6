// Small helpers shared by many pages: server stamps in Persian, clipboard, file choice, drop guard, lists.
import { toPersianDigits } from '../data/jalali'

export const ACCEPTED_FILE_TYPES = '.pdf,.png,.jpg,.jpeg,.webp,.doc,.docx,.xls,.xlsx,.dwg,.dxf,.zip'

const ZONE_SUFFIX = /(Z|[+-]\d{2}:?\d{2})$/

/** The server writes UTC date-times without a zone; give them one. Days pass unchanged. */
export function normalizeUtc(stamp: string): string {
  if (stamp.length <= 10 || ZONE_SUFFIX.test(stamp)) return stamp
  return `${stamp}Z`
}

/** A plain day is local midnight, so it never moves to the day before or after. */
export function parseStamp(stamp: string): Date {
  if (stamp.length === 10) return new Date(`${stamp}T00:00:00`)
  return new Date(normalizeUtc(stamp))
}

function formatWith(stamp: string | null | undefined, format: (d: Date) => string): string {
  if (!stamp) return '—'
  try {
    const date = parseStamp(stamp)
    if (Number.isNaN(date.getTime())) return stamp
    return format(date)
  } catch {
    return stamp
  }
}

/** The device's local calendar day as "YYYY-MM-DD". */
export function localToday(now: Date = new Date()): string {
  const mm = String(now.getMonth() + 1).padStart(2, '0')
  const dd = String(now.getDate()).padStart(2, '0')
  return `${String(now.getFullYear()).padStart(4, '0')}-${mm}-${dd}`
}

export function formatDate(stamp: string | null | undefined): string {
  return formatWith(stamp, (d) => d.toLocaleDateString('fa-IR'))
}

export function formatDateTime(stamp: string | null | undefined): string {
  return formatWith(stamp, (d) => d.toLocaleString('fa-IR', { dateStyle: 'medium', timeStyle: 'short' }))
}

/** Clipboard through a hidden text area, for pages without the asynchronous clipboard (plain HTTP). */
export function copyTextFallback(text: string): boolean {
  if (typeof document === 'undefined') return false
  try {
    const area = document.createElement('textarea')
    area.value = text
    area.setAttribute('readonly', '')
    area.style.position = 'fixed'
    area.style.top = '0'
    area.style.left = '0'
    area.style.opacity = '0'
    document.body.appendChild(area)
    try {
      area.focus()
      area.select()
      area.setSelectionRange?.(0, text.length)
      return document.execCommand('copy')
    } finally {
      area.remove()
    }
  } catch {
    return false
  }
}

/** True when the text reached the clipboard. Never throws. */
export async function copyText(text: string): Promise<boolean> {
  try {
    const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard
    if (clipboard && typeof clipboard.writeText === 'function') {
      await clipboard.writeText(text)
      return true
    }
  } catch {
    // permission refused or insecure context: try the old way
  }
  return copyTextFallback(text)
}

function matches(file: File, patterns: readonly string[]): boolean {
  if (patterns.length === 0) return true
  const name = file.name.toLowerCase()
  const type = (file.type || '').toLowerCase()
  return patterns.some((p) => {
    if (p.startsWith('.')) return name.endsWith(p)
    if (p.endsWith('/*')) return type.startsWith(p.slice(0, -1))
    return type === p
  })
}

/** The first non-empty file that the accept list (as for a file input) admits. */
export function pickFile(
  files: FileList | readonly File[] | null | undefined,
  accept = '',
): File | null {
  if (!files) return null
  const patterns = accept
    .split(',')
    .map((p) => p.trim().toLowerCase())
    .filter((p) => p !== '')
  for (const file of Array.from(files)) {
    if (file.size > 0 && matches(file, patterns)) return file
  }
  return null
}

export function hasDraggedFiles(event: DragEvent): boolean {
  const types = event.dataTransfer?.types
  return types != null && Array.from(types).includes('Files')
}

/**
 * Keeps a file dropped outside an upload area from replacing the application; text and link drags
 * keep their default. Returns the function that removes the guard.
 */
export function installDropGuard(target: EventTarget): () => void {
  const guard = (event: Event) => {
    if (hasDraggedFiles(event as DragEvent)) event.preventDefault()
  }
  target.addEventListener('dragover', guard)
  target.addEventListener('drop', guard)
  return () => {
    target.removeEventListener('dragover', guard)
    target.removeEventListener('drop', guard)
  }
}

export function joinList(items: readonly string[]): string {
  const [first = '', second = '', third = ''] = items
  switch (items.length) {
    case 0:
      return ''
    case 1:
      return first
    case 2:
      return `${first} و ${second}`
    case 3:
      return `${first}، ${second} و ${third}`
    default:
      return `${first}، ${second} و ${toPersianDigits(items.length - 2)} مورد دیگر`
  }
}
