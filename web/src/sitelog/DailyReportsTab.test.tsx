import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { buttonNamed } from '../accounts/kitTesting'
import { answered, renderRoutes } from '../accounts/testing'
import { api } from '../data/api'
import { revealInFolder, saveExport } from '../shell/desktop'
import { DailyReportsTab } from './DailyReportsTab'
import type { DailyReport } from './dailyReport'

vi.mock('../shell/desktop', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../shell/desktop')>()
  return { ...actual, saveExport: vi.fn(actual.saveExport), revealInFolder: vi.fn(async () => {}) }
})

// Jalali 1403/05/12
const TODAY = '2024-08-02'
const XLSX = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'

const SUMMARY = {
  completeness: { filled: 4, total: 6, empty: ['checklists', 'quality'] },
  attendance: { present_count: 12, total_hours: 96 },
  materials: { in_count: 3, out_count: 0 },
  photos: { count: 7 },
  safety: { events: 1, incidents: 1 },
}

function row(report_date: string, status: string, summary?: DailyReport['summary']): DailyReport {
  return { id: `r-${report_date}`, report_date, status, summary }
}

function open(reports: DailyReport[], project: () => Promise<unknown> = async () => ({ id: '5', name: 'برج یاس' })) {
  const spies = {
    reports: vi.spyOn(api, 'reports').mockImplementation(async () => reports),
    project: vi.spyOn(api, 'project').mockImplementation(project),
    compileReport: vi.spyOn(api, 'compileReport').mockResolvedValue(undefined),
    approveReport: vi.spyOn(api, 'approveReport').mockResolvedValue(undefined),
    reportPdf: vi.spyOn(api, 'reportPdf').mockResolvedValue(new Blob([new Uint8Array([0x25, 0x50])], { type: 'application/pdf' })),
    reportXlsx: vi.spyOn(api, 'reportXlsx').mockResolvedValue(new Blob([new Uint8Array([0x50, 0x4b])], { type: XLSX })),
  }
  const mounted = renderRoutes('/p/5/daily-reports', <Route path="/p/:projectId/daily-reports" element={<DailyReportsTab />} />)
  return { ...mounted, spies }
}

function card(): HTMLElement {
  return screen.getByTestId('today-report')
}

function listRows(): HTMLElement[] {
  const title = screen.getByText('گزارش‌های روزانه')
  return Array.from(title.closest('.ant-card')!.querySelectorAll<HTMLElement>('tbody tr.ant-table-row'))
}

function buttonTexts(el: HTMLElement): string[] {
  return Array.from(el.querySelectorAll('button'))
    .map((b) => b.textContent?.trim() ?? '')
    .filter((t) => t !== '')
}

vi.setConfig({ testTimeout: 15_000 })

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2024, 7, 2, 10, 0))
})

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.restoreAllMocks()
  vi.mocked(saveExport).mockClear()
  vi.mocked(revealInFolder).mockClear()
})

