// @vitest-environment node
// Node's Blob survives IndexedDB's structured clone; jsdom's does not.
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { AxiosError, AxiosHeaders, type AxiosAdapter, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createSessionClient } from './httpClient'
import { createSessionStore } from './session'
import {
  createSyncEngine,
  SYNC_ENTITIES,
  type CacheStorageLike,
  type PullPage,
  type PushChange,
  type PushResult,
  type SyncEngine,
  type SyncStatus,
  type SyncStore,
} from './sync'

type Store = typeof import('./offlineStore')

// ---------------------------------------------------------------- fake server

interface Sent {
  method: string
  path: string
  query: URLSearchParams
  body: unknown
  authorization: unknown
}

/** What a route answers: a body (status 200), an error status, or no answer at all. */
type Answer = { status?: number; data?: unknown } | 'no-answer'
type Route = (req: Sent) => Answer | Promise<Answer>

let sent: Sent[] = []
let routes: { presign: Route; push: Route; pull: Route }

const adapter: AxiosAdapter = async (config: InternalAxiosRequestConfig) => {
  const url = new URL(axiosUri(config), 'http://api.test')
  const raw = config.data
  const req: Sent = {
    method: (config.method ?? '').toUpperCase(),
    path: url.pathname.replace(/^\/api\/v1/, ''),
    query: url.searchParams,
    body: typeof raw === 'string' ? JSON.parse(raw) : raw,
    authorization: AxiosHeaders.from(config.headers).get('Authorization'),
  }
  sent.push(req)
  const route = req.path.endsWith('/photos/presign') ? routes.presign : req.path.endsWith('/sync/push') ? routes.push : routes.pull
  const answer = await route(req)
  if (answer === 'no-answer') throw new AxiosError('Network Error', AxiosError.ERR_NETWORK, config)
  const response: AxiosResponse = {
    data: answer.data,
    status: answer.status ?? 200,
    statusText: '',
    headers: new AxiosHeaders(),
    config,
  }
  if (response.status >= 400) {
    throw new AxiosError(`status ${response.status}`, AxiosError.ERR_BAD_RESPONSE, config, null, response)
  }
  return response
}

let axiosUri: (config: InternalAxiosRequestConfig) => string

const pulls = () => sent.filter((r) => r.path.endsWith('/sync/pull'))
const pushes = () => sent.filter((r) => r.path.endsWith('/sync/push'))
const presigns = () => sent.filter((r) => r.path.endsWith('/photos/presign'))

/** Accepts every change it is sent. */
const acceptAll: Route = (req) => ({
  data: {
    results: (req.body as { changes: PushChange[] }).changes.map((c, i) => ({
      entity: c.entity,
      id: c.id,
      status: 'updated',
      rev: 100 + i,
    })),
  },
})

/** Holds a request or write until the test opens it; `reached` tells that it is being held. */
function gate(): { reach: () => void; reached: Promise<void>; open: () => void; wait: Promise<void> } {
  let reach!: () => void
  let open!: () => void
  const reached = new Promise<void>((resolve) => (reach = resolve))
  const wait = new Promise<void>((resolve) => (open = resolve))
  return { reach, reached, open, wait }
}

// ---------------------------------------------------------------- harness

let store: Store
let engine: SyncEngine
let online: boolean
let windowTarget: EventTarget
let documentTarget: EventTarget & { visibilityState: string }
let cacheNames: string[]
let cacheStorage: CacheStorageLike
let putCalls: { url: string; method: string; headers: Record<string, string>; body: unknown }[]
let putStatuses: number[]

function build(overrides: Partial<SyncStore> = {}): SyncEngine {
  const session = createSessionStore(() => null)
  session.getState().setSession({ token: 'tok-1' })
  const client = createSessionClient({ store: session, adapter, locks: () => null })
  axiosUri = (config) => client.httpClient.getUri({ url: config.url, params: config.params })
  return createSyncEngine({
    http: client.httpClient,
    store: { ...store, ...overrides },
    isOnline: () => online,
    windowTarget,
    documentTarget,
    caches: () => cacheStorage,
  })
}

