// A bug report or a suggestion, written here and sent through the user's own mail program.
import { BugOutlined, BulbOutlined, MailOutlined } from '@ant-design/icons'
import { useQuery } from '@tanstack/react-query'
import { Alert, App, Button, Card, Input, Radio, Typography } from 'antd'
import { useMemo, useRef, useState } from 'react'
import { useLocation, useSearchParams } from 'react-router'
import { api, type Me } from '../data/api'
import { errorLogText } from '../data/crash'
import { useSession } from '../data/session'
import { openMail } from '../shell/desktop'
import { copyText } from '../shell/helpers'
import { isDesktop } from '../shell/platform'
import { BackButton } from '../shell/ui'
import {
  APP_VERSION,
  FEEDBACK_ADDRESSES,
  apiServerHost,
  buildFeedbackReport,
  buildMailtoUrl,
  feedbackSubject,
  isStandalone,
  platformLabel,
  projectIdOf,
  type FeedbackInfo,
  type FeedbackKind,
} from './feedback'

function cameFrom(state: unknown, query: string | null): string | undefined {
  if (typeof state === 'object' && state !== null) {
    const from = (state as { from?: unknown }).from
    if (typeof from === 'string' && from !== '') return from
  }
  return query !== null && query !== '' ? query : undefined
}

