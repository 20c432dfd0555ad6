import { ArrowLeftOutlined } from '@ant-design/icons'
import type { ReactNode } from 'react'
import { Link } from 'react-router'
import { toPersianDigits } from '../../data/jalali'
import { cssBg, cssColor, type Tone } from '../tokens'
import './ui.css'

export interface KpiCardProps {
  label: ReactNode
  value: number | string
  tone?: Tone
  hint?: ReactNode
  icon?: ReactNode
  /** Route the whole tile links to. */
  to?: string
}

export function KpiCard({ label, value, tone, hint, icon, to }: KpiCardProps) {
  const body = (
    <>
      {icon != null ? (
        <span
          className="qel-kpi-icon"
          style={{ background: tone ? cssBg[tone] : cssColor.fill, color: tone ? cssColor[tone] : cssColor.muted }}
        >
          {icon}
        </span>
      ) : null}
      <span className="qel-kpi-text">
        <span className="qel-kpi-label">{label}</span>
        <span className="qel-kpi-value" style={tone ? { color: cssColor[tone] } : undefined}>
          {typeof value === 'number' ? toPersianDigits(value) : value}
        </span>
        {hint != null ? (
          <span className="qel-kpi-hint" style={{ color: tone ? cssColor[tone] : cssColor.muted }}>
            {hint}
          </span>
        ) : null}
      </span>
      {to !== undefined ? <ArrowLeftOutlined className="qel-kpi-arrow" /> : null}
    </>
  )
  if (to !== undefined) {
    return (
      <Link to={to} className="qel-kpi qel-kpi--link">
        {body}
      </Link>
    )
  }
  return <div className="qel-kpi">{body}</div>
}
