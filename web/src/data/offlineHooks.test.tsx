import 'fake-indexeddb/auto'
import { QueryClient, QueryClientProvider } from '@tanstack/react-query'
import { act, cleanup, renderHook, waitFor } from '@testing-library/react'
import { AxiosError, AxiosHeaders, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios'
import type { ReactNode } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as store from './offlineStore'
import type { DeviceRow } from './offlineHooks'
import { setNetwork } from './networkStandIn'

// ---------------------------------------------------------------- the engine, as far as the hooks see it

const engine = await vi.hoisted(async () => (await import('./syncEngineStandIn')).createEngineStandIn())
vi.mock('./sync', () => ({ syncEngine: engine }))

// counts the device reads while still reading the real store
vi.mock('./offlineStore', async (importOriginal) => {
  const real = await importOriginal<typeof import('./offlineStore')>()
  return { ...real, listLocal: vi.fn(real.listLocal) }
})

const hooks = await import('./offlineHooks')
const { useLocalRecords, useOfflineList, useOfflineSave, useOnline, useReferenceCache, useSyncStatus, useWatchProject } = hooks

// ---------------------------------------------------------------- network and query cache

const P = 'p1'
let client: QueryClient

// the application's query defaults: one retry, no refetch on focus, mutations always sent
function appClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: 1, refetchOnWindowFocus: false },
      mutations: { networkMode: 'always' },
    },
  })
}

function wrapper({ children }: { children: ReactNode }) {
  return <QueryClientProvider client={client}>{children}</QueryClientProvider>
}

function answered(status: number): AxiosError {
  const config = { headers: new AxiosHeaders() } as InternalAxiosRequestConfig
  const response: AxiosResponse = { status, statusText: '', data: { detail: 'خطا' }, headers: {}, config }
  return new AxiosError('Request failed', AxiosError.ERR_BAD_RESPONSE, config, {}, response)
}

function noAnswer(): AxiosError {
  return new AxiosError('Network Error', AxiosError.ERR_NETWORK, { headers: new AxiosHeaders() } as InternalAxiosRequestConfig, {})
}

const flush = () => act(async () => new Promise((r) => setTimeout(r, 20)))

beforeEach(async () => {
  await store.clearAll()
  setNetwork(true)
  engine.reset()
  engine.record.mockReset().mockImplementation((input) => store.recordChange(input))
  engine.watch.mockReset().mockResolvedValue(undefined)
  engine.sync.mockReset().mockResolvedValue(undefined)
  vi.mocked(store.listLocal).mockClear()
  client = appClient()
})

afterEach(() => {
  cleanup()
  client.clear()
  setNetwork(true)
})

// ---------------------------------------------------------------- status and network

describe('useSyncStatus and useOnline', () => {
  it('follows the engine and lets go of it on unmount', () => {
    engine.set({ pending: 2 })
    const { result, unmount } = renderHook(() => useSyncStatus())
    expect(result.current.pending).toBe(2)
    act(() => engine.set({ phase: 'running', lastError: 'x' }))
    expect(result.current).toMatchObject({ phase: 'running', pending: 2, lastError: 'x' })
    unmount()
    expect(engine.listenerCount()).toBe(0)
  })

  it('follows the browser online flag', () => {
    const { result } = renderHook(() => useOnline())
    expect(result.current).toBe(true)
    act(() => setNetwork(false))
    expect(result.current).toBe(false)
    act(() => setNetwork(true))
    expect(result.current).toBe(true)
  })
})

// ---------------------------------------------------------------- device records

