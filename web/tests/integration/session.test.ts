// The session layer against the real server: sign-in by one-time code, renewal of an
// expired access token, and sign-out. The page (jsdom) and the server have different
// origins, so every call also passes the server's CORS rules.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest'
import type { AxiosError } from 'axios'
import type * as HttpClientModule from '../../src/data/httpClient'
import type * as SessionModule from '../../src/data/session'
import { deviceLabel } from '../../src/data/deviceLabel'

const WEB_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..')
const SERVER_BIN = resolve(WEB_DIR, process.env.SERVER_BIN ?? '../build/server/sorvanel-server')
const PHONE = '09121234567'
const ACCESS_TTL_SECONDS = 2

const sleep = (ms: number) => new Promise((done) => setTimeout(done, ms))

let server: ChildProcess | null = null
let dataDir = ''
let origin = ''
let client: typeof HttpClientModule
let session: typeof SessionModule

function startServer(): Promise<string> {
  const child = spawn(
    SERVER_BIN,
    [
      '--listen', '127.0.0.1:0',
      '--data', dataDir,
      '--access-ttl', String(ACCESS_TTL_SECONDS),
      '--allow-origin', window.location.origin,
      '--quiet',
    ],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  )
  server = child
  return new Promise((ok, fail) => {
    let out = ''
    let err = ''
    const timer = setTimeout(() => fail(new Error(`server did not start in time: ${out}${err}`)), 15_000)
    child.stderr?.on('data', (chunk: Buffer) => {
      err += chunk.toString()
    })
    child.once('error', (e) => {
      clearTimeout(timer)
      fail(e)
    })
    child.once('exit', (code) => {
      clearTimeout(timer)
      fail(new Error(`server exited with ${code}: ${out}${err}`))
    })
    child.stdout?.on('data', (chunk: Buffer) => {
      out += chunk.toString()
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out)
      if (match?.[1]) {
        clearTimeout(timer)
        ok(match[1])
      }
    })
  })
}

async function stopServer(): Promise<void> {
  const child = server
  server = null
  if (!child || child.exitCode !== null || child.signalCode !== null) return
  const exited = new Promise((done) => child.once('exit', done))
  child.kill('SIGTERM')
  const timer = setTimeout(() => child.kill('SIGKILL'), 5_000)
  await exited
  clearTimeout(timer)
}

/** The code in the newest message of the outbox; SMS texts may carry it in Persian digits. */
async function newestCode(): Promise<string> {
  const outbox = join(dataDir, 'outbox')
  const deadline = Date.now() + 5_000
  for (;;) {
    const files = existsSync(outbox) ? readdirSync(outbox).filter((f) => f.endsWith('.json')) : []
    if (files.length > 0) {
      const newest = files
        .map((name) => ({ name, at: statSync(join(outbox, name)).mtimeMs }))
        .sort((a, b) => a.at - b.at || a.name.localeCompare(b.name))
        .at(-1)!.name
      const message = JSON.parse(readFileSync(join(outbox, newest), 'utf8')) as { to: string; text: string }
      const text = message.text.replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
      const code = /(?<!\d)\d{6}(?!\d)/.exec(text)?.[0]
      if (!code) throw new Error(`no code in the message: ${message.text}`)
      return code
    }
    if (Date.now() > deadline) throw new Error(`no message arrived in ${outbox}`)
    await sleep(50)
  }
}

beforeAll(async () => {
  if (!existsSync(SERVER_BIN)) throw new Error(`server binary not found at ${SERVER_BIN} (set SERVER_BIN)`)
  dataDir = mkdtempSync(join(tmpdir(), 'sorvanel-web-session-'))
  origin = await startServer()
  // The API origin is a build setting read when the client module loads.
  vi.stubEnv('VITE_API_ORIGIN', origin)
  session = await import('../../src/data/session')
  client = await import('../../src/data/httpClient')
})

afterAll(async () => {
  await stopServer()
  vi.unstubAllEnvs()
  if (dataDir) rmSync(dataDir, { recursive: true, force: true })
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

    await httpClient.post('/auth/request-otp', { phone: PHONE })
    const code = await newestCode()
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
