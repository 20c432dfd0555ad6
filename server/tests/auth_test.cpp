/*
 * Tests signing in and everything around it through the HTTP endpoints: one-time codes, passwords,
 * verified email addresses, token refresh and sessions. Messages go to the fixture's sender, from
 * which the tests read the codes back, and time comes from the fixture's clock, so limits and
 * lifetimes are checked at their exact edges without waiting. Phone normalisation is tested on its
 * own first, since the phone endpoints rely on it.
 */
#include <gtest/gtest.h>

#include <regex>

#include "auth/text.hpp"
#include "support/app_fixture.hpp"

namespace sv::auth {
namespace {

using apptest::App;
using apptest::Reply;
using apptest::Tokens;
using nlohmann::json;

const std::string kPhone = "09121234567";
// Compared in full with the server's answers, so a change of wording there has to be made here as
// well.
const std::string kExpired = "نشست منقضی شده؛ دوباره وارد شوید";
const std::string kWrongCode = "کد نادرست است";
const std::string kDeadCode = "کد منقضی شده؛ دوباره کد بگیرید";
const std::string kBadLogin = "شماره/ایمیل یا رمز نادرست است";

// normalised is the expected output even for numbers that are not valid: normalising never
// refuses, it only rewrites.
struct PhoneCase {
  std::string typed;
  std::string normalised;
  bool valid;
};

// Separators go first: spaces, no-break space, tab, parentheses, hyphen, en dash and em dash.
// Persian and Arabic-Indic digits become ASCII, and +98, 0098 or a bare 98 gives way to 0. The
// bare 98 counts as a prefix only in a number of 12 digits, so "98912123456" with 11 stays as it
// is and is then refused.
TEST(PhoneNumbers, NormaliseLikeTheWebClient) {
  const PhoneCase cases[] = {
      {"09121234567", "09121234567", true},
      {"۰۹۱۲ ۱۲۳-۴۵۶۷", "09121234567", true},
      {"٠٩١٢١٢٣٤٥٦٧", "09121234567", true},
      {" (0912) 123\u2013456\u20147 ", "09121234567", true},
      {"0912\u00a0123\t4567", "09121234567", true},
      {"+989121234567", "09121234567", true},
      {"+98 912 123 4567", "09121234567", true},
      {"00989121234567", "09121234567", true},
      {"989121234567", "09121234567", true},
      {"98912123456", "98912123456", false},  // 11 characters: no prefix rule
      {"9121234567", "9121234567", false},    // no leading zero
      {"0912123456", "0912123456", false},
      {"091212345678", "091212345678", false},
      {"0812123456a", "0812123456a", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_phone(c.typed), c.normalised) << c.typed;
    EXPECT_EQ(is_valid_mobile(normalize_phone(c.typed)), c.valid) << c.typed;
  }
}

// Shared by all tests below: short calls for the auth endpoints and a fresh App per test, so
// users, sent messages, limits and clock do not carry over from one test to the next.
class AuthTest : public ::testing::Test {
 protected:
  // Takes the path below /api/v1/auth. The address is a parameter because code requests are also
  // limited per address.
  Reply post(const std::string& path, const json& body, const std::string& token = {},
             const std::string& ip = "127.0.0.1") {
    return app.call("POST", "/api/v1/auth" + path, body, token, ip);
  }
  Reply get(const std::string& path, const std::string& token) { return app.call("GET", "/api/v1/auth" + path, nullptr, token); }
  Reply verify(const std::string& phone, const std::string& code) {
    return post("/verify-otp", {{"phone", phone}, {"code", code}, {"device_label", "Edge روی ویندوز"}, {"platform", "web"}});
  }
  Reply login(const std::string& identifier, const std::string& password) {
    return post("/password/login", {{"identifier", identifier}, {"password", password}, {"platform", "web"}});
  }
  // The query must name its result c.
  std::int64_t count(const std::string& sql) { return app.db().query_one(sql)->integer("c"); }

