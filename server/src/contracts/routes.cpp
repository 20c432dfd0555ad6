/*
 * Serves the HTTP endpoints for a project's contractors, their contracts and the payment
 * statements under each contract. A handler identifies the user, checks project membership with a
 * permission, validates the body, then does its reads, writes and audit record inside one
 * transaction callback and answers with JSON. A statement goes from draft to submitted to approved
 * or rejected. Figures are computed on each read from the contract's current terms until approval,
 * which stores them with the terms used; later statements build on those stored figures, so
 * numbers must be approved in ascending order.
 */
#include "contracts/routes.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "contracts/figures.hpp"
#include "projects/access.hpp"
#include "store/database.hpp"
#include "sync/validators.hpp"

namespace sv::contracts {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kRead = "contractor.read";
constexpr const char* kWrite = "contractor.write";
// Required by decide_statement alone; creating, submitting and deleting statements need only
// kWrite.
constexpr const char* kApprove = "contract.approve";
constexpr const char* kNoContractor = "پیمانکار پیدا نشد";
constexpr const char* kNoContract = "قرارداد پیدا نشد";
constexpr const char* kNoStatement = "صورت‌وضعیت پیدا نشد";
constexpr const char* kDraftContract = "قرارداد پیش‌نویس صورت‌وضعیت نمی‌پذیرد — اول «جاری»اش کنید.";

const char* const kKinds[] = {"lump_sum", "unit_price", "cost_plus"};
const char* const kStatuses[] = {"draft", "active", "suspended", "closed"};

template <std::size_t N>
bool one_of(const std::string& v, const char* const (&list)[N]) {
  for (const char* x : list)
    if (v == x) return true;
  return false;
}

std::optional<std::int64_t> parse_id(const std::string& s) {
  // Eighteen digits always fit in 64 bits, so the loop below cannot overflow. Signs, spaces and
  // empty text give nullopt, which callers treat like an id that matches no row.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string quoted(const char* label) { return std::string("«") + label + "»"; }

// Texts: trimmed; an absent or null one reads as empty.
std::optional<std::string> text_field(const json& body, const char* key, const char* label, std::size_t max) {
  // An absent key gives nullopt, not empty text. That difference lets an update leave the column
  // alone when the key is missing and clear it when the value is empty.
  if (!body.contains(key)) return std::nullopt;
  auto v = http::optional_string(body, key);
  std::string s = v ? auth::trim(*v) : std::string();
  // The limit counts code points after trimming, not bytes, so Persian text gets the same room as
  // Latin text.
  if (auth::utf8_length(s) > max)
    throw ApiError{400, quoted(label) + " حداکثر " + sync::persian_number(static_cast<std::int64_t>(max)) + " نویسه باشد"};
  return s;
}

// Amounts: whole rials 0..10^15. Null takes the default on create and is refused on update.
std::optional<std::int64_t> amount_field(const json& body, const char* key, const char* label, bool creating) {
  auto it = body.find(key);
  // On update nullopt means "leave the column unchanged"; on create the caller fills in its
  // default.
  if (it == body.end()) return std::nullopt;
  if (it->is_null()) {
    if (creating) return std::nullopt;
    throw ApiError{400, quoted(label) + " را وارد کنید"};
  }
  // A number written with a decimal point, even 5.0, is a float to the JSON library and is
  // refused. Unsigned values are compared before the conversion to int64_t, which could not hold
  // the largest of them.
  if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > kMaxAmount))
    throw ApiError{400, quoted(label) + " باید مبلغی درست به ریال باشد"};
  const std::int64_t v = it->get<std::int64_t>();
  if (v < 0 || v > kMaxAmount) throw ApiError{400, quoted(label) + " باید از ۰ تا ۱٬۰۰۰٬۰۰۰٬۰۰۰٬۰۰۰٬۰۰۰ ریال باشد"};
  return v;
}

// Percentages 0..100 with at most two decimals, as hundredths.
std::optional<std::int64_t> pct_field(const json& body, const char* key, const char* label, bool creating) {
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (it->is_null()) {
    if (creating) return std::nullopt;
    throw ApiError{400, quoted(label) + " را وارد کنید"};
  }
  if (!it->is_number()) throw ApiError{400, quoted(label) + " باید عدد باشد"};
  const double v = it->get<double>();
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(v >= 0 && v <= 100)) throw ApiError{400, quoted(label) + " باید از ۰ تا ۱۰۰ باشد"};
  const double scaled = v * 100.0;
  const double whole = std::round(scaled);
  // The tolerance absorbs binary rounding, as 0.07 * 100 is not exactly 7 in a double. 10.25 gives
  // 1025 and passes, while 10.255 lies about half a unit from a whole number and is refused.
  if (std::fabs(scaled - whole) > 1e-6) throw ApiError{400, quoted(label) + " حداکثر دو رقم اعشار دارد"};
  return static_cast<std::int64_t>(whole);
}

