import { randomUUID } from 'node:crypto';
import { expect, test, type APIRequestContext, type Locator, type Page } from '@playwright/test';
import { createProject, enterSession, readyUser, signInByPassword, type Session } from '../support/api';
import { deviceToday, readyForOffline } from '../support/sitelog';

// A retry signs up a phone of its own: the first try's phone is still within its code limit.
function phone(n: number): string {
  return `09381${String(7000 + 100 * test.info().retry + n).padStart(6, '0')}`;
}

const button = (scope: Page | Locator, name: string) =>
  scope.getByRole('button', { name: new RegExp(`^(loading )?([a-z-]+ )?${name}$`) });
const row = (scope: Page | Locator, text: string) => scope.getByRole('row').filter({ hasText: text });
const pick = (page: Page, text: string) =>
  page.locator('.ant-select-dropdown:visible .ant-select-item-option').filter({ hasText: new RegExp(`^${text}$`) }).click();

async function api<T>(request: APIRequestContext, session: Session, method: 'get' | 'post', path: string, data?: unknown): Promise<T> {
  const answer = await request[method](`/api/v1${path}`, { headers: { authorization: `Bearer ${session.token}` }, data });
  expect(answer.ok(), `${method} ${path}: ${answer.status()} ${await answer.text()}`).toBe(true);
  return (await answer.json()) as T;
}

async function goOffline(page: Page, projectId: string): Promise<void> {
  await readyForOffline(page, projectId);
  await page.context().setOffline(true);
  await page.reload();
  await expect(page.locator('header').getByText(/^آفلاین/)).toBeVisible();
}

/** Back online: the queue empties and the page is read again from the server. */
async function goOnline(page: Page): Promise<void> {
  await page.context().setOffline(false);
  // offline, syncing, or changes still queued
  await expect(page.locator('header').getByText(/^آفلاین|همگام‌سازی|در صف$/)).toHaveCount(0, { timeout: 15_000 });
  await page.reload();
}

test.use({ viewport: { width: 1366, height: 900 } });

