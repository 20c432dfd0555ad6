// The site job titles the attendance form offers, in the order it lists them.
export const JOB_TITLES: readonly string[] = [
  'مدیر پروژه',
  'سرپرست کارگاه',
  'سرپرست اجرایی',
  'دفترفنی',
  'نیروی اجرایی و ایمنی',
  'پرسنل دفتر مرکزی',
  'بنا درجه یک',
  'بنا درجه دو',
  'بنا درجه سه',
  'کارگر ماهر',
  'کارگر ساده',
  'نگهبان شب',
]
