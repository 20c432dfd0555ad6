/*
 * Takes a project's price enquiries from draft to decision. create stores an enquiry with its
 * offers as a draft, send moves it to sent, and decide ends it as decided or rejected; no handler
 * moves it back. An offer's file takes a path of its own: presign issues an upload and its key,
 * create claims that key for the offer, and item_url later hands out a link to read it. Each
 * handler checks the user and the project membership first, and load confines an enquiry to that
 * project. Changes and their audit records share a transaction, after which the answer is read
 * afresh.
 */
#include "quotations/routes.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "office/common.hpp"
#include "projects/access.hpp"
#include "sync/validators.hpp"

namespace sv::quotations {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kKey = "quotation.read";
// Ties a file key to enquiries: presign issues under this purpose, and the later is_stored and
// claim calls ask with the same one, so they must stay equal.
constexpr const char* kPurpose = "quotation";
// Below 2^53, about 9 × 10^15, so an amount that arrives as a floating-point number is still exact
// to the rial.
constexpr std::int64_t kMaxAmount = 1'000'000'000'000'000;  // 10^15 rials

// Several of these texts state a limit that is written again as a number at its check, such as 200
// for the title or 1000 for a note. Change both together.
constexpr const char* kNoQuotation = "استعلام پیدا نشد";
constexpr const char* kNoItem = "پیشنهاد پیدا نشد";
constexpr const char* kNoFile = "این پیشنهاد پیش‌فاکتور ندارد";
constexpr const char* kNoTitle = "موضوع را وارد کنید";
constexpr const char* kTitleNotText = "موضوع باید متن باشد";
constexpr const char* kTitleTooLong = "موضوع حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kDescNotText = "شرح باید متن باشد";
constexpr const char* kDescTooLong = "شرح حداکثر ۲۰۰۰ نویسه باشد";
constexpr const char* kBadKind = "نوع استعلام باید purchase یا contractor باشد";
constexpr const char* kBadNeededBy = "مهلت باید روزی به شکل YYYY-MM-DD باشد";
constexpr const char* kFewItems = "برای استعلام حداقل دو پیشنهاد لازم است";
constexpr const char* kItemNotObject = "هر پیشنهاد باید یک شیء JSON باشد";
constexpr const char* kNoVendor = "نام فروشنده یا پیمانکار را وارد کنید";
constexpr const char* kVendorNotText = "نام فروشنده باید متن باشد";
constexpr const char* kVendorTooLong = "نام فروشنده حداکثر ۱۲۰ نویسه باشد";
constexpr const char* kPhoneNotText = "تلفن باید متن باشد";
constexpr const char* kPhoneTooLong = "تلفن حداکثر ۴۰ نویسه باشد";
constexpr const char* kNoteNotText = "توضیح باید متن باشد";
constexpr const char* kNoteTooLong = "توضیح حداکثر ۱۰۰۰ نویسه باشد";
constexpr const char* kBadAmount = "مبلغ باید عددی صحیح از صفر تا ۱۰ به توان ۱۵ ریال باشد";
constexpr const char* kBadDays = "زمان تحویل باید عددی صحیح و نامنفی باشد";
constexpr const char* kKeyNotText = "کلید فایل باید متن باشد";
constexpr const char* kUnknownFile = "فایلِ پیش‌فاکتور پیدا نشد یا هنوز بارگذاری نشده است";
constexpr const char* kUsedFile = "این فایل پیش از این در استعلام دیگری ثبت شده است";
constexpr const char* kFileNameNotText = "نام فایل باید متن باشد";
constexpr const char* kFileNameTooLong = "نام فایل حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kNoFileName = "نام فایل لازم است";
constexpr const char* kBadSize = "حجم فایل نامعتبر است";
constexpr const char* kTooLarge = "حجم فایل حداکثر ۵۰ مگابایت باشد";
constexpr const char* kNotDraft = "فقط استعلامِ پیش‌نویس برای تصمیم‌گیری ارسال می‌شود";
constexpr const char* kNotSent = "فقط برای استعلامِ در انتظار تصمیم می‌توان تصمیم گرفت";
constexpr const char* kBadAction = "تصمیم باید select یا reject باشد";
constexpr const char* kBadSelection = "پیشنهادِ انتخاب‌شده از این استعلام نیست";
constexpr const char* kRejectNote = "برای رد کردن همهٔ پیشنهادها دلیل را بنویسید";
constexpr const char* kDecisionNoteTooLong = "یادداشتِ تصمیم حداکثر ۱۰۰۰ نویسه باشد";
constexpr const char* kBadFilter = "وضعیت نامعتبر است";

// One offer after its checks and before its insert. Unset optionals are stored as NULL, and
// file_name is set only together with media_key.
struct Item {
  std::string vendor_name;
  std::optional<std::string> vendor_phone, note, media_key, file_name;
  std::int64_t amount = 0;
  std::optional<std::int64_t> delivery_days;
};

store::Value value_of(const std::optional<std::string>& s) { return s ? store::Value(*s) : store::Value(nullptr); }
store::Value value_of(const std::optional<std::int64_t>& v) { return v ? store::Value(*v) : store::Value(nullptr); }

// Makes empty text the same as text not given, so the column holds NULL and the answer shows null
// instead of "".
std::optional<std::string> non_empty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

// A whole number from 0 to max, sent as an integer or as a number without a fraction.
std::optional<std::int64_t> whole(const json& v, std::int64_t max) {
  // Compared as unsigned before converting: a number such as 2^63 doesn't fit a signed 64-bit
  // integer and could otherwise turn negative and slip under max.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) return std::nullopt;
    return v.get<std::int64_t>();
  }
  // is_number_integer is also true for unsigned values, so this branch has to come after the
  // unsigned one. Negative numbers arrive here and are refused.
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || n > max) return std::nullopt;
    return n;
  }
  // 1500.0 equals its floor and gives 1500, while 1500.5 has the floor 1500 and is refused.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < 0 || d > static_cast<double>(max) || std::floor(d) != d) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  // Text, booleans and null end here, so "1500" in quotes is not taken as a number.
  return std::nullopt;
}