beforeEach(async () => {
  vi.resetModules()
  vi.stubGlobal('indexedDB', new IDBFactory())
  store = await import('./offlineStore')
  sent = []
  routes = {
    presign: () => ({ data: { url: `https://files.test/put/${presigns().length}`, key: `key-${presigns().length}` } }),
    push: () => ({ data: { results: [] } }),
    pull: () => ({ data: { changes: {}, cursor: 0, has_more: false } }),
  }
  online = true
  windowTarget = new EventTarget()
  documentTarget = Object.assign(new EventTarget(), { visibilityState: 'visible' })
  cacheNames = ['qel-fonts', 'qel-shell', 'other-cache', 'workbox-precache']
  cacheStorage = {
    keys: async () => [...cacheNames],
    delete: async (name: string) => {
      const had = cacheNames.includes(name)
      cacheNames = cacheNames.filter((n) => n !== name)
      return had
    },
  }
  putCalls = []
  putStatuses = []
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    putCalls.push({ url, method: init.method ?? 'GET', headers: init.headers as Record<string, string>, body: init.body })
    return new Response(null, { status: putStatuses.shift() ?? 200 })
  })
  engine = build()
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

const P = 'p1'

function queue(n: number, projectId = P, entity = 'attendance'): Promise<string[]> {
  return (async () => {
    const ids: string[] = []
    for (let i = 0; i < n; i++) ids.push(await store.recordChange({ projectId, entity, fields: { worker_name: `w${i}` } }))
    return ids
  })()
}

function photo(type = 'image/png', extra: { workLogId?: string; day?: string } = {}): Promise<string> {
  return store.enqueuePhoto({ projectId: P, blob: new Blob([new Uint8Array(10)], { type }), description: 'd', stage: 's', ...extra })
}

function row(id: string, fields: Record<string, unknown> = {}) {
  return { id, rev: 1, client_rev: 0, deleted: false, updated_at: '2024-01-01T00:00:00.000Z', ...fields }
}

/** Lets pending events, promises and fake database callbacks run. */
const idle = () => new Promise((resolve) => setTimeout(resolve, 30))

// ---------------------------------------------------------------- runs

