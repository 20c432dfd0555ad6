import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { api, type MyRole } from '../data/api'
import { choose } from './kitTesting'
import type { Invitation, Member, PermissionCatalog, Role, RoleDetail } from './records'
import { groupState, selectionChanged, toggleGroup, toggleKey } from './RolePermissionsDrawer'
import { TeamPage, nameChange, weakRoleWarning } from './TeamPage'
import { answered, renderRoutes } from './testing'

const MANAGER: MyRole = { user_id: '1', role_title: 'مدیر پروژه', permissions: ['member.read', 'member.manage'] }
const READER: MyRole = { user_id: '2', role_title: 'سرپرست', permissions: ['member.read'] }

const MEMBERS: Member[] = [
  { id: 'a', user_id: '1', display_name: 'مریم', phone: '09120000001', role_key: 'pm', status: 'active' },
  { id: 'b', user_id: '2', display_name: 'علی', phone: '', role_key: 'worker', status: 'active' },
  { id: 'c', user_id: '3', display_name: '', phone: '09120000003', role_key: 'gone', status: 'inactive' },
]
const ROLES: Role[] = [
  { key: 'pm', title: 'مدیر پروژه', is_custom: false, weak_in_package: false, effective_count: 20, masked_count: 0 },
  { key: 'worker', title: 'کارگر', is_custom: true, weak_in_package: true, effective_count: 2, masked_count: 5 },
]
const PENDING: Invitation = {
  id: 'i1',
  phone: '09125550000',
  role_key: 'worker',
  role_title: '',
  code: 'QX7K2M',
  expires_at: '2026-03-21T10:00:00Z',
  status: 'pending',
}
const ACCEPTED: Invitation = { ...PENDING, id: 'i2', phone: '09126660000', code: 'USED11', status: 'accepted' }

const CATALOG: PermissionCatalog = {
  groups: [
    { module: 'core', module_title: 'پایه', always_on: true, permissions: [{ key: 'a.read', title: 'دیدنِ الف' }, { key: 'b.read', title: 'دیدنِ ب' }] },
    { module: 'safety', module_title: 'ایمنی', always_on: false, permissions: [{ key: 'c.read', title: 'دیدنِ ج' }, { key: 'd.read', title: 'دیدنِ د' }] },
  ],
}
const WORKER: RoleDetail = { title: 'کارگر', is_custom: false, permissions: ['b.read', 'x.legacy', 'c.read'], masked_by_package: ['c.read'] }

interface Setup {
  role?: () => Promise<MyRole>
  invitations?: Invitation[]
  detail?: () => Promise<RoleDetail>
}

function open({ role = async () => MANAGER, invitations = [PENDING, ACCEPTED], detail = async () => WORKER }: Setup = {}) {
  const spies = {
    myRole: vi.spyOn(api, 'myRole').mockImplementation(role),
    listMembers: vi.spyOn(api, 'listMembers').mockResolvedValue(MEMBERS),
    listRoles: vi.spyOn(api, 'listRoles').mockResolvedValue(ROLES),
    listInvitations: vi.spyOn(api, 'listInvitations').mockResolvedValue(invitations),
    permissionCatalog: vi.spyOn(api, 'permissionCatalog').mockResolvedValue(CATALOG),
    roleDetail: vi.spyOn(api, 'roleDetail').mockImplementation(detail),
    invite: vi.spyOn(api, 'invite').mockResolvedValue({ sms_sent: true, code: 'NEW123' }),
    addMember: vi.spyOn(api, 'addMember').mockResolvedValue({}),
    revokeInvitation: vi.spyOn(api, 'revokeInvitation').mockResolvedValue({}),
    updateMember: vi.spyOn(api, 'updateMember').mockResolvedValue({}),
    setRolePermissions: vi.spyOn(api, 'setRolePermissions').mockResolvedValue({}),
  }
  const mounted = renderRoutes('/p/5/team', <Route path="/p/:projectId/team" element={<TeamPage />} />)
  return { ...mounted, spies }
}

// plain selectors: role queries over the kit's tables are slow in jsdom
function rowsOf(card: string): HTMLElement[] {
  const title = screen.getByText(card)
  return Array.from(title.closest('.ant-card')!.querySelectorAll<HTMLElement>('tbody tr.ant-table-row'))
}

async function memberRow(userId: string): Promise<HTMLElement> {
  await screen.findByText('علی')
  return rowsOf('تیم پروژه')[MEMBERS.findIndex((m) => m.user_id === userId)]!
}

