// An in-memory stand-in for the API server, plugged in as the axios adapter.
import axios, { AxiosError, AxiosHeaders, type AxiosAdapter, type AxiosResponse } from 'axios'
import type { LockManagerLike } from '../../src/data/httpClient'

export interface SeenRequest {
  method: string
  path: string
  url: string
  authorization: string | null
  body: unknown
}

export type Reply = { status: number; data?: unknown; delay?: number } | 'no-answer'

export class MemoryStorage implements Storage {
  private items = new Map<string, string>()
  get length() {
    return this.items.size
  }
  clear() {
    this.items.clear()
  }
  getItem(key: string) {
    return this.items.get(key) ?? null
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null
  }
  removeItem(key: string) {
    this.items.delete(key)
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value))
  }
  snapshot(): Record<string, string> {
    return Object.fromEntries(this.items)
  }
}

/** Serialises callbacks per lock name, like the browser's Web Locks shared by all tabs. */
export class FakeLocks implements LockManagerLike {
  readonly requested: string[] = []
  private tails = new Map<string, Promise<unknown>>()

  request<T>(name: string, options: { mode: 'exclusive' }, callback: () => Promise<T>): Promise<T> {
    this.requested.push(`${name}/${options.mode}`)
    const before = this.tails.get(name) ?? Promise.resolve()
    const run = before.then(callback)
    this.tails.set(
      name,
      run.catch(() => undefined),
    )
    return run
  }
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms))

/**
 * Access tokens T0, T1, ... and refresh tokens R0, R1, ...; a refresh token works once.
 * `override` answers a request first when it returns a reply.
 */
export class FakeAuthServer {
  readonly seen: SeenRequest[] = []
  private generation = 0
  private accessToken: string | null = 'T0'
  private refreshToken = 'R0'
  override: ((req: SeenRequest) => Reply | undefined) | null = null
  refreshDelay = 10

  /** The current access token stops working until the next refresh. */
  accessTokenExpired(): void {
    this.accessToken = null
  }

  count(method: string, path: string): number {
    return this.seen.filter((r) => r.method === method && r.path === path).length
  }

  sent(path: string): SeenRequest[] {
    return this.seen.filter((r) => r.path === path)
  }

  private answer(req: SeenRequest): Reply {
    const forced = this.override?.(req)
    if (forced) return forced
    if (req.method === 'POST' && req.path === '/auth/refresh') {
      const presented = (req.body as { refresh_token?: string } | null)?.refresh_token
      if (presented !== this.refreshToken) return { status: 401, data: { detail: 'نشست معتبر نیست' } }
      this.generation += 1
      this.accessToken = `T${this.generation}`
      this.refreshToken = `R${this.generation}`
      return { status: 200, data: { token: this.accessToken, refresh_token: this.refreshToken }, delay: this.refreshDelay }
    }
    if (req.method === 'POST' && req.path === '/auth/logout') return { status: 200, data: {} }
    if (!this.accessToken || req.authorization !== `Bearer ${this.accessToken}`) return { status: 401, data: { detail: 'نشست معتبر نیست' } }
    return { status: 200, data: { path: req.path, token: this.accessToken } }
  }

  readonly adapter: AxiosAdapter = async (config) => {
    const url = axios.getUri(config)
    const path = new URL(url, 'http://page.test').pathname.replace(/^\/api\/v1/, '')
    const header = AxiosHeaders.from(config.headers).get('Authorization')
    const req: SeenRequest = {
      method: (config.method ?? 'get').toUpperCase(),
      path,
      url,
      authorization: typeof header === 'string' ? header : null,
      body: typeof config.data === 'string' ? JSON.parse(config.data) : (config.data ?? null),
    }
    this.seen.push(req)
    const reply = this.answer(req)
    await sleep(reply === 'no-answer' ? 1 : (reply.delay ?? 1))
    if (reply === 'no-answer') throw new AxiosError('Network Error', AxiosError.ERR_NETWORK, config, {})
    const response: AxiosResponse = {
      data: reply.data ?? null,
      status: reply.status,
      statusText: String(reply.status),
      headers: {},
      config,
      request: {},
    }
    if (reply.status >= 200 && reply.status < 300) return response
    throw new AxiosError(`Request failed with status code ${reply.status}`, AxiosError.ERR_BAD_RESPONSE, config, {}, response)
  }
}
