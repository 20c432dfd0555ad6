// The device's data layer against the real server: offline store, sync engine, session client
// and the offline save. The page's own modules are the first device; every other device has its
// own IndexedDB, session and engine, and signs in as its own user. Requests leave through jsdom,
// so each passes the server's CORS rules as in a browser.
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { Blob as NodeBlob } from 'node:buffer'
import { AxiosError, type AxiosInstance, type InternalAxiosRequestConfig } from 'axios'
import { renderHook } from '@testing-library/react'
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import type * as ApiModule from '../../src/data/api'
import type * as HttpClientModule from '../../src/data/httpClient'
import type * as OfflineHooksModule from '../../src/data/offlineHooks'
import type * as OfflineStoreModule from '../../src/data/offlineStore'
import type * as SessionModule from '../../src/data/session'
import type * as SyncModule from '../../src/data/sync'
import { deviceLabel } from '../../src/data/deviceLabel'
import { codeSentTo, outboxNames, sleep, startServer, type RunningServer } from './support'

type Store = typeof OfflineStoreModule
type Engine = SyncModule.SyncEngine
type Row = Record<string, unknown>

const TODAY = new Date().toISOString().slice(0, 10)
const OWNER_PHONE = '09120000001'

let server: RunningServer
let apiBase = ''
let sync: typeof SyncModule
let pageStore: Store
let pageClient: typeof HttpClientModule
let sessions: typeof SessionModule
let hooks: typeof OfflineHooksModule
let api: ApiModule.Api
let browserOnline = true

// ---------------------------------------------------------------- the browser's fetch

interface FetchSeen {
  method: string
  url: string
  contentType: string | null
  status: number
}
const fetched: FetchSeen[] = []

// The photo upload is a cross-origin fetch in the browser; jsdom's XHR applies the same CORS checks.
async function pageFetch(input: string | URL, init: RequestInit = {}): Promise<Response> {
  const method = init.method ?? 'GET'
  const headers = (init.headers ?? {}) as Record<string, string>
  const body = init.body instanceof NodeBlob ? new Uint8Array(await init.body.arrayBuffer()) : null
  const xhr = new window.XMLHttpRequest()
  await new Promise<void>((done, fail) => {
    xhr.open(method, String(input))
    xhr.responseType = 'arraybuffer'
    for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value)
    xhr.onload = () => done()
    xhr.onerror = () => fail(new TypeError('Failed to fetch'))
    xhr.send(body)
  })
  fetched.push({ method, url: String(input), contentType: headers['Content-Type'] ?? null, status: xhr.status })
  const bytes = xhr.response as ArrayBuffer
  return {
    status: xhr.status,
    ok: xhr.status >= 200 && xhr.status < 300,
    arrayBuffer: async () => bytes,
  } as Response
}

// ---------------------------------------------------------------- devices

interface Device {
  store: Store
  http: AxiosInstance
  engine: Engine
}

const page = (): Device => ({ store: pageStore, http: pageClient.httpClient, engine: sync.syncEngine })

function memoryStorage(): Storage {
  const items = new Map<string, string>()
  return {
    get length() {
      return items.size
    },
    key: (i) => [...items.keys()][i] ?? null,
    getItem: (k) => items.get(k) ?? null,
    setItem: (k, v) => void items.set(k, String(v)),
    removeItem: (k) => void items.delete(k),
    clear: () => items.clear(),
  }
}

async function signIn(http: AxiosInstance, session: SessionModule.SessionStore, phone: string): Promise<void> {
  const before = outboxNames(server.dataDir)
  await http.post('/auth/request-otp', { phone })
  const code = await codeSentTo(server.dataDir, phone, before)
  const answer = await http.post<SessionModule.SignInAnswer>('/auth/verify-otp', {
    phone,
    code,
    device_label: deviceLabel(),
    platform: 'web',
  })
  session.getState().setSession(answer.data)
}

let phones = 0

