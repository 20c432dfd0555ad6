/*
 * Defines the permission keys, their Persian titles and the five default project roles, each a
 * fixed list of keys, and looks them up by key. kAll is the reference: kTitles runs parallel to it
 * by index, the manager role uses it whole, and is_permission_key and permission_title search it.
 * The lookups are linear scans over constants, so what they return points into static data and
 * needs no freeing.
 */
#include "projects/roles.hpp"

namespace sv::projects {

namespace {

// Adding a key takes four steps: the key here, its title at the same position in kTitles, the
// count in the assertion below, and a module in orgs/catalogue.cpp, without which Package::allows
// refuses it. The manager role then gains it by itself, while the other roles need it in their own
// lists.
constexpr std::string_view kAll[] = {
    "dashboard.read",   "daily_report.read", "photo.read",       "warehouse.read",   "finance.read",
    "finance.write",    "finance.manage",    "equipment.read",   "schedule.read",    "schedule.manage",
    "contractor.read",  "contractor.write",  "contract.approve", "task.read",        "task.write",
    "quotation.read",   "estimate.read",     "hse.read",         "hse.write",        "qc.read",
    "checklist.read",   "meeting.read",      "approval.read",    "form.read",        "document.read",
    "letter.read",      "letter.write",      "letter.archive",   "ticket.read",      "ticket.write",
    "ticket.manage",    "member.read",       "member.manage",    "performance.read", "performance.manage",
    "project.manage",
};
static_assert(std::size(kAll) == 36);

// Titles in the order of kAll.
constexpr std::string_view kTitles[] = {
    "دیدنِ داشبورد",
    "گزارش روزانه، حضور و کارکرد",
    "تصاویر کارگاه",
    "انبار و مصالح",
    "دیدنِ تنخواه",
    "ثبتِ تراکنشِ تنخواه",
    "مدیریتِ حساب‌ها و ابطالِ تراکنش",
    "ماشین‌آلات",
    "دیدنِ زمان‌بندی",
    "ویرایشِ زمان‌بندی",
    "دیدنِ پیمانکاران و قراردادها",
    "ثبتِ پیمانکار، قرارداد و صورت‌وضعیت",
    "تأییدِ صورت‌وضعیت",
    "دیدنِ تسک‌ها",
    "ثبت و ویرایشِ تسک",
    "استعلام بها",
    "متره و برآورد",
    "دیدنِ HSE و ایمنی",
    "ثبتِ رویدادها و سوابقِ ایمنی",
    "کنترل کیفیت و عدم‌انطباق",
    "چک‌لیست‌ها",
    "جلسات",
    "گردش تأیید",
    "فرم‌ها",
    "مدارک",
    "دیدنِ نامه‌ها",
    "نوشتن و فرستادنِ نامه",
    "بایگانیِ نامه‌ها",
    "دیدنِ تیکت‌ها",
    "ثبتِ تیکت و پاسخ",
    "مدیریتِ تیکت‌ها",
    "دیدنِ تیم پروژه",
    "دعوت و مدیریتِ اعضا و نقش‌ها",
    "دیدنِ کارنامهٔ عملکرد",
    "تنظیمِ کارنامهٔ عملکرد",
    "مدیریتِ پروژه و سوابق فعالیت",
};
// Compares lengths only: a missing title fails to compile, but two titles in the wrong order do
// not, and would show up under each other's keys.
static_assert(std::size(kTitles) == std::size(kAll));

// Runs the site day to day: every area, no team, money or project administration.
constexpr std::string_view kSupervisor[] = {
    "dashboard.read", "daily_report.read", "photo.read",     "warehouse.read",   "finance.read",
    "finance.write",  "equipment.read",    "schedule.read",  "contractor.read",  "task.read",
    "task.write",     "quotation.read",    "estimate.read",  "hse.read",         "hse.write",
    "qc.read",        "checklist.read",    "meeting.read",   "approval.read",    "form.read",
    "document.read",  "letter.read",       "letter.write",   "ticket.read",      "ticket.write",
    "member.read",    "performance.read",
};

// Plans and measures: schedule, estimates and technical records.
constexpr std::string_view kEngineer[] = {
    "dashboard.read", "daily_report.read", "photo.read",     "warehouse.read", "equipment.read",
    "schedule.read",  "schedule.manage",   "contractor.read", "task.read",     "task.write",
    "quotation.read", "estimate.read",     "hse.read",       "qc.read",        "checklist.read",
    "meeting.read",   "approval.read",     "form.read",      "document.read",  "letter.read",
    "letter.write",   "ticket.read",       "ticket.write",   "member.read",
};

// Safety and quality on site.
constexpr std::string_view kHseOfficer[] = {
    "dashboard.read", "daily_report.read", "photo.read",   "equipment.read", "hse.read",
    "hse.write",      "qc.read",           "checklist.read", "meeting.read",  "document.read",
    "task.read",      "ticket.read",       "ticket.write", "member.read",
};

// The employer's view: reads progress, safety and correspondence, changes nothing.
constexpr std::string_view kClient[] = {
    "dashboard.read", "daily_report.read", "photo.read",   "schedule.read", "contractor.read",
    "hse.read",       "qc.read",           "meeting.read", "approval.read", "document.read",
    "letter.read",
};

// Order matters to projects::project_roles, which lists roles in this order. A role without a
// project copy takes its keys straight from here, so editing a list changes the rights in such
// projects too, while projects with their own copy keep theirs.
constexpr RoleTemplate kRoles[] = {
    {"manager", "مدیر پروژه", kAll},
    {"supervisor", "سرپرست کارگاه", kSupervisor},
    {"engineer", "مهندس کارگاه", kEngineer},
    {"hse_officer", "مسئول ایمنی (HSE)", kHseOfficer},
    {"client", "کارفرما", kClient},
};

}  // namespace

std::span<const std::string_view> permission_keys() { return kAll; }

// Relies on every title being non-empty, since an empty one is what permission_title returns for
// an unknown key.
bool is_permission_key(std::string_view key) { return !permission_title(key).empty(); }

std::string_view permission_title(std::string_view key) {
  // Position ties key to title: "finance.read" is kAll[4] and gets kTitles[4].
  for (std::size_t i = 0; i < std::size(kAll); ++i)
    if (kAll[i] == key) return kTitles[i];
  return {};
}

std::span<const RoleTemplate> default_roles() { return kRoles; }

const RoleTemplate* find_role(std::string_view key) {
  for (const auto& r : kRoles)
    if (r.key == key) return &r;
  return nullptr;
}

}  // namespace sv::projects
