import { expect, test, type APIRequestContext, type Browser, type Locator, type Page } from '@playwright/test';
import { createProject, enterSession, readyUser, type Session } from '../support/api';

// A retry signs up phones of its own: the first try's phones are still within their code limit.
function phone(n: number): string {
  return `09382${String(6000 + 100 * test.info().retry + n).padStart(6, '0')}`;
}

// The kit's spinner of a finished request may linger in a button's accessible name, beside its own icon's.
const button = (scope: Page | Locator, name: string) =>
  scope.getByRole('button', { name: new RegExp(`^(loading )?([a-z-]+ )?${name}$`) });

const pick = (page: Page, text: string) =>
  // each field's type box has its own list with the same choices; the one opened last is the newest
  page.locator('.ant-select-dropdown:not(.ant-select-dropdown-hidden) .ant-select-item-option').filter({ hasText: text }).last().click();

const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });

interface Team {
  project: string;
  manager: Session;
  sup1: Session;
  sup2: Session;
}

// A manager and two supervisors on one project, prepared through the API.
async function team(request: APIRequestContext, first: number): Promise<Team> {
  const manager = await readyUser(request, phone(first), 'مریم توکلی');
  const sup1 = await readyUser(request, phone(first + 1), 'علی رضایی');
  const sup2 = await readyUser(request, phone(first + 2), 'سارا احمدی');
  const project = (await createProject(request, manager.token, 'مجتمع اداری نگین')).id;
  for (const s of [sup1, sup2]) {
    const r = await request.post(`/api/v1/projects/${project}/members`, {
      headers: bearer(manager.token),
      data: { phone: s.phone, role_key: 'supervisor' },
    });
    expect(r.status()).toBe(201);
  }
  return { project, manager, sup1, sup2 };
}

async function pageOf(browser: Browser, session: Session, width = 1366): Promise<Page> {
  const page = await (await browser.newContext({ viewport: { width, height: 900 } })).newPage();
  await enterSession(page, session);
  return page;
}

test('a meeting keeps its minutes and a follow-up item that is ticked done among the tasks', async ({ browser, request }) => {
  test.setTimeout(90_000);
  const t = await team(request, 1);
  // Below the two-pane width the list shows every column and the pane opens as a dialog.
  const page = await pageOf(browser, t.manager, 1100);
  await page.goto(`/p/${t.project}/meetings`);
  await button(page, 'جلسهٔ جدید').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت جلسه' });
  await button(dialog, 'ثبت').click();
  await expect(dialog.getByText('عنوان را وارد کنید')).toBeVisible();
  await dialog.getByLabel('عنوان').fill('جلسهٔ هفتگی پیشرفت');
  await dialog.getByLabel('مکان').fill('دفتر فنی');
  await button(dialog, 'ثبت').click();
  await expect(page.getByText('جلسه ثبت شد')).toBeVisible();
  const row = page.getByRole('row').filter({ hasText: 'جلسهٔ هفتگی پیشرفت' });
  await expect(row).toContainText('ندارد');

  await row.click();
  const pane = page.getByRole('dialog', { name: 'جلسه — جلسهٔ هفتگی پیشرفت' });
  await expect(pane.getByText('مکان: دفتر فنی')).toBeVisible();
  await pane.getByLabel('متن صورتجلسه').fill('بتن‌ریزی سقف دوم تا پنجشنبه');
  await button(pane, 'ذخیرهٔ صورتجلسه').click();
  await expect(page.getByText('صورتجلسه ذخیره شد')).toBeVisible();
  await pane.getByLabel('کار جدید').fill('سفارش میلگرد ۱۶');
  await pane.getByLabel('مسئول').fill('رضایی');
  await button(pane, 'افزودن').click();
  await expect(page.getByText('کار پیگیری افزوده شد')).toBeVisible();
  const done = pane.getByLabel('انجام شد: سفارش میلگرد ۱۶');
  await done.click();  // the box follows the stored status once the meeting reloads
  await expect(done).toBeChecked();
  await expect(pane.locator('del').filter({ hasText: 'سفارش میلگرد ۱۶' })).toBeVisible();
  await pane.locator('.ant-modal-close').click();
  await expect(row).toContainText('دارد');

  // The item is the project's task: the tasks page lists it as a meeting's, done.
  const tasks = await (await request.get(`/api/v1/projects/${t.project}/tasks`, { headers: bearer(t.sup1.token) })).json();
  expect(tasks).toEqual([expect.objectContaining({ title: 'سفارش میلگرد ۱۶', source: 'meeting', status: 'done', assignee: 'رضایی' })]);
  await page.goto(`/p/${t.project}/tasks`);
  await page.getByText('انجام‌شده', { exact: true }).click();
  const listed = page.locator('[data-ld-id]').filter({ hasText: 'سفارش میلگرد ۱۶' });
  await expect(listed.getByText('مصوبهٔ جلسه')).toBeVisible();
  await expect(listed.getByRole('checkbox')).toBeChecked();
});

