/*
 * Lets a project define forms and collect answers to them. create_form passes the sent fields
 * through checked_form_fields and stores the cleaned result as JSON text; submit later parses that
 * text and hands it to checked_answers with the new data. The second check therefore relies on the
 * shape the first one produces: key, label, type and required on each field, plus options on a
 * select. Both build a new value instead of passing the input through, and only that new value is
 * stored.
 */
#include "office/forms.hpp"

#include <algorithm>
#include <cmath>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "office/common.hpp"
#include "projects/access.hpp"

namespace sv::office {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kNoForm = "فرم پیدا نشد";
constexpr const char* kNoName = "نام فرم لازم است";
constexpr const char* kNameNotText = "نام فرم باید متن باشد";
constexpr const char* kNameTooLong = "نام فرم حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kBadFields = "فرم باید ۱ تا ۱۰۰ فیلد داشته باشد";
constexpr const char* kNoData = "پاسخ‌ها باید در «data» به صورت یک شیء بیایند";
constexpr const char* kTooLarge = "پاسخ‌ها بیش از اندازه بزرگ است (حداکثر ۶۴ کیلوبایت)";

// These limits are also written out in the messages, so a change here needs the matching text
// changed as well.
constexpr std::size_t kMaxFields = 100;
constexpr std::size_t kMaxLabel = 200;
constexpr std::size_t kMaxOptions = 100;
constexpr std::size_t kMaxOption = 200;
constexpr std::size_t kMaxAnswer = 5000;
// Counted in bytes, 65536 of them, while the label, option and answer limits count characters.
constexpr std::size_t kMaxBody = 64 * 1024;

// checked_answers has branches of its own for number, checkbox and select, and treats the other
// types as plain text. A new type added here needs a decision there.
constexpr std::string_view kTypes[] = {"text", "number", "select", "checkbox", "date"};

// Positions are shown from 1 while keys count from 0: index 0 is "فیلد 1" with the key "f0".
std::string nth(std::size_t i) { return "فیلد " + std::to_string(i + 1); }

// Parses fields_json without a guard, which rests on create_form writing it with dump().
json form_json(const store::Row& r) {
  return {{"id", std::to_string(r.integer("id"))},
          {"name", r.text("name")},
          {"fields", json::parse(r.text("fields_json"))},
          {"created_at", iso_utc(r.integer("created_at"))}};
}

Response list_forms(AppContext& ctx, const Request& req) {
  auto who = auth::require_user(req, ctx);
  auto m = projects::require_member(ctx, who, req.param("projectId"), "form.read");
  json list = json::array();
  for (const auto& r : ctx.db.query(
           "SELECT id, name, fields_json, created_at FROM forms WHERE project_id = ? ORDER BY id DESC",
           {m.project_id}))
    list.push_back(form_json(r));
  return http::json(list);
}

Response create_form(AppContext& ctx, const Request& req) {
  auto who = auth::require_user(req, ctx);
  auto m = projects::require_member(ctx, who, req.param("projectId"), "form.read");
  const json body = http::json_object_body(req);
  const auto name = text_field(body, "name", 200, kNameNotText, kNameTooLong);
  if (!name || name->empty()) throw ApiError{400, kNoName};
  // Missing fields are passed on as null, which checked_form_fields refuses with the same message
  // as any other non-array.
  const json fields = checked_form_fields(body.contains("fields") ? body["fields"] : json(nullptr));
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    id = ctx.db
             .query_one(
                 "INSERT INTO forms (project_id, name, fields_json, created_by, created_at) VALUES (?, ?, ?, ?, ?) "
                 "RETURNING id",
                 {m.project_id, *name, fields.dump(), who.user_id, now})
             ->integer("id");
    // The audit entry keeps the number of fields, not the fields themselves.
    ctx.recorder.record({m.project_id, who.user_id, "form.create", "form", std::to_string(id), nullptr,
                         json{{"name", *name}, {"fields", fields.size()}}},
                        now);
  });
  return http::json(
      form_json(*ctx.db.query_one("SELECT id, name, fields_json, created_at FROM forms WHERE id = ?", {id})), 201);
}

