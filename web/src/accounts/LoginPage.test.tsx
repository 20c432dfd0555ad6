import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { savePendingInvite } from '../data/invite'
import { useSession } from '../data/session'
import { openExternal } from '../shell/openExternal'
import { LoginPage } from './LoginPage'
import { PRIVACY_URL, TERMS_URL } from './signIn'
import { answered, landedOn, renderRoutes } from './testing'

vi.mock('../shell/openExternal', () => ({ openExternal: vi.fn(async () => {}) }))

const SESSION = { token: 'access-1', refresh_token: 'refresh-1', phone: '09123456789' }

function open() {
  return renderRoutes('/login', <Route path="/login" element={<LoginPage />} />)
}

function type(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } })
}

function press(name: string) {
  fireEvent.click(screen.getByRole('button', { name }))
}

function spies() {
  return {
    requestOtp: vi.spyOn(api, 'requestOtp').mockResolvedValue({}),
    verifyOtp: vi.spyOn(api, 'verifyOtp').mockResolvedValue(SESSION),
    passwordLogin: vi.spyOn(api, 'passwordLogin').mockResolvedValue(SESSION),
    requestPasswordReset: vi.spyOn(api, 'requestPasswordReset').mockResolvedValue({}),
    confirmPasswordReset: vi.spyOn(api, 'confirmPasswordReset').mockResolvedValue(SESSION),
    redeemInvitation: vi.spyOn(api, 'redeemInvitation').mockResolvedValue([]),
  }
}

function nothingSent(s: ReturnType<typeof spies>) {
  for (const spy of Object.values(s)) expect(spy).not.toHaveBeenCalled()
}

