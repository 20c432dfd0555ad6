/*
 * Serves a project's cost estimate sheets and its engineering calculators over HTTP. A handler
 * first resolves the user, then the membership of the project in the path, and only then looks at
 * the sheet, line or body. A sheet stores lines of an element key and raw inputs; quantities,
 * costs and totals are worked out at each read from those inputs and from the project's prices,
 * assumptions and factors, which lie over the catalogue's defaults. The calculators store nothing:
 * they hand the body's numbers to the beam, steel or rule code and refuse a result that is not
 * finite.
 */
#include "estimate/routes.hpp"

#include <cmath>
#include <string>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "estimate/catalog.hpp"
#include "estimate/engineering.hpp"
#include "estimate/sheet.hpp"
#include "office/common.hpp"
#include "projects/access.hpp"

namespace sv::estimate {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;
using nlohmann::ordered_json;

// The handlers for reading, writing and calculating all pass this same key to require_member, so a
// change here moves them together.
constexpr const char* kKey = "estimate.read";

// These texts reach the client through ApiError. A missing sheet, line, price, assumption, factor,
// beam case, rule or tool goes out as 404, while kNoElement goes with 400 when a line is added and
// with 409 when a stored line is edited.
constexpr const char* kNoSheet = "برگهٔ برآورد پیدا نشد";
constexpr const char* kNoLine = "ردیفِ برآورد پیدا نشد";
constexpr const char* kNoElement = "این المان در فهرست المان‌ها نیست";
constexpr const char* kNoPrice = "این قیمت در فهرست قیمت‌ها نیست";
constexpr const char* kNoAssumption = "این مفروض در فهرست نیست";
constexpr const char* kNoFactor = "این ضریب در فهرست نیست";
constexpr const char* kNoCase = "این حالتِ تیر تعریف نشده است";
constexpr const char* kNoRule = "این فرمول تعریف نشده است";
constexpr const char* kNoTool = "این ابزار تعریف نشده است";
constexpr const char* kNoTitle = "عنوان را وارد کنید";
constexpr const char* kTitleNotText = "عنوان باید متن باشد";
// The limits named in the texts for title, note, ref and date repeat the numbers given to
// office::text_field (200, 1000, 200 and 40), so the two have to change together.
constexpr const char* kTitleTooLong = "عنوان حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kNoteNotText = "یادداشت باید متن باشد";
constexpr const char* kNoteTooLong = "یادداشت حداکثر ۱۰۰۰ نویسه باشد";
constexpr const char* kBadElementKey = "کلید المان (element_key) لازم است";
constexpr const char* kBadInputs = "ورودی‌ها (inputs) باید یک شیء JSON باشند";
// Spells out the upper limit in words, so it has to follow kMaxRials, which set_price tests
// against.
constexpr const char* kBadPrice = "بهای واحد باید عددی صحیح از صفر تا ۱۰ به توان ۱۵ ریال باشد";
constexpr const char* kRefNotText = "مرجع قیمت باید متن باشد";
constexpr const char* kRefTooLong = "مرجع قیمت حداکثر ۲۰۰ نویسه باشد";
constexpr const char* kDateNotText = "تاریخ قیمت باید متن باشد";
constexpr const char* kDateTooLong = "تاریخ قیمت حداکثر ۴۰ نویسه باشد";
constexpr const char* kBadAssumption = "مقدار مفروض باید عددی نامنفی باشد";
constexpr const char* kBadFactor = "ضریب باید عددی نامنفی باشد";
constexpr const char* kNotComputable = "ورودی‌ها بیش از حد بزرگ‌اند و نتیجه قابل محاسبه نیست";

// Takes ordered_json, which keeps keys in the order of insertion where plain json sorts them. The
// catalogue's entries therefore reach the page in the catalogue's own order.
Response ordered(const ordered_json& body, int status = 200) {
  Response r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// The project's price list: the catalogue's with the project's own rows over it.
struct PriceRow {
  // Whole rials, from 0 to kMaxRials when it comes through set_price.
  std::int64_t price;
  // Free text, both empty while the catalogue's default price applies.
  std::string ref, date;
};

// Starts from every default and lets a stored row replace price, ref and date as a whole. The
// result has exactly the catalogue's keys: a stored row under another key is skipped, and callers
// may look up a default's key without testing for end().
std::map<std::string, PriceRow, std::less<>> project_prices(AppContext& ctx, std::int64_t project_id) {
  std::map<std::string, PriceRow, std::less<>> out;
  for (const auto& p : default_prices()) out[std::string(p.key)] = {p.price, "", ""};
  for (const auto& r : ctx.db.query("SELECT key, price, ref, date FROM estimate_prices WHERE project_id = ?", {project_id})) {
    auto it = out.find(r.text("key"));
    if (it != out.end()) it->second = {r.integer("price"), r.text("ref"), r.text("date")};
  }
  return out;
}

// Does for assumptions and factors what project_prices does for prices: copies the defaults and
// overwrites the ones the project has stored. The table name is joined into the SQL because a
// placeholder cannot stand for one, so pass only a literal; the project id is bound.
Values project_values(AppContext& ctx, std::int64_t project_id, const char* table, const Values& defaults) {
  Values out = defaults;
  for (const auto& r : ctx.db.query(std::string("SELECT key, value FROM ") + table + " WHERE project_id = ?", {project_id})) {
    auto it = out.find(r.text("key"));
    if (it != out.end()) it->second = r.real("value");
  }
  return out;
}

// Holds one value per default assumption, which catalog relies on when it dereferences find()
// directly.
Values assumptions_of(AppContext& ctx, std::int64_t project_id) {
  Values d;
  for (const auto& a : default_assumptions()) d[std::string(a.key)] = a.value;
  return project_values(ctx, project_id, "estimate_assumptions", d);
}

// The same for the factors that sum_sheet applies to a whole sheet; single lines are computed
// without them.
Values factors_of(AppContext& ctx, std::int64_t project_id) {
  Values d;
  for (const auto& f : default_factors()) d[std::string(f.key)] = f.value;
  return project_values(ctx, project_id, "estimate_factors", d);
}

// Joins the fixed definitions with this project's current values in one answer. Prices,
// assumptions and factors are objects by key; elements, beam cases, rules and tools are arrays.
Response catalog(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  ordered_json out;
  ordered_json els = ordered_json::array();
  for (const auto& e : elements()) {
    ordered_json inputs = ordered_json::array();
    for (const auto& i : e.inputs) inputs.push_back({{"key", i.key}, {"label", i.label}, {"unit", i.unit}, {"default", i.def}});
    els.push_back({{"key", e.key}, {"title", e.title}, {"group", e.group}, {"inputs", std::move(inputs)}});
  }
  out["elements"] = std::move(els);
  out["groups"] = groups();
  const auto prices = project_prices(ctx, m.project_id);
  ordered_json pj = ordered_json::object();
  for (const auto& p : default_prices()) {
    // No test for end() is needed, as project_prices seeds its map from the same default list that
    // this loop walks.
    const auto& row = prices.find(p.key)->second;
    pj[std::string(p.key)] = {{"desc", p.desc}, {"unit", p.unit}, {"price", row.price}, {"ref", row.ref}, {"date", row.date}};
  }
  out["prices"] = std::move(pj);
  const Values as = assumptions_of(ctx, m.project_id);
  ordered_json aj = ordered_json::object();
  for (const auto& a : default_assumptions())
    aj[std::string(a.key)] = {{"label", a.label}, {"unit", a.unit}, {"value", as.find(a.key)->second}};
  out["assumptions"] = std::move(aj);
  const Values fs = factors_of(ctx, m.project_id);
  ordered_json fj = ordered_json::object();
  for (const auto& f : default_factors()) fj[std::string(f.key)] = {{"label", f.label}, {"value", fs.find(f.key)->second}};
  out["factors"] = std::move(fj);
  ordered_json cases = ordered_json::array();
  for (const auto& c : beam_cases())
    cases.push_back({{"kind", c.kind}, {"title", c.title}, {"load", c.load}, {"M_formula", c.M_formula}, {"V_formula", c.V_formula}});
  out["beam_cases"] = std::move(cases);
  // Shared by rules and tools, which are both lists of Rule. An input without options is sent as a
  // number with its default; one with options is sent as a choice, with [label, value] pairs and
  // no default.
  auto calc_json = [](const Rule& r) {
    ordered_json inputs = ordered_json::array();
    for (const auto& i : r.inputs) {
      ordered_json ij = {{"key", i.key}, {"label", i.label}, {"unit", i.unit}};
      if (i.options.empty()) {
        ij["type"] = "number";
        ij["default"] = i.def;
      } else {
        ij["type"] = "choice";
        ordered_json opts = ordered_json::array();
        for (const auto& [label, value] : i.options) opts.push_back(ordered_json::array({label, value}));
        ij["options"] = std::move(opts);
        // Names the key under which the page must send the chosen value. When it is empty,
        // rule_values reads the choice under the input's own key instead.
        ij["sets"] = i.sets;
      }
      inputs.push_back(std::move(ij));
    }
    ordered_json j = {{"key", r.key}, {"title", r.title}, {"inputs", std::move(inputs)}};
    // Left out when empty, so the client has to treat the key as optional.
    if (!r.note.empty()) j["note"] = r.note;
    return j;
  };
  ordered_json rl = ordered_json::array();
  for (const auto& r : rules()) rl.push_back(calc_json(r));
  out["rules"] = std::move(rl);
  ordered_json tl = ordered_json::array();
  for (const auto& t : tools()) tl.push_back(calc_json(t));
  out["tools"] = std::move(tl);
  return ordered(out);
}

// Looks the sheet up by id and project together, so the id of another project's sheet gives the
// same 404 as one that does not exist. Handlers with a sheet in their path call it before they
// touch any line.
store::Row load_sheet(AppContext& ctx, std::int64_t project_id, const std::string& text) {
  const std::int64_t id = office::path_id(text, kNoSheet);
  auto row = ctx.db.query_one("SELECT id, title, note FROM estimate_sheets WHERE id = ? AND project_id = ?", {id, project_id});
  if (!row) throw ApiError{404, kNoSheet};
  return *row;
}

// Ties the line to its sheet only. The sheet id must come from load_sheet, which has already tied
// the sheet to the project; an id straight from the path would skip that check.
store::Row load_line(AppContext& ctx, std::int64_t sheet_id, const std::string& text) {
  const std::int64_t id = office::path_id(text, kNoLine);
  auto row = ctx.db.query_one("SELECT id, element_key, inputs FROM estimate_lines WHERE id = ? AND sheet_id = ?", {id, sheet_id});
  if (!row) throw ApiError{404, kNoLine};
  return *row;
}

// Turns the inputs column back into numbers without failing. The last argument makes the parser
// return a discarded value instead of throwing, which is not an object and so gives an empty set;
// entries that are not numbers are dropped.
Values stored_inputs(const std::string& text) {
  Values out;
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  for (const auto& [k, v] : j.items())
    if (v.is_number()) out[k] = v.get<double>();
  return out;
}

// get_sheet unpacks this with a structured binding, so the order of the members matters: row
// first, then result.
struct Computed {
  store::Row row;
  LineResult result;
};

// Computes each line anew from its stored inputs, so a changed price or assumption shows at the
// next read with no stored total to refresh. Prices and assumptions are loaded once for all lines,
// and the lines come out in id order.
std::vector<Computed> compute_sheet(AppContext& ctx, std::int64_t project_id, std::int64_t sheet_id) {
  Prices prices;
  for (const auto& [k, p] : project_prices(ctx, project_id)) prices[k] = p.price;
  const Values as = assumptions_of(ctx, project_id);
  std::vector<Computed> out;
  for (auto& r : ctx.db.query("SELECT id, element_key, inputs FROM estimate_lines WHERE sheet_id = ? ORDER BY id", {sheet_id})) {
    // An element key the catalogue lacks is passed on as a null pointer. The result has to be
    // computed before the next line moves the row away.
    LineResult lr = compute_line(find_element(r.text("element_key")), stored_inputs(r.text("inputs")), as, prices);
    out.push_back({std::move(r), std::move(lr)});
  }
  return out;
}

// Gives ids as strings, like the other sheet and line answers here, because a JavaScript number
// holds integers exactly only up to 2^53.
Response list_sheets(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  json out = json::array();
  for (const auto& r : ctx.db.query("SELECT id, title FROM estimate_sheets WHERE project_id = ? ORDER BY id", {m.project_id}))
    out.push_back({{"id", std::to_string(r.integer("id"))}, {"title", r.text("title")}});
  return http::json(out);
}

// Needs a title that is not empty; the note is optional.
Response create_sheet(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const json body = http::json_object_body(req);
  auto title = office::text_field(body, "title", 200, kTitleNotText, kTitleTooLong);
  if (!title || title->empty()) throw ApiError{400, kNoTitle};
  auto note = office::text_field(body, "note", 1000, kNoteNotText, kNoteTooLong);
  // An empty note becomes no note, so it is stored as NULL and answered as null rather than as "".
  if (note && note->empty()) note.reset();
  const std::int64_t now = ctx.clock.now_ms();
  std::int64_t id = 0;
  // The sheet and its audit entry are written in one transaction and carry the same time. The
  // insert comes first because the entry needs the id that RETURNING gives back.
  ctx.db.transaction([&] {
    id = ctx.db
             .query_one(
                 "INSERT INTO estimate_sheets (project_id, title, note, created_by, created_at) VALUES (?, ?, ?, ?, ?) "
                 "RETURNING id",
                 {m.project_id, *title, note ? store::Value(*note) : store::Value(nullptr), who.user_id, now})
             ->integer("id");
    ctx.recorder.record({m.project_id, who.user_id, "estimate_sheet.create", "estimate_sheet", std::to_string(id),
                         nullptr, json{{"title", *title}}},
                        now);
  });
  return http::json({{"id", std::to_string(id)}, {"title", *title}, {"note", note ? json(*note) : json(nullptr)}}, 201);
}

// Shows each line with its computed parts, then sums the line totals and applies the project's
// factors through sum_sheet. Failures appear as text in "error", per line and for the whole sheet,
// while the request still answers 200.
Response get_sheet(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const store::Row s = load_sheet(ctx, m.project_id, req.param("sheetId"));
  const auto lines = compute_sheet(ctx, m.project_id, s.integer("id"));
  json items = json::array();
  std::vector<std::int64_t> totals;
  for (const auto& [r, lr] : lines) {
    // May be null for a key outside the catalogue. The line is still listed then, with the raw key
    // as its title and an empty group, so the user can see and delete it.
    const Element* el = find_element(r.text("element_key"));
    json q = json::array();
    for (const auto& x : lr.quantities)
      q.push_back({{"key", x.key}, {"label", x.label}, {"value", x.value}, {"unit", x.unit}, {"price_key", x.price_key}});
    json c = json::array();
    for (const auto& x : lr.costs) c.push_back({{"price_key", x.price_key}, {"amount", x.amount}});
    json inputs = json::object();
    for (const auto& [k, v] : stored_inputs(r.text("inputs"))) inputs[k] = v;
    items.push_back({{"id", std::to_string(r.integer("id"))},
                     {"element_key", r.text("element_key")},
                     {"title", el ? std::string(el->title) : r.text("element_key")},
                     {"group", el ? std::string(el->group) : std::string()},
                     {"inputs", std::move(inputs)},
                     {"quantities", std::move(q)},
                     {"costs", std::move(c)},
                     {"total", lr.total},
                     {"error", lr.error ? json(*lr.error) : json(nullptr)}});
    // Added for a line with an error too, so what such a line contributes is whatever compute_line
    // left in total.
    totals.push_back(lr.total);
  }
  // Subtotal, multiplier and total are optional, and a missing one is answered as null instead of
  // 0.
  const SheetSums sums = sum_sheet(totals, factors_of(ctx, m.project_id));
  json out = {{"id", std::to_string(s.integer("id"))},
              {"title", s.text("title")},
              {"note", s.is_null("note") ? json(nullptr) : json(s.text("note"))},
              {"items", std::move(items)},
              {"subtotal", sums.subtotal ? json(*sums.subtotal) : json(nullptr)},
              {"factor_multiplier", sums.multiplier ? json(*sums.multiplier) : json(nullptr)},
              {"total", sums.total ? json(*sums.total) : json(nullptr)},
              {"error", sums.error ? json(*sums.error) : json(nullptr)}};
  return http::json(out);
}

// Runs the same computation as get_sheet but keeps only the line results, which materials() turns
// into one list for the sheet. Factors play no part in it.
Response sheet_materials(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const store::Row s = load_sheet(ctx, m.project_id, req.param("sheetId"));
  std::vector<LineResult> results;
  for (auto& c : compute_sheet(ctx, m.project_id, s.integer("id"))) results.push_back(std::move(c.result));
  json rows = json::array();
  for (const auto& r : materials(results))
    rows.push_back({{"name", r.name}, {"qty", r.qty}, {"unit", r.unit}, {"buy", r.buy}});
  return http::json({{"rows", std::move(rows)}});
}

// Only the element is chosen here. The line starts with '{}' as its inputs, and the catalogue's
// default inputs are not copied in; values arrive later through update_line.
Response add_line(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const store::Row s = load_sheet(ctx, m.project_id, req.param("sheetId"));
  const json body = http::json_object_body(req);
  auto key = office::text_field(body, "element_key", 60, kBadElementKey, kBadElementKey);
  if (!key || key->empty()) throw ApiError{400, kBadElementKey};
  // Checked before the insert, since update_line can only validate inputs against an element the
  // catalogue knows.
  if (!find_element(*key)) throw ApiError{400, kNoElement};
  const std::int64_t now = ctx.clock.now_ms();
  const std::int64_t id = ctx.db
                              .query_one(
                                  "INSERT INTO estimate_lines (sheet_id, element_key, inputs, created_at) "
                                  "VALUES (?, ?, '{}', ?) RETURNING id",
                                  {s.integer("id"), *key, now})
                              ->integer("id");
  return http::json({{"id", std::to_string(id)}, {"element_key", *key}, {"inputs", json::object()}}, 201);
}

// The whole input set as sent: the element's keys, finite numbers. Negative ones are
// kept; the line then shows why it cannot be computed.
Response update_line(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const store::Row s = load_sheet(ctx, m.project_id, req.param("sheetId"));
  // Both lookups run before the body is read, so a wrong sheet or line answers 404 whatever was
  // sent.
  const store::Row line = load_line(ctx, s.integer("id"), req.param("lineId"));
  const json body = http::json_object_body(req);
  auto it = body.find("inputs");
  if (it == body.end() || !it->is_object()) throw ApiError{400, kBadInputs};
  const Element* el = find_element(line.text("element_key"));
  // Without the element there is no list of allowed keys to test the inputs against.
  if (!el) throw ApiError{409, kNoElement};
  // Built afresh rather than merged with the stored set: if {"a": 1, "b": 2} is stored and {"a":
  // 3} is sent, only "a" remains. The update runs after the loop, so one bad key leaves the stored
  // inputs untouched.
  json inputs = json::object();
  for (const auto& [k, v] : it->items()) {
    const auto in = std::find_if(el->inputs.begin(), el->inputs.end(), [&](const Input& i) { return i.key == k; });
    if (in == el->inputs.end()) throw ApiError{400, "«" + k + "» ورودیِ این المان نیست"};
    if (!v.is_number() || !std::isfinite(v.get<double>()))
      throw ApiError{400, "«" + std::string(in->label) + "» باید عدد باشد"};
    inputs[k] = v;
  }
  ctx.db.exec("UPDATE estimate_lines SET inputs = ? WHERE id = ?", {inputs.dump(), line.integer("id")});
  return http::json({{"id", std::to_string(line.integer("id"))}, {"element_key", line.text("element_key")}, {"inputs", inputs}});
}

// Loading the line first is what gives a 404 for an unknown id; the DELETE alone would match no
// row and still answer ok.
Response delete_line(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const store::Row s = load_sheet(ctx, m.project_id, req.param("sheetId"));
  const store::Row line = load_line(ctx, s.integer("id"), req.param("lineId"));
  ctx.db.exec("DELETE FROM estimate_lines WHERE id = ?", {line.integer("id")});
  return http::json({{"ok", true}});
}

// Stores the project's own price over a default one, with its ref and date. Keys outside the
// default list are refused, because project_prices would skip their rows.
Response set_price(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const std::string key = req.param("key");
  const auto defaults = default_prices();
  if (std::none_of(defaults.begin(), defaults.end(), [&](const PriceDefault& p) { return p.key == key; }))
    throw ApiError{404, kNoPrice};
  const json body = http::json_object_body(req);
  auto p = body.find("price");
  if (p == body.end() || !p->is_number()) throw ApiError{400, kBadPrice};
  std::int64_t price = 0;
  // The parser yields a float for 250000.0 or 2.5e5, an unsigned integer for 250000 and a signed
  // one for -5, so each form has its own range test.
  if (p->is_number_float()) {
    const double d = p->get<double>();
    // Whole numbers written as floats pass: 250000.0 equals its floor and becomes 250000, while
    // 2.5 is refused. The range test must precede the cast, since casting a double outside the
    // range of int64 is undefined.
    if (!std::isfinite(d) || std::floor(d) != d || d < 0 || d > static_cast<double>(kMaxRials)) throw ApiError{400, kBadPrice};
    price = static_cast<std::int64_t>(d);
  } else if (p->is_number_unsigned()) {
    // Compared as unsigned before it is read as int64; a value above the int64 maximum could
    // otherwise turn negative.
    if (p->get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxRials)) throw ApiError{400, kBadPrice};
    price = p->get<std::int64_t>();
  } else {
    price = p->get<std::int64_t>();
    if (price < 0 || price > kMaxRials) throw ApiError{400, kBadPrice};
  }
  // The date is kept as typed: the page asks for a Gregorian day but tests no form.
  const std::string ref = office::text_field(body, "ref", 200, kRefNotText, kRefTooLong).value_or("");
  // A ref or date left out becomes "", and the upsert writes all three columns, so sending only a
  // price clears the earlier ref and date.
  const std::string date = office::text_field(body, "date", 40, kDateNotText, kDateTooLong).value_or("");
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    // The upsert leaves one row per project and key: the first call inserts it and later ones
    // overwrite it.
    ctx.db.exec(
        "INSERT INTO estimate_prices (project_id, key, price, ref, date) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (project_id, key) DO UPDATE SET price = excluded.price, ref = excluded.ref, date = excluded.date",
        {m.project_id, key, price, ref, date});
    ctx.recorder.record({m.project_id, who.user_id, "estimate.price", "estimate_price", key, nullptr,
                         json{{"price", price}, {"ref", ref}, {"date", date}}},
                        now);
  });
  return http::json({{"key", key}, {"price", price}, {"ref", ref}, {"date", date}});
}

