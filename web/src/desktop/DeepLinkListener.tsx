// Follows invitation links that reach the desktop host: a cold start's link once, later ones as events.
import { useEffect, useRef } from 'react'
import { useNavigate } from 'react-router'
import { isDesktop } from '../shell/platform'
import { parseDeepLink } from './deepLink'

/** Renders nothing; inside the desktop host it opens the invitation page of an accepted link. */
export function DeepLinkListener() {
  const navigate = useNavigate()
  const navigateRef = useRef(navigate)
  navigateRef.current = navigate

  useEffect(() => {
    if (!isDesktop) return
    let mounted = true
    let stop: (() => void) | null = null
    const follow = (value: unknown) => {
      if (!mounted) return
      const route = parseDeepLink(value)
      if (route !== null) void navigateRef.current(route)
    }
    void (async () => {
      const bridge = await import('./bridge')
      const unlisten = await bridge.listen(bridge.HOST_EVENTS.deepLink, follow)
      if (!mounted) {
        unlisten()
        return
      }
      stop = unlisten
      // asked only now that the listener is in place, so a link sent meanwhile is not missed
      let pending: string | null = null
      try {
        pending = await bridge.takePendingDeepLink()
      } catch {
        pending = null
      }
      if (pending) follow(pending)
    })().catch(() => {})
    return () => {
      mounted = false
      stop?.()
    }
  }, [])

  return null
}

export default DeepLinkListener
