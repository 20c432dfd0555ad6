/*
 * Issues signed links for project photos: one route to upload a new photo, one to read a stored
 * photo. Both resolve the user and require membership with the key that the photo entity itself
 * defines. The upload route validates type and size from the query before asking the store for a
 * link; the read route goes from the record to its media key and then to the store.
 */
#include "sitelog/photo_presign.hpp"

#include <charconv>

#include "auth/current_user.hpp"
#include "projects/access.hpp"
#include "sync/entities.hpp"
#include "sync/store.hpp"

namespace sv::sitelog {

namespace {

using http::ApiError;

constexpr const char* kNoType = "نوع فایل تصویر لازم است";
constexpr const char* kNotImage = "فقط فایل تصویری پذیرفته می‌شود";
constexpr const char* kBadSize = "حجم تصویر نامعتبر است";
// The figure is written into the text while the check uses objects::kMaxPhotoBytes, so the two
// must change together.
constexpr const char* kTooLarge = "حجم تصویر حداکثر ۱۵ مگابایت باشد";

http::Response presign(AppContext& ctx, objects::ObjectStore& store, const http::Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  // The same key that admits pushing photo records.
  const auto m = projects::require_member(ctx, who, req.param("projectId"), sync::find_entity("photo")->write_key);

  auto given_type = req.query_value("content_type");
  if (!given_type || given_type->empty()) throw ApiError{400, kNoType};
  // The store receives the type returned here, not the text from the query.
  auto type = objects::photo_type(*given_type);
  if (!type) throw ApiError{400, kNotImage};

  auto size_text = req.query_value("size").value_or("");
  std::int64_t size = 0;
  // Stops at the first character that is no digit, so end must be compared with the end of the
  // text: 12abc parses as 12 but is refused below.
  auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
  if (size_text.empty() || ec == std::errc::result_out_of_range) {
    // A number too large for 64 bits is reported as too large, not as malformed.
    if (ec == std::errc::result_out_of_range) throw ApiError{400, kTooLarge};
    throw ApiError{400, kBadSize};
  }
  if (ec != std::errc{} || end != size_text.data() + size_text.size() || size < 1) throw ApiError{400, kBadSize};
  if (size > objects::kMaxPhotoBytes) throw ApiError{400, kTooLarge};

  auto upload = store.issue_upload(m.project_id, who.user_id, "photo", *type, size);
  return http::json({{"url", upload.url}, {"key", upload.key}, {"content_type", upload.content_type}});
}

constexpr const char* kNoPhoto = "تصویر پیدا نشد";

// A signed read link for one photo of the project, from the key its record names.
http::Response read_link(AppContext& ctx, objects::ObjectStore& store, const http::Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), sync::find_entity("photo")->read_key);
  // Searched within the caller's project, so the id of another project's photo gives 404.
  auto record = sync::get_record(ctx.db, m.project_id, "photo", req.param("photoId"));
  if (!record) throw ApiError{404, kNoPhoto};
  const auto key = record->data.find("media_key");
  // This and the later failures give the same 404 as a missing record, so the answer does not show
  // which step failed.
  if (key == record->data.end() || !key->is_string()) throw ApiError{404, kNoPhoto};
  // The key must be one this project was issued, whatever the record says.
  if (!objects::is_stored(ctx.db, m.project_id, key->get<std::string>(), "photo")) throw ApiError{404, kNoPhoto};
  auto url = store.read_url(key->get<std::string>());
  if (!url) throw ApiError{404, kNoPhoto};
  return http::json({{"url", *url}});
}

}  // namespace

void register_photo_links(http::Router& router, AppContext& ctx, objects::ObjectStore& store) {
  // The handlers copy these pointers, so ctx and store must outlive the router.
  AppContext* c = &ctx;
  objects::ObjectStore* s = &store;
  router.add("POST", "/api/v1/projects/{projectId}/photos/presign",
             [c, s](const http::Request& req) { return presign(*c, *s, req); });
  router.add("GET", "/api/v1/projects/{projectId}/photos/{photoId}/url",
             [c, s](const http::Request& req) { return read_link(*c, *s, req); });
}

}  // namespace sv::sitelog