// Turns one element of "items" into an Item, throwing a 400 at the first field that fails. It
// touches no database; whether the file key is usable is checked later, in create's transaction.
Item read_item(const json& o) {
  if (!o.is_object()) throw ApiError{400, kItemNotObject};
  Item it;
  auto vendor = office::text_field(o, "vendor_name", 120, kVendorNotText, kVendorTooLong);
  if (!vendor || vendor->empty()) throw ApiError{400, kNoVendor};
  it.vendor_name = *vendor;
  it.vendor_phone = non_empty(office::text_field(o, "vendor_phone", 40, kPhoneNotText, kPhoneTooLong));
  it.note = non_empty(office::text_field(o, "note", 1000, kNoteNotText, kNoteTooLong));
  // The amount is required, and 0 is a valid one; a missing or null amount is refused, unlike
  // delivery_days below.
  auto a = o.find("amount");
  if (a == o.end()) throw ApiError{400, kBadAmount};
  auto amount = whole(*a, kMaxAmount);
  if (!amount) throw ApiError{400, kBadAmount};
  it.amount = *amount;
  // Missing or null means no delivery time was given. Anything else must be a whole number up to
  // 100000, so a wrong value is reported and not silently dropped.
  if (auto d = o.find("delivery_days"); d != o.end() && !d->is_null()) {
    it.delivery_days = whole(*d, 100000);
    if (!it.delivery_days) throw ApiError{400, kBadDays};
  }
  it.media_key = non_empty(office::text_field(o, "media_key", 100, kKeyNotText, kKeyNotText));
  if (it.media_key) {
    // The name is required with a key because item_url derives the file's type from it. A
    // file_name sent without a media_key is ignored.
    it.file_name = non_empty(office::text_field(o, "file_name", 200, kFileNameNotText, kFileNameTooLong));
    if (!it.file_name) throw ApiError{400, kNoFileName};
  }
  return it;
}