test('a request passes its chain where nobody decides their own, and the log and the bell tell it', async ({ browser, request }) => {
  test.setTimeout(120_000);
  const t = await team(request, 11);
  const manager = await pageOf(browser, t.manager);
  await manager.goto(`/p/${t.project}/approvals`);
  await expect(manager.getByText(/ابتدا یک زنجیرهٔ تأیید بسازید/)).toBeVisible();
  await expect(button(manager, 'درخواست جدید')).toBeDisabled();
  await button(manager, 'زنجیرهٔ جدید').click();
  const chain = manager.getByRole('dialog', { name: 'ساخت زنجیرهٔ تأیید' });
  await chain.getByLabel('نام زنجیره').fill('تأیید نقشه');
  await chain.getByLabel('گام‌ها (به‌ترتیب تأیید)').click();
  await pick(manager, 'سرپرست کارگاه');
  await pick(manager, 'مدیر پروژه');
  await chain.locator('.ant-modal-title').click();
  await button(chain, 'ساخت').click();
  await expect(manager.getByText('زنجیرهٔ تأیید ساخته شد')).toBeVisible();

  const sup1 = await pageOf(browser, t.sup1);
  await sup1.goto(`/p/${t.project}/approvals`);
  await button(sup1, 'درخواست جدید').click();
  const ask = sup1.getByRole('dialog', { name: 'ثبت درخواست تأیید' });
  await ask.getByLabel('موضوع').fill('نقشهٔ فونداسیون بلوک B');
  await ask.getByLabel('زنجیره').click();
  await pick(sup1, 'تأیید نقشه (سرپرست کارگاه ← مدیر پروژه)');
  await button(ask, 'ثبت').click();
  await expect(sup1.getByText('درخواست ثبت شد')).toBeVisible();
  const mine = sup1.locator('[data-ld-id]').filter({ hasText: 'نقشهٔ فونداسیون بلوک B' });
  await mine.click();
  const pane1 = sup1.locator('.qel-dp');
  await button(pane1, 'تأیید').click();
  await expect(sup1.getByText('درخواستی را که خودتان ثبت کرده‌اید نمی‌توانید تأیید یا رد کنید')).toBeVisible();

  const sup2 = await pageOf(browser, t.sup2);
  await sup2.goto(`/p/${t.project}/approvals`);
  await sup2.locator('[data-ld-id]').filter({ hasText: 'نقشهٔ فونداسیون بلوک B' }).click();
  await button(sup2.locator('.qel-dp'), 'تأیید').click();
  await expect(sup2.getByText('تأیید ثبت شد')).toBeVisible();

  await manager.reload();
  await manager.locator('[data-ld-id]').filter({ hasText: 'نقشهٔ فونداسیون بلوک B' }).click();
  const pane = manager.locator('.qel-dp');
  await pane.getByLabel('توضیح (اختیاری)').fill('مطابق نقشهٔ سازه');
  await button(pane, 'تأیید').click();
  await expect(manager.getByText('تأیید ثبت شد')).toBeVisible();
  await expect(pane.getByText('تأییدشده')).toBeVisible();
  await expect(pane.getByTestId('approval-history-line')).toHaveCount(2);
  await expect(pane.getByTestId('approval-history-line').nth(1)).toContainText('گام ۲: ✅ تأیید — مطابق نقشهٔ سازه');
  await expect(button(pane, 'تأیید')).toHaveCount(0);

  await manager.goto(`/p/${t.project}/audit`);
  await expect(manager.getByText('تأیید درخواست')).toHaveCount(2);

  await sup1.reload();
  await sup1.getByRole('button', { name: 'اعلان‌ها' }).click();
  await expect(sup1.getByRole('listitem').filter({ hasText: 'درخواست تأیید شما تأیید شد' })).toBeVisible();
});

