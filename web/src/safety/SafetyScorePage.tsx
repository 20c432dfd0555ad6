// The worker safety score: the monthly scorecard, the recorded events and the project's rates.
import { SafetyOutlined, TeamOutlined, TrophyOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Alert, App, Button, Card, Col, Empty, Form, Input, Modal, Row, Select, Switch, Table, Tabs, Tag, Tooltip, Typography, type TableColumnsType } from 'antd'
import { useState } from 'react'
import { useParams } from 'react-router'
import { useBusyRun } from '../accounts/busyRun'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { addJalaliMonths, currentJalaliMonth, jalaliMonthLabel, jalaliMonthRange, toPersianDigits } from '../data/jalali'
import { JalaliInput } from '../shell/JalaliInput'
import { formatDate } from '../shell/helpers'
import { cssColor } from '../shell/tokens'
import { KpiCard, NumberField, numberFieldRule } from '../shell/ui'
import { usePermissions } from './permissions'
import { autoPoints, filledFields, SAFETY_EVENT_TYPES, SAVE_FAILED_LABEL, scoreTone, textOrDash, type SafetyConfig } from './records'

export interface ScoreRow {
  worker_name: string
  worker_code?: string
  team?: string
  positive: number
  negative: number
  final_score: number
  eligible: boolean
  bonus_amount?: number | null
  multiplier: number
  has_violation: boolean
  has_l3plus: boolean
}
export interface Scorecard {
  min_bonus_score?: number
  rows: ScoreRow[]
}
export interface SafetyEvent {
  id: string
  worker_name: string
  worker_code?: string
  team?: string
  event_type: string
  points: number
  occurred_on?: string | null
  description?: string
}

const fa = (n: number | null | undefined) => (typeof n === 'number' ? n.toLocaleString('fa-IR') : '—')
/** With its sign: "+" for a gain, the minus sign U+2212 for a loss. */
const signed = (n: number) => (n > 0 ? '+' + fa(n) : n < 0 ? '\u2212' + fa(-n) : fa(n))
const SCORECARD_FAILED = 'خطا در دریافت کارنامه'

