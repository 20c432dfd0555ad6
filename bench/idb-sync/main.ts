// The first sync of a big project into a fresh device, through the real sync engine and offline
// store, against a bare bulk put of the same records. Driven by bench/idb-sync.sh: the page reads
// its task from the query (?mode=engine|bare|rows&rows=N) and reports on the console and in the title.
import * as store from '../../web/src/data/offlineStore'
import type { LocalRecord, PulledRow } from '../../web/src/data/offlineStore'
import { createSyncEngine, PULL_LIMIT, type PullPage } from '../../web/src/data/sync'

const PROJECT = 'p-bench'
const ENTITIES = ['attendance', 'work_log', 'material_movement', 'hse_event'] as const

// Rows as the server's pull sends them: about 300 bytes of fields each, Persian text included.
function makeRows(n: number): { entity: string; row: PulledRow }[] {
  const out: { entity: string; row: PulledRow }[] = []
  for (let i = 0; i < n; i++) {
    const entity = ENTITIES[i % 10 < 5 ? 0 : i % 10 < 8 ? 1 : i % 10 < 9 ? 2 : 3]!
    const day = `2025-${String(1 + (i % 12)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')}`
    out.push({
      entity,
      row: {
        id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
        project_id: PROJECT,
        worker_name: `کارگر شماره ${i}`,
        contractor: 'پیمانکاری سازه‌گستر',
        role: 'بنا درجه یک',
        present: i % 7 !== 0,
        hours: 8,
        overtime: i % 3 === 0 ? 1.5 : null,
        description: 'قالب‌بندی ستون‌های محور C طبقه همکف',
        occurred_on: day,
        created_by: 'u-1',
        rev: 1 + (i % 5),
        client_rev: 1,
        deleted: false,
        updated_at: `${day}T08:00:00.000Z`,
      },
    })
  }
  return out
}

// The server's pull over those rows: the change counter of row i is i + 1.
function fakeServer(rows: { entity: string; row: PulledRow }[]) {
  return {
    async get<T>(_url: string, config?: { params?: Record<string, unknown> }): Promise<{ data: T }> {
      const since = Number(config?.params?.since ?? 0)
      const limit = Number(config?.params?.limit ?? PULL_LIMIT)
      const slice = rows.slice(since, since + limit)
      const changes: Record<string, PulledRow[]> = {}
      for (const { entity, row } of slice) (changes[entity] ??= []).push(row)
      const page: PullPage = {
        changes: changes as PullPage['changes'],
        cursor: since + slice.length,
        has_more: since + slice.length < rows.length,
      }
      return { data: page as T }
    },
    async post<T>(): Promise<{ data: T }> {
      return { data: { results: [] } as T }
    },
  }
}

// The longest time the page's thread was busy meanwhile, seen by a 10 ms timer.
function watchBusy(): () => number {
  let last = performance.now()
  let worst = 0
  const timer = setInterval(() => {
    const now = performance.now()
    worst = Math.max(worst, now - last)
    last = now
  }, 10)
  return () => {
    clearInterval(timer)
    return worst
  }
}

function countRecords(): Promise<number> {
  return store.withTransaction(['records'], 'readonly', (tx) => {
    const req = tx.objectStore('records').count()
    return new Promise<number>((resolve, reject) => {
      req.onsuccess = () => resolve(req.result)
      req.onerror = () => reject(req.error)
    })
  })
}

async function engineRun(n: number) {
  const rows = makeRows(n)
  const engine = createSyncEngine({
    http: fakeServer(rows) as never,
    store,
    isOnline: () => true,
    windowTarget: null,
    documentTarget: null,
    caches: () => null,
  })
  await store.openDatabase()
  const busy = watchBusy()
  const start = performance.now()
  // 100 pages a run: a project beyond 50,000 rows takes more than one run
  while ((await store.getCursor(PROJECT)) < n) await engine.sync(PROJECT)
  const ms = performance.now() - start
  const worstGap = busy()
  const stored = await countRecords()
  const cursor = await store.getCursor(PROJECT)
  if (stored !== n || cursor !== n) throw new Error(`stored ${stored}, cursor ${cursor}, expected ${n}`)
  return { ms, worstGap }
}

// The old way: every row in a transaction of its own, then the cursor.
async function rowByRow(n: number) {
  const rows = makeRows(n)
  await store.openDatabase()
  const start = performance.now()
  for (const { entity, row } of rows) await store.applyServerRow(PROJECT, entity, row)
  await store.saveCursor(PROJECT, n)
  return { ms: performance.now() - start, worstGap: 0 }
}

// The floor: the same records in one transaction into a store of the same key and index.
async function bare(n: number) {
  const records: LocalRecord[] = makeRows(n).map(({ entity, row }) => ({
    entity,
    id: String(row.id),
    project_id: PROJECT,
    data: row,
    rev: Number(row.rev),
    client_rev: 1,
    deleted: 0,
    pending: 0,
    updated_at: String(row.updated_at),
  }))
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const req = indexedDB.open('bare-bench', 1)
    req.onupgradeneeded = () => {
      const s = req.result.createObjectStore('records', { keyPath: ['entity', 'id'] })
      s.createIndex('by_scope', ['project_id', 'entity', 'deleted'], { unique: false })
    }
    req.onsuccess = () => resolve(req.result)
    req.onerror = () => reject(req.error)
  })
  const start = performance.now()
  await new Promise<void>((resolve, reject) => {
    const tx = db.transaction('records', 'readwrite')
    const s = tx.objectStore('records')
    for (const r of records) s.put(r)
    tx.oncomplete = () => resolve()
    tx.onerror = () => reject(tx.error)
  })
  const ms = performance.now() - start
  db.close()
  return { ms, worstGap: 0 }
}

async function main() {
  const q = new URLSearchParams(location.search)
  const mode = q.get('mode') ?? 'engine'
  const n = Number(q.get('rows') ?? 50000)
  try {
    const run = mode === 'bare' ? bare : mode === 'rows' ? rowByRow : engineRun
    const { ms, worstGap } = await run(n)
    const report = JSON.stringify({ mode, rows: n, ms: Math.round(ms), worstGapMs: Math.round(worstGap) })
    console.log('BENCH ' + report)
    document.title = 'DONE ' + report
  } catch (err) {
    console.log('BENCH-FAILED ' + String(err))
    document.title = 'FAILED ' + String(err)
  }
}

void main()
