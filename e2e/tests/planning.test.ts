import { expect, test, type APIRequestContext, type Locator, type Page } from '@playwright/test';
import { createProject, enterSession, readyUser } from '../support/api';
import { deviceToday } from '../support/sitelog';

// A retry signs up phones of its own: the first try's phones are still within their code limit.
function phone(n: number): string {
  return `09381${String(7000 + 100 * test.info().retry + n).padStart(6, '0')}`;
}

const button = (scope: Page | Locator, name: string) =>
  scope.getByRole('button', { name: new RegExp(`^(loading )?([a-z-]+ )?${name}$`) });
const row = (scope: Page | Locator, text: string) => scope.getByRole('row').filter({ hasText: text });

function shifted(today: string, days: number): string {
  const d = new Date(`${today}T12:00:00Z`);
  d.setUTCDate(d.getUTCDate() + days);
  return d.toISOString().slice(0, 10);
}

/**
 * A project file in the interchange format, dated around today: a summary over two critical
 * activities (one finished, one started five days ago and not begun), and one without a baseline.
 */
function projectFile(today: string): string {
  const at = (days: number) => `${shifted(today, days)}T08:00:00`;
  const task = (fields: string) => `<Task>${fields}</Task>`;
  return `<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Project xmlns="http://schemas.microsoft.com/project">
<Name>برج</Name>
<Tasks>
${task(`<UID>0</UID><Name>برج</Name><OutlineLevel>0</OutlineLevel><Summary>1</Summary>`)}
${task(`<UID>1</UID><Name>اسکلت</Name><WBS>1</WBS><OutlineLevel>1</OutlineLevel><Summary>1</Summary><Critical>1</Critical>
  <Start>${at(-20)}</Start><Finish>${at(5)}</Finish>`)}
${task(`<UID>2</UID><Name>فونداسیون</Name><WBS>1.1</WBS><OutlineLevel>2</OutlineLevel><Critical>1</Critical>
  <Start>${at(-20)}</Start><Finish>${at(-11)}</Finish><PercentComplete>100</PercentComplete>
  <Baseline><Number>0</Number><Start>${at(-20)}</Start><Finish>${at(-11)}</Finish></Baseline>`)}
${task(`<UID>3</UID><Name>ستون‌ها</Name><WBS>1.2</WBS><OutlineLevel>2</OutlineLevel><Critical>1</Critical>
  <Start>${at(-1)}</Start><Finish>${at(8)}</Finish><PercentComplete>0</PercentComplete>
  <PredecessorLink><PredecessorUID>2</PredecessorUID><Type>1</Type></PredecessorLink>
  <Baseline><Number>0</Number><Start>${at(-4)}</Start><Finish>${at(5)}</Finish></Baseline>`)}
${task(`<UID>4</UID><Name>تأسیسات</Name><OutlineNumber>2</OutlineNumber><OutlineLevel>1</OutlineLevel><Critical>0</Critical>
  <Start>${at(-9)}</Start><Finish>${at(10)}</Finish><PercentComplete>10</PercentComplete>`)}
</Tasks>
</Project>`;
}

async function addMember(request: APIRequestContext, token: string, projectId: string, memberPhone: string, role: string) {
  const answer = await request.post(`/api/v1/projects/${projectId}/members`, {
    headers: { authorization: `Bearer ${token}` },
    data: { phone: memberPhone, role_key: role },
  });
  expect(answer.status(), await answer.text()).toBe(201);
}

