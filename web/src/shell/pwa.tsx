import { useState } from 'react'
import { Alert } from 'antd'
import { isDesktop } from './platform'

export const INSTALL_HINT_KEY = 'qel_install_hint_dismissed'

/**
 * Registers the generated service worker, outside the desktop host only.
 * A first installation calls `onOfflineReady`; a newer version takes over and
 * the page reloads itself, so no page runs against a newer cache.
 */
export async function registerServiceWorker(onOfflineReady?: () => void): Promise<void> {
  if (isDesktop) return
  if (typeof navigator === 'undefined' || !('serviceWorker' in navigator)) return
  let reloading = false
  const reload = () => {
    if (reloading) return
    reloading = true
    window.location.reload()
  }
  try {
    // A new version can take over while the registration below is still pending (the browser
    // checks for updates on every navigation), before the helper listens: a controlled page
    // whose controller changes is running against a newer cache either way.
    const controlled = Boolean(navigator.serviceWorker.controller)
    navigator.serviceWorker.addEventListener('controllerchange', () => {
      if (controlled) reload()
    })
    const { Workbox } = await import('workbox-window')
    const wb = new Workbox('/sw.js', { scope: '/', type: 'classic' })
    wb.addEventListener('activated', (event) => {
      if (event.isUpdate || event.isExternal) reload()
    })
    wb.addEventListener('installed', (event) => {
      // A worker found later by this page, or installed by another tab, is an update too.
      if (!event.isUpdate && !event.isExternal) onOfflineReady?.()
    })
    await wb.register({ immediate: true })
  } catch {
    // Without a worker the application still works online.
  }
}

export interface DeviceInfo {
  userAgent: string
  maxTouchPoints: number
}

function currentDevice(): DeviceInfo {
  if (typeof navigator === 'undefined') return { userAgent: '', maxTouchPoints: 0 }
  return { userAgent: navigator.userAgent ?? '', maxTouchPoints: navigator.maxTouchPoints ?? 0 }
}

/** iPhone, iPad or iPod, including an iPad that presents itself as a Mac. */
export function isIosDevice(device: DeviceInfo = currentDevice()): boolean {
  const ua = device.userAgent
  if (/iPad|iPhone|iPod/.test(ua)) return true
  return ua.includes('Macintosh') && device.maxTouchPoints > 1
}

export function isStandalone(): boolean {
  if (typeof window === 'undefined') return false
  try {
    if (typeof window.matchMedia === 'function' && window.matchMedia('(display-mode: standalone)').matches) return true
  } catch {
    // no media queries: fall through to the iOS flag
  }
  return (navigator as Navigator & { standalone?: boolean }).standalone === true
}

function hintDismissed(): boolean {
  try {
    return window.localStorage.getItem(INSTALL_HINT_KEY) !== null
  } catch {
    return false
  }
}

/** One-time hint on iPhones and iPads, which install only through Safari's share menu. */
export function IosInstallHint() {
  const [visible, setVisible] = useState(() => isIosDevice() && !isStandalone() && !hintDismissed())
  if (!visible) return null
  return (
    <Alert
      type="info"
      showIcon
      closable={{
        onClose: () => {
          try {
            window.localStorage.setItem(INSTALL_HINT_KEY, '1')
          } catch {
            // the hint then shows again on the next visit
          }
          setVisible(false)
        },
      }}
      style={{ marginBottom: 12 }}
      title="سوروانل را روی آیفون نصب کنید"
      description="در سافاری دکمهٔ «اشتراک‌گذاری» را بزنید و «افزودن به صفحهٔ اصلی» را انتخاب کنید. پس از نصب، اپ آفلاین هم کار می‌کند و ثبت‌های شما در صف می‌ماند تا شبکه برگردد."
    />
  )
}
