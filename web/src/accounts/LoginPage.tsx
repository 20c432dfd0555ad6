// Sign-in by one-time SMS code, by password, or by resetting a forgotten password.
import { Button, Checkbox, Form, Input, Segmented, type InputRef } from 'antd'
import { useEffect, useRef, useState, type MouseEvent } from 'react'
import { useNavigate } from 'react-router'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { useSession, type SignInAnswer } from '../data/session'
import { openExternal } from '../shell/openExternal'
import { FeedbackButton, GradientButton } from '../shell/ui'
import { AuthCard } from './AuthCard'
import { usePageMessage } from './pageMessage'
import { useBusyRun } from './busyRun'
import {
  isValidMobile,
  landingAfterSignIn,
  normalizePhone,
  PRIVACY_URL,
  signInIdentifier,
  TERMS_URL,
} from './signIn'

type Mode = 'otp' | 'password' | 'reset'
type OtpStep = 'phone' | 'code'
type ResetStep = 'ask' | 'confirm'

interface LoginFields {
  phone?: string
  otpCode?: string
  identifier?: string
  password?: string
  resetCode?: string
  newPassword?: string
}

const MIN_PASSWORD = 8

export function LoginPage() {
  const message = usePageMessage()
  const navigate = useNavigate()
  const [form] = Form.useForm<LoginFields>()
  const [mode, setMode] = useState<Mode>('otp')
  const [otpStep, setOtpStep] = useState<OtpStep>('phone')
  const [resetStep, setResetStep] = useState<ResetStep>('ask')
  const [consent, setConsent] = useState(false)
  const { busy, isBusy, run } = useBusyRun(message.error)
  // the number the code was sent to, as normalised at that step
  const [otpPhone, setOtpPhone] = useState('')
  const phoneRef = useRef<InputRef>(null)
  const identifierRef = useRef<InputRef>(null)

  useEffect(() => {
    if (mode === 'otp' && otpStep === 'phone') phoneRef.current?.focus()
    if (mode === 'password') identifierRef.current?.focus()
  }, [mode, otpStep])



  async function completeSignIn(answer: SignInAnswer): Promise<void> {
    useSession.getState().setSession(answer)
    navigate(await landingAfterSignIn())
  }

  function text(name: keyof LoginFields): string {
    const value: unknown = form.getFieldValue(name)
    return typeof value === 'string' ? value : ''
  }

  async function requestCode(): Promise<void> {
    const phone = normalizePhone(text('phone'))
    if (!isValidMobile(phone)) {
      message.warning('شمارهٔ موبایل معتبر وارد کنید (۰۹...)')
      return
    }
    if (!consent) {
      message.warning('برای ادامه باید شرایط استفاده و حریم خصوصی را بپذیرید')
      return
    }
    form.setFieldValue('phone', phone)
    await run('خطا در ارسال کد', async () => {
      await api.requestOtp(phone)
      setOtpPhone(phone)
      message.success('کد ارسال شد')
      setOtpStep('code')
    })
  }

  async function verifyCode(): Promise<void> {
    const code = text('otpCode')
    await run('کد نادرست است', async () => completeSignIn(await api.verifyOtp(otpPhone, code)))
  }

  async function passwordSignIn(): Promise<void> {
    const identifier = text('identifier').trim()
    const password = text('password')
    if (identifier === '' || password === '') {
      message.warning('ایمیل یا شماره و رمز را وارد کنید')
      return
    }
    await run('ورود ممکن نشد', async () =>
      completeSignIn(await api.passwordLogin(signInIdentifier(identifier), password)),
    )
  }

  async function askReset(): Promise<void> {
    const identifier = text('identifier').trim()
    if (identifier === '') {
      message.warning('ایمیل یا شمارهٔ خود را وارد کنید')
      return
    }
    await run('فرستادنِ کد ممکن نشد', async () => {
      await api.requestPasswordReset(signInIdentifier(identifier))
      message.success('اگر حسابی با این نشانی هست، کد فرستاده شد')
      setResetStep('confirm')
    })
  }

  async function confirmReset(): Promise<void> {
    const newPassword = text('newPassword')
    if (Array.from(newPassword).length < MIN_PASSWORD) {
      message.warning('رمز دست‌کم ۸ نویسه باشد')
      return
    }
    const identifier = signInIdentifier(text('identifier'))
    const code = text('resetCode')
    await run('بازیابی ممکن نشد', async () =>
      completeSignIn(await api.confirmPasswordReset(identifier, code, newPassword)),
    )
  }

  function submit(): void {
    if (isBusy()) return
    if (mode === 'otp') void (otpStep === 'phone' ? requestCode() : verifyCode())
    else if (mode === 'password') void passwordSignIn()
    else void (resetStep === 'ask' ? askReset() : confirmReset())
  }

  function chooseMode(next: Mode): void {
    setMode(next)
    setResetStep('ask')
  }

  // a site page opens outside the application (the system browser inside the host)
  function siteLink(url: string) {
    return (event: MouseEvent<HTMLAnchorElement>) => {
      event.preventDefault()
      event.stopPropagation()
      openExternal(url).catch((error: unknown) => message.error(errText(error, 'نشانیِ فایل معتبر نیست')))
    }
  }

  let submitLabel: string
  if (mode === 'otp') submitLabel = otpStep === 'phone' ? 'دریافت کد' : 'ورود'
  else if (mode === 'password') submitLabel = 'ورود'
  else submitLabel = resetStep === 'ask' ? 'فرستادنِ کد' : 'ثبتِ رمز و ورود'

  return (
    <AuthCard title="سوروانل" subtitle="دفتر روزانهٔ کارگاه، در جیب شما">
      <Segmented<'otp' | 'password'>
        block
        style={{ marginBottom: 20 }}
        value={mode === 'otp' ? 'otp' : 'password'}
        onChange={(value) => chooseMode(value)}
        options={[
          { label: 'کد پیامکی', value: 'otp' },
          { label: 'رمز ثابت', value: 'password' },
        ]}
      />
      <Form form={form} layout="vertical" requiredMark={false} onFinish={submit}>
        {mode === 'otp' && (
          <>
            <Form.Item label="شمارهٔ موبایل" name="phone">
              <Input
                ref={phoneRef}
                type="tel"
                inputMode="tel"
                dir="ltr"
                autoComplete="tel"
                placeholder="۰۹۱۲۳۴۵۶۷۸۹"
                disabled={otpStep === 'code'}
              />
            </Form.Item>
            {otpStep === 'phone' ? (
              <Form.Item>
                <Checkbox checked={consent} onChange={(e) => setConsent(e.target.checked)}>
                  <a href={TERMS_URL} target="_blank" rel="noopener noreferrer" onClick={siteLink(TERMS_URL)}>
                    شرایط استفاده
                  </a>
                  {' و'}
                  {' '}
                  <a href={PRIVACY_URL} target="_blank" rel="noopener noreferrer" onClick={siteLink(PRIVACY_URL)}>
                    حریم خصوصی
                  </a>
                  {' را خوانده‌ام و می‌پذیرم'}
                </Checkbox>
              </Form.Item>
            ) : (
              <Form.Item
                label="کد پیامک‌شده"
                name="otpCode"
                rules={[{ required: true, message: 'کد را وارد کنید' }]}
              >
                <Input inputMode="numeric" dir="ltr" autoComplete="one-time-code" />
              </Form.Item>
            )}
          </>
        )}

        {mode === 'password' && (
          <>
            <Form.Item label="ایمیل یا شمارهٔ موبایل" name="identifier">
              <Input ref={identifierRef} dir="ltr" autoComplete="username" />
            </Form.Item>
            <Form.Item label="رمز" name="password" rules={[{ required: true, message: 'رمز را وارد کنید' }]}>
              <Input.Password dir="ltr" autoComplete="current-password" />
            </Form.Item>
          </>
        )}

        {mode === 'reset' && (
          <>
            <Form.Item
              label="ایمیل یا شمارهٔ موبایل"
              name="identifier"
              extra="کد به ایمیلِ تأییدشده می‌رود؛ اگر ایمیلی ثبت نکرده‌اید، پیامک می‌شود."
            >
              <Input dir="ltr" autoComplete="username" disabled={resetStep === 'confirm'} />
            </Form.Item>
            {resetStep === 'confirm' && (
              <>
                <Form.Item label="کد" name="resetCode" rules={[{ required: true, message: 'کد را وارد کنید' }]}>
                  <Input inputMode="numeric" dir="ltr" autoComplete="one-time-code" />
                </Form.Item>
                <Form.Item
                  label="رمزِ تازه (دست‌کم ۸ نویسه)"
                  name="newPassword"
                  rules={[{ required: true, message: 'رمز تازه را وارد کنید' }]}
                >
                  <Input.Password dir="ltr" autoComplete="new-password" />
                </Form.Item>
              </>
            )}
          </>
        )}

        <GradientButton htmlType="submit" block size="large" loading={busy}>
          {submitLabel}
        </GradientButton>
      </Form>

      <div style={{ display: 'flex', flexWrap: 'wrap', justifyContent: 'center', gap: 4, marginTop: 12 }}>
        {mode === 'otp' && otpStep === 'code' && (
          <Button type="link" onClick={() => setOtpStep('phone')}>
            تغییر شماره
          </Button>
        )}
        {mode === 'password' && (
          <Button
            type="link"
            onClick={() => {
              setMode('reset')
              setResetStep('ask')
            }}
          >
            فراموشی رمز
          </Button>
        )}
        {mode === 'reset' && (
          <Button type="link" onClick={() => chooseMode('password')}>
            بازگشت به ورود
          </Button>
        )}
        {mode !== 'reset' && <FeedbackButton labeled type="text" />}
      </div>
    </AuthCard>
  )
}

export default LoginPage
