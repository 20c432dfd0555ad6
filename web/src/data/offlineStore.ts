// The device's IndexedDB store: synced field records, the outbox of unconfirmed changes, photos waiting
// for upload, each project's pull cursor and cached server answers. One database, one handle per page.

const DB_NAME = 'sorvanel'
const DB_VERSION = 1

export type StoreName = 'records' | 'outbox' | 'photo_queue' | 'sync_state' | 'reference'
export type Flag = 0 | 1
export type ChangeOp = 'upsert' | 'delete'
export type RecordData = Record<string, unknown>

export interface LocalRecord {
  entity: string
  id: string
  project_id: string
  data: RecordData
  rev: number
  client_rev: number
  /** A number, not a boolean: it is part of the `by_scope` key. */
  deleted: Flag
  pending: Flag
  updated_at: string
}

/** What pages see of a record: its data and whether it is still unsent. */
export type LocalRow = RecordData & { _pending: boolean }

export interface OutboxEntry {
  seq: number
  entity: string
  id: string
  project_id: string
  op: ChangeOp
  /** This change's fields as the caller gave them, not merged with earlier data. */
  fields: RecordData
  client_rev: number
  created_at: string
  error?: string
}

export interface PhotoQueueEntry {
  id: string
  project_id: string
  blob: Blob
  description: string | null
  stage: string | null
  taken_at: string
  work_log_id: string | null
  in_report: Flag
  media_key: string | null
  uploaded: Flag
  created_at: string
}

export interface SyncStateRow {
  project_id: string
  cursor: number
  last_sync: string
}

export interface ReferenceEntry {
  project_id: string
  key: string
  value: unknown
}

/** A row as a pull page carries it: the entity's fields plus its bookkeeping. */
export interface PulledRow {
  id: string | number
  rev?: unknown
  client_rev?: unknown
  deleted?: unknown
  updated_at?: unknown
  [field: string]: unknown
}

export interface RecordChangeInput {
  projectId: string
  entity: string
  fields: RecordData
  op?: ChangeOp
  id?: string | number
}

export interface EnqueuePhotoInput {
  projectId: string
  blob: Blob
  description?: string | null
  stage?: string | null
  /** ISO day "YYYY-MM-DD" the photo belongs to. */
  day?: string | null
  workLogId?: string | null
}

// ---------------------------------------------------------------- ids

/** A random UUID v4, lower-case 8-4-4-4-12. */
export function newId(): string {
  const c = globalThis.crypto
  if (typeof c?.randomUUID === 'function') return c.randomUUID()
  const b = c.getRandomValues(new Uint8Array(16))
  b[6] = (b[6]! & 0x0f) | 0x40
  b[8] = (b[8]! & 0x3f) | 0x80
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

// ---------------------------------------------------------------- database and transactions

function createMissingStores(db: IDBDatabase): void {
  const missing = (name: StoreName) => !db.objectStoreNames.contains(name)
  if (missing('records')) {
    const s = db.createObjectStore('records', { keyPath: ['entity', 'id'] })
    s.createIndex('by_scope', ['project_id', 'entity', 'deleted'], { unique: false })
  }
  if (missing('outbox')) {
    const s = db.createObjectStore('outbox', { keyPath: 'seq', autoIncrement: true })
    s.createIndex('by_project', 'project_id', { unique: false })
    s.createIndex('by_ref', ['entity', 'id'], { unique: false })
  }
  if (missing('photo_queue')) {
    const s = db.createObjectStore('photo_queue', { keyPath: 'id' })
    s.createIndex('by_project', 'project_id', { unique: false })
  }
  if (missing('sync_state')) db.createObjectStore('sync_state', { keyPath: 'project_id' })
  if (missing('reference')) db.createObjectStore('reference', { keyPath: ['project_id', 'key'] })
}

let opening: Promise<IDBDatabase> | null = null

/** Opens the database once; every later call shares that handle, or that failure. */
export function openDatabase(): Promise<IDBDatabase> {
  opening ??= new Promise<IDBDatabase>((resolve, reject) => {
    const factory = globalThis.indexedDB
    if (!factory) throw new Error('پایگاه دادهٔ دستگاه در این مرورگر در دسترس نیست')
    const req = factory.open(DB_NAME, DB_VERSION)
    req.onupgradeneeded = () => createMissingStores(req.result)
    req.onsuccess = () => resolve(req.result)
    req.onerror = () => reject(req.error ?? new Error('پایگاه دادهٔ دستگاه باز نشد'))
  })
  return opening
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    req.onsuccess = () => resolve(req.result)
    req.onerror = () => reject(req.error)
  })
}

