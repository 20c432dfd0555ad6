import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..', '..');

export interface RunningServer {
  url: string;
  dataDir: string;
  stop: () => Promise<void>;
}

// Starts the real server on a free loopback port with a fresh data folder.
export async function startServer(extraArgs: string[] = []): Promise<RunningServer> {
  const bin = process.env.SERVER_BIN ?? join(root, 'build', 'server', 'sorvanel-server');
  const webRoot = process.env.WEB_ROOT ?? join(root, 'web', 'dist');
  const dataDir = mkdtempSync(join(tmpdir(), 'sorvanel-e2e-'));
  const child: ChildProcess = spawn(
    bin,
    ['--listen', '127.0.0.1:0', '--data', dataDir, '--web-root', webRoot, '--quiet', ...extraArgs],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const url = await new Promise<string>((ok, fail) => {
    let seen = '';
    const timer = setTimeout(() => fail(new Error(`server did not start: ${seen}`)), 15_000);
    child.once('exit', (code) => fail(new Error(`server exited with ${code}: ${seen}`)));
    child.stdout!.on('data', (chunk: Buffer) => {
      seen += chunk.toString();
      const m = /listening on (http:\/\/[\d.]+:\d+)/.exec(seen);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
  });
  return {
    url,
    dataDir,
    stop: async () => {
      if (child.exitCode === null) {
        const exited = new Promise((done) => child.once('exit', done));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// The code of the newest message sent to this recipient, read from the outbox folder.
export function latestCode(dataDir: string, to: string): string {
  const folder = join(dataDir, 'outbox');
  const files = readdirSync(folder).filter((f) => f.endsWith('.json')).sort().reverse();
  for (const file of files) {
    const msg = JSON.parse(readFileSync(join(folder, file), 'utf8')) as { to: string; text: string };
    if (msg.to !== to) continue;
    const m = /\d{6}/.exec(msg.text);
    if (m) return m[0];
  }
  throw new Error(`no code sent to ${to}`);
}
