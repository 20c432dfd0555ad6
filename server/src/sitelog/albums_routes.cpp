/*
 * Serves a project's photo albums: listing, creating, renaming, deleting, and adding or removing
 * photos. A handler resolves the signed-in user and then their membership with the photo read key
 * before it looks at the body or the album. Writes and their audit record share one transaction,
 * and the answer for a created or renamed album is read back afterwards. Albums link to photos
 * through membership rows, so these handlers change links and album rows but not the photo
 * records.
 */
#include "sitelog/albums_routes.hpp"

#include <charconv>
#include <optional>
#include <set>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "projects/access.hpp"
#include "sync/entities.hpp"

namespace sv::sitelog {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

// Compared with auth::utf8_length and not with the byte size, since a Persian letter takes two
// bytes in UTF-8. The text of kNameTooLong repeats the number, so the two must change together.
constexpr std::size_t kMaxName = 100;

// One answer for a malformed id, an absent album and an album of another project, so a caller
// cannot tell these apart.
constexpr const char* kNoAlbum = "آلبوم پیدا نشد";
constexpr const char* kNameMissing = "نام آلبوم لازم است";
constexpr const char* kNameNotText = "نام آلبوم باید متن باشد";
constexpr const char* kNameTooLong = "نام آلبوم حداکثر ۱۰۰ نویسه باشد";
constexpr const char* kNoPhotoIds = "فهرست «photo_ids» لازم است";
constexpr const char* kBadPhotoId = "شناسهٔ هر تصویر باید متن باشد";
constexpr const char* kBadMember = "«member» باید درست یا نادرست باشد";

// Albums go with photos: the key that admits the photo archive admits them.
const std::string& photo_key() {
  // Built on the first call and kept for the life of the program, which lets the function return a
  // reference. The lookup result is used unchecked, so the "photo" entity must be registered.
  static const std::string key(sync::find_entity("photo")->read_key);
  return key;
}

// Trims before testing, so a name of blanks counts as missing and outer blanks do not use up the
// length limit. The trimmed text is what the callers store and compare.
std::string album_name(const json& body) {
  auto it = body.find("name");
  if (it == body.end() || it->is_null()) throw ApiError{400, kNameMissing};
  if (!it->is_string()) throw ApiError{400, kNameNotText};
  std::string name = auth::trim(it->get_ref<const std::string&>());
  if (name.empty()) throw ApiError{400, kNameMissing};
  if (auth::utf8_length(name) > kMaxName) throw ApiError{400, kNameTooLong};
  return name;
}

// The album of the path within the project, or 404.
struct Album {
  std::int64_t id = 0;
  std::string name;
};

// Resolves an album id from the path. Handlers call it inside their transaction and before their
// first write, so a 404 leaves nothing changed.
Album load_album(AppContext& ctx, std::int64_t project_id, const std::string& text) {
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text must be a number of at least 1: "12" passes, while "12a" stops early, "0" is
  // too small and a number beyond 64 bits sets ec.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || id < 1) throw ApiError{404, kNoAlbum};
  auto row = ctx.db.query_one("SELECT id, name FROM photo_albums WHERE id = ? AND project_id = ?", {id, project_id});
  if (!row) throw ApiError{404, kNoAlbum};
  return {id, row->text("name")};
}

// Photos that are deleted do not count, though their memberships are dropped on delete.
constexpr const char* kAlbumsSql =
    "SELECT a.id, a.name, COUNT(s.id) AS photo_count FROM photo_albums a "
    "LEFT JOIN photo_album_members m ON m.album_id = a.id "
    "LEFT JOIN synced_records s ON s.id = m.photo_id AND s.project_id = a.project_id AND s.entity = 'photo' "
    "AND s.deleted = 0 WHERE a.project_id = ?";

// The id goes out as text and the count as a number; load_album turns that text back into an id.
json album_json(const store::Row& r) {
  return {{"id", std::to_string(r.integer("id"))}, {"name", r.text("name")}, {"photo_count", r.integer("photo_count")}};
}

// The row is used unchecked, so the id must name an album of this project. Callers pass one that
// their own transaction has just inserted or loaded.
json one_album(AppContext& ctx, std::int64_t project_id, std::int64_t id) {
  auto row = ctx.db.query_one(std::string(kAlbumsSql) + " AND a.id = ? GROUP BY a.id", {project_id, id});
  return album_json(*row);
}

Response list_albums(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), photo_key());
  json out = json::array();
  // The left joins keep an album without photos, and COUNT(s.id) skips their nulls, so it is
  // listed with 0. A membership whose photo is marked deleted also adds 0.
  for (const auto& row : ctx.db.query(std::string(kAlbumsSql) + " GROUP BY a.id ORDER BY a.id", {m.project_id}))
    out.push_back(album_json(row));
  return http::json(out);
}

