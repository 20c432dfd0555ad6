import { expect, test, type APIRequestContext, type Locator, type Page } from '@playwright/test';
import { createProject, enterSession, readyUser, type Session } from '../support/api';
import { deviceToday, readyForOffline } from '../support/sitelog';

// A retry signs up a phone of its own: the first try's phone is still within its code limit.
function phone(n: number): string {
  return `09381${String(8000 + 100 * test.info().retry + n).padStart(6, '0')}`;
}

// The kit's spinner of a finished request may linger in a button's accessible name, beside its own icon's.
const button = (scope: Page | Locator, name: string) =>
  scope.getByRole('button', { name: new RegExp(`^(loading )?([a-z-]+ )?${name}$`) });
const row = (scope: Page | Locator, text: string) => scope.getByRole('row').filter({ hasText: text });
const escaped = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const pick = (page: Page, text: string) =>
  page.locator('.ant-select-dropdown:visible .ant-select-item-option').filter({ hasText: new RegExp(`^${escaped(text)}$`) }).click();
const PENDING = 'هنوز به سرور نرفته — با برگشتِ اینترنت ارسال می‌شود';

async function api<T>(request: APIRequestContext, session: Session, method: 'GET' | 'POST', path: string, data?: unknown) {
  const answer = await request.fetch(`/api/v1${path}`, {
    method,
    headers: { Authorization: `Bearer ${session.token}` },
    data,
  });
  expect(answer.ok(), `${method} ${path}: ${answer.status()} ${await answer.text()}`).toBe(true);
  return (await answer.json()) as T;
}

async function goOffline(page: Page, context: import('@playwright/test').BrowserContext, projectId: string) {
  await readyForOffline(page, projectId);
  await context.setOffline(true);
  await page.reload();
  await expect(page.locator('header').getByText(/^آفلاین/)).toBeVisible();
}

async function goOnline(page: Page, context: import('@playwright/test').BrowserContext) {
  await context.setOffline(false);
  await expect(page.locator('header').getByText(/^آفلاین/)).toHaveCount(0);
}

async function registerItem(page: Page, name: string, unit: string) {
  await button(page, 'تعریف قلم تازه').click();
  const dialog = page.getByRole('dialog', { name: 'تعریف قلم تازه' });
  await dialog.getByLabel('نام کالا / تجهیز').fill(name);
  await dialog.getByLabel('واحد').fill(unit);
  await button(dialog, 'ثبت').click();
  await expect(dialog).toBeHidden();
  await expect(page.getByText('قلم تازه ثبت شد').last()).toBeVisible();
}

async function recordMovement(page: Page, item: string, direction: 'ورود' | 'خروج', qty: string, note: string) {
  await button(page, 'ثبت ورود / خروج').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت حرکتِ انبار' });
  await dialog.getByLabel('قلمِ ثبت‌شده').click();
  await pick(page, item);
  await dialog.getByText(direction, { exact: true }).click();
  await dialog.getByLabel('مقدار').fill(qty);
  await dialog.getByLabel('توضیح / محل مصرف').fill(note);
  await button(dialog, 'ثبت').click();
  await expect(dialog).toBeHidden();
}