/** Another user's device, joined to the project with the role. */
async function newDevice(projectId: string, role: string): Promise<Device> {
  // The store keeps one database handle per module instance: a fresh instance opened on a
  // fresh factory is the other device's IndexedDB.
  vi.resetModules()
  const store: Store = await import('../../src/data/offlineStore')
  const pageFactory = globalThis.indexedDB
  globalThis.indexedDB = new IDBFactory()
  try {
    await store.openDatabase()
  } finally {
    globalThis.indexedDB = pageFactory
  }
  const storage = memoryStorage()
  const session = sessions.createSessionStore(() => storage)
  const { httpClient: http } = pageClient.createSessionClient({ store: session, baseURL: apiBase, locks: () => null })
  const engine = sync.createSyncEngine({
    http,
    store,
    isOnline: () => true,
    windowTarget: null,
    documentTarget: null,
    caches: () => null,
  })
  const phone = `0913${String(++phones).padStart(7, '0')}`
  await signIn(http, session, phone)
  const invitation = await api.invite<{ code: string }>(projectId, { phone, role_key: role })
  await http.post('/invitations/redeem', { code: invitation.code })
  return { store, http, engine }
}

async function newProject(name: string): Promise<string> {
  return (await api.createProject(name)).id
}

// ---------------------------------------------------------------- observing

interface Seen {
  method: string
  url: string
  params: Record<string, unknown>
  body: any
  answer?: any
}

/** Every request of the client, with its answer once one arrives. */
function watchRequests(http: AxiosInstance) {
  const seen: Seen[] = []
  const byConfig = new WeakMap<InternalAxiosRequestConfig, Seen>()
  const ask = http.interceptors.request.use((config) => {
    const entry: Seen = {
      method: (config.method ?? 'get').toUpperCase(),
      url: config.url ?? '',
      params: { ...(config.params ?? {}) },
      body: config.data,
    }
    seen.push(entry)
    byConfig.set(config, entry)
    return config
  })
  const answer = http.interceptors.response.use((response) => {
    const entry = byConfig.get(response.config)
    if (entry) entry.answer = response.data
    return response
  })
  const of = (projectId: string, tail: string) => seen.filter((s) => s.url === `/projects/${projectId}${tail}`)
  return {
    seen,
    of,
    pushes: (projectId: string) => of(projectId, '/sync/push'),
    pulls: (projectId: string) => of(projectId, '/sync/pull'),
    stop: () => {
      http.interceptors.request.eject(ask)
      http.interceptors.response.eject(answer)
    },
  }
}

const undo: (() => void)[] = []
afterEach(() => {
  while (undo.length > 0) undo.pop()!()
  browserOnline = true
})

function observe(http: AxiosInstance) {
  const requests = watchRequests(http)
  undo.push(requests.stop)
  return requests
}

/** A failure that carries no answer, as the browser gives for a cut connection. */
function cut(config: InternalAxiosRequestConfig): AxiosError {
  return new AxiosError('Network Error', AxiosError.ERR_NETWORK, config)
}

/** The status at the end of the engine's next run. */
function nextRunEnd(engine: Engine): Promise<SyncModule.SyncStatus> {
  return new Promise((done) => {
    let ran = false
    let stop: (() => void) | undefined
    stop = engine.subscribe((status) => {
      if (status.phase === 'running') ran = true
      else if (ran) {
        stop?.()
        done(status)
      }
    })
  })
}

function rawRecord(store: Store, entity: string, id: string): Promise<OfflineStoreModule.LocalRecord | undefined> {
  return store.withTransaction(['records'], 'readonly', (tx) => {
    const req = tx.objectStore('records').get([entity, id])
    return new Promise((ok, fail) => {
      req.onsuccess = () => ok(req.result as OfflineStoreModule.LocalRecord | undefined)
      req.onerror = () => fail(req.error)
    })
  })
}

