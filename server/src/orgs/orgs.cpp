/*
 * Creates organisations and picks which one a user acts in, with org_members as the link between
 * users and organisations. create_owned writes the organisation and its owner row, ensure_member
 * adds plain members, and the two lookups choose one organisation from those rows, current_org
 * falling back to home_org when its own two queries find nothing.
 */
#include "orgs/orgs.hpp"

namespace sv::orgs {

std::int64_t create_owned(store::Database& db, std::int64_t user_id, std::int64_t now_ms) {
  auto org = db.query_one(
      "INSERT INTO organisations (name, owner_user_id, modules_json, created_at) VALUES (?, ?, NULL, ?) "
      "RETURNING id",
      {std::string(kDefaultName), user_id, now_ms});
  // The member row needs the id from RETURNING, so the organisation goes in first; without that
  // row the joins in home_org and current_org would not find it.
  const std::int64_t id = org->integer("id");
  db.exec("INSERT INTO org_members (org_id, user_id, org_role, status, created_at) VALUES (?, ?, 'owner', 'active', ?)",
          {id, user_id, now_ms});
  return id;
}

std::optional<std::int64_t> home_org(store::Database& db, std::int64_t user_id) {
  // The comparison sorts as 1 for an owned organisation and 0 for others, so DESC puts owned ones
  // first and the member id breaks ties.
  auto row = db.query_one(
      "SELECT o.id FROM organisations o JOIN org_members m ON m.org_id = o.id AND m.user_id = ? "
      "WHERE m.status = 'active' ORDER BY (o.owner_user_id = ?) DESC, m.id ASC LIMIT 1",
      {user_id, user_id});
  if (!row) return std::nullopt;
  return row->integer("id");
}

std::optional<std::int64_t> current_org(store::Database& db, std::int64_t user_id) {
  auto own = db.query_one(
      "SELECT o.id, EXISTS (SELECT 1 FROM projects p WHERE p.org_id = o.id) AS busy FROM organisations o "
      "JOIN org_members m ON m.org_id = o.id AND m.user_id = o.owner_user_id "
      "WHERE o.owner_user_id = ? ORDER BY o.id LIMIT 1",
      {user_id});
  if (own && own->integer("busy")) return own->integer("id");
  auto joined = db.query_one(
      "SELECT m.org_id FROM org_members m JOIN organisations o ON o.id = m.org_id "
      "WHERE m.user_id = ? AND m.status = 'active' AND o.owner_user_id <> m.user_id AND EXISTS ("
      "SELECT 1 FROM project_members pm JOIN projects p ON p.id = pm.project_id "
      "WHERE p.org_id = m.org_id AND pm.user_id = m.user_id AND pm.status = 'active') "
      "ORDER BY m.id LIMIT 1",
      {user_id});
  if (joined) return joined->integer("org_id");
  if (own) return own->integer("id");
  return home_org(db, user_id);
}

void ensure_member(store::Database& db, std::int64_t org_id, std::int64_t user_id, std::int64_t now_ms) {
  db.exec(
      "INSERT INTO org_members (org_id, user_id, org_role, status, created_at) VALUES (?, ?, 'member', 'active', ?) "
      "ON CONFLICT (org_id, user_id) DO NOTHING",
      {org_id, user_id, now_ms});
}

}  // namespace sv::orgs
