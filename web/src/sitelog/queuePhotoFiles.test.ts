import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { EnqueuePhotoInput } from '../data/offlineStore'
import type { CompressedImage } from './compressImage'

const capturePhoto = vi.hoisted(() => vi.fn<(input: EnqueuePhotoInput) => Promise<string>>())
const compressImage = vi.hoisted(() => vi.fn<(file: File | Blob) => Promise<CompressedImage>>())
vi.mock('../data/sync', () => ({ syncEngine: { capturePhoto } }))
vi.mock('./compressImage', () => ({ compressImage }))

const { queuePhotoFiles } = await import('./queuePhotoFiles')

const shrunk = (name: string) => new Blob([name], { type: 'image/jpeg' })
const file = (name: string) => new File(['raw ' + name], name, { type: 'image/png' })

beforeEach(() => {
  let n = 0
  capturePhoto.mockReset().mockImplementation(async () => `photo-${++n}`)
  compressImage.mockReset().mockImplementation(async (f) => ({
    blob: shrunk((f as File).name),
    width: 10,
    height: 10,
    compressed: true,
    originalBytes: f.size,
  }))
})

describe('queuePhotoFiles', () => {
  it('hands each shrunk image to the capture, in order, named after its file, with the options', async () => {
    const answer = await queuePhotoFiles('p1', [file('a.png'), file('b.png')], { workLogId: 'line-1', day: '2025-03-04' })
    expect(answer).toEqual({ ok: 2, failed: [] })
    const inputs = capturePhoto.mock.calls.map(([input]) => input)
    expect(inputs.map((i) => i.description)).toEqual(['a.png', 'b.png'])
    expect(inputs[0]).toMatchObject({ projectId: 'p1', stage: null, workLogId: 'line-1', day: '2025-03-04' })
    // the shrunk image is stored, not the chosen file
    expect(await inputs[0]!.blob.text()).toBe('a.png')
  })

  it('options left out become null', async () => {
    await queuePhotoFiles('p1', [file('a.png')])
    expect(capturePhoto).toHaveBeenCalledWith(expect.objectContaining({ stage: null, workLogId: null, day: null }))
    await queuePhotoFiles('p1', [file('b.png')], { stage: 'نازک‌کاری' })
    expect(capturePhoto).toHaveBeenLastCalledWith(expect.objectContaining({ stage: 'نازک‌کاری', workLogId: null, day: null }))
  })

  it('a file whose step throws is named; the others are still queued', async () => {
    capturePhoto.mockImplementation(async (input) => {
      if (input.description === 'b.png') throw new Error('quota')
      return 'ok'
    })
    compressImage.mockImplementationOnce(async () => {
      throw new Error('broken')
    })
    const answer = await queuePhotoFiles('p1', [file('a.png'), file('b.png'), file('c.png'), file('d.png')])
    expect(answer).toEqual({ ok: 2, failed: ['a.png', 'b.png'] })
    expect(capturePhoto.mock.calls.map(([i]) => i.description)).toEqual(['b.png', 'c.png', 'd.png'])
  })

  it('one image at a time: the next is not started before the last is stored', async () => {
    const order: string[] = []
    let release: () => void = () => {}
    capturePhoto.mockImplementationOnce(async (input) => {
      order.push('capture ' + input.description)
      await new Promise<void>((r) => (release = r))
      order.push('stored ' + input.description)
      return 'x'
    })
    compressImage.mockImplementation(async (f) => {
      order.push('shrink ' + (f as File).name)
      return { blob: f, width: 0, height: 0, compressed: false, originalBytes: f.size }
    })
    const done = queuePhotoFiles('p1', [file('a.png'), file('b.png')])
    await vi.waitFor(() => expect(order).toContain('capture a.png'))
    expect(order).not.toContain('shrink b.png')
    release()
    await done
    expect(order).toEqual(['shrink a.png', 'capture a.png', 'stored a.png', 'shrink b.png'])
    expect(capturePhoto).toHaveBeenCalledTimes(2)
  })

  it('no files: nothing queued', async () => {
    expect(await queuePhotoFiles('p1', [])).toEqual({ ok: 0, failed: [] })
    expect(capturePhoto).not.toHaveBeenCalled()
  })
})
