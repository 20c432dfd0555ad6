// Site-log records seen from the server, small images made on the spot, and the day as the device counts it.
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { crc32, deflateSync, inflateRawSync } from 'node:zlib';
import { expect, type APIRequestContext, type Page } from '@playwright/test';

// The device's zone in every context of these tests (playwright.config.ts).
export const DEVICE_ZONE = 'Asia/Tehran';

const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });

/** Today on the device as "YYYY-MM-DD". */
export function deviceToday(now = new Date()): string {
  return new Intl.DateTimeFormat('en-CA', { timeZone: DEVICE_ZONE }).format(now);
}

/** Today's Jalali date as files are named: ۱۴۰۳-۰۵-۱۲. */
export function jalaliFileDay(now = new Date()): string {
  const parts = new Intl.DateTimeFormat('fa-IR-u-ca-persian', {
    timeZone: DEVICE_ZONE,
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
  }).formatToParts(now);
  const part = (type: string) => parts.find((p) => p.type === type)!.value;
  return `${part('year')}-${part('month')}-${part('day')}`;
}

/** Today as the report card's header writes it: ۳۰ آذر ۱۴۰۵. */
export function jalaliLongToday(now = new Date()): string {
  return new Intl.DateTimeFormat('fa-IR-u-ca-persian', {
    timeZone: DEVICE_ZONE,
    year: 'numeric',
    month: 'long',
    day: 'numeric',
  }).format(now);
}

// ---------------------------------------------------------------- images

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const sum = Buffer.alloc(4);
  sum.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, sum]);
}

/** A small RGB PNG shaded from `rgb`, so each fixture decodes and differs from the others. */
export function pngBytes(width: number, height: number, rgb: readonly [number, number, number]): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per sample
  header[9] = 2; // truecolour
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y++) {
    const at = y * (1 + width * 3);
    for (let x = 0; x < width; x++) {
      const px = at + 1 + x * 3;
      rows[px] = (rgb[0] + x) & 0xff;
      rows[px + 1] = (rgb[1] + y) & 0xff;
      rows[px + 2] = rgb[2];
    }
  }
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk('IHDR', header), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

export interface PickedFile {
  name: string;
  mimeType: string;
  buffer: Buffer;
}

export function pngFile(name: string, rgb: readonly [number, number, number]): PickedFile {
  return { name, mimeType: 'image/png', buffer: pngBytes(96, 64, rgb) };
}

/** Clicks the control that opens the system's picker and chooses these files in it. */
export async function chooseFiles(page: Page, open: () => Promise<void>, files: PickedFile[]): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  await open();
  await (await chooser).setFiles(files);
}

// ---------------------------------------------------------------- downloads

/** The members of a zip archive, read through its central directory. */
export function zipEntries(zip: Buffer): Map<string, Buffer> {
  let end = zip.length - 22;
  while (end >= 0 && zip.readUInt32LE(end) !== 0x06054b50) end--;
  if (end < 0) throw new Error('not a zip archive');
  const entries = new Map<string, Buffer>();
  const count = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  for (let i = 0; i < count; i++) {
    const method = zip.readUInt16LE(at + 10);
    const size = zip.readUInt32LE(at + 20);
    const nameLength = zip.readUInt16LE(at + 28);
    const extra = zip.readUInt16LE(at + 30);
    const comment = zip.readUInt16LE(at + 32);
    const local = zip.readUInt32LE(at + 42);
    const name = zip.toString('utf8', at + 46, at + 46 + nameLength);
    const start = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const data = zip.subarray(start, start + size);
    entries.set(name, method === 0 ? data : inflateRawSync(data));
    at += 46 + nameLength + extra + comment;
  }
  return entries;
}

/** The text a workbook's cells hold: its shared strings and every sheet's inline text. */
export function workbookText(path: string): string {
  const texts: string[] = [];
  for (const [name, data] of zipEntries(readFileSync(path))) {
    if (name === 'xl/sharedStrings.xml' || name.startsWith('xl/worksheets/')) texts.push(data.toString('utf8'));
  }
  return texts.join('\n');
}

// pdftotext keeps the bidi controls that order each run and drops the zero-width non-joiners, which shape
// glyphs but print nothing: compare words without either
const INVISIBLE = /[\u200c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

export const withoutInvisibles = (text: string) => text.replace(INVISIBLE, '');

/** The text of a PDF, line by line as laid out, without invisible marks. */
export function pdfText(path: string): string {
  return withoutInvisibles(execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' }));
}

// ---------------------------------------------------------------- the server's records

async function listed<T>(request: APIRequestContext, token: string, path: string): Promise<T[]> {
  const answer = await request.get(`/api/v1${path}`, { headers: bearer(token) });
  if (!answer.ok()) throw new Error(`GET ${path}: ${answer.status()} ${await answer.text()}`);
  return (await answer.json()) as T[];
}

export interface ServerAttendance {
  id: string;
  worker_name: string;
  present?: boolean;
  hours?: number | null;
  role?: string | null;
  occurred_on: string;
}

export interface ServerWorkLog {
  id: string;
  location?: string | null;
  description: string;
  occurred_on: string;
}

export interface ServerPhoto {
  id: string;
  description?: string | null;
  work_log_id?: string | null;
  in_report?: boolean;
  taken_at?: string | null;
  media_key?: string | null;
}

export const listAttendance = (request: APIRequestContext, token: string, projectId: string, day: string) =>
  listed<ServerAttendance>(request, token, `/projects/${projectId}/attendance?day=${day}`);

export const listWorkLogs = (request: APIRequestContext, token: string, projectId: string) =>
  listed<ServerWorkLog>(request, token, `/projects/${projectId}/work-logs`);

export const listPhotos = (request: APIRequestContext, token: string, projectId: string) =>
  listed<ServerPhoto>(request, token, `/projects/${projectId}/photos`);

/** Records a synced row through REST, as a page online would: the id is the client's. */
export async function createRecord(
  request: APIRequestContext,
  token: string,
  projectId: string,
  path: 'attendance' | 'work-logs',
  fields: Record<string, unknown>,
): Promise<string> {
  const id = randomUUID();
  const answer = await request.post(`/api/v1/projects/${projectId}/${path}`, {
    headers: bearer(token),
    data: { ...fields, id },
  });
  expect(answer.ok(), `POST ${path}: ${answer.status()} ${await answer.text()}`).toBe(true);
  return id;
}

// ---------------------------------------------------------------- the page

/** Waits until the service worker controls the page and has the project's header data on the device. */
export async function readyForOffline(page: Page, projectId: string): Promise<void> {
  await page.evaluate(() => navigator.serviceWorker.ready);
  await expect.poll(() => page.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
  await expect
    .poll(() =>
      page.evaluate(async (id) => {
        const db = await new Promise<IDBDatabase>((ok, fail) => {
          const req = indexedDB.open('sorvanel', 1);
          req.onsuccess = () => ok(req.result);
          req.onerror = () => fail(req.error);
        });
        try {
          const has = (key: string) =>
            new Promise<boolean>((ok, fail) => {
              const req = db.transaction('reference').objectStore('reference').get([id, key]);
              req.onsuccess = () => ok(req.result !== undefined);
              req.onerror = () => fail(req.error);
            });
          return (await has('project')) && (await has('my_role'));
        } finally {
          db.close();
        }
      }, projectId),
    )
    .toBe(true);
}