describe('one run', () => {
  it('with nothing queued sends only the pull, with the cursor, one entities parameter and the bearer', async () => {
    const seen: SyncStatus[] = []
    engine.subscribe((s) => seen.push(s))
    await engine.sync(P)

    expect(sent).toHaveLength(1)
    const [req] = sent
    expect(req!.method).toBe('GET')
    expect(req!.path).toBe('/projects/p1/sync/pull')
    expect(req!.query.get('since')).toBe('0')
    expect(req!.query.getAll('entities')).toEqual([SYNC_ENTITIES.join(',')])
    expect(req!.query.get('limit')).toBe('500')
    expect(req!.authorization).toBe('Bearer tok-1')
    expect(seen.map((s) => s.phase)).toEqual(['idle', 'running', 'idle'])
    expect(engine.status()).toMatchObject({ phase: 'idle', pending: 0, lastError: null, online: true })
    expect(engine.status().lastSync).toEqual(await store.getLastSync(P))
    expect(engine.status().lastSync).not.toBeNull()
  })

  it('sends the 500 oldest of 600 queued changes and leaves the other 100 for later', async () => {
    const ids = await queue(600)
    routes.push = acceptAll
    await engine.sync(P)

    expect(pushes()).toHaveLength(1)
    const changes = (pushes()[0]!.body as { changes: PushChange[] }).changes
    expect(changes.map((c) => c.id)).toEqual(ids.slice(0, 500))
    expect(changes[0]).toEqual({ entity: 'attendance', id: ids[0], op: 'upsert', client_rev: 1, fields: { worker_name: 'w0' } })
    expect((await store.listOutbox(P)).map((e) => e.id)).toEqual(ids.slice(500))
    expect(engine.status().pending).toBe(100)
  }, 30_000)

  it('settles each sent change by its result: accepted, refused or no verdict', async () => {
    const [created, untouched, refused, invalid, noRev] = (await queue(5)) as [string, string, string, string, string]
    const twice = (await queue(1, P, 'ncr'))[0]!
    await store.recordChange({ projectId: P, entity: 'ncr', id: twice, fields: { title: 'again' } })
    const setError = vi.fn(store.setOutboxError)
    engine = build({ setOutboxError: setError })
    routes.push = () => ({
      data: {
        results: [
          { entity: 'attendance', id: created, status: 'created', rev: 7 },
          { entity: 'attendance', id: refused, status: 'forbidden' },
          { entity: 'attendance', id: invalid, status: 'invalid', message: 'نام کارگر لازم است' },
          { entity: 'attendance', id: noRev, status: 'skipped' },
          // the later of two results for one record counts, and settles both its entries
          { entity: 'ncr', id: twice, status: 'forbidden' },
          { entity: 'ncr', id: twice, status: 'updated', rev: 3 },
          // a result for a record with another entity settles nothing
          { entity: 'ncr', id: untouched, status: 'updated', rev: 9 },
        ] satisfies PushResult[],
      },
    })
    await engine.sync(P)

    expect((await store.listOutbox(P)).map((e) => e.id)).toEqual([untouched])
    const attendance = new Map((await store.listLocal(P, 'attendance')).map((r) => [r.id, r]))
    const rev = async (entity: string, id: string) =>
      (await store.withTransaction(['records'], 'readonly', (tx) => {
        const req = tx.objectStore('records').get([entity, id])
        return new Promise<{ rev: number }>((resolve) => (req.onsuccess = () => resolve(req.result)))
      })).rev
    expect(attendance.get(created)!._pending).toBe(false)
    expect(await rev('attendance', created)).toBe(7)
    expect(await rev('attendance', noRev)).toBe(0)
    expect(attendance.get(untouched)!._pending).toBe(true)
    // a refused change keeps its local data until a pull brings the server's row
    expect(attendance.get(refused)).toMatchObject({ _pending: true, worker_name: 'w2' })
    expect((await store.listLocal(P, 'ncr'))[0]).toMatchObject({ id: twice, title: 'again', _pending: false })
    expect(await rev('ncr', twice)).toBe(3)
    expect(setError.mock.calls.map(([, status]) => status)).toEqual(['forbidden', 'invalid'])
    // the last refusal's text, and the phase of a run whose steps all succeeded
    expect(engine.status()).toMatchObject({ phase: 'idle', lastError: 'نام کارگر لازم است', pending: 1 })
  })

  it.each([
    ['forbidden', undefined, 'attendance', 'دسترسی ثبت این مورد را ندارید'],
    ['invalid', 'تعداد باید مثبت باشد', 'attendance', 'تعداد باید مثبت باشد'],
    ['invalid', undefined, 'attendance', 'دادهٔ نامعتبر'],
    ['conflict', 'ignored', 'ncr', 'موجودیت ناشناخته: ncr'],
    ['unknown_entity', undefined, 'ncr', 'موجودیت ناشناخته: ncr'],
  ])('a change refused as %s (message %s) shows its text', async (status, message, entity, text) => {
    const [id] = await queue(1, P, entity)
    routes.push = () => ({ data: { results: [{ entity, id, status, message }] } })
    await engine.sync(P)
    expect(engine.status().lastError).toBe(text)
    expect(await store.listOutbox(P)).toEqual([])
  })

  it('leaves the outbox untouched when the push request fails', async () => {
    await queue(2)
    routes.push = () => ({ status: 503 })
    await engine.sync(P)
    expect(await store.listOutbox(P)).toHaveLength(2)
    expect(engine.status()).toMatchObject({ phase: 'offline', lastError: 'همگام‌سازی کامل نشد — خطای سرور (۵۰۳)', pending: 2 })
  })

  it('turns a lost connection into the no-answer text', async () => {
    routes.pull = () => 'no-answer'
    await engine.sync(P)
    expect(engine.status()).toMatchObject({ phase: 'offline', lastError: 'همگام‌سازی کامل نشد — سرور پاسخ نداد' })
  })
})

