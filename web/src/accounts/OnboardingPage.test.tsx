import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'

// whole-page walks are slow when every test file runs at once
vi.setConfig({ testTimeout: 15_000 })
import { api } from '../data/api'
import { OnboardingPage, onboardingBody, type OnboardingAnswer } from './OnboardingPage'
import type { ModuleInfo, Organisation } from './records'
import { buttonNamed, choose } from './kitTesting'
import { answered, landedOn, renderRoutes } from './testing'

const OWNER: Organisation = { name: '', my_org_role: 'owner', my_user_id: '7', owner_user_id: '7', modules: [] }
const MODULES: ModuleInfo[] = [
  { key: 'core', title: 'پایه', always_on: true, permission_count: 6 },
  { key: 'safety', title: 'ایمنی و کیفیت', always_on: false, permission_count: 4 },
  { key: 'office', title: 'دفتر', always_on: false, permission_count: 12 },
]
const ROLES = [
  { key: 'supervisor', title: 'سرپرست کارگاه' },
  { key: 'pm', title: 'مدیر پروژه' },
]

function open(org: Organisation = OWNER) {
  vi.spyOn(api, 'myOrg').mockResolvedValue(org)
  vi.spyOn(api, 'moduleCatalog').mockResolvedValue({ modules: MODULES })
  vi.spyOn(api, 'professionalRoles').mockResolvedValue({ roles: ROLES })
  return renderRoutes('/onboarding', <Route path="/onboarding" element={<OnboardingPage />} />)
}

function button(name: string): HTMLButtonElement {
  return buttonNamed(name)
}

/** A whole key press, so the field takes the next one too. */
function enter(el: HTMLElement) {
  const key = { key: 'Enter', code: 'Enter', keyCode: 13 }
  fireEvent.keyDown(el, key)
  fireEvent.keyUp(el, key)
}

function boxOf(title: string): HTMLInputElement {
  return screen.getByText(title, { exact: false }).closest('label')!.querySelector('input')!
}

function field(label: string): HTMLInputElement {
  return screen.getByLabelText<HTMLInputElement>(label)
}

/** Walks the wizard to its last step, ticking the named optional modules on the way. */
async function toLastStep(ticks: string[] = []) {
  fireEvent.change(field('نامِ سازمان'), { target: { value: '  آفتاب ' } })
  fireEvent.click(button('بعدی'))
  await choose(await screen.findByLabelText('نقشِ شما'), 'مدیر پروژه')
  fireEvent.click(button('بعدی'))
  await screen.findByText('پایه')
  for (const title of ticks) fireEvent.click(boxOf(title))
  fireEvent.click(button('بعدی'))
  fireEvent.change(field('اولین پروژه'), { target: { value: ' برج یاس ' } })
}

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('the body', () => {
  it.each<[string, string[], string, object]>([
    ['no module and a project', [], 'برج', { name: 'آفتاب', professional_role_key: 'pm', first_project_name: 'برج' }],
    ['two modules', ['office', 'safety'], ' ', { name: 'آفتاب', professional_role_key: 'pm', modules: ['office', 'safety'] }],
  ])('%s', (_, modules, project, body) => {
    expect(onboardingBody(' آفتاب ', 'pm', modules, project)).toStrictEqual(body)
  })
})

describe('the steps', () => {
  it('each step goes on only when complete; back keeps every entry', async () => {
    open()
    expect(() => buttonNamed('بازگشت')).toThrow()
    fireEvent.change(field('نامِ سازمان'), { target: { value: ' آ ' } })
    expect(button('بعدی').disabled).toBe(true)
    // Enter does nothing on an incomplete step
    enter(field('نامِ سازمان'))
    expect(screen.queryByLabelText('نقشِ شما')).toBeNull()

    fireEvent.change(field('نامِ سازمان'), { target: { value: 'آفتاب' } })
    expect(button('بعدی').disabled).toBe(false)
    enter(field('نامِ سازمان'))
    expect(await screen.findByText('مدیرِ سیستمِ سازمان شمایید')).toBeTruthy()
    expect(button('بعدی').disabled).toBe(true)
    await choose(screen.getByLabelText('نقشِ شما'), 'سرپرست کارگاه')
    expect(button('بعدی').disabled).toBe(false)

    fireEvent.click(button('بازگشت'))
    expect(field('نامِ سازمان').value).toBe('آفتاب')
    fireEvent.click(button('بعدی'))
    expect(screen.getByTitle('سرپرست کارگاه')).toBeTruthy()
    fireEvent.click(button('بعدی'))

    // the package step never blocks; always-on modules are ticked and fixed
    const core = boxOf('پایه')
    expect(core.checked && core.disabled).toBe(true)
    expect(screen.getByText('ایمنی و کیفیت (۴ دسترسی)')).toBeTruthy()
    expect(screen.getByText('هیچ بستهٔ اضافه‌ای انتخاب نشده — بستهٔ کامل فعال می‌شود.')).toBeTruthy()
    fireEvent.click(boxOf('دفتر'))
    expect(screen.queryByText('هیچ بستهٔ اضافه‌ای انتخاب نشده — بستهٔ کامل فعال می‌شود.')).toBeNull()
    fireEvent.click(button('بعدی'))

    expect(button('شروعِ کار').disabled).toBe(true)
    fireEvent.change(field('اولین پروژه'), { target: { value: 'بر' } })
    expect(button('شروعِ کار').disabled).toBe(false)
  })
})

