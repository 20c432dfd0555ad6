// @vitest-environment node
// Node's Blob survives IndexedDB's structured clone; jsdom's does not.
import 'fake-indexeddb/auto'
import { IDBFactory } from 'fake-indexeddb'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { LocalRecord } from './offlineStore'

type Store = typeof import('./offlineStore')

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/
const P = 'p1'

let store: Store

/** A fresh module (its shared handle included) over an empty database. */
async function freshStore(factory: unknown = new IDBFactory()): Promise<Store> {
  vi.resetModules()
  vi.stubGlobal('indexedDB', factory)
  return import('./offlineStore')
}

function rawRecord(entity: string, id: string): Promise<LocalRecord | undefined> {
  return store.withTransaction(['records'], 'readonly', (tx) => {
    const req = tx.objectStore('records').get([entity, id])
    return new Promise((resolve) => (req.onsuccess = () => resolve(req.result as LocalRecord | undefined)))
  })
}

function allRecords(): Promise<unknown[]> {
  return store.withTransaction(['records'], 'readonly', (tx) => {
    const req = tx.objectStore('records').getAll()
    return new Promise<unknown[]>((resolve) => (req.onsuccess = () => resolve(req.result)))
  })
}

beforeEach(async () => {
  store = await freshStore()
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('database', () => {
  it('creates the five stores with their keys and indexes', async () => {
    const db = await store.openDatabase()
    expect(db.name).toBe('sorvanel')
    expect(db.version).toBe(1)
    expect(Array.from(db.objectStoreNames).sort()).toEqual(['outbox', 'photo_queue', 'records', 'reference', 'sync_state'])
    const tx = db.transaction(Array.from(db.objectStoreNames), 'readonly')
    const shape = (name: string) => {
      const s = tx.objectStore(name)
      const indexes = Object.fromEntries(
        Array.from(s.indexNames).map((n) => [n, { keyPath: s.index(n).keyPath, unique: s.index(n).unique }]),
      )
      return { keyPath: s.keyPath, autoIncrement: s.autoIncrement, indexes }
    }
    expect(shape('records')).toEqual({
      keyPath: ['entity', 'id'],
      autoIncrement: false,
      indexes: { by_scope: { keyPath: ['project_id', 'entity', 'deleted'], unique: false } },
    })
    expect(shape('outbox')).toEqual({
      keyPath: 'seq',
      autoIncrement: true,
      indexes: {
        by_project: { keyPath: 'project_id', unique: false },
        by_ref: { keyPath: ['entity', 'id'], unique: false },
      },
    })
    expect(shape('photo_queue')).toEqual({
      keyPath: 'id',
      autoIncrement: false,
      indexes: { by_project: { keyPath: 'project_id', unique: false } },
    })
    expect(shape('sync_state')).toEqual({ keyPath: 'project_id', autoIncrement: false, indexes: {} })
    expect(shape('reference')).toEqual({ keyPath: ['project_id', 'key'], autoIncrement: false, indexes: {} })
  })

  it('opens once and shares the handle', async () => {
    const factory = new IDBFactory()
    const open = vi.spyOn(factory, 'open')
    store = await freshStore(factory)
    const [a, b] = await Promise.all([store.openDatabase(), store.openDatabase()])
    await store.countUnsynced()
    expect(a).toBe(b)
    expect(await store.openDatabase()).toBe(a)
    expect(open).toHaveBeenCalledTimes(1)
  })

  it('keeps data already on the device when a page opens it again', async () => {
    const factory = new IDBFactory()
    store = await freshStore(factory)
    await store.recordChange({ projectId: P, entity: 'attendance', fields: { a: 1 }, id: 'r1' })
    ;(await store.openDatabase()).close()
    store = await freshStore(factory)
    expect(await store.listLocal(P, 'attendance')).toEqual([{ a: 1, id: 'r1', _pending: true }])
  })
})

describe('withTransaction', () => {
  it('resolves with the result after the writes committed', async () => {
    const result = await store.withTransaction(['sync_state'], 'readwrite', async (tx) => {
      tx.objectStore('sync_state').put({ project_id: P, cursor: 7, last_sync: 'x' })
      return 'done'
    })
    expect(result).toBe('done')
    expect(await store.getCursor(P)).toBe(7)
  })

  it.each([
    ['rejects', async () => Promise.reject(new Error('work failed'))],
    ['throws', () => {
      throw new Error('work failed')
    }],
  ])('aborts and passes on the error when the work %s', async (_, fail) => {
    await expect(
      store.withTransaction(['sync_state'], 'readwrite', async (tx) => {
        await new Promise<void>((resolve) => {
          tx.objectStore('sync_state').put({ project_id: P, cursor: 7, last_sync: 'x' }).onsuccess = () => resolve()
        })
        return fail()
      }),
    ).rejects.toThrow('work failed')
    expect(await store.getCursor(P)).toBe(0)
  })

  it('rejects when the transaction aborts on a failed request', async () => {
    await store.withTransaction(['outbox'], 'readwrite', async (tx) => {
      tx.objectStore('outbox').add({ seq: 5, project_id: P, entity: 'e', id: 'x' })
    })
    // A second entry under the same key fails; the work itself never looks at the request.
    await expect(
      store.withTransaction(['outbox'], 'readwrite', async (tx) => {
        tx.objectStore('outbox').add({ seq: 5, project_id: P, entity: 'e', id: 'y' })
        tx.objectStore('outbox').add({ seq: 6, project_id: P, entity: 'e', id: 'z' })
      }),
    ).rejects.toMatchObject({ name: 'ConstraintError' })
    expect((await store.listOutbox(P)).map((e) => e.seq)).toEqual([5])
  })
})

describe('newId', () => {
  it('uses the browser generator', () => {
    expect(store.newId()).toMatch(UUID_V4)
    expect(store.newId()).not.toBe(store.newId())
  })

  it.each([
    [0x00, '00000000-0000-4000-8000-000000000000'],
    [0xff, 'ffffffff-ffff-4fff-bfff-ffffffffffff'],
  ])('falls back to random bytes %i with the version and variant bits set', (byte, expected) => {
    vi.stubGlobal('crypto', {
      getRandomValues: (b: Uint8Array) => b.fill(byte),
    })
    expect(store.newId()).toBe(expected)
  })

  it('gives a v4 id from the fallback', () => {
    const real = globalThis.crypto
    vi.stubGlobal('crypto', { getRandomValues: (b: Uint8Array<ArrayBuffer>) => real.getRandomValues(b) })
    const ids = new Set(Array.from({ length: 50 }, () => store.newId()))
    expect(ids.size).toBe(50)
    for (const id of ids) expect(id).toMatch(UUID_V4)
  })
})

describe('recordChange', () => {
  it('creates a record holding only the fields and the id, with its outbox entry', async () => {
    const id = await store.recordChange({ projectId: P, entity: 'attendance', fields: { worker: 'Ali', hours: 8 } })
    expect(id).toMatch(UUID_V4)
    const rec = await rawRecord('attendance', id)
    expect(rec).toEqual({
      entity: 'attendance',
      id,
      project_id: P,
      data: { worker: 'Ali', hours: 8, id },
      rev: 0,
      client_rev: 1,
      deleted: 0,
      pending: 1,
      updated_at: expect.any(String),
    })
    const [entry, ...rest] = await store.listOutbox(P)
    expect(rest).toEqual([])
    expect(entry).toEqual({
      seq: expect.any(Number),
      entity: 'attendance',
      id,
      project_id: P,
      op: 'upsert',
      fields: { worker: 'Ali', hours: 8 },
      client_rev: 1,
      created_at: rec!.updated_at,
    })
    expect(new Date(rec!.updated_at).toISOString()).toBe(rec!.updated_at)
  })

  it('merges a second change into the record and queues only its own fields', async () => {
    const id = await store.recordChange({ projectId: P, entity: 'ncr', fields: { title: 'a', status: 'open' } })
    expect(await store.recordChange({ projectId: P, entity: 'ncr', fields: { status: 'closed' }, id })).toBe(id)
    const rec = await rawRecord('ncr', id)
    expect(rec).toMatchObject({ client_rev: 2, rev: 0, pending: 1, data: { title: 'a', status: 'closed', id } })
    const entries = await store.listOutbox(P)
    expect(entries.map((e) => [e.client_rev, e.fields])).toEqual([
      [1, { title: 'a', status: 'open' }],
      [2, { status: 'closed' }],
    ])
    expect(entries[1]!.created_at).toBe(rec!.updated_at)
  })

  it('keeps the server revision of a pulled record and counts on from its client_rev', async () => {
    await store.applyServerRow(P, 'equipment', { id: 'e1', name: 'crane', rev: 9, client_rev: 4, deleted: false, updated_at: '2024-01-01T00:00:00.000Z' })
    await store.recordChange({ projectId: P, entity: 'equipment', fields: { name: 'loader' }, id: 'e1' })
    expect(await rawRecord('equipment', 'e1')).toMatchObject({
      rev: 9,
      client_rev: 5,
      pending: 1,
      data: { name: 'loader', rev: 9, id: 'e1' },
    })
  })

  it('sets the record id over an id among the fields', async () => {
    const id = await store.recordChange({ projectId: P, entity: 'ncr', fields: { id: 'other', n: 1 } })
    expect((await rawRecord('ncr', id))!.data).toEqual({ id, n: 1 })
    expect((await store.listOutbox(P))[0]!.fields).toEqual({ id: 'other', n: 1 })
  })

  it('stores a numeric id as text, on the same key a pulled row uses', async () => {
    await store.applyServerRow(P, 'equipment', { id: 42, name: 'crane', rev: 3 })
    expect(await store.recordChange({ projectId: P, entity: 'equipment', fields: { name: 'loader' }, id: 42 })).toBe('42')
    expect(await allRecords()).toHaveLength(1)
    expect(await rawRecord('equipment', '42')).toMatchObject({ client_rev: 1, pending: 1, data: { id: '42', name: 'loader' } })
    // The queued change now holds back a later pull of the same row.
    await store.applyServerRow(P, 'equipment', { id: 42, name: 'server', rev: 4 })
    expect((await rawRecord('equipment', '42'))!.data.name).toBe('loader')
  })

  it('marks a deletion and hides it from the list', async () => {
    const id = await store.recordChange({ projectId: P, entity: 'hse_event', fields: { t: 'x' } })
    await store.recordChange({ projectId: P, entity: 'hse_event', fields: {}, op: 'delete', id })
    expect(await rawRecord('hse_event', id)).toMatchObject({ deleted: 1, pending: 1, client_rev: 2 })
    expect((await store.listOutbox(P)).map((e) => e.op)).toEqual(['upsert', 'delete'])
    expect(await store.listLocal(P, 'hse_event')).toEqual([])
  })

  it('writes neither the record nor the entry when the outbox write fails', async () => {
    const id = await store.recordChange({ projectId: P, entity: 'attendance', fields: { h: 1 } })
    const add = vi.spyOn(IDBObjectStore.prototype, 'add').mockImplementationOnce(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    await expect(store.recordChange({ projectId: P, entity: 'attendance', fields: { h: 2 }, id })).rejects.toMatchObject({
      name: 'QuotaExceededError',
    })
    await expect(store.recordChange({ projectId: P, entity: 'attendance', fields: { h: 3 } })).resolves.toMatch(UUID_V4)
    expect(add).toHaveBeenCalledTimes(2)
    // The failed change left the first record as it was; only the later new record landed.
    expect(await rawRecord('attendance', id)).toMatchObject({ client_rev: 1, data: { h: 1 } })
    expect(await allRecords()).toHaveLength(2)
    expect((await store.listOutbox(P)).map((e) => e.fields)).toEqual([{ h: 1 }, { h: 3 }])
  })

  it('rejects a value the store cannot hold and leaves nothing behind', async () => {
    await expect(
      store.recordChange({ projectId: P, entity: 'attendance', fields: { f: () => 1 } }),
    ).rejects.toMatchObject({ name: 'DataCloneError' })
    expect(await allRecords()).toEqual([])
    expect(await store.countUnsynced()).toBe(0)
  })
})

describe('listLocal', () => {
  it('lists the project and entity only, newest first, missing times last, with pending marks', async () => {
    // Ids chosen so that key order differs from time order.
    const pulled = (id: string, updated_at: string) => ({ id, rev: 1, updated_at })
    await store.applyServerRow(P, 'attendance', pulled('r1-old', '2024-01-01T08:00:00.000Z'))
    await store.applyServerRow(P, 'attendance', pulled('r3-new', '2024-03-01T08:00:00.000Z'))
    await store.applyServerRow(P, 'work_log', pulled('other-entity', '2024-05-01T08:00:00.000Z'))
    await store.applyServerRow('p2', 'attendance', pulled('other-project', '2024-05-01T08:00:00.000Z'))
    await store.applyServerRow(P, 'attendance', { id: 'gone', rev: 2, deleted: true, updated_at: '2024-06-01T00:00:00.000Z' })
    // A row without a time stamp.
    await store.withTransaction(['records'], 'readwrite', async (tx) => {
      tx.objectStore('records').put({ entity: 'attendance', id: 'r2-untimed', project_id: P, data: { id: 'r2-untimed' }, rev: 1, client_rev: 0, deleted: 0, pending: 0 })
    })
    await store.recordChange({ projectId: P, entity: 'attendance', fields: { x: 1 }, id: 'r0-local' })

    const rows = await store.listLocal(P, 'attendance')
    expect(rows.map((r) => [r.id, r._pending])).toEqual([
      ['r0-local', true],
      ['r3-new', false],
      ['r1-old', false],
      ['r2-untimed', false],
    ])
    expect(rows[1]).toEqual({ id: 'r3-new', rev: 1, updated_at: '2024-03-01T08:00:00.000Z', _pending: false })
  })
})

describe('outbox', () => {
  it('lists and counts each project on its own, in seq order', async () => {
    await store.recordChange({ projectId: P, entity: 'attendance', fields: { n: 1 } })
    await store.recordChange({ projectId: 'p2', entity: 'attendance', fields: { n: 2 } })
    await store.recordChange({ projectId: P, entity: 'ncr', fields: { n: 3 } })
    await store.recordChange({ projectId: P, entity: 'attendance', fields: { n: 4 } })
    const entries = await store.listOutbox(P)
    expect(entries.map((e) => e.fields.n)).toEqual([1, 3, 4])
    const seqs = entries.map((e) => e.seq)
    expect([...seqs].sort((a, b) => a - b)).toEqual(seqs)
    expect(await store.countOutbox(P)).toBe(3)
    expect(await store.countOutbox('p2')).toBe(1)
    expect(await store.countOutbox('none')).toBe(0)
    expect(await store.listOutbox('none')).toEqual([])
  })

  it('deletes an entry and records an error on one, leaving a missing one alone', async () => {
    await store.recordChange({ projectId: P, entity: 'ncr', fields: { n: 1 } })
    await store.recordChange({ projectId: P, entity: 'ncr', fields: { n: 2 } })
    const [first, second] = await store.listOutbox(P)
    await store.setOutboxError(second!.seq, 'forbidden')
    await store.setOutboxError(9999, 'forbidden')
    await store.deleteOutboxEntry(first!.seq)
    await store.deleteOutboxEntry(9999)
    expect(await store.listOutbox(P)).toEqual([{ ...second, error: 'forbidden' }])
  })
})

describe('markSynced', () => {
  it('takes the revision and clears pending, data unchanged', async () => {
    const id = await store.recordChange({ projectId: P, entity: 'ncr', fields: { t: 'a' } })
    const before = await rawRecord('ncr', id)
    const [entry] = await store.listOutbox(P)
    await store.deleteOutboxEntry(entry!.seq)
    await store.markSynced('ncr', id, 12)
    expect(await rawRecord('ncr', id)).toEqual({ ...before, rev: 12, pending: 0 })
    expect(await store.listLocal(P, 'ncr')).toEqual([{ t: 'a', id, _pending: false }])
  })

  it('keeps pending while a later change of the record is still queued', async () => {
    const id = await store.recordChange({ projectId: P, entity: 'ncr', fields: { t: 'a' } })
    const [sent] = await store.listOutbox(P)
    // Changed again while the push was under way.
    await store.recordChange({ projectId: P, entity: 'ncr', fields: { t: 'b' }, id })
    await store.deleteOutboxEntry(sent!.seq)
    await store.markSynced('ncr', id, 3)
    expect(await rawRecord('ncr', id)).toMatchObject({ rev: 3, pending: 1, client_rev: 2 })
    const [later] = await store.listOutbox(P)
    await store.deleteOutboxEntry(later!.seq)
    await store.markSynced('ncr', id, 4)
    expect(await rawRecord('ncr', id)).toMatchObject({ rev: 4, pending: 0 })
  })

  it('creates nothing for an unknown record', async () => {
    await store.markSynced('ncr', 'missing', 3)
    expect(await allRecords()).toEqual([])
  })
})

// a pulled row goes in by the same rule whether alone or within a page
const applyOne: Record<string, (projectId: string, entity: string, row: import('./offlineStore').PulledRow) => Promise<void>> = {
  applyServerRow: (projectId, entity, row) => store.applyServerRow(projectId, entity, row),
  applyServerPage: (projectId, entity, row) => store.applyServerPage(projectId, { [entity]: [row] }, 1),
}

describe.each(Object.keys(applyOne))('%s', (name) => {
  const apply = (projectId: string, entity: string, row: import('./offlineStore').PulledRow) => applyOne[name]!(projectId, entity, row)

  it('stores the row whole, keyed by its id as text', async () => {
    const row = { id: 7, title: 'x', rev: '5', client_rev: 2, deleted: false, updated_at: '2024-02-02T10:00:00.000Z' }
    await apply(P, 'ncr', row)
    expect(await rawRecord('ncr', '7')).toEqual({
      entity: 'ncr',
      id: '7',
      project_id: P,
      data: row,
      rev: 5,
      client_rev: 2,
      deleted: 0,
      pending: 0,
      updated_at: '2024-02-02T10:00:00.000Z',
    })
  })

  it('fills missing bookkeeping with 0 and the current time', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2024-04-04T04:04:04.004Z'))
    await apply(P, 'ncr', { id: 'a' })
    expect(await rawRecord('ncr', 'a')).toMatchObject({ rev: 0, client_rev: 0, deleted: 0, updated_at: '2024-04-04T04:04:04.004Z' })
  })

  it.each([
    [true, 1, []],
    [1, 0, ['r']],
    ['true', 0, ['r']],
    [false, 0, ['r']],
  ])('deleted %j stores deleted %i', async (deleted, stored, listed) => {
    await apply(P, 'ncr', { id: 'r', rev: 1, deleted })
    expect((await rawRecord('ncr', 'r'))!.deleted).toBe(stored)
    expect((await store.listLocal(P, 'ncr')).map((r) => r.id)).toEqual(listed)
  })

  it.each([
    ['a lower', 1, 3],
    ['a higher', 8, 8],
    ['no', undefined, 3],
  ])('with %s client_rev from the server the record keeps the larger', async (_, serverRev, expected) => {
    await apply(P, 'ncr', { id: 'r', rev: 1, client_rev: 3 })
    await apply(P, 'ncr', { id: 'r', rev: 2, ...(serverRev === undefined ? {} : { client_rev: serverRev }) })
    expect((await rawRecord('ncr', 'r'))!.client_rev).toBe(expected)
  })

  it('drops a pulled row, however new, while the record has a queued change', async () => {
    const id = await store.recordChange({ projectId: P, entity: 'ncr', fields: { t: 'mine' } })
    const before = await rawRecord('ncr', id)
    await apply(P, 'ncr', { id, t: 'theirs', rev: 999, client_rev: 50, deleted: true })
    expect(await rawRecord('ncr', id)).toEqual(before)
    // Once the change has left the outbox (refused), the server's row comes in.
    const [entry] = await store.listOutbox(P)
    await store.setOutboxError(entry!.seq, 'invalid')
    await store.deleteOutboxEntry(entry!.seq)
    await apply(P, 'ncr', { id, t: 'theirs', rev: 999, client_rev: 1 })
    expect(await rawRecord('ncr', id)).toMatchObject({ rev: 999, client_rev: 1, pending: 0, data: { t: 'theirs' } })
  })

  it('replaces a pulled record with a newer pulled row', async () => {
    await apply(P, 'ncr', { id: 'r', t: 'a', extra: 1, rev: 1 })
    await apply(P, 'ncr', { id: 'r', t: 'b', rev: 2 })
    expect((await rawRecord('ncr', 'r'))!.data).toEqual({ id: 'r', t: 'b', rev: 2 })
  })

  it.each([
    ['before', { client_rev: 1, rev: 0, data: { id: 'r', t: 'mine' } }],
    ['after', { client_rev: 6, rev: 4, data: { id: 'r', t: 'mine', rev: 4, client_rev: 5 } }],
  ])('keeps a change recorded %s an overlapping pull, with its outbox entry', async (when, expected) => {
    const change = () => store.recordChange({ projectId: P, entity: 'ncr', fields: { t: 'mine' }, id: 'r' })
    const pull = () => apply(P, 'ncr', { id: 'r', t: 'theirs', rev: 4, client_rev: 5 })
    // Neither is awaited before the other starts: the transactions run in the order they were asked for.
    await Promise.all(when === 'before' ? [change(), pull()] : [pull(), change()])
    expect(await rawRecord('ncr', 'r')).toMatchObject({ ...expected, pending: 1 })
    expect((await store.listOutbox(P)).map((e) => e.fields)).toEqual([{ t: 'mine' }])
  })
})

describe('applyServerPage', () => {
  const pageRows = (from: number, n: number) =>
    Array.from({ length: n }, (_, i) => ({ id: `r${from + i}`, rev: from + i, updated_at: '2024-01-01T00:00:00.000Z' }))

  it('writes every row of every entity and the cursor, and skips only the records with queued changes', async () => {
    const mine = await store.recordChange({ projectId: P, entity: 'ncr', fields: { t: 'mine' } })
    await store.applyServerPage(P, { attendance: pageRows(0, 500), ncr: [{ id: mine, t: 'theirs', rev: 9 }, { id: 'n2', rev: 1 }] }, 500)
    expect((await store.listLocal(P, 'attendance')).length).toBe(500)
    expect((await store.listLocal(P, 'ncr')).map((r) => [r.id, r.t ?? null, r._pending]).sort()).toEqual([
      [mine, 'mine', true],
      ['n2', null, false],
    ].sort())
    expect(await store.getCursor(P)).toBe(500)
    expect(await store.getLastSync(P)).not.toBeNull()
  })

  it('folds a row met twice in one page as rows applied one after the other would', async () => {
    await store.applyServerRow(P, 'ncr', { id: 'r', rev: 1, client_rev: 6 })
    await store.applyServerPage(P, { ncr: [{ id: 'r', t: 'a', rev: 2, client_rev: 9 }, { id: 'r', t: 'b', rev: 3, client_rev: 2 }] }, 3)
    expect(await rawRecord('ncr', 'r')).toMatchObject({ rev: 3, client_rev: 9, data: { t: 'b' } })
  })

  it('an empty page still moves the cursor', async () => {
    await store.applyServerPage(P, {}, 42)
    expect(await store.getCursor(P)).toBe(42)
  })

  it('a row that cannot be stored in the middle of a page leaves neither the page nor its cursor', async () => {
    await store.applyServerPage(P, { attendance: pageRows(0, 3) }, 3)
    const rows: import('./offlineStore').PulledRow[] = pageRows(100, 500)
    // a function cannot be cloned into the database
    rows[250] = { ...rows[250]!, bad: () => 1 }
    await expect(store.applyServerPage(P, { work_log: pageRows(900, 10), attendance: rows }, 600)).rejects.toThrow()
    expect((await store.listLocal(P, 'attendance')).map((r) => r.id).sort()).toEqual(['r0', 'r1', 'r2'])
    expect(await store.listLocal(P, 'work_log')).toEqual([])
    expect(await store.getCursor(P)).toBe(3)
  })
})

describe('reference cache', () => {
  it('keeps one value per project and key, replacing on write', async () => {
    await store.putReference(P, 'my_role', { key: 'supervisor', permissions: ['a'] })
    await store.putReference(P, 'project', { id: P, name: 'برج' })
    await store.putReference('p2', 'my_role', { key: 'client' })
    await store.putReference(P, 'my_role', { key: 'manager' })
    expect(await store.getReference(P, 'my_role')).toEqual({ key: 'manager' })
    expect(await store.getReference(P, 'project')).toEqual({ id: P, name: 'برج' })
    expect(await store.getReference('p2', 'my_role')).toEqual({ key: 'client' })
    expect(await store.getReference('p2', 'project')).toBeNull()
  })

  it.each([[[]], [0], [''], [false], [[{ id: '1' }]]])('returns a stored %j as it was', async (value) => {
    await store.putReference(P, 'equipment', value)
    expect(await store.getReference(P, 'equipment')).toEqual(value)
  })

  it('passes on a value that cannot be stored', async () => {
    await expect(store.putReference(P, 'project', { f: () => 1 })).rejects.toMatchObject({ name: 'DataCloneError' })
  })
})

describe('photo queue', () => {
  const blob = () => new Blob(['jpegbytes'], { type: 'image/jpeg' })

  it('queues a photo with its fields and its image', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2024-05-05T09:30:00.000Z'))
    const id = await store.enqueuePhoto({ projectId: P, blob: blob(), description: 'دیوار', stage: 'نازک‌کاری', day: '2024-05-01', workLogId: 'wl1' })
    expect(id).toMatch(UUID_V4)
    const [entry, ...rest] = await store.listQueuedPhotos(P)
    expect(rest).toEqual([])
    expect(entry).toEqual({
      id,
      project_id: P,
      blob: expect.any(Blob),
      description: 'دیوار',
      stage: 'نازک‌کاری',
      taken_at: '2024-05-01T12:00:00.000Z',
      work_log_id: 'wl1',
      in_report: 1,
      media_key: null,
      uploaded: 0,
      created_at: '2024-05-05T09:30:00.000Z',
    })
    expect(entry!.blob.type).toBe('image/jpeg')
    expect(await entry!.blob.text()).toBe('jpegbytes')
  })

  it.each([
    [{}, { taken_at: '2024-05-05T09:30:00.000Z', work_log_id: null, in_report: 0, description: null, stage: null }],
    [{ day: '2024-05-01' }, { taken_at: '2024-05-01T12:00:00.000Z', in_report: 0 }],
    [{ workLogId: 'wl9' }, { taken_at: '2024-05-05T09:30:00.000Z', work_log_id: 'wl9', in_report: 1 }],
    [{ workLogId: null, day: null }, { taken_at: '2024-05-05T09:30:00.000Z', work_log_id: null, in_report: 0 }],
    [{ workLogId: '', day: '' }, { taken_at: '2024-05-05T09:30:00.000Z', work_log_id: null, in_report: 0 }],
  ])('capture %j', async (extra, expected) => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2024-05-05T09:30:00.000Z'))
    await store.enqueuePhoto({ projectId: P, blob: blob(), ...extra })
    expect((await store.listQueuedPhotos(P))[0]).toMatchObject(expected)
  })

  it('tells waiting photos from uploaded ones, per project', async () => {
    const a = await store.enqueuePhoto({ projectId: P, blob: blob() })
    const b = await store.enqueuePhoto({ projectId: P, blob: blob() })
    await store.enqueuePhoto({ projectId: 'p2', blob: blob() })
    await store.markPhotoUploaded(a, 'photos/p1/a.jpg')
    await store.markPhotoUploaded('missing', 'photos/x.jpg')

    expect((await store.pendingPhotos(P)).map((p) => p.id)).toEqual([b])
    expect(await store.countPendingPhotos(P)).toBe(1)
    expect(await store.countPendingPhotos('p2')).toBe(1)
    const all = await store.listQueuedPhotos(P)
    expect(all.map((p) => p.id).sort()).toEqual([a, b].sort())
    // The uploaded entry keeps its image until the store is cleared.
    expect(all.find((p) => p.id === a)).toMatchObject({ uploaded: 1, media_key: 'photos/p1/a.jpg', blob: expect.any(Blob) })
    expect(await store.listQueuedPhotos('missing')).toEqual([])
  })

  it('lists photos in capture order', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    const ids: string[] = []
    for (let i = 0; i < 5; i++) {
      vi.setSystemTime(new Date(Date.UTC(2024, 0, 1, 8, i)))
      ids.push(await store.enqueuePhoto({ projectId: P, blob: blob() }))
    }
    expect((await store.pendingPhotos(P)).map((p) => p.id)).toEqual(ids)
  })
})

