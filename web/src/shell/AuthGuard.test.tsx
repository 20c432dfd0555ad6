import { QueryClient, QueryClientProvider } from '@tanstack/react-query'
import { act, cleanup, render, screen } from '@testing-library/react'
import { createMemoryRouter, Outlet, RouterProvider } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api, type Me } from '../data/api'
import { useSession } from '../data/session'
import { AppRoutes } from './routes'
import { NAV_GROUPS, HIDDEN_SUBPAGES } from './menu'

vi.mock('../accounts/LoginPage', () => ({ default: () => <p>صفحهٔ ورود</p> }))
vi.mock('../accounts/JoinPage', () => ({ default: () => <p>صفحهٔ دعوت</p> }))
vi.mock('../accounts/ProjectsPage', () => ({ default: () => <p>فهرست پروژه‌ها</p> }))
vi.mock('../accounts/DevicesPage', () => ({ default: () => <p>دستگاه‌ها</p> }))
vi.mock('../accounts/FirstRunPage', () => ({ default: () => <p>خوش آمدید</p> }))
vi.mock('../accounts/FeedbackPage', () => ({ default: () => <p>گزارش اشکال و پیشنهاد</p> }))
vi.mock('../accounts/OnboardingPage', () => ({ default: () => <p>راه‌اندازیِ سوروانل</p> }))
vi.mock('../accounts/WorkspacePage', () => ({ default: () => <p>سازمان من</p> }))
vi.mock('../accounts/TeamPage', () => ({ default: () => <p>تیم پروژه</p> }))
vi.mock('../accounts/AuditPage', () => ({ default: () => <p>سوابق فعالیت</p> }))
vi.mock('../sitelog/ReportsPage', () => ({ default: () => <p>گزارش روزانه</p> }))
vi.mock('../sitelog/PhotosPage', () => ({ default: () => <p>تصاویر</p> }))
vi.mock('../sitelog/ProjectHomePage', () => ({ default: () => <p>داشبورد</p> }))
vi.mock('../office/PerformancePage', () => ({ default: () => <p>کارنامهٔ عملکرد</p> }))
vi.mock('../planning/TasksPage', () => ({ default: () => <p>تسک‌ها</p> }))
vi.mock('../planning/QuotationsPage', () => ({ default: () => <p>استعلام بها</p> }))
vi.mock('../planning/EstimatePage', () => ({ default: () => <p>متره و برآورد</p> }))
vi.mock('../planning/EstimateAnalysisPage', () => ({ default: () => <p>تحلیل و طراحی</p> }))
// the other pages stand in by name: this file checks routes, not what the pages draw
vi.mock('../sitelog/WarehousePage', () => ({ default: () => <p>WarehousePage</p> }))
vi.mock('../sitelog/FinancePage', () => ({ default: () => <p>FinancePage</p> }))
vi.mock('../sitelog/EquipmentPage', () => ({ default: () => <p>EquipmentPage</p> }))
vi.mock('../safety/HsePage', () => ({ default: () => <p>HsePage</p> }))
vi.mock('../safety/QcPage', () => ({ default: () => <p>QcPage</p> }))
vi.mock('../safety/ChecklistsPage', () => ({ default: () => <p>ChecklistsPage</p> }))
vi.mock('../safety/SafetyScorePage', () => ({ default: () => <p>SafetyScorePage</p> }))
vi.mock('../safety/PpePage', () => ({ default: () => <p>PpePage</p> }))
vi.mock('../safety/TbmPage', () => ({ default: () => <p>TbmPage</p> }))
vi.mock('../office/DocumentsPage', () => ({ default: () => <p>DocumentsPage</p> }))
vi.mock('../office/LettersPage', () => ({ default: () => <p>LettersPage</p> }))
vi.mock('../office/TicketsPage', () => ({ default: () => <p>TicketsPage</p> }))
vi.mock('../office/MeetingsPage', () => ({ default: () => <p>MeetingsPage</p> }))
vi.mock('../office/ApprovalsPage', () => ({ default: () => <p>ApprovalsPage</p> }))
vi.mock('../office/FormsPage', () => ({ default: () => <p>FormsPage</p> }))
vi.mock('../planning/SchedulePage', () => ({ default: () => <p>SchedulePage</p> }))
vi.mock('../planning/ContractsPage', () => ({ default: () => <p>ContractsPage</p> }))
vi.mock('./ProjectLayout', () => ({
  ProjectLayout: () => (
    <div data-testid="layout">
      <Outlet />
    </div>
  ),
}))

function me(needsOnboarding: boolean): Me {
  return { display_name: 'سارا', phone: '09120000000', needs_onboarding: needsOnboarding }
}

