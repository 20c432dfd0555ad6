import { QueryClient, QueryClientProvider } from '@tanstack/react-query'
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { App } from 'antd'
import { createMemoryRouter, RouterProvider } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api, type MyRole, type Project } from '../data/api'
import type { ReferenceCacheResult } from '../data/offlineHooks'
import type { SyncStatus } from '../data/sync'
import { ProjectLayout } from './ProjectLayout'

// The device cache and the sync engine are stood in for: what matters here is what the layout
// makes of their answers.
const fake = vi.hoisted(() => ({
  online: true,
  status: { phase: 'idle', pending: 0, lastError: null, lastSync: null, online: true } as unknown,
  role: { data: undefined, loading: false, fromCache: false } as unknown,
  project: { data: undefined, loading: false, fromCache: false } as unknown,
  watched: [] as string[],
  narrow: false,
}))

vi.mock('../data/offlineHooks', () => ({
  useOnline: () => fake.online,
  useSyncStatus: () => fake.status,
  useWatchProject: (id: string) => {
    fake.watched.push(id)
  },
  useReferenceCache: (_id: string, key: string) => (key === 'my_role' ? fake.role : fake.project),
}))

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

function stubMedia() {
  window.matchMedia = ((query: string) => ({
    matches: query === '(max-width: 991px)' ? fake.narrow : false,
    media: query,
    onchange: null,
    addEventListener: () => {},
    removeEventListener: () => {},
    addListener: () => {},
    removeListener: () => {},
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia
}

const ALL_KEYS = ['dashboard.read', 'daily_report.read', 'photo.read', 'hse.read', 'qc.read', 'task.read', 'quotation.read']

function setRole(role: MyRole | undefined, loading = false) {
  fake.role = { data: role, loading, fromCache: false } satisfies ReferenceCacheResult<MyRole>
}

function setProject(project: Project | undefined) {
  fake.project = { data: project, loading: false, fromCache: false } satisfies ReferenceCacheResult<Project>
}

function setSync(online: boolean, phase: SyncStatus['phase']) {
  fake.online = online
  fake.status = { phase, pending: 0, lastError: null, lastSync: null, online } satisfies SyncStatus
}

function open(path: string) {
  const router = createMemoryRouter(
    [
      {
        path: '/p/:projectId',
        element: <ProjectLayout />,
        children: [
          { index: true, element: <p>صفحهٔ داشبورد</p> },
          { path: '*', element: <p>صفحهٔ بخش</p> },
        ],
      },
      { path: '*', element: <p>جای دیگر</p> },
    ],
    { initialEntries: [path] },
  )
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } })
  render(
    <App>
      <QueryClientProvider client={client}>
        <RouterProvider router={router} />
      </QueryClientProvider>
    </App>,
  )
  return router
}

const notice = () => screen.queryByText(/به اینترنت نیاز دارد$/)

function setWidth(px: number) {
  Object.defineProperty(window, 'innerWidth', { value: px, configurable: true, writable: true })
}

beforeEach(() => {
  fake.narrow = false
  setWidth(1280)
  fake.watched = []
  stubMedia()
  setSync(true, 'idle')
  setRole({ user_id: '1', role_title: 'سرپرست کارگاه', permissions: ALL_KEYS })
  setProject({ id: '7', name: 'برج یاس' })
  vi.spyOn(api, 'listNotifications').mockResolvedValue({ items: [], unread: 0 })
})

