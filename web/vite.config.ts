import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { brotliCompressSync, constants as zlibConstants, inflateSync } from 'node:zlib'
import { defineConfig, type Plugin } from 'vite'
import react from '@vitejs/plugin-react'

const here = fileURLToPath(new URL('.', import.meta.url))
const require = createRequire(import.meta.url)

// ---------------------------------------------------------------------------
// Digit font: a digits-only face whose glyphs for U+0030–U+0039 are
// Vazirmatn's Persian digits (U+06F0–U+06F9), cut from the Arabic subset of
// the installed Vazirmatn web font and written as WOFF2.
// ---------------------------------------------------------------------------

type Tables = Map<string, Buffer>

/** The tables of a WOFF 1.0 file. */
export function readWoff(file: Buffer): Tables {
  if (file.toString('latin1', 0, 4) !== 'wOFF') throw new Error('not a WOFF file')
  const count = file.readUInt16BE(12)
  const tables: Tables = new Map()
  for (let i = 0; i < count; i++) {
    const at = 44 + i * 20
    const tag = file.toString('latin1', at, at + 4)
    const offset = file.readUInt32BE(at + 4)
    const compLength = file.readUInt32BE(at + 8)
    const origLength = file.readUInt32BE(at + 12)
    const raw = file.subarray(offset, offset + compLength)
    tables.set(tag, compLength < origLength ? inflateSync(raw) : Buffer.from(raw))
  }
  return tables
}

function need(tables: Tables, tag: string): Buffer {
  const t = tables.get(tag)
  if (!t) throw new Error(`font has no ${tag} table`)
  return t
}

/** Glyph id of a code point through the font's format-4 Unicode subtable. */
export function glyphOf(cmap: Buffer, codePoint: number): number {
  const count = cmap.readUInt16BE(2)
  for (let i = 0; i < count; i++) {
    const platform = cmap.readUInt16BE(4 + i * 8)
    const encoding = cmap.readUInt16BE(6 + i * 8)
    const off = cmap.readUInt32BE(8 + i * 8)
    if (!((platform === 3 && encoding === 1) || platform === 0) || cmap.readUInt16BE(off) !== 4) continue
    const segs = cmap.readUInt16BE(off + 6) / 2
    const ends = off + 14
    const starts = ends + segs * 2 + 2
    const deltas = starts + segs * 2
    const ranges = deltas + segs * 2
    for (let s = 0; s < segs; s++) {
      if (codePoint > cmap.readUInt16BE(ends + s * 2)) continue
      const start = cmap.readUInt16BE(starts + s * 2)
      if (codePoint < start) return 0
      const delta = cmap.readInt16BE(deltas + s * 2)
      const range = cmap.readUInt16BE(ranges + s * 2)
      if (range === 0) return (codePoint + delta) & 0xffff
      const g = cmap.readUInt16BE(ranges + s * 2 + range + (codePoint - start) * 2)
      return g === 0 ? 0 : (g + delta) & 0xffff
    }
  }
  return 0
}

function glyphData(tables: Tables, gid: number): Buffer {
  const loca = need(tables, 'loca')
  const glyf = need(tables, 'glyf')
  const long = need(tables, 'head').readInt16BE(50) === 1
  const start = long ? loca.readUInt32BE(gid * 4) : loca.readUInt16BE(gid * 2) * 2
  const end = long ? loca.readUInt32BE(gid * 4 + 4) : loca.readUInt16BE(gid * 2 + 2) * 2
  return Buffer.from(glyf.subarray(start, end))
}

// Composite glyph flags.
const ARGS_ARE_WORDS = 0x0001
const HAVE_SCALE = 0x0008
const MORE_COMPONENTS = 0x0020
const HAVE_XY_SCALE = 0x0040
const HAVE_2X2 = 0x0080

/** Offsets of the glyph-index fields of a composite glyph. */
function componentRefs(glyph: Buffer): number[] {
  if (glyph.length === 0 || glyph.readInt16BE(0) >= 0) return []
  const refs: number[] = []
  let at = 10
  for (;;) {
    const flags = glyph.readUInt16BE(at)
    refs.push(at + 2)
    at += 4 + (flags & ARGS_ARE_WORDS ? 4 : 2)
    if (flags & HAVE_SCALE) at += 2
    else if (flags & HAVE_XY_SCALE) at += 4
    else if (flags & HAVE_2X2) at += 8
    if (!(flags & MORE_COMPONENTS)) return refs
  }
}

