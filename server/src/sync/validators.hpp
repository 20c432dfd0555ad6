#pragma once
// Field rules of the synced entities, and the small format checks they share with the
// REST endpoints of the same records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sync/entities.hpp"

namespace sv::sync {

std::optional<std::string> validate_attendance(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_work_log(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_photo(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_inventory_item(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_material_movement(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_consignment(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_stock_count(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_cash_transaction(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_equipment(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_equipment_log(nlohmann::json& fields, const CheckContext& ctx);
// Quality and safety records.
std::optional<std::string> validate_hse_event(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_ncr(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_checklist_run(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_checklist_template(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_ppe_issue(nlohmann::json& fields, const CheckContext& ctx);
std::optional<std::string> validate_tbm_log(nlohmann::json& fields, const CheckContext& ctx);
// Entities whose own rules come with their pages: texts of bounded length, nothing more.
std::optional<std::string> validate_default(nlohmann::json& fields, const CheckContext& ctx);

// "YYYY-MM-DD", a real calendar day between 1900 and 2100.
bool is_iso_day(std::string_view text);
// An ISO 8601 date-time with seconds and a zone ("Z" or "+03:30"), as UTC with
// milliseconds ("2026-12-21T08:30:00.000Z"); none when malformed or out of range.
std::optional<std::string> utc_timestamp(std::string_view text);
// Eight-four-four-four-twelve hexadecimal digits, the shape of the ids devices make.
bool is_uuid(std::string_view text);
// The project's day at ms since the epoch: Asia/Tehran's calendar day, "YYYY-MM-DD".
std::string project_day(std::int64_t now_ms);
// n with Persian digits, for messages.
std::string persian_number(std::int64_t n);

}  // namespace sv::sync