// Days: absent is none; null clears.
std::optional<store::Value> day_field(const json& body, const char* key, const char* label) {
  // Three outcomes matter to callers: nullopt leaves the column alone, a null Value writes NULL,
  // and text writes the day.
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  if (it->is_null()) return store::Value(nullptr);
  if (!it->is_string() || !sync::is_iso_day(it->get_ref<const std::string&>()))
    throw ApiError{400, quoted(label) + " باید روزی به شکل YYYY-MM-DD باشد"};
  return store::Value(it->get<std::string>());
}

json opt_text(const store::Row& r, const char* col) {
  auto v = r.opt_text(col);
  return v ? json(*v) : json(nullptr);
}

// ---- contractors ----

json contractor_json(const store::Row& r) {
  // Ids go out as strings, the form parse_id reads back from paths and bodies. contract_count is
  // not a table column, so the row has to come from kContractorSelect.
  return {{"id", std::to_string(r.integer("id"))},
          {"name", r.text("name")},
          {"trade", r.text("trade")},
          {"phone", r.text("phone")},
          {"national_id", r.text("national_id")},
          {"note", r.text("note")},
          {"active", r.integer("active") != 0},
          {"contract_count", r.integer("contract_count")}};
}

// Ends after FROM with a trailing space so that callers can append their own WHERE. The count
// covers contracts of any status, and delete_contractor relies on it.
constexpr const char* kContractorSelect =
    "SELECT contractors.id AS id, contractors.name AS name, contractors.trade AS trade, contractors.phone AS phone, "
    "contractors.national_id AS national_id, contractors.note AS note, contractors.active AS active, "
    "(SELECT COUNT(*) FROM contracts WHERE contracts.contractor_id = contractors.id) AS contract_count "
    "FROM contractors ";

// The project is part of the lookup, so a contractor of another project is indistinguishable from
// one that does not exist.
std::optional<store::Row> find_contractor(store::Database& db, std::int64_t project_id, const std::string& id_text) {
  auto id = parse_id(id_text);
  if (!id) return std::nullopt;
  return db.query_one(std::string(kContractorSelect) + "WHERE contractors.id = ? AND contractors.project_id = ?",
                      {*id, project_id});
}

// Holds only the keys that were present in the body. The map keys are also the column names.
struct ContractorFields {
  std::map<std::string, std::string> texts;
};

ContractorFields contractor_fields(const json& body) {
  ContractorFields f;
  // update_contractor pastes these keys into its SQL as column names. They must stay literals from
  // this table that name real columns; no key from the request body may reach the map.
  const struct {
    const char* key;
    const char* label;
    std::size_t max;
  } spec[] = {{"name", "نام", 200},
              {"trade", "تخصص", 200},
              {"phone", "تلفن", 40},
              {"national_id", "شناسهٔ ملی / کد اقتصادی", 40},
              {"note", "یادداشت", 2000}};
  for (const auto& s : spec)
    if (auto v = text_field(body, s.key, s.label, s.max)) f.texts[s.key] = *v;
  // Refuses a name that was sent but is blank after trimming. A missing name passes here because
  // it is fine on update; create_contractor checks for it separately.
  if (f.texts.count("name") && f.texts["name"].empty()) throw ApiError{400, "نام لازم است"};
  return f;
}

Response list_contractors(AppContext& ctx, const Request& req) {
  // The user must be known before membership can be tested. Queries then use the project id that
  // require_member returns, not the raw path text.
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kRead);
  json out = json::array();
  for (const auto& r :
       ctx.db.query(std::string(kContractorSelect) + "WHERE contractors.project_id = ? ORDER BY contractors.id",
                    {m.project_id}))
    out.push_back(contractor_json(r));
  return http::json(out);
}

Response create_contractor(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kWrite);
  const json body = http::json_object_body(req);
  auto f = contractor_fields(body);
  if (!f.texts.count("name")) throw ApiError{400, "نام لازم است"};
  // Read once, so created_at, updated_at and the audit record carry the same instant.
  const std::int64_t now = ctx.clock.now_ms();
  json answer;
  ctx.db.transaction([&] {
    // operator[] supplies an empty string for each text the body left out. A new contractor starts
    // active, since the 1 is fixed in the statement and the body's "active" is not consulted.
    auto row = ctx.db.query_one(
        "INSERT INTO contractors (project_id, name, trade, phone, national_id, note, active, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?) RETURNING id",
        {m.project_id, f.texts["name"], f.texts["trade"], f.texts["phone"], f.texts["national_id"], f.texts["note"], now,
         now});
    // Reading the row back gives the answer the same shape as the list endpoint, including
    // contract_count. The same JSON serves as the audit record's new state.
    answer = contractor_json(*find_contractor(ctx.db, m.project_id, std::to_string(row->integer("id"))));
    ctx.recorder.record({m.project_id, who.user_id, "contractor.create", "contractor", answer["id"], nullptr, answer},
                        now);
  });
  return http::json(answer, 201);
}

