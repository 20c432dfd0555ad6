/*
 * Follows project invitations from the manager's request to the invitee's membership, with the
 * text message, the activity log, the notifications and the limits on wrong codes along the way.
 * InvitationsTest calls the team and notification handlers directly through its own router and
 * leaves other paths to the shared App, while rows are read or planted in the database where the
 * API does not show them. Time comes from the App's clock and moves when a test advances it. Order
 * matters in these tests: signing in accepts the live invitations of that phone, so a test that
 * wants redeem itself to do the joining signs the invitee in before inviting.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "notifications/routes.hpp"
#include "store/database.hpp"
#include "support/app_fixture.hpp"
#include "team/invitations.hpp"
#include "team/routes.hpp"

namespace sv::team {
namespace {

using apptest::App;
using apptest::Reply;
using apptest::Tokens;
using nlohmann::json;

const std::string kInvitee = "09123333333";
// Compared with the raw body text. Unknown, expired, revoked and foreign codes all give this same
// answer, so a caller cannot tell which of these a code is.
const std::string kUnknownAnswer = "[]";
constexpr std::int64_t kDayS = 24 * 3600;

class InvitationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared fixture's router carries auth and projects; these routes get their own.
    register_routes(router, app.ctx());
    notifications::register_routes(router, app.ctx());
    manager = app.sign_in("09121111111");
    auto r = app.call("POST", "/api/v1/projects", {{"name", "برج مسکونی سعادت"}}, manager.token);
    EXPECT_EQ(r.status, 201) << r.detail();
    project = r.body.value("id", "");
  }

  // Stands in for the server: it finds the handler, builds the request and runs it in this thread.
  // A path the local router does not know goes to the shared App, so tests can use one function
  // for both kinds.
  Reply call(const std::string& method, const std::string& path, const json& body, const std::string& token) {
    auto m = router.match(method, path);
    if (m.kind != http::Match::Kind::Found) return app.call(method, path, body, token);
    http::Request req;
    req.method = method;
    // Path and target are the same text, and no query is split off, so paths passed here must not
    // carry one.
    req.path = req.target = path;
    req.params = m.params;
    req.remote_ip = "127.0.0.1";
    // A null body means no body at all, not the JSON text "null".
    if (!body.is_null()) req.body = body.dump();
    if (!token.empty()) req.headers["authorization"] = "Bearer " + token;
    http::Response res;
    try {
      res = m.route->handler(req);
    } catch (const http::ApiError& e) {
      // Handlers refuse by throwing, so the exception has to become an answer here. Its extra
      // headers are copied too; the Retry-After check depends on them.
      res = http::error(e.status, e.detail);
      for (const auto& h : e.headers) res.headers.push_back(h);
    }
    // A body that is no JSON becomes a discarded value and does not throw, so the test can still
    // look at the status.
    return {res.status, json::parse(res.body, nullptr, false), res.headers};
  }
  std::string base() const { return "/api/v1/projects/" + project + "/invitations"; }
  // An empty token stands for the manager, so this helper cannot send a request without a sign-in;
  // use call for that.
  Reply invite(const json& body, const std::string& token = {}) {
    return call("POST", base(), body, token.empty() ? manager.token : token);
  }
  std::string invite_code(const std::string& phone, const std::string& role = "engineer") {
    auto r = invite({{"phone", phone}, {"role_key", role}});
    // 201 is a new invitation and 200 a renewed one. Both carry the code, so the helper serves for
    // inviting and for sending again.
    EXPECT_TRUE(r.status == 201 || r.status == 200) << r.detail();
    return r.body.value("code", "");
  }
  Reply redeem(const json& body, const Tokens& t) { return call("POST", "/api/v1/invitations/redeem", body, t.token); }
  json list(const Tokens& t) { return call("GET", base(), nullptr, t.token).body; }
  // The API gives ids as strings while the database holds integers, hence the conversion. The
  // token must still be valid, because the id is asked from the server.
  std::int64_t user_id(const Tokens& t) {
    return std::stoll(app.call("GET", "/api/v1/auth/me", nullptr, t.token).body["id"].get<std::string>());
  }
  std::int64_t pid() const { return std::stoll(project); }
  // Writes the membership row directly, so a test gets a member of a given role and status without
  // an invitation, log entry or notification that would upset its counts.
  void add_member(const Tokens& t, const std::string& role, const std::string& status = "active") {
    app.db().exec("INSERT INTO project_members (project_id, user_id, role_key, status, created_at) VALUES (?, ?, ?, ?, 0)",
                  {pid(), user_id(t), role, status});
  }
  // Limited to the fixture's project; entries of other projects need their own query.
  std::vector<store::Row> audit(const std::string& action) {
    return app.db().query("SELECT * FROM audit_log WHERE project_id = ? AND action = ? ORDER BY id", {pid(), action});
  }
  std::vector<notify::Message> sms_to(const std::string& phone) {
    std::vector<notify::Message> out;
    // Only texts with the word for "invitation" count, so anything else sent to the same phone
    // does not change the totals.
    for (const auto& m : app.sender.messages)
      if (m.to == phone && m.text.find("دعوت") != std::string::npos) out.push_back(m);
    return out;
  }

  // Declared before the router because the handlers are registered with this object's context; the
  // router is then destroyed first.
  App app;
  http::Router router;
  Tokens manager;
  std::string project;
};

TEST(InvitationCode, TenCharactersOfUpperLettersAndDigitsAndNoRepeats) {
  std::set<std::string> seen;
  std::set<char> used;
  // 2000 codes give 20000 characters, about 555 for each of the 36 symbols if they are drawn
  // evenly, so a missing symbol means a fault and not bad luck. With 36 to the power of 10
  // possible codes, a repeat among 2000 is just as unlikely.
  for (int i = 0; i < 2000; ++i) {
    const std::string c = new_invitation_code();
    ASSERT_TRUE(std::regex_match(c, std::regex("[A-Z0-9]{10}"))) << c;
    seen.insert(c);
    used.insert(c.begin(), c.end());
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(used.size(), 36u);  // every letter and digit turns up
}

TEST(InvitationCode, NormalisedLikeTheJoinPage) {
  // Letters become upper case, Persian and Arabic digits become ASCII digits, and everything else
  // is dropped. That includes the Persian word and the colon in front of "ABCD", so a code pasted
  // with its label still works.
  struct Case {
    std::string typed, stored;
  } cases[] = {
      {"abcd2345ef", "ABCD2345EF"},
      {"  AbCd-2345 ef ", "ABCD2345EF"},
      {"ABCD۲۳۴۵EF", "ABCD2345EF"},
      {"abcd٢٣٤٥ef", "ABCD2345EF"},
      {"کد:ABCD", "ABCD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_invitation_code(c.typed), c.stored) << c.typed;
}

TEST_F(InvitationsTest, InviteSendsTheCodeAndRedeemingJoinsTheProject) {
  // Signed in before the invitation was made: only redeeming lets them in.
  const Tokens invitee = app.sign_in(kInvitee);
  // The phone comes in international form with spaces and the name with spaces around it. The
  // checks further down expect 09123333333 in the invitation and the trimmed name in the
  // membership.
  auto r = invite({{"phone", "+98 912 333 3333"}, {"role_key", "engineer"}, {"display_name", "  سارا رضایی "}});
  ASSERT_EQ(r.status, 201) << r.detail();
  EXPECT_EQ(r.body["sms_sent"], true);
  const std::string code = r.body["code"];
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-Z0-9]{10}"))) << code;
  // Must hold before the first message is indexed in the next lines.
  ASSERT_EQ(sms_to(kInvitee).size(), 1u);
  EXPECT_NE(sms_to(kInvitee)[0].text.find(code), std::string::npos);
  EXPECT_NE(sms_to(kInvitee)[0].text.find("برج مسکونی سعادت"), std::string::npos);

  // The invitee has an organisation of their own: the project is someone else's.
  EXPECT_EQ(call("GET", "/api/v1/projects/" + project, nullptr, invitee.token).status, 404);

  std::string typed = code;
  for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Lower case with a separator in the middle, as someone might type it: ABCD2345EF would become
  // "abcd - 2345ef". Redeeming has to normalise it before the lookup.
  typed.insert(4, " - ");
  auto j = redeem({{"code", typed}}, invitee);
  ASSERT_EQ(j.status, 200) << j.detail();
  // Success is a list with one entry for the joined project. A code that does not work gives the
  // same kind of list, only empty.
  EXPECT_EQ(j.body, json::array({{{"project_name", "برج مسکونی سعادت"}, {"link", "/p/" + project}}}));

  auto member = app.db().query_one("SELECT * FROM project_members WHERE project_id = ? AND user_id = ?",
                                   {pid(), user_id(invitee)});
  ASSERT_TRUE(member);
  EXPECT_EQ(member->text("role_key"), "engineer");
  EXPECT_EQ(member->text("status"), "active");
  EXPECT_EQ(member->text("display_name"), "سارا رضایی");
  auto me = call("GET", "/api/v1/projects/" + project + "/me", nullptr, invitee.token);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body["role_title"], "مهندس کارگاه");
  // Exactly one project: the invitee sees the one they joined and nothing else of the manager's
  // organisation.
  EXPECT_EQ(call("GET", "/api/v1/projects", nullptr, invitee.token).body.size(), 1u);

  auto inv = app.db().query_one("SELECT * FROM invitations WHERE code = ?", {code});
  EXPECT_EQ(inv->text("status"), "accepted");
  EXPECT_EQ(inv->text("phone"), kInvitee);
  EXPECT_EQ(inv->integer("accepted_by"), user_id(invitee));

  // Redeemed again by the same user, it still leads into the project: no new membership,
  // no second log entry, no failed try.
  auto again = redeem({{"code", code}}, invitee);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, j.body);
  // Still one entry after two redemptions, so the repeat took the path that only leads back into
  // the project.
  EXPECT_EQ(audit("invitation.accept").size(), 1u);
  EXPECT_TRUE(app.db().query("SELECT at FROM invitation_failures").empty());
  // Anyone else gets the answer of an unknown code.
  const Tokens other = app.sign_in("09124444444");
  EXPECT_EQ(redeem({{"code", code}}, other).body.dump(), kUnknownAnswer);
}

TEST_F(InvitationsTest, LinkTokenRedeemsInAnyCase) {
  const std::string code = invite_code(kInvitee, "supervisor");
  // This sign-in already accepts the invitation, since the phone matches. The redeem below
  // therefore checks that the lower-case token still finds an invitation its own user has
  // accepted.
  const Tokens invitee = app.sign_in(kInvitee);
  std::string token = code;
  for (char& ch : token) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto j = redeem({{"token", token}}, invitee);
  ASSERT_EQ(j.status, 200) << j.detail();
  ASSERT_EQ(j.body.size(), 1u);
  EXPECT_EQ(j.body[0]["link"], "/p/" + project);
  EXPECT_EQ(call("GET", "/api/v1/projects/" + project + "/me", nullptr, invitee.token).body["role_title"],
            "سرپرست کارگاه");
}

TEST_F(InvitationsTest, BadInviteInputIsRefusedAndNothingIsStored) {
  // Each entry breaks one thing and expects the exact message for it. The second phone lacks its
  // leading zero, "owner" is not a role that can be given, and 81 letters are one more than a name
  // may have.
  struct Case {
    json body;
    std::string detail;
  } cases[] = {
      {{{"phone", "0912333"}, {"role_key", "engineer"}}, "شمارهٔ موبایل معتبر نیست"},
      {{{"phone", "9123333333"}, {"role_key", "engineer"}}, "شمارهٔ موبایل معتبر نیست"},
      {{{"phone", "abc"}, {"role_key", "engineer"}}, "شمارهٔ موبایل معتبر نیست"},
      {{{"phone", kInvitee}, {"role_key", "owner"}}, "این نقش در این پروژه تعریف نشده است"},
      {{{"phone", kInvitee}, {"role_key", ""}}, "این نقش در این پروژه تعریف نشده است"},
      {{{"phone", kInvitee}}, "فیلد «role_key» لازم است"},
      {{{"role_key", "engineer"}}, "فیلد «phone» لازم است"},
      {{{"phone", 9123333333LL}, {"role_key", "engineer"}}, "فیلد «phone» باید متن باشد"},
      {{{"phone", kInvitee}, {"role_key", "engineer"}, {"display_name", std::string(81, 'n')}},
       "نام حداکثر ۸۰ نویسه باشد"},
  };
  for (const auto& c : cases) {
    auto r = invite(c.body);
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.detail(), c.detail) << c.body.dump();
  }
  // The null body is sent as an empty one, which is refused like any text that is not JSON.
  auto notjson = call("POST", base(), nullptr, manager.token);
  EXPECT_EQ(notjson.status, 400);
  // Counted only after the whole table has run, so a refusal that came after the insert would show
  // here, and the next check does the same for messages.
  EXPECT_EQ(app.db().query("SELECT id FROM invitations").size(), 0u);
  EXPECT_TRUE(sms_to(kInvitee).empty());

  // Persian digits and spaces are fine: the number is normalised.
  auto ok = invite({{"phone", "۰۹۱۲ ۳۳۳ ۳۳۳۳"}, {"role_key", "client"}});
  EXPECT_EQ(ok.status, 201) << ok.detail();
  EXPECT_EQ(list(manager)[0]["phone"], kInvitee);
}

TEST_F(InvitationsTest, OnlyTheInvitedPhoneCanRedeem) {
  const std::string code = invite_code(kInvitee);
  const Tokens stranger = app.sign_in("09124444444");
  auto r = redeem({{"code", code}}, stranger);
  EXPECT_EQ(r.status, 200);
  // The right code from the wrong phone looks just like an unknown code, so the stranger does not
  // learn that it exists.
  EXPECT_EQ(r.body.dump(), kUnknownAnswer);
  EXPECT_EQ(call("GET", "/api/v1/projects/" + project, nullptr, stranger.token).status, 404);
  // A stranger's try must not use up the invitation; the invited phone still gets in below.
  EXPECT_EQ(list(manager)[0]["status"], "pending");

  const Tokens invitee = app.sign_in(kInvitee);
  EXPECT_EQ(redeem({{"code", code}}, invitee).body.size(), 1u);
}

TEST_F(InvitationsTest, UnknownOrMalformedCodesGetTheEmptyAnswer) {
  invite_code(kInvitee);
  const Tokens invitee = app.sign_in(kInvitee);
  // An empty code that is present counts as an unknown one and gets 200, while a missing or
  // non-text code is a malformed request and gets 400 below. All these tries are one user's, so
  // the list has to stay under kRedeemFailuresPerHour or a later one could be answered with 429.
  for (const std::string& c : std::vector<std::string>{"ZZZZZZZZZZ", "ABC", "", "' OR 1=1 --", std::string(40, 'A')}) {
    auto r = redeem({{"code", c}}, invitee);
    EXPECT_EQ(r.status, 200) << c;
    EXPECT_EQ(r.body.dump(), kUnknownAnswer) << c;
  }
  struct Bad {
    json body;
    int status;
  } bad[] = {{json::object(), 400}, {{{"code", 12345678}}, 400}, {{{"token", nullptr}}, 400}};
  for (const auto& b : bad) {
    auto r = redeem(b.body, invitee);
    EXPECT_EQ(r.status, b.status) << b.body.dump();
    EXPECT_NE(r.detail(), "<no detail>");
  }
  EXPECT_EQ(redeem(json::object(), invitee).detail(), "کد دعوت را وارد کنید");
  // Without a token the request ends at 401, before the code is looked at.
  EXPECT_EQ(call("POST", "/api/v1/invitations/redeem", {{"code", "ZZZZZZZZZZ"}}, "").status, 401);
}

TEST_F(InvitationsTest, ExpiresAfterSevenDaysAndResendRenewsAndSendsAgain) {
  const std::int64_t created = app.clock.now_ms();
  const std::string code = invite_code(kInvitee);
  // An exact comparison works because the clock stands still between reading it and creating the
  // invitation.
  EXPECT_EQ(list(manager)[0]["expires_at"], iso_utc(created + kInvitationLifetimeMs));

  // One second past the seven days. The invitee signs in only after this, so the sign-in finds
  // nothing live to accept.
  app.clock.advance_s(7 * kDayS + 1);
  manager = app.sign_in(manager.phone);  // the old access token has run out
  const Tokens invitee = app.sign_in(kInvitee);
  EXPECT_EQ(redeem({{"code", code}}, invitee).body.dump(), kUnknownAnswer);
  EXPECT_EQ(list(manager)[0]["status"], "expired");

  // "Send again" posts the same phone and role: the same invitation and code, renewed.
  auto r = invite({{"phone", kInvitee}, {"role_key", "supervisor"}});
  // 200 and not 201, because the existing row is renewed. The list further down still has one
  // entry.
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body["code"], code);
  EXPECT_EQ(r.body["sms_sent"], true);
  EXPECT_EQ(sms_to(kInvitee).size(), 2u);
  EXPECT_NE(sms_to(kInvitee).back().text.find(code), std::string::npos);
  const json l = list(manager);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]["status"], "pending");
  // The first invitation was for an engineer; sending again with another role replaces it, and the
  // membership below gets the new one.
  EXPECT_EQ(l[0]["role_key"], "supervisor");
  // The seven days start again from the moment of sending, not from the old expiry.
  EXPECT_EQ(l[0]["expires_at"], iso_utc(app.clock.now_ms() + kInvitationLifetimeMs));

  // The invitee has been signed in since before the renewal, so here it is redeem that makes the
  // membership.
  auto j = redeem({{"code", code}}, invitee);
  ASSERT_EQ(j.body.size(), 1u);
  EXPECT_EQ(call("GET", "/api/v1/projects/" + project + "/me", nullptr, invitee.token).body["role_title"],
            "سرپرست کارگاه");
}

TEST_F(InvitationsTest, StillValidJustBeforeExpiry) {
  const std::string code = invite_code(kInvitee);
  // One minute before the end. The sign-in that follows accepts the invitation itself, so that is
  // where the time limit is tested; redeem then confirms that the code leads into the project.
  app.clock.advance_s(7 * kDayS - 60);
  const Tokens invitee = app.sign_in(kInvitee);
  EXPECT_EQ(redeem({{"code", code}}, invitee).body.size(), 1u);
}

TEST_F(InvitationsTest, TenFailedTriesAnHourThenTooManyRequests) {
  // Signed in before the invitation exists; otherwise the sign-in would accept it and the limit
  // would be tried on an accepted code.
  const Tokens invitee = app.sign_in(kInvitee);
  const std::string code = invite_code(kInvitee);
  for (int i = 0; i < kRedeemFailuresPerHour; ++i) {
    // WRONG10000 and its followers have ten characters and the right alphabet, so they fail as
    // unknown codes and not for their shape.
    auto r = redeem({{"code", "WRONG" + std::to_string(10000 + i)}}, invitee);
    ASSERT_EQ(r.status, 200) << i;
    // The steps spread the failures over seconds 0 to 9 for a limit of ten, which lets the retry
    // time below be checked to the second.
    app.clock.advance_s(1);
  }
  // Now even the right code is refused until the oldest failure is an hour old.
  auto limited = redeem({{"code", code}}, invitee);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.detail(), "تلاش ناموفق برای کد دعوت زیاد بود؛ یک ساعت دیگر دوباره تلاش کنید");
  // With ten failures the clock stands at second 10 and the oldest failure is from second 0, so it
  // leaves the hour after another 3590 seconds.
  EXPECT_EQ(limited.header("Retry-After"), std::to_string(3600 - kRedeemFailuresPerHour));
  // The refused try with the right code must change nothing.
  EXPECT_EQ(list(manager)[0]["status"], "pending");

  // Another user's failures are their own.
  const Tokens other = app.sign_in("09124444444");
  EXPECT_EQ(redeem({{"code", "ZZZZZZZZZZ"}}, other).status, 200);

  // Moves from second 10 to 3601 for a limit of ten. The failure of second 0 is then more than an
  // hour old and nine are left, one below the limit.
  app.clock.advance_s(3600 - kRedeemFailuresPerHour + 1);
  // A fresh access token without a new sign-in, which would accept the invitation itself.
  auto fresh = app.call("POST", "/api/v1/auth/refresh", {{"refresh_token", invitee.refresh}});
  ASSERT_EQ(fresh.status, 200) << fresh.detail();
  // Keeps the invitee's identity and swaps only the access token.
  Tokens later = invitee;
  later.token = fresh.body["token"];
  auto j = redeem({{"code", code}}, later);
  EXPECT_EQ(j.status, 200);
  EXPECT_EQ(j.body.size(), 1u);
  // Read from the table, since the manager's own access token may have run out by now.
  EXPECT_EQ(app.db().query_one("SELECT status FROM invitations WHERE code = ?", {code})->text("status"), "accepted");
}

TEST_F(InvitationsTest, RevokedInvitationCannotBeRedeemed) {
  const std::string code = invite_code(kInvitee);
  const std::string id = list(manager)[0]["id"];
  auto r = call("DELETE", base() + "/" + id, nullptr, manager.token);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body, json::object());
  // Revoking keeps the row, so the list still shows the invitation, with its new status.
  EXPECT_EQ(list(manager)[0]["status"], "revoked");

  // The sign-in comes after the revocation and must not accept it; the empty answer on the next
  // line would otherwise be an entry for the project.
  const Tokens invitee = app.sign_in(kInvitee);
  EXPECT_EQ(redeem({{"code", code}}, invitee).body.dump(), kUnknownAnswer);

  // Revoking twice is harmless and recorded once.
  EXPECT_EQ(call("DELETE", base() + "/" + id, nullptr, manager.token).status, 200);
  EXPECT_EQ(audit("invitation.revoke").size(), 1u);

  // A new invitation to the same phone is a new code.
  const std::string fresh = invite_code(kInvitee);
  EXPECT_NE(fresh, code);
  // The invitee is already signed in, so this call does the accepting, which the 409 below needs.
  EXPECT_EQ(redeem({{"code", fresh}}, invitee).body.size(), 1u);

  // Takes the first entry as the newest. The revoked invitation is still in the list, so this test
  // depends on the newest-first order.
  const std::string accepted_id = list(manager)[0]["id"];
  auto late = call("DELETE", base() + "/" + accepted_id, nullptr, manager.token);
  // An accepted invitation has already made a member, so it can no longer be taken back here.
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.detail(), "این دعوت پذیرفته شده و دیگر لغو نمی‌شود");

  // An unknown number, a word and a negative number get the same 404, so an id that cannot be read
  // is not a separate kind of error.
  for (const std::string bad : {"999999", "abc", "-1"}) {
    auto nf = call("DELETE", base() + "/" + bad, nullptr, manager.token);
    EXPECT_EQ(nf.status, 404) << bad;
    EXPECT_EQ(nf.detail(), "دعوت پیدا نشد");
  }
}

TEST_F(InvitationsTest, InvitationOfAnotherProjectIsNotFoundHere) {
  auto r = app.call("POST", "/api/v1/projects", {{"name", "پروژهٔ دوم"}}, manager.token);
  const std::string second = r.body["id"];
  auto made = call("POST", "/api/v1/projects/" + second + "/invitations", {{"phone", kInvitee}, {"role_key", "client"}},
                   manager.token);
  ASSERT_EQ(made.status, 201);
  const std::string id = call("GET", "/api/v1/projects/" + second + "/invitations", nullptr, manager.token).body[0]["id"];
  // The manager runs both projects, so the 404 is not about rights: the invitation has to belong
  // to the project named in the path.
  EXPECT_EQ(call("DELETE", base() + "/" + id, nullptr, manager.token).status, 404);
  EXPECT_EQ(list(manager), json::array());
}

TEST_F(InvitationsTest, ListShowsCodesOnlyToManagers) {
  const std::string code = invite_code(kInvitee, "client");
  const Tokens supervisor = app.sign_in("09122222222");
  add_member(supervisor, "supervisor");  // member.read without member.manage

  const json full = list(manager);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0]["code"], code);
  EXPECT_EQ(full[0]["phone"], kInvitee);
  EXPECT_EQ(full[0]["role_key"], "client");
  EXPECT_EQ(full[0]["role_title"], "کارفرما");
  EXPECT_EQ(full[0]["status"], "pending");

  const json partial = list(supervisor);
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_FALSE(partial[0].contains("code"));
  // The supervisor's entry must equal the manager's with only the code taken out, so a field added
  // for one of them and not the other fails here.
  json expected = full[0];
  expected.erase("code");
  EXPECT_EQ(partial[0], expected);
}

TEST_F(InvitationsTest, NonManagersGet403AndNonMembers404) {
  invite_code(kInvitee);
  const std::string id = list(manager)[0]["id"];
  const Tokens supervisor = app.sign_in("09122222222");
  add_member(supervisor, "supervisor");
  const Tokens client = app.sign_in("09125555555");
  add_member(client, "client");  // not even member.read
  const Tokens stranger = app.sign_in("09124444444");
  const Tokens inactive = app.sign_in("09126666666");
  // The role would allow everything, but the membership is inactive, so this user must be treated
  // like a stranger.
  add_member(inactive, "manager", "inactive");

  struct Case {
    std::string method, path;
    json body;
  } cases[] = {
      {"POST", base(), {{"phone", "09127777777"}, {"role_key", "manager"}}},
      {"DELETE", base() + "/" + id, nullptr},
      {"GET", base(), nullptr},
  };
  for (const auto& c : cases) {
    // Reading is the one action of the three that a supervisor may do.
    const bool read = c.method == "GET";
    auto s = call(c.method, c.path, c.body, supervisor.token);
    EXPECT_EQ(s.status, read ? 200 : 403) << c.method;
    if (!read) {
      EXPECT_EQ(s.detail(), "دسترسی لازم را ندارید");
    }
    auto cl = call(c.method, c.path, c.body, client.token);
    // A client is a member, so the project's existence is no secret and the refusal is 403, for
    // reading too.
    EXPECT_EQ(cl.status, 403) << c.method;
    // People outside the project get 404 with the message of a missing project, so they cannot
    // find out that it exists.
    for (const Tokens* t : {&stranger, &inactive}) {
      auto n = call(c.method, c.path, c.body, t->token);
      EXPECT_EQ(n.status, 404) << c.method << " " << t->phone;
      EXPECT_EQ(n.detail(), "پروژه پیدا نشد");
    }
    EXPECT_EQ(call(c.method, c.path, c.body, "").status, 401);
  }
  // After all the refused calls the first invitation is still the only one and still pending, so
  // no delete or create had an effect.
  EXPECT_EQ(list(manager).size(), 1u);
  EXPECT_EQ(list(manager)[0]["status"], "pending");
  EXPECT_TRUE(sms_to("09127777777").empty());
}

TEST_F(InvitationsTest, AnExistingMemberKeepsOneRow) {
  const Tokens invitee = app.sign_in(kInvitee);
  // The person was in the project before, so accepting has to revive this row and not insert a
  // second one beside it.
  add_member(invitee, "client", "inactive");
  app.db().exec("UPDATE project_members SET display_name = 'نام قبلی' WHERE user_id = ?", {user_id(invitee)});
  auto r = invite({{"phone", kInvitee}, {"role_key", "engineer"}, {"display_name", "نام دعوت"}});
  ASSERT_EQ(r.status, 201);
  ASSERT_EQ(redeem({{"code", r.body["code"]}}, invitee).body.size(), 1u);

  auto rows = app.db().query("SELECT * FROM project_members WHERE project_id = ? AND user_id = ?",
                             {pid(), user_id(invitee)});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text("status"), "active");
  EXPECT_EQ(rows[0].text("role_key"), "engineer");
  // Status and role come from the invitation, but a name the member already had is kept over the
  // one the inviter typed.
  EXPECT_EQ(rows[0].text("display_name"), "نام قبلی");
}

TEST_F(InvitationsTest, TheInviterIsNotifiedWithALinkToTheTeam) {
  const Tokens invitee = app.sign_in(kInvitee);
  invite({{"phone", kInvitee}, {"role_key", "engineer"}, {"display_name", "سارا رضایی"}});
  const std::string code = list(manager)[0]["code"];
  // Inviting someone notifies nobody; the one unread item below comes from the acceptance.
  EXPECT_EQ(call("GET", "/api/v1/me/notifications", nullptr, manager.token).body["unread"], 0);
  redeem({{"code", code}}, invitee);

  auto n = call("GET", "/api/v1/me/notifications", nullptr, manager.token);
  ASSERT_EQ(n.status, 200) << n.detail();
  EXPECT_EQ(n.body["unread"], 1);
  ASSERT_EQ(n.body["items"].size(), 1u);
  const json item = n.body["items"][0];
  EXPECT_EQ(item["title"], "دعوت شما پذیرفته شد");
  EXPECT_EQ(item["body"], "سارا رضایی به پروژهٔ «برج مسکونی سعادت» پیوست");
  // The inviter is led to the team page, while the invitee's own link from redeem stops at the
  // project.
  EXPECT_EQ(item["link"], "/p/" + project + "/team");
  EXPECT_EQ(call("GET", "/api/v1/me/notifications", nullptr, invitee.token).body["items"], json::array());

  // Without a name the invitee is named by the phone (here the sign-in accepts the
  // invitation); a failed try and a second redeem notify nobody.
  const std::string second = invite_code("09124444444");
  const Tokens other = app.sign_in("09124444444");
  // The sign-in above has already accepted the second invitation. This wrong code and the repeated
  // redeem below must not add to the two notifications.
  redeem({{"code", "ZZZZZZZZZZ"}}, other);
  redeem({{"code", second}}, other);
  n = call("GET", "/api/v1/me/notifications", nullptr, manager.token);
  ASSERT_EQ(n.body["items"].size(), 2u);
  // The newest notification comes first, so index 0 is the second acceptance.
  EXPECT_EQ(n.body["items"][0]["body"], "09124444444 به پروژهٔ «برج مسکونی سعادت» پیوست");
}

TEST_F(InvitationsTest, EveryStepIsInTheActivityLogWithoutTheCode) {
  const std::string code = invite_code(kInvitee, "engineer");
  const std::string id = list(manager)[0]["id"];
  // The minute makes the two expiry times differ, so the log must show the old one and the new one
  // and cannot pass by mixing them up.
  app.clock.advance_s(60);
  // The same phone with another role renews the first invitation, which gives the resend entry
  // under the same id.
  invite_code(kInvitee, "client");
  const Tokens invitee = app.sign_in(kInvitee);
  // The sign-in has accepted the invitation already, so this repeat must leave a single accept
  // entry; the size check in the loop would catch a second.
  redeem({{"code", code}}, invitee);
  const std::string other = invite_code("09124444444");
  // The invitation just made stands first in the list, since the newest comes first.
  const std::string other_id = list(manager)[0]["id"];
  call("DELETE", base() + "/" + other_id, nullptr, manager.token);

  struct Expect {
    std::string action, entity_id;
    // The manager for what is done to an invitation, but the invitee for accepting it.
    std::int64_t actor;
    json old_values, new_values;
  } expected[] = {
      {"invitation.create", id, user_id(manager), nullptr,
       {{"phone", kInvitee}, {"role_key", "engineer"}, {"expires_at", iso_utc(app.clock.now_ms() - 60000 + kInvitationLifetimeMs)}}},
      {"invitation.resend", id, user_id(manager),
       {{"role_key", "engineer"}, {"expires_at", iso_utc(app.clock.now_ms() - 60000 + kInvitationLifetimeMs)}},
       {{"role_key", "client"}, {"expires_at", iso_utc(app.clock.now_ms() + kInvitationLifetimeMs)}}},
      {"invitation.accept", id, user_id(invitee), {{"status", "pending"}},
       {{"status", "accepted"}, {"user_id", std::to_string(user_id(invitee))}, {"role_key", "client"}}},
      {"invitation.revoke", other_id, user_id(manager), {{"status", "pending"}}, {{"status", "revoked"}}},
  };
  for (const auto& e : expected) {
    // Searching by action and id together proves that each step wrote exactly one entry for its
    // own invitation.
    auto rows = app.db().query("SELECT * FROM audit_log WHERE action = ? AND entity_id = ?", {e.action, e.entity_id});
    ASSERT_EQ(rows.size(), 1u) << e.action;
    EXPECT_EQ(rows[0].text("entity_type"), "invitation");
    EXPECT_EQ(rows[0].text("entity_id"), e.entity_id) << e.action;
    EXPECT_EQ(rows[0].integer("actor_id"), e.actor) << e.action;
    // A creation has no earlier state, which is stored as a database null and not as JSON text.
    if (e.old_values.is_null()) {
      EXPECT_TRUE(rows[0].is_null("old_json")) << e.action;
    } else {
      // Compared as parsed JSON, so the order of the keys in the stored text does not matter.
      EXPECT_EQ(json::parse(rows[0].text("old_json")), e.old_values) << e.action;
    }
    EXPECT_EQ(json::parse(rows[0].text("new_json")), e.new_values) << e.action;
  }
  // Goes through the whole log, not only the invitation entries. A code is enough for the invited
  // phone to join, so it must not be readable there.
  for (const auto& row : app.db().query("SELECT old_json, new_json FROM audit_log")) {
    EXPECT_EQ(row.text("old_json").find(code), std::string::npos);
    EXPECT_EQ(row.text("new_json").find(code), std::string::npos);
    EXPECT_EQ(row.text("new_json").find(other), std::string::npos);
  }
}

TEST_F(InvitationsTest, ASignInByCodeAcceptsThePhonesLiveInvitations) {
  // Four invitations of the phone (live, live elsewhere, revoked, expired) and one of another phone.
  auto other = app.call("POST", "/api/v1/projects", {{"name", "پل عابر پیاده"}}, manager.token);
  auto third = app.call("POST", "/api/v1/projects", {{"name", "مدرسهٔ شبانه‌روزی"}}, manager.token);
  auto fourth = app.call("POST", "/api/v1/projects", {{"name", "انبار مرکزی"}}, manager.token);
  const std::string other_project = other.body["id"], third_project = third.body["id"];
  const std::string expired = call("POST", "/api/v1/projects/" + std::string(fourth.body["id"]) + "/invitations",
                                   {{"phone", kInvitee}, {"role_key", "client"}}, manager.token)
                                  .body["code"];
  // Sets the expiry to the current time, so this invitation is over by the time the phone signs in
  // below.
  app.db().exec("UPDATE invitations SET expires_at = ? WHERE code = ?", {app.clock.now_ms(), expired});
  const std::string live = invite_code(kInvitee, "engineer");
  auto elsewhere = call("POST", "/api/v1/projects/" + other_project + "/invitations",
                        {{"phone", kInvitee}, {"role_key", "supervisor"}}, manager.token);
  ASSERT_EQ(elsewhere.status, 201) << elsewhere.detail();
  auto revoked = call("POST", "/api/v1/projects/" + third_project + "/invitations",
                      {{"phone", kInvitee}, {"role_key", "client"}}, manager.token);
  const std::string revoked_id =
      call("GET", "/api/v1/projects/" + third_project + "/invitations", nullptr, manager.token).body[0]["id"];
  call("DELETE", "/api/v1/projects/" + third_project + "/invitations/" + revoked_id, nullptr, manager.token);
  // Belongs to another phone and must still be pending at the end, which shows that the sign-in
  // picks by phone.
  invite_code("09124444444");

  const Tokens invitee = app.sign_in(kInvitee);  // the first sign-in: the account is made now

  std::set<std::string> listed;
  for (const auto& p : app.call("GET", "/api/v1/projects", nullptr, invitee.token).body) listed.insert(p["id"]);
  // Two projects only: the ones with the revoked and the expired invitation are missing. A set is
  // used so that the order of the list does not matter.
  EXPECT_EQ(listed, (std::set<std::string>{project, other_project}));
  EXPECT_EQ(call("GET", "/api/v1/projects/" + other_project + "/me", nullptr, invitee.token).body["role_title"],
            "سرپرست کارگاه");
  struct Case {
    std::string code, status;
  } cases[] = {{live, "accepted"}, {elsewhere.body["code"], "accepted"}, {revoked.body["code"], "revoked"},
               {expired, "pending"}};
  // The expired invitation keeps "pending" in its row, so code that reads this column has to
  // compare expires_at as well before treating an invitation as live.
  for (const auto& c : cases) {
    auto row = app.db().query_one("SELECT status, accepted_by FROM invitations WHERE code = ?", {c.code});
    EXPECT_EQ(row->text("status"), c.status) << c.code;
    if (c.status == "accepted") EXPECT_EQ(row->integer("accepted_by"), user_id(invitee));
  }
  EXPECT_EQ(app.db().query_one("SELECT status FROM invitations WHERE phone = ?", {std::string("09124444444")})->text("status"),
            "pending");
  // Logged and told as a redemption would be.
  auto logged = app.db().query("SELECT project_id, actor_id FROM audit_log WHERE action = 'invitation.accept' ORDER BY id");
  // One entry for each accepted invitation. Sorted by id, the fixture's project comes first, as
  // its invitation was made before the one elsewhere.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].integer("project_id"), pid());
  EXPECT_EQ(logged[1].integer("project_id"), std::stoll(other_project));
  for (const auto& row : logged) EXPECT_EQ(row.integer("actor_id"), user_id(invitee));
  EXPECT_EQ(call("GET", "/api/v1/me/notifications", nullptr, manager.token).body["unread"], 2);

  // The link the invitee opened before signing in still leads into its project, as no failed try.
  std::string token = live;
  for (char& ch : token) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto j = redeem({{"token", token}}, invitee);
  ASSERT_EQ(j.status, 200) << j.detail();
  // The sign-in opened two projects, but the link leads only into the one it was made for.
  EXPECT_EQ(j.body, json::array({{{"project_name", "برج مسکونی سعادت"}, {"link", "/p/" + project}}}));
  EXPECT_TRUE(app.db().query("SELECT at FROM invitation_failures").empty());
  EXPECT_EQ(audit("invitation.accept").size(), 1u);

  // Signing in again accepts nothing twice.
  app.clock.advance_s(61);
  app.sign_in(kInvitee);
  EXPECT_EQ(app.db().query("SELECT id FROM audit_log WHERE action = 'invitation.accept'").size(), 2u);
}

TEST_F(InvitationsTest, APasswordSignInAcceptsTheInvitationsOfTheAccountsPhone) {
  // Signed in while there is no invitation yet, so the account exists and the invitation made
  // below stays pending.
  const Tokens invitee = app.sign_in(kInvitee);
  ASSERT_EQ(app.call("POST", "/api/v1/auth/password/set", {{"new_password", "رمز-خوب-۱۲۳"}}, invitee.token).status, 200);
  const std::string code = invite_code(kInvitee, "engineer");

  auto refused = app.call("POST", "/api/v1/auth/password/login", {{"identifier", kInvitee}, {"password", "wrong-pass"}});
  EXPECT_EQ(refused.status, 400);
  // A wrong password proves nothing about who is asking, so it must not accept anything.
  EXPECT_EQ(list(manager)[0]["status"], "pending");

  auto in = app.call("POST", "/api/v1/auth/password/login", {{"identifier", kInvitee}, {"password", "رمز-خوب-۱۲۳"}});
  ASSERT_EQ(in.status, 200) << in.detail();
  EXPECT_EQ(list(manager)[0]["status"], "accepted");
  // Uses the token from the password sign-in, so the project is already there on the first list
  // after it.
  EXPECT_EQ(app.call("GET", "/api/v1/projects", nullptr, in.body["token"]).body.size(), 1u);
  ASSERT_EQ(audit("invitation.accept").size(), 1u);
  EXPECT_EQ(audit("invitation.accept")[0].integer("actor_id"), user_id(invitee));
}

TEST_F(InvitationsTest, AFailedSmsStillMakesTheInvitation) {
  app.sender.fail = true;
  auto r = invite({{"phone", kInvitee}, {"role_key", "engineer"}});
  // A failed message does not undo the invitation: the answer is still 201, and sms_sent tells the
  // manager to pass the code on in another way.
  ASSERT_EQ(r.status, 201) << r.detail();
  EXPECT_EQ(r.body["sms_sent"], false);
  const std::string code = r.body["code"];
  // The same code is also in the manager's list, so it is not lost if the first answer is.
  EXPECT_EQ(list(manager)[0]["code"], code);

  app.sender.fail = false;
  const Tokens invitee = app.sign_in(kInvitee);
  // The code whose message failed works like any other, with no sending again needed.
  EXPECT_EQ(redeem({{"code", code}}, invitee).body.size(), 1u);
}

}  // namespace
}  // namespace sv::team
