import 'fake-indexeddb/auto'
import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { api, type Me, type Project } from '../data/api'
import { FirstRunPage, type Credentials } from './FirstRunPage'
import type { Organisation } from './records'
import { buttonNamed, choose } from './kitTesting'
import { answered, landedOn, renderRoutes } from './testing'

// whole-page walks are slow when every test file runs at once
vi.setConfig({ testTimeout: 15_000 })

const OWNER: Organisation = { name: 'سازمانِ من', my_org_role: 'owner', my_user_id: '7', owner_user_id: '7', modules: [] }
const MEMBER: Organisation = { ...OWNER, my_org_role: 'member', owner_user_id: '3' }
const FRESH: Me = { display_name: null, phone: '09123456789', needs_onboarding: true }
const NAMED: Me = { ...FRESH, display_name: 'مریم احمدی' }
const DONE: Me = { ...NAMED, needs_onboarding: false }

interface Setup {
  org?: () => Promise<Organisation>
  projects?: () => Promise<Project[]>
  credentials?: Credentials
  me?: Me
}

const never = <T,>() => new Promise<T>(() => {})

function open({ org = async () => OWNER, projects = async () => [], credentials = { email_verified: false }, me = FRESH }: Setup = {}) {
  const order: string[] = []
  const step = <T,>(name: string, answer: T) => async () => {
    order.push(name)
    return answer
  }
  const calls = {
    updateMe: vi.spyOn(api, 'updateMe').mockImplementation(step('updateMe', DONE)),
    setPassword: vi.spyOn(api, 'setPassword').mockImplementation(step('setPassword', {})),
    onboarding: vi.spyOn(api, 'onboarding').mockImplementation(step('onboarding', { name: OWNER.name })),
    onboardingDone: vi.spyOn(api, 'onboardingDone').mockImplementation(step('onboardingDone', {})),
    requestEmailVerify: vi.spyOn(api, 'requestEmailVerify').mockResolvedValue({}),
    confirmEmail: vi.spyOn(api, 'confirmEmail').mockResolvedValue({}),
  }
  vi.spyOn(api, 'myOrg').mockImplementation(org)
  vi.spyOn(api, 'projects').mockImplementation(projects)
  vi.spyOn(api, 'credentials').mockResolvedValue(credentials)
  const meCall = vi.spyOn(api, 'me').mockResolvedValueOnce(me).mockResolvedValue(DONE)
  renderRoutes('/first-run', <Route path="/first-run" element={<FirstRunPage />} />)
  return { calls, order, meCall }
}

/** Every answer that will come has arrived. */
async function settled() {
  await waitFor(() => expect(api.me).toHaveBeenCalled())
  // The query cache hands answers to components on a later task, not a microtask.
  await act(() => new Promise((done) => setTimeout(done, 20)))
}

function type(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } })
}

function press(name: string) {
  fireEvent.click(buttonNamed(name))
}

function nothingSent(calls: ReturnType<typeof open>['calls']) {
  for (const spy of Object.values(calls)) expect(spy).not.toHaveBeenCalled()
}

async function chooseRole(title: string) {
  await choose(screen.getByLabelText('نقشِ شما در پروژه‌هایتان'), title)
}

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('the owner test', () => {
  it.each<[string, boolean, Setup]>([
    ['the owner without projects', true, {}],
    ['the owner before the project list arrived', true, { projects: never }],
    ['the owner with a project', false, { projects: async () => [{ id: '1', name: 'برج' }] }],
    ['a member of someone else\'s organisation', false, { org: async () => MEMBER }],
    ['anyone before the organisation arrived', false, { org: never }],
  ])('%s: role field and onboarding call %s', async (_, shown, setup) => {
    const { calls } = open(setup)
    await settled()
    if (shown) expect(await screen.findByLabelText('نقشِ شما در پروژه‌هایتان')).toBeTruthy()
    else expect(screen.queryByLabelText('نقشِ شما در پروژه‌هایتان')).toBeNull()

    type('نام و نام خانوادگی', 'مریم احمدی')
    press('ادامه')
    expect(await landedOn()).toBe('/')
    if (shown) expect(calls.onboarding).toHaveBeenCalledWith({ name: 'سازمانِ من', professional_role_key: 'supervisor' })
    else expect(calls.onboarding).not.toHaveBeenCalled()
  })
})