/**
 * Runs `work` inside one transaction over `stores` and resolves with its result once the transaction has
 * committed. A failing work aborts the transaction, so none of its writes land.
 */
export async function withTransaction<T>(
  stores: readonly StoreName[],
  mode: IDBTransactionMode,
  work: (tx: IDBTransaction) => Promise<T>,
): Promise<T> {
  const db = await openDatabase()
  return new Promise<T>((resolve, reject) => {
    const tx = db.transaction([...stores], mode)
    let settled = false
    let committed = false
    let finished = false
    let value: T
    const settle = (done: () => void) => {
      if (settled) return
      settled = true
      done()
    }
    tx.oncomplete = () => {
      committed = true
      if (finished) settle(() => resolve(value))
    }
    tx.onabort = () => settle(() => reject(tx.error ?? new DOMException('تراکنش لغو شد', 'AbortError')))
    let run: Promise<T>
    try {
      run = Promise.resolve(work(tx))
    } catch (err) {
      run = Promise.reject(err)
    }
    run.then(
      (result) => {
        value = result
        finished = true
        if (committed) settle(() => resolve(result))
      },
      (err: unknown) => {
        try {
          tx.abort()
        } catch {
          // already finished or aborted
        }
        settle(() => reject(err))
      },
    )
  })
}

const records = (tx: IDBTransaction) => tx.objectStore('records')
const outbox = (tx: IDBTransaction) => tx.objectStore('outbox')
const photoQueue = (tx: IDBTransaction) => tx.objectStore('photo_queue')
const syncState = (tx: IDBTransaction) => tx.objectStore('sync_state')
const reference = (tx: IDBTransaction) => tx.objectStore('reference')

function asNumber(value: unknown): number {
  const n = Number(value)
  return value === undefined || value === null || !Number.isFinite(n) ? 0 : n
}

// ---------------------------------------------------------------- records and outbox

/** The project's live records of one entity, newest first; an empty list when the device cannot be read. */
export async function listLocal(projectId: string, entity: string): Promise<LocalRow[]> {
  try {
    const rows = await withTransaction(['records'], 'readonly', (tx) =>
      request(records(tx).index('by_scope').getAll([projectId, entity, 0]) as IDBRequest<LocalRecord[]>),
    )
    rows.sort((a, b) => {
      const x = a.updated_at ?? ''
      const y = b.updated_at ?? ''
      return x < y ? 1 : x > y ? -1 : 0
    })
    return rows.map((r) => ({ ...r.data, _pending: r.pending === 1 }))
  } catch {
    return []
  }
}

