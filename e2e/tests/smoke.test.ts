import { expect, test } from '@playwright/test';
import { latestCode } from '../support/server';

test('the page loads right to left in Persian', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto('/');
  await expect(page).toHaveTitle(/^سوروانل/);
  // Signed out, every guarded route leads to the sign-in page.
  await expect(page).toHaveURL(/\/login$/);
  await expect(page.locator('html')).toHaveAttribute('dir', 'rtl');
  await expect(page.getByText('دفتر روزانهٔ کارگاه، در جیب شما')).toBeVisible();
  // A deep route is answered with the app, not a 404.
  const deep = await page.goto('/p/1/reports');
  expect(deep?.status()).toBe(200);
  expect(errors).toEqual([]);
});

test('a user signs in with the code from the outbox', async ({ request }) => {
  const phone = '09121234567';
  const sent = await request.post('/api/v1/auth/request-otp', { data: { phone: '۰۹۱۲ ۱۲۳-۴۵۶۷' } });
  expect(sent.ok()).toBeTruthy();
  const code = latestCode(process.env.E2E_DATA_DIR!, phone);
  const signedIn = await request.post('/api/v1/auth/verify-otp', {
    data: { phone, code, device_label: 'Chrome روی لینوکس', platform: 'web' },
  });
  expect(signedIn.status()).toBe(200);
  const session = await signedIn.json();
  expect(session.phone).toBe(phone);
  const me = await request.get('/api/v1/auth/me', { headers: { Authorization: `Bearer ${session.token}` } });
  expect(me.status()).toBe(200);
  expect(await me.json()).toMatchObject({ phone, needs_onboarding: true });
});
