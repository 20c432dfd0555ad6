import { readFileSync } from 'node:fs';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { createProject, enterSession, readyUser, signInByPassword } from '../support/api';
import {
  chooseFiles,
  createRecord,
  deviceToday,
  jalaliFileDay,
  jalaliLongToday,
  listPhotos,
  listWorkLogs,
  pdfText,
  pngFile,
  readyForOffline,
  withoutInvisibles,
  workbookText,
} from '../support/sitelog';

// A retry signs up a phone of its own: the first try's phone is still within its code limit.
function phone(n: number): string {
  return `09380${String(8000 + 100 * test.info().retry + n).padStart(6, '0')}`;
}

// The kit's spinner of a finished request may linger in a button's accessible name, beside its own icon's.
const button = (scope: Page | Locator, name: string) =>
  scope.getByRole('button', { name: new RegExp(`^(loading )?([a-z-]+ )?${name}$`) });

/** A table row by a text it holds. */
const row = (scope: Page | Locator, text: string) => scope.getByRole('row').filter({ hasText: text });

/** Picks an option of the open select list by its exact text. */
const pick = (page: Page, text: string) =>
  page.locator('.ant-select-dropdown:visible .ant-select-item-option').filter({ hasText: new RegExp(`^${text}$`) }).click();

interface Worker {
  name: string;
  contractor?: string;
  role?: string;
  /** Typed into the role search before picking. */
  roleSearch?: string;
  present: boolean;
  hours: number;
}

async function recordWorker(page: Page, w: Worker): Promise<void> {
  await button(page, 'افزودن').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت حضور' });
  await dialog.getByLabel('نام نیرو').fill(w.name);
  if (w.contractor) await dialog.getByLabel('پیمانکار').fill(w.contractor);
  if (w.role) {
    await dialog.getByLabel('نقش / تخصص').click();
    await dialog.getByLabel('نقش / تخصص').fill(w.roleSearch ?? w.role);
    await pick(page, w.role);
  }
  const present = dialog.getByRole('switch');
  if ((await present.getAttribute('aria-checked')) !== String(w.present)) await present.click();
  await dialog.getByLabel('ساعت کاری').fill(String(w.hours));
  await button(dialog, 'ثبت').click();
  await expect(dialog).toBeHidden();
}

async function recordWorkLine(page: Page, location: string, description: string, photos: ReturnType<typeof pngFile>[]) {
  await button(page, 'ثبت عملیات').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت عملیات روز' });
  await dialog.getByLabel('محل اجرا').fill(location);
  await dialog.getByLabel('شرح عملیات').fill(description);
  if (photos.length > 0) {
    await chooseFiles(page, () => button(dialog, 'انتخاب تصویر').click(), photos);
    for (const p of photos) await expect(dialog.getByText(p.name)).toBeVisible();
  }
  await button(dialog, 'ثبت').click();
  await expect(dialog).toBeHidden();
}

test('online, a supervisor records the day\'s attendance and a work-log line with two photos', async ({ page, request }) => {
  const session = await readyUser(request, phone(1), 'مهدی کرمانی');
  const project = await createProject(request, session.token, 'پل عابر پیاده ستارخان');
  const today = deviceToday();
  await enterSession(page, session);

  await page.goto(`/p/${project.id}/attendance`);
  await expect(page.getByRole('tab', { name: 'حضور و غیاب', selected: true })).toBeVisible();
  await recordWorker(page, {
    name: 'رضا قاسمی',
    contractor: 'پیمانکاری سازه‌گستر',
    role: 'بنا درجه یک',
    roleSearch: 'درجه یک',
    present: true,
    hours: 8,
  });
  await expect(page.getByText('حضور ثبت شد')).toBeVisible();
  await recordWorker(page, { name: 'جواد مرادی', role: 'کارگر ساده', present: false, hours: 0 });

  await expect(row(page, 'رضا قاسمی').getByRole('cell')).toHaveText(
    ['رضا قاسمی', 'پیمانکاری سازه‌گستر', 'بنا درجه یک', 'حاضر', '۸', '—', '—'],
  );
  // hours of 0 are a value, not a blank
  await expect(row(page, 'جواد مرادی').getByRole('cell')).toHaveText(['جواد مرادی', '—', 'کارگر ساده', 'غایب', '۰', '—', '—']);

  await page.getByRole('tab', { name: 'خلاصه عملیات روزانه' }).click();
  await expect(page).toHaveURL(new RegExp(`/p/${project.id}/work-log$`));
  const photos = [pngFile('ستون-C3.png', [200, 40, 40]), pngFile('قالب-دیوار.png', [40, 90, 200])];
  await recordWorkLine(page, 'محور C — طبقه همکف', 'قالب‌بندی ستون‌های محور C', photos);
  await expect(page.getByText('خلاصهٔ عملیات ثبت شد')).toBeVisible();
  await expect(page.getByText('۲ تصویر به همین ردیف چسبید')).toBeVisible();
  await expect(row(page, 'محور C — طبقه همکف')).toContainText('قالب‌بندی ستون‌های محور C');
  await expect(row(page, 'محور C — طبقه همکف').getByText('در صف')).toHaveCount(0);

  // the photos go up on their own, tied to the line and marked for the day's report
  const [line] = await listWorkLogs(request, session.token, project.id);
  expect(line).toMatchObject({ location: 'محور C — طبقه همکف', occurred_on: today });
  await expect
    .poll(async () =>
      (await listPhotos(request, session.token, project.id))
        .map((p) => ({ description: p.description, work_log_id: p.work_log_id, in_report: p.in_report }))
        .sort((a, b) => String(a.description).localeCompare(String(b.description))),
    )
    .toEqual(
      photos
        .map((p) => ({ description: p.name, work_log_id: line.id, in_report: true }))
        .sort((a, b) => a.description.localeCompare(b.description)),
    );
});