test('a planner imports a project file, reads its analysis and edits the plan', async ({ page, request }) => {
  const planner = await readyUser(request, phone(1), 'نرگس برنامه‌ریز');
  const project = await createProject(request, planner.token, 'برج مسکونی ونک');
  await enterSession(page, planner);
  await page.goto(`/p/${project.id}/schedule`);
  await expect(page.getByText(/هنوز برنامه‌ای ثبت نشده است/)).toBeVisible();

  await page.getByTestId('schedule-file').setInputFiles({
    name: 'plan.xml',
    mimeType: 'text/xml',
    buffer: Buffer.from(projectFile(deviceToday()), 'utf8'),
  });
  const confirm = page.getByRole('dialog', { name: 'واردکردن برنامهٔ زمان‌بندی' });
  await button(confirm, 'وارد کن').click();
  await expect(page.getByText('4 فعالیت وارد شد')).toBeVisible();

  // Leaves weigh 10, 10 and 20 days: planned (100*10 + 50*10 + 50*20) / 40.
  const tile = (label: string) => page.locator('.qel-kpi').filter({ hasText: label }).locator('.qel-kpi-value');
  await expect(tile('پیشرفت برنامه‌ای')).toHaveText('۶۲.۵٪');
  await expect(tile('پیشرفت واقعی')).toHaveText('۳۰٪');
  await expect(tile('واریانس')).toHaveText('-۳۲.۵٪');
  await expect(tile('فعالیت‌های دارای تأخیر')).toHaveText('۲');
  await expect(page.getByText('بحرانی', { exact: true })).toHaveCount(3);
  await expect(row(page, 'ستون‌ها')).toContainText('تأخیر');
  await expect(row(page, 'فونداسیون')).toContainText('تمام‌شده');
  await expect(row(page, 'اسکلت')).toContainText('75٪');

  await button(page, 'فعالیت جدید').click();
  const add = page.getByRole('dialog', { name: 'فعالیت جدید' });
  await add.getByLabel('نام فعالیت').fill('نازک‌کاری');
  await button(add, 'ثبت').click();
  await expect(page.getByText('فعالیت ثبت شد')).toBeVisible();
  await expect(row(page, 'نازک‌کاری')).toBeVisible();

  await button(row(page, 'تأسیسات'), 'پیشرفت').click();
  const progress = page.getByRole('dialog', { name: 'پیشرفت — تأسیسات' });
  await progress.getByLabel('درصد پیشرفت واقعی').fill('۵۰');
  await button(progress, 'ثبت پیشرفت').click();
  await expect(page.getByText('به‌روزرسانی شد')).toBeVisible();
  await expect(row(page, 'تأسیسات')).toContainText('طبق برنامه');
  await expect(tile('فعالیت‌های دارای تأخیر')).toHaveText('۱');

  await row(page, 'نازک‌کاری').getByRole('button', { name: 'حذف فعالیت' }).click();
  const remove = page.getByRole('dialog', { name: 'حذف فعالیت' });
  await expect(remove).toContainText('«نازک‌کاری» از برنامه حذف می‌شود. ادامه می‌دهید؟');
  await button(remove, 'حذف').click();
  await expect(page.getByText('فعالیت حذف شد')).toBeVisible();
  await expect(row(page, 'نازک‌کاری')).toHaveCount(0);

  await button(page, 'تنظیمات برنامه').click();
  let settings = page.getByRole('dialog', { name: 'تنظیمات برنامه' });
  await expect(settings.getByText('اکنون پیش‌فرضِ سامانه اعمال می‌شود.')).toBeVisible();
  await expect(settings.getByLabel('روز')).toHaveValue('۳');
  await settings.getByLabel('روز').fill('7');
  await button(settings, 'ذخیره').click();
  await expect(page.getByText('تنظیمات ذخیره شد')).toBeVisible();
  await button(page, 'تنظیمات برنامه').click();
  settings = page.getByRole('dialog', { name: 'تنظیمات برنامه' });
  await expect(settings.getByLabel('روز')).toHaveValue('۷');
  await expect(settings.getByText('اکنون پیش‌فرضِ سامانه اعمال می‌شود.')).toHaveCount(0);
});

