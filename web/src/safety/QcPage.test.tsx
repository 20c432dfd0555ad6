import 'fake-indexeddb/auto'
import { cleanup, configure, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '../accounts/kitTesting'
import { renderRoutes } from '../accounts/testing'
import { api } from '../data/api'
import * as store from '../data/offlineStore'
import { setNetwork } from '../data/networkStandIn'

const engine = await vi.hoisted(async () => (await import('../data/syncEngineStandIn')).createEngineStandIn())
vi.mock('../data/sync', () => ({ syncEngine: engine }))

const { QcPage } = await import('./QcPage')

vi.setConfig({ testTimeout: 20_000 })
configure({ asyncUtilTimeout: 5000 })

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2025, 2, 4, 10, 30))
  await store.clearAll()
  setNetwork(true)
  engine.reset()
  engine.record.mockReset().mockImplementation((input) => store.recordChange(input))
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
  vi.useRealTimers()
  setNetwork(true)
})

async function raise(title: string) {
  fireEvent.click((await screen.findByText('NCR جدید')).closest('button')!)
  const modal = await waitFor(() => document.querySelector<HTMLElement>('.ant-modal')!)
  fireEvent.change(within(modal).getByLabelText('موضوع'), { target: { value: title } })
  fireEvent.click(within(modal).getByText('ثبت').closest('button')!)
}

describe('a new NCR', () => {
  it('queued offline, is open, waits for its number and carries the day it was recorded', async () => {
    setNetwork(false)
    vi.spyOn(api, 'listNcrs').mockResolvedValue([] as never)
    const create = vi.spyOn(api, 'createNcr').mockResolvedValue({} as never)
    renderRoutes('/p/5/qc', <Route path="/p/:projectId/qc" element={<QcPage />} />)
    expect(await screen.findByText('عدم‌انطباقِ ثبت‌شده پس از ارسال شماره می‌گیرد.')).toBeTruthy()
    await raise('کاور ناکافی')
    expect(await screen.findByText('ثبت شد — شماره پس از ارسال')).toBeTruthy()
    expect(create).not.toHaveBeenCalled()
    const queued = engine.record.mock.calls.at(-1)![0] as { fields: Record<string, unknown> }
    expect(queued.fields).toEqual({ title: 'کاور ناکافی', severity: 'minor', status: 'open', occurred_on: '2025-03-04' })
    expect(await screen.findByText('در انتظار شماره')).toBeTruthy()
  })

  it('online, is sent without a status: the server opens it', async () => {
    vi.spyOn(api, 'listNcrs').mockResolvedValue([] as never)
    const create = vi.spyOn(api, 'createNcr').mockResolvedValue({} as never)
    renderRoutes('/p/5/qc', <Route path="/p/:projectId/qc" element={<QcPage />} />)
    await raise('کاور ناکافی')
    expect(await screen.findByText('NCR ثبت شد')).toBeTruthy()
    const body = create.mock.calls[0]![1] as Record<string, unknown>
    expect(body).not.toHaveProperty('status')
    expect(body).toMatchObject({ title: 'کاور ناکافی', severity: 'minor' })
  })
})
