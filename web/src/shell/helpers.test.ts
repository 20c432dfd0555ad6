import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  copyText,
  formatDate,
  formatDateTime,
  hasDraggedFiles,
  installDropGuard,
  joinList,
  normalizeUtc,
  parseStamp,
  pickFile,
} from './helpers'

const ORIGINAL_TZ = process.env.TZ

afterEach(() => {
  process.env.TZ = ORIGINAL_TZ
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('normalizeUtc', () => {
  const cases: [string, string][] = [
    ['2026-07-07', '2026-07-07'],
    ['2026-07-07T10:00:00Z', '2026-07-07T10:00:00Z'],
    ['2026-07-07T10:00:00+03:30', '2026-07-07T10:00:00+03:30'],
    ['2026-07-07T10:00:00-0500', '2026-07-07T10:00:00-0500'],
    ['2026-07-07T10:00:00', '2026-07-07T10:00:00Z'],
    ['2026-07-07T10:00:00.123', '2026-07-07T10:00:00.123Z'],
  ]
  it.each(cases)('%s -> %s', (input, expected) => {
    expect(normalizeUtc(input)).toBe(expected)
  })
})

describe('formatDate and parseStamp', () => {
  // The 16th of Tir 1405 as the fa-IR locale writes it.
  const TIR_16 = '۱۴۰۵/۴/۱۶'
  it.each(['UTC', 'Asia/Tehran', 'America/Los_Angeles', 'Pacific/Kiritimati'])(
    'a plain day is the same day in %s',
    (zone) => {
      process.env.TZ = zone
      expect(parseStamp('2026-07-07').getDate()).toBe(7)
      expect(formatDate('2026-07-07')).toBe(TIR_16)
    },
  )

  it('reads a zone-less server stamp as UTC: 21:00 UTC is already the next day in Tehran', () => {
    process.env.TZ = 'Asia/Tehran'
    expect(formatDate('2026-07-06T21:00:00')).toBe(TIR_16)
    process.env.TZ = 'UTC'
    expect(formatDate('2026-07-06T21:00:00')).toBe('۱۴۰۵/۴/۱۵')
  })

  const shown: [string | null | undefined, string][] = [
    [null, '—'],
    [undefined, '—'],
    ['', '—'],
    ['abc', 'abc'],
    ['2026-13-45T00:00:00', '2026-13-45T00:00:00'],
  ]
  it.each(shown)('formatDate(%j) shows %j', (input, expected) => {
    expect(formatDate(input)).toBe(expected)
    expect(formatDateTime(input)).toBe(expected)
  })

  it('formatDateTime shows the date and the local time in Persian digits', () => {
    process.env.TZ = 'Asia/Tehran'
    const text = formatDateTime('2026-07-06T21:00:00')
    expect(text).toContain('۱۴۰۵')
    expect(text).toContain('۰:۳۰')
    expect(text).not.toMatch(/[0-9]/)
  })
})

describe('copyText', () => {
  it('uses the asynchronous clipboard when there is one', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined)
    vi.stubGlobal('navigator', { clipboard: { writeText } })
    const exec = vi.fn(() => true)
    document.execCommand = exec
    expect(await copyText('سلام')).toBe(true)
    expect(writeText).toHaveBeenCalledWith('سلام')
    expect(exec).not.toHaveBeenCalled()
  })

  it.each([
    ['no asynchronous clipboard (plain HTTP)', {}],
    ['a refused write', { clipboard: { writeText: () => Promise.reject(new Error('denied')) } }],
  ])('falls back to the copy command with %s', async (_name, nav) => {
    vi.stubGlobal('navigator', nav)
    let copied = ''
    document.execCommand = vi.fn((command: string) => {
      const area = document.activeElement as HTMLTextAreaElement
      copied = command === 'copy' ? area.value.slice(area.selectionStart, area.selectionEnd) : ''
      return true
    })
    expect(await copyText('کد ۱۲۳')).toBe(true)
    expect(copied).toBe('کد ۱۲۳')
    expect(document.querySelector('textarea')).toBeNull()
  })

  it('gives the copy command’s false and survives its exception', async () => {
    vi.stubGlobal('navigator', {})
    document.execCommand = vi.fn(() => false)
    expect(await copyText('x')).toBe(false)
    document.execCommand = vi.fn(() => {
      throw new Error('nope')
    })
    expect(await copyText('x')).toBe(false)
    expect(document.querySelector('textarea')).toBeNull()
  })
})

describe('pickFile', () => {
  const file = (name: string, type: string, size = 10) => new File([new Uint8Array(size)], name, { type })
  const emptyPhoto = file('empty.jpg', 'image/jpeg', 0)
  const pdf = file('plan.pdf', 'application/pdf')
  const png = file('site.PNG', 'image/png')
  const dwg = file('detail.dwg', '')
  const cases: [string, File[], string | undefined, File | null][] = [
    ['image/* skips the empty photo and the PDF', [emptyPhoto, pdf, png], 'image/*', png],
    ['extension patterns are lower-cased on both sides', [png, pdf], '.PDF', pdf],
    ['no accept list takes the first non-empty file', [emptyPhoto, pdf, png], undefined, pdf],
    ['an exact type', [png, pdf], ' application/pdf ', pdf],
    ['a file without a type matches by name', [dwg], '.pdf,.dwg', dwg],
    ['a file without a type does not match a type pattern', [dwg], 'image/*', null],
    ['nothing matches', [png], '.pdf,.docx', null],
    ['empty patterns are dropped', [png], ' , ,', png],
    ['no files', [], '.pdf', null],
  ]
  it.each(cases)('%s', (_name, files, accept, expected) => {
    expect(pickFile(files, accept)).toBe(expected)
  })

  it('takes nothing', () => {
    expect(pickFile(null)).toBeNull()
    expect(pickFile(undefined, '.pdf')).toBeNull()
  })
})

describe('drop guard', () => {
  function drag(type: 'dragover' | 'drop', types: string[]): Event {
    const event = new Event(type, { cancelable: true })
    Object.defineProperty(event, 'dataTransfer', { value: { types } })
    return event
  }

  it('cancels file drags only, until removed', () => {
    const target = new EventTarget()
    const remove = installDropGuard(target)
    const files = drag('drop', ['Files'])
    const text = drag('dragover', ['text/plain'])
    target.dispatchEvent(files)
    target.dispatchEvent(text)
    const over = drag('dragover', ['text/uri-list', 'Files'])
    target.dispatchEvent(over)
    expect([files.defaultPrevented, text.defaultPrevented, over.defaultPrevented]).toEqual([true, false, true])
    remove()
    const after = drag('drop', ['Files'])
    target.dispatchEvent(after)
    expect(after.defaultPrevented).toBe(false)
  })

  it('hasDraggedFiles needs a data transfer', () => {
    expect(hasDraggedFiles(new Event('dragover') as DragEvent)).toBe(false)
  })
})

describe('joinList', () => {
  const cases: [string[], string][] = [
    [[], ''],
    [['علی'], 'علی'],
    [['علی', 'رضا'], 'علی و رضا'],
    [['علی', 'رضا', 'مریم'], 'علی، رضا و مریم'],
    [['علی', 'رضا', 'مریم', 'سارا'], 'علی، رضا و ۲ مورد دیگر'],
    [['علی', 'رضا', 'مریم', 'سارا', 'نیما'], 'علی، رضا و ۳ مورد دیگر'],
  ]
  it.each(cases)('%j -> %s', (items, expected) => {
    expect(joinList(items)).toBe(expected)
  })
})
