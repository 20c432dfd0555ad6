/*
 * Exercises the quotation endpoints of a project by sending requests through a PlanningApp and
 * checking the status codes, JSON bodies and row counts that come back. A file travels in three
 * steps: presign returns a key and a URL, a PUT to that URL stores the bytes, and the key then
 * goes into an offer as media_key. A quotation starts as a draft, is sent once, and is then
 * decided once, by selecting an offer or rejecting them. The helpers build valid requests, so a
 * test changes just the part it is about.
 */
#include <gtest/gtest.h>

#include "tasks_fixture.hpp"

namespace sv::quotations {
namespace {

using taskstest::json;
using taskstest::PlanningApp;
using taskstest::Reply;
using taskstest::Tokens;

// GoogleTest constructs a fixture object for each test, so every test works on its own
// PlanningApp. The json parameters of the helpers are deliberately untyped: a test can send a
// negative, fractional or text value where a whole number belongs.
class QuotationsTest : public ::testing::Test {
 protected:
  // Asks for an upload slot as sup1 without sending any bytes, which is also how a test gets a key
  // with no file behind it. An empty project stands for the app's own project.
  Reply presign(const std::string& name, json size, const std::string& project = {}) {
    return app.call("POST", "/api/v1/projects/" + (project.empty() ? app.project : project) + "/quotations/presign",
                    {{"file_name", name}, {"size", size}}, app.sup1.token);
  }
  // Presigns and uploads bytes; the key.
  std::string upload(const std::string& name, const std::string& bytes, const std::string& project = {},
                     const Tokens* t = nullptr) {
    // The same request as presign, but signed with the token of t when one is given, since a file
    // in another project has to be uploaded by someone who belongs to it.
    auto p = app.call("POST", "/api/v1/projects/" + (project.empty() ? app.project : project) + "/quotations/presign",
                      {{"file_name", name}, {"size", bytes.size()}}, (t ? *t : app.sup1).token);
    EXPECT_EQ(p.status, 200) << p.detail();
    // The bytes go to the path taken from the presigned URL, and no token is passed here. The
    // content type is the one the presign reply chose, not one worked out from the name.
    auto put = app.raw("PUT", PlanningApp::path_of(p.body["url"]), bytes, {{"content-type", p.body["content_type"]}});
    EXPECT_EQ(put.status, 200) << put.detail();
    return p.body["key"];
  }
  // Leaves out media_key, so the offer has no attachment until a test adds one.
  static json offer(const std::string& vendor, json amount) {
    return {{"vendor_name", vendor}, {"vendor_phone", ""}, {"amount", amount}, {"delivery_days", nullptr}, {"note", ""}};
  }
  // All fields besides the items are valid, so when a case spoils one field the refusal can be put
  // down to that field.
  json body(json items) {
    return {{"title", "خرید سیستم کامپیوتری"}, {"description", ""}, {"kind", "purchase"}, {"items", std::move(items)}};
  }
  Reply create(json b) { return app.at("POST", "/quotations", app.sup1, std::move(b)); }
  // Makes a draft with three offers, of which the first and third tie for the lowest amount. If
  // the reply object has no id, value() gives an empty string and the test goes on with the
  // failure recorded.
  std::string make() {
    auto r = create(body({offer("الف", 1000000), offer("ب", 2000000), offer("ج", 1000000)}));
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  // A table name cannot be a bound parameter, so it is joined into the SQL text; pass a literal.
  int count(const char* table) {
    return static_cast<int>(app.db().query_one(std::string("SELECT COUNT(*) AS n FROM ") + table)->integer("n"));
  }

  PlanningApp app;
};

TEST_F(QuotationsTest, CreateIsADraftWithItsFiguresAndTheFileLinkOpens) {
  const std::string key = upload("پیش‌فاکتور.pdf", "%PDF-1.4 test");
  json first = offer("آهن‌فروشی", 1500000);
  // Just the first offer gets the file, so has_attachment must differ between the two items and
  // the link of the second must answer 404.
  first["media_key"] = key;
  first["file_name"] = "پیش‌فاکتور.pdf";
  first["delivery_days"] = 3;
  auto r = create(body({first, offer("فروشگاه دوم", 1200000)}));
  ASSERT_EQ(r.status, 201) << r.detail();
  EXPECT_EQ(r.body["status"], "draft");
  EXPECT_EQ(r.body["item_count"], 2);
  // The lower amount is in the second offer and the higher in the first, so figures copied from
  // either item alone, or taken in list order, would fail here.
  EXPECT_EQ(r.body["min_amount"], 1200000);
  EXPECT_EQ(r.body["max_amount"], 1500000);
  ASSERT_EQ(r.body["items"].size(), 2u);
  EXPECT_TRUE(r.body["items"][0]["has_attachment"]);
  EXPECT_FALSE(r.body["items"][1]["has_attachment"]);
  EXPECT_EQ(r.body["items"][0]["delivery_days"], 3);

  const std::string id = r.body["id"], item0 = r.body["items"][0]["id"], item1 = r.body["items"][1]["id"];
  // The draft was made by sup1 and is read by sup2, so the link must work for another member of
  // the project. The reply holds a URL, which is then fetched without a token argument.
  auto link = app.at("GET", "/quotations/" + id + "/items/" + item0 + "/url", app.sup2);
  ASSERT_EQ(link.status, 200) << link.detail();
  auto file = app.raw("GET", PlanningApp::path_of(link.body["url"]), "");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.header("content-type"), "application/pdf");
  EXPECT_EQ(app.at("GET", "/quotations/" + id + "/items/" + item1 + "/url", app.sup2).status, 404);

