import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  addJalaliMonths,
  currentJalaliMonth,
  gregorianToJalali,
  isJalaliLeapYear,
  isValidJalali,
  isoToJalali,
  isoToJalaliLong,
  isoToJalaliParts,
  jalaliMonthGrid,
  jalaliMonthLabel,
  jalaliMonthLength,
  jalaliMonthRange,
  jalaliToGregorian,
  jalaliToIso,
  parseJalali,
  toAsciiDigits,
  toPersianDigits,
} from './jalali'

describe('digits', () => {
  it.each([
    ['12/05', '۱۲/۰۵'],
    ['0123456789', '۰۱۲۳۴۵۶۷۸۹'],
    ['ساعت ۱۲ و 30', 'ساعت ۱۲ و ۳۰'],
    ['abc', 'abc'],
    ['٣', '٣'],
  ])('toPersianDigits(%s)', (input, out) => {
    expect(toPersianDigits(input)).toBe(out)
  })

  it('toPersianDigits takes numbers', () => {
    expect(toPersianDigits(502)).toBe('۵۰۲')
  })

  it('toAsciiDigits turns Persian and Arabic-Indic digits', () => {
    expect(toAsciiDigits('۰۱۲۳۴۵۶۷۸۹ ٠١٢٣٤٥٦٧٨٩ x9')).toBe('0123456789 0123456789 x9')
  })
})

// Known days, including Nowruz of leap and common years, the last days of Esfand and year ends.
const KNOWN: [string, number, number, number][] = [
  ['1925-03-21', 1304, 1, 1],
  ['1979-02-11', 1357, 11, 22],
  ['2000-01-01', 1378, 10, 11],
  ['2017-09-23', 1396, 7, 1],
  ['2020-03-19', 1398, 12, 29],
  ['2020-03-20', 1399, 1, 1],
  ['2021-03-20', 1399, 12, 30],
  ['2021-03-21', 1400, 1, 1],
  ['2023-03-20', 1401, 12, 29],
  ['2023-03-21', 1402, 1, 1],
  ['2024-02-20', 1402, 12, 1],
  ['2024-03-19', 1402, 12, 29],
  ['2024-03-20', 1403, 1, 1],
  ['2024-09-21', 1403, 6, 31],
  ['2024-09-22', 1403, 7, 1],
  ['2024-12-31', 1403, 10, 11],
  ['2025-01-01', 1403, 10, 12],
  ['2025-03-20', 1403, 12, 30],
  ['2025-03-21', 1404, 1, 1],
  ['2026-03-20', 1404, 12, 29],
  ['2026-03-21', 1405, 1, 1],
  ['2029-03-20', 1408, 1, 1],
  ['2029-03-19', 1407, 12, 29],
]

