import { randomUUID } from 'node:crypto';
import { expect, test, type Browser, type BrowserContext, type Locator, type Page } from '@playwright/test';
import {
  createProject,
  enterSession,
  invite,
  messagesTo,
  PASSWORD,
  readyUser,
  signInByCode,
  signInByPassword,
  waitForCode,
  type Session,
} from '../support/api';
import { expectRail, type Menu } from '../support/shell';

const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });

// The kit's spinner of a finished request may linger in a button's accessible name, beside its own icon's.
const button = (page: Page | Locator, name: string) =>
  page.getByRole('button', { name: new RegExp(`^(loading )?(mail )?${name}$`) });

/** Picks an option of the open select list by its exact text. */
const pick = (page: Page, text: string) =>
  page.locator('.ant-select-dropdown:visible .ant-select-item-option').filter({ hasText: new RegExp(`^${text}$`) }).click();

/** Signs a phone in with a code through the sign-in page; spends that phone's one code of the test. */
async function signInInPage(page: Page, phone: string): Promise<void> {
  await page.goto('/login');
  await page.getByLabel('شمارهٔ موبایل').fill(phone);
  await page.getByRole('checkbox').check();
  await button(page, 'دریافت کد').click();
  await expect(page.getByText('کد ارسال شد')).toBeVisible();
  await page.getByLabel('کد پیامک‌شده').fill(await waitForCode(phone));
  await button(page, 'ورود').click();
}

async function newPage(browser: Browser): Promise<[BrowserContext, Page]> {
  const context = await browser.newContext({
    baseURL: process.env.E2E_BASE_URL,
    locale: 'fa-IR',
    timezoneId: 'Asia/Tehran',
  });
  return [context, await context.newPage()];
}

const CLIENT_MENU: Menu = [
  ['کارِ روزانه', ['داشبورد', 'گزارش روزانه', 'تصاویر']],
  ['اجرا', ['زمان‌بندی', 'پیمانکاران']],
  ['کیفیت و ایمنی', ['HSE', 'امتیاز ایمنی', 'کنترل کیفیت', 'تجهیزات (PPE)', 'جلسات TBM']],
  ['اداری', ['جلسات', 'گردش تأیید', 'مدارک', 'نامه‌نگاری', 'کارنامهٔ عملکرد']],
];

/** An owner with a project and a colleague who joined it as the client, all through the API. */
async function ownerAndClient(
  request: Parameters<typeof readyUser>[0],
  ownerPhone: string,
  colleaguePhone: string,
): Promise<{ owner: Session; colleague: Session; projectId: string }> {
  const owner = await readyUser(request, ownerPhone, 'بهرام نوری');
  const project = await createProject(request, owner.token, 'ساختمان پزشکان نیلوفر');
  const colleague = await readyUser(request, colleaguePhone, 'شیرین امینی');
  const { code } = await invite(request, owner.token, project.id, colleaguePhone, 'client');
  const redeemed = await request.post('/api/v1/invitations/redeem', { headers: bearer(colleague.token), data: { code } });
  expect(redeemed.ok(), await redeemed.text()).toBe(true);
  return { owner, colleague, projectId: project.id };
}

