import { describe, expect, it } from 'vitest'
import { localToday } from '../shell/helpers'
import {
  buildButton,
  cardCanApprove,
  completenessCell,
  completenessOf,
  completenessSubtitle,
  exportNotice,
  headerFilled,
  listCanApprove,
  listTag,
  manualBody,
  manualFormOf,
  reportFileName,
  reportStatus,
  sectionLabel,
  splitLines,
  suggestedFill,
  summaryLine,
  summaryTiles,
  weatherFromService,
  type ReportSummary,
} from './dailyReport'

const FULL: ReportSummary = {
  completeness: { filled: 4, total: 6, empty: ['checklists', 'quality'] },
  attendance: { present_count: 12, total_hours: 96.5 },
  materials: { in_count: 3, out_count: 1 },
  photos: { count: 7 },
  checklists: { runs: 2, issues: 1 },
  quality: { ncrs_opened: 2 },
  safety: { events: 3, incidents: 1 },
}

describe('status table', () => {
  it.each([
    ['missing', 'missing', 'ثبت نشده', 'danger'],
    ['draft', 'draft', 'پیش‌نویس', 'warning'],
    ['approved', 'approved', 'تأییدشده', 'success'],
    ['locked', 'locked', 'قفل‌شده', 'success'],
    ['an unknown code', 'archived', 'ثبت نشده', 'danger'],
    ['an inherited name', 'toString', 'ثبت نشده', 'danger'],
    ['no code', undefined, 'ثبت نشده', 'danger'],
  ])('%s', (_, code, label, tone) => {
    const status = reportStatus(code)
    expect(status.label).toBe(label)
    expect(status.tone).toBe(tone)
  })

  it.each([
    ['missing', 'ساخت گزارش', false, false],
    ['draft', 'به‌روزرسانی', false, true],
    ['approved', 'به‌روزرسانی', true, false],
    ['locked', 'به‌روزرسانی', true, false],
  ] as const)('the card of a %s report: %s, build disabled %s, approve %s', (code, label, disabled, approve) => {
    expect(buildButton(code)).toEqual({ label, disabled })
    expect(cardCanApprove(code)).toBe(approve)
  })

  it.each([
    ['approved', 'green', 'تأییدشده', false],
    ['locked', 'orange', 'پیش‌نویس', true],
    ['draft', 'orange', 'پیش‌نویس', true],
    ['something else', 'orange', 'پیش‌نویس', true],
  ])('the list row of a %s report', (status, color, label, approve) => {
    expect(listTag(status)).toEqual({ color, label })
    expect(listCanApprove(status)).toBe(approve)
  })
})

describe('summary', () => {
  it('labels a known section and shows an unknown one as its key', () => {
    expect(sectionLabel('materials')).toBe('مصالح')
    expect(sectionLabel('equipment')).toBe('equipment')
  })

  it('subtitle names the empty sections joined as a list', () => {
    expect(completenessSubtitle(FULL)).toBe('چک‌لیست و کنترل کیفیت ثبت نشده')
    expect(completenessSubtitle({ completeness: { filled: 3, total: 6, empty: ['attendance', 'photos', 'safety'] } })).toBe(
      'حضور و غیاب، تصاویر و ایمنی ثبت نشده',
    )
    expect(completenessSubtitle({ completeness: { filled: 6, total: 6, empty: [] } })).toBeNull()
    expect(completenessSubtitle(null)).toBeNull()
  })

  it('has no ring or bar without a completeness or with a total of 0', () => {
    expect(completenessOf({ completeness: { filled: 0, total: 0, empty: [] } })).toBeNull()
    expect(completenessOf({ attendance: { present_count: 1 } })).toBeNull()
    expect(completenessCell({ completeness: { filled: 0, total: 0 } })).toBeNull()
    expect(completenessOf(FULL)).toEqual({ filled: 4, total: 6 })
  })

  it.each([
    ['4 of 6', { filled: 4, total: 6, empty: ['checklists', 'quality'] }, 67, 'warning', '۴ از ۶ بخش', 'ثبت نشده: چک‌لیست، کنترل کیفیت'],
    ['none filled', { filled: 0, total: 6, empty: ['attendance'] }, 0, 'danger', '۰ از ۶ بخش', 'ثبت نشده: حضور و غیاب'],
    ['all filled', { filled: 6, total: 6, empty: [] }, 100, 'success', '۶ از ۶ بخش', 'همهٔ بخش‌ها ثبت شده'],
  ])('bar of %s', (_, completeness, percent, tone, text, tooltip) => {
    expect(completenessCell({ completeness })).toEqual({ percent, tone, text, tooltip })
  })

  it('tiles of a full summary, in order, with the warning and danger ones', () => {
    const tiles = summaryTiles(FULL).map(({ label, value, tone }) => [label, value, tone])
    expect(tiles).toEqual([
      ['نفرات حاضر', 12, undefined],
      ['ساعت کاری', 96.5, undefined],
      ['ورود کالا', 3, undefined],
      ['خروج کالا', 1, undefined],
      ['تصاویر', 7, undefined],
      ['چک‌لیست', 2, undefined],
      ['چک‌لیست دارای ایراد', 1, 'warning'],
      ['عدم‌انطباق جدید', 2, 'warning'],
      ['رویداد HSE', 3, undefined],
      ['حادثه', 1, 'danger'],
    ])
  })

  it('tiles only for the sections present, 0 for a missing count, none for zero issues', () => {
    const tiles = summaryTiles({
      completeness: { filled: 1, total: 6 },
      attendance: { present_count: 5 },
      checklists: { runs: 0, issues: 0 },
      quality: { ncrs_opened: 0 },
    }).map(({ label, value }) => [label, value])
    expect(tiles).toEqual([
      ['نفرات حاضر', 5],
      ['ساعت کاری', 0],
      ['چک‌لیست', 0],
    ])
    expect(summaryTiles(undefined)).toEqual([])
    expect(summaryTiles({})).toEqual([])
  })

  it('list line of a full summary and of an empty one', () => {
    expect(summaryLine(FULL)).toEqual({
      text: 'حضور: ۱۲ · ساعت‌کار: ۹۶.۵ · ورود کالا: ۳ · تصاویر: ۷ · چک‌لیست: ۲ · NCR جدید: ۲ · HSE: ۳',
      incidents: 1,
    })
    expect(summaryLine({})).toEqual({ text: 'حضور: ۰ · ساعت‌کار: ۰ · ورود کالا: ۰ · تصاویر: ۰', incidents: 0 })
    expect(summaryLine(null)).toEqual({ text: '—', incidents: 0 })
  })
})

