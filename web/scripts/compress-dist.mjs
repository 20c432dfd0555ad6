// Writes brotli (quality 11) and gzip copies of every compressible file of dist into
// dist-compressed, at the same relative paths with ".br" and ".gz" appended. The server
// sends them to browsers that accept them. They live outside dist because the desktop
// host packs every file of dist into its own table.
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { dirname, join, relative } from 'node:path'
import { fileURLToPath } from 'node:url'
import { brotliCompressSync, constants, gzipSync } from 'node:zlib'

const web = join(dirname(fileURLToPath(import.meta.url)), '..')
const dist = join(web, 'dist')
const out = join(web, 'dist-compressed')
// Fonts (WOFF2/WOFF) and images are compressed already.
const compressible = /\.(html|js|mjs|css|json|map|webmanifest|svg|txt|xml|ico|ttf)$/i
// A copy must save at least this share to be worth a second form of the file.
const minSaving = 0.05

rmSync(out, { recursive: true, force: true })
let files = 0
let raw = 0
let brotli = 0
const walk = (dir) => {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) {
      if (name !== '.vite') walk(path)  // the build's own manifest, never served
      continue
    }
    if (!compressible.test(name)) continue
    const data = readFileSync(path)
    const rel = relative(dist, path)
    const br = brotliCompressSync(data, {
      params: {
        [constants.BROTLI_PARAM_QUALITY]: 11,
        [constants.BROTLI_PARAM_SIZE_HINT]: data.length,
        [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT,
      },
    })
    const gz = gzipSync(data, { level: 9 })
    mkdirSync(dirname(join(out, rel)), { recursive: true })
    if (br.length <= data.length * (1 - minSaving)) writeFileSync(join(out, `${rel}.br`), br)
    if (gz.length <= data.length * (1 - minSaving)) writeFileSync(join(out, `${rel}.gz`), gz)
    files += 1
    raw += data.length
    brotli += Math.min(br.length, data.length)
  }
}
walk(dist)
console.log(`compressed copies of ${files} files in dist-compressed: ${(raw / 1000).toFixed(0)} kB -> ${(brotli / 1000).toFixed(0)} kB brotli`)