Response update_contractor(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kWrite);
  const json body = http::json_object_body(req);
  auto f = contractor_fields(body);
  // Optional so that false can be told from absent. A null is not a boolean and is refused.
  std::optional<bool> active;
  if (auto it = body.find("active"); it != body.end()) {
    if (!it->is_boolean()) throw ApiError{400, "«active» باید درست یا نادرست باشد"};
    active = it->get<bool>();
  }
  const std::int64_t now = ctx.clock.now_ms();
  json answer;
  ctx.db.transaction([&] {
    // Loaded before the updates: it proves the contractor belongs to this project, which the
    // UPDATE statements below do not check, and it is the old state for the audit record.
    auto before = find_contractor(ctx.db, m.project_id, req.param("contractorId"));
    if (!before) throw ApiError{404, kNoContractor};
    const std::int64_t id = before->integer("id");
    // One UPDATE per key that was sent, with the value bound and only the column name
    // concatenated. A body with no known keys changes nothing but is still recorded and answered.
    for (const auto& [key, value] : f.texts)
      ctx.db.exec("UPDATE contractors SET " + key + " = ?, updated_at = ? WHERE id = ?", {value, now, id});
    if (active) ctx.db.exec("UPDATE contractors SET active = ?, updated_at = ? WHERE id = ?", {std::int64_t{*active}, now, id});
    answer = contractor_json(*find_contractor(ctx.db, m.project_id, std::to_string(id)));
    ctx.recorder.record(
        {m.project_id, who.user_id, "contractor.update", "contractor", answer["id"], contractor_json(*before), answer},
        now);
  });
  return http::json(answer);
}

Response delete_contractor(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kWrite);
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    auto before = find_contractor(ctx.db, m.project_id, req.param("contractorId"));
    if (!before) throw ApiError{404, kNoContractor};
    // Contracts refer to their contractor, and kContractSelect uses an inner join, so a contract
    // whose contractor was gone would drop out of the results. Setting active to false is the
    // alternative for a contractor that has contracts.
    if (before->integer("contract_count") > 0)
      throw ApiError{409, "این پیمانکار قرارداد دارد و حذف نمی‌شود؛ می‌توانید غیرفعالش کنید"};
    ctx.db.exec("DELETE FROM contractors WHERE id = ?", {before->integer("id")});
    ctx.recorder.record({m.project_id, who.user_id, "contractor.delete", "contractor",
                         std::to_string(before->integer("id")), contractor_json(*before), nullptr},
                        now);
  });
  return http::json(json::object());
}

// ---- statements and their figures ----

struct Statement {
  std::int64_t id = 0;
  std::int64_t no = 0;
  std::string status;
  std::int64_t cumulative_amount = 0, other_deductions = 0;
  // Empty until decide_statement approves the statement; then it holds the figures and the terms
  // they were computed with.
  std::optional<std::string> frozen_json;
  // The full source row, kept for the columns that have no field here. statement_json reads notes
  // and dates from it, so those columns must have been selected.
  store::Row row;
};

// A statement paired with its computed figures. terms are those behind the figures: the stored
// ones for an approved statement, the contract's current ones otherwise.
struct FiguredStatement {
  Statement s;
  Figures figures;
  Terms terms;
};

// Everything statement_json reads. list_contracts selects a shorter set that is enough for
// statement_of and contract_json but not for statement_json.
constexpr const char* kStatementColumns =
    "id, contract_id, no, period_to, cumulative_amount, other_deductions, deduction_note, note, status, decision_note, "
    "decided_at, frozen_json, created_at";

Statement statement_of(const store::Row& r) {
  // Positional initialisation: the order must follow the fields of Statement, where neighbouring
  // integers could be swapped without a compile error.
  return {r.integer("id"), r.integer("no"), r.text("status"), r.integer("cumulative_amount"),
          r.integer("other_deductions"), r.opt_text("frozen_json"), r};
}

// The ascending order by number is part of the contract: with_figures carries totals forward
// through the list, and contract_json takes the last approved entry as the latest.
std::vector<Statement> load_statements(store::Database& db, std::int64_t contract_id) {
  std::vector<Statement> out;
  for (const auto& r : db.query(std::string("SELECT ") + kStatementColumns +
                                    " FROM payment_statements WHERE contract_id = ? ORDER BY no",
                                {contract_id}))
    out.push_back(statement_of(r));
  return out;
}

// Approved statements keep the figures frozen at approval; the others follow the terms,
// each after the approved statement with the largest smaller number.
std::vector<FiguredStatement> with_figures(const std::vector<Statement>& list, const Terms& terms) {
  std::vector<FiguredStatement> out;
  std::optional<Figures> previous;
  for (const auto& s : list) {
    FiguredStatement f{s, {}, terms};
    // Stored figures are read back, never recomputed, so a later change to the contract's terms
    // leaves approved statements as they were.
    if (s.status == "approved" && s.frozen_json) {
      const json frozen = json::parse(*s.frozen_json);
      f.figures = figures_from_json(frozen.at("figures"));
      const json& t = frozen.at("terms");
      f.terms = {t.at("retention_bp").get<std::int64_t>(), t.at("advance_amount").get<std::int64_t>(),
                 t.at("advance_recovery_bp").get<std::int64_t>()};
      // Only an approved statement moves the base. With No. 1 approved at 1000 gross and drafts
      // No. 2 at 1500 and No. 3 at 1800, this_gross is 500 for No. 2 and 800 for No. 3, not 300.
      previous = f.figures;
    } else {
      f.figures = statement_figures(s.cumulative_amount, s.other_deductions, previous, terms);
    }
    out.push_back(std::move(f));
  }
  return out;
}

