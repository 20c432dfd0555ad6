/*
 * Serves a project's documents over HTTP: listing and reading them, issuing upload links, creating
 * documents, adding versions and issuing download links. Each handler identifies the user, then
 * requires membership of the project, and only then looks at the rest of the path or the body. An
 * upload spans two requests: presign hands out a key, and create_document or add_version later
 * claims that key in the same transaction that inserts the version row and the audit entry. Both
 * writers number versions from one counter per document, so that counter and the claimed key are
 * the state they share.
 */
#include "office/documents.hpp"

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "office/common.hpp"
#include "projects/access.hpp"
#include "sitelog/persian_text.hpp"

namespace sv::office {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kKey = "document.read";
// Ties an upload to this feature: presign issues under this purpose, and claiming and reading look
// it up under the same one. Objects already stored under the old value would no longer be found if
// it changed.
constexpr const char* kPurpose = "document";

constexpr const char* kNoDocument = "سند پیدا نشد";
constexpr const char* kNoVersion = "نسخه پیدا نشد";
constexpr const char* kNoFileName = "نام فایل لازم است";
constexpr const char* kFileNameNotText = "نام فایل باید متن باشد";
// The limits written out in these messages repeat the numbers passed to text_field further down,
// so each pair has to change together.
constexpr const char* kFileNameTooLong = "نام فایل حداکثر ۲۰۰ نویسه باشد";
// The list is spelled out by hand, while the decision is made by objects::attachment_type; a type
// added there has to be added here too.
constexpr const char* kBadExtension =
    "این نوع فایل پذیرفته نیست؛ پسوندهای مجاز: pdf، png، jpg، jpeg، webp، doc، docx، xls، xlsx، dwg، dxf و zip";
constexpr const char* kBadSize = "حجم فایل نامعتبر است";
// The check itself compares with objects::kMaxFileBytes, so this wording must follow that
// constant.
constexpr const char* kTooLarge = "حجم فایل حداکثر ۵۰ مگابایت باشد";
constexpr const char* kNoTitle = "عنوان را وارد کنید";
constexpr const char* kTitleNotText = "عنوان باید متن باشد";
constexpr const char* kTitleTooLong = "عنوان حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kFolderNotText = "پوشه باید متن باشد";
constexpr const char* kFolderTooLong = "نام پوشه حداکثر ۱۰۰ نویسه باشد";
constexpr const char* kTagsNotText = "برچسب‌ها باید متن باشند";
constexpr const char* kTagsTooLong = "برچسب‌ها حداکثر ۳۰۰ نویسه باشند";
constexpr const char* kNoteNotText = "یادداشت باید متن باشد";
constexpr const char* kNoteTooLong = "یادداشت حداکثر ۱۰۰۰ نویسه باشد";
constexpr const char* kNoKey = "کلید فایل (media_key) لازم است";
constexpr const char* kUnknownFile = "فایل بارگذاری‌شده پیدا نشد";
constexpr const char* kNotUploaded = "فایل هنوز بارگذاری نشده است";
constexpr const char* kUsedFile = "این فایل پیش از این ثبت شده است";

// Shared by presign and both writers, so a name accepted for the upload link passes the same rules
// when the version is recorded. An absent, null or blank name is refused.
std::string file_name_of(const json& body) {
  auto name = text_field(body, "file_name", 200, kFileNameNotText, kFileNameTooLong);
  if (!name || name->empty()) throw ApiError{400, kNoFileName};
  return *name;
}

// Folds an empty text into none, so that an optional field has a single stored form for "not
// given": NULL.
std::optional<std::string> non_empty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

store::Value value_of(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return *s;
}

// Claims the upload for a version in the caller's transaction; a refusal names why.
void claim_upload(AppContext& ctx, std::int64_t project_id, const std::string& key) {
  // Success ends here. The query below runs only after a refusal and serves to choose the right
  // message, not to decide anything.
  if (objects::claim(ctx.db, project_id, key, kPurpose, ctx.clock.now_ms())) return;
  // A malformed key skips the query and is reported as unknown, just like a key of another project
  // or another purpose.
  auto row = objects::valid_key(key) ? ctx.db.query_one(
                                           "SELECT stored_at, recorded_at FROM stored_objects WHERE key = ? AND "
                                           "project_id = ? AND purpose = ?",
                                           {key, project_id, std::string(kPurpose)})
                                     : std::nullopt;
  if (!row) throw ApiError{400, kUnknownFile};
  if (row->is_null("stored_at")) throw ApiError{400, kNotUploaded};
  // The row exists and its bytes have arrived, so what is left is a key that some version has
  // already taken: a conflict rather than bad input.
  throw ApiError{409, kUsedFile};
}

// Missing, non-text and empty keys get the same 400. The shape of the key is not judged here;
// claim_upload does that.
std::string media_key_of(const json& body) {
  auto it = body.find("media_key");
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) throw ApiError{400, kNoKey};
  return it->get<std::string>();
}