beforeEach(() => {
  sessionStorage.clear()
  useSession.getState().clear()
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('one-time code', () => {
  it('sends the normalised number, then signs in with the code and lands on the project list', async () => {
    const s = spies()
    open()
    type('شمارهٔ موبایل', '۰۹۱۲ ۳۴۵-۶۷۸۹')
    fireEvent.click(screen.getByRole('checkbox'))
    press('دریافت کد')

    expect(await screen.findByText('کد ارسال شد')).toBeTruthy()
    expect(s.requestOtp).toHaveBeenCalledWith('09123456789')
    const phone = screen.getByLabelText<HTMLInputElement>('شمارهٔ موبایل')
    expect(phone.value).toBe('09123456789')
    expect(phone.disabled).toBe(true)

    type('کد پیامک‌شده', '123456')
    press('ورود')
    expect(await landedOn()).toBe('/')
    expect(s.verifyOtp).toHaveBeenCalledWith('09123456789', '123456')
    expect(useSession.getState().token).toBe('access-1')
    expect(s.redeemInvitation).not.toHaveBeenCalled()
  })

  it.each([
    ['ten digits without the leading zero, before consent is looked at', '9123456789', false, 'شمارهٔ موبایل معتبر وارد کنید (۰۹...)'],
    ['"98" with nine digits', '98912345678', true, 'شمارهٔ موبایل معتبر وارد کنید (۰۹...)'],
    ['a valid number without consent', '09123456789', false, 'برای ادامه باید شرایط استفاده و حریم خصوصی را بپذیرید'],
  ])('refuses %s and sends nothing', async (_, typed, tick, warning) => {
    const s = spies()
    open()
    type('شمارهٔ موبایل', typed)
    if (tick) fireEvent.click(screen.getByRole('checkbox'))
    press('دریافت کد')
    expect(await screen.findByText(warning)).toBeTruthy()
    nothingSent(s)
    expect(screen.getByRole('button', { name: 'دریافت کد' })).toBeTruthy()
  })

  it('"تغییر شماره" gives the phone field back with the consent still ticked', async () => {
    const s = spies()
    open()
    type('شمارهٔ موبایل', '09123456789')
    fireEvent.click(screen.getByRole('checkbox'))
    press('دریافت کد')
    await screen.findByLabelText('کد پیامک‌شده')

    press('تغییر شماره')
    const phone = screen.getByLabelText<HTMLInputElement>('شمارهٔ موبایل')
    expect(phone.disabled).toBe(false)
    expect(phone.value).toBe('09123456789')
    expect(screen.getByRole<HTMLInputElement>('checkbox').checked).toBe(true)

    type('شمارهٔ موبایل', '09351112233')
    press('دریافت کد')
    await waitFor(() => expect(s.requestOtp).toHaveBeenCalledTimes(2))
    expect(s.requestOtp).toHaveBeenLastCalledWith('09351112233')
  })

  it('shows the server\'s reason when the code cannot be sent and stays on the phone step', async () => {
    const s = spies()
    s.requestOtp.mockRejectedValue(answered(429, 'تعداد درخواست‌ها زیاد است'))
    open()
    type('شمارهٔ موبایل', '09123456789')
    fireEvent.click(screen.getByRole('checkbox'))
    press('دریافت کد')
    expect(await screen.findByText('تعداد درخواست‌ها زیاد است')).toBeTruthy()
    expect(screen.getByLabelText<HTMLInputElement>('شمارهٔ موبایل').disabled).toBe(false)
    expect(screen.queryByLabelText('کد پیامک‌شده')).toBeNull()
  })

  it('a wrong code shows its failure line and signs nobody in', async () => {
    const s = spies()
    s.verifyOtp.mockRejectedValue(answered(400))
    open()
    type('شمارهٔ موبایل', '09123456789')
    fireEvent.click(screen.getByRole('checkbox'))
    press('دریافت کد')
    await screen.findByLabelText('کد پیامک‌شده')
    type('کد پیامک‌شده', '000000')
    press('ورود')
    expect(await screen.findByText('کد نادرست است (خطای ۴۰۰)')).toBeTruthy()
    expect(useSession.getState().token).toBeNull()
    expect((screen.getByLabelText<HTMLInputElement>('کد پیامک‌شده')).value).toBe('000000')
  })

  it('the wrong code\'s failure line closes once the right code leaves the page', async () => {
    const s = spies()
    s.verifyOtp.mockRejectedValueOnce(answered(400, 'کد نادرست است'))
    open()
    type('شمارهٔ موبایل', '09123456789')
    fireEvent.click(screen.getByRole('checkbox'))
    press('دریافت کد')
    await screen.findByLabelText('کد پیامک‌شده')
    type('کد پیامک‌شده', '000000')
    press('ورود')
    expect(await screen.findByText('کد نادرست است')).toBeTruthy()
    type('کد پیامک‌شده', '123456')
    press('ورود')
    expect(await landedOn()).toBe('/')
    await waitFor(() => expect(screen.queryByText('کد نادرست است')).toBeNull())
  })

  it('opens the site links outside the page without ticking the box', () => {
    open()
    fireEvent.click(screen.getByText('شرایط استفاده'))
    fireEvent.click(screen.getByText('حریم خصوصی'))
    expect(openExternal).toHaveBeenNthCalledWith(1, TERMS_URL)
    expect(openExternal).toHaveBeenNthCalledWith(2, PRIVACY_URL)
    expect(TERMS_URL.endsWith('/terms/')).toBe(true)
    expect(PRIVACY_URL.endsWith('/privacy/')).toBe(true)
    expect(screen.getByRole<HTMLInputElement>('checkbox').checked).toBe(false)
  })
})

describe('password', () => {
  it.each([
    ['an e-mail address as typed, only trimmed', '  Ali.Rezaei@Example.COM ', 'Ali.Rezaei@Example.COM'],
    ['a phone in Persian digits, normalised', ' ۰۹۱۲ ۳۴۵ ۶۷۸۹ ', '09123456789'],
  ])('sends %s', async (_, typed, sent) => {
    const s = spies()
    open()
    fireEvent.click(screen.getByText('رمز ثابت'))
    type('ایمیل یا شمارهٔ موبایل', typed)
    type('رمز', 'secret pass')
    press('ورود')
    expect(await landedOn()).toBe('/')
    expect(s.passwordLogin).toHaveBeenCalledWith(sent, 'secret pass')
  })

  it('opens the first project of a pending invitation after sign-in', async () => {
    const s = spies()
    s.redeemInvitation.mockResolvedValue([
      { project_name: 'برج الف', link: '/p/7' },
      { project_name: 'برج ب', link: '/p/9' },
    ])
    savePendingInvite({ token: 'ABCD2345' })
    open()
    fireEvent.click(screen.getByText('رمز ثابت'))
    type('ایمیل یا شمارهٔ موبایل', '09123456789')
    type('رمز', 'secret pass')
    press('ورود')
    expect(await landedOn()).toBe('/p/7')
    expect(s.redeemInvitation).toHaveBeenCalledWith({ token: 'ABCD2345' })
  })

  it('sends nothing with an empty identifier or password', async () => {
    const s = spies()
    open()
    fireEvent.click(screen.getByText('رمز ثابت'))
    type('رمز', 'secret pass')
    press('ورود')
    expect(await screen.findByText('ایمیل یا شماره و رمز را وارد کنید')).toBeTruthy()

    type('ایمیل یا شمارهٔ موبایل', 'ali@example.com')
    type('رمز', '')
    press('ورود')
    expect(await screen.findByText('رمز را وارد کنید')).toBeTruthy()
    nothingSent(s)
  })

  it('a refused sign-in shows its failure line and keeps the typed values', async () => {
    const s = spies()
    s.passwordLogin.mockRejectedValue(answered(400))
    open()
    fireEvent.click(screen.getByText('رمز ثابت'))
    type('ایمیل یا شمارهٔ موبایل', 'ali@example.com')
    type('رمز', 'wrong')
    press('ورود')
    expect(await screen.findByText('ورود ممکن نشد (خطای ۴۰۰)')).toBeTruthy()
    expect(screen.getByLabelText<HTMLInputElement>('ایمیل یا شمارهٔ موبایل').value).toBe('ali@example.com')
    expect(useSession.getState().token).toBeNull()
  })
})

describe('reset', () => {
  async function toConfirmStep(s: ReturnType<typeof spies>) {
    open()
    fireEvent.click(screen.getByText('رمز ثابت'))
    type('ایمیل یا شمارهٔ موبایل', '+98 912 345 6789')
    press('فراموشی رمز')
    // the identifier is shared with the password mode
    expect(screen.getByLabelText<HTMLInputElement>('ایمیل یا شمارهٔ موبایل').value).toBe('+98 912 345 6789')
    press('فرستادنِ کد')
    expect(await screen.findByText('اگر حسابی با این نشانی هست، کد فرستاده شد')).toBeTruthy()
    expect(s.requestPasswordReset).toHaveBeenCalledWith('09123456789')
    expect(screen.getByLabelText<HTMLInputElement>('ایمیل یا شمارهٔ موبایل').disabled).toBe(true)
  }

  it('refuses an empty identifier', async () => {
    const s = spies()
    open()
    fireEvent.click(screen.getByText('رمز ثابت'))
    press('فراموشی رمز')
    press('فرستادنِ کد')
    expect(await screen.findByText('ایمیل یا شمارهٔ خود را وارد کنید')).toBeTruthy()
    nothingSent(s)
  })

  it('refuses a new password of 7 characters and sends one of 8', async () => {
    const s = spies()
    await toConfirmStep(s)
    type('کد', '654321')
    type('رمزِ تازه (دست‌کم ۸ نویسه)', '1234567')
    press('ثبتِ رمز و ورود')
    expect(await screen.findByText('رمز دست‌کم ۸ نویسه باشد')).toBeTruthy()
    expect(s.confirmPasswordReset).not.toHaveBeenCalled()

    type('رمزِ تازه (دست‌کم ۸ نویسه)', '12345678')
    press('ثبتِ رمز و ورود')
    expect(await landedOn()).toBe('/')
    expect(s.confirmPasswordReset).toHaveBeenCalledWith('09123456789', '654321', '12345678')
    expect(useSession.getState().token).toBe('access-1')
  })

  it('"بازگشت به ورود" returns to the password mode, and reset starts again at its first step', async () => {
    const s = spies()
    await toConfirmStep(s)
    press('بازگشت به ورود')
    expect(screen.getByLabelText('رمز')).toBeTruthy()
    press('فراموشی رمز')
    expect(screen.getByRole('button', { name: 'فرستادنِ کد' })).toBeTruthy()
    expect(screen.queryByLabelText('کد')).toBeNull()
  })
})