json statement_json(const FiguredStatement& f) {
  const store::Row& r = f.s.row;
  json j{{"id", std::to_string(f.s.id)},
         {"contract_id", std::to_string(r.integer("contract_id"))},
         {"no", f.s.no},
         {"period_to", opt_text(r, "period_to")},
         {"cumulative_amount", f.s.cumulative_amount},
         {"other_deductions", f.s.other_deductions},
         {"deduction_note", r.text("deduction_note")},
         {"note", r.text("note")},
         {"status", f.s.status},
         {"decision_note", opt_text(r, "decision_note")},
         {"decided_at", r.is_null("decided_at") ? json(nullptr) : json(iso_utc(r.integer("decided_at")))},
         {"terms", terms_json(f.terms)}};
  // Merges the figures into the top level of the object. update overwrites equal keys, so a new
  // field above must not share a name with one in figures_json.
  j.update(figures_json(f.figures));
  return j;
}

// ---- contracts ----

struct Contract {
  std::int64_t id = 0;
  std::string status;
  // The current terms, which apply to statements that are not yet approved.
  Terms terms;
  std::int64_t amount = 0;
  store::Row row;
};

// Like kContractorSelect, ends open for a WHERE. The columns are aliased because both joined
// tables have an id, and contract_of and contract_json read them by alias.
constexpr const char* kContractSelect =
    "SELECT contracts.id AS id, contracts.contractor_id AS contractor_id, contractors.name AS contractor_name, "
    "contracts.title AS title, contracts.number AS number, contracts.subject AS subject, contracts.kind AS kind, "
    "contracts.amount AS amount, contracts.start_date AS start_date, contracts.end_date AS end_date, "
    "contracts.retention_bp AS retention_bp, contracts.advance_amount AS advance_amount, "
    "contracts.advance_recovery_bp AS advance_recovery_bp, contracts.status AS status "
    "FROM contracts JOIN contractors ON contractors.id = contracts.contractor_id ";

Contract contract_of(const store::Row& r) {
  // Positional again; the inner braces fill Terms as retention, advance amount, recovery rate.
  return {r.integer("id"),
          r.text("status"),
          {r.integer("retention_bp"), r.integer("advance_amount"), r.integer("advance_recovery_bp")},
          r.integer("amount"),
          r};
}

std::optional<Contract> find_contract(store::Database& db, std::int64_t project_id, const std::string& id_text) {
  auto id = parse_id(id_text);
  if (!id) return std::nullopt;
  auto r = db.query_one(std::string(kContractSelect) + "WHERE contracts.id = ? AND contracts.project_id = ?",
                        {*id, project_id});
  if (!r) return std::nullopt;
  return contract_of(*r);
}

// Turns a malformed id, an unknown id and an id from another project into the same 404. Handlers
// that write call it inside the transaction, before their first change.
Contract require_contract(store::Database& db, std::int64_t project_id, const std::string& id_text) {
  auto c = find_contract(db, project_id, id_text);
  if (!c) throw ApiError{404, kNoContract};
  return std::move(*c);
}

json contract_json(const Contract& c, const std::vector<Statement>& statements) {
  // certified is overwritten, not summed, because gross_cumulative is already a running total:
  // approved statements of 1000 and then 1500 give 1500. This needs the list in ascending number
  // order. pending counts submitted statements only, so drafts are left out.
  std::int64_t certified = 0, pending = 0;
  for (const auto& s : statements) {
    if (s.status == "submitted") ++pending;
    if (s.status == "approved" && s.frozen_json)
      certified = json::parse(*s.frozen_json).at("figures").at("gross_cumulative").get<std::int64_t>();
  }
  // Progress is measured against the contract's present amount: 1000 certified of 3000 gives 333
  // tenths, sent as 33.3. With an amount of 0 it is 0, and it can exceed 100.
  const store::Row& r = c.row;
  return {{"id", std::to_string(c.id)},
          {"contractor_id", std::to_string(r.integer("contractor_id"))},
          {"contractor_name", r.text("contractor_name")},
          {"title", r.text("title")},
          {"number", r.text("number")},
          {"subject", r.text("subject")},
          {"kind", r.text("kind")},
          {"amount", c.amount},
          {"start_date", opt_text(r, "start_date")},
          {"end_date", opt_text(r, "end_date")},
          {"retention_pct", static_cast<double>(c.terms.retention_bp) / 100.0},
          {"advance_amount", c.terms.advance_amount},
          {"advance_recovery_pct", static_cast<double>(c.terms.advance_recovery_bp) / 100.0},
          {"status", c.status},
          {"certified_amount", certified},
          {"progress_pct", static_cast<double>(progress_tenths(certified, c.amount)) / 10.0},
          {"statement_count", statements.size()},
          {"pending_statements", pending}};
}

// Convenience form for a single contract, at the cost of one query. list_contracts calls the other
// overload with statements it has already grouped.
json contract_json(store::Database& db, const Contract& c) { return contract_json(c, load_statements(db, c.id)); }

