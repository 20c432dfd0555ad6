// Jalali (Persian solar) calendar and Persian digits.
// Everything stored or sent is an ISO Gregorian day with ASCII digits; everything shown is Jalali with Persian digits.

export interface JalaliDate {
  jy: number
  jm: number
  jd: number
}

export interface JalaliMonth {
  jy: number
  jm: number
}

export interface GregorianDate {
  gy: number
  gm: number
  gd: number
}

/** `to` is the first day of the next month and is exclusive. */
export interface JalaliMonthRange {
  from: string
  to: string
}

export const JALALI_MONTH_NAMES: readonly string[] = [
  'فروردین',
  'اردیبهشت',
  'خرداد',
  'تیر',
  'مرداد',
  'شهریور',
  'مهر',
  'آبان',
  'آذر',
  'دی',
  'بهمن',
  'اسفند',
]

/** Saturday to Friday. */
export const WEEKDAY_INITIALS: readonly string[] = ['ش', 'ی', 'د', 'س', 'چ', 'پ', 'ج']

const PERSIAN_DIGITS = '۰۱۲۳۴۵۶۷۸۹'
const ARABIC_INDIC_DIGITS = '٠١٢٣٤٥٦٧٨٩'

export function toPersianDigits(text: string | number): string {
  return String(text).replace(/[0-9]/g, (d) => PERSIAN_DIGITS.charAt(d.charCodeAt(0) - 48))
}

export function toAsciiDigits(text: string): string {
  return text.replace(/[۰-۹٠-٩]/g, (d) => {
    const p = PERSIAN_DIGITS.indexOf(d)
    return String(p >= 0 ? p : ARABIC_INDIC_DIGITS.indexOf(d))
  })
}

// ---- calendar arithmetic (33-year cycles with break years, Julian day numbers as the pivot) ----

const MIN_JY = -61
const MAX_JY = 3177

// Years in which the cycle pattern of leap years shifts.
const BREAKS: readonly number[] = [
  -61, 9, 38, 199, 426, 686, 756, 818, 1111, 1181, 1210, 1635, 2060, 2097, 2192, 2262, 2324, 2394, 2456, 3178,
]

// Integer division and remainder truncated towards zero, as the cycle formulas expect.
function div(a: number, b: number): number {
  return Math.trunc(a / b)
}
function mod(a: number, b: number): number {
  return a - Math.trunc(a / b) * b
}

interface YearInfo {
  /** 0 for a leap year, else years since the last leap year (1-4). */
  leap: number
  gy: number
  /** Day of March (Gregorian) on which Farvardin 1 falls. */
  march: number
}

function checkYear(jy: number): void {
  if (!Number.isInteger(jy) || jy < MIN_JY || jy > MAX_JY) {
    throw new RangeError(`Jalali year out of range: ${jy}`)
  }
}

// Also called for the year after MAX_JY: the days before its Nowruz are the end of MAX_JY.
function jalCal(jy: number): YearInfo {
  const gy = jy + 621
  let leapJ = -14
  let jp = MIN_JY
  let jump = 0
  for (const jm of BREAKS.slice(1)) {
    jump = jm - jp
    if (jy < jm) break
    leapJ += div(jump, 33) * 8 + div(mod(jump, 33), 4)
    jp = jm
  }
  let n = jy - jp
  leapJ += div(n, 33) * 8 + div(mod(n, 33) + 3, 4)
  if (mod(jump, 33) === 4 && jump - n === 4) leapJ += 1
  const leapG = div(gy, 4) - div((div(gy, 100) + 1) * 3, 4) - 150
  const march = 20 + leapJ - leapG
  if (jump - n < 6) n = n - jump + div(jump + 4, 33) * 33
  let leap = mod(mod(n + 1, 33) - 1, 4)
  if (leap === -1) leap = 4
  return { leap, gy, march }
}

function g2d(gy: number, gm: number, gd: number): number {
  let d =
    div((gy + div(gm - 8, 6) + 100100) * 1461, 4) + div(153 * mod(gm + 9, 12) + 2, 5) + gd - 34840408
  d = d - div(div(gy + 100100 + div(gm - 8, 6), 100) * 3, 4) + 752
  return d
}

