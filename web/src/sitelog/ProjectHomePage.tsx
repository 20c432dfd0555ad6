// The project's home: today's figures of every area as tiles, charts, today's attendees,
// the month's safety indicators and the site weather. Everything is the server's.
import {
  CalendarOutlined,
  CameraOutlined,
  ExceptionOutlined,
  FileDoneOutlined,
  FileTextOutlined,
  InboxOutlined,
  SafetyOutlined,
  ScheduleOutlined,
  TeamOutlined,
  ToolOutlined,
} from '@ant-design/icons'
import { useQuery } from '@tanstack/react-query'
import { Card, Empty, Flex, Spin, Tag, Typography } from 'antd'
import type { ReactNode } from 'react'
import { useParams } from 'react-router'
import { api, type MyRole } from '../data/api'
import { currentJalaliMonth, jalaliMonthLabel, jalaliMonthRange, toPersianDigits } from '../data/jalali'
import { formatDate, formatDateTime } from '../shell/helpers'
import { cssColor } from '../shell/tokens'
import { KpiCard } from '../shell/ui'
import { DashboardCharts } from './DashboardCharts'
import { dashboardTiles, safetyKpiTiles, type AttendeeLine, type ProjectDashboard, type SafetyKpi, type TileIcon, type TileSpec } from './dashboard'
import { WeatherCard } from './WeatherCard'

const ICONS: Record<TileIcon, ReactNode> = {
  document: <FileTextOutlined />,
  team: <TeamOutlined />,
  inbox: <InboxOutlined />,
  approved: <FileDoneOutlined />,
  schedule: <ScheduleOutlined />,
  exception: <ExceptionOutlined />,
  shield: <SafetyOutlined />,
  calendar: <CalendarOutlined />,
  tool: <ToolOutlined />,
  camera: <CameraOutlined />,
}

/** One tile a row on phones, two from 576 px, three from 1200 px, four from 1600 px. */
const GRID = 'qel-dash-grid'
const GRID_CSS = `.${GRID}{display:grid;gap:12px;grid-template-columns:1fr}
@media (min-width:576px){.${GRID}{grid-template-columns:repeat(2,minmax(0,1fr))}}
@media (min-width:1200px){.${GRID}{grid-template-columns:repeat(3,minmax(0,1fr))}}
@media (min-width:1600px){.${GRID}{grid-template-columns:repeat(4,minmax(0,1fr))}}`

export function DashboardTile({ tile, projectId }: { tile: TileSpec; projectId: string }) {
  return (
    <KpiCard label={tile.label} value={tile.value} tone={tile.tone} hint={tile.hint} icon={ICONS[tile.icon]} to={`/p/${projectId}/${tile.link}`} />
  )
}

export function SafetyKpiTile(props: { label: string; value: string | number; hint: string; tone?: TileSpec['tone'] }) {
  return <KpiCard {...props} icon={<SafetyOutlined />} />
}

function Attendees({ people }: { people: AttendeeLine[] }) {
  return (
    <Card size="small" title="حاضرانِ امروز" data-testid="attendees">
      {people.map((p, i) => {
        const meta = [p.role, p.contractor, p.shift].filter((x) => x).join(' · ') || '—'
        return (
          <div key={i} style={{ padding: '4px 0', borderBottom: i < people.length - 1 ? `1px solid ${cssColor.line}` : undefined }}>
            <Flex gap={6} align="center">
              <span>{p.worker_name || '—'}</span>
              {p.present === false && <Tag color="red">غایب</Tag>}
            </Flex>
            <div style={{ fontSize: 12, color: cssColor.muted }}>
              {meta}
              {p.recorded_by && (
                <>
                  {' — ثبت توسط '}
                  <b>{toPersianDigits(p.recorded_by)}</b>
                </>
              )}
              {p.at && ' ، ' + formatDateTime(p.at)}
            </div>
          </div>
        )
      })}
    </Card>
  )
}

function SafetyBlock({ projectId }: { projectId: string }) {
  const month = currentJalaliMonth()
  const range = jalaliMonthRange(month.jy, month.jm)
  const kpi = useQuery({
    queryKey: ['safetyKpi', projectId, range.from],
    queryFn: () => api.safetyKpi<SafetyKpi>(projectId, range.from, range.to),
  })
  if (!kpi.data) return null
  return (
    <section data-testid="safety-kpi">
      <Typography.Title level={5}>{'شاخص‌های ایمنی (HSE) — ' + jalaliMonthLabel(month.jy, month.jm)}</Typography.Title>
      <div className={GRID}>
        {safetyKpiTiles(kpi.data).map((t) => (
          <SafetyKpiTile key={t.key} label={t.label} value={t.value} hint={t.hint} tone={t.tone} />
        ))}
      </div>
    </section>
  )
}

export function ProjectHomePage() {
  const { projectId = '' } = useParams()
  const myRole = useQuery({ queryKey: ['myRole', projectId], queryFn: () => api.myRole<MyRole>(projectId) })
  const permissions = myRole.data?.permissions ?? []
  const dashboard = useQuery({
    queryKey: ['dashboard', projectId],
    queryFn: () => api.dashboard<ProjectDashboard>(projectId),
    refetchInterval: 60_000,
    refetchIntervalInBackground: false,
  })
  if (dashboard.isLoading) return <Spin style={{ display: 'block', margin: '48px auto' }} />
  const d = dashboard.data
  if (!d || typeof d !== 'object') return <Empty description="اطلاعاتی نیست" />
  const people = d.attendance?.people ?? []
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
      <style>{GRID_CSS}</style>
      <Flex gap={12} wrap align="baseline" justify="space-between">
        <Typography.Title level={4} style={{ margin: 0 }}>
          {'داشبورد پروژه — ' + formatDate(d.date)}
        </Typography.Title>
        {myRole.data && <span style={{ color: cssColor.muted }}>{'نقش شما: ' + myRole.data.role_title}</span>}
      </Flex>
      {permissions.includes('dashboard.read') && <WeatherCard projectId={projectId} canManage={permissions.includes('project.manage')} />}
      <div className={GRID} data-testid="dashboard-tiles">
        {dashboardTiles(d).map((t) => (
          <DashboardTile key={t.key} tile={t} projectId={projectId} />
        ))}
      </div>
      {d.charts && <DashboardCharts charts={d.charts} />}
      {people.length > 0 && <Attendees people={people} />}
      {permissions.includes('hse.read') && <SafetyBlock projectId={projectId} />}
    </div>
  )
}

export default ProjectHomePage
