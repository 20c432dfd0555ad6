// The project's own forms as the server answers them, and the rules that build their
// definitions and answers.
export type FormFieldType = 'text' | 'number' | 'select' | 'checkbox' | 'date'

/** The field types, in the order the builder offers them. */
export const FORM_FIELD_TYPES: readonly { code: FormFieldType, label: string }[] = [
  { code: 'text', label: 'متن' },
  { code: 'number', label: 'عدد' },
  { code: 'select', label: 'انتخابی' },
  { code: 'checkbox', label: 'بله/خیر' },
  { code: 'date', label: 'تاریخ' },
]

export interface FormField {
  key: string
  label: string
  type: string
  options?: string[]
  required: boolean
}

export interface FormDefinition {
  id: string
  name: string
  fields: FormField[]
}

export type Answer = string | number | boolean

export interface FormSubmission {
  id: string
  data: Record<string, Answer>
  created_at: string
}

/** One row of the builder as the user fills it. */
export interface BuilderRow {
  label?: string
  type?: string
  options?: string
  required?: boolean
}

/** An options text split at ASCII commas only, each piece trimmed, empty pieces dropped. */
export function splitOptions(text: string | undefined): string[] {
  return (text ?? '').split(',').map((s) => s.trim()).filter((s) => s !== '')
}

/** The definition's fields: keys by position at saving, options for select rows only. */
export function rowsToFields(rows: readonly BuilderRow[]): FormField[] {
  return rows.map((row, i) => {
    const type = row.type ?? 'text'
    const field: FormField = { key: 'f' + i, label: row.label ?? '', type, required: row.required === true }
    if (type === 'select') field.options = splitOptions(row.options)
    return field
  })
}

/** The answers to send: each field's answer, in order, unless absent or empty; false and 0 count. */
export function answersToData(fields: readonly FormField[], answers: Readonly<Record<string, unknown>>): Record<string, Answer> {
  const data: Record<string, Answer> = {}
  for (const f of fields) {
    const value = answers[f.key]
    if (value === undefined || value === null || value === '') continue
    data[f.key] = value as Answer
  }
  return data
}

/** An answer's cell in the answers table. */
export function answerCell(value: unknown): string {
  if (value === undefined || value === null || value === '') return '—'
  if (value === true) return 'بله'
  if (value === false) return 'خیر'
  return String(value)
}
