/*
 * Serves a project's petty-cash routes: accounts, transactions and their voiding, a summary,
 * category suggestions and receipt uploads. Each handler first resolves the user and requires
 * project membership with the route's key. A transaction lives in three places: a synced record, a
 * row in cash_ledger and the running totals in cash_accounts. Creating and voiding change all
 * three inside one database transaction, because the list joins record and ledger, the summary
 * adds up the ledger, and balances come from the totals. The transaction bodies leave their
 * outcome in local variables, which become the HTTP answer afterwards.
 */
#include "sitelog/finance_routes.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "projects/access.hpp"
#include "sitelog/records_routes.hpp"
#include "store/database.hpp"
#include "sync/store.hpp"
#include "sync/validators.hpp"

namespace sv::sitelog {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kEntity = "cash_transaction";
constexpr const char* kOther = "سایر";
constexpr const char* kNoTransaction = "تراکنش پیدا نشد";
constexpr const char* kVoidedAlready = "این تراکنش پیش‌تر ابطال شده است";
constexpr const char* kNoName = "نام را وارد کنید";
constexpr const char* kBadOpening = "«مانده اولیه» باید ریالی صحیح از ۰ به بالا و حداکثر ۱۰۰۰ هزار میلیارد باشد";
constexpr const char* kBadRange = "«from» و «to» باید روزهایی به شکل YYYY-MM-DD باشند";
constexpr const char* kBadId = "شناسهٔ مورد نامعتبر است";
// Ten to the fifteenth, the same limit that kBadOpening spells out in words, so the two must
// change together.
constexpr std::int64_t kMaxRial = 1'000'000'000'000'000;
constexpr std::int64_t kMaxReceiptBytes = 15 * 1024 * 1024;

// Ours, offered before the categories a project has used.
constexpr const char* kCategories[] = {"مصالح",         "دستمزد کارگری", "ایاب و ذهاب", "غذا و پذیرایی", "سوخت",
                                       "ابزار و لوازم", "اجارهٔ ماشین‌آلات", "حمل و نقل", "تعمیرات", "اداری", kOther};

// Used by the read routes, which need only the membership. The handlers that write or issue an
// upload make both calls themselves because they also need the user's id.
projects::Membership member(AppContext& ctx, const Request& req, std::string_view key) {
  const auto who = auth::require_user(req, ctx);
  return projects::require_member(ctx, who, req.param("projectId"), key);
}

// The text of body[key], trimmed; null when absent or blank.
json optional_text(const json& body, const char* key, std::size_t max, const char* label) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return nullptr;
  if (!it->is_string()) throw ApiError{400, std::string("«") + label + "» باید متن باشد"};
  // Trimming comes first, so surrounding blanks do not count towards max and a text of nothing but
  // blanks becomes null instead of an empty string.
  std::string v = auth::trim(it->get<std::string>());
  if (auth::utf8_length(v) > max) throw ApiError{400, std::string("«") + label + "» بیش از اندازه بلند است"};
  if (v.empty()) return nullptr;
  return v;
}

// Computes the balance on each read from the opening amount and the two running totals: 1,000,000
// opening, 500,000 income and 300,000 spent give 1,200,000. The row must carry the columns of
// kAccountColumns.
json account_json(const store::Row& r) {
  const std::int64_t opening = r.integer("opening_balance");
  return {{"id", r.text("id")},
          {"name", r.text("name")},
          {"holder", r.opt_text("holder") ? json(r.text("holder")) : json(nullptr)},
          {"bank_label", r.opt_text("bank_label") ? json(r.text("bank_label")) : json(nullptr)},
          {"opening_balance", opening},
          {"balance", opening + r.integer("income_total") - r.integer("spent_total")}};
}

// Shared by the queries whose rows go to account_json, which reads these columns by name. The
// trailing space lets callers append their WHERE directly.
constexpr const char* kAccountColumns =
    "SELECT id, name, holder, bank_label, opening_balance, income_total, spent_total FROM cash_accounts ";