test('a new user goes from the first code through profile and onboarding into the first project', async ({ page, request }) => {
  test.setTimeout(60_000);
  const phone = '09370005001';
  await page.goto('/');
  await expect(page).toHaveURL(/\/login$/);
  await signInInPage(page, phone);

  await expect(page).toHaveURL(/\/first-run$/);
  await expect(page.getByText('خوش آمدید')).toBeVisible();
  // a name is the least the page takes
  await button(page, 'ادامه').click();
  await expect(page.getByText('نام خود را وارد کنید')).toBeVisible();
  await expect(page).toHaveURL(/\/first-run$/);
  await page.getByLabel('نام و نام خانوادگی').fill('نرگس توکلی');
  await page.getByLabel('رمز (اختیاری)').fill('short');
  await button(page, 'ادامه').click();
  await expect(page.getByText('رمز دست‌کم ۸ نویسه باشد')).toBeVisible();
  await page.getByLabel('رمز (اختیاری)').fill(PASSWORD);
  await button(page, 'ادامه').click();

  await expect(page).toHaveURL(/\/$/);
  await expect(page.getByRole('heading', { name: 'پروژه‌های من' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'نرگس توکلی' })).toBeVisible();
  await expect(page.getByText('هنوز پروژه‌ای ندارید')).toBeVisible();
  // the password set on first run signs in
  await signInByPassword(request, phone);

  await page.getByRole('button', { name: 'تنظیمِ سازمان و بستهٔ کاری' }).click();
  await expect(page).toHaveURL(/\/onboarding$/);
  const next = page.getByRole('button', { name: 'بعدی' });

  // 1: the organisation's name; one letter is not a name
  await expect(next).toBeDisabled();
  await page.getByLabel('نامِ سازمان').fill('ا');
  await expect(next).toBeDisabled();
  await page.getByLabel('نامِ سازمان').fill('شرکت ساختمانی البرز');
  await next.click();

  // 2: the user's own role
  await expect(next).toBeDisabled();
  await page.getByRole('combobox', { name: 'نقشِ شما' }).click();
  await pick(page, 'مهندس کارگاه');
  await next.click();

  // 3: the package; nothing ticked means the full package
  await expect(page.getByText('هیچ بستهٔ اضافه‌ای انتخاب نشده — بستهٔ کامل فعال می‌شود.')).toBeVisible();
  await page.getByRole('checkbox', { name: /^انبار و ماشین‌آلات/ }).check();
  await page.getByRole('checkbox', { name: /^ایمنی و کیفیت/ }).check();
  await expect(page.getByText('هیچ بستهٔ اضافه‌ای انتخاب نشده — بستهٔ کامل فعال می‌شود.')).toHaveCount(0);
  await next.click();

  // 4: the first project
  const start = page.getByRole('button', { name: 'شروعِ کار' });
  await expect(start).toBeDisabled();
  await page.getByLabel('اولین پروژه').fill('مجتمع اداری البرز');
  await start.click();

  await expect(page).toHaveURL(/\/p\/\d+$/);
  const header = page.locator('header');
  await expect(header).toContainText('مجتمع اداری البرز');
  await expect(header).toContainText('مدیر پروژه');
  // core, stock and safety: what the package holds, nothing else
  await expectRail(page, [
    ['کارِ روزانه', ['داشبورد', 'گزارش روزانه', 'تصاویر']],
    ['انبار و مالی', ['انبار', 'ماشین‌آلات']],
    ['کیفیت و ایمنی', ['HSE', 'امتیاز ایمنی', 'کنترل کیفیت', 'چک‌لیست‌ها', 'تجهیزات (PPE)', 'جلسات TBM']],
    ['اداری', ['کارنامهٔ عملکرد']],
    ['تنظیمات', ['تیم پروژه', 'سوابق فعالیت']],
  ]);

  // the server holds what the wizard said, and exactly one project
  const token = await page.evaluate(() => localStorage.getItem('qel_token'));
  const org = await (await request.get('/api/v1/orgs/me', { headers: bearer(token!) })).json();
  expect(org).toMatchObject({ name: 'شرکت ساختمانی البرز', my_org_role: 'owner' });
  const projects = await (await request.get('/api/v1/projects', { headers: bearer(token!) })).json();
  expect(projects).toEqual([expect.objectContaining({ name: 'مجتمع اداری البرز' })]);
});

