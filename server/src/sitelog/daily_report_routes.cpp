/*
 * Answers the daily report requests of a project. A handler resolves the caller, then works on the
 * single daily_reports row of the project and day. Compile fills the row's built part from synced
 * records, patch edits its typed texts and approve freezes it; each checks the row's state, writes
 * and audits inside one transaction, then answers from the row. A row must be compiled before it
 * can be patched, approved or exported. The status shown is worked out on reading from the stored
 * status, the day and the clock. Exports print the stored content, not the live records.
 */
#include "sitelog/daily_report_routes.hpp"

#include <array>
#include <cctype>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "projects/access.hpp"
#include "sitelog/daily_report.hpp"
#include "sitelog/persian_text.hpp"
#include "sitelog/report_pdf.hpp"
#include "sitelog/report_xlsx.hpp"
#include "sitelog/weather_fields.hpp"
#include "store/database.hpp"
#include "sync/validators.hpp"

namespace sv::sitelog {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kReadKey = "daily_report.read";
// Only approve_report asks for this key; the other handlers pass kReadKey.
constexpr const char* kApproveKey = "project.manage";

constexpr const char* kBadDay = "روز باید به شکل YYYY-MM-DD و روزی واقعی باشد";
constexpr const char* kNoReport = "برای این روز گزارشی ساخته نشده است";
constexpr const char* kBuildFirst = "ابتدا گزارش این روز را بسازید";
// The sentence spells out the three days in words, so it has to change together with
// kLockAfterDays.
constexpr const char* kLocked =
    "گزارش این روز قفل شده است: گزارش هر روز سه روز پس از پایان آن روز قفل می‌شود و دیگر تغییر نمی‌کند";
constexpr const char* kApprovedNoRebuild = "این گزارش تأیید شده است و دیگر از نو ساخته نمی‌شود";
constexpr const char* kApprovedNoEdit = "این گزارش تأیید شده است و متن‌هایش دیگر تغییر نمی‌کند";
constexpr const char* kAlreadyApproved = "این گزارش پیش‌تر تأیید شده است";

constexpr const char* kPdfType = "application/pdf";
constexpr const char* kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Lengths are counted by auth::utf8_length after trimming, and the limit itself is allowed: 200
// passes, 201 is refused.
constexpr std::size_t kMaxShortText = 200;
constexpr std::size_t kMaxLine = 500;
constexpr std::size_t kMaxLines = 100;

// What load selects. list_item, manual_of and document_of read columns by name, so a column they
// need must be listed here.
constexpr const char* kColumns =
    "id, report_date, status, summary_json, content_json, weather, temperature, site_status, next_day_json, "
    "decisions_json, visits_json";

// key serves as the field name in the PATCH body and as the column name, which for lists has
// "_json" added. label is how error messages name the field.
struct TextField {
  const char* key;
  const char* label;
};
// The order matters: patch_report binds the values by index to weather, temperature and
// site_status in its UPDATE.
constexpr std::array<TextField, 3> kTexts = {{
    {"weather", "وضعیت جوی"},
    {"temperature", "دمای هوا"},
    {"site_status", "وضعیت کارگاه"},
}};
// Also bound by index in patch_report, as next_day_json, decisions_json and visits_json.
constexpr std::array<TextField, 3> kLists = {{
    {"next_day", "اهم فعالیت‌های روز آتی"},
    {"decisions", "دستورات و تصمیمات مدیریتی / کارفرمایی"},
    {"visits", "بازدیدها و وقایع مهم"},
}};

std::string quoted(std::string_view label) { return "«" + std::string(label) + "»"; }

// Runs before the day reaches report_locked or build_report, since the day arithmetic behind the
// lock rule needs a valid "YYYY-MM-DD".
std::string require_day(const Request& req) {
  const std::string& day = req.param("day");
  if (!sync::is_iso_day(day)) throw ApiError{400, kBadDay};
  return day;
}

// Gives none when the day was never compiled. The writing handlers call it inside their
// transaction, so the state they check and the write that depends on it belong together.
std::optional<store::Row> load(store::Database& db, std::int64_t project_id, std::string_view day) {
  return db.query_one(std::string("SELECT ") + kColumns + " FROM daily_reports WHERE project_id = ? AND report_date = ?",
                      {project_id, std::string(day)});
}

// With exceptions turned off, malformed text comes back as a discarded value and is replaced by
// fallback. Valid JSON of another type is returned as it is, so callers still check the shape.
json parsed(const std::string& text, json fallback) {
  json j = json::parse(text, nullptr, false);
  return j.is_discarded() ? fallback : j;
}

// The status depends on now: a draft for 2024-08-01 shows "draft" through 2024-08-04 and "locked"
// from local midnight starting 2024-08-05, though its row has not changed. The id is sent as text.
json list_item(const store::Row& r, std::int64_t now) {
  const std::string day = r.text("report_date");
  json j{{"id", std::to_string(r.integer("id"))},
         {"report_date", day},
         {"status", report_status(r.text("status"), day, now)}};
  json summary = parsed(r.text("summary_json"), nullptr);
  // A summary that is not an object is left out of the answer instead of being sent as null.
  if (summary.is_object()) j["summary"] = std::move(summary);
  return j;
}

// Items that are not strings are skipped, and unreadable text gives no lines.
std::vector<std::string> stored_lines(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& item : parsed(text, json::array()))
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// The values follow the member order of ManualTexts. Neighbouring members share a type, so
// reordering them there would swap texts here without a compile error.
ManualTexts manual_of(const store::Row& r) {
  return {r.text("weather"),
          r.text("temperature"),
          r.text("site_status"),
          stored_lines(r.text("next_day_json")),
          stored_lines(r.text("decisions_json")),
          stored_lines(r.text("visits_json"))};
}

// Extends the list entry, so both answers show the same status and summary for a row. It needs a
// row from load, because the query of list_reports lacks the manual columns.
json detail(const store::Row& r, std::int64_t now) {
  json j = list_item(r, now);
  const ManualTexts m = manual_of(r);
  j["weather"] = m.weather;
  j["temperature"] = m.temperature;
  j["site_status"] = m.site_status;
  j["next_day"] = m.next_day;
  j["decisions"] = m.decisions;
  j["visits"] = m.visits;
  return j;
}

struct Caller {
  auth::CurrentUser who;
  projects::Membership member;
};

// The user is resolved first, as the membership check needs one. Handlers then use
// member.project_id in their queries, not the text from the path.
Caller caller(AppContext& ctx, const Request& req, std::string_view key) {
  auto who = auth::require_user(req, ctx);
  auto member = projects::require_member(ctx, who, req.param("projectId"), key);
  return {who, std::move(member)};
}

// Called within the transactions after the row is written, with the handler's own now, so the
// audit entry and the row's updated_at carry the same time.
void record(AppContext& ctx, const Caller& c, const char* action, std::int64_t report_id, json before, json after,
            std::int64_t now) {
  ctx.recorder.record({c.member.project_id, c.who.user_id, action, "daily_report", std::to_string(report_id),
                       std::move(before), std::move(after)},
                      now);
}

Response list_reports(AppContext& ctx, const Request& req) {
  const Caller c = caller(ctx, req, kReadKey);
  // Read once, so every entry's status is judged at the same instant even if midnight passes
  // during the loop.
  const std::int64_t now = ctx.clock.now_ms();
  json out = json::array();
  for (const auto& r : ctx.db.query("SELECT id, report_date, status, summary_json FROM daily_reports "
                                    "WHERE project_id = ? ORDER BY report_date DESC",
                                    {c.member.project_id}))
    out.push_back(list_item(r, now));
  return http::json(out);
}

Response get_report(AppContext& ctx, const Request& req) {
  const Caller c = caller(ctx, req, kReadKey);
  const std::string day = require_day(req);
  auto row = load(ctx.db, c.member.project_id, day);
  if (!row) throw ApiError{404, kNoReport};
  return http::json(detail(*row, ctx.clock.now_ms()));
}

// Creates the day's row or refreshes its built part. The answer has the same form as that of
// get_report.
Response compile_report(AppContext& ctx, const Request& req) {
  const Caller c = caller(ctx, req, kReadKey);
  const std::string day = require_day(req);
  // One reading serves the lock check, the timestamps, the audit entry and the status in the
  // answer, so they cannot disagree around midnight.
  const std::int64_t now = ctx.clock.now_ms();
  std::optional<store::Row> after;
  ctx.db.transaction([&] {
    auto row = load(ctx.db, c.member.project_id, day);
    // Checked before the lock, because report_locked looks only at the day: an old approved report
    // would otherwise be refused as locked.
    if (row && row->text("status") == "approved") throw ApiError{409, kApprovedNoRebuild};
    if (report_locked(day, now)) throw ApiError{409, kLocked};

    const BuiltReport built = build_report(ctx.db, c.member.project_id, day);
    const json summary = summary_json(built.figures);
    const std::string summary_text = summary.dump();
    const std::string content_text = to_json(built).dump();
    std::int64_t id = 0;
    // Stays null on a first compile, which tells a creation from a rebuild in the audit entry.
    json before = nullptr;
    if (row) {
      id = row->integer("id");
      before = {{"summary", parsed(row->text("summary_json"), nullptr)}};
      // Only the built part is replaced. The typed texts are not named here, so they survive a
      // rebuild.
      ctx.db.exec(
          "UPDATE daily_reports SET summary_json = ?, content_json = ?, compiled_by = ?, compiled_at = ?, "
          "updated_at = ? WHERE id = ?",
          {summary_text, content_text, c.who.user_id, now, now, id});
    } else {
      // status and the manual columns are not named, so a new row takes the table's defaults for
      // them. RETURNING supplies the id that the audit entry needs.
      id = ctx.db
               .query_one(
                   "INSERT INTO daily_reports (project_id, report_date, summary_json, content_json, compiled_by, "
                   "compiled_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                   {c.member.project_id, day, summary_text, content_text, c.who.user_id, now, now, now})
               ->integer("id");
    }
    // The audit entry holds the summary only; the full content stays in the row.
    record(ctx, c, "daily_report.compile", id, std::move(before), {{"report_date", day}, {"summary", summary}}, now);
    // Filled on each path that does not throw, which the dereference after the transaction relies
    // on.
    after = load(ctx.db, c.member.project_id, day);
  });
  return http::json(detail(*after, now));
}

// A manual text as typed: trimmed; null is empty.
std::optional<std::string> given_text(const json& body, const TextField& f) {
  auto it = body.find(f.key);
  // A missing field means "leave as stored", unlike null, which clears it: {} gives none, while
  // {"weather": null} gives an empty text.
  if (it == body.end()) return std::nullopt;
  if (it->is_null()) return std::string();
  if (!it->is_string()) throw ApiError{400, quoted(f.label) + " باید متن باشد"};
  // Trimmed before it is measured, so surrounding blanks do not count towards the limit.
  std::string v = auth::trim(it->get_ref<const std::string&>());
  if (auth::utf8_length(v) > kMaxShortText)
    throw ApiError{400, quoted(f.label) + " حداکثر " + sync::persian_number(kMaxShortText) + " نویسه باشد"};
  return v;
}

// A manual list: each line trimmed, empty ones dropped; null is none.
std::optional<std::vector<std::string>> given_lines(const json& body, const TextField& f) {
  auto it = body.find(f.key);
  // None keeps the stored list, whereas null or [] gives an empty list that replaces it.
  if (it == body.end()) return std::nullopt;
  std::vector<std::string> out;
  if (it->is_null()) return out;
  const std::string not_list = quoted(f.label) + " باید فهرستی از متن‌ها باشد";
  if (!it->is_array()) throw ApiError{400, not_list};
  for (const auto& item : *it) {
    // A null item is dropped like a blank line; an item of another non-text type refuses the whole
    // request.
    if (item.is_null()) continue;
    if (!item.is_string()) throw ApiError{400, not_list};
    std::string line = auth::trim(item.get_ref<const std::string&>());
    if (line.empty()) continue;
    if (auth::utf8_length(line) > kMaxLine)
      throw ApiError{400, "هر سطر " + quoted(f.label) + " حداکثر " + sync::persian_number(kMaxLine) + " نویسه باشد"};
    out.push_back(std::move(line));
  }
  // Counted after blank lines are dropped: 120 items with 30 blanks leave 90 and pass.
  if (out.size() > kMaxLines)
    throw ApiError{400, quoted(f.label) + " حداکثر " + sync::persian_number(kMaxLines) + " سطر باشد"};
  return out;
}

// Changes only the fields that are sent and differ from the stored ones. The body is checked
// before the transaction opens, so a bad field is reported ahead of a missing, approved or locked
// report.
Response patch_report(AppContext& ctx, const Request& req) {
  const Caller c = caller(ctx, req, kReadKey);
  const std::string day = require_day(req);
  const json body = http::json_object_body(req);
  // Checked whole before anything is written.
  std::array<std::optional<std::string>, kTexts.size()> texts;
  for (std::size_t i = 0; i < kTexts.size(); ++i) texts[i] = given_text(body, kTexts[i]);
  std::array<std::optional<std::vector<std::string>>, kLists.size()> lists;
  for (std::size_t i = 0; i < kLists.size(); ++i) lists[i] = given_lines(body, kLists[i]);

  const std::int64_t now = ctx.clock.now_ms();
  std::optional<store::Row> after;
  ctx.db.transaction([&] {
    auto row = load(ctx.db, c.member.project_id, day);
    if (!row) throw ApiError{404, kBuildFirst};
    if (row->text("status") == "approved") throw ApiError{409, kApprovedNoEdit};
    if (report_locked(day, now)) throw ApiError{409, kLocked};

    // Both hold just the fields that differ, under the same keys, so the audit entry shows old and
    // new values side by side.
    json before = json::object(), changed = json::object();
    std::array<std::string, kTexts.size()> text_values;
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
      // Starts from the stored value and is overwritten only by a differing one, because the
      // UPDATE below writes all the manual columns.
      text_values[i] = row->text(kTexts[i].key);
      if (texts[i] && *texts[i] != text_values[i]) {
        before[kTexts[i].key] = text_values[i];
        changed[kTexts[i].key] = *texts[i];
        text_values[i] = *texts[i];
      }
    }
    std::array<std::string, kLists.size()> list_values;
    for (std::size_t i = 0; i < kLists.size(); ++i) {
      const std::string column = std::string(kLists[i].key) + "_json";
      // Compared as JSON values, so spacing in the stored text makes no difference but a new order
      // of lines counts as a change.
      json old_list = parsed(row->text(column), json::array());
      json new_list = lists[i] ? json(*lists[i]) : old_list;
      if (new_list != old_list) {
        before[kLists[i].key] = old_list;
        changed[kLists[i].key] = new_list;
      }
      list_values[i] = new_list.dump();
    }
    // Nothing differs, so there is no write, no new updated_at and no audit entry. Sending " clear
    // " over a stored "clear" ends here, since the text was trimmed. The loaded row itself becomes
    // the answer.
    if (changed.empty()) {
      after = std::move(row);
      return;
    }
    // The placeholders follow the order of kTexts and then kLists.
    ctx.db.exec(
        "UPDATE daily_reports SET weather = ?, temperature = ?, site_status = ?, next_day_json = ?, "
        "decisions_json = ?, visits_json = ?, updated_at = ? WHERE id = ?",
        {text_values[0], text_values[1], text_values[2], list_values[0], list_values[1], list_values[2], now,
         row->integer("id")});
    record(ctx, c, "daily_report.update", row->integer("id"), std::move(before), std::move(changed), now);
    after = load(ctx.db, c.member.project_id, day);
  });
  return http::json(detail(*after, now));
}

// Turns a draft into an approved report. That is what keeps it from showing as "locked" later, as
// report_status lets a stored "approved" win over the day.
Response approve_report(AppContext& ctx, const Request& req) {
  const Caller c = caller(ctx, req, kApproveKey);
  const std::string day = require_day(req);
  const std::int64_t now = ctx.clock.now_ms();
  std::optional<store::Row> after;
  ctx.db.transaction([&] {
    auto row = load(ctx.db, c.member.project_id, day);
    if (!row) throw ApiError{404, kNoReport};
    // Comes before the lock check so that a second approval of an old day gets its own message.
    if (row->text("status") == "approved") throw ApiError{409, kAlreadyApproved};
    // A draft past its window is refused too, so a day not approved in time stays "locked".
    if (report_locked(day, now)) throw ApiError{409, kLocked};
    // The built part is what was compiled last; from here on nothing rewrites it.
    ctx.db.exec("UPDATE daily_reports SET status = 'approved', approved_by = ?, approved_at = ?, updated_at = ? "
                "WHERE id = ?",
                {c.who.user_id, now, now, row->integer("id")});
    record(ctx, c, "daily_report.approve", row->integer("id"), {{"status", "draft"}},
           {{"status", "approved"}, {"report_date", day}}, now);
    after = load(ctx.db, c.member.project_id, day);
  });
  return http::json(detail(*after, now));
}

// Builds the printable document from a row returned by load. Records synced after the last compile
// do not appear until the day is compiled again.
ReportDocument document_of(AppContext& ctx, objects::ObjectStore& store, std::int64_t project_id,
                           const store::Row& row) {
  const std::string day = row.text("report_date");
  const BuiltReport built = built_from_json(parsed(row.text("content_json"), json::object()));
  // Stays empty if the project row is not found. The header is read from the project at export
  // time and is not part of the stored content.
  ReportHeader header;
  if (auto p = ctx.db.query_one(
          "SELECT name, client_name, manager_name, contract_no, work_hours FROM projects WHERE id = ?", {project_id}))
    header = {p->text("name"), p->text("client_name"), p->text("manager_name"), p->text("contract_no"),
              p->text("work_hours")};
  ReportDocument doc =
      to_document(built, manual_of(row), header, day, report_status(row.text("status"), day, ctx.clock.now_ms()));
  // Must follow to_document and be given the same built: doc holds what is printed, while the keys
  // for reading the bytes are kept in built.
  fill_photo_bytes(doc, built, ctx.db, project_id, store.dir());
  return doc;
}

// attr-char of RFC 5987 stays; every other byte is percent-encoded.
std::string ext_value(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kAttrMarks = "!#$&+-.^_`|~";
  std::string out = "UTF-8''";
  // Taken as unsigned, because a negative char would break both the isalnum call and the index
  // into kHex.
  for (unsigned char ch : s) {
    const bool plain =
        (ch < 0x80 && std::isalnum(ch)) || kAttrMarks.find(static_cast<char>(ch)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(ch);
    } else {
      // One byte becomes three characters, high half first: the letter گ is the bytes DA AF in
      // UTF-8 and comes out as %DA%AF.
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

// The section name with dashes, then the Jalali day: گزارش-روزانه-۱۴۰۳-۰۵-۱۲.pdf.
std::string content_disposition(std::string_view day, std::string_view ext) {
  // The plain ASCII name goes first, for clients that do not read filename*. It stands alone when
  // the day has no Jalali form.
  std::string value = "attachment; filename=\"daily-report-" + std::string(day) + "." + std::string(ext) + "\"";
  std::string jalali = jalali_from_iso(day);
  if (!jalali.empty()) {
    // A slash would read as a folder separator in a file name. Each search resumes where the last
    // slash was, which is a dash by then.
    for (std::size_t at = jalali.find('/'); at != std::string::npos; at = jalali.find('/', at)) jalali[at] = '-';
    value += "; filename*=" + ext_value("گزارش-روزانه-" + jalali + "." + std::string(ext));
  }
  return value;
}

enum class Format { Pdf, Xlsx };

// Exports a report in any status; the document carries the status, so a draft can be printed as
// one.
Response export_report(AppContext& ctx, objects::ObjectStore& store, const Request& req, Format format) {
  const Caller c = caller(ctx, req, kReadKey);
  const std::string day = require_day(req);
  auto row = load(ctx.db, c.member.project_id, day);
  if (!row) throw ApiError{404, kNoReport};
  const ReportDocument doc = document_of(ctx, store, c.member.project_id, *row);
  Response res;
  const bool pdf = format == Format::Pdf;
  res.body = pdf ? render_report_pdf(doc) : render_report_xlsx(doc);
  res.content_type = pdf ? kPdfType : kXlsxType;
  res.set_header("Content-Disposition", content_disposition(day, pdf ? "pdf" : "xlsx"));
  // The same address gives other bytes after a recompile or an edit, so no cache should keep a
  // copy.
  res.set_header("Cache-Control", "no-store");
  return res;
}

// Only suggests values: nothing is stored until the client sends the texts through PATCH.
Response weather_fields(AppContext& ctx, const Request& req) {
  const Caller c = caller(ctx, req, kReadKey);
  std::string day = req.query_value("day").value_or("");
  // A missing or empty day means today in the project's local time, not in UTC.
  if (day.empty()) day = local_day(ctx.clock.now_ms());
  if (!sync::is_iso_day(day)) throw ApiError{400, kBadDay};
  auto site = site_location(ctx.db, c.member.project_id);
  // Without a site location or a configured weather address the answer is the empty set of fields,
  // not an error.
  if (!site || ctx.settings.weather_url.empty()) return http::json(to_json(WeatherFields{}));
  return http::json(to_json(report_fields(ctx.settings.weather_url, *site, day)));
}

}  // namespace

void register_daily_report_routes(http::Router& router, AppContext& ctx, objects::ObjectStore& store) {
  // The handlers keep these pointers, so ctx, like the store, must outlive the router.
  AppContext* c = &ctx;
  objects::ObjectStore* s = &store;
  const std::string base = "/api/v1/projects/{projectId}";
  router.add("GET", base + "/daily-reports", [c](const Request& req) { return list_reports(*c, req); });
  router.add("GET", base + "/daily-reports/{day}", [c](const Request& req) { return get_report(*c, req); });
  router.add("PATCH", base + "/daily-reports/{day}", [c](const Request& req) { return patch_report(*c, req); });
  router.add("POST", base + "/daily-reports/{day}/compile", [c](const Request& req) { return compile_report(*c, req); });
  router.add("POST", base + "/daily-reports/{day}/approve", [c](const Request& req) { return approve_report(*c, req); });
  // Exports take up to a second and the forecast service up to its time-out.
  http::RouteOptions heavy;
  heavy.heavy = true;
  router.add("GET", base + "/daily-reports/{day}/pdf",
             [c, s](const Request& req) { return export_report(*c, *s, req, Format::Pdf); }, heavy);
  router.add("GET", base + "/daily-reports/{day}/xlsx",
             [c, s](const Request& req) { return export_report(*c, *s, req, Format::Xlsx); }, heavy);
  router.add("GET", base + "/weather/report-fields", [c](const Request& req) { return weather_fields(*c, req); },
             heavy);
}

}  // namespace sv::sitelog