  App app;
};

TEST_F(AuthTest, RequestOtpNormalisesThePhoneAndRefusesBadOnes) {
  auto r = post("/request-otp", {{"phone", "+98 ۹۱۲ ۱۲۳ ۴۵۶۷"}});
  EXPECT_EQ(r.status, 200);
  // Exactly one message, addressed to the normalised number and not to the text that was typed.
  ASSERT_EQ(app.sender.messages.size(), 1u);
  EXPECT_EQ(app.sender.messages[0].channel, "sms");
  EXPECT_EQ(app.sender.messages[0].to, kPhone);
  // regex_match covers the whole text, so nothing may follow the six digits.
  EXPECT_TRUE(std::regex_match(app.sender.messages[0].text, std::regex("کد ورود شما به سوروانل: [0-9]{6}")));

  for (const char* bad : {"9121234567", "98912123456", "0912-abc-4567"}) {
    auto b = post("/request-otp", {{"phone", bad}});
    EXPECT_EQ(b.status, 400) << bad;
    EXPECT_EQ(b.detail(), "شمارهٔ موبایل معتبر نیست");
  }
  // Still one message: the three refused requests sent nothing.
  EXPECT_EQ(app.sender.messages.size(), 1u);
  // Codes are stored only as hashes.
  auto stored = app.db().query_one("SELECT code_hash FROM one_time_codes")->text("code_hash");
  EXPECT_EQ(stored.find(app.sender.last_code(kPhone)), std::string::npos);
}

TEST_F(AuthTest, FirstSignInCreatesTheUserAndAnOwnedOrganisation) {
  Tokens t = app.sign_in(kPhone);
  EXPECT_EQ(t.phone, kPhone);
  auto me = get("/me", t.token);
  ASSERT_EQ(me.status, 200);
  EXPECT_TRUE(me.body["id"].is_string());
  EXPECT_TRUE(me.body["display_name"].is_null());
  EXPECT_EQ(me.body["phone"], kPhone);
  EXPECT_EQ(me.body["needs_onboarding"], true);

  // Joins the organisation to its member row, so the user must be both the owner and an active
  // member with the owner role. Ids are text in JSON, hence the conversion back to numbers.
  auto org = app.db().query_one(
      "SELECT o.name, o.modules_json, m.org_role, m.status FROM organisations o JOIN org_members m ON m.org_id = o.id "
      "WHERE o.owner_user_id = ? AND m.user_id = ?",
      {std::stoll(me.body["id"].get<std::string>()), std::stoll(me.body["id"].get<std::string>())});
  ASSERT_TRUE(org);
  EXPECT_EQ(org->text("name"), "سازمانِ من");
  EXPECT_TRUE(org->is_null("modules_json"));  // the full package
  EXPECT_EQ(org->text("org_role"), "owner");
  EXPECT_EQ(org->text("status"), "active");

  // A second sign-in is the same user, with a second session.
  app.clock.advance_s(61);
  // The 61 s just passed clear the 60 s gap between two codes to one phone; without them this
  // sign-in would get no code.
  Tokens again = app.sign_in(kPhone);
  EXPECT_EQ(get("/me", again.token).body["id"], me.body["id"]);
  EXPECT_EQ(count("SELECT count(*) AS c FROM users"), 1);
  EXPECT_EQ(count("SELECT count(*) AS c FROM organisations"), 1);
  EXPECT_EQ(count("SELECT count(*) AS c FROM sessions"), 2);
}

// The lifetime excludes its end: at 599999 ms the code still works, at 600000 ms it is dead. The
// second half uses another phone, so neither the first code nor its send limit plays a part.
TEST_F(AuthTest, CodeLivesTenMinutes) {
  ASSERT_EQ(post("/request-otp", {{"phone", kPhone}}).status, 200);
  app.clock.advance_ms(10 * 60 * 1000 - 1);
  EXPECT_EQ(verify(kPhone, app.sender.last_code(kPhone)).status, 200);

  const std::string other = "09350000000";
  ASSERT_EQ(post("/request-otp", {{"phone", other}}).status, 200);
  app.clock.advance_ms(10 * 60 * 1000);
  auto r = verify(other, app.sender.last_code(other));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.detail(), kDeadCode);
}

TEST_F(AuthTest, FiveWrongTriesKillTheCode) {
  ASSERT_EQ(post("/request-otp", {{"phone", kPhone}}).status, 200);
  const std::string code = app.sender.last_code(kPhone);
  // Picks a code that is sure to differ from the random one, so the test cannot pass or fail by
  // chance.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; ++i) {
    auto r = verify(kPhone, wrong);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail(), kWrongCode);
  }
  // The sixth try uses the right code and must read as expired, not as wrong.
  auto r = verify(kPhone, code);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.detail(), kDeadCode);
  // The user is created by a successful verification, not by asking for a code, so there is none
  // yet.
  EXPECT_EQ(count("SELECT count(*) AS c FROM users"), 0);
}

