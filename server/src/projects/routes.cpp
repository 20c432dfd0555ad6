/*
 * Serves a project's list, creation, detail, change and role requests. Each handler first resolves
 * the caller with require_user; those that name a project then pass require_member, and later
 * queries use the project id of the membership it returns. Creating and changing write the data
 * and its audit record inside one transaction, then read the row again through load to build the
 * answer. project_name and insert_project sit outside the unnamed namespace, so code elsewhere can
 * create projects under the same rules.
 */
#include "projects/routes.hpp"

#include <array>
#include <memory>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "orgs/orgs.hpp"
#include "projects/access.hpp"
#include "projects/project.hpp"
#include "projects/roles.hpp"
#include "store/database.hpp"

namespace sv::projects {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

// These texts repeat the limits kMaxName and kMaxHeaderField in words, so a changed limit needs a
// changed text too.
constexpr const char* kNameMissing = "نام پروژه را وارد کنید";
constexpr const char* kNameTooLong = "نام پروژه حداکثر ۱۲۰ نویسه باشد";
constexpr const char* kFieldTooLong = "متن سربرگ حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kNoOrg = "دسترسی لازم را ندارید";
constexpr std::size_t kMaxName = 120;
constexpr std::size_t kMaxHeaderField = 200;

// Report-header fields, in the order of the table and the answer.
constexpr std::array<const char*, 4> kHeaderFields = {"client_name", "manager_name", "contract_no", "work_hours"};

// Expects a row with all the columns load selects. The id goes out as text, and code is left out
// entirely when the row has none, while the four header fields are present in each answer.
json detail_json(const store::Row& r) {
  json j{{"id", std::to_string(r.integer("id"))}, {"name", r.text("name")}, {"mode", r.text("mode")}};
  if (auto code = r.opt_text("code")) j["code"] = *code;
  for (const char* f : kHeaderFields) j[f] = r.text(f);
  return j;
}

std::optional<store::Row> load(AppContext& ctx, std::int64_t id) {
  return ctx.db.query_one(
      "SELECT id, name, mode, code, client_name, manager_name, contract_no, work_hours FROM projects WHERE id = ?",
      {id});
}

// The join keeps projects where the caller's membership is active, and NOT EXISTS then drops those
// whose organisation has suspended the caller. Someone with no org_members row at all still sees
// the project, because only a suspended row excludes it.
Response list_projects(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  auto rows = ctx.db.query(
      "SELECT p.id, p.name, p.mode, p.code FROM projects p "
      "JOIN project_members m ON m.project_id = p.id AND m.user_id = ? AND m.status = 'active' "
      "WHERE NOT EXISTS (SELECT 1 FROM org_members o "
      "WHERE o.org_id = p.org_id AND o.user_id = m.user_id AND o.status = 'suspended') "
      "ORDER BY p.id DESC",
      {who.user_id});
  json list = json::array();
  for (const auto& r : rows) {
    json j{{"id", std::to_string(r.integer("id"))}, {"name", r.text("name")}, {"mode", r.text("mode")}};
    if (auto code = r.opt_text("code")) j["code"] = *code;
    list.push_back(std::move(j));
  }
  return http::json(list);
}

Response create_project(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const json body = http::json_object_body(req);
  const std::string name = project_name(http::required_string(body, "name"));
  const auto org = orgs::home_org(ctx.db, who.user_id);
  if (!org) throw ApiError{403, kNoOrg};

  // Filled inside the transaction and needed after it, when load fetches the new row.
  std::int64_t id = 0;
  ctx.db.transaction([&] { id = insert_project(ctx, *org, who.user_id, name, ctx.clock.now_ms()); });
  return http::json(detail_json(*load(ctx, id)), 201);
}

Response get_project(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const Membership m = require_member(ctx, who, req.param("projectId"));
  return http::json(detail_json(*load(ctx, m.project_id)));
}

Response patch_project(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const Membership m = require_member(ctx, who, req.param("projectId"), "project.manage");
  const json body = http::json_object_body(req);

  // Checked before anything is written.
  std::optional<std::string> name;
  // Without a given name the optional stays unset and the stored name is kept; a given one passes
  // the same check as at creation.
  if (auto given = http::optional_string(body, "name")) name = project_name(*given);
  std::array<std::optional<std::string>, kHeaderFields.size()> header;
  for (std::size_t i = 0; i < kHeaderFields.size(); ++i) {
    // An absent field keeps its stored text, while a field sent without a value becomes "" through
    // value_or and clears it.
    if (!http::has_key(body, kHeaderFields[i])) continue;
    std::string v = auth::trim(http::optional_string(body, kHeaderFields[i]).value_or(""));
    if (auth::utf8_length(v) > kMaxHeaderField) throw ApiError{400, kFieldTooLong};
    header[i] = std::move(v);
  }

  // The row is read inside the transaction, so the "before" values in the audit record come from
  // the same unit of work that replaces them.
  ctx.db.transaction([&] {
    const auto row = load(ctx, m.project_id);
    json before = json::object(), after = json::object();
    std::string new_name = row->text("name");
    if (name && *name != new_name) {
      before["name"] = new_name;
      after["name"] = *name;
      new_name = *name;
    }
    std::array<std::string, kHeaderFields.size()> values;
    for (std::size_t i = 0; i < kHeaderFields.size(); ++i) {
      values[i] = row->text(kHeaderFields[i]);
      if (header[i] && *header[i] != values[i]) {
        before[kHeaderFields[i]] = values[i];
        after[kHeaderFields[i]] = *header[i];
        values[i] = *header[i];
      }
    }
    // Nothing differs from the stored row, so updated_at stays as it was and no audit record is
    // made; the caller still gets the project as its answer.
    if (after.empty()) return;
    const std::int64_t now = ctx.clock.now_ms();
    // Every listed column is written, unchanged ones with their stored text. values follows
    // kHeaderFields, so reordering that array means reordering these columns and parameters as
    // well.
    ctx.db.exec(
        "UPDATE projects SET name = ?, client_name = ?, manager_name = ?, contract_no = ?, work_hours = ?, "
        "updated_at = ? WHERE id = ?",
        {new_name, values[0], values[1], values[2], values[3], now, m.project_id});
    ctx.recorder.record({m.project_id, who.user_id, "project.update", "project", std::to_string(m.project_id),
                         std::move(before), std::move(after)},
                        now);
  });
  return http::json(detail_json(*load(ctx, m.project_id)));
}

Response my_role(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const Membership m = require_member(ctx, who, req.param("projectId"));
  json perms = json::array();
  for (auto p : m.permissions) perms.push_back(std::string(p));
  return http::json(json{{"user_id", std::to_string(who.user_id)},
                          {"role_key", m.role_key},
                          {"role_title", m.role_title},
                          {"permissions", std::move(perms)}});
}

}  // namespace

