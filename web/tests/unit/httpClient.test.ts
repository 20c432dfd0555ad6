import { describe, expect, it } from 'vitest'
import type { AxiosError } from 'axios'
import { createSessionClient, REFRESH_LOCK, serializeParams } from '../../src/data/httpClient'
import { createSessionStore, PHONE_KEY, REFRESH_KEY, TOKEN_KEY } from '../../src/data/session'
import { FakeAuthServer, FakeLocks, MemoryStorage, type Reply } from './fakeServer'

const BASE = 'https://api.test/api/v1'

function signedInStorage(): MemoryStorage {
  const storage = new MemoryStorage()
  storage.setItem(TOKEN_KEY, 'T0')
  storage.setItem(REFRESH_KEY, 'R0')
  storage.setItem(PHONE_KEY, '09121234567')
  return storage
}

/** One page ("tab"): its own store and client over a storage it may share with other tabs. */
function tab(server: FakeAuthServer, storage: MemoryStorage, locks: FakeLocks | null = null) {
  const store = createSessionStore(() => storage)
  const client = createSessionClient({ store, baseURL: BASE, adapter: server.adapter, locks: () => locks })
  return { store, ...client }
}

async function failure(promise: Promise<unknown>): Promise<AxiosError> {
  try {
    await promise
  } catch (error) {
    return error as AxiosError
  }
  throw new Error('the request was expected to fail')
}

describe('serializeParams', () => {
  it.each<[Record<string, unknown>, string]>([
    [{ a: 1, b: 'x' }, 'a=1&b=x'],
    [{ a: undefined, b: null, c: 0, d: '' }, 'c=0&d='],
    [{ on: true, off: false }, 'on=true&off=false'],
    [{ ids: [3, 1, 2] }, 'ids[]=3&ids[]=1&ids[]=2'],
    [{ ids: [], day: '2024-03-01' }, 'day=2024-03-01'],
    [{ flags: [true, false] }, 'flags[]=true&flags[]=false'],
    [{ q: 'سیمان و آجر', 'a&b': 'c=d' }, `q=${encodeURIComponent('سیمان و آجر')}&a%26b=c%3Dd`],
  ])('%j -> %s', (params, expected) => {
    expect(serializeParams(params)).toBe(expected)
  })

  it('is what the client puts on the wire', async () => {
    const server = new FakeAuthServer()
    const { httpClient } = tab(server, signedInStorage())
    await httpClient.get('/projects/7/stock', { params: { since: null, kinds: ['in', 'out'], open: false } })
    expect(server.seen[0]?.url).toBe(`${BASE}/projects/7/stock?kinds[]=in&kinds[]=out&open=false`)
  })
})

describe('bearer header', () => {
  it('carries the stored access token, read when the request is sent', async () => {
    const server = new FakeAuthServer()
    server.override = () => ({ status: 200 })
    const { httpClient, store } = tab(server, signedInStorage())
    await httpClient.get('/auth/me', { headers: { Authorization: 'Bearer stale' } })
    store.getState().rotate('T9', 'R9')
    await httpClient.get('/auth/me')
    expect(server.seen.map((r) => r.authorization)).toEqual(['Bearer T0', 'Bearer T9'])
  })

  it('is left out when signed out, even if the caller set one', async () => {
    const server = new FakeAuthServer()
    server.override = () => ({ status: 200 })
    const { httpClient } = tab(server, new MemoryStorage())
    await httpClient.post('/auth/request-otp', { phone: '09121234567' }, { headers: { Authorization: 'Bearer x' } })
    expect(server.seen[0]?.authorization).toBeNull()
  })
})