test('offline, records wait on the device with their marks and reach the server once the network is back', async ({ browser, page, context, request }) => {
  test.setTimeout(60_000);
  const session = await readyUser(request, phone(2), 'سمیرا اکبری');
  const project = await createProject(request, session.token, 'مجتمع مسکونی باغ فیض');
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/attendance`);
  await recordWorker(page, { name: 'کاظم نیک‌نام', present: true, hours: 8 });
  await expect(page.getByText('حضور ثبت شد')).toBeVisible();
  await readyForOffline(page, project.id);

  await context.setOffline(true);
  await page.reload();
  const header = page.locator('header');
  await expect(header.getByText('آفلاین', { exact: true })).toBeVisible();
  await expect(page.getByText('به اینترنت نیاز دارد')).toHaveCount(0);
  await expect(page.getByText('آفلاین — آنچه می‌بینید از آخرین همگام‌سازی روی همین دستگاه است')).toBeVisible();
  await recordWorker(page, { name: 'یوسف شریفی', role: 'کارگر ماهر', present: true, hours: 6 });
  await expect(page.getByText('ثبت شد — در صفِ ارسال')).toBeVisible();
  const queuedWorker = row(page, 'یوسف شریفی');
  await expect(queuedWorker.getByLabel('هنوز به سرور نرفته — با برگشتِ اینترنت ارسال می‌شود')).toBeVisible();
  await expect(queuedWorker.getByRole('cell')).toHaveText(['یوسف شریفی', '—', 'کارگر ماهر', 'حاضر', '۶', '—', '—']);

  await page.getByRole('tab', { name: 'خلاصه عملیات روزانه' }).click();
  await expect(page.getByText('ثبت آفلاین کار می‌کند و با برگشتِ اینترنت فرستاده می‌شود.')).toBeVisible();
  const photo = pngFile('میلگرد-سقف.png', [30, 160, 60]);
  await recordWorkLine(page, 'طبقه ۴ — محور ۱ تا ۳', 'آرماتوربندی تیرهای طبقه ۴', [photo]);
  // the worker's confirmation may still be showing above the line's
  await expect(page.getByText('ثبت شد — در صفِ ارسال').last()).toBeVisible();
  await expect(page.getByText('۱ تصویر به همین ردیف چسبید')).toBeVisible();
  await expect(row(page, 'طبقه ۴ — محور ۱ تا ۳').getByText('در صف', { exact: true })).toBeVisible();
  // the worker, the line and its photo
  await expect(header.getByText('آفلاین (۳)')).toBeVisible();

  // the archive shows the photo from the device's queue
  const rail = page.getByRole('navigation', { name: 'ناوبریِ پروژه' });
  await rail.getByRole('button', { name: 'کارِ روزانه', exact: true }).click();
  await page.locator('aside').getByRole('link', { name: 'تصاویر', exact: true }).click();
  await expect(page).toHaveURL(new RegExp(`/p/${project.id}/photos$`));
  await expect(page.getByText('تصاویرِ جدید روی همین دستگاه می‌مانند و با برگشتِ اینترنت آپلود می‌شوند.')).toBeVisible();
  const archive = page.getByTestId('photo-grid');
  const queuedCard = archive.locator('.ant-card').filter({ hasText: 'در صف ارسال' });
  await expect(queuedCard).toHaveCount(1);
  await expect(queuedCard).toContainText(photo.name);

  await context.setOffline(false);
  await expect(header.getByText(/^آفلاین/)).toHaveCount(0);
  await expect(archive.getByText('در صف ارسال')).toHaveCount(0);
  await expect(archive.locator('.ant-card').filter({ hasText: photo.name }).getByRole('checkbox', { name: 'در گزارش روزانه' })).toBeChecked();
  await page.goBack();
  await expect(page).toHaveURL(new RegExp(`/p/${project.id}/work-log$`));
  await expect(row(page, 'طبقه ۴ — محور ۱ تا ۳')).toBeVisible();
  await expect(row(page, 'طبقه ۴ — محور ۱ تا ۳').getByText('در صف', { exact: true })).toHaveCount(0);
  await page.getByRole('tab', { name: 'حضور و غیاب' }).click();
  await expect(row(page, 'یوسف شریفی')).toBeVisible();
  await expect(row(page, 'یوسف شریفی').getByLabel('هنوز به سرور نرفته — با برگشتِ اینترنت ارسال می‌شود')).toHaveCount(0);

  // a second device of the same user sees it all from the server
  const other = await browser.newContext({ baseURL: process.env.E2E_BASE_URL, locale: 'fa-IR', timezoneId: 'Asia/Tehran' });
  try {
    const second = await other.newPage();
    await enterSession(second, await signInByPassword(request, session.phone));
    await second.goto(`/p/${project.id}/attendance`);
    await expect(row(second, 'کاظم نیک‌نام')).toBeVisible();
    await expect(row(second, 'یوسف شریفی').getByRole('cell')).toHaveText(['یوسف شریفی', '—', 'کارگر ماهر', 'حاضر', '۶', '—', '—']);
    await second.goto(`/p/${project.id}/work-log`);
    await expect(row(second, 'طبقه ۴ — محور ۱ تا ۳')).toContainText('آرماتوربندی تیرهای طبقه ۴');
    await second.goto(`/p/${project.id}/photos`);
    const card = second.getByTestId('photo-grid').locator('.ant-card').filter({ hasText: photo.name });
    await expect(card.getByRole('img', { name: photo.name })).toBeVisible();
    // the image itself came through, not only its record
    await expect.poll(() => card.getByRole('img', { name: photo.name }).evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(96);
    await expect(card.getByRole('checkbox', { name: 'در گزارش روزانه' })).toBeChecked();
    await expect(second.getByText('در صف ارسال')).toHaveCount(0);
  } finally {
    await other.close();
  }

  const [line] = await listWorkLogs(request, session.token, project.id);
  const [uploaded] = await listPhotos(request, session.token, project.id);
  expect(uploaded).toMatchObject({ description: photo.name, work_log_id: line.id, in_report: true });
  expect(uploaded.taken_at).toMatch(new RegExp(`^${deviceToday()}T12:00:00`));
});

test('today\'s report is built, approved and exported as XLSX and PDF', async ({ page, request }, testInfo) => {
  test.setTimeout(60_000);
  const session = await readyUser(request, phone(3), 'نادر افشار');
  const project = await createProject(request, session.token, 'بیمارستان امام رضا — بلوک ۲');
  const today = deviceToday();
  const day = { occurred_on: today };
  await createRecord(request, session.token, project.id, 'attendance', {
    ...day, worker_name: 'فرهاد توانا', role: 'بنا درجه یک', contractor: 'سازه‌گستر', present: true, hours: 8,
  });
  await createRecord(request, session.token, project.id, 'attendance', {
    ...day, worker_name: 'مجید سلطانی', role: 'کارگر ساده', present: false, hours: 0,
  });
  await createRecord(request, session.token, project.id, 'work-logs', {
    ...day, location: 'دیوار برشی محور B', description: 'بتن‌ریزی دیوار برشی',
  });
  await enterSession(page, session);

  await page.goto(`/p/${project.id}/daily-reports`);
  const card = page.getByTestId('today-report');
  await expect(card).toContainText(jalaliLongToday());
  await expect(card).toContainText('ثبت نشده');
  await expect(button(card, 'تأیید')).toBeDisabled();

  await button(card, 'ساخت گزارش').click();
  await expect(page.getByText('گزارش امروز ساخته شد')).toBeVisible();
  await expect(card).toContainText('پیش‌نویس');
  const tile = (label: string) => card.locator('.qel-metric').filter({ has: page.getByText(label, { exact: true }) });
  await expect(tile('نفرات حاضر')).toContainText('۱');
  await expect(tile('ساعت کاری')).toContainText('۸');
  await expect(button(card, 'به‌روزرسانی')).toBeEnabled();

  await button(card, 'تأیید').click();
  await expect(page.getByText('گزارش تأیید شد')).toBeVisible();
  await expect(card).toContainText('تأییدشده');
  await expect(button(card, 'به‌روزرسانی')).toBeDisabled();
  await expect(button(card, 'تأیید')).toBeDisabled();

  const listed = row(page.getByRole('table'), 'تأییدشده');
  await expect(listed).toHaveCount(1);
  await expect(listed).toContainText('حضور: ۱');
  // only an approved report loses its approve button
  await expect(button(listed, 'تأیید')).toHaveCount(0);

  const fileDay = jalaliFileDay();
  async function download(label: string, ext: 'xlsx' | 'pdf'): Promise<string> {
    const started = page.waitForEvent('download');
    await button(listed, label).click();
    const file = await started;
    expect(file.suggestedFilename()).toBe(`گزارش-روزانه-${fileDay}.${ext}`);
    await expect(page.getByText(`گزارش-روزانه-${fileDay}.${ext} در پوشهٔ دانلودها ذخیره شد`)).toBeVisible();
    const path = testInfo.outputPath(`report.${ext}`);
    await file.saveAs(path);
    return path;
  }

  const xlsx = await download('اکسل', 'xlsx');
  expect(readFileSync(xlsx).subarray(0, 2).toString('latin1')).toBe('PK');
  const cells = workbookText(xlsx);
  for (const text of ['فرهاد توانا', 'مجید سلطانی', 'دیوار برشی محور B', 'بتن‌ریزی دیوار برشی']) expect(cells).toContain(text);

  const pdf = await download('PDF', 'pdf');
  expect(readFileSync(pdf).subarray(0, 5).toString('latin1')).toBe('%PDF-');
  const printed = pdfText(pdf);
  // the printed manpower table counts people by job title; their names are in the workbook
  for (const text of ['دیوار برشی محور B', 'بتن‌ریزی دیوار برشی', 'بنا درجه یک', fileDay.replaceAll('-', '/')]) {
    expect(printed).toContain(withoutInvisibles(text));
  }
});

test('in the archive, photos go into a new album and one is marked for the daily report', async ({ page, request }) => {
  test.setTimeout(60_000);
  const session = await readyUser(request, phone(4), 'لیلا حسینی');
  const project = await createProject(request, session.token, 'ایستگاه مترو صادقیه');
  await enterSession(page, session);

  await page.goto(`/p/${project.id}/today-photos`);
  await expect(page.getByText('برای امروز تصویری ثبت نشده است')).toBeVisible();
  const shots = [
    pngFile('سقف-اول-۱.png', [220, 120, 20]),
    pngFile('سقف-اول-۲.png', [20, 120, 220]),
    pngFile('نمای-شرقی.png', [120, 220, 20]),
  ];
  await chooseFiles(page, () => button(page, 'افزودن عکس').click(), shots);
  await expect(page.getByText('۳ تصویر افزوده شد')).toBeVisible();
  await expect(page.getByText('۳ تصویر · ۰ تای آن در گزارش')).toBeVisible();

  await page.goto(`/p/${project.id}/photos`);
  const grid = page.getByTestId('photo-grid');
  const card = (name: string) => grid.locator('.ant-card').filter({ hasText: name });
  for (const shot of shots) await expect(card(shot.name).getByRole('img', { name: shot.name })).toBeVisible();

  for (const shot of shots.slice(0, 2)) await card(shot.name).getByRole('checkbox', { name: 'انتخاب تصویر' }).check();
  await expect(page.getByText('۲ تصویر انتخاب شده')).toBeVisible();
  await button(page, 'افزودن به آلبوم').click();
  const dialog = page.getByRole('dialog', { name: 'افزودن ۲ تصویر به آلبوم' });
  await dialog.getByLabel('نامِ آلبوم تازه').fill('تیرریزی سقف اول');
  await button(dialog, 'افزودن').click();
  await expect(page.getByText('۲ تصویر به آلبوم اضافه شد')).toBeVisible();
  await expect(dialog).toBeHidden();
  await expect(page.getByText('۲ تصویر انتخاب شده')).toHaveCount(0);

  // the album's chip counts its photos and shows only them
  await page.getByText('تیرریزی سقف اول (۲)', { exact: true }).click();
  await expect(grid.locator('.ant-card')).toHaveCount(2);
  for (const shot of shots.slice(0, 2)) await expect(card(shot.name)).toBeVisible();
  await page.getByText('همه', { exact: true }).click();
  await expect(grid.locator('.ant-card')).toHaveCount(3);

  const marked = card('نمای-شرقی.png').getByRole('checkbox', { name: 'در گزارش روزانه' });
  await expect(marked).not.toBeChecked();
  await marked.check();
  await expect(marked).toBeChecked();
  await expect(marked).toBeEnabled();
  await page.reload();
  await expect(marked).toBeChecked();
  for (const shot of shots.slice(0, 2)) {
    await expect(card(shot.name).getByRole('checkbox', { name: 'در گزارش روزانه' })).not.toBeChecked();
  }
  const onServer = await listPhotos(request, session.token, project.id);
  expect(onServer.filter((p) => p.in_report).map((p) => p.description)).toEqual(['نمای-شرقی.png']);

  await page.goto(`/p/${project.id}/today-photos`);
  await expect(page.getByText('۳ تصویر · ۱ تای آن در گزارش')).toBeVisible();
});

test('at phone width the daily log fits the screen; the tables scroll within themselves', async ({ page, request }, testInfo) => {
  const session = await readyUser(request, phone(5), 'سمیرا قاسمی');
  const project = await createProject(request, session.token, 'مجتمع مسکونی ستارخان — فاز دوم، بلوک شمالی');
  const today = deviceToday();
  for (const name of ['فرهاد توانا', 'مجید سلطانی']) {
    await createRecord(request, session.token, project.id, 'attendance', {
      occurred_on: today, worker_name: name, role: 'بنا درجه یک', contractor: 'سازه‌گستر', present: true, hours: 8, overtime: 2,
    });
  }
  await createRecord(request, session.token, project.id, 'work-logs', {
    occurred_on: today, location: 'دیوار برشی محور B', description: 'بتن‌ریزی دیوار برشی و آرماتوربندی ستون‌های طبقه سوم',
  });
  await page.setViewportSize({ width: 390, height: 844 });
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/daily-reports`);
  const card = page.getByTestId('today-report');
  await button(card, 'ساخت گزارش').click();
  await expect(card).toContainText('پیش‌نویس');
  const listed = row(page.getByRole('table'), 'پیش‌نویس');
  await expect(listed).toContainText('حضور: ۲');

  const widths = () => page.evaluate(() => ({ document: document.documentElement.scrollWidth, viewport: window.innerWidth }));
  const fits = async () => {
    const { document, viewport } = await widths();
    expect(document).toBeLessThanOrEqual(viewport);
  };
  await fits();
  await page.screenshot({ path: testInfo.outputPath('daily-log-390.png'), fullPage: true });
  await testInfo.attach('daily log at 390 px', { path: testInfo.outputPath('daily-log-390.png'), contentType: 'image/png' });
  // the card's buttons stand inside the screen
  for (const name of ['به‌روزرسانی', 'تأیید']) {
    const box = (await button(card, name).boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(390);
  }
  // the row's approve button is reached by the table's own scroll, and the page stays put
  const approve = button(listed, 'تأیید');
  await approve.scrollIntoViewIfNeeded();
  const reached = (await approve.boundingBox())!;
  expect(reached.x).toBeGreaterThanOrEqual(0);
  expect(reached.x + reached.width).toBeLessThanOrEqual(390);
  await fits();

  // attendance: the hours too are reached inside the table
  await page.goto(`/p/${project.id}/attendance`);
  const worker = row(page.getByRole('table'), 'فرهاد توانا');
  const hours = worker.getByRole('cell', { name: '۸', exact: true });
  await hours.scrollIntoViewIfNeeded();
  const cell = (await hours.boundingBox())!;
  expect(cell.x).toBeGreaterThanOrEqual(0);
  expect(cell.x + cell.width).toBeLessThanOrEqual(390);
  await fits();
});

test('in a window 800 px high the attendance dialog keeps its button on the screen', async ({ page, request }) => {
  const session = await readyUser(request, phone(6), 'کاظم مرادی');
  const project = await createProject(request, session.token, 'سولهٔ صنعتی البرز');
  await page.setViewportSize({ width: 1366, height: 800 });
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/attendance`);
  await button(page, 'افزودن').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت حضور' });
  const submit = button(dialog, 'ثبت');
  await expect(submit).toBeVisible();
  const box = (await submit.boundingBox())!;
  expect(box.y).toBeGreaterThanOrEqual(0);
  expect(box.y + box.height).toBeLessThanOrEqual(800);
  await dialog.getByLabel('نام نیرو').fill('فرهاد توانا');
  await submit.click();
  await expect(dialog).toHaveCount(0);
  await expect(row(page.getByRole('table'), 'فرهاد توانا')).toHaveCount(1);
});
