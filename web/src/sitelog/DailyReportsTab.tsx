// The daily report tab: today's report card, the report list, approval and the two exports.
import { CheckOutlined, SyncOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Card, Progress, Table, Tag, Tooltip, type TableColumnsType } from 'antd'
import { useRef, useState } from 'react'
import { useParams } from 'react-router'
import { api, type Project } from '../data/api'
import { errText } from '../data/errors'
import { isoToJalaliLong, toPersianDigits } from '../data/jalali'
import { DAILY_REPORT_SECTION, revealInFolder, saveExport } from '../shell/desktop'
import { formatDate, localToday } from '../shell/helpers'
import { cssColor } from '../shell/tokens'
import { GradientButton, GradientHeader, MetricGrid, Pill, SurfaceCard } from '../shell/ui'
import {
  buildButton,
  cardCanApprove,
  completenessCell,
  completenessOf,
  completenessSubtitle,
  exportNotice,
  listCanApprove,
  listTag,
  reportStatus,
  summaryLine,
  summaryTiles,
  type DailyReport,
  type ReportFormat,
} from './dailyReport'

const NOTICE_SECONDS = 8

function CompletenessColumn({ report }: { report: DailyReport }) {
  const cell = completenessCell(report.summary)
  if (!cell) return <>—</>
  return (
    <Tooltip title={cell.tooltip}>
      <div data-testid="completeness">
        <Progress percent={cell.percent} size="small" showInfo={false} strokeColor={cssColor[cell.tone]} />
        <div style={{ fontSize: 12 }}>{cell.text}</div>
      </div>
    </Tooltip>
  )
}

function SummaryColumn({ report }: { report: DailyReport }) {
  const { text, incidents } = summaryLine(report.summary)
  return (
    <span>
      {text}
      {incidents > 0 ? (
        <Tag color="red" style={{ marginInlineStart: 6 }}>
          {toPersianDigits(incidents)} حادثه
        </Tag>
      ) : null}
    </span>
  )
}

