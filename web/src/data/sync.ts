// The sync engine: uploads the project's waiting photos, pushes its outbox and pulls the server's
// changes since its cursor. One engine per page; runs follow events only, never a timer.
import type { AxiosInstance } from 'axios'
import type { PresignAnswer } from './api'
import { recordError } from './crash'
import { errText } from './errors'
import { httpClient } from './httpClient'
import * as offlineStore from './offlineStore'
import type { ChangeOp, EnqueuePhotoInput, OutboxEntry, PhotoQueueEntry, PulledRow, RecordChangeInput } from './offlineStore'

/** Every entity the pull asks for, in this order. */
export const SYNC_ENTITIES = [
  'attendance',
  'material_movement',
  'inventory_item',
  'photo',
  'cash_transaction',
  'hse_event',
  'checklist_run',
  'equipment_log',
  'ppe_issue',
  'tbm_log',
  'ncr',
  'equipment',
  'checklist_template',
  'work_log',
  'consignment',
  'stock_count',
] as const

export type SyncEntity = (typeof SYNC_ENTITIES)[number]

export const PUSH_LIMIT = 500
export const PULL_LIMIT = 500
export const MAX_PULL_PAGES = 100

export const SYNC_LABEL = 'همگام‌سازی کامل نشد'
export const PHOTO_UPLOAD_FAILED = 'آپلود تصویر ناموفق بود'
const FORBIDDEN_TEXT = 'دسترسی ثبت این مورد را ندارید'
const INVALID_TEXT = 'دادهٔ نامعتبر'
const UNKNOWN_ENTITY_TEXT = 'موجودیت ناشناخته: '
const BAD_PROJECT_TEXT = 'شناسهٔ درخواست نامعتبر است'

// ---------------------------------------------------------------- wire types

export interface PushChange {
  entity: string
  id: string
  op: ChangeOp
  client_rev: number
  fields: Record<string, unknown>
}

export interface PushResult {
  entity: string
  id: string
  status: string
  /** The record's new server revision; 0 when absent. */
  rev?: number
  message?: string
}

/** A pulled row: the entity's own fields plus its bookkeeping. */
export interface SyncedRow extends PulledRow {
  id: string
  rev: number
  client_rev: number
  deleted: boolean
  updated_at: string
}

export interface PullPage {
  changes?: Record<string, SyncedRow[]>
  /** The server's change counter after this page; absent means unchanged. */
  cursor?: number
  /** Only `true` asks for another page. */
  has_more?: boolean
}

export type SyncPhase = 'idle' | 'running' | 'offline'

export interface SyncStatus {
  phase: SyncPhase
  /** Unsent items of the watched project: outbox entries plus photos not yet uploaded. */
  pending: number
  lastError: string | null
  lastSync: string | null
  online: boolean
}

export type SyncListener = (status: SyncStatus) => void

/** What a run changed on the device: the entities whose rows it pushed or pulled. */
export interface SyncChange {
  projectId: string
  entities: string[]
}

export type SyncChangeListener = (change: SyncChange) => void

const ACCEPTED = new Set(['created', 'updated', 'deleted', 'skipped'])

/** A failed step's text, as the status shows it. */
export function syncErrorText(failure: unknown): string {
  return errText(failure, SYNC_LABEL)
}

/** What a refused change shows. */
export function refusalText(result: Pick<PushResult, 'status' | 'message'>, entity: string): string {
  if (result.status === 'forbidden') return FORBIDDEN_TEXT
  if (result.status === 'invalid') {
    return typeof result.message === 'string' && result.message !== '' ? result.message : INVALID_TEXT
  }
  return UNKNOWN_ENTITY_TEXT + entity
}

// ---------------------------------------------------------------- dependencies

/** The offline store operations the engine uses. */
export type SyncStore = Pick<
  typeof offlineStore,
  | 'recordChange'
  | 'listOutbox'
  | 'countOutbox'
  | 'deleteOutboxEntry'
  | 'setOutboxError'
  | 'markSynced'
  | 'applyServerRow'
  | 'applyServerPage'
  | 'enqueuePhoto'
  | 'pendingPhotos'
  | 'countPendingPhotos'
  | 'markPhotoUploaded'
  | 'getCursor'
  | 'saveCursor'
  | 'getLastSync'
  | 'clearAll'
>

export type CacheStorageLike = Pick<CacheStorage, 'keys' | 'delete'>

