// Starts the real server binary on a free port with a fresh data folder, and reads the
// one-time codes it drops into DATA_DIR/outbox.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const WEB_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..')
export const SERVER_BIN = resolve(WEB_DIR, process.env.SERVER_BIN ?? '../build/server/sorvanel-server')

/** A PostgreSQL server to run against (each server started gets a schema of its own); unset: SQLite. */
const DATABASE_URL = process.env.SV_TEST_DATABASE_URL ?? ''

function psql(sql: string): void {
  execFileSync('psql', ['-q', '-v', 'ON_ERROR_STOP=1', DATABASE_URL, '-c', sql], { stdio: ['ignore', 'ignore', 'pipe'] })
}

export const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms))

export interface ServerOptions {
  /** Name prefix of the data folder. */
  prefix: string
  /** The page's origin, allowed cross-origin access. */
  allowOrigin: string
  accessTtlSeconds?: number
}

export interface RunningServer {
  origin: string
  dataDir: string
  /** Stops the server and removes its data folder. */
  stop: () => Promise<void>
}

export async function startServer(options: ServerOptions): Promise<RunningServer> {
  if (!existsSync(SERVER_BIN)) throw new Error(`server binary not found at ${SERVER_BIN} (set SERVER_BIN)`)
  const dataDir = mkdtempSync(join(tmpdir(), options.prefix))
  const args = ['--listen', '127.0.0.1:0', '--data', dataDir, '--allow-origin', options.allowOrigin, '--quiet']
  if (options.accessTtlSeconds !== undefined) args.push('--access-ttl', String(options.accessTtlSeconds))
  let schema = ''
  if (DATABASE_URL) {
    schema = `sv_web_${randomBytes(6).toString('hex')}`
    psql(`CREATE SCHEMA ${schema}`)
    const glue = DATABASE_URL.includes('?') ? '&' : '?'
    args.push('--database', `${DATABASE_URL}${glue}options=-csearch_path%3D${schema}`)
  }
  const child = spawn(SERVER_BIN, args, { stdio: ['ignore', 'pipe', 'pipe'] })

  const stop = async (): Promise<void> => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((done) => child.once('exit', done))
      child.kill('SIGTERM')
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000)
      await exited
      clearTimeout(timer)
    }
    rmSync(dataDir, { recursive: true, force: true })
    if (schema) psql(`DROP SCHEMA ${schema} CASCADE`)
  }

  try {
    const origin = await listening(child)
    return { origin, dataDir, stop }
  } catch (failure) {
    await stop()
    throw failure
  }
}

function listening(child: ChildProcess): Promise<string> {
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

/** The messages already in the outbox; pass it to `codeSentTo` to skip them. */
export function outboxNames(dataDir: string): Set<string> {
  const outbox = join(dataDir, 'outbox')
  return new Set(existsSync(outbox) ? readdirSync(outbox).filter((f) => f.endsWith('.json')) : [])
}

const digitsOf = (text: string) => text.replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x06f0)).replace(/\D/g, '')

/** The six-digit code of the first new message to `phone`; SMS texts may carry it in Persian digits. */
export async function codeSentTo(dataDir: string, phone: string, before: Set<string>): Promise<string> {
  const outbox = join(dataDir, 'outbox')
  const deadline = Date.now() + 5_000
  for (;;) {
    for (const name of [...outboxNames(dataDir)].filter((n) => !before.has(n)).sort()) {
      const message = JSON.parse(readFileSync(join(outbox, name), 'utf8')) as { to: string; text: string }
      if (digitsOf(message.to) !== digitsOf(phone)) continue
      const text = message.text.replace(/[۰-۹]/g, (d) => String(d.charCodeAt(0) - 0x06f0))
      const code = /(?<!\d)\d{6}(?!\d)/.exec(text)?.[0]
      if (!code) throw new Error(`no code in the message: ${message.text}`)
      return code
    }
    if (Date.now() > deadline) throw new Error(`no message to ${phone} arrived in ${outbox}`)
    await sleep(50)
  }
}
