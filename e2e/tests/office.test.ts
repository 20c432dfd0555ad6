import { expect, test, type APIRequestContext, type Browser, type Locator, type Page } from '@playwright/test';
import { createProject, enterSession, readyUser, type Session } from '../support/api';

// A retry signs up phones of its own: the first try's phones are still within their code limit.
function phone(n: number): string {
  return `09381${String(5000 + 100 * test.info().retry + n).padStart(6, '0')}`;
}

// The kit's spinner of a finished request may linger in a button's accessible name, beside its own icon's.
const button = (scope: Page | Locator, name: string) =>
  scope.getByRole('button', { name: new RegExp(`^(loading )?([a-z-]+ )?${name}$`) });

const pick = (page: Page, text: string) =>
  page.locator('.ant-select-dropdown:visible .ant-select-item-option').filter({ hasText: new RegExp(`^${text}$`) }).click();

const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });

interface Team {
  project: string;
  manager: Session;
  sup1: Session;
  sup2: Session;
  ids: { manager: string; sup1: string; sup2: string };
}

// A manager and two supervisors on one project, prepared through the API.
async function team(request: APIRequestContext, first: number): Promise<Team> {
  const manager = await readyUser(request, phone(first), 'مریم توکلی');
  const sup1 = await readyUser(request, phone(first + 1), 'علی رضایی');
  const sup2 = await readyUser(request, phone(first + 2), 'سارا احمدی');
  const project = (await createProject(request, manager.token, 'مجتمع اداری نگین')).id;
  const ids: Record<string, string> = {};
  for (const s of [sup1, sup2]) {
    const r = await request.post(`/api/v1/projects/${project}/members`, {
      headers: bearer(manager.token),
      data: { phone: s.phone, role_key: 'supervisor' },
    });
    expect(r.status()).toBe(201);
  }
  for (const [key, s] of [['manager', manager], ['sup1', sup1], ['sup2', sup2]] as const)
    ids[key] = (await (await request.get('/api/v1/auth/me', { headers: bearer(s.token) })).json()).id;
  return { project, manager, sup1, sup2, ids: ids as Team['ids'] };
}

async function pageOf(browser: Browser, session: Session): Promise<Page> {
  const page = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
  await enterSession(page, session);
  return page;
}

test('a PDF document and its second version open with their bytes; a refused extension shows the server text', async ({ browser, request }) => {
  test.setTimeout(90_000);
  const t = await team(request, 1);
  const page = await pageOf(browser, t.manager);
  // Opening a version hands its link to the system browser; here the link is kept to fetch.
  await page.addInitScript(() => {
    (window as unknown as { opened: string[] }).opened = [];
    window.open = (url?: string | URL) => {
      (window as unknown as { opened: string[] }).opened.push(String(url));
      return null;
    };
  });
  await page.goto(`/p/${t.project}/documents`);
  const first = Buffer.from('%PDF-1.4\n% نسخهٔ یک\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n');
  const second = Buffer.from('%PDF-1.4\n% نسخهٔ دو، اصلاح آکس ۳\n%%EOF\n');

  await button(page, 'افزودن سند').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت سند جدید' });
  await dialog.getByLabel('عنوان').fill('نقشهٔ فونداسیون');
  await dialog.locator('input[type=file]').setInputFiles({ name: 'run.exe', mimeType: 'application/octet-stream', buffer: Buffer.from('MZ') });
  await button(dialog, 'ثبت').click();
  await expect(page.getByText(/این نوع فایل پذیرفته نیست/)).toBeVisible();
  await dialog.locator('input[type=file]').setInputFiles({ name: 'foundation.pdf', mimeType: 'application/pdf', buffer: first });
  await dialog.getByLabel('برچسب‌ها (با کاما)').fill('سازه, معماری');
  await button(dialog, 'ثبت').click();
  await expect(page.getByText('سند ثبت شد')).toBeVisible();
  await expect(dialog).toBeHidden();

  await page.getByRole('row').filter({ hasText: 'نقشهٔ فونداسیون' }).click();
  const pane = page.locator('.qel-dp');
  await expect(pane.getByText('نسخه‌ها — نقشهٔ فونداسیون')).toBeVisible();
  await pane.locator('input[type=file]').setInputFiles({ name: 'foundation-2.pdf', mimeType: 'application/pdf', buffer: second });
  await pane.getByLabel('یادداشت').fill('اصلاح آکس ۳');
  await button(pane, 'افزودن نسخه').click();
  await expect(page.getByText('نسخهٔ جدید افزوده شد')).toBeVisible();
  await expect(page.getByRole('row').filter({ hasText: 'نقشهٔ فونداسیون' })).toContainText('نسخهٔ ۲ · foundation-2.pdf');

  const versions = pane.getByRole('row');
  await expect(versions).toHaveCount(3);  // the head and two versions, newest first
  for (const [index, bytes, name] of [[1, second, 'foundation-2.pdf'], [2, first, 'foundation.pdf']] as const) {
    await versions.nth(index).getByRole('button', { name: 'باز کردن' }).click();
    await expect.poll(() => page.evaluate(() => (window as unknown as { opened: string[] }).opened.length)).toBe(index);
    const url = await page.evaluate((i) => (window as unknown as { opened: string[] }).opened[i - 1], index);
    const file = await request.get(url);
    expect(file.status()).toBe(200);
    expect(Buffer.from(await file.body()).equals(bytes)).toBe(true);
    expect(file.headers()['content-disposition']).toContain(`attachment; filename="${name}"`);
  }
});

