// The kit's number field: takes what a Persian or Arabic keyboard types and never drops it silently.
import { Input, Typography } from 'antd'
import { useEffect, useId, useRef, useState, type CSSProperties, type ReactNode } from 'react'
import { toPersianDigits } from '../../data/jalali'

export interface NumberFieldProps {
  /** null while empty; NaN while the text shows an error (so a form can tell it from empty). */
  value?: number | null
  onChange?: (value: number | null) => void
  /** Thousands separators allowed (rials). */
  amount?: boolean
  integer?: boolean
  min?: number
  placeholder?: string
  disabled?: boolean
  id?: string
  'aria-label'?: string
  style?: CSSProperties
  suffix?: ReactNode
}

export interface NumberParseOptions {
  amount?: boolean
  integer?: boolean
  min?: number
}

export type NumberParse = { value: number | null; error: null } | { value: number; error: string }

export const NOT_A_NUMBER_TEXT = 'این مقدار عدد نیست'
export const NOT_AN_INTEGER_TEXT = 'عدد صحیح وارد کنید'
export const minText = (min: number) => `کمتر از ${toPersianDigits(min)} نمی‌شود`

// bidi marks that phone keyboards and copied text slip in
const INVISIBLE = /[\u200e\u200f\u061c\u202a-\u202e\u2066-\u2069]/g
const DECIMAL_MARKS = /[.\u066b\u060c]/g // "." , Arabic decimal separator "٫", Arabic comma "،"
const GROUP_MARKS = /[,\u066c]/g // "," and Arabic thousands separator "٬"
const MINUS = /^[-\u2212\u2013]/ // ASCII, minus sign, and the dash some Persian layouts send

function asciiDigits(text: string): string {
  return text.replace(/[\u06f0-\u06f9]/g, (d) => String(d.charCodeAt(0) - 0x06f0)).replace(
    /[\u0660-\u0669]/g,
    (d) => String(d.charCodeAt(0) - 0x0660),
  )
}

/** Reads a typed number: empty is null, anything else is a number or a Persian error. */
export function parseNumberText(text: string, options: NumberParseOptions = {}): NumberParse {
  let s = asciiDigits(text.replace(INVISIBLE, '').trim())
  if (s === '') return { value: null, error: null }
  const fail = (error: string): NumberParse => ({ value: Number.NaN, error })

  let sign = 1
  if (MINUS.test(s)) {
    sign = -1
    s = s.slice(1).trim()
  }
  s = s.replace(DECIMAL_MARKS, '.')
  const [whole, fraction, extra] = s.split('.')
  if (extra !== undefined) return fail(NOT_A_NUMBER_TEXT)
  let digits = whole ?? ''
  if (options.amount && /[,\u066c]/.test(digits)) {
    // grouped by threes, or it is a typo (say "12,50") rather than an amount
    if (!/^\d{1,3}([,\u066c]\d{3})+$/.test(digits)) return fail(NOT_A_NUMBER_TEXT)
    digits = digits.replace(GROUP_MARKS, '')
  }
  if (!/^\d*$/.test(digits) || (fraction !== undefined && !/^\d*$/.test(fraction))) return fail(NOT_A_NUMBER_TEXT)
  if (digits === '' && (fraction ?? '') === '') return fail(NOT_A_NUMBER_TEXT)

  const value = sign * Number(`${digits || '0'}.${fraction || '0'}`)
  if (!Number.isFinite(value)) return fail(NOT_A_NUMBER_TEXT)
  if (options.integer && !Number.isInteger(value)) return fail(NOT_AN_INTEGER_TEXT)
  if (options.min !== undefined && value < options.min) return fail(minText(options.min))
  return { value: Object.is(value, -0) ? 0 : value, error: null }
}

/** A number as the field shows it: Persian digits, "٫" for the decimal point, "٬" groups for amounts. */
export function formatNumberText(value: number | null | undefined, amount = false): string {
  if (value === null || value === undefined || Number.isNaN(value)) return ''
  const [whole, fraction] = String(Math.abs(value)).split('.')
  const grouped = amount ? (whole ?? '').replace(/\B(?=(\d{3})+(?!\d))/g, '\u066c') : whole
  return toPersianDigits(`${value < 0 ? '-' : ''}${grouped}${fraction ? '\u066b' + fraction : ''}`)
}

// NaN equals NaN here: a field in error stays in error until its text changes
const sameNumber = (a: number | null, b: number | null) => Object.is(a, b) || a === b

export function NumberField({
  value,
  onChange,
  amount = false,
  integer = false,
  min,
  placeholder,
  disabled,
  id,
  'aria-label': ariaLabel,
  style,
  suffix,
}: NumberFieldProps) {
  const external = value ?? null
  const [text, setText] = useState(() => formatNumberText(external, amount))
  const [seen, setSeen] = useState(external)
  const parsed = parseNumberText(text, { amount, integer, min })
  // A value from outside (reset, loaded record) replaces the text unless the text already says it.
  if (!sameNumber(external, seen)) {
    setSeen(external)
    if (!sameNumber(external, parsed.value)) setText(formatNumberText(external, amount))
  }

  const errorId = useId()
  const wrapper = useRef<HTMLDivElement>(null)
  const error = disabled ? null : parsed.error

  // While the field shows an error its form does not submit: the submit is stopped before the
  // form library sees it, and the field takes the focus.
  useEffect(() => {
    const form = wrapper.current?.querySelector('input')?.form
    if (!error || !form) return
    const stop = (event: Event) => {
      event.preventDefault()
      event.stopImmediatePropagation()
      wrapper.current?.querySelector('input')?.focus()
    }
    form.addEventListener('submit', stop, true)
    return () => form.removeEventListener('submit', stop, true)
  }, [error])

  const type = (next: string) => {
    setText(next)
    const result = parseNumberText(next, { amount, integer, min })
    setSeen(result.value)
    onChange?.(result.value)
  }

  const nonNegative = min !== undefined && min >= 0
  return (
    <div ref={wrapper} style={style} className="qel-number-field">
      <Input
        id={id}
        value={text}
        placeholder={placeholder}
        disabled={disabled}
        aria-label={ariaLabel}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        status={error ? 'error' : undefined}
        // a numeric keypad has no minus sign, so it is offered only where negatives cannot be typed
        inputMode={nonNegative ? (integer ? 'numeric' : 'decimal') : 'text'}
        autoComplete="off"
        suffix={suffix}
        onChange={(e) => type(e.target.value)}
      />
      {error ? (
        <Typography.Text id={errorId} type="danger" role="alert" style={{ display: 'block', fontSize: 12 }}>
          {error}
        </Typography.Text>
      ) : null}
    </div>
  )
}

/**
 * For a form that submits from code (`form.submit()` from a dialog's own button): a rule that
 * fails while the field shows an error, so the form's validation stops the save too.
 */
export const numberFieldRule = {
  validator: (_: unknown, value: unknown) =>
    typeof value === 'number' && Number.isNaN(value) ? Promise.reject(new Error(NOT_A_NUMBER_TEXT)) : Promise.resolve(),
}
