import { expect, test } from '@playwright/test';
import { createProject, enterSession, invite, messagesTo, PASSWORD, readyUser } from '../support/api';
import { expectRail } from '../support/shell';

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
    ['اجرا', ['زمانبندی', 'پیمانکاران']],
    ['کیفیت و ایمنی', ['HSE', 'امتیاز ایمنی', 'کنترل کیفیت', 'تجهیزات (PPE)', 'جلسات TBM']],
    ['اداری', ['جلسات', 'گردش تأیید', 'مدارک', 'نامهنگاری', 'کارنامهٔ عملکرد']],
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