// Ids go out as text while version_no stays a number. The media key is left out; a client reaches
// the bytes through version_url.
json version_json(const store::Row& r) {
  return {{"id", std::to_string(r.integer("id"))},
          {"version_no", r.integer("version_no")},
          {"file_name", r.text("file_name")},
          {"note", r.is_null("note") ? json(nullptr) : json(r.text("note"))},
          {"created_at", iso_utc(r.integer("created_at"))}};
}

json document_json(const store::Row& d) {
  return {{"id", std::to_string(d.integer("id"))},
          {"title", d.text("title")},
          {"folder", d.is_null("folder") ? json(nullptr) : json(d.text("folder"))},
          {"tags", d.is_null("tags") ? json(nullptr) : json(d.text("tags"))},
          {"created_at", iso_utc(d.integer("created_at"))}};
}

// The document of the path within the project, or 404.
store::Row load_document(AppContext& ctx, std::int64_t project_id, const std::string& text) {
  // A malformed id and an id that matches no row give the same 404 and message.
  const std::int64_t id = path_id(text, kNoDocument);
  // The project is part of the condition, so a document of another project looks the same as one
  // that does not exist. The version queries filter by document alone and rely on this check
  // having run first.
  auto row = ctx.db.query_one(
      "SELECT id, title, folder, tags, created_at FROM documents WHERE id = ? AND project_id = ?", {id, project_id});
  if (!row) throw ApiError{404, kNoDocument};
  return *row;
}

// Needs a row with the id, title, folder, tags and created_at columns, since document_json reads
// them all.
json with_versions(AppContext& ctx, const store::Row& d) {
  json out = document_json(d);
  json versions = json::array();
  for (const auto& v : ctx.db.query(
           "SELECT id, version_no, file_name, note, created_at FROM document_versions WHERE document_id = ? "
           "ORDER BY version_no DESC",
           {d.integer("id")}))
    versions.push_back(version_json(v));
  // The query sorts newest first, so element 0 is the latest: versions 3, 2, 1 give 3. This must
  // stay ahead of the move below, which empties the array.
  out["latest_version"] = versions.empty() ? json(nullptr)
                                           : json{{"id", versions[0]["id"]},
                                                  {"version_no", versions[0]["version_no"]},
                                                  {"file_name", versions[0]["file_name"]}};
  out["versions"] = std::move(versions);
  return out;
}

Response list_documents(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  // Latest versions are gathered in one query and matched by document id, which avoids a query per
  // document in the loop below.
  std::map<std::int64_t, json> latest;
  for (const auto& v : ctx.db.query(
           "SELECT v.document_id, v.id, v.version_no, v.file_name FROM document_versions v "
           "JOIN documents d ON d.id = v.document_id WHERE d.project_id = ? AND v.version_no = "
           "(SELECT MAX(v2.version_no) FROM document_versions v2 WHERE v2.document_id = v.document_id)",
           {m.project_id}))
    latest[v.integer("document_id")] = {{"id", std::to_string(v.integer("id"))},
                                        {"version_no", v.integer("version_no")},
                                        {"file_name", v.text("file_name")}};
  json list = json::array();
  for (const auto& d : ctx.db.query(
           "SELECT id, title, folder, tags, created_at FROM documents WHERE project_id = ? ORDER BY id DESC",
           {m.project_id})) {
    json item = document_json(d);
    auto it = latest.find(d.integer("id"));
    // A document with no entry in the map is still listed, with null as its latest version.
    item["latest_version"] = it == latest.end() ? json(nullptr) : it->second;
    list.push_back(std::move(item));
  }
  return http::json(list);
}

