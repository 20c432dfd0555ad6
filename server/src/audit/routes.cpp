/*
 * Serves a project's activity log as a JSON array. The handler settles the caller's identity and
 * project.manage membership before it builds any SQL, then appends the optional action filter and
 * its parameters together. Rows are turned into objects that omit absent fields instead of sending
 * nulls.
 */
#include "audit/routes.hpp"

#include <string>

#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "projects/access.hpp"
#include "store/database.hpp"

namespace sv::audit {

namespace {

using http::Request;
using http::Response;
using nlohmann::json;

// Parses without exceptions: text that is not valid JSON comes back as a plain JSON string, so one
// odd row cannot fail the whole list.
json stored_value(const store::Row& r, const char* column) {
  const auto text = r.opt_text(column);
  if (!text) return nullptr;
  json v = json::parse(*text, nullptr, false);
  return v.is_discarded() ? json(*text) : v;
}

Response list_audit(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const projects::Membership m = projects::require_member(ctx, who, req.param("projectId"), "project.manage");
  const std::string filter = auth::trim(req.query_value("action").value_or(""));

  // Placeholders bind by position: the first project id belongs to the join on project_members,
  // the second to the WHERE clause. An empty member name falls through NULLIF to the user's own
  // name.
  std::string sql =
      "SELECT a.id, a.at, a.actor_id, COALESCE(NULLIF(pm.display_name, ''), u.display_name) AS actor_name, a.action, "
      "a.entity_type, a.entity_id, a.old_json, a.new_json FROM audit_log a "
      "LEFT JOIN users u ON u.id = a.actor_id "
      "LEFT JOIN project_members pm ON pm.project_id = ? AND pm.user_id = a.actor_id "
      "WHERE (a.project_id = ? OR (a.project_id IS NULL AND a.org_id = ?))";
  store::Params params{m.project_id, m.project_id, m.org_id};
  if (!filter.empty()) {
    if (filter.find('.') != std::string::npos) {
      sql += " AND a.action = ?";
      params.emplace_back(filter);
    } else {
      // The added dot keeps the match to whole families: "ncr" becomes "ncr.", which accepts
      // "ncr.open" but not "ncrx.open".
      const std::string family = filter + ".";
      // Comparing a prefix, unlike LIKE, keeps % and _ in the typed filter literal. The family is
      // bound twice, for the length and for the comparison.
      sql += " AND substr(a.action, 1, length(?)) = ?";
      params.emplace_back(family);
      params.emplace_back(family);
    }
  }
  sql += " ORDER BY a.id DESC";

  json list = json::array();
  for (const auto& r : ctx.db.query(sql, params)) {
    json e{{"id", std::to_string(r.integer("id"))}, {"at", iso_utc(r.integer("at"))}, {"action", r.text("action")}};
    if (auto actor = r.opt_integer("actor_id")) e["actor_id"] = std::to_string(*actor);
    if (auto name = r.opt_text("actor_name"); name && !name->empty()) e["actor_name"] = *name;
    if (auto type = r.opt_text("entity_type")) e["entity_type"] = *type;
    if (auto id = r.opt_text("entity_id")) e["entity_id"] = *id;
    if (json old_values = stored_value(r, "old_json"); !old_values.is_null()) e["old"] = std::move(old_values);
    if (json new_values = stored_value(r, "new_json"); !new_values.is_null()) e["new"] = std::move(new_values);
    list.push_back(std::move(e));
  }
  return http::json(list);
}

}  // namespace

void register_routes(http::Router& router, AppContext& ctx) {
  // The handler keeps this pointer, so ctx must outlive the router.
  AppContext* c = &ctx;
  router.add("GET", "/api/v1/projects/{projectId}/audit", [c](const Request& req) { return list_audit(*c, req); });
}

}  // namespace sv::audit