  auto list = app.at("GET", "/quotations?status=draft", app.sup2).body;
  ASSERT_EQ(list.size(), 1u);
  // List rows are summaries: the items come with a single quotation and not with the list.
  EXPECT_FALSE(list[0].contains("items"));
  EXPECT_TRUE(app.at("GET", "/quotations?status=sent", app.sup2).body.empty());
}

TEST_F(QuotationsTest, PresignTypesAndSizes) {
  // Presign is told a size and receives no bytes, so the limit can be tested on both sides without
  // a large file: cap passes and cap + 1 is refused.
  const std::int64_t cap = objects::kMaxFileBytes;
  // The type is null for refused cases, where there is no content type to compare. The name
  // "offer.PDF" checks that the extension is matched without regard to case.
  struct Case {
    std::string name;
    json size;
    int status;
    const char* type;
  } cases[] = {
      {"offer.PDF", 10, 200, "application/pdf"},
      {"photo.jpg", cap, 200, "image/jpeg"},
      {"scan.webp", 10, 200, "image/webp"},
      // Anything else is kept as plain bytes, never as a page or a picture that runs script.
      {"page.html", 10, 200, "application/octet-stream"},
      {"logo.svg", 10, 200, "application/octet-stream"},
      {"sheet.xlsx", 10, 200, "application/octet-stream"},
      {"noext", 10, 200, "application/octet-stream"},
      {"offer.pdf", cap + 1, 400, nullptr},
      {"offer.pdf", 0, 400, nullptr},
      {"offer.pdf", 2.5, 400, nullptr},
      {"offer.pdf", "10", 400, nullptr},
      {"", 10, 400, nullptr},
  };
  for (const auto& c : cases) {
    // The dumped size keeps its quotes, so the number 10 and the text "10" can be told apart in a
    // failure.
    SCOPED_TRACE(c.name + " " + c.size.dump());
    auto r = presign(c.name, c.size);
    EXPECT_EQ(r.status, c.status) << r.detail();
    if (c.type) EXPECT_EQ(r.body["content_type"], c.type);
  }
}

TEST_F(QuotationsTest, CreateRefusals) {
  // This file really is stored, in a project of the stranger, so its refusal below must come from
  // the project it belongs to and not from missing bytes.
  const std::string other = app.app.create_project(app.stranger, "پروژهٔ دیگر");
  const std::string foreign = upload("x.pdf", "abc", other, &app.stranger);
  // The server issued this key, but nothing was ever PUT to it. Create must therefore look for the
  // stored file and not just at the form of the key.
  auto unsent = presign("y.pdf", 3);
  ASSERT_EQ(unsent.status, 200);
  const std::string unstored = unsent.body["key"];
  auto with_file = [&](const std::string& key) {
    json o = offer("الف", 10);
    o["media_key"] = key;
    o["file_name"] = "x.pdf";
    return o;
  };
  // Each refused row spoils one thing in an otherwise valid body. The second offer is kept valid
  // so that the minimum of two offers is not what fails. The last row sets the lower bound: an
  // amount of 0 is accepted while -1 is not.
  struct Case {
    const char* what;
    json b;
    int status;
  } cases[] = {
      {"one offer", body({offer("الف", 10)}), 400},
      {"no offers", body(json::array()), 400},
      {"no title", [&] { json b = body({offer("الف", 1), offer("ب", 2)}); b["title"] = " "; return b; }(), 400},
      {"bad kind", [&] { json b = body({offer("الف", 1), offer("ب", 2)}); b["kind"] = "rent"; return b; }(), 400},
      {"no vendor", body({offer("", 1), offer("ب", 2)}), 400},
      {"negative amount", body({offer("الف", -1), offer("ب", 2)}), 400},
      {"fractional amount", body({offer("الف", 10.5), offer("ب", 2)}), 400},
      {"amount as text", body({offer("الف", "10"), offer("ب", 2)}), 400},
      {"no amount", body({json{{"vendor_name", "الف"}}, offer("ب", 2)}), 400},
      {"another project's file", body({with_file(foreign), offer("ب", 2)}), 400},
      {"a file never uploaded", body({with_file(unstored), offer("ب", 2)}), 400},
      {"a made-up key", body({with_file(app.project + "-0123456789abcdef0123456789abcdef"), offer("ب", 2)}), 400},
      {"zero amount is an offer", body({offer("الف", 0), offer("ب", 2)}), 201},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counting before and after shows that a refusal leaves no quotation row behind, while the
    // accepted row adds exactly one.
    const int before = count("quotations");
    auto r = create(c.b);
    EXPECT_EQ(r.status, c.status) << r.detail();
    EXPECT_EQ(count("quotations"), before + (c.status == 201 ? 1 : 0));
    if (c.status != 201) EXPECT_NE(r.detail(), "<no detail>");
  }
  // A file names one offer only: a second enquiry cannot take it over.
  const std::string key = upload("z.pdf", "zz");
  ASSERT_EQ(create(body({with_file(key), offer("ب", 2)})).status, 201);
  EXPECT_EQ(create(body({with_file(key), offer("ب", 2)})).status, 409);
}

TEST_F(QuotationsTest, SendThenOneDecision) {
  const std::string id = make();
  auto q = app.at("GET", "/quotations/" + id, app.sup1).body;
  // The id comes from reading the quotation back, because make returns only the id of the
  // quotation itself.
  const std::string cheap = q["items"][0]["id"];
  // No decision on a draft.
  EXPECT_EQ(app.at("POST", "/quotations/" + id + "/decide", app.sup1, {{"action", "select"}, {"selected_item_id", cheap}}).status,
            409);
  ASSERT_EQ(app.at("POST", "/quotations/" + id + "/send", app.sup1).status, 200);
  EXPECT_EQ(app.at("POST", "/quotations/" + id + "/send", app.sup1).status, 409);  // sent once

  const std::string other = make();
  // An item that exists but belongs to another quotation. Selecting it must give 400, so the check
  // has to tie the item to the quotation being decided.
  const std::string foreign_item = app.at("GET", "/quotations/" + other, app.sup1).body["items"][0]["id"];
  // The quotation is already sent at this point, so these are refused for their bodies and not for
  // the state, which would give 409. A note of blanks counts as no note.
  struct Case {
    json b;
    int status;
  } refused[] = {
      {{{"action", "reject"}, {"note", ""}}, 400},
      {{{"action", "reject"}, {"note", "   "}}, 400},
      {{{"action", "reject"}}, 400},
      {{{"action", "select"}}, 400},
      {{{"action", "select"}, {"selected_item_id", foreign_item}}, 400},
      {{{"action", "approve"}}, 400},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.b.dump());
    EXPECT_EQ(app.at("POST", "/quotations/" + id + "/decide", app.sup2, c.b).status, c.status);
  }
  // None of the refused decisions may have moved the quotation on, or the valid one below would
  // get 409.
  EXPECT_EQ(app.at("GET", "/quotations/" + id, app.sup1).body["status"], "sent");