Response get_document(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  return http::json(with_versions(ctx, load_document(ctx, m.project_id, req.param("documentId"))));
}

Response presign(AppContext& ctx, objects::ObjectStore& store, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const json body = http::json_object_body(req);
  const std::string name = file_name_of(body);
  // The picker's list is no control: a dropped or renamed file reaches here too.
  auto type = objects::attachment_type(name);
  // The type is derived from the file name, and the upload link is issued for that type; a content
  // type sent by the client is not read.
  if (!type) throw ApiError{400, kBadExtension};
  auto it = body.find("size");
  if (it == body.end() || !it->is_number()) throw ApiError{400, kBadSize};
  // Refuses anything written as a float, even 1.0, and whole numbers below 1, such as 0 or -3.
  // From here on the size is a positive integer.
  if (it->is_number_float() || it->get<double>() < 1) throw ApiError{400, kBadSize};
  // Unsigned values are compared as unsigned. A size of 2^63 read as a signed 64-bit integer would
  // turn negative and slip under the limit.
  if (it->is_number_unsigned() ? it->get<std::uint64_t>() > static_cast<std::uint64_t>(objects::kMaxFileBytes)
                               : it->get<std::int64_t>() > objects::kMaxFileBytes)
    throw ApiError{400, kTooLarge};
  // Fits, because the value has just been held to the maximum.
  const std::int64_t size = it->get<std::int64_t>();

  // The store is first touched here, after the whole body has passed, so a refused request neither
  // sweeps nor issues a link.
  store.sweep_unrecorded(m.project_id, kPurpose);
  auto upload = store.issue_upload(m.project_id, who.user_id, kPurpose, *type, size);
  return http::json({{"url", upload.url}, {"key", upload.key}, {"content_type", upload.content_type}});
}

Response create_document(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const json body = http::json_object_body(req);
  auto title = text_field(body, "title", 200, kTitleNotText, kTitleTooLong);
  if (!title || title->empty()) throw ApiError{400, kNoTitle};
  const auto folder = non_empty(text_field(body, "folder", 100, kFolderNotText, kFolderTooLong));
  // The last argument turns trimming off, so tags keep their outer blanks. A folder made only of
  // blanks is trimmed to empty and stored as NULL.
  const auto tags = non_empty(text_field(body, "tags", 300, kTagsNotText, kTagsTooLong, false));
  const std::string key = media_key_of(body);
  const std::string file_name = file_name_of(body);

  std::int64_t id = 0;
  // One reading of the clock serves the claim's caller, the document, its first version and the
  // audit entry, so the three records carry the same time.
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    // Claimed before anything is inserted: a refused key throws while there is still no document
    // row.
    claim_upload(ctx, m.project_id, key);
    id = ctx.db
             .query_one(
                 "INSERT INTO documents (project_id, title, folder, tags, created_by, created_at) "
                 "VALUES (?, ?, ?, ?, ?, ?) RETURNING id",
                 {m.project_id, *title, value_of(folder), value_of(tags), who.user_id, now})
             ->integer("id");
    // The document is new, so its counter is too. For id 42 the counter is "document:42" and the
    // first number is 1; add_version continues the same counter with 2.
    const std::int64_t no = next_number(ctx.db, "document:" + std::to_string(id));
    ctx.db.exec(
        "INSERT INTO document_versions (document_id, version_no, media_key, file_name, note, created_by, created_at) "
        "VALUES (?, ?, ?, ?, NULL, ?, ?)",
        {id, no, key, file_name, who.user_id, now});
    ctx.recorder.record({m.project_id, who.user_id, "document.create", "document", std::to_string(id), nullptr,
                         json{{"title", *title}, {"file_name", file_name}}},
                        now);
  });
  // Read back after the commit, so the answer is built from stored values by the same code as
  // get_document.
  auto d = ctx.db.query_one("SELECT id, title, folder, tags, created_at FROM documents WHERE id = ?", {id});
  return http::json(with_versions(ctx, *d), 201);
}

