// One request at a time per page: a second submit while one runs is dropped, and a
// failure becomes the page's one Persian error line.
import { useCallback, useRef, useState } from 'react'
import { errText } from '../data/errors'

export interface BusyRun {
  /** True while a request runs; drives the buttons' loading state. */
  busy: boolean
  /** Read synchronously, so two quick submits in one frame still see each other. */
  isBusy: () => boolean
  run: (label: string, work: () => Promise<void>) => Promise<void>
}

export function useBusyRun(showError: (text: string) => void): BusyRun {
  const [busy, setBusy] = useState(false)
  const busyRef = useRef(false)
  const isBusy = useCallback(() => busyRef.current, [])
  const run = useCallback(
    async (label: string, work: () => Promise<void>) => {
      if (busyRef.current) return
      busyRef.current = true
      setBusy(true)
      try {
        await work()
      } catch (failure) {
        showError(errText(failure, label))
      } finally {
        busyRef.current = false
        setBusy(false)
      }
    },
    [showError],
  )
  return { busy, isBusy, run }
}