/** Writes a local change to its record and queues it in the outbox, both or neither. Resolves with the record id. */
export async function recordChange(input: RecordChangeInput): Promise<string> {
  const { projectId, entity, fields } = input
  const op: ChangeOp = input.op ?? 'upsert'
  // A server id may arrive as a number; pulled rows are keyed by its text, so both must meet on one key.
  const id = input.id === undefined || input.id === null ? newId() : String(input.id)
  const now = new Date().toISOString()
  await withTransaction(['records', 'outbox'], 'readwrite', async (tx) => {
    const existing = (await request(records(tx).get([entity, id]))) as LocalRecord | undefined
    const clientRev = existing ? asNumber(existing.client_rev) + 1 : 1
    const record: LocalRecord = {
      entity,
      id,
      project_id: projectId,
      data: { ...(existing?.data ?? {}), ...fields, id },
      rev: existing ? asNumber(existing.rev) : 0,
      client_rev: clientRev,
      deleted: op === 'delete' ? 1 : 0,
      pending: 1,
      updated_at: now,
    }
    await request(records(tx).put(record))
    const entry: Omit<OutboxEntry, 'seq'> = {
      entity,
      id,
      project_id: projectId,
      op,
      fields,
      client_rev: clientRev,
      created_at: now,
    }
    await request(outbox(tx).add(entry))
  })
  return id
}

/** The project's queued changes, oldest first. */
export function listOutbox(projectId: string): Promise<OutboxEntry[]> {
  return withTransaction(['outbox'], 'readonly', async (tx) => {
    const rows = (await request(outbox(tx).index('by_project').getAll(projectId))) as OutboxEntry[]
    return rows.sort((a, b) => a.seq - b.seq)
  })
}

export async function countOutbox(projectId: string): Promise<number> {
  try {
    return await withTransaction(['outbox'], 'readonly', (tx) =>
      request(outbox(tx).index('by_project').count(projectId)),
    )
  } catch {
    return 0
  }
}

export function deleteOutboxEntry(seq: number): Promise<void> {
  return withTransaction(['outbox'], 'readwrite', async (tx) => {
    await request(outbox(tx).delete(seq))
  })
}

export function setOutboxError(seq: number, error: string): Promise<void> {
  return withTransaction(['outbox'], 'readwrite', async (tx) => {
    const row = (await request(outbox(tx).get(seq))) as OutboxEntry | undefined
    if (row) await request(outbox(tx).put({ ...row, error }))
  })
}

/**
 * Takes the server's revision for an accepted change. The record stays pending while the outbox still
 * holds a later change of it (one queued while the push was under way).
 */
export function markSynced(entity: string, id: string | number, rev: number): Promise<void> {
  const key = String(id)
  return withTransaction(['records', 'outbox'], 'readwrite', async (tx) => {
    const existing = (await request(records(tx).get([entity, key]))) as LocalRecord | undefined
    if (!existing) return
    const queued = await request(outbox(tx).index('by_ref').count([entity, key]))
    await request(records(tx).put({ ...existing, rev, pending: queued > 0 ? 1 : 0 }))
  })
}

/** The record a pulled row becomes, over the device's record of it (if any). */
function pulledRecord(projectId: string, entity: string, row: PulledRow, existing: LocalRecord | undefined): LocalRecord {
  return {
    entity,
    id: String(row.id),
    project_id: projectId,
    data: row,
    rev: asNumber(row.rev),
    client_rev: Math.max(asNumber(existing?.client_rev), asNumber(row.client_rev)),
    deleted: row.deleted === true ? 1 : 0,
    pending: 0,
    updated_at: row.updated_at === undefined || row.updated_at === null ? new Date().toISOString() : String(row.updated_at),
  }
}

/** Stores a pulled row, unless the outbox still holds a change of that record: the device's change wins. */
export function applyServerRow(projectId: string, entity: string, row: PulledRow): Promise<void> {
  const id = String(row.id)
  return withTransaction(['records', 'outbox'], 'readwrite', async (tx) => {
    const queued = await request(outbox(tx).index('by_ref').count([entity, id]))
    if (queued > 0) return
    const existing = (await request(records(tx).get([entity, id]))) as LocalRecord | undefined
    await request(records(tx).put(pulledRecord(projectId, entity, row, existing)))
  })
}

/** One pulled page: its rows of each entity, in the order they came. */
export type PulledPage = Record<string, readonly PulledRow[]>

const refOf = (entity: string, id: string) => `${entity}\u0000${id}`

