// A file size as the user reads it: bytes, kilobytes or megabytes, in Persian digits.

const KB = 1024
const MB = 1024 * 1024

const whole = new Intl.NumberFormat('fa-IR')
const oneDecimal = new Intl.NumberFormat('fa-IR', { minimumFractionDigits: 1, maximumFractionDigits: 1 })

export function formatBytes(bytes: number): string {
  if (bytes < KB) return whole.format(bytes) + ' بایت'
  if (bytes < MB) return whole.format(Math.round(bytes / KB)) + ' کیلوبایت'
  return oneDecimal.format(bytes / MB) + ' مگابایت'
}
