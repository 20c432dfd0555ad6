import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { buttonNamed } from '../accounts/kitTesting'
import { answered, renderRoutes } from '../accounts/testing'
import { api } from '../data/api'
import { setNetwork } from '../data/networkStandIn'
import { formatDate } from '../shell/helpers'
import type { Album, Photo } from './photoTypes'
import type { QueuePhotoOptions, QueuePhotoResult } from './queuePhotoFiles'

const engine = await vi.hoisted(async () => (await import('../data/syncEngineStandIn')).createEngineStandIn())
vi.mock('../data/sync', () => ({ syncEngine: engine }))
const queuePhotoFiles = vi.hoisted(() =>
  vi.fn<(projectId: string, files: readonly File[], options?: QueuePhotoOptions) => Promise<QueuePhotoResult>>(),
)
vi.mock('./queuePhotoFiles', () => ({ queuePhotoFiles }))

const { TodayPhotosTab, todayCountText } = await import('./TodayPhotosTab')

const P = '5'
const TODAY = '2025-03-04'
const photo = (id: string, inReport = false): Photo => ({ id, description: id + '.jpg', in_report: inReport })
const FOUR = [photo('a', true), photo('b'), photo('c'), photo('d')]
const ALBUMS: Album[] = [{ id: 'al', name: 'سقف', photo_count: 1 }]

function open(photos: () => Promise<Photo[]> = async () => FOUR) {
  const spies = {
    listPhotos: vi.spyOn(api, 'listPhotos').mockImplementation(photos as never),
    listAlbums: vi.spyOn(api, 'listAlbums').mockResolvedValue(ALBUMS as never),
    photoUrl: vi.spyOn(api, 'photoUrl').mockImplementation((async (_p: string, id: string) => ({ url: `https://s3/${id}` })) as never),
    deletePhoto: vi.spyOn(api, 'deletePhoto').mockResolvedValue({} as never),
    setAlbumPhotos: vi.spyOn(api, 'setAlbumPhotos').mockResolvedValue({ changed: 2 } as never),
  }
  const mounted = renderRoutes(`/p/${P}/today-photos`, <Route path="/p/:projectId/today-photos" element={<TodayPhotosTab />} />)
  return { ...mounted, spies }
}

const thumbs = () => Array.from(document.querySelectorAll<HTMLElement>('input[aria-label="انتخاب تصویر"]')).map((i) => i.closest<HTMLElement>('div[style*="position: relative"]')!)
const selectBox = (thumb: HTMLElement) => thumb.querySelector<HTMLInputElement>('input[aria-label="انتخاب تصویر"]')!
const albumButton = () => Array.from(document.querySelectorAll('button')).find((b) => /تصویر به آلبوم$/.test(b.textContent ?? ''))

vi.setConfig({ testTimeout: 15_000 })

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2025, 2, 4, 10, 30))
  setNetwork(true)
  engine.reset()
  queuePhotoFiles.mockReset()
})
afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('todayCountText', () => {
  it.each([
    [FOUR, '۴ تصویر · ۱ تای آن در گزارش'],
    [[photo('x')], '۱ تصویر · ۰ تای آن در گزارش'],
    [[{ id: 'y', in_report: 1 }, photo('z', true)], '۲ تصویر · ۲ تای آن در گزارش'],
  ])('%#', (photos, text) => {
    expect(todayCountText(photos)).toBe(text)
  })
})