// Common body of the assumption and factor routes. It is a template because the two default lists
// hold different types, and it needs only a `key` member from their entries. The table and action
// come from literals in register_routes.
template <typename List>
Response set_value(AppContext& ctx, const Request& req, const List& list, const char* table, const char* unknown,
                   const char* bad, const char* action) {
  const auto who = auth::require_user(req, ctx);
  const auto m = projects::require_member(ctx, who, req.param("projectId"), kKey);
  const std::string key = req.param("key");
  if (std::none_of(list.begin(), list.end(), [&](const auto& x) { return x.key == key; })) throw ApiError{404, unknown};
  const json body = http::json_object_body(req);
  auto v = body.find("value");
  // Zero is accepted; a missing, non-numeric or negative value gets the caller's message.
  if (v == body.end() || !v->is_number() || !std::isfinite(v->get<double>()) || v->get<double>() < 0)
    throw ApiError{400, bad};
  const double value = v->get<double>();
  const std::int64_t now = ctx.clock.now_ms();
  ctx.db.transaction([&] {
    ctx.db.exec(std::string("INSERT INTO ") + table + " (project_id, key, value) VALUES (?, ?, ?) "
                "ON CONFLICT (project_id, key) DO UPDATE SET value = excluded.value",
                {m.project_id, key, value});
    // The audit entity is the table name without its last letter, so "estimate_factors" is
    // recorded as "estimate_factor". A table whose name does not end in a plural s would be cut
    // wrongly.
    ctx.recorder.record({m.project_id, who.user_id, action, std::string(table).substr(0, std::string(table).size() - 1),
                         key, nullptr, json{{"value", value}}},
                        now);
  });
  return http::json({{"key", key}, {"value", value}});
}