// Reads the form within the member's project; another project's form is a 404. The submission
// queries filter by form id alone, so this has to run before them.
store::Row form_of(AppContext& ctx, const projects::Membership& m, const Request& req) {
  const std::int64_t id = path_id(req.param("formId"), kNoForm);
  auto row = ctx.db.query_one("SELECT id, name, fields_json, created_at FROM forms WHERE id = ? AND project_id = ?",
                              {id, m.project_id});
  if (!row) throw ApiError{404, kNoForm};
  return *row;
}

json submission_json(const store::Row& r) {
  return {{"id", std::to_string(r.integer("id"))},
          {"data", json::parse(r.text("data_json"))},
          {"created_at", iso_utc(r.integer("created_at"))}};
}

Response list_submissions(AppContext& ctx, const Request& req) {
  auto who = auth::require_user(req, ctx);
  auto m = projects::require_member(ctx, who, req.param("projectId"), "form.read");
  const store::Row form = form_of(ctx, m, req);
  json list = json::array();
  for (const auto& r : ctx.db.query(
           "SELECT id, data_json, created_at FROM form_submissions WHERE form_id = ? ORDER BY id DESC",
           {form.integer("id")}))
    list.push_back(submission_json(r));
  return http::json(list);
}

Response submit(AppContext& ctx, const Request& req) {
  auto who = auth::require_user(req, ctx);
  auto m = projects::require_member(ctx, who, req.param("projectId"), "form.read");
  const store::Row form = form_of(ctx, m, req);
  // Measured on the raw request before it is parsed, so an oversized body costs no parsing. The
  // whole body counts, not just "data".
  if (req.body.size() > kMaxBody) throw ApiError{400, kTooLarge};
  const json body = http::json_object_body(req);
  auto it = body.find("data");
  if (it == body.end() || !it->is_object()) throw ApiError{400, kNoData};
  // The answers are checked against the stored definition, never against anything about the fields
  // in the request.
  const json data = checked_answers(json::parse(form.text("fields_json")), *it);
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    id = ctx.db
             .query_one(
                 "INSERT INTO form_submissions (form_id, data_json, created_by, created_at) VALUES (?, ?, ?, ?) "
                 "RETURNING id",
                 {form.integer("id"), data.dump(), who.user_id, now})
             ->integer("id");
  });
  return http::json(
      submission_json(*ctx.db.query_one("SELECT id, data_json, created_at FROM form_submissions WHERE id = ?", {id})),
      201);
}

}  // namespace

// Builds each stored field from the known properties only, so extra properties in the input are
// dropped. The first problem found ends the check.
json checked_form_fields(const json& fields) {
  if (!fields.is_array() || fields.empty() || fields.size() > kMaxFields) throw ApiError{400, kBadFields};
  json out = json::array();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const json& f = fields[i];
    const std::string which = nth(i);
    if (!f.is_object()) throw ApiError{400, which + " نامعتبر است"};
    const std::string key = "f" + std::to_string(i);
    // The key must match the position: the third field has to carry "f2". This makes keys unique
    // within a form, which the lookup in checked_answers depends on.
    auto k = f.find("key");
    if (k == f.end() || !k->is_string() || k->get<std::string>() != key)
      throw ApiError{400, "کلید " + which + " باید «" + key + "» باشد"};
    // The two messages are temporaries; they live until the call has returned, which is long
    // enough for the pointers passed here.
    const auto label = text_field(f, "label", kMaxLabel, (which + ": عنوان باید متن باشد").c_str(),
                                  (which + ": عنوان حداکثر ۲۰۰ نویسه باشد").c_str());
    if (!label || label->empty()) throw ApiError{400, which + ": عنوان لازم است"};
    auto t = f.find("type");
    // A missing or non-text type becomes an empty string, which is not in kTypes and so fails the
    // test below.
    const std::string type = t != f.end() && t->is_string() ? t->get<std::string>() : "";
    if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes))
      throw ApiError{400, "«" + *label + "»: نوع فیلد نامعتبر است"};
    // An absent or null value means not required. Anything else must be a real boolean, so "true"
    // as text or 1 is refused.
    bool required = false;
    if (auto r = f.find("required"); r != f.end() && !r->is_null()) {
      if (!r->is_boolean()) throw ApiError{400, "«" + *label + "»: «الزامی» باید درست یا نادرست باشد"};
      required = r->get<bool>();
    }
    json field = {{"key", key}, {"label", *label}, {"type", type}, {"required", required}};
    auto o = f.find("options");
    // Null and an empty array both count as no options, so a text field may carry "options": []
    // and still pass.
    const bool has_options = o != f.end() && !o->is_null() && !(o->is_array() && o->empty());
    if (type == "select") {
      // The order matters: has_options guarantees that o points at something before it is
      // examined. Options given as text count as given and are then refused for not being an
      // array.
      if (!has_options || !o->is_array() || o->size() > kMaxOptions)
        throw ApiError{400, "«" + *label + "»: فیلد انتخابی ۱ تا ۱۰۰ گزینهٔ ناتهی لازم دارد"};
      json options = json::array();
      for (const auto& opt : *o) {
        if (!opt.is_string()) throw ApiError{400, "«" + *label + "»: گزینه‌ها باید متن باشند"};
        // The trimmed text is what gets stored, so " A " becomes "A" and an answer later has to be
        // exactly "A".
        const std::string text = auth::trim(opt.get<std::string>());
        if (text.empty()) throw ApiError{400, "«" + *label + "»: گزینهٔ خالی پذیرفته نیست"};
        if (auth::utf8_length(text) > kMaxOption) throw ApiError{400, "«" + *label + "»: هر گزینه حداکثر ۲۰۰ نویسه باشد"};
        options.push_back(text);
      }
      field["options"] = std::move(options);
    } else if (has_options) {
      throw ApiError{400, "«" + *label + "»: فقط فیلد انتخابی گزینه دارد"};
    }
    out.push_back(std::move(field));
  }
  return out;
}

