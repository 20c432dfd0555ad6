import { expect, test } from '@playwright/test';
import { finishProfile, PASSWORD, readyUser, waitForCode } from '../support/api';
import { expectRail, MANAGER_MENU } from '../support/shell';

test('a new user signs in with a code, creates a project, opens it and signs out', async ({ page, request }) => {
  const phone = '09350001001';
  await page.goto('/');
  await expect(page).toHaveURL(/\/login$/);

  // typed the way people type it: Persian digits, spaces
  await page.getByLabel('شمارهٔ موبایل').fill('۰۹۳۵ ۰۰۰ ۱۰۰۱');
  await page.getByRole('button', { name: 'دریافت کد' }).click();
  await expect(page.getByText('برای ادامه باید شرایط استفاده و حریم خصوصی را بپذیرید')).toBeVisible();
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: 'دریافت کد' }).click();
  await expect(page.getByText('کد ارسال شد')).toBeVisible();
  await expect(page.getByLabel('شمارهٔ موبایل')).toHaveValue(phone);
  await expect(page.getByLabel('شمارهٔ موبایل')).toBeDisabled();

  await page.getByLabel('کد پیامک‌شده').fill(await waitForCode(phone));
  // The kit's spinner of the previous request may still be fading out of the button's name.
  await page.getByRole('button', { name: /^(loading )?ورود$/ }).click();

  // a brand-new account owes its profile first
  await expect(page).toHaveURL(/\/first-run$/);
  const token = await page.evaluate(() => localStorage.getItem('qel_token'));
  expect(token).toBeTruthy();
  await finishProfile(request, token!, 'مریم احمدی');

  await page.goto('/');
  await expect(page.getByRole('heading', { name: 'پروژه‌های من' })).toBeVisible();
  await expect(page.getByText('هنوز پروژه‌ای ندارید')).toBeVisible();
  await expect(page.getByRole('button', { name: 'مریم احمدی' })).toBeVisible();

  await page.getByRole('button', { name: 'پروژهٔ جدید' }).click();
  const dialog = page.getByRole('dialog', { name: 'پروژهٔ جدید' });
  await dialog.getByRole('button', { name: 'ایجاد پروژه' }).click();
  await expect(dialog.getByText('نام پروژه را وارد کنید')).toBeVisible();
  await dialog.getByLabel('نام پروژه').fill('برج مسکونی یاس');
  await dialog.getByRole('button', { name: 'ایجاد پروژه' }).click();

  await expect(page).toHaveURL(/\/p\/\d+$/);
  const projectUrl = page.url();
  const header = page.locator('header');
  await expect(header).toContainText('برج مسکونی یاس');
  await expect(header).toContainText('مدیر پروژه');

  // back to the list: the project is there and opens again
  await header.getByRole('button', { name: 'پروژه‌ها', exact: true }).click();
  await expect(page).toHaveURL(/\/$/);
  const row = page.getByRole('button', { name: /برج مسکونی یاس/ });
  await expect(row).toContainText('تیمی');
  await row.click();
  await expect(page).toHaveURL(projectUrl);
  await expect(page.getByText(/^داشبورد پروژه — /)).toBeVisible();
  await expectRail(page, MANAGER_MENU);

  // a menu item leads to its page
  await page.locator('aside').getByRole('link', { name: 'سوابق فعالیت' }).click();
  await expect(page).toHaveURL(`${projectUrl}/audit`);

  // nothing is queued, so sign-out asks nothing
  await header.getByRole('button', { name: 'خروج', exact: true }).click();
  await expect(page).toHaveURL(/\/login$/);
  await expect(page.getByText('خروج و پاک‌کردن')).toHaveCount(0);
  expect(await page.evaluate(() => localStorage.getItem('qel_token'))).toBeNull();
  // the server has ended that session too
  const me = await request.get('/api/v1/auth/me', { headers: { Authorization: `Bearer ${token}` } });
  expect(me.status()).toBe(401);
  await page.goto(projectUrl);
  await expect(page).toHaveURL(/\/login$/);
});

test('a user signs in by password', async ({ page, request }) => {
  const phone = '09350002002';
  await readyUser(request, phone, 'رضا کریمی');

  await page.goto('/login');
  await page.getByText('رمز ثابت').click();
  const identifier = page.getByLabel('ایمیل یا شمارهٔ موبایل');
  await expect(identifier).toBeFocused();
  // +98 and separators are folded into the same number
  await identifier.fill('+98 935 000-2002');

  await page.getByLabel('رمز', { exact: true }).fill('not-the-password');
  await page.getByRole('button', { name: /^(loading )?ورود$/ }).click();
  await expect(page.getByText('شماره/ایمیل یا رمز نادرست است')).toBeVisible();
  await expect(page).toHaveURL(/\/login$/);
  await expect(identifier).toHaveValue('+98 935 000-2002');

  await page.getByLabel('رمز', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: /^(loading )?ورود$/ }).click();
  await expect(page).toHaveURL(/\/$/);
  await expect(page.getByRole('heading', { name: 'پروژه‌های من' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'رضا کریمی' })).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('qel_phone'))).toBe(phone);
});