describe("today's report card", () => {
  it('without a report: red "ثبت نشده", no tiles, build enabled, approve disabled; building refreshes the list', async () => {
    const { spies } = open([row('2024-08-01', 'approved')])
    await waitFor(() => expect(listRows()).toHaveLength(1))
    expect(within(card()).getByText('۱۲ مرداد ۱۴۰۳')).toBeTruthy()
    expect(within(card()).getByText('ثبت نشده')).toBeTruthy()
    expect(card().querySelector('.qel-metric')).toBeNull()
    expect(card().querySelector('.qel-ring')).toBeNull()
    const build = buttonNamed('ساخت گزارش', card())
    expect(build.disabled).toBe(false)
    expect(buttonNamed('تأیید', card()).disabled).toBe(true)

    fireEvent.click(build)
    expect(await screen.findByText('گزارش امروز ساخته شد')).toBeTruthy()
    expect(spies.compileReport).toHaveBeenCalledWith('5', TODAY)
    await waitFor(() => expect(spies.reports).toHaveBeenCalledTimes(2))
  })

  it.each([
    ['draft', 'پیش‌نویس', false, false],
    ['approved', 'تأییدشده', true, true],
    ['locked', 'قفل‌شده', true, true],
  ])('a %s report shows %s; rebuild disabled %s, approve disabled %s', async (status, label, buildOff, approveOff) => {
    open([row(TODAY, status, SUMMARY)])
    expect(await within(card()).findByText(label)).toBeTruthy()
    expect(buttonNamed('به‌روزرسانی', card()).disabled).toBe(buildOff)
    expect(buttonNamed('تأیید', card()).disabled).toBe(approveOff)
  })

  it('an unknown status counts as no report', async () => {
    open([row(TODAY, 'archived')])
    await waitFor(() => expect(listRows()).toHaveLength(1))
    expect(within(card()).getByText('ثبت نشده')).toBeTruthy()
    expect(buttonNamed('ساخت گزارش', card()).disabled).toBe(false)
  })

  it('a summary gives the ring, the empty sections and the tiles', async () => {
    open([row(TODAY, 'draft', SUMMARY)])
    expect(await within(card()).findByText('چک‌لیست و کنترل کیفیت ثبت نشده')).toBeTruthy()
    expect(card().querySelector('.qel-ring-count')?.textContent).toBe('۴/۶')
    const tiles = Array.from(card().querySelectorAll('.qel-metric-label')).map((t) => t.textContent)
    expect(tiles).toEqual(['نفرات حاضر', 'ساعت کاری', 'ورود کالا', 'خروج کالا', 'تصاویر', 'رویداد HSE', 'حادثه'])
  })

  it('a completeness total of 0 shows no ring and "—" in the list', async () => {
    open([row(TODAY, 'draft', { completeness: { filled: 0, total: 0, empty: [] }, attendance: { present_count: 2 } })])
    await waitFor(() => expect(listRows()).toHaveLength(1))
    expect(card().querySelector('.qel-ring')).toBeNull()
    expect(card().querySelectorAll('.qel-metric')).toHaveLength(2)
    expect(listRows()[0]!.querySelectorAll('td')[1]!.textContent).toBe('—')
  })

  it('approves a draft; a refusal shows the server text', async () => {
    const { spies } = open([row(TODAY, 'draft', SUMMARY)])
    await within(card()).findByText('پیش‌نویس')
    fireEvent.click(buttonNamed('تأیید', card()))
    expect(await screen.findByText('گزارش تأیید شد')).toBeTruthy()
    expect(spies.approveReport).toHaveBeenCalledWith('5', TODAY)

    spies.approveReport.mockRejectedValueOnce(answered(409, 'این گزارش قفل شده است'))
    fireEvent.click(buttonNamed('تأیید', card()))
    expect(await screen.findByText('این گزارش قفل شده است')).toBeTruthy()
  })

  it('a failed build shows its label', async () => {
    const { spies } = open([])
    spies.compileReport.mockRejectedValueOnce(answered(403))
    fireEvent.click(await screen.findByText('ساخت گزارش'))
    expect(await screen.findByText('خطا یا نبودِ دسترسی برای ساخت گزارش (خطای ۴۰۳)')).toBeTruthy()
  })
})

describe('report list', () => {
  it('tags, approve buttons, completeness and summary per row', async () => {
    open([row(TODAY, 'approved', SUMMARY), row('2024-07-25', 'locked'), row('2024-07-24', 'draft', { photos: { count: 2 } })])
    await waitFor(() => expect(listRows()).toHaveLength(3))
    const [approved, locked, draft] = listRows() as [HTMLElement, HTMLElement, HTMLElement]

    expect(approved.querySelector('.ant-tag-green')?.textContent).toBe('تأییدشده')
    expect(buttonTexts(approved)).toEqual(['اکسل', 'PDF'])
    expect(within(approved).getByText('۴ از ۶ بخش')).toBeTruthy()
    expect(approved.querySelector('.ant-progress')?.getAttribute('aria-valuenow')).toBe('67')
    expect(within(approved).getByText('حضور: ۱۲ · ساعت‌کار: ۹۶ · ورود کالا: ۳ · تصاویر: ۷ · HSE: ۱')).toBeTruthy()
    expect(approved.querySelector('.ant-tag-red')?.textContent).toBe('۱ حادثه')

    // locked still reads as a draft and may be approved; the server decides
    expect(locked.querySelector('.ant-tag-orange')?.textContent).toBe('پیش‌نویس')
    expect(buttonTexts(locked)).toEqual(['تأیید', 'اکسل', 'PDF'])
    expect(locked.querySelectorAll('td')[3]!.textContent).toBe('—')

    expect(draft.querySelector('.ant-tag-orange')?.textContent).toBe('پیش‌نویس')
    expect(within(draft).getByText('حضور: ۰ · ساعت‌کار: ۰ · ورود کالا: ۰ · تصاویر: ۲')).toBeTruthy()
  })

  it("approves that row's day", async () => {
    const { spies } = open([row('2024-07-25', 'locked')])
    await waitFor(() => expect(listRows()).toHaveLength(1))
    spies.approveReport.mockRejectedValueOnce(answered(500))
    fireEvent.click(buttonNamed('تأیید', listRows()[0]))
    expect(await screen.findByText('خطا در تأیید — خطای سرور (۵۰۰)')).toBeTruthy()
    expect(spies.approveReport).toHaveBeenCalledWith('5', '2024-07-25')
  })
})

