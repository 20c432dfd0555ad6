/*
 * Keeps the fixed tables of modules and professional roles, and works out which permission keys a
 * Package lets through. A stored column value becomes a Package through from_stored, which hands
 * its keys to of for cleaning, and stored turns it back into column text. allows finds the module
 * that holds a permission and then asks whether that module is switched on. The tables are
 * compile-time constants, so the pointers and spans handed out stay valid for the whole run.
 */
#include "orgs/catalogue.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace sv::orgs {

namespace {

// The day-to-day site record and the team: every package has them.
constexpr std::string_view kCore[] = {"dashboard.read", "daily_report.read", "photo.read",
                                      "member.read",    "member.manage",     "project.manage"};
constexpr std::string_view kWarehouse[] = {"warehouse.read", "equipment.read"};
constexpr std::string_view kFinance[] = {"finance.read", "finance.write", "finance.manage"};
constexpr std::string_view kPlanning[] = {"schedule.read", "schedule.manage", "task.read", "task.write"};
constexpr std::string_view kContracts[] = {"contractor.read", "contractor.write", "contract.approve", "quotation.read",
                                           "estimate.read"};
constexpr std::string_view kSafety[] = {"hse.read", "hse.write", "qc.read", "checklist.read"};
constexpr std::string_view kOffice[] = {"meeting.read", "approval.read", "form.read",     "document.read",
                                        "letter.read",  "letter.write",  "letter.archive"};
constexpr std::string_view kSupport[] = {"ticket.read", "ticket.write", "ticket.manage", "performance.read",
                                         "performance.manage"};

// module_of returns the first match, so a permission must stand in one module only; one listed in
// none is refused by Package::allows, even for the full package.
constexpr Module kModules[] = {
    {"core", "پایه: داشبورد، گزارش روزانه و تیم", true, kCore},
    {"warehouse", "انبار و ماشین‌آلات", false, kWarehouse},
    {"finance", "مالی و تنخواه", false, kFinance},
    {"planning", "زمان‌بندی و تسک‌ها", false, kPlanning},
    {"contracts", "پیمانکاران، استعلام و برآورد", false, kContracts},
    {"safety", "ایمنی و کیفیت", false, kSafety},
    {"office", "اداری و مکاتبات", false, kOffice},
    {"support", "تیکت‌ها و کارنامهٔ عملکرد", false, kSupport},
};

constexpr ProfessionalRole kProfessionalRoles[] = {
    {"pm", "مدیر پروژه"},
    {"supervisor", "سرپرست کارگاه"},
    {"engineer", "مهندس کارگاه"},
    {"hse_officer", "مسئول ایمنی (HSE)"},
    {"consultant", "مشاور و ناظر"},
    {"contractor", "پیمانکار"},
    {"client", "کارفرما"},
};

}  // namespace

std::span<const Module> modules() { return kModules; }

const Module* find_module(std::string_view key) {
  for (const auto& m : kModules)
    if (m.key == key) return &m;
  return nullptr;
}

const Module* module_of(std::string_view permission) {
  for (const auto& m : kModules)
    if (std::find(m.permissions.begin(), m.permissions.end(), permission) != m.permissions.end()) return &m;
  return nullptr;
}

Package Package::full() { return Package{}; }

Package Package::from_stored(const std::optional<std::string>& modules_json) {
  if (!modules_json) return full();
  const auto value = nlohmann::json::parse(*modules_json, nullptr, false);
  if (!value.is_array()) return full();  // only this file writes the column
  std::vector<std::string> keys;
  // Elements that are not strings, unknown keys and always-on keys are skipped instead of failing
  // the read: ["finance", 7, "core"] gives a package with finance alone.
  for (const auto& k : value) {
    if (!k.is_string()) continue;
    const Module* m = find_module(k.get<std::string>());
    if (m && !m->always_on) keys.push_back(k.get<std::string>());
  }
  return of(keys);
}

Package Package::of(const std::vector<std::string>& keys) {
  Package p;
  // Cleared even for an empty list, which therefore means the always-on modules alone and not the
  // full package.
  p.full_ = false;
  for (const auto& k : keys) {
    const Module* m = find_module(k);
    if (!m || m->always_on) continue;
    if (std::find(p.keys_.begin(), p.keys_.end(), k) == p.keys_.end()) p.keys_.push_back(k);
  }
  return p;
}

bool Package::allows(std::string_view permission) const {
  const Module* m = module_of(permission);
  if (!m) return false;
  // keys_ never holds an always-on module, so that flag has to be tested separately.
  return full_ || m->always_on || std::find(keys_.begin(), keys_.end(), m->key) != keys_.end();
}

std::vector<std::string> Package::optional_keys() const {
  if (!full_) return keys_;
  std::vector<std::string> out;
  for (const auto& m : kModules)
    if (!m.always_on) out.emplace_back(m.key);
  return out;
}

std::optional<std::string> Package::stored() const {
  // Only the default package maps to NULL; one made by of from all seven optional keys is stored
  // as an array of seven, and stays at those seven if a module is added to the table.
  if (full_) return std::nullopt;
  return nlohmann::json(keys_).dump();
}

std::span<const ProfessionalRole> professional_roles() { return kProfessionalRoles; }

const ProfessionalRole* find_professional_role(std::string_view key) {
  for (const auto& r : kProfessionalRoles)
    if (r.key == key) return &r;
  return nullptr;
}

}  // namespace sv::orgs