json accounts_of(store::Database& db, std::int64_t project_id) {
  json out = json::array();
  // The id breaks ties between accounts created in the same millisecond, so the order stays the
  // same between calls.
  for (const auto& r : db.query(std::string(kAccountColumns) + "WHERE project_id = ? ORDER BY created_at, id",
                                {project_id}))
    out.push_back(account_json(r));
  return out;
}

Response list_accounts(AppContext& ctx, const Request& req) {
  const auto m = member(ctx, req, "finance.read");
  return http::json(accounts_of(ctx.db, m.project_id));
}

Response create_account(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), "finance.manage");
  const json body = http::json_object_body(req);
  // A client may send its own UUID, which is what makes a repeated POST recognisable below.
  // Without one, each POST gets a new id and so creates another account.
  std::string id = sync::new_record_id();
  if (auto it = body.find("id"); it != body.end() && !it->is_null()) {
    if (!it->is_string() || !sync::is_uuid(it->get_ref<const std::string&>())) throw ApiError{400, kBadId};
    id = it->get<std::string>();
  }
  const json name = optional_text(body, "name", 120, "نام حساب");
  if (name.is_null()) throw ApiError{400, kNoName};
  const json holder = optional_text(body, "holder", 120, "تحویل‌گیرنده");
  const json bank_label = optional_text(body, "bank_label", 120, "برچسب حساب بانکی");
  std::int64_t opening = 0;
  if (auto it = body.find("opening_balance"); it != body.end() && !it->is_null()) {
    // A fraction such as 10.5 fails is_number_integer. The unsigned case is compared as unsigned
    // first, since converting a value above the signed 64-bit range would change it. Zero and
    // kMaxRial themselves are accepted.
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(kMaxRial)) ||
        it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > kMaxRial)
      throw ApiError{400, kBadOpening};
    opening = it->get<std::int64_t>();
  }
  const std::int64_t now = ctx.clock.now_ms();
  std::optional<store::Row> existing;
  ctx.db.transaction([&] {
    // Looked up without the project, so that an id already taken elsewhere is noticed here and
    // answered with 409 below, before the INSERT is tried.
    existing = ctx.db.query_one(std::string(kAccountColumns) + "WHERE id = ?", {id});
    // Leaving here keeps a repeated create from inserting or recording anything a second time. The
    // stored account wins even if the repeated body differs.
    if (existing) return;
    auto text_value = [](const json& j) { return j.is_null() ? store::Value(nullptr) : store::Value(j.get<std::string>()); };
    ctx.db.exec(
        "INSERT INTO cash_accounts (id, project_id, name, holder, bank_label, opening_balance, created_by, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, m.project_id, name.get<std::string>(), text_value(holder), text_value(bank_label), opening, who.user_id,
         now});
    ctx.recorder.record({m.project_id, who.user_id, "cash_account.create", "cash_account", id, nullptr,
                         {{"name", name}, {"holder", holder}, {"bank_label", bank_label}, {"opening_balance", opening}}},
                        now);
  });
  if (existing) {
    // The same create again after a lost answer; an id of another project is not ours to show.
    auto mine = ctx.db.query_one(std::string(kAccountColumns) + "WHERE id = ? AND project_id = ?", {id, m.project_id});
    if (!mine) throw ApiError{409, "این شناسه به مورد دیگری تعلق دارد"};
    return http::json(account_json(*mine));
  }
  // Read back because the INSERT does not set income_total and spent_total, which account_json
  // needs. A new account answers 201, a repeated create 200.
  return http::json(account_json(*ctx.db.query_one(std::string(kAccountColumns) + "WHERE id = ?", {id})), 201);
}

// Half-open range of days; a missing bound leaves that side open. The whole of August 2024 is from
// 2024-08-01, to 2024-09-01.
struct Range {
  std::optional<std::string> from, to;
};

Range range_of(const Request& req) {
  Range r;
  for (auto [name, slot] : {std::pair{"from", &r.from}, std::pair{"to", &r.to}}) {
    auto v = req.query_value(name);
    // An empty parameter counts as absent, while any other text that is not an ISO day is refused.
    if (!v || v->empty()) continue;
    if (!sync::is_iso_day(*v)) throw ApiError{400, kBadRange};
    *slot = *v;
  }
  return r;
}

