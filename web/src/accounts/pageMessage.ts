// A page's own toasts: its errors and warnings close when the page is left, so a failure
// of one step never shows on the page its later success led to.
import { App } from 'antd'
import { useEffect, useMemo, useRef } from 'react'

export interface PageMessage {
  success: (text: string) => void
  error: (text: string) => void
  warning: (text: string) => void
}

let shownCount = 0

export function usePageMessage(): PageMessage {
  const { message } = App.useApp()
  const open = useRef(new Set<string>())

  useEffect(() => {
    const keys = open.current
    return () => {
      for (const key of keys) message.destroy(key)
      keys.clear()
    }
  }, [message])

  return useMemo(() => {
    const show = (type: 'error' | 'warning') => (text: string) => {
      shownCount += 1
      const key = `page-message-${shownCount}`
      open.current.add(key)
      void message.open({ type, content: text, key, onClose: () => open.current.delete(key) })
    }
    return {
      // a success may be meant for the next page (a joined project), so it stays
      success: (text: string) => void message.success(text),
      error: show('error'),
      warning: show('warning'),
    }
  }, [message])
}
