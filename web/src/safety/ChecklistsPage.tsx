// Inspection checklists: the library of templates and the archive of completed runs.
import { App, Button, Card, Form, Input, Modal, Radio, Table, Tag, Typography, type TableColumnsType } from 'antd'
import { useQueryClient } from '@tanstack/react-query'
import { useMemo, useState } from 'react'
import { useParams } from 'react-router'
import { useBusyRun } from '../accounts/busyRun'
import { api } from '../data/api'
import { toPersianDigits } from '../data/jalali'
import { useLocalRecords, useOfflineList, useOfflineSave, useReferenceCache, type OfflineRow } from '../data/offlineHooks'
import { formatDateTime, localToday } from '../shell/helpers'
import { cssColor } from '../shell/tokens'
import { OfflineBanner } from '../shell/ui'
import { overlayTemplates, textOrDash, useSaveDialog, withRunResults, type ChecklistTemplate, type RunResult } from './records'

export interface ChecklistRun {
  id: string
  template_id: string
  template_name?: string
  location?: string | null
  status?: string
  results?: RunResult[]
  results_json?: string
  completed_at?: string | null
}

const OFFLINE_NOTE = 'اجرای چک‌لیست آفلاین ثبت می‌شود و با برگشتِ اینترنت فرستاده می‌شود؛ ساختِ چک‌لیستِ سفارشی اینترنت می‌خواهد.'
const ITEM_STATUSES = [
  { code: 'ok', label: 'تأیید', color: 'green' },
  { code: 'issue', label: 'ایراد', color: 'red' },
  { code: 'na', label: 'موضوعیت ندارد', color: 'default' },
]
const RUN_STATUSES: Record<string, { label: string; color: string }> = {
  passed: { label: 'بدون ایراد', color: 'green' },
  issues: { label: 'دارای ایراد', color: 'red' },
}

function ItemTag({ code }: { code: string }) {
  const entry = ITEM_STATUSES.find((s) => s.code === code)
  return <Tag color={entry?.color}>{entry?.label ?? code}</Tag>
}

function RunTag({ code }: { code: string | undefined }) {
  const entry = code ? RUN_STATUSES[code] : undefined
  return <Tag color={entry?.color}>{entry?.label ?? code ?? '—'}</Tag>
}

interface TemplateFields {
  name: string
  category?: string
  items: string
}
interface RunFields {
  location?: string
  results?: { status?: string; note?: string }[]
}

