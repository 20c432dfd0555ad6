// @vitest-environment node
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'

const publicDir = join(import.meta.dirname, '../../public')

function pngHeader(file: string) {
  const png = readFileSync(join(publicDir, file))
  expect(png.subarray(1, 4).toString('latin1')).toBe('PNG')
  // IHDR: width, height, bit depth, colour type (2 RGB, 6 RGBA)
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20), colourType: png[25] }
}

describe('application icons', () => {
  it.each([
    ['icons/favicon-32.png', 32, 6],
    ['icons/apple-touch-icon.png', 180, 2],
    ['icons/pwa-192.png', 192, 6],
    ['icons/pwa-512.png', 512, 6],
    ['icons/pwa-maskable-512.png', 512, 6],
  ])('%s is %i px square (colour type %i)', (file, size, colourType) => {
    expect(pngHeader(file)).toEqual({ width: size, height: size, colourType })
  })

  it('lists in the manifest only icons that exist at their stated size', () => {
    const manifest = JSON.parse(readFileSync(join(publicDir, 'manifest.webmanifest'), 'utf8')) as {
      icons: Array<{ src: string; sizes: string; type: string; purpose?: string }>
    }
    expect(manifest.icons.map((i) => i.purpose ?? 'any')).toEqual(['any', 'any', 'maskable'])
    for (const icon of manifest.icons) {
      const { width, height } = pngHeader(icon.src)
      expect(`${width}x${height}`).toBe(icon.sizes)
      expect(icon.type).toBe('image/png')
    }
  })
})