function d2g(jdn: number): GregorianDate {
  let j = 4 * jdn + 139361631
  j = j + div(div(4 * jdn + 183187720, 146097) * 3, 4) * 4 - 3908
  const i = div(mod(j, 1461), 4) * 5 + 308
  const gd = div(mod(i, 153), 5) + 1
  const gm = mod(div(i, 153), 12) + 1
  const gy = div(j, 1461) - 100100 + div(8 - gm, 6)
  return { gy, gm, gd }
}

function j2d(jy: number, jm: number, jd: number): number {
  const r = jalCal(jy)
  return g2d(r.gy, 3, r.march) + (jm - 1) * 31 - div(jm, 7) * (jm - 7) + jd - 1
}

function d2j(jdn: number): JalaliDate {
  const gy = d2g(jdn).gy
  let jy = gy - 621
  const r = jalCal(jy)
  let k = jdn - g2d(gy, 3, r.march)
  if (k >= 0) {
    if (k <= 185) return { jy, jm: 1 + div(k, 31), jd: mod(k, 31) + 1 }
    k -= 186
  } else {
    jy -= 1
    k += 179
    if (r.leap === 1) k += 1
  }
  return { jy, jm: 7 + div(k, 30), jd: mod(k, 30) + 1 }
}

// Supported Gregorian span: 560-03-20 (1 Farvardin -61) to 3799-03-19 (last day of 3177).
const MIN_JDN = g2d(560, 3, 20)
const MAX_JDN = g2d(3799, 3, 19)

function gregorianMonthLength(gy: number, gm: number): number {
  if (gm === 2) return (gy % 4 === 0 && gy % 100 !== 0) || gy % 400 === 0 ? 29 : 28
  return [4, 6, 9, 11].includes(gm) ? 30 : 31
}

function isValidGregorian(gy: number, gm: number, gd: number): boolean {
  return (
    Number.isInteger(gy) &&
    Number.isInteger(gm) &&
    Number.isInteger(gd) &&
    gm >= 1 &&
    gm <= 12 &&
    gd >= 1 &&
    gd <= gregorianMonthLength(gy, gm)
  )
}

export function isJalaliLeapYear(jy: number): boolean {
  checkYear(jy)
  return jalCal(jy).leap === 0
}

export function jalaliMonthLength(jy: number, jm: number): number {
  if (jm <= 6) return 31
  if (jm <= 11) return 30
  return isJalaliLeapYear(jy) ? 30 : 29
}

export function isValidJalali(jy: number, jm: number, jd: number): boolean {
  return (
    Number.isInteger(jy) &&
    Number.isInteger(jm) &&
    Number.isInteger(jd) &&
    jy >= MIN_JY &&
    jy <= MAX_JY &&
    jm >= 1 &&
    jm <= 12 &&
    jd >= 1 &&
    jd <= jalaliMonthLength(jy, jm)
  )
}

/** Takes Gregorian parts, or a Date read in local time. Throws a RangeError outside the supported span. */
export function gregorianToJalali(date: Date): JalaliDate
export function gregorianToJalali(gy: number, gm: number, gd: number): JalaliDate
export function gregorianToJalali(a: number | Date, gm?: number, gd?: number): JalaliDate {
  let y: number, m: number, d: number
  if (a instanceof Date) {
    y = a.getFullYear()
    m = a.getMonth() + 1
    d = a.getDate()
  } else {
    y = a
    m = gm as number
    d = gd as number
  }
  if (!isValidGregorian(y, m, d)) {
    throw new RangeError(`Invalid Gregorian date: ${y}-${m}-${d}`)
  }
  const jdn = g2d(y, m, d)
  if (jdn < MIN_JDN || jdn > MAX_JDN) {
    throw new RangeError(`Gregorian date out of range: ${y}-${m}-${d}`)
  }
  return d2j(jdn)
}

/** Throws a RangeError for a date that is not a valid Jalali date of the supported span. */
export function jalaliToGregorian(jy: number, jm: number, jd: number): GregorianDate {
  if (!isValidJalali(jy, jm, jd)) {
    throw new RangeError(`Invalid Jalali date: ${jy}-${jm}-${jd}`)
  }
  return d2g(j2d(jy, jm, jd))
}

