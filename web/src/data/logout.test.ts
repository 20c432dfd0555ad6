import 'fake-indexeddb/auto'
import { AxiosError, AxiosHeaders, type AxiosAdapter, type InternalAxiosRequestConfig } from 'axios'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { errorLogText, recordError } from './crash'
import { httpClient, plainClient } from './httpClient'
import { logout } from './logout'
import { countUnsynced, getCursor, listLocal, recordChange, saveCursor } from './offlineStore'
import { useSession } from './session'
import { syncEngine } from './sync'

interface Sent {
  url: string
  body: unknown
  authorization: unknown
}

type ServerSignOut = 'ok' | 'error' | 'no-answer'

let sent: Sent[] = []
let serverSignOut: ServerSignOut = 'ok'
let cacheNames: string[] = []
const originalPlain = plainClient.defaults.adapter
const originalHttp = httpClient.defaults.adapter

const plainAdapter: AxiosAdapter = async (config: InternalAxiosRequestConfig) => {
  sent.push({
    url: `${config.baseURL ?? ''}${config.url ?? ''}`,
    body: typeof config.data === 'string' ? JSON.parse(config.data) : config.data,
    authorization: AxiosHeaders.from(config.headers).get('Authorization'),
  })
  if (serverSignOut === 'no-answer') throw new AxiosError('Network Error', AxiosError.ERR_NETWORK, config)
  const response = { data: {}, status: serverSignOut === 'ok' ? 200 : 500, statusText: '', headers: new AxiosHeaders(), config }
  if (response.status >= 400) throw new AxiosError('status 500', AxiosError.ERR_BAD_RESPONSE, config, null, response)
  return response
}

const apiAdapter: AxiosAdapter = async (config) => {
  throw new AxiosError(`unexpected API request ${config.url}`, AxiosError.ERR_NETWORK, config)
}

async function deviceWithWork(): Promise<void> {
  await recordChange({ projectId: 'p1', entity: 'ncr', fields: { title: 'باز' } })
  await saveCursor('p1', 12)
  recordError(new Error('boom'), 'test')
  localStorage.setItem('unrelated', 'stays')
}

beforeEach(() => {
  sent = []
  serverSignOut = 'ok'
  cacheNames = ['qel-fonts', 'qel-api', 'third-party']
  vi.stubGlobal('caches', {
    keys: async () => [...cacheNames],
    delete: async (name: string) => {
      cacheNames = cacheNames.filter((n) => n !== name)
      return true
    },
  })
  plainClient.defaults.adapter = plainAdapter
  httpClient.defaults.adapter = apiAdapter
  useSession.getState().setSession({ token: 'access-1', refresh_token: 'refresh-1', phone: '09120000000' })
})

afterEach(() => {
  plainClient.defaults.adapter = originalPlain
  httpClient.defaults.adapter = originalHttp
  useSession.getState().clear()
  localStorage.clear()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

async function expectSignedOutAndCleared(): Promise<void> {
  expect(useSession.getState()).toMatchObject({ token: null, refreshToken: null, phone: null })
  for (const key of ['qel_token', 'qel_refresh', 'qel_phone', 'qel_errors']) expect(localStorage.getItem(key)).toBeNull()
  expect(localStorage.getItem('unrelated')).toBe('stays')
  expect(errorLogText()).toBe('')
  expect(await countUnsynced()).toBe(0)
  expect(await listLocal('p1', 'ncr')).toEqual([])
  expect(await getCursor('p1')).toBe(0)
  expect(cacheNames).toEqual(['third-party'])
  expect(syncEngine.status()).toMatchObject({ phase: 'idle', pending: 0, lastError: null, lastSync: null })
}

describe('logout', () => {
  it.each<ServerSignOut>(['ok', 'error', 'no-answer'])(
    'with the server sign-out answering %s ends the refresh token there and leaves nothing behind here',
    async (answer) => {
      serverSignOut = answer
      await deviceWithWork()
      await logout()

      expect(sent).toEqual([{ url: '/api/v1/auth/logout', body: { refresh_token: 'refresh-1' }, authorization: undefined }])
      await expectSignedOutAndCleared()
    },
  )

  it('without a refresh token asks the server nothing and still signs out', async () => {
    useSession.getState().setSession({ token: 'access-1', refresh_token: null })
    await deviceWithWork()
    await logout()
    expect(sent).toEqual([])
    await expectSignedOutAndCleared()
  })

  it('still clears the error log and the session when the engine sign-out fails', async () => {
    vi.spyOn(syncEngine, 'signOut').mockRejectedValue(new Error('stuck'))
    recordError(new Error('boom'))
    await logout()
    expect(sent).toHaveLength(1)
    expect(useSession.getState().token).toBeNull()
    expect(errorLogText()).toBe('')
  })
})
