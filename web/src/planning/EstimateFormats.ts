// Number formats of the take-off and calculator pages (the enquiry page shows rials the same way).
const PERSIAN = '۰۱۲۳۴۵۶۷۸۹'
const formats = new Map<number, Intl.NumberFormat>()

function format(decimals: number): Intl.NumberFormat {
  let f = formats.get(decimals)
  if (!f) {
    f = new Intl.NumberFormat('fa-IR', { maximumFractionDigits: decimals })
    formats.set(decimals, f)
  }
  return f
}

/** The number in Persian digits with Persian grouping and at most `decimals` decimals; "—" when missing. */
export function faNum(value: number | null | undefined, decimals = 2): string {
  if (value == null || !Number.isFinite(value)) return '—'
  return format(decimals).format(value)
}

/** The text with every ASCII digit as a Persian one; empty for a missing text. */
export function faDigits(text: string | null | undefined): string {
  if (text == null) return ''
  return text.replace(/[0-9]/g, (d) => PERSIAN[Number(d)] ?? d)
}

/** The amount rounded to a whole number, grouped, followed by " ریال"; "—" when missing. */
export function rial(value: number | null | undefined): string {
  if (value == null || !Number.isFinite(value)) return '—'
  return format(0).format(Math.round(value)) + ' ریال'
}