TEST_F(AuthTest, FourWrongTriesStillLeaveTheRightCodeWorking) {
  ASSERT_EQ(post("/request-otp", {{"phone", kPhone}}).status, 200);
  const std::string code = app.sender.last_code(kPhone);
  // One failure short of the limit; together with the test above this fixes it at exactly five.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(verify(kPhone, code == "000000" ? "111111" : "000000").status, 400);
  // Persian digits, as a Persian keyboard types them.
  std::string persian;
  // The Persian digits U+06F0 to U+06F9 are the bytes DB B0 to DB B9 in UTF-8, so '4' becomes DB
  // B4.
  for (char c : code) persian += std::string("\xDB") + static_cast<char>(0xB0 + (c - '0'));
  EXPECT_EQ(verify(kPhone, persian).status, 200);
}

TEST_F(AuthTest, CodeIsSingleUseAndANewOneReplacesTheOld) {
  ASSERT_EQ(post("/request-otp", {{"phone", kPhone}}).status, 200);
  const std::string first = app.sender.last_code(kPhone);
  app.clock.advance_s(61);
  ASSERT_EQ(post("/request-otp", {{"phone", kPhone}}).status, 200);
  const std::string second = app.sender.last_code(kPhone);
  // Codes are random, and now and then both may be the same; the old one is then right and there
  // is nothing to check.
  if (first != second) {
    // Reads as wrong and not as expired, because the phone has a live code, only a different one.
    EXPECT_EQ(verify(kPhone, first).detail(), kWrongCode);
  }
  EXPECT_EQ(verify(kPhone, second).status, 200);
  // The same code a second time: success used it up, and no other is open.
  auto again = verify(kPhone, second);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.detail(), kDeadCode);
}

TEST_F(AuthTest, SendLimitsPerPhone) {
  ASSERT_EQ(post("/request-otp", {{"phone", kPhone}}).status, 200);
  app.clock.advance_s(1);
  auto soon = post("/request-otp", {{"phone", kPhone}}, {}, "10.0.0.9");  // another address does not help
  EXPECT_EQ(soon.status, 429);
  // The gap is 60 s and 1 s has passed.
  EXPECT_EQ(soon.header("Retry-After"), "59");
  EXPECT_FALSE(soon.detail().empty());

  // Five an hour: sends at 0, 61, 122, 183, 244 s; the sixth waits for the first to age out.
  app.clock.advance_s(60);
  // Starts at 61 s and sends at 61, 122, 183 and 244 s. With the send at 0 that makes five, and
  // the last step leaves the clock at 305 s.
  for (int i = 1; i < 5; ++i) {
    ASSERT_EQ(post("/request-otp", {{"phone", kPhone}}).status, 200) << i;
    app.clock.advance_s(61);
  }
  auto sixth = post("/request-otp", {{"phone", kPhone}});  // at 305 s
  EXPECT_EQ(sixth.status, 429);
  // The first send leaves the one-hour window at 3600 s, and 3600 - 305 = 3295.
  EXPECT_EQ(sixth.header("Retry-After"), "3295");
  EXPECT_EQ(app.sender.messages.size(), 5u);
  app.clock.advance_s(3295);
  EXPECT_EQ(post("/request-otp", {{"phone", kPhone}}).status, 200);
}

TEST_F(AuthTest, SendLimitsPerAddress) {
  for (int i = 0; i < 30; ++i) {
    // Pads the counter to four digits so each phone has 11: 7 gives 09120000007. Different phones
    // keep the limit per phone out of the way.
    const std::string phone = "0912000" + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i);
    ASSERT_EQ(post("/request-otp", {{"phone", phone}}, {}, "203.0.113.5").status, 200) << i;
  }
  // The 31st request from one address is refused although its phone is new.
  auto r = post("/request-otp", {{"phone", "09129999999"}}, {}, "203.0.113.5");
  EXPECT_EQ(r.status, 429);
  EXPECT_FALSE(r.header("Retry-After").empty());
  // The same phone works at once from another address, so the refused request did not count
  // against the phone.
  EXPECT_EQ(post("/request-otp", {{"phone", "09129999999"}}, {}, "203.0.113.6").status, 200);
}

