// The daily report page: one route per tab, so the address, the history and the menu follow the tab.
import { Tabs } from 'antd'
import type { ComponentType } from 'react'
import { useLocation, useNavigate, useParams } from 'react-router'
import { AttendanceTab } from './AttendanceTab'
import { DailyReportsTab } from './DailyReportsTab'
import { ReportSettingsTab } from './ReportSettingsTab'
import { TodayPhotosTab } from './TodayPhotosTab'
import { WorkLogTab } from './WorkLogTab'

export interface ReportTab {
  key: string
  label: string
  Content: ComponentType
}

export const REPORT_TABS: readonly ReportTab[] = [
  { key: 'daily-reports', label: 'گزارش روزانه', Content: DailyReportsTab },
  { key: 'attendance', label: 'حضور و غیاب', Content: AttendanceTab },
  { key: 'work-log', label: 'خلاصه عملیات روزانه', Content: WorkLogTab },
  { key: 'report-settings', label: 'سربرگ و متن‌های گزارش', Content: ReportSettingsTab },
  { key: 'today-photos', label: 'تصاویر روز جاری', Content: TodayPhotosTab },
]

export const DEFAULT_REPORT_TAB = 'daily-reports'

/** The tab a path shows: its last segment when that names a tab, else the report itself. */
export function activeReportTab(pathname: string): string {
  const last = pathname.slice(pathname.lastIndexOf('/') + 1)
  return REPORT_TABS.some((t) => t.key === last) ? last : DEFAULT_REPORT_TAB
}

export function ReportsPage() {
  const projectId = useParams().projectId ?? ''
  const { pathname } = useLocation()
  const navigate = useNavigate()
  const active = activeReportTab(pathname)

  return (
    <Tabs
      activeKey={active}
      onChange={(key) => void navigate(`/p/${projectId}/${key}`)}
      // only the shown tab is mounted: a tab left and opened again starts afresh
      items={REPORT_TABS.map(({ key, label, Content }) => ({
        key,
        label,
        children: key === active ? <Content /> : null,
      }))}
    />
  )
}

export default ReportsPage