test('a storekeeper keeps the register and the day\'s movements online and offline, and the daily report counts them', async ({ page, context, request }) => {
  test.setTimeout(90_000);
  const session = await readyUser(request, phone(1), 'حمید انباردار');
  const project = await createProject(request, session.token, 'انبار پروژهٔ مسکن مهر');
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/warehouse`);
  await expect(page.getByRole('tab', { name: 'رجیستر اصلی', selected: true })).toBeVisible();

  await registerItem(page, 'سیمان تیپ ۲', 'کیسه');
  await expect(row(page, 'سیمان تیپ ۲').getByRole('cell').first()).toHaveText('۱');

  await page.getByRole('tab', { name: 'ورود و خروج' }).click();
  await recordMovement(page, 'سیمان تیپ ۲', 'ورود', '۴۰', 'انبار مرکزی');
  await expect(page.getByText('حرکتِ انبار ثبت شد').last()).toBeVisible();
  await recordMovement(page, 'سیمان تیپ ۲', 'خروج', '۱۵', 'سقف طبقه ۳');
  await expect(row(page, 'سقف طبقه ۳').getByRole('cell')).toHaveText(['سیمان تیپ ۲', 'خروج', '۱۵', 'کیسه', '—', '—', 'سقف طبقه ۳']);

  await goOffline(page, context, project.id);
  await expect(page.getByText('رجیستر و موجودی را سرور می‌سازد؛ آفلاین آخرین فهرستِ دریافت‌شده دیده نمی‌شود. ثبتِ قلمِ تازه در صف می‌ماند.')).toBeVisible();
  await registerItem(page, 'ماسه شسته', 'تن');
  await page.getByRole('tab', { name: 'ورود و خروج' }).click();
  await recordMovement(page, 'ماسه شسته', 'ورود', '۱۲', 'دپوی ضلع شمالی');
  await expect(page.getByText('ثبت شد — در صفِ ارسال').last()).toBeVisible();
  const queued = row(page, 'دپوی ضلع شمالی');
  await expect(queued.getByLabel(PENDING)).toBeVisible();
  await expect(queued.getByRole('cell')).toHaveText(['ماسه شسته', 'ورود', '۱۲', 'تن', '—', '—', 'دپوی ضلع شمالی']);

  await goOnline(page, context);
  await expect(row(page, 'دپوی ضلع شمالی').getByLabel(PENDING)).toHaveCount(0);
  await page.getByRole('tab', { name: 'رجیستر اصلی' }).click();
  // code, name, group, owner, unit, in, out, stock
  await expect(row(page, 'سیمان تیپ ۲').getByRole('cell').nth(7)).toHaveText('۲۵');
  await expect(row(page, 'ماسه شسته').getByRole('cell').nth(7)).toHaveText('۱۲');
  await expect(row(page, 'ماسه شسته').getByRole('cell').first()).toHaveText('۲');

  const today = deviceToday();
  const report = await api<{ summary: { materials: { in_count: number; out_count: number } } }>(
    request, session, 'POST', `/projects/${project.id}/daily-reports/${today}/compile`);
  expect(report.summary.materials).toEqual({ in_count: 2, out_count: 1 });
});

test('a consignment returned offline shows returned after sync, and a count shows its variance', async ({ page, context, request }) => {
  test.setTimeout(90_000);
  const session = await readyUser(request, phone(2), 'نرگس پیگیر');
  const project = await createProject(request, session.token, 'ساختمان اداری ونک');
  const item = await api<{ id: string }>(request, session, 'POST', `/projects/${project.id}/warehouse/items`, { name: 'میلگرد ۱۶', unit: 'شاخه' });
  await api(request, session, 'POST', `/projects/${project.id}/warehouse/movements`, { item_id: item.id, item_name: 'میلگرد ۱۶', direction: 'in', qty: 30, occurred_on: deviceToday() });
  await api(request, session, 'POST', `/projects/${project.id}/warehouse/consignments`, { contractor: 'داربست‌سازان البرز', item_name: 'داربست', qty: 40 });
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/warehouse`);
  await page.getByRole('tab', { name: 'امانیِ پیمانکاران' }).click();
  await expect(row(page, 'داربست')).toContainText('در کارگاه');

  await goOffline(page, context, project.id);
  await page.getByRole('tab', { name: 'امانیِ پیمانکاران' }).click();
  await expect(page.getByText('وضعیتِ تاخیر را سرور تعیین می‌کند، پس آفلاین این فهرست دیده نمی‌شود. ثبتِ تازه در صف می‌ماند.')).toBeVisible();
  await expect(row(page, 'داربست')).toHaveCount(0);
  await goOnline(page, context);
  await expect(row(page, 'داربست')).toBeVisible();
  // the answer came while online; the return itself is made offline
  await context.setOffline(true);
  await button(row(page, 'داربست'), 'ثبت بازگشت').click();
  await expect(page.getByText('بازگشت ثبت شد')).toBeVisible();
  await goOnline(page, context);
  await page.getByRole('tab', { name: 'مغایرت‌گیری' }).click();
  await page.getByRole('tab', { name: 'امانیِ پیمانکاران' }).click();
  await expect(row(page, 'داربست')).toContainText('بازگشت داده شد');
  await expect(button(row(page, 'داربست'), 'ثبت بازگشت')).toHaveCount(0);
  const [consignment] = await api<{ returned_on: string }[]>(request, session, 'GET', `/projects/${project.id}/warehouse/consignments`);
  expect(consignment.returned_on).toBe(deviceToday());

  await page.getByRole('tab', { name: 'مغایرت‌گیری' }).click();
  await button(page, 'ثبت شمارشِ فیزیکی').click();
  const dialog = page.getByRole('dialog', { name: 'شمارشِ فیزیکیِ انبار' });
  await dialog.getByLabel('قلمِ ثبت‌شده').click();
  await pick(page, 'میلگرد ۱۶');
  await dialog.getByLabel('شمارشِ فیزیکی').fill('۲۸');
  await dialog.getByLabel('علت مغایرت').fill('ثبت‌نشدنِ خروج');
  await button(dialog, 'ثبت').click();
  await expect(page.getByText('شمارش ثبت شد')).toBeVisible();
  await expect(row(page, 'ثبت‌نشدنِ خروج').getByRole('cell').nth(2)).toHaveText('۳۰');
  await expect(row(page, 'ثبت‌نشدنِ خروج').getByRole('cell').nth(4)).toHaveText('-۲');
});

