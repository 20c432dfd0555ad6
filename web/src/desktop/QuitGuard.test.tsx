import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { QuitGuard } from './QuitGuard'
import { dialog, dialogText, dialogTitle, fire, installHost, listeners, mount, type StandInHost } from './testing'

// inside the host the bridge global is there before any module runs
vi.hoisted(() => {
  window.__HOST__ = {} as never
})

const { count } = vi.hoisted(() => ({ count: vi.fn<() => Promise<number>>() }))
vi.mock('../data/offlineStore', () => ({ countUnsynced: count }))

const ADVICE =
  'اگر اینترنت دارید، اول صبر کنید تا همگام‌سازی تمام شود؛ وگرنه برنامه را باز بگذارید تا با برگشتِ شبکه خودش بفرستد.'

let host: StandInHost

beforeEach(() => {
  count.mockReset()
  host = installHost()
})

afterEach(() => {
  cleanup()
  document.body.innerHTML = ''
})

async function requestQuit() {
  mount(<QuitGuard />)
  await waitFor(() => expect(listeners(host, 'quit-requested')).toBe(1))
  await act(async () => fire(host, 'quit-requested'))
}

describe('QuitGuard', () => {
  it('confirms at once, without a dialog, when nothing is unsent', async () => {
    count.mockResolvedValue(0)
    await requestQuit()
    await waitFor(() => expect(host.emitted).toEqual(['quit-confirmed']))
    expect(dialog()).toBeNull()
  })

  it.each([
    ['3 unsent', () => Promise.resolve(3), '۳ مورد روی این دستگاه هنوز به سرور نرفته است.'],
    ['12 unsent', () => Promise.resolve(12), '۱۲ مورد روی این دستگاه هنوز به سرور نرفته است.'],
    ['an unknown count', () => Promise.resolve(-1), 'ممکن است کاری روی این دستگاه هنوز به سرور نرفته باشد.'],
    ['a count that throws', () => Promise.reject(new Error('blocked')), 'ممکن است کاری روی این دستگاه هنوز به سرور نرفته باشد.'],
  ])('with %s it asks, and closing the program confirms', async (_name, counted, sentence) => {
    count.mockImplementation(counted)
    await requestQuit()
    await waitFor(() => expect(dialog()).not.toBeNull())
    expect(dialogTitle()).toBe('خروج از برنامه')
    expect(dialogText()).toBe(sentence + ' ' + ADVICE)
    expect(host.emitted).toEqual([])
    const close = screen.getByRole('button', { name: 'بستنِ برنامه' })
    expect(close.className).toContain('ant-btn-dangerous')
    fireEvent.click(close)
    await waitFor(() => expect(dialog()).toBeNull())
    expect(host.emitted).toEqual(['quit-confirmed'])
  })

  it.each([
    ['the cancel button', () => fireEvent.click(screen.getByRole('button', { name: 'انصراف' }))],
    ['the Escape key', () => fireEvent.keyDown(dialog()!, { key: 'Escape', code: 'Escape', keyCode: 27 })],
  ])('closing the dialog with %s cancels, once', async (_name, close) => {
    count.mockResolvedValue(2)
    await requestQuit()
    await waitFor(() => expect(dialog()).not.toBeNull())
    close()
    await waitFor(() => expect(dialog()).toBeNull())
    expect(host.emitted).toEqual(['quit-cancelled'])
  })

  it('answers every request afresh, and stops listening when unmounted', async () => {
    count.mockResolvedValueOnce(1).mockResolvedValueOnce(0)
    mount(<QuitGuard />)
    // strict mode mounted twice: only one listener may remain
    await waitFor(() => expect(listeners(host, 'quit-requested')).toBe(1))
    await act(async () => fire(host, 'quit-requested'))
    fireEvent.click(await screen.findByRole('button', { name: 'انصراف' }))
    await waitFor(() => expect(host.emitted).toEqual(['quit-cancelled']))
    await act(async () => fire(host, 'quit-requested'))
    await waitFor(() => expect(host.emitted).toEqual(['quit-cancelled', 'quit-confirmed']))
    cleanup()
    expect(listeners(host, 'quit-requested')).toBe(0)
  })

  it('a failed answer to the host is left to the host', async () => {
    count.mockResolvedValue(0)
    host.emit = () => Promise.reject(new Error('host gone'))
    const unhandled = vi.fn()
    process.on('unhandledRejection', unhandled)
    try {
      await requestQuit()
      await new Promise((resolve) => setTimeout(resolve, 20))
      expect(unhandled).not.toHaveBeenCalled()
    } finally {
      process.off('unhandledRejection', unhandled)
    }
  })
})
