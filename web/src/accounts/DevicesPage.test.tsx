import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react'
import { Route } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { logout } from '../data/logout'
import { formatDateTime } from '../shell/helpers'
import { DevicesPage, platformLabel, type DeviceSession } from './DevicesPage'
import { answered, renderRoutes } from './testing'

vi.mock('../data/logout', () => ({ logout: vi.fn(async () => {}) }))

const CREATED = '2026-03-01T08:30:00.000Z'
const USED = '2026-03-05T17:45:00.000Z'

const PHONE: DeviceSession = { id: '11', device_label: 'Safari روی آیاواس', platform: 'ios', created_at: CREATED, last_used_at: USED }
const ODD: DeviceSession = { id: '12', device_label: '', platform: 'blackberry', created_at: CREATED }

function open(sessions: () => Promise<unknown>) {
  const spy = vi.spyOn(api, 'sessions').mockImplementation(sessions)
  renderRoutes('/devices', <Route path="/devices" element={<DevicesPage />} />)
  return spy
}

async function rows(): Promise<HTMLElement[]> {
  return screen.findAllByTestId('device-row')
}

beforeEach(() => vi.mocked(logout).mockClear())

afterEach(() => {
  cleanup()
  vi.restoreAllMocks()
})

describe('platform labels', () => {
  it.each([
    ['web', 'مرورگر'],
    ['android', 'اندروید'],
    ['ios', 'آیاواس'],
    ['windows', 'ویندوز'],
    ['blackberry', 'blackberry'],
    ['toString', 'toString'],
  ])('%s -> %s', (code, label) => {
    expect(platformLabel(code)).toBe(label)
  })
})

describe('device list', () => {
  it('shows each session with its label, platform and times, and the count', async () => {
    open(async () => ({ sessions: [PHONE, ODD] }))
    const [phone, odd] = await rows()
    expect(within(phone!).getByText('آیاواس')).toBeTruthy()
    expect(phone!.textContent).toContain(
      'آخرین استفاده: ' + formatDateTime(USED) + ' · ' + 'ورود: ' + formatDateTime(CREATED),
    )
    expect(within(odd!).getByText('دستگاهِ بی‌نام')).toBeTruthy()
    expect(within(odd!).getByText('blackberry')).toBeTruthy()
    // without a last use, the sign-in time stands twice
    expect(odd!.textContent).toContain(
      'آخرین استفاده: ' + formatDateTime(CREATED) + ' · ' + 'ورود: ' + formatDateTime(CREATED),
    )
    expect(screen.getByText('۲ دستگاهِ وارد')).toBeTruthy()
  })

  it.each<[string, () => Promise<unknown>, string]>([
    ['a failed list', async () => Promise.reject(new Error('Network Error')), 'فهرستِ دستگاه‌ها دریافت نشد — این صفحه به اینترنت نیاز دارد'],
    ['no session', async () => ({ sessions: [] }), 'نشستِ فعالی یافت نشد'],
  ])('%s shows its empty state and no sign-out of all', async (_, sessions, text) => {
    open(sessions)
    expect(await screen.findByText(text)).toBeTruthy()
    expect(screen.queryByRole('button', { name: 'خروج از همهٔ دستگاه‌ها' })).toBeNull()
  })
})

describe('closing one device', () => {
  it('asks, closes that session and reloads the list', async () => {
    const sessions = open(async () => ({ sessions: [PHONE, ODD] }))
    const revoke = vi.spyOn(api, 'revokeSession').mockResolvedValue({})
    const [, odd] = await rows()
    fireEvent.click(within(odd!).getByRole('button', { name: 'خروجِ این دستگاه' }))
    const confirm = screen.getByRole('dialog')
    expect(confirm.textContent).toContain('«دستگاهِ بی‌نام» از حساب خارج می‌شود.')
    expect(confirm.textContent).toContain('تا نیم‌ساعتِ دیگر از برنامه بیرون می‌افتید.')
    fireEvent.click(within(confirm).getByRole('button', { name: 'خروجِ دستگاه' }))
    expect(await screen.findByText('نشستِ آن دستگاه بسته شد')).toBeTruthy()
    expect(revoke).toHaveBeenCalledWith('12')
    await waitFor(() => expect(sessions).toHaveBeenCalledTimes(2))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(logout).not.toHaveBeenCalled()
  })

  it('a failure keeps the confirmation open', async () => {
    open(async () => ({ sessions: [PHONE] }))
    vi.spyOn(api, 'revokeSession').mockRejectedValue(answered(404))
    const [phone] = await rows()
    fireEvent.click(within(phone!).getByRole('button', { name: 'خروجِ این دستگاه' }))
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'خروجِ دستگاه' }))
    expect(await screen.findByText('بستنِ نشست انجام نشد (خطای ۴۰۴)')).toBeTruthy()
    expect(screen.getByRole('dialog').textContent).toContain('«Safari روی آیاواس»')
  })
})

describe('signing out everywhere', () => {
  it('closes every sign-in on the server, then signs this browser out', async () => {
    open(async () => ({ sessions: [PHONE] }))
    const order: string[] = []
    vi.spyOn(api, 'logoutAll').mockImplementation(async () => void order.push('logoutAll'))
    vi.mocked(logout).mockImplementation(async () => void order.push('logout'))
    await rows()
    fireEvent.click(screen.getByRole('button', { name: 'خروج از همهٔ دستگاه‌ها' }))
    const confirm = screen.getByRole('dialog')
    expect(within(confirm).getByText('ابطال فوری نیست:').tagName).toBe('STRONG')
    fireEvent.click(within(confirm).getByRole('button', { name: 'خروج از همه' }))
    await waitFor(() => expect(order).toEqual(['logoutAll', 'logout']))
  })

  it('a failure shows its line, closes the confirmation and keeps the user signed in', async () => {
    open(async () => ({ sessions: [PHONE] }))
    vi.spyOn(api, 'logoutAll').mockRejectedValue(new Error('Network Error'))
    await rows()
    fireEvent.click(screen.getByRole('button', { name: 'خروج از همهٔ دستگاه‌ها' }))
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'خروج از همه' }))
    expect(await screen.findByText(/^نشست‌ها بسته نشدند — اتصال را بررسی کنید/)).toBeTruthy()
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(logout).not.toHaveBeenCalled()
  })
})
