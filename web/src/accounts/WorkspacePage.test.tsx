import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import type { ModuleInfo, OrgMember, Organisation } from './records'
import { WorkspacePage, nextPackage } from './WorkspacePage'
import './kitTesting'
import { answered, renderRoutes } from './testing'

const MODULES: ModuleInfo[] = [
  { key: 'core', title: 'پایه', always_on: true, permission_count: 6 },
  { key: 'safety', title: 'ایمنی', always_on: false, permission_count: 4 },
  { key: 'office', title: 'دفتر', always_on: false, permission_count: 12 },
  { key: 'plan', title: 'برنامه‌ریزی', always_on: false, permission_count: 5 },
]

// user 1 owns the organisation; 2 is an admin, 3 a member, 4 a suspended member
const MEMBERS: OrgMember[] = [
  { id: 'm1', user_id: '1', display_name: 'مالکِ سازمان', phone: '09120000001', org_role: 'owner', professional_role_key: 'pm', status: 'active' },
  { id: 'm2', user_id: '2', display_name: 'مدیرِ دوم', phone: '', org_role: 'admin', professional_role_key: 'supervisor', status: 'active' },
  { id: 'm3', user_id: '3', display_name: '', phone: '09120000003', org_role: 'member', professional_role_key: 'surveyor', status: 'active' },
  { id: 'm4', user_id: '4', display_name: null, phone: null, org_role: 'member', professional_role_key: null, status: 'suspended' },
]

function org(role: string, me: string): Organisation {
  return { name: 'آفتاب ۲', my_org_role: role, my_user_id: me, owner_user_id: '1', modules: ['safety', 'office'] }
}

function open(viewer: () => Promise<Organisation>) {
  const myOrg = vi.spyOn(api, 'myOrg').mockImplementation(viewer)
  vi.spyOn(api, 'moduleCatalog').mockResolvedValue({ modules: MODULES })
  vi.spyOn(api, 'orgMembers').mockResolvedValue(MEMBERS)
  vi.spyOn(api, 'professionalRoles').mockResolvedValue({
    roles: [
      { key: 'pm', title: 'مدیر پروژه' },
      { key: 'supervisor', title: 'سرپرست کارگاه' },
    ],
  })
  const mounted = renderRoutes('/workspace', <Route path="/workspace" element={<WorkspacePage />} />)
  return { ...mounted, myOrg }
}

async function row(userId: string): Promise<HTMLElement> {
  await screen.findByText('مدیرِ دوم')
  const index = MEMBERS.findIndex((m) => m.user_id === userId)
  return document.querySelectorAll<HTMLElement>('tbody tr.ant-table-row')[index]!
}

// plain selectors: role queries over the kit's tables are slow in jsdom
function buttonsOf(el: HTMLElement): string[] {
  return Array.from(el.querySelectorAll('button')).map((b) => b.textContent ?? '')
}

function pressIn(el: HTMLElement, text: string) {
  const button = Array.from(el.querySelectorAll('button')).find((b) => b.textContent === text)
  if (!button) throw new Error(`no button ${text}`)
  fireEvent.click(button)
}

function box(title: string): HTMLInputElement {
  return screen.getByText(title).closest('label')!.querySelector('input')!
}

// whole-page walks are slow when every test file runs at once
vi.setConfig({ testTimeout: 15_000 })

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('who may do what', () => {
  it.each<[string, Organisation, Record<string, string[] | string>]>([
    ['the owner', org('owner', '1'), { '1': 'مالک', '2': ['سلبِ مدیریت', 'تعلیق'], '3': ['مدیرِ سیستم کن', 'تعلیق'], '4': ['مدیرِ سیستم کن', 'فعال‌سازی'] }],
    ['an admin', org('admin', '2'), { '1': 'مالک', '2': 'خودتان', '3': ['تعلیق'], '4': ['فعال‌سازی'] }],
  ])('%s', async (_, viewer, expected) => {
    open(async () => viewer)
    await screen.findByText('مدیرِ دوم')
    for (const [userId, want] of Object.entries(expected)) {
      const r = await row(userId)
      if (typeof want === 'string') {
        expect(buttonsOf(r), userId).toEqual([])
        expect(within(r).getByText(want)).toBeTruthy()
      } else {
        expect(buttonsOf(r), userId).toEqual(want)
      }
    }
    expect(box('ایمنی').disabled).toBe(false)
    expect(screen.queryByText('فقط مدیرِ سیستمِ سازمان می‌تواند بسته را عوض کند.')).toBeNull()
  })

  it.each<[string, () => Promise<Organisation>, string]>([
    ['a member', async () => org('member', '3'), 'آفتاب ۲'],
    ['a failed organisation', async () => Promise.reject(answered(500)), 'سازمان من'],
  ])('%s: boxes locked with the notice, no action column', async (_, viewer, title) => {
    open(viewer)
    await screen.findByText('مدیرِ دوم')
    await act(async () => {})
    expect(screen.getByText(title)).toBeTruthy()
    expect(screen.getByText('فقط مدیرِ سیستمِ سازمان می‌تواند بسته را عوض کند.')).toBeTruthy()
    expect(box('ایمنی').disabled).toBe(true)
    expect(document.querySelectorAll('thead th')).toHaveLength(4)
    for (const m of MEMBERS) expect(buttonsOf(await row(m.user_id))).toEqual([])
  })
})