test('offline, a near miss and its five whys, edited twice, reach the server as last saved', async ({ page, request, browser }) => {
  test.setTimeout(90_000);
  const session = await readyUser(request, phone(1), 'مریم ایمنی');
  const project = await createProject(request, session.token, 'برج اداری ونک');
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/hse`);
  await expect(page.getByText('یک رویداد را انتخاب کنید')).toBeVisible();
  await goOffline(page, project.id);

  await button(page, 'ثبت رویداد').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت رویداد HSE' });
  await dialog.getByLabel('عنوان').fill('سقوط آچار از داربست طبقه ۵');
  await dialog.getByLabel('محل').fill('ضلع شمالی');
  await button(dialog, 'ثبت').click();
  await expect(page.getByText('ثبت شد — در صفِ ارسال')).toBeVisible();
  await expect(row(page, 'سقوط آچار').getByLabel('هنوز به سرور نرفته — با برگشتِ اینترنت ارسال می‌شود')).toBeVisible();

  const pane = page.locator('.qel-dp');
  const why = (n: string) => pane.getByLabel('چرا ' + n);
  async function openReport() {
    await row(page, 'سقوط آچار').getByText('سقوط آچار از داربست طبقه ۵').click();
    await expect(pane.getByText('گزارش کامل حادثه — سقوط آچار از داربست طبقه ۵')).toBeVisible();
  }
  await openReport();
  await pane.getByLabel('افراد درگیر / شاهدان').fill('کارگر داربست و سرپرست');
  const first = ['ابزار بسته نبود', 'بند ابزار نداشت', 'انبار بند نداشت', 'خرید نشده بود', 'برنامهٔ ایمنی ناقص بود'];
  for (const [i, text] of first.entries()) await why('۱۲۳۴۵'[i]!).fill(text);
  await button(pane, 'ثبت گزارش').click();
  await expect(page.getByText('گزارش ثبت شد — در صفِ ارسال')).toBeVisible();

  // reopened offline, the report shows what was saved, and a second save replaces it
  await openReport();
  await expect(why('۱')).toHaveValue('ابزار بسته نبود');
  await expect(why('۵')).toHaveValue('برنامهٔ ایمنی ناقص بود');
  await why('۲').fill('بند ابزار در انبار تمام شده بود');
  await why('۴').fill('');
  await button(pane, 'ثبت گزارش').click();
  await expect(page.getByText('گزارش ثبت شد — در صفِ ارسال').last()).toBeVisible();
  await openReport();
  await expect(why('۲')).toHaveValue('بند ابزار در انبار تمام شده بود');
  await expect(why('۴')).toHaveValue('برنامهٔ ایمنی ناقص بود');
  await expect(why('۵')).toHaveValue('');

  await goOnline(page);
  const [event] = await api<{ whys: string[]; has_report: boolean }[]>(request, session, 'get', `/projects/${project.id}/hse-events`);
  expect(event.whys).toEqual(['ابزار بسته نبود', 'بند ابزار در انبار تمام شده بود', 'انبار بند نداشت', 'برنامهٔ ایمنی ناقص بود']);
  expect(event.has_report).toBe(true);

  const other = await browser.newContext({ baseURL: process.env.E2E_BASE_URL, locale: 'fa-IR', timezoneId: 'Asia/Tehran' });
  try {
    const second = await other.newPage();
    await enterSession(second, await signInByPassword(request, session.phone));
    await second.goto(`/p/${project.id}/hse`);
    await expect(row(second, 'سقوط آچار').getByText('گزارش کامل')).toBeVisible();
  } finally {
    await other.close();
  }
});

test('an NCR raised offline gets its number on arrival, then goes through corrective action to closed', async ({ page, request }) => {
  test.setTimeout(90_000);
  const session = await readyUser(request, phone(2), 'حمید کیفیت');
  const project = await createProject(request, session.token, 'مجتمع تجاری صادقیه');
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/qc`);
  await expect(page.getByText('یک NCR را انتخاب کنید')).toBeVisible();
  await goOffline(page, project.id);
  await expect(page.getByText('عدم‌انطباقِ ثبت‌شده پس از ارسال شماره می‌گیرد.')).toBeVisible();

  await button(page, 'NCR جدید').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت NCR' });
  await dialog.getByLabel('موضوع').fill('کاور ناکافی ستون C2');
  await button(dialog, 'ثبت').click();
  await expect(page.getByText('ثبت شد — شماره پس از ارسال')).toBeVisible();
  await expect(row(page, 'کاور ناکافی')).toContainText('در انتظار شماره');
  await expect(row(page, 'کاور ناکافی')).toContainText('باز');

  await goOnline(page);
  await expect(row(page, 'کاور ناکافی')).toContainText('NCR-۱');

  const pane = page.locator('.qel-dp');
  async function change(status: string, note?: string) {
    await row(page, 'کاور ناکافی').getByText('کاور ناکافی ستون C2').click();
    await pane.getByLabel('وضعیت').click();
    await pick(page, status);
    if (note) await pane.getByLabel('اقدام اصلاحی').fill(note);
    await button(pane, 'ذخیره').click();
    await expect(page.getByText('به‌روزرسانی شد').last()).toBeVisible();
    await expect(row(page, 'کاور ناکافی')).toContainText(status);
  }
  await change('اقدام اصلاحی', 'تخریب موضعی و ترمیم با گروت');
  await change('بسته');

  await page.goto(`/p/${project.id}/audit`);
  for (const label of ['باز‌کردن عدم‌انطباق', 'اقدام اصلاحی', 'بستن عدم‌انطباق'])
    await expect(page.getByText(label, { exact: true }).first()).toBeVisible();
});