// JSON has no NaN or infinity, and the library would write them as null. An overflow is answered
// with 400 instead: a simple_udl beam with w = 1 and L = 1e200 needs L² = 1e400, which is infinite
// in a double.
Response checked(const json& out) {
  if (!all_finite(out)) throw ApiError{400, kNotComputable};
  return http::json(out);
}

Response run_beam(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  // Called for its check alone; the calculation uses nothing from the project.
  projects::require_member(ctx, who, req.param("projectId"), kKey);
  const BeamCase* c = find_beam_case(req.param("kind"));
  if (!c) throw ApiError{404, kNoCase};
  const json body = http::json_object_body(req);
  auto values = body.find("values");
  // A body without "values" passes a null json, which beam_values rejects as not being an object,
  // so the client gets a 400 with a clear message.
  const BeamAnswer a = analyse_beam(*c, beam_values(*c, values == body.end() ? json() : *values));
  return checked({{"results", {{"Mmax", a.Mmax}, {"Vmax", a.Vmax}, {"dmax", a.dmax}}},
                  {"diagram", {{"x", a.x}, {"moment", a.moment}, {"shear", a.shear}}}});
}

// Reads dead, live, span, fy and defl_limit from the top level of the body, not from a "values"
// object as run_beam does. For simple_udl with 10, 5, 6 and 240 for the first four, ASD has M =
// 15·36/8 = 67.5 kN·m and needs 67500/158.4 ≈ 426 cm³; LRFD has wu = 20, Mu = 90 and needs
// 90000/216 ≈ 417 cm³.
Response run_steel(AppContext& ctx, const Request& req) {
  const auto who = auth::require_user(req, ctx);
  projects::require_member(ctx, who, req.param("projectId"), kKey);
  const BeamCase* c = find_beam_case(req.param("kind"));
  if (!c) throw ApiError{404, kNoCase};
  return checked(design_steel(*c, steel_values(http::json_object_body(req))));
}