// Walks the answers first and the required fields second. An answer of null fails for each type,
// so a client leaves a field blank by omitting it or, for the types sent as text, by sending an
// empty string.
json checked_answers(const json& fields, const json& data) {
  if (!data.is_object()) throw ApiError{400, kNoData};
  json out = json::object();
  for (const auto& [key, value] : data.items()) {
    const json* field = nullptr;
    for (const auto& f : fields)
      if (f["key"] == key) field = &f;
    // An unknown key is refused rather than ignored.
    if (!field) throw ApiError{400, "این فرم فیلدی با کلید «" + key + "» ندارد"};
    const std::string label = (*field)["label"];
    const std::string type = (*field)["type"];
    // Only builds the error; the throw stays at the call site.
    auto refuse = [&](const std::string& why) { return ApiError{400, "«" + label + "» " + why}; };
    if (type == "number") {
      if (!value.is_number() || !std::isfinite(value.get<double>())) throw refuse("باید عدد باشد");
    } else if (type == "checkbox") {
      if (!value.is_boolean()) throw refuse("باید بله یا خیر باشد");
    } else {
      if (!value.is_string()) throw refuse("باید متن باشد");
      const std::string& text = value.get_ref<const std::string&>();
      if (auth::utf8_length(text) > kMaxAnswer) throw refuse("حداکثر ۵۰۰۰ نویسه باشد");
      if (text.empty()) continue;  // an emptied answer is no answer
      if (type == "select") {
        const auto& options = (*field)["options"];
        // Compares whole JSON values, so the match is exact, including case and blanks. The empty
        // answer has already been skipped above, which lets a select be cleared.
        if (std::find(options.begin(), options.end(), value) == options.end()) throw refuse("باید یکی از گزینه‌ها باشد");
      }
    }
    out[key] = value;
  }
  // Looks in out rather than in data, so an emptied text counts as missing. A required checkbox
  // answered with false is present and passes.
  for (const auto& f : fields)
    if (f.value("required", false) && !out.contains(f["key"].get<std::string>()))
      throw ApiError{400, "«" + f["label"].get<std::string>() + "» الزامی است"};
  return out;
}

void register_form_routes(http::Router& router, AppContext& ctx) {
  // Captured by pointer in each handler, so the context must outlive the router.
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}/forms";
  router.add("GET", base, [c](const Request& r) { return list_forms(*c, r); });
  router.add("POST", base, [c](const Request& r) { return create_form(*c, r); });
  router.add("GET", base + "/{formId}/submissions", [c](const Request& r) { return list_submissions(*c, r); });
  router.add("POST", base + "/{formId}/submissions", [c](const Request& r) { return submit(*c, r); });
}

}  // namespace sv::office