// When the sender fails, the caller must hear of it with a 503 instead of waiting for a code that
// never comes.
TEST_F(AuthTest, FailedDeliveryIsNotReportedAsSent) {
  app.sender.fail = true;
  auto r = post("/request-otp", {{"phone", kPhone}});
  EXPECT_EQ(r.status, 503);
  EXPECT_FALSE(r.detail().empty());
}

TEST_F(AuthTest, PasswordLoginByPhoneAndByVerifiedEmail) {
  Tokens t = app.sign_in(kPhone);
  ASSERT_EQ(post("/password/set", {{"new_password", "رمزِ خوبِ من"}}, t.token).status, 200);

  // The identifier is normalised like any typed phone, with spaces around it and Persian digits in
  // it.
  auto byPhone = login(" ۰۹۱۲ ۱۲۳ ۴۵۶۷ ", "رمزِ خوبِ من");
  ASSERT_EQ(byPhone.status, 200) << byPhone.detail();
  EXPECT_EQ(byPhone.body["phone"], kPhone);
  EXPECT_EQ(get("/me", byPhone.body["token"]).status, 200);

  // An address that is not verified yet does not sign in.
  ASSERT_EQ(post("/email/verify/request", {{"email", "Ali@Example.com"}}, t.token).status, 200);
  EXPECT_EQ(login("Ali@Example.com", "رمزِ خوبِ من").detail(), kBadLogin);
  const auto& mail = app.sender.messages.back();
  EXPECT_EQ(mail.channel, "email");
  EXPECT_EQ(mail.to, "Ali@Example.com");
  ASSERT_EQ(post("/email/verify/confirm", {{"code", app.sender.last_code("Ali@Example.com")}}, t.token).status, 200);
  auto cred = get("/credentials", t.token);
  // The address is kept as it was typed, while the sign-in below finds it in another mix of cases.
  EXPECT_EQ(cred.body["email"], "Ali@Example.com");
  EXPECT_EQ(cred.body["email_verified"], true);

  auto byEmail = login("ali@EXAMPLE.com", "رمزِ خوبِ من");
  ASSERT_EQ(byEmail.status, 200) << byEmail.detail();
  EXPECT_EQ(byEmail.body["phone"], kPhone);

  // Wrong password and unknown account read the same, and neither is 401.
  for (auto r : {login(kPhone, "wrong password"), login("09350000000", "رمزِ خوبِ من"),
                 login("nobody@example.com", "x")}) {
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail(), kBadLogin);
  }
}

// An empty password must not match an account that has no password hash; the answer is the same as
// for a wrong password.
TEST_F(AuthTest, AccountWithoutPasswordCannotSignInByPassword) {
  app.sign_in(kPhone);
  auto r = login(kPhone, "");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.detail(), kBadLogin);
}

TEST_F(AuthTest, FailedLoginsAreLimitedPerIdentifier) {
  Tokens t = app.sign_in(kPhone);
  ASSERT_EQ(post("/password/set", {{"new_password", "right-password"}}, t.token).status, 200);
  // Ten failures, all at the same moment of the fixture's clock.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(login(kPhone, "wrong").status, 400);
  // Even the right password is refused now, since the limit is tested before the password can
  // help.
  auto blocked = login(kPhone, "right-password");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_FALSE(blocked.header("Retry-After").empty());
  // All ten failures are 15 minutes old after this step, which is enough for them to stop
  // counting.
  app.clock.advance_s(15 * 60);
  EXPECT_EQ(login(kPhone, "right-password").status, 200);
}

// The first password can be set by the session alone. Every later change needs the current one,
// and leaving it out gets the same answer as giving a wrong one.
TEST_F(AuthTest, SetPasswordNeedsTheCurrentOneOnceThereIsOne) {
  Tokens t = app.sign_in(kPhone);
  // Seven characters, one below the minimum of eight; the next call passes with exactly eight.
  auto shortpw = post("/password/set", {{"new_password", "1234567"}}, t.token);
  EXPECT_EQ(shortpw.status, 400);
  EXPECT_EQ(shortpw.detail(), "رمز دست‌کم ۸ نویسه باشد");
  ASSERT_EQ(post("/password/set", {{"new_password", "12345678"}}, t.token).status, 200);  // first: none needed

  auto missing = post("/password/set", {{"new_password", "another-one"}}, t.token);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.detail(), "رمز فعلی نادرست است");
  auto wrong = post("/password/set", {{"new_password", "another-one"}, {"current_password", "nope"}}, t.token);
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.detail(), "رمز فعلی نادرست است");
  // The refused change must not have taken effect.
  EXPECT_EQ(login(kPhone, "another-one").status, 400);
  ASSERT_EQ(post("/password/set", {{"new_password", "another-one"}, {"current_password", "12345678"}}, t.token).status,
            200);
  // After the change the new password works and the old one no longer does.
  EXPECT_EQ(login(kPhone, "another-one").status, 200);
  EXPECT_EQ(login(kPhone, "12345678").status, 400);
}