describe('useLocalRecords', () => {
  it('reads the device records of the project and entity, newest first, with pending marks', async () => {
    await store.recordChange({ projectId: P, entity: 'attendance', fields: { name: 'a' }, id: 'r1' })
    await store.applyServerRow(P, 'attendance', { id: 'r2', name: 'b', rev: 3, updated_at: '2999-01-01T00:00:00Z' })
    await store.recordChange({ projectId: P, entity: 'work_log', fields: { name: 'other entity' } })
    await store.recordChange({ projectId: 'p2', entity: 'attendance', fields: { name: 'other project' } })

    const { result } = renderHook(() => useLocalRecords(P, 'attendance'))
    expect(result.current.loading).toBe(true)
    await waitFor(() => expect(result.current.loading).toBe(false))
    expect(result.current.rows.map((r) => [r.id, r._pending])).toEqual([
      ['r2', false],
      ['r1', true],
    ])
  })

  it('with an empty project reads nothing and keeps loading', async () => {
    const { result } = renderHook(() => useLocalRecords('', 'attendance'))
    await flush()
    expect(result.current).toMatchObject({ rows: [], loading: true })
    expect(store.listLocal).not.toHaveBeenCalled()
  })

  it('rereads when the entity changes', async () => {
    await store.recordChange({ projectId: P, entity: 'work_log', fields: {}, id: 'w1' })
    const { result, rerender } = renderHook(({ entity }) => useLocalRecords(P, entity), { initialProps: { entity: 'attendance' } })
    await waitFor(() => expect(result.current.loading).toBe(false))
    expect(result.current.rows).toEqual([])
    rerender({ entity: 'work_log' })
    await waitFor(() => expect(result.current.rows.map((r) => r.id)).toEqual(['w1']))
  })

  it('rereads on status changes while idle, not while running or offline', async () => {
    const reads = vi.mocked(store.listLocal)
    const { result } = renderHook(() => useLocalRecords(P, 'attendance'))
    await waitFor(() => expect(result.current.loading).toBe(false))
    expect(reads).toHaveBeenCalledTimes(1)

    // a change queued while idle
    await store.recordChange({ projectId: P, entity: 'attendance', fields: {}, id: 'a1' })
    act(() => engine.set({ pending: 1 }))
    expect(reads).toHaveBeenCalledTimes(2)
    await waitFor(() => expect(result.current.rows.map((r) => r.id)).toEqual(['a1']))

    // a run starts and pulls a row: nothing is read until it ends well
    act(() => engine.set({ phase: 'running' }))
    await store.applyServerRow(P, 'attendance', { id: 'a2', updated_at: '2999-01-01T00:00:00Z' })
    act(() => engine.set({ pending: 0 }))
    act(() => engine.set({ phase: 'offline' }))
    expect(reads).toHaveBeenCalledTimes(2)

    act(() => engine.set({ phase: 'idle' }))
    expect(reads).toHaveBeenCalledTimes(3)
    await waitFor(() => expect(result.current.rows.map((r) => r.id)).toEqual(['a2', 'a1']))

    // a status that repeats what the hook has seen asks for no read
    act(() => engine.set({ lastSync: '2024-01-01T00:00:00Z' }))
    expect(reads).toHaveBeenCalledTimes(3)
  })
})

// ---------------------------------------------------------------- lists

