/*
 * Follows letters from draft to numbered registry entry and checks who may see them at each stage.
 * A draft belongs to its author alone; sending gives it the next number of the project, opens it
 * to its recipients and to holders of the archive permission, and ends all changes. The helpers
 * draft, send and list through the API as a given member, so most tests state a scene in a few
 * lines and then compare what different members are shown. Read marks, reply chains, concurrent
 * sends and notifications are checked on letters made the same way.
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

// The fixture's three supervisors play author, recipient and copy holder in turn, so the role of
// each is set by the test and not by the account.
class LettersTest : public ::testing::Test {
 protected:
  // A team member with the same role as the others who is put on no letter, so being refused shows
  // that membership alone does not open one.
  void SetUp() override {
    stranger = app.app.sign_in("09121000005");
    app.add(stranger, "supervisor");
  }
  std::string id(const Tokens& t) { return app.user_id(t); }
  // A null reply_to is sent as JSON null, which makes the letter the start of a thread. Returns
  // the reply unchecked, because some tests expect a refusal.
  Reply draft(const Tokens& by, const json& to, const json& cc, const json& reply_to = nullptr,
              const std::string& subject = "درخواست مصالح") {
    return app.at("POST", "/letters", by,
                  {{"subject", subject}, {"body", "متن\nدوم"}, {"to", to}, {"cc", cc}, {"in_reply_to", reply_to}});
  }
  // Drafts and sends; the letter's id.
  std::string sent(const Tokens& by, const json& to, const json& cc = json::array(), const json& reply_to = nullptr) {
    auto d = draft(by, to, cc, reply_to);
    EXPECT_EQ(d.status, 201) << d.detail();
    auto s = app.at("POST", "/letters/" + d.body["id"].get<std::string>() + "/send", by);
    EXPECT_EQ(s.status, 200) << s.detail();
    return d.body["id"];
  }
  // A set, because the tests ask whether a letter is in a box and not where.
  std::set<std::string> box(const Tokens& t, const std::string& name) {
    auto r = app.at("GET", "/letters?box=" + name, t);
    std::set<std::string> out;
    for (const auto& l : r.body) out.insert(l["id"].get<std::string>());
    return out;
  }
  std::int64_t unread(const Tokens& t) { return app.at("GET", "/letters/unread", t).body["unread"]; }
  // Keeps the server's order, which the thread tests compare exactly.
  std::vector<std::string> thread(const Tokens& t, const std::string& letter) {
    std::vector<std::string> out;
    for (const auto& l : app.at("GET", "/letters/" + letter + "/thread", t).body) out.push_back(l["id"]);
    return out;
  }

  OfficeApp app;
  Tokens stranger;
};

TEST_F(LettersTest, ReadersByCallerAndState) {
  // sup1 writes to sup2 with sup3 in copy; the manager holds letter.archive.
  const Tokens& author = app.sup1;
  const Tokens& to = app.sup2;
  const Tokens& cc = app.sup3;
  const Tokens& archive = app.manager;
  // Same people on both letters, one left as a draft and one sent, so any difference in access
  // comes from the state alone.
  const std::string d = draft(author, {id(to)}, {id(cc)}).body["id"];
  const std::string s = sent(author, {id(to)}, {id(cc)});

  // Being named as a recipient gives no access to a draft, and neither does the archive
  // permission; the author reads both letters.
  struct Case {
    const char* who;
    const Tokens* t;
    bool reads_draft, reads_sent;
    const char* box_of_sent;  // where the sent letter is listed for the caller, or nullptr
  } cases[] = {
      {"author", &author, true, true, "sent"},
      {"to", &to, false, true, "inbox"},
      {"cc", &cc, false, true, "inbox"},
      {"stranger", &stranger, false, false, nullptr},
      {"archive holder", &archive, false, true, "archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    // A letter the caller may not read answers 404 and not 403, so the reply does not reveal that
    // it exists.
    EXPECT_EQ(app.at("GET", "/letters/" + d, *c.t).status, c.reads_draft ? 200 : 404);
    EXPECT_EQ(app.at("GET", "/letters/" + d + "/thread", *c.t).status, c.reads_draft ? 200 : 404);
    EXPECT_EQ(app.at("GET", "/letters/" + s, *c.t).status, c.reads_sent ? 200 : 404);
    EXPECT_EQ(app.at("GET", "/letters/" + s + "/thread", *c.t).status, c.reads_sent ? 200 : 404);
    EXPECT_EQ(box(*c.t, "drafts").count(d), c.t == &author ? 1u : 0u);
    for (const char* b : {"inbox", "sent", "drafts"}) {
      SCOPED_TRACE(b);
      // The loop covers the three personal boxes. For the archive holder box_of_sent matches none
      // of them, so 0 is expected each time; the archive itself is checked after the loop.
      EXPECT_EQ(box(*c.t, b).count(s), c.box_of_sent && std::string(c.box_of_sent) == b ? 1u : 0u);
    }
    // Someone else's draft is neither changed, sent nor deleted.
    if (c.t != &author) {
      EXPECT_EQ(app.at("PATCH", "/letters/" + d, *c.t, {{"subject", "x"}}).status, 404);
      EXPECT_EQ(app.at("POST", "/letters/" + d + "/send", *c.t).status, 404);
      EXPECT_EQ(app.at("DELETE", "/letters/" + d, *c.t).status, 404);
    }
  }
  // One and not two: the draft stays out of the archive.
  EXPECT_EQ(app.at("GET", "/letters?box=archive", archive).body.size(), 1u);
  // A box the caller has no right to is 403, while a name that is no box at all is 400.
  EXPECT_EQ(app.at("GET", "/letters?box=archive", author).status, 403);
  EXPECT_EQ(app.at("GET", "/letters?box=trash", author).status, 400);
  auto default_box = app.at("GET", "/letters", to).body;  // the inbox
  ASSERT_EQ(default_box.size(), 1u);
  EXPECT_EQ(default_box[0]["id"], s);
}

TEST_F(LettersTest, ReadMarksArePerRecipientAndOnce) {
  const std::string s = sent(app.sup1, {id(app.sup2)}, {id(app.sup3)});
  EXPECT_EQ(unread(app.sup2), 1);
  EXPECT_EQ(unread(app.sup3), 1);
  EXPECT_EQ(unread(app.sup1), 0);
  // The author and the registry reading it mark nothing.
  EXPECT_EQ(app.at("GET", "/letters/" + s, app.sup1).body["unread_recipients"], 2);
  EXPECT_EQ(app.at("GET", "/letters/" + s, app.manager).body["unread_recipients"], 2);

  // Read from the list before the letter is opened: listing it does not mark it as read.
  auto row = app.at("GET", "/letters?box=inbox", app.sup2).body[0];
  EXPECT_TRUE(row["i_am_recipient"].get<bool>());
  EXPECT_FALSE(row["read"].get<bool>());
  EXPECT_EQ(row["body"], "متن\nدوم");  // a row carries what the composer needs
  EXPECT_EQ(row["to"][0]["user_id"], id(app.sup2));

  // Opening the letter marks it, and the same reply already shows the result: unread_recipients
  // falls from 2 to 1.
  auto first = app.at("GET", "/letters/" + s, app.sup2).body;
  EXPECT_TRUE(first["read"].get<bool>());
  EXPECT_EQ(first["unread_recipients"], 1);
  const json read_at = first["to"][0]["read_at"];
  EXPECT_TRUE(read_at.is_string());
  // Without this step a second mark would carry the same time as the first, and the comparison
  // below could not tell a kept mark from a rewritten one.
  app.app.clock.advance_s(30);
  auto again = app.at("GET", "/letters/" + s, app.sup2).body;  // the page's retry
  EXPECT_EQ(again["to"][0]["read_at"], read_at);
  EXPECT_EQ(unread(app.sup2), 0);
  // sup3 has not opened the letter, so the mark made by sup2 leaves this count alone.
  EXPECT_EQ(unread(app.sup3), 1);
  // Per caller: the author sees who read it, cc still unread.
  auto seen = app.at("GET", "/letters/" + s, app.sup1).body;
  EXPECT_FALSE(seen["i_am_recipient"].get<bool>());
  EXPECT_EQ(seen["to"][0]["read_at"], read_at);
  EXPECT_TRUE(seen["cc"][0]["read_at"].is_null());
}

TEST_F(LettersTest, ThreadListsOnlyLettersTheCallerMayRead) {
  const std::string l1 = sent(app.sup1, {id(app.sup2)}, {id(app.sup3)});
  // Gives each letter its own second, so the expected order does not rest on equal times.
  app.app.clock.advance_s(1);
  const std::string l2 = sent(app.sup2, {id(app.sup1)}, json::array(), l1);  // sup3 not on it
  app.app.clock.advance_s(1);
  const std::string l3 = sent(app.sup1, {id(app.sup2)}, {id(app.sup3)}, l2);
  // An unsent reply to l3. It can be used to open the thread, but the thread lists sent letters
  // only, even for its author.
  const std::string draft_reply = draft(app.sup2, {id(app.sup1)}, json::array(), l3).body["id"];

  EXPECT_EQ(thread(app.sup1, l1), (std::vector<std::string>{l1, l2, l3}));
  EXPECT_EQ(thread(app.sup2, l3), (std::vector<std::string>{l1, l2, l3}));
  // l3 answers l2, which sup3 may not read. The chain is still followed through l2, and only l2
  // itself is left out.
  EXPECT_EQ(thread(app.sup3, l1), (std::vector<std::string>{l1, l3}));
  // The manager is on none of these letters and sees them all through the archive permission.
  EXPECT_EQ(thread(app.manager, l2), (std::vector<std::string>{l1, l2, l3}));
  EXPECT_EQ(thread(app.sup2, draft_reply), (std::vector<std::string>{l1, l2, l3}));
  auto first = app.at("GET", "/letters/" + l1 + "/thread", app.sup1).body[0];
  // Numbers follow the order of sending, so the first letter sent in the project is 1.
  EXPECT_EQ(first["no"], 1);
  EXPECT_TRUE(first["sent_at"].is_string());
  EXPECT_TRUE(first["sender_name"].is_string());
}

TEST_F(LettersTest, RegistryNumbersUnderConcurrentSends) {
  for (int round = 0; round < 5; ++round) {
    // Both drafts exist before the threads start, so that only the two sends compete for numbers.
    const std::string a = draft(app.sup1, {id(app.sup2)}, json::array()).body["id"];
    const std::string b = draft(app.sup2, {id(app.sup1)}, json::array()).body["id"];
    Reply ra, rb;
    std::thread ta([&] { ra = app.at("POST", "/letters/" + a + "/send", app.sup1); });
    std::thread tb([&] { rb = app.at("POST", "/letters/" + b + "/send", app.sup2); });
    ta.join();
    tb.join();
    ASSERT_EQ(ra.status, 200) << ra.detail();
    ASSERT_EQ(rb.status, 200) << rb.detail();
    const std::set<std::int64_t> got{ra.body["no"].get<std::int64_t>(), rb.body["no"].get<std::int64_t>()};
    // Drafts take no number, so round 0 expects {1, 2} and round 4 expects {9, 10}. Either letter
    // may get the lower one, hence a set, in which a number given twice would leave one element. A
    // number used up by the repeated send below would shift the next round and fail here.
    EXPECT_EQ(got, (std::set<std::int64_t>{1 + 2 * round, 2 + 2 * round}));
    // A repeated send answers the same number and hands out none.
    EXPECT_EQ(app.at("POST", "/letters/" + a + "/send", app.sup1).body["no"], ra.body["no"]);
  }
  // Numbers are per project.
  const std::string other = app.app.create_project(app.manager, "پروژهٔ دیگر");
  app.add(app.sup1, "supervisor", other);
  // Written out with call because at() is bound to the fixture's own project. The cc list, the
  // body and the reply are left out, which the API accepts.
  auto d = app.call("POST", "/api/v1/projects/" + other + "/letters",
                    {{"subject", "اول"}, {"to", {app.user_id(app.manager)}}}, app.sup1.token);
  auto s = app.call("POST", "/api/v1/projects/" + other + "/letters/" + d.body["id"].get<std::string>() + "/send",
                    nullptr, app.sup1.token);
  // The first project has reached 10 by now, while this one starts again from 1.
  EXPECT_EQ(s.body["no"], 1);
}

TEST_F(LettersTest, DraftsChangeUntilSentThenNever) {
  auto d = draft(app.sup1, {id(app.sup2)}, json::array());
  const std::string l = d.body["id"];
  // One change covers several rules: an empty body is stored as null, an empty list clears the
  // recipients, and the same person given twice is kept once.
  auto u = app.at("PATCH", "/letters/" + l, app.sup1,
                  {{"subject", "موضوع تازه"}, {"body", ""}, {"to", json::array()}, {"cc", {id(app.sup3), id(app.sup3)}}});
  ASSERT_EQ(u.status, 200) << u.detail();
  EXPECT_EQ(u.body["subject"], "موضوع تازه");
  EXPECT_TRUE(u.body["body"].is_null());
  EXPECT_EQ(u.body["to"].size(), 0u);
  EXPECT_EQ(u.body["cc"].size(), 1u);
  // Someone in both lists is addressed once, in to.
  auto both = app.at("PATCH", "/letters/" + l, app.sup1, {{"to", {id(app.sup3)}}, {"cc", {id(app.sup3), id(app.sup2)}}});
  EXPECT_EQ(both.body["to"].size(), 1u);
  EXPECT_EQ(both.body["cc"].size(), 1u);
  EXPECT_EQ(both.body["cc"][0]["user_id"], id(app.sup2));

  ASSERT_EQ(app.at("POST", "/letters/" + l + "/send", app.sup1).status, 200);
  // The author may read the sent letter, so the refusal is a conflict with its state, 409, and not
  // the 404 that others get for a draft.
  EXPECT_EQ(app.at("PATCH", "/letters/" + l, app.sup1, {{"subject", "x"}}).status, 409);
  EXPECT_EQ(app.at("DELETE", "/letters/" + l, app.sup1).status, 409);
  EXPECT_EQ(app.at("POST", "/letters/" + l + "/send", app.sup2).status, 409);  // a recipient does not send it

  // A separate letter, since the one above has been sent and can no longer be deleted.
  const std::string gone = draft(app.sup1, {id(app.sup2)}, json::array()).body["id"];
  EXPECT_EQ(app.at("DELETE", "/letters/" + gone, app.sup1).status, 200);
  EXPECT_EQ(app.at("GET", "/letters/" + gone, app.sup1).status, 404);
}

TEST_F(LettersTest, BadInputStoresNothing) {
  const Tokens outsider = app.app.sign_in("09121000009");  // has an account, not on the team
  // add returns the id of the membership, which the PATCH below needs.
  const std::string inactive_member = app.add(app.app.sign_in("09121000010"), "supervisor");
  ASSERT_EQ(app.at("PATCH", "/members/" + inactive_member, app.manager, {{"status", "inactive"}}).status, 200);
  // Letters address users and not memberships, so the user id is looked up from the membership
  // row.
  const std::string inactive = app.db().query_one("SELECT user_id FROM project_members WHERE id = ?",
                                                  {std::stoll(inactive_member)})->text("user_id");
  // The membership rows use real accounts, so an existing user is not enough: the person must be
  // an active member of the project. "12a" begins with digits, so reading only the leading number
  // of an id would let it through.
  struct Case {
    const char* what;
    json body;
    int status;
  } cases[] = {
      {"no subject", {{"subject", "  "}, {"to", {id(app.sup2)}}}, 400},
      {"subject not text", {{"subject", 5}}, 400},
      {"to not a list", {{"subject", "s"}, {"to", id(app.sup2)}}, 400},
      {"not a member", {{"subject", "s"}, {"to", {id(outsider)}}}, 400},
      {"inactive member", {{"subject", "s"}, {"cc", {inactive}}}, 400},
      {"bad id", {{"subject", "s"}, {"to", {"12a"}}}, 400},
      {"reply to an unknown letter", {{"subject", "s"}, {"in_reply_to", "999999"}}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = app.at("POST", "/letters", app.sup1, c.body);
    EXPECT_EQ(r.status, c.status) << r.detail();
    EXPECT_NE(r.detail(), "<no detail>");
  }
  // No letter was drafted before the table, so zero means that every refused request left nothing
  // behind.
  EXPECT_EQ(app.db().query_one("SELECT COUNT(*) AS n FROM letters")->integer("n"), 0);
  // A letter to nobody takes no registry number.
  const std::string nobody = draft(app.sup1, json::array(), json::array()).body["id"];
  EXPECT_EQ(app.at("POST", "/letters/" + nobody + "/send", app.sup1).status, 400);
}

TEST_F(LettersTest, ReplyNeedsOnlyReadAndSendingNotifiesRecipients) {
  const Tokens client = app.app.sign_in("09121000011");
  app.add(client, "client");  // letter.read, no letter.write
  // Shows first that this member cannot start a letter, so the reply further down is accepted
  // because it is a reply.
  EXPECT_EQ(draft(client, {id(app.sup1)}, json::array()).status, 403);
  const std::string l = sent(app.sup1, {id(client)}, {id(app.sup2)});
  // The first pair spells out its type so that the list has one to deduce; the second is then
  // converted to it.
  for (const auto& [who, t] : {std::pair<const char*, const Tokens*>{"to", &client}, {"cc", &app.sup2}}) {
    SCOPED_TRACE(who);
    auto n = app.notifications(*t);
    // Exactly one each: drafting sends nothing, and people in copy are notified just like those in
    // to.
    ASSERT_EQ(n["items"].size(), 1u);
    EXPECT_EQ(n["items"][0]["link"], "/p/" + app.project + "/letters?id=" + l);
    // The title holds the registry number in Persian digits. This is the project's first sent
    // letter, so the digit is the Persian 1.
    EXPECT_NE(n["items"][0]["title"].get<std::string>().find("۱"), std::string::npos);
  }
  // The sender is not notified of their own letter.
  EXPECT_EQ(app.notifications(app.sup1)["items"].size(), 0u);
  // The same member who was refused above can both draft and send here, because the letter answers
  // one that was addressed to them.
  const std::string reply = sent(client, {id(app.sup1)}, json::array(), l);
  EXPECT_EQ(app.at("GET", "/letters/" + reply, app.sup1).body["in_reply_to"], l);
  // Not a reply to a letter the caller may not read.
  const std::string private_letter = sent(app.sup2, {id(app.sup3)});
  EXPECT_EQ(draft(client, {id(app.sup2)}, json::array(), private_letter).status, 400);
}

}  // namespace
}  // namespace sv::office
