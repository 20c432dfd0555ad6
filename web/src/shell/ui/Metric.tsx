import type { ReactNode } from 'react'
import { toPersianDigits } from '../../data/jalali'
import { cssBg, cssColor, type Tone } from '../tokens'
import './ui.css'

export interface MetricItem {
  label: string
  /** 0 gives the empty look. */
  value: number
  tone?: Tone
  icon?: ReactNode
}

export function MetricTile({ item }: { item: MetricItem }) {
  const { label, value, tone, icon } = item
  if (value === 0) {
    return (
      <div className="qel-metric qel-metric--empty">
        <div className="qel-metric-value">
          {icon != null ? <span className="qel-metric-icon">{icon}</span> : null}
          {toPersianDigits(value)}
        </div>
        <div className="qel-metric-label">{label}</div>
      </div>
    )
  }
  const accent = tone ? cssColor[tone] : cssColor.brand
  return (
    <div
      className="qel-metric"
      style={{
        background: tone ? cssBg[tone] : cssColor.fill,
        borderColor: `color-mix(in srgb, ${accent} 35%, transparent)`,
      }}
    >
      <span className="qel-metric-bar" style={{ background: accent }} />
      <div className="qel-metric-value" style={tone ? { color: accent } : undefined}>
        {icon != null ? (
          <span className="qel-metric-icon" style={{ color: accent }}>
            {icon}
          </span>
        ) : null}
        {toPersianDigits(value)}
      </div>
      <div className="qel-metric-label">{label}</div>
    </div>
  )
}

export interface MetricGridProps {
  items: readonly MetricItem[]
  columns?: number
}

export function MetricGrid({ items, columns = 3 }: MetricGridProps) {
  return (
    <div className="qel-metric-grid" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
      {items.map((item) => (
        <MetricTile key={item.label} item={item} />
      ))}
    </div>
  )
}
