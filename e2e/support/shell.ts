// What the project layout shows, checked the way a user looks at it.
import { expect, type Page } from '@playwright/test';

// The whole menu as the project manager sees it, group by group.
export type Menu = readonly (readonly [group: string, items: readonly string[]])[];

export const MANAGER_MENU: Menu = [
  ['کارِ روزانه', ['داشبورد', 'گزارش روزانه', 'تصاویر']],
  ['انبار و مالی', ['انبار', 'مالی و تنخواه', 'ماشین‌آلات']],
  ['اجرا', ['زمان‌بندی', 'پیمانکاران', 'تسک‌ها', 'استعلام بها', 'متره و برآورد', 'تحلیل و طراحی']],
  ['کیفیت و ایمنی', ['HSE', 'امتیاز ایمنی', 'کنترل کیفیت', 'چک‌لیست‌ها', 'تجهیزات (PPE)', 'جلسات TBM']],
  ['اداری', ['جلسات', 'گردش تأیید', 'فرم‌ها', 'مدارک', 'نامه‌نگاری', 'تیکت‌ها', 'کارنامهٔ عملکرد']],
  ['تنظیمات', ['تیم پروژه', 'سوابق فعالیت']],
];

/** The rail shows these groups, and each group, once opened, exactly these items (groups of one item navigate instead). */
export async function expectRail(page: Page, menu: Menu): Promise<void> {
  const rail = page.getByRole('navigation', { name: 'ناوبریِ پروژه' });
  await expect(rail.getByRole('button')).toHaveText(menu.map(([group]) => group));
  for (const [group, items] of menu) {
    await rail.getByRole('button', { name: group, exact: true }).click();
    await expect(rail.getByRole('button', { name: group, exact: true })).toHaveAttribute('aria-pressed', 'true');
    await expect(page.locator('aside .ant-menu-item')).toHaveText([...items]);
  }
}