describe('useOfflineList', () => {
  const queryKey = ['attendance', P]
  const serverRows = [{ id: 's1', name: 'from server' }]

  beforeEach(async () => {
    await store.recordChange({ projectId: P, entity: 'attendance', fields: { team: 'A' }, id: 'd1' })
    // distinct change times keep the newest-first order fixed
    await new Promise((r) => setTimeout(r, 5))
    await store.recordChange({ projectId: P, entity: 'attendance', fields: { team: 'B' }, id: 'd2' })
  })

  interface Case {
    name: string
    online: boolean
    cached?: unknown[]
    server: 'rows' | 'error'
    filter?: boolean
    rows: string[]
    pending: (boolean | undefined)[]
    offline: boolean
    calls: number
  }

  const cases: Case[] = [
    {
      name: 'online: the unsent device rows over the server rows',
      online: true,
      server: 'rows',
      rows: ['d2', 'd1', 's1'],
      pending: [true, true, undefined],
      offline: false,
      calls: 1,
    },
    {
      name: 'browser offline: the device rows, no request',
      online: false,
      server: 'rows',
      rows: ['d2', 'd1'],
      pending: [true, true],
      offline: true,
      calls: 0,
    },
    {
      name: 'browser offline with a filter: the device rows it accepts',
      online: false,
      server: 'rows',
      filter: true,
      rows: ['d1'],
      pending: [true],
      offline: true,
      calls: 0,
    },
    {
      name: 'a failing server, after its one retry: the device rows',
      online: true,
      server: 'error',
      rows: ['d2', 'd1'],
      pending: [true, true],
      offline: true,
      calls: 2,
    },
    {
      name: 'offline with rows cached from an earlier visit: a new unsent row first, a known one in its place',
      online: false,
      cached: [{ id: 'c1' }, { id: 'd1' }],
      server: 'rows',
      rows: ['d2', 'c1', 'd1'],
      pending: [true, undefined, true],
      offline: false,
      calls: 0,
    },
  ]

  it.each(cases)('$name', async (c) => {
    if (c.cached) client.setQueryData(queryKey, c.cached)
    setNetwork(c.online)
    const fetcher = vi.fn(async () => {
      if (c.server === 'error') throw answered(500)
      return serverRows
    })
    const localFilter = c.filter ? (row: DeviceRow) => row.team === 'A' : undefined
    const { result } = renderHook(() => useOfflineList({ projectId: P, entity: 'attendance', queryKey, fetcher, localFilter }), {
      wrapper,
    })
    await waitFor(() => expect(result.current.rows.map((r) => r.id)).toEqual(c.rows), { timeout: 3000 })
    await waitFor(() => expect(result.current.offline).toBe(c.offline), { timeout: 3000 })
    expect(result.current.rows.map((r) => r._pending)).toEqual(c.pending)
    expect(result.current.loading).toBe(false)
    expect(fetcher).toHaveBeenCalledTimes(c.calls)
  })

  it('is loading only while the server is asked and the device has nothing', async () => {
    let answer!: (rows: { id: string }[]) => void
    const fetcher = () => new Promise<{ id: string }[]>((resolve) => (answer = resolve))
    const { result } = renderHook(() => useOfflineList({ projectId: P, entity: 'work_log', queryKey: ['wl', P], fetcher }), { wrapper })
    await flush()
    expect(result.current).toMatchObject({ loading: true, offline: false, rows: [] })
    act(() => answer([{ id: 'x' }]))
    await waitFor(() => expect(result.current.loading).toBe(false))
    expect(result.current.rows).toEqual([{ id: 'x' }])

    const withDevice = renderHook(
      () => useOfflineList({ projectId: P, entity: 'attendance', queryKey: ['slow', P], fetcher: () => new Promise<never>(() => {}) }),
      { wrapper },
    )
    await waitFor(() => expect(withDevice.result.current.rows).toHaveLength(2))
    expect(withDevice.result.current).toMatchObject({ loading: false, offline: false })
  })

  it('with an empty project asks nothing and lists from the device', async () => {
    const fetcher = vi.fn(async () => serverRows)
    const { result } = renderHook(() => useOfflineList({ projectId: '', entity: 'attendance', queryKey: ['x', ''], fetcher }), { wrapper })
    await flush()
    expect(result.current).toMatchObject({ rows: [], offline: true, loading: false })
    expect(fetcher).not.toHaveBeenCalled()
  })

  it('reload asks the server again and rereads the device', async () => {
    let version = 1
    const fetcher = vi.fn(async () => [{ id: `v${version}` }])
    setNetwork(false)
    const { result } = renderHook(() => useOfflineList({ projectId: P, entity: 'attendance', queryKey, fetcher }), { wrapper })
    await waitFor(() => expect(result.current.rows).toHaveLength(2))

    await new Promise((r) => setTimeout(r, 5))
    await store.recordChange({ projectId: P, entity: 'attendance', fields: {}, id: 'd3' })
    await act(() => result.current.reload())
    expect(result.current.rows.map((r) => r.id)).toEqual(['d3', 'd2', 'd1'])

    setNetwork(true)
    await waitFor(() => expect(result.current.rows.map((r) => r.id)).toEqual(['d3', 'd2', 'd1', 'v1']))
    version = 2
    await act(() => result.current.reload())
    expect(result.current.rows.map((r) => r.id)).toEqual(['d3', 'd2', 'd1', 'v2'])
    expect(result.current.offline).toBe(false)
  })
})

describe('mergeDeviceRows', () => {
  const server = [{ id: 's1', v: 'server' }, { id: 's2', v: 'server' }, { id: 's3', v: 'server' }]
  const dev = (id: string, pending = true) => ({ id, v: 'device', _pending: pending })

  it.each([
    ['nothing on the device: the answer as it is', [], ['s1', 's2', 's3'], ['server', 'server', 'server']],
    ['a new row goes first as a row of its own', [dev('n1')], ['n1', 's1', 's2', 's3'], ['device', 'server', 'server', 'server']],
    ['a changed row replaces its server row where it stands', [dev('s2')], ['s1', 's2', 's3'], ['server', 'device', 'server']],
    [
      'new rows first in the device order, then the answer with its rows replaced',
      [dev('n2'), dev('s3'), dev('n1')],
      ['n2', 'n1', 's1', 's2', 's3'],
      ['device', 'device', 'server', 'server', 'device'],
    ],
  ])('%s', (_, device, ids, sources) => {
    const merged = hooks.mergeDeviceRows(server, device)
    expect(merged.map((r) => r.id)).toEqual(ids)
    expect(merged.map((r) => r.v)).toEqual(sources)
  })

  it('matches ids as text', () => {
    expect(hooks.mergeDeviceRows([{ id: 7 }], [{ id: '7', _pending: true }])).toEqual([{ id: '7', _pending: true }])
  })
})

