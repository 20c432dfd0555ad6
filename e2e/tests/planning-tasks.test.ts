import { expect, test, type APIRequestContext, type Browser, type Locator, type Page } from '@playwright/test';
import { createProject, enterSession, readyUser, type Session } from '../support/api';

// A retry signs up phones of its own: the first try's phones are still within their code limit.
function phone(n: number): string {
  return `09387${String(3000 + 100 * test.info().retry + n).padStart(6, '0')}`;
}

const button = (scope: Page | Locator, name: string) =>
  scope.getByRole('button', { name: new RegExp(`^(loading )?([a-z-]+ )?${name}$`) });

const pick = (page: Page, text: string) =>
  page.locator('.ant-select-dropdown:visible .ant-select-item-option').filter({ hasText: new RegExp(`^${text}$`) }).click();

const bearer = (token: string) => ({ Authorization: `Bearer ${token}` });

// A manager and a supervisor on one project, prepared through the API.
async function team(request: APIRequestContext, first: number) {
  const manager = await readyUser(request, phone(first), 'مریم توکلی');
  const sup = await readyUser(request, phone(first + 1), 'علی رضایی');
  const project = (await createProject(request, manager.token, 'برج مسکونی آسمان')).id;
  const r = await request.post(`/api/v1/projects/${project}/members`, {
    headers: bearer(manager.token),
    data: { phone: sup.phone, role_key: 'supervisor' },
  });
  expect(r.status()).toBe(201);
  return { project, manager, sup };
}

async function pageOf(browser: Browser, session: Session, width = 1366): Promise<Page> {
  const page = await (await browser.newContext({ viewport: { width, height: 900 } })).newPage();
  await enterSession(page, session);
  return page;
}

test('a task assigned to a colleague is found under "my tasks" and ticked done', async ({ browser, request }) => {
  test.setTimeout(90_000);
  const t = await team(request, 1);
  const manager = await pageOf(browser, t.manager);
  await manager.goto(`/p/${t.project}/tasks`);
  await button(manager, 'تسک جدید').click();
  const dialog = manager.getByRole('dialog', { name: 'تسک جدید' });
  await dialog.getByLabel('عنوان').fill('تحویل میلگرد انبار');
  await dialog.getByLabel('مسئول (از اعضای پروژه)').click();
  await pick(manager, 'علی رضایی');
  await button(dialog, 'ذخیره').click();
  await expect(manager.getByText('تسک ساخته شد')).toBeVisible();
  await expect(manager.locator('[data-ld-id]').filter({ hasText: 'تحویل میلگرد انبار' })).toContainText('مسئول: علی رضایی');

  const sup = await pageOf(browser, t.sup);
  await sup.goto(`/p/${t.project}/tasks`);
  await sup.getByText('تسک‌های من').click();
  const row = sup.locator('[data-ld-id]').filter({ hasText: 'تحویل میلگرد انبار' });
  await expect(row).toBeVisible();
  await row.getByRole('checkbox', { name: 'انجام شد' }).click();
  // Under "mine" the done task stays listed, ticked and struck through.
  await expect(row.getByRole('checkbox', { name: 'باز‌کردن' })).toBeChecked();
  await sup.getByText('باز', { exact: true }).click();
  await expect(sup.getByText('تسکی نیست')).toBeVisible();
  await manager.reload();
  await manager.getByText('انجام‌شده', { exact: true }).click();
  await expect(manager.locator('[data-ld-id]').filter({ hasText: 'تحویل میلگرد انبار' })).toBeVisible();
});

