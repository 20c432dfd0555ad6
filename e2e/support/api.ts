// Users, projects and invitations prepared through the API, so a test starts where its flow begins.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, type APIRequestContext, type Page } from '@playwright/test';
import { latestCode } from './server';

export const PASSWORD = 'Kargah-1403-amn';

export interface Session {
  token: string;
  refresh_token: string;
  phone: string;
}

export interface Device {
  device_label: string;
  platform: string;
}

export const API_DEVICE: Device = { device_label: 'گوشی آزمایشی', platform: 'android' };

export function dataDir(): string {
  const dir = process.env.E2E_DATA_DIR;
  if (!dir) throw new Error('E2E_DATA_DIR is not set; run through the global setup');
  return dir;
}

const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });

async function ok<T>(answer: Awaited<ReturnType<APIRequestContext['get']>>, what: string): Promise<T> {
  if (!answer.ok()) throw new Error(`${what}: ${answer.status()} ${await answer.text()}`);
  return (await answer.json()) as T;
}

// The outbox file may land a moment after the answer.
export async function waitForCode(phone: string): Promise<string> {
  let code = '';
  await expect
    .poll(() => {
      try {
        code = latestCode(dataDir(), phone);
        return true;
      } catch {
        return false;
      }
    }, { message: `a code sent to ${phone}` })
    .toBe(true);
  return code;
}

/** Every message sent to this recipient, oldest first. */
export function messagesTo(to: string): { to: string; text: string }[] {
  const folder = join(dataDir(), 'outbox');
  return readdirSync(folder)
    .filter((f) => f.endsWith('.json'))
    .sort()
    .map((f) => JSON.parse(readFileSync(join(folder, f), 'utf8')) as { to: string; text: string })
    .filter((m) => m.to === to);
}

/** Signs a phone in with a one-time code; this spends the phone's one code of the test. */
export async function signInByCode(request: APIRequestContext, phone: string, device: Device = API_DEVICE): Promise<Session> {
  await ok(await request.post('/api/v1/auth/request-otp', { data: { phone } }), 'request-otp');
  const code = await waitForCode(phone);
  return ok<Session>(await request.post('/api/v1/auth/verify-otp', { data: { phone, code, ...device } }), 'verify-otp');
}

export async function signInByPassword(
  request: APIRequestContext,
  phone: string,
  password = PASSWORD,
  device: Device = API_DEVICE,
): Promise<Session> {
  return ok<Session>(
    await request.post('/api/v1/auth/password/login', { data: { identifier: phone, password, ...device } }),
    'password/login',
  );
}

/** Finishes a signed-in user's profile: password, display name, first run done. */
export async function finishProfile(request: APIRequestContext, token: string, displayName: string): Promise<void> {
  const headers = bearer(token);
  await ok(await request.post('/api/v1/auth/password/set', { headers, data: { new_password: PASSWORD } }), 'password/set');
  await ok(await request.patch('/api/v1/auth/me', { headers, data: { display_name: displayName } }), 'PATCH me');
  await ok(await request.post('/api/v1/auth/me/onboarding-done', { headers }), 'onboarding-done');
}

/** A user who has been through first run, signed in once through the API. */
export async function readyUser(request: APIRequestContext, phone: string, displayName: string): Promise<Session> {
  const session = await signInByCode(request, phone);
  await finishProfile(request, session.token, displayName);
  return session;
}

export async function createProject(request: APIRequestContext, token: string, name: string): Promise<{ id: string; name: string }> {
  return ok(await request.post('/api/v1/projects', { headers: bearer(token), data: { name } }), 'create project');
}

export async function invite(
  request: APIRequestContext,
  token: string,
  projectId: string,
  phone: string,
  roleKey: string,
): Promise<{ code: string; sms_sent: boolean }> {
  return ok(
    await request.post(`/api/v1/projects/${projectId}/invitations`, {
      headers: bearer(token),
      data: { phone, role_key: roleKey },
    }),
    'invite',
  );
}

/** Puts a session into the page's storage as a sign-in would, then leaves the page on /login. */
export async function enterSession(page: Page, session: Session): Promise<void> {
  await page.goto('/login');
  await page.evaluate((s) => {
    localStorage.setItem('qel_token', s.token);
    localStorage.setItem('qel_refresh', s.refresh_token);
    localStorage.setItem('qel_phone', s.phone);
  }, session);
}
