import { act, cleanup, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DeepLinkListener } from './DeepLinkListener'
import { commands, fire, installHost, listeners, mount, type StandInHost } from './testing'

// inside the host the bridge global is there before any module runs
vi.hoisted(() => {
  window.__HOST__ = {} as never
})

let host: StandInHost

const where = () => screen.getByTestId('where').textContent

afterEach(() => {
  cleanup()
})

describe('DeepLinkListener', () => {
  beforeEach(() => {
    host = installHost()
  })

  it('opens the invitation page of a cold-start link, asked once and only after listening', async () => {
    host.answer = (command) => {
      if (command === 'take_pending_deep_link') {
        // the order matters: a link forwarded meanwhile must not be missed
        expect(listeners(host, 'deep-link')).toBe(1)
        return 'sorvanel://join/Ab12Cd34'
      }
      return null
    }
    mount(<DeepLinkListener />)
    await waitFor(() => expect(where()).toBe('/join/Ab12Cd34'))
    // strict mode's first, discarded mount must not have taken the link
    expect(commands(host)).toEqual(['take_pending_deep_link'])
  })

  it.each([
    ['nothing pending', () => null],
    ['a refused link', () => 'sorvanel://join/ABC-123'],
    ['a failed call', () => { throw new Error('refused') }],
  ])('stays where it is with %s', async (_name, answer) => {
    host.answer = answer
    mount(<DeepLinkListener />)
    await waitFor(() => expect(commands(host)).toEqual(['take_pending_deep_link']))
    await act(async () => {})
    expect(where()).toBe('/')
  })

  it('follows forwarded invitation links and drops anything else', async () => {
    mount(<DeepLinkListener />)
    await waitFor(() => expect(listeners(host, 'deep-link')).toBe(1))
    await act(async () => fire(host, 'deep-link', 'sorvanel://join/XYZ789'))
    expect(where()).toBe('/join/XYZ789')
    await act(async () => fire(host, 'deep-link', 'SORVANEL://join/QWE456'))
    await act(async () => fire(host, 'deep-link', { url: 'sorvanel://join/QWE456' }))
    expect(where()).toBe('/join/XYZ789')
    await act(async () => fire(host, 'deep-link', 'sorvanel://join//QWE456/?a#b'))
    expect(where()).toBe('/join/QWE456')
  })

  it('stops listening on unmount and ignores an answer that comes later', async () => {
    let answer: (url: string) => void = () => {}
    host.answer = (command) =>
      command === 'take_pending_deep_link' ? new Promise<string>((resolve) => (answer = resolve)) : null
    const navigated = vi.fn()
    vi.doMock('react-router', async (original) => ({
      ...(await original<typeof import('react-router')>()),
      useNavigate: () => navigated,
    }))
    vi.resetModules()
    const Fresh = (await import('./DeepLinkListener')).DeepLinkListener
    mount(<Fresh />)
    await waitFor(() => expect(commands(host)).toEqual(['take_pending_deep_link']))
    cleanup()
    expect(listeners(host, 'deep-link')).toBe(0)
    await act(async () => answer('sorvanel://join/LATE1234'))
    expect(navigated).not.toHaveBeenCalled()
    vi.doUnmock('react-router')
  })
})
