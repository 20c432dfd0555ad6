import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { api, type MyRole } from '../data/api'
import { renderRoutes } from '../accounts/testing'
import { averageScore, compareScores, scoreTone, type PerformanceRow } from './performance'
import { PerformancePage } from './PerformancePage'

beforeAll(() => {
  // the table's horizontal scroll measures itself
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  )
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

const row = (user_id: string, score: number | null, extra: Partial<PerformanceRow> = {}): PerformanceRow => ({
  user_id,
  name: 'کاربر ' + user_id,
  score,
  breakdown: [],
  counts: {},
  ...extra,
})

describe('scorecard rules', () => {
  it.each([
    [80, 'success'],
    [79.5, 'warning'],
    [50, 'warning'],
    [49, 'danger'],
  ])('%d is %s', (score, tone) => expect(scoreTone(score)).toBe(tone))

  it('a missing score sorts as -1, before a 0', () => {
    const sorted = [row('a', 0), row('b', null), row('c', 55)].sort(compareScores)
    expect(sorted.map((r) => r.user_id)).toEqual(['b', 'a', 'c'])
  })

  it('the average is rounded half up over the scores present', () => {
    expect(averageScore([row('a', 80), row('b', 81), row('c', null)])).toBe(81)
    expect(averageScore([row('a', 70.2), row('b', 70.2)])).toBe(70)
    expect(averageScore([row('a', null)])).toBeNull()
  })
})

describe('the page', () => {
  it('without performance.read: my scorecard, one row, no average', async () => {
    const role: MyRole = { user_id: '3', role_title: 'مهندس', permissions: ['dashboard.read'] }
    vi.spyOn(api, 'myRole').mockResolvedValue(role)
    const mine = vi.spyOn(api, 'myPerformance').mockResolvedValue({
      rows: [
        row('3', 72, {
          breakdown: [
            { key: 'tickets', title: 'رسیدگی به تیکت‌ها', value: 72, count: 5, weight: 0, counted: false },
            { key: 'letters', title: 'خواندن نامه‌ها', value: null, count: 0, weight: 15, counted: false },
          ],
          counts: { tickets_created: 2 },
        }),
      ],
    })
    const all = vi.spyOn(api, 'performance')
    vi.spyOn(api, 'performanceConfig').mockResolvedValue({ components: [], min_events: 3 })
    renderRoutes('/p/7/performance', <Route path="/p/:projectId/performance" element={<PerformancePage />} />)
    expect(await screen.findByText('کارنامهٔ من')).toBeTruthy()
    await waitFor(() => expect(mine).toHaveBeenCalled())
    expect(all).not.toHaveBeenCalled()
    expect(await screen.findByText('کاربر 3'.replace('3', '۳'))).toBeTruthy()
    expect(screen.queryByTestId('average')).toBeNull()
    expect(screen.getByText(/\(شمرده نشد\)$/)).toBeTruthy()
    const missing = screen.getByText(/— \(نداشته\)/)
    expect(missing.textContent).not.toContain('(شمرده نشد)')
    expect(screen.queryByText('وزنِ معیارها')).toBeNull()
  })

  it('with performance.read: the average and the weights dialog from the loaded weights', async () => {
    vi.spyOn(api, 'myRole').mockResolvedValue({ user_id: '1', role_title: 'مدیر', permissions: ['performance.read', 'performance.manage'] })
    vi.spyOn(api, 'performance').mockResolvedValue({ rows: [row('1', 90), row('2', 81), row('3', null, { reason: 'too_few' })] })
    vi.spyOn(api, 'performanceConfig').mockResolvedValue({
      components: [{ key: 'tickets', title: 'رسیدگی به تیکت‌ها', weight_field: 'w_tickets' }],
      w_tickets: 20,
      min_events: 3,
    })
    const save = vi.spyOn(api, 'savePerformanceConfig').mockResolvedValue({})
    renderRoutes('/p/7/performance', <Route path="/p/:projectId/performance" element={<PerformancePage />} />)
    const avg = await screen.findByTestId('average')
    expect(avg.textContent).toContain('میانگینِ امتیازِ ۲ نفر: ۸۶')
    expect(avg.textContent).toContain('بدونِ دادهٔ کافی: ۱ نفر')
    expect(screen.getByText('— دادهٔ کافی برای امتیاز نیست')).toBeTruthy()
    const button = screen.getByText('وزنِ معیارها').closest('button') as HTMLButtonElement
    await waitFor(() => expect(button.disabled).toBe(false))
    fireEvent.click(button)
    const dialog = await screen.findByRole('dialog')
    const field = within(dialog).getByLabelText('رسیدگی به تیکت‌ها') as HTMLInputElement
    expect(field.value).toBe('۲۰')
    fireEvent.change(field, { target: { value: '۴۵' } })
    fireEvent.click(within(dialog).getByText('ذخیره'))
    await waitFor(() => expect(save).toHaveBeenCalledWith('7', { w_tickets: 45, min_events: 3 }))
  })
})
