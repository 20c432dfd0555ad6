// The performance scorecard: every member's month for holders of performance.read, else the user's own.
import { SettingOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Alert, App, Button, Card, Flex, Form, Modal, Progress, Table, Tag, Typography, type TableColumnsType } from 'antd'
import { useState } from 'react'
import { useParams } from 'react-router'
import { api, type MyRole } from '../data/api'
import { errText } from '../data/errors'
import { addJalaliMonths, currentJalaliMonth, jalaliMonthLabel, jalaliMonthRange, toPersianDigits } from '../data/jalali'
import { cssColor } from '../shell/tokens'
import { NumberField } from '../shell/ui'
import { ACTIVITY_LABELS, averageScore, compareScores, REASON_TEXTS, scoreTone, type PerformanceConfig, type PerformanceRow } from './performance'

const fa = new Intl.NumberFormat('fa-IR')
const n = (v: number | null | undefined) => (v == null ? '—' : fa.format(v))

function WeightsDialog({ projectId, config, onClose }: { projectId: string; config: PerformanceConfig; onClose: () => void }) {
  const { message } = App.useApp()
  const queryClient = useQueryClient()
  const [form] = Form.useForm<Record<string, number | null>>()
  const [busy, setBusy] = useState(false)
  const initial: Record<string, number> = { min_events: config.min_events }
  for (const c of config.components) initial[c.weight_field] = Number(config[c.weight_field] ?? 0)
  const save = async (values: Record<string, number | null>) => {
    setBusy(true)
    try {
      await api.savePerformanceConfig(projectId, values)
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: ['performance', projectId] }),
        queryClient.invalidateQueries({ queryKey: ['perfConfig', projectId] }),
      ])
      void message.success('وزن‌ها ذخیره شد — کارنامه بازمحاسبه شد')
      onClose()
    } catch (failure) {
      void message.error(errText(failure, 'ذخیره نشد'))
    } finally {
      setBusy(false)
    }
  }
  const rule = { required: true, message: 'عددی از ۰ تا ۱۰۰ بنویسید' }
  return (
    <Modal open title="وزنِ معیارهای عملکرد" okText="ذخیره" cancelText="انصراف" onCancel={onClose} onOk={() => form.submit()} okButtonProps={{ loading: busy }} destroyOnHidden>
      <Typography.Paragraph type="secondary">
        امتیاز میانگینِ وزنیِ این معیارهاست. معیاری که وزنش صفر باشد اصلاً شمرده نمی‌شود، و معیاری که کسی داده‌ای در آن ندارد از میانگینِ <i>همان نفر</i> بیرون می‌رود — نه اینکه صفر بگیرد.
      </Typography.Paragraph>
      <Form form={form} layout="vertical" initialValues={initial} onFinish={(v) => void save(v)}>
        {config.components.map((c) => (
          <Form.Item key={c.weight_field} name={c.weight_field} label={c.title} rules={[rule]}>
            <NumberField integer min={0} aria-label={c.title} />
          </Form.Item>
        ))}
        <Form.Item name="min_events" label="کمترین تعداد کارِ لازم برای نمایشِ امتیاز" extra="با یک تسک، «۱۰۰٪» عددِ آماری نیست." rules={[rule]}>
          <NumberField integer min={0} aria-label="کمترین تعداد کار" />
        </Form.Item>
      </Form>
    </Modal>
  )
}

