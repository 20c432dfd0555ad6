// The screen of every path that no route matches, signed in or not.
import { Button, Typography } from 'antd'
import type { ReactNode } from 'react'
import { useNavigate } from 'react-router'
import { brandGradient, cssColor } from '../shell/tokens'
import { LogoMark, SurfaceCard } from '../shell/ui'

export interface StatusScreenProps {
  code: string
  title: string
  text: string
  action: ReactNode
}

/** A centred card with the brand mark, a large code, a title, a line of text and one action. */
export function StatusScreen({ code, title, text, action }: StatusScreenProps) {
  return (
    <div
      style={{
        minHeight: '100vh',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: 16,
        boxSizing: 'border-box',
      }}
    >
      <SurfaceCard style={{ width: '100%', maxWidth: 420, padding: 32, textAlign: 'center' }}>
        <span
          aria-hidden="true"
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            justifyContent: 'center',
            width: 64,
            height: 64,
            borderRadius: 16,
            color: '#ffffff',
            background: brandGradient('225deg'),
          }}
        >
          <LogoMark size={44} />
        </span>
        <div style={{ fontSize: 56, fontWeight: 800, lineHeight: 1.2, marginTop: 16, color: cssColor.brand }}>{code}</div>
        <Typography.Title level={3} style={{ marginTop: 8 }}>
          {title}
        </Typography.Title>
        <Typography.Paragraph type="secondary">{text}</Typography.Paragraph>
        {action}
      </SurfaceCard>
    </div>
  )
}

export function NotFoundPage() {
  const navigate = useNavigate()
  return (
    <StatusScreen
      code="۴۰۴"
      title="صفحه پیدا نشد"
      text="نشانی‌ای که باز کردید وجود ندارد یا جابه‌جا شده است."
      action={
        <Button type="primary" onClick={() => navigate('/')}>
          بازگشت به خانه
        </Button>
      }
    />
  )
}

export default NotFoundPage