test('a built-in checklist run offline with one issue is kept with its issue', async ({ page, request }) => {
  test.setTimeout(90_000);
  const session = await readyUser(request, phone(3), 'سعید بازرس');
  const project = await createProject(request, session.token, 'پروژهٔ مسکن مهر پردیس');
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/checklists`);
  await expect(row(page, 'کنترل قالب‌بندی')).toBeVisible();
  await goOffline(page, project.id);
  await expect(page.getByText('اجرای چک‌لیست آفلاین ثبت می‌شود و با برگشتِ اینترنت فرستاده می‌شود؛ ساختِ چک‌لیستِ سفارشی اینترنت می‌خواهد.')).toBeVisible();

  await button(row(page, 'کنترل قالب‌بندی'), 'اجرا').click();
  const dialog = page.getByRole('dialog', { name: 'اجرای «کنترل قالب‌بندی»' });
  await dialog.getByLabel('محل اجرا').fill('بلوک B — سقف دوم');
  const second = dialog.locator('.ant-card').nth(1);
  await second.getByText('ایراد', { exact: true }).click();
  await second.getByPlaceholder('توضیح (اختیاری)').fill('درز قالب باز است');
  await button(dialog, 'ثبت چک‌لیست').click();
  await expect(page.getByText('چک‌لیست با ایراد ثبت شد')).toBeVisible();
  const run = row(page, 'بلوک B — سقف دوم');
  await expect(run.getByRole('cell')).toHaveText(['کنترل قالب‌بندی', 'بلوک B — سقف دوم', 'دارای ایراد', '—', 'جزئیات']);

  await goOnline(page);
  const [stored] = await api<{ status: string; results: { status: string; note?: string }[] }[]>(
    request, session, 'get', `/projects/${project.id}/checklist-runs`);
  expect(stored.status).toBe('issues');
  expect(stored.results.filter((r) => r.status === 'issue')).toEqual([
    expect.objectContaining({ status: 'issue', note: 'درز قالب باز است' }),
  ]);
  await button(row(page, 'بلوک B — سقف دوم'), 'جزئیات').click();
  await expect(page.getByRole('dialog').getByText(/درز قالب باز است$/)).toBeVisible();
});

test('rates saved, events of two workers, and the month ranks them with the model worker and the bonus', async ({ page, request }) => {
  test.setTimeout(60_000);
  const session = await readyUser(request, phone(4), 'ناصر امتیاز');
  const project = await createProject(request, session.token, 'سد کارون ۴');
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/safety-score`);

  await page.getByRole('tab', { name: 'تنظیم نرخ‌ها' }).click();
  await page.getByLabel('مبلغ پایهٔ پاداش ماهانه (ریال)').fill('۱۰۰۰۰۰۰');
  await page.getByLabel('پیشنهاد اجراشده').fill('15');
  await button(page, 'ذخیرهٔ نرخ‌ها').click();
  await expect(page.getByText('نرخ‌ها ذخیره شد')).toBeVisible();

  await page.getByRole('tab', { name: 'ثبت وقایع' }).click();
  async function record(name: string, type: string, preview: string) {
    await button(page, 'ثبت رویداد').click();
    const dialog = page.getByRole('dialog', { name: 'ثبت تخلف / امتیاز مثبت' });
    await dialog.getByLabel('نام کارگر').fill(name);
    await dialog.getByLabel('نوع رویداد').click();
    await pick(page, type);
    await expect(dialog.getByText('امتیاز خودکار: ' + preview)).toBeVisible();
    await button(dialog, 'ثبت').click();
    await expect(dialog).toBeHidden();
  }
  await record('اکبر نوری', 'تخلف سطح ۱ — جزئی', '−۵');
  await record('بهرام صالحی', 'پیشنهاد ایمنی اجراشده', '+۱۵');
  await expect(row(page, 'اکبر نوری')).toContainText('−۵');

  await page.getByRole('tab', { name: 'کارنامهٔ ماهانه' }).click();
  const rows = page.getByRole('tabpanel', { name: 'کارنامهٔ ماهانه' }).locator('tbody tr.ant-table-row');
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0)).toContainText('بهرام صالحی');
  await expect(rows.nth(0)).toContainText('کارگر نمونه ⭐');
  await expect(rows.nth(0)).toContainText('واجد شرایط');
  await expect(rows.nth(0)).toContainText('۱٬۱۵۰٬۰۰۰ ریال (×۱٫۱۵)');
  await expect(rows.nth(1)).toContainText('اکبر نوری');
  await expect(rows.nth(1)).not.toContainText('کارگر نمونه');
  await expect(rows.nth(1)).toContainText('۹۵');
});

