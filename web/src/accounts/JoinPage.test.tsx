import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { takePendingInvite } from '../data/invite'
import { useSession } from '../data/session'
import { JoinPage } from './JoinPage'
import { answered, landedOn, renderRoutes } from './testing'

function open(path: string) {
  return renderRoutes(
    path,
    <>
      <Route path="/join" element={<JoinPage />} />
      <Route path="/join/:token" element={<JoinPage />} />
    </>,
  )
}

function typeCode(value: string) {
  fireEvent.change(screen.getByLabelText('کد دعوت'), { target: { value } })
  fireEvent.click(screen.getByRole('button', { name: 'پیوستن' }))
}

function signIn() {
  useSession.getState().setSession({ token: 'access-1', refresh_token: 'refresh-1', phone: '09123456789' })
}

const JOINED = [
  { project_name: 'برج الف', link: '/p/7' },
  { project_name: 'برج ب', link: '/p/9' },
]

beforeEach(() => {
  sessionStorage.clear()
  useSession.getState().clear()
})

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('typed code', () => {
  it('is redeemed upper-cased without its hyphen and spaces when signed in', async () => {
    signIn()
    const redeem = vi.spyOn(api, 'redeemInvitation').mockResolvedValue(JOINED)
    open('/join')
    typeCode(' ab-cd ۲۳ 45 ')
    expect(await landedOn()).toBe('/p/7')
    expect(redeem).toHaveBeenCalledWith({ code: 'ABCD2345' })
    expect(await screen.findByText('به پروژهٔ «برج الف» پیوستید')).toBeTruthy()
  })

  it('of 3 characters after normalisation is refused and sends nothing', async () => {
    signIn()
    const redeem = vi.spyOn(api, 'redeemInvitation')
    open('/join')
    typeCode('a-b c')
    expect(await screen.findByText('کد دعوت را کامل وارد کنید')).toBeTruthy()
    expect(redeem).not.toHaveBeenCalled()
  })

  it('is kept for after sign-in when signed out', async () => {
    const redeem = vi.spyOn(api, 'redeemInvitation')
    open('/join')
    expect(screen.getByText(/اگر وارد نشده‌اید/)).toBeTruthy()
    typeCode('abcd2345')
    expect(await landedOn()).toBe('/login')
    expect(redeem).not.toHaveBeenCalled()
    expect(takePendingInvite()).toEqual({ code: 'ABCD2345' })
  })

  it.each<[string, () => Promise<unknown>, string]>([
    ['an empty answer', async () => [], 'دعوتی برای شما پیدا نشد'],
    ['a refusal', async () => Promise.reject(answered(409)), 'پذیرشِ دعوت ممکن نشد (خطای ۴۰۹)'],
  ])('shows %s on the page and keeps the form', async (_, answer, text) => {
    signIn()
    vi.spyOn(api, 'redeemInvitation').mockImplementation(answer)
    open('/join')
    typeCode('ABCD2345')
    expect(await screen.findByText(text)).toBeTruthy()
    expect(screen.getByLabelText<HTMLInputElement>('کد دعوت').value).toBe('ABCD2345')
    expect(screen.getByRole('button', { name: 'بازگشت به پروژه‌ها' })).toBeTruthy()
  })
})

describe('invitation link', () => {
  it('signed out: stores the token as it is and shows the sign-in page', async () => {
    const redeem = vi.spyOn(api, 'redeemInvitation')
    open('/join/AbCd2345')
    expect(await landedOn()).toBe('/login')
    expect(redeem).not.toHaveBeenCalled()
    expect(takePendingInvite()).toEqual({ token: 'AbCd2345' })
  })

  it('signed in: redeems at once, once, without showing the form', async () => {
    signIn()
    let answer!: (value: unknown) => void
    const redeem = vi.spyOn(api, 'redeemInvitation').mockReturnValue(new Promise((resolve) => (answer = resolve)))
    open('/join/AbCd2345')
    expect(await screen.findByText('در حال پیوستن به پروژه…')).toBeTruthy()
    expect(screen.queryByLabelText('کد دعوت')).toBeNull()
    expect(redeem).toHaveBeenCalledWith({ token: 'AbCd2345' })

    answer(JOINED)
    expect(await landedOn()).toBe('/p/7')
    expect(redeem).toHaveBeenCalledTimes(1)
    expect(takePendingInvite()).toBeNull()
  })

  it('signed in: a failed redemption shows the error and the form', async () => {
    signIn()
    vi.spyOn(api, 'redeemInvitation').mockRejectedValue(answered(400, 'این دعوت منقضی شده است'))
    open('/join/AbCd2345')
    expect(await screen.findByText('این دعوت منقضی شده است')).toBeTruthy()
    expect(screen.getByLabelText('کد دعوت')).toBeTruthy()
    expect(screen.queryByText('در حال پیوستن به پروژه…')).toBeNull()
  })

  it('follows only a link inside the application', async () => {
    signIn()
    vi.spyOn(api, 'redeemInvitation').mockResolvedValue([{ link: '//evil.example/p/7' }])
    open('/join/AbCd2345')
    await waitFor(async () => expect(await landedOn()).toBe('/'))
    expect(await screen.findByText('به پروژهٔ «» پیوستید')).toBeTruthy()
  })
})

describe('across sign-in', () => {
  it('an invitation link opened signed out opens its project after a password sign-in', async () => {
    const { LoginPage } = await import('./LoginPage')
    vi.spyOn(api, 'passwordLogin').mockResolvedValue({ token: 'access-1', refresh_token: 'r', phone: '09123456789' })
    const redeem = vi.spyOn(api, 'redeemInvitation').mockResolvedValue(JOINED)
    renderRoutes(
      '/join/AbCd2345',
      <>
        <Route path="/join/:token" element={<JoinPage />} />
        <Route path="/login" element={<LoginPage />} />
      </>,
    )
    fireEvent.click(await screen.findByText('رمز ثابت'))
    expect(redeem).not.toHaveBeenCalled()
    fireEvent.change(screen.getByLabelText('ایمیل یا شمارهٔ موبایل'), { target: { value: '09123456789' } })
    fireEvent.change(screen.getByLabelText('رمز'), { target: { value: 'secret pass' } })
    fireEvent.click(screen.getByRole('button', { name: 'ورود' }))
    expect(await landedOn()).toBe('/p/7')
    expect(redeem).toHaveBeenCalledTimes(1)
    expect(redeem).toHaveBeenCalledWith({ token: 'AbCd2345' })
  })
})
