// The session layer against the real server: sign-in by one-time code, renewal of an
// expired access token, and sign-out. The page (jsdom) and the server have different
// origins, so every call also passes the server's CORS rules.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import type { AxiosError } from 'axios'
import type * as HttpClientModule from '../../src/data/httpClient'
import type * as SessionModule from '../../src/data/session'
import { deviceLabel } from '../../src/data/deviceLabel'
import { codeSentTo, outboxNames, sleep, startServer, type RunningServer } from './support'

const PHONE = '09121234567'
const ACCESS_TTL_SECONDS = 2

let server: RunningServer | null = null
let origin = ''
let client: typeof HttpClientModule
let session: typeof SessionModule

beforeAll(async () => {
  server = await startServer({
    prefix: 'sorvanel-web-session-',
    allowOrigin: window.location.origin,
    accessTtlSeconds: ACCESS_TTL_SECONDS,
  })
  origin = server.origin
  // The API origin is a build setting read when the client module loads.
  vi.stubEnv('VITE_API_ORIGIN', origin)
  session = await import('../../src/data/session')
  client = await import('../../src/data/httpClient')
})

afterAll(async () => {
  await server?.stop()
  vi.unstubAllEnvs()
})

describe('session against the server', () => {
  it('signs in, renews an expired access token once, and signs out', async () => {
    const { httpClient, plainClient, logoutRemote, API_BASE_URL } = client
    const { useSession, TOKEN_KEY, REFRESH_KEY, PHONE_KEY } = session
    expect(API_BASE_URL).toBe(`${origin}/api/v1`)

    const sent: string[] = []
    plainClient.interceptors.request.use((config) => {
      sent.push(config.url ?? '')
      return config
    })
    const refreshes = () => sent.filter((url) => url.endsWith('/auth/refresh')).length

    const before = outboxNames(server!.dataDir)
    await httpClient.post('/auth/request-otp', { phone: PHONE })
    const code = await codeSentTo(server!.dataDir, PHONE, before)
    const signIn = await httpClient.post<SessionModule.SignInAnswer>('/auth/verify-otp', {
      phone: PHONE,
      code,
      device_label: deviceLabel(),
      platform: 'web',
    })
    expect(signIn.data).toMatchObject({ token: expect.any(String), refresh_token: expect.any(String) })
    useSession.getState().setSession(signIn.data)
    expect(window.localStorage.getItem(TOKEN_KEY)).toBe(signIn.data.token)
    expect(window.localStorage.getItem(REFRESH_KEY)).toBe(signIn.data.refresh_token)

    const me = await httpClient.get<{ id: string; phone: string; needs_onboarding: boolean }>('/auth/me')
    // the browser's own request object: the call went through jsdom's CORS checks
    expect(me.request).toBeInstanceOf(window.XMLHttpRequest)
    expect(me.data).toMatchObject({ id: expect.any(String), needs_onboarding: true })
    expect(me.data.phone).toContain('9121234567')
    expect(refreshes()).toBe(0)

    await sleep(ACCESS_TTL_SECONDS * 1000 + 1_000)

    const again = await httpClient.get<{ id: string }>('/auth/me')
    expect(again.data.id).toBe(me.data.id)
    expect(refreshes()).toBe(1)
    const renewed = useSession.getState()
    expect(renewed.token).toEqual(expect.any(String))
    expect(renewed.token).not.toBe(signIn.data.token)
    expect(renewed.refreshToken).not.toBe(signIn.data.refresh_token)
    expect(again.config.headers.Authorization).toBe(`Bearer ${renewed.token}`)
    expect(window.localStorage.getItem(TOKEN_KEY)).toBe(renewed.token)

    const heldRefresh = renewed.refreshToken
    await logoutRemote()
    expect(sent.filter((url) => url.endsWith('/auth/logout'))).toHaveLength(1)
    expect([TOKEN_KEY, REFRESH_KEY, PHONE_KEY].map((key) => window.localStorage.getItem(key))).toEqual([null, null, null])
    expect(useSession.getState().token).toBeNull()

    const refused = await plainClient.post('/auth/refresh', { refresh_token: heldRefresh }).then(
      () => null,
      (error: AxiosError) => error,
    )
    expect(refused?.response?.status).toBe(401)
  })
})
