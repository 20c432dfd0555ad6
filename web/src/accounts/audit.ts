// The activity log's labels and how one entry's change is written out.

/** One entry of `listAudit`. */
export interface AuditEntry {
  id: string
  at: string
  actor_id?: string | null
  actor_name?: string | null
  action: string
  entity_type?: string | null
  old?: unknown
  new?: unknown
}

export const AUDIT_ACTION_LABELS: Readonly<Record<string, { label: string, color: string }>> = {
  'daily_report.approve': { label: 'تأیید گزارش روزانه', color: 'green' },
  'approval.approve': { label: 'تأیید درخواست', color: 'green' },
  'approval.reject': { label: 'رد درخواست', color: 'red' },
  'ncr.open': { label: 'باز‌کردن عدم‌انطباق', color: 'orange' },
  'ncr.corrective_action': { label: 'اقدام اصلاحی', color: 'blue' },
  'ncr.closed': { label: 'بستن عدم‌انطباق', color: 'green' },
  'sync.overwrite': { label: 'بازنویسی همگام‌سازی', color: 'gold' },
  // the codes this system's own server records besides those above
  'project.create': { label: 'ساخت پروژه', color: 'green' },
  'project.update': { label: 'ویرایش پروژه', color: 'blue' },
  'org.onboarding': { label: 'راه‌اندازی سازمان', color: 'green' },
  'org.package': { label: 'تغییر بستهٔ سازمان', color: 'blue' },
  'org.member': { label: 'تغییر عضو سازمان', color: 'blue' },
  'invitation.create': { label: 'دعوت همکار', color: 'blue' },
  'invitation.resend': { label: 'ارسال دوبارهٔ دعوت', color: 'blue' },
  'invitation.revoke': { label: 'لغو دعوت', color: 'red' },
  'invitation.accept': { label: 'پذیرش دعوت', color: 'green' },
  'member.add': { label: 'افزودن عضو', color: 'green' },
  'member.update': { label: 'ویرایش عضو', color: 'blue' },
  'role.permissions': { label: 'تغییر دسترسی‌های نقش', color: 'blue' },
  'daily_report.compile': { label: 'گردآوری گزارش روزانه', color: 'blue' },
  'daily_report.update': { label: 'ویرایش گزارش روزانه', color: 'blue' },
  'attendance.create': { label: 'ثبت حضور و غیاب', color: 'green' },
  'work_log.create': { label: 'ثبت خلاصهٔ عملیات روزانه', color: 'green' },
  'photo.update': { label: 'ویرایش تصویر', color: 'blue' },
  'photo.delete': { label: 'حذف تصویر', color: 'red' },
  'photo_album.create': { label: 'ساخت آلبوم', color: 'green' },
  'photo_album.update': { label: 'ویرایش آلبوم', color: 'blue' },
  'photo_album.delete': { label: 'حذف آلبوم', color: 'red' },
  'photo_album.add': { label: 'افزودن تصویر به آلبوم', color: 'blue' },
  'photo_album.remove': { label: 'برداشتن تصویر از آلبوم', color: 'blue' },
  'approval.create': { label: 'ثبت درخواست تأیید', color: 'blue' },
  'approval.chain_create': { label: 'ساخت زنجیرهٔ تأیید', color: 'purple' },
  'form.create': { label: 'ساخت فرم', color: 'blue' },
  'inventory_item.create': { label: 'تعریف قلم انبار', color: 'blue' },
  'inventory_item.update': { label: 'ویرایش شناسنامهٔ قلم انبار', color: 'blue' },
  'material_movement.create': { label: 'ثبت ورود/خروج انبار', color: 'blue' },
  'consignment.create': { label: 'ثبت تجهیز امانی', color: 'blue' },
  'consignment.return': { label: 'بازگشت تجهیز امانی', color: 'green' },
  'stock_count.create': { label: 'ثبت شمارش انبار', color: 'blue' },
  'cash_account.create': { label: 'ساخت حساب تنخواه', color: 'blue' },
  'cash_transaction.create': { label: 'ثبت تراکنش تنخواه', color: 'blue' },
  'cash_transaction.void': { label: 'ابطال تراکنش تنخواه', color: 'red' },
  'equipment.create': { label: 'ثبت دستگاه', color: 'blue' },
  'equipment.update': { label: 'ویرایش دستگاه', color: 'orange' },
  'equipment_log.create': { label: 'ثبت لاگ دستگاه', color: 'blue' },
  'ncr.update': { label: 'ویرایش عدم‌انطباق', color: 'blue' },
  'hse_event.create': { label: 'ثبت رویداد HSE', color: 'orange' },
  'hse_event.update': { label: 'ویرایش رویداد HSE', color: 'blue' },
  'safety_event.create': { label: 'ثبت رویداد امتیاز ایمنی', color: 'orange' },
  'safety_config.update': { label: 'تغییر نرخ‌های امتیاز ایمنی', color: 'gold' },
  'checklist_template.create': { label: 'ساخت چک‌لیست سفارشی', color: 'blue' },
  'checklist_run.create': { label: 'ثبت اجرای چک‌لیست', color: 'green' },
  'ppe_issue.create': { label: 'تحویل تجهیزات حفاظتی', color: 'blue' },
  'ppe_issue.update': { label: 'تغییر تحویل تجهیزات حفاظتی', color: 'default' },
  'tbm_log.create': { label: 'ثبت جلسهٔ TBM', color: 'blue' },
  'document.create': { label: 'ثبت سند', color: 'blue' },
  'document.add_version': { label: 'افزودن نسخهٔ سند', color: 'blue' },
  'letter.send': { label: 'ارسال نامه', color: 'green' },
  'ticket.create': { label: 'ثبت تیکت', color: 'blue' },
  'ticket.status': { label: 'تغییر وضعیت تیکت', color: 'orange' },
  'weather_location.set': { label: 'تعیین شهر کارگاه', color: 'blue' },
  'performance_config.update': { label: 'تغییر وزن معیارهای عملکرد', color: 'orange' },
  'schedule.import': { label: 'واردکردن برنامهٔ زمان‌بندی', color: 'purple' },
  'schedule.settings': { label: 'تنظیمات برنامه', color: 'blue' },
  'schedule_task.create': { label: 'ثبت فعالیت', color: 'green' },
  'schedule_task.progress': { label: 'ثبت پیشرفت فعالیت', color: 'blue' },
  'schedule_task.delete': { label: 'حذف فعالیت', color: 'red' },
  'contractor.create': { label: 'ثبت پیمانکار', color: 'green' },
  'contractor.update': { label: 'ویرایش پیمانکار', color: 'blue' },
  'contractor.delete': { label: 'حذف پیمانکار', color: 'red' },
  'contract.create': { label: 'ثبت قرارداد', color: 'green' },
  'contract.update': { label: 'ویرایش قرارداد', color: 'blue' },
  'statement.create': { label: 'ثبت صورت‌وضعیت', color: 'green' },
  'statement.submit': { label: 'ارسال صورت‌وضعیت برای تأیید', color: 'orange' },
  'statement.approve': { label: 'تأیید صورت‌وضعیت', color: 'green' },
  'statement.reject': { label: 'رد صورت‌وضعیت', color: 'red' },
  'statement.delete': { label: 'حذف صورت‌وضعیت', color: 'red' },
  'task.create': { label: 'ثبت تسک', color: 'blue' },
  'task.update': { label: 'ویرایش تسک', color: 'blue' },
  'task.delete': { label: 'حذف تسک', color: 'red' },
  'task.status': { label: 'تغییر وضعیت تسک', color: 'orange' },
  'quotation.create': { label: 'ثبت استعلام', color: 'blue' },
  'quotation.send': { label: 'ارسال استعلام برای تصمیم', color: 'orange' },
  'quotation.decide': { label: 'تصمیم دربارهٔ استعلام', color: 'green' },
  'estimate_sheet.create': { label: 'ساخت برگهٔ برآورد', color: 'blue' },
  'estimate.price': { label: 'تغییر قیمت برآورد', color: 'gold' },
  'estimate.assumption': { label: 'تغییر مفروض برآورد', color: 'gold' },
  'estimate.factor': { label: 'تغییر ضریب برآورد', color: 'gold' },
}