/** Every row of the entity the server hands out from the start, deleted ones included. */
async function serverRows(http: AxiosInstance, projectId: string, entity: string): Promise<Row[]> {
  const rows: Row[] = []
  let since = 0
  for (;;) {
    const { data } = await http.get<SyncModule.PullPage>(`/projects/${projectId}/sync/pull`, {
      params: { since, entities: entity, limit: 500 },
    })
    rows.push(...(data.changes?.[entity] ?? []))
    if (data.has_more !== true) return rows
    since = data.cursor!
  }
}

const rowsIn = (page: SyncModule.PullPage) => Object.values(page.changes ?? {}).reduce((n, rows) => n + rows.length, 0)

const attendance = (worker: string): Row => ({ worker_name: worker, present: true, hours: 8, occurred_on: TODAY })

// ---------------------------------------------------------------- setup

beforeAll(async () => {
  server = await startServer({ prefix: 'sorvanel-web-sync-', allowOrigin: window.location.origin })
  apiBase = `${server.origin}/api/v1`
  // The API origin is a build setting read when the client module loads.
  vi.stubEnv('VITE_API_ORIGIN', server.origin)
  vi.stubGlobal('fetch', pageFetch)
  Object.defineProperty(window.navigator, 'onLine', { configurable: true, get: () => browserOnline })
  sync = await import('../../src/data/sync')
  pageStore = await import('../../src/data/offlineStore')
  pageClient = await import('../../src/data/httpClient')
  sessions = await import('../../src/data/session')
  hooks = await import('../../src/data/offlineHooks')
  api = (await import('../../src/data/api')).api
  // bound to the page's IndexedDB before any other device swaps the factory
  await pageStore.openDatabase()
  await signIn(pageClient.httpClient, sessions.useSession, OWNER_PHONE)
})

afterAll(async () => {
  await server?.stop()
  vi.unstubAllEnvs()
  vi.unstubAllGlobals()
  Reflect.deleteProperty(window.navigator, 'onLine')
})

// ---------------------------------------------------------------- tests

