import { act, cleanup, fireEvent, renderHook, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { buttonNamed } from '../accounts/kitTesting'
import { renderRoutes } from '../accounts/testing'
import type { SyncStatus } from '../data/sync'
import type { QueuePhotoOptions, QueuePhotoResult } from './queuePhotoFiles'

const engine = await vi.hoisted(async () => (await import('../data/syncEngineStandIn')).createEngineStandIn())
vi.mock('../data/sync', () => ({ syncEngine: engine }))
const queuePhotoFiles = vi.hoisted(() =>
  vi.fn<(projectId: string, files: readonly File[], options?: QueuePhotoOptions) => Promise<QueuePhotoResult>>(),
)
vi.mock('./queuePhotoFiles', () => ({ queuePhotoFiles }))

const { PhotoUploadButton, useAfterUploads } = await import('./PhotoUploadButton')

const image = (name: string) => new File(['x'], name, { type: 'image/jpeg' })

function mount(onDone = vi.fn()) {
  renderRoutes(
    '/x',
    <Route
      path="/x"
      element={<PhotoUploadButton projectId="7" day="2025-03-04" workLogId="w1" stage="اسکلت" onDone={onDone} />}
    />,
  )
  const input = screen.getByTestId('photo-upload-input') as HTMLInputElement
  const choose = (files: File[]) => fireEvent.change(input, { target: { files } })
  return { input, choose, onDone }
}

beforeEach(() => {
  engine.reset()
  queuePhotoFiles.mockReset()
})
afterEach(() => {
  cleanup()
})

describe('PhotoUploadButton', () => {
  it('a picker for several images of the three types, behind the default label', () => {
    const { input } = mount()
    expect(input.multiple).toBe(true)
    expect(input.accept).toBe('image/jpeg,image/png,image/webp')
    expect(buttonNamed('افزودن عکس')).toBeTruthy()
  })

  it('three images are queued in one call with the button’s day, line and stage, and reported', async () => {
    queuePhotoFiles.mockResolvedValue({ ok: 3, failed: [] })
    const { choose, onDone } = mount()
    const files = [image('a.jpg'), image('b.jpg'), image('c.jpg')]
    choose(files)
    expect(await screen.findByText('۳ تصویر افزوده شد')).toBeTruthy()
    expect(queuePhotoFiles).toHaveBeenCalledTimes(1)
    expect(queuePhotoFiles).toHaveBeenCalledWith('7', files, { day: '2025-03-04', workLogId: 'w1', stage: 'اسکلت' })
    expect(onDone).toHaveBeenCalledTimes(1)
  })

  it.each([
    { result: { ok: 1, failed: ['b.png', 'c.png'] }, shown: ['۱ تصویر افزوده شد', 'افزوده نشد: b.png، c.png'], done: 1 },
    { result: { ok: 0, failed: ['a.png'] }, shown: ['افزوده نشد: a.png'], done: 0 },
  ])('after $result: the texts and the done callback', async ({ result, shown, done }) => {
    queuePhotoFiles.mockResolvedValue(result)
    const { choose, onDone } = mount()
    choose([image('a.png')])
    for (const text of shown) expect(await screen.findByText(text)).toBeTruthy()
    if (result.ok === 0) expect(screen.queryByText(/تصویر افزوده شد/)).toBeNull()
    expect(onDone).toHaveBeenCalledTimes(done)
  })

  it('busy while queuing: the button is disabled and a second choice is not queued', async () => {
    let finish: (r: QueuePhotoResult) => void = () => {}
    queuePhotoFiles.mockImplementation(() => new Promise((resolve) => (finish = resolve)))
    const { choose } = mount()
    choose([image('a.jpg')])
    await waitFor(() => expect(buttonNamed('افزودن عکس').disabled).toBe(true))
    choose([image('b.jpg')])
    expect(queuePhotoFiles).toHaveBeenCalledTimes(1)
    await act(async () => finish({ ok: 1, failed: [] }))
    await waitFor(() => expect(buttonNamed('افزودن عکس').disabled).toBe(false))
  })

  it('choosing nothing queues nothing', () => {
    const { choose } = mount()
    choose([])
    expect(queuePhotoFiles).not.toHaveBeenCalled()
  })
})

describe('useAfterUploads', () => {
  type Step = Partial<SyncStatus>
  it.each<[string, Step[], number]>([
    ['a run that sent the queued photo', [{ pending: 1 }, { phase: 'running' }, { phase: 'idle', pending: 0 }], 1],
    ['a photo queued during the run', [{ phase: 'running', pending: 1 }, { pending: 2 }, { phase: 'idle', pending: 1 }], 1],
    ['a run with nothing to send', [{ phase: 'running' }, { phase: 'idle' }], 0],
    ['a run that ended offline', [{ pending: 1 }, { phase: 'running' }, { phase: 'offline', pending: 1 }], 0],
    ['a photo queued while idle, not yet sent', [{ pending: 1 }], 0],
    ['two runs that each sent one', [{ pending: 2 }, { phase: 'running' }, { phase: 'idle', pending: 1 }, { phase: 'running' }, { phase: 'idle', pending: 0 }], 2],
  ])('%s', (_, steps, calls) => {
    const landed = vi.fn()
    renderHook(() => useAfterUploads(landed))
    for (const step of steps) act(() => engine.set(step))
    expect(landed).toHaveBeenCalledTimes(calls)
  })
})