test('an officer enters two statements; an approver approves one and rejects one with a note', async ({ page, request }) => {
  const approver = await readyUser(request, phone(2), 'مهندس کامرانی');
  const officer = await readyUser(request, phone(3), 'لیلا دفتر فنی');
  const project = await createProject(request, approver.token, 'مجتمع تجاری صدرا');
  await addMember(request, approver.token, project.id, officer.phone, 'supervisor');
  // The officer's role writes contracts but approves nothing.
  const role = await request.put(`/api/v1/projects/${project.id}/roles/supervisor/permissions`, {
    headers: { authorization: `Bearer ${approver.token}` },
    data: { permissions: ['dashboard.read', 'contractor.read', 'contractor.write'] },
  });
  expect(role.status(), await role.text()).toBe(200);

  await enterSession(page, officer);
  await page.goto(`/p/${project.id}/contracts`);
  await page.getByRole('tab', { name: 'پیمانکاران' }).click();
  await button(page, 'پیمانکار جدید').click();
  const who = page.getByRole('dialog', { name: 'پیمانکار جدید' });
  await who.getByLabel('نام').fill('شرکت بتن‌سازان');
  await who.getByLabel('تخصص').fill('اسکلت بتنی');
  await button(who, 'ذخیره').click();
  await expect(row(page, 'شرکت بتن‌سازان')).toBeVisible();

  await page.getByRole('tab', { name: 'قراردادها' }).click();
  await button(page, 'قرارداد جدید').click();
  const deal = page.getByRole('dialog', { name: 'قرارداد جدید' });
  await deal.getByLabel('پیمانکار').click();
  await page.locator('.ant-select-dropdown:visible .ant-select-item-option').filter({ hasText: 'شرکت بتن‌سازان' }).click();
  await deal.getByLabel('عنوان').fill('اجرای اسکلت بتنی');
  await deal.getByLabel('مبلغ قرارداد').fill('20,000,000');
  await button(deal, 'ذخیره').click();
  await expect(deal).toBeHidden();
  await row(page, 'اجرای اسکلت بتنی').click();
  await expect(page.getByText('قرارداد پیش‌نویس صورت‌وضعیت نمی‌پذیرد — اول «جاری»اش کنید.')).toBeVisible();
  await button(page, 'ویرایش قرارداد').click();
  const edit = page.getByRole('dialog', { name: 'ویرایش قرارداد' });
  await edit.getByLabel('وضعیت').click();
  await page.locator('.ant-select-dropdown:visible .ant-select-item-option').filter({ hasText: /^جاری$/ }).click();
  await button(edit, 'ذخیره').click();
  await expect(edit).toBeHidden();

  for (const [no, amount] of [['۱', '3,000,000'], ['۲', '6,000,000']] as const) {
    await button(page, 'صورت‌وضعیت جدید').click();
    const st = page.getByRole('dialog', { name: 'صورت‌وضعیت جدید' });
    await expect(st.getByLabel('شماره')).toHaveValue(no);
    await st.getByLabel('کارکرد تجمعی').fill(amount);
    await button(st, 'ثبت').click();
    await expect(st).toBeHidden();
  }
  // 10% retention: the first pays 2,700,000.
  await expect(row(page, '۲٬۷۰۰٬۰۰۰').first()).toBeVisible();
  for (const no of ['۱', '۲']) {
    const line = page.getByRole('row').filter({ has: page.getByRole('cell', { name: no, exact: true }) });
    await button(line, 'ارسال برای تأیید').click();
    await expect(line).toContainText('در انتظار تأیید');
  }
  // No contract.approve: no decision buttons and no note box.
  await expect(button(page, 'تأیید')).toHaveCount(0);
  await expect(button(page, 'رد')).toHaveCount(0);
  await expect(page.getByPlaceholder('دلیل تأیید یا رد (برای رد کردن لازم است)')).toHaveCount(0);
  const contractUrl = page.url();

  await enterSession(page, approver);
  await page.goto(contractUrl);
  const line = (no: string) => page.getByRole('row').filter({ has: page.getByRole('cell', { name: no, exact: true }) });
  const note = page.getByPlaceholder('دلیل تأیید یا رد (برای رد کردن لازم است)');
  await note.fill('مطابق صورت‌جلسهٔ کارکرد');
  await button(line('۱'), 'تأیید').click();
  await expect(line('۱')).toContainText('تأییدشده');
  await expect(note).toHaveValue('');
  await button(line('۲'), 'رد').click();
  await expect(page.getByText('برای رد کردن، دلیل را بنویسید')).toBeVisible();
  await expect(line('۲')).toContainText('در انتظار تأیید');
  await note.fill('مقادیر با صورت‌جلسه نمی‌خواند');
  await button(line('۲'), 'رد').click();
  await expect(line('۲')).toContainText('ردشده');
  await expect(page.getByText('۱۵٪').first()).toBeVisible();  // 3,000,000 of 20,000,000 certified
});

test('offline, the schedule says it needs the internet', async ({ page, context, request }) => {
  const planner = await readyUser(request, phone(4), 'سعید آفلاین');
  const project = await createProject(request, planner.token, 'پل بزرگراه');
  await enterSession(page, planner);
  await page.goto(`/p/${project.id}/schedule`);
  await expect(page.getByText(/هنوز برنامه‌ای ثبت نشده است/)).toBeVisible();
  const notice = page.getByText(/به اینترنت نیاز دارد$/);
  await expect(notice).toHaveCount(0);
  await context.setOffline(true);
  await expect(notice).toBeVisible();
  await context.setOffline(false);
});
