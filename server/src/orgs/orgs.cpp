#include "orgs/orgs.hpp"

namespace sv::orgs {

std::int64_t create_owned(store::Database& db, std::int64_t user_id, std::int64_t now_ms) {
  auto org = db.query_one(
      "INSERT INTO organisations (name, owner_user_id, modules_json, created_at) VALUES (?, ?, NULL, ?) "
      "RETURNING id",
      {std::string(kDefaultName), user_id, now_ms});
  const std::int64_t id = org->integer("id");
  db.exec("INSERT INTO org_members (org_id, user_id, org_role, status, created_at) VALUES (?, ?, 'owner', 'active', ?)",
          {id, user_id, now_ms});
  return id;
}

std::optional<std::int64_t> home_org(store::Database& db, std::int64_t user_id) {
  auto row = db.query_one(
      "SELECT o.id FROM organisations o JOIN org_members m ON m.org_id = o.id AND m.user_id = ? "
      "WHERE m.status = 'active' ORDER BY (o.owner_user_id = ?) DESC, m.id ASC LIMIT 1",
      {user_id, user_id});
  if (!row) return std::nullopt;
  return row->integer("id");
}

}  // namespace sv::orgs
