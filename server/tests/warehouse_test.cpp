/*
 * Tests the warehouse part of a project's site log: items, material movements, consignments and
 * stock counts, written by REST calls, by a device's sync push or straight through the sync store.
 * A test writes records, then reads back a list, the register or the dashboard and picks out rows
 * by id. Stock is not a number the tests set; it follows from the movements credited to an item,
 * so expected values are sums over the movements a test made. Dates are offsets from the project's
 * day on the app's clock, taken once at set-up.
 */
#include <gtest/gtest.h>

#include "sitelog/daily_report.hpp"
#include "sitelog_fixture.hpp"
#include "sync/store.hpp"
#include "sync/validators.hpp"

namespace sv::sitelog {
namespace {

using synctest::change;
using synctest::json;
using synctest::Reply;
using synctest::uuid;
using sitelogtest::persian;

// The helpers send as the engineer of the fixture's project. Records get ids chosen by the test
// through uuid(n), so a later edit, delete or lookup can address them without reading an id from a
// reply.
class WarehouseTest : public sitelogtest::SitelogTest {
 protected:
  // The base set-up runs first, so the clock is read in the state it leaves. The day is kept so
  // that dates sent and dates expected are offsets from the same one.
  void SetUp() override {
    SitelogTest::SetUp();
    today = sync::project_day(app.clock.now_ms());
  }
  Reply post(const std::string& rest, const json& body) { return app.call("POST", path(rest), body, engineer.token); }
  // Registers an item and returns the id it asked for, ready to be used as item_id in a movement.
  // The id and name are set after extra is copied, so they win over the same keys in it. The
  // status check is an EXPECT because ASSERT needs a function that returns void.
  std::string item(int n, const std::string& name, const json& extra = json::object()) {
    json body = extra;
    body["id"] = uuid(n);
    body["name"] = name;
    auto r = post("/warehouse/items", body);
    EXPECT_EQ(r.status, 201) << r.detail();
    return uuid(n);
  }
  void move(int n, const std::string& direction, double qty, const json& extra = json::object()) {
    json body = extra;
    body["id"] = uuid(n);
    body["direction"] = direction;
    body["qty"] = qty;
    // A day given in extra is kept, which is how tests place stock on earlier days; without one
    // the movement is of today.
    if (!body.contains("occurred_on")) body["occurred_on"] = today;
    auto r = post("/warehouse/movements", body);
    EXPECT_EQ(r.status, 201) << r.detail();
  }
  // Asks the server afresh on each call. A register held in a variable does not follow later
  // writes, so tests call this again after a change.
  json reg() {
    auto r = app.call("GET", path("/warehouse/register"), nullptr, engineer.token);
    EXPECT_EQ(r.status, 200) << r.detail();
    return r.body;
  }
  // Returns a copy, so the row stays valid when the register passed in is a temporary, as in
  // row_of(reg(), id). An id without a row gives JSON null.
  static json row_of(const json& reg, const std::string& id) {
    for (const auto& row : reg["items"])
      if (row["id"] == id) return row;
    return nullptr;
  }
  std::string today;
};

// A movement goes to the item its id names; failing that, to the item of the same normalised name,
// provided exactly one item bears it. Normalising makes Arabic and Persian letter forms, repeated
// or trailing spaces and the zero-width non-joiner equal.
TEST_F(WarehouseTest, StockIsCreditedByIdThenByOneNormalisedName) {
  const auto cement = item(1, "سیمان تیپ ۲", {{"unit", "کیسه"}, {"min_stock", 5}});
  const auto rebar_a = item(2, "میلگرد ۱۲");
  const auto rebar_b = item(3, "ميلگرد  ۱۲");  // the same name typed with Arabic yeh and two spaces
  const auto brick = item(4, "آجر");           // no unit of its own
  const std::string yesterday = add_days(today, -1);

  move(10, "in", 10, {{"item_id", cement}, {"item_name", "نام دیگری"}});  // the id wins over the name
  move(11, "in", 5, {{"item_name", "سيمان تيپ ۲"}});                        // Arabic yeh, no unit: in the item's
  move(12, "out", 3, {{"item_id", uuid(99)}, {"item_name", "سیمان\u200cتیپ ۲"}});  // no such item: by name
  move(13, "in", 2, {{"item_id", cement}, {"unit", "تن"}});                 // another unit: kept apart
  move(14, "out", 20, {{"item_id", cement}, {"unit", "كيسه"}});             // Arabic kaf: the same unit
  move(15, "in", 7, {{"item_name", "میلگرد ۱۲"}});                          // two items of that name
  move(16, "in", 4, {{"item_name", "پیچ"}});
  move(17, "out", 1.5, {{"item_name", "پيچ "}});
  // Brick's stock takes its unit from a movement: the 5 in عدد and the later 1 without a unit make
  // 6, while the 2 in کیسه stay apart.
  move(18, "in", 5, {{"item_id", brick}, {"unit", "عدد"}, {"occurred_on", yesterday}});
  move(19, "in", 2, {{"item_id", brick}, {"unit", "کیسه"}});
  move(20, "in", 1, {{"item_id", brick}});

  const json r = reg();
  // The in, out and stock figures cover the stock's own unit. Quantities in another unit are
  // listed under other_units and are not converted.
  struct Case {
    std::string id;
    double in, out, stock;
    bool alert, ambiguous;
    json unit, other_units;
  };
  // Cement has 10 + 5 in and 3 + 20 out, so 15 - 23 = -8: stock may fall below zero, and -8 is
  // under the minimum of 5, hence the alert. The rebar items share one normalised name, so the 7
  // sent by name goes to neither and both are marked ambiguous.
  const Case cases[] = {
      {cement, 15, 23, -8, true, false, "کیسه", json::array({{{"unit", "تن"}, {"in", 2}, {"out", 0}}})},
      {rebar_a, 0, 0, 0, false, true, nullptr, json::array()},
      {rebar_b, 0, 0, 0, false, true, nullptr, json::array()},
      {brick, 6, 0, 6, false, false, "عدد", json::array({{{"unit", "کیسه"}, {"in", 2}, {"out", 0}}})},
  };
  for (const auto& c : cases) {
    const json row = row_of(r, c.id);
    // Indexing a const JSON null throws, so a missing row has to end the test here, with its id in
    // the message.
    ASSERT_TRUE(row.is_object()) << c.id;
    EXPECT_EQ(row["total_in"], c.in) << c.id;
    EXPECT_EQ(row["total_out"], c.out) << c.id;
    EXPECT_EQ(row["stock"], c.stock) << c.id;
    EXPECT_EQ(row["alert"], c.alert) << c.id;
    EXPECT_EQ(row["ambiguous"], c.ambiguous) << c.id;
    EXPECT_EQ(row["stock_unit"], c.unit) << c.id;
    EXPECT_EQ(row["other_units"], c.other_units) << c.id;
  }
  // Brick came in yesterday and again today; the earlier day is reported.
  EXPECT_EQ(row_of(r, brick)["first_in_on"], yesterday);
  EXPECT_FALSE(row_of(r, brick).contains("unit"));  // its own stays unset
  // Movements of a shared name are nobody's, and not unregistered either; one row a name.
  ASSERT_EQ(r["unregistered"].size(), 1u) << r["unregistered"].dump();
  // 4 in less 1.5 out leaves 2.5. The second spelling, with an Arabic yeh and a trailing space,
  // normalises to the first, so both movements share this row.
  const json& loose = r["unregistered"][0];
  EXPECT_EQ(loose["name"], "پیچ");
  EXPECT_EQ(loose["stock"], 2.5);
  EXPECT_TRUE(loose["code"].is_null());
}

// The register has to reflect the movements as they stand now. A running total that only added new
// movements would go wrong on a correction or a delete.
TEST_F(WarehouseTest, FiguresFollowEditsAndDeletesOfMovements) {
  const auto cement = item(1, "سیمان");
  move(10, "in", 10, {{"item_id", cement}});
  move(11, "out", 4, {{"item_id", cement}});
  EXPECT_EQ(row_of(reg(), cement)["stock"], 6);

  // A device corrects one movement and deletes the other, then another names the item.
  auto p = app.push(project, engineer,
                    {change("material_movement", uuid(10), {{"qty", 12}}, 2),
                     change("material_movement", uuid(11), json::object(), 2, "delete"),
                     change("material_movement", uuid(12), {{"direction", "out"}, {"qty", 1}, {"item_name", "سیمان"},
                                                            {"occurred_on", today}})});
  ASSERT_EQ(p.status, 200) << p.detail();
  // The in of 10 has become 12, the out of 4 is gone, and the new out of 1 reaches cement by name:
  // 12 - 1 = 11.
  const json row = row_of(reg(), cement);
  EXPECT_EQ(row["total_in"], 12);
  EXPECT_EQ(row["total_out"], 1);
  EXPECT_EQ(row["stock"], 11);

  // Registering a second item of the name takes the name-credited movement from the first.
  item(2, "سیمان");
  // The out of 1 carries only a name that two items now bear, so it counts for neither, while the
  // 12 credited by id stays. Crediting by name therefore depends on the items registered at the
  // time of reading, not on those present when the movement was stored.
  EXPECT_EQ(row_of(reg(), cement)["stock"], 12);
}

// The movements go through the sync writer in bulk instead of over REST. Odd n are credited by id
// and even n by name, and both kinds must land on the same item.
TEST_F(WarehouseTest, AHistoryLongerThanOnePageIsReadInFull) {
  const auto cement = item(1, "سیمان");
  const std::int64_t pid = std::stoll(project);
  auto write = [&](int from, int to) {
    app.db().transaction([&] {
      sync::RecordWriter w(app.db(), pid, 0, app.clock.now_ms());
      w.batch();
      for (int n = from; n < to; ++n) {
        // Every fourth n, starting at 0, goes out and the rest come in. The days cycle through
        // today and the 29 days before it.
        json f = {{"direction", n % 4 ? "in" : "out"}, {"qty", 1}, {"occurred_on", add_days(today, -(n % 30))}};
        if (n % 2) f["item_id"] = cement; else f["item_name"] = "سیمان";
        ASSERT_TRUE(w.upsert("material_movement", uuid(1000 + n), f).accepted());
      }
      w.finish();
    });
  };
  write(0, 2500);
  // Of the first 2500 movements 625 go out and 1875 come in, which leaves 1250.
  EXPECT_EQ(row_of(reg(), cement)["stock"], 2500 - 2 * 625);
  // Then more, a correction of one of the first and a deletion, read in the next pass.
  write(2500, 4700);
  // uuid(1001) is n = 1, an in of 1, so raising it to 11 adds 10 to total_in. uuid(1000), deleted
  // next, is n = 0, an out of 1, which takes 1 off total_out. The register has already been read
  // with both in it, so figures that merely added newer records would miss these changes.
  ASSERT_TRUE(sync::upsert_record(app.db(), pid, 0, app.clock.now_ms(), "material_movement", uuid(1001),
                                  {{"qty", 11}})
                  .accepted());
  ASSERT_TRUE(sync::delete_record(app.db(), pid, 0, app.clock.now_ms(), "material_movement", uuid(1000)).accepted());
  const json row = row_of(reg(), cement);
  // Of 4700 movements 1175 go out and 3525 come in, before the correction and the deletion.
  EXPECT_EQ(row["total_in"], 3525 + 10);
  EXPECT_EQ(row["total_out"], 1175 - 1);
  // n = 29 falls on the oldest day and is not a multiple of four, so it is an in and sets the
  // first day.
  EXPECT_EQ(row["first_in_on"], add_days(today, -29));
}

// The server hands out item codes 1, 2, 3 within a project, whether an item arrives by REST or by
// push. A code sent by the client is dropped without refusing the record: neither the pushed 99
// nor the patched 7 is stored, and the next item still gets 3.
TEST_F(WarehouseTest, CodesAreAPerProjectSequenceByEitherRoute) {
  item(1, "بیل");
  auto p = app.push(project, engineer, {change("inventory_item", uuid(2), {{"name", "فرغون"}, {"code", 99}})});
  ASSERT_EQ(app.results(p)[uuid(2)]["status"], "created");
  item(3, "کلنگ");
  // Another project counts from one again.
  auto other = app.call("POST", "/api/v1/projects/" + other_project + "/warehouse/items", {{"name", "بیل"}},
                        stranger.token);
  ASSERT_EQ(other.status, 201) << other.detail();
  EXPECT_EQ(other.body["code"], 1);

  // The edit answers 200 although it carries a code; the register read below shows that the code
  // stayed 2.
  auto edit = app.call("PATCH", path("/warehouse/items/" + uuid(2)), {{"code", 7}, {"location", "انبار مرکزی"}},
                       engineer.token);
  ASSERT_EQ(edit.status, 200) << edit.detail();
  const json r = reg();
  EXPECT_EQ(row_of(r, uuid(1))["code"], 1);
  EXPECT_EQ(row_of(r, uuid(2))["code"], 2);
  EXPECT_EQ(row_of(r, uuid(3))["code"], 3);
}

// In an edit a key sent as null clears its field, while an absent key, such as name here, leaves
// the field alone.
TEST_F(WarehouseTest, AnEditStoresClearedFieldsAndTheConsignorOnlyForConsignedGoods) {
  item(1, "داربست", {{"group", "tools"}, {"owner", "AM"}, {"consignor", "شرکت آرمان سازه"}, {"condition", "good"}});
  EXPECT_EQ(row_of(reg(), uuid(1))["consignor"], "شرکت آرمان سازه");
  EXPECT_EQ(row_of(reg(), uuid(1))["owner_label"], "امانی (پیمانکار جزء)");

  // No consignor is sent, yet it must come back null: the owner changes from AM to company, and a
  // consignor is not kept for the company's own goods.
  auto edit = app.call("PATCH", path("/warehouse/items/" + uuid(1)),
                       {{"group", nullptr}, {"owner", "company"}, {"condition", nullptr}}, engineer.token);
  ASSERT_EQ(edit.status, 200) << edit.detail();
  const json row = row_of(reg(), uuid(1));
  EXPECT_TRUE(row["group"].is_null());
  EXPECT_TRUE(row["condition"].is_null());
  EXPECT_TRUE(row["consignor"].is_null());
  EXPECT_EQ(row["owner"], "company");
  EXPECT_EQ(row["name"], "داربست");

  auto missing = app.call("PATCH", path("/warehouse/items/" + uuid(5)), {{"name", "x"}}, engineer.token);
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(persian(missing.detail()));
}

// The state is worked out from due_on, returned_on and the project's day. A consignment turns
// overdue only once its due day has passed, and one that has been returned no longer counts as
// overdue.
TEST_F(WarehouseTest, ConsignmentStatesOnTheProjectsDay) {
  struct Case {
    int n;
    json fields;
    const char* state;
    std::int64_t overdue_days;
  };
  // Due three days ago gives 3 overdue days, due today is still open with 0, and no due day stays
  // open. The last one came back eight days late, but its return wins and it shows 0.
  const Case cases[] = {
      {1, {{"due_on", add_days(today, -3)}}, "overdue", 3},
      {2, {{"due_on", today}}, "open", 0},
      {3, json::object(), "open", 0},
      {4, {{"due_on", add_days(today, -9)}, {"returned_on", add_days(today, -1)}}, "returned", 0},
  };
  for (const auto& c : cases) {
    json body = c.fields;
    body["id"] = uuid(c.n);
    body["contractor"] = "پیمانکار اسکلت";
    body["item_name"] = "داربست";
    body["qty"] = 40;
    ASSERT_EQ(post("/warehouse/consignments", body).status, 201);
  }
  auto list = app.call("GET", path("/warehouse/consignments"), nullptr, engineer.token);
  ASSERT_EQ(list.status, 200);
  // Rows are looked up by id, so the test does not depend on the order of the list.
  std::map<std::string, json> by_id;
  for (const auto& row : list.body) by_id[row["id"]] = row;
  for (const auto& c : cases) {
    const json& row = by_id[uuid(c.n)];
    EXPECT_EQ(row["state"], c.state) << c.n;
    EXPECT_EQ(row["overdue_days"], c.overdue_days) << c.n;
    EXPECT_TRUE(persian(row["state_label"])) << c.n;
  }
  EXPECT_EQ(by_id[uuid(2)]["state_label"], "در کارگاه");
}

// The first return day is final. REST refuses a second return with 409, whereas a device's push
// still gets 200 for the request and the stored day simply stays.
TEST_F(WarehouseTest, AConsignmentReturnsOnceByEitherRoute) {
  for (int n : {1, 2})
    ASSERT_EQ(post("/warehouse/consignments",
                   {{"id", uuid(n)}, {"contractor", "پیمانکار نما"}, {"item_name", "جک"}, {"qty", 6}})
                  .status,
              201);
  // REST: today without a body's day, then 409 and nothing changes.
  auto first = post("/warehouse/consignments/" + uuid(1) + "/return", json::object());
  ASSERT_EQ(first.status, 200) << first.detail();
  EXPECT_EQ(first.body["returned_on"], today);
  EXPECT_EQ(first.body["qty"], 6);
  // The second return names a different day, so an overwrite behind the 409 would show up in the
  // list read at the end.
  auto again = post("/warehouse/consignments/" + uuid(1) + "/return", {{"returned_on", add_days(today, 1)}});
  EXPECT_EQ(again.status, 409);
  EXPECT_TRUE(persian(again.detail()));

  // A device's return (its own day), then a late second one: the first day stays.
  const std::string device_day = add_days(today, -2);
  // The device sends nothing but the return day, and the quantity of 6 checked below shows that a
  // pushed change leaves the other fields as they were.
  app.push(project, engineer, {change("consignment", uuid(2), {{"returned_on", device_day}}, 2)});
  auto late = app.push(project, engineer, {change("consignment", uuid(2), {{"returned_on", today}}, 3)});
  ASSERT_EQ(late.status, 200);
  // A return made by a device closes the consignment for REST as well.
  EXPECT_EQ(post("/warehouse/consignments/" + uuid(2) + "/return", json::object()).status, 409);

  std::map<std::string, json> by_id;
  for (const auto& row : app.call("GET", path("/warehouse/consignments"), nullptr, engineer.token).body)
    by_id[row["id"]] = row;
  EXPECT_EQ(by_id[uuid(1)]["returned_on"], today);
  EXPECT_EQ(by_id[uuid(2)]["returned_on"], device_day);
  EXPECT_EQ(by_id[uuid(2)]["qty"], 6);
  EXPECT_EQ(by_id[uuid(2)]["state"], "returned");
  // An id without a consignment gives 404, distinct from the 409 for one already returned.
  EXPECT_EQ(post("/warehouse/consignments/" + uuid(7) + "/return", json::object()).status, 404);
}

// system_qty is the item's stock at the end of the counted day, with that day's movements
// included, and variance is the counted quantity minus system_qty.
TEST_F(WarehouseTest, ACountComparesWithTheStockOfItsDayAndChangesNothing) {
  const std::string d1 = add_days(today, -3), d2 = add_days(today, -2), d3 = add_days(today, -1);
  const auto cement = item(1, "سیمان", {{"unit", "کیسه"}});
  const auto sand = item(2, "ماسه");
  move(10, "in", 10, {{"item_id", cement}, {"occurred_on", d1}});
  // Dated after d2, so a count on d2 must leave these 5 out and a count on d3 must include them.
  move(11, "in", 5, {{"item_name", "سیمان"}, {"occurred_on", d3}});
  move(12, "in", 3, {{"item_id", cement}, {"unit", "تن"}, {"occurred_on", d1}});  // not in the stock's unit
  move(13, "in", 4, {{"item_id", sand}, {"occurred_on", d1}});

  struct Case {
    int n;
    json fields;
    json system_qty, variance;
  };
  // Cement on d2 has 10, and 8 counted gives -2; on d3 it has 10 + 5 = 15, and the name in its
  // Arabic spelling still finds it. Sand on d1 has 4, so 9 counted gives 5. A name that matches no
  // item has no stock to compare with, so both figures are null, not zero.
  const Case cases[] = {
      {20, {{"item_id", cement}, {"counted_qty", 8}, {"counted_on", d2}}, 10, -2},
      {21, {{"item_name", "سيمان"}, {"counted_qty", 15}, {"counted_on", d3}}, 15, 0},
      {22, {{"item_id", sand}, {"counted_qty", 9}, {"counted_on", d1}}, 4, 5},
      {23, {{"item_name", "چیز ناشناخته"}, {"counted_qty", 1}, {"counted_on", d3}}, nullptr, nullptr},
      {24, {{"item_id", sand}, {"counted_qty", 4}}, 4, 0},  // undated: today, stored
  };
  for (const auto& c : cases) {
    json body = c.fields;
    body["id"] = uuid(c.n);
    ASSERT_EQ(post("/warehouse/stock-counts", body).status, 201) << c.n;
  }
  std::map<std::string, json> by_id;
  for (const auto& row : app.call("GET", path("/warehouse/stock-counts"), nullptr, engineer.token).body)
    by_id[row["id"]] = row;
  for (const auto& c : cases) {
    EXPECT_EQ(by_id[uuid(c.n)]["system_qty"], c.system_qty) << c.n;
    EXPECT_EQ(by_id[uuid(c.n)]["variance"], c.variance) << c.n;
  }
  EXPECT_EQ(by_id[uuid(24)]["counted_on"], today);
  // Counts of 8 and 15 were stored, yet the stock is still 10 + 5: a count does not correct the
  // register.
  EXPECT_EQ(row_of(reg(), cement)["stock"], 15);

  // Cement's latest count shows none; sand's latest (today) closed its variance of d1.
  auto dash = app.call("GET", path("/warehouse/dashboard"), nullptr, engineer.token);
  ASSERT_EQ(dash.status, 200);
  EXPECT_EQ(dash.body["open_variances"], 0);
  ASSERT_EQ(post("/warehouse/stock-counts", {{"item_id", sand}, {"counted_qty", 1}, {"counted_on", today}}).status,
            201);
  // Sand now has two counts of today. The new one differs by 1 - 4 = -3 and must not be hidden by
  // the earlier one that matched.
  EXPECT_EQ(app.call("GET", path("/warehouse/dashboard"), nullptr, engineer.token).body["open_variances"], 1);
}

TEST_F(WarehouseTest, DashboardCountsTheRegister) {
  // No movement names this item, so its stock of 0 is under the minimum of 1 and makes it the one
  // item below minimum.
  item(1, "بتونیر", {{"owner", "company"}, {"condition", "needs_repair"}, {"min_stock", 1}});
  item(2, "جک", {{"owner", "AM"}, {"consignor", "پیمانکار نما"}, {"condition", "missing"}});
  item(3, "بیل");
  move(10, "in", 3, {{"item_name", "گچ"}});
  post("/warehouse/consignments", {{"contractor", "پیمانکار نما"}, {"due_on", add_days(today, -1)}});
  post("/warehouse/consignments", {{"contractor", "پیمانکار نما"}});
  auto d = app.call("GET", path("/warehouse/dashboard"), nullptr, engineer.token);
  ASSERT_EQ(d.status, 200) << d.detail();
  EXPECT_EQ(d.body["total_items"], 3);
  EXPECT_EQ(d.body["needs_repair"], 1);
  EXPECT_EQ(d.body["missing"], 1);
  EXPECT_EQ(d.body["below_min"], 1);
  EXPECT_EQ(d.body["unregistered"], 1);
  // The overdue consignment is counted among the open ones too: one overdue and one without a due
  // day make 2.
  EXPECT_EQ(d.body["open_consignments"], 2);
  EXPECT_EQ(d.body["overdue_consignments"], 1);
  EXPECT_EQ(d.body["as_of"], today);
  std::map<std::string, std::int64_t> owners;
  // The null code, which stands for items without an owner, becomes the empty string so that it
  // can be a map key; item 3 is counted there.
  for (const auto& o : d.body["by_owner"]) owners[o["code"].is_null() ? "" : o["code"].get<std::string>()] = o["count"];
  EXPECT_EQ(owners["company"], 1);
  EXPECT_EQ(owners["AM"], 1);
  EXPECT_EQ(owners["employer"], 0);
  EXPECT_EQ(owners[""], 1);
}

// A push succeeds as a request even when a record in it is refused: the reply is 200 and the
// verdict, with its message, stands under the record's id.
TEST_F(WarehouseTest, PushedRecordsThatBreakARuleAreRefusedInPersian) {
  struct Case {
    const char* entity;
    json fields;
  };
  // Each case breaks one rule: a bad choice, a negative or missing quantity, an unusable date, a
  // missing required field or a value that is no number. The date 1403-05-12 shows that the right
  // layout alone is not enough.
  const Case cases[] = {
      {"material_movement", {{"direction", "sideways"}, {"qty", 1}}},
      {"material_movement", {{"direction", "in"}, {"qty", -1}}},
      {"material_movement", {{"direction", "in"}}},
      {"material_movement", {{"direction", "out"}, {"qty", 1}, {"occurred_on", "1403-05-12"}}},
      {"inventory_item", {{"unit", "عدد"}}},
      {"inventory_item", {{"name", "بیل"}, {"min_stock", -2}}},
      {"consignment", {{"item_name", "داربست"}}},
      {"consignment", {{"contractor", "نما"}, {"due_on", "فردا"}}},
      {"stock_count", {{"item_name", "سیمان"}}},
      {"equipment", {{"name", "لودر"}, {"status", "broken"}}},
      {"equipment", {{"code", "EX-01"}}},
      {"equipment_log", {{"equipment_id", uuid(1)}, {"kind", "hours"}, {"value", "هشت"}}},
      {"equipment_log", {{"kind", "hours"}, {"value", 8}}},
  };
  int n = 100;
  for (const auto& c : cases) {
    const std::string id = uuid(++n);
    auto r = app.push(project, engineer, {change(c.entity, id, c.fields)});
    ASSERT_EQ(r.status, 200);
    const json v = app.results(r)[id];
    EXPECT_EQ(v["status"], "invalid") << c.entity << " " << c.fields.dump();
    EXPECT_TRUE(persian(v.value("message", ""))) << c.entity << " " << c.fields.dump();
  }
  // Lenient where refusing would lose what was typed offline.
  const Case accepted[] = {
      {"material_movement", {{"direction", "out"}, {"qty", 0}}},  // neither item nor name, no day
      {"material_movement", {{"direction", "in"}, {"qty", "2.5"}, {"item_name", "گچ"}}},
      {"equipment_log", {{"equipment_id", uuid(1)}, {"kind", "greasing"}, {"value", -3}}},
  };
  for (const auto& c : accepted) {
    const std::string id = uuid(++n);
    auto r = app.push(project, engineer, {change(c.entity, id, c.fields)});
    EXPECT_EQ(app.results(r)[id]["status"], "created") << c.entity << " " << app.results(r)[id].dump();
  }
  // n was raised once for each of the three accepted cases, so n - 2 is the first of them, the
  // movement pushed without a day. The server has stored today for it.
  auto pushed = sync::get_record(app.db(), std::stoll(project), "material_movement", uuid(n - 2));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->data["occurred_on"], today);
}

// A user outside the project gets 404, while a member without the warehouse permission gets 403.
// The engineer's 200s must be checked before the role is changed below.
TEST_F(WarehouseTest, WarehouseKeyGatesEveryEndpoint) {
  const char* gets[] = {"/warehouse/coding", "/warehouse/register", "/material-movements?day=2026-12-21",
                        "/warehouse/consignments", "/warehouse/stock-counts", "/warehouse/dashboard"};
  const std::pair<const char*, json> posts[] = {
      {"/warehouse/items", {{"name", "بیل"}}},
      {"/warehouse/movements", {{"direction", "in"}, {"qty", 1}}},
      {"/warehouse/consignments", {{"contractor", "نما"}}},
      {"/warehouse/stock-counts", {{"counted_qty", 1}}},
  };
  for (const char* g : gets) {
    EXPECT_EQ(app.call("GET", path(g), nullptr, engineer.token).status, 200) << g;
    EXPECT_EQ(app.call("GET", path(g), nullptr, stranger.token).status, 404) << g;
  }
  for (const auto& [p, body] : posts) EXPECT_EQ(app.call("POST", path(p), body, stranger.token).status, 404) << p;
  // This row replaces the engineer role's permissions for the project. The braces build a JSON
  // array with one string. The same token is used afterwards, so the 403s also show that
  // permissions are looked up per request and not fixed at sign-in.
  app.db().exec(
      "INSERT INTO project_roles (project_id, role_key, permissions_json, updated_at) VALUES (?, 'engineer', ?, 0)",
      {std::stoll(project), json{"dashboard.read"}.dump()});
  for (const char* g : gets) EXPECT_EQ(app.call("GET", path(g), nullptr, engineer.token).status, 403) << g;
  for (const auto& [p, body] : posts) EXPECT_EQ(app.call("POST", path(p), body, engineer.token).status, 403) << p;
}

// One movement is of today and one of yesterday, so a reply with a single row proves that the list
// is filtered by day.
TEST_F(WarehouseTest, MovementsOfADayAndTheirLabel) {
  move(10, "out", 2, {{"item_name", "سیمان"}, {"exit_kind", "consumption"}});
  move(11, "in", 1, {{"item_name", "گچ"}, {"occurred_on", add_days(today, -1)}});
  auto r = app.call("GET", path("/material-movements?day=" + today), nullptr, engineer.token);
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body.size(), 1u);
  EXPECT_EQ(r.body[0]["exit_kind_label"], "مصرفی");
  // A day that cannot be read is refused with 400 and does not fall back to today or to an empty
  // list.
  EXPECT_EQ(app.call("GET", path("/material-movements?day=fardā"), nullptr, engineer.token).status, 400);
}

}  // namespace
}  // namespace sv::sitelog