test('a form of every type is filled and its answers read back', async ({ browser, request }) => {
  test.setTimeout(120_000);
  const t = await team(request, 21);
  const page = await pageOf(browser, t.manager);
  await page.goto(`/p/${t.project}/forms`);
  await button(page, 'فرم جدید').click();
  const builder = page.getByRole('dialog', { name: 'ساخت فرم جدید' });
  await builder.getByLabel('نام فرم').fill('بازرسی روزانه');
  const fields = [
    ['توضیح', 'متن', false],
    ['دما', 'عدد', true],
    ['وضعیت', 'انتخابی', false],
    ['ایمن است', 'بله/خیر', true],
    ['تاریخ بازدید', 'تاریخ', false],
  ] as const;
  for (const [i, [label, type, required]] of fields.entries()) {
    await button(builder, 'افزودن فیلد').click();
    const row = builder.getByTestId('builder-row').nth(i);
    await row.getByLabel('عنوان فیلد').fill(label);
    if (type !== 'متن') {
      await row.getByLabel('نوع فیلد').click();
      await pick(page, type);
    }
    if (type === 'انتخابی') await row.getByLabel('گزینه‌ها').fill('خوب, بد');
    if (required) await row.getByText('الزامی').click();
  }
  await button(builder, 'ساخت فرم').click();
  await expect(page.getByText('فرم ساخته شد')).toBeVisible();
  const formRow = page.getByRole('row').filter({ hasText: 'بازرسی روزانه' });
  await expect(formRow).toContainText('۵');

  await button(formRow, 'پر کردن').click();
  const fill = page.getByRole('dialog', { name: 'بازرسی روزانه' });
  await button(fill, 'ثبت پاسخ').click();
  await expect(fill.getByText('«دما» الزامی است')).toBeVisible();
  await expect(fill.getByText('«ایمن است» الزامی است')).toBeVisible();
  await fill.getByLabel('دما').fill('۰');
  await fill.getByText('ایمن است', { exact: true }).click();
  await fill.getByText('ایمن است', { exact: true }).click();  // ticked and unticked: "no"
  await fill.getByLabel('وضعیت').click();
  await pick(page, 'بد');
  await fill.getByLabel('تاریخ بازدید').fill('پس از بارندگی');
  await button(fill, 'ثبت پاسخ').click();
  await expect(page.getByText('پاسخ ثبت شد')).toBeVisible();

  await button(formRow, 'پاسخ‌ها').click();
  const answers = page.getByRole('dialog', { name: 'پاسخ‌ها — بازرسی روزانه' });
  const line = answers.getByRole('row').nth(1);
  await expect(line.getByRole('cell')).toHaveText(['—', '0', 'بد', 'خیر', 'پس از بارندگی', /.+/]);
});

test('offline, meetings, approvals and forms say they need the internet', async ({ browser, request }) => {
  const manager = await readyUser(request, phone(31), 'سعید آفلاین');
  const project = await createProject(request, manager.token, 'پل بزرگراه');
  const page = await pageOf(browser, manager);
  for (const [path, title] of [['meetings', 'جلسات'], ['approvals', 'گردش تأیید'], ['forms', 'فرم']] as const) {
    await page.goto(`/p/${project.id}/${path}`);
    await expect(page.locator('.ant-card-head-title').filter({ hasText: title })).toBeVisible();
    const notice = page.getByText(/به اینترنت نیاز دارد$/);
    await expect(notice).toHaveCount(0);
    await page.context().setOffline(true);
    await expect(notice).toBeVisible();
    await page.context().setOffline(false);
    await expect(notice).toHaveCount(0);
  }
});