describe('countUnsynced', () => {
  it('counts queued changes and waiting photos of every project', async () => {
    expect(await store.countUnsynced()).toBe(0)
    await store.recordChange({ projectId: P, entity: 'ncr', fields: {} })
    await store.recordChange({ projectId: 'p2', entity: 'ncr', fields: {} })
    const photo = await store.enqueuePhoto({ projectId: P, blob: new Blob(['x']) })
    await store.enqueuePhoto({ projectId: 'p3', blob: new Blob(['y']) })
    expect(await store.countUnsynced()).toBe(4)
    await store.markPhotoUploaded(photo, 'k')
    expect(await store.countUnsynced()).toBe(3)
    // A pulled row is not unsent.
    await store.applyServerRow(P, 'ncr', { id: 'srv', rev: 1 })
    expect(await store.countUnsynced()).toBe(3)
  })
})

describe('sync state', () => {
  it('gives 0 and null for a project never pulled', async () => {
    expect(await store.getCursor(P)).toBe(0)
    expect(await store.getLastSync(P)).toBeNull()
  })

  it('keeps one cursor per project with the time it was written', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date('2024-07-01T10:00:00.000Z'))
    await store.saveCursor(P, 500)
    await store.saveCursor('p2', 20)
    vi.setSystemTime(new Date('2024-07-01T10:05:00.000Z'))
    await store.saveCursor(P, 1000)
    expect(await store.getCursor(P)).toBe(1000)
    expect(await store.getLastSync(P)).toBe('2024-07-01T10:05:00.000Z')
    expect(await store.getCursor('p2')).toBe(20)
    expect(await store.getLastSync('p2')).toBe('2024-07-01T10:00:00.000Z')
  })
})