function ScorecardTab({ projectId }: { projectId: string }) {
  const [month, setMonth] = useState(currentJalaliMonth)
  const { from, to } = jalaliMonthRange(month.jy, month.jm)
  const card = useQuery({
    queryKey: ['scorecard', projectId, from, to],
    queryFn: () => api.safetyScorecard<Scorecard>(projectId, from, to),
    enabled: projectId !== '',
  })
  const rows = card.data?.rows ?? []
  const min = card.data?.min_bonus_score
  const average = rows.length === 0 ? 0 : Math.round(rows.reduce((s, r) => s + r.final_score, 0) / rows.length)
  const model = rows.find((r) => !r.has_violation)?.worker_name

  const columns: TableColumnsType<ScoreRow> = [
    { key: 'rank', title: '#', width: 44, render: (_, __, i) => toPersianDigits(i + 1) },
    {
      key: 'worker',
      title: 'کارگر',
      render: (_, r) => {
        const sub = [r.worker_code, r.team].filter((x) => x !== undefined && x !== null && x !== '').join(' · ')
        return (
          <>
            <b>{r.worker_name}</b>
            {model !== undefined && r.worker_name === model && (
              <Tag color="gold" style={{ marginInlineStart: 6 }}>
                کارگر نمونه ⭐
              </Tag>
            )}
            {sub && (
              <div>
                <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                  {sub}
                </Typography.Text>
              </div>
            )}
          </>
        )
      },
    },
    { key: 'pos', title: 'مثبت', width: 70, render: (_, r) => <span style={{ color: cssColor.success }}>{'+' + fa(r.positive)}</span> },
    {
      key: 'neg',
      title: 'منفی',
      width: 70,
      render: (_, r) => (r.negative ? <span style={{ color: cssColor.danger }}>{'\u2212' + fa(r.negative)}</span> : '—'),
    },
    {
      key: 'final',
      title: 'امتیاز نهایی',
      width: 100,
      render: (_, r) => <b style={{ fontSize: 15, color: cssColor[scoreTone(r.final_score, min)] }}>{fa(r.final_score)}</b>,
    },
    {
      key: 'bonus',
      title: 'پاداش',
      render: (_, r) =>
        r.eligible ? (
          <>
            <Tag color="green">واجد شرایط</Tag>
            {typeof r.bonus_amount === 'number' && (
              <span>{fa(r.bonus_amount) + ' ریال (×' + fa(r.multiplier) + ')'}</span>
            )}
          </>
        ) : r.has_l3plus ? (
          <Tag color="red">محروم (تخلف شدید)</Tag>
        ) : (
          <Tag>زیر حدِ نصاب</Tag>
        ),
    },
  ]

  return (
    <>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 8, marginBottom: 12 }}>
        <Button onClick={() => setMonth(addJalaliMonths(month.jy, month.jm, -1))}>‹ ماه قبل</Button>
        <b>{'کارنامهٔ ' + jalaliMonthLabel(month.jy, month.jm)}</b>
        <Button onClick={() => setMonth(addJalaliMonths(month.jy, month.jm, 1))}>ماه بعد ›</Button>
      </div>
      <Row gutter={[12, 12]} style={{ marginBottom: 12 }}>
        <Col xs={24} sm={8}>
          <KpiCard label="نفرات" value={rows.length} icon={<TeamOutlined />} />
        </Col>
        <Col xs={24} sm={8}>
          <KpiCard label="میانگین امتیاز" value={average} icon={<SafetyOutlined />} />
        </Col>
        <Col xs={24} sm={8}>
          <KpiCard
            label="واجد پاداش"
            value={toPersianDigits(rows.filter((r) => r.eligible).length) + ' از ' + toPersianDigits(rows.length)}
            icon={<TrophyOutlined />}
          />
        </Col>
      </Row>
      {card.isError ? (
        // on a pay screen a failure must not read as a month without events
        <Alert type="error" showIcon title={errText(card.error, SCORECARD_FAILED)} />
      ) : (
        <Table<ScoreRow>
          rowKey={(r) => (r.worker_code ? 'c:' + r.worker_code : 'n:' + r.worker_name)}
          size="small"
          columns={columns}
          dataSource={rows}
          loading={card.isLoading}
          pagination={false}
          scroll={{ x: 'max-content' }}
          locale={{ emptyText: <Empty description="در این ماه رویدادی ثبت نشده" /> }}
        />
      )}
    </>
  )
}

interface EventFields {
  worker_name: string
  worker_code?: string
  team?: string
  event_type?: string
  points?: number | null
  occurred_on?: string | null
  description?: string
}