json opt_text(const store::Row& r, const char* c) { return r.is_null(c) ? json(nullptr) : json(r.text(c)); }

// Callers append their own WHERE. The subqueries summarise the offers without loading them: offers
// of 900 and 1200 give item_count 2, min_amount 900 and max_amount 1200. With no offers the count
// is 0 and both amounts are NULL.
constexpr const char* kSelect =
    "SELECT q.id, q.title, q.description, q.kind, q.status, q.needed_by, q.selected_item_id, q.decision_note, "
    "q.decided_at, q.created_at, (SELECT COUNT(*) FROM quotation_items i WHERE i.quotation_id = q.id) AS item_count, "
    "(SELECT MIN(i.amount) FROM quotation_items i WHERE i.quotation_id = q.id) AS min_amount, "
    "(SELECT MAX(i.amount) FROM quotation_items i WHERE i.quotation_id = q.id) AS max_amount FROM quotations q";

// Needs a row read through kSelect, because the count and amounts exist only as its aliases. Ids
// go out as text, amounts as numbers.
json quotation_json(const store::Row& r) {
  return {{"id", std::to_string(r.integer("id"))},
          {"title", r.text("title")},
          {"description", opt_text(r, "description")},
          {"kind", r.text("kind")},
          {"status", r.text("status")},
          {"needed_by", opt_text(r, "needed_by")},
          {"item_count", r.integer("item_count")},
          {"min_amount", r.is_null("min_amount") ? json(nullptr) : json(r.integer("min_amount"))},
          {"max_amount", r.is_null("max_amount") ? json(nullptr) : json(r.integer("max_amount"))},
          {"selected_item_id",
           r.is_null("selected_item_id") ? json(nullptr) : json(std::to_string(r.integer("selected_item_id")))},
          {"decision_note", opt_text(r, "decision_note")},
          {"decided_at", office::stamp(r, "decided_at")},
          {"created_at", iso_utc(r.integer("created_at"))}};
}

// The project id is part of the query, so an enquiry of another project gets the same 404 as one
// that doesn't exist. Handlers rely on this before using the id on its own in later statements.
store::Row load(AppContext& ctx, std::int64_t project_id, const std::string& text) {
  const std::int64_t id = office::path_id(text, kNoQuotation);
  auto row = ctx.db.query_one(std::string(kSelect) + " WHERE q.id = ? AND q.project_id = ?", {id, project_id});
  if (!row) throw ApiError{404, kNoQuotation};
  return *row;
}

// Adds the offers to the summary, in the order create numbered them with seq.
json with_items(AppContext& ctx, std::int64_t project_id, const store::Row& q) {
  json out = quotation_json(q);
  json items = json::array();
  for (const auto& i : ctx.db.query(
           "SELECT id, vendor_name, vendor_phone, amount, delivery_days, note, media_key, file_name "
           "FROM quotation_items WHERE quotation_id = ? ORDER BY seq",
           {q.integer("id")})) {
    // Tests the same conditions as item_url, so an offer with a recorded key but no stored object
    // shows has_attachment false. The key itself is not part of the answer.
    const bool file = !i.is_null("media_key") && objects::is_stored(ctx.db, project_id, i.text("media_key"), kPurpose);
    items.push_back({{"id", std::to_string(i.integer("id"))},
                     {"vendor_name", i.text("vendor_name")},
                     {"vendor_phone", opt_text(i, "vendor_phone")},
                     {"amount", i.integer("amount")},
                     {"delivery_days", i.is_null("delivery_days") ? json(nullptr) : json(i.integer("delivery_days"))},
                     {"note", opt_text(i, "note")},
                     {"file_name", opt_text(i, "file_name")},
                     {"has_attachment", file}});
  }
  out["items"] = std::move(items);
  return out;
}

