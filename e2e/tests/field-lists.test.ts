import { expect, test, type Locator, type Page } from '@playwright/test';
import { createProject, enterSession, readyUser } from '../support/api';
import { createRecord, deviceToday, listAttendance, readyForOffline } from '../support/sitelog';

// A retry signs up a phone of its own: the first try's phone is still within its code limit.
function phone(n: number): string {
  return `09396${String(1000 + 100 * test.info().retry + n).padStart(6, '0')}`;
}

const button = (scope: Page | Locator, name: string) =>
  scope.getByRole('button', { name: new RegExp(`^(loading )?([a-z-]+ )?${name}$`) });
const row = (scope: Page | Locator, text: string) => scope.getByRole('row').filter({ hasText: text });
const PENDING = 'هنوز به سرور نرفته — با برگشتِ اینترنت ارسال می‌شود';

/** Fills the attendance dialog as a Persian keyboard types it, and saves. */
async function recordWorker(page: Page, name: string, hours: string, overtime?: string): Promise<Locator> {
  await button(page, 'افزودن').click();
  const dialog = page.getByRole('dialog', { name: 'ثبت حضور' });
  await dialog.getByLabel('نام نیرو').fill(name);
  await dialog.getByLabel('ساعت کاری').pressSequentially(hours);
  if (overtime !== undefined) await dialog.getByLabel(/^اضافه/).pressSequentially(overtime);
  await button(dialog, 'ثبت').click();
  return dialog;
}

test('hours typed in Persian digits are saved and shown; a text that is no number stops the save', async ({ page, request }) => {
  const session = await readyUser(request, phone(1), 'نرگس رحیمی');
  const project = await createProject(request, session.token, 'ساختمان اداری میرداماد');
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/attendance`);

  let dialog = await recordWorker(page, 'حسن اکبری', '۸', 'abc');
  await expect(dialog.getByRole('alert')).toHaveText('این مقدار عدد نیست');
  await expect(dialog).toBeVisible();
  await dialog.getByLabel(/^اضافه/).fill('');
  await dialog.getByLabel(/^اضافه/).pressSequentially('۱.۵');
  await button(dialog, 'ثبت').click();
  await expect(dialog).toBeHidden();
  await expect(row(page, 'حسن اکبری').getByRole('cell')).toHaveText(['حسن اکبری', '—', '—', 'حاضر', '۸', '۱٫۵', '—']);

  dialog = await recordWorker(page, 'علی کاظمی', '٧٫٥');
  await expect(dialog).toBeHidden();
  await expect(row(page, 'علی کاظمی').getByRole('cell').nth(4)).toHaveText('۷٫۵');

  const saved = await listAttendance(request, session.token, project.id, deviceToday());
  expect(saved.map((r) => [r.worker_name, r.hours, (r as { overtime?: number }).overtime ?? null]).sort()).toEqual([
    ['حسن اکبری', 8, 1.5],
    ['علی کاظمی', 7.5, null],
  ]);
});

test('a row recorded offline is listed as a new row and never leaves the list through the push', async ({ page, context, request }) => {
  test.setTimeout(60_000);
  const session = await readyUser(request, phone(2), 'کیوان شجاعی');
  const project = await createProject(request, session.token, 'تصفیه‌خانه آب شرق');
  const today = deviceToday();
  for (const name of ['کارگر یکم', 'کارگر دوم', 'کارگر سوم']) {
    await createRecord(request, session.token, project.id, 'attendance', { worker_name: name, present: true, hours: 8, occurred_on: today });
  }
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/attendance`);
  const body = page.locator('.ant-table-tbody');
  await expect(body.locator('tr.ant-table-row')).toHaveCount(3);
  await readyForOffline(page, project.id);

  await context.setOffline(true);
  const header = page.locator('header');
  await expect(header.getByText('آفلاین', { exact: true })).toBeVisible();
  const dialog = await recordWorker(page, 'نیروی تازه', '۶٫۵');
  await expect(dialog).toBeHidden();
  await expect(header.getByText('آفلاین (۱)')).toBeVisible();
  await expect(body.locator('tr.ant-table-row')).toHaveCount(4);
  const fresh = row(page, 'نیروی تازه');
  await expect(fresh.getByLabel(PENDING)).toBeVisible();
  await expect(fresh.getByRole('cell').nth(4)).toHaveText('۶٫۵');
  // the mark sits on the new row only
  await expect(body.getByLabel(PENDING)).toHaveCount(1);

  // watch the list on every frame-ish tick through the push and the refetch that follows it
  await page.evaluate(() => {
    const w = window as unknown as { __watch: { samples: number; missing: number; stop: () => void } };
    const watch = { samples: 0, missing: 0, stop: () => {} };
    const timer = setInterval(() => {
      watch.samples += 1;
      const rows = [...document.querySelectorAll('.ant-table-tbody tr.ant-table-row')];
      if (!rows.some((r) => r.textContent?.includes('نیروی تازه'))) watch.missing += 1;
    }, 25);
    watch.stop = () => clearInterval(timer);
    w.__watch = watch;
  });
  await context.setOffline(false);
  await expect(header.getByText(/^آفلاین/)).toHaveCount(0);
  await expect(fresh.getByLabel(PENDING)).toHaveCount(0);
  await expect
    .poll(async () => (await listAttendance(request, session.token, project.id, today)).find((r) => r.worker_name === 'نیروی تازه')?.hours)
    .toBe(6.5);
  // and past the refetch that the run's end asks for
  await page.waitForTimeout(1500);
  const watched = await page.evaluate(() => {
    const w = (window as unknown as { __watch: { samples: number; missing: number; stop: () => void } }).__watch;
    w.stop();
    return { samples: w.samples, missing: w.missing };
  });
  expect(watched.samples).toBeGreaterThan(20);
  expect(watched.missing).toBe(0);
  await expect(body.locator('tr.ant-table-row')).toHaveCount(4);

  await page.reload();
  await expect(body.locator('tr.ant-table-row')).toHaveCount(4);
  await expect(row(page, 'نیروی تازه').getByRole('cell').nth(4)).toHaveText('۶٫۵');
});
