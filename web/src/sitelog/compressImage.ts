// Shrinks a chosen image on the device before it is queued, so a phone's photo does not cost megabytes offline.

export interface CompressedImage {
  /** The image to store: the re-encoded JPEG, or the input itself. */
  blob: Blob
  /** Size of the drawn image; 0 when the image could not be decoded. */
  width: number
  height: number
  /** True when `blob` is the re-encoded JPEG. */
  compressed: boolean
  /** Size of the input in bytes. */
  originalBytes: number
}

export const MAX_SIDE = 1600
export const JPEG_QUALITY = 0.8

/** Types a JPEG must beat in size to replace them; anything else is always replaced. */
const KEPT_WHEN_SMALLER = new Set(['image/jpeg', 'image/png', 'image/webp'])

interface Surface {
  context: OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D | null
  toJpeg: () => Promise<Blob | null>
}

function makeSurface(width: number, height: number): Surface {
  if (typeof OffscreenCanvas !== 'undefined') {
    const canvas = new OffscreenCanvas(width, height)
    return {
      context: canvas.getContext('2d'),
      toJpeg: () => canvas.convertToBlob({ type: 'image/jpeg', quality: JPEG_QUALITY }),
    }
  }
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  return {
    context: canvas.getContext('2d'),
    toJpeg: () => new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', JPEG_QUALITY)),
  }
}

/** Never fails: whatever cannot be done leaves the input as it is. */
export async function compressImage(file: File | Blob): Promise<CompressedImage> {
  const asIs = (width: number, height: number): CompressedImage => ({
    blob: file,
    width,
    height,
    compressed: false,
    originalBytes: file.size,
  })

  let bitmap: ImageBitmap
  try {
    bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' })
  } catch {
    return asIs(0, 0)
  }

  let width = 0
  let height = 0
  let surface: Surface
  try {
    const scale = Math.min(1, MAX_SIDE / Math.max(bitmap.width, bitmap.height))
    width = Math.round(bitmap.width * scale)
    height = Math.round(bitmap.height * scale)
    surface = makeSurface(width, height)
    const context = surface.context
    if (!context) return asIs(0, 0)
    // JPEG has no alpha: transparent parts would turn black without a background
    context.fillStyle = '#ffffff'
    context.fillRect(0, 0, width, height)
    context.drawImage(bitmap, 0, 0, width, height)
  } catch {
    return asIs(0, 0)
  } finally {
    bitmap.close()
  }

  let jpeg: Blob | null
  try {
    jpeg = await surface.toJpeg()
  } catch {
    jpeg = null
  }
  if (!jpeg || jpeg.size === 0) return asIs(width, height)
  if (jpeg.size >= file.size && KEPT_WHEN_SMALLER.has(file.type)) return asIs(width, height)
  return { blob: jpeg, width, height, compressed: true, originalBytes: file.size }
}