function buttonsOf(el: HTMLElement): string[] {
  return Array.from(el.querySelectorAll('button'))
    .map((b) => b.textContent ?? '')
    .filter((t) => t !== '')
}

function pressIn(el: Element, text: string) {
  const button = Array.from(el.querySelectorAll('button')).find((b) => b.textContent === text)
  if (!button) throw new Error(`no button ${text}`)
  fireEvent.click(button)
}

function dialog(): HTMLElement {
  return document.querySelector<HTMLElement>('.ant-modal-wrap:not([style*="display: none"]) .ant-modal')!
}

function rootsOf(invalidate: { mock: { calls: unknown[][] } }): unknown[] {
  return invalidate.mock.calls.map(([filters]) => (filters as { queryKey?: unknown[] })?.queryKey)
}

// whole-page walks are slow when every test file runs at once
vi.setConfig({ testTimeout: 15_000 })

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('what each viewer sees', () => {
  it('a manager: own row without actions, the others with role choice and status button', async () => {
    open()
    const me = await memberRow('1')
    expect(within(me).getByText('خودتان')).toBeTruthy()
    expect(me.querySelector('.ant-select')).toBeNull()
    expect(within(me).getByText('مدیر پروژه')).toBeTruthy()

    const ali = await memberRow('2')
    expect(ali.querySelector('.ant-select')).not.toBeNull()
    expect(buttonsOf(ali)).toContain('غیرفعال‌سازی')
    const nameless = await memberRow('3')
    expect(within(nameless).getByText('نام ثبت نشده')).toBeTruthy()
    expect(within(nameless).getByText('غیرفعال')).toBeTruthy()
    expect(buttonsOf(nameless)).toContain('فعال‌سازی')

    expect(await screen.findByText('دعوت‌های در انتظار (۱)')).toBeTruthy()
    const [invitation, ...more] = rowsOf('دعوت‌های در انتظار (۱)')
    expect(more).toHaveLength(0)
    expect(within(invitation!).getByText('۰۹۱۲۵۵۵۰۰۰۰')).toBeTruthy()
    // no role title on the invitation: the project's role list names it
    expect(within(invitation!).getByText('کارگر')).toBeTruthy()
    expect(within(invitation!).getByText('QX7K2M')).toBeTruthy()
    expect(within(invitation!).getByText('۱۴۰۵/۰۱/۰۱')).toBeTruthy()
    expect(buttonsOf(invitation!)).toEqual(['ارسال دوباره', 'لغو'])

    expect(screen.getByText('نقش‌ها و حدِ دسترسی')).toBeTruthy()
    expect(screen.getByText('سفارشی')).toBeTruthy()
    expect(screen.getByText('افزودنِ عضوِ موجود')).toBeTruthy()
    expect(screen.getByText('دعوتِ همکار')).toBeTruthy()
  })

  it('a viewer without member.manage: text only, invitations without actions, no roles card', async () => {
    open({ role: async () => READER })
    const nameless = await memberRow('3')
    // no name: the phone stands as the name and again under it
    expect(within(nameless).getAllByText('۰۹۱۲۰۰۰۰۰۰۳')).toHaveLength(2)
    // a role key the project does not have shows as it is
    expect(within(nameless).getByText('gone')).toBeTruthy()
    expect(within(await memberRow('2')).getByText('کارگر')).toBeTruthy()
    for (const m of MEMBERS) expect(buttonsOf(await memberRow(m.user_id))).toEqual([])
    expect(document.querySelector('.ant-card .ant-select')).toBeNull()

    await screen.findByText('دعوت‌های در انتظار (۱)')
    expect(buttonsOf(rowsOf('دعوت‌های در انتظار (۱)')[0]!)).toEqual([])
    expect(screen.queryByText('نقش‌ها و حدِ دسترسی')).toBeNull()
    expect(screen.queryByText('دعوتِ همکار')).toBeNull()
  })

  it('without a pending invitation there is no invitations card', async () => {
    const { spies } = open({ invitations: [ACCEPTED] })
    await memberRow('1')
    await waitFor(() => expect(spies.listInvitations).toHaveBeenCalled())
    await act(async () => {})
    expect(screen.queryByText(/دعوت‌های در انتظار/)).toBeNull()
  })

  it('invitations wait for the viewer\'s role; the permission catalogue does not', async () => {
    const { spies } = open({ role: () => new Promise<MyRole>(() => {}) })
    await screen.findByText('علی')
    expect(spies.permissionCatalog).toHaveBeenCalled()
    expect(spies.listInvitations).not.toHaveBeenCalled()
  })
})

