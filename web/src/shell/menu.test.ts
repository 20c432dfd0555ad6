import { describe, expect, it } from 'vitest'
import {
  NAV_GROUPS,
  PERMISSION_KEYS,
  activeMenuKey,
  isOfflineCapable,
  matchPalette,
  normalizeFa,
  pageTitle,
  paletteEntries,
  projectSubPath,
  visibleGroups,
} from './menu'

const menuOf = (keys: string[]) => visibleGroups(keys).map((g) => [g.label, g.items.map((i) => i.label)])

describe('visibleGroups', () => {
  it.each<[string, string[], (string | string[])[][]]>([
    ['no keys: nothing, not even the scorecard', [], []],
    ['any one key adds the scorecard', ['ticket.read'], [['اداری', ['تیکت‌ها', 'کارنامهٔ عملکرد']]]],
    [
      'hse.read alone: four items of one group, plus the scorecard',
      ['hse.read'],
      [
        ['کیفیت و ایمنی', ['HSE', 'امتیاز ایمنی', 'تجهیزات (PPE)', 'جلسات TBM']],
        ['اداری', ['کارنامهٔ عملکرد']],
      ],
    ],
    [
      'keys the menu does not use still count as keys',
      ['performance.manage', 'unknown.key'],
      [['اداری', ['کارنامهٔ عملکرد']]],
    ],
    [
      'member.read without project.manage hides the activity log',
      ['member.read'],
      [
        ['اداری', ['کارنامهٔ عملکرد']],
        ['تنظیمات', ['تیم پروژه']],
      ],
    ],
    [
      'estimate.read opens both estimate items, in table order',
      ['estimate.read', 'dashboard.read', 'finance.write'],
      [
        ['کارِ روزانه', ['داشبورد']],
        ['اجرا', ['متره و برآورد', 'تحلیل و طراحی']],
        ['اداری', ['کارنامهٔ عملکرد']],
      ],
    ],
  ])('%s', (_name, keys, expected) => {
    expect(menuOf(keys)).toEqual(expected)
  })

  it('every key shows the whole menu of 6 groups and 27 items', () => {
    const groups = visibleGroups([...PERMISSION_KEYS])
    expect(groups.map((g) => g.key)).toEqual(['daily', 'stock', 'exec', 'quality', 'office', 'settings'])
    expect(groups.flatMap((g) => g.items)).toHaveLength(27)
    expect(PERMISSION_KEYS).toHaveLength(36)
    // every key a menu item needs is one the client knows
    const known = new Set<string>(PERMISSION_KEYS)
    for (const item of NAV_GROUPS.flatMap((g) => g.items)) if (item.perm) expect(known.has(item.perm)).toBe(true)
  })
})

describe('activeMenuKey', () => {
  it.each([
    ['/p/12', '12', ''],
    ['/p/12/', '12', ''],
    ['/p/12/hse', '12', 'hse'],
    ['/p/12/hse/5', '12', 'hse'],
    ['/p/12/attendance', '12', 'daily-reports'],
    ['/p/12/work-log', '12', 'daily-reports'],
    ['/p/12/report-settings', '12', 'daily-reports'],
    ['/p/12/today-photos', '12', 'daily-reports'],
    ['/p/12/daily-reports', '12', 'daily-reports'],
    ['/p/12/estimate-analysis', '12', 'estimate-analysis'],
    ['/p/3/p/3/tasks', '3', 'p'],
  ])('%s in project %s -> "%s"', (path, id, key) => {
    expect(activeMenuKey(path, id)).toBe(key)
  })
})

