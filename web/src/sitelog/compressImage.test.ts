import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { compressImage } from './compressImage'

// jsdom decodes and draws nothing: the bitmap and the canvas are stand-ins that record what they were asked

interface Drawn {
  width: number
  height: number
  calls: string[]
  encodeOptions: unknown
}

let decoded: { width: number, height: number } | null
let hasContext: boolean
let jpegBytes: number | null
let canvases: Drawn[]
const close = vi.fn()
const decode = vi.fn(async (_file: Blob, _options?: ImageBitmapOptions) => {
  if (!decoded) throw new DOMException('undecodable', 'InvalidStateError')
  return { ...decoded, close } as unknown as ImageBitmap
})

function fakeContext(drawn: Drawn) {
  return {
    set fillStyle(value: string) {
      drawn.calls.push(`fill ${value}`)
    },
    fillRect: (x: number, y: number, w: number, h: number) => drawn.calls.push(`rect ${x},${y},${w},${h}`),
    drawImage: (_b: unknown, x: number, y: number, w: number, h: number) => drawn.calls.push(`draw ${x},${y},${w},${h}`),
  }
}

class FakeOffscreenCanvas {
  drawn: Drawn
  constructor(width: number, height: number) {
    this.drawn = { width, height, calls: [], encodeOptions: null }
    canvases.push(this.drawn)
  }
  getContext(kind: string) {
    return kind === '2d' && hasContext ? fakeContext(this.drawn) : null
  }
  async convertToBlob(options: unknown): Promise<Blob> {
    this.drawn.encodeOptions = options
    if (jpegBytes === null) throw new Error('encoder gave up')
    return new Blob([new Uint8Array(jpegBytes)], { type: 'image/jpeg' })
  }
}

function image(type: string, bytes: number, name = 'a'): File {
  return new File([new Uint8Array(bytes)], name, { type })
}

beforeEach(() => {
  decoded = { width: 4000, height: 3000 }
  hasContext = true
  jpegBytes = 300
  canvases = []
  close.mockClear()
  decode.mockClear()
  vi.stubGlobal('createImageBitmap', decode)
  vi.stubGlobal('OffscreenCanvas', FakeOffscreenCanvas)
})

afterEach(() => {
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('compressImage', () => {
  it.each<[string, { width: number, height: number }, [number, number]]>([
    ['a large landscape photo', { width: 4000, height: 3000 }, [1600, 1200]],
    ['a large portrait photo', { width: 3000, height: 4000 }, [1200, 1600]],
    ['a side one pixel over the limit', { width: 1601, height: 3 }, [1600, 3]],
    ['an image at the limit', { width: 1600, height: 900 }, [1600, 900]],
    ['a small image, never enlarged', { width: 640, height: 480 }, [640, 480]],
  ])('%s is drawn at the right size', async (_, size, [w, h]) => {
    decoded = size
    const input = image('image/jpeg', 5000)
    const out = await compressImage(input)
    expect([out.width, out.height]).toEqual([w, h])
    expect(canvases).toHaveLength(1)
    expect([canvases[0]!.width, canvases[0]!.height]).toEqual([w, h])
    expect(out).toMatchObject({ compressed: true, originalBytes: 5000 })
    expect(out.blob.type).toBe('image/jpeg')
    expect(out.blob.size).toBe(300)
  })

  it('decodes with the orientation stored in the image, encodes JPEG at 0.8 and releases the bitmap', async () => {
    const input = image('image/jpeg', 5000)
    await compressImage(input)
    expect(decode).toHaveBeenCalledWith(input, { imageOrientation: 'from-image' })
    expect(canvases[0]!.encodeOptions).toEqual({ type: 'image/jpeg', quality: 0.8 })
    expect(close).toHaveBeenCalledTimes(1)
  })

  it('paints a white ground under the image, so transparency does not turn black', async () => {
    await compressImage(image('image/png', 5000))
    expect(canvases[0]!.calls).toEqual(['fill #ffffff', 'rect 0,0,1600,1200', 'draw 0,0,1600,1200'])
  })

  it.each<[string, string, number, number, boolean]>([
    // type, input bytes, JPEG bytes, JPEG kept
    ['a JPEG the re-encoding would enlarge', 'image/jpeg', 200, 300, false],
    ['a PNG the re-encoding would enlarge', 'image/png', 200, 300, false],
    ['a WebP of the same size as its JPEG', 'image/webp', 300, 300, false],
    ['a PNG the JPEG shrinks', 'image/png', 5000, 300, true],
    ['a GIF, replaced even by a larger JPEG', 'image/gif', 200, 300, true],
    ['a file without a type, replaced', '', 200, 300, true],
  ])('%s', async (_, type, inputBytes, jpeg, replaced) => {
    decoded = { width: 800, height: 600 }
    jpegBytes = jpeg
    const input = image(type, inputBytes)
    const out = await compressImage(input)
    expect(out.compressed).toBe(replaced)
    expect(out.blob === input).toBe(!replaced)
    expect(out).toMatchObject({ width: 800, height: 600, originalBytes: inputBytes })
  })

  it('an image it cannot decode is answered as it is, 0 by 0', async () => {
    decoded = null
    const input = image('image/heic', 4000)
    expect(await compressImage(input)).toEqual({ blob: input, width: 0, height: 0, compressed: false, originalBytes: 4000 })
    expect(canvases).toHaveLength(0)
  })

  it('a browser without createImageBitmap counts as unable to decode', async () => {
    vi.stubGlobal('createImageBitmap', undefined)
    const input = image('image/jpeg', 4000)
    expect(await compressImage(input)).toMatchObject({ blob: input, width: 0, height: 0, compressed: false })
  })

  it('without a 2-D context the input stays, 0 by 0, and the bitmap is still released', async () => {
    hasContext = false
    const input = image('image/gif', 4000)
    expect(await compressImage(input)).toEqual({ blob: input, width: 0, height: 0, compressed: false, originalBytes: 4000 })
    expect(close).toHaveBeenCalledTimes(1)
  })

  it('an encoder that gives nothing keeps even an unknown type, with the new size', async () => {
    jpegBytes = null
    const input = image('image/gif', 4000)
    expect(await compressImage(input)).toEqual({ blob: input, width: 1600, height: 1200, compressed: false, originalBytes: 4000 })
  })

  it('without OffscreenCanvas it draws on a canvas element', async () => {
    vi.stubGlobal('OffscreenCanvas', undefined)
    const drawn: Drawn = { width: 0, height: 0, calls: [], encodeOptions: null }
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      drawn.width = this.width
      drawn.height = this.height
      return fakeContext(drawn) as unknown as CanvasRenderingContext2D
    })
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((done, type, quality) => {
      drawn.encodeOptions = { type, quality }
      done(new Blob([new Uint8Array(300)], { type: 'image/jpeg' }))
    })
    const out = await compressImage(image('image/jpeg', 5000))
    expect(out).toMatchObject({ width: 1600, height: 1200, compressed: true })
    expect(drawn).toMatchObject({ width: 1600, height: 1200, encodeOptions: { type: 'image/jpeg', quality: 0.8 } })
    expect(drawn.calls[0]).toBe('fill #ffffff')
  })
})