test('an invited colleague sees the menu of the role, and follows the role as the owner edits it', async ({ browser, page, request }) => {
  test.setTimeout(90_000);
  const colleaguePhone = '09370005102';
  const owner = await readyUser(request, '09370005101', 'فرهاد صالحی');
  const project = await createProject(request, owner.token, 'انبار مرکزی کاوه');

  // the colleague first signs in on a phone of their own
  const [colleagueContext, colleaguePage] = await newPage(browser);
  await signInInPage(colleaguePage, colleaguePhone);
  await expect(colleaguePage).toHaveURL(/\/first-run$/);
  await colleaguePage.getByLabel('نام و نام خانوادگی').fill('پریسا کامرانی');
  await button(colleaguePage, 'ادامه').click();
  await expect(colleaguePage.getByText('هنوز پروژه‌ای ندارید')).toBeVisible();

  // the owner invites from the team page
  await enterSession(page, owner);
  await page.goto(`/p/${project.id}/team`);
  await page.getByRole('button', { name: 'دعوتِ همکار' }).click();
  const form = page.getByRole('dialog', { name: 'دعوتِ همکار' });
  await button(form, 'ارسالِ دعوت').click();
  await expect(form.getByText('شماره را وارد کنید')).toBeVisible();
  await expect(form.getByText('نقش را انتخاب کنید')).toBeVisible();
  await form.getByLabel('شمارهٔ موبایل').fill(colleaguePhone);
  await form.getByRole('combobox', { name: 'نقش در این پروژه' }).click();
  await pick(page, 'کارفرما');
  await button(form, 'ارسالِ دعوت').click();
  await expect(page.getByText(/^دعوت فرستاده شد — کد: [A-Z0-9]{10}$/)).toBeVisible();
  await expect(page.getByText('دعوت‌های در انتظار (۱)')).toBeVisible();
  const sms = messagesTo(colleaguePhone).at(-1)!.text;
  const code = /\b[A-Z0-9]{10}\b/.exec(sms)?.[0];
  expect(code, sms).toBeTruthy();

  // the colleague types the code from the SMS
  await colleaguePage.getByRole('button', { name: 'دعوت‌نامه دارم' }).click();
  await colleaguePage.getByLabel('کد دعوت').fill(code!);
  await colleaguePage.getByRole('button', { name: 'پیوستن' }).click();
  await expect(colleaguePage).toHaveURL(new RegExp(`/p/${project.id}$`));
  await expect(colleaguePage.locator('header')).toContainText('کارفرما');
  await expectRail(colleaguePage, CLIENT_MENU);

  // the owner gives the client the tasks and takes the letters away
  await page.reload();
  await expect(page.getByText('دعوت‌های در انتظار')).toHaveCount(0);
  await page.getByRole('button', { name: 'کارفرما', exact: true }).click();
  const drawer = page.getByRole('dialog', { name: 'دسترسی‌های «کارفرما»' });
  await expect(drawer.getByText('این نقش الگوی پیش‌فرضِ سامانه است')).toBeVisible();
  const save = drawer.getByRole('button', { name: /^(loading )?ذخیره$/ });
  await expect(save).toBeDisabled();
  await drawer.getByRole('checkbox', { name: 'دیدنِ تسک‌ها' }).check();
  await drawer.getByRole('checkbox', { name: 'دیدنِ نامه‌ها' }).uncheck();
  await save.click();
  await expect(page.getByText('دسترسی‌های این نقش ذخیره شد')).toBeVisible();
  await expect(drawer).toHaveCount(0);
  await expect(page.getByRole('button', { name: /^کارفرما\s*سفارشی$/ })).toBeVisible();

  await colleaguePage.reload();
  await expectRail(colleaguePage, [
    ['کارِ روزانه', ['داشبورد', 'گزارش روزانه', 'تصاویر']],
    ['اجرا', ['زمان‌بندی', 'پیمانکاران', 'تسک‌ها']],
    ['کیفیت و ایمنی', ['HSE', 'امتیاز ایمنی', 'کنترل کیفیت', 'تجهیزات (PPE)', 'جلسات TBM']],
    ['اداری', ['جلسات', 'گردش تأیید', 'مدارک', 'کارنامهٔ عملکرد']],
  ]);
  await colleagueContext.close();
});

test('a module switched off hides its menu items and its records, and switched on brings them back', async ({ browser, page, request }) => {
  test.setTimeout(90_000);
  const { owner, colleague, projectId } = await ownerAndClient(request, '09370005201', '09370005202');
  const push = (id: string) =>
    request.post(`/api/v1/projects/${projectId}/sync/push`, {
      headers: bearer(colleague.token),
      data: { changes: [{ entity: 'ncr', id, op: 'upsert', client_rev: 1, fields: { title: 'ترک در دال طبقهٔ دوم' } }] },
    });
  const pullNcr = async () => {
    const answer = await request.get(`/api/v1/projects/${projectId}/sync/pull?entities=ncr`, { headers: bearer(colleague.token) });
    expect(answer.status()).toBe(200);
    return JSON.stringify(await answer.json());
  };
  const kept = randomUUID();
  const before = await (await push(kept)).json();
  expect(before.results).toEqual([expect.objectContaining({ id: kept, status: 'created' })]);

  const [colleagueContext, colleaguePage] = await newPage(browser);
  await enterSession(colleaguePage, colleague);
  await colleaguePage.goto(`/p/${projectId}`);
  await expectRail(colleaguePage, CLIENT_MENU);

  await enterSession(page, owner);
  await page.goto('/');
  await page.getByRole('button', { name: 'سازمان من' }).click();
  await expect(page).toHaveURL(/\/workspace$/);
  const safety = page.getByRole('checkbox', { name: /^ایمنی و کیفیت/ });
  await expect(safety).toBeChecked();
  // the box follows the server's package, not the click
  await safety.click();
  await expect(page.getByText('بستهٔ سازمان به‌روزرسانی شد')).toBeVisible();
  await expect(safety).not.toBeChecked();
  await expect(safety).toBeEnabled();

  const withoutSafety = CLIENT_MENU.filter(([group]) => group !== 'کیفیت و ایمنی');
  await colleaguePage.reload();
  await expectRail(colleaguePage, withoutSafety);
  const role = await (await request.get(`/api/v1/projects/${projectId}/me`, { headers: bearer(colleague.token) })).json();
  expect(role.permissions).not.toContain('qc.read');
  expect(role.permissions).not.toContain('hse.read');
  expect(role.permissions).toContain('dashboard.read');
  // the module's records neither take writes nor come down any more
  const refused = randomUUID();
  const after = await (await push(refused)).json();
  expect(after.results).toEqual([expect.objectContaining({ id: refused, status: 'forbidden' })]);
  expect(await pullNcr()).not.toContain(kept);
  // the owner's menu lost the group too
  await page.goto(`/p/${projectId}`);
  const rail = page.getByRole('navigation', { name: 'ناوبریِ پروژه' });
  await expect(rail.getByRole('button', { name: 'اجرا', exact: true })).toBeVisible();
  await expect(rail.getByRole('button', { name: 'کیفیت و ایمنی', exact: true })).toHaveCount(0);

  // masked, not deleted: switching back restores the role and the records
  await page.goto('/workspace');
  await safety.click();
  await expect(safety).toBeChecked();
  await expect(safety).toBeEnabled();
  await colleaguePage.reload();
  await expectRail(colleaguePage, CLIENT_MENU);
  expect(await pullNcr()).toContain(kept);
  await colleagueContext.close();
});