export interface SyncEngineDeps {
  /** The API client (base URL, bearer, renewal). */
  http: Pick<AxiosInstance, 'get' | 'post'>
  store: SyncStore
  /** The browser's online flag; true where it offers none. */
  isOnline?: () => boolean
  /** Receives "online" and "offline". */
  windowTarget?: EventTarget | null
  /** Receives "visibilitychange" and tells whether the page is visible. */
  documentTarget?: (EventTarget & { visibilityState?: string }) | null
  caches?: () => CacheStorageLike | null | undefined
}

export interface SyncEngine {
  status(): SyncStatus
  subscribe(listener: SyncListener): () => void
  /** Called when a run ends having pushed or pulled rows, with their entities. */
  onChanged(listener: SyncChangeListener): () => void
  watch(projectId: string): Promise<void>
  record(input: RecordChangeInput): Promise<string>
  capturePhoto(input: EnqueuePhotoInput): Promise<string>
  sync(projectId: string): Promise<void>
  signOut(): Promise<void>
}

function browserOnline(): boolean {
  if (typeof navigator === 'undefined' || typeof navigator.onLine !== 'boolean') return true
  return navigator.onLine
}

// A plain request: the presigned URL is the whole authority, so no bearer and no API hooks.
async function putFile(url: string, blob: Blob, contentType: string): Promise<number> {
  const answer = await fetch(url, { method: 'PUT', body: blob, headers: { 'Content-Type': contentType } })
  return answer.status
}

function browserCaches(): CacheStorageLike | null {
  return typeof globalThis.caches === 'undefined' ? null : globalThis.caches
}

// Encoded so that an id cannot leave its path segment; an empty or dot segment never goes out.
function segment(projectId: string): string {
  if (typeof projectId !== 'string' || projectId === '' || projectId === '.' || projectId === '..') {
    throw new Error(BAD_PROJECT_TEXT)
  }
  return encodeURIComponent(projectId)
}

function asRev(value: unknown): number {
  const n = Number(value)
  return value === undefined || value === null || !Number.isFinite(n) ? 0 : n
}

const refKey = (entity: unknown, id: unknown) => `${String(entity)}\u0000${String(id)}`

/** Raised inside a run that a sign-out has overtaken: it ends the run without a trace. */
class Overtaken extends Error {
  constructor() {
    super('overtaken by sign-out')
  }
}

// ---------------------------------------------------------------- engine

