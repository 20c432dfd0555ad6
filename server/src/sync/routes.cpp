#include "sync/routes.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "http/json_parse.hpp"
#include "projects/access.hpp"
#include "store/database.hpp"
#include "sync/entities.hpp"
#include "sync/json_text.hpp"
#include "sync/store.hpp"

namespace sv::sync {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr std::size_t kMaxChanges = 500;
constexpr std::int64_t kMaxPage = 500;
// 500 changes of records at their largest (64 KiB) must fit, or a device would resend
// the same refused batch forever.
constexpr std::size_t kPushBodyLimit = 40 * 1024 * 1024;

constexpr const char* kNoChanges = "فهرست «changes» لازم است";
constexpr const char* kTooManyChanges = "هر ارسال حداکثر ۵۰۰ تغییر دارد";
constexpr const char* kBadSince = "مقدار «since» نامعتبر است";
constexpr const char* kBadLimit = "مقدار «limit» نامعتبر است";
constexpr const char* kBadChange = "تغییر نامعتبر است";
constexpr const char* kBadOp = "عملیات این تغییر نامعتبر است";
constexpr const char* kBadClientRev = "شمارندهٔ این تغییر نامعتبر است";
constexpr const char* kNotObject = "فیلدهای تغییر باید یک شیء باشند";
constexpr const char* kForbidden = "دسترسی ثبت این مورد را ندارید";
constexpr const char* kReadOnly = "این مورد فقط از سرور تغییر می‌کند";
constexpr const char* kUnknown = "موجودیت ناشناخته";

std::mutex hook_mutex;
std::function<void()> after_commit_hook;

struct Change {
  std::string entity;
  std::string id;
  bool object = true;  // the entry was a JSON object
  bool remove = false;
  std::int64_t client_rev = 0;
  json fields = json::object();
  std::optional<std::string> error;  // malformed
};

// One change as the device sent it, read straight from the body: only its fields become
// a JSON value. The last of repeated keys counts, as in any parsed object.
bool read_change(http::JsonReader& r, Change& ch) {
  if (r.peek() != '{') {
    json other;
    ch.object = false;
    ch.error = kBadChange;
    return r.value(other);
  }
  // Each key's latest value, judged once the object is read.
  enum class Op { None, Delete, Upsert, Other } op = Op::None;
  json rev, fields, skipped;
  bool empty = false, more = false;
  std::string key;
  if (!r.enter_object(empty)) return false;
  // A text member: a string as it is, a whole number as its digits, anything else empty.
  auto text = [&](std::string& out) {
    out.clear();
    if (r.peek() == '"') return r.text(out);
    json v;
    if (!r.value(v)) return false;
    if (v.is_number_integer()) out = v.dump();
    return true;
  };
  for (more = !empty; more;) {
    key.clear();
    if (!r.key(key)) return false;
    bool ok;
    if (key == "entity") {
      ok = text(ch.entity);
    } else if (key == "id") {
      ok = text(ch.id);
    } else if (key == "op") {
      json v;
      ok = r.value(v);
      const std::string* name = v.get_ptr<const std::string*>();
      op = v.is_null()                 ? Op::None
           : name && *name == "delete" ? Op::Delete
           : name && *name == "upsert" ? Op::Upsert
                                       : Op::Other;
    } else if (key == "client_rev") {
      ok = r.value(rev);
    } else if (key == "fields") {
      ok = r.value(fields);
    } else {
      ok = r.value(skipped);
    }
    if (!ok || !r.more_members(more)) return false;
  }

  if (op == Op::Delete)
    ch.remove = true;
  else if (op == Op::Other)
    ch.error = kBadOp;
  if (!rev.is_null()) {
    const bool fits =
        rev.is_number_unsigned()
            ? rev.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            : rev.is_number_integer() && rev.get<std::int64_t>() >= 0;
    if (fits)
      ch.client_rev = rev.get<std::int64_t>();
    else if (!ch.error)
      ch.error = kBadClientRev;
  }
  if (!fields.is_null()) {
    if (fields.is_object())
      ch.fields = std::move(fields);
    else if (!ch.remove && !ch.error)
      ch.error = kNotObject;
  }
  return true;
}

// The push body, {"changes": [...]}, refused as json_object_body refuses what is not a
// JSON object. Built piece by piece: a push holds up to 500 records.
std::vector<Change> read_push(const std::string& body) {
  http::JsonReader r(body, http::kMaxBodyDepth);
  if (!r.start()) throw ApiError{400, http::kBodyNotJson};
  if (r.peek() != '{') {
    json other;
    if (!r.value(other) || !r.finish()) throw ApiError{400, http::kBodyNotJson};
    throw ApiError{400, http::kBodyNotObject};
  }
  std::vector<Change> changes;
  bool listed = false;  // the last "changes" member is an array
  bool empty = false, more = false;
  std::string key;
  json skipped;
  auto read = [&] {
    if (!r.enter_object(empty)) return false;
    for (more = !empty; more;) {
      key.clear();
      if (!r.key(key)) return false;
      if (key != "changes") {
        if (!r.value(skipped)) return false;
      } else {
        changes.clear();
        listed = r.peek() == '[';
        if (!listed) {
          if (!r.value(skipped)) return false;
        } else {
          bool none = false, next = false;
          if (!r.enter_array(none)) return false;
          for (next = !none; next;)
            if (!read_change(r, changes.emplace_back()) || !r.more_items(next)) return false;
        }
      }
      if (!r.more_members(more)) return false;
    }
    return r.finish();
  };
  if (!read()) throw ApiError{400, http::kBodyNotJson};
  if (http::has_nul_escape(body)) throw ApiError{400, http::kBodyHasNul};
  if (!listed) throw ApiError{400, kNoChanges};
  if (changes.size() > kMaxChanges) throw ApiError{400, kTooManyChanges};
  return changes;
}

// FNV-1a over a JSON value without writing it out as text; every value starts with its
// kind and texts with their length, so different values never feed the same bytes. The
// digest only tells repeats of one user's change of one record apart, so 64 bits serve.
struct Fnv {
  std::uint64_t h = 14695981039346656037ull;
  void feed(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void text(const std::string& t) {
    const std::uint64_t n = t.size();
    feed(&n, sizeof n);
    feed(t.data(), t.size());
  }
  void value(const json& v) {
    const auto kind = static_cast<unsigned char>(v.type());
    feed(&kind, 1);
    switch (v.type()) {
      case json::value_t::object:
        for (const auto& [key, item] : v.get_ref<const json::object_t&>()) {
          text(key);
          value(item);
        }
        feed("}", 1);
        break;
      case json::value_t::array:
        for (const auto& item : v.get_ref<const json::array_t&>()) value(item);
        feed("]", 1);
        break;
      case json::value_t::string:
        text(v.get_ref<const std::string&>());
        break;
      case json::value_t::boolean: {
        const unsigned char b = v.get<bool>() ? 1 : 0;
        feed(&b, 1);
        break;
      }
      case json::value_t::number_integer: {
        const auto n = v.get<std::int64_t>();
        feed(&n, sizeof n);
        break;
      }
      case json::value_t::number_unsigned: {
        const auto n = v.get<std::uint64_t>();
        feed(&n, sizeof n);
        break;
      }
      case json::value_t::number_float: {
        const auto d = v.get<double>();
        feed(&d, sizeof d);
        break;
      }
      default:
        break;
    }
  }
};

// Names one change of one user: a second push of it (another tab, or a retry after a
// lost answer) is then known and skipped, while an equal client_rev with other fields,
// as another device may make, is still applied.
std::string change_tag(std::int64_t user_id, const Change& ch) {
  Fnv f;
  f.feed(ch.remove ? "d" : "u", 1);
  f.value(ch.fields);
  // "{user}:{client_rev}:{digest as 16 hex digits}"
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = fmt::format_int(user_id).str();
  tag += ':';
  tag += fmt::format_int(ch.client_rev).c_str();
  tag += ':';
  for (int shift = 60; shift >= 0; shift -= 4) tag += kHex[(f.h >> shift) & 15];
  return tag;
}

bool accepted(std::string_view status) {
  return status == "created" || status == "updated" || status == "deleted" || status == "skipped";
}

struct Verdict {
  std::string entity;
  std::string id;
  std::string status;
  std::int64_t rev = 0;
  std::string message;
  bool created_here = false;  // created by an earlier change of this push
};

bool is_list_text(const std::string& key) { return key.size() > 5 && key.compare(key.size() - 5, 5, "_json") == 0; }

// The fields that differ, as {old} and {new}.
std::pair<json, json> changed_fields(const json& before, const json& after) {
  json old_values = json::object(), new_values = json::object();
  for (auto it = before.begin(); it != before.end(); ++it) {
    if (is_list_text(it.key())) continue;
    auto other = after.find(it.key());
    if (other == after.end() || *other != *it) {
      old_values[it.key()] = *it;
      new_values[it.key()] = other == after.end() ? json(nullptr) : *other;
    }
  }
  for (auto it = after.begin(); it != after.end(); ++it)
    if (!is_list_text(it.key()) && !before.contains(it.key())) {
      old_values[it.key()] = nullptr;
      new_values[it.key()] = *it;
    }
  return {old_values, new_values};
}

Response push(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const projects::Membership m = projects::require_member(ctx, who, req.param("projectId"));
  std::vector<Change> changes = read_push(req.body);

  std::vector<Verdict> verdicts;
  std::unordered_map<std::string, std::size_t> slot;  // entity NUL id -> verdict
  const std::int64_t now = ctx.clock.now_ms();

  // One transaction: a server fault undoes the whole push; refusals are verdicts.
  ctx.db.transaction([&] {
    verdicts.clear();
    slot.clear();
    RecordWriter writer(ctx.db, m.project_id, who.user_id, now);
    writer.batch();
    for (Change& ch : changes) {
      auto [pos, fresh] = slot.try_emplace(ch.entity + '\0' + ch.id, verdicts.size());
      if (fresh) {
        verdicts.emplace_back();
        verdicts.back().entity = ch.entity;
        verdicts.back().id = ch.id;
      }
      // Only the final verdict of a record is answered; the device settles all its
      // entries of that record with it.
      Verdict& v = verdicts[pos->second];
      v.message.clear();
      auto refuse = [&](const char* status, std::string message) {
        v.status = status;
        v.message = std::move(message);
      };

      const EntityInfo* info = find_entity(ch.entity);
      if (!ch.object)
        refuse("invalid", kBadChange);
      else if (!info)
        refuse("unknown_entity", kUnknown);
      else if (info->write_key.empty())
        refuse("read_only", kReadOnly);
      else if (!m.has(info->write_key))
        refuse("forbidden", kForbidden);
      else if (ch.error)
        refuse("invalid", *ch.error);
      if (!v.message.empty()) {
        auto current = get_record(ctx.db, m.project_id, ch.entity, ch.id);
        v.rev = current ? current->rev : 0;
        continue;
      }

      // The fields are copied, not moved: on PostgreSQL a collision runs this transaction again.
      const std::string tag = change_tag(who.user_id, ch);
      WriteResult r = ch.remove ? writer.remove(ch.entity, ch.id, ch.client_rev, tag)
                                : writer.upsert(ch.entity, ch.id, ch.fields, ch.client_rev, tag);
      v.rev = r.record ? r.record->rev : 0;
      switch (r.outcome) {
        case Outcome::Created:
          v.status = "created";
          break;
        case Outcome::Updated:
          v.status = "updated";
          break;
        case Outcome::Deleted:
          v.status = "deleted";
          break;
        case Outcome::Unchanged:
        case Outcome::Repeat:
          v.status = "skipped";
          break;
        case Outcome::Invalid:
        case Outcome::Gone:
        case Outcome::Taken:
          refuse("invalid", r.message);
          break;
      }
      if (info->push_audit && (r.outcome == Outcome::Created || r.outcome == Outcome::Updated))
        info->push_audit(ctx.recorder, who.user_id, now, r.before ? &*r.before : nullptr, *r.record);
      if (r.outcome == Outcome::Created)
        v.created_here = true;
      else if (v.created_here && (v.status == "updated" || v.status == "skipped"))
        v.status = "created";

      // Overwrite rule: a pushed change that alters a record whose last write was
      // another user's. Devices send no base revision, so "another user wrote it last"
      // is what tells that this user may not have seen the value being replaced.
      if ((r.outcome == Outcome::Updated || r.outcome == Outcome::Deleted) && r.before && r.before->updated_by != 0 &&
          r.before->updated_by != who.user_id) {
        auto [old_values, new_values] = r.outcome == Outcome::Deleted ? std::pair<json, json>{r.before->data, nullptr}
                                                                      : changed_fields(r.before->data, r.record->data);
        ctx.recorder.record({m.project_id, who.user_id, "sync.overwrite", ch.entity, ch.id, std::move(old_values),
                             std::move(new_values)},
                            now);
      }
    }
    // The device keeps a refused record as pending until a pull brings the server's copy.
    for (const Verdict& v : verdicts)
      if (!accepted(v.status)) writer.restamp(v.entity, v.id);
    writer.finish();
  });

  {
    std::lock_guard lock(hook_mutex);
    if (after_commit_hook) after_commit_hook();
  }

  // Built as text: a push answers up to 500 results.
  std::string out = "{\"results\":[";
  out.reserve(verdicts.size() * 120 + 16);
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const Verdict& v = verdicts[i];
    out += i ? ",{\"entity\":" : "{\"entity\":";
    append_json_text(out, v.entity);
    out += ",\"id\":";
    append_json_text(out, v.id);
    out += ",\"status\":\"";
    out += v.status;
    out += "\",\"rev\":";
    out += std::to_string(v.rev);
    if (!accepted(v.status)) {
      out += ",\"message\":";
      append_json_text(out, v.message);
    }
    out += '}';
  }
  out += "]}";
  Response res;
  res.body = std::move(out);
  return res;
}

std::optional<std::int64_t> whole_number(const std::string& text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

Response pull(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const projects::Membership m = projects::require_member(ctx, who, req.param("projectId"));

  std::int64_t since = 0;
  if (auto s = req.query_value("since"); s && !s->empty()) {
    auto v = whole_number(*s);
    if (!v || *v < 0) throw ApiError{400, kBadSince};
    since = *v;
  }
  std::int64_t limit = kMaxPage;
  if (auto l = req.query_value("limit"); l && !l->empty()) {
    auto v = whole_number(*l);
    if (!v || *v < 1) throw ApiError{400, kBadLimit};
    limit = std::min(*v, kMaxPage);
  }

  // The entities asked for that the user may read; unknown names are ignored.
  auto asked = req.query_value("entities");
  std::vector<std::string_view> wanted;
  for (const EntityInfo& e : entities()) {
    if (!m.has(e.read_key)) continue;
    bool listed = !asked;
    std::string_view rest = asked ? std::string_view(*asked) : std::string_view();
    while (!listed && !rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view name = rest.substr(0, comma);
      while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      listed = name == e.name;
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
    if (listed) wanted.push_back(e.name);
  }

  // Rows grouped by entity, each group in stamp order, copied straight from the statement
  // into the group's text; the columns by position.
  std::vector<std::pair<std::string, std::string>> groups;
  std::int64_t count = 0;
  bool has_more = false;
  // The last stamp handed out; with nothing to hand out the cursor stays where it was.
  std::int64_t cursor = since;
  if (!wanted.empty()) {
    std::string sql = "SELECT entity, row_json, stamp FROM synced_records WHERE project_id = ? AND stamp > ?";
    store::Params params{m.project_id, since};
    if (wanted.size() < entities().size()) {
      sql += " AND entity IN (?";
      for (std::size_t i = 1; i < wanted.size(); ++i) sql += ", ?";
      sql += ')';
      for (auto w : wanted) params.emplace_back(std::string(w));
    }
    sql += " ORDER BY stamp LIMIT ?";
    params.emplace_back(limit + 1);
    ctx.db.for_each(sql, params, [&](const store::Row& r) {
      if (count == limit) {  // the one row past the page
        has_more = true;
        return;
      }
      ++count;
      const auto& v = r.values();
      const std::string& entity = std::get<std::string>(v[0]);
      auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == entity; });
      if (g == groups.end())
        g = groups.insert(groups.end(), {entity, std::string()});
      else
        g->second += ',';
      g->second += std::get<std::string>(v[1]);
      cursor = std::get<std::int64_t>(v[2]);
    });
  }
  std::size_t bytes = 64;
  for (const auto& g : groups) bytes += g.first.size() + g.second.size() + 8;
  std::string out = "{\"changes\":{";
  out.reserve(bytes);
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    out += gi ? ",\"" : "\"";
    out += groups[gi].first;
    out += "\":[";
    out += groups[gi].second;
    out += ']';
  }
  out += "},\"cursor\":";
  out += std::to_string(cursor);
  out += has_more ? ",\"has_more\":true}" : ",\"has_more\":false}";
  Response res;
  res.body = std::move(out);
  return res;
}

}  // namespace

void register_routes(http::Router& router, AppContext& ctx) {
  AppContext* c = &ctx;
  router.add(
      "POST", "/api/v1/projects/{projectId}/sync/push", [c](const Request& req) { return push(*c, req); },
      http::RouteOptions{kPushBodyLimit});
  router.add("GET", "/api/v1/projects/{projectId}/sync/pull", [c](const Request& req) { return pull(*c, req); });
}

namespace testing {

void set_after_push_commit(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  after_commit_hook = std::move(hook);
}

}  // namespace testing

}  // namespace sv::sync
