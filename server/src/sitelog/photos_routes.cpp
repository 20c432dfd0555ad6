/*
 * Serves the list, edit and delete routes of a project's photos. Each handler first resolves the
 * user, then checks membership of the project in the path, and only then touches the database,
 * using the project id that the membership check returned. The list is built as SQL text and
 * parameters that grow together, and goes out through rows_answer. The two writing handlers look
 * the photo up, write it and add its activity-log entry inside one transaction, so the entry and
 * the change belong together.
 */
#include "sitelog/photos_routes.hpp"

#include <charconv>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "projects/access.hpp"
#include "sitelog/daily_report.hpp"
#include "sitelog/records_routes.hpp"
#include "sync/entities.hpp"
#include "sync/store.hpp"

namespace sv::sitelog {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kNoPhoto = "تصویر پیدا نشد";
constexpr const char* kNoInReport = "«در گزارش روزانه» لازم است";
constexpr const char* kBadInReport = "«در گزارش روزانه» باید درست یا نادرست باشد";

// The project's local time is UTC+03:30 all year.

const std::string& photo_key() {
  // Looked up on the first call and kept for the life of the process. The result of find_entity is
  // dereferenced unchecked, so "photo" has to stay a known entity.
  static const std::string key(sync::find_entity("photo")->read_key);
  return key;
}

// Reads a whole positive number: "12" gives 12, while "", "12a", "+12", "0" and a value beyond 64
// bits all give nullopt.
std::optional<std::int64_t> album_number(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v < 1) return std::nullopt;
  return v;
}

Response list_photos(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), photo_key());
  const auto day = day_query(req);
  std::string sql = "SELECT row_json FROM synced_records WHERE project_id = ? AND entity = 'photo' AND deleted = 0";
  store::Params params{m.project_id};
  if (auto album = req.query_value("album_id"); album && !album->empty()) {
    // An album that is not (or no longer) the project's has no photos.
    const auto number = album_number(*album);
    // The test of number comes first, so the query never dereferences an empty optional. Both
    // failures answer an empty list, not an error.
    if (!number || !ctx.db.query_one("SELECT 1 FROM photo_albums WHERE id = ? AND project_id = ?",
                                     {*number, m.project_id}))
      return rows_answer({});
    // Each added condition appends its parameter at once: the placeholders are matched by
    // position, so the two orders must stay the same.
    sql += " AND id IN (SELECT photo_id FROM photo_album_members WHERE album_id = ?)";
    params.emplace_back(*number);
  }
  if (day) {
    // The upper bound is exclusive: a photo taken exactly then belongs to the next day, not to
    // both. A photo without taken_at matches no day and shows up in the undated list alone.
    auto [from, to] = local_day_bounds(*day);
    const std::string taken_at = ctx.db.dialect().json_text("row_json", "taken_at");
    sql += " AND " + taken_at + " >= ? AND " + taken_at + " < ?";
    params.emplace_back(std::move(from));
    params.emplace_back(std::move(to));
  }
  // Photos without taken_at come last, and id settles equal times so that the order is the same on
  // each request.
  sql += " ORDER BY " + ctx.db.dialect().json_text("row_json", "taken_at") + " DESC NULLS LAST, created_at DESC, id";
  return rows_answer(ctx.db.query(sql, params));
}

Response select_photo(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), photo_key());
  const json body = http::json_object_body(req);
  auto flag = body.find("in_report");
  // A missing or null flag and a flag of the wrong type get different messages; the text "true" is
  // refused, since no conversion is tried.
  if (flag == body.end() || flag->is_null()) throw ApiError{400, kNoInReport};
  if (!flag->is_boolean()) throw ApiError{400, kBadInReport};
  const bool in_report = flag->get<bool>();
  const std::string& id = req.param("photoId");
  const std::int64_t now = ctx.clock.now_ms();

  sync::WriteResult r;
  ctx.db.transaction([&] {
    // Read before the write, because the log entry below needs the old in_report; a record that
    // lacks the field is logged as false.
    auto current = sync::get_record(ctx.db, m.project_id, "photo", id);
    if (!current) throw ApiError{404, kNoPhoto};
    r = sync::RecordWriter(ctx.db, m.project_id, who.user_id, now).upsert("photo", id, {{"in_report", in_report}});
    // Other outcomes leave no log entry; a refused write becomes a 400 after the transaction.
    if (r.outcome == sync::Outcome::Updated)
      ctx.recorder.record({m.project_id, who.user_id, "photo.update", "photo", id,
                           {{"in_report", current->data.value("in_report", false)}}, {{"in_report", in_report}}},
                          now);
  });
  if (!r.accepted() || !r.record) throw ApiError{400, r.message};
  return http::json(sync::row_json(*r.record));
}

Response delete_photo(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), photo_key());
  const std::string& id = req.param("photoId");
  const std::int64_t now = ctx.clock.now_ms();

  ctx.db.transaction([&] {
    auto current = sync::get_record(ctx.db, m.project_id, "photo", id);
    if (!current) throw ApiError{404, kNoPhoto};
    auto r = sync::RecordWriter(ctx.db, m.project_id, who.user_id, now).remove("photo", id);
    if (r.outcome != sync::Outcome::Deleted) throw ApiError{404, kNoPhoto};
    // Album membership is held outside the photo's record, so it is removed here, in the same
    // transaction; the subquery keeps the delete to this project's albums.
    ctx.db.exec(
        "DELETE FROM photo_album_members WHERE photo_id = ? AND album_id IN "
        "(SELECT id FROM photo_albums WHERE project_id = ?)",
        {id, m.project_id});
    // The stored file stays: an approved report may still print it.
    ctx.recorder.record({m.project_id, who.user_id, "photo.delete", "photo", id, current->data, nullptr}, now);
  });
  return http::json(json::object());
}

}  // namespace

void register_photo_routes(http::Router& router, AppContext& ctx) {
  // The handlers keep this pointer, so the context must outlive the router.
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}/photos";
  router.add("GET", base, [c](const Request& req) { return list_photos(*c, req); });
  router.add("PATCH", base + "/{photoId}", [c](const Request& req) { return select_photo(*c, req); });
  router.add("DELETE", base + "/{photoId}", [c](const Request& req) { return delete_photo(*c, req); });
}

}  // namespace sv::sitelog