function checksum(data: Buffer): number {
  let sum = 0
  const padded = Buffer.concat([data, Buffer.alloc((4 - (data.length % 4)) % 4)])
  for (let i = 0; i < padded.length; i += 4) sum = (sum + padded.readUInt32BE(i)) >>> 0
  return sum
}

function pad4(data: Buffer): Buffer {
  return data.length % 4 === 0 ? data : Buffer.concat([data, Buffer.alloc(4 - (data.length % 4))])
}

/** A format-4 subtable mapping each code point to its glyph, one segment each. */
function cmapTable(map: Array<[number, number]>): Buffer {
  const segs = [
    ...map.map(([cp, gid]) => ({ start: cp, end: cp, delta: (gid - cp) & 0xffff })),
    { start: 0xffff, end: 0xffff, delta: 1 },
  ]
  const n = segs.length
  const entrySelector = Math.floor(Math.log2(n))
  const searchRange = 2 * 2 ** entrySelector
  const sub = Buffer.alloc(16 + n * 8)
  sub.writeUInt16BE(4, 0)
  sub.writeUInt16BE(sub.length, 2)
  sub.writeUInt16BE(0, 4)
  sub.writeUInt16BE(n * 2, 6)
  sub.writeUInt16BE(searchRange, 8)
  sub.writeUInt16BE(entrySelector, 10)
  sub.writeUInt16BE(n * 2 - searchRange, 12)
  segs.forEach((s, i) => {
    sub.writeUInt16BE(s.end, 14 + i * 2)
    sub.writeUInt16BE(s.start, 16 + n * 2 + i * 2)
    sub.writeUInt16BE(s.delta, 16 + n * 4 + i * 2)
    sub.writeUInt16BE(0, 16 + n * 6 + i * 2)
  })
  const head = Buffer.alloc(20)
  head.writeUInt16BE(0, 0)
  head.writeUInt16BE(2, 2)
  head.writeUInt16BE(0, 4) // Unicode platform
  head.writeUInt16BE(3, 6)
  head.writeUInt32BE(20, 8)
  head.writeUInt16BE(3, 12) // Windows platform, Unicode BMP
  head.writeUInt16BE(1, 14)
  head.writeUInt32BE(20, 16)
  return Buffer.concat([head, sub])
}

/** The sfnt tables of a font with only `targets[i]` drawn as `sources[i]`'s glyph. */
export function remapGlyphs(tables: Tables, targets: number[], sources: number[]): Tables {
  const cmap = need(tables, 'cmap')
  const order: number[] = [0]
  const newId = new Map<number, number>([[0, 0]])
  const add = (gid: number) => {
    if (newId.has(gid)) return
    newId.set(gid, order.length)
    order.push(gid)
  }
  const sourceGids = sources.map((cp) => {
    const gid = glyphOf(cmap, cp)
    if (gid === 0) throw new Error(`font has no glyph for U+${cp.toString(16).toUpperCase()}`)
    return gid
  })
  sourceGids.forEach(add)
  // Composite glyphs pull their components in (appended, so the walk reaches them too).
  for (let i = 0; i < order.length; i++) {
    const g = glyphData(tables, order[i]!)
    for (const ref of componentRefs(g)) add(g.readUInt16BE(ref))
  }

  const glyphs = order.map((gid) => {
    const g = glyphData(tables, gid)
    for (const ref of componentRefs(g)) g.writeUInt16BE(newId.get(g.readUInt16BE(ref))!, ref)
    return pad4(g)
  })
  const glyf = Buffer.concat(glyphs)
  const loca = Buffer.alloc((glyphs.length + 1) * 4)
  let offset = 0
  glyphs.forEach((g, i) => {
    loca.writeUInt32BE(offset, i * 4)
    offset += g.length
  })
  loca.writeUInt32BE(offset, glyphs.length * 4)

  const hheaSrc = need(tables, 'hhea')
  const hmtxSrc = need(tables, 'hmtx')
  const metrics = hheaSrc.readUInt16BE(34)
  const hmtx = Buffer.alloc(order.length * 4)
  order.forEach((gid, i) => {
    const last = Math.min(gid, metrics - 1)
    hmtx.writeUInt16BE(hmtxSrc.readUInt16BE(last * 4), i * 4)
    const lsb = gid < metrics ? hmtxSrc.readInt16BE(gid * 4 + 2) : hmtxSrc.readInt16BE(metrics * 4 + (gid - metrics) * 2)
    hmtx.writeInt16BE(lsb, i * 4 + 2)
  })

  const head = Buffer.from(need(tables, 'head'))
  head.writeUInt32BE(0, 8) // checkSumAdjustment, set once the font is assembled
  head.writeInt16BE(1, 50) // long offsets
  const hhea = Buffer.from(hheaSrc)
  hhea.writeUInt16BE(order.length, 34)
  const maxp = Buffer.from(need(tables, 'maxp'))
  maxp.writeUInt16BE(order.length, 4)
  const os2 = Buffer.from(need(tables, 'OS/2'))
  os2.writeUInt16BE(Math.min(...targets), 64)
  os2.writeUInt16BE(Math.max(...targets), 66)
  const post = Buffer.from(need(tables, 'post').subarray(0, 32))
  post.writeUInt32BE(0x00030000, 0) // no glyph names

  const out: Tables = new Map([
    ['OS/2', os2],
    ['cmap', cmapTable(targets.map((cp, i) => [cp, newId.get(sourceGids[i]!)!]))],
    ['glyf', glyf],
    ['head', head],
    ['hhea', hhea],
    ['hmtx', hmtx],
    ['loca', loca],
    ['maxp', maxp],
    ['name', need(tables, 'name')],
    ['post', post],
  ])
  const gasp = tables.get('gasp')
  if (gasp) out.set('gasp', gasp)
  return out
}

