import type { CSSProperties, ReactNode } from 'react'
import { brandGradient } from '../tokens'
import './ui.css'

/** A building with a tower crane and a lower block beside it, in a 48 x 48 view box. */
export const BRAND_MARK_PATH =
  'M4 41.5H40.5V43.5H4ZM6.5 26H16.3V30.2H6.5ZM6.5 31.4H16.3V35.6H6.5ZM6.5 36.8H16.3V41.5H6.5ZM17.5 13H19.5V41.5H17.5ZM26.5 13H28.5V41.5H26.5ZM22.5 13H23.5V41.5H22.5ZM17.5 13H28.5V15.5H17.5ZM17.5 18.1H28.5V20.6H17.5ZM17.5 23.2H28.5V25.7H17.5ZM17.5 28.3H28.5V30.8H17.5ZM17.5 33.4H28.5V41.5H17.5ZM29.7 29H35.4V33.6H29.7ZM29.7 34.8H35.4V41.5H29.7ZM36.6 8.5H40V41.5H36.6ZM11 8.5H36.6V10.7H11ZM40 8.5H45V10.7H40ZM42 10.7H45V13.8H42ZM36.6 8.5L40 8.5L38.3 3ZM38.19 2.86L11.49 8.46L11.71 9.54L38.41 3.94ZM37.93 3.81L44.23 9.41L44.97 8.59L38.67 2.99ZM12.9 10.7H13.9V17H12.9ZM11.2 17H15.6V20.4H11.2Z'

export function LogoMark({ size, style }: { size: number; style?: CSSProperties }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 48 48"
      fill="currentColor"
      aria-hidden="true"
      focusable="false"
      style={style}
    >
      <path d={BRAND_MARK_PATH} />
    </svg>
  )
}

export function BrandBadge({ size = 30 }: { size?: number }) {
  return (
    <span
      className="qel-brand-badge"
      aria-hidden="true"
      style={{ width: size, height: size, background: brandGradient('225deg') }}
    >
      <LogoMark size={Math.round(size * 0.88)} />
    </span>
  )
}

export function BrandHeader({ title, subtitle }: { title: ReactNode; subtitle?: ReactNode }) {
  return (
    <div className="qel-gradient-header qel-brand-header">
      <span className="qel-brand-glass">
        <LogoMark size={44} />
      </span>
      <h1 className="qel-brand-title">{title}</h1>
      {subtitle != null ? <div className="qel-brand-subtitle">{subtitle}</div> : null}
    </div>
  )
}