describe('sync against the server', () => {
  it('sends a change recorded offline once the browser is back online, and another device pulls it', async () => {
    const projectId = await newProject('برج مسکونی نارون')
    const other = await newDevice(projectId, 'supervisor')
    const requests = observe(pageClient.httpClient)
    const engine = sync.syncEngine

    browserOnline = false
    window.dispatchEvent(new Event('offline'))
    await engine.watch(projectId)
    const fields = {
      worker_name: 'حسن رضایی',
      contractor: 'پیمانکار آرمان',
      role: 'بنا درجه یک',
      present: true,
      hours: 8,
      overtime: 2,
      shift: 'روز',
      occurred_on: TODAY,
    }
    const id = await engine.record({ projectId, entity: 'attendance', fields })
    await sleep(20)
    expect(engine.status()).toMatchObject({ phase: 'offline', pending: 1, online: false })
    expect(requests.seen).toEqual([])
    expect(await pageStore.listLocal(projectId, 'attendance')).toEqual([{ ...fields, id, _pending: true }])

    const ran = nextRunEnd(engine)
    browserOnline = true
    window.dispatchEvent(new Event('online'))
    expect(await ran).toMatchObject({ phase: 'idle', pending: 0, lastError: null, online: true })

    const pushes = requests.pushes(projectId)
    expect(pushes.map((p) => p.body)).toEqual([{ changes: [{ entity: 'attendance', id, op: 'upsert', client_rev: 1, fields }] }])
    const result = pushes[0]!.answer.results
    expect(result).toEqual([{ entity: 'attendance', id, status: 'created', rev: expect.any(Number) }])
    const rev = result[0].rev as number
    expect(rev).toBeGreaterThan(0)
    expect(await pageStore.countOutbox(projectId)).toBe(0)
    expect(await pageStore.listLocal(projectId, 'attendance')).toEqual([expect.objectContaining({ id, rev, _pending: false })])

    await other.engine.sync(projectId)
    expect(other.engine.status()).toMatchObject({ phase: 'idle', lastError: null })
    expect(await other.store.listLocal(projectId, 'attendance')).toEqual([
      { ...fields, id, rev, client_rev: 1, deleted: false, updated_at: expect.any(String), _pending: false },
    ])
  })

  it('sends 500 of 600 queued changes in one run and the other 100 in the next run', async () => {
    const projectId = await newProject('مجتمع اداری افرا')
    const engine = sync.syncEngine
    browserOnline = false
    const ids: string[] = []
    for (let i = 1; i <= 600; i++) {
      ids.push(await pageStore.recordChange({ projectId, entity: 'attendance', fields: attendance(`کارگر ${i}`) }))
    }
    browserOnline = true
    const requests = observe(pageClient.httpClient)
    const sentIds = () => requests.pushes(projectId).map((p) => p.body.changes.map((c: Row) => c.id))

    await engine.sync(projectId)
    expect(sentIds()).toEqual([ids.slice(0, 500)])
    const first = requests.pushes(projectId)[0]!.answer.results as Row[]
    expect(first.filter((r) => r.status !== 'created')).toEqual([])
    expect((await pageStore.listOutbox(projectId)).map((e) => e.id)).toEqual(ids.slice(500))
    expect(engine.status()).toMatchObject({ phase: 'idle', pending: 100, lastError: null })

    await engine.sync(projectId)
    expect(sentIds()).toEqual([ids.slice(0, 500), ids.slice(500)])
    expect(await pageStore.countOutbox(projectId)).toBe(0)
    expect(engine.status()).toMatchObject({ phase: 'idle', pending: 0, lastError: null })
    const rows = await pageStore.listLocal(projectId, 'attendance')
    expect(rows).toHaveLength(600)
    expect(rows.filter((r) => r._pending || !((r.rev as number) > 0))).toEqual([])
    expect(await serverRows(pageClient.httpClient, projectId, 'attendance')).toHaveLength(600)
  })

  describe('a pull over more than one page', () => {
    const SEEDED = 1100
    let projectId = ''
    let seededIds: string[] = []

    beforeAll(async () => {
      projectId = await newProject('پل عابر پیاده')
      seededIds = Array.from({ length: SEEDED }, () => pageStore.newId())
      for (let start = 0; start < SEEDED; start += 500) {
        const changes = seededIds.slice(start, start + 500).map((id, i) => ({
          entity: 'work_log',
          id,
          op: 'upsert',
          client_rev: 1,
          fields: { location: `محور ${start + i + 1}`, description: 'آرماتوربندی سقف', occurred_on: TODAY },
        }))
        const { data } = await pageClient.httpClient.post(`/projects/${projectId}/sync/push`, { changes })
        expect(data.results.filter((r: Row) => r.status !== 'created')).toEqual([])
      }
    })

    it('goes on from each page\'s cursor until the server has no more', async () => {
      const device = await newDevice(projectId, 'supervisor')
      const requests = observe(device.http)

      await device.engine.sync(projectId)
      const pulls = requests.pulls(projectId)
      expect(pulls).toHaveLength(3)
      expect(pulls[0]!.params).toEqual({ since: 0, entities: sync.SYNC_ENTITIES.join(','), limit: 500 })
      const cursors = pulls.map((p) => p.answer.cursor as number)
      expect(pulls.map((p) => p.params.since)).toEqual([0, cursors[0], cursors[1]])
      expect(cursors[0]).toBeGreaterThan(0)
      expect(cursors[1]).toBeGreaterThan(cursors[0]!)
      expect(cursors[2]).toBeGreaterThan(cursors[1]!)
      expect(pulls.map((p) => [rowsIn(p.answer), p.answer.has_more])).toEqual([
        [500, true],
        [500, true],
        [100, false],
      ])
      expect(device.engine.status()).toMatchObject({ phase: 'idle', lastError: null })
      const rows = await device.store.listLocal(projectId, 'work_log')
      expect(rows.map((r) => r.id).sort()).toEqual([...seededIds].sort())
      expect(await device.store.getCursor(projectId)).toBe(cursors[2])

      // nothing new: the next run asks once, from the saved cursor
      await device.engine.sync(projectId)
      expect(requests.pulls(projectId).slice(3).map((p) => [p.params.since, rowsIn(p.answer), p.answer.has_more])).toEqual([
        [cursors[2], 0, false],
      ])
    })

    it('keeps the first two pages when the third fails, and the next run goes on from their cursor', async () => {
      const device = await newDevice(projectId, 'supervisor')
      const requests = observe(device.http)
      let asked = 0
      const failThird = device.http.interceptors.request.use((config) => {
        if (config.url === `/projects/${projectId}/sync/pull` && ++asked === 3) throw cut(config)
        return config
      })
      undo.push(() => device.http.interceptors.request.eject(failThird))

      await device.engine.sync(projectId)
      const status = device.engine.status()
      expect(status.phase).toBe('offline')
      expect(status.lastError).toContain(sync.SYNC_LABEL)
      const kept = requests.pulls(projectId)
      expect(kept).toHaveLength(2)
      expect(await device.store.listLocal(projectId, 'work_log')).toHaveLength(1000)
      expect(await device.store.getCursor(projectId)).toBe(kept[1]!.answer.cursor)

      await device.engine.sync(projectId)
      const again = requests.pulls(projectId).slice(2)
      expect(again.map((p) => [p.params.since, rowsIn(p.answer), p.answer.has_more])).toEqual([
        [kept[1]!.answer.cursor, 100, false],
      ])
      expect(device.engine.status()).toMatchObject({ phase: 'idle', lastError: null })
      const rows = await device.store.listLocal(projectId, 'work_log')
      expect(rows.map((r) => r.id).sort()).toEqual([...seededIds].sort())
    })
  })

  describe('a refused change', () => {
    interface RefusalCase {
      name: string
      /** Role of another device; none: the page, whose user manages the project. */
      role: string | null
      entity: string
      /** A record the server already holds, made and synced before the refused change. */
      existing?: Row
      change: Row
      status: string
      text: string
      /** The device's record once the server's copy has been pulled. */
      after: (record: OfflineStoreModule.LocalRecord) => void
    }

    const cases: RefusalCase[] = [
      {
        name: 'a new attendance record without a name',
        role: null,
        entity: 'attendance',
        change: { present: true, hours: 8, occurred_on: TODAY },
        status: 'invalid',
        text: '«نام نیرو» لازم است',
        after: (record) => expect(record).toMatchObject({ deleted: 1, pending: 0 }),
      },
      {
        name: 'an attendance update with negative working hours',
        role: null,
        entity: 'attendance',
        existing: attendance('مریم کاظمی'),
        change: { hours: -2 },
        status: 'invalid',
        text: '«ساعت کاری» باید عددی از ۰ به بالا باشد',
        after: (record) =>
          expect(record).toMatchObject({ deleted: 0, pending: 0, data: { ...attendance('مریم کاظمی'), hours: 8 } }),
      },
      {
        name: 'a safety event from a role that may only read them',
        role: 'client',
        entity: 'hse_event',
        change: { title: 'سقوط ابزار از داربست', occurred_on: TODAY },
        status: 'forbidden',
        text: 'دسترسی ثبت این مورد را ندارید',
        after: (record) => expect(record).toMatchObject({ deleted: 1, pending: 0 }),
      },
    ]

    it.each(cases)('$name keeps its pending mark until the next pull brings the server\'s copy', async (c) => {
      const projectId = await newProject('سوله صنعتی کاج')
      const device = c.role === null ? page() : await newDevice(projectId, c.role)
      let id: string | undefined
      if (c.existing) {
        id = await device.store.recordChange({ projectId, entity: c.entity, fields: c.existing })
        await device.engine.sync(projectId)
        expect(await rawRecord(device.store, c.entity, id)).toMatchObject({ pending: 0 })
      }
      id = await device.store.recordChange({ projectId, entity: c.entity, fields: c.change, id })

      const requests = observe(device.http)
      let beforePull: { record: unknown; queued: number } | null = null
      const peek = device.http.interceptors.request.use(async (config) => {
        if (beforePull === null && config.url === `/projects/${projectId}/sync/pull`) {
          const queued = (await device.store.listOutbox(projectId)).filter((e) => e.id === id).length
          beforePull = { record: await rawRecord(device.store, c.entity, id!), queued }
        }
        return config
      })
      undo.push(() => device.http.interceptors.request.eject(peek))

      await device.engine.sync(projectId)
      expect(requests.pushes(projectId)[0]!.answer.results).toEqual([
        { entity: c.entity, id, status: c.status, rev: expect.any(Number), message: expect.any(String) },
      ])
      // the refused entry has left the outbox, and the record waits for the server's copy
      expect(beforePull).toEqual({ record: expect.objectContaining({ pending: 1, data: expect.objectContaining(c.change) }), queued: 0 })
      expect(device.engine.status()).toMatchObject({ phase: 'idle', pending: 0, lastError: c.text })
      c.after((await rawRecord(device.store, c.entity, id))!)
    })
  })

  describe('a captured photo', () => {
    const bytes = Uint8Array.from({ length: 3000 }, (_, i) => (i < 3 ? [0xff, 0xd8, 0xff][i]! : (i * 31) % 256))
    const description = 'آرماتوربندی سقف دوم، بلوک B'
    let projectId = ''
    let photoId = ''

    it('is presigned, uploaded with its own type and pushed as a photo record', async () => {
      projectId = await newProject('ساختمان پزشکان سپید')
      const engine = sync.syncEngine
      const requests = observe(pageClient.httpClient)
      fetched.length = 0

      const ran = nextRunEnd(engine)
      photoId = await engine.capturePhoto({
        projectId,
        blob: new NodeBlob([bytes], { type: 'image/jpeg' }) as unknown as Blob,
        description,
        stage: 'اسکلت',
      })
      expect(await ran).toMatchObject({ phase: 'idle', pending: 0, lastError: null })

      const presigns = requests.of(projectId, '/photos/presign')
      expect(presigns.map((p) => p.params)).toEqual([{ content_type: 'image/jpeg', size: bytes.length }])
      const { url, key } = presigns[0]!.answer as { url: string; key: string }
      expect(fetched).toEqual([{ method: 'PUT', url, contentType: 'image/jpeg', status: 200 }])
      const pushes = requests.pushes(projectId)
      expect(pushes.map((p) => p.body.changes)).toEqual([
        [
          {
            entity: 'photo',
            id: photoId,
            op: 'upsert',
            client_rev: 1,
            fields: { media_key: key, description, stage: 'اسکلت', taken_at: expect.any(String), work_log_id: null, in_report: false },
          },
        ],
      ])
      expect(pushes[0]!.answer.results).toEqual([{ entity: 'photo', id: photoId, status: 'created', rev: expect.any(Number) }])
      expect(await pageStore.listQueuedPhotos(projectId)).toEqual([expect.objectContaining({ id: photoId, uploaded: 1, media_key: key })])
      expect(await pageStore.listLocal(projectId, 'photo')).toEqual([
        expect.objectContaining({ id: photoId, media_key: key, description, in_report: false, _pending: false }),
      ])
    })

    it('reads back as the uploaded bytes through its signed link', async () => {
      expect(photoId).not.toBe('')
      const link = await api.photoUrl(projectId, photoId).catch((failure: Error) => {
        throw new Error(`no signed read link for the photo (GET /projects/{id}/photos/{photoId}/url): ${failure.message}`)
      })
      const stored = await pageFetch(link.url)
      expect(stored.status).toBe(200)
      expect(new Uint8Array(await stored.arrayBuffer())).toEqual(bytes)
    })
  })

  describe('a lost answer', () => {
    /** Lets the first push reach the server and commit, then drops its answer on the way back. */
    function dropFirstPushAnswer(projectId: string) {
      let dropped = false
      const drop = pageClient.httpClient.interceptors.response.use((response) => {
        if (!dropped && response.config.url === `/projects/${projectId}/sync/push`) {
          dropped = true
          throw cut(response.config)
        }
        return response
      })
      undo.push(() => pageClient.httpClient.interceptors.response.eject(drop))
    }

    it('to a push leaves the change queued, and its second push keeps one record on the server', async () => {
      const projectId = await newProject('برج مسکونی نارون ۲')
      const engine = sync.syncEngine
      const requests = observe(pageClient.httpClient)
      dropFirstPushAnswer(projectId)
      const fields = attendance('علی محمدی')

      const ran = nextRunEnd(engine)
      const id = await engine.record({ projectId, entity: 'attendance', fields })
      const failed = await ran
      expect(failed).toMatchObject({ phase: 'offline', pending: 1 })
      expect(failed.lastError).toContain(sync.SYNC_LABEL)
      expect(requests.pushes(projectId)[0]!.answer.results).toEqual([expect.objectContaining({ id, status: 'created' })])
      expect((await pageStore.listOutbox(projectId)).map((e) => e.id)).toEqual([id])
      // the run's pull brought the server's row; the queued change still wins on the device
      expect(requests.pulls(projectId).map((p) => rowsIn(p.answer))).toEqual([1])
      expect(await pageStore.listLocal(projectId, 'attendance')).toEqual([expect.objectContaining({ id, _pending: true })])

      await engine.sync(projectId)
      const pushes = requests.pushes(projectId)
      expect(pushes.map((p) => p.body)).toEqual([pushes[0]!.body, pushes[0]!.body])
      expect(pushes[1]!.answer.results).toEqual([expect.objectContaining({ id, status: 'skipped' })])
      expect(engine.status()).toMatchObject({ phase: 'idle', pending: 0, lastError: null })
      expect(await pageStore.listLocal(projectId, 'attendance')).toEqual([expect.objectContaining({ id, _pending: false })])
      expect(await serverRows(pageClient.httpClient, projectId, 'attendance')).toEqual([expect.objectContaining({ ...fields, id })])
    })

    it('to an online save queues the change under the id the call sent, and the server keeps one record', async () => {
      const projectId = await newProject('برج مسکونی نارون ۳')
      const requests = observe(pageClient.httpClient)
      dropFirstPushAnswer(projectId)
      const fields = attendance('رضا احمدی')
      const { result } = renderHook(() => hooks.useOfflineSave(projectId, 'attendance'))

      // The online create: no create endpoint of its own yet, so the same change as a push.
      let sentId = ''
      const create = (id: string) => {
        sentId = id
        return pageClient.httpClient.post(`/projects/${projectId}/sync/push`, {
          changes: [{ entity: 'attendance', id, op: 'upsert', client_rev: 1, fields }],
        })
      }
      const ran = nextRunEnd(sync.syncEngine)
      const saved = await result.current(fields, create)
      expect(sentId).not.toBe('')
      expect(saved).toBe(sentId)
      expect(await ran).toMatchObject({ phase: 'idle', pending: 0, lastError: null })

      const pushes = requests.pushes(projectId)
      expect(pushes.map((p) => p.answer.results)).toEqual([
        [expect.objectContaining({ id: sentId, status: 'created' })],
        [expect.objectContaining({ id: sentId, status: 'skipped' })],
      ])
      expect(pushes[1]!.body.changes).toEqual([{ entity: 'attendance', id: sentId, op: 'upsert', client_rev: 1, fields }])
      expect(await serverRows(pageClient.httpClient, projectId, 'attendance')).toEqual([expect.objectContaining({ ...fields, id: sentId })])
    })
  })
})