function EventsTab({ projectId, canWrite, config }: { projectId: string; canWrite: boolean; config?: SafetyConfig }) {
  const queryClient = useQueryClient()
  const { message } = App.useApp()
  const events = useQuery({
    queryKey: ['safetyEvents', projectId],
    queryFn: () => api.listSafetyEvents<SafetyEvent[]>(projectId),
    enabled: projectId !== '',
  })
  const [open, setOpen] = useState(false)
  const [form] = Form.useForm<EventFields>()
  const type = Form.useWatch('event_type', form)
  const { busy, run } = useBusyRun(message.error)
  const auto = autoPoints(type, config)

  function submit(v: EventFields) {
    void run(SAVE_FAILED_LABEL, async () => {
      const { points, ...rest } = v
      const body = filledFields(rest)
      await api.createSafetyEvent(projectId, v.event_type === 'custom' ? { ...body, points } : body)
      void queryClient.invalidateQueries({ queryKey: ['safetyEvents', projectId] })
      void queryClient.invalidateQueries({ queryKey: ['scorecard', projectId] })
      setOpen(false)
      form.resetFields()
      message.success('رویداد ثبت شد')
    })
  }

  const columns: TableColumnsType<SafetyEvent> = [
    { key: 'date', title: 'تاریخ', render: (_, r) => formatDate(r.occurred_on) },
    {
      key: 'worker',
      title: 'کارگر',
      render: (_, r) => (
        <>
          {r.worker_name}
          {r.team && (
            <Typography.Text type="secondary" style={{ fontSize: 12 }}>
              {' (' + r.team + ')'}
            </Typography.Text>
          )}
        </>
      ),
    },
    {
      key: 'type',
      title: 'نوع',
      render: (_, r) => {
        const t = SAFETY_EVENT_TYPES.find((x) => x.code === r.event_type)
        const color = t?.group === 'v' ? 'red' : t?.group === 'c' ? 'default' : 'green'
        return <Tag color={color}>{t?.label ?? r.event_type}</Tag>
      },
    },
    {
      key: 'points',
      title: 'امتیاز',
      render: (_, r) => (
        <b style={{ color: r.points < 0 ? cssColor.danger : cssColor.success }}>{signed(r.points)}</b>
      ),
    },
    { key: 'desc', title: 'شرح', render: (_, r) => textOrDash(r.description) },
  ]

  return (
    <>
      {canWrite && (
        <div style={{ display: 'flex', justifyContent: 'flex-end', marginBottom: 12 }}>
          <Button type="primary" onClick={() => setOpen(true)}>
            ثبت رویداد
          </Button>
        </div>
      )}
      <Table<SafetyEvent>
        rowKey="id"
        size="small"
        columns={columns}
        dataSource={events.data ?? []}
        loading={events.isLoading}
        pagination={{ pageSize: 15, hideOnSinglePage: true }}
        scroll={{ x: 'max-content' }}
      />
      <Modal open={open} title="ثبت تخلف / امتیاز مثبت" footer={null} destroyOnHidden onCancel={() => setOpen(false)}>
        <Form<EventFields> form={form} layout="vertical" preserve={false} onFinish={submit}>
          <Form.Item label="نام کارگر" name="worker_name" rules={[{ required: true, whitespace: true, message: 'نام را وارد کنید' }]}>
            <Input placeholder="نام و نام خانوادگی" />
          </Form.Item>
          <Row gutter={12}>
            <Col span={12}>
              <Form.Item label="کد پرسنلی" name="worker_code">
                <Input />
              </Form.Item>
            </Col>
            <Col span={12}>
              <Form.Item label="اکیپ" name="team">
                <Input placeholder="مثلاً بتن‌ریزی" />
              </Form.Item>
            </Col>
          </Row>
          <Form.Item label="نوع رویداد" name="event_type" rules={[{ required: true, message: 'نوع را انتخاب کنید' }]}>
            <Select
              placeholder="انتخاب"
              aria-label="نوع رویداد"
              options={SAFETY_EVENT_TYPES.map((t) => ({ value: t.code, label: t.label }))}
            />
          </Form.Item>
          {type === 'custom' ? (
            <Form.Item
              label="امتیاز (منفی برای تخلف)"
              name="points"
              rules={[{ required: true, message: 'امتیاز را وارد کنید' }, numberFieldRule]}
            >
              <NumberField integer style={{ width: '100%' }} aria-label="امتیاز (منفی برای تخلف)" />
            </Form.Item>
          ) : (
            auto !== null && (
              <div style={{ marginBottom: 16 }}>
                {'امتیاز خودکار: '}
                <b style={{ color: auto < 0 ? cssColor.danger : cssColor.success }}>{signed(auto)}</b>
              </div>
            )
          )}
          <Form.Item label="تاریخ رخداد (شمسی)" name="occurred_on">
            <JalaliInput />
          </Form.Item>
          <Form.Item label="شرح دقیق رویداد" name="description">
            <Input.TextArea rows={2} />
          </Form.Item>
          <Button type="primary" htmlType="submit" block loading={busy}>
            ثبت
          </Button>
        </Form>
      </Modal>
    </>
  )
}