describe('member changes', () => {
  it.each<[string, string | null | undefined, string, object | null]>([
    ['the same name with spaces', 'علی', '  علی ', null],
    ['an emptied name', 'علی', '', { display_name: '' }],
    ['a new name, as typed', 'علی', ' علی رضایی ', { display_name: ' علی رضایی ' }],
    ['a first name', null, 'سارا', { display_name: 'سارا' }],
    ['spaces for no name', null, '   ', null],
  ])('%s', (_, old, typed, body) => {
    expect(nameChange(old, typed)).toStrictEqual(body)
  })

  it('a committed name, a role and a status each send one field and refresh the team', async () => {
    const { spies, queryClient } = open()
    const invalidate = vi.spyOn(queryClient, 'invalidateQueries')
    const ali = await memberRow('2')
    fireEvent.click(within(ali).getByLabelText('نوشتن نام'))
    const input = within(ali).getByLabelText<HTMLInputElement>('نوشتن نام')
    expect(input.value).toBe('علی')
    fireEvent.change(input, { target: { value: 'علی رضایی ' } })
    fireEvent.keyDown(input, { key: 'Enter', code: 'Enter', keyCode: 13 })
    expect(await screen.findByText('به‌روزرسانی شد')).toBeTruthy()
    expect(spies.updateMember).toHaveBeenLastCalledWith('5', 'b', { display_name: 'علی رضایی ' })
    expect(rootsOf(invalidate)).toEqual(expect.arrayContaining([['members', '5'], ['invitations', '5']]))

    await choose((await memberRow('2')).querySelector<HTMLElement>('.ant-select')!, 'مدیر پروژه')
    await waitFor(() => expect(spies.updateMember).toHaveBeenLastCalledWith('5', 'b', { role_key: 'pm' }))

    pressIn(await memberRow('2'), 'غیرفعال‌سازی')
    await waitFor(() => expect(spies.updateMember).toHaveBeenLastCalledWith('5', 'b', { status: 'inactive' }))
    pressIn(await memberRow('3'), 'فعال‌سازی')
    await waitFor(() => expect(spies.updateMember).toHaveBeenLastCalledWith('5', 'c', { status: 'active' }))
  })

  it('an unchanged name sends nothing; a failure shows its line', async () => {
    const { spies } = open()
    spies.updateMember.mockRejectedValue(answered(403))
    const ali = await memberRow('2')
    fireEvent.click(within(ali).getByLabelText('نوشتن نام'))
    fireEvent.change(within(ali).getByLabelText('نوشتن نام'), { target: { value: ' علی ' } })
    fireEvent.blur(within(ali).getByLabelText('نوشتن نام'))
    await act(async () => {})
    expect(spies.updateMember).not.toHaveBeenCalled()

    pressIn(await memberRow('2'), 'غیرفعال‌سازی')
    expect(await screen.findByText('خطا در به‌روزرسانی (خطای ۴۰۳)')).toBeTruthy()
  })
})

