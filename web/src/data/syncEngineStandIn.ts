// Test support: the sync engine as pages and hooks reach it, with a status a test sets by hand.
import { vi } from 'vitest'
import type { EnqueuePhotoInput, RecordChangeInput } from './offlineStore'
import type { SyncStatus } from './sync'

export function createEngineStandIn() {
  const idle = { phase: 'idle', pending: 0, lastError: null, lastSync: null, online: true } as const
  let current: SyncStatus = { ...idle }
  const listeners = new Set<(s: SyncStatus) => void>()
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
    pending: () => current.pending,
    record: vi.fn<(input: RecordChangeInput) => Promise<string>>(),
    capturePhoto: vi.fn<(input: EnqueuePhotoInput) => Promise<string>>(),
    watch: vi.fn<(projectId: string) => Promise<void>>(async () => {}),
    sync: vi.fn<(projectId: string) => Promise<void>>(async () => {}),
  }
}