// " AND occurred_on >= ? AND occurred_on < ?" for the range's bounds.
std::string range_sql(const Range& r, store::Params& params, const char* column) {
  // Placeholders and values are added together and in the same order, so the caller must place
  // this text after all of its own placeholders. The column name goes into the SQL unescaped and
  // must be a literal from the code; only the bounds are bound as values.
  std::string sql;
  if (r.from) {
    sql += std::string(" AND ") + column + " >= ?";
    params.emplace_back(*r.from);
  }
  if (r.to) {
    sql += std::string(" AND ") + column + " < ?";
    params.emplace_back(*r.to);
  }
  return sql;
}

Response list_transactions(AppContext& ctx, const Request& req) {
  const auto m = member(ctx, req, "finance.read");
  const Range range = range_of(req);
  store::Params params{m.project_id};
  const std::string where = range_sql(range, params, "l.occurred_on");
  // The column needs its alias here because the query joins two tables. params already holds the
  // project id for the first placeholder.
  return rows_answer(ctx.db.query(
      "SELECT s.row_json FROM cash_ledger l JOIN synced_records s ON s.id = l.id AND s.project_id = l.project_id AND "
      "s.entity = 'cash_transaction' WHERE l.project_id = ?" +
          where + " ORDER BY l.occurred_on DESC, l.created_at DESC, l.id",
      params));
}

// Adds (sign 1) or takes back (sign -1) a transaction from its account's totals.
void post_to_account(store::Database& db, const std::string& account, const std::string& kind, std::int64_t amount,
                     int sign) {
  // Every kind other than income lands in spent_total, so expenses and wages share one total. The
  // column name is one of two literals and never comes from the request.
  const char* column = kind == "income" ? "income_total" : "spent_total";
  // The database adds to its current value instead of storing a sum worked out here from an
  // earlier read. Voiding a wage of 200,000 adds -200,000 to spent_total, which raises the balance
  // by the same amount.
  db.exec(std::string("UPDATE cash_accounts SET ") + column + " = " + column + " + ? WHERE id = ?",
          {sign * amount, account});
}

Response create_transaction(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), "finance.write");
  json body = http::json_object_body(req);
  // Voiding is its own action; a create never carries it.
  for (const char* k : {"voided", "void_reason", "voided_by", "voided_at"}) body.erase(k);
  std::string id = sync::new_record_id();
  if (auto it = body.find("id"); it != body.end()) {
    if (!it->is_null()) {
      if (!it->is_string() || !sync::is_uuid(it->get_ref<const std::string&>())) throw ApiError{400, kBadId};
      id = it->get<std::string>();
    }
    // The id travels to the writer as its own argument, so it is taken out of the record's fields,
    // even when it was null.
    body.erase("id");
  }
  const std::int64_t now = ctx.clock.now_ms();
  std::optional<sync::Record> repeat;
  sync::WriteResult r;
  ctx.db.transaction([&] {
    // A second POST with the same id in this project finds the stored record and stops. Without
    // this check the upsert would be applied to a record that already exists.
    repeat = sync::get_record(ctx.db, m.project_id, kEntity, id);
    if (repeat) return;
    // a copy: PostgreSQL may run this body again after a collision
    r = sync::RecordWriter(ctx.db, m.project_id, who.user_id, now).upsert(kEntity, id, body);
    // Only a newly created record may reach the ledger and the totals; after any other outcome
    // both stay untouched.
    if (r.outcome != sync::Outcome::Created) return;
    // From here on the values come from the stored record, not from the request, so ledger, totals
    // and audit entry agree with what was saved.
    const json& d = r.record->data;
    const std::string account = d["account_id"], kind = d["kind"];
    const std::int64_t amount = d["amount"];
    // A missing or non-text category is stored as an empty string. The summary counts that under
    // kOther, and the category list leaves it out.
    ctx.db.exec(
        "INSERT INTO cash_ledger (project_id, id, account_id, kind, amount, occurred_on, category, voided, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)",
        {m.project_id, id, account, kind, amount, d["occurred_on"].get<std::string>(),
         d.value("category", json()).is_string() ? d["category"].get<std::string>() : std::string(), now});
    post_to_account(ctx.db, account, kind, amount, 1);
    ctx.recorder.record({m.project_id, who.user_id, "cash_transaction.create", kEntity, id, nullptr, d}, now);
  });
  // Tested before r, which holds no result for this run when the record was already there. A
  // repeat answers 200 with the stored row and ignores the new body.
  if (repeat) return http::json(sync::row_json(*repeat));
  switch (r.outcome) {
    case sync::Outcome::Created:
      return http::json(sync::row_json(*r.record), 201);
    case sync::Outcome::Invalid:
      throw ApiError{400, r.message};
    default:
      // Outcomes other than Created and Invalid are reported as conflicts, with kBadId as the text
      // when the writer gives none.
      throw ApiError{409, r.message.empty() ? std::string(kBadId) : r.message};
  }
}

