// New unread notifications of the signed-in user as system notifications, inside the desktop host.
import { useQuery } from '@tanstack/react-query'
import { useEffect, useRef } from 'react'
import { api } from '../data/api'
import {
  NOTIFICATIONS_KEY,
  NOTIFICATIONS_POLL_MS,
  type Notification,
  type NotificationList,
} from '../shell/NotificationsBell'
import { isDesktop } from '../shell/platform'

async function askPermission(): Promise<boolean> {
  try {
    const bridge = await import('./bridge')
    if (await bridge.isPermissionGranted()) return true
    return (await bridge.requestPermission()) === 'granted'
  } catch {
    return false
  }
}

async function notifyAll(items: Notification[]): Promise<void> {
  const bridge = await import('./bridge')
  for (const item of items) {
    try {
      await bridge.sendNotification(item.title, item.body ?? null)
    } catch {
      // a notification the system refused is not retried
    }
  }
}

/** Renders nothing; shares the bell's cached answer, so it adds no request of its own. */
export function NotificationToaster() {
  const query = useQuery({
    queryKey: NOTIFICATIONS_KEY,
    queryFn: () => api.listNotifications<NotificationList>(),
    refetchInterval: NOTIFICATIONS_POLL_MS,
    refetchIntervalInBackground: false,
    refetchOnWindowFocus: true,
    enabled: isDesktop,
  })
  // for this mount only: after mounting again the first answer fills the set afresh
  const seen = useRef<Set<string>>(new Set())
  const initialised = useRef(false)
  const permitted = useRef(false)
  const asked = useRef(false)

  useEffect(() => {
    if (!isDesktop || asked.current) return
    asked.current = true
    void askPermission().then((yes) => {
      permitted.current = yes
    })
  }, [])

  const data = query.data
  useEffect(() => {
    if (!isDesktop || !data || !Array.isArray(data.items)) return
    const before = seen.current
    const next = new Set(before)
    const fresh: Notification[] = []
    for (const item of data.items) {
      const id = String(item.id)
      if (initialised.current && !item.read && !next.has(id)) fresh.push(item)
      next.add(id)
    }
    seen.current = next
    if (!initialised.current) {
      // what existed before this mount is never shown
      initialised.current = true
      return
    }
    if (!permitted.current || fresh.length === 0) return
    void notifyAll(fresh).catch(() => {})
  }, [data])

  return null
}

export default NotificationToaster
