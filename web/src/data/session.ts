import { create, type StoreApi, type UseBoundStore } from 'zustand'

export const TOKEN_KEY = 'qel_token'
export const REFRESH_KEY = 'qel_refresh'
export const PHONE_KEY = 'qel_phone'

const SESSION_KEYS: readonly string[] = [TOKEN_KEY, REFRESH_KEY, PHONE_KEY]

/** What the sign-in endpoints answer. A missing key leaves the stored value as it is; null removes it. */
export interface SignInAnswer {
  token: string
  refresh_token?: string | null
  phone?: string | null
}

export interface Session {
  token: string | null
  refreshToken: string | null
  phone: string | null
}

export interface SessionActions {
  setSession: (answer: SignInAnswer) => void
  rotate: (token: string, refreshToken: string) => void
  clear: () => void
  syncFromStorage: () => void
}

export type SessionState = Session & SessionActions
export type SessionStore = UseBoundStore<StoreApi<SessionState>>

/** Gives the storage to use, or null; may itself throw where storage is disabled. */
export type StorageSource = () => Storage | null | undefined

const pageStorage: StorageSource = () => (typeof window === 'undefined' ? null : window.localStorage)

// Storage may be disabled or full; the session then lives for this page only.
function readKey(source: StorageSource, key: string): string | null {
  try {
    return source()?.getItem(key) ?? null
  } catch {
    return null
  }
}

function writeKey(source: StorageSource, key: string, value: string | null | undefined): void {
  try {
    const storage = source()
    if (!storage) return
    if (typeof value === 'string') storage.setItem(key, value)
    else storage.removeItem(key)
  } catch {
    // ignored: the store still holds the value
  }
}

function readSession(source: StorageSource): Session {
  return {
    token: readKey(source, TOKEN_KEY),
    refreshToken: readKey(source, REFRESH_KEY),
    phone: readKey(source, PHONE_KEY),
  }
}

export function createSessionStore(source: StorageSource = pageStorage): SessionStore {
  return create<SessionState>()((set) => ({
    ...readSession(source),

    setSession: (answer) => {
      const next: Partial<Session> = { token: answer.token ?? null }
      writeKey(source, TOKEN_KEY, next.token)
      if ('refresh_token' in answer) {
        next.refreshToken = answer.refresh_token ?? null
        writeKey(source, REFRESH_KEY, next.refreshToken)
      }
      if ('phone' in answer) {
        next.phone = answer.phone ?? null
        writeKey(source, PHONE_KEY, next.phone)
      }
      set(next)
    },

    rotate: (token, refreshToken) => {
      writeKey(source, TOKEN_KEY, token)
      writeKey(source, REFRESH_KEY, refreshToken)
      set({ token: token ?? null, refreshToken: refreshToken ?? null })
    },

    clear: () => {
      for (const key of SESSION_KEYS) writeKey(source, key, null)
      set({ token: null, refreshToken: null, phone: null })
    },

    syncFromStorage: () => set(readSession(source)),
  }))
}

/** The page's session, kept in localStorage. */
export const useSession: SessionStore = createSessionStore()

/**
 * Follows sign-in, renewal and sign-out done in other tabs: browsers raise `storage`
 * only in the tabs that did not make the change. Called once by the boot.
 */
export function installSessionSync(
  target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window,
  store: SessionStore = useSession,
): () => void {
  const onStorage = (event: StorageEvent) => {
    // key null: the whole storage was cleared
    if (event.key === null || SESSION_KEYS.includes(event.key)) store.getState().syncFromStorage()
  }
  target.addEventListener('storage', onStorage)
  return () => target.removeEventListener('storage', onStorage)
}