Response void_transaction(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), "finance.manage");
  const std::string id = req.param("transactionId");
  json reason = nullptr;
  // The body is optional; without one, or with a blank reason, the void is stored with a null
  // reason.
  if (!req.body.empty()) reason = optional_text(http::json_object_body(req), "reason", 500, "علت ابطال");
  const std::int64_t now = ctx.clock.now_ms();
  std::optional<sync::Record> current;
  sync::WriteResult r;
  ctx.db.transaction([&] {
    current = sync::get_record(ctx.db, m.project_id, kEntity, id);
    // Checked inside the transaction so that a transaction already voided is not taken back from
    // the totals again.
    if (!current || current->data.value("voided", false)) return;
    r = sync::RecordWriter(ctx.db, m.project_id, who.user_id, now)
            .upsert(kEntity, id,
                    {{"voided", true},
                     {"void_reason", reason},
                     {"voided_by", std::to_string(who.user_id)},
                     {"voided_at", iso_utc(now)}});
    if (r.outcome != sync::Outcome::Updated) return;
    // The flag removes the amount from the summary, and the call below removes it from the
    // account's balance. Both are needed, or the two figures would disagree.
    ctx.db.exec("UPDATE cash_ledger SET voided = 1 WHERE project_id = ? AND id = ?", {m.project_id, id});
    const json& d = r.record->data;
    // Account, kind and amount are read from the updated record, so the same column that the
    // create raised is lowered again.
    post_to_account(ctx.db, d["account_id"], d["kind"], d["amount"].get<std::int64_t>(), -1);
    ctx.recorder.record({m.project_id, who.user_id, "cash_transaction.void", kEntity, id, {{"voided", false}},
                         {{"voided", true}, {"void_reason", reason}}},
                        now);
  });
  // The two checks on current come first because in those cases the body returned before r was
  // given a result.
  if (!current) throw ApiError{404, kNoTransaction};
  if (current->data.value("voided", false)) throw ApiError{409, kVoidedAlready};
  if (r.outcome == sync::Outcome::Invalid) throw ApiError{400, r.message};
  return http::json(sync::row_json(*r.record));
}