Response add_version(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  // Loaded before the body is parsed, so an unknown document answers 404 even when the body is
  // also bad.
  const store::Row d = load_document(ctx, m.project_id, req.param("documentId"));
  const json body = http::json_object_body(req);
  const std::string key = media_key_of(body);
  const std::string file_name = file_name_of(body);
  const auto note = non_empty(text_field(body, "note", 1000, kNoteNotText, kNoteTooLong));

  const std::int64_t doc_id = d.integer("id");
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t version_id = 0;
  std::int64_t no = 0;
  ctx.db.transaction([&] {
    // The counter first: a second adder waits here until this one commits.
    no = next_number(ctx.db, "document:" + std::to_string(doc_id));
    // The number is already drawn here, so a refused claim has to leave by throwing; returning
    // normally would commit the counter without a version.
    claim_upload(ctx, m.project_id, key);
    version_id = ctx.db
                     .query_one(
                         "INSERT INTO document_versions (document_id, version_no, media_key, file_name, note, "
                         "created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING id",
                         {doc_id, no, key, file_name, value_of(note), who.user_id, now})
                     ->integer("id");
    ctx.recorder.record({m.project_id, who.user_id, "document.add_version", "document", std::to_string(doc_id),
                         nullptr, json{{"version_no", no}, {"file_name", file_name}}},
                        now);
  });
  // Only the new version is returned, unlike create_document, which answers with the document and
  // its versions.
  auto v = ctx.db.query_one("SELECT id, version_no, file_name, note, created_at FROM document_versions WHERE id = ?",
                            {version_id});
  return http::json(version_json(*v), 201);
}

Response version_url(AppContext& ctx, objects::ObjectStore& store, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const store::Row d = load_document(ctx, m.project_id, req.param("documentId"));
  const std::int64_t vid = path_id(req.param("versionId"), kNoVersion);
  // Matching on the document as well as the id keeps a version of some other document from being
  // served through this path.
  auto v = ctx.db.query_one("SELECT media_key, file_name FROM document_versions WHERE id = ? AND document_id = ?",
                            {vid, d.integer("id")});
  // An unknown version and one whose object is not stored get the same 404. The test on v comes
  // first because the second half reads from it.
  if (!v || !objects::is_stored(ctx.db, m.project_id, v->text("media_key"), kPurpose))
    throw ApiError{404, kNoVersion};
  // The recorded file name goes along with the key, since the key is what locates the object and
  // the name is what the user gave.
  auto url = store.read_url(v->text("media_key"), v->text("file_name"));
  if (!url) throw ApiError{404, kNoVersion};
  return http::json({{"url", *url}});
}

}  // namespace

void register_document_routes(http::Router& router, AppContext& ctx, objects::ObjectStore& store) {
  // The handlers capture plain pointers, so the context and the object store must outlive the
  // router.
  AppContext* c = &ctx;
  objects::ObjectStore* s = &store;
  const std::string base = "/api/v1/projects/{projectId}/documents";
  router.add("GET", base, [c](const Request& r) { return list_documents(*c, r); });
  router.add("POST", base, [c](const Request& r) { return create_document(*c, r); });
  router.add("POST", base + "/presign", [c, s](const Request& r) { return presign(*c, *s, r); });
  router.add("GET", base + "/{documentId}", [c](const Request& r) { return get_document(*c, r); });
  router.add("POST", base + "/{documentId}/versions", [c](const Request& r) { return add_version(*c, r); });
  router.add("GET", base + "/{documentId}/versions/{versionId}/url",
             [c, s](const Request& r) { return version_url(*c, *s, r); });
}

}  // namespace sv::office
