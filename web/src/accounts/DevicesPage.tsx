// The user's signed-in devices, with sign-out of one device or of all of them.
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { App, Button, Empty, Modal, Skeleton, Tag, Typography } from 'antd'
import { useState } from 'react'
import { useNavigate } from 'react-router'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { toPersianDigits } from '../data/jalali'
import { logout } from '../data/logout'
import { formatDateTime } from '../shell/helpers'
import { SurfaceCard } from '../shell/ui'

/** One signed-in device (a server session). */
export interface DeviceSession {
  id: string
  device_label?: string | null
  platform?: string | null
  created_at: string
  last_used_at?: string | null
}

export const DEVICE_PLATFORM_LABELS: Readonly<Record<string, string>> = {
  web: 'مرورگر',
  android: 'اندروید',
  ios: 'آیاواس',
  windows: 'ویندوز',
}

/** A platform code the table does not know is shown as it is. */
export function platformLabel(code: string): string {
  return Object.hasOwn(DEVICE_PLATFORM_LABELS, code) ? (DEVICE_PLATFORM_LABELS[code] ?? code) : code
}

function deviceName(session: DeviceSession): string {
  return session.device_label || 'دستگاهِ بی‌نام'
}

export function DevicesPage() {
  const { message } = App.useApp()
  const navigate = useNavigate()
  const queryClient = useQueryClient()
  const sessions = useQuery({
    queryKey: ['sessions'],
    queryFn: async () => {
      const answer = await api.sessions<{ sessions?: DeviceSession[] }>()
      return Array.isArray(answer?.sessions) ? answer.sessions : []
    },
  })
  const [revoking, setRevoking] = useState<DeviceSession | null>(null)
  const [revokeBusy, setRevokeBusy] = useState(false)
  const [allOpen, setAllOpen] = useState(false)
  const [allBusy, setAllBusy] = useState(false)

  async function revoke(): Promise<void> {
    if (!revoking || revokeBusy) return
    setRevokeBusy(true)
    try {
      await api.revokeSession(revoking.id)
      message.success('نشستِ آن دستگاه بسته شد')
      void queryClient.invalidateQueries({ queryKey: ['sessions'] })
      setRevoking(null)
    } catch (failure) {
      message.error(errText(failure, 'بستنِ نشست انجام نشد'))
    } finally {
      setRevokeBusy(false)
    }
  }

  async function signOutEverywhere(): Promise<void> {
    if (allBusy) return
    setAllBusy(true)
    try {
      await api.logoutAll()
    } catch (failure) {
      message.error(errText(failure, 'نشست‌ها بسته نشدند — اتصال را بررسی کنید'))
      setAllBusy(false)
      setAllOpen(false)
      return
    }
    // the server has closed every sign-in; the user agreed to lose this browser's unsent work
    try {
      await logout()
    } finally {
      setAllBusy(false)
      setAllOpen(false)
    }
  }

  const list = sessions.isError ? [] : (sessions.data ?? [])

  let body
  if (sessions.isPending) body = <Skeleton active />
  else if (sessions.isError) body = <Empty description="فهرستِ دستگاه‌ها دریافت نشد — این صفحه به اینترنت نیاز دارد" />
  else if (list.length === 0) body = <Empty description="نشستِ فعالی یافت نشد" />
  else {
    body = (
      <div style={{ display: 'flex', flexDirection: 'column' }}>
        {list.map((session, i) => (
          <div
            key={session.id}
            data-testid="device-row"
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 12,
              padding: '12px 4px',
              borderTop: i === 0 ? undefined : '1px solid var(--qel-line)',
            }}
          >
            <div style={{ flex: 1, minWidth: 0 }}>
              <div style={{ fontWeight: 600, marginBottom: 4 }}>
                {deviceName(session)}
                {session.platform && <Tag style={{ marginInlineStart: 8 }}>{platformLabel(session.platform)}</Tag>}
              </div>
              <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                {'آخرین استفاده: ' + formatDateTime(session.last_used_at || session.created_at) + ' · ' +
                  'ورود: ' + formatDateTime(session.created_at)}
              </Typography.Text>
            </div>
            <Button
              type="link"
              danger
              loading={revokeBusy && revoking?.id === session.id}
              onClick={() => setRevoking(session)}
            >
              خروجِ این دستگاه
            </Button>
          </div>
        ))}
      </div>
    )
  }

  return (
    <div style={{ maxWidth: 760, margin: '0 auto', padding: '24px 16px' }}>
      <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 8, marginBottom: 8 }}>
        <Typography.Title level={3} style={{ margin: 0, flex: 1 }}>
          دستگاه‌های من
        </Typography.Title>
        <Button onClick={() => navigate('/')}>پروژه‌های من</Button>
      </div>
      <Typography.Paragraph type="secondary">
        دستگاه‌هایی که الان با حسابِ شما وارد هستند. اگر گوشی یا لپ‌تاپی گم شده، همین‌جا از حساب خارجش کنید. این مرورگر هم در فهرست هست.
      </Typography.Paragraph>

      <SurfaceCard style={{ padding: 16 }}>{body}</SurfaceCard>

      {list.length > 0 && (
        <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 12, marginTop: 16 }}>
          <Typography.Text type="secondary" style={{ flex: 1 }}>
            {toPersianDigits(list.length) + ' دستگاهِ وارد'}
          </Typography.Text>
          <Button danger onClick={() => setAllOpen(true)}>
            خروج از همهٔ دستگاه‌ها
          </Button>
        </div>
      )}

      <Modal
        open={revoking !== null}
        title="خروجِ این دستگاه"
        okText="خروجِ دستگاه"
        cancelText="انصراف"
        okButtonProps={{ danger: true }}
        confirmLoading={revokeBusy}
        onOk={() => void revoke()}
        onCancel={() => {
          if (!revokeBusy) setRevoking(null)
        }}
      >
        {revoking && (
          <Typography.Paragraph style={{ whiteSpace: 'pre-line' }}>
            {'«' + deviceName(revoking) + '» از حساب خارج می‌شود.' + '\n' +
              'اگر همان دستگاهی باشد که الان با آن کار می‌کنید، تا نیم‌ساعتِ دیگر از برنامه بیرون می‌افتید.'}
          </Typography.Paragraph>
        )}
      </Modal>

      <Modal
        open={allOpen}
        title="خروج از همهٔ دستگاه‌ها"
        okText="خروج از همه"
        cancelText="انصراف"
        okButtonProps={{ danger: true }}
        confirmLoading={allBusy}
        onOk={() => void signOutEverywhere()}
        onCancel={() => {
          if (!allBusy) setAllOpen(false)
        }}
      >
        <Typography.Paragraph>
          همهٔ نشست‌ها — از جمله همین مرورگر — بسته می‌شوند و باید دوباره با کدِ پیامکی وارد شوید.
        </Typography.Paragraph>
        <Typography.Paragraph>
          <strong>ابطال فوری نیست:</strong>
          {' دستگاهِ دیگری که همین حالا باز است، تا حداکثر نیم‌ساعت هنوز کار می‌کند و بعد بیرون می‌افتد.'}
        </Typography.Paragraph>
        <Typography.Paragraph>کارِ ارسال‌نشدهٔ این مرورگر هم پاک می‌شود.</Typography.Paragraph>
      </Modal>
    </div>
  )
}

export default DevicesPage