test('the activity log lists the team and package actions; a colleague without the key cannot read it', async ({ page, request }) => {
  const { owner, colleague, projectId } = await ownerAndClient(request, '09370005301', '09370005302');
  const headers = bearer(owner.token);
  const roleAnswer = await request.put(`/api/v1/projects/${projectId}/roles/client/permissions`, {
    headers,
    data: { permissions: ['dashboard.read', 'photo.read'] },
  });
  expect(roleAnswer.ok(), await roleAnswer.text()).toBe(true);
  const pkg = await request.put('/api/v1/orgs/me/package', { headers, data: { modules: ['warehouse'] } });
  expect(pkg.ok(), await pkg.text()).toBe(true);

  await enterSession(page, owner);
  await page.goto(`/p/${projectId}`);
  await page.getByRole('navigation', { name: 'ناوبریِ پروژه' }).getByRole('button', { name: 'تنظیمات', exact: true }).click();
  await page.locator('aside').getByRole('link', { name: 'سوابق فعالیت' }).click();
  await expect(page).toHaveURL(new RegExp(`/p/${projectId}/audit$`));
  const rows = page.locator('.ant-table-tbody tr.ant-table-row');
  // every action shows by its Persian name, none by its code
  for (const action of ['دعوت همکار', 'پذیرش دعوت', 'تغییر دسترسی‌های نقش', 'تغییر بستهٔ سازمان']) {
    await expect(rows.filter({ hasText: action }).first()).toBeVisible();
  }
  await expect(rows.filter({ hasText: 'دعوت همکار' }).first()).toContainText('بهرام نوری');
  await expect(rows.filter({ hasText: 'پذیرش دعوت' }).first()).toContainText('شیرین امینی');
  await expect(rows.filter({ hasText: 'پذیرش دعوت' }).first()).toContainText('دعوت‌نامه');
  const actionsAndTypes = await rows.locator('td:nth-child(3), td:nth-child(4)').allTextContents();
  expect(actionsAndTypes.length).toBeGreaterThanOrEqual(10);
  for (const text of actionsAndTypes) expect(text).toMatch(/^[\u0600-\u06FF\u200C ]+$/);

  const refused = await request.get(`/api/v1/projects/${projectId}/audit`, { headers: bearer(colleague.token) });
  expect(refused.status()).toBe(403);
  expect((await refused.json()).detail).toMatch(/[\u0600-\u06FF]/);
});

test('the feedback page builds a mail link that stays within 2000 characters', async ({ page, request }) => {
  const session = await signInByCode(request, '09370005401');
  await enterSession(page, session);
  // Chromium hands mailto: to the system; the requested navigation is what the button asked for.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Page.enable');
  const links: string[] = [];
  cdp.on('Page.frameRequestedNavigation', (e) => links.push(e.url));

  await page.goto('/feedback');
  const send = button(page, 'ارسال با ایمیل');
  await send.click();
  await expect(page.getByText('اول بنویسید چه اتفاقی افتاد')).toBeVisible();
  expect(links).toEqual([]);

  const cases = ['دکمهٔ ذخیره در گزارش روزانه کار نمی‌کند', 'شرح بلند '.repeat(600)];
  for (const text of cases) {
    links.length = 0;
    await page.locator('#qel-feedback-text').fill(text);
    await send.click();
    await expect.poll(() => links.length).toBe(1);
    const link = links[0];
    expect(link.startsWith('mailto:')).toBe(true);
    expect(link.length).toBeLessThanOrEqual(2000);
    expect(new URL(link).searchParams.get('subject')).toBeTruthy();
    expect(decodeURIComponent(link)).toContain(text.slice(0, 20));
  }
});
