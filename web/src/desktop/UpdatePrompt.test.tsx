import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { commands, dialog, dialogText, dialogTitle, fire, installHost, mount, tree, type StandInHost } from './testing'
import { UpdatePrompt, updateContent } from './UpdatePrompt'

// inside the host the bridge global is there before any module runs
vi.hoisted(() => {
  window.__HOST__ = {} as never
})

const { count } = vi.hoisted(() => ({ count: vi.fn<() => Promise<number>>() }))
vi.mock('../data/offlineStore', () => ({ countUnsynced: count }))

const READY = 'نسخهٔ ۱.۲.۰ آماده است.'
const RESTART = 'برنامه بسته می‌شود، به‌روزرسانی نصب می‌شود و دوباره باز می‌شود.'
const KEPT =
  '— از بین نمی‌رود و پس از باز شدنِ دوباره ارسال می‌شود، ولی تا آن وقت همگام‌سازی متوقف است. اگر اینترنت دارید، بهتر است اول صبر کنید تا صف خالی شود.'
const DOWNLOADING = 'در حال دریافت به‌روزرسانی…'
const INSTALLING = 'در حال نصب — برنامه بسته و دوباره باز می‌شود…'

describe('updateContent', () => {
  it.each([
    ['nothing unsent', '1.2.0', 0, READY + ' ' + RESTART],
    ['unsent items', '1.2.0', 14, READY + ' ' + '۱۴ مورد روی این دستگاه هنوز به سرور نرفته است' + ' ' + KEPT],
    ['an unknown count', '1.2.0', -1, READY + ' ' + 'ممکن است کاری روی این دستگاه هنوز به سرور نرفته باشد' + ' ' + KEPT],
    ['a longer version, dots kept', '2.10.3-beta1', 0, 'نسخهٔ ۲.۱۰.۳-beta۱ آماده است.' + ' ' + RESTART],
  ])('%s', (_name, version, n, text) => {
    expect(updateContent(version, n)).toBe(text)
  })
})

let host: StandInHost
let finishDownload: (failure?: unknown) => void = () => {}

function load(update: () => unknown, unsent: () => Promise<number> = () => Promise.resolve(0)) {
  count.mockReset()
  count.mockImplementation(unsent)
  host = installHost((command) => {
    if (command === 'updater.check') return update()
    if (command === 'updater.download_and_install') {
      return new Promise<void>((resolve, reject) => {
        finishDownload = (failure) => (failure === undefined ? resolve() : reject(failure))
      })
    }
    return null
  })
}

const notices = () => [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent)

afterEach(() => {
  cleanup()
  document.body.innerHTML = ''
})

describe('UpdatePrompt', () => {
  it.each([
    ['14 unsent', () => Promise.resolve(14), '۱۴ مورد روی این دستگاه هنوز به سرور نرفته است' + ' ' + KEPT],
    ['a failed count', () => Promise.reject(new Error('blocked')), 'ممکن است کاری روی این دستگاه هنوز به سرور نرفته باشد' + ' ' + KEPT],
    ['nothing unsent', () => Promise.resolve(0), RESTART],
  ])('offers a found update once, with %s; later closes it', async (_name, unsent, rest) => {
    load(() => ({ available: true, version: '1.2.0' }), unsent)
    mount(<UpdatePrompt />)
    await waitFor(() => expect(dialog()).not.toBeNull())
    await act(async () => {})
    expect(document.querySelectorAll('.ant-modal-confirm')).toHaveLength(1)
    expect(dialogTitle()).toBe('به‌روزرسانی سوروانل')
    expect(dialogText()).toBe(READY + ' ' + rest)
    fireEvent.click(screen.getByRole('button', { name: 'بعداً' }))
    await waitFor(() => expect(dialog()).toBeNull())
    expect(commands(host)).not.toContain('updater.download_and_install')
  })

  it.each([
    ['no update', () => null],
    ['an update not available', () => ({ available: false, version: '1.2.0' })],
    ['a failed check', () => { throw new Error('no endpoint') }],
  ])('stays silent with %s', async (_name, update) => {
    load(update)
    mount(<UpdatePrompt />)
    await waitFor(() => expect(commands(host)).toContain('updater.check'))
    await act(async () => await new Promise((resolve) => setTimeout(resolve, 10)))
    expect(dialog()).toBeNull()
    expect(notices()).toEqual([])
    expect(count).not.toHaveBeenCalled()
  })

  it('offers nothing when unmounted before the check answers', async () => {
    let answer: (update: unknown) => void = () => {}
    load(() => new Promise((resolve) => (answer = resolve)))
    const view = mount(<UpdatePrompt />)
    await waitFor(() => expect(commands(host)).toContain('updater.check'))
    view.rerender(tree(null, view.queryClient))
    await act(async () => answer({ available: true, version: '1.2.0' }))
    await act(async () => await new Promise((resolve) => setTimeout(resolve, 10)))
    expect(dialog()).toBeNull()
  })

  it('downloads with the button busy, then swaps the message when the download has finished', async () => {
    load(() => ({ available: true, version: '1.2.0' }))
    mount(<UpdatePrompt />)
    const confirm = await screen.findByRole('button', { name: 'به‌روزرسانی کن' })
    fireEvent.click(confirm)
    await waitFor(() => expect(notices()).toEqual([DOWNLOADING]))
    await waitFor(() => expect(confirm.className).toContain('ant-btn-loading'))
    await act(async () => fire(host, 'update-progress', { event: 'Started', contentLength: 100 }))
    await act(async () => fire(host, 'update-progress', { event: 'Progress', chunkLength: 50 }))
    expect(notices()).toEqual([DOWNLOADING])
    await act(async () => fire(host, 'update-progress', { event: 'Finished' }))
    await waitFor(() => expect(notices()).toEqual([INSTALLING]))
    expect(dialog()).not.toBeNull()
    await act(async () => finishDownload())
    await waitFor(() => expect(dialog()).toBeNull())
    expect(notices()).toEqual([INSTALLING])
  })

  it.each([
    ['while downloading, with an error', false, new Error('امضای فایل نادرست است'), 'امضای فایل نادرست است'],
    ['while installing, with an error', true, new Error('installer refused'), 'installer refused'],
    ['with something that is not an error', false, 'broken', 'خطای ناشناخته'],
  ])('a failure %s closes the loading message and tells why', async (_name, finished, failure, why) => {
    load(() => ({ available: true, version: '1.2.0' }))
    mount(<UpdatePrompt />)
    fireEvent.click(await screen.findByRole('button', { name: 'به‌روزرسانی کن' }))
    await waitFor(() => expect(notices()).toEqual([DOWNLOADING]))
    if (finished) {
      await act(async () => fire(host, 'update-progress', { event: 'Finished' }))
      await waitFor(() => expect(notices()).toEqual([INSTALLING]))
    }
    await act(async () => finishDownload(failure))
    await waitFor(() => expect(notices()).toEqual(['به‌روزرسانی ناتمام ماند: ' + why]))
  })
})
