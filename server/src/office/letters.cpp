/*
 * Runs a project's internal letters from draft to sent: boxes, reading, threads, replies and
 * sending. Requests enter through caller_of, letters are loaded together with their recipients,
 * and may_read decides who sees them. A draft belongs to its author and can be edited or deleted;
 * sending gives it a number and fixes it. Because a send can land between a handler's first read
 * and its write, the changing handlers check the status again inside their transaction. Recipients
 * live in their own table, which holds both their order and the time each one first opened the
 * letter.
 */
#include "office/letters.hpp"

#include <algorithm>
#include <set>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "notifications/notifications.hpp"
#include "office/common.hpp"
#include "projects/access.hpp"
#include "sitelog/persian_text.hpp"

namespace sv::office {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kNoLetter = "نامه پیدا نشد";
constexpr const char* kBadBox = "صندوق نامه نامعتبر است";
constexpr const char* kNoArchive = "دسترسی به دفترِ مکاتبات را ندارید";
constexpr const char* kNoSubject = "موضوع لازم است";
constexpr const char* kSubjectNotText = "موضوع باید متن باشد";
constexpr const char* kSubjectTooLong = "موضوع حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kBodyNotText = "متن نامه باید متن باشد";
constexpr const char* kBodyTooLong = "متن نامه حداکثر ۲۰۰۰۰ نویسه باشد";
constexpr const char* kBadList = "گیرندگان باید فهرستی از شناسهٔ اعضا باشند";
constexpr const char* kTooMany = "یک نامه حداکثر ۱۰۰ گیرنده دارد";
constexpr const char* kNotMember = "هر گیرنده باید عضو فعال پروژه باشد";
constexpr const char* kBadReply = "نامه‌ای که به آن پاسخ می‌دهید پیدا نشد";
constexpr const char* kSentFixed = "نامهٔ ارسال‌شده قابل ویرایش یا حذف نیست";
constexpr const char* kAlreadySent = "این نامه پیش از این ارسال شده است";
constexpr const char* kNoRecipients = "برای ارسال، دست‌کم یک گیرنده انتخاب کنید";
constexpr const char* kNoWrite = "دسترسی نوشتن نامه را ندارید";

// Holds for to and cc together. kTooMany spells out the same number.
constexpr std::size_t kMaxRecipients = 100;

// The columns carry the prefix l, so a query using them must name the letters table l. The inbox
// query joins a second table, where bare names could be ambiguous.
constexpr const char* kLetterColumns =
    "l.id, l.no, l.subject, l.body, l.status, l.in_reply_to, l.created_by, l.created_at, l.updated_at, l.sent_at";

// One addressee of one letter. kind is "to" or "cc", and read_at stays none until that person
// opens the sent letter.
struct Recipient {
  std::int64_t user_id = 0;
  std::string kind;
  std::optional<std::int64_t> read_at;
};

// A letters row with its recipients in stored order. The row must hold the columns of
// kLetterColumns, because the accessors and letter_json read them.
struct Letter {
  store::Row row;
  std::vector<Recipient> recipients;