// A request for a reset must not tell whether an account exists: status and body are the same for
// a known phone, an unknown phone and an unknown address. The difference shows only in the
// messages sent.
TEST_F(AuthTest, ResetAnswersAlikeWhetherOrNotTheAccountExists) {
  Tokens t = app.sign_in(kPhone);
  app.clock.advance_s(61);  // past the gap after the sign-in code
  const auto sent = app.sender.messages.size();
  auto known = post("/password/reset/request", {{"identifier", kPhone}});
  auto unknown = post("/password/reset/request", {{"identifier", "09350000000"}});
  auto unknownMail = post("/password/reset/request", {{"identifier", "nobody@example.com"}});
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknownMail.status, 200);
  EXPECT_EQ(known.body, unknown.body);
  EXPECT_EQ(known.body, unknownMail.body);
  ASSERT_EQ(app.sender.messages.size(), sent + 1);  // only the real account got a code
  EXPECT_EQ(app.sender.messages.back().channel, "sms");

  // Limits count for unknown identifiers too.
  auto again = post("/password/reset/request", {{"identifier", "09350000000"}});
  // If only real accounts ran into the limit, the second answer would give away what the first one
  // hides.
  EXPECT_EQ(again.status, 429);

  // No code was ever sent for this phone, so the confirmation fails with an ordinary 400.
  auto unknownConfirm = post("/password/reset/confirm",
                             {{"identifier", "09350000000"}, {"code", "123456"}, {"new_password", "new-password"}});
  EXPECT_EQ(unknownConfirm.status, 400);

  // The right code with too short a password. The refusal must not use the code up, because the
  // next call sends the same one and succeeds.
  auto shortpw = post("/password/reset/confirm",
                      {{"identifier", kPhone}, {"code", app.sender.last_code(kPhone)}, {"new_password", "short"}});
  EXPECT_EQ(shortpw.status, 400);
  EXPECT_EQ(shortpw.detail(), "رمز دست‌کم ۸ نویسه باشد");
  auto ok = post("/password/reset/confirm", {{"identifier", kPhone},
                                             {"code", app.sender.last_code(kPhone)},
                                             {"new_password", "new-password"},
                                             {"device_label", "Firefox"},
                                             {"platform", "web"}});
  ASSERT_EQ(ok.status, 200) << ok.detail();
  EXPECT_EQ(ok.body["phone"], kPhone);
  // A successful reset also signs the device in, so its answer carries a working token.
  EXPECT_EQ(get("/me", ok.body["token"]).status, 200);
  EXPECT_EQ(login(kPhone, "new-password").status, 200);
  EXPECT_EQ(get("/me", t.token).status, 200);  // other devices stay signed in
}

TEST_F(AuthTest, ResetCodeGoesToTheVerifiedEmailWhenThereIsOne) {
  Tokens t = app.sign_in(kPhone);
  ASSERT_EQ(post("/email/verify/request", {{"email", "me@example.com"}}, t.token).status, 200);
  ASSERT_EQ(post("/email/verify/confirm", {{"code", app.sender.last_code("me@example.com")}}, t.token).status, 200);
  app.clock.advance_s(61);
  ASSERT_EQ(post("/password/reset/request", {{"identifier", kPhone}}).status, 200);
  // The request named the phone, but a verified email address takes precedence as the place to
  // send the code.
  EXPECT_EQ(app.sender.messages.back().channel, "email");
  EXPECT_EQ(app.sender.messages.back().to, "me@example.com");
  // Confirms with the email address, in other letter cases, although the phone was used to ask:
  // both identifiers lead to the same account and so to the same code.
  auto ok = post("/password/reset/confirm", {{"identifier", "ME@example.com"},
                                             {"code", app.sender.last_code("me@example.com")},
                                             {"new_password", "by-email-now"}});
  EXPECT_EQ(ok.status, 200) << ok.detail();
}

