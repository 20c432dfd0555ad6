import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { api, type MyRole } from '../data/api'
import { buttonNamed } from '../accounts/kitTesting'
import { answered, renderRoutes } from '../accounts/testing'
import type { ScheduleAnalysis } from './schedule'
import { SchedulePage } from './SchedulePage'

const PLANNER: MyRole = { user_id: '1', role_title: 'مهندس', permissions: ['schedule.read', 'schedule.manage'] }
const READER: MyRole = { user_id: '2', role_title: 'کارفرما', permissions: ['schedule.read'] }

const ANALYSIS: ScheduleAnalysis = {
  as_of: '2027-01-15',
  overall: { planned: 65, actual: 30, variance: -5 },
  counts: { delayed: 0 },
  tasks: [
    { id: '1', wbs: '1', name: 'اسکلت', outline_level: 1, is_summary: true, is_critical: true, planned: 75, percent_complete: 50, variance: -25, status: 'delayed' },
    { id: '2', wbs: null, name: 'آرماتوربندی', outline_level: 3, is_critical: false, planned: null, percent_complete: 20, variance: 3, status: 'on_track' },
  ],
}

function open(role: MyRole = PLANNER, analysis: () => Promise<ScheduleAnalysis> = async () => ANALYSIS) {
  const spies = {
    myRole: vi.spyOn(api, 'myRole').mockResolvedValue(role),
    analysis: vi.spyOn(api, 'scheduleAnalysis').mockImplementation(analysis),
    importMsProject: vi.spyOn(api, 'importMsProject').mockResolvedValue({ imported: 4 }),
  }
  const mounted = renderRoutes('/p/5/schedule', <Route path="/p/:projectId/schedule" element={<SchedulePage />} />)
  return { ...mounted, spies }
}

function row(name: string): HTMLElement {
  return screen.getByText(name).closest('tr') as HTMLElement
}

vi.setConfig({ testTimeout: 15_000 })

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('SchedulePage', () => {
  it('shows the figures as the server sends them', async () => {
    open()
    await screen.findByText('آرماتوربندی')
    expect(screen.getByText('۶۵٪')).toBeTruthy()
    // −5 exactly: no tone on the tile; no delayed activity: "۰" without a tone
    const variance = screen.getByText('-۵٪')
    expect(variance.style.color).toBe('')
    expect(screen.getByText('۰').style.color).toBe('')
    const summary = row('اسکلت')
    expect(summary.textContent).toContain('بحرانی')
    expect((screen.getByText('اسکلت').closest('span') as HTMLElement).style.fontWeight).toBe('700')
    // a summary takes no progress but can be deleted
    expect(() => buttonNamed('پیشرفت', summary)).toThrow()
    expect(summary.querySelector('[aria-label="حذف فعالیت"]')).not.toBeNull()
    const leaf = row('آرماتوربندی')
    expect((screen.getByText('آرماتوربندی').closest('span') as HTMLElement).style.paddingInlineStart).toBe('24px')
    expect(leaf.textContent).toContain('+3٪')
    expect(leaf.textContent).toContain('—')
    expect(leaf.textContent).toContain('طبق برنامه')
  })

  it('tones the tiles beyond the thresholds', async () => {
    open(PLANNER, async () => ({ ...ANALYSIS, overall: { planned: 65, actual: 59.9, variance: -5.1 }, counts: { delayed: 2 } }))
    const variance = await screen.findByText((_, el) => el?.className === 'qel-kpi-value' && el.textContent!.startsWith('-۵'))
    expect(variance.style.color).not.toBe('')
    expect(screen.getByText('۲').style.color).not.toBe('')
  })

  it('a reader adds and records progress but neither imports, sets nor deletes', async () => {
    open(READER)
    await screen.findByText('آرماتوربندی')
    expect(screen.queryByText('واردکردن MS Project (XML)')).toBeNull()
    expect(screen.queryByText('تنظیمات برنامه')).toBeNull()
    expect(document.querySelector('[aria-label="حذف فعالیت"]')).toBeNull()
    expect(buttonNamed('فعالیت جدید')).toBeTruthy()
    expect(buttonNamed('پیشرفت', row('آرماتوربندی'))).toBeTruthy()
  })

  it('a failed analysis says so instead of inviting an import', async () => {
    open(PLANNER, async () => Promise.reject(answered(500)))
    expect(await screen.findByText(/برنامه بارگیری نشد/)).toBeTruthy()
    expect(screen.queryByText(/هنوز برنامه‌ای ثبت نشده است/)).toBeNull()
  })

  it('an empty plan shows the note', async () => {
    open(PLANNER, async () => ({ counts: { delayed: 0 }, tasks: [] }))
    expect(await screen.findByText(/هنوز برنامه‌ای ثبت نشده است/)).toBeTruthy()
  })

  it('imports the chosen file as text after the confirmation, and shows a refusal as the server wrote it', async () => {
    const { spies } = open()
    await screen.findByText('آرماتوربندی')
    const input = screen.getByTestId('schedule-file') as HTMLInputElement
    const file = new File(['<Project>برنامه</Project>'], 'plan.xml', { type: 'text/xml' })
    await act(async () => {
      fireEvent.change(input, { target: { files: [file] } })
    })
    await screen.findByText('برنامهٔ فعلی پروژه به‌طور کامل با محتوای این فایل جایگزین می‌شود. ادامه می‌دهید؟')
    fireEvent.click(buttonNamed('وارد کن'))
    await waitFor(() => expect(spies.importMsProject).toHaveBeenCalledWith('5', '<Project>برنامه</Project>'))
    expect(await screen.findByText('4 فعالیت وارد شد')).toBeTruthy()

    spies.importMsProject.mockRejectedValueOnce(answered(400, 'این فایل، خروجی XML برنامهٔ زمان‌بندی نیست'))
    await act(async () => {
      fireEvent.change(input, { target: { files: [file] } })
    })
    await waitFor(() => expect(document.querySelectorAll('.ant-modal-confirm').length).toBeGreaterThan(0))
    const buttons = Array.from(document.querySelectorAll('button')).filter((b) => b.textContent?.trim() === 'وارد کن')
    fireEvent.click(buttons[buttons.length - 1]!)
    expect(await screen.findByText('این فایل، خروجی XML برنامهٔ زمان‌بندی نیست')).toBeTruthy()
  })
})
