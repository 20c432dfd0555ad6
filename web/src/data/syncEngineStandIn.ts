// Test support: the sync engine as pages and hooks reach it, with a status a test sets by hand.
import { vi } from 'vitest'
import type { EnqueuePhotoInput, RecordChangeInput } from './offlineStore'
import type { SyncChange, SyncStatus } from './sync'

export function createEngineStandIn() {
  const idle = { phase: 'idle', pending: 0, lastError: null, lastSync: null, online: true } as const
  let current: SyncStatus = { ...idle }
  const listeners = new Set<(s: SyncStatus) => void>()
  // kept across reset: the hooks hold one page-wide change listener while anything is mounted
  const changeListeners = new Set<(c: SyncChange) => void>()
  return {
    status: () => ({ ...current }),
    subscribe(listener: (s: SyncStatus) => void) {
      listeners.add(listener)
      listener({ ...current })
      return () => void listeners.delete(listener)
    },
    set(next: Partial<SyncStatus>) {
      current = { ...current, ...next }
      for (const l of listeners) l({ ...current })
    },
    reset() {
      current = { ...idle }
      listeners.clear()
    },
    listenerCount: () => listeners.size,
    onChanged(listener: (c: SyncChange) => void) {
      changeListeners.add(listener)
      return () => void changeListeners.delete(listener)
    },
    /** A run that ended having pushed or pulled rows of these entities. */
    changed(projectId: string, entities: string[]) {
      for (const l of [...changeListeners]) l({ projectId, entities })
    },
    changeListenerCount: () => changeListeners.size,
    pending: () => current.pending,
    record: vi.fn<(input: RecordChangeInput) => Promise<string>>(),
    capturePhoto: vi.fn<(input: EnqueuePhotoInput) => Promise<string>>(),
    watch: vi.fn<(projectId: string) => Promise<void>>(async () => {}),
    sync: vi.fn<(projectId: string) => Promise<void>>(async () => {}),
  }
}