test('an enquiry with two offers and a PDF is sent, the lowest marked, one selected and the PDF opened', async ({ browser, request }) => {
  test.setTimeout(90_000);
  const t = await team(request, 11);
  const page = await pageOf(browser, t.sup);
  await page.addInitScript(() => {
    (window as unknown as { opened: string[] }).opened = [];
    window.open = (url?: string | URL) => {
      (window as unknown as { opened: string[] }).opened.push(String(url));
      return null;
    };
  });
  await page.goto(`/p/${t.project}/quotations`);
  await button(page, 'استعلام جدید').click();
  const dialog = page.getByRole('dialog', { name: 'استعلام جدید' });
  await dialog.getByLabel('موضوع').fill('خرید میلگرد ۱۶');
  const cards = dialog.locator('.ant-card');
  await expect(cards).toHaveCount(3);
  await cards.nth(2).getByRole('button', { name: 'حذف پیشنهاد' }).click();
  await expect(cards).toHaveCount(2);
  await expect(dialog.getByRole('button', { name: 'حذف پیشنهاد' })).toHaveCount(0);
  const pdf = Buffer.from('%PDF-1.4\n% پیش‌فاکتور\n%%EOF\n');
  await cards.nth(0).getByLabel('فروشنده / پیمانکار').fill('آهن‌آلات البرز');
  await cards.nth(0).getByLabel('مبلغ (ریال)').fill('۱۲۰٬۰۰۰٬۰۰۰');
  await cards.nth(0).locator('input[type=file]').setInputFiles({ name: 'proforma.pdf', mimeType: 'application/pdf', buffer: pdf });
  await cards.nth(1).getByLabel('فروشنده / پیمانکار').fill('فولاد کاوه');
  await cards.nth(1).getByLabel('مبلغ (ریال)').fill('135,000,000');
  await button(dialog, 'ثبت استعلام').click();
  await expect(page.getByText('استعلام ثبت شد')).toBeVisible();

  await page.getByRole('row').filter({ hasText: 'خرید میلگرد ۱۶' }).click();
  const pane = page.locator('.qel-dp');
  await button(pane, 'ارسال برای تصمیم‌گیری').click();
  await expect(page.getByText('برای تصمیم‌گیری ارسال شد')).toBeVisible();
  const cheap = pane.getByRole('row').filter({ hasText: 'آهن‌آلات البرز' });
  await expect(cheap).toContainText('کمترین');
  await expect(pane.getByRole('row').filter({ hasText: 'فولاد کاوه' })).not.toContainText('کمترین');

  await cheap.getByRole('button', { name: 'باز کردن' }).click();
  await expect.poll(() => page.evaluate(() => (window as unknown as { opened: string[] }).opened.length)).toBe(1);
  const url = await page.evaluate(() => (window as unknown as { opened: string[] }).opened[0]);
  const file = await request.get(url);
  expect(file.status()).toBe(200);
  expect(file.headers()['content-type']).toBe('application/pdf');
  expect(Buffer.from(await file.body()).equals(pdf)).toBe(true);

  await pane.getByPlaceholder('دلیل انتخاب یا رد — برای رد کردن اجباری است').fill('ارزان‌تر و تحویل سریع');
  await button(cheap, 'انتخاب').click();
  await button(page.locator('.ant-modal-confirm'), 'انتخاب').click();
  await expect(page.getByText('تصمیم ثبت شد')).toBeVisible();
  await expect(pane.getByText('تصمیم گرفته شد')).toBeVisible();
  await expect(cheap).toContainText('انتخاب‌شده');
});