describe('finishing', () => {
  it('with no module ticked sends no modules key, then opens the new project', async () => {
    const { queryClient } = open()
    const invalidate = vi.spyOn(queryClient, 'invalidateQueries')
    const onboarding = vi.spyOn(api, 'onboarding').mockResolvedValue({ name: 'آفتاب', first_project_id: '41' })
    await toLastStep()
    fireEvent.click(button('شروعِ کار'))
    expect(await landedOn()).toBe('/p/41')
    expect(onboarding).toHaveBeenCalledWith({ name: 'آفتاب', professional_role_key: 'pm', first_project_name: 'برج یاس' })
    expect(onboarding.mock.calls[0]![0]).not.toHaveProperty('modules')
    expect(screen.getByText('«آفتاب» آماده است')).toBeTruthy()
    const roots = invalidate.mock.calls.map(([filters]) => filters?.queryKey?.[0])
    expect(roots).toEqual(expect.arrayContaining(['org', 'projects']))
  })

  it('sends the ticked modules in catalogue order; an answer without a project lands on "/"', async () => {
    open()
    const onboarding = vi.spyOn(api, 'onboarding').mockResolvedValue({ name: 'آفتاب' })
    await toLastStep(['دفتر', 'ایمنی'])
    fireEvent.click(button('شروعِ کار'))
    expect(await landedOn()).toBe('/')
    expect(onboarding).toHaveBeenCalledWith({
      name: 'آفتاب',
      professional_role_key: 'pm',
      modules: ['safety', 'office'],
      first_project_name: 'برج یاس',
    })
  })

  it('Enter twice in the project field sends one request', async () => {
    open()
    let answer: (a: OnboardingAnswer) => void = () => {}
    const onboarding = vi
      .spyOn(api, 'onboarding')
      .mockReturnValue(new Promise<OnboardingAnswer>((resolve) => (answer = resolve)) as never)
    await toLastStep()
    enter(field('اولین پروژه'))
    enter(field('اولین پروژه'))
    await act(async () => answer({ name: 'آفتاب', first_project_id: '9' }))
    expect(await landedOn()).toBe('/p/9')
    expect(onboarding).toHaveBeenCalledTimes(1)
  })

  it('a failure keeps the wizard on its last step with every entry', async () => {
    open()
    vi.spyOn(api, 'onboarding').mockRejectedValue(answered(403, 'فقط مالکِ سازمان می‌تواند'))
    await toLastStep()
    fireEvent.click(button('شروعِ کار'))
    expect(await screen.findByText('فقط مالکِ سازمان می‌تواند')).toBeTruthy()
    expect(field('اولین پروژه').value).toBe(' برج یاس ')
    fireEvent.click(button('بازگشت'))
    fireEvent.click(button('بازگشت'))
    fireEvent.click(button('بازگشت'))
    expect(field('نامِ سازمان').value).toBe('  آفتاب ')
  })
})

describe('a viewer who is not the owner', () => {
  it('is warned, but the wizard still works', async () => {
    open({ ...OWNER, my_org_role: 'admin', owner_user_id: '3' })
    expect(await screen.findByText('شما مدیرِ سیستمِ این سازمان نیستید و نمی‌توانید تنظیماتش را عوض کنید.')).toBeTruthy()
    fireEvent.change(field('نامِ سازمان'), { target: { value: 'آفتاب' } })
    expect(button('بعدی').disabled).toBe(false)
  })

  it('the owner sees no warning', async () => {
    open()
    await waitFor(() => expect(api.myOrg).toHaveBeenCalled())
    await act(async () => {})
    expect(screen.queryByText('شما مدیرِ سیستمِ این سازمان نیستید و نمی‌توانید تنظیماتش را عوض کنید.')).toBeNull()
  })
})