describe('days and exports', () => {
  it('the local day is padded', () => {
    expect(localToday(new Date(2024, 7, 2, 23, 59))).toBe('2024-08-02')
    expect(localToday(new Date(2026, 0, 9, 0, 1))).toBe('2026-01-09')
  })

  it.each([
    ['2024-08-02', 'xlsx', 'گزارش-روزانه-۱۴۰۳-۰۵-۱۲.xlsx'],
    ['2024-08-02', 'pdf', 'گزارش-روزانه-۱۴۰۳-۰۵-۱۲.pdf'],
    ['2026-07-07', 'pdf', 'گزارش-روزانه-۱۴۰۵-۰۴-۱۶.pdf'],
    ['not a day', 'pdf', 'گزارش-روزانه-.pdf'],
  ] as const)('file of %s as %s', (day, ext, name) => {
    expect(reportFileName(day, ext)).toBe(name)
  })

  it('a download says where it went in one line; a saved file gets a notification with its path', () => {
    expect(exportNotice({ kind: 'downloaded', name: 'گزارش-روزانه-۱۴۰۳-۰۵-۱۲.xlsx' })).toEqual({
      kind: 'message',
      text: 'گزارش-روزانه-۱۴۰۳-۰۵-۱۲.xlsx در پوشهٔ دانلودها ذخیره شد',
    })
    const dir = 'سوروانل/برج یاس/گزارش روزانه'
    const fullPath = `/home/ali/Documents/${dir}/گزارش-روزانه-۱۴۰۳-۰۵-۱۲.pdf`
    expect(exportNotice({ kind: 'saved', path: `${dir}/گزارش-روزانه-۱۴۰۳-۰۵-۱۲.pdf`, dir, fullPath })).toEqual({
      kind: 'notification',
      title: 'خروجی ذخیره شد',
      path: fullPath,
      dir,
    })
  })
})

describe('settings', () => {
  it('the header is filled when any field has text', () => {
    expect(headerFilled({ contract_no: 'ق-۱۲' })).toBe(true)
    expect(headerFilled({ client_name: '', manager_name: '  ' })).toBe(false)
    expect(headerFilled(undefined)).toBe(false)
  })

  it('lines are trimmed and blank ones dropped', () => {
    expect(splitLines('  بازدید ناظر  \n\n   \r\nبازدید کارفرما ')).toEqual(['بازدید ناظر', 'بازدید کارفرما'])
    expect(splitLines(undefined)).toEqual([])
  })

  it('the form holds the lists one a line and sends them back as lists', () => {
    const report = {
      weather: '',
      temperature: 'حداکثر ۳۰',
      site_status: 'فعال',
      next_day: ['بتن ریزی', 'قالب بندی'],
      decisions: [],
      visits: ['بازدید'],
    }
    const form = manualFormOf(report)
    expect(form).toEqual({
      weather: undefined,
      temperature: 'حداکثر ۳۰',
      site_status: 'فعال',
      next_day: 'بتن ریزی\nقالب بندی',
      decisions: '',
      visits: 'بازدید',
    })
    expect(manualBody(form)).toEqual({ ...report, weather: '' })
  })

  it('the suggestion fills only empty weather fields', () => {
    const both = { weather: 'آفتابی', temperature: 'حداکثر ۳۱ حداقل ۱۹ درجه' }
    expect(suggestedFill({}, both)).toEqual(both)
    expect(suggestedFill({ weather: 'ابری' }, both)).toEqual({ temperature: both.temperature })
    expect(suggestedFill({ weather: '' }, { weather: 'آفتابی', temperature: '' })).toEqual({ weather: 'آفتابی' })
    expect(suggestedFill({}, { weather: '', temperature: '', advisories: [] })).toEqual({})
    expect(suggestedFill({}, undefined)).toEqual({})
  })

  it('the weather counts as from the service only while the stored report has none', () => {
    const sunny = { weather: 'آفتابی' }
    expect(weatherFromService(sunny, undefined)).toBe(true)
    expect(weatherFromService(sunny, { weather: '', temperature: '' })).toBe(true)
    expect(weatherFromService(sunny, { weather: '', temperature: 'حداکثر ۲۰' })).toBe(false)
    expect(weatherFromService({ weather: '', temperature: '' }, undefined)).toBe(false)
  })
})
