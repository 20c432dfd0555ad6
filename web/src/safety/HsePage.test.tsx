import 'fake-indexeddb/auto'
import { cleanup, configure, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { renderRoutes } from '../accounts/testing'
import { api } from '../data/api'
import * as store from '../data/offlineStore'
import { setNetwork } from '../data/networkStandIn'

const engine = await vi.hoisted(async () => (await import('../data/syncEngineStandIn')).createEngineStandIn())
vi.mock('../data/sync', () => ({ syncEngine: engine }))

const { HsePage } = await import('./HsePage')

// jsdom has no ResizeObserver; the tooltip's positioning asks for one
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}

vi.setConfig({ testTimeout: 20_000 })
configure({ asyncUtilTimeout: 5000 })

function dialog(): HTMLElement {
  const open = Array.from(document.querySelectorAll<HTMLElement>('.ant-modal-wrap:not([style*="display: none"]) .ant-modal'))
  return open[open.length - 1]!
}

beforeEach(async () => {
  await store.clearAll()
  setNetwork(true)
  engine.reset()
  engine.record.mockReset().mockImplementation((input) => store.recordChange(input))
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
  setNetwork(true)
})

describe('the incident report offline', () => {
  it('shows the answers saved offline, not the older pulled list, and queues a new save whole', async () => {
    setNetwork(false)
    // a pulled event, then a report saved on this device: the record holds both lists
    await store.recordChange({
      projectId: '5',
      entity: 'hse_event',
      id: 'e1',
      fields: { kind: 'near_miss', title: 'سقوط ابزار', whys: ['کهنه'], whys_json: '["تازه ۱","","تازه ۳"]' },
    })
    vi.spyOn(api, 'listHseEvents').mockResolvedValue([] as never)
    const update = vi.spyOn(api, 'updateHseEvent').mockResolvedValue({} as never)
    renderRoutes('/p/5/hse', <Route path="/p/:projectId/hse" element={<HsePage />} />)

    fireEvent.click(await screen.findByText('گزارش ۵ چرا'))
    await waitFor(() => expect(within(dialog()).getByText('گزارش کامل حادثه — سقوط ابزار')).toBeTruthy())
    const why = (n: string) => within(dialog()).getByLabelText('چرا ' + n) as HTMLInputElement
    expect([why('۱').value, why('۲').value, why('۳').value, why('۴').value]).toEqual(['تازه ۱', '', 'تازه ۳', ''])
    expect(within(dialog()).getByText('گزارش در صفِ ارسال می‌ماند و با برگشتِ اینترنت فرستاده می‌شود.')).toBeTruthy()

    fireEvent.change(why('۲'), { target: { value: '   ' } })
    fireEvent.change(why('۵'), { target: { value: ' نبود تور ' } })
    fireEvent.click(within(dialog()).getByText('ثبت گزارش').closest('button')!)
    expect(await screen.findByText('گزارش ثبت شد — در صفِ ارسال')).toBeTruthy()
    expect(update).not.toHaveBeenCalled()
    const queued = engine.record.mock.calls.at(-1)![0] as { id: string; fields: Record<string, unknown> }
    expect(queued.id).toBe('e1')
    expect(queued.fields).not.toHaveProperty('whys')
    expect(JSON.parse(queued.fields.whys_json as string)).toEqual(['تازه ۱', 'تازه ۳', ' نبود تور '])
  })

  it('has no report for kinds other than incident and near miss', async () => {
    vi.spyOn(api, 'listHseEvents').mockResolvedValue([{ id: 'u1', kind: 'unsafe_condition', title: 'چاله' }] as never)
    renderRoutes('/p/5/hse', <Route path="/p/:projectId/hse" element={<HsePage />} />)
    fireEvent.click(await screen.findByText('چاله'))
    await waitFor(() => expect(within(dialog()).getByText('محل')).toBeTruthy())
    expect(screen.queryByText('گزارش ۵ چرا')).toBeNull()
    expect(within(dialog()).queryByText('ثبت گزارش')).toBeNull()
  })
})