test('letters reach only their readers, carry read marks and a thread', async ({ browser, request }) => {
  test.setTimeout(90_000);
  const t = await team(request, 11);
  const manager = await pageOf(browser, t.manager);
  await manager.goto(`/p/${t.project}/letters`);
  await expect(manager.getByText('دفترِ مکاتبات')).toBeVisible();  // the manager holds letter.archive

  await button(manager, 'نامهٔ جدید').click();
  const composer = manager.getByRole('dialog', { name: 'نامهٔ جدید' });
  await composer.getByLabel('موضوع').fill('درخواست میلگرد');
  for (const [field, name] of [['گیرنده', 'علی رضایی'], ['رونوشت', 'سارا احمدی']] as const) {
    await composer.getByLabel(field).click();
    await manager.locator(`.ant-select-dropdown:visible .ant-select-item-option[title="${name}"]`).last().click();
    await composer.locator('.ant-modal-title').click();  // a multiple choice stays open otherwise
    await expect(manager.locator('.ant-select-dropdown:visible')).toHaveCount(0);
  }
  await expect(composer.locator('.ant-select-selection-item')).toHaveText(['علی رضایی', 'سارا احمدی']);
  await composer.getByLabel('متن نامه').fill('لطفاً تا شنبه\nبرآورد را بفرستید.');
  await button(composer, 'ارسال').click();
  await expect(manager.getByText('نامهٔ شمارهٔ ۱ ارسال شد')).toBeVisible();

  // The first supervisor: one unread, opening clears it.
  const sup1 = await pageOf(browser, t.sup1);
  await sup1.goto(`/p/${t.project}/letters`);
  await expect(sup1.getByText('دفترِ مکاتبات')).toHaveCount(0);
  const badge = sup1.locator('.ant-card-head .ant-badge');
  await expect(badge).toHaveText('۱');
  const row = sup1.locator('[data-ld-id]').filter({ hasText: 'درخواست میلگرد' });
  await expect(row).toHaveAttribute('data-unread', 'yes');
  await row.click();
  await expect(sup1.getByText('نامهٔ شمارهٔ ۱ — درخواست میلگرد')).toBeVisible();
  await expect(badge).toHaveCount(0);
  await expect(row).toHaveAttribute('data-unread', 'no');

  // The sender sees who read it.
  await manager.getByText('ارسالی').click();
  await manager.locator('[data-ld-id]').filter({ hasText: 'درخواست میلگرد' }).click();
  const pane = manager.locator('.qel-dp');
  await expect(pane.locator('[data-read=yes]')).toHaveText('علی رضایی');
  await expect(pane.locator('[data-read=no]')).toHaveText('سارا احمدی');

  // The copy recipient follows the bell's notice and replies.
  const sup2 = await pageOf(browser, t.sup2);
  await sup2.goto(`/p/${t.project}/tickets`);
  await sup2.getByRole('button', { name: 'اعلان‌ها' }).click();
  await sup2.getByRole('listitem').filter({ hasText: 'درخواست میلگرد' }).click();
  await expect(sup2).toHaveURL(/\/letters\?id=/);
  await expect(sup2.getByText('نامهٔ شمارهٔ ۱ — درخواست میلگرد')).toBeVisible();
  await button(sup2, 'پاسخ').click();
  const reply = sup2.getByRole('dialog', { name: 'پاسخ به نامه' });
  await expect(reply.getByLabel('موضوع')).toHaveValue('پاسخ: درخواست میلگرد');
  await button(reply, 'ارسال').click();
  await expect(sup2.getByText('نامهٔ شمارهٔ ۲ ارسال شد')).toBeVisible();

  await manager.getByText('دریافتی').click();
  await manager.locator('[data-ld-id]').filter({ hasText: 'پاسخ: درخواست میلگرد' }).click();
  await expect(pane.getByText('زنجیرهٔ مکاتبه')).toBeVisible();
  await expect(pane.locator('.ant-list-item')).toHaveCount(2);

  // A letter to the first supervisor alone does not open for the second by its link.
  const draft = await request.post(`/api/v1/projects/${t.project}/letters`, {
    headers: bearer(t.manager.token),
    data: { subject: 'محرمانه: ارزیابی پیمانکار', to: [t.ids.sup1], cc: [] },
  });
  const secret = (await draft.json()).id as string;
  expect((await request.post(`/api/v1/projects/${t.project}/letters/${secret}/send`, { headers: bearer(t.manager.token) })).ok()).toBe(true);
  await sup2.goto(`/p/${t.project}/letters?id=${secret}`);
  await expect(sup2.getByText('نامه پیدا نشد')).toBeVisible();
  await expect(sup2.getByText('محرمانه: ارزیابی پیمانکار')).toHaveCount(0);
});

