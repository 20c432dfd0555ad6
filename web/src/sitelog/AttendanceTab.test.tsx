import 'fake-indexeddb/auto'
import { act, cleanup, configure, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { choices, choose } from '../accounts/kitTesting'
import { answered, renderRoutes } from '../accounts/testing'
import { api } from '../data/api'
import * as store from '../data/offlineStore'
import { setNetwork } from '../data/networkStandIn'
import { formatDate } from '../shell/helpers'
import type { AttendanceRecord } from './AttendanceTab'
import { JOB_TITLES } from './jobTitles'

// the engine as the hooks reach it, writing into the real (fake-indexeddb) store
const engine = await vi.hoisted(async () => (await import('../data/syncEngineStandIn')).createEngineStandIn())
vi.mock('../data/sync', () => ({ syncEngine: engine }))

const { AttendanceTab } = await import('./AttendanceTab')

const TODAY = '2025-03-04'
const YESTERDAY = '2025-03-03'

function noAnswer(): Error {
  return Object.assign(new Error('Network Error'), { isAxiosError: true, code: 'ERR_NETWORK' })
}

const ROWS: AttendanceRecord[] = [
  { id: 'a1', worker_name: 'رضا', contractor: '', role: null, present: true, hours: 0, shift: '', occurred_on: TODAY },
  {
    id: 'a2',
    worker_name: 'حسن',
    contractor: 'پیمانکار الف',
    role: 'کارگر ساده',
    present: false,
    hours: 8,
    overtime: 2,
    shift: 'شب',
    occurred_on: TODAY,
  },
]

function open(list: () => Promise<AttendanceRecord[]> = async () => ROWS) {
  const spies = {
    list: vi.spyOn(api, 'listAttendance').mockImplementation(list as never),
    create: vi.spyOn(api, 'createAttendance').mockResolvedValue({} as never),
  }
  const mounted = renderRoutes('/p/5/attendance', <Route path="/p/:projectId/attendance" element={<AttendanceTab />} />)
  return { ...mounted, spies }
}

function tableRows(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>('tbody tr.ant-table-row'))
}

function cells(row: HTMLElement): string[] {
  return Array.from(row.querySelectorAll('td')).map((td) => td.textContent ?? '')
}

function dialog(): HTMLElement {
  return document.querySelector<HTMLElement>('.ant-modal-wrap:not([style*="display: none"]) .ant-modal')!
}

const dialogShown = () => document.querySelector('.ant-modal-wrap:not([style*="display: none"]) .ant-modal') !== null

function submitButton(): HTMLButtonElement {
  return Array.from(dialog().querySelectorAll('button')).find((b) => b.textContent?.trim() === 'ثبت')!
}

async function openDialog(): Promise<HTMLElement> {
  fireEvent.click(screen.getByText('افزودن').closest('button')!)
  await waitFor(() => expect(dialogShown()).toBe(true))
  expect(within(dialog()).getByText('ثبت حضور')).toBeTruthy()
  return dialog()
}

function type(label: string, value: string): void {
  fireEvent.change(within(dialog()).getByLabelText(label), { target: { value } })
}

async function record(name: string): Promise<void> {
  await openDialog()
  type('نام نیرو', name)
  fireEvent.click(submitButton())
}

const PENDING_MARK = 'هنوز به سرور نرفته — با برگشتِ اینترنت ارسال می‌شود'
const pendingMarks = (row: HTMLElement) => row.querySelectorAll(`[aria-label="${PENDING_MARK}"]`).length

// whole-page walks are slow when every test file runs at once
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