Response create_album(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), photo_key());
  const std::string name = album_name(http::json_object_body(req));
  const std::int64_t now = ctx.clock.now_ms();
  // Declared outside the lambda because the answer is built after the transaction ends.
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    id = ctx.db
             .query_one(
                 "INSERT INTO photo_albums (project_id, name, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
                 "RETURNING id",
                 {m.project_id, name, who.user_id, now, now})
             ->integer("id");
    // The null stands for the state before, as a new album has none; deletion records the reverse.
    ctx.recorder.record({m.project_id, who.user_id, "photo_album.create", "photo_album", std::to_string(id), nullptr,
                         {{"name", name}}},
                        now);
  });
  return http::json(one_album(ctx, m.project_id, id), 201);
}

Response rename_album(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), photo_key());
  const std::string name = album_name(http::json_object_body(req));
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    // Loaded within the transaction, so the old name in the audit record is the one being
    // replaced.
    const Album album = load_album(ctx, m.project_id, req.param("albumId"));
    id = album.id;
    // Leaves just the lambda. An unchanged name keeps updated_at and writes no audit record, yet
    // the id is already set and the album is still returned.
    if (album.name == name) return;
    ctx.db.exec("UPDATE photo_albums SET name = ?, updated_at = ? WHERE id = ?", {name, now, id});
    ctx.recorder.record({m.project_id, who.user_id, "photo_album.update", "photo_album", std::to_string(id),
                         {{"name", album.name}}, {{"name", name}}},
                        now);
  });
  return http::json(one_album(ctx, m.project_id, id));
}

Response delete_album(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), photo_key());
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    const Album album = load_album(ctx, m.project_id, req.param("albumId"));
    // Memberships go before the album they point to, so none is left naming an album that is gone.
    ctx.db.exec("DELETE FROM photo_album_members WHERE album_id = ?", {album.id});
    ctx.db.exec("DELETE FROM photo_albums WHERE id = ?", {album.id});
    ctx.recorder.record({m.project_id, who.user_id, "photo_album.delete", "photo_album", std::to_string(album.id),
                         {{"name", album.name}}, nullptr},
                        now);
  });
  return http::json(json::object());
}

// Repeating a request is harmless. With ids a, a, b and b already in the album, the set holds a
// and b, the inserts report 1 and 0 rows, and the answer is 1.
Response set_album_photos(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), photo_key());
  const json body = http::json_object_body(req);
  auto list = body.find("photo_ids");
  // An empty list is accepted and changes nothing, though the album must still exist.
  if (list == body.end() || !list->is_array()) throw ApiError{400, kNoPhotoIds};
  std::set<std::string> ids;
  for (const auto& v : *list) {
    if (!v.is_string()) throw ApiError{400, kBadPhotoId};
    ids.insert(v.get<std::string>());
  }
  // A missing or null flag means adding; removal needs an explicit false.
  bool member = true;
  if (auto it = body.find("member"); it != body.end() && !it->is_null()) {
    if (!it->is_boolean()) throw ApiError{400, kBadMember};
    member = it->get<bool>();
  }
  const std::int64_t now = ctx.clock.now_ms();

  json changed = json::array();
  ctx.db.transaction([&] {
    // Cleared at the start of the lambda, so running it again would not count the same ids twice.
    changed = json::array();
    const Album album = load_album(ctx, m.project_id, req.param("albumId"));
    for (const auto& id : ids) {
      // Only live photos of this project join; ids of others are passed over.
      const std::int64_t n =
          member ? ctx.db.exec(
                       "INSERT INTO photo_album_members (album_id, photo_id, added_at) SELECT ?, ?, ? "
                       "WHERE EXISTS (SELECT 1 FROM synced_records WHERE id = ? AND project_id = ? "
                       "AND entity = 'photo' AND deleted = 0) ON CONFLICT (album_id, photo_id) DO NOTHING",
                       {album.id, id, now, id, m.project_id})
                 : ctx.db.exec("DELETE FROM photo_album_members WHERE album_id = ? AND photo_id = ?", {album.id, id});
      // Zero rows means the photo was already in the album, is not a live photo of this project,
      // or, on removal, was not a member.
      if (n > 0) changed.push_back(id);
    }
    // The audit record lists the ids that really changed, and a request without effect leaves
    // none.
    if (!changed.empty())
      ctx.recorder.record({m.project_id, who.user_id, member ? "photo_album.add" : "photo_album.remove", "photo_album",
                           std::to_string(album.id), nullptr, {{"photo_ids", changed}}},
                          now);
  });
  return http::json({{"changed", changed.size()}});
}

}  // namespace

void register_album_routes(http::Router& router, AppContext& ctx) {
  // The handlers keep this pointer, so the context must outlive the router.
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}/photo-albums";
  router.add("GET", base, [c](const Request& req) { return list_albums(*c, req); });
  router.add("POST", base, [c](const Request& req) { return create_album(*c, req); });
  router.add("PATCH", base + "/{albumId}", [c](const Request& req) { return rename_album(*c, req); });
  router.add("DELETE", base + "/{albumId}", [c](const Request& req) { return delete_album(*c, req); });
  router.add("POST", base + "/{albumId}/photos", [c](const Request& req) { return set_album_photos(*c, req); });
}

}  // namespace sv::sitelog
