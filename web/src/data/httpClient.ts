import axios, {
  AxiosHeaders,
  type AxiosAdapter,
  type AxiosError,
  type AxiosInstance,
  type InternalAxiosRequestConfig,
} from 'axios'
import { API_BASE_URL } from '../config'
import { useSession, type SessionStore } from './session'

declare module 'axios' {
  interface AxiosRequestConfig {
    /** Set once a request has been answered 401; such a request is never renewed again. */
    _retried?: boolean
  }
}

export const REFRESH_LOCK = 'qel-auth-refresh'

// ---------------------------------------------------------------- query parameters

function queryValue(value: unknown): string {
  if (typeof value === 'boolean') return value ? 'true' : 'false'
  return String(value)
}

/** Absent and null values are left out; a list goes as `key[]`, once per element in order. */
export function serializeParams(params: Record<string, unknown> | undefined | null): string {
  if (!params) return ''
  const parts: string[] = []
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null) continue
    if (Array.isArray(value)) {
      const name = `${encodeURIComponent(key)}[]`
      for (const item of value) {
        if (item === undefined || item === null) continue
        parts.push(`${name}=${encodeURIComponent(queryValue(item))}`)
      }
    } else {
      parts.push(`${encodeURIComponent(key)}=${encodeURIComponent(queryValue(value))}`)
    }
  }
  return parts.join('&')
}

// ---------------------------------------------------------------- single flight

/** One renewal at a time per page: every caller during a renewal shares its promise. */
export class RefreshFlight {
  inFlight: Promise<string | null> | null = null

  constructor(readonly doRefresh: () => Promise<string | null>) {}

  run(): Promise<string | null> {
    if (this.inFlight) return this.inFlight
    const flight = this.doRefresh().finally(() => {
      if (this.inFlight === flight) this.inFlight = null
    })
    this.inFlight = flight
    return flight
  }
}

// ---------------------------------------------------------------- web locks

/** The part of the browser's `navigator.locks` that the renewal uses. */
export interface LockManagerLike {
  request<T>(name: string, options: { mode: 'exclusive' }, callback: () => Promise<T>): Promise<T>
}

function browserLocks(): LockManagerLike | null {
  if (typeof navigator === 'undefined') return null
  const locks = (navigator as Navigator & { locks?: unknown }).locks as LockManagerLike | undefined
  return locks && typeof locks.request === 'function' ? locks : null
}

// ---------------------------------------------------------------- client

function statusOf(error: unknown): number | undefined {
  return axios.isAxiosError(error) ? error.response?.status : undefined
}

function sentToken(config: InternalAxiosRequestConfig): string | null {
  const header = AxiosHeaders.from(config.headers).get('Authorization')
  if (typeof header !== 'string') return null
  const token = header.startsWith('Bearer ') ? header.slice('Bearer '.length) : header
  return token === '' ? null : token
}

export interface SessionClientOptions {
  store: SessionStore
  baseURL?: string
  /** Replaces the network, for tests. */
  adapter?: AxiosAdapter
  /** Where the cross-tab lock comes from; null means none. Defaults to `navigator.locks`. */
  locks?: () => LockManagerLike | null
}

export interface SessionClient {
  httpClient: AxiosInstance
  /** No bearer header and no hooks: for the refresh and sign-out requests only. */
  plainClient: AxiosInstance
  flight: RefreshFlight
  refreshSession: () => Promise<string | null>
  logoutRemote: () => Promise<void>
}

export function createSessionClient(options: SessionClientOptions): SessionClient {
  const { store, baseURL = API_BASE_URL, adapter, locks = browserLocks } = options
  const settings = {
    baseURL,
    // no time-out of our own: a request waits as long as the browser lets it
    timeout: 0,
    paramsSerializer: { serialize: serializeParams },
    ...(adapter ? { adapter } : {}),
  }
  const httpClient = axios.create(settings)
  const plainClient = axios.create(settings)

  async function refreshSession(): Promise<string | null> {
    // Read before waiting for the lock: a change while we waited means another tab renewed.
    const earlier = store.getState().refreshToken

    const renew = async (): Promise<string | null> => {
      store.getState().syncFromStorage()
      const { token, refreshToken } = store.getState()
      if (refreshToken && refreshToken !== earlier && token) return token
      if (!refreshToken) return null
      try {
        const answer = await plainClient.post<{ token: string; refresh_token: string }>('/auth/refresh', {
          refresh_token: refreshToken,
        })
        store.getState().rotate(answer.data.token, answer.data.refresh_token)
        return store.getState().token
      } catch (error) {
        const status = statusOf(error)
        if (status === 401 || status === 403) return null
        throw error
      }
    }

    const lockManager = locks()
    return lockManager ? lockManager.request(REFRESH_LOCK, { mode: 'exclusive' }, renew) : renew()
  }

  const flight = new RefreshFlight(refreshSession)

  httpClient.interceptors.request.use((config) => {
    const token = store.getState().token
    if (token) config.headers.set('Authorization', `Bearer ${token}`)
    else config.headers.delete('Authorization')
    return config
  })

  httpClient.interceptors.response.use(undefined, async (error: AxiosError) => {
    const status = statusOf(error)
    const config = axios.isAxiosError(error) ? error.config : undefined
    if (status !== 401 || !config || config._retried) {
      if (status === 401) store.getState().clear()
      throw error
    }
    config._retried = true
    store.getState().syncFromStorage()

    let token: string | null
    const stored = store.getState().token
    if (stored && stored !== sentToken(config)) {
      // another tab, or an earlier renewal of this page, has already replaced it
      token = stored
    } else {
      try {
        token = await flight.run()
      } catch {
        // server down or no network: keep the session for the next attempt
        throw error
      }
    }

    if (!token) {
      store.getState().clear()
      throw error
    }
    config.headers.set('Authorization', `Bearer ${token}`)
    return httpClient.request(config)
  })

  async function logoutRemote(): Promise<void> {
    const refreshToken = store.getState().refreshToken
    if (refreshToken) {
      try {
        await plainClient.post('/auth/logout', { refresh_token: refreshToken })
      } catch {
        // the local sign-out goes ahead whatever the server says
      }
    }
    store.getState().clear()
  }

  return { httpClient, plainClient, flight, refreshSession, logoutRemote }
}

const pageClient = createSessionClient({ store: useSession })

/** The one client of the REST API: base URL, bearer header, 401 renewal. */
export const httpClient: AxiosInstance = pageClient.httpClient
/** The client for the refresh and sign-out requests: no bearer header, no hooks. */
export const plainClient: AxiosInstance = pageClient.plainClient
export const refreshFlight: RefreshFlight = pageClient.flight
export const refreshSession: () => Promise<string | null> = pageClient.refreshSession
/** Ends the refresh token on the server (errors ignored), then signs out locally. */
export const logoutRemote: () => Promise<void> = pageClient.logoutRemote
export { API_BASE_URL }
