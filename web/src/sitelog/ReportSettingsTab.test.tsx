import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { buttonNamed } from '../accounts/kitTesting'
import { answered, renderRoutes } from '../accounts/testing'
import { api, type Project } from '../data/api'
import type { DailyReport, WeatherReportFields } from './dailyReport'
import { ReportSettingsTab } from './ReportSettingsTab'

const TODAY = '2024-08-02'
const EMPTY_HEADER: Project = { id: '5', name: 'برج یاس', client_name: '', manager_name: '', contract_no: '', work_hours: '' }
const HEADER: Project = { ...EMPTY_HEADER, client_name: 'شرکت آبادگران', contract_no: 'ق-۱۲/۴۰۳' }

const REPORT: DailyReport = {
  id: 'r1',
  report_date: TODAY,
  status: 'draft',
  weather: '',
  temperature: '',
  site_status: 'فعال',
  next_day: ['بتن ریزی سقف', 'تحویل میلگرد'],
  decisions: [],
  visits: ['بازدید ناظر'],
}
const NO_WEATHER: WeatherReportFields = { weather: '', temperature: '', advisories: [] }
const SUNNY: WeatherReportFields = { weather: 'آفتابی', temperature: 'حداکثر ۳۱ حداقل ۱۹ درجه', advisories: [] }

interface Setup {
  project?: () => Promise<Project>
  report?: () => Promise<DailyReport>
  weather?: () => Promise<WeatherReportFields>
}

function open({ project = async () => EMPTY_HEADER, report = async () => REPORT, weather = async () => NO_WEATHER }: Setup = {}) {
  const spies = {
    getProject: vi.spyOn(api, 'getProject').mockImplementation(project),
    patchProject: vi.spyOn(api, 'patchProject').mockResolvedValue(undefined),
    getReport: vi.spyOn(api, 'getReport').mockImplementation(report),
    patchReport: vi.spyOn(api, 'patchReport').mockResolvedValue(undefined),
    weatherReportFields: vi.spyOn(api, 'weatherReportFields').mockImplementation(weather),
  }
  const mounted = renderRoutes(
    '/p/5/report-settings',
    <Route path="/p/:projectId/report-settings" element={<ReportSettingsTab />} />,
  )
  return { ...mounted, spies }
}

function cardOf(title: string): HTMLElement {
  return screen.getByText(title).closest<HTMLElement>('.ant-card')!
}

function field(label: string): HTMLInputElement | HTMLTextAreaElement {
  return screen.getByLabelText(label) as HTMLInputElement | HTMLTextAreaElement
}

function type(label: string, value: string): void {
  fireEvent.change(field(label), { target: { value } })
}

function setOnline(online: boolean): void {
  Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => online })
}

vi.setConfig({ testTimeout: 15_000 })

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2024, 7, 2, 10, 0))
  setOnline(true)
})

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.restoreAllMocks()
  setOnline(true)
})

