// The daily report's records, status table and the small rules its two tabs share.
import {
  CameraOutlined,
  CheckCircleOutlined,
  CheckSquareOutlined,
  ClockCircleOutlined,
  EditOutlined,
  ExceptionOutlined,
  LockOutlined,
  LoginOutlined,
  LogoutOutlined,
  MinusCircleOutlined,
  SafetyOutlined,
  TeamOutlined,
  WarningOutlined,
} from '@ant-design/icons'
import { createElement, type ComponentType } from 'react'
import { toPersianDigits } from '../data/jalali'
import { DAILY_REPORT_SECTION, exportFileName, type ExportResult } from '../shell/desktop'
import { joinList } from '../shell/helpers'
import type { Tone } from '../shell/tokens'
import type { MetricItem } from '../shell/ui'

// ---------------------------------------------------------------- records

export interface ReportSummary {
  completeness?: { filled?: number; total?: number; empty?: string[] }
  attendance?: { present_count?: number; total_hours?: number }
  materials?: { in_count?: number; out_count?: number }
  photos?: { count?: number }
  checklists?: { runs?: number; issues?: number }
  quality?: { ncrs_opened?: number }
  safety?: { events?: number; incidents?: number }
}

/** The manual sections of one day, as the day query answers and the save sends them. */
export interface ReportManualTexts {
  weather: string
  temperature: string
  site_status: string
  next_day: string[]
  decisions: string[]
  visits: string[]
}

export interface DailyReport extends Partial<ReportManualTexts> {
  id: string
  report_date: string
  status: string
  summary?: ReportSummary | null
}

export interface WeatherAdvisory {
  code: string
  title: string
  body: string
}

export interface WeatherReportFields {
  weather?: string
  temperature?: string
  advisories?: WeatherAdvisory[]
}

/** The four free texts of the project printed on top of every sheet. */
export interface ReportHeader {
  client_name: string
  manager_name: string
  contract_no: string
  work_hours: string
}

export const HEADER_KEYS: readonly (keyof ReportHeader)[] = ['client_name', 'manager_name', 'contract_no', 'work_hours']

// ---------------------------------------------------------------- status

export type DailyReportStatusCode = 'missing' | 'draft' | 'approved' | 'locked'

export interface DailyReportStatusInfo {
  code: DailyReportStatusCode
  label: string
  tone: Tone
  Icon: ComponentType
}

export const DailyReportStatus: Readonly<Record<DailyReportStatusCode, DailyReportStatusInfo>> = {
  missing: { code: 'missing', label: 'ثبت نشده', tone: 'danger', Icon: MinusCircleOutlined },
  draft: { code: 'draft', label: 'پیش‌نویس', tone: 'warning', Icon: EditOutlined },
  approved: { code: 'approved', label: 'تأییدشده', tone: 'success', Icon: CheckCircleOutlined },
  locked: { code: 'locked', label: 'قفل‌شده', tone: 'success', Icon: LockOutlined },
}

/** Any code outside the table is a day without a report. */
export function reportStatus(code: unknown): DailyReportStatusInfo {
  return typeof code === 'string' && Object.hasOwn(DailyReportStatus, code)
    ? DailyReportStatus[code as DailyReportStatusCode]
    : DailyReportStatus.missing
}

/** The card's build button. */
export function buildButton(code: DailyReportStatusCode): { label: string; disabled: boolean } {
  return {
    label: code === 'missing' ? 'ساخت گزارش' : 'به‌روزرسانی',
    disabled: code === 'approved' || code === 'locked',
  }
}

/** The card approves a draft only. */
export function cardCanApprove(code: DailyReportStatusCode): boolean {
  return code === 'draft'
}

/** The list offers approval on every row that is not approved yet; the server judges the rest. */
export function listCanApprove(status: unknown): boolean {
  return status !== 'approved'
}

/** Only an approved row gets the green tag. */
export function listTag(status: unknown): { color: 'green' | 'orange'; label: string } {
  return status === 'approved'
    ? { color: 'green', label: DailyReportStatus.approved.label }
    : { color: 'orange', label: DailyReportStatus.draft.label }
}

// ---------------------------------------------------------------- summary

export const SUMMARY_SECTION_LABELS: Readonly<Record<string, string>> = {
  attendance: 'حضور و غیاب',
  materials: 'مصالح',
  photos: 'تصاویر',
  checklists: 'چک‌لیست',
  quality: 'کنترل کیفیت',
  safety: 'ایمنی',
}

