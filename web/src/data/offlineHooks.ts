// The only way pages reach the offline store and the sync engine.
import { hashKey, onlineManager, useQuery, useQueryClient, type QueryClient, type QueryKey } from '@tanstack/react-query'
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react'
import { recordError } from './crash'
import { isNoAnswer } from './errors'
import { getReference, listLocal, newId, putReference, type LocalRow, type RecordData } from './offlineStore'
import { syncEngine, type SyncChange, type SyncStatus } from './sync'

export const NO_PROJECT_TEXT = 'پروژه انتخاب نشده است'
export const NOT_A_NUMBER_SAVE_TEXT = 'عددی که وارد شده نامعتبر است'

// A field that showed an error holds NaN, which the wire would turn into an empty value.
function hasBrokenNumber(fields: RecordData): boolean {
  return Object.values(fields).some((v) => typeof v === 'number' && !Number.isFinite(v))
}

/** A device record as pages get it: the record's fields plus whether it is still unsent. */
export type DeviceRow<T extends object = RecordData> = T & { _pending: boolean }

// ---------------------------------------------------------------- status and network

export function useSyncStatus(): SyncStatus {
  const [status, setStatus] = useState<SyncStatus>(() => syncEngine.status())
  // the engine answers the subscription at once with its current status
  useEffect(() => syncEngine.subscribe(setStatus), [])
  return status
}

function browserOnline(): boolean {
  if (typeof navigator === 'undefined' || typeof navigator.onLine !== 'boolean') return true
  return navigator.onLine
}

function subscribeNetwork(onChange: () => void): () => void {
  if (typeof window === 'undefined') return () => {}
  window.addEventListener('online', onChange)
  window.addEventListener('offline', onChange)
  return () => {
    window.removeEventListener('online', onChange)
    window.removeEventListener('offline', onChange)
  }
}

/** The browser's online flag; true when rendered outside a browser. */
export function useOnline(): boolean {
  return useSyncExternalStore(subscribeNetwork, browserOnline, () => true)
}

// ---------------------------------------------------------------- refresh after a sync run

// One listener for the whole page: when a run has pushed or pulled rows of an entity, the device
// readers of that entity read again first, then its list queries are fetched again (in this order,
// so a list knows a row was acknowledged before the answer that holds it is asked for).
interface Reader {
  projectId: string
  entity: string
  reload: () => void
}
interface ListQuery {
  client: QueryClient
  projectId: string
  entity: string
  queryKey: QueryKey
  users: number
}
const readers = new Set<Reader>()
const listQueries = new Map<string, ListQuery>()
let stopListening: (() => void) | null = null

function refreshTouched(change: SyncChange): void {
  const touched = new Set(change.entities)
  const hit = (r: { projectId: string; entity: string }) => r.projectId === change.projectId && touched.has(r.entity)
  for (const reader of [...readers]) if (hit(reader)) reader.reload()
  for (const list of listQueries.values()) {
    if (!hit(list)) continue
    list.client.invalidateQueries({ queryKey: list.queryKey, exact: true }).catch((failure: unknown) => recordError(failure, 'list refresh'))
  }
}

function listenWhileNeeded(): void {
  if (readers.size + listQueries.size > 0) stopListening ??= syncEngine.onChanged(refreshTouched)
  else if (stopListening) {
    stopListening()
    stopListening = null
  }
}

function addReader(reader: Reader): () => void {
  readers.add(reader)
  listenWhileNeeded()
  return () => {
    readers.delete(reader)
    listenWhileNeeded()
  }
}

// clients are told apart by identity; the map's key needs a text
const clientIds = new WeakMap<QueryClient, number>()
let clientCount = 0
function clientId(client: QueryClient): number {
  let id = clientIds.get(client)
  if (id === undefined) clientIds.set(client, (id = ++clientCount))
  return id
}

function addListQuery(client: QueryClient, projectId: string, entity: string, queryKey: QueryKey): () => void {
  const key = `${clientId(client)}\u0000${projectId}\u0000${entity}\u0000${hashKey(queryKey)}`
  const list = listQueries.get(key) ?? { client, projectId, entity, queryKey, users: 0 }
  list.users += 1
  listQueries.set(key, list)
  listenWhileNeeded()
  return () => {
    list.users -= 1
    if (list.users === 0) listQueries.delete(key)
    listenWhileNeeded()
  }
}

// Orders device reads and server fetches: a fetch numbered after a read began after that read.
let moment = 0
const nextMoment = () => ++moment

// ---------------------------------------------------------------- device records

export interface LocalRecordsResult<T extends object = RecordData> {
  rows: DeviceRow<T>[]
  loading: boolean
  reload: () => Promise<void>
}

interface DeviceRead<T extends object> {
  rows: DeviceRow<T>[]
  /** When the read that gave these rows began (see nextMoment). */
  at: number
}

