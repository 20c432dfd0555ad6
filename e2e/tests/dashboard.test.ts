import { createServer, type Server } from 'node:http';
import { expect, request as apiRequest, test, type APIRequestContext, type Browser, type Page } from '@playwright/test';
import { createProject, enterSession, finishProfile, readyUser, type Session } from '../support/api';
import { latestCode, startServer, type RunningServer } from '../support/server';
import { createRecord, deviceToday } from '../support/sitelog';

// A retry signs up phones of its own: the first try's phones are still within their code limit.
function phone(n: number): string {
  return `09383${String(5000 + 100 * test.info().retry + n).padStart(6, '0')}`;
}

const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });

async function pageOf(browser: Browser, session: Session, baseURL?: string): Promise<Page> {
  const page = await (await browser.newContext({ viewport: { width: 1366, height: 900 }, ...(baseURL ? { baseURL } : {}) })).newPage();
  await enterSession(page, session);
  return page;
}

async function addMember(request: APIRequestContext, project: string, owner: Session, member: Session, role: string) {
  const r = await request.post(`/api/v1/projects/${project}/members`, { headers: bearer(owner.token), data: { phone: member.phone, role_key: role } });
  expect(r.status()).toBe(201);
}

test('a supervisor records attendance and sees the tile and today’s attendees', async ({ browser, request }) => {
  const manager = await readyUser(request, phone(1), 'مریم توکلی');
  const supervisor = await readyUser(request, phone(2), 'علی رضایی');
  const project = (await createProject(request, manager.token, 'برج آفتاب')).id;
  await addMember(request, project, manager, supervisor, 'supervisor');
  await createRecord(request, supervisor.token, project, 'attendance', {
    worker_name: 'حسین کارگر',
    present: true,
    role: 'بنا',
    occurred_on: deviceToday(),
  });
  const page = await pageOf(browser, supervisor);
  await page.goto(`/p/${project}`);
  const tile = page.getByTestId('dashboard-tiles').getByRole('link', { name: /حضور امروز/ });
  await expect(tile).toContainText('۱');
  const people = page.getByTestId('attendees');
  await expect(people).toContainText('حسین کارگر');
  await expect(people).toContainText('ثبت توسط');
  await expect(people.getByText('علی رضایی')).toBeVisible();
  await expect(page.getByText('نقش شما: سرپرست کارگاه')).toBeVisible();
});

// A forecast service on a loopback port: a hot, windy day in Yazd.
const HOT_WINDY = JSON.stringify({
  current: { temperature_2m: 43.2, relative_humidity_2m: 9, wind_speed_10m: 38, weather_code: 0 },
  daily: {
    time: ['2026-12-23', '2026-12-24', '2026-12-25', '2026-12-26'],
    weather_code: [0, 1, 95, 2],
    temperature_2m_max: [44, 39, 30, 28],
    temperature_2m_min: [29, 27, 20, 18],
    wind_speed_10m_max: [52, 20, 25, 10],
    precipitation_sum: [0, 0, 4, 0],
  },
});

test('the site weather: a city picked by its Persian name, a high-risk day, then a failing service', async ({ browser }) => {
  test.setTimeout(90_000);
  const standIn: Server = createServer((_, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(HOT_WINDY);
  });
  await new Promise<void>((ok) => standIn.listen(0, '127.0.0.1', ok));
  const port = (standIn.address() as { port: number }).port;
  let server: RunningServer | undefined;
  try {
    server = await startServer(['--weather-url', `http://127.0.0.1:${port}/v1/forecast`]);
    const request = await apiRequest.newContext({ baseURL: server.url });
    const p = phone(10);
    await request.post('/api/v1/auth/request-otp', { data: { phone: p } });
    const code = await expect.poll(() => { try { return latestCode(server!.dataDir, p); } catch { return ''; } }).not.toBe('').then(() => latestCode(server!.dataDir, p));
    const manager = (await (await request.post('/api/v1/auth/verify-otp', { data: { phone: p, code, device_label: 'e2e', platform: 'web' } })).json()) as Session;
    await finishProfile(request, manager.token, 'مریم توکلی');
    const first = (await createProject(request, manager.token, 'مجتمع یزد')).id;

    const page = await pageOf(browser, manager, server.url);
    await page.goto(`/p/${first}`);
    const card = page.getByTestId('weather-card');
    await expect(card).toContainText('شهرِ کارگاه تعیین نشده');
    await card.getByRole('button', { name: 'تعیین شهر' }).click();
    const dialog = page.getByRole('dialog', { name: 'شهرِ کارگاه' });
    await dialog.getByRole('combobox').fill('یزد');
    await page.locator('.ant-select-dropdown:visible .ant-select-item-option').filter({ hasText: /^یزد — یزد$/ }).click();
    await dialog.getByRole('button', { name: 'ذخیره' }).click();
    await expect(page.getByText('شهرِ کارگاه ثبت شد')).toBeVisible();
    await expect(card).toContainText('یزد');
    await expect(card).toContainText('۴۳°');
    await expect(page.getByTestId('risk-strip')).toHaveText('ریسک بالا · ۲ هشدارِ کاری امروز');
    await card.getByText('دیدنِ هشدارها و توصیه‌ها').click();
    await expect(card.getByText('گرمای شدید')).toBeVisible();
    await expect(card.getByText('باد شدید')).toBeVisible();
    await page.screenshot({ path: test.info().outputPath('weather-1366.png'), fullPage: true });

    // The service stops: a project in another city, never asked, has nothing to show.
    await new Promise<void>((ok) => standIn.close(() => ok()));
    standIn.closeAllConnections();
    const second = (await createProject(request, manager.token, 'کارگاه تبریز')).id;
    const set = await request.put(`/api/v1/projects/${second}/weather/location`, { headers: bearer(manager.token), data: { city: 'تبریز', lat: 38.08, lng: 46.29 } });
    expect(set.ok()).toBe(true);
    await page.goto(`/p/${second}`);
    await expect(page.getByTestId('weather-card')).toContainText('سرویس هواشناسی پاسخ نداد', { timeout: 20_000 });
    // The first still shows its kept forecast.
    await page.goto(`/p/${first}`);
    await expect(page.getByTestId('risk-strip')).toHaveText('ریسک بالا · ۲ هشدارِ کاری امروز');
    await request.dispose();
  } finally {
    if (standIn.listening) standIn.close();
    await server?.stop();
  }
});

