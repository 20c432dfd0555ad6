// Sign-out that warns before erasing changes the server has not received yet.
import { App, Button, type ButtonProps } from 'antd'
import type { MouseEvent } from 'react'
import { toPersianDigits } from '../data/jalali'
import { logout } from '../data/logout'
import { countUnsynced } from '../data/offlineStore'

export type LogoutButtonProps = ButtonProps

/** The dialog's first sentence for N unsent items; -1 means the device could not count them. */
export function unsentSentence(n: number): string {
  return n < 0
    ? 'ممکن است کاری روی این دستگاه هنوز به سرور نرفته باشد.'
    : toPersianDigits(n) + ' ' + 'مورد روی این دستگاه هنوز به سرور نرفته است.'
}

const ERASE_WARNING =
  'با خروج، دادهٔ این دستگاه پاک می‌شود و آن موارد از بین می‌روند. اگر اینترنت دارید، اول صبر کنید تا همگام‌سازی تمام شود.'

export function LogoutButton({ children, onClick, type = 'text', ...rest }: LogoutButtonProps) {
  const { modal } = App.useApp()

  const signOut = async (event: MouseEvent<HTMLElement>) => {
    onClick?.(event as MouseEvent<HTMLButtonElement> & MouseEvent<HTMLAnchorElement>)
    const n = await countUnsynced()
    if (n === 0) {
      await logout()
      return
    }
    modal.confirm({
      title: 'خروج',
      content: unsentSentence(n) + ' ' + ERASE_WARNING,
      okText: 'خروج و پاک‌کردن',
      okButtonProps: { danger: true },
      cancelText: 'انصراف',
      // the promise keeps the confirm button busy until the device is cleared
      onOk: () => logout(),
    })
  }

  return (
    <Button type={type} {...rest} onClick={(e) => void signOut(e)}>
      {children ?? 'خروج'}
    </Button>
  )
}

export default LogoutButton