describe('TodayPhotosTab', () => {
  it('asks for today’s photos and shows their count, thumbnails and report tags', async () => {
    const { spies } = open()
    expect(await screen.findByText('۴ تصویر · ۱ تای آن در گزارش')).toBeTruthy()
    expect(screen.getByText('تصاویر روز جاری — ' + formatDate(TODAY))).toBeTruthy()
    expect(spies.listPhotos).toHaveBeenCalledWith(P, { day: TODAY })
    expect(thumbs()).toHaveLength(4)
    expect(screen.getAllByText('در گزارش')).toHaveLength(1)
    expect(within(thumbs()[0]!).getByText('در گزارش')).toBeTruthy()
    await waitFor(() => expect(thumbs()[1]!.querySelector('img')?.getAttribute('src')).toBe('https://s3/b'))
    expect(albumButton()).toBeUndefined()
  })

  it('with no photo today, the empty notice', async () => {
    open(async () => [])
    expect(await screen.findByText('برای امروز تصویری ثبت نشده است')).toBeTruthy()
  })

  it('offline, it ends with the empty notice and the upload button still queues', async () => {
    setNetwork(false)
    queuePhotoFiles.mockResolvedValue({ ok: 2, failed: [] })
    const { spies } = open()
    expect(await screen.findByText('برای امروز تصویری ثبت نشده است')).toBeTruthy()
    expect(spies.listPhotos).not.toHaveBeenCalled()
    const files = [new File(['1'], 'a.jpg', { type: 'image/jpeg' }), new File(['2'], 'b.jpg', { type: 'image/jpeg' })]
    fireEvent.change(screen.getByTestId('photo-upload-input'), { target: { files } })
    expect(await screen.findByText('۲ تصویر افزوده شد')).toBeTruthy()
    expect(queuePhotoFiles).toHaveBeenCalledWith(P, files, expect.objectContaining({ day: TODAY }))
  })

  it('the selection names its size on the album button, which opens the dialog; done clears it', async () => {
    const { spies } = open()
    await screen.findByText('۴ تصویر · ۱ تای آن در گزارش')
    fireEvent.click(selectBox(thumbs()[0]!))
    fireEvent.click(selectBox(thumbs()[2]!))
    expect(albumButton()?.textContent).toBe('افزودن ۲ تصویر به آلبوم')
    fireEvent.click(albumButton()!)
    const box = await waitFor(() => document.querySelector<HTMLElement>('.ant-modal')!)
    fireEvent.change(within(box).getByLabelText('نامِ آلبوم تازه'), { target: { value: 'روز' } })
    vi.spyOn(api, 'createAlbum').mockResolvedValue({ id: 'n1' } as never)
    const albumAsks = spies.listAlbums.mock.calls.length
    fireEvent.click(buttonNamed('افزودن', box))
    expect(await screen.findByText('۲ تصویر به آلبوم اضافه شد')).toBeTruthy()
    expect(spies.setAlbumPhotos).toHaveBeenCalledWith(P, 'n1', ['a', 'c'], true)
    await waitFor(() => expect(albumButton()).toBeUndefined())
    await waitFor(() => expect(spies.listAlbums.mock.calls.length).toBeGreaterThan(albumAsks))
  })

  it('deleting one of several selected photos leaves the others selected and asks the list again', async () => {
    const { spies } = open()
    await screen.findByText('۴ تصویر · ۱ تای آن در گزارش')
    for (const i of [0, 1, 3]) fireEvent.click(selectBox(thumbs()[i]!))
    const asks = spies.listPhotos.mock.calls.length
    fireEvent.click(thumbs()[1]!.querySelector('button[aria-label="حذف تصویر"]')!)
    const confirm = await waitFor(() => document.querySelector<HTMLElement>('.ant-popconfirm')!)
    expect(within(confirm).getByText('این تصویر حذف شود؟')).toBeTruthy()
    expect(within(confirm).getByText('از آرشیو و گزارش برداشته می‌شود.')).toBeTruthy()
    fireEvent.click(buttonNamed('حذف', confirm))
    expect(await screen.findByText('تصویر حذف شد')).toBeTruthy()
    expect(spies.deletePhoto).toHaveBeenCalledWith(P, 'b')
    expect(albumButton()?.textContent).toBe('افزودن ۲ تصویر به آلبوم')
    expect(selectBox(thumbs()[0]!).checked).toBe(true)
    expect(selectBox(thumbs()[3]!).checked).toBe(true)
    await waitFor(() => expect(spies.listPhotos.mock.calls.length).toBeGreaterThan(asks))
  })

  it('a failed delete names it and keeps the selection', async () => {
    const { spies } = open()
    await screen.findByText('۴ تصویر · ۱ تای آن در گزارش')
    fireEvent.click(selectBox(thumbs()[1]!))
    spies.deletePhoto.mockRejectedValueOnce(answered(500) as never)
    fireEvent.click(thumbs()[1]!.querySelector('button[aria-label="حذف تصویر"]')!)
    fireEvent.click(buttonNamed('حذف', await waitFor(() => document.querySelector<HTMLElement>('.ant-popconfirm')!)))
    expect(await screen.findByText('حذف تصویر انجام نشد — خطای سرور (۵۰۰)')).toBeTruthy()
    expect(albumButton()?.textContent).toBe('افزودن ۱ تصویر به آلبوم')
  })

  it('a thumbnail whose image fails gets one new address', async () => {
    const { spies } = open(async () => [photo('a')])
    const img = await waitFor(() => {
      const found = thumbs()[0]?.querySelector('img')
      if (!found) throw new Error('no image yet')
      return found
    })
    expect(spies.photoUrl).toHaveBeenCalledTimes(1)
    fireEvent.error(img)
    await waitFor(() => expect(spies.photoUrl).toHaveBeenCalledTimes(2))
    fireEvent.error(thumbs()[0]!.querySelector('img')!)
    await act(async () => {})
    expect(spies.photoUrl).toHaveBeenCalledTimes(2)
  })

  it('the list is asked again when queued photos have been sent', async () => {
    const { spies } = open()
    await screen.findByText('۴ تصویر · ۱ تای آن در گزارش')
    act(() => engine.set({ phase: 'running', pending: 2 }))
    const asks = spies.listPhotos.mock.calls.length
    act(() => engine.set({ phase: 'idle', pending: 0 }))
    await waitFor(() => expect(spies.listPhotos.mock.calls.length).toBe(asks + 1))
  })
})
