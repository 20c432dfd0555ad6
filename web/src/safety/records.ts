// What the quality-and-safety pages share: the list fields read back from device records,
// the code tables, and the save-dialog wiring with its two confirmations.
import { App, Form } from 'antd'
import { useRef, useState } from 'react'
import { useBusyRun } from '../accounts/busyRun'
import { toPersianDigits } from '../data/jalali'
import type { RecordData } from '../data/offlineStore'
import type { Tone } from '../shell/tokens'

export const QUEUED_TEXT = 'ثبت شد — در صفِ ارسال'
export const SAVE_FAILED_LABEL = 'خطا یا نبودِ دسترسی'
export const PENDING_TOOLTIP = 'هنوز به سرور نرفته — با برگشتِ اینترنت ارسال می‌شود'

/** JSON text of a list of texts: empty, unreadable or not a list gives []; non-texts are dropped. */
export function parseItemsJson(text: unknown): string[] {
  if (typeof text !== 'string' || text === '') return []
  try {
    const value: unknown = JSON.parse(text)
    return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []
  } catch {
    return []
  }
}

function parseListJson(text: unknown): unknown[] {
  if (typeof text !== 'string' || text === '') return []
  try {
    const value: unknown = JSON.parse(text)
    return Array.isArray(value) ? value : []
  } catch {
    return []
  }
}

/**
 * An event's five-whys answers. After an offline report save the device record holds the new
 * answers in `whys_json` beside the older pulled `whys`, so the text wins when present.
 */
export function withWhys<T extends { whys?: unknown; whys_json?: unknown }>(row: T): T & { whys: string[] } {
  if (typeof row.whys_json === 'string') return { ...row, whys: parseItemsJson(row.whys_json) }
  const whys = Array.isArray(row.whys) ? row.whys.filter((w): w is string => typeof w === 'string') : []
  return { ...row, whys }
}

export interface RunResult {
  text: string
  status: string
  note?: string
}

/** A run's results: as listed, else read from `results_json` ([] when unreadable). */
export function withRunResults<T extends { results?: unknown; results_json?: unknown }>(
  row: T,
): T & { results: RunResult[] } {
  if (Array.isArray(row.results) || row.results_json === undefined) {
    return { ...row, results: Array.isArray(row.results) ? (row.results as RunResult[]) : [] }
  }
  const parsed = parseListJson(row.results_json).filter(
    (r): r is RunResult => typeof r === 'object' && r !== null && typeof (r as RunResult).text === 'string',
  )
  return { ...row, results: parsed }
}

/** A talk's attendees and their count: the server's pair as it is, else read from the row. */
export function withAttendees<T extends { attendees?: unknown; attendees_json?: unknown; attendee_count?: unknown }>(
  row: T,
): T & { attendees: string[]; attendee_count: number } {
  const listed = Array.isArray(row.attendees) ? row.attendees.filter((a): a is string => typeof a === 'string') : []
  if (Array.isArray(row.attendees) && typeof row.attendee_count === 'number') {
    return { ...row, attendees: listed, attendee_count: row.attendee_count }
  }
  const attendees = listed.length === 0 && row.attendees_json !== undefined ? parseItemsJson(row.attendees_json) : listed
  return { ...row, attendees, attendee_count: attendees.length }
}

/** Names as a talk stores them: trimmed, empty ones dropped. */
export function cleanNames(names: readonly string[] | undefined): string[] {
  return (names ?? []).map((n) => n.trim()).filter((n) => n !== '')
}

export interface ChecklistTemplate {
  id: string
  name: string
  category?: string | null
  source?: string
  items: string[]
}

/**
 * The template list: the server's (or stored) answer in its order, then the device's template
 * records laid over it: deleted ones removed, known ids replaced in place, new ids appended.
 */
export function overlayTemplates(base: readonly ChecklistTemplate[], device: readonly RecordData[]): ChecklistTemplate[] {
  const out = base.map((t) => ({ ...t, id: String(t.id) }))
  for (const record of device) {
    const id = String(record.id)
    const at = out.findIndex((t) => t.id === id)
    if (record.deleted === true) {
      if (at >= 0) out.splice(at, 1)
      continue
    }
    const items = Array.isArray(record.items)
      ? (record.items as unknown[]).filter((i): i is string => typeof i === 'string')
      : parseItemsJson(record.items_json)
    const template: ChecklistTemplate = {
      id,
      name: typeof record.name === 'string' ? record.name : '',
      category: typeof record.category === 'string' ? record.category : null,
      source: typeof record.source === 'string' ? record.source : undefined,
      items,
    }
    if (at >= 0) out[at] = template
    else out.push(template)
  }
  return out
}

