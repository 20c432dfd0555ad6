import { cleanup, screen, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { api, type MyRole } from '../data/api'
import { renderRoutes } from '../accounts/testing'
import { dashboardTiles, monthDay, safetyKpiTiles, type ProjectDashboard, type SafetyKpi } from './dashboard'
import { ProjectHomePage } from './ProjectHomePage'
import type { SiteWeather } from './weather'

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

const tile = (d: ProjectDashboard, key: string) => dashboardTiles(d).find((t) => t.key === key)

describe('dashboard tiles', () => {
  it.each([
    [-6, 'danger'],
    [-5, undefined],
  ])('a schedule variance of %d has tone %s', (variance, tone) => {
    const t = tile({ schedule: { overall: { actual: 20, planned: 20 - variance, variance }, delayed: 2 } }, 'schedule')
    expect(t?.tone).toBe(tone)
    expect(t?.hint).toBe('۲ فعالیت با تأخیر')
  })

  it('no stock alerts is a success with its hint', () => {
    const t = tile({ inventory: { alerts: 0, alert_items: [] } }, 'inventory')
    expect(t?.tone).toBe('success')
    expect(t?.hint).toBe('موجودی‌ها بالای حداقل')
    expect(tile({ inventory: { alerts: 2, alert_items: ['سیمان', 'میلگرد'] } }, 'inventory')).toMatchObject({ tone: 'danger', hint: 'سیمان، میلگرد' })
  })

  it('a report status outside the four codes hides its tile', () => {
    expect(tile({ daily_report: { status: 'weird' } }, 'daily_report')).toBeUndefined()
    expect(tile({ daily_report: { status: 'missing' } }, 'daily_report')).toMatchObject({ value: 'ثبت نشده', tone: 'danger' })
  })

  it('a schedule without overall figures shows a dash', () => {
    expect(tile({ schedule: {} }, 'schedule')?.value).toBe('—')
  })
})

it('chart ticks read the Jalali month and day', () => {
  expect(monthDay('2026-12-23')).toBe('۱۰/۲')
  expect(monthDay('nope')).toBe('')
})

describe('safety indicators', () => {
  const base: SafetyKpi = { injury_incidents: 0, near_misses: 4, tbm_rate: null, inspection_avg: 85, score_ge90_pct: 79.5 }
  it.each([
    [4, 'success'],
    [3, 'danger'],
  ])('%d near misses: %s', (n, tone) => {
    expect(safetyKpiTiles({ ...base, near_misses: n })[1]?.tone).toBe(tone)
  })
  it('a null rate shows a dash without tone; targets met and missed', () => {
    const tiles = safetyKpiTiles(base)
    expect(tiles[0]?.tone).toBe('success')
    expect(tiles[2]).toMatchObject({ value: '—', tone: undefined })
    expect(tiles[3]).toMatchObject({ value: '۸۵٪', tone: 'success' })
    expect(tiles[4]).toMatchObject({ value: '۷۹٫۵٪', tone: 'danger' })
  })
})

describe('the page', () => {
  const ROLE: MyRole = { user_id: '2', role_title: 'سرپرست کارگاه', permissions: ['dashboard.read'] }

  it('a dashboard with only photos shows one tile and no chart', async () => {
    vi.spyOn(api, 'myRole').mockResolvedValue(ROLE)
    vi.spyOn(api, 'dashboard').mockResolvedValue({ date: '2026-12-23', photos: { total: 12 } })
    vi.spyOn(api, 'weather').mockResolvedValue({ located: false } satisfies SiteWeather)
    const kpi = vi.spyOn(api, 'safetyKpi')
    renderRoutes('/p/7', <Route path="/p/:projectId" element={<ProjectHomePage />} />)
    const tiles = await screen.findByTestId('dashboard-tiles')
    expect(within(tiles).getAllByRole('link')).toHaveLength(1)
    expect(within(tiles).getByText('۱۲')).toBeTruthy()
    expect(screen.queryByTestId('dashboard-charts')).toBeNull()
    // without hse.read no indicator is asked; without project.manage no city button
    expect(kpi).not.toHaveBeenCalled()
    expect(await screen.findByText(/شهرِ کارگاه تعیین نشده/)).toBeTruthy()
    expect(screen.queryByText('تعیین شهر')).toBeNull()
  })

  it('today’s attendees with their recorder and a high-risk strip', async () => {
    vi.spyOn(api, 'myRole').mockResolvedValue({ ...ROLE, permissions: ['dashboard.read', 'project.manage'] })
    vi.spyOn(api, 'dashboard').mockResolvedValue({
      date: '2026-12-23',
      attendance: { present: 1, absent: 1, people: [{ worker_name: 'علی', present: true, role: 'بنا', recorded_by: 'رضا' }, { worker_name: '', present: false }] },
    })
    vi.spyOn(api, 'weather').mockResolvedValue({
      located: true,
      city: 'یزد',
      now: { icon: 'clear', temp: 41.4, label: 'آفتابی', humidity: 10, wind: 40 },
      days: [
        { date: '2026-12-23', jalali: '۱۴۰۵/۱۰/۰۲', icon: 'clear', t_max: 42, t_min: 25, risk: 'high', advisories: [] },
        { date: '2026-12-24', jalali: '۱۴۰۵/۱۰/۰۳', icon: 'nope', t_max: 30, t_min: 20, risk: 'low', advisories: [] },
      ],
      advisories: [
        { code: 'heat', title: 'گرمای شدید', body: 'کار سنگین را جابه‌جا کنید', severity: 'high' },
        { code: 'wind', title: 'باد نسبتاً شدید', body: 'جرثقیل با احتیاط', severity: 'medium' },
      ],
      risk: 'high',
      risk_label: 'ریسک بالا',
    } satisfies SiteWeather)
    renderRoutes('/p/7', <Route path="/p/:projectId" element={<ProjectHomePage />} />)
    const people = await screen.findByTestId('attendees')
    expect(within(people).getByText('رضا')).toBeTruthy()
    expect(within(people).getByText('غایب')).toBeTruthy()
    expect(within(people).getAllByText('—')).toHaveLength(2)
    expect((await screen.findByTestId('risk-strip')).textContent).toBe('ریسک بالا · ۲ هشدارِ کاری امروز')
    expect(screen.getByText('۴۱°')).toBeTruthy()
    expect(screen.getByText('تغییر شهر')).toBeTruthy()
    // a low-risk day has no bar; an unknown icon code shows the question mark
    expect(screen.queryByTestId('day-risk')).toBeNull()
    expect(within(screen.getByTestId('weather-day')).getByText('❔')).toBeTruthy()
  })
})