describe('the invitation dialog', () => {
  it('has the warning text of a weak role', () => {
    expect(weakRoleWarning({ key: 'w', title: 'کارگر', is_custom: false, effective_count: 2 })).toEqual({
      title: '«کارگر» با بستهٔ فعلیِ شما کارِ چندانی نمی‌تواند بکند',
      text: 'از ۲ دسترسیِ این نقش، فقط ۲ تا فعال است — بقیه در بستهٔ سازمان نیست. می‌توانید دعوت را بفرستید، ولی بهتر است اول ماژولِ لازم را در «سازمان من» روشن کنید.',
    })
  })

  it('needs phone and role; sends the phone as typed and no name when the name was left alone', async () => {
    const { spies } = open()
    spies.invite.mockResolvedValue({ sms_sent: false, code: 'K9P2QA' })
    await memberRow('1')
    pressIn(document.body, 'دعوتِ همکار')
    pressIn(dialog(), 'ارسالِ دعوت')
    expect(await within(dialog()).findByText('شماره را وارد کنید')).toBeTruthy()
    expect(within(dialog()).getByText('نقش را انتخاب کنید')).toBeTruthy()
    expect(spies.invite).not.toHaveBeenCalled()

    fireEvent.change(within(dialog()).getByLabelText('شمارهٔ موبایل'), { target: { value: '۰۹۱۲ ۵۵۵ ۰۰۰۰' } })
    await choose(within(dialog()).getByLabelText('نقش در این پروژه'), 'کارگر')
    expect(await within(dialog()).findByText('«کارگر» با بستهٔ فعلیِ شما کارِ چندانی نمی‌تواند بکند')).toBeTruthy()
    expect(within(dialog()).getByText(/^از ۷ دسترسیِ این نقش، فقط ۲ تا فعال است — /)).toBeTruthy()
    pressIn(dialog(), 'ارسالِ دعوت')
    expect(await screen.findByText('دعوت ساخته شد ولی پیامک نرفت. کد را به او بگویید: K9P2QA')).toBeTruthy()
    expect(spies.invite).toHaveBeenCalledWith('5', { phone: '۰۹۱۲ ۵۵۵ ۰۰۰۰', role_key: 'worker' })

    // sent: the next opening starts empty, without the warning
    await waitFor(() => expect(document.querySelector('.ant-modal-wrap:not([style*="display: none"])')).toBeNull())
    pressIn(document.body, 'دعوتِ همکار')
    expect(within(dialog()).getByLabelText<HTMLInputElement>('شمارهٔ موبایل').value).toBe('')
    expect(within(dialog()).queryByText(/با بستهٔ فعلیِ شما/)).toBeNull()
  })

  it('a touched name goes with the body, even emptied; an SMS sent says so', async () => {
    const { spies } = open()
    await memberRow('1')
    pressIn(document.body, 'دعوتِ همکار')
    fireEvent.change(within(dialog()).getByLabelText('شمارهٔ موبایل'), { target: { value: '09125550000' } })
    fireEvent.change(within(dialog()).getByLabelText('نام و نام خانوادگی (اختیاری)'), { target: { value: 'رضا' } })
    fireEvent.change(within(dialog()).getByLabelText('نام و نام خانوادگی (اختیاری)'), { target: { value: '' } })
    await choose(within(dialog()).getByLabelText('نقش در این پروژه'), 'مدیر پروژه')
    expect(within(dialog()).queryByText(/با بستهٔ فعلیِ شما/)).toBeNull()
    pressIn(dialog(), 'ارسالِ دعوت')
    expect(await screen.findByText('دعوت فرستاده شد — کد: NEW123')).toBeTruthy()
    expect(spies.invite).toHaveBeenCalledWith('5', { phone: '09125550000', display_name: '', role_key: 'pm' })
  })

  it('closed without sending, it keeps what was typed and warns again at once', async () => {
    const { spies } = open()
    spies.invite.mockRejectedValue(answered(400, 'شمارهٔ موبایل معتبر نیست'))
    await memberRow('1')
    pressIn(document.body, 'دعوتِ همکار')
    fireEvent.change(within(dialog()).getByLabelText('شمارهٔ موبایل'), { target: { value: '0912' } })
    await choose(within(dialog()).getByLabelText('نقش در این پروژه'), 'کارگر')
    pressIn(dialog(), 'ارسالِ دعوت')
    expect(await screen.findByText('شمارهٔ موبایل معتبر نیست')).toBeTruthy()
    fireEvent.click(dialog().querySelector('.ant-modal-close')!)
    await waitFor(() => expect(document.querySelector('.ant-modal-wrap:not([style*="display: none"])')).toBeNull())

    pressIn(document.body, 'دعوتِ همکار')
    expect(within(dialog()).getByLabelText<HTMLInputElement>('شمارهٔ موبایل').value).toBe('0912')
    expect(within(dialog()).getByText('«کارگر» با بستهٔ فعلیِ شما کارِ چندانی نمی‌تواند بکند')).toBeTruthy()
  })
})

