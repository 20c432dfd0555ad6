import { Alert } from 'antd'
import type { ReactNode } from 'react'

/** Shown while a list comes from the device instead of the server. */
export function OfflineBanner({ note }: { note?: ReactNode }) {
  return (
    <Alert
      type="warning"
      showIcon
      style={{ marginBottom: 12 }}
      title="آفلاین — آنچه می‌بینید از آخرین همگام‌سازی روی همین دستگاه است"
      description={note ?? 'ثبت‌های جدید در صف می‌مانند و با برگشتِ اینترنت ارسال می‌شوند.'}
    />
  )
}

/** Shown above a page that only works against the live server. */
export function NeedsInternetBanner({ what }: { what: string }) {
  return (
    <Alert
      type="info"
      showIcon
      style={{ marginBottom: 12 }}
      title={`${what} به اینترنت نیاز دارد`}
      description="این بخش به وضعیتِ لحظه‌ایِ سرور وابسته است و نسخهٔ کهنه می‌تواند تصمیمِ اشتباه بسازد. با برقراری اتصال دوباره باز کنید."
    />
  )
}
