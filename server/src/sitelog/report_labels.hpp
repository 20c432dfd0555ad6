#pragma once
// What both daily-report exports print besides the records themselves: the job titles of
// the manpower table, the labels of statuses, sections, header fields and figures.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "sitelog/report_document.hpp"

namespace sv::sitelog {

// The attendance form's job titles, in the order the manpower table lists them.
inline constexpr std::array<std::string_view, 12> kJobTitles = {
    "مدیر پروژه",  "سرپرست کارگاه", "سرپرست اجرایی", "دفترفنی",    "نیروی اجرایی و ایمنی", "پرسنل دفتر مرکزی",
    "بنا درجه یک", "بنا درجه دو",   "بنا درجه سه",   "کارگر ماهر", "کارگر ساده",           "نگهبان شب"};

inline constexpr std::string_view kReportTitle = "گزارش روزانه";
inline constexpr std::string_view kNone = "—";

// "پیش‌نویس", "تأییدشده", "قفل‌شده"; "" for any other code.
std::string_view status_label(std::string_view code);
// A completeness section's label, or the key itself when it has none.
std::string section_label(std::string_view key);
// "ورود" for in, "خروج" otherwise.
std::string_view direction_label(std::string_view direction);

struct LabelledText {
  std::string_view label;
  std::string value;
};
// The project's fixed header: client, manager, contract number, working hours.
std::array<LabelledText, 4> header_fields(const ReportDocument& doc);
// Weather, temperature and site status.
std::array<LabelledText, 3> day_fields(const ReportDocument& doc);

struct LabelledNumber {
  std::string_view label;
  double value;
};
// The day's figures in the order the report card shows them.
std::vector<LabelledNumber> figure_rows(const ReportFigures& f);

struct ListSection {
  std::string_view title;
  const std::vector<std::string>* items;
};
// next_day, decisions and visits, under the headings of the report settings.
std::array<ListSection, 3> list_sections(const ReportDocument& doc);

struct RoleCount {
  std::string role;
  int present = 0;
};
// Present workers per role: every job title in order (0 included), then other roles in
// the order first met, then workers with no role under "سایر".
std::vector<RoleCount> manpower(const std::vector<ReportAttendance>& rows);

}  // namespace sv::sitelog
