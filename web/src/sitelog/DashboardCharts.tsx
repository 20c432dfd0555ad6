// The dashboard's five charts, drawn with Recharts.
import { Card, Col, Row } from 'antd'
import type { ReactNode } from 'react'
import { Bar, BarChart, CartesianGrid, Cell, LabelList, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts'
import { isoToJalaliLong, toPersianDigits } from '../data/jalali'
import { cssColor } from '../shell/tokens'
import { monthDay, type DashboardChartsData } from './dashboard'

const tick = { fontSize: 11, fill: cssColor.muted }
const axis = { tick, axisLine: { stroke: cssColor.line }, tickLine: false } as const
const fa = (n: unknown) => toPersianDigits(String(n))
const pct1 = (n: unknown) => (typeof n === 'number' ? toPersianDigits((Math.round(n * 10) / 10).toString()) + '٪' : '—')
const md = (iso: unknown) => monthDay(String(iso))

function ChartCard({ title, label, note, children }: { title: string; label: string; note?: string; children: ReactNode }) {
  return (
    <Card size="small" title={title} style={{ height: '100%' }}>
      <div role="img" aria-label={label} style={{ height: 220, direction: 'ltr' }}>
        <ResponsiveContainer width="100%" height="100%">
          {children as React.ReactElement}
        </ResponsiveContainer>
      </div>
      {note && <div style={{ fontSize: 12, color: cssColor.faint, marginTop: 6 }}>{note}</div>}
    </Card>
  )
}

interface StateBar {
  key: string
  label: string
  color?: string
}

export const NCR_BARS: StateBar[] = [
  { key: 'open', label: 'باز' },
  { key: 'corrective_action', label: 'اقدام اصلاحی' },
]
export const HSE_BARS: StateBar[] = [
  { key: 'incident', label: 'حادثه' },
  { key: 'near_miss', label: 'شبه‌حادثه' },
  { key: 'unsafe_condition', label: 'شرایط ناایمن' },
  { key: 'toolbox', label: 'TBM' },
  { key: 'ppe_inspection', label: 'بازرسی PPE' },
]
export const APPROVAL_BARS: StateBar[] = [
  { key: 'pending', label: 'در انتظار', color: cssColor.warning },
  { key: 'approved', label: 'تأییدشده', color: cssColor.success },
  { key: 'rejected', label: 'ردشده', color: cssColor.danger },
]

// Five labels of a word or two do not fit side by side under a small card's bars: slanted,
// each has the room of its neighbours' too.
function StateBarChart({ bars, values, slanted = false }: { bars: StateBar[]; values: Record<string, number>; slanted?: boolean }) {
  const data = bars.map((b) => ({ name: b.label, value: values[b.key] ?? 0, color: b.color ?? cssColor.brand }))
  return (
    <BarChart data={data} margin={{ top: 18, right: 8, left: 0, bottom: 0 }}>
      <CartesianGrid vertical={false} strokeDasharray="3 3" />
      {slanted ? (
        <XAxis dataKey="name" {...axis} interval={0} angle={-35} textAnchor="end" height={52} />
      ) : (
        <XAxis dataKey="name" {...axis} interval={0} />
      )}
      <YAxis allowDecimals={false} tickFormatter={fa} {...axis} width={28} />
      <Tooltip formatter={(v) => fa(v)} />
      <Bar dataKey="value" name="تعداد" maxBarSize={36} radius={[4, 4, 0, 0]} isAnimationActive={false}>
        {data.map((d) => (
          <Cell key={d.name} fill={d.color} />
        ))}
        <LabelList dataKey="value" position="top" formatter={fa} style={{ fontSize: 11 }} />
      </Bar>
    </BarChart>
  )
}

export function DashboardCharts({ charts }: { charts: DashboardChartsData }) {
  const curve = charts.s_curve ?? []
  const days = charts.attendance_14d ?? []
  if (curve.length === 0 && days.length === 0 && !charts.ncr_open && !charts.hse_30d && !charts.approvals_by_state) return null
  const small: ReactNode[] = []
  if (days.length > 0)
    small.push(
      <ChartCard key="att" title="حاضرین — ۱۴ روز اخیر" label="نمودار ستونیِ حاضرین هر روز">
        <BarChart data={days} margin={{ top: 8, right: 8, left: 0, bottom: 0 }}>
          <CartesianGrid vertical={false} strokeDasharray="3 3" />
          <XAxis dataKey="date" tickFormatter={md} interval={2} {...axis} />
          <YAxis allowDecimals={false} tickFormatter={fa} {...axis} width={28} />
          <Tooltip labelFormatter={(l) => isoToJalaliLong(String(l))} formatter={(v) => [fa(v) + ' حاضر', '']} />
          <Bar dataKey="present" name="حاضر" fill={cssColor.brand} maxBarSize={18} radius={[4, 4, 0, 0]} isAnimationActive={false} />
        </BarChart>
      </ChartCard>,
    )
  if (charts.ncr_open)
    small.push(
      <ChartCard key="ncr" title="عدم‌انطباقِ باز (NCR)" label="تعداد NCRهای باز به تفکیک وضعیت">
        <StateBarChart bars={NCR_BARS} values={charts.ncr_open} />
      </ChartCard>,
    )
  if (charts.hse_30d)
    small.push(
      <ChartCard key="hse" title="رویدادهای HSE — ۳۰ روز" label="رویدادهای ایمنی به تفکیک نوع">
        <StateBarChart bars={HSE_BARS} values={charts.hse_30d} slanted />
      </ChartCard>,
    )
  if (charts.approvals_by_state)
    small.push(
      <ChartCard key="appr" title="تأییدها بر اساس وضعیت" label="درخواست‌های تأیید به تفکیک وضعیت">
        <StateBarChart bars={APPROVAL_BARS} values={charts.approvals_by_state} />
      </ChartCard>,
    )
  return (
    <div data-testid="dashboard-charts" style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      {curve.length >= 2 && (
        <ChartCard
          title="پیشرفت پروژه — برنامه در برابر واقعی (منحنی S)"
          label="منحنی S پیشرفت برنامه‌ای و واقعی"
          note="منحنی واقعی برآوردی است: از تاریخ‌های شروع و پایانِ واقعیِ فعالیت‌ها بازسازی می‌شود."
        >
          <LineChart data={curve} margin={{ top: 8, right: 8, left: 0, bottom: 0 }}>
            <CartesianGrid vertical={false} strokeDasharray="3 3" />
            <XAxis dataKey="date" tickFormatter={md} {...axis} />
            <YAxis domain={[0, 100]} tickFormatter={(v) => fa(v) + '٪'} {...axis} width={36} />
            <Tooltip labelFormatter={(l) => isoToJalaliLong(String(l))} formatter={(v) => pct1(v)} />
            <Legend />
            <Line type="monotone" dataKey="planned" name="برنامه‌ای" stroke={cssColor.muted} strokeWidth={2} strokeDasharray="6 4" dot={false} isAnimationActive={false} />
            <Line type="monotone" dataKey="actual" name="واقعی" stroke={cssColor.brand} strokeWidth={2} dot={{ r: 3 }} connectNulls={false} isAnimationActive={false} />
          </LineChart>
        </ChartCard>
      )}
      {small.length > 0 && (
        <Row gutter={[12, 12]}>
          {small.map((c, i) => (
            <Col key={i} xs={24} lg={12} xl={6}>
              {c}
            </Col>
          ))}
        </Row>
      )}
    </div>
  )
}
