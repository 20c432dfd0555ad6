#!/usr/bin/env bash
# Size of the web build: every file of web/dist uncompressed, gzip and Brotli (each file compressed
# on its own, as the server and the desktop asset table serve them), and what the sign-in route
# loads: index.html, the entry chunk with its static imports and the login page's chunk with its
# own, style sheets included. Prints figures only; run by hand: bash bench/bundle-size.sh
# Settings: SKIP_BUILD=1 measures the existing web/dist.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/web"

if [ "${SKIP_BUILD:-}" != "1" ]; then
  log="$(mktemp)"
  trap 'rm -f "$log"' EXIT
  if ! npx vite build >"$log" 2>&1; then
    tail -n 30 "$log"
    echo "build failed" >&2
    exit 1
  fi
fi

node --input-type=module - <<'JS'
import { readFileSync, readdirSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { brotliCompressSync, constants, gzipSync } from 'node:zlib'

const dist = 'dist'
const budget = 1.2e6 // compressed size the desktop asset table expects for the whole application
const files = []
const walk = (dir) => {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) {
      if (name !== '.vite') walk(path)
    } else files.push(relative(dist, path))
  }
}
walk(dist)

const sizes = new Map()
for (const f of files) {
  const data = readFileSync(join(dist, f))
  sizes.set(f, {
    raw: data.length,
    gzip: gzipSync(data, { level: 9 }).length,
    brotli: brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
  })
}
const sum = (list) => list.reduce((t, f) => {
  const s = sizes.get(f)
  return { raw: t.raw + s.raw, gzip: t.gzip + s.gzip, brotli: t.brotli + s.brotli }
}, { raw: 0, gzip: 0, brotli: 0 })
const kb = (n) => `${(n / 1000).toFixed(1)} kB`
const row = (label, t, count) =>
  console.log(`${label.padEnd(30)} ${String(count).padStart(4)} files ${kb(t.raw).padStart(11)} ${kb(t.gzip).padStart(11)} ${kb(t.brotli).padStart(11)}`)

console.log(`${''.padEnd(30)} ${''.padStart(10)} ${'raw'.padStart(11)} ${'gzip'.padStart(11)} ${'brotli'.padStart(11)}`)
const kinds = [
  ['scripts', (f) => f.endsWith('.js')],
  ['style sheets', (f) => f.endsWith('.css')],
  ['fonts', (f) => /\.woff2?$/.test(f)],
  ['images', (f) => f.endsWith('.png')],
  ['other', (f) => !/\.(js|css|woff2?|png)$/.test(f)],
]
for (const [label, test] of kinds) {
  const list = files.filter(test)
  if (list.length) row(label, sum(list), list.length)
}
const total = sum(files)
row('whole build', total, files.length)

// The sign-in route: the entry and everything it imports statically, then the login page's chunk.
const manifest = JSON.parse(readFileSync(join(dist, '.vite/manifest.json'), 'utf8'))
const route = new Set(['index.html'])
const add = (key) => {
  const chunk = manifest[key]
  if (!chunk || route.has(chunk.file)) return
  route.add(chunk.file)
  for (const css of chunk.css ?? []) route.add(css)
  for (const dep of chunk.imports ?? []) add(dep)
}
const entry = Object.keys(manifest).find((k) => manifest[k].isEntry)
const login = Object.keys(manifest).find((k) => k.endsWith('accounts/LoginPage.tsx'))
if (entry) add(entry)
if (login) add(login)
else console.log('(no login page chunk in the build yet)')
row('sign-in route', sum([...route]), route.size)

console.log('')
const share = (n) => `${(100 * n / budget).toFixed(0)} %`
console.log(`whole build compressed: ${kb(total.brotli)} brotli (${share(total.brotli)}), ${kb(total.gzip)} gzip (${share(total.gzip)}) of the ${kb(budget)} the desktop asset table expects`)
JS