// ---------------------------------------------------------------- safety score

export interface SafetyConfig {
  base_score: number
  max_score: number
  min_bonus_score: number
  penalty_l1: number
  penalty_l2: number
  penalty_l3: number
  penalty_l4: number
  reward_near_miss: number
  reward_unsafe_fix: number
  reward_suggestion: number
  reward_emergency: number
  reward_team_score: number
  bonus_base_amount: number
  zero_bonus_on_l3: boolean
}

type RateKey = Exclude<keyof SafetyConfig, 'zero_bonus_on_l3'>

export const SAFETY_EVENT_TYPES: readonly { code: string; label: string; group: 'v' | 'r' | 'c'; rate?: RateKey }[] = [
  { code: 'violation_l1', label: 'تخلف سطح ۱ — جزئی', group: 'v', rate: 'penalty_l1' },
  { code: 'violation_l2', label: 'تخلف سطح ۲ — متوسط', group: 'v', rate: 'penalty_l2' },
  { code: 'violation_l3', label: 'تخلف سطح ۳ — شدید', group: 'v', rate: 'penalty_l3' },
  { code: 'violation_l4', label: 'تخلف سطح ۴ — بحرانی', group: 'v', rate: 'penalty_l4' },
  { code: 'near_miss', label: 'گزارش شبه‌حادثه', group: 'r', rate: 'reward_near_miss' },
  { code: 'unsafe_fix', label: 'رفع شرایط ناایمن', group: 'r', rate: 'reward_unsafe_fix' },
  { code: 'suggestion', label: 'پیشنهاد ایمنی اجراشده', group: 'r', rate: 'reward_suggestion' },
  { code: 'emergency', label: 'همکاری در وضعیت اضطراری', group: 'r', rate: 'reward_emergency' },
  { code: 'team_score', label: 'نمرهٔ کامل اکیپ', group: 'r', rate: 'reward_team_score' },
  { code: 'custom', label: 'دلخواه (امتیاز دستی)', group: 'c' },
]

/** The points the server gives an event of this type under the rates; null for custom or an unknown type. */
export function autoPoints(type: string | undefined, config: SafetyConfig | undefined): number | null {
  const entry = SAFETY_EVENT_TYPES.find((t) => t.code === type)
  if (!entry?.rate || !config) return null
  const rate = Number(config[entry.rate] ?? 0)
  return entry.group === 'v' ? -rate : rate
}

/** The colour of a final score: 90 and up success, from the bonus minimum (50 when absent) warning, else danger. */
export function scoreTone(score: number, minimum: number | null | undefined): Tone {
  if (score >= 90) return 'success'
  if (score >= (minimum ?? 50)) return 'warning'
  return 'danger'
}

export function ncrNumberLabel(number: unknown): string {
  return typeof number === 'number' ? 'NCR-' + toPersianDigits(number) : 'در انتظار شماره'
}

export function textOrDash(value: unknown): string {
  return value === undefined || value === null || value === '' ? '—' : String(value)
}

// ---------------------------------------------------------------- dialogs

interface DialogTexts {
  saved: string
  queued?: string
  failed: string
}

/**
 * A save dialog's form, open state and one save at a time. On success the list reloads, the
 * dialog closes empty and the text follows the list's state when the save ends.
 */
export function useSaveDialog<F>(list: { offline: boolean; reload: () => unknown }, texts: DialogTexts) {
  const { message } = App.useApp()
  const [form] = Form.useForm<F>()
  const [open, setOpen] = useState(false)
  const { busy, run } = useBusyRun(message.error)
  const offlineRef = useRef(list.offline)
  offlineRef.current = list.offline

  function save(work: () => Promise<string | void>): Promise<void> {
    return run(texts.failed, async () => {
      const own = await work()
      void list.reload()
      setOpen(false)
      form.resetFields()
      message.success(own ?? (offlineRef.current ? (texts.queued ?? QUEUED_TEXT) : texts.saved))
    })
  }
  return { form, open, setOpen, saving: busy, save }
}

/** The form's values as a record body: fields left empty are not sent. */
export function filledFields(values: object): RecordData {
  const out: RecordData = {}
  for (const [key, value] of Object.entries(values)) if (value !== undefined && value !== null && value !== '') out[key] = value
  return out
}
