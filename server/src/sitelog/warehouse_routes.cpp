/*
 * Answers the warehouse's REST calls, from the access check to the JSON. A handler first finds the
 * signed-in user, then the membership in the path's project, and takes the project id for its
 * queries from that membership. Creates and item edits go through the shared record helpers, while
 * returning a consignment runs its own transaction. Stock figures come from a StockBook built for
 * the request; consignment states, variances and dashboard counts are worked out on reading and
 * not stored.
 */
#include "sitelog/warehouse_routes.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "projects/access.hpp"
#include "sitelog/records_routes.hpp"
#include "sitelog/warehouse_coding.hpp"
#include "sitelog/warehouse_stock.hpp"
#include "store/database.hpp"
#include "sync/entities.hpp"
#include "sync/store.hpp"
#include "sync/validators.hpp"

namespace sv::sitelog {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kNoItem = "قلم انبار پیدا نشد";
constexpr const char* kNoConsignment = "موردِ امانی پیدا نشد";
constexpr const char* kReturnedAlready = "این موردِ امانی پیش‌تر بازگشت خورده است";
constexpr const char* kBadReturnDay = "«تاریخ بازگشت» باید روزی به شکل YYYY-MM-DD باشد";

// A missing key, a null or a value of another type reads as an empty string, so callers need no
// type check before comparing.
std::string text_of(const json& data, const char* key) {
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One read key, that of inventory_item, is asked for by every handler here, movements,
// consignments and counts included.
projects::Membership member(AppContext& ctx, const Request& req, const auth::CurrentUser& who) {
  return projects::require_member(ctx, who, req.param("projectId"), sync::find_entity("inventory_item")->read_key);
}

Response coding(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  member(ctx, req, who);
  return http::json(coding_json());
}

Response register_list(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  return http::json(StockBook(ctx.db, m.project_id).register_json());
}

Response create(AppContext& ctx, const Request& req, const std::string& entity) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  return create_record(ctx, m, who.user_id, entity, http::json_object_body(req));
}

Response update_item(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  json body = http::json_object_body(req);
  // The path names the item; an id in the body must not compete with it.
  body.erase("id");
  return update_record(ctx, m, who.user_id, "inventory_item", req.param("itemId"), std::move(body),
                       "inventory_item.update", kNoItem);
}

Response list_movements(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  const auto day = day_query(req);
  std::string sql =
      "SELECT row_json FROM synced_records WHERE project_id = ? AND entity = 'material_movement' AND deleted = 0";
  store::Params params{m.project_id};
  if (day) {
    // The day lies inside the stored JSON, so the dialect supplies the expression that extracts
    // it; its parameter must follow the project id, as the placeholders do.
    sql += " AND " + ctx.db.dialect().json_text("row_json", "occurred_on") + " = ?";
    params.emplace_back(*day);
  }
  sql += " ORDER BY created_at DESC, id";
  return rows_answer(ctx.db.query(sql, params));
}

Response list_consignments(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  const std::string today = sync::project_day(ctx.clock.now_ms());
  json out = json::array();
  for (const auto& rec : sync::list_records(ctx.db, m.project_id, "consignment")) {
    json row = sync::row_json(rec);
    // The state depends on today, so it is worked out per answer: an open consignment turns
    // overdue overnight without a write.
    const auto s = consignment_state(rec.data, today);
    row["state"] = s.state;
    row["state_label"] = s.label;
    row["overdue_days"] = s.overdue_days;
    out.push_back(std::move(row));
  }
  return http::json(out);
}

Response return_consignment(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  const std::string id = req.param("consignmentId");
  // Without a body, or with returned_on absent or null, the return is dated to the project's
  // current day.
  std::string day = sync::project_day(ctx.clock.now_ms());
  if (!req.body.empty()) {
    const json body = http::json_object_body(req);
    auto given = body.find("returned_on");
    if (given != body.end() && !given->is_null()) {
      if (!given->is_string() || !sync::is_iso_day(given->get_ref<const std::string&>()))
        throw ApiError{400, kBadReturnDay};
      day = given->get<std::string>();
    }
  }
  const std::int64_t now = ctx.clock.now_ms();
  std::optional<sync::Record> current;
  sync::WriteResult r;
  // The check that the consignment is still out, the write and the audit entry run in one
  // transaction. Leaving early writes nothing; the refusals are raised afterwards from current.
  ctx.db.transaction([&] {
    current = sync::get_record(ctx.db, m.project_id, "consignment", id);
    if (!current || current->data.value("returned_on", json()).is_string()) return;
    r = sync::RecordWriter(ctx.db, m.project_id, who.user_id, now)
            .upsert("consignment", id, json{{"returned_on", day}});
    if (r.outcome == sync::Outcome::Updated)
      ctx.recorder.record({m.project_id, who.user_id, "consignment.return", "consignment", id,
                           {{"returned_on", nullptr}}, {{"returned_on", day}}},
                          now);
  });
  if (!current) throw ApiError{404, kNoConsignment};
  // current still holds the record as it was before the write, so a return just made does not trip
  // this test.
  if (current->data.value("returned_on", json()).is_string()) throw ApiError{409, kReturnedAlready};
  if (r.outcome == sync::Outcome::Invalid) throw ApiError{400, r.message};
  return http::json(sync::row_json(*r.record));
}

// One count with its answer row, plus the item's position in the StockBook and the keys that tell
// which count of an item is the latest.
struct CountRow {
  json row;
  std::optional<std::size_t> item;
  std::string counted_on;
  std::int64_t created_at = 0;
  std::int64_t stamp = 0;  // orders counts made in the same millisecond
};

// The counts with the figures the server adds, newest first.
std::vector<CountRow> counts_of(const StockBook& book, store::Database& db, std::int64_t project_id) {
  std::vector<CountRow> out;
  for (const auto& rec : sync::list_records(db, project_id, "stock_count")) {
    CountRow c;
    c.row = sync::row_json(rec);
    c.counted_on = text_of(rec.data, "counted_on");
    c.created_at = rec.created_at;
    c.stamp = rec.stamp;
    c.item = book.resolve(text_of(rec.data, "item_id"), text_of(rec.data, "item_name"));
    if (c.item) {
      // Stock is taken at the end of the counted day, so later movements do not distort an old
      // count. The variance is counted minus system: 48 counted against 50 in the books gives -2,
      // a shortage.
      const double system = book.stock_as_of(*c.item, c.counted_on);
      c.row["system_qty"] = system;
      c.row["variance"] = tidy(rec.data.value("counted_qty", 0.0) - system);
    } else {
      // No item matches, or several share the name, so there is no stock to compare with; null
      // says unknown where 0 would say no difference.
      c.row["system_qty"] = nullptr;
      c.row["variance"] = nullptr;
    }
    out.push_back(std::move(c));
  }
  return out;
}

Response list_counts(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  StockBook book(ctx.db, m.project_id);
  json out = json::array();
  for (auto& c : counts_of(book, ctx.db, m.project_id)) out.push_back(std::move(c.row));
  return http::json(out);
}

// Lists our codes in their fixed order, zeros included. With owner counts of company 3 and empty
// 2, the answer is company 3, employer 0, AM 0, rented 0, then a null code with 2.
json counts_by(std::string_view list, const std::map<std::string, std::int64_t>& counts) {
  json out = json::array();
  std::map<std::string, std::int64_t> rest = counts;
  for (const auto& c : coding_list(list)) {
    auto it = rest.find(std::string(c.code));
    out.push_back({{"code", c.code}, {"label", c.label}, {"count", it == rest.end() ? 0 : it->second}});
    if (it != rest.end()) rest.erase(it);
  }
  // Codes outside our lists, and items without one, after ours.
  for (const auto& [code, n] : rest)
    out.push_back({{"code", code.empty() ? json(nullptr) : json(code)},
                   {"label", code.empty() ? std::string("تعیین‌نشده") : code},
                   {"count", n}});
  return out;
}

Response dashboard(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = member(ctx, req, who);
  const std::string today = sync::project_day(ctx.clock.now_ms());
  StockBook book(ctx.db, m.project_id);

  std::int64_t needs_repair = 0, missing = 0, below_min = 0;
  std::map<std::string, std::int64_t> by_owner, by_condition;
  for (std::size_t i = 0; i < book.items().size(); ++i) {
    const auto& data = book.items()[i].data;
    const std::string condition = text_of(data, "condition");
    needs_repair += condition == kNeedsRepair;
    missing += condition == kMissing;
    below_min += book.alert(i);
    // An item without an owner is counted under the empty string, so the owner counts add up to
    // total_items; the same holds for condition.
    ++by_owner[text_of(data, "owner")];
    ++by_condition[condition];
  }

  std::int64_t open = 0, overdue = 0;
  for (const auto& rec : sync::list_records(ctx.db, m.project_id, "consignment")) {
    const auto s = consignment_state(rec.data, today);
    // An overdue consignment counts as open too, so overdue is a part of open, not beside it.
    open += s.state != "returned";
    overdue += s.state == "overdue";
  }

  // A variance is open while the item's latest count shows one; a later count can close it.
  std::map<std::size_t, const CountRow*> latest;
  // latest points into this vector, so it must stay alive and unchanged until the variances are
  // counted.
  const auto counts = counts_of(book, ctx.db, m.project_id);
  for (const auto& c : counts) {
    if (!c.item) continue;
    auto& l = latest[*c.item];
    // The counted day decides before the time of entry: a count for the 10th typed in later does
    // not displace one for the 12th.
    if (!l || std::tie(c.counted_on, c.created_at, c.stamp) > std::tie(l->counted_on, l->created_at, l->stamp)) l = &c;
  }
  std::int64_t open_variances = 0;
  for (const auto& [item, c] : latest)
    open_variances += c->row["variance"].is_number() && c->row["variance"].get<double>() != 0;

  return http::json({{"total_items", book.items().size()},
                     {"open_consignments", open},
                     {"unregistered", book.unregistered_count()},
                     {"as_of", today},
                     {"needs_repair", needs_repair},
                     {"missing", missing},
                     {"overdue_consignments", overdue},
                     {"open_variances", open_variances},
                     {"below_min", below_min},
                     {"by_owner", counts_by("owner", by_owner)},
                     {"by_condition", counts_by("condition", by_condition)}});
}

}  // namespace