describe('calendar conversion', () => {
  it.each(KNOWN)('%s is %i/%i/%i', (iso, jy, jm, jd) => {
    const [gy, gm, gd] = iso.split('-').map(Number) as [number, number, number]
    expect(gregorianToJalali(gy, gm, gd)).toEqual({ jy, jm, jd })
    expect(jalaliToGregorian(jy, jm, jd)).toEqual({ gy, gm, gd })
    expect(jalaliToIso(jy, jm, jd)).toBe(iso)
  })

  it.each([
    [1395, true],
    [1398, false],
    [1399, true],
    [1400, false],
    [1402, false],
    [1403, true],
    [1404, false],
    [1407, false],
    [1408, true],
  ])('leap year %i: %s', (jy, leap) => {
    expect(isJalaliLeapYear(jy)).toBe(leap)
    expect(jalaliMonthLength(jy, 12)).toBe(leap ? 30 : 29)
  })

  it('month lengths', () => {
    expect([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11].map((m) => jalaliMonthLength(1402, m))).toEqual([
      31, 31, 31, 31, 31, 31, 30, 30, 30, 30, 30,
    ])
  })

  it('takes a Date by its local day', () => {
    expect(gregorianToJalali(new Date(2024, 2, 20, 23, 59))).toEqual({ jy: 1403, jm: 1, jd: 1 })
    expect(gregorianToJalali(new Date(2024, 2, 20, 0, 0))).toEqual({ jy: 1403, jm: 1, jd: 1 })
  })

  it('covers exactly the supported span', () => {
    expect(gregorianToJalali(560, 3, 20)).toEqual({ jy: -61, jm: 1, jd: 1 })
    const last = gregorianToJalali(3799, 3, 19)
    expect(last.jy).toBe(3177)
    expect(last.jm).toBe(12)
    expect(last.jd).toBe(jalaliMonthLength(3177, 12))
    expect(() => gregorianToJalali(560, 3, 19)).toThrow(RangeError)
    expect(() => gregorianToJalali(3799, 3, 20)).toThrow(RangeError)
    expect(() => jalaliToGregorian(-62, 12, 29)).toThrow(RangeError)
    expect(() => jalaliToGregorian(3178, 1, 1)).toThrow(RangeError)
    expect(() => isJalaliLeapYear(3178)).toThrow(RangeError)
  })

  it('refuses impossible dates instead of rolling them over', () => {
    expect(() => gregorianToJalali(2023, 2, 29)).toThrow(RangeError)
    expect(() => jalaliToGregorian(1402, 12, 30)).toThrow(RangeError)
    expect(() => jalaliToGregorian(1403, 7, 31)).toThrow(RangeError)
  })

  it('walks every day of the span without gaps and round-trips', () => {
    let { gy, gm, gd } = { gy: 560, gm: 3, gd: 20 }
    let prev = gregorianToJalali(gy, gm, gd)
    let days = 0
    const gLen = (y: number, m: number) =>
      m === 2 ? (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0 ? 29 : 28 : [4, 6, 9, 11].includes(m) ? 30 : 31
    for (;;) {
      gd++
      if (gd > gLen(gy, gm)) {
        gd = 1
        gm++
        if (gm > 12) {
          gm = 1
          gy++
        }
      }
      if (gy === 3799 && gm === 3 && gd === 20) break
      const j = gregorianToJalali(gy, gm, gd)
      const expected =
        prev.jd < jalaliMonthLength(prev.jy, prev.jm)
          ? { jy: prev.jy, jm: prev.jm, jd: prev.jd + 1 }
          : prev.jm < 12
            ? { jy: prev.jy, jm: prev.jm + 1, jd: 1 }
            : { jy: prev.jy + 1, jm: 1, jd: 1 }
      if (j.jy !== expected.jy || j.jm !== expected.jm || j.jd !== expected.jd) {
        expect(j).toEqual(expected)
      }
      const back = jalaliToGregorian(j.jy, j.jm, j.jd)
      if (back.gy !== gy || back.gm !== gm || back.gd !== gd) {
        expect(back).toEqual({ gy, gm, gd })
      }
      prev = j
      days++
    }
    expect(prev).toEqual({ jy: 3177, jm: 12, jd: jalaliMonthLength(3177, 12) })
    expect(days).toBeGreaterThan(1_180_000)
  })

  it('agrees with the platform Persian calendar for 1300-1500', () => {
    const fmt = new Intl.DateTimeFormat('en-u-ca-persian-nu-latn', {
      timeZone: 'UTC',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
    })
    const start = Date.UTC(1921, 2, 21)
    const end = Date.UTC(2122, 2, 21)
    for (let t = start; t < end; t += 86_400_000) {
      const d = new Date(t)
      const parts = fmt.formatToParts(d)
      const get = (type: string) => Number(parts.find((p) => p.type === type)?.value)
      const want = { jy: get('year'), jm: get('month'), jd: get('day') }
      const got = gregorianToJalali(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate())
      if (got.jy !== want.jy || got.jm !== want.jm || got.jd !== want.jd) {
        expect({ day: d.toISOString().slice(0, 10), ...got }).toEqual({ day: d.toISOString().slice(0, 10), ...want })
      }
    }
  })

  it.each([
    [1403, 12, 30, true],
    [1402, 12, 30, false],
    [1402, 12, 29, true],
    [1403, 7, 31, false],
    [1403, 6, 31, true],
    [1403, 0, 1, false],
    [1403, 13, 1, false],
    [1403, 1, 0, false],
    [1403.5, 1, 1, false],
    [-62, 1, 1, false],
    [3178, 1, 1, false],
  ])('isValidJalali(%d, %d, %d) is %s', (jy, jm, jd, ok) => {
    expect(isValidJalali(jy, jm, jd)).toBe(ok)
  })
})

describe('formatting', () => {
  it.each([
    ['2024-03-20', '۱۴۰۳/۰۱/۰۱', '۱ فروردین ۱۴۰۳'],
    ['2024-03-20T23:30:00Z', '۱۴۰۳/۰۱/۰۱', '۱ فروردین ۱۴۰۳'],
    ['2024-03-20T01:00:00+03:30', '۱۴۰۳/۰۱/۰۱', '۱ فروردین ۱۴۰۳'],
    ['2025-03-20', '۱۴۰۳/۱۲/۳۰', '۳۰ اسفند ۱۴۰۳'],
    ['2024-12-31', '۱۴۰۳/۱۰/۱۱', '۱۱ دی ۱۴۰۳'],
    ['20240320', '', ''],
    ['2024/03/20', '', ''],
    ['24-03-20', '', ''],
    [' 2024-03-20', '', ''],
    ['', '', ''],
    [null, '', ''],
    [undefined, '', ''],
    ['2023-02-29', '', ''],
    ['2024-13-01', '', ''],
    ['0001-01-01', '', ''],
    ['9999-12-31', '', ''],
  ])('%s', (iso, short, long) => {
    expect(isoToJalali(iso)).toBe(short)
    expect(isoToJalaliLong(iso)).toBe(long)
  })

  it('isoToJalaliParts gives numbers or null', () => {
    expect(isoToJalaliParts('2021-03-20T10:00:00')).toEqual({ jy: 1399, jm: 12, jd: 30 })
    expect(isoToJalaliParts('')).toBeNull()
    expect(isoToJalaliParts('March 20')).toBeNull()
    expect(isoToJalaliParts('0400-01-01')).toBeNull()
  })
})

describe('parseJalali', () => {
  it.each([
    ['۱۴۰۳/۱/۵', '2024-03-24'],
    ['1403-01-05', '2024-03-24'],
    ['١٤٠٣ ١ ٥', '2024-03-24'],
    ['1403.1.5', '2024-03-24'],
    [' 1403 / 01 / 05 ', '2024-03-24'],
    ['سال ۱۴۰۳ ماه ۱ روز ۵', '2024-03-24'],
    ['/1403/1/5/', '2024-03-24'],
    ['1403/12/30', '2025-03-20'],
    ['1399/12/30', '2021-03-20'],
    ['1300/1/1', '1921-03-21'],
    ['1500/12/29', '2122-03-20'],
  ])('%s gives %s', (text, iso) => {
    expect(parseJalali(text)).toBe(iso)
  })

  it.each([
    '1403/13/01',
    '1403/07/31',
    '1402/12/30',
    '1299/01/01',
    '1501/01/01',
    '1403/01',
    '1403/01/05/1',
    '1403/0/05',
    '1403/01/00',
    '0/1/1',
    'abc',
    '',
  ])('%s gives null', (text) => {
    expect(parseJalali(text)).toBeNull()
  })

  it('takes absent text', () => {
    expect(parseJalali(null)).toBeNull()
    expect(parseJalali(undefined)).toBeNull()
  })
})

describe('months', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it.each([
    [1402, 12, 1, 1403, 1],
    [1403, 1, -1, 1402, 12],
    [1403, 5, 0, 1403, 5],
    [1403, 5, 7, 1403, 12],
    [1403, 5, 8, 1404, 1],
    [1403, 1, -25, 1400, 12],
    [1403, 3, 24, 1405, 3],
    [0, 1, -1, -1, 12],
  ])('addJalaliMonths(%i, %i, %i)', (jy, jm, k, ry, rm) => {
    expect(addJalaliMonths(jy, jm, k)).toEqual({ jy: ry, jm: rm })
  })

  it.each([
    [1402, 12, '2024-02-20', '2024-03-20'],
    [1403, 12, '2025-02-19', '2025-03-21'],
    [1403, 1, '2024-03-20', '2024-04-20'],
    [1403, 6, '2024-08-22', '2024-09-22'],
  ])('jalaliMonthRange(%i, %i)', (jy, jm, from, to) => {
    expect(jalaliMonthRange(jy, jm)).toEqual({ from, to })
  })

  it('labels a month', () => {
    expect(jalaliMonthLabel(1403, 1)).toBe('فروردین ۱۴۰۳')
    expect(jalaliMonthLabel(1402, 12)).toBe('اسفند ۱۴۰۲')
  })

  it('currentJalaliMonth follows the local day', () => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date(2024, 2, 19, 23, 59))
    expect(currentJalaliMonth()).toEqual({ jy: 1402, jm: 12 })
    vi.setSystemTime(new Date(2024, 2, 20, 0, 1))
    expect(currentJalaliMonth()).toEqual({ jy: 1403, jm: 1 })
  })

  it.each([
    // 1402/7/1 is a Saturday, 1402/2/1 a Friday, 1403/12/1 a Wednesday
    [1402, 7, 0, 30, 5],
    [1402, 2, 6, 31, 6],
    [1403, 12, 4, 30, 5],
    [1402, 12, 3, 29, 5],
  ])('jalaliMonthGrid(%i, %i)', (jy, jm, lead, len, weeks) => {
    const grid = jalaliMonthGrid(jy, jm)
    expect(grid).toHaveLength(weeks)
    for (const w of grid) expect(w).toHaveLength(7)
    const cells = grid.flat()
    expect(cells.slice(0, lead).every((c) => c === null)).toBe(true)
    expect(cells.slice(lead, lead + len)).toEqual(Array.from({ length: len }, (_, i) => i + 1))
    expect(cells.slice(lead + len).every((c) => c === null)).toBe(true)
  })
})