function pad(n: number, width: number): string {
  const s = String(Math.abs(n)).padStart(width, '0')
  return n < 0 ? `-${s}` : s
}

function gregorianIso(g: GregorianDate): string {
  return `${pad(g.gy, 4)}-${pad(g.gm, 2)}-${pad(g.gd, 2)}`
}

export function jalaliToIso(jy: number, jm: number, jd: number): string {
  return gregorianIso(jalaliToGregorian(jy, jm, jd))
}

// ---- formatting ----

const ISO_DAY = /^(\d{4})-(\d{2})-(\d{2})/

/**
 * The date part of an ISO day or date-time, as written (no time-zone shift).
 * Null for empty, malformed or impossible dates and for dates outside the supported span:
 * a display helper must not take a page down over one bad value.
 */
export function isoToJalaliParts(iso: string | null | undefined): JalaliDate | null {
  if (!iso) return null
  const m = ISO_DAY.exec(iso)
  if (!m) return null
  const gy = Number(m[1])
  const gm = Number(m[2])
  const gd = Number(m[3])
  if (!isValidGregorian(gy, gm, gd)) return null
  const jdn = g2d(gy, gm, gd)
  if (jdn < MIN_JDN || jdn > MAX_JDN) return null
  return d2j(jdn)
}

export function isoToJalali(iso: string | null | undefined): string {
  const j = isoToJalaliParts(iso)
  if (!j) return ''
  return toPersianDigits(`${j.jy}/${pad(j.jm, 2)}/${pad(j.jd, 2)}`)
}

export function isoToJalaliLong(iso: string | null | undefined): string {
  const j = isoToJalaliParts(iso)
  if (!j) return ''
  return toPersianDigits(`${j.jd} ${JALALI_MONTH_NAMES[j.jm - 1]} ${j.jy}`)
}

// ---- parsing ----

/** Any separator works; digits may be ASCII, Persian or Arabic-Indic. Never throws. */
export function parseJalali(text: string | null | undefined): string | null {
  if (!text) return null
  const parts = toAsciiDigits(text)
    .split(/[^0-9]+/)
    .filter((p) => p !== '')
  if (parts.length !== 3) return null
  const [jy = 0, jm = 0, jd = 0] = parts.map(Number)
  if (jy === 0 || jm === 0 || jd === 0) return null
  if (jy < 1300 || jy > 1500) return null
  if (!isValidJalali(jy, jm, jd)) return null
  return jalaliToIso(jy, jm, jd)
}

// ---- months ----

export function currentJalaliMonth(): JalaliMonth {
  const j = gregorianToJalali(new Date())
  return { jy: j.jy, jm: j.jm }
}

export function addJalaliMonths(jy: number, jm: number, k: number): JalaliMonth {
  const n = jy * 12 + (jm - 1) + k
  const y = Math.floor(n / 12)
  return { jy: y, jm: n - y * 12 + 1 }
}

export function jalaliMonthRange(jy: number, jm: number): JalaliMonthRange {
  const next = addJalaliMonths(jy, jm, 1)
  return { from: jalaliToIso(jy, jm, 1), to: jalaliToIso(next.jy, next.jm, 1) }
}

export function jalaliMonthLabel(jy: number, jm: number): string {
  return `${JALALI_MONTH_NAMES[jm - 1]} ${toPersianDigits(jy)}`
}

/** Weeks of 7 cells, Saturday first; a cell is a day number or null. */
export function jalaliMonthGrid(jy: number, jm: number): (number | null)[][] {
  const g = jalaliToGregorian(jy, jm, 1)
  const first = new Date(2000, 0, 1)
  first.setFullYear(g.gy, g.gm - 1, g.gd)
  const lead = (first.getDay() + 1) % 7 // getDay: Sunday 0 .. Saturday 6
  const cells: (number | null)[] = Array.from({ length: lead }, () => null)
  const len = jalaliMonthLength(jy, jm)
  for (let d = 1; d <= len; d++) cells.push(d)
  while (cells.length % 7 !== 0) cells.push(null)
  const weeks: (number | null)[][] = []
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7))
  return weeks
}