test("a slab's totals follow a price changed on the other tab", async ({ browser, request }) => {
  test.setTimeout(90_000);
  const t = await team(request, 21);
  const page = await pageOf(browser, t.sup);
  await page.goto(`/p/${t.project}/estimate`);
  await expect(page.getByText('برای شروع یک برگهٔ برآورد بسازید.')).toBeVisible();
  await expect(button(page, 'افزودن المان')).toBeDisabled();
  await button(page, 'ساخت گزارش متره و برآورد جدید').click();
  const sheetDialog = page.getByRole('dialog', { name: 'ساخت گزارش متره و برآورد جدید' });
  await sheetDialog.getByLabel('عنوان').fill('فاز ۱ — سفت‌کاری');
  await button(sheetDialog, 'ساخت').click();
  await expect(page.getByText('برگهٔ برآورد ساخته شد')).toBeVisible();
  await button(page, 'افزودن المان').click();
  const picker = page.getByRole('dialog', { name: 'انتخاب المان' });
  await picker.getByRole('row').filter({ hasText: 'دال بتنی' }).getByRole('button', { name: 'افزودن' }).click();
  await expect(page.getByText('المان افزوده شد')).toBeVisible();

  const card = page.locator('.ant-card').filter({ hasText: 'دال بتنی' }).first();
  // 10 × 4 × 0.2 = 8 m³ once the length is typed and left.
  await card.getByLabel('طول').fill('10');
  await card.getByLabel('عرض').click();
  await expect(card.getByRole('row').filter({ hasText: 'بتن' }).first()).toContainText('۸');

  await page.getByRole('tab', { name: 'قیمت‌ها و مفروضات' }).click();
  const concrete = page.getByLabel('بهای بتن آماده C25');
  await concrete.fill('1,000,000');
  await page.getByLabel('مرجع بتن آماده C25').click();
  await expect(page.getByText('قیمت ذخیره شد')).toBeVisible();
  // The assumption box takes grouped digits too.
  const rebar = page.getByLabel('میلگرد در هر مترمکعب دال');
  await rebar.fill('1,000');
  await page.getByLabel('مرجع بتن آماده C25').click();
  await expect(page.getByText('ذخیره شد', { exact: true })).toBeVisible();

  await page.getByRole('tab', { name: 'برآورد' }).click();
  // 8 m³ × 1,000,000 + 8,000 kg of rebar × 350,000 + 40 m² formwork × 2,500,000 = 2,908,000,000.
  await expect(card.getByRole('row').filter({ hasText: 'بتن' }).first()).toContainText('۸٬۰۰۰٬۰۰۰ ریال');
  await expect(card.getByRole('row').filter({ hasText: 'میلگرد' })).toContainText('۸٬۰۰۰');
  await expect(page.getByText('جمع کل:')).toContainText('۲٬۹۰۸٬۰۰۰٬۰۰۰ ریال');
});

test('a beam and a steel design are drawn; offline, the page is the notice', async ({ browser, request }) => {
  test.setTimeout(90_000);
  const t = await team(request, 31);
  const page = await pageOf(browser, t.sup);
  await page.goto(`/p/${t.project}/estimate-analysis`);
  await expect(page.getByText('ابزارِ کمکی و مقدماتی')).toBeVisible();
  await button(page, 'محاسبه').first().click();
  // simple span, 20 kN/m over 6 m: wL²/8 = 90.
  await expect(page.getByText('لنگر بیشینه').locator('..')).toContainText('۹۰');
  await expect(page.locator('svg[aria-label="نمودار لنگر (kN·m)"] path')).toHaveAttribute('d', /^M24 70 L/);
  await expect(page.locator('svg[aria-label="نمودار برش (kN)"] path')).toHaveAttribute('d', /^M24 24 /);

  await page.getByRole('tab', { name: 'طراحی فولادی' }).click();
  await button(page, 'طراحی').click();
  await expect(page.getByText('ASD — تنش مجاز')).toBeVisible();
  await expect(page.getByText('IPE 300').first()).toBeVisible();
  await expect(page.getByText(/— از حد مجاز بیشتر است/).first()).toBeVisible();

  // A refused calculation shows the server's reason and keeps the last answer.
  await page.getByRole('tab', { name: 'تیرها' }).click();
  await page.getByLabel('دهانه').first().fill('');
  await button(page, 'محاسبه').first().click();
  await expect(page.getByText(/«دهانه» باید بزرگ‌تر از صفر باشد/)).toBeVisible();
  await expect(page.getByText('لنگر بیشینه')).toBeVisible();

  await page.context().setOffline(true);
  await expect(page.getByText('تحلیل و طراحی به اینترنت نیاز دارد')).toBeVisible();
  await expect(page.getByText('ابزارِ کمکی و مقدماتی')).toHaveCount(0);
  await page.context().setOffline(false);
  await expect(page.getByText('ابزارِ کمکی و مقدماتی')).toBeVisible();
});
