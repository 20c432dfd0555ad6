import { expect, test, type Page } from '@playwright/test';
import { enterSession, readyUser } from '../support/api';

function bodyBackground(page: Page): Promise<string> {
  return page.evaluate(() => getComputedStyle(document.body).backgroundColor);
}

// Relative luminance of an "rgb(r, g, b)" colour, 0 (black) to 1 (white).
function luminance(css: string): number {
  const m = /rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(css);
  if (!m) throw new Error(`not an rgb colour: ${css}`);
  const [r, g, b] = m.slice(1, 4).map((v) => {
    const c = Number(v) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

test('the theme toggle switches the page to dark and the choice survives a reload', async ({ page, request }, testInfo) => {
  const session = await readyUser(request, '09350005005', 'پریسا نوری');
  await enterSession(page, session);
  await page.goto('/');
  await expect(page.getByRole('heading', { name: 'پروژه‌های من' })).toBeVisible();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'light');
  const light = await bodyBackground(page);
  expect(luminance(light)).toBeGreaterThan(0.8);

  await page.getByRole('button', { name: 'نمای تاریک' }).click();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  await expect(page.getByRole('button', { name: 'نمای روشن' })).toBeVisible();
  await expect.poll(async () => luminance(await bodyBackground(page))).toBeLessThan(0.05);
  const dark = await bodyBackground(page);
  expect(dark).not.toBe(light);

  const shot = await page.screenshot({
    path: testInfo.outputPath('projects-dark.png'),
    fullPage: true,
    // the toggle's colour transitions are finished, not caught halfway
    animations: 'disabled',
  });
  await testInfo.attach('projects-dark', { body: shot, contentType: 'image/png' });

  await page.reload();
  await expect(page.getByRole('heading', { name: 'پروژه‌های من' })).toBeVisible();
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  expect(await bodyBackground(page)).toBe(dark);
  expect(await page.evaluate(() => localStorage.getItem('qel_theme'))).toBe('dark');
});

test('a stored theme wins over the system preference when the page loads', async ({ browser }, testInfo) => {
  // [stored choice, system preference, expected]; nothing stored: the system decides
  const cases = [
    ['dark', 'light', 'dark'],
    ['light', 'dark', 'light'],
    [null, 'dark', 'dark'],
  ] as const;
  const seen: Record<string, string> = {};
  for (const [stored, system, expected] of cases) {
    const context = await browser.newContext({ colorScheme: system });
    if (stored) await context.addInitScript((mode) => localStorage.setItem('qel_theme', mode), stored);
    const page = await context.newPage();
    await page.goto('/login');
    await expect(page.getByRole('button', { name: 'دریافت کد' })).toBeVisible();
    await expect(page.locator('html')).toHaveAttribute('data-theme', expected);
    const background = await bodyBackground(page);
    if (expected === 'dark') expect(luminance(background)).toBeLessThan(0.05);
    else expect(luminance(background)).toBeGreaterThan(0.8);
    seen[`${stored ?? 'none'}-${system}`] = background;
    if (stored === 'dark') {
      const shot = await page.screenshot({ path: testInfo.outputPath('login-dark.png'), animations: 'disabled' });
      await testInfo.attach('login-dark', { body: shot, contentType: 'image/png' });
    }
    await context.close();
  }
  expect(seen['dark-light']).not.toBe(seen['light-dark']);
  expect(seen['none-dark']).toBe(seen['dark-light']);
});