describe('useOfflineList through a push', () => {
  const queryKey = ['attendance', P, 'today']

  /** Acknowledges the device's change as an accepted push does. */
  async function acknowledge(id: string) {
    for (const entry of await store.listOutbox(P)) if (entry.id === id) await store.deleteOutboxEntry(entry.seq)
    await store.markSynced('attendance', id, 1)
  }

  it('keeps a row recorded offline in the list through the push until an answer that holds it replaces it', async () => {
    let serverRows: { id: string; v?: string }[] = [{ id: 's1' }, { id: 's2' }, { id: 's3' }]
    const answers: ((rows: typeof serverRows) => void)[] = []
    let slow = false
    const fetcher = vi.fn(async () => {
      const rows = [...serverRows]
      if (!slow) return rows
      // an answer held back: it holds what the server had when it was asked
      return new Promise<typeof serverRows>((resolve) => answers.push(() => resolve(rows)))
    })
    const seen: string[][] = []
    const { result } = renderHook(
      () => {
        const list = useOfflineList({ projectId: P, entity: 'attendance', queryKey, fetcher })
        seen.push(list.rows.map((r) => String(r.id)))
        return list
      },
      { wrapper },
    )
    await waitFor(() => expect(result.current.rows).toHaveLength(3))

    setNetwork(false)
    const id = await store.recordChange({ projectId: P, entity: 'attendance', fields: { worker_name: 'new' }, id: 'n1' })
    await act(() => result.current.reload())
    expect(result.current.rows.map((r) => [r.id, r._pending])).toEqual([
      ['n1', true],
      ['s1', undefined],
      ['s2', undefined],
      ['s3', undefined],
    ])
    const firstShown = seen.length - 1

    // back online: an answer asked before the push lacks the row, which stays listed as unsent
    slow = true
    setNetwork(true)
    await waitFor(() => expect(answers).toHaveLength(1))
    answers.shift()!([{ id: 's1' }, { id: 's2' }, { id: 's3' }])
    await flush()
    // the push is accepted; a status change rereads the device while a stale answer is on its way
    serverRows = [{ id: 'n1', v: 'server' }, ...serverRows]
    void result.current.reload()
    await waitFor(() => expect(answers).toHaveLength(1))
    const stale = answers.shift()!
    await acknowledge(id)
    act(() => engine.set({ phase: 'running' }))
    act(() => engine.set({ phase: 'idle' }))
    await waitFor(() => expect(result.current.rows[0]).toMatchObject({ id: 'n1', _pending: false }))
    act(() => stale([{ id: 's1' }, { id: 's2' }, { id: 's3' }]))
    await flush()
    expect(result.current.rows.map((r) => r.id)).toEqual(['n1', 's1', 's2', 's3'])

    // the run's end names the entity: the list asks again and the server's row takes the place
    slow = false
    const calls = fetcher.mock.calls.length
    act(() => engine.changed(P, ['attendance']))
    await waitFor(() => expect(result.current.rows[0]).toMatchObject({ id: 'n1', v: 'server' }))
    expect(fetcher.mock.calls.length).toBe(calls + 1)
    expect(result.current.rows.map((r) => r.id)).toEqual(['n1', 's1', 's2', 's3'])
    expect(result.current.rows[0]!._pending).toBeUndefined()
    for (const rows of seen.slice(firstShown)) expect(rows).toContain('n1')
  })

  it('a run that changed an entity fetches its lists again once per query, and no other entity or project', async () => {
    const attendance = vi.fn(async () => [{ id: 'a' }])
    const workLog = vi.fn(async () => [{ id: 'w' }])
    const other = vi.fn(async () => [{ id: 'o' }])
    const lists = renderHook(
      () => [
        useOfflineList({ projectId: P, entity: 'attendance', queryKey, fetcher: attendance }),
        useOfflineList({ projectId: P, entity: 'attendance', queryKey, fetcher: attendance }),
        useOfflineList({ projectId: P, entity: 'work_log', queryKey: ['wl', P], fetcher: workLog }),
        useOfflineList({ projectId: 'p2', entity: 'attendance', queryKey: ['attendance', 'p2'], fetcher: other }),
      ],
      { wrapper },
    )
    await waitFor(() => expect(lists.result.current.every((l) => l.rows.length === 1)).toBe(true))
    const before = [attendance, workLog, other].map((f) => f.mock.calls.length)

    act(() => engine.changed(P, ['attendance', 'ncr']))
    await flush()
    expect([attendance, workLog, other].map((f) => f.mock.calls.length)).toEqual([before[0]! + 1, before[1], before[2]])

    lists.unmount()
    expect(engine.changeListenerCount()).toBe(0)
  })
})

