// The analysed schedule: tiles, the WBS table, hand edits and the project-file import.
import { DeleteOutlined, SettingOutlined, UploadOutlined } from '@ant-design/icons'
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { Alert, App, Button, Card, Col, Form, Input, Modal, Row, Space, Table, Tag, Typography, type TableColumnsType } from 'antd'
import { useRef, useState } from 'react'
import { useParams } from 'react-router'
import { api, type MyRole } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { formatDate, pickFile } from '../shell/helpers'
import { JalaliInput } from '../shell/JalaliInput'
import { cssColor } from '../shell/tokens'
import { KpiCard, NumberField, numberFieldRule } from '../shell/ui'
import {
  indentPx,
  newTaskBody,
  SCHEDULE_STATUS,
  varianceText,
  varianceTone,
  type ScheduleAnalysis,
  type ScheduleSettings,
  type ScheduleTask,
} from './schedule'

const EMPTY_NOTE = 'هنوز برنامه‌ای ثبت نشده است — فعالیت دستی اضافه کنید یا خروجی XML مایکروسافت‌پراجکت را وارد کنید.'

const day = (iso: string | null | undefined) => (iso ? formatDate(iso) : '—')

function SettingsDialog({ projectId, onClose }: { projectId: string, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const settings = useQuery({
    queryKey: ['scheduleSettings', projectId],
    queryFn: () => api.scheduleSettings<ScheduleSettings>(projectId),
  })
  const save = useMutation({
    mutationFn: (days: number) => api.setScheduleSettings(projectId, days),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: ['scheduleSettings', projectId] })
      message.success('تنظیمات ذخیره شد')
      onClose()
    },
    onError: (e) => message.error(errText(e, 'تنظیمات ذخیره نشد')),
  })
  return (
    <Modal open title="تنظیمات برنامه" footer={null} onCancel={onClose} destroyOnHidden>
      {settings.data ? (
        <Form
          layout="vertical"
          initialValues={{ alert_lead_days: settings.data.alert_lead_days ?? 3 }}
          onFinish={(v: { alert_lead_days: number }) => save.mutate(v.alert_lead_days)}
        >
          <Form.Item
            label="هشدارِ مهلت چند روز زودتر برسد؟"
            name="alert_lead_days"
            rules={[
              { required: true, message: 'تعداد روز را وارد کنید' },
              numberFieldRule,
              { type: 'number', min: 0, max: 30, message: 'عددی از ۰ تا ۳۰ وارد کنید' },
            ]}
            extra={settings.data.is_default ? 'اکنون پیش‌فرضِ سامانه اعمال می‌شود.' : undefined}
          >
            <NumberField integer min={0} aria-label="روز" />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={save.isPending}>
            ذخیره
          </Button>
        </Form>
      ) : null}
    </Modal>
  )
}

function ProgressDialog({ projectId, task, onClose }: { projectId: string, task: ScheduleTask, onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const save = useMutation({
    mutationFn: (pct: number) => api.updateScheduleTask(projectId, task.id, { percent_complete: pct }),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: ['schedule', projectId] })
      message.success('به‌روزرسانی شد')
      onClose()
    },
    onError: (e) => message.error(errText(e, 'خطا در به‌روزرسانی')),
  })
  return (
    <Modal open title={'پیشرفت — ' + task.name} footer={null} onCancel={onClose} destroyOnHidden>
      <Form
        layout="vertical"
        initialValues={{ percent_complete: task.percent_complete }}
        onFinish={(v: { percent_complete: number }) => save.mutate(v.percent_complete)}
      >
        <Form.Item
          label="درصد پیشرفت واقعی"
          name="percent_complete"
          rules={[
            { required: true, message: 'درصد را وارد کنید' },
            numberFieldRule,
            { type: 'number', min: 0, max: 100, message: 'عددی از ۰ تا ۱۰۰ وارد کنید' },
          ]}
        >
          <NumberField min={0} aria-label="درصد پیشرفت واقعی" />
        </Form.Item>
        <Button type="primary" htmlType="submit" block loading={save.isPending}>
          ثبت پیشرفت
        </Button>
      </Form>
    </Modal>
  )
}