describe('changes told to lists', () => {
  it('names the entities a run pushed or pulled rows of, once at its end, and nothing for a run that moved none', async () => {
    const changes: unknown[] = []
    engine.onChanged((c) => changes.push(c))
    await engine.sync(P)
    expect(changes).toEqual([])

    const [accepted] = await queue(1, P, 'attendance')
    await queue(1, P, 'ncr')
    routes.push = () => ({ data: { results: [{ entity: 'attendance', id: accepted, status: 'created', rev: 1 }] } })
    // the pull fails after its first page: what came before it still counts
    sent = []
    routes.pull = () =>
      pulls().length === 1 ? { data: { changes: { work_log: [row('w1')], equipment: [] }, cursor: 5, has_more: true } } : { status: 500 }
    await engine.sync(P)
    expect(changes).toEqual([{ projectId: P, entities: ['attendance', 'work_log'] }])
    expect(engine.status().phase).toBe('offline')
  })
})

// ---------------------------------------------------------------- pull

describe('pull', () => {
  it('asks from the saved cursor page after page, saving it after every page and applying rows in order', async () => {
    const applyPage = vi.fn(store.applyServerPage)
    engine = build({ applyServerPage: applyPage })
    const pages: PullPage[] = [
      { changes: { ncr: [row('n1', { title: 'old' }), row('n1', { title: 'new' })], work_log: [row('w1')] }, cursor: 10, has_more: true },
      { changes: { work_log: [row('w2')] }, cursor: 20, has_more: true },
      { cursor: 30 },
    ]
    routes.pull = () => ({ data: pages[pulls().length - 1] })
    await engine.sync(P)

    expect(pulls().map((r) => r.query.get('since'))).toEqual(['0', '10', '20'])
    expect(applyPage.mock.calls.map(([project, , cursor]) => [project, cursor])).toEqual([
      [P, 10],
      [P, 20],
      [P, 30],
    ])
    expect(await store.getCursor(P)).toBe(30)
    expect(await store.listLocal(P, 'ncr')).toEqual([expect.objectContaining({ id: 'n1', title: 'new', _pending: false })])
    expect((await store.listLocal(P, 'work_log')).map((r) => r.id).sort()).toEqual(['w1', 'w2'])

    sent = []
    routes.pull = () => ({ data: {} })
    await engine.sync(P)
    expect(pulls().map((r) => r.query.get('since'))).toEqual(['30'])
  })

  it.each<[string, PullPage, number]>([
    ['has_more missing', { cursor: 5 }, 5],
    ['has_more false', { cursor: 5, has_more: false }, 5],
    ['has_more not the boolean true', { cursor: 5, has_more: 'true' as unknown as boolean }, 5],
    ['cursor not greater than since', { cursor: 0, has_more: true }, 0],
    ['cursor absent', { has_more: true }, 0],
  ])('stops after one page when %s', async (_, page, cursor) => {
    routes.pull = () => ({ data: page })
    await engine.sync(P)
    expect(pulls()).toHaveLength(1)
    expect(await store.getCursor(P)).toBe(cursor)
  })

  it('stops after the 100th page of a run', async () => {
    routes.pull = () => ({ data: { cursor: pulls().length, has_more: true } })
    await engine.sync(P)
    expect(pulls()).toHaveLength(100)
    expect(await store.getCursor(P)).toBe(100)
    expect(engine.status().phase).toBe('idle')
  }, 30_000)

  it('two runs over 120 pages store every row and end with the cursor at the end, keeping queued changes and tombstones', async () => {
    const [mine] = await queue(1, P, 'attendance')
    const changes = vi.fn<(c: unknown) => void>()
    engine.onChanged(changes)
    // page n (from 1) carries five rows a<n>-0..4 and ends at cursor 10n; page 120 is the last
    routes.pull = (req) => {
      const n = Number(req.query.get('since')) / 10 + 1
      const rows = Array.from({ length: 5 }, (_, i) => row(`a${n}-${i}`, { worker_name: `p${n}` }))
      if (n === 1) rows.push(row(mine!, { worker_name: 'server' }))
      if (n === 50) rows.push(row('a2-0', { deleted: true, rev: 2 }))
      return { data: { changes: { attendance: rows }, cursor: n * 10, has_more: n < 120 } }
    }
    await engine.sync(P)
    expect(pulls()).toHaveLength(100)
    expect(await store.getCursor(P)).toBe(1000)
    await engine.sync(P)
    expect(pulls()).toHaveLength(120)
    expect(await store.getCursor(P)).toBe(1200)

    const listed = await store.listLocal(P, 'attendance')
    // 600 pulled, one of them deleted, plus the device's own record
    expect(listed).toHaveLength(600)
    expect(listed.some((r) => r.id === 'a2-0')).toBe(false)
    expect(listed.find((r) => r.id === mine)).toMatchObject({ worker_name: 'w0', _pending: true })
    expect(changes).toHaveBeenCalledTimes(2)
  }, 60_000)

  it('keeps the first two pages and their cursor when the third fails, and goes on from there', async () => {
    routes.pull = () => {
      const n = pulls().length
      if (n === 3) return { status: 500 }
      return { data: { changes: { attendance: [row(`a${n}`)] }, cursor: n * 10, has_more: true } }
    }
    await engine.sync(P)
    expect((await store.listLocal(P, 'attendance')).map((r) => r.id).sort()).toEqual(['a1', 'a2'])
    expect(await store.getCursor(P)).toBe(20)
    expect(engine.status()).toMatchObject({ phase: 'offline', lastError: 'همگام‌سازی کامل نشد — خطای سرور (۵۰۰)' })

    sent = []
    routes.pull = () => ({ data: {} })
    await engine.sync(P)
    expect(pulls()[0]!.query.get('since')).toBe('20')
    expect(engine.status()).toMatchObject({ phase: 'idle', lastError: null })
  })
})

