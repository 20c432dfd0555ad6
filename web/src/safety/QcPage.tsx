// Non-conformance reports: opened on site, followed through corrective action to closing.
import { App, Button, Card, Form, Input, Modal, Select, Space, Tag, type TableColumnsType } from 'antd'
import { useEffect, useMemo, useState } from 'react'
import { useParams } from 'react-router'
import { useBusyRun } from '../accounts/busyRun'
import { api } from '../data/api'
import { useOfflineList, useOfflineSave, type OfflineRow } from '../data/offlineHooks'
import { JalaliInput } from '../shell/JalaliInput'
import { formatDate, localToday } from '../shell/helpers'
import { DetailPane, ListDetail, ListTable, OfflineBanner, useWideLayout } from '../shell/ui'
import { filledFields, ncrNumberLabel, SAVE_FAILED_LABEL, textOrDash, useSaveDialog } from './records'

export interface Ncr {
  id: string
  number?: number | null
  title: string
  description?: string | null
  severity?: string
  status?: string
  corrective_action?: string | null
  assignee?: string | null
  due_date?: string | null
}

const STATUSES = [
  { code: 'open', label: 'باز', color: 'red' },
  { code: 'corrective_action', label: 'اقدام اصلاحی', color: 'orange' },
  { code: 'closed', label: 'بسته', color: 'green' },
]
const SEVERITIES = [
  { code: 'minor', label: 'جزئی', color: 'default' },
  { code: 'major', label: 'عمده', color: 'orange' },
  { code: 'critical', label: 'بحرانی', color: 'red' },
]

function CodeTag({ table, code }: { table: typeof STATUSES; code: string | undefined }) {
  const entry = table.find((x) => x.code === code)
  return <Tag color={entry?.color}>{entry?.label ?? code ?? '—'}</Tag>
}

interface NewFields {
  title: string
  description?: string
  severity: string
  assignee?: string
  due_date?: string | null
}
interface ChangeFields {
  status: string
  corrective_action?: string
  assignee?: string
  due_date?: string | null
}

function ChangeForm({ ncr, onSaved }: { ncr: Ncr; onSaved: () => void }) {
  const projectId = useParams().projectId ?? ''
  const save = useOfflineSave(projectId, 'ncr')
  const { message } = App.useApp()
  const { busy, run } = useBusyRun(message.error)
  function submit(v: ChangeFields) {
    const fields = {
      status: v.status,
      corrective_action: v.corrective_action ?? '',
      assignee: v.assignee ?? '',
      due_date: v.due_date ?? null,
    }
    void run('خطا در به‌روزرسانی', async () => {
      await save(fields, () => api.updateNcr(projectId, ncr.id, fields), ncr.id)
      message.success('به‌روزرسانی شد')
      onSaved()
    })
  }
  return (
    <Form<ChangeFields>
      layout="vertical"
      initialValues={{
        status: ncr.status ?? 'open',
        corrective_action: ncr.corrective_action ?? undefined,
        assignee: ncr.assignee ?? undefined,
        due_date: ncr.due_date ?? null,
      }}
      onFinish={submit}
    >
      <Form.Item label="وضعیت" name="status">
        <Select aria-label="وضعیت" options={STATUSES.map((s) => ({ value: s.code, label: s.label }))} />
      </Form.Item>
      <Form.Item label="اقدام اصلاحی" name="corrective_action">
        <Input.TextArea rows={3} placeholder="تخریب موضعی و ترمیم با گروت ..." />
      </Form.Item>
      <Form.Item label="مسئول" name="assignee">
        <Input />
      </Form.Item>
      <Form.Item label="مهلت" name="due_date">
        <JalaliInput />
      </Form.Item>
      <Button type="primary" htmlType="submit" block loading={busy}>
        ذخیره
      </Button>
    </Form>
  )
}