Response summary(AppContext& ctx, const Request& req) {
  const auto m = member(ctx, req, "finance.read");
  const Range range = range_of(req);
  store::Params params{m.project_id};
  // Binds the bounds after the project id. The range limits the period figures only; account
  // balances further down cover all time.
  const std::string where = range_sql(range, params, "occurred_on");
  std::int64_t income = 0, expense = 0, wage = 0, count = 0;
  std::map<std::string, std::int64_t> categories;
  // In PostgreSQL the SUM of a BIGINT column is NUMERIC, so the cast brings the total back to a
  // 64-bit integer. Voided rows are left out here, unlike in the transaction list.
  for (const auto& r : ctx.db.query(
           "SELECT kind, category, CAST(SUM(amount) AS BIGINT) AS total, COUNT(*) AS n FROM cash_ledger WHERE project_id = ? AND "
           "voided = 0" +
               where + " GROUP BY kind, category",
           params)) {
    const std::string kind = r.text("kind");
    const std::int64_t total = r.integer("total");
    count += r.integer("n");
    if (kind == "income") {
      income += total;
      // Income skips the category totals, so by_category breaks down expenses and wages only.
      continue;
    }
    (kind == "expense" ? expense : wage) += total;
    const std::string category = r.text("category");
    // Rows without a category are merged with those explicitly filed under kOther. The += is
    // needed because one category can arrive twice, once as expense and once as wage.
    categories[category.empty() ? kOther : category] += total;
  }
  std::vector<std::pair<std::string, std::int64_t>> by(categories.begin(), categories.end());
  // Largest amount first. The map delivers names in byte order and the stable sort keeps that
  // order among equal amounts, so the answer does not vary between calls.
  std::stable_sort(by.begin(), by.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  json by_category = json::array();
  for (const auto& [category, amount] : by) by_category.push_back({{"category", category}, {"amount", amount}});
  json accounts = accounts_of(ctx.db, m.project_id);
  std::int64_t total_balance = 0;
  for (const auto& a : accounts) total_balance += a["balance"].get<std::int64_t>();
  // With income 900,000, expense 300,000 and wage 200,000, spent is 500,000 and net is 400,000.
  const std::int64_t spent = expense + wage;
  return http::json({{"from", range.from ? json(*range.from) : json(nullptr)},
                     {"to", range.to ? json(*range.to) : json(nullptr)},
                     {"income", income},
                     {"expense", expense},
                     {"wage", wage},
                     {"spent", spent},
                     {"net", income - spent},
                     {"by_category", std::move(by_category)},
                     {"accounts", std::move(accounts)},
                     {"total_balance", total_balance},
                     {"transactions", count}});
}

Response categories(AppContext& ctx, const Request& req) {
  const auto m = member(ctx, req, "finance.read");
  json out = json::array();
  // Keeps a project's own category from being listed again when it equals a built-in one. Built-in
  // names come first in their declared order, then the project's in the query's order.
  std::set<std::string> seen;
  for (const char* c : kCategories)
    if (seen.insert(c).second) out.push_back(c);
  // Voided rows are not filtered out, so a category used only by a voided transaction is still
  // offered.
  for (const auto& r : ctx.db.query(
           "SELECT DISTINCT category FROM cash_ledger WHERE project_id = ? AND category <> '' ORDER BY category",
           {m.project_id}))
    if (seen.insert(r.text("category")).second) out.push_back(r.text("category"));
  return http::json({{"categories", std::move(out)}});
}

Response presign(AppContext& ctx, objects::ObjectStore& store, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), "finance.write");
  // Type and size limit are fixed here and nothing is read from the request, so receipts are
  // issued as JPEG only.
  auto upload = store.issue_upload(m.project_id, who.user_id, "receipt", "image/jpeg", kMaxReceiptBytes);
  return http::json({{"url", upload.url}, {"key", upload.key}, {"content_type", upload.content_type}});
}

}  // namespace

void register_finance_routes(http::Router& router, AppContext& ctx, objects::ObjectStore& store) {
  // The handlers keep plain pointers, so ctx, like the store, must live as long as the router can
  // call them.
  AppContext* c = &ctx;
  objects::ObjectStore* s = &store;
  const std::string base = "/api/v1/projects/{projectId}/finance";
  router.add("GET", base + "/accounts", [c](const Request& req) { return list_accounts(*c, req); });
  router.add("POST", base + "/accounts", [c](const Request& req) { return create_account(*c, req); });
  router.add("GET", base + "/transactions", [c](const Request& req) { return list_transactions(*c, req); });
  router.add("POST", base + "/transactions", [c](const Request& req) { return create_transaction(*c, req); });
  router.add("POST", base + "/transactions/{transactionId}/void",
             [c](const Request& req) { return void_transaction(*c, req); });
  router.add("GET", base + "/summary", [c](const Request& req) { return summary(*c, req); });
  router.add("GET", base + "/categories", [c](const Request& req) { return categories(*c, req); });
  router.add("POST", base + "/receipts/presign", [c, s](const Request& req) { return presign(*c, *s, req); });
}

}  // namespace sv::sitelog