// The contract fields of a create or update body, as column -> value.
std::vector<std::pair<std::string, store::Value>> contract_fields(const json& body, bool creating) {
  // Column names are literals from this function, which matters because both callers paste them
  // into SQL. Percentages change name on the way: retention_pct in the body becomes the
  // retention_bp column. Status is left out on purpose of the callers, since create fixes it and
  // update checks it itself.
  std::vector<std::pair<std::string, store::Value>> cols;
  if (auto v = text_field(body, "title", "عنوان", 300)) {
    if (v->empty()) throw ApiError{400, "عنوان لازم است"};
    cols.emplace_back("title", *v);
  }
  if (auto v = text_field(body, "number", "شمارهٔ قرارداد", 60)) cols.emplace_back("number", *v);
  if (auto v = text_field(body, "subject", "موضوع / شرح کار", 4000)) cols.emplace_back("subject", *v);
  if (body.contains("kind")) {
    // A kind without a value is skipped on create, where the default follows, but refused on
    // update, where there is no default to fall back on.
    auto v = http::optional_string(body, "kind");
    if (v && !one_of(*v, kKinds)) throw ApiError{400, "نوعِ قرارداد شناخته نیست"};
    if (v) cols.emplace_back("kind", *v);
    else if (!creating) throw ApiError{400, "نوعِ قرارداد را انتخاب کنید"};
  }
  if (auto v = amount_field(body, "amount", "مبلغ قرارداد", creating)) cols.emplace_back("amount", *v);
  if (auto v = amount_field(body, "advance_amount", "پیش‌پرداخت", creating)) cols.emplace_back("advance_amount", *v);
  if (auto v = pct_field(body, "retention_pct", "حسن انجام کار", creating)) cols.emplace_back("retention_bp", *v);
  if (auto v = pct_field(body, "advance_recovery_pct", "بازیافت پیش‌پرداخت", creating))
    cols.emplace_back("advance_recovery_bp", *v);
  if (auto v = day_field(body, "start_date", "شروع")) cols.emplace_back("start_date", *v);
  if (auto v = day_field(body, "end_date", "پایان")) cols.emplace_back("end_date", *v);
  return cols;
}

Response list_contracts(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kRead);
  // Fetches the statements of the whole project at once and groups them by contract, instead of
  // running a query per contract. Ordering by number within each contract carries over into the
  // vectors, as contract_json needs.
  std::map<std::int64_t, std::vector<Statement>> by_contract;
  for (const auto& r : ctx.db.query(
           "SELECT payment_statements.id AS id, payment_statements.contract_id AS contract_id, payment_statements.no AS no, "
           "payment_statements.status AS status, payment_statements.cumulative_amount AS cumulative_amount, "
           "payment_statements.other_deductions AS other_deductions, payment_statements.frozen_json AS frozen_json "
           "FROM payment_statements JOIN contracts ON contracts.id = payment_statements.contract_id "
           "WHERE contracts.project_id = ? ORDER BY payment_statements.contract_id, payment_statements.no",
           {m.project_id}))
    by_contract[r.integer("contract_id")].push_back(statement_of(r));
  json out = json::array();
  for (const auto& r : ctx.db.query(std::string(kContractSelect) + "WHERE contracts.project_id = ? ORDER BY contracts.id DESC",
                                    {m.project_id})) {
    const Contract c = contract_of(r);
    // operator[] yields an empty list for a contract without statements, which gives zero
    // certified, zero pending and a count of 0.
    out.push_back(contract_json(c, by_contract[c.id]));
  }
  return http::json(out);
}

Response get_contract(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kRead);
  return http::json(contract_json(ctx.db, require_contract(ctx.db, m.project_id, req.param("contractId"))));
}

