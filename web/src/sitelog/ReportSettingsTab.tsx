// The report's fixed project header and today's manual texts, with the weather service's suggestion.
import { localToday } from '../shell/helpers'
import { EditOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Alert, App, Button, Card, Form, Input, Space, Typography } from 'antd'
import { useEffect, useRef, useState } from 'react'
import { useParams } from 'react-router'
import { api, type Project } from '../data/api'
import { errText } from '../data/errors'
import { useOnline } from '../data/offlineHooks'
import { NeedsInternetBanner } from '../shell/ui'
import {
  headerFilled,
  headerValues,
  manualBody,
  manualFormOf,
  suggestedFill,
  suggestionHasValue,
  weatherFromService,
  type DailyReport,
  type ManualForm,
  type ReportHeader,
  type WeatherReportFields,
} from './dailyReport'

const HEADER_FIELDS: readonly { key: keyof ReportHeader; label: string; placeholder?: string }[] = [
  { key: 'client_name', label: 'کارفرما', placeholder: 'مثلاً شرکت عمران و ساختمان نمونه' },
  { key: 'manager_name', label: 'مدیریت پروژه' },
  { key: 'contract_no', label: 'شماره قرارداد' },
  { key: 'work_hours', label: 'ساعت کاری', placeholder: '۷:۳۰ صبح الی ۱۷ عصر' },
]

function HeaderForm({
  project,
  online,
  saving,
  onSave,
  onCancel,
}: {
  project: Project | undefined
  online: boolean
  saving: boolean
  onSave: (values: ReportHeader) => void
  onCancel: (() => void) | null
}) {
  // its own form, so each opening starts from the stored header
  const [form] = Form.useForm<ReportHeader>()
  useEffect(() => {
    // the project may arrive after the form opened: fill it, but never over what the user typed
    if (project === undefined || form.isFieldsTouched()) return
    form.setFieldsValue(headerValues(project))
  }, [form, project])

  return (
    <>
      <Typography.Paragraph type="secondary">
        یک‌بار پر می‌شود و در بالای هر برگهٔ گزارش روزانه (اکسل و PDF) چاپ می‌شود.
      </Typography.Paragraph>
      <Form<ReportHeader>
        form={form}
        layout="vertical"
        initialValues={headerValues(project)}
        onFinish={(values) => onSave(headerValues(values))}
      >
        {HEADER_FIELDS.map((f) => (
          <Form.Item key={f.key} label={f.label} name={f.key}>
            <Input placeholder={f.placeholder} />
          </Form.Item>
        ))}
        <Space>
          <Button type="primary" htmlType="submit" loading={saving} disabled={!online}>
            ذخیره سربرگ
          </Button>
          {onCancel ? <Button onClick={onCancel}>انصراف</Button> : null}
        </Space>
      </Form>
    </>
  )
}

function HeaderCard({ projectId, online }: { projectId: string; online: boolean }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [editing, setEditing] = useState(false)
  const [saving, setSaving] = useState(false)
  const savingRef = useRef(false)

  const project = useQuery({
    queryKey: ['project', projectId],
    queryFn: () => api.getProject<Project>(projectId),
    enabled: projectId !== '',
  })
  const filled = headerFilled(project.data)

  async function save(values: ReportHeader): Promise<void> {
    if (savingRef.current) return
    savingRef.current = true
    setSaving(true)
    try {
      await api.patchProject(projectId, values)
      void queryClient.invalidateQueries({ queryKey: ['project', projectId] })
      message.success('سربرگ پروژه ذخیره شد')
    } catch (failure) {
      message.error(errText(failure, 'خطا در ذخیره'))
    } finally {
      savingRef.current = false
      setSaving(false)
    }
  }

  const stored = headerValues(project.data)
  return (
    <Card
      title="سربرگ ثابت پروژه"
      extra={
        filled && !editing ? (
          <Button type="link" onClick={() => setEditing(true)}>
            ویرایش
          </Button>
        ) : null
      }
    >
      {!filled || editing ? (
        <HeaderForm
          project={project.data}
          online={online}
          saving={saving}
          onSave={(values) => void save(values)}
          onCancel={filled ? () => setEditing(false) : null}
        />
      ) : (
        <div data-testid="header-view" style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
          {HEADER_FIELDS.map((f) => (
            <div key={f.key}>
              <Typography.Text type="secondary">{f.label}: </Typography.Text>
              <span>{stored[f.key].trim() === '' ? '—' : stored[f.key]}</span>
            </div>
          ))}
        </div>
      )}
    </Card>
  )
}

function WeatherNotice({
  suggestion,
  fromService,
  locked,
  onManual,
  onUse,
}: {
  suggestion: WeatherReportFields
  fromService: boolean
  locked: boolean
  onManual: () => void
  onUse: () => void
}) {
  const weather = suggestion.weather || ''
  const temperature = suggestion.temperature || ''
  const actions = (
    <Space orientation="vertical" size={4}>
      {locked ? (
        <Button size="small" icon={<EditOutlined />} onClick={onManual}>
          ویرایش دستی
        </Button>
      ) : null}
      {!fromService ? (
        <Button size="small" onClick={onUse}>
          استفاده از این مقادیر
        </Button>
      ) : null}
    </Space>
  )
  return (
    <Alert
      type="info"
      showIcon
      style={{ marginBottom: 12 }}
      title={fromService ? 'وضعیت جوی و دما از هواشناسی پر شده است' : 'پیشنهادِ هواشناسی برای امروز'}
      description={
        <span data-testid="weather-suggestion">
          {weather !== '' ? (
            <>
              {'وضعیت جوی: '}
              <strong>{weather}</strong>
            </>
          ) : null}
          {weather !== '' && temperature !== '' ? ' · ' : null}
          {temperature !== '' ? (
            <>
              {'دما: '}
              <strong>{temperature}</strong>
            </>
          ) : null}
        </span>
      }
      action={actions}
    />
  )
}

