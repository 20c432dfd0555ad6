import 'fake-indexeddb/auto'
import { act, cleanup, configure, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import '../accounts/kitTesting'
import { answered, renderRoutes } from '../accounts/testing'
import { api } from '../data/api'
import * as store from '../data/offlineStore'
import { setNetwork } from '../data/networkStandIn'
import { formatDate } from '../shell/helpers'
import type { WorkLog } from './WorkLogTab'

// the engine as pages reach it, writing into the real (fake-indexeddb) store
const engine = await vi.hoisted(async () => (await import('../data/syncEngineStandIn')).createEngineStandIn())
vi.mock('../data/sync', () => ({ syncEngine: engine }))

const { WorkLogTab, lineIdOf } = await import('./WorkLogTab')

const TODAY = '2025-03-04'

const LINES: WorkLog[] = Array.from({ length: 25 }, (_, i) => ({
  id: `w${i + 1}`,
  location: i === 0 ? '' : `طبقه ${i + 1}`,
  description: `کار ${i + 1}`,
  occurred_on: i < 3 ? TODAY : '2025-02-20',
}))

function open(list: () => Promise<WorkLog[]> = async () => LINES) {
  const spies = {
    list: vi.spyOn(api, 'listWorkLogs').mockImplementation(list as never),
    create: vi.spyOn(api, 'createWorkLog').mockResolvedValue({ id: 'srv-9' } as never),
  }
  const mounted = renderRoutes('/p/5/work-log', <Route path="/p/:projectId/work-log" element={<WorkLogTab />} />)
  return { ...mounted, spies }
}

const tableRows = () => Array.from(document.querySelectorAll<HTMLElement>('tbody tr.ant-table-row'))
const cells = (row: HTMLElement) => Array.from(row.querySelectorAll('td')).map((td) => td.textContent ?? '')
const dialogShown = () => document.querySelector('.ant-modal-wrap:not([style*="display: none"]) .ant-modal') !== null

function dialog(): HTMLElement {
  return document.querySelector<HTMLElement>('.ant-modal-wrap:not([style*="display: none"]) .ant-modal')!
}

function submitButton(): HTMLButtonElement {
  return Array.from(dialog().querySelectorAll('button')).find((b) => b.textContent?.trim() === 'ثبت')!
}

async function openDialog(): Promise<void> {
  fireEvent.click(screen.getByText('ثبت عملیات').closest('button')!)
  await waitFor(() => expect(dialogShown()).toBe(true))
  expect(within(dialog()).getByText('ثبت عملیات روز')).toBeTruthy()
}

const image = (name: string) => new File([new Uint8Array(64)], name, { type: 'image/jpeg' })

async function fill(description: string, files: File[] = [], location?: string): Promise<void> {
  await openDialog()
  if (location !== undefined) fireEvent.change(within(dialog()).getByLabelText('محل اجرا'), { target: { value: location } })
  fireEvent.change(within(dialog()).getByLabelText('شرح عملیات'), { target: { value: description } })
  if (files.length > 0) {
    const input = dialog().querySelector<HTMLInputElement>('input[type="file"]')!
    expect(input.accept).toBe('image/jpeg,image/png,image/webp')
    expect(input.multiple).toBe(true)
    fireEvent.change(input, { target: { files } })
    for (const f of files) await within(dialog()).findByText(f.name)
  }
}

// whole-page walks are slow when every test file runs at once
vi.setConfig({ testTimeout: 20_000 })
configure({ asyncUtilTimeout: 5000 })

// the picture list draws thumbnails through object URLs, which jsdom lacks
if (!('createObjectURL' in URL)) Object.assign(URL, { createObjectURL: () => 'blob:x', revokeObjectURL: () => {} })

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2025, 2, 4, 10, 30))
  await store.clearAll()
  setNetwork(true)
  engine.reset()
  engine.record.mockReset().mockImplementation((input) => store.recordChange(input))
  engine.capturePhoto.mockReset().mockImplementation((input) => store.enqueuePhoto(input))
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
  vi.useRealTimers()
  setNetwork(true)
})