describe('the members table', () => {
  it('shows name, phone, role, professional role and status as the server has them', async () => {
    open(async () => org('member', '3'))
    expect(await screen.findByText('اعضای سازمان (۴)')).toBeTruthy()
    const [owner, admin, member, nobody] = await Promise.all(['1', '2', '3', '4'].map(row))
    // name and phone: two lines
    expect(within(owner!).getByText('مالکِ سازمان')).toBeTruthy()
    expect(within(owner!).getByText('۰۹۱۲۰۰۰۰۰۰۱')).toBeTruthy()
    expect(within(owner!).getByText('مالک (مدیر سیستم)')).toBeTruthy()
    expect(within(owner!).getByText('مدیر پروژه')).toBeTruthy()
    // a name without a phone: one line
    expect(within(admin!).getAllByText(/مدیرِ دوم/)).toHaveLength(1)
    expect(within(admin!).getByText('مدیر سیستم')).toBeTruthy()
    // no name: the phone stands in once; an unknown professional role shows its key
    expect(within(member!).getAllByText('۰۹۱۲۰۰۰۰۰۰۳')).toHaveLength(1)
    expect(within(member!).getByText('surveyor')).toBeTruthy()
    expect(within(member!).getByText('فعال')).toBeTruthy()
    // neither: "#" and the user id; no professional role
    expect(within(nobody!).getByText('#۴')).toBeTruthy()
    expect(within(nobody!).getByText('—')).toBeTruthy()
    expect(within(nobody!).getByText('معلق')).toBeTruthy()
  })
})

describe('the module package', () => {
  it.each<[string, string[], string, boolean, string[]]>([
    ['unticking', ['safety', 'office'], 'safety', false, ['office']],
    ['ticking', ['office'], 'safety', true, ['office', 'safety']],
    ['ticking a key already there', ['safety', 'office'], 'safety', true, ['office', 'safety']],
  ])('%s', (_, current, key, on, next) => {
    expect(nextPackage(current, key, on)).toEqual(next)
  })

  it('each click sends the whole list at once and refreshes the organisation and every project role', async () => {
    const { queryClient, myOrg } = open(async () => org('admin', '2'))
    const invalidate = vi.spyOn(queryClient, 'invalidateQueries')
    const setPackage = vi.spyOn(api, 'setPackage').mockResolvedValue({})
    await screen.findByText('مدیرِ دوم')
    expect(box('پایه').checked && box('پایه').disabled).toBe(true)
    expect(box('ایمنی').checked).toBe(true)
    expect(box('برنامه‌ریزی').checked).toBe(false)
    expect(screen.getByText('(۵ دسترسی)')).toBeTruthy()

    fireEvent.click(box('ایمنی'))
    expect(await screen.findByText('بستهٔ سازمان به‌روزرسانی شد')).toBeTruthy()
    expect(setPackage).toHaveBeenLastCalledWith(['office'])
    await waitFor(() => expect(myOrg).toHaveBeenCalledTimes(2))
    const keys = invalidate.mock.calls.map(([filters]) => filters?.queryKey)
    expect(keys).toEqual(expect.arrayContaining([['org'], ['myRole']]))

    // the boxes show what the server has: still ticked, since the fake server did not change
    await waitFor(() => expect(box('ایمنی').disabled).toBe(false))
    expect(box('ایمنی').checked).toBe(true)
    fireEvent.click(box('برنامه‌ریزی'))
    await waitFor(() => expect(setPackage).toHaveBeenLastCalledWith(['safety', 'office', 'plan']))
  })

  it('a refused change shows its line and keeps the server\'s boxes', async () => {
    open(async () => org('owner', '1'))
    vi.spyOn(api, 'setPackage').mockRejectedValue(answered(403))
    await screen.findByText('مدیرِ دوم')
    fireEvent.click(box('دفتر'))
    expect(await screen.findByText('تغییرِ بسته ممکن نشد (خطای ۴۰۳)')).toBeTruthy()
    expect(box('دفتر').checked).toBe(true)
  })
})

describe('member changes', () => {
  it('making an admin goes at once; suspending asks first', async () => {
    const { queryClient } = open(async () => org('owner', '1'))
    const invalidate = vi.spyOn(queryClient, 'invalidateQueries')
    const update = vi.spyOn(api, 'updateOrgMember').mockResolvedValue({})
    const member = await row('3')
    pressIn(member, 'مدیرِ سیستم کن')
    expect(await screen.findByText('به‌روزرسانی شد')).toBeTruthy()
    expect(update).toHaveBeenCalledWith('m3', { org_role: 'admin' })
    expect(invalidate.mock.calls.map(([f]) => f?.queryKey)).toContainEqual(['orgMembers'])

    pressIn(await row('2'), 'تعلیق')
    expect(await screen.findByText('این نفر معلق شود؟')).toBeTruthy()
    expect(update).toHaveBeenCalledTimes(1)
    pressIn(document.body, 'بله')
    await waitFor(() => expect(update).toHaveBeenLastCalledWith('m2', { status: 'suspended' }))

    pressIn(await row('4'), 'فعال‌سازی')
    expect(await screen.findByText('این نفر دوباره فعال شود؟')).toBeTruthy()
    pressIn(document.querySelector<HTMLElement>('.ant-popover:not(.ant-popover-hidden)')!, 'بی‌خیال')
    await act(async () => {})
    expect(update).toHaveBeenCalledTimes(2)
  })

  it('a refused change shows its line', async () => {
    open(async () => org('owner', '1'))
    vi.spyOn(api, 'updateOrgMember').mockRejectedValue(answered(409, 'مالک را نمی‌توان تغییر داد'))
    pressIn(await row('2'), 'سلبِ مدیریت')
    expect(await screen.findByText('مالک را نمی‌توان تغییر داد')).toBeTruthy()
  })
})
