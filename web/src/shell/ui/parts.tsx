import { ArrowLeftOutlined } from '@ant-design/icons'
import { Button, type ButtonProps } from 'antd'
import type { CSSProperties, ReactNode } from 'react'
import { cssBg, cssColor, type Tone } from '../tokens'
import './ui.css'

export interface PillProps {
  label: ReactNode
  tone: Tone
  icon?: ReactNode
  /** Glass look for use on the brand gradient. */
  onGradient?: boolean
}

export function Pill({ label, tone, icon, onGradient = false }: PillProps) {
  const dot = (
    <span className="qel-pill-dot" style={{ background: onGradient ? cssColor[tone] : 'currentColor' }} />
  )
  return (
    <span
      className={onGradient ? 'qel-pill qel-pill--glass' : 'qel-pill'}
      style={onGradient ? undefined : { color: cssColor[tone], background: cssBg[tone] }}
    >
      {icon ?? dot}
      {label}
    </span>
  )
}

export interface NoteProps {
  tone: Tone
  icon?: ReactNode
  children?: ReactNode
  action?: ReactNode
}

export function Note({ tone, icon, children, action }: NoteProps) {
  return (
    <div className="qel-note" style={{ background: cssBg[tone], boxShadow: `inset -4px 0 0 ${cssColor[tone]}` }}>
      {icon != null ? (
        <span className="qel-note-icon" style={{ color: cssColor[tone] }}>
          {icon}
        </span>
      ) : null}
      <div className="qel-note-body">{children}</div>
      {action != null ? <div className="qel-note-action">{action}</div> : null}
    </div>
  )
}

export function SurfaceCard({ children, style }: { children?: ReactNode; style?: CSSProperties }) {
  return (
    <div className="qel-surface" style={style}>
      {children}
    </div>
  )
}

/** The kit's primary button on the brand gradient. */
export function GradientButton({ className, ...props }: ButtonProps) {
  return <Button type="primary" {...props} className={className ? `qel-gradient-btn ${className}` : 'qel-gradient-btn'} />
}

export interface ActionRowProps {
  icon?: ReactNode
  title: ReactNode
  subtitle?: ReactNode
  onClick?: () => void
}

export function ActionRow({ icon, title, subtitle, onClick }: ActionRowProps) {
  return (
    <button type="button" className="qel-row" onClick={onClick}>
      <span className="qel-row-icon">{icon}</span>
      <span className="qel-row-text">
        <span className="qel-row-title">{title}</span>
        {subtitle != null ? <span className="qel-row-subtitle">{subtitle}</span> : null}
      </span>
      <ArrowLeftOutlined className="qel-row-arrow" />
    </button>
  )
}