Response list(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  std::string sql = std::string(kSelect) + " WHERE q.project_id = ?";
  store::Params p{m.project_id};
  // A missing or empty status lists every enquiry of the project. Another value must be one of the
  // four known states, so a misspelt filter gives a 400 and not an empty list.
  if (auto st = req.query_value("status"); st && !st->empty()) {
    if (*st != "draft" && *st != "sent" && *st != "decided" && *st != "rejected") throw ApiError{400, kBadFilter};
    // The value is bound, not pasted into the SQL. Parameters must be pushed in the order of their
    // placeholders, project id first.
    sql += " AND q.status = ?";
    p.push_back(*st);
  }
  sql += " ORDER BY q.id DESC";
  json out = json::array();
  for (const auto& r : ctx.db.query(sql, p)) out.push_back(quotation_json(r));
  return http::json(out);
}

Response get(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  return http::json(with_items(ctx, m.project_id, load(ctx, m.project_id, req.param("quotationId"))));
}

// The stored type of an offer's file: PDFs and raster images keep theirs so they open in
// place; anything else is kept as bytes to download, never as a page or a script.
std::string offer_type(const std::string& file_name) {
  // attachment_type may give no type; that case and types outside the four, such as text/html or
  // image/svg+xml, both end as application/octet-stream.
  auto t = objects::attachment_type(file_name);
  if (t && (*t == "application/pdf" || *t == "image/png" || *t == "image/jpeg" || *t == "image/webp")) return *t;
  return "application/octet-stream";
}

// First step of attaching a file: the client uploads to the returned url, then passes the key as
// an offer's media_key to create. No offer is written here.
Response presign(AppContext& ctx, objects::ObjectStore& store, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const json body = http::json_object_body(req);
  auto name = office::text_field(body, "file_name", 200, kFileNameNotText, kFileNameTooLong);
  if (!name || name->empty()) throw ApiError{400, kNoFileName};
  auto it = body.find("size");
  if (it == body.end()) throw ApiError{400, kBadSize};
  // The range is left wide on purpose of the message: a whole number over the file limit should
  // reach the kTooLarge check below and not be reported as an invalid size.
  auto size = whole(*it, std::numeric_limits<std::int64_t>::max());
  if (!size || *size < 1) throw ApiError{400, kBadSize};
  if (*size > objects::kMaxFileBytes) throw ApiError{400, kTooLarge};
  store.sweep_unrecorded(m.project_id, kPurpose);
  // The type comes from the file name through offer_type, not from the client, and is returned as
  // content_type along with the key.
  auto upload = store.issue_upload(m.project_id, who.user_id, kPurpose, offer_type(*name), *size);
  return http::json({{"url", upload.url}, {"key", upload.key}, {"content_type", upload.content_type}});
}