function useDeviceRead<T extends object>(projectId: string, entity: string) {
  const [read, setRead] = useState<DeviceRead<T>>({ rows: [], at: 0 })
  const [loading, setLoading] = useState(true)
  const { phase, pending } = useSyncStatus()
  // only the latest read may land: an older one can finish after a newer one
  const generation = useRef(0)

  const reload = useCallback(async () => {
    if (projectId === '') return
    const mine = ++generation.current
    const at = nextMoment()
    const list: LocalRow[] = await listLocal(projectId, entity)
    if (mine !== generation.current) return
    setRead({ rows: list as DeviceRow<T>[], at })
    setLoading(false)
  }, [projectId, entity])

  useEffect(() => {
    void reload()
  }, [reload])

  // a run that pushed or pulled rows of this entity has changed them, however it ended
  useEffect(() => {
    if (projectId === '') return
    return addReader({ projectId, entity, reload: () => void reload() })
  }, [projectId, entity, reload])

  // A run that ended well or a queue change while idle may have changed the device's rows;
  // a run that ended offline changed nothing worth a read.
  const seen = useRef({ phase, pending })
  useEffect(() => {
    const before = seen.current
    seen.current = { phase, pending }
    if (phase !== 'idle' || (before.phase === phase && before.pending === pending)) return
    void reload()
  }, [phase, pending, reload])

  return { read, loading, reload }
}

export function useLocalRecords<T extends object = RecordData>(projectId: string, entity: string): LocalRecordsResult<T> {
  const { read, loading, reload } = useDeviceRead<T>(projectId, entity)
  return { rows: read.rows, loading, reload }
}

// ---------------------------------------------------------------- cached server answers

export interface ReferenceCacheResult<T> {
  data: T | undefined
  loading: boolean
  fromCache: boolean
}

export function useReferenceCache<T>(projectId: string, key: string, fetcher: () => Promise<T>): ReferenceCacheResult<T> {
  const query = useQuery({ queryKey: [key, projectId], queryFn: fetcher, enabled: projectId !== '', retry: 1 })

  useEffect(() => {
    if (projectId === '' || query.data === undefined) return
    putReference(projectId, key, query.data).catch((failure: unknown) => recordError(failure, 'reference cache'))
  }, [projectId, key, query.data])

  // the stored value is remembered with the project and key it was read for
  const [stored, setStored] = useState<{ projectId: string; key: string; value: T | null } | null>(null)
  useEffect(() => {
    if (projectId === '') return
    let current = true
    void getReference<T>(projectId, key).then((value) => {
      if (current) setStored({ projectId, key, value })
    })
    return () => {
      current = false
    }
  }, [projectId, key])

  const cacheRead = stored !== null && stored.projectId === projectId && stored.key === key
  const storedValue = cacheRead ? stored.value : null
  const data = query.data !== undefined ? query.data : (storedValue ?? undefined)
  return {
    data,
    loading: data === undefined && (!cacheRead || query.isLoading),
    fromCache: query.data === undefined && storedValue !== null,
  }
}

// ---------------------------------------------------------------- lists

export interface OfflineListOptions<T extends object> {
  projectId: string
  entity: string
  queryKey: QueryKey
  fetcher: () => Promise<T[]>
  /** Keeps only the device rows it accepts; server rows are not filtered. */
  localFilter?: (row: DeviceRow) => boolean
}

/** A list row: a server row as the fetcher returned it, or a device row, which carries `_pending`. */
export type OfflineRow<T extends object> = T & { _pending?: boolean }

export interface OfflineListResult<T extends object> {
  rows: OfflineRow<T>[]
  loading: boolean
  /** True while the rows come from the device. */
  offline: boolean
  reload: () => Promise<void>
}

/**
 * The device's rows laid over a server answer: a row the answer also holds is replaced where it
 * stands, any other goes first (newest first, as the device lists them).
 */
export function mergeDeviceRows<T extends object>(serverRows: readonly T[], deviceRows: readonly DeviceRow[]): OfflineRow<T>[] {
  if (deviceRows.length === 0) return serverRows as OfflineRow<T>[]
  const byId = new Map(deviceRows.map((row) => [String(row.id), row]))
  const placed = new Set<string>()
  const merged = serverRows.map((row) => {
    const id = String((row as { id?: unknown }).id)
    const device = byId.get(id)
    if (!device) return row as OfflineRow<T>
    placed.add(id)
    return device as unknown as OfflineRow<T>
  })
  const fresh = deviceRows.filter((row) => !placed.has(String(row.id))) as unknown as OfflineRow<T>[]
  return [...fresh, ...merged]
}

// when each server answer's fetch began, so a list can tell whether the answer can hold a row
const answerMoments = new WeakMap<object, number>()