// Trimming comes before both checks, so a name of blanks counts as missing and surrounding blanks
// don't use up the 120 characters. Callers must store the returned text, not the raw one.
std::string project_name(const std::string& raw) {
  std::string name = auth::trim(raw);
  if (name.empty()) throw ApiError{400, kNameMissing};
  if (auth::utf8_length(name) > kMaxName) throw ApiError{400, kNameTooLong};
  return name;
}

// Makes three writes and opens no transaction itself, so call it within one, as create_project
// does; otherwise a failure midway could leave a project without its manager. The active
// membership is what makes the new project appear in its creator's list.
std::int64_t insert_project(AppContext& ctx, std::int64_t org_id, std::int64_t user_id, const std::string& name,
                            std::int64_t now_ms) {
  const std::int64_t id = ctx.db
                              .query_one(
                                  "INSERT INTO projects (org_id, name, mode, created_by, created_at, updated_at) "
                                  "VALUES (?, ?, 'team', ?, ?, ?) RETURNING id",
                                  {org_id, name, user_id, now_ms, now_ms})
                              ->integer("id");
  ctx.db.exec(
      "INSERT INTO project_members (project_id, user_id, role_key, status, created_at) VALUES (?, ?, ?, 'active', ?)",
      {id, user_id, std::string(kManagerRole), now_ms});
  ctx.recorder.record(
      {id, user_id, "project.create", "project", std::to_string(id), nullptr, json{{"name", name}, {"mode", "team"}}},
      now_ms);
  return id;
}

void register_routes(http::Router& router, AppContext& ctx) {
  AppContext* c = &ctx;
  // The stored handler copies the context pointer and the function pointer, so it doesn't depend
  // on this function's locals, but ctx must outlive the router.
  auto add = [&](const char* method, const char* path, Response (*fn)(AppContext&, const Request&)) {
    router.add(method, std::string("/api/v1/projects") + path, [c, fn](const Request& req) { return fn(*c, req); });
  };
  add("GET", "", list_projects);
  add("POST", "", create_project);
  add("GET", "/{projectId}", get_project);
  add("PATCH", "/{projectId}", patch_project);
  add("GET", "/{projectId}/me", my_role);
}

}  // namespace sv::projects