/**
 * Applies a whole pulled page and moves the project's cursor, in one transaction: every row by
 * applyServerRow's rule (a record with a queued change keeps it), and the cursor only with the rows,
 * so a failure or a crash mid-page leaves neither. The requests go out without waiting on one
 * another; IndexedDB runs them in order.
 */
export function applyServerPage(projectId: string, changes: PulledPage, cursor: number): Promise<void> {
  const state: SyncStateRow = { project_id: projectId, cursor, last_sync: new Date().toISOString() }
  return withTransaction(['records', 'outbox', 'sync_state'], 'readwrite', (tx) => {
    const recordStore = records(tx)
    return new Promise<void>((resolve, reject) => {
      let failed = false
      const fail = (err: unknown) => {
        if (failed) return
        failed = true
        reject(err)
      }
      // the outbox cannot change under this transaction, so one read of it answers every row
      const queuedReq = outbox(tx).index('by_ref').openKeyCursor()
      const queued = new Set<string>()
      queuedReq.onerror = () => fail(queuedReq.error)
      queuedReq.onsuccess = () => {
        const c = queuedReq.result
        if (c) {
          const [entity, id] = c.key as [string, string]
          queued.add(refOf(entity, id))
          c.continue()
          return
        }
        try {
          writeRows()
        } catch (err) {
          fail(err)
        }
      }

      function writeRows(): void {
        // a row met twice in the page folds over its earlier sighting, as one transaction a row would
        const byRef = new Map<string, { entity: string; id: string; rows: PulledRow[] }>()
        for (const [entity, rows] of Object.entries(changes)) {
          for (const row of rows) {
            const id = String(row.id)
            const ref = refOf(entity, id)
            if (queued.has(ref)) continue
            const seen = byRef.get(ref)
            if (seen) seen.rows.push(row)
            else byRef.set(ref, { entity, id, rows: [row] })
          }
        }
        let left = byRef.size
        const rowWritten = () => {
          left -= 1
          if (left === 0) saveState()
        }
        for (const { entity, id, rows } of byRef.values()) {
          const get = recordStore.get([entity, id])
          get.onerror = () => fail(get.error)
          get.onsuccess = () => {
            try {
              let record = get.result as LocalRecord | undefined
              for (const row of rows) record = pulledRecord(projectId, entity, row, record)
              const put = recordStore.put(record!)
              put.onerror = () => fail(put.error)
              put.onsuccess = rowWritten
            } catch (err) {
              fail(err)
            }
          }
        }
        if (byRef.size === 0) saveState()
      }

      // the cursor goes last, once every row of the page is written
      function saveState(): void {
        if (failed) return
        const put = syncState(tx).put(state)
        put.onerror = () => fail(put.error)
        put.onsuccess = () => resolve()
      }
    })
  })
}

// ---------------------------------------------------------------- reference cache

export function putReference(projectId: string, key: string, value: unknown): Promise<void> {
  const entry: ReferenceEntry = { project_id: projectId, key, value }
  return withTransaction(['reference'], 'readwrite', async (tx) => {
    await request(reference(tx).put(entry))
  })
}

export async function getReference<T = unknown>(projectId: string, key: string): Promise<T | null> {
  try {
    const row = await withTransaction(['reference'], 'readonly', (tx) =>
      request(reference(tx).get([projectId, key]) as IDBRequest<ReferenceEntry | undefined>),
    )
    return row === undefined ? null : (row.value as T)
  } catch {
    return null
  }
}

// ---------------------------------------------------------------- photo queue

export async function enqueuePhoto(input: EnqueuePhotoInput): Promise<string> {
  const id = newId()
  const now = new Date().toISOString()
  const workLogId = input.workLogId ? input.workLogId : null
  const entry: PhotoQueueEntry = {
    id,
    project_id: input.projectId,
    blob: input.blob,
    description: input.description ?? null,
    stage: input.stage ?? null,
    taken_at: input.day ? `${input.day}T12:00:00.000Z` : now,
    work_log_id: workLogId,
    in_report: workLogId ? 1 : 0,
    media_key: null,
    uploaded: 0,
    created_at: now,
  }
  await withTransaction(['photo_queue'], 'readwrite', async (tx) => {
    await request(photoQueue(tx).put(entry))
  })
  return id
}

