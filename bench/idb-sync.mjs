// Driver of bench/idb-sync.sh: serves the built bench page on loopback and runs each task in a
// fresh device (a new browser context, or a new WebKitGTK data folder), printing medians.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';

const [dist, repo] = process.argv.slice(2);
const ROWS = Number(process.env.ROWS ?? 50000);
const RUNS = Number(process.env.RUNS ?? 3);
const OLD_ROWS = Number(process.env.OLD_ROWS ?? 5000);
const ENGINES = (process.env.ENGINES ?? 'chromium,webkitgtk').split(',');
const { chromium } = createRequire(join(repo, 'e2e', 'package.json'))('@playwright/test');

const types = { '.html': 'text/html', '.js': 'text/javascript' };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  try {
    const body = readFileSync(join(dist, path === '/' ? 'index.html' : path));
    res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'text/html' });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const parse = (title) => {
  if (!title?.startsWith('DONE ')) throw new Error(`bench page failed: ${title}`);
  return JSON.parse(title.slice(5));
};

async function chromiumRun(mode, rows) {
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: ['--disable-gpu'] });
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${origin}/?mode=${mode}&rows=${rows}`);
    await page.waitForFunction(() => /^(DONE|FAILED) /.test(document.title), null, { timeout: 600_000 });
    return parse(await page.title());
  } finally {
    await browser.close();
  }
}

// async: the page loads from this process's server while it runs
async function webkitRun(mode, rows) {
  const data = mkdtempSync(join(tmpdir(), 'idb-bench-'));
  try {
    const bin = join(repo, 'build', 'bench-idb', 'idb-webview');
    const child = spawn('xvfb-run', ['-a', bin, `${origin}/?mode=${mode}&rows=${rows}`, data], {
      env: { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => (stdout += c));
    child.stderr.on('data', (c) => (stderr += c));
    await new Promise((ok) => child.on('exit', ok));
    const line = stdout.split('\n').find((l) => /^(DONE|FAILED) /.test(l));
    if (!line) throw new Error(`webkitgtk run gave nothing: ${stderr}`);
    return parse(line);
  } finally {
    rmSync(data, { recursive: true, force: true });
  }
}

const runners = { chromium: chromiumRun, webkitgtk: webkitRun };
try {
  for (const name of ENGINES) {
    const run = runners[name];
    const sample = async (mode, rows) => {
      const xs = [];
      for (let i = 0; i < RUNS; i++) xs.push(await run(mode, rows));
      return { ms: median(xs.map((x) => x.ms)), gap: Math.max(...xs.map((x) => x.worstGapMs)), all: xs.map((x) => x.ms) };
    };
    const engine = await sample('engine', ROWS);
    const bare = await sample('bare', ROWS);
    console.log(`${name}: first sync of ${ROWS} rows (pages of 500 in one transaction each): median ${engine.ms} ms  [${engine.all.join(', ')}], longest busy stretch ${Math.round(engine.gap)} ms`);
    console.log(`${name}: bare bulk put of the same ${ROWS} records, one transaction:  median ${bare.ms} ms  [${bare.all.join(', ')}]`);
    console.log(`${name}: ratio sync / bare put = ${(engine.ms / bare.ms).toFixed(2)}  (goal: at most 3)`);
    if (OLD_ROWS > 0) {
      const old = await sample('rows', OLD_ROWS);
      console.log(`${name}: row by row (a transaction a row), ${OLD_ROWS} rows: median ${old.ms} ms, about ${Math.round((old.ms * ROWS) / OLD_ROWS / 1000)} s for ${ROWS}`);
    }
  }
} finally {
  server.close();
}