export function useOfflineList<T extends object = RecordData>(options: OfflineListOptions<T>): OfflineListResult<T> {
  const { projectId, entity, queryKey, fetcher, localFilter } = options
  const fetcherRef = useRef(fetcher)
  fetcherRef.current = fetcher
  // offline, the query pauses and so does not count as loading; each answer stays its own object
  // so that its fetch moment can be looked up
  const query = useQuery({
    queryKey,
    queryFn: async () => {
      const at = nextMoment()
      const rows = await fetcherRef.current()
      if (rows !== null && typeof rows === 'object') answerMoments.set(rows, at)
      return rows
    },
    enabled: projectId !== '',
    retry: 1,
    structuralSharing: false,
  })
  const local = useDeviceRead<RecordData>(projectId, entity)
  const deviceRows = useMemo(
    () => (localFilter ? local.read.rows.filter(localFilter) : local.read.rows),
    [local.read.rows, localFilter],
  )

  const client = useQueryClient()
  const keyHash = hashKey(queryKey)
  const keyRef = useRef(queryKey)
  keyRef.current = queryKey
  useEffect(() => {
    if (projectId === '') return
    return addListQuery(client, projectId, entity, keyRef.current)
  }, [client, projectId, entity, keyHash])

  // Rows the list showed as unsent and the device read that first saw them acknowledged: they stay
  // over the server's answer until an answer fetched after that read replaces them.
  const shownPending = useRef(new Set<string>())
  const acknowledged = useRef(new Map<string, number>())
  const overlay = useMemo(() => {
    const ack = acknowledged.current
    const nowPending = new Set<string>()
    for (const row of deviceRows) {
      const id = String(row.id)
      if (row._pending) nowPending.add(id)
      else if (shownPending.current.has(id) && !ack.has(id)) ack.set(id, local.read.at)
    }
    shownPending.current = nowPending
    const answeredAt = query.data !== undefined ? (answerMoments.get(query.data) ?? 0) : 0
    for (const [id, at] of ack) if (answeredAt > at) ack.delete(id)
    return deviceRows.filter((row) => row._pending || ack.has(String(row.id)))
  }, [deviceRows, local.read.at, query.data])

  const { refetch } = query
  const reloadLocal = local.reload
  const reload = useCallback(async () => {
    // the device is read first, so the answer asked next holds whatever that read saw acknowledged
    const device = reloadLocal()
    const server = projectId !== '' ? refetch() : null
    // offline, a refetch waits for the network; the device's rows need not wait with it
    await Promise.all([server !== null && onlineManager.isOnline() ? server : null, device])
  }, [projectId, refetch, reloadLocal])

  const hasServerRows = query.data !== undefined
  return {
    rows: hasServerRows ? mergeDeviceRows(query.data as T[], overlay) : (deviceRows as unknown as OfflineRow<T>[]),
    loading: query.isLoading && deviceRows.length === 0,
    offline: !hasServerRows && !query.isLoading,
    reload,
  }
}

// ---------------------------------------------------------------- saving

/**
 * save(fields, serverCall, id?) → the server's answer, or the record id when the change was queued.
 * The record id is fixed before the server is asked: `id` for an update, else a new one. serverCall
 * receives it and must send it in a create's body, so that a create whose answer was lost and that
 * is then queued under the same id stays one record on the server.
 * e.g. save(fields, (id) => api.createAttendance(projectId, { ...fields, id }))
 */
export type OfflineSave = <R>(fields: RecordData, serverCall: (id: string) => Promise<R>, id?: string) => Promise<R | string>

export function useOfflineSave(projectId: string, entity: string): OfflineSave {
  return useCallback(
    async <R>(fields: RecordData, serverCall: (id: string) => Promise<R>, id?: string): Promise<R | string> => {
      if (projectId === '') throw new Error(NO_PROJECT_TEXT)
      if (hasBrokenNumber(fields)) throw new Error(NOT_A_NUMBER_SAVE_TEXT)
      const recordId = id ?? newId()
      if (browserOnline()) {
        let answer: { value: R } | null = null
        try {
          answer = { value: await serverCall(recordId) }
        } catch (failure) {
          // an answered error is the server's verdict: the page shows it and nothing is queued
          if (!isNoAnswer(failure)) throw failure
        }
        if (answer) {
          // a pull brings the saved record onto the device, so it is still listed after going offline
          void Promise.resolve()
            .then(() => syncEngine.sync(projectId))
            .catch((failure: unknown) => recordError(failure, 'sync after save'))
          return answer.value
        }
      }
      return syncEngine.record({ projectId, entity, fields, id: recordId })
    },
    [projectId, entity],
  )
}

// ---------------------------------------------------------------- watching

export function useWatchProject(projectId: string): void {
  useEffect(() => {
    if (projectId === '') return
    syncEngine.watch(projectId).catch((failure: unknown) => recordError(failure, 'watch project'))
  }, [projectId])
}
