// The header's bell: unread count from the server, a panel to read notifications and follow their links.
import { BellOutlined } from '@ant-design/icons'
import { useQuery, useQueryClient } from '@tanstack/react-query'
import { Badge, Button, Empty, Flex, Popover, Typography } from 'antd'
import { useState } from 'react'
import { useNavigate } from 'react-router'
import { api } from '../data/api'
import { formatDateTime } from './helpers'
import { cssBg, cssColor } from './tokens'

export interface Notification {
  id: string | number
  title: string
  body?: string | null
  /** An in-app path, or nothing. */
  link?: string | null
  read: boolean
  created_at: string
}

export interface NotificationList {
  items: Notification[]
  /** The server's count; the client never counts the items itself. */
  unread: number
}

export const NOTIFICATIONS_KEY = ['notifications'] as const
export const NOTIFICATIONS_POLL_MS = 30_000

/** Only a path of this application is followed: "//host" and "/\host" would leave it. */
export function isInternalPath(link: string | null | undefined): link is string {
  if (typeof link !== 'string') return false
  const text = link.trim()
  return text.startsWith('/') && text[1] !== '/' && text[1] !== '\\'
}

export function NotificationBell() {
  const [open, setOpen] = useState(false)
  const queryClient = useQueryClient()
  const navigate = useNavigate()
  const query = useQuery({
    queryKey: NOTIFICATIONS_KEY,
    queryFn: () => api.listNotifications<NotificationList>(),
    refetchInterval: NOTIFICATIONS_POLL_MS,
    refetchIntervalInBackground: false,
    refetchOnWindowFocus: true,
  })
  const items = query.data?.items ?? []
  const unread = query.data?.unread ?? 0

  const refresh = () => queryClient.invalidateQueries({ queryKey: NOTIFICATIONS_KEY })

  const readAll = async () => {
    try {
      await api.readAllNotifications()
    } catch {
      // not reported; the next poll shows the true state
      return
    }
    await refresh()
  }

  const openItem = async (item: Notification) => {
    if (!item.read) {
      try {
        await api.readNotification(item.id)
      } catch {
        // the link is followed anyway; the next refresh shows the row's true state
      }
    }
    setOpen(false)
    void refresh()
    if (isInternalPath(item.link)) navigate(item.link.trim())
  }

  const panel = (
    <div style={{ width: 340, maxWidth: '90vw' }}>
      <Flex justify="space-between" align="center" style={{ marginBottom: 8 }}>
        <Typography.Text strong>اعلان‌ها</Typography.Text>
        {unread > 0 && (
          <Button type="link" size="small" onClick={() => void readAll()}>
            خواندنِ همه
          </Button>
        )}
      </Flex>
      {items.length === 0 ? (
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="اعلانی نیست" />
      ) : (
        <div role="list" style={{ maxHeight: 360, overflowY: 'auto' }}>
          {items.map((item) => (
            <div
              key={String(item.id)}
              role="listitem"
              data-unread={!item.read}
              onClick={() => void openItem(item)}
              style={{
                cursor: 'pointer',
                padding: item.read ? '6px 0' : '6px 8px',
                borderRadius: item.read ? undefined : 6,
                background: item.read ? undefined : cssBg.info,
                borderBottom: `1px solid ${cssColor.line}`,
              }}
            >
              <div style={{ fontSize: 13, fontWeight: item.read ? 400 : 600 }}>{item.title}</div>
              <div style={{ fontSize: 11, color: cssColor.muted }}>
                {item.body ? item.body + ' · ' : ''}
                {formatDateTime(item.created_at)}
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  )

  return (
    <Popover content={panel} trigger="click" placement="bottomLeft" open={open} onOpenChange={setOpen}>
      <Button type="text" aria-label="اعلان‌ها">
        <Badge count={unread} size="small" offset={[-2, 4]}>
          <BellOutlined style={{ fontSize: 18 }} />
        </Badge>
      </Button>
    </Popover>
  )
}

export default NotificationBell