describe('saving', () => {
  it('sends each call in turn, waits for the fresh profile, then replaces the page with "/"', async () => {
    const { calls, order, meCall } = open()
    let fresh: (me: Me) => void = () => {}
    meCall.mockReturnValueOnce(new Promise<Me>((resolve) => (fresh = resolve)))
    await screen.findByLabelText('نقشِ شما در پروژه‌هایتان')
    await chooseRole('مدیر پروژه')
    type('نام و نام خانوادگی', '  مریم احمدی ')
    type('رمز (اختیاری)', 'رمزِ-امن-۱')
    press('ادامه')
    await waitFor(() => expect(meCall).toHaveBeenCalledTimes(2))
    expect(order).toEqual(['updateMe', 'setPassword', 'onboarding', 'onboardingDone'])
    await act(async () => {})
    expect(screen.queryByTestId('where')).toBeNull()
    await act(async () => fresh(DONE))
    expect(await landedOn()).toBe('/')
    expect(calls.updateMe).toHaveBeenCalledWith({ display_name: 'مریم احمدی' })
    // no current password on first run
    expect(calls.setPassword).toHaveBeenCalledWith('رمزِ-امن-۱')
    expect(calls.onboarding).toHaveBeenCalledWith({ name: 'سازمانِ من', professional_role_key: 'pm' })
  })

  it('an empty password field skips the password', async () => {
    const { order } = open({ org: async () => MEMBER })
    type('نام و نام خانوادگی', 'مریم احمدی')
    press('ادامه')
    expect(await landedOn()).toBe('/')
    expect(order).toEqual(['updateMe', 'onboardingDone'])
  })

  it.each(['updateMe', 'setPassword', 'onboarding', 'onboardingDone'] as const)(
    'a failing %s stops the sequence there; the next save repeats it from the start',
    async (failing) => {
      const { calls, order } = open()
      await screen.findByLabelText('نقشِ شما در پروژه‌هایتان')
      calls[failing].mockImplementationOnce(async () => {
        order.push(failing)
        throw answered(500)
      })
      type('نام و نام خانوادگی', 'مریم احمدی')
      type('رمز (اختیاری)', '12345678')
      press('ادامه')
      expect(await screen.findByText('ذخیره نشد — خطای سرور (۵۰۰)')).toBeTruthy()
      const all = ['updateMe', 'setPassword', 'onboarding', 'onboardingDone']
      expect(order).toEqual(all.slice(0, all.indexOf(failing) + 1))
      expect(screen.queryByTestId('where')).toBeNull()

      order.length = 0
      press('ادامه')
      expect(await landedOn()).toBe('/')
      expect(order).toEqual(all)
    },
  )

  it.each<[string, string, string]>([
    ['a name of one letter', 'م', 'نام خود را وارد کنید'],
    ['a name of spaces', '    ', 'نام خود را وارد کنید'],
    ['a password of 7 characters', 'مریم احمدی', 'رمز دست‌کم ۸ نویسه باشد'],
  ])('%s is refused and nothing is sent', async (_, name, warning) => {
    const { calls } = open()
    type('نام و نام خانوادگی', name)
    type('رمز (اختیاری)', '1234567')
    press('ادامه')
    expect(await screen.findByText(warning)).toBeTruthy()
    nothingSent(calls)
  })

  it('a warning and a failure of an earlier try close once the save leaves the page', async () => {
    const { calls } = open({ org: async () => MEMBER })
    type('نام و نام خانوادگی', 'مریم احمدی')
    type('رمز (اختیاری)', '1234567')
    press('ادامه')
    expect(await screen.findByText('رمز دست‌کم ۸ نویسه باشد')).toBeTruthy()
    calls.updateMe.mockRejectedValueOnce(answered(500))
    type('رمز (اختیاری)', '12345678')
    press('ادامه')
    expect(await screen.findByText('ذخیره نشد — خطای سرور (۵۰۰)')).toBeTruthy()
    press('ادامه')
    expect(await landedOn()).toBe('/')
    await waitFor(() => {
      expect(screen.queryByText('رمز دست‌کم ۸ نویسه باشد')).toBeNull()
      expect(screen.queryByText('ذخیره نشد — خطای سرور (۵۰۰)')).toBeNull()
    })
  })

  it('the name field starts empty even when the profile has a name', async () => {
    const { calls } = open({ me: NAMED })
    await settled()
    expect(screen.getByLabelText<HTMLInputElement>('نام و نام خانوادگی').value).toBe('')
    press('ادامه')
    expect(await screen.findByText('نام خود را وارد کنید')).toBeTruthy()
    nothingSent(calls)
  })
})