// All fields and offers are checked before the transaction opens, so a malformed request writes
// nothing. Only the checks on file keys, which need the database, run inside it.
Response create(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const json body = http::json_object_body(req);
  auto title = office::text_field(body, "title", 200, kTitleNotText, kTitleTooLong);
  if (!title || title->empty()) throw ApiError{400, kNoTitle};
  const auto description = non_empty(office::text_field(body, "description", 2000, kDescNotText, kDescTooLong));
  std::string kind = "purchase";
  // A missing or empty kind keeps the default "purchase".
  if (auto k = office::text_field(body, "kind", 20, kBadKind, kBadKind); k && !k->empty()) {
    if (*k != "purchase" && *k != "contractor") throw ApiError{400, kBadKind};
    kind = *k;
  }
  const auto needed_by = non_empty(office::text_field(body, "needed_by", 10, kBadNeededBy, kBadNeededBy));
  if (needed_by && !sync::is_iso_day(*needed_by)) throw ApiError{400, kBadNeededBy};
  auto items_it = body.find("items");
  // An enquiry compares offers, so fewer than two are refused. No handler here adds or removes
  // offers later, which keeps the rule true after creation.
  if (items_it == body.end() || !items_it->is_array() || items_it->size() < 2) throw ApiError{400, kFewItems};
  std::vector<Item> items;
  for (const auto& o : *items_it) items.push_back(read_item(o));

  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    id = ctx.db
             .query_one(
                 "INSERT INTO quotations (project_id, title, description, kind, status, needed_by, created_by, "
                 "created_at) VALUES (?, ?, ?, ?, 'draft', ?, ?, ?) RETURNING id",
                 {m.project_id, *title, value_of(description), kind, value_of(needed_by), who.user_id, now})
             ->integer("id");
    std::int64_t seq = 0;
    for (const auto& it : items) {
      if (it.media_key) {
        // Only a file issued to this project for enquiries, and stored, may be named.
        if (!objects::is_stored(ctx.db, m.project_id, *it.media_key, kPurpose)) throw ApiError{400, kUnknownFile};
        // is_stored above only looks; claim takes the key for this enquiry, and a false result
        // means it is already in use. It belongs in the same transaction as the offer's insert, so
        // that the claim and the row naming the key stand or fall together.
        if (!objects::claim(ctx.db, m.project_id, *it.media_key, kPurpose, now)) throw ApiError{409, kUsedFile};
      }
      // seq is raised before use, so the offers are numbered 1, 2, 3 in the order of the request.
      ctx.db.exec(
          "INSERT INTO quotation_items (quotation_id, seq, vendor_name, vendor_phone, amount, delivery_days, note, "
          "media_key, file_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {id, ++seq, it.vendor_name, value_of(it.vendor_phone), it.amount, value_of(it.delivery_days),
           value_of(it.note), value_of(it.media_key), value_of(it.file_name)});
    }
    ctx.recorder.record({m.project_id, who.user_id, "quotation.create", "quotation", std::to_string(id), nullptr,
                         json{{"title", *title}, {"items", items.size()}}},
                        now);
  });
  return http::json(with_items(ctx, m.project_id, load(ctx, m.project_id, std::to_string(id))), 201);
}

Response send(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    // The UPDATE below goes by id alone, so this load is what confirms the enquiry belongs to the
    // project; it also separates a 404 for an unknown enquiry from the 409 for one that is no
    // longer a draft.
    const store::Row q = load(ctx, m.project_id, req.param("quotationId"));
    id = q.integer("id");
    // The status in the WHERE: of two senders at once only one moves it.
    if (ctx.db.exec("UPDATE quotations SET status = 'sent' WHERE id = ? AND status = 'draft'", {id}) != 1)
      throw ApiError{409, kNotDraft};
    ctx.recorder.record({m.project_id, who.user_id, "quotation.send", "quotation", std::to_string(id),
                         json{{"status", "draft"}}, json{{"status", "sent"}}},
                        now);
  });
  return http::json(with_items(ctx, m.project_id, load(ctx, m.project_id, std::to_string(id))));
}

