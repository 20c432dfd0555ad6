import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { theme as kitTheme } from 'antd'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ThemeProvider, ThemeToggle, buildThemeConfig, readStoredTheme, useTheme } from './theme'

// jsdom has no ResizeObserver; the tooltip's positioning asks for one
vi.stubGlobal(
  'ResizeObserver',
  class {
    observe() {}
    unobserve() {}
    disconnect() {}
  },
)

type Listener = (e: { matches: boolean }) => void

/** A matchMedia answering the scheme and pointer queries, with change events for the pointer. */
function installMedia(system: { dark?: boolean; coarse?: boolean }) {
  const listeners = new Set<Listener>()
  const state = { dark: system.dark ?? false, coarse: system.coarse ?? false }
  window.matchMedia = ((query: string) => ({
    get matches() {
      if (query === '(prefers-color-scheme: dark)') return state.dark
      if (query === '(pointer: coarse)') return state.coarse
      return false
    },
    media: query,
    addEventListener: (_: string, l: Listener) => listeners.add(l),
    removeEventListener: (_: string, l: Listener) => listeners.delete(l),
  })) as unknown as typeof window.matchMedia
  return {
    setCoarse(v: boolean) {
      state.coarse = v
      for (const l of listeners) l({ matches: v })
    },
  }
}

function resetRoot() {
  const root = document.documentElement
  root.removeAttribute('data-theme')
  root.removeAttribute('style')
  document.head.innerHTML = ''
}

function bootScript(): string {
  const html = readFileSync(join(import.meta.dirname, '../../index.html'), 'utf8')
  const m = /<script id="qel-boot-theme">([\s\S]*?)<\/script>/.exec(html)
  if (!m) throw new Error('boot script not found in index.html')
  return m[1]!
}

function themeMetas() {
  for (const media of ['(prefers-color-scheme: light)', '(prefers-color-scheme: dark)']) {
    const meta = document.createElement('meta')
    meta.name = 'theme-color'
    meta.media = media
    meta.content = media.includes('dark') ? '#1b1b21' : '#ffffff'
    document.head.appendChild(meta)
  }
}