/** Whole-font checksum adjustment, as the sfnt it will be rebuilt into. */
function setChecksumAdjustment(tables: Tables): void {
  const tags = [...tables.keys()].sort()
  const n = tags.length
  const dir = Buffer.alloc(12 + n * 16)
  dir.writeUInt32BE(0x00010000, 0)
  dir.writeUInt16BE(n, 4)
  const entrySelector = Math.floor(Math.log2(n))
  dir.writeUInt16BE(16 * 2 ** entrySelector, 6)
  dir.writeUInt16BE(entrySelector, 8)
  dir.writeUInt16BE(n * 16 - 16 * 2 ** entrySelector, 10)
  let offset = dir.length
  let sum = 0
  tags.forEach((tag, i) => {
    const data = tables.get(tag)!
    const at = 12 + i * 16
    dir.write(tag, at, 'latin1')
    dir.writeUInt32BE(checksum(data), at + 4)
    dir.writeUInt32BE(offset, at + 8)
    dir.writeUInt32BE(data.length, at + 12)
    offset += pad4(data).length
    sum = (sum + checksum(data)) >>> 0
  })
  sum = (sum + checksum(dir)) >>> 0
  tables.get('head')!.writeUInt32BE((0xb1b0afba - sum) >>> 0, 8)
}

const WOFF2_KNOWN_TAGS = ['cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ', 'fpgm', 'glyf', 'loca', 'prep', 'CFF ', 'VORG', 'EBDT', 'EBLC', 'gasp']

function base128(n: number): Buffer {
  const bytes = [n & 0x7f]
  for (n >>>= 7; n > 0; n >>>= 7) bytes.unshift(0x80 | (n & 0x7f))
  return Buffer.from(bytes)
}

/** WOFF2 with every table untransformed; `loca` follows `glyf` as the format requires. */
export function writeWoff2(tables: Tables): Buffer {
  setChecksumAdjustment(tables)
  const tags = [...tables.keys()].sort().filter((t) => t !== 'loca')
  if (tables.has('loca')) tags.splice(tags.indexOf('glyf') + 1, 0, 'loca')
  const entries: Buffer[] = []
  for (const tag of tags) {
    const known = WOFF2_KNOWN_TAGS.indexOf(tag)
    // glyf and loca spell "no transform" as version 3; every other table as 0.
    const version = tag === 'glyf' || tag === 'loca' ? 3 << 6 : 0
    const flag = Buffer.from([(known >= 0 ? known : 63) | version])
    entries.push(flag)
    if (known < 0) entries.push(Buffer.from(tag, 'latin1'))
    entries.push(base128(tables.get(tag)!.length))
  }
  const directory = Buffer.concat(entries)
  const stream = Buffer.concat(tags.map((t) => tables.get(t)!))
  const compressed = brotliCompressSync(stream, {
    params: { [zlibConstants.BROTLI_PARAM_QUALITY]: 11, [zlibConstants.BROTLI_PARAM_SIZE_HINT]: stream.length },
  })
  const sfntSize = 12 + 16 * tags.length + tags.reduce((s, t) => s + pad4(tables.get(t)!).length, 0)
  const body = pad4(Buffer.concat([Buffer.alloc(48), directory, compressed]))
  body.write('wOF2', 0, 'latin1')
  body.writeUInt32BE(0x00010000, 4)
  body.writeUInt32BE(body.length, 8)
  body.writeUInt16BE(tags.length, 12)
  body.writeUInt16BE(0, 14)
  body.writeUInt32BE(sfntSize, 16)
  body.writeUInt32BE(compressed.length, 20)
  body.writeUInt16BE(1, 24)
  body.writeUInt16BE(0, 26)
  return body
}