Response create_contract(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kWrite);
  const json body = http::json_object_body(req);
  auto cols = contract_fields(body, true);
  // Looks for column names, not body keys, so it must be asked for "retention_bp" and not
  // "retention_pct".
  auto has = [&](const char* c) {
    for (const auto& [k, v] : cols)
      if (k == c) return true;
    return false;
  };
  if (!has("title")) throw ApiError{400, "عنوان لازم است"};
  // Defaults of a new contract; it starts as a draft whatever the body says.
  if (!has("kind")) cols.emplace_back("kind", std::string("lump_sum"));
  if (!has("amount")) cols.emplace_back("amount", std::int64_t{0});
  if (!has("advance_amount")) cols.emplace_back("advance_amount", std::int64_t{0});
  // 1000 hundredths of a percent, so a contract that names no retention gets 10%.
  if (!has("retention_bp")) cols.emplace_back("retention_bp", std::int64_t{1000});
  if (!has("advance_recovery_bp")) cols.emplace_back("advance_recovery_bp", std::int64_t{0});
  cols.emplace_back("status", std::string("draft"));

  // Accepts the id as a string or an integer. Another JSON type becomes "x", which parse_id
  // rejects, so it is answered as an unknown contractor; empty text means that none was chosen.
  std::string contractor_text;
  if (auto it = body.find("contractor_id"); it != body.end() && !it->is_null())
    contractor_text = it->is_string() ? it->get<std::string>() : it->is_number_integer() ? it->dump() : std::string("x");
  if (contractor_text.empty()) throw ApiError{400, "پیمانکار را انتخاب کنید"};

  const std::int64_t now = ctx.clock.now_ms();
  json answer;
  ctx.db.transaction([&] {
    // Checked inside the transaction, next to the insert that depends on it. A missing contractor
    // is a 400 here, not a 404, because the id came from the body and not from the path.
    auto contractor = find_contractor(ctx.db, m.project_id, contractor_text);
    if (!contractor) throw ApiError{400, kNoContractor};
    if (contractor->integer("active") == 0) throw ApiError{409, "پیمانکارِ غیرفعال قراردادِ تازه نمی‌گیرد"};
    // The column list, the placeholders and params grow in step; an entry added to one needs its
    // counterpart at the same position in the others. With cols holding title and kind, names ends
    // in ", title, kind", marks gains two more "?" and params two more values.
    std::string names = "project_id, contractor_id, created_by, created_at, updated_at";
    std::string marks = "?, ?, ?, ?, ?";
    store::Params params{m.project_id, contractor->integer("id"), who.user_id, now, now};
    for (const auto& [k, v] : cols) {
      names += ", " + k;
      marks += ", ?";
      params.push_back(v);
    }
    auto row = ctx.db.query_one("INSERT INTO contracts (" + names + ") VALUES (" + marks + ") RETURNING id", params);
    answer = contract_json(ctx.db, require_contract(ctx.db, m.project_id, std::to_string(row->integer("id"))));
    ctx.recorder.record({m.project_id, who.user_id, "contract.create", "contract", answer["id"], nullptr, answer}, now);
  });
  return http::json(answer, 201);
}

Response update_contract(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kWrite);
  const json body = http::json_object_body(req);
  auto cols = contract_fields(body, false);
  // A contract may move from any listed status to any other. Only create_statement looks at the
  // status afterwards, so going back to draft stops new statements but leaves existing ones
  // untouched.
  if (auto v = http::optional_string(body, "status")) {
    if (!one_of(*v, kStatuses)) throw ApiError{400, "وضعیتِ قرارداد شناخته نیست"};
    cols.emplace_back("status", *v);
  }
  const std::int64_t now = ctx.clock.now_ms();
  json answer;
  ctx.db.transaction([&] {
    const Contract before = require_contract(ctx.db, m.project_id, req.param("contractId"));
    // A client may send the contract back with its contractor_id as long as it is unchanged.
    // dump() turns the number 12 into "12", so string and integer forms compare alike.
    if (auto it = body.find("contractor_id"); it != body.end() && !it->is_null()) {
      const std::string given = it->is_string() ? it->get<std::string>() : it->dump();
      if (given != std::to_string(before.row.integer("contractor_id")))
        throw ApiError{400, "پیمانکارِ قرارداد عوض نمی‌شود"};
    }
    // Must be built before the updates: contract_json loads the statements at this point, and the
    // result is the audit record's old state.
    const json old = contract_json(ctx.db, before);
    // Changing the terms needs no further writes to statements. Figures of unapproved ones are
    // computed on the next read, and approved ones keep their stored copy.
    for (const auto& [k, v] : cols)
      ctx.db.exec("UPDATE contracts SET " + k + " = ?, updated_at = ? WHERE id = ?", {v, now, before.id});
    answer = contract_json(ctx.db, require_contract(ctx.db, m.project_id, std::to_string(before.id)));
    ctx.recorder.record({m.project_id, who.user_id, "contract.update", "contract", answer["id"], old, answer}, now);
  });
  return http::json(answer);
}

// ---- statement endpoints ----

Response list_statements(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kRead);
  const Contract c = require_contract(ctx.db, m.project_id, req.param("contractId"));
  json out = json::array();
  for (const auto& f : with_figures(load_statements(ctx.db, c.id), c.terms)) out.push_back(statement_json(f));
  return http::json(out);
}

// The statement of the path among the contract's, with its figures.
FiguredStatement require_statement(store::Database& db, const Contract& c, const std::string& id_text) {
  // Loads the contract's whole list even for one statement, because its figures depend on the
  // approved statement before it. The match is returned by copy, as the list ends with the loop.
  auto id = parse_id(id_text);
  if (id)
    for (auto& f : with_figures(load_statements(db, c.id), c.terms))
      if (f.s.id == *id) return f;
  throw ApiError{404, kNoStatement};
}