export function SchedulePage() {
  const { projectId = '' } = useParams()
  const { message, modal } = App.useApp()
  const queryClient = useQueryClient()
  const myRole = useQuery({ queryKey: ['myRole', projectId], queryFn: () => api.myRole<MyRole>(projectId), enabled: projectId !== '' })
  const analysis = useQuery({
    queryKey: ['schedule', projectId],
    queryFn: () => api.scheduleAnalysis<ScheduleAnalysis>(projectId),
  })
  const manage = Array.isArray(myRole.data?.permissions) && myRole.data.permissions.includes('schedule.manage')
  const [adding, setAdding] = useState(false)
  const [progressOf, setProgressOf] = useState<ScheduleTask | null>(null)
  const [settingsOpen, setSettingsOpen] = useState(false)
  const [deleting, setDeleting] = useState<string | null>(null)
  const [addForm] = Form.useForm()
  const fileInput = useRef<HTMLInputElement>(null)
  const refresh = () => queryClient.invalidateQueries({ queryKey: ['schedule', projectId] })

  const create = useMutation({
    mutationFn: (body: Record<string, unknown>) => api.createScheduleTask(projectId, body),
    onSuccess: () => {
      void refresh()
      setAdding(false)
      addForm.resetFields()
      message.success('فعالیت ثبت شد')
    },
    onError: (e) => message.error(errText(e, 'خطا در ثبت فعالیت')),
  })
  const importPlan = useMutation({
    mutationFn: (xml: string) => api.importMsProject<{ imported?: number }>(projectId, xml),
    onSuccess: (answer) => {
      void refresh()
      message.success(String(answer?.imported ?? '') + ' فعالیت وارد شد')
    },
    onError: (e) => message.error(errText(e, 'خطا در واردکردن فایل')),
  })

  const chooseFile = async (files: FileList | null) => {
    const file = pickFile(files, '.xml')
    if (fileInput.current) fileInput.current.value = ''
    if (!file) return
    const xml = await file.text()
    modal.confirm({
      title: 'واردکردن برنامهٔ زمان‌بندی',
      content: 'برنامهٔ فعلی پروژه به‌طور کامل با محتوای این فایل جایگزین می‌شود. ادامه می‌دهید؟',
      okText: 'وارد کن',
      cancelText: 'انصراف',
      onOk: () => {
        importPlan.mutate(xml)
      },
    })
  }

  const confirmDelete = (task: ScheduleTask) => {
    modal.confirm({
      title: 'حذف فعالیت',
      content: '«' + task.name + '» از برنامه حذف می‌شود. ادامه می‌دهید؟',
      okText: 'حذف',
      okButtonProps: { danger: true },
      cancelText: 'انصراف',
      onOk: async () => {
        setDeleting(task.id)
        try {
          await api.deleteScheduleTask(projectId, task.id)
          void refresh()
          message.success('فعالیت حذف شد')
        } catch (e) {
          message.error(errText(e, 'حذف نشد'))
          throw e
        } finally {
          setDeleting(null)
        }
      },
    })
  }

  const data = analysis.data
  const tasks = data?.tasks ?? []
  const delayed = data?.counts?.delayed ?? 0

  const columns: TableColumnsType<ScheduleTask> = [
    { title: 'WBS', dataIndex: 'wbs', render: (v: string | null | undefined) => v || '—' },
    {
      title: 'فعالیت',
      render: (_, t) => (
        <span style={{ paddingInlineStart: indentPx(t.outline_level), fontWeight: t.is_summary ? 700 : 400 }}>
          {t.name}
          {t.is_critical ? (
            <Tag color="volcano" style={{ marginInlineStart: 6 }}>
              بحرانی
            </Tag>
          ) : null}
        </span>
      ),
    },
    { title: 'شروع مبنا', render: (_, t) => day(t.baseline_start) },
    { title: 'پایان مبنا', render: (_, t) => day(t.baseline_end) },
    { title: 'برنامه‌ای', render: (_, t) => (t.planned == null ? '—' : <bdi>{String(t.planned) + '٪'}</bdi>) },
    { title: 'واقعی', render: (_, t) => <bdi>{String(t.percent_complete) + '٪'}</bdi> },
    {
      title: 'واریانس',
      render: (_, t) => {
        const tone = varianceTone(t.variance)
        return (
          <bdi dir="ltr" style={tone ? { color: cssColor[tone] } : undefined}>
            {varianceText(t.variance)}
          </bdi>
        )
      },
    },
    {
      title: 'وضعیت',
      render: (_, t) => {
        if (!t.status) return '—'
        const s = SCHEDULE_STATUS[t.status]
        return <Tag color={s?.color}>{s?.label ?? t.status}</Tag>
      },
    },
    {
      key: 'actions',
      render: (_, t) => (
        <Space size={4}>
          {t.is_summary ? null : (
            <Button size="small" onClick={() => setProgressOf(t)}>
              پیشرفت
            </Button>
          )}
          {manage ? (
            <Button
              size="small"
              danger
              icon={<DeleteOutlined />}
              aria-label="حذف فعالیت"
              loading={deleting === t.id}
              onClick={() => confirmDelete(t)}
            />
          ) : null}
        </Space>
      ),
    },
  ]

  return (
    <Card
      title={'زمان‌بندی' + (data?.as_of ? ' — وضعیت در ' + formatDate(data.as_of) : '')}
      extra={
        <Space wrap>
          {manage ? (
            <>
              <input
                ref={fileInput}
                type="file"
                accept=".xml"
                hidden
                data-testid="schedule-file"
                onChange={(e) => void chooseFile(e.target.files)}
              />
              <Button icon={<UploadOutlined />} loading={importPlan.isPending} onClick={() => fileInput.current?.click()}>
                واردکردن MS Project (XML)
              </Button>
              <Button icon={<SettingOutlined />} onClick={() => setSettingsOpen(true)}>
                تنظیمات برنامه
              </Button>
            </>
          ) : null}
          <Button type="primary" onClick={() => setAdding(true)}>
            فعالیت جدید
          </Button>
        </Space>
      }
    >
      {data?.overall ? (
        <Row gutter={[12, 12]} style={{ marginBottom: 16 }}>
          <Col xs={12} lg={6}>
            <KpiCard label="پیشرفت برنامه‌ای" value={toPersianDigits(data.overall.planned) + '٪'} />
          </Col>
          <Col xs={12} lg={6}>
            <KpiCard label="پیشرفت واقعی" value={toPersianDigits(data.overall.actual) + '٪'} />
          </Col>
          <Col xs={12} lg={6}>
            <KpiCard
              label="واریانس"
              value={toPersianDigits(data.overall.variance) + '٪'}
              tone={varianceTone(data.overall.variance)}
            />
          </Col>
          <Col xs={12} lg={6}>
            <KpiCard label="فعالیت‌های دارای تأخیر" value={toPersianDigits(delayed)} tone={delayed > 0 ? 'danger' : undefined} />
          </Col>
        </Row>
      ) : null}
      {analysis.isError ? (
        <Alert type="error" showIcon title={errText(analysis.error, 'برنامه بارگیری نشد')} style={{ marginBottom: 12 }} />
      ) : !analysis.isLoading && tasks.length === 0 ? (
        <Typography.Paragraph type="secondary">{EMPTY_NOTE}</Typography.Paragraph>
      ) : null}
      <Table<ScheduleTask>
        rowKey="id"
        size="small"
        columns={columns}
        dataSource={tasks}
        loading={analysis.isLoading}
        pagination={false}
        scroll={{ x: 'max-content' }}
        locale={{ emptyText: ' ' }}
      />

      <Modal open={adding} title="فعالیت جدید" footer={null} onCancel={() => setAdding(false)} forceRender>
        <Form form={addForm} layout="vertical" onFinish={(v) => create.mutate(newTaskBody(v))}>
          <Form.Item label="نام فعالیت" name="name" rules={[{ required: true, whitespace: true, message: 'نام را وارد کنید' }]}>
            <Input placeholder="بتن‌ریزی سقف اول" />
          </Form.Item>
          <Form.Item label="WBS" name="wbs">
            <Input placeholder="1.2.3" dir="ltr" />
          </Form.Item>
          <Form.Item label="شروع مبنا" name="baseline_start">
            <JalaliInput showHint />
          </Form.Item>
          <Form.Item label="پایان مبنا" name="baseline_end">
            <JalaliInput showHint />
          </Form.Item>
          <Form.Item label="وزن (اختیاری — پیش‌فرض: مدت فعالیت)" name="weight" rules={[numberFieldRule]}>
            <NumberField min={0} aria-label="وزن" />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={create.isPending}>
            ثبت
          </Button>
        </Form>
      </Modal>
      {progressOf ? <ProgressDialog projectId={projectId} task={progressOf} onClose={() => setProgressOf(null)} /> : null}
      {settingsOpen ? <SettingsDialog projectId={projectId} onClose={() => setSettingsOpen(false)} /> : null}
    </Card>
  )
}

export default SchedulePage
