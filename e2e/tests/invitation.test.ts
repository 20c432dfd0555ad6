import { expect, test, type Page } from '@playwright/test';
import { createProject, enterSession, invite, messagesTo, PASSWORD, readyUser } from '../support/api';
import { expectRail } from '../support/shell';

// The sign-in code of the newest login SMS (the invitation's SMS went to the same phone).
async function loginCode(phone: string): Promise<string> {
  let code = '';
  await expect.poll(() => {
    const sms = messagesTo(phone).filter((m) => m.text.includes('کد ورود')).at(-1);
    code = /\d{6}/.exec(sms?.text ?? '')?.[0] ?? '';
    return code !== '';
  }, { message: `a sign-in code sent to ${phone}` }).toBe(true);
  return code;
}

// On the sign-in page: the phone, consent, the code from the SMS, and in.
async function signInByCodeInPage(page: Page, phone: string): Promise<void> {
  await expect(page).toHaveURL(/\/login$/);
  await page.getByLabel('شمارهٔ موبایل').fill(phone);
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: /^(loading )?دریافت کد$/ }).click();
  await page.getByLabel('کد پیامک‌شده').fill(await loginCode(phone));
  await page.getByRole('button', { name: /^(loading )?ورود$/ }).click();
}

// A brand-new account owes its profile first; then the project list.
async function finishFirstRun(page: Page, name: string): Promise<void> {
  await expect(page).toHaveURL(/\/first-run$/);
  await page.getByLabel('نام و نام خانوادگی').fill(name);
  await page.getByRole('button', { name: /^(loading )?ادامه$/ }).click();
  await expect(page).toHaveURL(/\/$/);
}

test('an invitation link opened signed out leads through sign-in into the project', async ({ page, request }) => {
  const inviterPhone = '09350003003';
  const inviteePhone = '09350003004';
  const inviter = await readyUser(request, inviterPhone, 'سارا محمدی');
  const project = await createProject(request, inviter.token, 'پل عابر پیاده');
  await readyUser(request, inviteePhone, 'علی رضایی');
  const invitation = await invite(request, inviter.token, project.id, inviteePhone, 'client');
  // the invitee's SMS carries the same code as the answer
  expect(messagesTo(inviteePhone).at(-1)?.text).toContain(invitation.code);

  await page.goto(`/join/${invitation.code}`);
  await expect(page).toHaveURL(/\/login$/);

  await page.getByText('رمز ثابت').click();
  await page.getByLabel('ایمیل یا شمارهٔ موبایل').fill(inviteePhone);
  await page.getByLabel('رمز', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: /^(loading )?ورود$/ }).click();

  await expect(page).toHaveURL(new RegExp(`/p/${project.id}$`));
  const header = page.locator('header');
  await expect(header).toContainText('پل عابر پیاده');
  await expect(header).toContainText('کارفرما');
  // the client's role: no stock and money, no team settings
  await expectRail(page, [
    ['کارِ روزانه', ['داشبورد', 'گزارش روزانه', 'تصاویر']],
    ['اجرا', ['زمان‌بندی', 'پیمانکاران']],
    ['کیفیت و ایمنی', ['HSE', 'امتیاز ایمنی', 'کنترل کیفیت', 'تجهیزات (PPE)', 'جلسات TBM']],
    ['اداری', ['جلسات', 'گردش تأیید', 'مدارک', 'نامه‌نگاری', 'کارنامهٔ عملکرد']],
  ]);

  // the invitation is spent, and the invitee is a member
  const list = await request.get(`/api/v1/projects/${project.id}/invitations`, {
    headers: { Authorization: `Bearer ${inviter.token}` },
  });
  expect(await list.json()).toEqual([expect.objectContaining({ phone: inviteePhone, status: 'accepted' })]);
  await page.goto('/');
  await expect(page.getByRole('button', { name: /پل عابر پیاده/ })).toBeVisible();
});

test('signed in, a dead invitation link shows why and a typed code still joins', async ({ page, request }) => {
  const inviter = await readyUser(request, '09350003005', 'کاوه شریفی');
  const project = await createProject(request, inviter.token, 'مدرسهٔ شبانه‌روزی');
  const invitee = await readyUser(request, '09350003006', 'لیلا حسینی');
  const invitation = await invite(request, inviter.token, project.id, '09350003006', 'engineer');
  await enterSession(page, invitee);

  await page.goto('/join/NOTACODE00');
  await expect(page.getByText('دعوتی برای شما پیدا نشد')).toBeVisible();
  const field = page.getByLabel('کد دعوت');
  await expect(field).toBeVisible();

  // typed loosely: lower case, a hyphen and spaces in the middle
  const code = invitation.code.toLowerCase();
  await field.fill(`${code.slice(0, 5)} - ${code.slice(5)}`);
  await page.getByRole('button', { name: 'پیوستن' }).click();
  await expect(page.getByText('به پروژهٔ «مدرسهٔ شبانه‌روزی» پیوستید')).toBeVisible();
  await expect(page).toHaveURL(new RegExp(`/p/${project.id}$`));
  await expect(page.locator('header')).toContainText('مهندس کارگاه');
});

test('an invitation link opened signed out, then a first sign-in by code: the project is listed and opens', async ({ page, request }) => {
  const inviteePhone = '09350003008';
  const inviter = await readyUser(request, '09350003007', 'سارا محمدی');
  const project = await createProject(request, inviter.token, 'ایستگاه مترو صادقیه');
  const invitation = await invite(request, inviter.token, project.id, inviteePhone, 'engineer');

  await page.goto(`/join/${invitation.code}`);
  await expect(page).toHaveURL(/\/login$/);
  await signInByCodeInPage(page, inviteePhone);
  await finishFirstRun(page, 'نیما کریمی');

  const row = page.getByRole('button', { name: /ایستگاه مترو صادقیه/ });
  await expect(row).toBeVisible();
  await expect(page.getByText('هنوز پروژه‌ای ندارید')).toHaveCount(0);
  await row.click();
  await expect(page).toHaveURL(new RegExp(`/p/${project.id}$`));
  await expect(page.locator('header')).toContainText('مهندس کارگاه');
  const list = await request.get(`/api/v1/projects/${project.id}/invitations`, {
    headers: { Authorization: `Bearer ${inviter.token}` },
  });
  expect(await list.json()).toEqual([expect.objectContaining({ phone: inviteePhone, status: 'accepted' })]);
});

test('an invitee who signs in by code without the link lands with the project listed', async ({ page, request }) => {
  const inviteePhone = '09350003010';
  const inviter = await readyUser(request, '09350003009', 'کاوه شریفی');
  const project = await createProject(request, inviter.token, 'بیمارستان شهید رجایی');
  await invite(request, inviter.token, project.id, inviteePhone, 'client');

  await page.goto('/');
  await signInByCodeInPage(page, inviteePhone);
  await finishFirstRun(page, 'لیلا حسینی');

  const row = page.getByRole('button', { name: /بیمارستان شهید رجایی/ });
  await expect(row).toBeVisible();
  await row.click();
  await expect(page).toHaveURL(new RegExp(`/p/${project.id}$`));
  await expect(page.locator('header')).toContainText('کارفرما');
});
