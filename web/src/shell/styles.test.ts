// @vitest-environment node
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { brotliDecompressSync } from 'node:zlib'
import { describe, expect, it } from 'vitest'
import { buildDigitFont, glyphOf, readWoff } from '../../vite.config'

const KNOWN = ['cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ', 'fpgm', 'glyf', 'loca', 'prep', 'CFF ', 'VORG', 'EBDT', 'EBLC', 'gasp']

/** Tables of a WOFF2 file whose tables are all untransformed. */
function readWoff2(file: Buffer): Map<string, Buffer> {
  expect(file.toString('latin1', 0, 4)).toBe('wOF2')
  expect(file.readUInt32BE(8)).toBe(file.length)
  const count = file.readUInt16BE(12)
  const compressedLength = file.readUInt32BE(20)
  let at = 48
  const dir: Array<{ tag: string; length: number }> = []
  for (let i = 0; i < count; i++) {
    const flags = file[at++]!
    const index = flags & 0x3f
    const tag = index === 63 ? file.toString('latin1', at, (at += 4)) : KNOWN[index]!
    const version = flags >> 6
    expect(version).toBe(tag === 'glyf' || tag === 'loca' ? 3 : 0)
    let length = 0
    for (;;) {
      const b = file[at++]!
      length = length * 128 + (b & 0x7f)
      if (!(b & 0x80)) break
    }
    dir.push({ tag, length })
  }
  const stream = brotliDecompressSync(file.subarray(at, at + compressedLength))
  const tables = new Map<string, Buffer>()
  let offset = 0
  for (const { tag, length } of dir) {
    tables.set(tag, stream.subarray(offset, offset + length))
    offset += length
  }
  expect(offset).toBe(stream.length)
  const tags = dir.map((d) => d.tag)
  expect(tags.indexOf('loca')).toBe(tags.indexOf('glyf') + 1)
  return tables
}

function glyph(tables: Map<string, Buffer>, gid: number): Buffer {
  const loca = tables.get('loca')!
  const long = tables.get('head')!.readInt16BE(50) === 1
  const start = long ? loca.readUInt32BE(gid * 4) : loca.readUInt16BE(gid * 2) * 2
  const end = long ? loca.readUInt32BE(gid * 4 + 4) : loca.readUInt16BE(gid * 2 + 2) * 2
  return tables.get('glyf')!.subarray(start, end)
}

/** The glyph's outline as simple glyphs reached through its components, with their placement bytes. */
function outline(tables: Map<string, Buffer>, gid: number): string[] {
  const g = glyph(tables, gid)
  if (g.length === 0 || g.readInt16BE(0) >= 0) return [g.toString('hex').replace(/(00)+$/, '')]
  const parts: string[] = []
  let at = 10
  for (;;) {
    const flags = g.readUInt16BE(at)
    const child = g.readUInt16BE(at + 2)
    let size = 4 + (flags & 1 ? 4 : 2)
    size += flags & 0x08 ? 2 : flags & 0x40 ? 4 : flags & 0x80 ? 8 : 0
    parts.push(`${flags.toString(16)}:${g.subarray(at + 4, at + size).toString('hex')}`, ...outline(tables, child))
    at += size
    if (!(flags & 0x20)) return parts
  }
}

function advance(tables: Map<string, Buffer>, gid: number): number {
  const metrics = tables.get('hhea')!.readUInt16BE(34)
  return tables.get('hmtx')!.readUInt16BE(Math.min(gid, metrics - 1) * 4)
}

const require = createRequire(import.meta.url)

describe('digit font', () => {
  it.each([400, 700] as const)('draws 0-9 with the Persian digits of weight %i and nothing else', (weight) => {
    const source = readWoff(readFileSync(require.resolve(`@fontsource/vazirmatn/files/vazirmatn-arabic-${weight}-normal.woff`)))
    const font = readWoff2(buildDigitFont(weight))
    const cmap = font.get('cmap')!
    for (let d = 0; d < 10; d++) {
      const mine = glyphOf(cmap, 0x30 + d)
      const theirs = glyphOf(source.get('cmap')!, 0x6f0 + d)
      expect(mine).not.toBe(0)
      expect(outline(font, mine)).toEqual(outline(source, theirs))
      expect(advance(font, mine)).toBe(advance(source, theirs))
    }
    expect(glyphOf(cmap, 0x6f0)).toBe(0)
    expect(glyphOf(cmap, 0x41)).toBe(0)
    const glyphs = font.get('maxp')!.readUInt16BE(4)
    expect(glyphs).toBeLessThan(30)
    expect(font.get('loca')!.length).toBe((glyphs + 1) * 4)
  })
})
