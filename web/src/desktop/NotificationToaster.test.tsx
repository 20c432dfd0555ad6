import { act, cleanup, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { Notification } from '../shell/NotificationsBell'
import { NotificationToaster } from './NotificationToaster'
import { commands, installHost, mount, type Mounted, type StandInHost } from './testing'

// inside the host the bridge global is there before any module runs
vi.hoisted(() => {
  window.__HOST__ = {} as never
})

const { list } = vi.hoisted(() => ({ list: vi.fn() }))
vi.mock('../data/api', () => ({ api: { listNotifications: list } }))

function item(id: number, read = false, body?: string | null): Notification {
  return { id, title: `عنوان ${id}`, body, read, created_at: '2026-07-07T08:00:00Z' }
}

const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 10)))

interface Run {
  host: StandInHost
  /** The next answer of the server; a string is a failed request. */
  answer(items: Notification[] | string): Promise<void>
  sent(): unknown[]
}

/** Mounts the toaster with a first answer of `first`; permission answers as given. */
async function start(
  first: Notification[],
  permission: { granted?: unknown; request?: unknown } = { granted: true },
): Promise<Run> {
  list.mockReset()
  let current: Notification[] | string = first
  list.mockImplementation(async () => {
    if (typeof current === 'string') throw new Error(current)
    return { items: current, unread: current.filter((n) => !n.read).length }
  })
  const host = installHost((command) => {
    const value = command === 'notification.is_permission_granted' ? permission.granted : permission.request
    return typeof value === 'function' ? value() : value
    return null
  })
  const mounted: Mounted = mount(<NotificationToaster />)
  await waitFor(() => expect(list).toHaveBeenCalled())
  // the permission step goes through the host module's first load, which a busy machine delays
  await waitFor(() => expect(commands(host).some((c) => c.startsWith('notification.is_'))).toBe(true))
  await settle()
  return {
    host,
    async answer(items) {
      current = items
      await act(async () => {
        await mounted.queryClient.refetchQueries({ queryKey: ['notifications'] })
      })
      await settle()
    },
    sent: () => host.calls.filter((c) => c.command === 'notification.notify').map((c) => c.args),
  }
}

afterEach(() => {
  cleanup()
})

describe('NotificationToaster', () => {
  it('shows nothing of the first answer and a newcomer once', async () => {
    const run = await start([item(1), item(2), item(3)])
    expect(run.sent()).toEqual([])
    await run.answer([item(4, false, 'متن'), item(1), item(2), item(3)])
    expect(run.sent()).toEqual([{ title: 'عنوان 4', body: 'متن' }])
    await run.answer([item(4, false, 'متن'), item(1), item(2), item(3), item(5, true)])
    expect(run.sent()).toHaveLength(1)
    // asked once although strict mode mounts twice
    expect(commands(run.host).filter((c) => c.startsWith('notification.is_'))).toHaveLength(1)
  })

  it('never shows again what was seen, even turned unread again', async () => {
    const run = await start([item(1, true)])
    await run.answer([item(2, true), item(1, true)])
    await run.answer([item(2), item(1)])
    expect(run.sent()).toEqual([])
  })

  it('shows two newcomers in the answer order, without a body when there is none', async () => {
    const run = await start([item(1)])
    await run.answer([item(7, false, null), item(1), item(6), item(8, true)])
    expect(run.sent()).toEqual([{ title: 'عنوان 7' }, { title: 'عنوان 6' }])
  })

  it.each([
    ['refused', { granted: false, request: 'denied' }],
    ['failing', { granted: () => { throw new Error('no service') } }],
  ])('with permission %s it only marks newcomers seen', async (_name, permission) => {
    const run = await start([item(1)], permission)
    await run.answer([item(2), item(1)])
    expect(run.sent()).toEqual([])
    expect(list.mock.calls.length).toBeGreaterThan(1)
  })

  it('counts a granted request as permission', async () => {
    const run = await start([], { granted: false, request: 'granted' })
    await run.answer([item(1)])
    expect(run.sent()).toEqual([{ title: 'عنوان 1' }])
  })

  it('marks newcomers seen while permission has not answered yet', async () => {
    let grant: (yes: boolean) => void = () => {}
    const pending = new Promise<boolean>((resolve) => (grant = resolve))
    const run = await start([item(1)], { granted: () => pending })
    await run.answer([item(2), item(1)])
    await act(async () => grant(true))
    await run.answer([item(2), item(1)])
    expect(run.sent()).toEqual([])
    await run.answer([item(3), item(2), item(1)])
    expect(run.sent()).toEqual([{ title: 'عنوان 3' }])
  })

  it('a failed answer changes nothing, and a failed send does not stop the next', async () => {
    const run = await start([item(1)])
    await run.answer('offline')
    run.host.answer = (command, args) => {
      if (command === 'notification.notify' && args?.title === 'عنوان 2') throw new Error('refused')
      return null
    }
    await run.answer([item(2), item(3), item(1)])
    expect(run.sent()).toEqual([{ title: 'عنوان 2' }, { title: 'عنوان 3' }])
  })
})
