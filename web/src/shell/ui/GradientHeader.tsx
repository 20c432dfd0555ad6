import type { ReactNode } from 'react'
import { toPersianDigits } from '../../data/jalali'
import './ui.css'

const RING_RADIUS = 39
export const RING_CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS

/** Share of the ring to draw, clamped to 0...1 (nothing for a total of 0). */
export function ringFraction(filled: number, total: number): number {
  if (!(total > 0) || !Number.isFinite(filled)) return 0
  return Math.min(1, Math.max(0, filled / total))
}

export interface CompletenessRingProps {
  filled: number
  total: number
}

export function CompletenessRing({ filled, total }: CompletenessRingProps) {
  const fraction = ringFraction(filled, total)
  return (
    <div className="qel-ring">
      <svg width={86} height={86} viewBox="0 0 86 86" aria-hidden="true">
        <circle className="qel-ring-track" cx={43} cy={43} r={RING_RADIUS} fill="none" strokeWidth={8} />
        {/* from the top, counter-clockwise: turn the start to 12 o'clock, then mirror */}
        <circle
          className="qel-ring-arc"
          cx={43}
          cy={43}
          r={RING_RADIUS}
          fill="none"
          strokeWidth={8}
          strokeLinecap="round"
          strokeDasharray={RING_CIRCUMFERENCE}
          strokeDashoffset={RING_CIRCUMFERENCE * (1 - fraction)}
          transform="translate(86 0) scale(-1 1) rotate(-90 43 43)"
          opacity={fraction > 0 ? 1 : 0}
        />
      </svg>
      <div className="qel-ring-center">
        <span className="qel-ring-count">
          {toPersianDigits(filled)}/{toPersianDigits(total)}
        </span>
        <span className="qel-ring-word">بخش</span>
      </div>
    </div>
  )
}

export interface GradientHeaderProps {
  title: ReactNode
  subtitle?: ReactNode
  pill?: ReactNode
  filled?: number
  total?: number
}

export function GradientHeader({ title, subtitle, pill, filled, total }: GradientHeaderProps) {
  return (
    <div className="qel-gradient-header">
      <div className="qel-gh-text">
        <div className="qel-gh-title">{title}</div>
        {pill != null ? <div className="qel-gh-pill">{pill}</div> : null}
        {subtitle != null ? <div className="qel-gh-subtitle">{subtitle}</div> : null}
      </div>
      {filled != null && total != null && total > 0 ? <CompletenessRing filled={filled} total={total} /> : null}
    </div>
  )
}