  auto d = app.at("POST", "/quotations/" + id + "/decide", app.sup2,
                  {{"action", "select"}, {"selected_item_id", cheap}, {"note", "ارزان‌ترین"}});
  ASSERT_EQ(d.status, 200) << d.detail();
  EXPECT_EQ(d.body["status"], "decided");
  EXPECT_EQ(d.body["selected_item_id"], cheap);
  EXPECT_EQ(d.body["decision_note"], "ارزان‌ترین");
  EXPECT_FALSE(d.body["decided_at"].is_null());
  // A second decision, either way, is refused and changes nothing.
  EXPECT_EQ(app.at("POST", "/quotations/" + id + "/decide", app.sup2, {{"action", "reject"}, {"note", "نه"}}).status, 409);
  EXPECT_EQ(app.at("GET", "/quotations/" + id, app.sup1).body["status"], "decided");

  // The other quotation was still a draft, so it can take the second outcome: a rejection with a
  // note, which leaves no selected item.
  ASSERT_EQ(app.at("POST", "/quotations/" + other + "/send", app.sup1).status, 200);
  auto rj = app.at("POST", "/quotations/" + other + "/decide", app.sup1, {{"action", "reject"}, {"note", "گران"}});
  EXPECT_EQ(rj.body["status"], "rejected");
  EXPECT_TRUE(rj.body["selected_item_id"].is_null());
}

TEST_F(QuotationsTest, StrangersAndModules) {
  const std::string id = make();
  const std::string other = app.app.create_project(app.stranger, "پروژهٔ دیگر");
  // An outsider gets 404 and not 403, so the reply does not tell whether the project exists.
  EXPECT_EQ(app.at("GET", "/quotations", app.stranger).status, 404);
  // Here the stranger is inside a project of their own and names a quotation from elsewhere. The
  // id must be looked up together with the project, for reading and for sending alike.
  EXPECT_EQ(app.call("GET", "/api/v1/projects/" + other + "/quotations/" + id, nullptr, app.stranger.token).status, 404);
  EXPECT_EQ(app.call("POST", "/api/v1/projects/" + other + "/quotations/" + id + "/send", nullptr, app.stranger.token).status,
            404);
  // The HSE officer's role has no enquiries.
  EXPECT_EQ(app.at("GET", "/quotations", app.hse).status, 403);
  // This stays last: once the package holds only planning, the quotation requests get 403 even
  // from the manager and sup1, which would hide the results checked above.
  ASSERT_EQ(app.set_package(json::array({"planning"})).status, 200);
  EXPECT_EQ(app.at("GET", "/quotations", app.manager).status, 403);
  EXPECT_EQ(presign("a.pdf", 10).status, 403);
}

}  // namespace
}  // namespace sv::quotations
