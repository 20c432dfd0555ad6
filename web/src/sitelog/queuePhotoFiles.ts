// Turns chosen image files into queued photos; the sync engine uploads them when it can.
import { syncEngine } from '../data/sync'
import { compressImage } from './compressImage'

export interface QueuePhotoOptions {
  stage?: string | null
  /** The work-log line the photos belong to; such photos go into that day's report. */
  workLogId?: string | null
  /** ISO day "YYYY-MM-DD" the photos are dated to. */
  day?: string | null
}

export interface QueuePhotoResult {
  ok: number
  /** Names of the files that were not queued, in the order given. */
  failed: string[]
}

export async function queuePhotoFiles(
  projectId: string,
  files: readonly File[],
  options: QueuePhotoOptions = {},
): Promise<QueuePhotoResult> {
  let ok = 0
  const failed: string[] = []
  // one at a time, in order: each capture asks for a sync and the queue keeps the order given
  for (const file of files) {
    try {
      const image = await compressImage(file)
      await syncEngine.capturePhoto({
        projectId,
        blob: image.blob,
        description: file.name,
        stage: options.stage ?? null,
        workLogId: options.workLogId ?? null,
        day: options.day ?? null,
      })
      ok += 1
    } catch {
      failed.push(file.name)
    }
  }
  return { ok, failed }
}