describe('exports', () => {
  it('in a browser: downloads under the Jalali file name and says so', async () => {
    const created = vi.fn((_: Blob) => 'blob:report')
    Object.assign(URL, { createObjectURL: created, revokeObjectURL: vi.fn() })
    const clicked: string[] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download)
    })
    const { spies } = open([row(TODAY, 'draft')])
    await waitFor(() => expect(listRows()).toHaveLength(1))
    await waitFor(() => expect(spies.project).toHaveBeenCalled())

    fireEvent.click(buttonNamed('اکسل', listRows()[0]))
    expect(await screen.findByText('گزارش-روزانه-۱۴۰۳-۰۵-۱۲.xlsx در پوشهٔ دانلودها ذخیره شد')).toBeTruthy()
    expect(spies.reportXlsx).toHaveBeenCalledWith('5', TODAY)
    expect(clicked).toEqual(['گزارش-روزانه-۱۴۰۳-۰۵-۱۲.xlsx'])
    expect(created.mock.calls[0]![0].type).toBe(XLSX)
    const file = vi.mocked(saveExport).mock.calls[0]![0]
    expect(file).toMatchObject({ ext: 'xlsx', day: TODAY, section: 'گزارش روزانه', mime: XLSX, projectName: 'برج یاس' })
    expect(Array.from(file.bytes)).toEqual([0x50, 0x4b])
  })

  it('inside the host: a notification with the saved path and a button that reveals the folder', async () => {
    const dir = 'سوروانل/برج یاس/گزارش روزانه'
    const path = `${dir}/گزارش-روزانه-۱۴۰۳-۰۵-۱۲.pdf`
    const fullPath = `/home/ali/Documents/${path}`
    vi.mocked(saveExport).mockResolvedValueOnce({ kind: 'saved', path, dir, fullPath })
    const { spies } = open([row(TODAY, 'approved')])
    await waitFor(() => expect(listRows()).toHaveLength(1))

    fireEvent.click(buttonNamed('PDF', listRows()[0]))
    expect(await screen.findByText('خروجی ذخیره شد')).toBeTruthy()
    // the whole path, one left-to-right run isolated inside the Persian sentence
    const shown = screen.getByText(fullPath)
    expect(shown.tagName).toBe('BDI')
    expect(shown.getAttribute('dir')).toBe('ltr')
    expect(shown.parentElement?.textContent).toBe(`فایل در ${fullPath} ذخیره شد`)
    expect(spies.reportPdf).toHaveBeenCalledWith('5', TODAY)
    expect(vi.mocked(saveExport).mock.calls[0]![0]).toMatchObject({ ext: 'pdf', mime: 'application/pdf' })

    fireEvent.click(buttonNamed('باز‌کردن پوشه'))
    await waitFor(() => expect(revealInFolder).toHaveBeenCalledWith(dir))
  })

  it('before the project has loaded the folder is named "پروژه"; a failed fetch shows its label', async () => {
    vi.mocked(saveExport).mockResolvedValueOnce({ kind: 'downloaded', name: 'x.pdf' })
    const { spies } = open([row(TODAY, 'draft')], () => new Promise(() => {}))
    await waitFor(() => expect(listRows()).toHaveLength(1))
    fireEvent.click(buttonNamed('PDF', listRows()[0]))
    await screen.findByText('x.pdf در پوشهٔ دانلودها ذخیره شد')
    expect(vi.mocked(saveExport).mock.calls[0]![0].projectName).toBe('پروژه')

    spies.reportXlsx.mockRejectedValueOnce(answered(404, 'برای این روز گزارشی نیست'))
    fireEvent.click(buttonNamed('اکسل', listRows()[0]))
    expect(await screen.findByText('برای این روز گزارشی نیست')).toBeTruthy()
    spies.reportXlsx.mockRejectedValueOnce(answered(502))
    fireEvent.click(buttonNamed('اکسل', listRows()[0]))
    expect(await screen.findByText('خطا در دریافت خروجی — خطای سرور (۵۰۲)')).toBeTruthy()
  })
})
