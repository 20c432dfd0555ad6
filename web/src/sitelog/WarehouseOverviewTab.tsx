// The server's overview of the store: totals, what needs attention, and items by owner and condition.
import { CalendarOutlined, InboxOutlined, SwapOutlined, TagOutlined } from '@ant-design/icons'
import { useQuery } from '@tanstack/react-query'
import { Card, Col, Empty, Row, Table, Tag, Typography } from 'antd'
import { useParams } from 'react-router'
import { api } from '../data/api'
import { toPersianDigits } from '../data/jalali'
import { formatDate } from '../shell/helpers'
import type { Tone } from '../shell/tokens'
import { KpiCard, OfflineBanner } from '../shell/ui'

interface CodeCount {
  code: string | null
  label: string
  count: number
}

export interface WarehouseOverview {
  total_items?: number
  open_consignments?: number
  unregistered?: number
  as_of?: string | null
  needs_repair?: number
  missing?: number
  overdue_consignments?: number
  open_variances?: number
  below_min?: number
  by_owner?: CodeCount[]
  by_condition?: CodeCount[]
}

const ATTENTION: readonly { key: keyof WarehouseOverview; label: string; tone: Tone }[] = [
  { key: 'needs_repair', label: 'اقلامِ نیازمند تعمیر', tone: 'warning' },
  { key: 'missing', label: 'اقلامِ مفقود', tone: 'danger' },
  { key: 'overdue_consignments', label: 'امانی‌های دارای تاخیر', tone: 'danger' },
  { key: 'open_variances', label: 'مغایرت‌های باز', tone: 'danger' },
  { key: 'below_min', label: 'کمتر از حداقلِ موجودی', tone: 'warning' },
]
const TAG_COLOR: Record<Tone, string> = { danger: 'red', warning: 'orange', success: 'green', info: 'blue' }

function CountTable({ title, rows }: { title: string; rows: CodeCount[] | undefined }) {
  return (
    <Card size="small" title={title}>
      <Table<CodeCount>
        size="small"
        rowKey={(r) => r.code ?? '-'}
        pagination={false}
        dataSource={rows ?? []}
        columns={[
          { key: 'label', title: 'عنوان', render: (_, r) => r.label },
          {
            key: 'count',
            title: 'تعداد',
            width: 90,
            render: (_, r) =>
              r.count > 0 ? <strong>{toPersianDigits(r.count)}</strong> : <Typography.Text type="secondary">۰</Typography.Text>,
          },
        ]}
      />
    </Card>
  )
}

export function WarehouseOverviewTab() {
  const projectId = useParams().projectId ?? ''
  const query = useQuery({
    queryKey: ['warehouse-dashboard', projectId],
    queryFn: () => api.warehouseDashboard<WarehouseOverview>(projectId),
    enabled: projectId !== '',
    retry: 1,
  })
  if (query.data === undefined) {
    return query.isLoading ? null : <OfflineBanner note="داشبورد را سرور می‌سازد و آفلاین در دسترس نیست." />
  }
  const d = query.data
  const due = ATTENTION.filter((a) => ((d[a.key] as number | undefined) ?? 0) > 0)
  return (
    <>
      <Row gutter={[12, 12]} style={{ marginBottom: 12 }}>
        <Col xs={12} md={6}>
          <KpiCard label="کلِ اقلام" value={d.total_items ?? 0} icon={<InboxOutlined />} />
        </Col>
        <Col xs={12} md={6}>
          <KpiCard label="امانیِ در کارگاه" value={d.open_consignments ?? 0} icon={<SwapOutlined />} />
        </Col>
        <Col xs={12} md={6}>
          <KpiCard
            label="بی‌شناسنامه"
            value={d.unregistered ?? 0}
            icon={<TagOutlined />}
            tone={(d.unregistered ?? 0) > 0 ? 'warning' : undefined}
          />
        </Col>
        <Col xs={12} md={6}>
          <KpiCard label="تاریخ گزارش" value={d.as_of ? formatDate(d.as_of) : '—'} icon={<CalendarOutlined />} />
        </Col>
      </Row>
      <Card size="small" title="نیازمندِ رسیدگی" style={{ marginBottom: 12 }}>
        {due.length === 0 ? (
          <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="چیزی برای رسیدگی نیست" />
        ) : (
          <Row gutter={[8, 8]}>
            {due.map((a) => (
              <Col key={a.key} xs={12} md={8}>
                <Tag color={TAG_COLOR[a.tone]} style={{ whiteSpace: 'normal' }}>
                  {a.label}: <strong>{toPersianDigits((d[a.key] as number | undefined) ?? 0)}</strong>
                </Tag>
              </Col>
            ))}
          </Row>
        )}
      </Card>
      <Row gutter={[12, 12]}>
        <Col xs={24} md={12}>
          <CountTable title="اقلام بر اساسِ مالک" rows={d.by_owner} />
        </Col>
        <Col xs={24} md={12}>
          <CountTable title="اقلام بر اساسِ وضعیتِ فیزیکی" rows={d.by_condition} />
        </Col>
      </Row>
    </>
  )
}

export default WarehouseOverviewTab
