import { cleanup, configure, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { choose } from '../accounts/kitTesting'
import { answered, renderRoutes } from '../accounts/testing'
import { api } from '../data/api'
import { SafetyScorePage } from './SafetyScorePage'

vi.setConfig({ testTimeout: 20_000 })
configure({ asyncUtilTimeout: 5000 })

const RATES = {
  base_score: 100, max_score: 120, min_bonus_score: 70, penalty_l1: 5, penalty_l2: 10, penalty_l3: 15, penalty_l4: 40,
  reward_near_miss: 5, reward_unsafe_fix: 5, reward_suggestion: 10, reward_emergency: 10, reward_team_score: 6,
  bonus_base_amount: 0, zero_bonus_on_l3: true,
}

function open(scorecard: () => Promise<unknown>, permissions: string[] = ['hse.read', 'hse.write']) {
  vi.spyOn(api, 'myRole').mockResolvedValue({ user_id: '1', role_title: 'x', permissions } as never)
  vi.spyOn(api, 'safetyConfig').mockResolvedValue(RATES as never)
  vi.spyOn(api, 'safetyScorecard').mockImplementation(scorecard as never)
  vi.spyOn(api, 'listSafetyEvents').mockResolvedValue([] as never)
  renderRoutes('/p/5/safety-score', <Route path="/p/:projectId/safety-score" element={<SafetyScorePage />} />)
}

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('the safety score page', () => {
  it('a failed scorecard says so instead of reading as a month without events', async () => {
    open(() => Promise.reject(answered(500)))
    expect(await screen.findByText('خطا در دریافت کارنامه — خطای سرور (۵۰۰)')).toBeTruthy()
    expect(screen.queryByText('در این ماه رویدادی ثبت نشده')).toBeNull()
  })

  it('ranks as the server does and tags the first row without a violation', async () => {
    const row = (name: string, score: number, violation: boolean) => ({
      worker_name: name, positive: 0, negative: 0, final_score: score, eligible: true, multiplier: 1,
      has_violation: violation, has_l3plus: false,
    })
    open(async () => ({ min_bonus_score: 70, rows: [row('اول', 110, true), row('دوم', 95, false), row('سوم', 90, false)] }))
    const tag = await screen.findByText('کارگر نمونه ⭐')
    expect(tag.closest('tr')?.textContent).toContain('دوم')
    expect(screen.getAllByText('کارگر نمونه ⭐')).toHaveLength(1)
    // 110, 95, 90 average to 98.33
    expect(screen.getByText('۹۸')).toBeTruthy()
  })

  it('previews the automatic points, and a custom event sends its typed points', async () => {
    open(async () => ({ rows: [] }))
    const create = vi.spyOn(api, 'createSafetyEvent').mockResolvedValue({} as never)
    fireEvent.click(await screen.findByText('ثبت وقایع'))
    fireEvent.click(await screen.findByRole('button', { name: 'ثبت رویداد' }))
    const modal = await waitFor(() => document.querySelector<HTMLElement>('.ant-modal')!)
    const select = modal.querySelector<HTMLElement>('.ant-select')!
    await choose(select, 'تخلف سطح ۳ — شدید')
    expect(await screen.findByText('\u2212۱۵')).toBeTruthy()
    await choose(select, 'دلخواه (امتیاز دستی)')
    fireEvent.change(screen.getByLabelText('نام کارگر'), { target: { value: 'علی' } })
    fireEvent.change(await screen.findByLabelText('امتیاز (منفی برای تخلف)'), { target: { value: '-۷' } })
    expect(screen.queryByText(/^امتیاز خودکار/)).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'ثبت' }))
    await waitFor(() => expect(create).toHaveBeenCalled())
    expect(create.mock.calls[0]![1]).toEqual({ worker_name: 'علی', event_type: 'custom', points: -7 })
  })
})