// Closes a sent enquiry, either with one of its offers selected or with all of them rejected. The
// form of the request is checked first; the state and the chosen offer are checked inside the
// transaction.
Response decide(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const json body = http::json_object_body(req);
  auto action = office::text_field(body, "action", 10, kBadAction, kBadAction);
  if (!action || (*action != "select" && *action != "reject")) throw ApiError{400, kBadAction};
  const auto note = non_empty(office::text_field(body, "note", 1000, kDecisionNoteTooLong, kDecisionNoteTooLong));
  // A note is optional when selecting but required when rejecting. An empty one has already become
  // unset through non_empty, so it doesn't count.
  if (*action == "reject" && !note) throw ApiError{400, kRejectNote};
  // Set only for "select", so from here on its presence alone tells the two outcomes apart. A
  // selected_item_id sent along with "reject" is not read.
  std::optional<std::int64_t> selected;
  if (*action == "select") {
    auto s = body.find("selected_item_id");
    if (s == body.end() || s->is_null()) throw ApiError{400, kBadSelection};
    selected = office::user_id_of(*s);  // an id as text or number
    if (!selected) throw ApiError{400, kBadSelection};
  }
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  ctx.db.transaction([&] {
    const store::Row q = load(ctx, m.project_id, req.param("quotationId"));
    id = q.integer("id");
    if (q.text("status") != "sent") throw ApiError{409, kNotSent};
    // The offer must belong to this very enquiry; the id of an offer in another enquiry gives a
    // 400.
    if (selected && !ctx.db.query_one("SELECT id FROM quotation_items WHERE id = ? AND quotation_id = ?", {*selected, id}))
      throw ApiError{400, kBadSelection};
    const std::string to = selected ? "decided" : "rejected";
    // The status is tested again in the WHERE although it was read above: if another decision got
    // in between, no row changes and the caller gets a 409 in place of overwriting it. On a
    // rejection selected_item_id is written as NULL.
    if (ctx.db.exec(
            "UPDATE quotations SET status = ?, selected_item_id = ?, decision_note = ?, decided_at = ?, decided_by = ? "
            "WHERE id = ? AND status = 'sent'",
            {to, value_of(selected), value_of(note), now, who.user_id, id}) != 1)
      throw ApiError{409, kNotSent};
    ctx.recorder.record({m.project_id, who.user_id, "quotation.decide", "quotation", std::to_string(id),
                         json{{"status", "sent"}},
                         json{{"status", to}, {"selected_item_id", selected ? json(std::to_string(*selected)) : json()},
                              {"note", note ? json(*note) : json()}}},
                        now);
  });
  return http::json(with_items(ctx, m.project_id, load(ctx, m.project_id, std::to_string(id))));
}

// Gives a link to read one offer's file. The checks narrow step by step, from project to enquiry
// to offer, so an item id under the wrong enquiry is a 404.
Response item_url(AppContext& ctx, objects::ObjectStore& store, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const store::Row q = load(ctx, m.project_id, req.param("quotationId"));
  const std::int64_t item = office::path_id(req.param("itemId"), kNoItem);
  auto i = ctx.db.query_one("SELECT media_key, file_name FROM quotation_items WHERE id = ? AND quotation_id = ?",
                            {item, q.integer("id")});
  if (!i) throw ApiError{404, kNoItem};
  if (i->is_null("media_key") || !objects::is_stored(ctx.db, m.project_id, i->text("media_key"), kPurpose))
    throw ApiError{404, kNoFile};
  // PDFs and pictures open in place; anything else downloads under its name.
  const std::string type = offer_type(i->text("file_name"));
  // The file name is passed on only for the download type; for types that open in place an empty
  // name goes instead.
  auto url = store.read_url(i->text("media_key"), type == "application/octet-stream" ? i->text("file_name") : "");
  if (!url) throw ApiError{404, kNoFile};
  return http::json({{"url", *url}});
}

}  // namespace

void register_routes(http::Router& router, AppContext& ctx, objects::ObjectStore& store) {
  // The handlers keep copies of these pointers, so both ctx and store must outlive the router.
  AppContext* c = &ctx;
  objects::ObjectStore* s = &store;
  const std::string base = "/api/v1/projects/{projectId}/quotations";
  router.add("GET", base, [c](const Request& r) { return list(*c, r); });
  router.add("POST", base, [c](const Request& r) { return create(*c, r); });
  // Can't be mistaken for an enquiry id: the route with a bare {quotationId} is registered for GET
  // only.
  router.add("POST", base + "/presign", [c, s](const Request& r) { return presign(*c, *s, r); });
  router.add("GET", base + "/{quotationId}", [c](const Request& r) { return get(*c, r); });
  router.add("POST", base + "/{quotationId}/send", [c](const Request& r) { return send(*c, r); });
  router.add("POST", base + "/{quotationId}/decide", [c](const Request& r) { return decide(*c, r); });
  router.add("GET", base + "/{quotationId}/items/{itemId}/url",
             [c, s](const Request& r) { return item_url(*c, *s, r); });
}

}  // namespace sv::quotations
