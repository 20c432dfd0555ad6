/*
 * Checks the estimate sheet at two levels. The arithmetic tests call the library directly with
 * their own prices and assumptions: inputs become line costs, lines become a sheet total, and the
 * same lines feed the purchase list. The route tests then go through HTTP on one project: create a
 * sheet, add a line to it, write prices, assumptions and factors, and read the sheet again to see
 * the totals move. A line needs its sheet's id, and later patches and deletes need both ids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "estimate/sheet.hpp"
#include "tasks_fixture.hpp"

namespace sv::estimate {
namespace {

using taskstest::json;
using taskstest::PlanningApp;
using taskstest::Reply;

// 2.5 is the telling case, since rounding half to even would give 2. The limit itself is accepted
// and one rial more is not; a double still holds 10¹⁵ + 1 exactly, so that row really tests the
// boundary. −0.5 is refused rather than rounded to zero, and NaN has its own row because it
// compares false with any limit.
TEST(EstimateArithmetic, RoundsHalfUpAndRefusesWhatPassesTheLimit) {
  struct Case {
    double amount;
    std::optional<std::int64_t> rials;
  } cases[] = {
      {0, 0}, {2.5, 3}, {2.4999, 2}, {3.5, 4}, {1e15, kMaxRials}, {1e15 + 1, std::nullopt},
      {-0.5, std::nullopt}, {NAN, std::nullopt}, {INFINITY, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    // Compares optionals, so a refusal (no value) cannot pass for an amount of 0.
    EXPECT_EQ(round_rials(c.amount), c.rials);
  }
}

// A slab is priced on three quantities: volume, volume times the rebar assumption, and length ×
// width. With thickness 0.1 over the default 5 × 4, volume halves to 2 m³ and the costs to 6 and
// 200, while formwork stays at 20 m² × 7 = 140.
TEST(EstimateArithmetic, SlabLineCostsFromInputsAssumptionsAndPrices) {
  const Element* slab = find_element("slab");
  ASSERT_NE(slab, nullptr);
  const Values as{{"rebar_kg_per_m3", 100}};
  // Three different prices, so a quantity multiplied by the wrong one changes the expected cost.
  const Prices prices{{"concrete", 3}, {"rebar", 1}, {"formwork", 7}};
  struct Case {
    const char* what;
    Values inputs;
    std::int64_t concrete, rebar, formwork;  // costs
    bool error;
  } cases[] = {
      // 2.5 × 1 × 1 = 2.5 m³ × 3 = 7.5 → 8; rebar 250 kg × 1; formwork 2.5 m² × 7 = 17.5 → 18.
      {"half rials round up", {{"length", 2.5}, {"width", 1}, {"thickness", 1}}, 8, 250, 18, false},
      // Defaults 5 × 4 × 0.2 = 4 m³: 12, 400, 20 m² × 7 = 140.
      {"defaults fill what was not typed", {}, 12, 400, 140, false},
      {"one typed over the defaults", {{"thickness", 0.1}}, 6, 200, 140, false},
      {"a negative length", {{"length", -1}}, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LineResult r = compute_line(slab, c.inputs, as, prices);
    EXPECT_EQ(r.error.has_value(), c.error);
    // A line in error has no costs at all, so the indexed checks further down must be skipped for
    // it.
    if (c.error) {
      EXPECT_EQ(r.total, 0);
      EXPECT_TRUE(r.costs.empty());
      continue;
    }
    // Fatal on purpose: the lines below index into costs, and a shorter list would be read past
    // its end. The order is fixed as concrete, rebar, formwork.
    ASSERT_EQ(r.costs.size(), 3u);
    EXPECT_EQ(r.costs[0].amount, c.concrete);
    EXPECT_EQ(r.costs[1].amount, c.rebar);
    EXPECT_EQ(r.costs[2].amount, c.formwork);
    // The total adds costs that are already rounded. In the first case that is 8 + 250 + 18 = 276,
    // whereas rounding the raw sum 7.5 + 250 + 17.5 would give 275.
    EXPECT_EQ(r.total, c.concrete + c.rebar + c.formwork);
  }
  // A cost that passes 10¹⁵ rials, or a huge quantity, makes the line an error.
  const Prices dear{{"concrete", kMaxRials}, {"rebar", 0}, {"formwork", 0}};
  // 2 m³ at 10¹⁵ rials is 2·10¹⁵, past the limit. The next check, 1 m³, lands exactly on it and
  // must pass; rebar and formwork cost 0 there, so they add nothing on top.
  EXPECT_TRUE(compute_line(slab, {{"length", 2}, {"width", 1}, {"thickness", 1}}, as, dear).error);
  EXPECT_FALSE(compute_line(slab, {{"length", 1}, {"width", 1}, {"thickness", 1}}, as, dear).error);
  // 1e300 × 1e300 overflows a double to infinity, which has to end as a line error and not as a
  // cost.
  EXPECT_TRUE(compute_line(slab, {{"length", 1e300}, {"width", 1e300}}, as, prices).error);
  // A null element, which is what a failed lookup would hand over, gives an error result too.
  EXPECT_TRUE(compute_line(nullptr, {}, as, prices).error);
}

// The three results can fail one after the other. A subtotal past the limit takes the multiplier
// and total with it; an infinite multiplier (1e308 × 1e308) leaves the subtotal standing; a total
// past the limit, 10¹⁵ × 2, leaves both. No lines at all is a valid sheet of 0.
TEST(EstimateArithmetic, SheetSumsMultiplyAndGuardOverflow) {
  struct Case {
    std::vector<std::int64_t> lines;
    Values factors;
    std::optional<std::int64_t> subtotal;
    std::optional<double> multiplier;
    std::optional<std::int64_t> total;
  } cases[] = {
      {{}, {{"overhead", 1}, {"profit", 1}}, 0, 1.0, 0},
      {{100, 200}, {{"overhead", 1}, {"profit", 1}}, 300, 1.0, 300},
      // 1005 × 1.1 × 1.0 = 1105.5 → 1106.
      {{1005}, {{"overhead", 1.1}, {"profit", 1}}, 1005, 1.1, 1106},
      {{1000}, {{"overhead", 1.1}, {"profit", 1.2}}, 1000, 1.1 * 1.2, 1320},
      {{1000}, {{"overhead", 0}, {"profit", 1.2}}, 1000, 0.0, 0},
      {{kMaxRials, 1}, {{"overhead", 1}}, std::nullopt, std::nullopt, std::nullopt},
      {{kMaxRials}, {{"overhead", 2}}, kMaxRials, 2.0, std::nullopt},
      {{10}, {{"overhead", 1e308}, {"profit", 1e308}}, 10, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    const SheetSums s = sum_sheet(c.lines, c.factors);
    EXPECT_EQ(s.subtotal, c.subtotal);
    // Fatal, because the multiplier is dereferenced next and both sides must hold a value by then.
    ASSERT_EQ(s.multiplier.has_value(), c.multiplier.has_value());
    if (c.multiplier) {
      EXPECT_DOUBLE_EQ(*s.multiplier, *c.multiplier);
    }
    EXPECT_EQ(s.total, c.total);
    // The error is set exactly when there is no total, so a caller may test either one.
    EXPECT_EQ(s.error.has_value(), !c.total.has_value());
  }
}

TEST(EstimateArithmetic, PurchaseListSumsMaterialsWithWasteAndPacks) {
  const Values as{{"rebar_kg_per_m3", 100}};
  // The checks below look at quantities and packs, not money; a price of 1 is enough for the lines
  // to compute without error.
  const Prices prices{{"concrete", 1}, {"rebar", 1}, {"formwork", 1}};
  const Element* slab = find_element("slab");
  std::vector<LineResult> lines{
      compute_line(slab, {{"length", 10}, {"width", 5}, {"thickness", 0.2}}, as, prices),  // 10 m³
      compute_line(slab, {{"length", 5}, {"width", 2}, {"thickness", 0.2}}, as, prices),   // 2 m³
      compute_line(slab, {{"length", -5}}, as, prices),                                     // error: left out
  };
  // Lines are merged by material, so the two good slabs give one concrete row of 10 + 2 = 12 m³.
  // The third line has an error and adds nothing.
  const auto rows = materials(lines);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].unit, "m³");
  // The trailing space is part of the check: it ends the number, so "130" would not pass as 13.
  EXPECT_NEAR(rows[0].qty, 12, 1e-9);
  // 12 × 1.03 = 12.36 → 13 whole cubic metres.
  EXPECT_EQ(rows[0].buy.substr(0, 3), "13 ");
  // 1200 kg × 1.05 = 1260 kg in bars of 12²/162 × 12 = 10.667 kg: 118.1 → 119.
  EXPECT_NEAR(rows[1].qty, 1200, 1e-9);
  EXPECT_EQ(rows[1].buy.substr(0, 4), "119 ");
  // 60 m² × 1.1 = 66 exactly: no extra pack for a hair of rounding.
  EXPECT_NEAR(rows[2].qty, 60, 1e-9);
  EXPECT_EQ(rows[2].buy.substr(0, 3), "66 ");
}

// Each test gets a new fixture object and with it its own PlanningApp. The helpers all act as sup1
// and return ids for building later paths.
class EstimateRoutesTest : public ::testing::Test {
 protected:
  // Uses EXPECT, since a fatal ASSERT cannot be used in a function that returns a value. After a
  // failed create the test therefore runs on, possibly with an empty id.
  std::string sheet(const std::string& title = "فاز ۱ — سفت‌کاری") {
    auto r = app.at("POST", "/estimate/sheets", app.sup1, {{"title", title}, {"note", ""}});
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  std::string line(const std::string& s, const std::string& element) {
    auto r = app.at("POST", "/estimate/sheets/" + s + "/lines", app.sup1, {{"element_key", element}});
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  // Does not check the status itself; callers compare the fields they need.
  json get(const std::string& s) { return app.at("GET", "/estimate/sheets/" + s, app.sup1).body; }

  PlanningApp app;
};

TEST_F(EstimateRoutesTest, CatalogueHoldsTheElementsGroupsAndTheProjectsOwnValues) {
  auto c = app.at("GET", "/estimate/catalog", app.sup1);
  ASSERT_EQ(c.status, 200) << c.detail();
  // Sets, so elements sharing a group count it once and the number can be compared with the
  // catalogue's own group list.
  std::set<std::string> keys, groups;
  for (const auto& e : c.body["elements"]) {
    keys.insert(e["key"]);
    groups.insert(e["group"]);
  }
  EXPECT_TRUE(keys.count("slab") && keys.count("wall") && keys.count("footing"));
  EXPECT_GE(groups.size(), 2u);
  EXPECT_EQ(c.body["groups"].size(), groups.size());
  // Factors are multiplied together, so 1 is neutral: until someone changes them, the total equals
  // the subtotal.
  EXPECT_EQ(c.body["factors"]["overhead"]["value"], 1);
  EXPECT_EQ(c.body["factors"]["profit"]["value"], 1);
  bool choice = false;
  for (const auto& r : c.body["rules"])
    for (const auto& i : r["inputs"]) choice = choice || (i["type"] == "choice" && i["options"].size() >= 2);
  EXPECT_TRUE(choice);
  EXPECT_FALSE(c.body["tools"].empty());
  EXPECT_EQ(c.body["beam_cases"].size(), 6u);
  // Each quantity names a price of the list.
  const std::string s = sheet();
  // One line for each element puts all their quantities on a single sheet, where each price_key
  // can be looked up.
  for (const auto& k : keys) line(s, k);
  for (const auto& item : get(s)["items"])
    for (const auto& q : item["quantities"]) EXPECT_TRUE(c.body["prices"].contains(q["price_key"])) << q.dump();

  // A price set in one project stays there.
  ASSERT_EQ(app.at("PUT", "/estimate/prices/concrete", app.sup1, {{"price", 100}, {"ref", "فاکتور ۱۲"}, {"date", "۱۴۰۵/۱۰/۰۱"}}).status,
            200);
  auto mine = app.at("GET", "/estimate/catalog", app.sup1).body["prices"]["concrete"];
  EXPECT_EQ(mine["price"], 100);
  EXPECT_EQ(mine["ref"], "فاکتور ۱۲");
  EXPECT_EQ(mine["date"], "۱۴۰۵/۱۰/۰۱");  // kept as typed
  const std::string other = app.app.create_project(app.stranger, "پروژهٔ دیگر");
  auto theirs = app.call("GET", "/api/v1/projects/" + other + "/estimate/catalog", nullptr, app.stranger.token);
  // c was read before the price was set to 100, so this compares the other project with the
  // untouched value.
  EXPECT_EQ(theirs.body["prices"]["concrete"]["price"], c.body["prices"]["concrete"]["price"]);
}

// The line is added before any price is written, and the sheet must still show the new ones. Each
// write is therefore expected to reach existing lines.
TEST_F(EstimateRoutesTest, SheetTotalsFollowInputsPricesAndFactors) {
  const std::string s = sheet();
  const std::string l = line(s, "slab");
  ASSERT_EQ(app.at("PUT", "/estimate/prices/concrete", app.sup1, {{"price", 1000}, {"ref", ""}, {"date", ""}}).status, 200);
  ASSERT_EQ(app.at("PUT", "/estimate/prices/rebar", app.sup1, {{"price", 10}, {"ref", ""}, {"date", ""}}).status, 200);
  ASSERT_EQ(app.at("PUT", "/estimate/prices/formwork", app.sup1, {{"price", 100}, {"ref", ""}, {"date", ""}}).status, 200);
  ASSERT_EQ(app.at("PUT", "/estimate/assumptions/rebar_kg_per_m3", app.sup1, {{"value", 80}}).status, 200);
  auto u = app.at("PATCH", "/estimate/sheets/" + s + "/lines/" + l, app.sup1,
                  {{"inputs", {{"length", 10}, {"width", 5}, {"thickness", 0.2}}}});
  ASSERT_EQ(u.status, 200) << u.detail();
  // 10 m³ × 1000 + 800 kg × 10 + 50 m² × 100 = 23000.
  json sh = get(s);
  ASSERT_EQ(sh["items"].size(), 1u);
  EXPECT_EQ(sh["items"][0]["total"], 23000);
  EXPECT_EQ(sh["subtotal"], 23000);
  EXPECT_EQ(sh["factor_multiplier"], 1.0);
  EXPECT_EQ(sh["total"], 23000);
  ASSERT_EQ(app.at("PUT", "/estimate/factors/profit", app.sup1, {{"value", 1.15}}).status, 200);
  sh = get(s);
  // Only the factor changed, not the line: 23000 × 1.15 = 26450 shows up on the next read, while
  // the subtotal is left as it was.
  EXPECT_DOUBLE_EQ(sh["factor_multiplier"].get<double>(), 1.15);
  EXPECT_EQ(sh["total"], 26450);
  // A negative length: the line says why and counts 0.
  ASSERT_EQ(app.at("PATCH", "/estimate/sheets/" + s + "/lines/" + l, app.sup1, {{"inputs", {{"length", -2}}}}).status, 200);
  sh = get(s);
  EXPECT_TRUE(sh["items"][0]["error"].is_string());
  EXPECT_EQ(sh["items"][0]["total"], 0);
  // A line in error counts as 0 and the sheet keeps a numeric total, unlike an overflow in
  // sum_sheet, which leaves none.
  EXPECT_EQ(sh["total"], 0);
  EXPECT_TRUE(app.at("GET", "/estimate/sheets/" + s + "/materials", app.sup1).body["rows"].empty());
  ASSERT_EQ(app.at("DELETE", "/estimate/sheets/" + s + "/lines/" + l, app.sup1).status, 200);
  EXPECT_TRUE(get(s)["items"].empty());
}

TEST_F(EstimateRoutesTest, WritesAreChecked) {
  const std::string s = sheet();
  const std::string l = line(s, "slab");
  // The rows run in order on one sheet. An unknown key in the path is 404, but in the body
  // ("rocket", "depth") it is 400. Prices must be whole numbers within the limit, so 10.5 and 1e16
  // fail; a factor may be 0 but not negative; a date may have 40 characters but not 41.
  struct Case {
    std::string method, path;
    json body;
    int status;
  } cases[] = {
      {"POST", "/estimate/sheets", {{"title", ""}}, 400},
      {"POST", "/estimate/sheets/" + s + "/lines", {{"element_key", "rocket"}}, 400},
      {"PATCH", "/estimate/sheets/" + s + "/lines/" + l, {{"inputs", {{"depth", 1}}}}, 400},
      {"PATCH", "/estimate/sheets/" + s + "/lines/" + l, {{"inputs", {{"length", "2"}}}}, 400},
      {"PATCH", "/estimate/sheets/" + s + "/lines/" + l, {{"inputs", json::array()}}, 400},
      {"PUT", "/estimate/prices/concrete", {{"price", -1}}, 400},
      {"PUT", "/estimate/prices/concrete", {{"price", 10.5}}, 400},
      {"PUT", "/estimate/prices/concrete", {{"price", 1e16}}, 400},
      {"PUT", "/estimate/prices/concrete", {{"price", "1,000"}}, 400},
      {"PUT", "/estimate/prices/concrete", {{"price", 5}, {"date", std::string(41, '1')}}, 400},
      {"PUT", "/estimate/prices/gold", {{"price", 5}}, 404},
      {"PUT", "/estimate/assumptions/rebar_kg_per_m3", {{"value", -1}}, 400},
      {"PUT", "/estimate/assumptions/rebar_kg_per_m3", {{"value", "x"}}, 400},
      {"PUT", "/estimate/assumptions/nothing", {{"value", 1}}, 404},
      {"PUT", "/estimate/factors/profit", {{"value", -0.1}}, 400},
      {"PUT", "/estimate/factors/profit", {{"value", 0}}, 200},
      {"PUT", "/estimate/prices/concrete", {{"price", 5}, {"ref", "استعلام"}, {"date", std::string(40, '1')}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.dump());
    auto r = app.at(c.method, c.path, app.sup1, c.body);
    EXPECT_EQ(r.status, c.status) << r.detail();
    if (c.status >= 400) {
      EXPECT_NE(r.detail(), "<no detail>");
    }
  }
  // Another project's sheet is not found; the module off answers 403.
  const std::string other = app.app.create_project(app.stranger, "پروژهٔ دیگر");
  // The stranger may read their own project, so the 404 comes from the sheet not belonging to it,
  // not from missing membership.
  EXPECT_EQ(app.call("GET", "/api/v1/projects/" + other + "/estimate/sheets/" + s, nullptr, app.stranger.token).status, 404);
  EXPECT_EQ(app.call("DELETE", "/api/v1/projects/" + other + "/estimate/sheets/" + s + "/lines/" + l, nullptr,
                     app.stranger.token).status,
            404);
  // Someone outside the project gets 404, while a member whose module is off gets 403 below.
  EXPECT_EQ(app.at("GET", "/estimate/catalog", app.stranger).status, 404);
  ASSERT_EQ(app.set_package(json::array({"planning"})).status, 200);
  EXPECT_EQ(app.at("GET", "/estimate/catalog", app.manager).status, 403);
  // The values are empty, yet the answer is 403 and not 400: the module check comes before the
  // input check.
  EXPECT_EQ(app.at("POST", "/estimate/beams/simple_udl", app.manager, {{"values", json::object()}}).status, 403);
}

}  // namespace
}  // namespace sv::estimate
