import type { ReactNode } from 'react'
import { BrandHeader, SurfaceCard } from '../shell/ui'

/** The centred card that the sign-in and invitation pages share. */
export function AuthCard({ title, subtitle, children }: { title: string, subtitle: string, children: ReactNode }) {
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
      <SurfaceCard style={{ width: '100%', maxWidth: 420 }}>
        <BrandHeader title={title} subtitle={subtitle} />
        <div style={{ padding: 24 }}>{children}</div>
      </SurfaceCard>
    </div>
  )
}