Response create_statement(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kWrite);
  const json body = http::json_object_body(req);
  auto no_it = body.find("no");
  if (no_it == body.end() || no_it->is_null()) throw ApiError{400, "شمارهٔ صورت‌وضعیت را وارد کنید"};
  // Numbers run from 1 to 1,000,000. An integer too large for int64_t turns negative in the
  // conversion and fails the lower bound.
  if (!no_it->is_number_integer() || no_it->get<std::int64_t>() < 1 || no_it->get<std::int64_t>() > 1'000'000)
    throw ApiError{400, "شمارهٔ صورت‌وضعیت باید عددی درست و دست‌کم ۱ باشد"};
  const std::int64_t no = no_it->get<std::int64_t>();
  // Passing true makes null behave like an absent key, so both amounts fall back to 0.
  const std::int64_t cumulative = amount_field(body, "cumulative_amount", "کارکرد تجمعی", true).value_or(0);
  const std::int64_t other = amount_field(body, "other_deductions", "کسور دیگر", true).value_or(0);
  const std::string deduction_note = text_field(body, "deduction_note", "بابت", 300).value_or("");
  const std::string note = text_field(body, "note", "توضیح", 2000).value_or("");
  std::optional<store::Value> period = day_field(body, "period_to", "کارکرد تا تاریخ");

  const std::int64_t now = ctx.clock.now_ms();
  json answer;
  ctx.db.transaction([&] {
    const Contract c = require_contract(ctx.db, m.project_id, req.param("contractId"));
    // Only draft contracts are refused; suspended and closed ones still take statements.
    if (c.status == "draft") throw ApiError{409, kDraftContract};
    const auto list = load_statements(ctx.db, c.id);
    // Finds the highest approved number and checks for duplicates in one pass. Rejected statements
    // hold on to their number as well, so it is free again only after deletion.
    std::int64_t last_approved = 0;
    for (const auto& s : list) {
      if (s.no == no) throw ApiError{409, "صورت‌وضعیتی با شمارهٔ " + sync::persian_number(no) + " هست"};
      if (s.status == "approved") last_approved = std::max(last_approved, s.no);
    }
    // A number below an approved one would slip into a sequence whose figures are already fixed.
    // With No. 1 and No. 3 approved, No. 2 is refused and No. 4 accepted.
    if (no <= last_approved)
      throw ApiError{409, "شماره باید از آخرین صورت‌وضعیتِ تأییدشده (" + sync::persian_number(last_approved) +
                              ") بزرگ‌تر باشد"};
    std::int64_t id = 0;
    // The loop above normally catches a duplicate first. Should the database itself refuse the
    // insert with a constraint error, the caller gets the same 409.
    try {
      id = ctx.db
               .query_one(
                   "INSERT INTO payment_statements (contract_id, no, period_to, cumulative_amount, other_deductions, "
                   "deduction_note, note, status, created_by, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, 'draft', ?, ?, ?) RETURNING id",
                   {c.id, no, period ? *period : store::Value(nullptr), cumulative, other, deduction_note, note,
                    who.user_id, now, now})
               ->integer("id");
    } catch (const store::ConstraintError&) {
      throw ApiError{409, "صورت‌وضعیتی با شمارهٔ " + sync::persian_number(no) + " هست"};
    }
    // Reloaded through require_statement, not assembled from the inputs, because the answer
    // includes figures that depend on earlier approved statements.
    answer = statement_json(require_statement(ctx.db, c, std::to_string(id)));
    ctx.recorder.record({m.project_id, who.user_id, "statement.create", "payment_statement", answer["id"], nullptr, answer},
                        now);
  });
  return http::json(answer, 201);
}

Response submit_statement(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kWrite);
  const std::int64_t now = ctx.clock.now_ms();
  json answer;
  ctx.db.transaction([&] {
    const Contract c = require_contract(ctx.db, m.project_id, req.param("contractId"));
    const FiguredStatement f = require_statement(ctx.db, c, req.param("statementId"));
    // Submission is one way: nothing here returns a statement to draft, so a rejected one is
    // replaced by creating another.
    if (f.s.status != "draft") throw ApiError{409, "فقط صورت‌وضعیتِ پیش‌نویس برای تأیید فرستاده می‌شود"};
    ctx.db.exec("UPDATE payment_statements SET status = 'submitted', updated_at = ? WHERE id = ?", {now, f.s.id});
    // The contract loaded above can be reused, since submitting changes neither its terms nor its
    // id.
    answer = statement_json(require_statement(ctx.db, c, std::to_string(f.s.id)));
    ctx.recorder.record({m.project_id, who.user_id, "statement.submit", "payment_statement", answer["id"],
                         json{{"status", "draft"}}, json{{"status", "submitted"}}},
                        now);
  });
  return http::json(answer);
}

