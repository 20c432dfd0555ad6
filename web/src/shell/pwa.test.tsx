import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const host = vi.hoisted(() => ({ desktop: false }))
vi.mock('./platform', () => ({
  get isDesktop() {
    return host.desktop
  },
}))

type Handler = (e: { isUpdate?: boolean; isExternal?: boolean }) => void

const wb = vi.hoisted(() => ({
  created: [] as Array<{ url: string; options: unknown; registerArgs?: unknown; handlers: Map<string, Handler[]> }>,
  failRegister: false,
}))

vi.mock('workbox-window', () => ({
  Workbox: class {
    entry: (typeof wb.created)[number]
    constructor(url: string, options: unknown) {
      this.entry = { url, options, handlers: new Map() }
      wb.created.push(this.entry)
    }
    addEventListener(type: string, h: Handler) {
      this.entry.handlers.set(type, [...(this.entry.handlers.get(type) ?? []), h])
    }
    register(args: unknown) {
      this.entry.registerArgs = args
      return wb.failRegister ? Promise.reject(new Error('blocked')) : Promise.resolve({})
    }
  },
}))

import { INSTALL_HINT_KEY, IosInstallHint, isIosDevice, isStandalone, registerServiceWorker } from './pwa'

function emit(type: string, event: { isUpdate?: boolean; isExternal?: boolean }) {
  for (const h of wb.created[0]?.handlers.get(type) ?? []) h(event)
}

/** A service-worker container; `controlled` says whether a worker served this page. */
function setServiceWorkerSupport(on: boolean, controlled = false) {
  if (!on) {
    delete (navigator as { serviceWorker?: unknown }).serviceWorker
    return
  }
  const container = Object.assign(new EventTarget(), { controller: controlled ? {} : null })
  Object.defineProperty(navigator, 'serviceWorker', { value: container, configurable: true })
}

function controllerChange() {
  navigator.serviceWorker.dispatchEvent(new Event('controllerchange'))
}

function setMedia(standalone: boolean) {
  window.matchMedia = ((q: string) => ({ matches: standalone && q === '(display-mode: standalone)' })) as unknown as typeof window.matchMedia
}

function setDevice(userAgent: string, maxTouchPoints = 0) {
  Object.defineProperty(navigator, 'userAgent', { value: userAgent, configurable: true })
  Object.defineProperty(navigator, 'maxTouchPoints', { value: maxTouchPoints, configurable: true })
}

const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 Version/17.4 Mobile/15E148 Safari/604.1'
const IPAD_AS_MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/17.4 Safari/605.1.15'
const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/124.0 Mobile Safari/537.36'
const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/124.0 Safari/537.36'

describe('registerServiceWorker', () => {
  let reload: ReturnType<typeof vi.fn>
  beforeEach(() => {
    wb.created.length = 0
    wb.failRegister = false
    host.desktop = false
    setServiceWorkerSupport(true)
    reload = vi.fn()
    vi.stubGlobal('location', { reload })
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    setServiceWorkerSupport(false)
  })

  it('registers nothing inside the desktop host', async () => {
    host.desktop = true
    await registerServiceWorker(vi.fn())
    expect(wb.created).toHaveLength(0)
  })

  it('does nothing without service-worker support', async () => {
    setServiceWorkerSupport(false)
    await registerServiceWorker(vi.fn())
    expect(wb.created).toHaveLength(0)
  })

  it('registers /sw.js at once as a classic script for the whole scope', async () => {
    await registerServiceWorker()
    expect(wb.created).toHaveLength(1)
    expect(wb.created[0]).toMatchObject({ url: '/sw.js', options: { scope: '/', type: 'classic' }, registerArgs: { immediate: true } })
  })

  it('tells a first installation from an update', async () => {
    const ready = vi.fn()
    await registerServiceWorker(ready)
    emit('installed', {})
    emit('activated', {})
    expect(ready).toHaveBeenCalledTimes(1)
    expect(reload).not.toHaveBeenCalled()
  })

  it.each([
    ['an update of this page', { isUpdate: true }],
    ['a worker installed by another tab', { isExternal: true }],
  ])('reloads without asking for %s', async (_, event) => {
    const ready = vi.fn()
    await registerServiceWorker(ready)
    emit('installed', event)
    expect(reload).not.toHaveBeenCalled()
    emit('activated', event)
    expect(reload).toHaveBeenCalledTimes(1)
    expect(ready).not.toHaveBeenCalled()
  })

  it('reloads once when a newer worker takes over a controlled page, even before the helper hears of it', async () => {
    setServiceWorkerSupport(true, true)
    await registerServiceWorker(vi.fn())
    controllerChange()
    expect(reload).toHaveBeenCalledTimes(1)
    emit('activated', { isUpdate: true })
    expect(reload).toHaveBeenCalledTimes(1)
  })

  it('does not reload when the first worker claims a page it did not serve', async () => {
    const ready = vi.fn()
    await registerServiceWorker(ready)
    emit('installed', {})
    controllerChange()
    emit('activated', {})
    expect(reload).not.toHaveBeenCalled()
    expect(ready).toHaveBeenCalledTimes(1)
  })

  it('ignores a failed registration', async () => {
    wb.failRegister = true
    await expect(registerServiceWorker(vi.fn())).resolves.toBeUndefined()
  })
})

describe('install hint', () => {
  afterEach(() => {
    cleanup()
    localStorage.clear()
    delete (navigator as { standalone?: boolean }).standalone
  })

  it.each([
    [IPHONE, 0, true],
    ['Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)', 5, true],
    ['Mozilla/5.0 (iPod touch; CPU iPhone OS 15_0 like Mac OS X)', 0, true],
    [IPAD_AS_MAC, 5, true],
    [IPAD_AS_MAC, 1, false],
    [IPAD_AS_MAC, 0, false],
    [ANDROID, 5, false],
    [WINDOWS, 10, false],
  ])('isIosDevice(%s, %i touch points) = %s', (userAgent, maxTouchPoints, want) => {
    expect(isIosDevice({ userAgent, maxTouchPoints })).toBe(want)
  })

  it('counts the display mode or the iOS flag as standalone', () => {
    setMedia(false)
    expect(isStandalone()).toBe(false)
    setMedia(true)
    expect(isStandalone()).toBe(true)
    setMedia(false)
    Object.defineProperty(navigator, 'standalone', { value: true, configurable: true })
    expect(isStandalone()).toBe(true)
  })

  it.each([
    ['an iPhone in the browser', IPHONE, false, null, true],
    ['the installed app', IPHONE, true, null, false],
    ['a closed hint', IPHONE, false, '1', false],
    ['Android', ANDROID, false, null, false],
  ])('shows on %s: %s', (_, ua, standalone, dismissed, shown) => {
    setDevice(ua, 0)
    setMedia(standalone)
    if (dismissed) localStorage.setItem(INSTALL_HINT_KEY, dismissed)
    render(<IosInstallHint />)
    expect(screen.queryByText('سوروانل را روی آیفون نصب کنید') !== null).toBe(shown)
  })

  it('remembers a close for good', () => {
    setDevice(IPHONE, 0)
    setMedia(false)
    render(<IosInstallHint />)
    fireEvent.click(screen.getByRole('button', { name: /close|بستن/i }))
    expect(localStorage.getItem(INSTALL_HINT_KEY)).toBe('1')
    expect(screen.queryByText('سوروانل را روی آیفون نصب کنید')).toBeNull()
    cleanup()
    render(<IosInstallHint />)
    expect(screen.queryByText('سوروانل را روی آیفون نصب کنید')).toBeNull()
  })
})
