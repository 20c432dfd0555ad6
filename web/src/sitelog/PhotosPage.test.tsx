import 'fake-indexeddb/auto'
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { buttonNamed } from '../accounts/kitTesting'
import { answered, renderRoutes } from '../accounts/testing'
import { api } from '../data/api'
import * as store from '../data/offlineStore'
import { setNetwork } from '../data/networkStandIn'
import type { CompressedImage } from './compressImage'
import { photoUrlCache } from './photoUrlCache'
import type { Album, Photo } from './photoTypes'

// the engine as the page reaches it; a capture writes into the real (fake-indexeddb) queue
const engine = await vi.hoisted(async () => (await import('../data/syncEngineStandIn')).createEngineStandIn())
vi.mock('../data/sync', () => ({ syncEngine: engine }))
const compressImage = vi.hoisted(() => vi.fn<(file: File | Blob) => Promise<CompressedImage>>())
vi.mock('./compressImage', () => ({ compressImage }))

const { PhotosPage } = await import('./PhotosPage')

const P = '5'
const PHOTOS: Photo[] = [
  { id: 'p1', media_key: 'k1', description: 'آرماتوربندی', stage: 'اسکلت', taken_at: '2025-03-04T08:00:00Z', work_log_id: null, in_report: false },
  { id: 'p2', media_key: 'k2', description: '', stage: null, taken_at: null, work_log_id: null, in_report: true },
  { id: 'p3', media_key: 'k3', description: 'بتن‌ریزی', stage: null, taken_at: null, work_log_id: null, in_report: 0 },
]
const ALBUMS: Album[] = [
  { id: 'a1', name: 'فونداسیون', photo_count: 2 },
  { id: 'a2', name: 'سقف', photo_count: 0 },
]

// object addresses of stored images, which jsdom lacks
let urlCount = 0
const revoked: string[] = []
Object.assign(URL, {
  createObjectURL: () => `blob:local-${++urlCount}`,
  revokeObjectURL: (url: string) => void revoked.push(url),
})

function open(photos: () => Promise<Photo[]> = async () => PHOTOS) {
  const spies = {
    listPhotos: vi.spyOn(api, 'listPhotos').mockImplementation(photos as never),
    listAlbums: vi.spyOn(api, 'listAlbums').mockResolvedValue(ALBUMS as never),
    photoUrl: vi.spyOn(api, 'photoUrl').mockImplementation((async (_p: string, id: string) => ({ url: `https://s3/${id}?sig` })) as never),
    selectPhoto: vi.spyOn(api, 'selectPhoto').mockResolvedValue({} as never),
    deletePhoto: vi.spyOn(api, 'deletePhoto').mockResolvedValue({} as never),
    setAlbumPhotos: vi.spyOn(api, 'setAlbumPhotos').mockResolvedValue({ changed: 1 } as never),
  }
  const mounted = renderRoutes(`/p/${P}/photos`, <Route path="/p/:projectId/photos" element={<PhotosPage />} />)
  return { ...mounted, spies }
}

/** The archive's cards in order, queued ones first. */
const cards = () => Array.from(document.querySelectorAll<HTMLElement>('[data-testid="photo-grid"] > .ant-card'))
async function card(text: string): Promise<HTMLElement> {
  return (await screen.findByText(text)).closest<HTMLElement>('.ant-card')!
}
const selectBox = (el: HTMLElement) => el.querySelector<HTMLInputElement>('input[aria-label="انتخاب تصویر"]')!
const reportBox = (el: HTMLElement) => within(el).getByLabelText('در گزارش روزانه') as HTMLInputElement
const bar = () => screen.queryByTestId('album-selection-bar')
const dialog = () => document.querySelector<HTMLElement>('.ant-modal-wrap:not([style*="display: none"]) .ant-modal')

vi.setConfig({ testTimeout: 15_000 })