export function DailyReportsTab() {
  const projectId = useParams().projectId ?? ''
  const { message, notification } = App.useApp()
  const queryClient = useQueryClient()
  const [today] = useState(() => localToday())

  const reports = useQuery({
    queryKey: ['reports', projectId],
    queryFn: () => api.reports<DailyReport[]>(projectId),
    enabled: projectId !== '',
  })
  const project = useQuery({
    queryKey: ['project', projectId],
    queryFn: () => api.project<Project>(projectId),
    enabled: projectId !== '',
  })

  const [building, setBuilding] = useState(false)
  const [approving, setApproving] = useState(false)
  const [exporting, setExporting] = useState(false)
  // a second press before the first re-render must not send twice
  const busy = useRef({ build: false, approve: false, export: false })

  const rows = Array.isArray(reports.data) ? reports.data : []
  const todayRow = rows.find((r) => r.report_date === today)
  const status = reportStatus(todayRow?.status)
  const completeness = completenessOf(todayRow?.summary)
  const build = buildButton(status.code)

  function refreshList(): void {
    void queryClient.invalidateQueries({ queryKey: ['reports', projectId] })
  }

  async function compileToday(): Promise<void> {
    if (busy.current.build) return
    busy.current.build = true
    setBuilding(true)
    try {
      await api.compileReport(projectId, today)
      refreshList()
      message.success('گزارش امروز ساخته شد')
    } catch (failure) {
      message.error(errText(failure, 'خطا یا نبودِ دسترسی برای ساخت گزارش'))
    } finally {
      busy.current.build = false
      setBuilding(false)
    }
  }

  async function approve(day: string): Promise<void> {
    if (busy.current.approve) return
    busy.current.approve = true
    setApproving(true)
    try {
      await api.approveReport(projectId, day)
      refreshList()
      message.success('گزارش تأیید شد')
    } catch (failure) {
      message.error(errText(failure, 'خطا در تأیید'))
    } finally {
      busy.current.approve = false
      setApproving(false)
    }
  }

  async function reveal(dir: string): Promise<void> {
    try {
      await revealInFolder(dir)
    } catch (failure) {
      message.error(errText(failure, 'پوشه باز نشد'))
    }
  }

  async function exportDay(day: string, ext: ReportFormat): Promise<void> {
    if (busy.current.export) return
    busy.current.export = true
    setExporting(true)
    try {
      const file = ext === 'pdf' ? await api.reportPdf(projectId, day) : await api.reportXlsx(projectId, day)
      const result = await saveExport({
        bytes: new Uint8Array(await file.arrayBuffer()),
        mime: file.type,
        ext,
        day,
        section: DAILY_REPORT_SECTION,
        projectName: project.data?.name ?? 'پروژه',
      })
      const notice = exportNotice(result)
      if (notice.kind === 'message') {
        message.success(notice.text)
      } else {
        notification.success({
          title: notice.title,
          description: (
            <span>
              فایل در{' '}
              <bdi dir="ltr" className="qel-path">
                {notice.path}
              </bdi>{' '}
              ذخیره شد
            </span>
          ),
          duration: NOTICE_SECONDS,
          actions: (
            <Button type="primary" size="small" onClick={() => void reveal(notice.dir)}>
              باز‌کردن پوشه
            </Button>
          ),
        })
      }
    } catch (failure) {
      message.error(errText(failure, 'خطا در دریافت خروجی'))
    } finally {
      busy.current.export = false
      setExporting(false)
    }
  }

  const columns: TableColumnsType<DailyReport> = [
    { key: 'date', title: 'تاریخ', render: (_, r) => <span style={{ whiteSpace: 'nowrap' }}>{formatDate(r.report_date)}</span> },
    { key: 'completeness', title: 'تکمیل', width: 130, render: (_, r) => <CompletenessColumn report={r} /> },
    {
      key: 'status',
      title: 'وضعیت',
      render: (_, r) => {
        const tag = listTag(r.status)
        return <Tag color={tag.color}>{tag.label}</Tag>
      },
    },
    // a narrow screen scrolls the table rather than breaking the summary word by word
    { key: 'summary', title: 'خلاصه', onCell: () => ({ style: { minWidth: 220 } }), render: (_, r) => <SummaryColumn report={r} /> },
    {
      key: 'actions',
      title: '',
      render: (_, r) => (
        <div style={{ display: 'flex', gap: 4, flexWrap: 'nowrap' }}>
          {listCanApprove(r.status) ? (
            <Button size="small" type="primary" loading={approving} onClick={() => void approve(r.report_date)}>
              تأیید
            </Button>
          ) : null}
          <Button size="small" loading={exporting} onClick={() => void exportDay(r.report_date, 'xlsx')}>
            اکسل
          </Button>
          <Button size="small" loading={exporting} onClick={() => void exportDay(r.report_date, 'pdf')}>
            PDF
          </Button>
        </div>
      ),
    },
  ]

  const tiles = summaryTiles(todayRow?.summary)
  const StatusIcon = status.Icon

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
      <SurfaceCard style={{ maxWidth: 720 }}>
        <div data-testid="today-report">
          <GradientHeader
            title={isoToJalaliLong(today)}
            pill={<Pill onGradient label={status.label} tone={status.tone} icon={<StatusIcon />} />}
            filled={completeness?.filled}
            total={completeness?.total}
            subtitle={completenessSubtitle(todayRow?.summary)}
          />
          <div style={{ padding: 16, display: 'flex', flexDirection: 'column', gap: 12 }}>
            {todayRow?.summary ? <MetricGrid items={tiles} /> : null}
            <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 8 }}>
              <Button
                block
                icon={<SyncOutlined />}
                disabled={build.disabled}
                loading={building}
                onClick={() => void compileToday()}
              >
                {build.label}
              </Button>
              <GradientButton
                block
                icon={<CheckOutlined />}
                disabled={!cardCanApprove(status.code)}
                loading={approving}
                onClick={() => void approve(today)}
              >
                تأیید
              </GradientButton>
            </div>
          </div>
        </div>
      </SurfaceCard>

      <Card title="گزارش‌های روزانه">
        <Table<DailyReport>
          rowKey="id"
          size="small"
          columns={columns}
          dataSource={rows}
          loading={reports.isPending && projectId !== ''}
          pagination={false}
          scroll={{ x: 'max-content' }}
        />
      </Card>
    </div>
  )
}

export default DailyReportsTab
