import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { SyncStatus } from './sync'

const engine = vi.hoisted(() => {
  let current: SyncStatus = { phase: 'idle', pending: 0, lastError: null, lastSync: null, online: true }
  const listeners = new Set<(s: SyncStatus) => void>()
  return {
    status: () => ({ ...current }),
    subscribe(listener: (s: SyncStatus) => void) {
      listeners.add(listener)
      listener({ ...current })
      return () => void listeners.delete(listener)
    },
    set(next: Partial<SyncStatus>) {
      current = { phase: 'idle', pending: 0, lastError: null, lastSync: null, online: true, ...next }
      for (const l of listeners) l({ ...current })
    },
  }
})

vi.mock('./sync', () => ({ syncEngine: engine }))

// jsdom has no ResizeObserver; the tooltip's positioning asks for one
vi.stubGlobal(
  'ResizeObserver',
  class {
    observe() {}
    unobserve() {}
    disconnect() {}
  },
)

const { SyncStatusTag } = await import('./SyncStatusTag')

afterEach(() => {
  cleanup()
  engine.set({})
})

const REFUSED = 'دسترسی ثبت این مورد را ندارید'

interface Row {
  name: string
  status: Partial<SyncStatus>
  text: string
  icon: string | null
  spin?: boolean
  color: string
  tooltip: string | null
}

const rows: Row[] = [
  {
    name: 'offline with nothing queued',
    status: { online: false, phase: 'offline' },
    text: 'آفلاین',
    icon: 'disconnect',
    color: 'warning',
    tooltip: 'آفلاین — ۰ مورد در صف ارسال می‌ماند',
  },
  {
    name: 'offline with a queue, even while running and with an error',
    status: { online: false, phase: 'running', pending: 1234, lastError: REFUSED },
    text: 'آفلاین (۱٬۲۳۴)',
    icon: 'disconnect',
    color: 'warning',
    tooltip: 'آفلاین — ۱٬۲۳۴ مورد در صف ارسال می‌ماند',
  },
  {
    name: 'running, whatever is queued',
    status: { phase: 'running', pending: 7, lastError: REFUSED },
    text: 'در حال همگام‌سازی',
    icon: 'sync',
    spin: true,
    color: 'processing',
    tooltip: null,
  },
  {
    name: 'queued online',
    status: { pending: 1234 },
    text: '۱٬۲۳۴ در صف',
    icon: 'cloud-upload',
    color: 'default',
    tooltip: 'در حال ارسال به سرور',
  },
  {
    name: 'queued after a failed run',
    status: { phase: 'offline', pending: 3, lastError: 'همگام‌سازی کامل نشد — خطای سرور (۵۰۰)' },
    text: '۳ در صف',
    icon: 'cloud-upload',
    color: 'error',
    tooltip: 'همگام‌سازی کامل نشد — خطای سرور (۵۰۰)',
  },
  {
    name: 'a refused change with nothing else queued',
    status: { lastError: REFUSED },
    text: 'خطای همگام‌سازی',
    icon: null,
    color: 'error',
    tooltip: REFUSED,
  },
]

async function tooltipText(tag: HTMLElement): Promise<string | null> {
  fireEvent.mouseEnter(tag)
  try {
    const tip = await screen.findByRole('tooltip', {}, { timeout: 600 })
    return tip.textContent
  } catch {
    return null
  }
}

describe('SyncStatusTag', () => {
  it('shows nothing online, idle, with nothing queued and no error', () => {
    const { container } = render(<SyncStatusTag />)
    expect(container.innerHTML).toBe('')
  })

  it.each(rows)('$name', async (row) => {
    engine.set(row.status)
    const { container } = render(<SyncStatusTag />)
    const tag = container.querySelector<HTMLElement>('.ant-tag')
    expect(tag).not.toBeNull()
    expect(tag!.textContent).toBe(row.text)

    const icons = [...tag!.querySelectorAll('[role="img"]')].map((i) => i.getAttribute('aria-label'))
    expect(icons).toEqual(row.icon === null ? [] : [row.icon])
    if (row.icon !== null) {
      expect(tag!.querySelector('.anticon')!.classList.contains('anticon-spin')).toBe(row.spin === true)
    }

    const colorClass = [...tag!.classList].filter((c) => /^ant-tag-(warning|processing|error|success|default)$/.test(c))
    expect(colorClass).toEqual([`ant-tag-${row.color}`])

    expect(await tooltipText(tag!)).toBe(row.tooltip)
  })

  it('follows the engine as its status changes', async () => {
    const { container } = render(<SyncStatusTag />)
    expect(container.innerHTML).toBe('')
    act(() => engine.set({ phase: 'running' }))
    expect(container.textContent).toBe('در حال همگام‌سازی')
    act(() => engine.set({}))
    await waitFor(() => expect(container.innerHTML).toBe(''))
  })
})
