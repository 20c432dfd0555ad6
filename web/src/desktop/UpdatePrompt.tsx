// Offers a found update of the desktop program once per mount; does nothing in a browser.
import { App } from 'antd'
import { useEffect, useRef } from 'react'
import { toPersianDigits } from '../data/jalali'
import { countUnsynced } from '../data/offlineStore'
import { isDesktop } from '../shell/platform'

export const UPDATE_TITLE = 'به‌روزرسانی سوروانل'
export const UPDATE_OK = 'به‌روزرسانی کن'
export const UPDATE_CANCEL = 'بعداً'
export const DOWNLOADING = 'در حال دریافت به‌روزرسانی…'
export const INSTALLING = 'در حال نصب — برنامه بسته و دوباره باز می‌شود…'
export const UPDATE_FAILED = 'به‌روزرسانی ناتمام ماند: '
export const UNKNOWN_FAILURE = 'خطای ناشناخته'

const RESTART_PROMISE = 'برنامه بسته می‌شود، به‌روزرسانی نصب می‌شود و دوباره باز می‌شود.'
const KEPT_NOTE =
  '— از بین نمی‌رود و پس از باز شدنِ دوباره ارسال می‌شود، ولی تا آن وقت همگام‌سازی متوقف است. اگر اینترنت دارید، بهتر است اول صبر کنید تا صف خالی شود.'

/** The dialog's text for an update to `version` with `count` unsent items (-1: could not count). */
export function updateContent(version: string, count: number): string {
  const ready = 'نسخهٔ' + ' ' + toPersianDigits(version) + ' ' + 'آماده است.'
  if (count === 0) return ready + ' ' + RESTART_PROMISE
  const unsent =
    count > 0
      ? toPersianDigits(count) + ' ' + 'مورد روی این دستگاه هنوز به سرور نرفته است'
      : 'ممکن است کاری روی این دستگاه هنوز به سرور نرفته باشد'
  return ready + ' ' + unsent + ' ' + KEPT_NOTE
}

type Kit = ReturnType<typeof App.useApp>
type Bridge = typeof import('./bridge')

async function install(bridge: Bridge, message: Kit['message']): Promise<void> {
  let hide = message.loading(DOWNLOADING, 0)
  let installing = false
  try {
    await bridge.downloadAndInstall((progress) => {
      if (progress?.event !== 'Finished' || installing) return
      installing = true
      hide()
      hide = message.loading(INSTALLING, 0)
    })
  } catch (failure) {
    hide()
    message.error(UPDATE_FAILED + (failure instanceof Error ? failure.message : UNKNOWN_FAILURE))
  }
}

/** Renders nothing; inside the desktop host it asks the updater once and offers what it finds. */
export function UpdatePrompt() {
  const kit = App.useApp()
  const kitRef = useRef(kit)
  kitRef.current = kit

  useEffect(() => {
    if (!isDesktop) return
    let mounted = true
    void (async () => {
      const bridge = await import('./bridge')
      const update = await bridge.checkUpdate()
      if (!mounted || !update?.available) return
      let count: number
      try {
        count = await countUnsynced()
      } catch {
        count = -1
      }
      if (!mounted) return
      const { modal, message } = kitRef.current
      modal.confirm({
        title: UPDATE_TITLE,
        content: updateContent(String(update.version ?? ''), count < 0 ? -1 : count),
        okText: UPDATE_OK,
        cancelText: UPDATE_CANCEL,
        // the confirm button stays busy until the download has ended one way or the other
        onOk: () => install(bridge, message),
      })
    })().catch(() => {
      // no endpoint, no network or a refused check: nothing to offer
    })
    return () => {
      mounted = false
    }
  }, [])

  return null
}

export default UpdatePrompt
