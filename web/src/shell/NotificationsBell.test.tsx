import { QueryClient, QueryClientProvider } from '@tanstack/react-query'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { createMemoryRouter, RouterProvider } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest'
import { api } from '../data/api'
import { NotificationBell, isInternalPath, type Notification, type NotificationList } from './NotificationsBell'

// jsdom has no layout: the popover only needs the observer to exist
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

describe('isInternalPath', () => {
  it.each<[string | null | undefined, boolean]>([
    ['/p/3/tasks', true],
    ['  /p/1  ', true],
    ['/', true],
    ['//evil.example/p/1', false],
    ['/\\evil.example', false],
    ['https://evil.example/p/1', false],
    ['javascript:alert(1)', false],
    ['p/3/tasks', false],
    ['', false],
    ['   ', false],
    [null, false],
    [undefined, false],
  ])('%j -> %s', (link, expected) => {
    expect(isInternalPath(link)).toBe(expected)
  })
})

const note = (id: number, over: Partial<Notification> = {}): Notification => ({
  id,
  title: `اعلان ${id}`,
  body: null,
  link: null,
  read: false,
  created_at: '2026-01-10T08:30:00.000Z',
  ...over,
})

let list: MockInstance
let readOne: MockInstance
let readAll: MockInstance

function answer(items: Notification[], unread: number) {
  list.mockResolvedValue({ items, unread } satisfies NotificationList)
}

function show() {
  const router = createMemoryRouter([{ path: '*', element: <NotificationBell /> }], { initialEntries: ['/p/1'] })
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } })
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  )
  return router
}

const bell = () => screen.getByRole('button', { name: 'اعلان‌ها' })
// a hidden count stays in the DOM while it animates out, marked data-show="false"
const badgeCount = () => document.querySelector('.ant-badge-count:not([data-show="false"])')

async function openPanel() {
  fireEvent.click(bell())
  await screen.findByText('اعلان‌ها', { selector: 'strong, span' })
}

beforeEach(() => {
  list = vi.spyOn(api, 'listNotifications')
  readOne = vi.spyOn(api, 'readNotification').mockResolvedValue({})
  readAll = vi.spyOn(api, 'readAllNotifications').mockResolvedValue({})
})

afterEach(() => {
  cleanup()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('NotificationBell', () => {
  it('follows the server count, not the rows: unread 0 hides badge and read-all', async () => {
    answer([note(1), note(2)], 0)
    show()
    await waitFor(() => expect(list).toHaveBeenCalled())
    await openPanel()
    expect(await screen.findByText('اعلان 1')).toBeTruthy()
    expect(badgeCount()).toBeNull()
    expect(screen.queryByText('خواندنِ همه')).toBeNull()
  })

  it('shows the unread count and reads all, then refreshes', async () => {
    answer([note(1), note(2, { read: true })], 2)
    show()
    await waitFor(() => expect(badgeCount()?.getAttribute('title')).toBe('2'))
    await openPanel()
    answer([note(1, { read: true }), note(2, { read: true })], 0)
    fireEvent.click(screen.getByText('خواندنِ همه'))
    await waitFor(() => expect(badgeCount()).toBeNull())
    expect(readAll).toHaveBeenCalledTimes(1)
    expect(list).toHaveBeenCalledTimes(2)
  })

  it('a failed read-all is silent and refreshes nothing', async () => {
    answer([note(1)], 1)
    readAll.mockRejectedValue(new Error('offline'))
    show()
    await openPanel()
    fireEvent.click(await screen.findByText('خواندنِ همه'))
    await waitFor(() => expect(readAll).toHaveBeenCalled())
    await act(async () => {})
    expect(list).toHaveBeenCalledTimes(1)
  })

  it('with no rows shows the empty state', async () => {
    answer([], 0)
    show()
    await openPanel()
    expect(await screen.findByText('اعلانی نیست')).toBeTruthy()
  })

  it('an unread row with an in-app link is marked read and opens the page', async () => {
    answer([note(7, { link: '/p/3/tasks', body: 'تسک تازه' })], 1)
    const router = show()
    await openPanel()
    const row = await screen.findByText('اعلان 7')
    expect(row.parentElement?.textContent).toContain('تسک تازه · ')
    fireEvent.click(row)
    await waitFor(() => expect(router.state.location.pathname).toBe('/p/3/tasks'))
    expect(readOne).toHaveBeenCalledWith(7)
    await waitFor(() => expect(list).toHaveBeenCalledTimes(2))
  })

  it.each(['https://evil.example/p/3', '//evil.example', '/\\evil.example', ''])(
    'a link %j is marked read but not followed',
    async (link) => {
      answer([note(8, { link })], 1)
      const router = show()
      await openPanel()
      fireEvent.click(await screen.findByText('اعلان 8'))
      await waitFor(() => expect(readOne).toHaveBeenCalledWith(8))
      await act(async () => {})
      expect(router.state.location.pathname).toBe('/p/1')
    },
  )

  it('a read row sends no request; a failed mark-as-read still follows the link', async () => {
    answer([note(1, { read: true, link: '/p/2' }), note(2, { link: '/p/9/hse' })], 1)
    readOne.mockRejectedValue(new Error('500'))
    const router = show()
    await openPanel()
    fireEvent.click(await screen.findByText('اعلان 1'))
    await waitFor(() => expect(router.state.location.pathname).toBe('/p/2'))
    expect(readOne).not.toHaveBeenCalled()

    await openPanel()
    fireEvent.click(await screen.findByText('اعلان 2'))
    await waitFor(() => expect(router.state.location.pathname).toBe('/p/9/hse'))
    expect(readOne).toHaveBeenCalledWith(2)
  })

  it('polls every 30 seconds and refetches when the page is shown again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    answer([], 0)
    show()
    await waitFor(() => expect(list).toHaveBeenCalledTimes(1))
    answer([note(1)], 1)
    await act(async () => {
      await vi.advanceTimersByTimeAsync(29_000)
    })
    expect(list).toHaveBeenCalledTimes(1)
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_500)
    })
    expect(list).toHaveBeenCalledTimes(2)
    await waitFor(() => expect(badgeCount()?.getAttribute('title')).toBe('1'))

    window.dispatchEvent(new Event('visibilitychange'))
    await waitFor(() => expect(list).toHaveBeenCalledTimes(3))
  })
})