test('a manager sees the members’ scores and a changed weight recomputes them; a member sees only their own', async ({ browser, request }) => {
  test.setTimeout(90_000);
  const manager = await readyUser(request, phone(20), 'مریم توکلی');
  const engineer = await readyUser(request, phone(21), 'سارا احمدی');
  const project = (await createProject(request, manager.token, 'پل شمالی')).id;
  await addMember(request, project, manager, engineer, 'engineer');
  const engineerId = (await (await request.get('/api/v1/auth/me', { headers: bearer(engineer.token) })).json()).id as string;
  // Three tickets for the engineer, one resolved; one letter to her, which she opens.
  for (let i = 0; i < 3; i++) {
    const t = await request.post(`/api/v1/projects/${project}/tickets`, {
      headers: bearer(manager.token),
      data: { kind: 'internal', subject: 'بررسی نقشهٔ ' + (i + 1), priority: 'normal', assignee_user_id: engineerId },
    });
    expect(t.status(), await t.text()).toBe(201);
    if (i === 0) {
      const id = (await t.json()).id as string;
      const s = await request.post(`/api/v1/projects/${project}/tickets/${id}/status`, { headers: bearer(engineer.token), data: { status: 'resolved' } });
      expect(s.ok(), await s.text()).toBe(true);
    }
  }
  const draft = await request.post(`/api/v1/projects/${project}/letters`, { headers: bearer(manager.token), data: { subject: 'ابلاغ برنامه', to: [engineerId], cc: [] } });
  const letter = (await draft.json()).id as string;
  expect((await request.post(`/api/v1/projects/${project}/letters/${letter}/send`, { headers: bearer(manager.token) })).ok()).toBe(true);
  expect((await request.get(`/api/v1/projects/${project}/letters/${letter}`, { headers: bearer(engineer.token) })).ok()).toBe(true);

  const page = await pageOf(browser, manager);
  await page.goto(`/p/${project}/performance`);
  await expect(page.getByRole('heading', { name: 'کارنامهٔ عملکرد' })).toBeVisible();
  const row = page.locator('tr', { hasText: 'سارا احمدی' });
  // (20 × 33.3 + 15 × 100) ÷ 35
  await expect(row.getByTestId('score')).toHaveText('۶۱٫۹');
  await page.getByRole('button', { name: /وزنِ معیارها/ }).click();
  const dialog = page.getByRole('dialog', { name: 'وزنِ معیارهای عملکرد' });
  await dialog.getByLabel('خواندن نامه‌ها').fill('0');
  await dialog.getByRole('button', { name: 'ذخیره' }).click();
  await expect(page.getByText('وزن‌ها ذخیره شد — کارنامه بازمحاسبه شد')).toBeVisible();
  await expect(row.getByTestId('score')).toHaveText('۳۳٫۳');

  const own = await pageOf(browser, engineer);
  await own.goto(`/p/${project}/performance`);
  await expect(own.getByRole('heading', { name: 'کارنامهٔ من' })).toBeVisible();
  await expect(own.locator('tbody tr.ant-table-row')).toHaveCount(1);
  await expect(own.getByRole('button', { name: /وزنِ معیارها/ })).toHaveCount(0);
});