describe('pending invitations and adding members', () => {
  it('resend sends phone and role only', async () => {
    const { spies, queryClient } = open()
    const invalidate = vi.spyOn(queryClient, 'invalidateQueries')
    await screen.findByText('دعوت‌های در انتظار (۱)')
    pressIn(rowsOf('دعوت‌های در انتظار (۱)')[0]!, 'ارسال دوباره')
    expect(await screen.findByText('دعوت فرستاده شد — کد: NEW123')).toBeTruthy()
    expect(spies.invite).toHaveBeenCalledWith('5', { phone: '09125550000', role_key: 'worker' })
    expect(rootsOf(invalidate)).toEqual(expect.arrayContaining([['members', '5'], ['invitations', '5']]))
  })

  it('cancelling asks first, then revokes that invitation', async () => {
    const { spies } = open()
    await screen.findByText('دعوت‌های در انتظار (۱)')
    pressIn(rowsOf('دعوت‌های در انتظار (۱)')[0]!, 'لغو')
    expect(await screen.findByText('این دعوت لغو شود؟')).toBeTruthy()
    expect(spies.revokeInvitation).not.toHaveBeenCalled()
    pressIn(document.querySelector('.ant-popover')!, 'لغو دعوت')
    expect(await screen.findByText('دعوت لغو شد')).toBeTruthy()
    expect(spies.revokeInvitation).toHaveBeenCalledWith('5', 'i1')
  })

  it('a refused cancellation shows its line', async () => {
    const { spies } = open()
    spies.revokeInvitation.mockRejectedValue(answered(404))
    await screen.findByText('دعوت‌های در انتظار (۱)')
    pressIn(rowsOf('دعوت‌های در انتظار (۱)')[0]!, 'لغو')
    pressIn(await screen.findByText('این دعوت لغو شود؟').then((t) => t.closest('.ant-popover')!), 'لغو دعوت')
    expect(await screen.findByText('لغو ممکن نشد (خطای ۴۰۴)')).toBeTruthy()
  })

  it('adds an existing user by the phone as typed', async () => {
    const { spies } = open()
    spies.addMember.mockRejectedValueOnce(answered(404, 'کاربری با این شماره نیست'))
    await memberRow('1')
    pressIn(document.body, 'افزودنِ عضوِ موجود')
    expect(within(dialog()).getByText('از قبل').tagName).toBe('STRONG')
    fireEvent.change(within(dialog()).getByLabelText('شمارهٔ موبایل'), { target: { value: ' 09127770000' } })
    await choose(within(dialog()).getByLabelText('نقش در این پروژه'), 'کارگر')
    pressIn(dialog(), 'افزودن')
    expect(await screen.findByText('کاربری با این شماره نیست')).toBeTruthy()
    pressIn(dialog(), 'افزودن')
    expect(await screen.findByText('عضو افزوده شد')).toBeTruthy()
    expect(spies.addMember).toHaveBeenLastCalledWith('5', { phone: ' 09127770000', role_key: 'worker' })
  })
})

