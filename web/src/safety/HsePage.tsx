// The HSE register: events, and for incidents and near misses the report with its five whys.
import { CloudUploadOutlined } from '@ant-design/icons'
import { App, Button, Card, Descriptions, Form, Input, Modal, Select, Space, Tag, Tooltip, type TableColumnsType } from 'antd'
import { useEffect, useMemo, useState } from 'react'
import { useParams } from 'react-router'
import { useBusyRun } from '../accounts/busyRun'
import { api } from '../data/api'
import { toPersianDigits } from '../data/jalali'
import { useOfflineList, useOfflineSave, type DeviceRow, type OfflineRow } from '../data/offlineHooks'
import { JalaliInput } from '../shell/JalaliInput'
import { formatDate } from '../shell/helpers'
import { cssColor } from '../shell/tokens'
import { DetailPane, ListDetail, ListTable, OfflineBanner, useWideLayout } from '../shell/ui'
import { filledFields, PENDING_TOOLTIP, SAVE_FAILED_LABEL, textOrDash, useSaveDialog, withWhys } from './records'

export interface HseEvent {
  id: string
  kind: string
  title: string
  severity?: string | null
  location?: string | null
  occurred_on?: string | null
  description?: string | null
  actions?: string | null
  has_report?: boolean
  people_involved?: string | null
  injury_type?: string | null
  whys?: string[]
  whys_json?: string
  corrective_action?: string | null
  corrective_owner?: string | null
  corrective_due?: string | null
}

export const HSE_KINDS: readonly { code: string; label: string; color: string }[] = [
  { code: 'incident', label: 'حادثه', color: 'red' },
  { code: 'near_miss', label: 'شبه‌حادثه', color: 'orange' },
  { code: 'unsafe_condition', label: 'شرایط ناایمن', color: 'gold' },
  { code: 'toolbox', label: 'جلسهٔ Toolbox', color: 'blue' },
  { code: 'ppe_inspection', label: 'بازرسی PPE', color: 'cyan' },
]
const SEVERITIES: readonly { code: string; label: string }[] = [
  { code: 'low', label: 'کم' },
  { code: 'medium', label: 'متوسط' },
  { code: 'high', label: 'زیاد' },
]
const KIND_OPTIONS = HSE_KINDS.map((k) => ({ value: k.code, label: k.label }))
const SEVERITY_OPTIONS = SEVERITIES.map((s) => ({ value: s.code, label: s.label }))

const hasReportForm = (kind: string) => kind === 'incident' || kind === 'near_miss'
const severityLabel = (code: string | null | undefined) =>
  code ? (SEVERITIES.find((s) => s.code === code)?.label ?? code) : '—'

function KindTag({ kind }: { kind: string }) {
  const k = HSE_KINDS.find((x) => x.code === kind)
  return <Tag color={k?.color}>{k?.label ?? kind}</Tag>
}

interface EventFields {
  kind: string
  title: string
  severity?: string
  location?: string
  occurred_on?: string | null
  description?: string
  actions?: string
}

interface ReportFields {
  people_involved?: string
  injury_type?: string
  why1?: string
  why2?: string
  why3?: string
  why4?: string
  why5?: string
  corrective_action?: string
  corrective_owner?: string
  corrective_due?: string | null
}

const WHY_KEYS = ['why1', 'why2', 'why3', 'why4', 'why5'] as const

function reportValues(event: HseEvent): ReportFields {
  const { whys } = withWhys(event)
  const values: ReportFields = {
    people_involved: event.people_involved ?? undefined,
    injury_type: event.injury_type ?? undefined,
    corrective_action: event.corrective_action ?? undefined,
    corrective_owner: event.corrective_owner ?? undefined,
    corrective_due: event.corrective_due ?? null,
  }
  WHY_KEYS.forEach((key, i) => {
    values[key] = whys[i] ?? ''
  })
  return values
}