describe('the attendance list', () => {
  it('asks for today and shows each column by its rule', async () => {
    const { spies } = open()
    await screen.findByText('حسن')
    expect(spies.list).toHaveBeenCalledWith('5', TODAY)
    expect(screen.getByText('حضور و غیاب — ' + formatDate(TODAY))).toBeTruthy()
    const headers = Array.from(document.querySelectorAll('thead th')).map((th) => th.textContent)
    expect(headers).toEqual(['نیرو', 'پیمانکار', 'نقش', 'وضعیت', 'ساعت کاری', 'اضافه‌کار', 'شیفت'])
    const [reza, hasan] = tableRows()
    // no contractor, role, overtime or shift: dashes; 0 hours stays 0
    expect(cells(reza!)).toEqual(['رضا', '—', '—', 'حاضر', '۰', '—', '—'])
    expect(cells(hasan!)).toEqual(['حسن', 'پیمانکار الف', 'کارگر ساده', 'غایب', '۸', '۲', 'شب'])
    expect(reza!.querySelector('.ant-tag-green')?.textContent).toBe('حاضر')
    expect(hasan!.querySelector('.ant-tag-red')?.textContent).toBe('غایب')
    expect(pendingMarks(reza!) + pendingMarks(hasan!)).toBe(0)
    expect(screen.queryByText(/^آفلاین/)).toBeNull()
  })

  it('a list request that fails shows today\'s device rows, newest first, with the offline notice', async () => {
    await store.recordChange({ projectId: '5', entity: 'attendance', id: 'old', fields: { worker_name: 'دیروزی', present: true, occurred_on: YESTERDAY } })
    await store.recordChange({ projectId: '5', entity: 'attendance', id: 'x1', fields: { worker_name: 'اول', present: true, occurred_on: TODAY } })
    vi.setSystemTime(new Date(2025, 2, 4, 10, 31))
    await store.recordChange({ projectId: '5', entity: 'attendance', id: 'x2', fields: { worker_name: 'دوم', present: false, hours: 0, occurred_on: TODAY } })
    open(async () => Promise.reject(answered(500)))
    // one retry before the list gives up on the server
    expect(await screen.findByText(/^آفلاین/, {}, { timeout: 5000 })).toBeTruthy()
    expect(screen.getByText('ثبت‌های جدید در صف می‌مانند و با برگشتِ اینترنت ارسال می‌شوند.')).toBeTruthy()
    await waitFor(() => expect(tableRows()).toHaveLength(2))
    const [second, first] = tableRows()
    expect(cells(second!)).toEqual(['دوم', '—', '—', 'غایب', '۰', '—', '—'])
    expect(cells(first!)[0]).toBe('اول')
    expect(pendingMarks(second!)).toBe(1)
    expect(screen.queryByText('دیروزی')).toBeNull()
  })

  it('a render after midnight asks for the new day and keeps yesterday\'s device rows out', async () => {
    setNetwork(false)
    await store.recordChange({ projectId: '5', entity: 'attendance', id: 'x1', fields: { worker_name: 'امروزی', present: true, occurred_on: TODAY } })
    const { spies } = open()
    await screen.findByText('امروزی')
    vi.setSystemTime(new Date(2025, 2, 5, 0, 5))
    // any render will do: here the engine reporting a change of the queue
    act(() => engine.set({ pending: 1 }))
    await waitFor(() => expect(screen.queryByText('امروزی')).toBeNull())
    expect(screen.getByText('حضور و غیاب — ' + formatDate('2025-03-05'))).toBeTruthy()
    setNetwork(true)
    await waitFor(() => expect(spies.list).toHaveBeenCalledWith('5', '2025-03-05'))
  })
})