test('offline, equipment handed to a worker and its return reach the server', async ({ page, request }) => {
  test.setTimeout(90_000);
  const session = await readyUser(request, phone(5), 'لیلا انبار');
  const project = await createProject(request, session.token, 'ایستگاه مترو شهرری');
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/ppe`);
  await expect(button(page, 'ثبت تحویل')).toBeVisible();
  await goOffline(page, project.id);

  await button(page, 'ثبت تحویل').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت تحویل تجهیزات' });
  await dialog.getByLabel('نام گیرنده').fill('کریم رستمی');
  await dialog.getByLabel('تجهیز').fill('کلاه ایمنی');
  await dialog.getByLabel('تعداد').fill('۲');
  await button(dialog, 'ثبت').click();
  await expect(page.getByText('ثبت شد — در صفِ ارسال')).toBeVisible();
  await expect(row(page, 'کریم رستمی')).toContainText('در اختیار کارگر');
  await button(row(page, 'کریم رستمی'), 'ثبت عودت').click();
  await expect(row(page, 'کریم رستمی')).toContainText('عودت‌شده');
  await expect(button(row(page, 'کریم رستمی'), 'لغو عودت')).toBeVisible();

  await goOnline(page);
  const [line] = await api<{ qty: number; returned: boolean; returned_on: string }[]>(
    request, session, 'get', `/projects/${project.id}/safety/ppe-issues`);
  expect(line).toMatchObject({ qty: 2, returned: true, returned_on: deviceToday() });
});

test('a toolbox talk is recorded with its attendees', async ({ page, request }) => {
  test.setTimeout(60_000);
  const session = await readyUser(request, phone(6), 'جعفر سرکارگر');
  const project = await createProject(request, session.token, 'پالایشگاه آبادان — واحد ۳');
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/tbm`);
  await button(page, 'ثبت جلسه').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت جلسهٔ TBM' });
  await dialog.getByLabel('موضوع و خطرات مطرح‌شده').fill('خطر کار زیر بار معلق جرثقیل');
  const attendees = dialog.getByLabel('حاضران');
  await attendees.fill('علی محمدی');
  await attendees.press('Enter');
  await attendees.fill('رضا کاظمی');
  await attendees.press('Enter');
  await button(dialog, 'ثبت جلسه').click();
  await expect(page.getByText('جلسه ثبت شد')).toBeVisible();
  const talk = row(page, 'خطر کار زیر بار معلق');
  await expect(talk).toContainText('۲ نفر');
  await talk.locator('.ant-table-row-expand-icon').click();
  await expect(page.getByText('رضا کاظمی', { exact: true })).toBeVisible();
});

test('the day\'s report counts the checklist run and its issue, the NCR and the HSE event', async ({ page, request }) => {
  test.setTimeout(60_000);
  const session = await readyUser(request, phone(7), 'پرویز گزارش');
  const project = await createProject(request, session.token, 'بیمارستان شهید بهشتی');
  const base = `/projects/${project.id}`;
  await api(request, session, 'post', `${base}/checklist-runs`, {
    id: randomUUID(), template_id: 'builtin-scaffolding', location: 'نمای شرقی',
    results: [{ text: 'پایه‌ها', status: 'ok' }, { text: 'نرده', status: 'issue' }],
  });
  await api(request, session, 'post', `${base}/ncrs`, { id: randomUUID(), title: 'ترک دیوار برشی' });
  await api(request, session, 'post', `${base}/hse-events`, {
    id: randomUUID(), kind: 'incident', title: 'برخورد کارگر با میلگرد', occurred_on: deviceToday(),
  });
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/daily-reports`);
  const card = page.getByTestId('today-report');
  await button(card, 'ساخت گزارش').click();
  await expect(page.getByText('گزارش امروز ساخته شد')).toBeVisible();
  const tile = (label: string) => card.locator('.qel-metric').filter({ has: page.getByText(label, { exact: true }) });
  await expect(tile('چک‌لیست')).toContainText('۱');
  await expect(tile('چک‌لیست دارای ایراد')).toContainText('۱');
  await expect(tile('عدم‌انطباق جدید')).toContainText('۱');
  await expect(tile('رویداد HSE')).toContainText('۱');
  await expect(tile('حادثه')).toContainText('۱');
});
