// The scorecard's rows and the rules the page applies to them.
import type { Tone } from '../shell/tokens'

export interface BreakdownEntry {
  key: string
  title: string
  value: number | null
  count: number
  weight: number
  counted: boolean
}

export interface PerformanceRow {
  user_id: string
  name: string
  role_title?: string
  score: number | null
  reason?: string
  breakdown: BreakdownEntry[]
  counts: Partial<Record<string, number>>
}

export interface PerformanceConfig {
  components: { key: string; title: string; weight_field: string }[]
  min_events: number
  [weightField: string]: unknown
}

export const REASON_TEXTS: Readonly<Record<string, string>> = {
  no_data: 'در این بازه کارِ شمردنی نداشته',
  too_few: 'دادهٔ کافی برای امتیاز نیست',
}

export const ACTIVITY_LABELS: readonly (readonly [key: string, label: string])[] = [
  ['tickets_created', 'تیکت'],
  ['ncrs', 'عدم‌انطباق'],
  ['hse_events', 'رویداد HSE'],
  ['checklists', 'چک‌لیست'],
  ['letters_sent', 'نامه'],
  ['photos', 'تصویر'],
  ['reports_approved', 'تأیید گزارش'],
]

/** 80 or more success, 50 or more warning, below danger. */
export function scoreTone(score: number): Tone {
  return score >= 80 ? 'success' : score >= 50 ? 'warning' : 'danger'
}

/** Sorting compares scores, a missing score counting as -1. */
export function compareScores(a: PerformanceRow, b: PerformanceRow): number {
  return (a.score ?? -1) - (b.score ?? -1)
}

/** The mean of the scores present, to the nearest whole number (halves up); null without any. */
export function averageScore(rows: readonly PerformanceRow[]): number | null {
  const scores = rows.map((r) => r.score).filter((s): s is number => s != null)
  if (scores.length === 0) return null
  return Math.floor(scores.reduce((a, b) => a + b, 0) / scores.length + 0.5)
}
