import { afterEach, describe, expect, it } from 'vitest'
import type { HostGlobal } from '../shell/platform'
import {
  checkUpdate,
  downloadAndInstall,
  emit,
  HOST_EVENTS,
  listen,
  sendNotification,
  takePendingDeepLink,
  toBase64,
  type UpdateProgress,
} from './bridge'

interface StandIn extends HostGlobal {
  calls: { command: string; args?: Record<string, unknown> }[]
  emitted: { event: string; payload?: unknown }[]
  handlers: Map<string, Set<(payload: unknown) => void>>
}

function install(answer: (command: string) => unknown, asyncListen = false): StandIn {
  const handlers = new Map<string, Set<(payload: unknown) => void>>()
  const host: StandIn = {
    calls: [],
    emitted: [],
    handlers,
    invoke: async (command, args) => {
      host.calls.push({ command, args })
      return answer(command)
    },
    listen: (event, handler) => {
      const set = handlers.get(event) ?? new Set()
      set.add(handler)
      handlers.set(event, set)
      const stop = () => void set.delete(handler)
      return asyncListen ? Promise.resolve(stop) : stop
    },
    emit: (event, payload) => void host.emitted.push({ event, payload }),
  }
  window.__HOST__ = host
  return host
}

function fire(host: StandIn, event: string, payload: unknown) {
  for (const h of host.handlers.get(event) ?? []) h(payload)
}

afterEach(() => {
  delete window.__HOST__
})

describe('host bridge', () => {
  it.each([false, true])('listen gives a working unsubscribe (host answers asynchronously: %s)', async (asyncListen) => {
    const host = install(() => null, asyncListen)
    const seen: unknown[] = []
    const stop = await listen<string>(HOST_EVENTS.deepLink, (url) => seen.push(url))
    fire(host, 'deep-link', 'sorvanel://join/ABC123')
    stop()
    fire(host, 'deep-link', 'sorvanel://join/XYZ')
    expect(seen).toEqual(['sorvanel://join/ABC123'])
  })

  it('emits quit answers by name', async () => {
    const host = install(() => null)
    await emit(HOST_EVENTS.quitConfirmed)
    expect(host.emitted).toEqual([{ event: 'quit-confirmed', payload: undefined }])
  })

  it.each([
    ['sorvanel://join/ABC123', 'sorvanel://join/ABC123'],
    [null, null],
    [undefined, null],
  ])('take_pending_deep_link answering %j gives %j', async (answer, expected) => {
    const host = install(() => answer)
    expect(await takePendingDeepLink()).toBe(expected)
    expect(host.calls).toEqual([{ command: 'take_pending_deep_link', args: undefined }])
  })

  it('sends a notification without a body when there is none', async () => {
    const host = install(() => null)
    await sendNotification('پیام', null)
    await sendNotification('پیام', 'متن')
    expect(host.calls.map((c) => c.args)).toEqual([{ title: 'پیام' }, { title: 'پیام', body: 'متن' }])
  })

  it('checkUpdate gives nothing when the host has none', async () => {
    install(() => undefined)
    expect(await checkUpdate()).toBeNull()
  })

  it.each([
    ['succeeds', false],
    ['fails', true],
  ])('download and install passes progress on and stops listening when it %s', async (_name, fails) => {
    const host = install(() => null)
    host.invoke = async (command) => {
      host.calls.push({ command })
      fire(host, 'update-progress', { event: 'Started' })
      fire(host, 'update-progress', { event: 'Finished' })
      if (fails) throw new Error('signature mismatch')
      return null
    }
    const progress: UpdateProgress[] = []
    const run = downloadAndInstall((p) => progress.push(p))
    if (fails) await expect(run).rejects.toThrow('signature mismatch')
    else await run
    expect(progress.map((p) => p.event)).toEqual(['Started', 'Finished'])
    expect(host.calls.map((c) => c.command)).toEqual(['updater.download_and_install'])
    expect(host.handlers.get('update-progress')?.size).toBe(0)
  })

  it('fails clearly outside the host', async () => {
    await expect(takePendingDeepLink()).rejects.toThrow('host bridge is not available')
  })

  it('encodes bytes as base64, also past one chunk', () => {
    expect(toBase64(new Uint8Array([0, 255, 10]))).toBe('AP8K')
    const big = new Uint8Array(0x8000 * 2 + 3).map((_, i) => i % 256)
    expect(atob(toBase64(big)).length).toBe(big.length)
    expect(atob(toBase64(big)).charCodeAt(0x8000 + 1)).toBe((0x8000 + 1) % 256)
  })
})