describe('the work-log list', () => {
  it('shows lines of every day, 20 a page, with a dash for no place', async () => {
    const { spies } = open()
    await screen.findByText('کار 1')
    expect(spies.list).toHaveBeenCalledWith('5')
    expect(screen.getByText('خلاصه عملیات کارکرد روزانه')).toBeTruthy()
    const headers = Array.from(document.querySelectorAll('thead th')).map((th) => th.textContent)
    expect(headers).toEqual(['محل اجرا', 'شرح عملیات', 'تاریخ'])
    expect(tableRows()).toHaveLength(20)
    expect(cells(tableRows()[0]!)).toEqual(['—', 'کار 1', formatDate(TODAY)])
    expect(cells(tableRows()[19]!)).toEqual(['طبقه 20', 'کار 20', formatDate('2025-02-20')])
    fireEvent.click(document.querySelector('.ant-pagination-item-2 a')!)
    await waitFor(() => expect(tableRows()).toHaveLength(5))
    expect(screen.queryByText('در صف')).toBeNull()
  })

  it('offline, the device lines come with their queue tag and the offline note', async () => {
    setNetwork(false)
    await store.recordChange({ projectId: '5', entity: 'work_log', id: 'l1', fields: { description: 'قالب‌بندی', occurred_on: '2025-03-01' } })
    open()
    expect(await screen.findByText('ثبت آفلاین کار می‌کند و با برگشتِ اینترنت فرستاده می‌شود.')).toBeTruthy()
    const row = (await screen.findByText('قالب‌بندی')).closest('tr')!
    expect(cells(row)).toEqual(['—', 'قالب‌بندی', formatDate('2025-03-01') + 'در صف'])
    expect(row.querySelector('.ant-tag-orange')?.textContent).toBe('در صف')
  })
})