// ---------------------------------------------------------------- photos

describe('photo upload', () => {
  it('presigns, PUTs the bytes without the bearer, marks the entry and queues its record behind earlier changes', async () => {
    const [earlier] = await queue(1)
    const withLog = await photo('image/png', { workLogId: 'wl-1', day: '2024-03-05' })
    await engine.sync(P)

    expect(presigns()).toHaveLength(1)
    const pre = presigns()[0]!
    expect(pre.method).toBe('POST')
    expect(pre.path).toBe('/projects/p1/photos/presign')
    expect(pre.body).toBeUndefined()
    expect(Object.fromEntries(pre.query)).toEqual({ content_type: 'image/png', size: '10' })
    expect(putCalls).toHaveLength(1)
    expect(putCalls[0]).toMatchObject({ url: 'https://files.test/put/1', method: 'PUT', headers: { 'Content-Type': 'image/png' } })
    expect(putCalls[0]!.body).toBeInstanceOf(Blob)

    const changes = (pushes()[0]!.body as { changes: PushChange[] }).changes
    expect(changes.map((c) => c.id)).toEqual([earlier, withLog])
    expect(changes[1]).toMatchObject({
      entity: 'photo',
      op: 'upsert',
      fields: { media_key: 'key-1', description: 'd', stage: 's', taken_at: '2024-03-05T12:00:00.000Z', work_log_id: 'wl-1', in_report: true },
    })
    expect(await store.pendingPhotos(P)).toEqual([])
    expect((await store.listQueuedPhotos(P))[0]).toMatchObject({ uploaded: 1, media_key: 'key-1' })
  })

  it('sends a photo without a type as image/jpeg and without a work log out of the report', async () => {
    await photo('')
    await engine.sync(P)
    expect(presigns()[0]!.query.get('content_type')).toBe('image/jpeg')
    expect(putCalls[0]!.headers['Content-Type']).toBe('image/jpeg')
    const change = (pushes()[0]!.body as { changes: PushChange[] }).changes[0]!
    expect(change.fields).toMatchObject({ work_log_id: null, in_report: false })
  })

  it('keeps a photo whose PUT fails, goes on with the next and with the push and pull, and reports the upload first', async () => {
    const failing = await photo()
    await new Promise((resolve) => setTimeout(resolve, 2)) // capture order is by time
    const passing = await photo()
    putStatuses = [500, 201]
    routes.push = () => ({ status: 500 })
    await engine.sync(P)

    expect(putCalls).toHaveLength(2)
    expect(pushes()).toHaveLength(1)
    expect(pulls()).toHaveLength(1)
    expect((await store.pendingPhotos(P)).map((p) => p.id)).toEqual([failing])
    expect((await store.listOutbox(P)).map((e) => e.id)).toEqual([passing])
    expect(engine.status()).toMatchObject({ phase: 'offline', lastError: 'آپلود تصویر ناموفق بود', pending: 2 })
  })

  it('uploads a photo again when its record could not be queued, so it is never lost', async () => {
    const id = await photo()
    const recordChange = vi.fn(store.recordChange).mockRejectedValueOnce(new Error('quota'))
    engine = build({ recordChange })
    await engine.sync(P)
    expect(await store.pendingPhotos(P)).toHaveLength(1)
    expect(await store.listOutbox(P)).toEqual([])

    await engine.sync(P)
    expect(putCalls).toHaveLength(2)
    expect(await store.pendingPhotos(P)).toEqual([])
    expect((await store.listOutbox(P)).map((e) => [e.entity, e.id])).toEqual([['photo', id]])
  })
})

