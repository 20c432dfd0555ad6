import { expect, test, type Page } from '@playwright/test';
import { createProject, enterSession, readyUser } from '../support/api';

// Runs `work` in the page against the device database as the app keeps it.
function inDatabase<A, T>(page: Page, work: (db: IDBDatabase, arg: A) => Promise<T>, arg: A): Promise<T> {
  return page.evaluate(
    async ({ source, arg }) => {
      const db = await new Promise<IDBDatabase>((ok, fail) => {
        const req = indexedDB.open('sorvanel', 1);
        req.onsuccess = () => ok(req.result);
        req.onerror = () => fail(req.error);
      });
      try {
        // functions do not cross into the page; their source does
        const run = new Function(`return (${source})`)() as (db: IDBDatabase, arg: unknown) => Promise<unknown>;
        return (await run(db, arg)) as T;
      } finally {
        db.close();
      }
    },
    { source: work.toString(), arg },
  );
}

const countStore = (db: IDBDatabase, store: string) =>
  new Promise<number>((ok, fail) => {
    const req = db.transaction(store).objectStore(store).count();
    req.onsuccess = () => ok(req.result);
    req.onerror = () => fail(req.error);
  });

const hasReference = (db: IDBDatabase, key: [string, string]) =>
  new Promise<boolean>((ok, fail) => {
    const req = db.transaction('reference').objectStore('reference').get(key);
    req.onsuccess = () => ok(req.result !== undefined);
    req.onerror = () => fail(req.error);
  });

// Changes as a form saved offline leaves them: one outbox row each.
const queueChanges = (db: IDBDatabase, { projectId, count }: { projectId: string; count: number }) =>
  new Promise<number>((ok, fail) => {
    const tx = db.transaction('outbox', 'readwrite');
    for (let i = 0; i < count; i++) {
      tx.objectStore('outbox').add({
        entity: 'attendance',
        id: crypto.randomUUID(),
        project_id: projectId,
        op: 'upsert',
        fields: { person_name: 'کارگر ' + (i + 1), day: '2025-01-15', status: 'present' },
        client_rev: 1,
        created_at: new Date().toISOString(),
      });
    }
    tx.oncomplete = () => ok(count);
    tx.onerror = () => fail(tx.error);
  });

test('offline, a server-only page says it needs the internet and the header counts queued changes', async ({ page, context, request }) => {
  const session = await readyUser(request, '09350006006', 'حمید صالحی');
  const project = await createProject(request, session.token, 'سد خاکی کوهرنگ');
  await enterSession(page, session);
  await page.goto(`/p/${project.id}/tasks`);
  const header = page.locator('header');
  await expect(header).toContainText('سد خاکی کوهرنگ');
  const notice = page.getByText('تسک‌ها به اینترنت نیاز دارد');
  await expect(notice).toBeHidden();

  // offline the page comes from the service worker and the header from the device cache
  await page.evaluate(() => navigator.serviceWorker.ready);
  await expect.poll(() => page.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
  for (const key of ['my_role', 'project']) {
    await expect.poll(() => inDatabase(page, hasReference, [project.id, key] as [string, string])).toBe(true);
  }

  await context.setOffline(true);
  await expect(notice).toBeVisible();
  await expect(header.getByText('آفلاین', { exact: true })).toBeVisible();

  await inDatabase(page, queueChanges, { projectId: project.id, count: 3 });
  await page.reload();
  await expect(header).toContainText('سد خاکی کوهرنگ');
  await expect(header).toContainText('مدیر پروژه');
  await expect(header.getByText('آفلاین (۳)')).toBeVisible();
  await expect(notice).toBeVisible();

  // an offline-capable page shows no notice
  const rail = page.getByRole('navigation', { name: 'ناوبریِ پروژه' });
  await rail.getByRole('button', { name: 'انبار و مالی', exact: true }).click();
  await page.locator('aside').getByRole('link', { name: 'انبار', exact: true }).click();
  await expect(page).toHaveURL(new RegExp(`/p/${project.id}/warehouse$`));
  await expect(page.getByText('به اینترنت نیاز دارد')).toHaveCount(0);

  // signing out warns about the three changes; cancelling keeps everything
  await header.getByRole('button', { name: 'خروج', exact: true }).click();
  const confirm = page.getByRole('dialog', { name: 'خروج' });
  await expect(confirm).toContainText('۳ مورد روی این دستگاه هنوز به سرور نرفته است.');
  await confirm.getByRole('button', { name: 'انصراف' }).click();
  await expect(confirm).toBeHidden();
  await expect(page).toHaveURL(new RegExp(`/p/${project.id}/warehouse$`));
  expect(await inDatabase(page, countStore, 'outbox')).toBe(3);

  await header.getByRole('button', { name: 'خروج', exact: true }).click();
  await confirm.getByRole('button', { name: 'خروج و پاک‌کردن' }).click();
  await expect(page).toHaveURL(/\/login$/);
  expect(await inDatabase(page, countStore, 'outbox')).toBe(0);
});