afterEach(() => {
  cleanup()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('needs-internet notice', () => {
  it.each<[string, boolean, SyncStatus['phase'], string | null]>([
    ['/p/7/quotations', false, 'offline', 'استعلام بها به اینترنت نیاز دارد'],
    ['/p/7', false, 'offline', 'داشبورد به اینترنت نیاز دارد'],
    ['/p/7/today-photos', false, 'idle', 'این بخش به اینترنت نیاز دارد'],
    ['/p/7/estimate-analysis', false, 'idle', 'این بخش به اینترنت نیاز دارد'],
    // the browser is online but the last sync run failed
    ['/p/7/tasks', true, 'offline', 'تسک‌ها به اینترنت نیاز دارد'],
    ['/p/7/attendance', false, 'offline', null],
    ['/p/7/hse/3', false, 'offline', null],
    ['/p/7/tasks', true, 'idle', null],
    ['/p/7/tasks', true, 'running', null],
  ])('%s (online %s, sync %s): %s', (path, online, phase, text) => {
    setSync(online, phase)
    open(path)
    if (text === null) expect(notice()).toBeNull()
    else expect(notice()?.textContent).toBe(text)
    // the page itself renders either way
    expect(screen.getByText(path === '/p/7' ? 'صفحهٔ داشبورد' : 'صفحهٔ بخش')).toBeTruthy()
  })
})

describe('header and menu', () => {
  it('shows the project and role, and makes the project the one sync watches', () => {
    open('/p/7/tasks')
    expect(screen.getByText('برج یاس')).toBeTruthy()
    expect(screen.getByText('سرپرست کارگاه')).toBeTruthy()
    expect(fake.watched).toContain('7')
  })

  it('shows only a spinner while the role is neither answered nor cached', () => {
    setRole(undefined, true)
    open('/p/7/tasks')
    expect(document.querySelector('.ant-spin')).not.toBeNull()
    expect(screen.queryByText('صفحهٔ بخش')).toBeNull()
    expect(screen.queryByText('برج یاس')).toBeNull()
  })

  it('with nothing known offline: no menu, the product name, and the page still renders', () => {
    setRole(undefined)
    setProject(undefined)
    setSync(false, 'offline')
    open('/p/7/hse')
    expect(screen.getByText('سوروانل')).toBeTruthy()
    expect(screen.queryByRole('navigation')).toBeNull()
    expect(screen.getByText('صفحهٔ بخش')).toBeTruthy()
  })

  it('a tab of the daily report lights its item and its group on the rail', () => {
    open('/p/7/attendance')
    const rail = screen.getByRole('navigation', { name: 'ناوبریِ پروژه' })
    const pressed = within(rail).getAllByRole('button').filter((b) => b.getAttribute('aria-pressed') === 'true')
    expect(pressed.map((b) => b.textContent)).toEqual(['کارِ روزانه'])
    expect(document.querySelector('.ant-menu-item-selected')?.textContent).toBe('گزارش روزانه')
  })

  it('a one-item group opens its page; others open their panel and mark where the page lies', async () => {
    setRole({ user_id: '1', role_title: 'ناظر', permissions: ['dashboard.read', 'hse.read', 'qc.read', 'member.read'] })
    const router = open('/p/7')
    const rail = screen.getByRole('navigation', { name: 'ناوبریِ پروژه' })
    const group = (label: string) => within(rail).getByRole('button', { name: label })

    fireEvent.click(group('کیفیت و ایمنی'))
    expect(group('کیفیت و ایمنی').getAttribute('aria-pressed')).toBe('true')
    expect(group('کارِ روزانه').querySelector('.qel-rail-dot')).not.toBeNull()
    expect(router.state.location.pathname).toBe('/p/7')
    expect(screen.getByText('کنترل کیفیت')).toBeTruthy()

    fireEvent.click(group('تنظیمات'))
    await waitFor(() => expect(router.state.location.pathname).toBe('/p/7/team'))
    // the panel follows the page into its group
    expect(group('تنظیمات').getAttribute('aria-pressed')).toBe('true')
    expect(rail.querySelector('.qel-rail-dot')).toBeNull()
  })

  it('narrow screens get a menu button and a drawer in place of the rail', async () => {
    fake.narrow = true
    setWidth(800)
    open('/p/7/attendance')
    expect(screen.queryByRole('navigation', { name: 'ناوبریِ پروژه' })).toBeNull()
    expect(screen.queryByRole('button', { name: 'چاپ' })).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'منو' }))
    const drawer = await screen.findByRole('dialog')
    expect(within(drawer).getByText('کیفیت و ایمنی')).toBeTruthy()
    expect(drawer.querySelector('.ant-menu-item-selected')?.textContent).toBe('گزارش روزانه')
  })

  it('resizing across 992 px swaps rail and drawer and keeps the page', () => {
    open('/p/7/tasks')
    expect(screen.getByRole('navigation', { name: 'ناوبریِ پروژه' })).toBeTruthy()
    fake.narrow = true
    act(() => {
      window.dispatchEvent(new Event('resize'))
    })
    expect(screen.queryByRole('navigation', { name: 'ناوبریِ پروژه' })).toBeNull()
    expect(screen.getByRole('button', { name: 'منو' })).toBeTruthy()
    expect(screen.getByText('صفحهٔ بخش')).toBeTruthy()
  })
})