function ManualTextsCard({ projectId, online }: { projectId: string; online: boolean }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [form] = Form.useForm<ManualForm>()
  const [today] = useState(() => localToday())
  const [manual, setManual] = useState(false)
  const [saving, setSaving] = useState(false)
  const savingRef = useRef(false)

  const reportKey = ['daily-report', projectId, today]
  const report = useQuery({
    queryKey: reportKey,
    queryFn: () => api.getReport<DailyReport>(projectId, today),
    enabled: projectId !== '',
    retry: false,
  })
  const weather = useQuery({
    queryKey: ['weatherReportFields', projectId, today],
    queryFn: () => api.weatherReportFields<WeatherReportFields>(projectId, today),
    enabled: projectId !== '',
    retry: false,
  })
  const suggestion = weather.isSuccess ? weather.data : undefined
  const stored = report.isSuccess ? report.data : undefined

  // today's stored texts take the form; the suggestion then fills only what is still empty
  const seenReport = useRef<DailyReport | undefined>(undefined)
  useEffect(() => {
    if (stored !== undefined && stored !== seenReport.current) {
      seenReport.current = stored
      form.setFieldsValue(manualFormOf(stored))
    }
    const fill = suggestedFill(form.getFieldsValue(['weather', 'temperature']) as ManualForm, suggestion)
    if (Object.keys(fill).length > 0) form.setFieldsValue(fill)
  }, [form, stored, suggestion])

  const reportSettled = !report.isPending
  const fromService = reportSettled && weatherFromService(suggestion, stored)
  const weatherLocked = fromService && !manual
  const advisories = Array.isArray(suggestion?.advisories) ? suggestion.advisories : []

  function applySuggestion(): void {
    form.setFieldsValue({ weather: suggestion?.weather || '', temperature: suggestion?.temperature || '' })
    setManual(true)
  }

  async function save(values: ManualForm): Promise<void> {
    if (savingRef.current) return
    savingRef.current = true
    setSaving(true)
    try {
      await api.patchReport(projectId, today, manualBody(values))
      void queryClient.invalidateQueries({ queryKey: reportKey })
      message.success('گزارش امروز ذخیره شد')
    } catch (failure) {
      message.error(errText(failure, 'ابتدا گزارش امروز را بسازید'))
    } finally {
      savingRef.current = false
      setSaving(false)
    }
  }

  return (
    <Card title="گزارش امروز — بخش‌های دستی">
      <Typography.Paragraph type="secondary">
        هر خط، یک ردیف در فرم. سه فهرستِ پایین روی صفحهٔ دوم چاپ می‌شوند.
      </Typography.Paragraph>
      {suggestion && suggestionHasValue(suggestion) ? (
        <WeatherNotice
          suggestion={suggestion}
          fromService={fromService}
          locked={weatherLocked}
          onManual={() => setManual(true)}
          onUse={applySuggestion}
        />
      ) : null}
      {advisories.length > 0 ? (
        <Alert
          type="warning"
          showIcon
          style={{ marginBottom: 12 }}
          title="هشدارهای کاریِ امروز (از هواشناسی)"
          description={
            <div data-testid="advisories">
              {advisories.map((a, i) => (
                <div key={`${a.code}-${i}`}>
                  <strong>{a.title}</strong>
                  {' — '}
                  {a.body}
                </div>
              ))}
            </div>
          }
        />
      ) : null}
      <Form<ManualForm> form={form} layout="vertical" onFinish={(values) => void save(values)}>
        <Form.Item label="وضعیت جوی" name="weather">
          <Input placeholder="آفتابی" readOnly={weatherLocked} />
        </Form.Item>
        <Form.Item label="دمای هوا" name="temperature">
          <Input placeholder="حداکثر ۳۱ حداقل ۱۹ درجه" readOnly={weatherLocked} />
        </Form.Item>
        <Form.Item label="وضعیت کارگاه" name="site_status">
          <Input placeholder="فعال" />
        </Form.Item>
        <Form.Item label="اهم فعالیت‌های روز آتی" name="next_day">
          <Input.TextArea rows={4} placeholder={'بتن‌ریزی سقف طبقه ۳\nتحویل میلگرد ۱۸'} />
        </Form.Item>
        <Form.Item label="دستورات و تصمیمات مدیریتی / کارفرمایی" name="decisions">
          <Input.TextArea rows={3} />
        </Form.Item>
        <Form.Item label="بازدیدها و وقایع مهم" name="visits">
          <Input.TextArea rows={3} placeholder="بازدید مهندس ناظر شهرداری" />
        </Form.Item>
        <Button type="primary" htmlType="submit" loading={saving} disabled={!online}>
          ذخیره گزارش امروز
        </Button>
      </Form>
    </Card>
  )
}

export function ReportSettingsTab() {
  const projectId = useParams().projectId ?? ''
  const online = useOnline()
  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
      {!online ? <NeedsInternetBanner what="ویرایش سربرگ و متن‌های گزارش" /> : null}
      <HeaderCard projectId={projectId} online={online} />
      <ManualTextsCard projectId={projectId} online={online} />
    </div>
  )
}

export default ReportSettingsTab