export function sectionLabel(key: string): string {
  return Object.hasOwn(SUMMARY_SECTION_LABELS, key) ? SUMMARY_SECTION_LABELS[key]! : key
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0
}

export function emptySectionLabels(summary: ReportSummary | null | undefined): string[] {
  const empty = summary?.completeness?.empty
  return Array.isArray(empty) ? empty.map((key) => sectionLabel(String(key))) : []
}

/** The header's line under the date, or null when no section is empty. */
export function completenessSubtitle(summary: ReportSummary | null | undefined): string | null {
  const labels = emptySectionLabels(summary)
  return labels.length === 0 ? null : `${joinList(labels)} ثبت نشده`
}

/** Filled and total for the ring and the bar; null without a completeness or with a total of 0. */
export function completenessOf(summary: ReportSummary | null | undefined): { filled: number; total: number } | null {
  const completeness = summary?.completeness
  if (!completeness) return null
  const total = count(completeness.total)
  if (total <= 0) return null
  return { filled: count(completeness.filled), total }
}

export interface CompletenessCell {
  percent: number
  tone: Tone
  text: string
  tooltip: string
}

export function completenessCell(summary: ReportSummary | null | undefined): CompletenessCell | null {
  const c = completenessOf(summary)
  if (!c) return null
  const labels = emptySectionLabels(summary)
  return {
    percent: Math.round((c.filled / c.total) * 100),
    tone: c.filled <= 0 ? 'danger' : c.filled < c.total ? 'warning' : 'success',
    text: `${toPersianDigits(c.filled)} از ${toPersianDigits(c.total)} بخش`,
    tooltip: labels.length === 0 ? 'همهٔ بخش‌ها ثبت شده' : `ثبت نشده: ${labels.join('، ')}`,
  }
}

const icon = (Icon: ComponentType) => createElement(Icon)

/** The card's tiles, in their fixed order. */
export function summaryTiles(summary: ReportSummary | null | undefined): MetricItem[] {
  if (!summary) return []
  const tiles: MetricItem[] = []
  const { attendance, materials, photos, checklists, quality, safety } = summary
  if (attendance) {
    tiles.push({ label: 'نفرات حاضر', value: count(attendance.present_count), icon: icon(TeamOutlined) })
    tiles.push({ label: 'ساعت کاری', value: count(attendance.total_hours), icon: icon(ClockCircleOutlined) })
  }
  if (materials) {
    tiles.push({ label: 'ورود کالا', value: count(materials.in_count), icon: icon(LoginOutlined) })
    tiles.push({ label: 'خروج کالا', value: count(materials.out_count), icon: icon(LogoutOutlined) })
  }
  if (photos) tiles.push({ label: 'تصاویر', value: count(photos.count), icon: icon(CameraOutlined) })
  if (checklists) tiles.push({ label: 'چک‌لیست', value: count(checklists.runs), icon: icon(CheckSquareOutlined) })
  if (count(checklists?.issues) > 0) {
    tiles.push({ label: 'چک‌لیست دارای ایراد', value: count(checklists?.issues), tone: 'warning', icon: icon(WarningOutlined) })
  }
  if (count(quality?.ncrs_opened) > 0) {
    tiles.push({ label: 'عدم‌انطباق جدید', value: count(quality?.ncrs_opened), tone: 'warning', icon: icon(ExceptionOutlined) })
  }
  if (safety) tiles.push({ label: 'رویداد HSE', value: count(safety.events), icon: icon(SafetyOutlined) })
  if (count(safety?.incidents) > 0) {
    tiles.push({ label: 'حادثه', value: count(safety?.incidents), tone: 'danger', icon: icon(WarningOutlined) })
  }
  return tiles
}