describe('clearAll', () => {
  it('empties every store', async () => {
    await store.recordChange({ projectId: P, entity: 'ncr', fields: {} })
    await store.applyServerRow(P, 'ncr', { id: 'srv', rev: 1 })
    await store.enqueuePhoto({ projectId: P, blob: new Blob(['x']) })
    await store.saveCursor(P, 9)
    await store.putReference(P, 'my_role', { key: 'x' })
    await store.clearAll()
    expect(await allRecords()).toEqual([])
    expect(await store.listOutbox(P)).toEqual([])
    expect(await store.listQueuedPhotos(P)).toEqual([])
    expect(await store.getCursor(P)).toBe(0)
    expect(await store.getLastSync(P)).toBeNull()
    expect(await store.getReference(P, 'my_role')).toBeNull()
    expect(await store.countUnsynced()).toBe(0)
    // The store is usable again after clearing.
    await store.recordChange({ projectId: P, entity: 'ncr', fields: {} })
    expect(await store.countUnsynced()).toBe(1)
  })
})

describe('when the database cannot be opened', () => {
  const refusing = () => ({
    open: vi.fn(() => {
      throw new DOMException('denied', 'SecurityError')
    }),
  })
  const failingRequest = () => ({
    open: vi.fn(() => {
      const req: { onerror?: () => void; error: DOMException } = { error: new DOMException('broken', 'UnknownError') }
      setTimeout(() => req.onerror?.())
      return req
    }),
  })

  it.each([
    ['open throws', refusing],
    ['open fails', failingRequest],
  ])('%s: reads give neutral values, writes fail, the open is not repeated', async (_, make) => {
    const factory = make()
    store = await freshStore(factory)
    expect(await store.listLocal(P, 'ncr')).toEqual([])
    expect(await store.countOutbox(P)).toBe(0)
    expect(await store.getReference(P, 'my_role')).toBeNull()
    expect(await store.listQueuedPhotos(P)).toEqual([])
    expect(await store.pendingPhotos(P)).toEqual([])
    expect(await store.countPendingPhotos(P)).toBe(0)
    expect(await store.countUnsynced()).toBe(-1)
    expect(await store.getCursor(P)).toBe(0)
    expect(await store.getLastSync(P)).toBeNull()
    await expect(store.recordChange({ projectId: P, entity: 'ncr', fields: {} })).rejects.toThrow()
    await expect(store.listOutbox(P)).rejects.toThrow()
    await expect(store.applyServerRow(P, 'ncr', { id: 'a' })).rejects.toThrow()
    await expect(store.putReference(P, 'k', 1)).rejects.toThrow()
    await expect(store.enqueuePhoto({ projectId: P, blob: new Blob(['x']) })).rejects.toThrow()
    await expect(store.saveCursor(P, 1)).rejects.toThrow()
    await expect(store.clearAll()).rejects.toThrow()
    expect(factory.open).toHaveBeenCalledTimes(1)
  })

  it('gives -1 from countUnsynced when a store cannot be read', async () => {
    await store.openDatabase()
    vi.spyOn(IDBObjectStore.prototype, 'getAll').mockImplementation(() => {
      throw new DOMException('gone', 'InvalidStateError')
    })
    await store.recordChange({ projectId: P, entity: 'ncr', fields: {} })
    expect(await store.countUnsynced()).toBe(-1)
  })

  it('gives -1 without IndexedDB at all', async () => {
    store = await freshStore(null)
    expect(await store.countUnsynced()).toBe(-1)
    await expect(store.clearAll()).rejects.toThrow()
  })
})