export function QcPage() {
  const projectId = useParams().projectId ?? ''
  const [selected, setSelected] = useState<string | null>(null)
  const wide = useWideLayout()
  const list = useOfflineList<Ncr>({
    projectId,
    entity: 'ncr',
    queryKey: ['ncrs', projectId],
    fetcher: () => api.listNcrs<Ncr[]>(projectId),
  })
  const save = useOfflineSave(projectId, 'ncr')
  const dialog = useSaveDialog<NewFields>(list, {
    saved: 'NCR ثبت شد',
    queued: 'ثبت شد — شماره پس از ارسال',
    failed: SAVE_FAILED_LABEL,
  })
  const { form, open, setOpen, saving } = dialog
  const rows = list.rows
  const current = useMemo(() => rows.find((r) => String(r.id) === selected) ?? null, [rows, selected])
  useEffect(() => {
    if (selected !== null && !list.loading && current === null) setSelected(null)
  }, [selected, current, list.loading])

  function submit(values: NewFields) {
    void dialog.save(async () => {
      const fields = filledFields(values)
      // queued, the report also carries the device's day, so the daily report counts it on the day recorded
      await save({ ...fields, status: 'open', occurred_on: localToday() }, (id) =>
        api.createNcr(projectId, { ...fields, id }),
      )
    })
  }

  const columns: TableColumnsType<OfflineRow<Ncr>> = [
    { key: 'number', title: 'شماره', render: (_, r) => ncrNumberLabel(r.number) },
    { key: 'title', title: 'موضوع', dataIndex: 'title' },
    ...(wide ? [] : [{ key: 'severity', title: 'شدت', render: (_: unknown, r: Ncr) => <CodeTag table={SEVERITIES} code={r.severity} /> }]),
    { key: 'status', title: 'وضعیت', render: (_, r) => <CodeTag table={STATUSES} code={r.status} /> },
    ...(wide
      ? []
      : [
          { key: 'assignee', title: 'مسئول', render: (_: unknown, r: Ncr) => textOrDash(r.assignee) },
          { key: 'due', title: 'مهلت', render: (_: unknown, r: Ncr) => formatDate(r.due_date) },
          {
            key: 'manage',
            title: '',
            render: (_: unknown, r: Ncr) => (
              <Button size="small" onClick={() => setSelected(String(r.id))}>
                مدیریت
              </Button>
            ),
          },
        ]),
  ]

  const detail = current ? (
    <DetailPane title={ncrNumberLabel(current.number) + ' — ' + current.title} onClose={() => setSelected(null)}>
      <Space size={4} wrap style={{ marginBottom: 12 }}>
        <CodeTag table={SEVERITIES} code={current.severity} />
        <CodeTag table={STATUSES} code={current.status} />
      </Space>
      {current.description && <p style={{ whiteSpace: 'pre-line', lineHeight: 1.8 }}>{current.description}</p>}
      <ChangeForm
        key={String(current.id)}
        ncr={current}
        onSaved={() => {
          setSelected(null)
          void list.reload()
        }}
      />
    </DetailPane>
  ) : null

  return (
    <Card
      title="کنترل کیفیت — عدم انطباق (NCR)"
      extra={
        <Button type="primary" onClick={() => setOpen(true)}>
          NCR جدید
        </Button>
      }
    >
      {list.offline && <OfflineBanner note="عدم‌انطباقِ ثبت‌شده پس از ارسال شماره می‌گیرد." />}
      <ListDetail
        ids={rows.map((r) => String(r.id))}
        selected={selected}
        onSelect={(id) => setSelected(id === null ? null : String(id))}
        placeholder="یک NCR را انتخاب کنید"
        list={
          <ListTable<OfflineRow<Ncr>>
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
      <Modal open={open} title="ثبت NCR" footer={null} onCancel={() => setOpen(false)}>
        <Form<NewFields> form={form} layout="vertical" initialValues={{ severity: 'minor' }} onFinish={submit}>
          <Form.Item label="موضوع" name="title" rules={[{ required: true, whitespace: true, message: 'موضوع را وارد کنید' }]}>
            <Input placeholder="کاور ناکافی ستون C2" />
          </Form.Item>
          <Form.Item label="شرح" name="description">
            <Input.TextArea rows={3} />
          </Form.Item>
          <Form.Item label="شدت" name="severity">
            <Select aria-label="شدت" options={SEVERITIES.map((s) => ({ value: s.code, label: s.label }))} />
          </Form.Item>
          <Form.Item label="مسئول رفع" name="assignee">
            <Input />
          </Form.Item>
          <Form.Item label="مهلت" name="due_date">
            <JalaliInput />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={saving}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </Card>
  )
}

export default QcPage
