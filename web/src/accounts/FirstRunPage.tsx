// The first-run profile: name, optional verified e-mail and password, and for a fresh owner the default role.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Button, Form, Input, Select, Typography } from 'antd'
import { useState } from 'react'
import { useNavigate } from 'react-router'
import { api, type Me, type Project } from '../data/api'
import { LogoutButton } from '../shell/LogoutButton'
import { cssColor } from '../shell/tokens'
import { GradientButton } from '../shell/ui'
import { AuthCard } from './AuthCard'
import { usePageMessage } from './pageMessage'
import { useBusyRun } from './busyRun'
import { charCount, sameId, type Organisation } from './records'

export const FIRST_RUN_ROLES: readonly { key: string, title: string }[] = [
  { key: 'supervisor', title: 'سرپرست کارگاه' },
  { key: 'pm', title: 'مدیر پروژه' },
  { key: 'client', title: 'کارفرما' },
]

export interface Credentials {
  email?: string | null
  email_verified?: boolean
}

const MIN_NAME = 2
const MIN_PASSWORD = 8

/**
 * The user owns the organisation and has no project yet; a list that has not arrived counts as empty.
 */
export function isFreshOwner(org: Organisation | undefined, projects: unknown): boolean {
  if (!org || !sameId(org.owner_user_id, org.my_user_id)) return false
  return !Array.isArray(projects) || projects.length === 0
}

export function FirstRunPage() {
  const message = usePageMessage()
  const navigate = useNavigate()
  const queryClient = useQueryClient()
  const org = useQuery({ queryKey: ['org'], queryFn: () => api.myOrg<Organisation>() })
  const projects = useQuery({ queryKey: ['projects'], queryFn: () => api.projects<Project[]>() })
  const credentials = useQuery({ queryKey: ['credentials'], queryFn: () => api.credentials<Credentials>() })
  const me = useQuery({ queryKey: ['me'], queryFn: () => api.me<Me>() })

  const [name, setName] = useState('')
  const [email, setEmail] = useState('')
  const [codeSent, setCodeSent] = useState(false)
  const [emailConfirmed, setEmailConfirmed] = useState(false)
  const [emailCode, setEmailCode] = useState('')
  const [password, setPassword] = useState('')
  const [role, setRole] = useState('supervisor')
  const { busy, isBusy, run } = useBusyRun(message.error)

  const owner = isFreshOwner(org.data, projects.data)
  const verified = emailConfirmed || credentials.data?.email_verified === true
  const shownEmail = verified ? credentials.data?.email || email : email



  function sendEmailCode(): void {
    void run('فرستادن کد ممکن نشد', async () => {
      await api.requestEmailVerify(email.trim())
      message.success('کد به ایمیل شما فرستاده شد')
      setCodeSent(true)
    })
  }

  function confirmEmailCode(): void {
    void run('تأیید ایمیل ممکن نشد', async () => {
      await api.confirmEmail(emailCode.trim())
      message.success('ایمیل تأیید شد')
      setEmailConfirmed(true)
    })
  }

  function save(skipping: boolean): void {
    if (isBusy()) return
    let displayName = name.trim()
    if (skipping && charCount(displayName) < MIN_NAME) {
      const stored = me.data?.display_name?.trim() ?? ''
      if (stored === '') {
        message.warning('دست‌کم نام خود را وارد کنید')
        return
      }
      // someone who already has a name may skip without typing it again
      displayName = stored
    }
    if (charCount(displayName) < MIN_NAME) {
      message.warning('نام خود را وارد کنید')
      return
    }
    if (password !== '' && charCount(password) < MIN_PASSWORD) {
      message.warning('رمز دست‌کم ۸ نویسه باشد')
      return
    }
    // decided now, from what has arrived so far
    const onboard = owner && org.data ? { name: org.data.name, professional_role_key: role } : null
    void run('ذخیره نشد', async () => {
      await api.updateMe({ display_name: displayName })
      if (password !== '') await api.setPassword(password)
      if (onboard) await api.onboarding(onboard)
      await api.onboardingDone()
      await queryClient.invalidateQueries({ queryKey: ['me'] })
      navigate('/', { replace: true })
    })
  }

  return (
    <AuthCard title="خوش آمدید" subtitle="چند ثانیه برای شناساندنِ خودتان">
      <Form layout="vertical" requiredMark={false} onFinish={() => save(false)}>
        <Form.Item label="نام و نام خانوادگی" htmlFor="qel-first-name">
          <Input
            id="qel-first-name"
            value={name}
            onChange={(e) => setName(e.target.value)}
            autoFocus
            autoComplete="name"
            placeholder="مثلاً مریم احمدی"
          />
        </Form.Item>

        <Form.Item
          label="ایمیل (اختیاری)"
          htmlFor="qel-first-email"
          extra="برای ورود با رمز و بازیابی. کدِ تأیید به همین نشانی می‌آید."
        >
          <Input
            id="qel-first-email"
            value={shownEmail}
            onChange={(e) => setEmail(e.target.value)}
            disabled={verified || codeSent}
            dir="ltr"
            type="email"
            inputMode="email"
            autoComplete="email"
            placeholder="name@example.com"
          />
        </Form.Item>
        {!verified && !codeSent && email.includes('@') && (
          <Form.Item>
            <Button size="small" loading={busy} onClick={sendEmailCode}>
              فرستادن کدِ تأیید
            </Button>
          </Form.Item>
        )}
        {!verified && codeSent && (
          <Form.Item label="کدِ ایمیل‌شده" htmlFor="qel-first-email-code">
            <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
              <Input
                id="qel-first-email-code"
                value={emailCode}
                onChange={(e) => setEmailCode(e.target.value)}
                dir="ltr"
                inputMode="numeric"
                autoComplete="one-time-code"
              />
              <Button type="link" size="small" loading={busy} onClick={confirmEmailCode}>
                تأیید
              </Button>
            </div>
          </Form.Item>
        )}
        {verified && (
          <Typography.Paragraph style={{ color: cssColor.success, marginTop: -8 }}>ایمیل تأیید شد.</Typography.Paragraph>
        )}

        <Form.Item
          label="رمز (اختیاری)"
          htmlFor="qel-first-password"
          extra="با رمز می‌توانید بدونِ پیامک وارد شوید. دست‌کم ۸ نویسه."
        >
          <Input.Password
            id="qel-first-password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            dir="ltr"
            autoComplete="new-password"
          />
        </Form.Item>

        {owner && (
          <Form.Item label="نقشِ شما در پروژه‌هایتان" htmlFor="qel-first-role" extra="نقشِ پیش‌فرضِ شما وقتی پروژه می‌سازید.">
            <Select
              id="qel-first-role"
              value={role}
              onChange={setRole}
              options={FIRST_RUN_ROLES.map((r) => ({ value: r.key, label: r.title }))}
            />
          </Form.Item>
        )}

        <GradientButton htmlType="submit" block size="large" loading={busy}>
          ادامه
        </GradientButton>
      </Form>

      <div style={{ display: 'flex', flexWrap: 'wrap', justifyContent: 'center', gap: 4, marginTop: 12 }}>
        <Button type="link" disabled={busy} onClick={() => save(true)}>
          فقط نام را ذخیره کن و بگذر
        </Button>
        <LogoutButton />
      </div>
    </AuthCard>
  )
}

export default FirstRunPage