describe('role permissions', () => {
  it.each<[string, string[], string[], boolean, string[]]>([
    ['ticking a half-ticked group adds the missing keys at the end', ['b', 'z'], ['a', 'b'], true, ['b', 'z', 'a']],
    ['unticking a group removes all of its keys', ['a', 'z', 'b'], ['a', 'b'], false, ['z']],
  ])('%s', (_, selection, keys, on, next) => {
    expect(toggleGroup(selection, keys, on)).toEqual(next)
  })

  it.each<[string, string[], string[], 'all' | 'some' | 'none']>([
    ['all keys, added one by one', ['b', 'a'], ['a', 'b'], 'all'],
    ['some keys', ['a'], ['a', 'b'], 'some'],
    ['none', ['z'], ['a', 'b'], 'none'],
    ['an empty group', ['a'], [], 'none'],
  ])('group state with %s', (_, selection, keys, state) => {
    expect(groupState(selection, keys)).toBe(state)
  })

  it('a key goes to the end when ticked; reordering alone is no change', () => {
    const moved = toggleKey(toggleKey(['a', 'b', 'c'], 'a', false), 'a', true)
    expect(moved).toEqual(['b', 'c', 'a'])
    expect(selectionChanged(['a', 'b', 'c'], moved)).toBe(false)
    expect(selectionChanged(['a', 'b', 'c'], ['a', 'b'])).toBe(true)
  })

  async function openDrawer() {
    await screen.findByText('نقش‌ها و حدِ دسترسی')
    pressIn(document.body, 'کارگرسفارشی')
    await screen.findByText('دسترسی‌های «کارگر»')
    return document.querySelector<HTMLElement>('.ant-drawer')!
  }

  function saveButton(drawer: HTMLElement): HTMLButtonElement {
    return Array.from(drawer.querySelectorAll('button')).find((b) => b.textContent === 'ذخیره')!
  }

  function permissionBox(drawer: HTMLElement, title: string): HTMLInputElement {
    return within(drawer).getByText(title).closest('label')!.querySelector('input')!
  }

  it('loads, shows both notices and the masked key, and saves the keys it got back, masked and unknown ones too', async () => {
    let answer: (d: RoleDetail) => void = () => {}
    const { spies, queryClient } = open({ detail: () => new Promise<RoleDetail>((resolve) => (answer = resolve)) })
    const invalidate = vi.spyOn(queryClient, 'invalidateQueries')
    await screen.findByText('نقش‌ها و حدِ دسترسی')
    pressIn(document.body, 'کارگرسفارشی')
    expect(await screen.findByText('در حال بارگذاری…')).toBeTruthy()
    expect(screen.getByText('دسترسی‌های نقش')).toBeTruthy()
    await act(async () => answer(WORKER))
    const drawer = document.querySelector<HTMLElement>('.ant-drawer')!
    expect(within(drawer).getByText('دسترسی‌های «کارگر»')).toBeTruthy()
    expect(spies.roleDetail).toHaveBeenCalledWith('5', 'worker')
    expect(within(drawer).getByText('این نقش الگوی پیش‌فرضِ سامانه است')).toBeTruthy()
    expect(within(drawer).getByText('چند دسترسی در بستهٔ کارگاه شما فعال نیست')).toBeTruthy()
    expect(within(drawer).getAllByText('در بسته نیست')).toHaveLength(1)
    expect(permissionBox(drawer, 'دیدنِ ج').checked).toBe(true)

    const save = saveButton(drawer)
    expect(save.disabled).toBe(true)
    fireEvent.click(permissionBox(drawer, 'دیدنِ د'))
    expect(save.disabled).toBe(false)
    fireEvent.click(permissionBox(drawer, 'دیدنِ د'))
    expect(save.disabled).toBe(true)

    // the core group is half ticked (only b): ticking it adds a
    const core = within(drawer).getByLabelText<HTMLInputElement>('پایه')
    expect(core.checked).toBe(false)
    fireEvent.click(core)
    expect(core.checked).toBe(true)
    // the panel did not fold
    expect(within(drawer).getByText('دیدنِ الف')).toBeTruthy()
    fireEvent.click(save)
    expect(await screen.findByText('دسترسی‌های این نقش ذخیره شد')).toBeTruthy()
    expect(spies.setRolePermissions).toHaveBeenCalledWith('5', 'worker', ['b.read', 'x.legacy', 'c.read', 'a.read'])
    expect(rootsOf(invalidate)).toEqual(
      expect.arrayContaining([['roleDetail', '5', 'worker'], ['myRole', '5'], ['roles', '5']]),
    )
    await waitFor(() => expect(screen.queryByText('دسترسی‌های «کارگر»')).toBeNull())
  })

  it('a failed save keeps the drawer and its selection; closing drops the changes', async () => {
    const { spies } = open({ detail: async () => ({ ...WORKER, is_custom: true, masked_by_package: undefined }) })
    spies.setRolePermissions.mockRejectedValue(answered(403, 'این دسترسی را خودتان ندارید'))
    let drawer = await openDrawer()
    expect(within(drawer).queryByText('این نقش الگوی پیش‌فرضِ سامانه است')).toBeNull()
    expect(within(drawer).queryByText('چند دسترسی در بستهٔ کارگاه شما فعال نیست')).toBeNull()
    // the half-ticked safety group: one click ticks all, the next clears all
    fireEvent.click(within(drawer).getByLabelText('ایمنی'))
    expect(permissionBox(drawer, 'دیدنِ د').checked).toBe(true)
    fireEvent.click(within(drawer).getByLabelText('ایمنی'))
    expect(permissionBox(drawer, 'دیدنِ ج').checked).toBe(false)
    expect(permissionBox(drawer, 'دیدنِ د').checked).toBe(false)
    fireEvent.click(saveButton(drawer))
    expect(await screen.findByText('این دسترسی را خودتان ندارید')).toBeTruthy()
    expect(spies.setRolePermissions).toHaveBeenCalledWith('5', 'worker', ['b.read', 'x.legacy'])
    expect(permissionBox(drawer, 'دیدنِ ج').checked).toBe(false)

    fireEvent.click(drawer.querySelector('.ant-drawer-close')!)
    await waitFor(() => expect(screen.queryByText('دسترسی‌های «کارگر»')).toBeNull())
    drawer = await openDrawer()
    expect(permissionBox(drawer, 'دیدنِ ج').checked).toBe(true)
    expect(saveButton(drawer).disabled).toBe(true)
  })
})
