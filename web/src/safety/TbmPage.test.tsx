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

const { TbmPage } = await import('./TbmPage')

vi.setConfig({ testTimeout: 20_000 })
configure({ asyncUtilTimeout: 5000 })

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

function open() {
  vi.spyOn(api, 'listTbm').mockResolvedValue([] as never)
  vi.spyOn(api, 'myRole').mockResolvedValue({ user_id: '1', role_title: 'x', permissions: ['hse.read', 'hse.write'] } as never)
  const create = vi.spyOn(api, 'createTbm').mockResolvedValue({} as never)
  renderRoutes('/p/5/tbm', <Route path="/p/:projectId/tbm" element={<TbmPage />} />)
  return create
}

async function recordTalk(names: string[]) {
  fireEvent.click((await screen.findByText('ثبت جلسه')).closest('button')!)
  const modal = await waitFor(() => document.querySelector<HTMLElement>('.ant-modal')!)
  fireEvent.change(within(modal).getByLabelText('موضوع و خطرات مطرح‌شده'), { target: { value: 'کار در ارتفاع' } })
  const input = within(modal).getByLabelText('حاضران')
  for (const name of names) {
    fireEvent.change(input, { target: { value: name } })
    fireEvent.keyDown(input, { key: 'Enter', code: 'Enter', keyCode: 13 })
  }
  fireEvent.click(within(modal).getAllByText('ثبت جلسه').at(-1)!.closest('button')!)
}

describe('a toolbox talk', () => {
  it('queued offline, keeps trimmed names only and lists their count', async () => {
    setNetwork(false)
    // offline the write button follows the role the layout keeps on the device
    await store.putReference('5', 'my_role', { user_id: '1', role_title: 'x', permissions: ['hse.read', 'hse.write'] })
    const create = open()
    await recordTalk([' علی ', 'مریم', 'رضا  '])
    expect(await screen.findByText('ثبت شد — در صفِ ارسال')).toBeTruthy()
    expect(create).not.toHaveBeenCalled()
    const queued = engine.record.mock.calls.at(-1)![0] as { fields: Record<string, unknown> }
    expect(queued.fields).not.toHaveProperty('attendees')
    expect(JSON.parse(queued.fields.attendees_json as string)).toEqual(['علی', 'مریم', 'رضا'])
    expect(await screen.findByText('۳ نفر')).toBeTruthy()
  })

  it('online, sends the names as entered', async () => {
    const create = open()
    await recordTalk(['علی', 'مریم'])
    expect(await screen.findByText('جلسه ثبت شد')).toBeTruthy()
    expect((create.mock.calls[0]![1] as { attendees: string[] }).attendees).toEqual(['علی', 'مریم'])
  })
})
