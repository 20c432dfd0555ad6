import { act, cleanup, configure, fireEvent, screen } from '@testing-library/react'
import { Outlet, Route, useLocation, useNavigate } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import '../accounts/kitTesting'
import { renderRoutes } from '../accounts/testing'

// each tab is a stand-in that counts clicks, so a tab that stayed mounted would show its old count
const tabs = vi.hoisted(() => {
  const mounts = new Map<string, number>()
  function stub(react: typeof import('react'), name: string) {
    return function Stub() {
      const [clicks, setClicks] = react.useState(0)
      react.useEffect(() => {
        mounts.set(name, (mounts.get(name) ?? 0) + 1)
        return () => void mounts.set(name, (mounts.get(name) ?? 0) - 1)
      }, [])
      return react.createElement(
        'button',
        { type: 'button', 'data-testid': `tab-${name}`, onClick: () => setClicks((n) => n + 1) },
        `${name}:${clicks}`,
      )
    }
  }
  return { mounts, stub }
})
vi.mock('./DailyReportsTab', async () => ({ DailyReportsTab: tabs.stub(await import('react'), 'daily') }))
vi.mock('./AttendanceTab', async () => ({ AttendanceTab: tabs.stub(await import('react'), 'attendance') }))
vi.mock('./WorkLogTab', async () => ({ WorkLogTab: tabs.stub(await import('react'), 'work-log') }))
vi.mock('./ReportSettingsTab', async () => ({ ReportSettingsTab: tabs.stub(await import('react'), 'settings') }))
vi.mock('./TodayPhotosTab', async () => ({ TodayPhotosTab: tabs.stub(await import('react'), 'photos') }))
const { mounts } = tabs

const { REPORT_TABS, ReportsPage, activeReportTab } = await import('./ReportsPage')

const TAB_PATHS = ['daily-reports', 'attendance', 'work-log', 'report-settings', 'today-photos']

function Frame() {
  const { pathname } = useLocation()
  const navigate = useNavigate()
  return (
    <>
      <div data-testid="address">{pathname}</div>
      <button type="button" onClick={() => void navigate(-1)}>
        back
      </button>
      <Outlet />
    </>
  )
}

function open(path: string) {
  return renderRoutes(
    path,
    <Route path="/p/:projectId" element={<Frame />}>
      {TAB_PATHS.map((p) => (
        <Route key={p} path={p} element={<ReportsPage />} />
      ))}
      <Route path="*" element={<ReportsPage />} />
    </Route>,
  )
}

const address = () => screen.getByTestId('address').textContent
const activeLabel = () => document.querySelector('.ant-tabs-tab-active')?.textContent
const shownTabs = () => Array.from(document.querySelectorAll('[data-testid^="tab-"]')).map((el) => el.textContent)

function chooseTab(label: string): void {
  const tab = Array.from(document.querySelectorAll<HTMLElement>('.ant-tabs-tab-btn')).find((el) => el.textContent === label)
  if (!tab) throw new Error(`no tab ${label}`)
  fireEvent.click(tab)
}

// whole-page walks are slow when every test file runs at once
vi.setConfig({ testTimeout: 20_000 })
configure({ asyncUtilTimeout: 5000 })

afterEach(() => {
  cleanup()
  mounts.clear()
})

describe('the report tabs', () => {
  it('are the five tabs, in order, with their labels', () => {
    expect(REPORT_TABS.map((t) => [t.key, t.label])).toEqual([
      ['daily-reports', 'گزارش روزانه'],
      ['attendance', 'حضور و غیاب'],
      ['work-log', 'خلاصه عملیات روزانه'],
      ['report-settings', 'سربرگ و متن‌های گزارش'],
      ['today-photos', 'تصاویر روز جاری'],
    ])
  })

  it.each<[string, string]>([
    ['/p/5/daily-reports', 'daily-reports'],
    ['/p/5/attendance', 'attendance'],
    ['/p/5/work-log', 'work-log'],
    ['/p/5/report-settings', 'report-settings'],
    ['/p/5/today-photos', 'today-photos'],
    ['/p/5/photos', 'daily-reports'],
    ['/p/5/', 'daily-reports'],
    ['/p/5/attendance/', 'daily-reports'],
    ['/p/attendance/5', 'daily-reports'],
  ])('%s shows %s', (path, key) => {
    expect(activeReportTab(path)).toBe(key)
  })

  it.each<[string, string, string]>([
    ['/p/5/daily-reports', 'گزارش روزانه', 'daily:0'],
    ['/p/5/attendance', 'حضور و غیاب', 'attendance:0'],
    ['/p/5/work-log', 'خلاصه عملیات روزانه', 'work-log:0'],
    ['/p/5/report-settings', 'سربرگ و متن‌های گزارش', 'settings:0'],
    ['/p/5/today-photos', 'تصاویر روز جاری', 'photos:0'],
    ['/p/5/unknown', 'گزارش روزانه', 'daily:0'],
  ])('%s opens on "%s" and mounts only it', async (path, label, content) => {
    open(path)
    await screen.findByText(content)
    expect(activeLabel()).toBe(label)
    expect(shownTabs()).toEqual([content])
  })

  it('choosing a tab moves the address, unmounts the tab left, and back returns to a fresh one', async () => {
    open('/p/5/attendance')
    fireEvent.click(await screen.findByTestId('tab-attendance'))
    expect(screen.getByText('attendance:1')).toBeTruthy()

    chooseTab('خلاصه عملیات روزانه')
    expect(await screen.findByText('work-log:0')).toBeTruthy()
    expect(address()).toBe('/p/5/work-log')
    expect(activeLabel()).toBe('خلاصه عملیات روزانه')
    expect(shownTabs()).toEqual(['work-log:0'])
    expect(mounts.get('attendance')).toBe(0)

    chooseTab('تصاویر روز جاری')
    expect(await screen.findByText('photos:0')).toBeTruthy()
    expect(address()).toBe('/p/5/today-photos')

    // the history follows the tabs
    await act(async () => fireEvent.click(screen.getByText('back')))
    expect(address()).toBe('/p/5/work-log')
    await act(async () => fireEvent.click(screen.getByText('back')))
    expect(address()).toBe('/p/5/attendance')
    expect(await screen.findByText('attendance:0')).toBeTruthy()
    expect(mounts.get('attendance')).toBe(1)
  })
})
