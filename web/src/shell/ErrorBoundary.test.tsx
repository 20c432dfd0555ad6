import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { errorLogText } from '../data/crash'
import { ErrorBoundary } from './ErrorBoundary'
import { copyText } from './helpers'

vi.mock('./helpers', () => ({ copyText: vi.fn() }))

const copy = vi.mocked(copyText)

function Broken(): never {
  throw new Error('boom 09121234567')
}

beforeEach(() => {
  localStorage.clear()
  copy.mockReset()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  window.history.replaceState(null, '', '/p/12/hse?tab=2#x')
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('ErrorBoundary', () => {
  it('replaces everything below with the error screen and records the failure', () => {
    render(
      <ErrorBoundary>
        <header>سربرگ</header>
        <Broken />
      </ErrorBoundary>,
    )
    expect(screen.getByText('خطایی رخ داد')).toBeTruthy()
    expect(screen.getByText('بخشی از برنامه با مشکل مواجه شد. لطفاً صفحه را بازخوانی کنید.')).toBeTruthy()
    expect(screen.queryByText('سربرگ')).toBeNull()
    const log = errorLogText()
    expect(log).toContain('render')
    expect(log).toContain('boom')
    expect(console.error).toHaveBeenCalledWith('UI error:', expect.any(Error))
  })

  it('links to the feedback page with the encoded pathname only', () => {
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    )
    const link = screen.getByText('گزارش به سازنده').closest('a')
    expect(link?.getAttribute('href')).toBe('/feedback?from=%2Fp%2F12%2Fhse')
  })

  it('copying shows the latest result', async () => {
    copy.mockResolvedValueOnce(true).mockResolvedValueOnce(false)
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    )
    fireEvent.click(screen.getByText('کپیِ جزئیات'))
    expect(await screen.findByText('جزئیات کپی شد')).toBeTruthy()
    expect(copy).toHaveBeenCalledWith(errorLogText())
    fireEvent.click(screen.getByText('کپیِ جزئیات'))
    expect(await screen.findByText('کپی انجام نشد — از «گزارش به سازنده» بروید')).toBeTruthy()
    expect(screen.queryByText('جزئیات کپی شد')).toBeNull()
  })
})