describe('the skip link', () => {
  it('without a stored name and with an empty field it asks for the name', async () => {
    const { calls } = open()
    await settled()
    press('فقط نام را ذخیره کن و بگذر')
    expect(await screen.findByText('دست‌کم نام خود را وارد کنید')).toBeTruthy()
    nothingSent(calls)
  })

  it('with a stored name and an empty field it goes on with the stored name', async () => {
    const { calls, order } = open({ me: NAMED, org: async () => MEMBER })
    await settled()
    press('فقط نام را ذخیره کن و بگذر')
    expect(await landedOn()).toBe('/')
    expect(calls.updateMe).toHaveBeenCalledWith({ display_name: 'مریم احمدی' })
    expect(order).toEqual(['updateMe', 'onboardingDone'])
  })

  it('a typed name is saved like "ادامه" does', async () => {
    const { calls } = open({ me: NAMED, org: async () => MEMBER })
    type('نام و نام خانوادگی', ' سارا ')
    press('فقط نام را ذخیره کن و بگذر')
    expect(await landedOn()).toBe('/')
    expect(calls.updateMe).toHaveBeenCalledWith({ display_name: 'سارا' })
  })
})

describe('e-mail verification', () => {
  it('sends the trimmed address, then the trimmed code; the address never goes with the save', async () => {
    const { calls } = open({ org: async () => MEMBER })
    expect(() => buttonNamed('فرستادن کدِ تأیید')).toThrow()
    type('ایمیل (اختیاری)', ' maryam@example.com ')
    press('فرستادن کدِ تأیید')
    expect(await screen.findByText('کد به ایمیل شما فرستاده شد')).toBeTruthy()
    expect(calls.requestEmailVerify).toHaveBeenCalledWith('maryam@example.com')
    expect(screen.getByLabelText<HTMLInputElement>('ایمیل (اختیاری)').disabled).toBe(true)

    type('کدِ ایمیل‌شده', ' 123456 ')
    press('تأیید')
    expect(await screen.findByText('ایمیل تأیید شد.')).toBeTruthy()
    expect(calls.confirmEmail).toHaveBeenCalledWith('123456')
    expect(screen.queryByLabelText('کدِ ایمیل‌شده')).toBeNull()

    type('نام و نام خانوادگی', 'مریم احمدی')
    press('ادامه')
    expect(await landedOn()).toBe('/')
    expect(calls.updateMe).toHaveBeenCalledWith({ display_name: 'مریم احمدی' })
  })

  it.each<[string, 'requestEmailVerify' | 'confirmEmail', string]>([
    ['sending', 'requestEmailVerify', 'فرستادن کد ممکن نشد (خطای ۴۲۹)'],
    ['confirming', 'confirmEmail', 'تأیید ایمیل ممکن نشد (خطای ۴۲۹)'],
  ])('a failure while %s shows its line and changes nothing', async (_, failing, line) => {
    const { calls } = open()
    calls[failing].mockRejectedValue(answered(429))
    type('ایمیل (اختیاری)', 'maryam@example.com')
    press('فرستادن کدِ تأیید')
    if (failing === 'confirmEmail') {
      await screen.findByLabelText('کدِ ایمیل‌شده')
      type('کدِ ایمیل‌شده', '111111')
      press('تأیید')
    }
    expect(await screen.findByText(line)).toBeTruthy()
    expect(screen.queryByText('ایمیل تأیید شد.')).toBeNull()
  })

  it('an address the account already verified shows stored and locked', async () => {
    open({ credentials: { email: 'old@example.com', email_verified: true } })
    expect(await screen.findByText('ایمیل تأیید شد.')).toBeTruthy()
    const field = screen.getByLabelText<HTMLInputElement>('ایمیل (اختیاری)')
    expect(field.value).toBe('old@example.com')
    expect(field.disabled).toBe(true)
    expect(() => buttonNamed('فرستادن کدِ تأیید')).toThrow()
  })
})
