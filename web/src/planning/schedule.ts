// The schedule page's records and the few rules it applies to the server's figures.
import type { Tone } from '../shell/tokens'

export interface ScheduleTask {
  id: string
  wbs?: string | null
  name: string
  outline_level?: number | null
  is_summary?: boolean
  is_critical?: boolean
  baseline_start?: string | null
  baseline_end?: string | null
  weight?: number | null
  planned?: number | null
  percent_complete: number
  variance?: number | null
  status?: string | null
}

export interface ScheduleAnalysis {
  as_of?: string | null
  overall?: { planned: number, actual: number, variance: number } | null
  counts?: { delayed?: number }
  tasks?: ScheduleTask[]
}

export interface ScheduleSettings {
  alert_lead_days?: number | null
  is_default?: boolean
}

export const SCHEDULE_STATUS: Readonly<Record<string, { label: string, color: string }>> = {
  delayed: { label: 'تأخیر', color: 'red' },
  on_track: { label: 'طبق برنامه', color: 'blue' },
  ahead: { label: 'جلوتر', color: 'cyan' },
  done: { label: 'تمام‌شده', color: 'green' },
}

/** Strictly below −5 is danger, strictly above +5 success; the bounds themselves have no tone. */
export function varianceTone(variance: number | null | undefined): Tone | undefined {
  if (variance == null) return undefined
  if (variance < -5) return 'danger'
  if (variance > 5) return 'success'
  return undefined
}

/** The name's indent: 12 px per level below the first; none when the level is missing. */
export function indentPx(level: number | null | undefined): number {
  return level != null && level > 1 ? (level - 1) * 12 : 0
}

/** The variance column's text: "—" when null, a plus sign above 0. */
export function varianceText(variance: number | null | undefined): string {
  if (variance == null) return '—'
  return (variance > 0 ? '+' : '') + String(variance) + '٪'
}

/** The new-activity body: empty fields and unparsed dates are left out. */
export function newTaskBody(v: {
  name?: string
  wbs?: string
  baseline_start?: string | null
  baseline_end?: string | null
  weight?: number | null
}): Record<string, unknown> {
  const body: Record<string, unknown> = { name: v.name }
  if (v.wbs != null && v.wbs.trim() !== '') body.wbs = v.wbs
  if (v.baseline_start) body.baseline_start = v.baseline_start
  if (v.baseline_end) body.baseline_end = v.baseline_end
  if (typeof v.weight === 'number' && Number.isFinite(v.weight)) body.weight = v.weight
  return body
}
