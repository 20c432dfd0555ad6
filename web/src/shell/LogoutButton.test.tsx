import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { App, ConfigProvider } from 'antd'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { logout } from '../data/logout'
import { countUnsynced } from '../data/offlineStore'
import { LogoutButton } from './LogoutButton'

vi.mock('../data/logout', () => ({ logout: vi.fn() }))
vi.mock('../data/offlineStore', () => ({ countUnsynced: vi.fn() }))

const count = vi.mocked(countUnsynced)
const signOut = vi.mocked(logout)

const WARNING =
  'با خروج، دادهٔ این دستگاه پاک می‌شود و آن موارد از بین می‌روند. اگر اینترنت دارید، اول صبر کنید تا همگام‌سازی تمام شود.'

function show(label?: string) {
  // without motion a closed dialog leaves the DOM at once
  render(
    <ConfigProvider theme={{ token: { motion: false } }}>
      <App>
        <LogoutButton>{label}</LogoutButton>
      </App>
    </ConfigProvider>,
  )
}

const dialog = () => document.querySelector('.ant-modal-confirm')

beforeEach(() => {
  count.mockReset()
  signOut.mockReset()
  signOut.mockResolvedValue(undefined)
})

afterEach(() => {
  cleanup()
  document.body.innerHTML = ''
})

describe('LogoutButton', () => {
  it('signs out at once when nothing is waiting to be sent', async () => {
    count.mockResolvedValue(0)
    show()
    fireEvent.click(screen.getByRole('button', { name: 'خروج' }))
    await waitFor(() => expect(signOut).toHaveBeenCalledTimes(1))
    expect(dialog()).toBeNull()
  })

  it.each([
    [3, '۳ مورد روی این دستگاه هنوز به سرور نرفته است.'],
    [12, '۱۲ مورد روی این دستگاه هنوز به سرور نرفته است.'],
    [-1, 'ممکن است کاری روی این دستگاه هنوز به سرور نرفته باشد.'],
  ])('with a count of %i it asks first, and confirming signs out', async (n, sentence) => {
    count.mockResolvedValue(n)
    show()
    fireEvent.click(screen.getByRole('button', { name: 'خروج' }))
    await waitFor(() => expect(dialog()).not.toBeNull())
    expect(dialog()?.querySelector('.ant-modal-confirm-content')?.textContent).toBe(sentence + ' ' + WARNING)
    expect(signOut).not.toHaveBeenCalled()

    let finish: () => void = () => {}
    signOut.mockReturnValue(new Promise<void>((resolve) => (finish = resolve)))
    const confirm = screen.getByRole('button', { name: 'خروج و پاک‌کردن' })
    fireEvent.click(confirm)
    expect(signOut).toHaveBeenCalledTimes(1)
    // busy until the device has been cleared
    await waitFor(() => expect(confirm.className).toContain('ant-btn-loading'))
    await act(async () => finish())
    await waitFor(() => expect(dialog()).toBeNull())
  })

  it('cancelling leaves the session alone', async () => {
    count.mockResolvedValue(2)
    show('خروج از حساب')
    fireEvent.click(screen.getByRole('button', { name: 'خروج از حساب' }))
    fireEvent.click(await screen.findByRole('button', { name: 'انصراف' }))
    await waitFor(() => expect(dialog()).toBeNull())
    expect(signOut).not.toHaveBeenCalled()
  })

  it('counts afresh on every click', async () => {
    count.mockResolvedValueOnce(1).mockResolvedValueOnce(0)
    show()
    const button = screen.getByRole('button', { name: 'خروج' })
    fireEvent.click(button)
    fireEvent.click(await screen.findByRole('button', { name: 'انصراف' }))
    fireEvent.click(button)
    await waitFor(() => expect(signOut).toHaveBeenCalledTimes(1))
    expect(count).toHaveBeenCalledTimes(2)
  })
})
