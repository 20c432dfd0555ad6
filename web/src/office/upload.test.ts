import { afterEach, describe, expect, it, vi } from 'vitest'
import { api } from '../data/api'
import { errText } from '../data/errors'
import { uploadDocumentFile, type PutFile } from './upload'

const FILE = new File(['%PDF-1.7 body'], 'نقشه.pdf', { type: 'application/pdf' })

afterEach(() => vi.restoreAllMocks())

function storage(status: number) {
  return vi.fn<PutFile>(async () => ({ ok: status >= 200 && status < 300, status }))
}

describe('uploadDocumentFile', () => {
  it('presigns with name and size, PUTs the bytes with the answer type and gives the key', async () => {
    const presign = vi.spyOn(api, 'docPresign').mockResolvedValue({ url: 'http://s/o/1?sig=a', key: '7-abc', content_type: 'application/pdf' })
    const put = storage(201)
    await expect(uploadDocumentFile('7', FILE, put)).resolves.toEqual({ key: '7-abc', file_name: 'نقشه.pdf' })
    expect(presign).toHaveBeenCalledWith('7', 'نقشه.pdf', FILE.size)
    expect(put).toHaveBeenCalledTimes(1)
    const [url, init] = put.mock.calls[0]!
    expect(url).toBe('http://s/o/1?sig=a')
    expect(init.body).toBe(FILE)
    expect(init.headers).toEqual({ 'Content-Type': 'application/pdf' })
  })

  it('sends application/octet-stream when the answer names no type', async () => {
    vi.spyOn(api, 'docPresign').mockResolvedValue({ url: 'http://s/o/2', key: 'k' })
    const put = storage(200)
    await uploadDocumentFile('7', FILE, put)
    expect(put.mock.calls[0]![1].headers['Content-Type']).toBe('application/octet-stream')
  })

  it('fails with the storage status in the text, shown alone by errText', async () => {
    vi.spyOn(api, 'docPresign').mockResolvedValue({ url: 'http://s/o/3', key: 'k' })
    const failure = await uploadDocumentFile('7', FILE, storage(403)).catch((e: unknown) => e)
    expect((failure as Error).message).toBe('آپلودِ فایل ناموفق بود (403)')
    expect(errText(failure, 'خطا در افزودن نسخه')).toBe('آپلودِ فایل ناموفق بود (403)')
  })

  it('puts nothing when the presign fails', async () => {
    vi.spyOn(api, 'docPresign').mockRejectedValue({ response: { status: 400, data: { detail: 'این نوع فایل پذیرفته نیست' } } })
    const put = storage(200)
    await expect(uploadDocumentFile('7', FILE, put)).rejects.toBeTruthy()
    expect(put).not.toHaveBeenCalled()
  })
})