// ---------------------------------------------------------------- saving

describe('useOfflineSave', () => {
  const fields = { worker_name: 'رضا', hours: 8 }
  const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/

  function saver(projectId = P) {
    return renderHook(() => useOfflineSave(projectId, 'attendance'), { wrapper }).result.current
  }

  it.each([
    { name: 'a create', given: undefined },
    { name: 'an update', given: 'existing-1' },
  ])('online, $name: resolves with the answer of the call, which got the record id; nothing is queued', async ({ given }) => {
    const serverCall = vi.fn(async (id: string) => ({ id, saved: true }))
    const answer = await saver()(fields, serverCall, given)
    expect(serverCall).toHaveBeenCalledTimes(1)
    const sentId = serverCall.mock.calls[0]![0]
    if (given) expect(sentId).toBe(given)
    else expect(sentId).toMatch(UUID_V4)
    expect(answer).toEqual({ id: sentId, saved: true })
    expect(engine.record).not.toHaveBeenCalled()
    expect(await store.listOutbox(P)).toEqual([])
    // the saved record is pulled onto the device
    await waitFor(() => expect(engine.sync).toHaveBeenCalledWith(P))
  })

  it.each([
    { name: 'a 400 answer', failure: answered(400) },
    { name: 'a 500 answer', failure: answered(500) },
    { name: 'a thrown text', failure: 'not an error object' },
  ])('online, $name: the failure reaches the caller and nothing is queued', async ({ failure }) => {
    const save = saver()
    await expect(save(fields, () => Promise.reject(failure))).rejects.toBe(failure)
    expect(engine.record).not.toHaveBeenCalled()
    expect(engine.sync).not.toHaveBeenCalled()
    expect(await store.listOutbox(P)).toEqual([])
  })

  it.each([
    { name: 'a create', given: undefined },
    { name: 'an update', given: 'existing-1' },
  ])('online with no answer, $name: queued under the very id the call was given', async ({ given }) => {
    let sentId: string | undefined
    const save = saver()
    const result = await save(fields, async (id) => {
      sentId = id
      throw noAnswer()
    }, given)

    expect(sentId).toMatch(given ? /^existing-1$/ : UUID_V4)
    expect(result).toBe(sentId)
    const outbox = await store.listOutbox(P)
    expect(outbox.map((e) => [e.entity, e.id, e.op, e.fields])).toEqual([['attendance', sentId, 'upsert', fields]])
    expect(await store.listLocal(P, 'attendance')).toEqual([{ ...fields, id: sentId, _pending: true }])
  })

  it.each([true, false])('a number field still in error (NaN) saves nothing, online %s', async (online) => {
    setNetwork(online)
    const serverCall = vi.fn(async () => ({}))
    await expect(saver()({ ...fields, overtime: Number.NaN }, serverCall)).rejects.toThrow(hooks.NOT_A_NUMBER_SAVE_TEXT)
    expect(serverCall).not.toHaveBeenCalled()
    expect(engine.record).not.toHaveBeenCalled()
  })

  it('offline: no server call, the change goes to the outbox and the save resolves with its id', async () => {
    setNetwork(false)
    const serverCall = vi.fn(async () => ({}))
    const id = await saver()(fields, serverCall)
    expect(serverCall).not.toHaveBeenCalled()
    expect(id).toMatch(UUID_V4)
    expect(engine.record).toHaveBeenCalledWith({ projectId: P, entity: 'attendance', fields, id })
    expect((await store.listOutbox(P)).map((e) => e.id)).toEqual([id])
  })

  it.each([true, false])('with no project it fails and touches nothing (browser online: %s)', async (online) => {
    setNetwork(online)
    const serverCall = vi.fn(async () => ({}))
    await expect(saver('')(fields, serverCall)).rejects.toThrow('پروژه انتخاب نشده است')
    expect(serverCall).not.toHaveBeenCalled()
    expect(engine.record).not.toHaveBeenCalled()
  })

  it('a failing device write rejects the save', async () => {
    setNetwork(false)
    const broken = new Error('quota')
    engine.record.mockRejectedValueOnce(broken)
    await expect(saver()(fields, async () => ({}))).rejects.toBe(broken)
  })
})

