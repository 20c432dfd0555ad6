/*
 * Serves machines and their usage logs on top of the synced record store. Reads fetch both kinds
 * of record and join them in memory, summing log values for each machine and kind; the sums are
 * worked out anew on each read and not stored here. Writes go through create_record and
 * update_record. A handler resolves the user, then the membership, and uses the membership's
 * project id for its record calls.
 */
#include "sitelog/equipment_routes.hpp"

#include <algorithm>
#include <map>

#include "auth/current_user.hpp"
#include "projects/access.hpp"
#include "sitelog/records_routes.hpp"
#include "sitelog/warehouse_stock.hpp"
#include "sync/entities.hpp"
#include "sync/store.hpp"

namespace sv::sitelog {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kNoMachine = "دستگاه پیدا نشد";

// Machines and logs share the read key of the "equipment" entity. The lookup result is
// dereferenced directly, so that entity must stay registered under this name.
projects::Membership member(AppContext& ctx, const Request& req, const auth::CurrentUser& who) {
  return projects::require_member(ctx, who, req.param("projectId"), sync::find_entity("equipment")->read_key);
}

using Totals = std::map<std::string, std::map<std::string, double>>;  // machine -> kind -> sum

// A log without a numeric value is skipped. Sums start at zero and negatives subtract: values 8, 3
// and -1 of one kind give 10.
Totals totals_of(const std::vector<sync::Record>& logs) {
  Totals out;
  for (const auto& log : logs) {
    auto value = log.data.find("value");
    if (value == log.data.end() || !value->is_number()) continue;
    out[log.data.value("equipment_id", "")][log.data.value("kind", "")] += value->get<double>();
  }
  return out;
}

json machine_row(const sync::Record& rec, const Totals& totals) {
  json row = sync::row_json(rec);
  // Starts as an empty object, so a machine without logs still has a totals field.
  json t = json::object();
  if (auto it = totals.find(rec.id); it != totals.end())
    for (const auto& [kind, sum] : it->second) t[kind] = tidy(sum);
  row["totals"] = std::move(t);
  return row;
}

Response list(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  auto machines = sync::list_records(ctx.db, m.project_id, "equipment");
  // Oldest first, so that a new machine comes at the end, as a device lists it.
  std::reverse(machines.begin(), machines.end());
  // The project's logs are read once and grouped, instead of being queried for each machine.
  const Totals totals = totals_of(sync::list_records(ctx.db, m.project_id, "equipment_log"));
  json out = json::array();
  for (const auto& rec : machines) out.push_back(machine_row(rec, totals));
  return http::json(out);
}

Response one(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  auto machine = sync::get_record(ctx.db, m.project_id, "equipment", req.param("equipmentId"));
  if (!machine) throw ApiError{404, kNoMachine};
  std::vector<sync::Record> logs;
  for (auto& log : sync::list_records(ctx.db, m.project_id, "equipment_log"))
    if (log.data.value("equipment_id", "") == machine->id) logs.push_back(std::move(log));
  // ISO days sort correctly as text, and a log without a day goes last. The stable sort keeps logs
  // of the same day in the order list_records gave.
  std::stable_sort(logs.begin(), logs.end(), [](const sync::Record& a, const sync::Record& b) {
    return a.data.value("occurred_on", "") > b.data.value("occurred_on", "");
  });
  // Only this machine's logs are passed, so the sums cover the same logs that are listed below.
  json row = machine_row(*machine, totals_of(logs));
  json rows = json::array();
  for (const auto& log : logs) rows.push_back(sync::row_json(log));
  row["logs"] = std::move(rows);
  return http::json(row);
}

Response create(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  return create_record(ctx, m, who.user_id, "equipment", http::json_object_body(req));
}

Response update(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  json body = http::json_object_body(req);
  // The path decides which machine is changed; an id in the body must not compete with it.
  body.erase("id");
  return update_record(ctx, m, who.user_id, "equipment", req.param("equipmentId"), std::move(body),
                       "equipment.update", kNoMachine);
}

Response create_log(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  const std::string machine = req.param("equipmentId");
  // Looked up within the caller's project, so a log cannot be added to an unknown machine or one
  // of another project.
  if (!sync::get_record(ctx.db, m.project_id, "equipment", machine)) throw ApiError{404, kNoMachine};
  json body = http::json_object_body(req);
  // Replaces any equipment_id the client sent, so the log belongs to the machine just checked.
  body["equipment_id"] = machine;
  return create_record(ctx, m, who.user_id, "equipment_log", std::move(body));
}

}  // namespace

void register_equipment_routes(http::Router& router, AppContext& ctx) {
  // The handlers capture this pointer, so ctx must outlive the router.
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}/equipment";
  router.add("GET", base, [c](const Request& req) { return list(*c, req); });
  router.add("POST", base, [c](const Request& req) { return create(*c, req); });
  router.add("GET", base + "/{equipmentId}", [c](const Request& req) { return one(*c, req); });
  router.add("PATCH", base + "/{equipmentId}", [c](const Request& req) { return update(*c, req); });
  router.add("POST", base + "/{equipmentId}/logs", [c](const Request& req) { return create_log(*c, req); });
}

}  // namespace sv::sitelog