Response decide_statement(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kApprove);
  const json body = http::json_object_body(req);
  const std::string action = http::optional_string(body, "action").value_or("");
  if (action != "approve" && action != "reject") throw ApiError{400, "تصمیم باید «approve» یا «reject» باشد"};
  const std::string note = text_field(body, "note", "یادداشت تصمیم", 2000).value_or("");
  // The note is already trimmed, so one made of spaces counts as missing. An approval may go
  // without.
  if (action == "reject" && note.empty()) throw ApiError{400, "برای رد کردن، دلیل را بنویسید"};
  const std::int64_t now = ctx.clock.now_ms();
  json answer;
  ctx.db.transaction([&] {
    const Contract c = require_contract(ctx.db, m.project_id, req.param("contractId"));
    const FiguredStatement f = require_statement(ctx.db, c, req.param("statementId"));
    // Checked inside the transaction, so a statement that has already been decided gets a 409 and
    // its stored decision is not overwritten.
    if (f.s.status != "submitted") throw ApiError{409, "فقط صورت‌وضعیتِ در انتظار تأیید، تأیید یا رد می‌شود"};
    json recorded;
    if (action == "approve") {
      // An earlier undecided statement blocks approval, because this one's figures would no longer
      // follow on from it once it was approved. Rejected ones do not block: with No. 1 rejected,
      // No. 2 can be approved. Rejecting skips this check, as it fixes no figures.
      for (const auto& s : load_statements(ctx.db, c.id))
        if (s.no < f.s.no && (s.status == "draft" || s.status == "submitted"))
          throw ApiError{409, "صورت‌وضعیتِ شمارهٔ " + sync::persian_number(s.no) +
                                  " هنوز تصمیم نگرفته است؛ صورت‌وضعیت‌ها به ترتیب تأیید می‌شوند"};
      // The figures as of now, with the terms they used, are the statement's for good.
      const json frozen{{"figures", figures_json(f.figures)},
                        {"terms",
                         {{"retention_bp", c.terms.retention_bp},
                          {"advance_amount", c.terms.advance_amount},
                          {"advance_recovery_bp", c.terms.advance_recovery_bp}}}};
      // The terms are stored as whole hundredths, not as the percentages of terms_json, so
      // with_figures reads back exact integers. The key names in frozen must match the ones it
      // looks up.
      ctx.db.exec(
          "UPDATE payment_statements SET status = 'approved', decision_note = ?, decided_by = ?, decided_at = ?, "
          "frozen_json = ?, updated_at = ? WHERE id = ?",
          {note, who.user_id, now, frozen.dump(), now, f.s.id});
      // The audit record gets the readable percentage form, unlike the stored copy.
      recorded = figures_json(f.figures);
      recorded["terms"] = terms_json(c.terms);
    } else {
      // frozen_json is not written, so a rejected statement's figures go on following the
      // contract's terms and never serve as the base for later ones.
      ctx.db.exec(
          "UPDATE payment_statements SET status = 'rejected', decision_note = ?, decided_by = ?, decided_at = ?, "
          "updated_at = ? WHERE id = ?",
          {note, who.user_id, now, now, f.s.id});
      recorded = figures_json(f.figures);
    }
    recorded["status"] = action == "approve" ? "approved" : "rejected";
    recorded["note"] = note;
    // Read after the update, so for an approval the answer already comes from the stored figures.
    answer = statement_json(require_statement(ctx.db, c, std::to_string(f.s.id)));
    ctx.recorder.record({m.project_id, who.user_id, "statement." + action, "payment_statement", answer["id"],
                         json{{"status", "submitted"}}, recorded},
                        now);
  });
  return http::json(answer);
}

Response delete_statement(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kWrite);
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    const Contract c = require_contract(ctx.db, m.project_id, req.param("contractId"));
    const FiguredStatement f = require_statement(ctx.db, c, req.param("statementId"));
    // Later statements subtract an approved one's totals, and contract_json takes the certified
    // amount from the latest, so removing one would change both.
    if (f.s.status == "approved") throw ApiError{409, "صورت‌وضعیتِ تأییدشده حذف نمی‌شود"};
    // Taken before the row is deleted, so the audit record keeps the full statement with its
    // figures.
    const json old = statement_json(f);
    ctx.db.exec("DELETE FROM payment_statements WHERE id = ?", {f.s.id});
    ctx.recorder.record(
        {m.project_id, who.user_id, "statement.delete", "payment_statement", std::to_string(f.s.id), old, nullptr}, now);
  });
  return http::json(json::object());
}

}  // namespace

void register_routes(http::Router& router, AppContext& ctx) {
  // Each registered handler keeps this pointer, so the AppContext must outlive the router.
  AppContext* c = &ctx;
  // Takes plain function pointers, so each handler must have exactly this signature. The names in
  // braces in a path must match what the handler passes to req.param, such as "contractId".
  auto add = [&](const char* method, const char* path, Response (*fn)(AppContext&, const Request&)) {
    router.add(method, std::string("/api/v1/projects/{projectId}") + path,
               [c, fn](const Request& req) { return fn(*c, req); });
  };
  add("GET", "/contractors", list_contractors);
  add("POST", "/contractors", create_contractor);
  add("PATCH", "/contractors/{contractorId}", update_contractor);
  add("DELETE", "/contractors/{contractorId}", delete_contractor);
  add("GET", "/contracts", list_contracts);
  add("POST", "/contracts", create_contract);
  add("GET", "/contracts/{contractId}", get_contract);
  add("PATCH", "/contracts/{contractId}", update_contract);
  add("GET", "/contracts/{contractId}/statements", list_statements);
  add("POST", "/contracts/{contractId}/statements", create_statement);
  add("DELETE", "/contracts/{contractId}/statements/{statementId}", delete_statement);
  // Status changes have their own paths, and there is no PATCH for statements: once created, a
  // statement's amounts are not edited through these routes.
  add("POST", "/contracts/{contractId}/statements/{statementId}/submit", submit_statement);
  add("POST", "/contracts/{contractId}/statements/{statementId}/decide", decide_statement);
}

}  // namespace sv::contracts
