// Site photos and their albums, as the server lists them and as the device keeps them.

/** A site photo (sync entity `photo`). */
export interface Photo {
  /** The id given on the device when the photo was queued. */
  id: string
  media_key?: string | null
  /** The typed description, or the file's name for photos added several at once. */
  description?: string | null
  stage?: string | null
  /** The capture time, or the given day at 12:00 UTC. */
  taken_at?: string | null
  work_log_id?: string | null
  /** Printed in its day's report. The device keeps what the engine recorded; rows may carry 0/1. */
  in_report?: boolean | number | null
}

export interface Album {
  id: string
  name: string
  photo_count: number
}

export function isInReport(photo: Pick<Photo, 'in_report'>): boolean {
  return photo.in_report === true || photo.in_report === 1
}

/** The server's list as an array, whatever came back. */
export function rowsOf<T>(data: unknown): T[] {
  return Array.isArray(data) ? (data as T[]) : []
}
