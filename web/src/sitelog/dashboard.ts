// The dashboard's answer and the rules of its tiles, kept apart from the drawing so they can be tested.
import { isoToJalaliParts, toPersianDigits } from '../data/jalali'
import type { Tone } from '../shell/tokens'
import { DailyReportStatus, type DailyReportStatusCode } from './dailyReport'

export interface AttendeeLine {
  worker_name?: string
  present?: boolean
  role?: string
  contractor?: string
  shift?: string
  recorded_by?: string
  at?: string
}

export interface DashboardChartsData {
  s_curve?: { date: string; planned: number | null; actual: number | null }[]
  attendance_14d?: { date: string; present: number }[]
  ncr_open?: Record<string, number>
  hse_30d?: Record<string, number>
  approvals_by_state?: Record<string, number>
}

export interface ProjectDashboard {
  date?: string
  daily_report?: { status?: string }
  attendance?: { present: number; absent: number; people?: AttendeeLine[] }
  inventory?: { alerts: number; alert_items?: string[] }
  approvals?: { pending: number }
  schedule?: { overall?: { actual: number; planned: number; variance: number }; delayed?: number }
  qc?: { open_ncrs: number }
  hse?: { events_7d: number; incidents_7d: number }
  meetings?: { open_action_items: number; upcoming?: number }
  equipment?: { total: number; in_repair?: number }
  photos?: { total: number }
  charts?: DashboardChartsData
}

export interface SafetyKpi {
  injury_incidents: number
  near_misses: number
  tbm_rate: number | null
  inspection_avg: number | null
  score_ge90_pct: number | null
}

export type TileIcon = 'document' | 'team' | 'inbox' | 'approved' | 'schedule' | 'exception' | 'shield' | 'calendar' | 'tool' | 'camera'

export interface TileSpec {
  key: string
  label: string
  value: number | string
  tone?: Tone
  hint?: string
  link: string
  icon: TileIcon
}

const fa = new Intl.NumberFormat('fa-IR')
/** A count as the hints write it. */
export const count = (n: number) => fa.format(n)
/** A percentage in the fa-IR format followed by "٪", "—" when null. */
export function percent(n: number | null | undefined): string {
  return n == null ? '—' : fa.format(n) + '٪'
}

/** One tile a section present, in the page's order. */
export function dashboardTiles(d: ProjectDashboard): TileSpec[] {
  const tiles: TileSpec[] = []
  const status = d.daily_report?.status
  if (d.daily_report && typeof status === 'string' && Object.hasOwn(DailyReportStatus, status)) {
    const info = DailyReportStatus[status as DailyReportStatusCode]
    tiles.push({ key: 'daily_report', label: 'گزارش امروز', value: info.label, tone: info.tone, link: 'daily-reports', icon: 'document' })
  }
  if (d.attendance) {
    const a = d.attendance
    tiles.push({
      key: 'attendance',
      label: 'حضور امروز',
      value: a.present,
      hint: a.absent > 0 ? 'غایب: ' + count(a.absent) : undefined,
      link: 'attendance',
      icon: 'team',
    })
  }
  if (d.inventory) {
    const i = d.inventory
    tiles.push({
      key: 'inventory',
      label: 'هشدار انبار',
      value: i.alerts,
      tone: i.alerts > 0 ? 'danger' : 'success',
      hint: i.alerts > 0 ? (i.alert_items ?? []).join('، ') : 'موجودی‌ها بالای حداقل',
      link: 'warehouse',
      icon: 'inbox',
    })
  }
  if (d.approvals) {
    tiles.push({
      key: 'approvals',
      label: 'تأییدهای در انتظار',
      value: d.approvals.pending,
      tone: d.approvals.pending > 0 ? 'warning' : undefined,
      link: 'approvals',
      icon: 'approved',
    })
  }
  if (d.schedule) {
    const o = d.schedule.overall
    const delayed = d.schedule.delayed ?? 0
    tiles.push({
      key: 'schedule',
      label: 'پیشرفت (واقعی / برنامه)',
      value: o ? percent(o.actual) + ' / ' + percent(o.planned) : '—',
      tone: o && o.variance < -5 ? 'danger' : undefined,
      hint: delayed > 0 ? count(delayed) + ' فعالیت با تأخیر' : undefined,
      link: 'schedule',
      icon: 'schedule',
    })
  }
  if (d.qc) {
    tiles.push({ key: 'qc', label: 'عدم‌انطباق باز', value: d.qc.open_ncrs, tone: d.qc.open_ncrs > 0 ? 'warning' : 'success', link: 'qc', icon: 'exception' })
  }
  if (d.hse) {
    const h = d.hse
    tiles.push({
      key: 'hse',
      label: 'رویداد HSE (۷ روز)',
      value: h.events_7d,
      tone: h.incidents_7d > 0 ? 'danger' : undefined,
      hint: h.incidents_7d > 0 ? count(h.incidents_7d) + ' حادثه' : undefined,
      link: 'hse',
      icon: 'shield',
    })
  }
  if (d.meetings) {
    const up = d.meetings.upcoming ?? 0
    tiles.push({
      key: 'meetings',
      label: 'کارهای پیگیریِ باز',
      value: d.meetings.open_action_items,
      hint: up > 0 ? count(up) + ' جلسهٔ پیشِ رو' : undefined,
      link: 'meetings',
      icon: 'calendar',
    })
  }
  if (d.equipment) {
    const rep = d.equipment.in_repair ?? 0
    tiles.push({
      key: 'equipment',
      label: 'ماشین‌آلات',
      value: d.equipment.total,
      hint: rep > 0 ? 'در تعمیر: ' + count(rep) : undefined,
      link: 'equipment',
      icon: 'tool',
    })
  }
  if (d.photos) tiles.push({ key: 'photos', label: 'تصاویر کارگاه', value: d.photos.total, link: 'photos', icon: 'camera' })
  return tiles
}

export interface KpiTileSpec {
  key: keyof SafetyKpi
  label: string
  value: string | number
  hint: string
  tone?: Tone
}

/** The five safety indicators against their targets; a null rate has no tone. */
export function safetyKpiTiles(k: SafetyKpi): KpiTileSpec[] {
  const rate = (v: number | null, target: number): Tone | undefined => (v == null ? undefined : v >= target ? 'success' : 'danger')
  return [
    { key: 'injury_incidents', label: 'حادثهٔ منجر به آسیب', value: k.injury_incidents, hint: 'هدف: صفر', tone: k.injury_incidents === 0 ? 'success' : 'danger' },
    { key: 'near_misses', label: 'شبه‌حادثهٔ گزارش‌شده', value: k.near_misses, hint: 'هدف: ≥ ۴ در ماه', tone: k.near_misses >= 4 ? 'success' : 'danger' },
    { key: 'tbm_rate', label: 'برگزاری TBM', value: percent(k.tbm_rate), hint: 'هدف: ≥ ۹۵٪', tone: rate(k.tbm_rate, 95) },
    { key: 'inspection_avg', label: 'میانگین بازرسی', value: percent(k.inspection_avg), hint: 'هدف: ≥ ۸۵٪', tone: rate(k.inspection_avg, 85) },
    { key: 'score_ge90_pct', label: 'پرسنل با امتیاز ≥ ۹۰', value: percent(k.score_ge90_pct), hint: 'هدف: ≥ ۸۰٪', tone: rate(k.score_ge90_pct, 80) },
  ]
}

/** "month/day" of an ISO day in Persian digits; empty for text that is no day. */
export function monthDay(iso: string): string {
  const j = isoToJalaliParts(iso)
  return j ? toPersianDigits(j.jm + '/' + j.jd) : ''
}