// An address belongs to the first account that confirms it, without regard to letter case. Until
// then several accounts may ask for it.
TEST_F(AuthTest, EmailVerifiedOnAnotherAccountIsAConflict) {
  Tokens a = app.sign_in(kPhone);
  Tokens b = app.sign_in("09350000000");
  ASSERT_EQ(post("/email/verify/request", {{"email", "shared@example.com"}}, a.token).status, 200);
  // b asks for the same address while a's code is still open: whoever confirms first keeps it.
  app.clock.advance_s(61);
  ASSERT_EQ(post("/email/verify/request", {{"email", "Shared@Example.com"}}, b.token).status, 200);
  // The two requests spelled the address differently, and each spelling is used here to fetch the
  // code of its own account.
  ASSERT_EQ(post("/email/verify/confirm", {{"code", app.sender.last_code("shared@example.com")}}, a.token).status, 200);
  // The code itself is right, but the address was taken in the meantime, so this is a conflict and
  // not a wrong code.
  auto late = post("/email/verify/confirm", {{"code", app.sender.last_code("Shared@Example.com")}}, b.token);
  EXPECT_EQ(late.status, 409);
  // Now that the address is verified elsewhere, even asking for a code is refused.
  auto r = post("/email/verify/request", {{"email", "SHARED@example.com"}}, b.token);
  EXPECT_EQ(r.status, 409);
  EXPECT_FALSE(r.detail().empty());
  EXPECT_EQ(post("/email/verify/request", {{"email", "not-an-address"}}, b.token).status, 400);
  // Compares the whole body: after the failed attempts there is no email key at all, not even an
  // unverified address.
  EXPECT_EQ(get("/credentials", b.token).body, (json{{"email_verified", false}}));
}

// Only the ends are trimmed, the no-break space included; the double space inside the name stays.
// A name with nothing left after trimming is stored as null.
TEST_F(AuthTest, PatchMeTrimsAndClearsTheName) {
  Tokens t = app.sign_in(kPhone);
  auto set = app.call("PATCH", "/api/v1/auth/me", {{"display_name", "  مریم  احمدی \u00a0"}}, t.token);
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(set.body["display_name"], "مریم  احمدی");
  auto cleared = app.call("PATCH", "/api/v1/auth/me", {{"display_name", "   "}}, t.token);
  EXPECT_TRUE(cleared.body["display_name"].is_null());
  app.call("PATCH", "/api/v1/auth/me", {{"display_name", "x"}}, t.token);
  // The name was set to "x" just before, so a null here shows that it was cleared and not merely
  // never set.
  EXPECT_EQ(app.call("PATCH", "/api/v1/auth/me", {{"display_name", nullptr}}, t.token).body["display_name"], nullptr);
  // Text of 81 characters is too long, and the number in the call after it is not text; both are
  // 400.
  auto tooLong = app.call("PATCH", "/api/v1/auth/me", {{"display_name", std::string(81, 'a')}}, t.token);
  EXPECT_EQ(tooLong.status, 400);
  EXPECT_EQ(app.call("PATCH", "/api/v1/auth/me", {{"display_name", 5}}, t.token).status, 400);

  auto done = post("/me/onboarding-done", json::object(), t.token);
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(get("/me", t.token).body["needs_onboarding"], false);
}

TEST_F(AuthTest, RefreshRotatesThePair) {
  Tokens t = app.sign_in(kPhone);
  auto r = post("/refresh", {{"refresh_token", t.refresh}});
  ASSERT_EQ(r.status, 200);
  const std::string token = r.body["token"], refresh = r.body["refresh_token"];
  EXPECT_NE(token, t.token);
  EXPECT_NE(refresh, t.refresh);
  EXPECT_EQ(get("/me", token).status, 200);
  // The new refresh token must itself work, so the chain goes on past the first exchange.
  EXPECT_EQ(post("/refresh", {{"refresh_token", refresh}}).status, 200);
  // Only hashes are stored.
  EXPECT_EQ(app.db().query("SELECT hash FROM refresh_tokens WHERE hash = ?", {refresh}).size(), 0u);
}

// Two tabs share one refresh token and may both send it. The second use, one second before the
// grace period ends, must still give a working pair instead of signing the user out.
TEST_F(AuthTest, ReplacedTokenWithinGraceStillRefreshes) {
  Tokens t = app.sign_in(kPhone);
  ASSERT_EQ(post("/refresh", {{"refresh_token", t.refresh}}).status, 200);
  app.clock.advance_s(app.settings().refresh_grace.count() - 1);
  auto second = post("/refresh", {{"refresh_token", t.refresh}});  // the other tab
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(get("/me", second.body["token"]).status, 200);
}

