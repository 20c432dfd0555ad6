import 'fake-indexeddb/auto'
import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { api, type Me, type Project } from '../data/api'
import { ProjectsPage } from './ProjectsPage'
import { answered, landedOn, renderRoutes } from './testing'

const NAMED: Me = { display_name: 'مریم احمدی', phone: '09123456789', needs_onboarding: false }
const NAMELESS: Me = { display_name: null, phone: '09123456789', needs_onboarding: false }

function open(projects: () => Promise<Project[]>, me: Me = NAMED) {
  vi.spyOn(api, 'projects').mockImplementation(projects)
  vi.spyOn(api, 'me').mockResolvedValue(me)
  return renderRoutes('/', <Route path="/" element={<ProjectsPage />} />)
}

function dialog(): HTMLElement {
  return screen.getByRole('dialog')
}

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('project list', () => {
  it.each<[string, () => Promise<Project[]>]>([
    ['no project', async () => []],
    ['a failed list', async () => Promise.reject(new Error('Network Error'))],
  ])('%s shows the empty state with its three ways on', async (_, projects) => {
    open(projects)
    expect(await screen.findByText('هنوز پروژه‌ای ندارید')).toBeTruthy()
    expect(screen.getByRole('button', { name: /ساختِ اولین پروژه/ })).toBeTruthy()
    expect(screen.getByRole('button', { name: 'تنظیمِ سازمان و بستهٔ کاری' })).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'دعوت‌نامه دارم' }))
    expect(await landedOn()).toBe('/join')
  })

  it('lists the projects in the server\'s order with their kind and code', async () => {
    open(async () => [
      { id: '3', name: 'برج الف', mode: 'solo' },
      { id: '8', name: 'پل کابلی', mode: 'team', code: 'PK-2' },
      { id: '9', name: 'سوله', mode: 'solo', code: '' },
    ])
    await screen.findByText('برج الف')
    const rows = screen.getAllByRole('button').filter((b) => b.classList.contains('qel-row'))
    expect(rows.map((r) => r.textContent)).toEqual(['برج الفتک‌نفره', 'پل کابلیتیمی · PK-2', 'سولهتک‌نفره'])
    fireEvent.click(rows[1]!)
    expect(await landedOn()).toBe('/p/8')
  })

  it('creates a project with the name as typed and opens it', async () => {
    const projects = vi.fn(async (): Promise<Project[]> => [])
    open(projects)
    const create = vi.spyOn(api, 'createProject').mockResolvedValue({ id: '42' })
    await screen.findByText('هنوز پروژه‌ای ندارید')
    fireEvent.click(screen.getByRole('button', { name: /پروژهٔ جدید/ }))
    fireEvent.change(within(dialog()).getByLabelText('نام پروژه'), { target: { value: ' برج  ۲ ' } })
    fireEvent.click(within(dialog()).getByRole('button', { name: 'ایجاد پروژه' }))
    expect(await landedOn()).toBe('/p/42')
    expect(create).toHaveBeenCalledWith(' برج  ۲ ')
    expect(projects.mock.calls.length).toBeGreaterThanOrEqual(2)
  })

  it('a failed creation keeps the dialog open with the name', async () => {
    open(async () => [])
    vi.spyOn(api, 'createProject').mockRejectedValue(answered(500))
    await screen.findByText('هنوز پروژه‌ای ندارید')
    fireEvent.click(screen.getByRole('button', { name: /ساختِ اولین پروژه/ }))
    fireEvent.click(within(dialog()).getByRole('button', { name: 'ایجاد پروژه' }))
    expect(await within(dialog()).findByText('نام پروژه را وارد کنید')).toBeTruthy()

    fireEvent.change(within(dialog()).getByLabelText('نام پروژه'), { target: { value: 'برج' } })
    fireEvent.click(within(dialog()).getByRole('button', { name: 'ایجاد پروژه' }))
    expect(await screen.findByText('خطا در ساخت پروژه — خطای سرور (۵۰۰)')).toBeTruthy()
    expect(within(dialog()).getByLabelText<HTMLInputElement>('نام پروژه').value).toBe('برج')
  })
})

describe('display name', () => {
  it('asks a nameless user once; closed, the button shows the phone in Persian digits', async () => {
    const { queryClient } = open(async () => [], NAMELESS)
    expect(await screen.findByText('نامتان را بنویسید')).toBeTruthy()
    fireEvent.click(within(dialog()).getByRole('button', { name: 'بستن' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(screen.getByRole('button', { name: /۰۹۱۲۳۴۵۶۷۸۹/ })).toBeTruthy()

    await queryClient.refetchQueries({ queryKey: ['me'] })
    expect(screen.queryByRole('dialog')).toBeNull()
  })

  it('saves a name of spaces as null', async () => {
    const { queryClient } = open(async () => [], NAMELESS)
    const update = vi.spyOn(api, 'updateMe').mockResolvedValue(NAMELESS)
    const invalidate = vi.spyOn(queryClient, 'invalidateQueries')
    await screen.findByText('نامتان را بنویسید')
    fireEvent.change(within(dialog()).getByLabelText('نام و نام خانوادگی'), { target: { value: '   ' } })
    fireEvent.click(within(dialog()).getByRole('button', { name: 'ذخیره' }))
    expect(await screen.findByText('نامِ شما برداشته شد')).toBeTruthy()
    expect(update).toHaveBeenCalledWith({ display_name: null })
    const roots = invalidate.mock.calls.map(([filters]) => filters?.queryKey?.[0])
    expect(roots).toEqual(expect.arrayContaining(['me', 'members', 'orgMembers', 'letters']))
  })

  it('starts from the current name, sends it trimmed, and keeps the text of a dialog closed unsaved', async () => {
    open(async () => [])
    const update = vi
      .spyOn(api, 'updateMe')
      .mockRejectedValueOnce(answered(400))
      .mockResolvedValue({ ...NAMED, display_name: 'مریم رضایی' })
    fireEvent.click(await screen.findByRole('button', { name: /مریم احمدی/ }))
    expect(within(dialog()).getByText('نام من')).toBeTruthy()
    const field = () => within(dialog()).getByLabelText<HTMLInputElement>('نام و نام خانوادگی')
    expect(field().value).toBe('مریم احمدی')

    fireEvent.change(field(), { target: { value: ' مریم رضایی ' } })
    fireEvent.click(within(dialog()).getByRole('button', { name: 'ذخیره' }))
    expect(await screen.findByText('ثبتِ نام انجام نشد (خطای ۴۰۰)')).toBeTruthy()
    expect(screen.getByRole('dialog')).toBeTruthy()

    fireEvent.click(within(dialog()).getByRole('button', { name: 'بستن' }))
    fireEvent.click(screen.getByRole('button', { name: /مریم احمدی/ }))
    expect(field().value).toBe(' مریم رضایی ')
    fireEvent.click(within(dialog()).getByRole('button', { name: 'ذخیره' }))
    expect(await screen.findByText('نامِ شما «مریم رضایی» ثبت شد')).toBeTruthy()
    expect(update).toHaveBeenLastCalledWith({ display_name: 'مریم رضایی' })
  })
})