describe('project header', () => {
  it('empty: the hint and the form; saving sends the four fields and shows the read-only view', async () => {
    let stored = EMPTY_HEADER
    const { spies } = open({ project: async () => stored })
    const header = cardOf('سربرگ ثابت پروژه')
    expect(within(header).getByText('یک‌بار پر می‌شود و در بالای هر برگهٔ گزارش روزانه (اکسل و PDF) چاپ می‌شود.')).toBeTruthy()
    await waitFor(() => expect(spies.getProject).toHaveBeenCalled())
    expect(within(header).queryByText('انصراف')).toBeNull()

    type('کارفرما', 'شرکت آبادگران')
    type('ساعت کاری', '۷:۳۰ صبح الی ۱۷ عصر')
    spies.patchProject.mockImplementation(async (_, body) => {
      stored = { ...stored, ...(body as Partial<Project>) }
    })
    fireEvent.click(buttonNamed('ذخیره سربرگ', header))

    expect(await screen.findByText('سربرگ پروژه ذخیره شد')).toBeTruthy()
    expect(spies.patchProject).toHaveBeenCalledWith('5', {
      client_name: 'شرکت آبادگران',
      manager_name: '',
      contract_no: '',
      work_hours: '۷:۳۰ صبح الی ۱۷ عصر',
    })
    // the project query was asked again and now has a header
    const view = await within(header).findByTestId('header-view')
    expect(view.textContent).toBe('کارفرما: شرکت آبادگرانمدیریت پروژه: —شماره قرارداد: —ساعت کاری: ۷:۳۰ صبح الی ۱۷ عصر')
  })

  it('filled: read-only until "ویرایش"; a save keeps the form open until "انصراف"', async () => {
    const { spies } = open({ project: async () => HEADER })
    const header = cardOf('سربرگ ثابت پروژه')
    await within(header).findByTestId('header-view')
    expect(within(header).queryByText('ذخیره سربرگ')).toBeNull()

    fireEvent.click(buttonNamed('ویرایش', header))
    expect(field('کارفرما').value).toBe('شرکت آبادگران')
    expect(field('شماره قرارداد').value).toBe('ق-۱۲/۴۰۳')
    type('مدیریت پروژه', 'مهندس کاظمی')
    fireEvent.click(buttonNamed('ذخیره سربرگ', header))
    await screen.findByText('سربرگ پروژه ذخیره شد')
    expect(spies.patchProject.mock.calls[0]![1]).toMatchObject({ manager_name: 'مهندس کاظمی', client_name: 'شرکت آبادگران' })
    expect(within(header).queryByTestId('header-view')).toBeNull()

    fireEvent.click(buttonNamed('انصراف', header))
    expect(within(header).getByTestId('header-view')).toBeTruthy()
    // a fresh edit starts from the stored header, not from what was typed before
    fireEvent.click(buttonNamed('ویرایش', header))
    expect(field('مدیریت پروژه').value).toBe('')
  })

  it('a failed save shows its label', async () => {
    const { spies } = open()
    spies.patchProject.mockRejectedValueOnce(answered(403))
    await waitFor(() => expect(spies.getProject).toHaveBeenCalled())
    fireEvent.click(buttonNamed('ذخیره سربرگ'))
    expect(await screen.findByText('خطا در ذخیره (خطای ۴۰۳)')).toBeTruthy()
  })
})

describe("today's manual texts", () => {
  it('loads the day and saves trimmed lines without the blank ones', async () => {
    const { spies } = open()
    await waitFor(() => expect(field('اهم فعالیت‌های روز آتی').value).toBe('بتن ریزی سقف\nتحویل میلگرد'))
    expect(spies.getReport).toHaveBeenCalledWith('5', TODAY)
    expect(field('وضعیت کارگاه').value).toBe('فعال')
    expect(field('بازدیدها و وقایع مهم').value).toBe('بازدید ناظر')

    type('بازدیدها و وقایع مهم', '  بازدید مهندس ناظر شهرداری \n\n   بازدید کارفرما  ')
    type('وضعیت جوی', 'ابری')
    fireEvent.click(buttonNamed('ذخیره گزارش امروز'))
    expect(await screen.findByText('گزارش امروز ذخیره شد')).toBeTruthy()
    expect(spies.patchReport).toHaveBeenCalledWith('5', TODAY, {
      weather: 'ابری',
      temperature: '',
      site_status: 'فعال',
      next_day: ['بتن ریزی سقف', 'تحویل میلگرد'],
      decisions: [],
      visits: ['بازدید مهندس ناظر شهرداری', 'بازدید کارفرما'],
    })
    await waitFor(() => expect(spies.getReport).toHaveBeenCalledTimes(2))
  })

  it('before today is built: fields stay empty and a save asks to build it first', async () => {
    const { spies } = open({ report: async () => Promise.reject(answered(404)) })
    await waitFor(() => expect(spies.getReport).toHaveBeenCalledTimes(1))
    spies.patchReport.mockRejectedValueOnce(answered(404))
    fireEvent.click(buttonNamed('ذخیره گزارش امروز'))
    expect(await screen.findByText('ابتدا گزارش امروز را بسازید (خطای ۴۰۴)')).toBeTruthy()
    expect(field('وضعیت کارگاه').value).toBe('')
    // asked once: no retry
    expect(spies.getReport).toHaveBeenCalledTimes(1)
  })

  it('offline: the notice shows and neither form can be saved', async () => {
    setOnline(false)
    open()
    expect(await screen.findByText('ویرایش سربرگ و متن‌های گزارش به اینترنت نیاز دارد')).toBeTruthy()
    expect(buttonNamed('ذخیره سربرگ').disabled).toBe(true)
    expect(buttonNamed('ذخیره گزارش امروز').disabled).toBe(true)
  })
})

