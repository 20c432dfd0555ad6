// Redeems a project invitation: from an invitation link (/join/:token) or a typed code.
import { App, Button, Form, Input, Spin, Typography } from 'antd'
import { useEffect, useRef, useState } from 'react'
import { useNavigate, useParams } from 'react-router'
import { errText } from '../data/errors'
import { normalizeInviteCode, savePendingInvite, type PendingInvite } from '../data/invite'
import { useSession } from '../data/session'
import { GradientButton, Note } from '../shell/ui'
import { AuthCard } from './AuthCard'
import { firstJoined, inAppPath, redeem } from './signIn'

const MIN_CODE = 4
const MAX_TYPED = 16

export function JoinPage() {
  const { message } = App.useApp()
  const navigate = useNavigate()
  const { token } = useParams<{ token?: string }>()
  const signedIn = useSession((s) => Boolean(s.token))
  const [code, setCode] = useState('')
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const busyRef = useRef(false)
  // the path token already taken care of, so a repeated effect does not redeem it twice
  const handledToken = useRef<string | null>(null)

  async function redeemInvite(invite: PendingInvite): Promise<void> {
    if (busyRef.current) return
    busyRef.current = true
    setBusy(true)
    setError(null)
    try {
      const first = firstJoined(await redeem(invite))
      if (first) {
        message.success(`به پروژهٔ «${first.project_name ?? ''}» پیوستید`)
        navigate(inAppPath(first.link), { replace: true })
      } else {
        setError('دعوتی برای شما پیدا نشد')
      }
    } catch (failure) {
      setError(errText(failure, 'پذیرشِ دعوت ممکن نشد'))
    } finally {
      busyRef.current = false
      setBusy(false)
    }
  }

  function signInFirst(invite: PendingInvite): void {
    savePendingInvite(invite)
    navigate('/login', { replace: true })
  }

  useEffect(() => {
    if (!token) return
    if (!signedIn) {
      signInFirst({ token })
      return
    }
    if (handledToken.current === token) return
    handledToken.current = token
    void redeemInvite({ token })
    // only the token and the session decide; the handlers are fresh on every render
  }, [token, signedIn])

  function submitCode(): void {
    if (busyRef.current) return
    const normalized = normalizeInviteCode(code)
    if (normalized.length < MIN_CODE) {
      setError('کد دعوت را کامل وارد کنید')
      return
    }
    if (signedIn) void redeemInvite({ code: normalized })
    else signInFirst({ code: normalized })
  }

  const redeemingPath = Boolean(token) && signedIn
  const showForm = !redeemingPath || error !== null

  return (
    <AuthCard title="پیوستن به پروژه" subtitle="کدی که با پیامک برایتان آمده را وارد کنید">
      {redeemingPath && error === null && (
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12, padding: 16 }}>
          <Spin />
          <Typography.Text>در حال پیوستن به پروژه…</Typography.Text>
        </div>
      )}
      {error !== null && <Note tone="danger">{error}</Note>}
      {showForm && (
        <Form layout="vertical" requiredMark={false} onFinish={submitCode}>
          <Form.Item label="کد دعوت" htmlFor="qel-invite-code">
            <Input
              id="qel-invite-code"
              value={code}
              onChange={(e) => setCode(e.target.value)}
              placeholder="مثلاً ABCD2345"
              maxLength={MAX_TYPED}
              autoFocus
              autoComplete="off"
              style={{ textAlign: 'center' }}
            />
          </Form.Item>
          <GradientButton htmlType="submit" block size="large" loading={busy}>
            پیوستن
          </GradientButton>
        </Form>
      )}
      {(!token || !signedIn) && (
        <Typography.Paragraph type="secondary" style={{ marginTop: 16, marginBottom: 0, fontSize: 12 }}>
          {'حروفِ کوچک، فاصله و ارقامِ فارسی اشکالی ندارد — خودش درست می‌شود.'}
          {!signedIn && ' اگر وارد نشده‌اید، ابتدا شمارهٔ موبایلتان را تأیید می‌کنید و بعد خودبه‌خود به پروژه می‌روید.'}
        </Typography.Paragraph>
      )}
      {signedIn && (
        <div style={{ textAlign: 'center', marginTop: 8 }}>
          <Button type="link" onClick={() => navigate('/')}>
            بازگشت به پروژه‌ها
          </Button>
        </div>
      )}
    </AuthCard>
  )
}

export default JoinPage