describe('saving a work-log line', () => {
  it('a description is required', async () => {
    const { spies } = open()
    await openDialog()
    fireEvent.click(submitButton())
    expect(await screen.findByText('شرح کار را بنویسید')).toBeTruthy()
    expect(spies.create).not.toHaveBeenCalled()
  })

  it('online without photos: sends today with the record id and only says "خلاصهٔ عملیات ثبت شد"', async () => {
    const { spies } = open()
    await screen.findByText('کار 1')
    spies.list.mockClear()
    await fill('بتن‌ریزی', [], 'طبقه ۳')
    fireEvent.click(submitButton())
    expect(await screen.findByText('خلاصهٔ عملیات ثبت شد')).toBeTruthy()
    expect(spies.create).toHaveBeenCalledWith('5', {
      location: 'طبقه ۳',
      description: 'بتن‌ریزی',
      occurred_on: TODAY,
      id: expect.stringMatching(/^[0-9a-f-]{36}$/),
    })
    expect(engine.capturePhoto).not.toHaveBeenCalled()
    await waitFor(() => expect(spies.list).toHaveBeenCalled())
    await waitFor(() => expect(dialogShown()).toBe(false))
    expect(screen.queryByText(/تصویر به همین ردیف چسبید/)).toBeNull()
  })

  it('offline with two photos: both are queued on the line\'s local id, for today\'s report, named after their files', async () => {
    setNetwork(false)
    const { spies } = open()
    await screen.findByText(/^آفلاین/)
    await fill('آرماتوربندی', [image('north.jpg'), image('south.jpg')])
    fireEvent.click(submitButton())
    expect(await screen.findByText('ثبت شد — در صفِ ارسال')).toBeTruthy()
    expect(await screen.findByText('۲ تصویر به همین ردیف چسبید')).toBeTruthy()
    expect(spies.create).not.toHaveBeenCalled()

    const [line] = await store.listOutbox('5')
    expect(line).toMatchObject({ entity: 'work_log', fields: { description: 'آرماتوربندی', occurred_on: TODAY } })
    const photos = await store.pendingPhotos('5')
    expect(photos.map((p) => p.description).sort()).toEqual(['north.jpg', 'south.jpg'])
    for (const p of photos) {
      expect(p).toMatchObject({ work_log_id: line!.id, in_report: 1, taken_at: `${TODAY}T12:00:00.000Z`, stage: null })
    }
    // the line shows at once, queued; the form and its file list start afresh
    expect(await screen.findByText('آرماتوربندی')).toBeTruthy()
    await waitFor(() => expect(dialogShown()).toBe(false))
    await openDialog()
    expect(dialog().querySelectorAll('.ant-upload-list-item')).toHaveLength(0)
    expect(within(dialog()).getByLabelText<HTMLTextAreaElement>('شرح عملیات').value).toBe('')
  })

  it('online: the photos hang on the id the server answered', async () => {
    open()
    await screen.findByText('کار 1')
    await fill('نصب داربست', [image('a.jpg')])
    fireEvent.click(submitButton())
    expect(await screen.findByText('خلاصهٔ عملیات ثبت شد')).toBeTruthy()
    expect(await screen.findByText('۱ تصویر به همین ردیف چسبید')).toBeTruthy()
    expect(engine.capturePhoto).toHaveBeenCalledWith(
      expect.objectContaining({ projectId: '5', workLogId: 'srv-9', day: TODAY, description: 'a.jpg' }),
    )
  })

  it('one of three images fails: it is named, the others are counted and the line stays saved', async () => {
    engine.capturePhoto.mockImplementation(async (input) => {
      if (input.description === 'b.jpg') throw new Error('quota exceeded')
      return store.enqueuePhoto(input)
    })
    open()
    await screen.findByText('کار 1')
    await fill('گچ‌کاری', [image('a.jpg'), image('b.jpg'), image('c.jpg')])
    fireEvent.click(submitButton())
    expect(await screen.findByText('تصویر افزوده نشد: b.jpg')).toBeTruthy()
    expect(await screen.findByText('۲ تصویر به همین ردیف چسبید')).toBeTruthy()
    expect(screen.getByText('خلاصهٔ عملیات ثبت شد')).toBeTruthy()
    expect((await store.pendingPhotos('5')).map((p) => p.description).sort()).toEqual(['a.jpg', 'c.jpg'])
  })

  it('a refusal is shown with the work-log label, queues nothing and keeps the dialog with its photos', async () => {
    const { spies } = open()
    await screen.findByText('کار 1')
    spies.create.mockRejectedValue(answered(500))
    await fill('کار رد‌شده', [image('a.jpg')])
    fireEvent.click(submitButton())
    expect(await screen.findByText('خطا در ثبت — خطای سرور (۵۰۰)')).toBeTruthy()
    expect(engine.record).not.toHaveBeenCalled()
    expect(engine.capturePhoto).not.toHaveBeenCalled()
    expect(dialogShown()).toBe(true)
    expect(dialog().querySelectorAll('.ant-upload-list-item')).toHaveLength(1)
  })

  it('takes no second click while saving', async () => {
    const { spies } = open()
    await screen.findByText('کار 1')
    let finish: () => void = () => {}
    spies.create.mockImplementation(() => new Promise((resolve) => (finish = () => resolve({ id: 'srv-1' } as never))))
    await fill('یک بار')
    fireEvent.click(submitButton())
    await waitFor(() => expect(submitButton().classList.contains('ant-btn-loading')).toBe(true))
    fireEvent.click(submitButton())
    await act(async () => new Promise((r) => setTimeout(r, 50)))
    expect(spies.create).toHaveBeenCalledTimes(1)
    finish()
    expect(await screen.findByText('خلاصهٔ عملیات ثبت شد')).toBeTruthy()
  })
})

describe('the id photos hang on', () => {
  it.each<[string, unknown, string | null, string | null]>([
    ['a queued line: the local id itself', 'local-1', 'local-1', 'local-1'],
    ['the server\'s id', { id: 'srv-2' }, 'sent-2', 'srv-2'],
    ['a numeric server id, as text', { id: 42 }, 'sent-3', '42'],
    ['an answer without an id: the id the create sent', {}, 'sent-4', 'sent-4'],
    ['an empty answer: the id the create sent', undefined, 'sent-5', 'sent-5'],
    ['an empty id: the id the create sent', { id: '' }, 'sent-6', 'sent-6'],
  ])('%s', (_, result, sent, expected) => {
    expect(lineIdOf(result, sent)).toBe(expected)
  })
})