  std::int64_t id() const { return row.integer("id"); }
  std::int64_t author() const { return row.integer("created_by"); }
  bool sent() const { return row.text("status") == "sent"; }
  // The result points into this letter's own list, so it is valid only while the letter lives and
  // the list is unchanged.
  const Recipient* recipient(std::int64_t user) const {
    for (const auto& r : recipients)
      if (r.user_id == user) return &r;
    return nullptr;
  }
};

// Who may read a letter: the rule of every endpoint here.
bool may_read(const Letter& l, std::int64_t user, bool archive) {
  // For a draft the archive right makes no difference: only the author sees it.
  if (!l.sent()) return l.author() == user;
  return l.author() == user || l.recipient(user) || archive;
}

// Loads recipients in batches, so one statement has at most 500 placeholders: 1200 ids make
// statements of 500, 500 and 200. No ids means no query, and a letter without recipients has no
// entry in the map.
std::map<std::int64_t, std::vector<Recipient>> recipients_of(store::Database& db, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::vector<Recipient>> out;
  for (std::size_t from = 0; from < ids.size(); from += 500) {
    const std::size_t n = std::min<std::size_t>(500, ids.size() - from);
    std::string sql = "SELECT letter_id, user_id, kind, read_at FROM letter_recipients WHERE letter_id IN (";
    store::Params params;
    for (std::size_t i = 0; i < n; ++i) {
      // Only placeholders are joined into the text, "?, ?, ?" for three ids; the ids themselves
      // are bound as parameters.
      sql += i ? ", ?" : "?";
      params.push_back(ids[from + i]);
    }
    // position is the order in which write_recipients stored them, with to ahead of cc.
    sql += ") ORDER BY letter_id, position";
    for (const auto& r : db.query(sql, params))
      out[r.integer("letter_id")].push_back({r.integer("user_id"), r.text("kind"), r.opt_integer("read_at")});
  }
  return out;
}

std::vector<Letter> letters_of(store::Database& db, std::vector<store::Row> rows) {
  std::vector<std::int64_t> ids;
  for (const auto& r : rows) ids.push_back(r.integer("id"));
  auto recipients = recipients_of(db, ids);
  std::vector<Letter> out;
  for (auto& r : rows) {
    // Taken before the row is moved away in the next statement. Indexing the map then yields an
    // empty list for a letter without recipients.
    const std::int64_t id = r.integer("id");
    out.push_back({std::move(r), std::move(recipients[id])});
  }
  return out;
}

// Checks the project but not whether the caller may read the letter. A handler that takes an id
// from a request has to apply may_read itself or go through readable_letter.
std::optional<Letter> find_letter(store::Database& db, std::int64_t project_id, std::int64_t id) {
  auto rows = db.query(std::string("SELECT ") + kLetterColumns + " FROM letters l WHERE l.id = ? AND l.project_id = ?",
                       {id, project_id});
  if (rows.empty()) return std::nullopt;
  return std::move(letters_of(db, std::move(rows)).front());
}

// The letter of the path, when the caller may read it; else 404.
Letter readable_letter(AppContext& ctx, const projects::Membership& m, std::int64_t user, const Request& req) {
  const std::int64_t id = path_id(req.param("letterId"), kNoLetter);
  auto l = find_letter(ctx.db, m.project_id, id);
  // A letter the caller may not read gets the same 404 as one that does not exist.
  if (!l || !may_read(*l, user, m.has("letter.archive"))) throw ApiError{404, kNoLetter};
  return std::move(*l);
}

// Shapes a letter for one caller: "read" and "i_am_recipient" are about that person, while the
// read times of all recipients are included. The names come in by reference, so a list can use one
// lookup for all its letters.
json letter_json(const Letter& l, std::int64_t caller, Names& names) {
  json to = json::array(), cc = json::array();
  int unread = 0;
  for (const auto& r : l.recipients) {
    json item{{"user_id", std::to_string(r.user_id)},
              {"name", names.of(r.user_id)},
              {"read_at", r.read_at ? json(iso_utc(*r.read_at)) : json(nullptr)}};
    (r.kind == "cc" ? cc : to).push_back(std::move(item));
    if (!r.read_at) ++unread;
  }
  const Recipient* mine = l.recipient(caller);
  const auto& row = l.row;
  return {{"id", std::to_string(l.id())},
          {"no", row.is_null("no") ? json(nullptr) : json(row.integer("no"))},
          {"subject", row.text("subject")},
          {"body", row.is_null("body") ? json(nullptr) : json(row.text("body"))},
          {"status", row.text("status")},
          {"in_reply_to", row.is_null("in_reply_to") ? json(nullptr) : json(std::to_string(row.integer("in_reply_to")))},
          {"created_by", std::to_string(l.author())},
          {"sender_name", names.of(l.author())},
          {"to", std::move(to)},
          {"cc", std::move(cc)},
          {"sent_at", stamp(row, "sent_at")},
          {"created_at", iso_utc(row.integer("created_at"))},
          {"i_am_recipient", mine != nullptr},
          {"read", mine != nullptr && mine->read_at.has_value()},
          {"unread_recipients", l.sent() ? unread : 0}};
}

// to and cc as sent: lists of member ids. Each person once: someone in both stays in to.
struct Addressees {
  std::vector<std::int64_t> to, cc;
};

// Sets given to tell an absent or null list from an empty one; update_letter needs the difference.
// The size is checked before duplicates go, so 101 copies of one id are refused. Otherwise the
// first occurrence stays: [7, "7", 9] gives 7, 9.
std::vector<std::int64_t> id_list(const json& body, const char* key, bool& given) {
  std::vector<std::int64_t> out;
  auto it = body.find(key);
  given = it != body.end() && !it->is_null();
  if (!given) return out;
  if (!it->is_array()) throw ApiError{400, kBadList};
  if (it->size() > kMaxRecipients) throw ApiError{400, kTooMany};
  for (const auto& v : *it) {
    auto id = user_id_of(v);
    if (!id) throw ApiError{400, kBadList};
    if (std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
  }
  return out;
}

// Expects normalised lists, so a person named in both counts once. The limit is on the sum: 60 in
// to and 50 in cc make 110 and are refused, though each list passed id_list.
void check_members(AppContext& ctx, std::int64_t project_id, const Addressees& a) {
  if (a.to.size() + a.cc.size() > kMaxRecipients) throw ApiError{400, kTooMany};
  for (const auto* list : {&a.to, &a.cc})
    for (std::int64_t id : *list)
      if (!ctx.db.query_one("SELECT 1 AS ok FROM project_members WHERE project_id = ? AND user_id = ? AND status = 'active'",
                            {project_id, id}))
        throw ApiError{400, kNotMember};
}

// Drops from cc whoever is also in to: to 5, 7 with cc 7, 9 leaves cc 9. With the duplicates
// already removed by id_list, a letter has one row per person, so the inbox join returns it once.
Addressees normalised(Addressees a) {
  std::vector<std::int64_t> cc;
  for (std::int64_t id : a.cc)
    if (std::find(a.to.begin(), a.to.end(), id) == a.to.end()) cc.push_back(id);
  a.cc = std::move(cc);
  return a;
}

// Replaces the whole list, which also discards read times, so it is meant for drafts. Run it
// inside a transaction; otherwise a failure midway leaves a partial list. Positions run on across
// both kinds: two in to take 0 and 1, and cc starts at 2.
void write_recipients(store::Database& db, std::int64_t letter_id, const Addressees& a) {
  db.exec("DELETE FROM letter_recipients WHERE letter_id = ?", {letter_id});
  std::int64_t pos = 0;
  for (std::int64_t id : a.to)
    db.exec("INSERT INTO letter_recipients (letter_id, user_id, kind, position) VALUES (?, ?, 'to', ?)", {letter_id, id, pos++});
  for (std::int64_t id : a.cc)
    db.exec("INSERT INTO letter_recipients (letter_id, user_id, kind, position) VALUES (?, ?, 'cc', ?)", {letter_id, id, pos++});
}

std::string subject_of(const json& body) {
  auto s = text_field(body, "subject", 200, kSubjectNotText, kSubjectTooLong);
  if (!s || s->empty()) throw ApiError{400, kNoSubject};
  return *s;
}

// The text is kept untrimmed. Absent, null and empty all become NULL, which is how a PATCH clears
// the body.
store::Value body_of(const json& body) {
  auto b = text_field(body, "body", 20000, kBodyNotText, kBodyTooLong, false);
  if (!b || b->empty()) return nullptr;
  return *b;
}

// A reply and its draft need only letter.read (the page offers "پاسخ" to every reader);
// anything else letter.write.
void require_write(const projects::Membership& m, bool is_reply) {
  if (!is_reply && !m.has("letter.write")) throw ApiError{403, kNoWrite};
}

// Loads the letter again, so the answer shows what the handler has just written, such as the read
// time set by get_letter. It does no access check; the handler must have done that.
Response one_letter(AppContext& ctx, std::int64_t project_id, std::int64_t id, std::int64_t caller, int status = 200) {
  Names names(ctx.db, project_id);
  return http::json(letter_json(*find_letter(ctx.db, project_id, id), caller, names), status);
}

struct Caller {
  auth::CurrentUser who;
  projects::Membership m;
};

// The common entry of the handlers here. It asks only for letter.read; stronger rights are checked
// where they are needed.
Caller caller_of(AppContext& ctx, const Request& req) {
  auto who = auth::require_user(req, ctx);
  auto m = projects::require_member(ctx, who, req.param("projectId"), "letter.read");
  return {who, std::move(m)};
}

Response list_letters(AppContext& ctx, const Request& req) {
  const auto [who, m] = caller_of(ctx, req);
  // A request without a box gets the inbox; an unknown box is a 400, not an empty list.
  const std::string box = req.query_value("box").value_or("inbox");
  const std::string select = std::string("SELECT ") + kLetterColumns + " FROM letters l ";
  std::vector<store::Row> rows;
  if (box == "inbox") {
    rows = ctx.db.query(select +
                            "JOIN letter_recipients r ON r.letter_id = l.id AND r.user_id = ? "
                            "WHERE l.project_id = ? AND l.status = 'sent' ORDER BY l.sent_at DESC, l.id DESC",
                        {who.user_id, m.project_id});
  } else if (box == "sent") {
    rows = ctx.db.query(select + "WHERE l.project_id = ? AND l.created_by = ? AND l.status = 'sent' "
                                 "ORDER BY l.sent_at DESC, l.id DESC",
                        {m.project_id, who.user_id});
  } else if (box == "drafts") {
    rows = ctx.db.query(select + "WHERE l.project_id = ? AND l.created_by = ? AND l.status = 'draft' "
                                 "ORDER BY l.updated_at DESC, l.id DESC",
                        {m.project_id, who.user_id});
  } else if (box == "archive") {
    // The one box that shows letters the caller neither wrote nor received, hence the extra right.
    if (!m.has("letter.archive")) throw ApiError{403, kNoArchive};
    rows = ctx.db.query(select + "WHERE l.project_id = ? AND l.status = 'sent' ORDER BY l.no DESC", {m.project_id});
  } else {
    throw ApiError{400, kBadBox};
  }
  // One lookup serves the whole list, and letters_of likewise gathers the recipients in batches
  // instead of per letter.
  Names names(ctx.db, m.project_id);
  json list = json::array();
  for (const auto& l : letters_of(ctx.db, std::move(rows))) list.push_back(letter_json(l, who.user_id, names));
  return http::json(list);
}

Response unread_count(AppContext& ctx, const Request& req) {
  const auto [who, m] = caller_of(ctx, req);
  // Uses the inbox's conditions plus the missing read time, so the two must change together. COUNT
  // yields a row even when nothing matches, so r can be used directly.
  auto r = ctx.db.query_one(
      "SELECT COUNT(*) AS n FROM letter_recipients r JOIN letters l ON l.id = r.letter_id "
      "WHERE l.project_id = ? AND l.status = 'sent' AND r.user_id = ? AND r.read_at IS NULL",
      {m.project_id, who.user_id});
  return http::json({{"unread", r->integer("n")}});
}

Response get_letter(AppContext& ctx, const Request& req) {
  const auto [who, m] = caller_of(ctx, req);
  // Access is settled before the read time is written. Someone reading through the archive, or the
  // author when not a recipient, leaves no read mark.
  const Letter l = readable_letter(ctx, m, who.user_id, req);
  // Once per recipient: a repeated fetch (the page's query retries) changes nothing.
  if (l.sent() && l.recipient(who.user_id))
    ctx.db.exec("UPDATE letter_recipients SET read_at = ? WHERE letter_id = ? AND user_id = ? AND read_at IS NULL",
                {ctx.clock.now_ms(), l.id(), who.user_id});
  return one_letter(ctx, m.project_id, l.id(), who.user_id);
}

Response thread(AppContext& ctx, const Request& req) {
  const auto [who, m] = caller_of(ctx, req);
  const Letter start = readable_letter(ctx, m, who.user_id, req);
  // Up to the first letter, then every answer below it; only what the caller may read.
  std::int64_t root = start.id();
  std::optional<std::int64_t> up = start.row.opt_integer("in_reply_to");
  // Climbs the reply links: if 12 answers 8 and 8 answers 3, the root is 3. Letters the caller may
  // not read are still climbed through and are filtered out at the end. The step limit ends the
  // walk even if the links were to form a circle.
  for (int steps = 0; up && steps < 10000; ++steps) {
    auto r = ctx.db.query_one("SELECT id, in_reply_to FROM letters WHERE id = ? AND project_id = ?", {*up, m.project_id});
    // A parent that is not found ends the climb, and the last letter reached stays the root.
    if (!r) break;
    root = r->integer("id");
    up = r->opt_integer("in_reply_to");
  }
  std::vector<std::int64_t> ids{root};
  std::vector<std::int64_t> level{root};
  // Goes down one level at a time, collecting the answers to each letter of the level: 3, then 8
  // and 9, then 12. The limit is tested between levels, so the last level may carry the total past
  // it.
  while (!level.empty() && ids.size() < 10000) {
    std::vector<std::int64_t> next;
    for (std::int64_t id : level)
      for (const auto& r : ctx.db.query("SELECT id FROM letters WHERE in_reply_to = ? AND project_id = ?", {id, m.project_id}))
        next.push_back(r.integer("id"));
    ids.insert(ids.end(), next.begin(), next.end());
    level = std::move(next);
  }
  const bool archive = m.has("letter.archive");
  std::vector<Letter> visible;
  for (std::int64_t id : ids) {
    auto l = find_letter(ctx.db, m.project_id, id);
    // Drafts are left out, the caller's own included, so a thread asked for from a draft shows
    // only the sent letters around it.
    if (l && l->sent() && may_read(*l, who.user_id, archive)) visible.push_back(std::move(*l));
  }
  // Oldest first, with the id breaking ties between equal times. Only sent letters get this far,
  // so sent_at and no are filled.
  std::sort(visible.begin(), visible.end(), [](const Letter& a, const Letter& b) {
    const auto sa = a.row.integer("sent_at"), sb = b.row.integer("sent_at");
    return sa != sb ? sa < sb : a.id() < b.id();
  });
  Names names(ctx.db, m.project_id);
  json list = json::array();
  for (const auto& l : visible)
    list.push_back({{"id", std::to_string(l.id())},
                    {"no", l.row.integer("no")},
                    {"subject", l.row.text("subject")},
                    {"sender_name", names.of(l.author())},
                    {"sent_at", stamp(l.row, "sent_at")}});
  return http::json(list);
}

Response create_letter(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  const auto& who = c.who;
  const auto& m = c.m;
  const json body = http::json_object_body(req);
  std::optional<std::int64_t> reply_to;
  if (auto it = body.find("in_reply_to"); it != body.end() && !it->is_null()) {
    reply_to = user_id_of(*it);  // an id like any other
    // Something that is no id gives no target and ends in the same refusal as a letter that is
    // missing, unsent or not readable by the caller.
    auto target = reply_to ? find_letter(ctx.db, m.project_id, *reply_to) : std::nullopt;
    if (!target || !target->sent() || !may_read(*target, who.user_id, m.has("letter.archive")))
      throw ApiError{400, kBadReply};
  }
  // Follows the target check on purpose: a letter is excused from letter.write only once it is
  // known to answer a sent letter the caller can read.
  require_write(m, reply_to.has_value());
  const std::string subject = subject_of(body);
  const store::Value text = body_of(body);
  bool given = false;
  Addressees a;
  // The given flag is not used here: a list left out simply means nobody, and a draft may have no
  // recipients until it is sent.
  a.to = id_list(body, "to", given);
  a.cc = id_list(body, "cc", given);
  a = normalised(std::move(a));
  check_members(ctx, m.project_id, a);

  std::int64_t id = 0;
  const std::int64_t now = ctx.clock.now_ms();
  // The letter and its recipients are written together, so no draft appears with only part of its
  // list.
  ctx.db.transaction([&] {
    id = ctx.db
             .query_one(
                 "INSERT INTO letters (project_id, subject, body, status, in_reply_to, created_by, created_at, updated_at) "
                 "VALUES (?, ?, ?, 'draft', ?, ?, ?, ?) RETURNING id",
                 {m.project_id, subject, text, reply_to ? store::Value(*reply_to) : store::Value(nullptr), who.user_id,
                  now, now})
             ->integer("id");
    write_recipients(ctx.db, id, a);
  });
  return one_letter(ctx, m.project_id, id, who.user_id, 201);
}

// The caller's draft of the path; a sent letter is 409, one the caller may not read 404.
Letter own_draft(AppContext& ctx, const Caller& c, const Request& req) {
  Letter l = readable_letter(ctx, c.m, c.who.user_id, req);
  // A readable draft is by its author already, so this turns away sent letters, including those of
  // others.
  if (l.sent() || l.author() != c.who.user_id) throw ApiError{409, kSentFixed};
  // Whether it is a reply is read from the stored row, and no handler here changes that link after
  // creation.
  require_write(c.m, !l.row.is_null("in_reply_to"));
  return l;
}

Response update_letter(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  const Letter l = own_draft(ctx, c, req);
  const json body = http::json_object_body(req);
  // Starts from the stored values and replaces only what the body names. A subject sent as null is
  // refused, while a body sent as null clears the text.
  std::string subject = l.row.text("subject");
  if (body.contains("subject")) subject = subject_of(body);
  store::Value text = l.row.is_null("body") ? store::Value(nullptr) : store::Value(l.row.text("body"));
  if (body.contains("body")) text = body_of(body);
  Addressees a;
  // Rebuilds the two lists from the stored recipients, keeping their order, so a list that is not
  // sent is written back as it was.
  for (const auto& r : l.recipients) (r.kind == "cc" ? a.cc : a.to).push_back(r.user_id);
  bool given = false;
  // An empty list counts as given: {"cc": []} clears cc and leaves to alone. If to is set to 9
  // while the stored cc also holds 9, normalised then keeps 9 only in to.
  if (auto to = id_list(body, "to", given); given) a.to = std::move(to);
  if (auto cc = id_list(body, "cc", given); given) a.cc = std::move(cc);
  a = normalised(std::move(a));
  // Checks the merged result, so stored recipients must be active members at this moment too, not
  // only newly named ones.
  check_members(ctx, c.m.project_id, a);

  ctx.db.transaction([&] {
    // Still a draft: a send that landed meanwhile wins.
    if (ctx.db.exec("UPDATE letters SET subject = ?, body = ?, updated_at = ? WHERE id = ? AND status = 'draft'",
                    {subject, text, ctx.clock.now_ms(), l.id()}) != 1)
      throw ApiError{409, kSentFixed};
    // Reached only when the update above matched a draft, so the recipients and read times of a
    // sent letter are not replaced.
    write_recipients(ctx.db, l.id(), a);
  });
  return one_letter(ctx, c.m.project_id, l.id(), c.who.user_id);
}

Response delete_letter(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  const Letter l = own_draft(ctx, c, req);
  ctx.db.transaction([&] {
    // The earlier check ran outside the transaction; the letter may have been sent or deleted
    // since then, and both end in this 409.
    if (!ctx.db.query_one("SELECT 1 AS ok FROM letters WHERE id = ? AND status = 'draft'", {l.id()}))
      throw ApiError{409, kSentFixed};
    // Recipients go first, so no row is left pointing at a letter that is gone.
    ctx.db.exec("DELETE FROM letter_recipients WHERE letter_id = ?", {l.id()});
    ctx.db.exec("DELETE FROM letters WHERE id = ?", {l.id()});
  });
  return http::json({{"ok", true}});
}

Response send_letter(AppContext& ctx, const Request& req) {
  const Caller c = caller_of(ctx, req);
  const Letter l = readable_letter(ctx, c.m, c.who.user_id, req);
  // Drafts are readable by their author alone, so a letter of someone else that got this far has
  // already been sent.
  if (l.author() != c.who.user_id) throw ApiError{409, kAlreadySent};
  // Sending again is no error: the author gets the number the letter already has, and nobody is
  // notified twice.
  if (l.sent()) return http::json({{"no", l.row.integer("no")}});
  require_write(c.m, !l.row.is_null("in_reply_to"));
  // An early answer from the first read; the same test inside the transaction is the one that
  // counts.
  if (l.recipients.empty()) throw ApiError{400, kNoRecipients};

  std::int64_t no = 0;
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    auto cur = ctx.db.query_one("SELECT status, no FROM letters WHERE id = ?", {l.id()});
    if (!cur) throw ApiError{404, kNoLetter};
    if (cur->text("status") == "sent") {  // a repeated send that raced this one
      no = cur->integer("no");
      // Leaves the transaction body only. The handler goes on to answer with the number the other
      // send drew, without notifying or recording again.
      return;
    }
    // The addressees as they stand now: a change saved meanwhile counts.
    const auto recipients = recipients_of(ctx.db, {l.id()})[l.id()];
    if (recipients.empty()) throw ApiError{400, kNoRecipients};
    // Drawn after the refusals above, so a letter that cannot be sent does not reach the counter.
    // Each project counts on its own: project 7 uses "letter:7", starting from 1.
    no = next_number(ctx.db, "letter:" + std::to_string(c.m.project_id));
    ctx.db.exec("UPDATE letters SET status = 'sent', no = ?, sent_at = ?, updated_at = ? WHERE id = ? AND status = 'draft'",
                {no, now, now, l.id()});
    const std::string link = "/p/" + std::to_string(c.m.project_id) + "/letters?id=" + std::to_string(l.id());
    const std::string title = "نامهٔ شمارهٔ " + sitelog::to_persian_digits(std::to_string(no)) + ": " + l.row.text("subject");
    for (const auto& r : recipients)
      if (r.user_id != c.who.user_id) notifications::notify(ctx, r.user_id, title, {}, link);
    ctx.recorder.record({c.m.project_id, c.who.user_id, "letter.send", "letter", std::to_string(l.id()), nullptr,
                         json{{"no", no}, {"subject", l.row.text("subject")}}},
                        now);
  });
  return http::json({{"no", no}});
}

}  // namespace

void register_letter_routes(http::Router& router, AppContext& ctx) {
  // The handlers hold this pointer, so the context must outlive the router.
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}/letters";
  router.add("GET", base, [c](const Request& r) { return list_letters(*c, r); });
  router.add("POST", base, [c](const Request& r) { return create_letter(*c, r); });
  // This fixed path has the same shape as the {letterId} pattern and is added ahead of it.
  router.add("GET", base + "/unread", [c](const Request& r) { return unread_count(*c, r); });
  router.add("GET", base + "/{letterId}", [c](const Request& r) { return get_letter(*c, r); });
  router.add("PATCH", base + "/{letterId}", [c](const Request& r) { return update_letter(*c, r); });
  router.add("DELETE", base + "/{letterId}", [c](const Request& r) { return delete_letter(*c, r); });
  router.add("GET", base + "/{letterId}/thread", [c](const Request& r) { return thread(*c, r); });
  router.add("POST", base + "/{letterId}/send", [c](const Request& r) { return send_letter(*c, r); });
}

}  // namespace sv::office