describe('the attendance dialog', () => {
  it('offers only the twelve titles, filtered by what is typed', async () => {
    open()
    await openDialog()
    const select = dialog().querySelector<HTMLElement>('.ant-select')!
    // the list is virtual: it draws what fits, in order
    const shown = await choices(select)
    expect(shown.length).toBeGreaterThan(5)
    expect(shown).toEqual(JOB_TITLES.slice(0, shown.length))
    const search = select.querySelector('input')!
    const offered = () => Array.from(document.querySelectorAll('.ant-select-item-option')).map((el) => el.getAttribute('title'))
    fireEvent.change(search, { target: { value: 'شب' } })
    await waitFor(() => expect(offered()).toEqual(['نگهبان شب']))
    fireEvent.change(search, { target: { value: 'بنا' } })
    await waitFor(() => expect(offered()).toEqual(['بنا درجه یک', 'بنا درجه دو', 'بنا درجه سه']))
    fireEvent.change(search, { target: { value: 'جوشکار' } })
    await waitFor(() => expect(document.querySelectorAll('.ant-select-item-option')).toHaveLength(0))
  })

  it('a name is required; nothing is sent without one', async () => {
    const { spies } = open()
    await openDialog()
    fireEvent.click(submitButton())
    expect(await screen.findByText('نام را وارد کنید')).toBeTruthy()
    expect(spies.create).not.toHaveBeenCalled()
    expect(engine.record).not.toHaveBeenCalled()
  })

  it('online: sends the form with today and the record id, reloads and says "حضور ثبت شد"', async () => {
    const { spies } = open()
    await screen.findByText('حسن')
    await openDialog()
    type('نام نیرو', 'مهدی')
    type('پیمانکار', 'شرکت ب')
    await choose(dialog().querySelector<HTMLElement>('.ant-select')!, 'کارگر ماهر')
    type('ساعت کاری', '0')
    spies.list.mockClear()
    fireEvent.click(submitButton())
    expect(await screen.findByText('حضور ثبت شد')).toBeTruthy()
    expect(spies.create).toHaveBeenCalledTimes(1)
    const [projectId, body] = spies.create.mock.calls[0]! as [string, Record<string, unknown>]
    expect(projectId).toBe('5')
    expect(body).toEqual({
      worker_name: 'مهدی',
      contractor: 'شرکت ب',
      role: 'کارگر ماهر',
      present: true,
      hours: 0,
      occurred_on: TODAY,
      id: expect.stringMatching(/^[0-9a-f-]{36}$/),
    })
    expect(engine.record).not.toHaveBeenCalled()
    await waitFor(() => expect(spies.list).toHaveBeenCalled())
    // the dialog closed and its form starts afresh
    await waitFor(() => expect(dialogShown()).toBe(false))
    await openDialog()
    expect(within(dialog()).getByLabelText<HTMLInputElement>('نام نیرو').value).toBe('')
    expect(dialog().querySelector('.ant-switch-checked')).not.toBeNull()
  })

  it('offline: queues the record, confirms the queue and shows the row at once with its mark until it is sent', async () => {
    setNetwork(false)
    const { spies } = open()
    await screen.findByText(/^آفلاین/)
    await record('کاوه')
    expect(await screen.findByText('ثبت شد — در صفِ ارسال')).toBeTruthy()
    expect(spies.create).not.toHaveBeenCalled()
    const row = await screen.findByText('کاوه')
    expect(pendingMarks(row.closest('tr')!)).toBe(1)
    const [queued] = await store.listOutbox('5')
    expect(queued!.fields).toEqual({ worker_name: 'کاوه', present: true, occurred_on: TODAY })

    // the engine sends it and pulls it back
    await store.deleteOutboxEntry(queued!.seq)
    await store.applyServerRow('5', 'attendance', { ...queued!.fields, id: queued!.id, rev: 1 })
    act(() => engine.set({ pending: 1 }))
    act(() => engine.set({ pending: 0 }))
    await waitFor(() => expect(pendingMarks(screen.getByText('کاوه').closest('tr')!)).toBe(0))
  })

  it('online with the list loaded, a save without an answer is queued under the id it sent, yet confirms "حضور ثبت شد"', async () => {
    const { spies } = open()
    await screen.findByText('حسن')
    spies.create.mockRejectedValue(noAnswer())
    await record('بی‌پاسخ')
    expect(await screen.findByText('حضور ثبت شد')).toBeTruthy()
    const sent = (spies.create.mock.calls[0]![1] as { id: string }).id
    expect(engine.record).toHaveBeenCalledWith(expect.objectContaining({ entity: 'attendance', id: sent }))
    expect(screen.queryByText('ثبت شد — در صفِ ارسال')).toBeNull()
  })

  it('in the offline state after a failed list, a save the server takes still confirms the queue text', async () => {
    const { spies } = open(async () => Promise.reject(answered(500)))
    await screen.findByText(/^آفلاین/, {}, { timeout: 5000 })
    await record('سینا')
    expect(await screen.findByText('ثبت شد — در صفِ ارسال')).toBeTruthy()
    expect(spies.create).toHaveBeenCalledTimes(1)
    expect(engine.record).not.toHaveBeenCalled()
  })

  it('a refusal is shown, nothing is queued and the dialog keeps what was typed', async () => {
    const { spies } = open()
    await screen.findByText('حسن')
    spies.create.mockRejectedValueOnce(answered(403, 'دسترسی ثبت حضور را ندارید')).mockRejectedValueOnce(answered(500))
    await record('ناصر')
    expect(await screen.findByText('دسترسی ثبت حضور را ندارید')).toBeTruthy()
    fireEvent.click(submitButton())
    expect(await screen.findByText('خطا یا نبودِ دسترسی برای ثبت — خطای سرور (۵۰۰)')).toBeTruthy()
    expect(engine.record).not.toHaveBeenCalled()
    expect(dialogShown()).toBe(true)
    expect(within(dialog()).getByLabelText<HTMLInputElement>('نام نیرو').value).toBe('ناصر')
  })

  it('is busy while saving and takes no second click', async () => {
    const { spies } = open()
    await screen.findByText('حسن')
    let finish: () => void = () => {}
    spies.create.mockImplementation(() => new Promise((resolve) => (finish = () => resolve({} as never))))
    await record('یک بار')
    await waitFor(() => expect(submitButton().classList.contains('ant-btn-loading')).toBe(true))
    fireEvent.click(submitButton())
    await act(async () => new Promise((r) => setTimeout(r, 50)))
    expect(spies.create).toHaveBeenCalledTimes(1)
    finish()
    expect(await screen.findByText('حضور ثبت شد')).toBeTruthy()
  })

  it('cancelling keeps the typed values for next time', async () => {
    open()
    await openDialog()
    type('نام نیرو', 'نیمه‌کاره')
    fireEvent.click(dialog().querySelector('.ant-modal-close')!)
    await waitFor(() => expect(dialogShown()).toBe(false))
    await openDialog()
    expect(within(dialog()).getByLabelText<HTMLInputElement>('نام نیرو').value).toBe('نیمه‌کاره')
  })
})