export const AUDIT_ENTITY_LABELS: Readonly<Record<string, string>> = {
  approval_request: 'درخواست تأیید',
  ncr: 'عدم‌انطباق',
  daily_report: 'گزارش روزانه',
  hse_event: 'رویداد HSE',
  attendance: 'حضور و غیاب',
  material_movement: 'ورود/خروج مصالح',
  inventory_item: 'کالای انبار',
  cash_transaction: 'تراکنش تنخواه',
  checklist_run: 'اجرای چک‌لیست',
  checklist_template: 'قالب چک‌لیست',
  photo: 'تصویر کارگاه',
  equipment_log: 'کارکرد ماشین‌آلات',
  equipment: 'ماشین‌آلات',
  consignment: 'تجهیز امانی پیمانکار',
  stock_count: 'شمارش انبار',
  cash_account: 'حساب تنخواه',
  ppe_issue: 'تحویل تجهیزات حفاظتی',
  tbm_log: 'جلسهٔ TBM',
  work_log: 'خلاصه عملیات روزانه',
  member: 'عضو پروژه',
  safety_config: 'تنظیمات امتیاز ایمنی',
  safety_event: 'رویداد امتیاز ایمنی',
  transaction: 'تراکنش مالی',
  // the types this system's own server records besides those above
  project: 'پروژه',
  organisation: 'سازمان',
  org_member: 'عضو سازمان',
  invitation: 'دعوت‌نامه',
  role: 'نقش',
  photo_album: 'آلبوم تصاویر',
  document: 'سند',
  letter: 'نامه',
  ticket: 'تیکت',
  project_site: 'محل کارگاه',
  performance_config: 'وزن معیارهای عملکرد',
  schedule: 'برنامهٔ زمان‌بندی',
  schedule_task: 'فعالیت برنامه',
  contractor: 'پیمانکار',
  contract: 'قرارداد',
  payment_statement: 'صورت‌وضعیت',
  approval_chain: 'زنجیرهٔ تأیید',
  form: 'فرم',
  task: 'تسک',
  quotation: 'استعلام بها',
  estimate_sheet: 'برگهٔ برآورد',
  estimate_price: 'قیمت برآورد',
  estimate_assumption: 'مفروض برآورد',
  estimate_factor: 'ضریب برآورد',
}