describe('401 renewal', () => {
  it('shares one refresh among three requests answered 401 at once and resends all three', async () => {
    const server = new FakeAuthServer()
    server.accessTokenExpired()
    const storage = signedInStorage()
    const { httpClient } = tab(server, storage)

    const answers = await Promise.all(['/a', '/b', '/c'].map((path) => httpClient.get(path)))

    expect(answers.map((a) => a.data)).toEqual([
      { path: '/a', token: 'T1' },
      { path: '/b', token: 'T1' },
      { path: '/c', token: 'T1' },
    ])
    const refreshes = server.sent('/auth/refresh')
    expect(refreshes).toHaveLength(1)
    expect(refreshes[0]?.body).toEqual({ refresh_token: 'R0' })
    expect(refreshes[0]?.authorization).toBeNull()
    for (const path of ['/a', '/b', '/c']) {
      expect(server.sent(path).map((r) => r.authorization)).toEqual(['Bearer T0', 'Bearer T1'])
    }
    expect(storage.snapshot()).toEqual({ [TOKEN_KEY]: 'T1', [REFRESH_KEY]: 'R1', [PHONE_KEY]: '09121234567' })
  })

  it('takes the token of a renewal that already ended instead of refreshing again', async () => {
    const server = new FakeAuthServer()
    server.accessTokenExpired()
    // /slow was sent with T0 but its 401 arrives after the renewal that /fast started
    server.override = (req) =>
      req.path === '/slow' && req.authorization === 'Bearer T0' ? { status: 401, delay: 60 } : undefined
    const { httpClient } = tab(server, signedInStorage())

    const [slow, fast] = await Promise.all([httpClient.get('/slow'), httpClient.get('/fast')])

    expect(fast.data).toEqual({ path: '/fast', token: 'T1' })
    expect(slow.data).toEqual({ path: '/slow', token: 'T1' })
    expect(server.count('POST', '/auth/refresh')).toBe(1)
  })

  it('makes one refresh in total for two tabs answered 401 at once; the second uses the first one\'s token', async () => {
    const server = new FakeAuthServer()
    server.accessTokenExpired()
    const storage = signedInStorage()
    const locks = new FakeLocks()
    const first = tab(server, storage, locks)
    const second = tab(server, storage, locks)

    const [a, b] = await Promise.all([first.httpClient.get('/one'), second.httpClient.get('/two')])

    expect(server.count('POST', '/auth/refresh')).toBe(1)
    expect(a.data).toEqual({ path: '/one', token: 'T1' })
    expect(b.data).toEqual({ path: '/two', token: 'T1' })
    // both tabs went for the lock; the one that waited saw the rotated pair and sent nothing
    expect(locks.requested).toEqual([`${REFRESH_LOCK}/exclusive`, `${REFRESH_LOCK}/exclusive`])
    expect(second.store.getState()).toMatchObject({ token: 'T1', refreshToken: 'R1' })
    expect(storage.snapshot()).toMatchObject({ [TOKEN_KEY]: 'T1', [REFRESH_KEY]: 'R1' })
  })

  it.each([401, 403])('signs out when the refresh is answered %i', async (status) => {
    const server = new FakeAuthServer()
    server.accessTokenExpired()
    server.override = (req) => (req.path === '/auth/refresh' ? { status } : undefined)
    const storage = signedInStorage()
    const { httpClient, store } = tab(server, storage)

    const error = await failure(httpClient.get('/auth/me'))

    expect(error.response?.status).toBe(401)
    expect(error.config?.url).toBe('/auth/me')
    expect(storage.snapshot()).toEqual({})
    expect(store.getState()).toMatchObject({ token: null, refreshToken: null, phone: null })
    expect(server.count('GET', '/auth/me')).toBe(1)
  })

  it.each<[string, Reply]>([
    ['no answer', 'no-answer'],
    ['status 500', { status: 500 }],
  ])('keeps the session and fails with the 401 when the refresh gets %s', async (_label, reply) => {
    const server = new FakeAuthServer()
    server.accessTokenExpired()
    server.override = (req) => (req.path === '/auth/refresh' ? reply : undefined)
    const storage = signedInStorage()
    const { httpClient, store, flight } = tab(server, storage)

    const error = await failure(httpClient.get('/auth/me'))

    expect(error.response?.status).toBe(401)
    expect(storage.snapshot()).toEqual(signedInStorage().snapshot())
    expect(store.getState()).toMatchObject({ token: 'T0', refreshToken: 'R0' })
    expect(flight.inFlight).toBeNull()

    // the kept refresh token serves the next attempt once the server is back
    server.override = null
    await expect(httpClient.get('/auth/me')).resolves.toMatchObject({ data: { token: 'T1' } })
  })

  it('clears the session when the resent request is answered 401 again, and sends no third time', async () => {
    const server = new FakeAuthServer()
    server.accessTokenExpired()
    server.override = (req) => (req.path === '/auth/me' ? { status: 401 } : undefined)
    const storage = signedInStorage()
    const { httpClient } = tab(server, storage)

    const error = await failure(httpClient.get('/auth/me'))

    expect(error.response?.status).toBe(401)
    expect(server.sent('/auth/me').map((r) => r.authorization)).toEqual(['Bearer T0', 'Bearer T1'])
    expect(server.count('POST', '/auth/refresh')).toBe(1)
    expect(storage.snapshot()).toEqual({})
  })

  it.each([500, 403, 404])('never renews nor clears on %i', async (status) => {
    const server = new FakeAuthServer()
    server.override = (req) => (req.path === '/auth/me' ? { status, data: { detail: 'خطا' } } : undefined)
    const storage = signedInStorage()
    const { httpClient } = tab(server, storage)

    const error = await failure(httpClient.get('/auth/me'))

    expect(error.response?.status).toBe(status)
    expect(server.seen.map((r) => r.path)).toEqual(['/auth/me'])
    expect(storage.snapshot()).toEqual(signedInStorage().snapshot())
  })

  it('signs out without a refresh request when no refresh token is stored', async () => {
    const server = new FakeAuthServer()
    const storage = new MemoryStorage()
    storage.setItem(TOKEN_KEY, 'T-old')
    const { httpClient } = tab(server, storage)

    const error = await failure(httpClient.get('/auth/me'))

    expect(error.response?.status).toBe(401)
    expect(server.count('POST', '/auth/refresh')).toBe(0)
    expect(storage.snapshot()).toEqual({})
  })
})

describe('logoutRemote', () => {
  it('sends nothing without a refresh token and still signs out', async () => {
    const server = new FakeAuthServer()
    const storage = new MemoryStorage()
    storage.setItem(TOKEN_KEY, 'T0')
    storage.setItem(PHONE_KEY, '09121234567')
    const { logoutRemote, store } = tab(server, storage)

    await logoutRemote()

    expect(server.seen).toEqual([])
    expect(storage.snapshot()).toEqual({})
    expect(store.getState().token).toBeNull()
  })

  it.each<[string, Reply | undefined]>([
    ['answered', undefined],
    ['failing', { status: 500 }],
    ['unanswered', 'no-answer'],
  ])('ends the refresh token on the server (%s) and signs out', async (_label, reply) => {
    const server = new FakeAuthServer()
    server.override = () => reply
    const storage = signedInStorage()
    const { logoutRemote } = tab(server, storage)

    await expect(logoutRemote()).resolves.toBeUndefined()

    expect(server.seen).toHaveLength(1)
    expect(server.seen[0]).toMatchObject({
      method: 'POST',
      path: '/auth/logout',
      authorization: null,
      body: { refresh_token: 'R0' },
    })
    expect(storage.snapshot()).toEqual({})
  })
})
