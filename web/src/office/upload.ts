// A document's bytes go straight to object storage through the presign answer's link.
import { api, type PresignAnswer } from '../data/api'

export interface UploadedFile {
  key: string
  file_name: string
}

/** The PUT to storage; a stand-in replaces it in tests. */
export type PutFile = (url: string, init: { method: 'PUT', headers: Record<string, string>, body: Blob }) => Promise<{ ok: boolean, status: number }>

const plainPut: PutFile = (url, init) => fetch(url, init)

/** Presigns, then PUTs the file once (no bearer header, no retry); the key to record. */
export async function uploadDocumentFile(projectId: string, file: File, put: PutFile = plainPut): Promise<UploadedFile> {
  const answer = await api.docPresign<PresignAnswer>(projectId, file.name, file.size)
  const stored = await put(answer.url, {
    method: 'PUT',
    headers: { 'Content-Type': answer.content_type || 'application/octet-stream' },
    body: file,
  })
  if (!stored.ok) throw new Error('آپلودِ فایل ناموفق بود (' + stored.status + ')')
  return { key: answer.key, file_name: file.name }
}