export function createSyncEngine(deps: SyncEngineDeps): SyncEngine {
  const {
    http,
    store,
    isOnline = browserOnline,
    windowTarget = typeof window === 'undefined' ? null : window,
    documentTarget = typeof document === 'undefined' ? null : document,
    caches = browserCaches,
  } = deps

  let phase: SyncPhase = 'idle'
  let pending = 0
  let lastError: string | null = null
  let lastSyncAt: string | null = null
  let projectId: string | null = null
  const listeners = new Set<SyncListener>()
  const changeListeners = new Set<SyncChangeListener>()
  let inFlight: Promise<void> | null = null
  let rerun: string | null = null

  // Bumped by every sign-out. A run belongs to the epoch it started in and stops writing once that
  // has passed; the sign-out waits for the writes already under way before it clears the device.
  let epoch = 0
  const writing = new Set<Promise<unknown>>()

  function status(): SyncStatus {
    return { phase, pending, lastError, lastSync: lastSyncAt, online: isOnline() }
  }

  function emit(): void {
    const current = status()
    for (const listener of [...listeners]) {
      try {
        listener(current)
      } catch (failure) {
        // one broken subscriber must not stop the engine or the others
        recordError(failure, 'sync listener')
      }
    }
  }

  function subscribe(listener: SyncListener): () => void {
    listeners.add(listener)
    listener(status())
    return () => {
      listeners.delete(listener)
    }
  }

  function onChanged(listener: SyncChangeListener): () => void {
    changeListeners.add(listener)
    return () => {
      changeListeners.delete(listener)
    }
  }

  function emitChange(change: SyncChange): void {
    for (const listener of [...changeListeners]) {
      try {
        listener(change)
      } catch (failure) {
        recordError(failure, 'sync change listener')
      }
    }
  }

  async function refreshPending(ep: number = epoch): Promise<void> {
    const watched = projectId
    if (watched !== null) {
      const [changes, photos] = await Promise.all([store.countOutbox(watched), store.countPendingPhotos(watched)])
      // a later watch or a sign-out has made this count stale
      if (ep !== epoch || watched !== projectId) return
      pending = changes + photos
    }
    if (ep === epoch) emit()
  }

  function live(ep: number): void {
    if (ep !== epoch) throw new Overtaken()
  }

  async function write<T>(ep: number, work: () => Promise<T>): Promise<T> {
    live(ep)
    const job = work()
    writing.add(job)
    try {
      return await job
    } finally {
      writing.delete(job)
    }
  }

  // ---------------------------------------------------------------- steps

  async function uploadOne(ep: number, p: string, photo: PhotoQueueEntry): Promise<void> {
    const contentType = photo.blob.type || 'image/jpeg'
    live(ep)
    const presign = await http.post<PresignAnswer>(`/projects/${segment(p)}/photos/presign`, undefined, {
      params: { content_type: contentType, size: photo.blob.size },
    })
    const { url, key } = presign.data
    live(ep)
    const putStatus = await putFile(url, photo.blob, contentType)
    if (putStatus < 200 || putStatus > 299) throw new Error(PHOTO_UPLOAD_FAILED)
    // The change is queued before the entry is marked uploaded: should the mark fail, the photo is sent
    // once more instead of staying marked uploaded without ever reaching the server.
    await write(ep, () =>
      store.recordChange({
        projectId: p,
        entity: 'photo',
        id: photo.id,
        fields: {
          media_key: key,
          description: photo.description,
          stage: photo.stage,
          taken_at: photo.taken_at,
          work_log_id: photo.work_log_id ?? null,
          in_report: photo.in_report === 1,
        },
      }),
    )
    await write(ep, () => store.markPhotoUploaded(photo.id, key))
  }

  async function uploadPhotos(ep: number, p: string): Promise<void> {
    const photos = await store.pendingPhotos(p)
    let failed = false
    let first: unknown
    for (const photo of photos) {
      try {
        await uploadOne(ep, p, photo)
      } catch (failure) {
        if (failure instanceof Overtaken) throw failure
        if (!failed) {
          failed = true
          first = failure
        }
      }
    }
    if (failed) throw first
  }

  async function push(ep: number, p: string, touched: Set<string>): Promise<void> {
    const entries = await store.listOutbox(p)
    if (entries.length === 0) return
    const sent: OutboxEntry[] = entries.slice(0, PUSH_LIMIT)
    const changes: PushChange[] = sent.map((e) => ({
      entity: e.entity,
      id: e.id,
      op: e.op,
      client_rev: e.client_rev,
      fields: e.fields,
    }))
    live(ep)
    const answer = await http.post<{ results?: PushResult[] }>(`/projects/${segment(p)}/sync/push`, { changes })
    const results = new Map<string, PushResult>()
    const list = answer.data?.results
    // the later of two results for one record counts
    if (Array.isArray(list)) for (const r of list) results.set(refKey(r.entity, r.id), r)

    for (const entry of sent) {
      const result = results.get(refKey(entry.entity, entry.id))
      if (!result) continue
      touched.add(entry.entity)
      if (ACCEPTED.has(result.status)) {
        await write(ep, () => store.deleteOutboxEntry(entry.seq))
        await write(ep, () => store.markSynced(entry.entity, entry.id, asRev(result.rev)))
      } else {
        await write(ep, () => store.setOutboxError(entry.seq, String(result.status)))
        await write(ep, () => store.deleteOutboxEntry(entry.seq))
        live(ep)
        lastError = refusalText(result, entry.entity)
      }
    }
  }

  async function pull(ep: number, p: string, touched: Set<string>): Promise<void> {
    let since = await store.getCursor(p)
    for (let page = 1; page <= MAX_PULL_PAGES; page++) {
      live(ep)
      const answer = await http.get<PullPage>(`/projects/${segment(p)}/sync/pull`, {
        params: { since, entities: SYNC_ENTITIES.join(','), limit: PULL_LIMIT },
      })
      const body: PullPage = answer.data ?? {}
      const changes = body.changes && typeof body.changes === 'object' ? body.changes : {}
      const rows: offlineStore.PulledPage = {}
      for (const [entity, list] of Object.entries(changes)) if (Array.isArray(list)) rows[entity] = list
      const cursor = typeof body.cursor === 'number' && Number.isFinite(body.cursor) ? body.cursor : since
      // the page's rows and its cursor land together or not at all
      await write(ep, () => store.applyServerPage(p, rows, cursor))
      for (const [entity, list] of Object.entries(rows)) if (list.length > 0) touched.add(entity)
      if (body.has_more !== true || !(cursor > since)) return
      since = cursor
    }
  }

  // ---------------------------------------------------------------- runs

  async function run(ep: number, p: string): Promise<void> {
    if (!isOnline()) {
      phase = 'offline'
      emit()
      return
    }
    projectId = p
    phase = 'running'
    lastError = null
    emit()

    const failures: string[] = []
    const touched = new Set<string>()
    for (const step of [uploadPhotos, push, pull]) {
      try {
        await step(ep, p, touched)
      } catch (failure) {
        if (failure instanceof Overtaken || ep !== epoch) return
        failures.push(syncErrorText(failure))
      }
    }
    if (ep !== epoch) return

    if (failures.length > 0) {
      phase = 'offline'
      lastError = failures[0]!
    } else {
      phase = 'idle'
    }
    const watched = projectId
    const last = watched === null ? null : await store.getLastSync(watched)
    if (ep !== epoch) return
    if (watched === projectId) lastSyncAt = last
    await refreshPending(ep)
    // lists of these entities ask the server again: what the device pushed is there now
    if (ep === epoch && touched.size > 0) emitChange({ projectId: p, entities: [...touched] })
  }

  async function runUntilQuiet(ep: number, first: string): Promise<void> {
    let p = first
    for (;;) {
      rerun = null
      await run(ep, p)
      // after a sign-out, requests belong to the next loop
      if (ep !== epoch) return
      if (rerun === null || !isOnline()) break
      p = rerun
    }
    rerun = null
  }

  function sync(p: string): Promise<void> {
    if (inFlight) {
      rerun = p
      return inFlight
    }
    const ep = epoch
    const loop = runUntilQuiet(ep, p)
      .catch((failure: unknown) => recordError(failure, 'sync'))
      .finally(() => {
        if (inFlight === loop) inFlight = null
      })
    inFlight = loop
    return loop
  }

  // ---------------------------------------------------------------- entry points

  async function watch(p: string): Promise<void> {
    const ep = epoch
    projectId = p
    const last = await store.getLastSync(p)
    if (ep !== epoch) return
    if (projectId === p) lastSyncAt = last
    await refreshPending(ep)
    if (ep === epoch && isOnline()) void sync(p)
  }

  async function record(input: RecordChangeInput): Promise<string> {
    const id = await store.recordChange(input)
    await refreshPending()
    void sync(input.projectId)
    return id
  }

  async function capturePhoto(input: EnqueuePhotoInput): Promise<string> {
    const id = await store.enqueuePhoto(input)
    await refreshPending()
    void sync(input.projectId)
    return id
  }

  async function deleteCaches(): Promise<void> {
    let storage: CacheStorageLike | null | undefined
    try {
      storage = caches()
    } catch {
      storage = null
    }
    if (!storage) return
    let names: string[] = []
    try {
      names = await storage.keys()
    } catch {
      names = []
    }
    const target = storage
    await Promise.allSettled(names.filter((n) => n.startsWith('qel-')).map(async (n) => target.delete(n)))
  }

  async function signOut(): Promise<void> {
    epoch += 1
    projectId = null
    pending = 0
    lastError = null
    lastSyncAt = null
    phase = 'idle'
    // the overtaken loop ends by itself; a sync asked for from now on starts afresh
    inFlight = null
    rerun = null

    await Promise.allSettled([...writing])
    try {
      await store.clearAll()
    } catch {
      // the sign-out goes on whatever the device says
    }
    await deleteCaches()
    emit()
  }

  if (windowTarget) {
    windowTarget.addEventListener('online', () => {
      emit()
      if (projectId !== null) void sync(projectId)
    })
    windowTarget.addEventListener('offline', () => emit())
  }
  if (documentTarget) {
    const doc = documentTarget
    doc.addEventListener('visibilitychange', () => {
      if (doc.visibilityState === 'visible' && projectId !== null && isOnline()) void sync(projectId)
    })
  }

  return { status, subscribe, onChanged, watch, record, capturePhoto, sync, signOut }
}

/** The page's one engine. */
export const syncEngine: SyncEngine = createSyncEngine({ http: httpClient, store: offlineStore })