// Reads fixed positions, so both days must be YYYY-MM-DD; stoi throws on text that is not numeric.
// Going through sys_days gets month lengths and leap years right: 2024-02-28 to 2024-03-01 is 2.
std::int64_t days_between(const std::string& from, const std::string& to) {
  using namespace std::chrono;
  auto parse = [](const std::string& d) {
    return sys_days(year_month_day(year(std::stoi(d.substr(0, 4))), month(std::stoi(d.substr(5, 2))),
                                   day(std::stoi(d.substr(8, 2)))));
  };
  return (parse(to) - parse(from)).count();
}

ConsignmentState consignment_state(const json& data, const std::string& today) {
  // Tested first, so goods returned late count as returned with no overdue days.
  if (data.value("returned_on", json()).is_string()) return {"returned", "بازگشت داده شد", 0};
  const std::string due = text_of(data, "due_on");
  // ISO days sort as text in date order. Due 2024-03-10 is still open on that day and 2 days
  // overdue on the 12th. The format test also keeps unreadable text away from days_between.
  if (sync::is_iso_day(due) && due < today) return {"overdue", "دارای تاخیر", days_between(due, today)};
  return {"open", "در کارگاه", 0};
}

void register_warehouse_routes(http::Router& router, AppContext& ctx) {
  // The handlers outlive this call, so they copy a pointer to the context, which must live as long
  // as the router uses them.
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}";
  const std::string w = base + "/warehouse";
  router.add("GET", w + "/coding", [c](const Request& req) { return coding(*c, req); });
  router.add("GET", w + "/register", [c](const Request& req) { return register_list(*c, req); });
  router.add("POST", w + "/items", [c](const Request& req) { return create(*c, req, "inventory_item"); });
  router.add("PATCH", w + "/items/{itemId}", [c](const Request& req) { return update_item(*c, req); });
  router.add("GET", base + "/material-movements", [c](const Request& req) { return list_movements(*c, req); });
  router.add("POST", w + "/movements", [c](const Request& req) { return create(*c, req, "material_movement"); });
  router.add("GET", w + "/consignments", [c](const Request& req) { return list_consignments(*c, req); });
  router.add("POST", w + "/consignments", [c](const Request& req) { return create(*c, req, "consignment"); });
  router.add("POST", w + "/consignments/{consignmentId}/return",
             [c](const Request& req) { return return_consignment(*c, req); });
  router.add("GET", w + "/stock-counts", [c](const Request& req) { return list_counts(*c, req); });
  router.add("POST", w + "/stock-counts", [c](const Request& req) { return create(*c, req, "stock_count"); });
  router.add("GET", w + "/dashboard", [c](const Request& req) { return dashboard(*c, req); });
}

}  // namespace sv::sitelog
