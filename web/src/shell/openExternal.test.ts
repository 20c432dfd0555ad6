import { afterEach, describe, expect, it, vi } from 'vitest'
import type { HostGlobal } from './platform'

async function load(host: boolean, refuse = false) {
  vi.resetModules()
  const calls: { command: string; args?: Record<string, unknown> }[] = []
  if (host) {
    const bridge: HostGlobal = {
      invoke: async (command, args) => {
        calls.push({ command, args })
        if (refuse) throw new Error('url not allowed')
        return null
      },
      listen: () => () => {},
      emit: () => {},
    }
    window.__HOST__ = bridge
  } else {
    delete window.__HOST__
  }
  const { openExternal } = await import('./openExternal')
  return { openExternal, calls }
}

afterEach(() => {
  delete window.__HOST__
  vi.restoreAllMocks()
})

describe('openExternal', () => {
  const refused = ['file:///C:/Windows/win.ini', 'javascript:alert(1)', '/p/1/docs', 'docs/plan.pdf', 'mailto:a@b.c', '']
  it.each(refused)('refuses %j before any platform call', async (url) => {
    for (const host of [false, true]) {
      const { openExternal, calls } = await load(host)
      const open = vi.spyOn(window, 'open').mockImplementation(() => null)
      await expect(openExternal(url)).rejects.toThrow('نشانیِ فایل معتبر نیست')
      expect(calls).toEqual([])
      expect(open).not.toHaveBeenCalled()
    }
  })

  it('opens a web link in a new browsing context without an opener', async () => {
    const { openExternal } = await load(false)
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    await openExternal('https://example.com/terms')
    expect(open).toHaveBeenCalledWith('https://example.com/terms', '_blank', 'noopener')
  })

  it('asks the host to open it, and passes a refusal on', async () => {
    const ok = await load(true)
    await ok.openExternal('http://example.com/a.pdf')
    expect(ok.calls).toEqual([{ command: 'opener.open_url', args: { url: 'http://example.com/a.pdf' } }])
    const no = await load(true, true)
    await expect(no.openExternal('https://example.com')).rejects.toThrow('url not allowed')
  })
})