// Here the replaced token comes back exactly when the grace period is over, which already counts
// as reuse. The answer is to end the session it belongs to, not just to refuse the token.
TEST_F(AuthTest, ReuseAfterGraceRevokesTheWholeSession) {
  Tokens t = app.sign_in(kPhone);
  app.clock.advance_s(61);
  Tokens other = app.sign_in(kPhone);
  auto r = post("/refresh", {{"refresh_token", t.refresh}});
  ASSERT_EQ(r.status, 200);
  app.clock.advance_s(app.settings().refresh_grace.count());
  auto reuse = post("/refresh", {{"refresh_token", t.refresh}});
  EXPECT_EQ(reuse.status, 401);
  EXPECT_EQ(reuse.detail(), kExpired);
  // Every token of that session is dead at once, the newest pair included.
  EXPECT_EQ(get("/me", r.body["token"]).status, 401);
  EXPECT_EQ(get("/me", t.token).status, 401);
  EXPECT_EQ(post("/refresh", {{"refresh_token", r.body["refresh_token"]}}).status, 401);
  // Another device of the same user is untouched.
  EXPECT_EQ(get("/me", other.token).status, 200);
}

TEST_F(AuthTest, TokensExpire) {
  Tokens t = app.sign_in(kPhone);
  // The token is dead at the full lifetime, not only after it. The refresh token lives longer and
  // brings the session back, until its own lifetime has run out as well.
  app.clock.advance_s(app.settings().access_ttl.count());
  auto me = get("/me", t.token);
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(me.detail(), kExpired);
  auto r = post("/refresh", {{"refresh_token", t.refresh}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(get("/me", r.body["token"]).status, 200);
  app.clock.advance_s(app.settings().refresh_ttl.count());
  EXPECT_EQ(post("/refresh", {{"refresh_token", r.body["refresh_token"]}}).status, 401);
}

// Follows three sessions: a and b of one user, and one of a stranger who must not be touched by
// anything a does. The user first lists the sessions, then ends one of them, then all.
TEST_F(AuthTest, SessionsListRevokeAndLogoutAll) {
  Tokens a = app.sign_in(kPhone);
  app.clock.advance_s(61);
  Tokens b = app.sign_in(kPhone);
  Tokens stranger = app.sign_in("09350000000");

  auto list = get("/sessions", a.token);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["sessions"].size(), 2u);
  std::string other_id;
  int current = 0;
  for (const auto& s : list.body["sessions"]) {
    EXPECT_TRUE(s["id"].is_string());
    EXPECT_EQ(s["device_label"], "Chrome روی لینوکس");
    EXPECT_EQ(s["platform"], "web");
    // Times are ISO 8601 in UTC with exactly three digits of milliseconds.
    EXPECT_TRUE(std::regex_match(s["created_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_TRUE(s.contains("last_used_at"));
    // a makes the call, so a's session is the current one and the other id left in other_id is
    // b's.
    if (s["current"] == true) ++current;
    else other_id = s["id"];
  }
  EXPECT_EQ(current, 1);

  const std::string stranger_id = get("/sessions", stranger.token).body["sessions"][0]["id"];
  // Someone else's session answers 404, just like an id that is not a number, so the answer does
  // not reveal that it exists.
  EXPECT_EQ(app.call("DELETE", "/api/v1/auth/sessions/" + stranger_id, nullptr, a.token).status, 404);
  EXPECT_EQ(app.call("DELETE", "/api/v1/auth/sessions/abc", nullptr, a.token).status, 404);
  EXPECT_EQ(get("/me", stranger.token).status, 200);

  EXPECT_EQ(app.call("DELETE", "/api/v1/auth/sessions/" + other_id, nullptr, a.token).status, 200);
  EXPECT_EQ(get("/me", b.token).status, 401);  // at once, not at expiry
  EXPECT_EQ(post("/refresh", {{"refresh_token", b.refresh}}).status, 401);
  EXPECT_EQ(get("/sessions", a.token).body["sessions"].size(), 1u);

  app.clock.advance_s(61);
  // b's session is gone, so a new one is opened to give logout-all a second session to end.
  Tokens c = app.sign_in(kPhone);
  EXPECT_EQ(post("/logout-all", json::object(), a.token).status, 200);
  EXPECT_EQ(get("/me", a.token).status, 401);
  EXPECT_EQ(get("/me", c.token).status, 401);
  EXPECT_EQ(get("/me", stranger.token).status, 200);
}

// Logout finds the session by the refresh token in the body and needs no access token. Both tokens
// of the pair stop working.
TEST_F(AuthTest, LogoutEndsTheSessionOfItsRefreshToken) {
  Tokens t = app.sign_in(kPhone);
  EXPECT_EQ(post("/logout", {{"refresh_token", t.refresh}}).status, 200);
  EXPECT_EQ(get("/me", t.token).status, 401);
  EXPECT_EQ(post("/refresh", {{"refresh_token", t.refresh}}).status, 401);
  // An unknown token gets the same success with an empty body, so a client can always finish
  // signing out.
  auto unknown = post("/logout", {{"refresh_token", "never-issued"}});
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, json::object());
}

TEST_F(AuthTest, LastUsedIsWrittenAtMostOnceAMinute) {
  Tokens t = app.sign_in(kPhone);
  // Relies on there being one session in the database, since it reads the first row without a
  // condition.
  auto last_used = [&] { return app.db().query_one("SELECT last_used_at FROM sessions")->integer("last_used_at"); };
  const auto start = last_used();
  app.clock.advance_s(30);
  ASSERT_EQ(get("/me", t.token).status, 200);
  // After 30 s the request is served but the stored time stays, which saves a write on most
  // requests.
  EXPECT_EQ(last_used(), start);
  app.clock.advance_s(31);
  ASSERT_EQ(get("/me", t.token).status, 200);
  // 30 + 31 = 61 s since the last write, so it is due again and takes the current time: start +
  // 61000 ms.
  EXPECT_EQ(last_used(), start + 61000);
}

TEST_F(AuthTest, EveryEndpointOfTheSignedInUserAnswers401WithoutAValidToken) {
  Tokens t = app.sign_in(kPhone);
  // The paths that act for a signed-in user. "/sessions/1" is only an id in valid form; it need
  // not exist, as the token is tested first.
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/me"},           {"PATCH", "/me"},        {"GET", "/credentials"},
      {"GET", "/sessions"},     {"POST", "/logout-all"}, {"POST", "/password/set"},
      {"POST", "/email/verify/request"}, {"POST", "/email/verify/confirm"}, {"POST", "/me/onboarding-done"},
      {"DELETE", "/sessions/1"},
  };
  for (const auto& [method, path] : routes) {
    // No token, a malformed one, and a long one that was never issued must all get the same
    // answer. The body carries the fields the endpoints ask for, so a missing field cannot be the
    // reason for a refusal.
    for (const std::string& token : {std::string(), std::string("not-a-token"), std::string(43, 'A')}) {
      auto r = app.call(method, std::string("/api/v1/auth") + path,
                        {{"new_password", "12345678"}, {"email", "a@b.cd"}, {"code", "123456"}}, token);
      EXPECT_EQ(r.status, 401) << method << " " << path;
      EXPECT_EQ(r.detail(), kExpired);
    }
  }
  // Nothing was done by those requests.
  EXPECT_EQ(get("/me", t.token).body["needs_onboarding"], true);
  // The body held a new_password, so a password hash here would mean that a refused request had
  // gone through.
  EXPECT_EQ(app.db().query_one("SELECT password_hash FROM users")->opt_text("password_hash"), std::nullopt);
}

// These endpoints need no access token, so the body is the first thing that can be wrong.
TEST_F(AuthTest, MalformedBodiesAre400NotCrashes) {
  const char* paths[] = {"/request-otp", "/verify-otp", "/password/login", "/password/reset/request",
                         "/password/reset/confirm", "/refresh", "/logout"};
  for (const char* p : paths) {
    // The first body is valid JSON but not an object. The second is an object whose fields have
    // the wrong type or are missing; each must end in a 400 with a message.
    for (const json& body : {json::array(), json{{"phone", 5}, {"identifier", true}, {"refresh_token", 1}}}) {
      auto r = post(p, body);
      EXPECT_EQ(r.status, 400) << p << " " << body.dump();
      EXPECT_FALSE(r.detail().empty());
    }
  }
}

}  // namespace
}  // namespace sv::auth