describe('weather suggestion', () => {
  it('with no weather stored: the fields take the suggestion read-only until "ویرایش دستی"', async () => {
    open({ weather: async () => ({ weather: 'آفتابی', temperature: '', advisories: [] }) })
    expect(await screen.findByText('وضعیت جوی و دما از هواشناسی پر شده است')).toBeTruthy()
    await waitFor(() => expect(field('وضعیت جوی').value).toBe('آفتابی'))
    expect(field('وضعیت جوی').readOnly).toBe(true)
    expect(field('دمای هوا').readOnly).toBe(true)
    expect(screen.getByTestId('weather-suggestion').textContent).toBe('وضعیت جوی: آفتابی')
    expect(screen.queryByText('استفاده از این مقادیر')).toBeNull()

    fireEvent.click(buttonNamed('ویرایش دستی'))
    expect(field('وضعیت جوی').readOnly).toBe(false)
    expect(screen.queryByText('ویرایش دستی')).toBeNull()
  })

  it('with weather stored: a suggestion fills only the empty field; "استفاده از این مقادیر" replaces both', async () => {
    open({ report: async () => ({ ...REPORT, weather: 'ابری' }), weather: async () => SUNNY })
    expect(await screen.findByText('پیشنهادِ هواشناسی برای امروز')).toBeTruthy()
    await waitFor(() => expect(field('دمای هوا').value).toBe('حداکثر ۳۱ حداقل ۱۹ درجه'))
    expect(field('وضعیت جوی').value).toBe('ابری')
    expect(field('وضعیت جوی').readOnly).toBe(false)
    expect(screen.getByTestId('weather-suggestion').textContent).toBe('وضعیت جوی: آفتابی · دما: حداکثر ۳۱ حداقل ۱۹ درجه')
    expect(screen.queryByText('ویرایش دستی')).toBeNull()

    fireEvent.click(buttonNamed('استفاده از این مقادیر'))
    expect(field('وضعیت جوی').value).toBe('آفتابی')
    expect(field('دمای هوا').value).toBe('حداکثر ۳۱ حداقل ۱۹ درجه')
  })

  it('lists the advisories', async () => {
    open({
      weather: async () => ({
        ...SUNNY,
        advisories: [
          { code: 'heat', title: 'گرمای شدید', body: 'بتن ریزی در ساعات خنک' },
          { code: 'wind', title: 'باد', body: 'کار با جرثقیل متوقف شود' },
        ],
      }),
    })
    expect(await screen.findByText('هشدارهای کاریِ امروز (از هواشناسی)')).toBeTruthy()
    const lines = Array.from(screen.getByTestId('advisories').children).map((l) => l.textContent)
    expect(lines).toEqual(['گرمای شدید — بتن ریزی در ساعات خنک', 'باد — کار با جرثقیل متوقف شود'])
  })

  it('a failed or empty suggestion shows nothing and fills nothing', async () => {
    const { spies } = open({ weather: async () => Promise.reject(answered(503)) })
    await waitFor(() => expect(field('وضعیت کارگاه').value).toBe('فعال'))
    expect(spies.weatherReportFields).toHaveBeenCalledWith('5', TODAY)
    expect(spies.weatherReportFields).toHaveBeenCalledTimes(1)
    expect(screen.queryByText('پیشنهادِ هواشناسی برای امروز')).toBeNull()
    expect(screen.queryByText('وضعیت جوی و دما از هواشناسی پر شده است')).toBeNull()
    expect(field('وضعیت جوی').value).toBe('')
    expect(field('وضعیت جوی').readOnly).toBe(false)
  })
})