const SECTIONS: readonly { title: string; fields: readonly (readonly [keyof SafetyConfig, string])[] }[] = [
  {
    title: 'امتیاز پایه',
    fields: [
      ['base_score', 'امتیاز پایهٔ ماه'],
      ['max_score', 'سقف امتیاز'],
      ['min_bonus_score', 'حداقل امتیاز برای پاداش'],
    ],
  },
  {
    title: 'جریمهٔ تخلف (کسر امتیاز)',
    fields: [
      ['penalty_l1', 'سطح ۱ — جزئی'],
      ['penalty_l2', 'سطح ۲ — متوسط'],
      ['penalty_l3', 'سطح ۳ — شدید'],
      ['penalty_l4', 'سطح ۴ — بحرانی'],
    ],
  },
  {
    title: 'امتیاز رفتار ایمن (تشویق)',
    fields: [
      ['reward_near_miss', 'گزارش شبه‌حادثه'],
      ['reward_unsafe_fix', 'رفع شرایط ناایمن'],
      ['reward_suggestion', 'پیشنهاد اجراشده'],
      ['reward_emergency', 'همکاری اضطراری'],
      ['reward_team_score', 'نمرهٔ کامل اکیپ'],
    ],
  },
]

function ConfigTab({ projectId, config }: { projectId: string; config?: SafetyConfig }) {
  const queryClient = useQueryClient()
  const { message } = App.useApp()
  const { busy, run } = useBusyRun(message.error)
  if (!config) return <Empty />

  function submit(v: SafetyConfig) {
    void run(SAVE_FAILED_LABEL, async () => {
      await api.updateSafetyConfig(projectId, { ...v, bonus_base_amount: v.bonus_base_amount ?? 0 })
      void queryClient.invalidateQueries({ queryKey: ['safetyConfig', projectId] })
      void queryClient.invalidateQueries({ queryKey: ['scorecard', projectId] })
      message.success('نرخ‌ها ذخیره شد')
    })
  }

  return (
    <Form<SafetyConfig> layout="vertical" initialValues={config} onFinish={submit}>
      {SECTIONS.map((section) => (
        <div key={section.title}>
          <Typography.Title level={5}>{section.title}</Typography.Title>
          <Row gutter={12}>
            {section.fields.map(([key, label]) => (
              <Col key={key} xs={12} md={8}>
                <Form.Item label={label} name={key} rules={[numberFieldRule]}>
                  <NumberField integer min={0} aria-label={label} />
                </Form.Item>
              </Col>
            ))}
          </Row>
        </div>
      ))}
      <Typography.Title level={5}>پاداش مالی</Typography.Title>
      <Row gutter={12} align="middle">
        <Col xs={24} md={12}>
          <Form.Item
            label={
              <Tooltip title="پاداش هر کارگر = (امتیاز نهایی ÷ امتیاز پایه) × این مبلغ. خالی = فقط ضریب نمایش داده می‌شود.">
                <span>مبلغ پایهٔ پاداش ماهانه (ریال)</span>
              </Tooltip>
            }
            name="bonus_base_amount"
            rules={[numberFieldRule]}
          >
            <NumberField amount integer min={0} aria-label="مبلغ پایهٔ پاداش ماهانه (ریال)" />
          </Form.Item>
        </Col>
        <Col xs={24} md={12}>
          <Form.Item label="تخلف سطح ۳/۴ → حذف کامل پاداش ماه" name="zero_bonus_on_l3" valuePropName="checked">
            <Switch />
          </Form.Item>
        </Col>
      </Row>
      <Button type="primary" htmlType="submit" loading={busy}>
        ذخیرهٔ نرخ‌ها
      </Button>
    </Form>
  )
}

export function SafetyScorePage() {
  const projectId = useParams().projectId ?? ''
  const perms = usePermissions(projectId)
  const config = useQuery({
    queryKey: ['safetyConfig', projectId],
    queryFn: () => api.safetyConfig<SafetyConfig>(projectId),
    enabled: projectId !== '',
  })
  const items = [
    { key: 'card', label: 'کارنامهٔ ماهانه', children: <ScorecardTab projectId={projectId} /> },
    {
      key: 'events',
      label: 'ثبت وقایع',
      children: <EventsTab projectId={projectId} canWrite={perms.has('hse.write')} config={config.data} />,
    },
    ...(perms.has('project.manage')
      ? [{ key: 'rates', label: 'تنظیم نرخ‌ها', children: <ConfigTab projectId={projectId} config={config.data} /> }]
      : []),
  ]
  return (
    <Card title="نظام امتیاز ایمنی (تشویق و تنبیه)">
      <Tabs items={items} />
    </Card>
  )
}

export default SafetyScorePage
