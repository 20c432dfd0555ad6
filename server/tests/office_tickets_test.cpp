/*
 * Covers tickets from creation to notification: who sees which kind, how they are numbered and
 * filtered, which input is refused and who is told about a comment. The tests send requests as the
 * manager, as supervisors and once as a client, and compare what each caller gets for the same
 * ticket. An internal ticket is shared within the project, while a support ticket shows only to
 * its author, and internal notes on a ticket show only to some of its readers. Refusals are
 * checked through create, which returns the raw reply, whereas ticket expects success and returns
 * just the id.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "office_fixture.hpp"

namespace sv::office {
namespace {

using officetest::json;
using officetest::OfficeApp;
using officetest::Reply;
using officetest::Tokens;

class TicketsTest : public ::testing::Test {
 protected:
  Reply create(const Tokens& by, const json& body) { return app.at("POST", "/tickets", by, body); }
  std::string ticket(const Tokens& by, const std::string& kind, const std::string& subject = "جرثقیل روغن‌ریزی دارد") {
    auto r = create(by, {{"kind", kind}, {"subject", subject}, {"priority", "high"}});
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body["id"];
  }
  // The internal flag is sent even when false, so the default for a body without it is not covered
  // here.
  Reply comment(const Tokens& by, const std::string& t, const std::string& text, bool internal = false) {
    return app.at("POST", "/tickets/" + t + "/comments", by, {{"body", text}, {"internal", internal}});
  }
  // Returns a set, so it answers only which tickets a caller sees; their order is checked
  // separately with a vector.
  std::set<std::string> listed(const Tokens& t, const std::string& query = {}) {
    std::set<std::string> out;
    for (const auto& r : app.at("GET", "/tickets" + query, t).body) out.insert(r["id"].get<std::string>());
    return out;
  }

  OfficeApp app;
};

TEST_F(TicketsTest, VisibilityByCallerKindAndInternalNote) {
  // sup1 raises both kinds; the manager answers and adds a note on the internal one.
  const std::string internal = ticket(app.sup1, "internal");
  const std::string support = ticket(app.sup1, "support", "خروجی PDF فونت را می‌برد");
  ASSERT_EQ(comment(app.manager, internal, "بررسی می‌کنیم").status, 201);
  ASSERT_EQ(comment(app.manager, internal, "پیمانکار مقصر است", true).status, 201);
  ASSERT_EQ(comment(app.sup1, support, "فوری است").status, 201);

  // The internal ticket holds two messages, one plain and one internal note. The manager should
  // count 2, the author and the colleague 1.
  struct Case {
    const char* who;
    const Tokens* t;
    bool sees_support;
    std::size_t internal_messages;  // what the caller sees on the internal ticket
  } cases[] = {
      {"author", &app.sup1, true, 1},
      {"colleague", &app.sup2, false, 1},
      {"manager", &app.manager, false, 2},
  };
  // The author's pass comes first and ends by closing the support ticket, so the other two meet a
  // closed one and must still get 404 for reading, commenting and changing its status.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const auto all = listed(*c.t);
    EXPECT_EQ(all.count(internal), 1u);
    EXPECT_EQ(all.count(support), c.sees_support ? 1u : 0u);
    EXPECT_EQ(app.at("GET", "/tickets/" + support, *c.t).status, c.sees_support ? 200 : 404);
    EXPECT_EQ(app.at("GET", "/tickets/" + support + "/comments", *c.t).status, c.sees_support ? 200 : 404);
    EXPECT_EQ(comment(*c.t, support, "من هم").status, c.sees_support ? 201 : 404);
    EXPECT_EQ(app.at("POST", "/tickets/" + support + "/status", *c.t, {{"status", "closed"}}).status,
              c.sees_support ? 200 : 404);

    auto comments = app.at("GET", "/tickets/" + internal + "/comments", *c.t).body;
    EXPECT_EQ(comments.size(), c.internal_messages);
    // The count has to follow what the caller may read, here and in the list below. A count of 2
    // shown to the author would give away the hidden note.
    EXPECT_EQ(app.at("GET", "/tickets/" + internal, *c.t).body["comment_count"], c.internal_messages);
    for (const auto& row : app.at("GET", "/tickets", *c.t).body)
      if (row["id"] == internal) EXPECT_EQ(row["comment_count"], c.internal_messages);
    // Messages written by the project's own people, the manager included, do not count as coming
    // from support.
    for (const auto& m : comments) EXPECT_FALSE(m["from_support"].get<bool>());
  }
  // A manager's own ticket hides the notes from the manager as its author.
  const std::string own = ticket(app.manager, "internal");
  ASSERT_EQ(comment(app.sup1, own, "دیدم").status, 201);
  EXPECT_EQ(comment(app.manager, own, "یادداشت", true).status, 400);
  // No ticket.read, no tickets at all.
  const Tokens client = app.app.sign_in("09121000011");
  app.add(client, "client");
  // A caller without the permission gets 403 even for an existing ticket, unlike the 404 given
  // above to a reader who may not see that one ticket.
  EXPECT_EQ(app.at("GET", "/tickets", client).status, 403);
  EXPECT_EQ(app.at("GET", "/tickets/" + internal, client).status, 403);
}

TEST_F(TicketsTest, NumbersFiltersAndOrder) {
  const std::string a = ticket(app.sup1, "internal");
  const std::string b = ticket(app.sup2, "internal");
  const std::string c = ticket(app.sup2, "support");
  // Both kinds draw from one sequence: two internal tickets took 1 and 2, so this support ticket
  // is number 3.
  EXPECT_EQ(app.at("GET", "/tickets/" + c, app.sup2).body["no"], 3);
  auto assigned = create(app.manager, {{"kind", "internal"}, {"subject", "بتن‌ریزی"}, {"assignee_user_id", app.user_id(app.sup1)}});
  ASSERT_EQ(assigned.status, 201) << assigned.detail();
  const std::string d = assigned.body["id"];
  // The name expected for this assignee is the phone stored for the user. Ids are strings in the
  // replies but integers in the database, hence the conversion.
  EXPECT_EQ(assigned.body["assignee_name"], app.db().query_one("SELECT phone FROM users WHERE id = ?",
                                                               {std::stoll(app.user_id(app.sup1))})->text("phone"));
  ASSERT_EQ(app.at("POST", "/tickets/" + b + "/status", app.sup2, {{"status", "in_progress"}}).status, 200);

  // Newest comes first. "Mine" covers tickets created by the caller or assigned to them: sup1 gets
  // a, which they wrote, and d, which the manager gave them. With mine=false the filter is off
  // rather than inverted, so sup1 sees d, b and a, without c because that is sup2's support
  // ticket.
  struct Case {
    const char* query;
    const Tokens* t;
    std::vector<std::string> ids;  // in order
  } cases[] = {
      {"", &app.sup2, {d, c, b, a}},
      {"?status=open", &app.sup2, {d, c, a}},
      {"?mine=true", &app.sup1, {d, a}},
      {"?mine=true", &app.sup2, {c, b}},
      {"?kind=support", &app.sup2, {c}},
      {"?kind=support", &app.sup1, {}},
      {"?mine=false", &app.sup1, {d, b, a}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    std::vector<std::string> got;
    for (const auto& r : app.at("GET", std::string("/tickets") + k.query, *k.t).body) got.push_back(r["id"]);
    EXPECT_EQ(got, k.ids);
  }
  // Filter values outside the known ones are refused, not ignored, so a typo cannot pass for an
  // unfiltered list.
  EXPECT_EQ(app.at("GET", "/tickets?status=done", app.sup1).status, 400);
  EXPECT_EQ(app.at("GET", "/tickets?mine=yes", app.sup1).status, 400);

  // Two at once get consecutive numbers.
  Reply r1, r2;
  // Each thread writes its own reply, and both are read only after the joins. Four tickets exist
  // by now, so the pair must get 5 and 6 in either order; a shared number would shrink the set to
  // one element and fail.
  std::thread t1([&] { r1 = create(app.sup1, {{"kind", "internal"}, {"subject", "یک"}}); });
  std::thread t2([&] { r2 = create(app.sup2, {{"kind", "internal"}, {"subject", "دو"}}); });
  t1.join();
  t2.join();
  ASSERT_EQ(r1.status, 201);
  ASSERT_EQ(r2.status, 201);
  EXPECT_EQ((std::set<std::int64_t>{r1.body["no"], r2.body["no"]}), (std::set<std::int64_t>{5, 6}));
}

TEST_F(TicketsTest, CreateCommentAndStatusRules) {
  // A valid category is taken from the server's own list, so the test does not depend on its
  // wording.
  const auto categories = app.call("GET", "/api/v1/ticket-categories", nullptr, app.sup1.token).body["categories"];
  ASSERT_GT(categories.size(), 0u);
  const std::string category = categories[0];
  // The last two cases are sent by the manager, who may assign, so they fail on the ticket kind
  // and on membership rather than on the missing permission that stops sup1.
  struct Case {
    const char* what;
    const Tokens* t;
    json body;
    int status;
  } cases[] = {
      {"blank subject", &app.sup1, {{"kind", "internal"}, {"subject", " "}}, 400},
      {"unknown kind", &app.sup1, {{"kind", "bug"}, {"subject", "s"}}, 400},
      {"unknown priority", &app.sup1, {{"kind", "internal"}, {"subject", "s"}, {"priority", "asap"}}, 400},
      {"unlisted category", &app.sup1, {{"kind", "internal"}, {"subject", "s"}, {"category", "رنگ"}}, 400},
      {"assignee without ticket.manage", &app.sup1,
       {{"kind", "internal"}, {"subject", "s"}, {"assignee_user_id", app.user_id(app.sup2)}}, 403},
      {"assignee on support", &app.manager,
       {{"kind", "support"}, {"subject", "s"}, {"assignee_user_id", app.user_id(app.sup2)}}, 400},
      {"assignee not a member", &app.manager,
       {{"kind", "internal"}, {"subject", "s"}, {"assignee_user_id", "999999"}}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = create(*c.t, c.body);
    EXPECT_EQ(r.status, c.status) << r.detail();
    EXPECT_NE(r.detail(), "<no detail>");
  }
  // Counts the whole table: no refused request may leave a row behind.
  EXPECT_EQ(app.db().query_one("SELECT COUNT(*) AS n FROM tickets")->integer("n"), 0);

  auto made = create(app.sup1, {{"kind", "internal"}, {"subject", "s"}, {"category", category}});
  ASSERT_EQ(made.status, 201);
  // Neither priority nor status was sent, so these are the defaults of a new ticket.
  EXPECT_EQ(made.body["priority"], "normal");
  EXPECT_EQ(made.body["status"], "open");
  const std::string t = made.body["id"];

  EXPECT_EQ(comment(app.sup2, t, " \n\t ").status, 400);
  EXPECT_EQ(comment(app.sup2, t, "یادداشت", true).status, 403);
  // Blank text is refused above, yet accepted text keeps its outer spaces: trimming may serve the
  // check but not what is stored.
  auto kept = comment(app.sup2, t, "  با فاصله  ");
  ASSERT_EQ(kept.status, 201);
  EXPECT_EQ(kept.body["body"], "  با فاصله  ");

  // Status: the creator, the assignee or a ticket.manage holder.
  EXPECT_EQ(app.at("POST", "/tickets/" + t + "/status", app.sup2, {{"status", "closed"}}).status, 403);
  EXPECT_EQ(app.at("POST", "/tickets/" + t + "/status", app.sup1, {{"status", "done"}}).status, 400);
  EXPECT_EQ(app.at("POST", "/tickets/" + t + "/status", app.sup1, {{"status", "resolved"}}).body["status"], "resolved");
  // The manager neither created this ticket nor is assigned to it, so this one passes through
  // ticket.manage alone.
  EXPECT_EQ(app.at("POST", "/tickets/" + t + "/status", app.manager, {{"status", "closed"}}).body["status"], "closed");
  const std::string given = create(app.manager, {{"kind", "internal"}, {"subject", "s"},
                                                 {"assignee_user_id", app.user_id(app.sup2)}}).body["id"];
  EXPECT_EQ(app.at("POST", "/tickets/" + given + "/status", app.sup2, {{"status", "in_progress"}}).status, 200);
  EXPECT_EQ(app.at("POST", "/tickets/" + given + "/status", app.sup3, {{"status", "open"}}).status, 403);
}

TEST_F(TicketsTest, NotificationsReachWhoMaySeeTheMessage) {
  auto made = create(app.manager, {{"kind", "internal"}, {"subject", "s"}, {"assignee_user_id", app.user_id(app.sup2)}});
  const std::string t = made.body["id"];
  const std::string link = "/p/" + app.project + "/tickets?id=" + t;
  // The assignment alone already notifies sup2, with a link to the ticket and no body text.
  auto n = app.notifications(app.sup2)["items"];
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0]["link"], link);
  EXPECT_TRUE(n[0]["body"].is_null());

  // The manager's ticket, assigned to sup2; sup3 writes.
  ASSERT_EQ(comment(app.sup3, t, "خبر تازه").status, 201);
  EXPECT_EQ(app.notifications(app.manager)["items"].size(), 1u);  // the creator
  // One from the assignment and one from the comment. The manager has just one, since creating the
  // ticket told its creator nothing.
  EXPECT_EQ(app.notifications(app.sup2)["items"].size(), 2u);     // the assignee
  EXPECT_EQ(app.notifications(app.sup3)["items"].size(), 0u);     // not the writer
  // An internal note reaches nobody who may not read it: the creator is its author's
  // side, the assignee holds no ticket.manage.
  const std::string by_sup = create(app.sup1, {{"kind", "internal"}, {"subject", "s"}}).body["id"];
  ASSERT_EQ(comment(app.manager, by_sup, "داخلی", true).status, 201);
  EXPECT_EQ(app.notifications(app.sup1)["items"].size(), 0u);
  // The same writer and ticket without the internal flag do notify sup1, so the zero above comes
  // from the flag and not from delivery that failed altogether.
  ASSERT_EQ(comment(app.manager, by_sup, "عمومی").status, 201);
  EXPECT_EQ(app.notifications(app.sup1)["items"].size(), 1u);
}

}  // namespace
}  // namespace sv::office
