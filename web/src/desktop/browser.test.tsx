// Outside the desktop host none of the host components may load the bridge or do anything.
import { act, cleanup, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { dialog, installHost, mount } from './testing'

const { loads, count, list } = vi.hoisted(() => ({ loads: vi.fn(), count: vi.fn(), list: vi.fn() }))
vi.mock('./bridge', async (original) => {
  loads()
  return await original()
})
vi.mock('../data/offlineStore', () => ({ countUnsynced: count }))
vi.mock('../data/api', () => ({ api: { listNotifications: list } }))

async function mountAll() {
  vi.resetModules()
  const [{ QuitGuard }, { DeepLinkListener }, { NotificationToaster }, { UpdatePrompt }] = await Promise.all([
    import('./QuitGuard'),
    import('./DeepLinkListener'),
    import('./NotificationToaster'),
    import('./UpdatePrompt'),
  ])
  mount(
    <>
      <QuitGuard />
      <DeepLinkListener />
      <UpdatePrompt />
      <NotificationToaster />
    </>,
  )
  await act(async () => await new Promise((resolve) => setTimeout(resolve, 20)))
}

afterEach(() => {
  cleanup()
  delete window.__HOST__
  vi.clearAllMocks()
})

describe('host components in a browser', () => {
  it('load no host module and call nothing', async () => {
    delete window.__HOST__
    await mountAll()
    expect(loads).not.toHaveBeenCalled()
    expect(count).not.toHaveBeenCalled()
    expect(list).not.toHaveBeenCalled()
    expect(dialog()).toBeNull()
  })

  it('inside the host the same components do load the bridge', async () => {
    list.mockResolvedValue({ items: [], unread: 0 })
    const host = installHost()
    await mountAll()
    await waitFor(() => expect(loads).toHaveBeenCalled())
    expect(list).toHaveBeenCalled()
    expect(host.calls.map((c) => c.command)).toEqual(expect.arrayContaining(['take_pending_deep_link', 'updater.check']))
  })
})