// ---------------------------------------------------------------- cached server answers

describe('useReferenceCache', () => {
  const KEY = 'equipment'

  it('writes the server answer to the device, keeps the latest, and reads it back when the server fails', async () => {
    await store.putReference(P, KEY, [{ id: 'old' }])
    let answer: unknown = [{ id: 'e1' }]
    const fetcher = vi.fn(async () => answer)
    const first = renderHook(() => useReferenceCache(P, KEY, fetcher), { wrapper })
    // the server's answer wins over the stored one
    await waitFor(() => expect(first.result.current.data).toEqual([{ id: 'e1' }]))
    await flush()
    expect(first.result.current).toEqual({ data: [{ id: 'e1' }], loading: false, fromCache: false })
    await waitFor(async () => expect(await store.getReference(P, KEY)).toEqual([{ id: 'e1' }]))

    answer = [{ id: 'e2' }]
    await act(() => client.refetchQueries({ queryKey: [KEY, P] }))
    await waitFor(async () => expect(await store.getReference(P, KEY)).toEqual([{ id: 'e2' }]))
    first.unmount()

    // a later visit whose query fails: the stored answer, after the one retry
    client.clear()
    const failing = vi.fn(async () => {
      throw answered(500)
    })
    const second = renderHook(() => useReferenceCache(P, KEY, failing), { wrapper })
    await waitFor(() => expect(second.result.current.data).toEqual([{ id: 'e2' }]))
    expect(second.result.current).toMatchObject({ fromCache: true, loading: false })
    await waitFor(() => expect(failing).toHaveBeenCalledTimes(2), { timeout: 3000 })
    expect(second.result.current).toMatchObject({ data: [{ id: 'e2' }], fromCache: true, loading: false })
  })

  it('offline, shows the stored value without asking the server', async () => {
    await store.putReference(P, KEY, { name: 'stored' })
    setNetwork(false)
    const fetcher = vi.fn(async () => ({ name: 'server' }))
    const { result } = renderHook(() => useReferenceCache(P, KEY, fetcher), { wrapper })
    await waitFor(() => expect(result.current).toEqual({ data: { name: 'stored' }, loading: false, fromCache: true }))
    expect(fetcher).not.toHaveBeenCalled()
  })

  it('keeps each project to its own stored value', async () => {
    await store.putReference('p2', KEY, 'of p2')
    setNetwork(false)
    const { result, rerender } = renderHook(({ p }) => useReferenceCache(p, KEY, async () => 'server'), {
      wrapper,
      initialProps: { p: P },
    })
    await waitFor(() => expect(result.current.loading).toBe(false))
    expect(result.current).toEqual({ data: undefined, loading: false, fromCache: false })
    rerender({ p: 'p2' })
    await waitFor(() => expect(result.current).toEqual({ data: 'of p2', loading: false, fromCache: true }))
  })

  it('is loading while nothing is known: no project, or the server asked and the device not yet read', async () => {
    const fetcher = vi.fn(async () => 'x')
    const none = renderHook(() => useReferenceCache('', KEY, fetcher), { wrapper })
    await flush()
    expect(none.result.current).toEqual({ data: undefined, loading: true, fromCache: false })
    expect(fetcher).not.toHaveBeenCalled()

    const pendingServer = renderHook(() => useReferenceCache(P, 'slow', () => new Promise<never>(() => {})), { wrapper })
    await flush()
    expect(pendingServer.result.current).toEqual({ data: undefined, loading: true, fromCache: false })
  })
})

// ---------------------------------------------------------------- watching

describe('useWatchProject', () => {
  it('watches each project it is given, but not an empty one', () => {
    const { rerender } = renderHook(({ p }) => useWatchProject(p), { initialProps: { p: '' } })
    expect(engine.watch).not.toHaveBeenCalled()
    rerender({ p: P })
    rerender({ p: P })
    rerender({ p: 'p2' })
    expect(engine.watch.mock.calls).toEqual([[P], ['p2']])
  })
})