function readProjectPhotos(tx: IDBTransaction, projectId: string): Promise<PhotoQueueEntry[]> {
  return request(photoQueue(tx).index('by_project').getAll(projectId) as IDBRequest<PhotoQueueEntry[]>).then((rows) =>
    rows.sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0)),
  )
}

/** Every queued photo of the project, uploaded or not, in capture order. */
export async function listQueuedPhotos(projectId: string): Promise<PhotoQueueEntry[]> {
  try {
    return await withTransaction(['photo_queue'], 'readonly', (tx) => readProjectPhotos(tx, projectId))
  } catch {
    return []
  }
}

/** The project's photos not yet uploaded, in capture order. */
export async function pendingPhotos(projectId: string): Promise<PhotoQueueEntry[]> {
  try {
    return await withTransaction(['photo_queue'], 'readonly', async (tx) =>
      (await readProjectPhotos(tx, projectId)).filter((p) => p.uploaded !== 1),
    )
  } catch {
    return []
  }
}

export async function countPendingPhotos(projectId: string): Promise<number> {
  try {
    return await withTransaction(['photo_queue'], 'readonly', async (tx) =>
      (await readProjectPhotos(tx, projectId)).filter((p) => p.uploaded !== 1).length,
    )
  } catch {
    return 0
  }
}

export function markPhotoUploaded(id: string, mediaKey: string): Promise<void> {
  return withTransaction(['photo_queue'], 'readwrite', async (tx) => {
    const row = (await request(photoQueue(tx).get(id))) as PhotoQueueEntry | undefined
    if (row) await request(photoQueue(tx).put({ ...row, uploaded: 1, media_key: mediaKey }))
  })
}

/** Queued changes and photos not yet uploaded, of every project; -1 when the device cannot count them. */
export async function countUnsynced(): Promise<number> {
  try {
    const changes = await withTransaction(['outbox'], 'readonly', (tx) => request(outbox(tx).count()))
    const photos = await withTransaction(['photo_queue'], 'readonly', (tx) =>
      request(photoQueue(tx).getAll() as IDBRequest<PhotoQueueEntry[]>),
    )
    return changes + photos.filter((p) => p.uploaded !== 1).length
  } catch {
    return -1
  }
}

// ---------------------------------------------------------------- sync state

export async function getCursor(projectId: string): Promise<number> {
  try {
    const row = await withTransaction(['sync_state'], 'readonly', (tx) =>
      request(syncState(tx).get(projectId) as IDBRequest<SyncStateRow | undefined>),
    )
    return typeof row?.cursor === 'number' ? row.cursor : 0
  } catch {
    return 0
  }
}

export function saveCursor(projectId: string, cursor: number): Promise<void> {
  const row: SyncStateRow = { project_id: projectId, cursor, last_sync: new Date().toISOString() }
  return withTransaction(['sync_state'], 'readwrite', async (tx) => {
    await request(syncState(tx).put(row))
  })
}

export async function getLastSync(projectId: string): Promise<string | null> {
  try {
    const row = await withTransaction(['sync_state'], 'readonly', (tx) =>
      request(syncState(tx).get(projectId) as IDBRequest<SyncStateRow | undefined>),
    )
    return row?.last_sync ?? null
  } catch {
    return null
  }
}

// ---------------------------------------------------------------- sign-out

/** Empties every store in one transaction. */
export async function clearAll(): Promise<void> {
  const db = await openDatabase()
  const names = Array.from(db.objectStoreNames) as StoreName[]
  await withTransaction(names, 'readwrite', async (tx) => {
    for (const name of names) await request(tx.objectStore(name).clear())
  })
}
