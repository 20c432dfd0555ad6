import { expect, test } from '@playwright/test';
import { API_DEVICE, enterSession, PASSWORD, readyUser } from '../support/api';

test('closing one device from the devices page sends that browser to sign-in', async ({ browser, request }) => {
  const phone = '09350004004';
  // the API sign-in is the other device; its browser context carries that session
  const other = await readyUser(request, phone, 'نرگس امینی');
  const otherContext = await browser.newContext();
  const otherPage = await otherContext.newPage();
  await enterSession(otherPage, other);
  await otherPage.goto('/');
  await expect(otherPage.getByRole('heading', { name: 'پروژه‌های من' })).toBeVisible();

  const mineContext = await browser.newContext();
  const page = await mineContext.newPage();
  await page.goto('/login');
  await page.getByText('رمز ثابت').click();
  await page.getByLabel('ایمیل یا شمارهٔ موبایل').fill(phone);
  await page.getByLabel('رمز', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: /^(loading )?ورود$/ }).click();
  await expect(page.getByRole('heading', { name: 'پروژه‌های من' })).toBeVisible();

  await page.getByRole('button', { name: 'دستگاه‌ها' }).click();
  await expect(page).toHaveURL(/\/devices$/);
  const rows = page.getByTestId('device-row');
  await expect(rows).toHaveCount(2);
  await expect(page.getByText('۲ دستگاهِ وارد')).toBeVisible();
  const browserRow = rows.filter({ hasText: 'Chrome روی لینوکس' });
  await expect(browserRow).toContainText('مرورگر');
  const phoneRow = rows.filter({ hasText: API_DEVICE.device_label });
  await expect(phoneRow).toContainText('اندروید');

  await phoneRow.getByRole('button', { name: 'خروجِ این دستگاه' }).click();
  const confirm = page.getByRole('dialog', { name: 'خروجِ این دستگاه' });
  await expect(confirm).toContainText(`«${API_DEVICE.device_label}» از حساب خارج می‌شود.`);
  await confirm.getByRole('button', { name: 'خروجِ دستگاه' }).click();
  await expect(page.getByText('نشستِ آن دستگاه بسته شد')).toBeVisible();
  await expect(confirm).toBeHidden();
  await expect(rows).toHaveCount(1);
  await expect(rows).toContainText('Chrome روی لینوکس');
  await expect(page.getByText('۱ دستگاهِ وارد')).toBeVisible();

  // the closed device finds out on its next request, without a reload
  await otherPage.getByRole('button', { name: 'دستگاه‌ها' }).click();
  await expect(otherPage).toHaveURL(/\/login$/);
  expect(await otherPage.evaluate(() => localStorage.getItem('qel_token'))).toBeNull();

  // this browser stays signed in
  await page.reload();
  await expect(page).toHaveURL(/\/devices$/);
  await expect(rows).toHaveCount(1);

  await otherContext.close();
  await mineContext.close();
});
