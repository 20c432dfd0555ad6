// The only way pages reach the offline store and the sync engine.
import { onlineManager, useQuery, type QueryKey } from '@tanstack/react-query'
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react'
import { recordError } from './crash'
import { isNoAnswer } from './errors'
import { getReference, listLocal, newId, putReference, type LocalRow, type RecordData } from './offlineStore'
import { syncEngine, type SyncStatus } from './sync'

export const NO_PROJECT_TEXT = 'پروژه انتخاب نشده است'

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

// ---------------------------------------------------------------- device records

export interface LocalRecordsResult<T extends object = RecordData> {
  rows: DeviceRow<T>[]
  loading: boolean
  reload: () => Promise<void>
}

export function useLocalRecords<T extends object = RecordData>(projectId: string, entity: string): LocalRecordsResult<T> {
  const [rows, setRows] = useState<DeviceRow<T>[]>([])
  const [loading, setLoading] = useState(true)
  const { phase, pending } = useSyncStatus()
  // only the latest read may land: an older one can finish after a newer one
  const generation = useRef(0)

  const reload = useCallback(async () => {
    if (projectId === '') return
    const mine = ++generation.current
    const list: LocalRow[] = await listLocal(projectId, entity)
    if (mine !== generation.current) return
    setRows(list as DeviceRow<T>[])
    setLoading(false)
  }, [projectId, entity])

  useEffect(() => {
    void reload()
  }, [reload])

  // A run that ended well or a queue change while idle may have changed the device's rows;
  // a run that ended offline changed nothing worth a read.
  const seen = useRef({ phase, pending })
  useEffect(() => {
    const before = seen.current
    seen.current = { phase, pending }
    if (phase !== 'idle' || (before.phase === phase && before.pending === pending)) return
    void reload()
  }, [phase, pending, reload])

  return { rows, loading, reload }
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

// Offline, server rows answered earlier do not hold what was queued since: the unsent device rows
// go first, so a record saved offline shows under a list that came from the server.
function withUnsent<T extends object>(serverRows: OfflineRow<T>[], deviceRows: readonly DeviceRow[]): OfflineRow<T>[] {
  const unsent = deviceRows.filter((row) => row._pending)
  if (unsent.length === 0) return serverRows
  const ids = new Set(unsent.map((row) => String(row.id)))
  const rest = serverRows.filter((row) => !ids.has(String((row as { id?: unknown }).id)))
  return [...(unsent as unknown as OfflineRow<T>[]), ...rest]
}

export function useOfflineList<T extends object = RecordData>(options: OfflineListOptions<T>): OfflineListResult<T> {
  const { projectId, entity, queryKey, fetcher, localFilter } = options
  // offline, the query pauses and so does not count as loading
  const query = useQuery({ queryKey, queryFn: fetcher, enabled: projectId !== '', retry: 1 })
  const local = useLocalRecords(projectId, entity)
  const deviceRows = localFilter ? local.rows.filter(localFilter) : local.rows

  const { refetch } = query
  const reloadLocal = local.reload
  const reload = useCallback(async () => {
    const server = projectId !== '' ? refetch() : null
    const device = reloadLocal()
    // offline, a refetch waits for the network; the device's rows need not wait with it
    await Promise.all([server !== null && onlineManager.isOnline() ? server : null, device])
  }, [projectId, refetch, reloadLocal])

  const online = useOnline()
  const hasServerRows = query.data !== undefined
  return {
    rows: hasServerRows
      ? online
        ? (query.data as OfflineRow<T>[])
        : withUnsent(query.data as OfflineRow<T>[], deviceRows)
      : (deviceRows as unknown as OfflineRow<T>[]),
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