export function PerformancePage() {
  const { projectId = '' } = useParams()
  const [month, setMonth] = useState(currentJalaliMonth)
  const [weights, setWeights] = useState(false)
  const myRole = useQuery({ queryKey: ['myRole', projectId], queryFn: () => api.myRole<MyRole>(projectId) })
  const perms = myRole.data?.permissions ?? []
  const readsAll = perms.includes('performance.read')
  const manage = perms.includes('performance.manage')
  const { from, to } = jalaliMonthRange(month.jy, month.jm)
  const card = useQuery({
    queryKey: ['performance', projectId, from, to, readsAll],
    queryFn: () =>
      readsAll ? api.performance<{ rows: PerformanceRow[] }>(projectId, from, to) : api.myPerformance<{ rows: PerformanceRow[] }>(projectId, from, to),
    enabled: myRole.isSuccess,
  })
  const config = useQuery({ queryKey: ['perfConfig', projectId], queryFn: () => api.performanceConfig<PerformanceConfig>(projectId) })
  const rows = Array.isArray(card.data?.rows) ? card.data.rows : []
  const scored = rows.filter((r) => r.score != null).length
  const average = averageScore(rows)

  const columns: TableColumnsType<PerformanceRow> = [
    { title: '#', key: 'i', width: 44, render: (_, __, i) => toPersianDigits(i + 1) },
    {
      title: 'همکار',
      key: 'name',
      render: (_, r) => (
        <div>
          <b>{toPersianDigits(r.name)}</b>
          {r.role_title && <div style={{ fontSize: 12, color: cssColor.muted }}>{r.role_title}</div>}
        </div>
      ),
    },
    {
      title: 'امتیاز',
      key: 'score',
      width: 150,
      sorter: compareScores,
      render: (_, r) => {
        if (r.score == null)
          return <Typography.Text type="secondary">{'— ' + (r.reason && Object.hasOwn(REASON_TEXTS, r.reason) ? REASON_TEXTS[r.reason] : '')}</Typography.Text>
        const color = cssColor[scoreTone(r.score)]
        return (
          <div>
            <b style={{ color }} data-testid="score">
              {n(r.score)}
            </b>
            <Progress percent={r.score} showInfo={false} size="small" strokeColor={color} />
          </div>
        )
      },
    },
    {
      title: 'ریزِ محاسبه',
      key: 'breakdown',
      render: (_, r) =>
        r.breakdown.map((b) => (
          <div key={b.key} style={{ fontSize: 12, color: b.counted ? undefined : cssColor.muted }}>
            {b.title + ': '}
            {b.value == null ? '— (نداشته)' : <b>{n(b.value) + '٪'}</b>}{' '}
            <span style={{ color: cssColor.muted }}>
              {'از ' + n(b.count) + ' مورد · وزن ' + n(b.weight) + (b.value != null && b.weight === 0 ? ' (شمرده نشد)' : '')}
            </span>
          </div>
        )),
    },
    {
      title: 'تسک',
      key: 'tasks',
      width: 150,
      render: (_, r) => (
        <div style={{ fontSize: 12 }}>
          <div>{'واگذارشده: ' + n(r.counts.tasks_assigned)}</div>
          <div>{'انجام‌شده: ' + n(r.counts.tasks_done)}</div>
          {(r.counts.tasks_overdue_now ?? 0) > 0 && <Tag color="red">{n(r.counts.tasks_overdue_now) + ' تسکِ گذشته از مهلت'}</Tag>}
        </div>
      ),
    },
    {
      title: 'فعالیتِ ثبت‌شده',
      key: 'activity',
      render: (_, r) => {
        const tags = ACTIVITY_LABELS.filter(([k]) => (r.counts[k] ?? 0) > 0)
        if (tags.length === 0) return <Typography.Text type="secondary">—</Typography.Text>
        return (
          <Flex gap={4} wrap>
            {tags.map(([k, label]) => (
              <Tag key={k}>{label + ' ' + n(r.counts[k])}</Tag>
            ))}
          </Flex>
        )
      },
    },
  ]

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <Flex gap={8} wrap align="center" justify="space-between">
        <Typography.Title level={4} style={{ margin: 0 }}>
          {readsAll ? 'کارنامهٔ عملکرد' : 'کارنامهٔ من'}
        </Typography.Title>
        <Flex gap={8} wrap align="center">
          <Button onClick={() => setMonth((m) => addJalaliMonths(m.jy, m.jm, -1))}>ماه قبل</Button>
          <b data-testid="month">{jalaliMonthLabel(month.jy, month.jm)}</b>
          <Button onClick={() => setMonth((m) => addJalaliMonths(m.jy, m.jm, 1))}>ماه بعد</Button>
          {manage && (
            <Button icon={<SettingOutlined />} disabled={!card.isSuccess || !config.data} onClick={() => setWeights(true)}>
              وزنِ معیارها
            </Button>
          )}
        </Flex>
      </Flex>
      <Alert
        type="info"
        showIcon
        message="این کارنامه دربارهٔ کاربرانِ سامانه است، نه همهٔ کارگرانِ کارگاه"
        description={
          <>
            {'فقط کاری شمرده می‌شود که به یک '}
            <b>کاربر</b>
            {' گره خورده باشد: تسک، تیکت، نامه. حضور و غیاب و رویدادهای ایمنی با '}
            <b>نامِ کارگر</b>
            {' ثبت می‌شوند و در صفحه‌های «حضور و غیاب» و «امتیاز ایمنی» گزارش می‌شوند.'} {'امتیاز از '}
            <b>نسبت‌ها</b>
            {' ساخته می‌شود، نه از تعدادِ کار — کسی که کارهای سخت‌تر و کمتری دارد نباید عقب بیفتد. تعدادها فقط نمایش داده می‌شوند.'}
          </>
        }
      />
      {card.isError && <Alert type="warning" showIcon message="کارنامه به اینترنت نیاز دارد — محاسبه سمتِ سرور انجام می‌شود." />}
      {readsAll && average != null && (
        <Card size="small" data-testid="average">
          {'میانگینِ امتیازِ ' + n(scored) + ' نفر: '}
          <b>{n(average)}</b>{' '}
          <Typography.Text type="secondary">{'بدونِ دادهٔ کافی: ' + n(rows.length - scored) + ' نفر'}</Typography.Text>
        </Card>
      )}
      <Table
        rowKey="user_id"
        columns={columns}
        dataSource={rows}
        loading={card.isLoading}
        pagination={false}
        scroll={{ x: 900 }}
        locale={{ emptyText: 'عضوی برای گزارش نیست' }}
      />
      {weights && config.data && <WeightsDialog projectId={projectId} config={config.data} onClose={() => setWeights(false)} />}
    </div>
  )
}

export default PerformancePage