test('a ticket with an answer and an internal note the author never sees; a support ticket stays private', async ({ browser, request }) => {
  test.setTimeout(90_000);
  const t = await team(request, 21);
  const sup1 = await pageOf(browser, t.sup1);
  await sup1.goto(`/p/${t.project}/tickets`);
  await button(sup1, 'تیکت جدید').click();
  const dialog = sup1.getByRole('dialog', { name: 'تیکت جدید' });
  await dialog.getByLabel('موضوع').fill('جرثقیل روغن‌ریزی دارد');
  await dialog.getByLabel('شرح').fill('از صبح، کنار بلوک ب');
  await button(dialog, 'ثبت').click();
  await expect(sup1.getByText('تیکت ثبت شد')).toBeVisible();

  const manager = await pageOf(browser, t.manager);
  await manager.goto(`/p/${t.project}/tickets`);
  await manager.locator('[data-ld-id]').filter({ hasText: 'جرثقیل روغن‌ریزی دارد' }).click();
  const pane = manager.locator('.qel-dp');
  await expect(pane.getByText('#۱ — جرثقیل روغن‌ریزی دارد')).toBeVisible();
  await pane.getByPlaceholder('پاسخ بنویسید…').fill('سرویس‌کار فردا می‌آید');
  await button(pane, 'ارسال').click();
  await expect(pane.getByText('سرویس‌کار فردا می‌آید')).toBeVisible();
  await button(pane, 'یادداشت داخلی').click();
  await pane.getByPlaceholder('پاسخ بنویسید…').fill('هزینه به حساب پیمانکار');
  await button(pane, 'ارسال').click();
  await expect(pane.locator('[data-internal=yes]')).toContainText('هزینه به حساب پیمانکار');
  await button(pane, 'بسته').click();
  await expect(manager.getByText('وضعیت تغییر کرد')).toBeVisible();

  await sup1.getByText('همه').click();
  await sup1.locator('[data-ld-id]').filter({ hasText: 'جرثقیل روغن‌ریزی دارد' }).click();
  const own = sup1.locator('.qel-dp');
  await expect(own.getByText('سرویس‌کار فردا می‌آید')).toBeVisible();
  await expect(own.locator('.ant-tag').filter({ hasText: 'بسته' })).toBeVisible();
  await expect(own.getByText('هزینه به حساب پیمانکار')).toHaveCount(0);

  // A support ticket is its creator's alone.
  const support = await request.post(`/api/v1/projects/${t.project}/tickets`, {
    headers: bearer(t.sup1.token),
    data: { kind: 'support', subject: 'خروجی PDF فونت را می‌برد', priority: 'normal' },
  });
  expect(support.status()).toBe(201);
  const supportId = (await support.json()).id as string;
  const sup2 = await pageOf(browser, t.sup2);
  await sup2.goto(`/p/${t.project}/tickets`);
  await sup2.getByText('همه').click();
  await expect(sup2.locator('[data-ld-id]').filter({ hasText: 'جرثقیل روغن‌ریزی دارد' })).toBeVisible();
  await expect(sup2.getByText('خروجی PDF فونت را می‌برد')).toHaveCount(0);
  await sup2.goto(`/p/${t.project}/tickets?id=${supportId}`);
  await expect(sup2.getByText('تیکت پیدا نشد')).toBeVisible();
  await sup1.getByText('پشتیبانی', { exact: true }).first().click();
  await expect(sup1.locator('[data-ld-id]').filter({ hasText: 'خروجی PDF فونت را می‌برد' })).toBeVisible();
});