function IncidentReport({
  event,
  offline,
  onSaved,
}: {
  event: HseEvent
  offline: boolean
  onSaved: (text: string) => void
}) {
  const projectId = useParams().projectId ?? ''
  const save = useOfflineSave(projectId, 'hse_event')
  const { message } = App.useApp()
  const { busy, run } = useBusyRun(message.error)
  const [form] = Form.useForm<ReportFields>()

  function submit(v: ReportFields) {
    // answers in order; blank ones go, the rest keep their spaces
    const whys = WHY_KEYS.map((k) => v[k] ?? '').filter((w) => w.trim() !== '')
    const report = {
      people_involved: v.people_involved ?? '',
      injury_type: v.injury_type ?? '',
      corrective_action: v.corrective_action ?? '',
      corrective_owner: v.corrective_owner ?? '',
      corrective_due: v.corrective_due ?? null,
    }
    void run(SAVE_FAILED_LABEL, async () => {
      await save({ ...report, whys_json: JSON.stringify(whys) }, () => api.updateHseEvent(projectId, event.id, { ...report, whys }), event.id)
      onSaved(offline ? 'گزارش ثبت شد — در صفِ ارسال' : 'گزارش حادثه ثبت شد')
    })
  }

  return (
    <>
      {offline && <OfflineBanner note="گزارش در صفِ ارسال می‌ماند و با برگشتِ اینترنت فرستاده می‌شود." />}
      <Form<ReportFields> form={form} layout="vertical" initialValues={reportValues(event)} onFinish={submit}>
        <Form.Item label="افراد درگیر / شاهدان" name="people_involved">
          <Input.TextArea rows={2} />
        </Form.Item>
        <Form.Item label="نوع آسیب / خسارت" name="injury_type">
          <Input placeholder="مثلاً شکستگی مچ دست" />
        </Form.Item>
        <div style={{ fontWeight: 600, marginBottom: 8 }}>تحلیل ۵ چرا (علت ریشه‌ای)</div>
        {WHY_KEYS.map((key, i) => (
          <Form.Item key={key} name={key} style={{ marginBottom: 8 }}>
            <Input prefix={'چرا ' + toPersianDigits(i + 1)} aria-label={'چرا ' + toPersianDigits(i + 1)} />
          </Form.Item>
        ))}
        <Form.Item label="اقدام اصلاحی" name="corrective_action">
          <Input.TextArea rows={2} />
        </Form.Item>
        <Form.Item label="مسئول اقدام" name="corrective_owner">
          <Input />
        </Form.Item>
        <Form.Item label="مهلت (شمسی)" name="corrective_due">
          <JalaliInput />
        </Form.Item>
        <Button type="primary" htmlType="submit" block loading={busy}>
          ثبت گزارش
        </Button>
      </Form>
    </>
  )
}