// ---------------------------------------------------------------- single flight and triggers

describe('single flight', () => {
  it('runs exactly once more after a run during which several requests came, for the latest project', async () => {
    const hold = gate()
    routes.pull = async () => {
      if (pulls().length === 1) {
        hold.reach()
        await hold.wait
      }
      return { data: { cursor: 0 } }
    }
    const first = engine.sync(P)
    await hold.reached
    const second = engine.sync('p2')
    const third = engine.sync('p3')
    expect(second).toBe(first)
    expect(third).toBe(first)
    hold.open()
    await first

    expect(pulls().map((r) => r.path)).toEqual(['/projects/p1/sync/pull', '/projects/p3/sync/pull'])
    // a request after the loop ended starts a new one
    await engine.sync(P)
    expect(pulls()).toHaveLength(3)
  })

  it('runs no more when the browser went offline during the run', async () => {
    const hold = gate()
    routes.pull = async () => {
      hold.reach()
      await hold.wait
      return { data: {} }
    }
    const first = engine.sync(P)
    await hold.reached
    void engine.sync(P)
    online = false
    hold.open()
    await first
    expect(pulls()).toHaveLength(1)
  })

  it('while offline sends nothing, shows offline and keeps the last error', async () => {
    routes.pull = () => ({ status: 502 })
    await engine.sync(P)
    const lastError = engine.status().lastError
    expect(lastError).toBe('همگام‌سازی کامل نشد — خطای سرور (۵۰۲)')

    online = false
    sent = []
    await queue(1)
    await engine.sync(P)
    expect(sent).toEqual([])
    expect(engine.status()).toMatchObject({ phase: 'offline', lastError, online: false })
  })

  it('ends with the new project watched and synced when another project opens during a run', async () => {
    await queue(1, 'p2')
    const hold = gate()
    routes.pull = async (req) => {
      if (req.path.startsWith('/projects/p1/')) {
        hold.reach()
        await hold.wait
      }
      return { data: { cursor: 4 } }
    }
    await engine.watch(P)
    await hold.reached
    await engine.watch('p2')
    hold.open()
    await engine.sync('p2') // the running loop, which serves p2 next

    expect(pulls().map((r) => r.path)).toEqual(['/projects/p1/sync/pull', '/projects/p2/sync/pull'])
    expect(pushes().map((r) => r.path)).toEqual(['/projects/p2/sync/push'])
    expect(engine.status()).toMatchObject({ phase: 'idle', pending: 1, lastSync: await store.getLastSync('p2') })
    expect(engine.status().lastSync).not.toBeNull()
  })
})