export function FeedbackPage() {
  const { message } = App.useApp()
  const location = useLocation()
  const [params] = useSearchParams()
  const signedIn = useSession((s) => Boolean(s.token))
  const me = useQuery({ queryKey: ['me'], queryFn: () => api.me<Me>(), enabled: signedIn })

  // fixed for the page's life
  const [opened] = useState(() => ({
    at: new Date().toISOString(),
    route: cameFrom(location.state, params.get('from')),
    platform: platformLabel(isDesktop, isStandalone()),
    errors: errorLogText(),
  }))
  const [kind, setKind] = useState<FeedbackKind>('bug')
  const [text, setText] = useState('')
  const [edited, setEdited] = useState<string | null>(null)
  const [busy, setBusy] = useState(false)
  const busyRef = useRef(false)

  const userName = signedIn && !me.isError ? (me.data?.display_name ?? undefined) : undefined
  const info: FeedbackInfo = useMemo(
    () => ({
      platform: opened.platform,
      version: APP_VERSION,
      route: opened.route,
      projectId: projectIdOf(opened.route),
      userName,
      at: opened.at,
      server: apiServerHost(),
      errors: opened.errors,
    }),
    [opened, userName],
  )
  const built = useMemo(() => buildFeedbackReport(kind, text, info), [kind, text, info])
  const report = edited ?? built

  async function send(address: string): Promise<void> {
    if (busyRef.current) return
    if (text.trim() === '' && (edited === null || edited.trim() === '')) {
      message.warning('اول بنویسید چه اتفاقی افتاد')
      return
    }
    busyRef.current = true
    setBusy(true)
    try {
      const copied = await copyText(report)
      const link = buildMailtoUrl(address, feedbackSubject(kind, opened.platform), report)
      const mailed = await openMail(link)
      if (mailed) {
        message.success({
          content: copied
            ? 'برنامهٔ ایمیل باز شد. متنِ کامل هم کپی شد — اگر نامه ناقص بود، همان را بچسبانید.'
            : 'برنامهٔ ایمیل باز شد.',
          duration: 6,
        })
      } else if (copied) {
        message.warning({
          content: 'برنامهٔ ایمیلی روی این دستگاه پیدا نشد. متنِ گزارش کپی شد؛ آن را به ' + address + ' بفرستید.',
          duration: 8,
        })
      } else {
        message.error({
          content:
            'نه برنامهٔ ایمیل باز شد و نه کپی انجام شد. متنِ کادرِ پایین را دستی انتخاب کنید و به ' + address + ' بفرستید.',
          duration: 10,
        })
      }
    } finally {
      busyRef.current = false
      setBusy(false)
    }
  }

  async function copyReport(): Promise<void> {
    if (await copyText(report)) message.success('متنِ گزارش کپی شد')
    else message.error({ content: 'کپی انجام نشد — متنِ کادرِ گزارش را دستی انتخاب کنید', duration: 8 })
  }

  const bug = kind === 'bug'
  const prompt = bug ? 'چه کاری می‌کردید و چه دیدید؟' : 'چه چیزی کار شما را راحت‌تر می‌کند؟'

  return (
    <div style={{ maxWidth: 760, margin: '0 auto', padding: '24px 16px', display: 'flex', flexDirection: 'column', gap: 16 }}>
      <div>
        <BackButton fallback="/" />
      </div>
      <div>
        <Typography.Title level={3}>گزارش اشکال و پیشنهاد</Typography.Title>
        <Typography.Paragraph type="secondary" style={{ marginBottom: 0 }}>
          اگر جایی از برنامه درست کار نکرد، یا فکر می‌کنید چیزی می‌تواند بهتر باشد، همین‌جا بنویسید و برای سازنده بفرستید. برنامه در دورهٔ آزمایش است و گزارشِ شما مؤثرترین راهِ اصلاحِ آن است — هر اشکالی که بگویید، پیش از رسیدن به کارگاه‌های دیگر درست می‌شود.
        </Typography.Paragraph>
      </div>

      <Card>
        <Radio.Group
          optionType="button"
          buttonStyle="solid"
          value={kind}
          onChange={(e) => setKind(e.target.value as FeedbackKind)}
          style={{ marginBottom: 16 }}
          options={[
            { value: 'bug', label: <><BugOutlined /> اشکال دارم</> },
            { value: 'idea', label: <><BulbOutlined /> پیشنهاد دارم</> },
          ]}
        />
        <label htmlFor="qel-feedback-text" style={{ display: 'block', marginBottom: 8, fontWeight: 600 }}>
          {prompt}
        </label>
        <Input.TextArea
          id="qel-feedback-text"
          autoFocus
          autoSize={{ minRows: 4, maxRows: 10 }}
          value={text}
          onChange={(e) => setText(e.target.value)}
          placeholder={
            bug
              ? 'مثال: در انبار، رسیدِ جدید را ذخیره کردم و پیام «ذخیره نشد» آمد. دو بار تکرار شد.'
              : 'مثال: در گزارش روزانه، نامِ پیمانکارِ دفعهٔ قبل خودش پیشنهاد شود.'
          }
        />

        <Typography.Title level={5} style={{ marginTop: 20 }}>
          <label htmlFor="qel-feedback-report">اطلاعاتی که همراهِ گزارش می‌رود</label>
        </Typography.Title>
        <Typography.Paragraph type="secondary" style={{ fontSize: 12 }}>
          این متن پیش از ارسال قابلِ ویرایش است. شمارهٔ موبایل و توکنِ ورود از بخشِ خطاها پاک شده‌اند.
        </Typography.Paragraph>
        <Input.TextArea
          id="qel-feedback-report"
          autoSize={{ minRows: 6, maxRows: 14 }}
          style={{ fontSize: 12 }}
          value={report}
          onChange={(e) => setEdited(e.target.value)}
        />

        <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8, marginTop: 16 }}>
          <Button type="primary" icon={<MailOutlined />} loading={busy} onClick={() => void send(FEEDBACK_ADDRESSES[0])}>
            ارسال با ایمیل
          </Button>
          <Button onClick={() => void copyReport()}>کپیِ متن گزارش</Button>
        </div>
      </Card>

      <Card title="نشانیِ سازنده">
        <Typography.Paragraph type="secondary">
          اگر ارسالِ خودکار کار نکرد، متن را کپی کنید و به یکی از این دو نشانی بفرستید:
        </Typography.Paragraph>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 8, marginBottom: 16 }}>
          {FEEDBACK_ADDRESSES.map((address, i) => (
            <div key={i} data-testid="feedback-address" style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 8 }}>
              <Typography.Text dir="ltr" copyable={{ text: address }}>
                {address}
              </Typography.Text>
              <Button type="link" disabled={busy} onClick={() => void send(address)}>
                ارسال به این نشانی
              </Button>
            </div>
          ))}
        </div>
        <Alert type="info" showIcon title="پاسخ به همان نشانی‌ای می‌رسد که از آن ایمیل فرستاده‌اید." />
      </Card>
    </div>
  )
}

export default FeedbackPage