// Serves rules and tools alike; the caller picks the list and the 404 text that goes with it.
Response run_calc(AppContext& ctx, const Request& req, std::span<const Rule> list, const char* unknown) {
  const auto who = auth::require_user(req, ctx);
  projects::require_member(ctx, who, req.param("projectId"), kKey);
  const std::string key = req.param("key");
  const auto r = std::find_if(list.begin(), list.end(), [&](const Rule& x) { return x.key == key; });
  if (r == list.end()) throw ApiError{404, unknown};
  const json body = http::json_object_body(req);
  auto values = body.find("values");
  json outputs = json::array();
  // rule_values checks every input first, so the formula runs only on a complete set of finite
  // values. Its outputs keep the order in which the formula gives them.
  for (const auto& o : r->run(rule_values(*r, values == body.end() ? json() : *values)))
    outputs.push_back({{"label", o.label}, {"value", o.value}, {"unit", o.unit}});
  return checked({{"outputs", std::move(outputs)}});
}

}  // namespace

// The names in braces must match the strings the handlers pass to req.param. The handlers keep a
// pointer to ctx, so ctx has to outlive the router.
void register_routes(http::Router& router, AppContext& ctx) {
  AppContext* c = &ctx;
  const std::string base = "/api/v1/projects/{projectId}/estimate";
  router.add("GET", base + "/catalog", [c](const Request& r) { return catalog(*c, r); });
  router.add("GET", base + "/sheets", [c](const Request& r) { return list_sheets(*c, r); });
  router.add("POST", base + "/sheets", [c](const Request& r) { return create_sheet(*c, r); });
  router.add("GET", base + "/sheets/{sheetId}", [c](const Request& r) { return get_sheet(*c, r); });
  router.add("GET", base + "/sheets/{sheetId}/materials", [c](const Request& r) { return sheet_materials(*c, r); });
  router.add("POST", base + "/sheets/{sheetId}/lines", [c](const Request& r) { return add_line(*c, r); });
  router.add("PATCH", base + "/sheets/{sheetId}/lines/{lineId}", [c](const Request& r) { return update_line(*c, r); });
  router.add("DELETE", base + "/sheets/{sheetId}/lines/{lineId}", [c](const Request& r) { return delete_line(*c, r); });
  router.add("PUT", base + "/prices/{key}", [c](const Request& r) { return set_price(*c, r); });
  // Assumptions and factors differ only in the arguments to set_value; the default list and the
  // table must belong together, as the list decides which keys may be stored.
  router.add("PUT", base + "/assumptions/{key}", [c](const Request& r) {
    return set_value(*c, r, default_assumptions(), "estimate_assumptions", kNoAssumption, kBadAssumption,
                     "estimate.assumption");
  });
  router.add("PUT", base + "/factors/{key}", [c](const Request& r) {
    return set_value(*c, r, default_factors(), "estimate_factors", kNoFactor, kBadFactor, "estimate.factor");
  });
  router.add("POST", base + "/beams/{kind}", [c](const Request& r) { return run_beam(*c, r); });
  router.add("POST", base + "/steel-design/{kind}", [c](const Request& r) { return run_steel(*c, r); });
  router.add("POST", base + "/rules/{key}", [c](const Request& r) { return run_calc(*c, r, rules(), kNoRule); });
  router.add("POST", base + "/tools/{key}", [c](const Request& r) { return run_calc(*c, r, tools(), kNoTool); });
}

}  // namespace sv::estimate