describe('triggers', () => {
  async function watched(): Promise<void> {
    online = false
    await engine.watch(P)
    online = true
    sent = []
  }

  it.each<[string, () => unknown, number]>([
    ['the online event', () => windowTarget.dispatchEvent(new Event('online')), 1],
    ['the offline event', () => windowTarget.dispatchEvent(new Event('offline')), 0],
    ['the page becoming visible', () => documentTarget.dispatchEvent(new Event('visibilitychange')), 1],
    [
      'the page becoming hidden',
      () => {
        documentTarget.visibilityState = 'hidden'
        documentTarget.dispatchEvent(new Event('visibilitychange'))
      },
      0,
    ],
    ['recording a change', () => engine.record({ projectId: P, entity: 'ncr', fields: { title: 't' } }), 1],
    ['capturing a photo', () => engine.capturePhoto({ projectId: P, blob: new Blob(['x'], { type: 'image/jpeg' }) }), 1],
  ])('%s on a watched project gives %i sync run(s)', async (_, trigger, runs) => {
    await watched()
    await trigger()
    await vi.waitFor(() => expect(pulls()).toHaveLength(runs))
    await idle()
    expect(pulls()).toHaveLength(runs)
  })

  it('tells subscribers the online flag on the online and offline events', async () => {
    const seen: SyncStatus[] = []
    engine.subscribe((s) => seen.push(s))
    online = false
    windowTarget.dispatchEvent(new Event('offline'))
    expect(seen.at(-1)).toMatchObject({ online: false, phase: 'idle' })
    online = true
    windowTarget.dispatchEvent(new Event('online'))
    expect(seen.at(-1)).toMatchObject({ online: true })
    expect(seen).toHaveLength(3)
  })

  it('does not sync on visibility while offline or with no project watched', async () => {
    documentTarget.dispatchEvent(new Event('visibilitychange'))
    windowTarget.dispatchEvent(new Event('online'))
    await watched()
    online = false
    documentTarget.dispatchEvent(new Event('visibilitychange'))
    await idle()
    expect(sent).toEqual([])
  })

  it('watch reads the project state and syncs only while online', async () => {
    await store.saveCursor(P, 3)
    await queue(2)
    await photo()
    online = false
    await engine.watch(P)
    await idle()
    expect(sent).toEqual([])
    expect(engine.status()).toMatchObject({ pending: 3, lastSync: await store.getLastSync(P) })

    online = true
    await engine.watch(P)
    await vi.waitFor(() => expect(pulls()).toHaveLength(1))
  })

  it('subscribe calls at once and unsubscribing stops the calls', async () => {
    const listener = vi.fn()
    const off = engine.subscribe(listener)
    expect(listener).toHaveBeenCalledTimes(1)
    expect(listener).toHaveBeenLastCalledWith({ phase: 'idle', pending: 0, lastError: null, lastSync: null, online: true })
    off()
    await engine.sync(P)
    expect(listener).toHaveBeenCalledTimes(1)
  })

  it('record and capturePhoto count the new item in pending and answer its id', async () => {
    online = false
    await engine.watch(P)
    const id = await engine.record({ projectId: P, entity: 'ncr', fields: { title: 't' } })
    const photoId = await engine.capturePhoto({ projectId: P, blob: new Blob(['x']) })
    expect((await store.listOutbox(P)).map((e) => e.id)).toEqual([id])
    expect((await store.pendingPhotos(P)).map((p) => p.id)).toEqual([photoId])
    expect(engine.status().pending).toBe(2)
  })
})