describe('needs-internet notice per page', () => {
  it.each([
    ['/p/7', false, 'داشبورد'],
    ['/p/7/attendance', true, 'این بخش'],
    ['/p/7/work-log', true, 'خلاصه عملیات روزانه'],
    ['/p/7/hse/12', true, 'این بخش'],
    ['/p/7/hsex', false, 'این بخش'],
    ['/p/7/today-photos', false, 'این بخش'],
    ['/p/7/estimate-analysis', false, 'این بخش'],
    ['/p/7/quotations', false, 'استعلام بها'],
    ['/p/7/contracts', false, 'پیمانکاران و قراردادها'],
    ['/p/7/report-settings', false, 'سربرگ و متن‌های گزارش'],
  ])('%s: offline-capable %s, named "%s"', (path, capable, title) => {
    const sub = projectSubPath(path, '7')
    expect(isOfflineCapable(sub)).toBe(capable)
    expect(pageTitle(sub)).toBe(title)
  })

  it('an inherited object key is no page title', () => {
    expect(pageTitle('constructor')).toBe('این بخش')
  })
})

describe('command palette', () => {
  const allKeys = [...PERMISSION_KEYS]
  const projects = [
    { id: 4, name: 'برج یاس' },
    { id: '9', name: 'پل شمالی' },
  ]
  const labels = (query: string, keys: string[] = allKeys, open = '4') =>
    matchPalette(paletteEntries(keys, open, projects), query).map((e) => e.label)

  it('lists the menu, the other projects and the all-projects entry, in that order', () => {
    const entries = paletteEntries(['hse.read'], '4', projects)
    expect(entries.map((e) => [e.key, e.to, e.hint])).toEqual([
      ['m:hse', '/p/4/hse', 'کیفیت و ایمنی'],
      ['m:safety-score', '/p/4/safety-score', 'کیفیت و ایمنی'],
      ['m:ppe', '/p/4/ppe', 'کیفیت و ایمنی'],
      ['m:tbm', '/p/4/tbm', 'کیفیت و ایمنی'],
      ['m:performance', '/p/4/performance', 'اداری'],
      // the open project (a number on the wire, text in the route) is left out
      ['p:9', '/p/9', 'پروژه'],
      ['all-projects', '/', 'پروژه'],
    ])
    expect(paletteEntries(['dashboard.read'], '4', [])[0]?.to).toBe('/p/4')
  })

  it.each([
    ['a zero-width non-joiner inside a word', 'گزا\u200Cرش روزانه'],
    ['extra spaces', '  گزارش   روزانه '],
  ])('finds the daily report typed with %s', (_name, query) => {
    expect(labels(query)[0]).toBe('گزارش روزانه')
  })

  it('finds a label typed with Arabic kaf and yeh', () => {
    expect(labels('\u0643نترل \u0643\u064Aف\u064Aت')).toEqual(['کنترل کیفیت'])
  })

  it('matches a spaced query against labels without spaces', () => {
    expect(labels('چک لیست')).toEqual(['چک‌لیست‌ها'])
  })

  it('ranks a label match ahead of hint matches, keeping menu order among equals', () => {
    expect(labels('ایمنی')).toEqual([
      'امتیاز ایمنی',
      'HSE',
      'کنترل کیفیت',
      'چک‌لیست‌ها',
      'تجهیزات (PPE)',
      'جلسات TBM',
    ])
    expect(labels('پروژه')).toEqual(['تیم پروژه', 'همهٔ پروژه‌ها', 'پل شمالی'])
  })

  it('scores a label prefix first and requires every word', () => {
    expect(labels('تیک')).toEqual(['تیکت‌ها'])
    expect(labels('جلسات')).toEqual(['جلسات TBM', 'جلسات'])
    expect(labels('جلسات tbm')).toEqual(['جلسات TBM'])
    expect(labels('نامه چیزدیگر')).toEqual([])
  })

  it('an empty query lists everything unchanged', () => {
    expect(labels('   ')).toHaveLength(27 + 2)
  })

  it('normalizeFa folds letters, marks and spacing', () => {
    expect(normalizeFa(' كتابخانۀ\u200F  عمومي ')).toBe('کتابخانه عمومی')
    expect(normalizeFa('مَدرسة')).toBe('مدرسه')
    expect(normalizeFa('HSE')).toBe('hse')
  })
})
