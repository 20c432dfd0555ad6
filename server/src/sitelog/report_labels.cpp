/*
 * Turns report codes and fields into the labelled rows that the exports print, and counts the
 * day's manpower. The order inside each returned array or list is the order of printing, so moving
 * an entry here moves it in the output.
 */
#include "sitelog/report_labels.hpp"

#include <algorithm>

namespace sv::sitelog {

std::string_view status_label(std::string_view code) {
  if (code == "draft") return "پیش‌نویس";
  if (code == "approved") return "تأییدشده";
  if (code == "locked") return "قفل‌شده";
  // An empty view lets the caller leave the status out altogether.
  return {};
}

std::string section_label(std::string_view key) {
  if (key == "attendance") return "حضور و غیاب";
  if (key == "materials") return "مصالح";
  if (key == "photos") return "تصاویر";
  if (key == "checklists") return "چک‌لیست";
  if (key == "quality") return "کنترل کیفیت";
  if (key == "safety") return "ایمنی";
  // An unknown key is returned as a copy, which is why this function gives a string and not a
  // view.
  return std::string(key);
}

std::string_view direction_label(std::string_view direction) { return direction == "in" ? "ورود" : "خروج"; }

std::array<LabelledText, 4> header_fields(const ReportDocument& doc) {
  return {{{"کارفرما", doc.client_name},
           {"مدیریت پروژه", doc.manager_name},
           {"شماره قرارداد", doc.contract_no},
           {"ساعت کاری", doc.work_hours}}};
}

std::array<LabelledText, 3> day_fields(const ReportDocument& doc) {
  return {{{"وضعیت جوی", doc.weather}, {"دمای هوا", doc.temperature}, {"وضعیت کارگاه", doc.site_status}}};
}

std::vector<LabelledNumber> figure_rows(const ReportFigures& f) {
  return {{"نفرات حاضر", static_cast<double>(f.present_count)},
          {"ساعت کاری", f.total_hours},
          {"ورود کالا", static_cast<double>(f.in_count)},
          {"خروج کالا", static_cast<double>(f.out_count)},
          {"تصاویر", static_cast<double>(f.photo_count)},
          {"چک‌لیست", static_cast<double>(f.checklist_runs)},
          {"چک‌لیست دارای ایراد", static_cast<double>(f.checklist_issues)},
          {"عدم‌انطباق جدید", static_cast<double>(f.ncrs_opened)},
          {"رویداد HSE", static_cast<double>(f.safety_events)},
          {"حادثه", static_cast<double>(f.safety_incidents)}};
}

// The sections point into doc and copy nothing, so doc must outlive the result and stay unchanged
// meanwhile.
std::array<ListSection, 3> list_sections(const ReportDocument& doc) {
  return {{{"اهم فعالیت‌های روز آتی", &doc.next_day},
           {"دستورات و تصمیمات مدیریتی / کارفرمایی", &doc.decisions},
           {"بازدیدها و وقایع مهم", &doc.visits}}};
}

// Counts in one pass. Two present workers without a role, one with the first job title and one
// with an unlisted role give the twelve titles (the first at 1, the rest at 0), then the unlisted
// role with 1, then the last row with 2.
std::vector<RoleCount> manpower(const std::vector<ReportAttendance>& rows) {
  std::vector<RoleCount> out;
  for (auto t : kJobTitles) out.push_back({std::string(t), 0});
  int no_role = 0;
  for (const auto& a : rows) {
    // Absent workers are skipped before their role is looked at, so they cannot add a row for an
    // unlisted role.
    if (!a.present) continue;
    if (a.role.empty()) {
      ++no_role;
      continue;
    }
    // The match is on the exact text; a role spelt differently gets its own row.
    auto it = std::find_if(out.begin(), out.end(), [&](const RoleCount& r) { return r.role == a.role; });
    if (it == out.end())
      out.push_back({a.role, 1});
    else
      ++it->present;
  }
  // Held back until the end so that this row stays last, and left out when it would be zero.
  if (no_role > 0) out.push_back({"سایر", no_role});
  return out;
}

}  // namespace sv::sitelog