/** The filter's choices; each value is the family part of action codes, before the dot. */
export const AUDIT_ACTION_FILTERS: readonly { value: string, label: string }[] = [
  { value: 'approval', label: 'گردش تأیید' },
  { value: 'ncr', label: 'عدم‌انطباق' },
  { value: 'daily_report', label: 'گزارش روزانه' },
  { value: 'sync', label: 'همگام‌سازی' },
]

/** A code the table lacks shows as itself, without a colour. */
export function actionTag(code: string): { label: string, color: string | undefined } {
  return Object.hasOwn(AUDIT_ACTION_LABELS, code)
    ? (AUDIT_ACTION_LABELS[code] as { label: string, color: string })
    : { label: code, color: undefined }
}

export function entityLabel(type: string | null | undefined): string {
  if (type === null || type === undefined || type === '') return '—'
  return Object.hasOwn(AUDIT_ENTITY_LABELS, type) ? (AUDIT_ENTITY_LABELS[type] as string) : type
}

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value)
  } catch {
    return String(value)
  }
}

export function formatAuditValue(value: unknown): string {
  if (value === null || value === undefined) return '—'
  if (typeof value === 'object') return jsonText(value)
  return String(value)
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null
}

export function describeChange(entry: Pick<AuditEntry, 'old' | 'new'>): string {
  const before = entry.old
  const after = entry.new
  if (isRecord(before) && isRecord(after)) {
    const names = [...Object.keys(before), ...Object.keys(after).filter((k) => !Object.hasOwn(before, k))]
    const parts = names
      .filter((k) => jsonText(before[k]) !== jsonText(after[k]))
      .map((k) => k + ': ' + formatAuditValue(before[k]) + ' → ' + formatAuditValue(after[k]))
    return parts.length > 0 ? parts.join('، ') : '—'
  }
  if (after !== null && after !== undefined && Boolean(after)) return formatAuditValue(after)
  return '—'
}
