// The add-a-record dialog of a day's tab: its form, its open state and one save at a time.
import { App, Form } from 'antd'
import { useRef, useState } from 'react'
import { useBusyRun } from '../accounts/busyRun'
import type { RecordData } from '../data/offlineStore'

export const QUEUED_TEXT = 'ثبت شد — در صفِ ارسال'

/** The form's values as a record body: fields left empty are not sent. */
export function filledFields(values: object): RecordData {
  const out: RecordData = {}
  for (const [key, value] of Object.entries(values)) if (value !== undefined && value !== null) out[key] = value
  return out
}

interface DialogTexts {
  saved: string
  failed: string
}

export function useRecordDialog<F>(list: { offline: boolean; reload: () => unknown }, texts: DialogTexts) {
  const { message } = App.useApp()
  const [form] = Form.useForm<F>()
  const [open, setOpen] = useState(false)
  const { busy, run } = useBusyRun(message.error)
  // the confirmation follows the list's state when the save ends, not when it began
  const offlineRef = useRef(list.offline)
  offlineRef.current = list.offline

  /**
   * Runs the save; once it succeeds the list reloads, the dialog closes empty and says where the
   * record went, then the save's own follow-up (if it returned one) runs.
   */
  function save(work: () => Promise<(() => void) | void>): Promise<void> {
    return run(texts.failed, async () => {
      const after = await work()
      void list.reload()
      setOpen(false)
      form.resetFields()
      message.success(offlineRef.current ? QUEUED_TEXT : texts.saved)
      after?.()
    })
  }

  return { form, open, setOpen, saving: busy, save }
}