// ---------------------------------------------------------------- sign-out

describe('signOut', () => {
  it('resets the state, empties the device and deletes only the qel- caches', async () => {
    routes.pull = () => ({ data: { changes: { ncr: [row('n1')] }, cursor: 8 } })
    await queue(1)
    await photo()
    routes.push = () => ({ status: 500 })
    await engine.watch(P)
    await engine.sync(P)
    expect(engine.status().lastError).not.toBeNull()
    const listener = vi.fn()
    engine.subscribe(listener)

    await engine.signOut()
    expect(engine.status()).toEqual({ phase: 'idle', pending: 0, lastError: null, lastSync: null, online: true })
    expect(listener).toHaveBeenLastCalledWith(engine.status())
    expect(await store.countUnsynced()).toBe(0)
    expect(await store.listLocal(P, 'ncr')).toEqual([])
    expect(await store.listQueuedPhotos(P)).toEqual([])
    expect(await store.getCursor(P)).toBe(0)
    expect(cacheNames).toEqual(['other-cache', 'workbox-precache'])
  })

  it('goes on when the device cannot be cleared or the caches cannot be listed', async () => {
    engine = build({ clearAll: () => Promise.reject(new Error('blocked')) })
    cacheStorage = { keys: () => Promise.reject(new Error('denied')), delete: async () => true }
    const listener = vi.fn()
    engine.subscribe(listener)
    await expect(engine.signOut()).resolves.toBeUndefined()
    expect(listener).toHaveBeenCalledTimes(2)
  })

  it('lets nothing of a pull page that arrives after it started reach the device', async () => {
    const hold = gate()
    routes.pull = async () => {
      hold.reach()
      await hold.wait
      return { data: { changes: { ncr: [row('late')] }, cursor: 50, has_more: true } }
    }
    const loop = engine.sync(P)
    await hold.reached
    const out = engine.signOut()
    hold.open()
    await out
    await loop
    await idle()

    expect(await store.listLocal(P, 'ncr')).toEqual([])
    expect(await store.getCursor(P)).toBe(0)
    expect(await store.getLastSync(P)).toBeNull()
    expect(pulls()).toHaveLength(1)
    expect(engine.status()).toEqual({ phase: 'idle', pending: 0, lastError: null, lastSync: null, online: true })
  })

  it('waits for a write already under way before clearing', async () => {
    const hold = gate()
    const applyServerPage: SyncStore['applyServerPage'] = async (...args) => {
      hold.reach()
      await hold.wait
      return store.applyServerPage(...args)
    }
    engine = build({ applyServerPage })
    routes.pull = () => ({ data: { changes: { ncr: [row('n1'), row('n2')] }, cursor: 9 } })
    const loop = engine.sync(P)
    await hold.reached
    const out = engine.signOut()
    hold.open()
    await out
    await loop
    expect(await store.withTransaction(['records'], 'readonly', (tx) => {
      const req = tx.objectStore('records').count()
      return new Promise((resolve) => (req.onsuccess = () => resolve(req.result)))
    })).toBe(0)
    expect(await store.getCursor(P)).toBe(0)
  })

  it('does not let a run overtaken by it swallow the next sync', async () => {
    routes.pull = () => new Promise<Answer>(() => {}) // never answers
    void engine.sync(P)
    await vi.waitFor(() => expect(pulls()).toHaveLength(1))
    await engine.signOut()

    routes.pull = () => ({ data: { cursor: 2 } })
    await engine.sync('p9')
    expect(pulls().map((r) => r.path)).toEqual(['/projects/p1/sync/pull', '/projects/p9/sync/pull'])
    expect(await store.getCursor('p9')).toBe(2)
  })
})