const ASCII_DIGITS = Array.from({ length: 10 }, (_, i) => 0x30 + i)
const PERSIAN_DIGITS = Array.from({ length: 10 }, (_, i) => 0x6f0 + i)

/** The WOFF2 digit face cut from one weight of Vazirmatn's Arabic subset. */
export function buildDigitFont(weight: 400 | 700): Buffer {
  const src = require.resolve(`@fontsource/vazirmatn/files/vazirmatn-arabic-${weight}-normal.woff`)
  return writeWoff2(remapGlyphs(readWoff(readFileSync(src)), ASCII_DIGITS, PERSIAN_DIGITS))
}

/** Replaces `url('qel-digits:regular|bold')` in the style sheets with the embedded faces. */
function digitFont(): Plugin {
  const cache = new Map<string, string>()
  const dataUrl = (face: string) => {
    let url = cache.get(face)
    if (!url) {
      url = `data:font/woff2;base64,${buildDigitFont(face === 'bold' ? 700 : 400).toString('base64')}`
      cache.set(face, url)
    }
    return url
  }
  return {
    name: 'qel-digit-font',
    enforce: 'pre',
    transform(code, id) {
      if (!/\.css(\?|$)/.test(id) || !code.includes('qel-digits:')) return null
      return {
        code: code.replace(/url\((['"]?)qel-digits:(regular|bold)\1\)/g, (_, _q, face: string) => `url("${dataUrl(face)}")`),
        map: null,
      }
    },
  }
}

// ---------------------------------------------------------------------------
// Service worker, generated from its configuration after the build is written.
// ---------------------------------------------------------------------------

const FONT_CACHE = 'qel-fonts'

function serviceWorker(): Plugin {
  let outDir = ''
  let failed = false
  return {
    name: 'qel-service-worker',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir)
    },
    buildEnd(error) {
      failed = Boolean(error)
    },
    // After every file of the build, public files included, is in place.
    async closeBundle() {
      if (failed) return
      const { generateSW } = await import('workbox-build')
      const { warnings } = await generateSW({
        swDest: `${outDir}/sw.js`,
        globDirectory: outDir,
        globPatterns: ['index.html', 'manifest.webmanifest', 'icons/*.png', 'assets/**/*.{js,css,woff2,woff}'],
        // Hashed file names are their own revision.
        dontCacheBustURLsMatching: /^assets\//,
        maximumFileSizeToCacheInBytes: 8 * 1024 * 1024,
        skipWaiting: true,
        clientsClaim: true,
        cleanupOutdatedCaches: true,
        navigateFallback: 'index.html',
        navigateFallbackDenylist: [/^\/api\//],
        runtimeCaching: [
          {
            urlPattern: ({ request }) => request.destination === 'font',
            handler: 'CacheFirst',
            method: 'GET',
            options: {
              cacheName: FONT_CACHE,
              expiration: { maxEntries: 20, maxAgeSeconds: 31_536_000 },
            },
          },
        ],
        sourcemap: false,
        mode: 'production',
      })
      for (const w of warnings) this.warn(w)
    },
  }
}

/** The manifest link comes after the entry module and the style sheet that the build injects. */
function manifestLink(): Plugin {
  return {
    name: 'qel-manifest-link',
    transformIndexHtml: {
      order: 'post',
      handler: () => [{ tag: 'link', attrs: { rel: 'manifest', href: '/manifest.webmanifest' }, injectTo: 'head' }],
    },
  }
}

export default defineConfig({
  root: here,
  plugins: [react(), digitFont(), manifestLink(), serviceWorker()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    manifest: true,
  },
})
