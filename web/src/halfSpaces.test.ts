// @vitest-environment node
// Persian keeps the half-space (U+200C) after the verbal prefixes, before plural and
// personal endings and inside compounds; a text typed without it joins letters that the
// reader expects apart. This scans what the web app, the server and the host ship.
import { readdirSync, readFileSync } from 'node:fs'
import { join, relative } from 'node:path'
import { describe, expect, it } from 'vitest'

const REPO = join(__dirname, '..', '..')
const SOURCES = ['web/src', 'server/src', 'host/src']
const PAGES = ['web/index.html', 'web/public/manifest.webmanifest']
const SHIPPED = /\.(ts|tsx|cpp|hpp|h|in)$/
const NOT_SHIPPED = /(\.test\.tsx?|testing\.tsx?|Testing\.ts|jsdomMedia\.ts)$/

// Forms that are wrong wherever they stand.
const MISSING = [
  'میشود', 'میشوند', 'نمیشود', 'میکند', 'میکنید', 'نمیکند', 'میتوان', 'میتواند', 'میتوانید', 'نمیتوان',
  'میآید', 'میرود', 'میروید', 'نمیرود', 'میماند', 'میمانند', 'میبینید', 'میبینند', 'میپذیرم',
  'ههای', 'ههایی', 'هها', 'پروژهای', 'اضافهای', 'خواندهام', 'شدهاند', 'شدهاید', 'نشدهاید', 'فرستادهاید',
  'پیشنویس', 'پیشفرض', 'پیشنمایش', 'دستکم', 'چکلیست', 'ماشینآلات', 'همگامسازی', 'راهاندازی',
  'بهروزرسانی', 'عدمانطباق', 'زمانبندی', 'ساعتکار', 'اضافهکار', 'بازکردن', 'پیامکشده', 'نامهنگاری',
  'ثبتشده', 'حذفشده', 'قفلشده', 'نصبشده', 'تکنفره', 'جستوجو', 'جابهجا', 'همینجا', 'همانطور', 'همهچیز', 'سیستمعامل',
]
// A plural or -ای ending glued to a letter that joins what follows it.
const GLUED_ENDING = /[بپتثجچحخسشصضطظعغفقکگلمنهی](ها|های|هایی|هایتان)(?![\u0621-\u06D3])/g
const WHOLE_WORDS_THAT_END_SO = new Set(['تنها', 'تنهایی', 'بها', 'بهای', 'نهایی', 'انتها'])

function files(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) return files(path)
    return SHIPPED.test(entry.name) && !NOT_SHIPPED.test(entry.name) ? [path] : []
  })
}

/** Places in a text where a half-space is missing, as "form" strings. */
function missingHalfSpaces(text: string): string[] {
  const found = MISSING.filter((form) => text.includes(form))
  for (const match of text.matchAll(GLUED_ENDING)) {
    const start = text.slice(0, match.index).search(/[\u0621-\u06D3]*$/)
    const word = text.slice(start, match.index + match[0].length)
    if (!WHOLE_WORDS_THAT_END_SO.has(word)) found.push(word)
  }
  return found
}

describe('half-spaces in the shipped Persian texts', () => {
  it.each<[string, string[]]>([
    ['پروژههای من', ['ههای', 'هها', 'پروژههای']],
    ['خواندهام و میپذیرم', ['میپذیرم', 'خواندهام']],
    ['دعوتهای در انتظار', ['دعوتهای']],
    ['پروژه‌های من، خوانده‌ام و می‌پذیرم', []],
    ['تنها یک پروژه', []],
    ['امتیاز نهایی', []],
    ['بخشهایی از گزارش', ['بخشهایی']],
  ])('finds the missing ones in %s', (text, forms) => {
    expect(missingHalfSpaces(text).sort()).toEqual(forms.sort())
  })

  const sources = [...SOURCES.flatMap((dir) => files(join(REPO, dir))), ...PAGES.map((path) => join(REPO, path))]

  it('reads the three programs\' sources', () => {
    for (const dir of SOURCES) expect(sources.some((path) => relative(REPO, path).startsWith(dir))).toBe(true)
  })

  it('no source carries a Persian word without its half-space', () => {
    const faults = sources.flatMap((path) => {
      const found = missingHalfSpaces(readFileSync(path, 'utf8'))
      return found.length === 0 ? [] : [`${relative(REPO, path)}: ${[...new Set(found)].join('، ')}`]
    })
    expect(faults).toEqual([])
  })
})