function open(path: string) {
  const router = createMemoryRouter([{ path: '*', element: <AppRoutes /> }], { initialEntries: [path] })
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } })
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  )
  return router
}

beforeEach(() => {
  localStorage.clear()
  useSession.getState().clear()
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('signed out', () => {
  it('a guarded project page lands on /login, replacing the guarded entry', async () => {
    const meCall = vi.spyOn(api, 'me')
    const router = open('/p/12/hse')
    expect(await screen.findByText('صفحهٔ ورود')).toBeTruthy()
    expect(router.state.location.pathname).toBe('/login')
    expect(router.state.historyAction).toBe('REPLACE')
    // no token, no request for the user
    expect(meCall).not.toHaveBeenCalled()
  })

  it.each([
    ['/feedback', 'گزارش اشکال و پیشنهاد'],
    ['/join/abc123', 'صفحهٔ دعوت'],
    ['/join', 'صفحهٔ دعوت'],
    ['/nothing', 'صفحه پیدا نشد'],
    ['/p', 'صفحه پیدا نشد'],
  ])('the open route %s renders without redirect', async (path, text) => {
    const router = open(path)
    expect(await screen.findByText(text)).toBeTruthy()
    expect(router.state.location.pathname).toBe(path)
  })

  it('dropping the session on a guarded page shows /login without a reload', async () => {
    useSession.getState().setSession({ token: 't1' })
    vi.spyOn(api, 'me').mockResolvedValue(me(false))
    const router = open('/devices')
    expect(await screen.findByText('دستگاه‌ها')).toBeTruthy()
    act(() => useSession.getState().clear())
    expect(await screen.findByText('صفحهٔ ورود')).toBeTruthy()
    expect(router.state.location.pathname).toBe('/login')
  })
})

describe('signed in and needing onboarding', () => {
  beforeEach(() => {
    useSession.getState().setSession({ token: 't1' })
    vi.spyOn(api, 'me').mockResolvedValue(me(true))
  })

  it.each(['/', '/onboarding', '/workspace', '/p/5/tasks'])('%s goes to /first-run', async (path) => {
    const router = open(path)
    expect(await screen.findByText('خوش آمدید')).toBeTruthy()
    expect(router.state.location.pathname).toBe('/first-run')
    expect(router.state.historyAction).toBe('REPLACE')
  })

  it.each([
    ['/first-run', 'خوش آمدید'],
    ['/feedback', 'گزارش اشکال و پیشنهاد'],
  ])('%s stays', async (path, text) => {
    const router = open(path)
    expect(await screen.findByText(text)).toBeTruthy()
    await act(async () => {})
    expect(router.state.location.pathname).toBe(path)
  })
})

describe('signed in', () => {
  beforeEach(() => useSession.getState().setSession({ token: 't1' }))

  it('renders at once while Me is pending, then follows its answer', async () => {
    let answer: (m: Me) => void = () => {}
    vi.spyOn(api, 'me').mockReturnValue(new Promise<Me>((resolve) => (answer = resolve)) as never)
    const router = open('/')
    expect(await screen.findByText('فهرست پروژه‌ها')).toBeTruthy()
    await act(async () => answer(me(true)))
    expect(await screen.findByText('خوش آمدید')).toBeTruthy()
    expect(router.state.location.pathname).toBe('/first-run')
  })

  it.each([
    ['a finished profile', () => Promise.resolve(me(false))],
    ['a failed request', () => Promise.reject(new Error('network'))],
    ['a flag that is not exactly true', () => Promise.resolve({ ...me(false), needs_onboarding: 'true' })],
  ])('with %s the page stays usable', async (_name, answer) => {
    vi.spyOn(api, 'me').mockImplementation(answer as never)
    const router = open('/p/5/tasks')
    expect(await screen.findByTestId('layout')).toBeTruthy()
    expect(await screen.findByText('تسک‌ها')).toBeTruthy()
    await act(async () => {})
    expect(router.state.location.pathname).toBe('/p/5/tasks')
  })

  it('every menu item and daily-report tab has a project route', async () => {
    vi.spyOn(api, 'me').mockResolvedValue(me(false))
    const paths = [...NAV_GROUPS.flatMap((g) => g.items.map((i) => i.path)), ...HIDDEN_SUBPAGES]
    const router = open('/p/5')
    await screen.findByTestId('layout')
    for (const path of paths) {
      await act(() => router.navigate(path === '' ? '/p/5' : `/p/5/${path}`))
      expect(screen.queryByText('صفحه پیدا نشد'), path).toBeNull()
      expect(screen.queryByTestId('layout'), 'layout at ' + path).toBeTruthy()
    }
  })
})