beforeEach(() => {
  localStorage.clear()
  resetRoot()
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('boot script', () => {
  it.each([
    ['dark', false, 'dark'],
    ['dark', true, 'dark'],
    ['light', false, 'light'],
    ['light', true, 'light'],
    [null, true, 'dark'],
    [null, false, 'light'],
    ['auto', true, 'dark'],
    ['auto', false, 'light'],
  ])('stored %s with a dark system %s paints %s', (stored, systemDark, want) => {
    if (stored !== null) localStorage.setItem('qel_theme', stored)
    installMedia({ dark: systemDark })
    new Function(bootScript())()
    const root = document.documentElement
    const page = want === 'dark' ? '#131318' : '#f5f5f7'
    expect(root.getAttribute('data-theme')).toBe(want)
    expect(root.style.colorScheme).toBe(want)
    expect(root.style.getPropertyValue('--qel-page')).toBe(page)
    expect(root.style.backgroundColor).toBe(want === 'dark' ? 'rgb(19, 19, 24)' : 'rgb(245, 245, 247)')
  })

  it('falls back to the system when storage throws or media queries are missing', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    installMedia({ dark: true })
    new Function(bootScript())()
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(readStoredTheme()).toBeNull()

    resetRoot()
    // @ts-expect-error a browser without media queries
    window.matchMedia = undefined
    new Function(bootScript())()
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
  })
})

describe('ThemeProvider', () => {
  it('stores the system choice at first mount and keeps it when the system changes', () => {
    installMedia({ dark: true })
    render(<ThemeProvider />)
    expect(localStorage.getItem('qel_theme')).toBe('dark')
    cleanup()
    installMedia({ dark: false })
    render(<ThemeProvider />)
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
  })

  it('overwrites an unknown stored value with the effective mode', () => {
    localStorage.setItem('qel_theme', 'auto')
    installMedia({ dark: false })
    render(<ThemeProvider />)
    expect(localStorage.getItem('qel_theme')).toBe('light')
  })

  it('toggles: storage, variables, theme-color metas and the label all follow', () => {
    installMedia({ dark: false })
    themeMetas()
    render(
      <ThemeProvider>
        <ThemeToggle labeled />
      </ThemeProvider>,
    )
    const root = document.documentElement
    expect(root.style.getPropertyValue('--qel-warning-bg')).toBe('#fff3e0')
    const toDark = screen.getByRole('button', { name: 'نمای تاریک' })
    expect(toDark.textContent).toContain('نمای تاریک')

    fireEvent.click(toDark)
    expect(localStorage.getItem('qel_theme')).toBe('dark')
    expect(root.getAttribute('data-theme')).toBe('dark')
    expect(root.style.colorScheme).toBe('dark')
    expect(root.style.getPropertyValue('--qel-warning-bg')).toBe('#392814')
    expect(root.style.getPropertyValue('--qel-brand')).toBe('#c0c1ff')
    expect(root.style.getPropertyValue('--qel-muted')).not.toBe('')
    const metas = [...document.querySelectorAll('meta[name="theme-color"]')].map((m) => m.getAttribute('content'))
    expect(metas).toEqual(['#1b1b21', '#1b1b21'])

    fireEvent.click(screen.getByRole('button', { name: 'نمای روشن' }))
    expect(localStorage.getItem('qel_theme')).toBe('light')
    expect([...document.querySelectorAll('meta[name="theme-color"]')].map((m) => m.getAttribute('content'))).toEqual([
      '#ffffff',
      '#ffffff',
    ])
  })

  it('keeps an icon-only toggle named by its label', () => {
    installMedia({ dark: true })
    render(
      <ThemeProvider>
        <ThemeToggle />
      </ThemeProvider>,
    )
    const button = screen.getByRole('button', { name: 'نمای روشن' })
    expect(button.textContent).toBe('')
  })

  it('follows the pointer live', () => {
    const media = installMedia({ dark: false, coarse: false })
    let height = 0
    function Probe() {
      height = kitTheme.useToken().token.controlHeight
      return null
    }
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    )
    expect(height).toBe(32)
    act(() => media.setCoarse(true))
    expect(height).toBe(44)
  })

  it('reads light with no-op functions outside a provider', () => {
    let seen: ReturnType<typeof useTheme> | null = null
    function Probe() {
      seen = useTheme()
      return null
    }
    render(<Probe />)
    expect(seen!.mode).toBe('light')
    expect(() => seen!.toggle()).not.toThrow()
  })
})

describe('buildThemeConfig', () => {
  it('sizes controls and menu items for touch', () => {
    expect(buildThemeConfig('light', true).token?.controlHeight).toBe(44)
    expect(buildThemeConfig('light', true).components?.Menu?.itemHeight).toBe(44)
    expect(buildThemeConfig('light').token?.controlHeight).toBe(32)
    expect(buildThemeConfig('light').components?.Menu).toBeUndefined()
  })

  it('lightens only the text-carrying primaries in dark', () => {
    const dark = kitTheme.getDesignToken(buildThemeConfig('dark'))
    expect([dark.colorPrimary, dark.colorPrimaryText, dark.colorPrimaryBorderHover]).toEqual(['#c0c1ff', '#c0c1ff', '#c0c1ff'])
    expect([dark.colorPrimaryHover, dark.colorPrimaryTextHover]).toEqual(['#d0d1ff', '#d0d1ff'])
    expect([dark.colorPrimaryActive, dark.colorPrimaryTextActive]).toEqual(['#a3a4d9', '#a3a4d9'])
    expect(dark.colorBgLayout).toBe('#131318')
    const light = kitTheme.getDesignToken(buildThemeConfig('light'))
    expect([light.colorPrimary, light.colorBgContainer, light.fontFamily]).toEqual(['#6366f1', '#ffffff', 'Vazirmatn, Tahoma, sans-serif'])
  })
})