test('petty cash: balances as computed by hand, device figures offline and a refused write', async ({ page, context, request }) => {
  test.setTimeout(90_000);
  const session = await readyUser(request, phone(3), 'علی تنخواه‌دار');
  const project = await createProject(request, session.token, 'بیمارستان شهید رجایی');
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/finance`);
  await expect(page.getByText('هنوز حساب تنخواهی تعریف نشده است')).toBeVisible();
  await button(page, 'ساخت حساب تنخواه').click();
  const accountDialog = page.getByRole('dialog', { name: 'حساب تنخواه جدید' });
  await accountDialog.getByLabel('نام حساب').fill('تنخواه نقدی کارگاه');
  await accountDialog.getByLabel('تحویل‌گیرنده').fill('مهندس صالحی');
  await accountDialog.getByLabel('مانده اولیه (تومان)').fill('۱٬۰۰۰٬۰۰۰');
  await button(accountDialog, 'ساخت حساب').click();
  await expect(page.getByText('حساب ساخته شد')).toBeVisible();

  async function record(kind: string, amount: string, description: string, category?: string) {
    await button(page, 'ثبت تراکنش').click();
    const dialog = page.getByRole('dialog', { name: 'ثبت تراکنش' });
    await dialog.getByLabel('نوع').click();
    await pick(page, kind);
    await dialog.getByLabel('مبلغ (تومان)').fill(amount);
    if (category) {
      await dialog.getByLabel('دسته').click();
      await pick(page, category);
    }
    await dialog.getByLabel('شرح').fill(description);
    await button(dialog, 'ثبت').click();
    await expect(dialog).toBeHidden();
  }
  await record('دریافتی (شارژ تنخواه)', '۵۰۰۰۰۰', 'شارژ هفتگی');
  await record('هزینه', '۲۰۰٬۰۰۰', 'خرید سیمان', 'مصالح');
  await record('دستمزد', '150000', 'دستمزد روزمزد');
  // 1,000,000 + 500,000 − 200,000 − 150,000
  const tile = page.locator('.qel-kpi').filter({ hasText: 'تنخواه نقدی کارگاه — مهندس صالحی' });
  await expect(tile).toContainText('۱٬۱۵۰٬۰۰۰ تومان');
  await expect(row(page, 'خرید سیمان')).toContainText('−۲۰۰٬۰۰۰ تومان');

  await button(row(page, 'دستمزد روزمزد'), 'ابطال').click();
  await button(page.locator('.ant-popover'), 'ابطال').click();
  await expect(page.getByText('تراکنش ابطال شد')).toBeVisible();
  await expect(row(page, 'دستمزد روزمزد').getByText('ابطال‌شده')).toBeVisible();
  await expect(button(row(page, 'دستمزد روزمزد'), 'ابطال')).toHaveCount(0);
  await expect(tile).toContainText('۱٬۳۰۰٬۰۰۰ تومان');
  await expect(page.locator('.qel-kpi').filter({ hasText: 'هزینه‌شده ماه' })).toContainText('۲۰۰٬۰۰۰ تومان');

  // The network drops with the page open: a write fails with the offline text and nothing is queued.
  await context.setOffline(true);
  await button(page, 'ثبت تراکنش').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت تراکنش' });
  await dialog.getByLabel('مبلغ (تومان)').fill('۹۹۰۰۰');
  await dialog.getByLabel('شرح').fill('خرید بی‌اینترنت');
  await button(dialog, 'ثبت').click();
  await expect(page.getByText('خطا یا نبودِ دسترسی — اینترنت دستگاه قطع است')).toBeVisible();
  await expect(dialog).toBeVisible();
  await page.keyboard.press('Escape');
  await context.setOffline(false);

  await goOffline(page, context, project.id);
  await expect(page.getByText('آفلاین — این اعداد از دادهٔ ذخیره‌شده روی همین دستگاه محاسبه شده‌اند')).toBeVisible();
  await expect(tile).toContainText('۱٬۳۰۰٬۰۰۰ تومان');
  await expect(page.locator('.qel-kpi').filter({ hasText: 'دریافتی ماه' })).toContainText('۵۰۰٬۰۰۰ تومان');
  await expect(page.locator('.qel-kpi').filter({ hasText: 'هزینه‌شده ماه' })).toContainText('۲۰۰٬۰۰۰ تومان');
  await expect(page.locator('.qel-kpi').filter({ hasText: 'تعداد تراکنش' })).toContainText('۲');
  await expect(row(page, 'دستمزد روزمزد').getByText('ابطال‌شده')).toBeVisible();
  await expect(row(page, 'خرید بی‌اینترنت')).toHaveCount(0);
  // without the permissions answer no write is offered, and the queue is empty
  await expect(button(page, 'ثبت تراکنش')).toHaveCount(0);
  await expect(button(page, 'حساب جدید')).toHaveCount(0);
  await expect(page.locator('header').getByText('آفلاین', { exact: true })).toBeVisible();
  await goOnline(page, context);
});

test('machinery: a machine created offline, its status changed and a log added carry over on sync', async ({ page, context, request }) => {
  test.setTimeout(90_000);
  const session = await readyUser(request, phone(4), 'کامران ماشین‌آلات');
  const project = await createProject(request, session.token, 'تونل انتقال آب');
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/equipment`);
  await expect(page.getByRole('heading', { name: 'ماشین‌آلات' }).or(page.getByText('ماشین‌آلات').first())).toBeVisible();
  await goOffline(page, context, project.id);
  await expect(page.getByText('ثبتِ دستگاه، تغییر وضعیت و ثبتِ لاگ هر سه آفلاین کار می‌کنند و در صفِ ارسال می‌مانند.')).toBeVisible();

  await button(page, 'دستگاه جدید').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت دستگاه' });
  await dialog.getByLabel('نام').fill('لودر کاترپیلار 950');
  await dialog.getByLabel('کد/پلاک').fill('LD-02');
  await button(dialog, 'ثبت').click();
  await expect(page.getByText('دستگاه ثبت شد — در صفِ ارسال')).toBeVisible();
  const machine = row(page, 'لودر کاترپیلار 950');
  await expect(machine).toBeVisible();

  await machine.getByLabel('وضعیت لودر کاترپیلار 950').click();
  await pick(page, 'در تعمیر');
  await expect(machine.locator('.ant-select-content, .ant-select-selection-item').first()).toHaveText('در تعمیر');

  await button(machine, 'لاگ‌ها').click();
  const logs = page.getByRole('dialog', { name: 'لودر کاترپیلار 950 — لاگ‌ها' });
  await logs.getByLabel('مقدار').fill('۶');
  await button(logs, 'ثبت لاگ').click();
  await expect(page.getByText('ثبت شد — در صفِ ارسال', { exact: true })).toBeVisible();
  const today = deviceToday();
  await expect(logs.getByRole('row').filter({ hasText: 'کارکرد (ساعت)' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(logs).toBeHidden();

  await goOnline(page, context);
  await expect
    .poll(async () => (await api<{ name: string; status: string; totals: Record<string, number> }[]>(request, session, 'GET', `/projects/${project.id}/equipment`)))
    .toEqual([expect.objectContaining({ name: 'لودر کاترپیلار 950', code: 'LD-02', status: 'repair', totals: { hours: 6 } })]);
  const [listed] = await api<{ id: string }[]>(request, session, 'GET', `/projects/${project.id}/equipment`);
  const detail = await api<{ logs: { kind: string; value: number; occurred_on: string }[] }>(request, session, 'GET', `/projects/${project.id}/equipment/${listed.id}`);
  expect(detail.logs).toEqual([expect.objectContaining({ kind: 'hours', value: 6, occurred_on: today })]);
  await page.reload();
  await expect(row(page, 'لودر کاترپیلار 950')).toContainText('۶ ساعت');
});
