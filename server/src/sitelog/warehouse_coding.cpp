/*
 * Holds five fixed code lists as constant tables and finds labels by plain scan. coding_label goes
 * through coding_list, while coding_json walks the table of lists itself, so a list added to
 * kLists reaches both. The tables are static, so the spans handed out stay valid for the program's
 * life.
 */
#include "sitelog/warehouse_coding.hpp"

namespace sv::sitelog {

namespace {

constexpr CodeLabel kGroup[] = {
    {"materials", "مصالح ساختمانی"},   {"tools", "ابزار"},
    {"machinery", "ماشین‌آلات و تجهیزات"}, {"electrical", "تأسیسات برقی"},
    {"mechanical", "تأسیسات مکانیکی"},  {"safety", "تجهیزات ایمنی"},
    {"consumables", "ملزومات مصرفی"},  {"other", "سایر"},
};
// The code AM must stay equal to kConsignedOwner in the header.
constexpr CodeLabel kOwner[] = {
    {"company", "شرکت (پیمانکار اصلی)"},
    {"employer", "کارفرما"},
    {"AM", "امانی (پیمانکار جزء)"},
    {"rented", "اجاره‌ای"},
};
constexpr CodeLabel kSource[] = {
    {"purchase", "خرید"},
    {"employer", "تحویلی کارفرما"},
    {"transfer", "انتقال از کارگاه دیگر"},
    {"rent", "اجاره"},
    {"loan", "امانی"},
};
constexpr CodeLabel kCondition[] = {
    {"new", "نو"}, {"good", "سالم"}, {"used", "کارکرده"}, {"needs_repair", "نیازمند تعمیر"}, {"missing", "مفقود"},
};
// loan and transfer also occur in kSource with other labels, so a code means nothing without its
// list's name.
constexpr CodeLabel kExitKind[] = {
    {"consumption", "مصرفی"},
    {"loan", "امانت"},
    {"return", "برگشت به فروشنده"},
    {"transfer", "انتقال به کارگاه دیگر"},
    {"waste", "ضایعات"},
};

struct List {
  std::string_view name;
  std::span<const CodeLabel> items;
};
constexpr List kLists[] = {
    {"group", kGroup}, {"owner", kOwner}, {"source", kSource}, {"condition", kCondition}, {"exit_kind", kExitKind},
};

}  // namespace

std::span<const CodeLabel> coding_list(std::string_view list) {
  for (const auto& l : kLists)
    if (l.name == list) return l.items;
  return {};
}

std::string coding_label(std::string_view list, std::string_view code) {
  // An unknown list gives an empty span, so the loop is skipped and the code comes back as it was.
  for (const auto& c : coding_list(list))
    if (c.code == code) return std::string(c.label);
  return std::string(code);
}

nlohmann::json coding_json() {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& l : kLists) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& c : l.items) items.push_back({{"code", c.code}, {"label", c.label}});
    out[std::string(l.name)] = std::move(items);
  }
  return out;
}

}  // namespace sv::sitelog