export function ChecklistsPage() {
  const projectId = useParams().projectId ?? ''
  const queryClient = useQueryClient()
  const { message } = App.useApp()
  const templates = useReferenceCache<ChecklistTemplate[]>(projectId, 'checklist_templates', () =>
    api.listChecklistTemplates<ChecklistTemplate[]>(projectId),
  )
  const deviceTemplates = useLocalRecords(projectId, 'checklist_template')
  const allTemplates = useMemo(
    () => overlayTemplates(templates.data ?? [], deviceTemplates.rows),
    [templates.data, deviceTemplates.rows],
  )

  const runs = useOfflineList<ChecklistRun>({
    projectId,
    entity: 'checklist_run',
    queryKey: ['checklist-runs', projectId],
    fetcher: () => api.listChecklistRuns<ChecklistRun[]>(projectId),
  })
  const saveRun = useOfflineSave(projectId, 'checklist_run')

  const [templateOpen, setTemplateOpen] = useState(false)
  const [templateForm] = Form.useForm<TemplateFields>()
  const creating = useBusyRun(message.error)
  const [running, setRunning] = useState<ChecklistTemplate | null>(null)
  const runDialog = useSaveDialog<RunFields>(runs, { saved: '', failed: 'خطا در ثبت چک‌لیست' })
  const [details, setDetails] = useState<ChecklistRun | null>(null)

  function createTemplate(v: TemplateFields) {
    const items = v.items
      .split(/\r?\n/)
      .map((line) => line.trim())
      .filter((line) => line !== '')
    void creating.run('خطا در ساخت چک‌لیست', async () => {
      await api.createChecklistTemplate(projectId, { name: v.name, category: v.category ?? '', items })
      void queryClient.invalidateQueries({ queryKey: ['checklist_templates', projectId] })
      setTemplateOpen(false)
      templateForm.resetFields()
      message.success('چک‌لیست ساخته شد')
    })
  }

  function submitRun(template: ChecklistTemplate, v: RunFields) {
    const results: RunResult[] = template.items.map((text, i) => {
      const entry = v.results?.[i]
      const note = entry?.note?.trim() ? entry.note : undefined
      return note === undefined ? { text, status: entry?.status ?? 'ok' } : { text, status: entry?.status ?? 'ok', note }
    })
    const status = results.some((r) => r.status === 'issue') ? 'issues' : 'passed'
    const location = v.location ?? ''
    void runDialog.save(async () => {
      const answer = await saveRun(
        {
          template_id: template.id,
          template_name: template.name,
          location,
          results_json: JSON.stringify(results),
          status,
          occurred_on: localToday(),
        },
        (id) => api.createChecklistRun<{ status?: string }>(projectId, { id, template_id: template.id, location, results }),
      )
      setRunning(null)
      const final = typeof answer === 'string' ? status : (answer?.status ?? status)
      return final === 'issues' ? 'چک‌لیست با ایراد ثبت شد' : 'چک‌لیست بدون ایراد ثبت شد'
    })
  }

  const templateColumns: TableColumnsType<ChecklistTemplate> = [
    { key: 'name', title: 'نام', dataIndex: 'name' },
    { key: 'category', title: 'دسته', render: (_, t) => textOrDash(t.category) },
    {
      key: 'source',
      title: 'نوع',
      render: (_, t) => (t.source === 'builtin' ? <Tag color="blue">کتابخانه</Tag> : <Tag>سفارشی</Tag>),
    },
    { key: 'items', title: 'بندها', render: (_, t) => toPersianDigits(t.items.length) },
    {
      key: 'run',
      title: '',
      render: (_, t) => (
        <Button
          size="small"
          type="primary"
          onClick={() => {
            runDialog.form.resetFields()
            setRunning(t)
            runDialog.setOpen(true)
          }}
        >
          اجرا
        </Button>
      ),
    },
  ]

  const runRows = runs.rows.map((r) => withRunResults(r))
  const runColumns: TableColumnsType<OfflineRow<ChecklistRun> & { results: RunResult[] }> = [
    { key: 'name', title: 'چک‌لیست', render: (_, r) => textOrDash(r.template_name) },
    { key: 'location', title: 'محل', render: (_, r) => textOrDash(r.location) },
    { key: 'status', title: 'نتیجه', render: (_, r) => <RunTag code={r.status} /> },
    { key: 'time', title: 'زمان', render: (_, r) => (r._pending || !r.completed_at ? '—' : formatDateTime(r.completed_at)) },
    {
      key: 'details',
      title: '',
      render: (_, r) => (
        <Button size="small" onClick={() => setDetails(r)}>
          جزئیات
        </Button>
      ),
    },
  ]

  const shownDetails = details ? withRunResults(details) : null
  return (
    <>
      <Card
        title="چک‌لیست‌های اجرایی"
        style={{ marginBottom: 16 }}
        extra={<Button onClick={() => setTemplateOpen(true)}>چک‌لیست سفارشی</Button>}
      >
        <Typography.Paragraph type="secondary" style={{ fontSize: 12 }}>
          کتابخانهٔ داخلی بر مبنای فعالیت‌های متداول تنظیم شده و پیش از استفادهٔ رسمی باید با آخرین ویرایش مقررات ملی
          ساختمان تطبیق داده شود.
        </Typography.Paragraph>
        {runs.offline && <OfflineBanner note={OFFLINE_NOTE} />}
        <Table<ChecklistTemplate>
          rowKey="id"
          size="small"
          columns={templateColumns}
          dataSource={allTemplates}
          loading={templates.loading}
          pagination={false}
          scroll={{ x: 'max-content' }}
        />
      </Card>
      <Card title="آرشیو چک‌لیست‌های تکمیل‌شده">
        <Table
          rowKey="id"
          size="small"
          columns={runColumns}
          dataSource={runRows}
          loading={runs.loading}
          pagination={false}
          scroll={{ x: 'max-content' }}
        />
      </Card>

      <Modal open={templateOpen} title="چک‌لیست سفارشی" footer={null} onCancel={() => setTemplateOpen(false)}>
        <Form<TemplateFields> form={templateForm} layout="vertical" onFinish={createTemplate}>
          <Form.Item label="نام" name="name" rules={[{ required: true, whitespace: true, message: 'نام را وارد کنید' }]}>
            <Input placeholder="چک‌لیست نصب پنجره" />
          </Form.Item>
          <Form.Item label="دسته" name="category">
            <Input placeholder="نازک‌کاری" />
          </Form.Item>
          <Form.Item label="بندها (هر بند یک خط)" name="items" rules={[{ required: true, message: 'حداقل یک بند بنویسید' }]}>
            <Input.TextArea rows={6} placeholder={'کنترل تراز\nکنترل درزبندی'} />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={creating.busy}>
            ساخت
          </Button>
        </Form>
      </Modal>

      <Modal
        open={runDialog.open && running !== null}
        title={'اجرای «' + (running?.name ?? '') + '»'}
        width={640}
        footer={null}
        onCancel={() => {
          runDialog.setOpen(false)
          setRunning(null)
        }}
      >
        {running && (
          <Form<RunFields> form={runDialog.form} layout="vertical" onFinish={(v) => submitRun(running, v)}>
            <Form.Item label="محل اجرا" name="location">
              <Input placeholder="بلوک B — سقف دوم" />
            </Form.Item>
            {running.items.map((item, i) => (
              <Card key={i} size="small" style={{ marginBottom: 8 }}>
                <div style={{ marginBottom: 8 }}>{item}</div>
                <Form.Item name={['results', i, 'status']} initialValue="ok" style={{ marginBottom: 8 }}>
                  <Radio.Group
                    optionType="button"
                    buttonStyle="solid"
                    aria-label={item}
                    options={ITEM_STATUSES.map((s) => ({ value: s.code, label: s.label }))}
                  />
                </Form.Item>
                <Form.Item name={['results', i, 'note']} style={{ marginBottom: 0 }}>
                  <Input size="small" placeholder="توضیح (اختیاری)" />
                </Form.Item>
              </Card>
            ))}
            <Button type="primary" htmlType="submit" block loading={runDialog.saving}>
              ثبت چک‌لیست
            </Button>
          </Form>
        )}
      </Modal>

      <Modal
        open={shownDetails !== null}
        title={(shownDetails?.template_name ?? '') + ' — ' + (shownDetails?.location ?? '')}
        width={560}
        footer={null}
        onCancel={() => setDetails(null)}
      >
        {shownDetails?.results.map((r, i) => (
          <div
            key={i}
            style={{
              display: 'flex',
              justifyContent: 'space-between',
              gap: 8,
              padding: '6px 0',
              borderBottom: `1px solid ${cssColor.line}`,
            }}
          >
            <span>{r.note ? r.text + ' — ' + r.note : r.text}</span>
            <ItemTag code={r.status} />
          </div>
        ))}
      </Modal>
    </>
  )
}

export default ChecklistsPage