beforeEach(async () => {
  await store.clearAll()
  setNetwork(true)
  engine.reset()
  engine.capturePhoto.mockReset().mockImplementation(async (input) => {
    const id = await store.enqueuePhoto(input)
    engine.set({ pending: engine.pending() + 1 })
    return id
  })
  compressImage.mockReset().mockImplementation(async (file) => ({
    blob: file,
    width: 10,
    height: 10,
    compressed: false,
    originalBytes: file.size,
  }))
  photoUrlCache.clear()
  revoked.length = 0
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('the archive', () => {
  it('queued photos come first with their tag, then the listed ones with their details', async () => {
    await store.enqueuePhoto({ projectId: P, blob: new Blob(['q']), description: 'در راه' })
    await store.enqueuePhoto({ projectId: 'other', blob: new Blob(['o']), description: 'پروژهٔ دیگر' })
    open()
    await screen.findByText('آرماتوربندی')
    await waitFor(() => expect(cards()).toHaveLength(4))
    const [queued, first, second] = cards()
    expect(within(queued!).getByText('در صف ارسال')).toBeTruthy()
    expect(within(queued!).getByText('در راه')).toBeTruthy()
    expect(queued!.querySelector('input[type="checkbox"]')).toBeNull()
    expect(queued!.querySelector('img')!.getAttribute('src')).toMatch(/^blob:local-/)
    expect(screen.queryByText('پروژهٔ دیگر')).toBeNull()

    expect(first!.textContent).toContain('اسکلت · ')
    expect(within(second!).getByText('—')).toBeTruthy()
    expect(reportBox(first!).checked).toBe(false)
    expect(reportBox(second!).checked).toBe(true)
  })

  it('with no photo at all, the empty notice', async () => {
    open(async () => [])
    expect(await screen.findByText('هنوز تصویری ثبت نشده است')).toBeTruthy()
  })

  it('album chips: all, then each album with its count; choosing one asks the list for it, again clears it', async () => {
    const { spies } = open()
    await screen.findByText('فونداسیون (۲)')
    expect(screen.getByText('سقف (۰)')).toBeTruthy()
    fireEvent.click(screen.getByText('فونداسیون (۲)'))
    await waitFor(() => expect(spies.listPhotos).toHaveBeenLastCalledWith(P, { album_id: 'a1' }))
    fireEvent.click(screen.getByText('فونداسیون (۲)'))
    await waitFor(() => expect(spies.listPhotos).toHaveBeenLastCalledWith(P, undefined))
  })

  it('offline, the archive shows the device’s photos whatever album is chosen, under the offline note', async () => {
    await store.recordChange({ projectId: P, entity: 'photo', id: 'local-1', fields: { description: 'روی دستگاه', in_report: false } })
    setNetwork(false)
    open()
    expect(await screen.findByText('تصاویرِ جدید روی همین دستگاه می‌مانند و با برگشتِ اینترنت آپلود می‌شوند.')).toBeTruthy()
    expect(await screen.findByText('روی دستگاه')).toBeTruthy()
  })
})

describe('the selection bar', () => {
  it('counts the selection; cancel clears it; the album removal only shows with an album chosen', async () => {
    open()
    const a = await card('آرماتوربندی')
    const c = await card('بتن‌ریزی')
    expect(bar()).toBeNull()
    fireEvent.click(selectBox(a))
    fireEvent.click(selectBox(c))
    expect(within(bar()!).getByText('۲ تصویر انتخاب شده')).toBeTruthy()
    expect(buttonNamed('افزودن به آلبوم', bar()!)).toBeTruthy()
    expect(within(bar()!).queryByText('برداشتن از این آلبوم')).toBeNull()
    fireEvent.click(selectBox(a))
    expect(within(bar()!).getByText('۱ تصویر انتخاب شده')).toBeTruthy()
    fireEvent.click(buttonNamed('لغو انتخاب', bar()!))
    expect(bar()).toBeNull()
    expect(selectBox(c).checked).toBe(false)
  })

  it('changing the album clears the selection', async () => {
    open()
    fireEvent.click(selectBox(await card('آرماتوربندی')))
    expect(bar()).not.toBeNull()
    fireEvent.click(screen.getByText('سقف (۰)'))
    expect(bar()).toBeNull()
  })

  it('takes the selected photos out of the chosen album, then reloads', async () => {
    const { spies } = open()
    fireEvent.click(await screen.findByText('فونداسیون (۲)'))
    await waitFor(() => expect(spies.listPhotos).toHaveBeenLastCalledWith(P, { album_id: 'a1' }))
    fireEvent.click(selectBox(await card('آرماتوربندی')))
    fireEvent.click(selectBox(await card('بتن‌ریزی')))
    const lists = spies.listPhotos.mock.calls.length
    const albums = spies.listAlbums.mock.calls.length
    spies.setAlbumPhotos.mockResolvedValueOnce({ changed: 2 } as never)
    fireEvent.click(buttonNamed('برداشتن از این آلبوم', bar()!))
    expect(await screen.findByText('۲ تصویر از آلبوم برداشته شد')).toBeTruthy()
    expect(spies.setAlbumPhotos).toHaveBeenCalledWith(P, 'a1', ['p1', 'p3'], false)
    expect(bar()).toBeNull()
    await waitFor(() => expect(spies.listPhotos.mock.calls.length).toBeGreaterThan(lists))
    await waitFor(() => expect(spies.listAlbums.mock.calls.length).toBeGreaterThan(albums))
  })

  it('a failed removal keeps the selection and says so', async () => {
    const { spies } = open()
    fireEvent.click(await screen.findByText('فونداسیون (۲)'))
    fireEvent.click(selectBox(await card('آرماتوربندی')))
    spies.setAlbumPhotos.mockRejectedValueOnce(answered(500) as never)
    fireEvent.click(buttonNamed('برداشتن از این آلبوم', bar()!))
    expect(await screen.findByText('برداشتن از آلبوم انجام نشد — خطای سرور (۵۰۰)')).toBeTruthy()
    expect(within(bar()!).getByText('۱ تصویر انتخاب شده')).toBeTruthy()
  })

  it('adding to an album through the dialog clears the selection when done', async () => {
    const { spies } = open()
    fireEvent.click(selectBox(await card('آرماتوربندی')))
    fireEvent.click(buttonNamed('افزودن به آلبوم', bar()!))
    await waitFor(() => expect(dialog()).not.toBeNull())
    expect(within(dialog()!).getByText('افزودن ۱ تصویر به آلبوم')).toBeTruthy()
    fireEvent.change(within(dialog()!).getByLabelText('نامِ آلبوم تازه'), { target: { value: 'تازه' } })
    vi.spyOn(api, 'createAlbum').mockResolvedValue({ id: 'a9' } as never)
    fireEvent.click(buttonNamed('افزودن', dialog()!))
    expect(await screen.findByText('۱ تصویر به آلبوم اضافه شد')).toBeTruthy()
    expect(spies.setAlbumPhotos).toHaveBeenCalledWith(P, 'a9', ['p1'], true)
    await waitFor(() => expect(bar()).toBeNull())
  })
})

describe('a photo card', () => {
  it('the report box sends the new mark, is disabled meanwhile, and reloads the list', async () => {
    let finish: () => void = () => {}
    const { spies } = open()
    const a = await card('آرماتوربندی')
    spies.selectPhoto.mockImplementationOnce((() => new Promise<void>((resolve) => (finish = resolve))) as never)
    const lists = spies.listPhotos.mock.calls.length
    fireEvent.click(reportBox(a))
    expect(spies.selectPhoto).toHaveBeenCalledWith(P, 'p1', true)
    await waitFor(() => expect(reportBox(a).disabled).toBe(true))
    await act(async () => finish())
    await waitFor(() => expect(reportBox(a).disabled).toBe(false))
    expect(spies.listPhotos.mock.calls.length).toBeGreaterThan(lists)

    fireEvent.click(reportBox(await card('—')))
    expect(spies.selectPhoto).toHaveBeenLastCalledWith(P, 'p2', false)
  })

  it('a refused mark is shown as a warning and the box goes back', async () => {
    const { spies } = open()
    const a = await card('آرماتوربندی')
    spies.selectPhoto.mockRejectedValueOnce(answered(403) as never)
    fireEvent.click(reportBox(a))
    expect(await screen.findByText('خطا در انتخاب تصویر (خطای ۴۰۳)')).toBeTruthy()
    await waitFor(() => expect(reportBox(a).checked).toBe(false))
  })

  it('delete asks first; deleting one of several selected photos leaves the others selected', async () => {
    const { spies } = open()
    for (const text of ['آرماتوربندی', '—', 'بتن‌ریزی']) fireEvent.click(selectBox(await card(text)))
    expect(within(bar()!).getByText('۳ تصویر انتخاب شده')).toBeTruthy()

    fireEvent.click((await card('—')).querySelector('button[aria-label="حذف تصویر"]')!)
    const confirm = await waitFor(() => document.querySelector<HTMLElement>('.ant-popconfirm')!)
    expect(within(confirm).getByText('این تصویر حذف شود؟')).toBeTruthy()
    expect(within(confirm).getByText('از آرشیو و گزارش برداشته می‌شود.')).toBeTruthy()
    expect(buttonNamed('انصراف', confirm)).toBeTruthy()
    expect(spies.deletePhoto).not.toHaveBeenCalled()
    fireEvent.click(buttonNamed('حذف', confirm))

    expect(await screen.findByText('تصویر حذف شد')).toBeTruthy()
    expect(spies.deletePhoto).toHaveBeenCalledWith(P, 'p2')
    expect(within(bar()!).getByText('۲ تصویر انتخاب شده')).toBeTruthy()
    expect(selectBox(await card('آرماتوربندی')).checked).toBe(true)
    expect(selectBox(await card('بتن‌ریزی')).checked).toBe(true)
  })

  it('a failed delete keeps the photo selected and names the failure', async () => {
    const { spies } = open()
    const a = await card('آرماتوربندی')
    fireEvent.click(selectBox(a))
    spies.deletePhoto.mockRejectedValueOnce(answered(404, 'تصویر پیدا نشد') as never)
    fireEvent.click(a.querySelector('button[aria-label="حذف تصویر"]')!)
    fireEvent.click(buttonNamed('حذف', await waitFor(() => document.querySelector<HTMLElement>('.ant-popconfirm')!)))
    expect(await screen.findByText('تصویر پیدا نشد')).toBeTruthy()
    expect(within(bar()!).getByText('۱ تصویر انتخاب شده')).toBeTruthy()
  })
})

describe('signed addresses', () => {
  const imageOf = (el: HTMLElement) => el.querySelector('img')

  it('a good cached address is used without asking; the others are asked once each and cached', async () => {
    photoUrlCache.set('p1', 'https://cached/p1')
    const { spies } = open()
    const a = await card('آرماتوربندی')
    await waitFor(() => expect(imageOf(a)?.getAttribute('src')).toBe('https://cached/p1'))
    await waitFor(() => expect(cards().every((c) => imageOf(c) !== null)).toBe(true))
    const asked = spies.photoUrl.mock.calls.map(([, id]) => id)
    expect(asked).not.toContain('p1')
    expect([...asked].sort()).toEqual(['p2', 'p3'])
    expect(photoUrlCache.get('p3')).toBe('https://s3/p3?sig')
  })

  it('an address that cannot be fetched shows the offline text; the card keeps its actions', async () => {
    const { spies } = open()
    spies.photoUrl.mockRejectedValue(new Error('Network Error') as never)
    const a = await card('آرماتوربندی')
    expect(await within(a).findByText('آفلاین — پیش‌نمایش در دسترس نیست')).toBeTruthy()
    expect(reportBox(a).disabled).toBe(false)
  })

  it('an image that fails to load gets one new address, and failing again shows the offline text', async () => {
    let n = 0
    const { spies } = open()
    spies.photoUrl.mockImplementation((async (_p: string, id: string) => ({ url: `https://s3/${id}?v=${++n}` })) as never)
    const a = await card('آرماتوربندی')
    const img = await waitFor(() => {
      const found = imageOf(a)
      if (!found) throw new Error('no image yet')
      return found
    })
    const firstSrc = img.getAttribute('src')
    fireEvent.error(img)
    await waitFor(() => {
      const src = imageOf(a)?.getAttribute('src')
      expect(src).toMatch(/^https:\/\/s3\/p1\?v=/)
      expect(src).not.toBe(firstSrc)
    })
    const asks = spies.photoUrl.mock.calls.filter(([, id]) => id === 'p1').length
    expect(asks).toBe(2)
    fireEvent.error(imageOf(a)!)
    expect(await within(a).findByText('آفلاین — پیش‌نمایش در دسترس نیست')).toBeTruthy()
    expect(spies.photoUrl.mock.calls.filter(([, id]) => id === 'p1')).toHaveLength(2)
    expect(photoUrlCache.get('p1')).toBeNull()
  })
})

describe('the capture dialog', () => {
  const big = () => new File([new Uint8Array(3 * 1024 * 1024)], 'IMG_1.jpg', { type: 'image/jpeg' })

  async function openCapture(): Promise<HTMLElement> {
    fireEvent.click(buttonNamed('افزودن تصویر'))
    await waitFor(() => expect(dialog()).not.toBeNull())
    expect(within(dialog()!).getByText('ثبت تصویر')).toBeTruthy()
    return dialog()!
  }

  async function pick(box: HTMLElement, file: File): Promise<void> {
    fireEvent.change(within(box).getByTestId('capture-input'), { target: { files: [file] } })
    await within(box).findByText('تغییر تصویر')
  }

  it('a picked image is shrunk, its sizes reported, and sent to the capture with no day and no line', async () => {
    compressImage.mockImplementationOnce(async (file) => ({
      blob: new Blob([new Uint8Array(300 * 1024)], { type: 'image/jpeg' }),
      width: 1600,
      height: 1200,
      compressed: true,
      originalBytes: file.size,
    }))
    const { spies } = open()
    await screen.findByText('آرماتوربندی')
    const box = await openCapture()
    const input = within(box).getByTestId('capture-input') as HTMLInputElement
    expect(input.accept).toBe('image/*')
    expect(input.getAttribute('capture')).toBe('environment')
    expect(buttonNamed('ثبت', box).disabled).toBe(true)

    await pick(box, big())
    expect(await screen.findByText('فشرده شد: ۳٫۰ مگابایت → ۳۰۰ کیلوبایت')).toBeTruthy()
    expect(within(box).getByText('۳۰۰ کیلوبایت')).toBeTruthy()
    fireEvent.change(within(box).getByLabelText('توضیح'), { target: { value: ' قالب‌بندی ستون ' } })
    const lists = spies.listPhotos.mock.calls.length
    fireEvent.click(buttonNamed('ثبت', box))

    expect(await screen.findByText('تصویر ثبت شد')).toBeTruthy()
    const input0 = engine.capturePhoto.mock.calls[0]![0]
    expect(input0).toMatchObject({ projectId: P, description: 'قالب‌بندی ستون', stage: null })
    expect(input0.day ?? null).toBeNull()
    expect(input0.workLogId ?? null).toBeNull()
    expect((input0.blob as File).name).toBe('IMG_1.jpg')
    expect(input0.blob.size).toBe(300 * 1024)
    await waitFor(() => expect(dialog()).toBeNull())
    await waitFor(() => expect(spies.listPhotos.mock.calls.length).toBeGreaterThan(lists))
    // the queued photo shows at once, first
    await waitFor(() => expect(within(cards()[0]!).getByText('در صف ارسال')).toBeTruthy())
  })

  it('the description is required; the stage goes when typed', async () => {
    open()
    await screen.findByText('آرماتوربندی')
    const box = await openCapture()
    await pick(box, big())
    fireEvent.click(buttonNamed('ثبت', box))
    expect(await within(box).findByText('توضیح را وارد کنید')).toBeTruthy()
    expect(engine.capturePhoto).not.toHaveBeenCalled()
    fireEvent.change(within(box).getByLabelText('توضیح'), { target: { value: 'ستون' } })
    fireEvent.change(within(box).getByLabelText('مرحلهٔ اجرا'), { target: { value: 'اسکلت' } })
    fireEvent.click(buttonNamed('ثبت', box))
    await waitFor(() => expect(engine.capturePhoto).toHaveBeenCalledWith(expect.objectContaining({ description: 'ستون', stage: 'اسکلت' })))
  })

  it('offline, the capture says it is queued', async () => {
    setNetwork(false)
    open()
    await screen.findByText('تصاویرِ جدید روی همین دستگاه می‌مانند و با برگشتِ اینترنت آپلود می‌شوند.')
    const box = await openCapture()
    await pick(box, big())
    fireEvent.change(within(box).getByLabelText('توضیح'), { target: { value: 'ستون' } })
    fireEvent.click(buttonNamed('ثبت', box))
    expect(await screen.findByText('در صفِ ارسال قرار گرفت')).toBeTruthy()
    await waitFor(() => expect(within(cards()[0]!).getByText('در صف ارسال')).toBeTruthy())
  })

  it('a network lost after the list came still says queued', async () => {
    open()
    await screen.findByText('آرماتوربندی')
    setNetwork(false)
    const box = await openCapture()
    await pick(box, big())
    fireEvent.change(within(box).getByLabelText('توضیح'), { target: { value: 'ستون' } })
    fireEvent.click(buttonNamed('ثبت', box))
    expect(await screen.findByText('در صفِ ارسال قرار گرفت')).toBeTruthy()
  })

  it('a failed store keeps the dialog open with its image', async () => {
    engine.capturePhoto.mockRejectedValueOnce(new DOMException('full', 'QuotaExceededError'))
    open()
    await screen.findByText('آرماتوربندی')
    const box = await openCapture()
    await pick(box, big())
    fireEvent.change(within(box).getByLabelText('توضیح'), { target: { value: 'ستون' } })
    fireEvent.click(buttonNamed('ثبت', box))
    expect(await screen.findByText('ثبت تصویر ممکن نشد')).toBeTruthy()
    expect(dialog()).not.toBeNull()
    expect(within(dialog()!).getByText('تغییر تصویر')).toBeTruthy()
  })

  it('dragging files over turns the button; a drop without an image is refused; closing forgets the image', async () => {
    open()
    await screen.findByText('آرماتوربندی')
    const box = await openCapture()
    const area = within(box).getByTestId('capture-area')
    fireEvent.dragOver(area, { dataTransfer: { types: ['Files'], files: [] } })
    expect(within(box).getByText('تصویر را رها کنید')).toBeTruthy()
    fireEvent.dragLeave(area, { relatedTarget: document.body })
    expect(within(box).getByText('انتخاب یا گرفتن عکس')).toBeTruthy()

    const text = new File(['abc'], 'notes.txt', { type: 'text/plain' })
    fireEvent.drop(area, { dataTransfer: { types: ['Files'], files: [text] } })
    expect(await screen.findByText('فقط فایل تصویری بکشید')).toBeTruthy()
    expect(compressImage).not.toHaveBeenCalled()

    fireEvent.drop(area, { dataTransfer: { types: ['Files'], files: [text, big()] } })
    await within(box).findByText('تغییر تصویر')
    fireEvent.click(box.querySelector('.ant-modal-close')!)
    await waitFor(() => expect(dialog()).toBeNull())
    const again = await openCapture()
    expect(within(again).getByText('انتخاب یا گرفتن عکس')).toBeTruthy()
    expect(revoked.length).toBeGreaterThan(0)
  })
})

describe('after uploads', () => {
  it('online, the list is asked again when a run that sent the queued photos ends', async () => {
    const { spies } = open()
    await screen.findByText('آرماتوربندی')
    act(() => engine.set({ pending: 1 }))
    act(() => engine.set({ phase: 'running' }))
    const lists = spies.listPhotos.mock.calls.length
    act(() => engine.set({ phase: 'idle', pending: 0 }))
    await waitFor(() => expect(spies.listPhotos.mock.calls.length).toBe(lists + 1))
  })

  it('queued images’ local addresses are released when the list of them is read again and on leaving', async () => {
    await store.enqueuePhoto({ projectId: P, blob: new Blob(['q']), description: 'در راه' })
    const { unmount } = open()
    await screen.findByText('در راه')
    const first = cards()[0]!.querySelector('img')!.getAttribute('src')!
    act(() => engine.set({ pending: 1 }))
    await waitFor(() => expect(revoked).toContain(first))
    const second = cards()[0]!.querySelector('img')!.getAttribute('src')!
    expect(second).not.toBe(first)
    unmount()
    expect(revoked).toContain(second)
  })
})
