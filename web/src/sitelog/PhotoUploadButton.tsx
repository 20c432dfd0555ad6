// A button that turns several chosen images into queued photos; the sync engine uploads them.
import { CameraOutlined } from '@ant-design/icons'
import { App, Button } from 'antd'
import { useEffect, useRef, useState } from 'react'
import { toPersianDigits } from '../data/jalali'
import { useSyncStatus } from '../data/offlineHooks'
import { queuePhotoFiles } from './queuePhotoFiles'

export const UPLOAD_ACCEPT = 'image/jpeg,image/png,image/webp'

export function queuedText(count: number): string {
  return toPersianDigits(count) + ' تصویر افزوده شد'
}

export function notQueuedText(names: readonly string[]): string {
  return 'افزوده نشد: ' + names.join('، ')
}

/**
 * Runs `onLanded` when a sync run ends well after sending something. Queued photos reach the
 * server's lists only then; asking the list again right after queuing finds nothing new.
 */
export function useAfterUploads(onLanded: () => void): void {
  const { phase, pending } = useSyncStatus()
  const latest = useRef(onLanded)
  latest.current = onLanded
  const seen = useRef({ ran: false, peak: pending })
  useEffect(() => {
    const s = seen.current
    if (phase === 'running') {
      s.ran = true
      s.peak = Math.max(s.peak, pending)
      return
    }
    const sent = phase === 'idle' && s.ran && pending < s.peak
    s.ran = false
    s.peak = pending
    if (sent) latest.current()
  }, [phase, pending])
}

export interface PhotoUploadButtonProps {
  projectId: string
  /** "YYYY-MM-DD" the photos are dated to. */
  day?: string | null
  workLogId?: string | null
  stage?: string | null
  /** Runs when at least one photo was queued. */
  onDone?: () => void
  label?: string
  disabled?: boolean
}

export function PhotoUploadButton({
  projectId,
  day,
  workLogId,
  stage,
  onDone,
  label = 'افزودن عکس',
  disabled = false,
}: PhotoUploadButtonProps) {
  const { message } = App.useApp()
  const input = useRef<HTMLInputElement>(null)
  const [busy, setBusy] = useState(false)
  const busyRef = useRef(false)

  async function queue(files: File[]): Promise<void> {
    if (files.length === 0 || busyRef.current) return
    busyRef.current = true
    setBusy(true)
    try {
      const result = await queuePhotoFiles(projectId, files, { day, workLogId, stage })
      if (result.ok > 0) message.success(queuedText(result.ok))
      if (result.failed.length > 0) message.error(notQueuedText(result.failed))
      if (result.ok > 0) onDone?.()
    } finally {
      busyRef.current = false
      setBusy(false)
    }
  }

  return (
    <>
      <input
        ref={input}
        type="file"
        multiple
        accept={UPLOAD_ACCEPT}
        hidden
        data-testid="photo-upload-input"
        onChange={(e) => {
          const files = Array.from(e.target.files ?? [])
          // the control keeps no list: the same images can be chosen again
          e.target.value = ''
          void queue(files)
        }}
      />
      <Button
        icon={<CameraOutlined />}
        loading={busy}
        disabled={disabled || busy}
        onClick={() => input.current?.click()}
      >
        {label}
      </Button>
    </>
  )
}