export function HsePage() {
  const projectId = useParams().projectId ?? ''
  const { message } = App.useApp()
  const [kind, setKind] = useState<string | undefined>()
  const [selected, setSelected] = useState<string | null>(null)
  const wide = useWideLayout()

  const list = useOfflineList<HseEvent>({
    projectId,
    entity: 'hse_event',
    queryKey: ['hse', projectId, kind],
    fetcher: () => api.listHseEvents<HseEvent[]>(projectId, kind),
    localFilter: (row: DeviceRow) => kind === undefined || row.kind === kind,
  })
  const save = useOfflineSave(projectId, 'hse_event')
  const dialog = useSaveDialog<EventFields>(list, { saved: 'رویداد HSE ثبت شد', failed: SAVE_FAILED_LABEL })
  const { form, open, setOpen, saving } = dialog

  const rows = list.rows
  const current = useMemo(() => rows.find((r) => String(r.id) === selected) ?? null, [rows, selected])
  useEffect(() => {
    if (selected !== null && !list.loading && current === null) setSelected(null)
  }, [selected, current, list.loading])

  function submit(values: EventFields) {
    void dialog.save(async () => {
      const fields = filledFields(values)
      await save(fields, (id) => api.createHseEvent(projectId, { ...fields, id }))
    })
  }

  const columns: TableColumnsType<OfflineRow<HseEvent>> = [
    { key: 'kind', title: 'نوع', render: (_, r) => <KindTag kind={r.kind} /> },
    {
      key: 'title',
      title: 'عنوان',
      render: (_, r) => (
        <Space size={4} wrap>
          <span>{r.title}</span>
          {r.has_report && <Tag color="green">گزارش کامل</Tag>}
          {r._pending && (
            <Tooltip title={PENDING_TOOLTIP}>
              <CloudUploadOutlined aria-label={PENDING_TOOLTIP} style={{ color: cssColor.warning }} />
            </Tooltip>
          )}
        </Space>
      ),
    },
    ...(wide
      ? []
      : [
          { key: 'severity', title: 'شدت', render: (_: unknown, r: HseEvent) => severityLabel(r.severity) },
          { key: 'location', title: 'محل', render: (_: unknown, r: HseEvent) => textOrDash(r.location) },
        ]),
    { key: 'date', title: 'تاریخ', render: (_, r) => formatDate(r.occurred_on) },
    ...(wide
      ? []
      : [
          {
            key: 'report',
            title: '',
            render: (_: unknown, r: HseEvent) =>
              hasReportForm(r.kind) ? (
                <Button size="small" onClick={() => setSelected(String(r.id))}>
                  {r.has_report ? 'ویرایش گزارش' : 'گزارش ۵ چرا'}
                </Button>
              ) : null,
          },
        ]),
  ]

  const detail = current ? (
    <DetailPane
      title={hasReportForm(current.kind) ? 'گزارش کامل حادثه — ' + current.title : current.title}
      width={620}
      onClose={() => setSelected(null)}
    >
      <Space size={4} wrap style={{ marginBottom: 12 }}>
        <KindTag kind={current.kind} />
        {current.severity && <Tag>{'شدت ' + severityLabel(current.severity)}</Tag>}
        {current.has_report && <Tag color="green">گزارش کامل</Tag>}
      </Space>
      <Descriptions bordered size="small" column={1} style={{ marginBottom: 16 }}>
        <Descriptions.Item label="تاریخ">{formatDate(current.occurred_on)}</Descriptions.Item>
        <Descriptions.Item label="محل">{textOrDash(current.location)}</Descriptions.Item>
        {current.description && (
          <Descriptions.Item label="شرح">
            <span style={{ whiteSpace: 'pre-line' }}>{current.description}</span>
          </Descriptions.Item>
        )}
        {current.actions && (
          <Descriptions.Item label="اقدام‌ها">
            <span style={{ whiteSpace: 'pre-line' }}>{current.actions}</span>
          </Descriptions.Item>
        )}
      </Descriptions>
      {hasReportForm(current.kind) && (
        <IncidentReport
          key={String(current.id)}
          event={current}
          offline={list.offline}
          onSaved={(text) => {
            setSelected(null)
            void list.reload()
            message.success(text)
          }}
        />
      )}
    </DetailPane>
  ) : null

  return (
    <Card
      title="HSE — ایمنی، بهداشت و محیط‌زیست"
      extra={
        <Space wrap>
          <Select
            allowClear
            placeholder="همهٔ انواع"
            aria-label="نوع رویداد"
            style={{ width: 150 }}
            options={KIND_OPTIONS}
            value={kind}
            onChange={(v: string | undefined) => setKind(v ?? undefined)}
          />
          <Button type="primary" onClick={() => setOpen(true)}>
            ثبت رویداد
          </Button>
        </Space>
      }
    >
      {list.offline && <OfflineBanner />}
      <ListDetail
        ids={rows.map((r) => String(r.id))}
        selected={selected}
        onSelect={(id) => setSelected(id === null ? null : String(id))}
        placeholder="یک رویداد را انتخاب کنید"
        list={
          <ListTable<OfflineRow<HseEvent>>
            columns={columns}
            dataSource={rows}
            loading={list.loading}
            scroll={{ x: 'max-content' }}
            selected={selected}
            onSelect={setSelected}
          />
        }
        detail={detail}
      />

      <Modal open={open} title="ثبت رویداد HSE" footer={null} onCancel={() => setOpen(false)}>
        <Form<EventFields> form={form} layout="vertical" initialValues={{ kind: 'near_miss' }} onFinish={submit}>
          <Form.Item label="نوع" name="kind" rules={[{ required: true }]}>
            <Select options={KIND_OPTIONS} aria-label="نوع" />
          </Form.Item>
          <Form.Item label="عنوان" name="title" rules={[{ required: true, whitespace: true, message: 'عنوان را وارد کنید' }]}>
            <Input placeholder="سقوط ابزار از داربست" />
          </Form.Item>
          <Form.Item label="شدت (برای حادثه)" name="severity">
            <Select allowClear options={SEVERITY_OPTIONS} aria-label="شدت (برای حادثه)" />
          </Form.Item>
          <Form.Item label="محل" name="location">
            <Input placeholder="ضلع شمالی" />
          </Form.Item>
          <Form.Item label="تاریخ رخداد (شمسی)" name="occurred_on">
            <JalaliInput />
          </Form.Item>
          <Form.Item label="شرح" name="description">
            <Input.TextArea rows={3} />
          </Form.Item>
          <Form.Item label="اقدام‌های انجام‌شده/لازم" name="actions">
            <Input.TextArea rows={2} />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={saving}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </Card>
  )
}

export default HsePage
