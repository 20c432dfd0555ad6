// The page's half of quitting from the tray: answers the host at once, or asks first when work is unsent.
import { App } from 'antd'
import { useEffect, useRef } from 'react'
import { countUnsynced } from '../data/offlineStore'
import { isDesktop } from '../shell/platform'
import { unsentSentence } from '../shell/LogoutButton'

export const QUIT_TITLE = 'خروج از برنامه'
export const QUIT_ADVICE =
  'اگر اینترنت دارید، اول صبر کنید تا همگام‌سازی تمام شود؛ وگرنه برنامه را باز بگذارید تا با برگشتِ شبکه خودش بفرستد.'
export const QUIT_OK = 'بستنِ برنامه'
export const QUIT_CANCEL = 'انصراف'

type ModalApi = ReturnType<typeof App.useApp>['modal']
type Bridge = typeof import('./bridge')

async function unsentCount(): Promise<number> {
  try {
    return await countUnsynced()
  } catch {
    return -1
  }
}

async function answerQuit(bridge: Bridge, modal: ModalApi): Promise<void> {
  // the host's watchdog ends the program anyway when no answer arrives, so a failed emit is left alone
  const reply = (event: 'quit-confirmed' | 'quit-cancelled') => void bridge.emit(event).catch(() => {})
  const count = await unsentCount()
  if (count === 0) {
    reply(bridge.HOST_EVENTS.quitConfirmed)
    return
  }
  let answered = false
  const once = (event: 'quit-confirmed' | 'quit-cancelled') => {
    if (answered) return
    answered = true
    reply(event)
  }
  modal.confirm({
    title: QUIT_TITLE,
    content: unsentSentence(count < 0 ? -1 : count) + ' ' + QUIT_ADVICE,
    okText: QUIT_OK,
    okButtonProps: { danger: true },
    cancelText: QUIT_CANCEL,
    // no parameters: the dialog then closes by itself after either answer
    onOk: () => once(bridge.HOST_EVENTS.quitConfirmed),
    onCancel: () => once(bridge.HOST_EVENTS.quitCancelled),
    // closed in any other way: the user did not agree to quit
    afterClose: () => once(bridge.HOST_EVENTS.quitCancelled),
  })
}

/** Renders nothing; inside the desktop host it answers every "quit-requested". */
export function QuitGuard() {
  const { modal } = App.useApp()
  const modalRef = useRef(modal)
  modalRef.current = modal

  useEffect(() => {
    if (!isDesktop) return
    let mounted = true
    let stop: (() => void) | null = null
    void (async () => {
      const bridge = await import('./bridge')
      const unlisten = await bridge.listen(bridge.HOST_EVENTS.quitRequested, () => {
        void answerQuit(bridge, modalRef.current)
      })
      if (mounted) stop = unlisten
      else unlisten()
    })().catch(() => {})
    return () => {
      mounted = false
      stop?.()
    }
  }, [])

  return null
}

export default QuitGuard
