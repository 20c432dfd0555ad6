// The header tag that tells the user where the device's changes stand.
import { CloudUploadOutlined, DisconnectOutlined, SyncOutlined } from '@ant-design/icons'
import { Tag, Tooltip } from 'antd'
import type { ReactNode } from 'react'
import { useSyncStatus } from './offlineHooks'
import type { SyncStatus } from './sync'

const countFormat = new Intl.NumberFormat('fa-IR')

/** A count in Persian digits with the Persian thousands separator. */
function count(n: number): string {
  return countFormat.format(n)
}

interface TagView {
  text: string
  icon: ReactNode
  color: 'warning' | 'processing' | 'error' | 'default'
  tooltip: string | null
}

// The first row that applies wins.
function tagView(s: SyncStatus): TagView | null {
  if (!s.online) {
    return {
      text: s.pending > 0 ? `آفلاین (${count(s.pending)})` : 'آفلاین',
      icon: <DisconnectOutlined />,
      color: 'warning',
      tooltip: 'آفلاین — ' + count(s.pending) + ' مورد در صف ارسال می‌ماند',
    }
  }
  if (s.phase === 'running') {
    return { text: 'در حال همگام‌سازی', icon: <SyncOutlined spin />, color: 'processing', tooltip: null }
  }
  if (s.pending > 0) {
    return {
      text: count(s.pending) + ' در صف',
      icon: <CloudUploadOutlined />,
      color: s.lastError ? 'error' : 'default',
      tooltip: s.lastError || 'در حال ارسال به سرور',
    }
  }
  if (s.lastError) return { text: 'خطای همگام‌سازی', icon: null, color: 'error', tooltip: s.lastError }
  return null
}

export function SyncStatusTag() {
  const view = tagView(useSyncStatus())
  if (view === null) return null
  const tag = (
    <Tag color={view.color} icon={view.icon ?? undefined}>
      {view.text}
    </Tag>
  )
  return view.tooltip === null ? tag : <Tooltip title={view.tooltip}>{tag}</Tooltip>
}