/** The list's summary column: the text and the number of incidents for the red tag (0: no tag). */
export function summaryLine(summary: ReportSummary | null | undefined): { text: string; incidents: number } {
  if (!summary) return { text: '—', incidents: 0 }
  const fa = (n: number) => toPersianDigits(n)
  const parts = [
    `حضور: ${fa(count(summary.attendance?.present_count))}`,
    `ساعت‌کار: ${fa(count(summary.attendance?.total_hours))}`,
    `ورود کالا: ${fa(count(summary.materials?.in_count))}`,
    `تصاویر: ${fa(count(summary.photos?.count))}`,
  ]
  const runs = count(summary.checklists?.runs)
  if (runs > 0) parts.push(`چک‌لیست: ${fa(runs)}`)
  const ncrs = count(summary.quality?.ncrs_opened)
  if (ncrs > 0) parts.push(`NCR جدید: ${fa(ncrs)}`)
  const events = count(summary.safety?.events)
  if (events > 0) parts.push(`HSE: ${fa(events)}`)
  return { text: parts.join(' · '), incidents: count(summary.safety?.incidents) }
}

// ---------------------------------------------------------------- days and exports

export type ReportFormat = 'xlsx' | 'pdf'

export function reportFileName(day: string, ext: ReportFormat): string {
  return exportFileName({ section: DAILY_REPORT_SECTION, day, ext })
}

/** What the page says after an export. */
export type ExportNotice =
  | { kind: 'message'; text: string }
  /** path: the file's whole path, shown as one left-to-right run; dir: what "باز‌کردن پوشه" reveals */
  | { kind: 'notification'; title: string; path: string; dir: string }

export function exportNotice(result: ExportResult): ExportNotice {
  return result.kind === 'downloaded'
    ? { kind: 'message', text: `${result.name} در پوشهٔ دانلودها ذخیره شد` }
    : { kind: 'notification', title: 'خروجی ذخیره شد', path: result.fullPath, dir: result.dir }
}

// ---------------------------------------------------------------- settings tab

export function headerFilled(project: Partial<ReportHeader> | null | undefined): boolean {
  return HEADER_KEYS.some((key) => (project?.[key] ?? '').trim() !== '')
}

export function headerValues(project: Partial<ReportHeader> | null | undefined): ReportHeader {
  return {
    client_name: project?.client_name ?? '',
    manager_name: project?.manager_name ?? '',
    contract_no: project?.contract_no ?? '',
    work_hours: project?.work_hours ?? '',
  }
}

/** The manual texts as the form holds them: each list one text a line. */
export interface ManualForm {
  weather?: string
  temperature?: string
  site_status?: string
  next_day?: string
  decisions?: string
  visits?: string
}

function joined(list: unknown): string {
  return Array.isArray(list) ? list.filter((t) => typeof t === 'string').join('\n') : ''
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined
}

export function manualFormOf(report: Partial<ReportManualTexts> | null | undefined): ManualForm {
  return {
    weather: text(report?.weather),
    temperature: text(report?.temperature),
    site_status: text(report?.site_status),
    next_day: joined(report?.next_day),
    decisions: joined(report?.decisions),
    visits: joined(report?.visits),
  }
}

/** Every line trimmed, empty lines dropped. */
export function splitLines(value: string | null | undefined): string[] {
  return (value ?? '')
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
}

export function manualBody(form: ManualForm): ReportManualTexts {
  return {
    weather: form.weather ?? '',
    temperature: form.temperature ?? '',
    site_status: form.site_status ?? '',
    next_day: splitLines(form.next_day),
    decisions: splitLines(form.decisions),
    visits: splitLines(form.visits),
  }
}

export function suggestionHasValue(suggestion: WeatherReportFields | null | undefined): boolean {
  return Boolean(text(suggestion?.weather) ?? text(suggestion?.temperature))
}

/** The suggested values for the weather fields still empty in the form; the others are left alone. */
export function suggestedFill(
  form: Pick<ManualForm, 'weather' | 'temperature'>,
  suggestion: WeatherReportFields | null | undefined,
): Pick<ManualForm, 'weather' | 'temperature'> {
  const fill: Pick<ManualForm, 'weather' | 'temperature'> = {}
  if (!suggestionHasValue(suggestion)) return fill
  const weather = text(suggestion?.weather)
  const temperature = text(suggestion?.temperature)
  if (!form.weather && weather) fill.weather = weather
  if (!form.temperature && temperature) fill.temperature = temperature
  return fill
}

/** The weather fields came from the service: a suggestion, and nothing of the kind stored for the day. */
export function weatherFromService(
  suggestion: WeatherReportFields | null | undefined,
  report: Partial<ReportManualTexts> | null | undefined,
): boolean {
  return suggestionHasValue(suggestion) && !text(report?.weather) && !text(report?.temperature)
}
