/*
 * Serves the account endpoints: sign-in by code or password, password reset, e-mail confirmation,
 * profile, session list and token refresh. Handlers parse the JSON body, do their reads and writes
 * through the shared Service, and report refusals by throwing ApiError. Codes go through
 * count_send, then put_code, then deliver, and come back through check_code in a later request.
 * Work that must survive a refusal, such as a counted wrong try, is committed first and the error
 * is thrown after the transaction. Sign-ins end in open_session, whose token pair is returned to
 * the client.
 */
#include "auth/routes.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

#include "auth/crypto.hpp"
#include "auth/current_user.hpp"
#include "auth/sessions.hpp"
#include "auth/text.hpp"
#include "notify/sender.hpp"
#include "orgs/orgs.hpp"
#include "store/database.hpp"
#include "store/server_keys.hpp"
#include "team/invitations.hpp"

namespace sv::auth {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kBadPhone = auth::kInvalidPhone;
constexpr const char* kWrongCode = "کد نادرست است";
constexpr const char* kDeadCode = "کد منقضی شده؛ دوباره کد بگیرید";
constexpr const char* kBadLogin = "شماره/ایمیل یا رمز نادرست است";
constexpr const char* kTooManyLogins = "تلاش ناموفق زیاد بود؛ چند دقیقهٔ دیگر دوباره تلاش کنید";
constexpr const char* kShortPassword = "رمز دست‌کم ۸ نویسه باشد";
constexpr const char* kWrongCurrent = "رمز فعلی نادرست است";
constexpr const char* kBadEmail = "نشانی ایمیل معتبر نیست";
constexpr const char* kEmailTaken = "این ایمیل برای حساب دیگری ثبت شده است";
constexpr const char* kSendFailed = "فرستادن کد ممکن نشد؛ کمی بعد دوباره تلاش کنید";
constexpr const char* kExpired = "نشست منقضی شده؛ دوباره وارد شوید";
constexpr const char* kNoSession = "نشست پیدا نشد";
constexpr const char* kNameTooLong = auth::kDisplayNameTooLong;
constexpr const char* kTooSoon = "کمی صبر کنید و یک دقیقهٔ دیگر دوباره کد بگیرید";
constexpr const char* kTooManyForPhone = "برای این شماره کد زیادی خواسته شده؛ بعداً دوباره تلاش کنید";
constexpr const char* kTooManyForEmail = "برای این ایمیل کد زیادی خواسته شده؛ بعداً دوباره تلاش کنید";
constexpr const char* kTooManyFromAddress = "درخواست زیادی از این نشانی رسیده؛ بعداً دوباره تلاش کنید";

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;

// A code lives for ten minutes and allows five wrong tries. Sends are limited per destination,
// with a one-minute gap and five an hour, and per remote address, with thirty an hour. Password
// sign-in is blocked after ten failures in fifteen minutes.
constexpr std::int64_t kCodeLifetime = 10 * kMinute;
constexpr int kCodeTries = 5;
constexpr std::int64_t kSendGap = kMinute;
constexpr int kSendsPerDestHour = 5;
constexpr int kSendsPerAddressHour = 30;
constexpr int kLoginFailures = 10;
constexpr std::int64_t kLoginWindow = 15 * kMinute;
// Both length limits are compared with utf8_length, not with the byte size, so a Persian letter of
// two bytes is not counted twice.
constexpr std::size_t kMinPassword = 8;
constexpr std::size_t kMaxDisplayName = 80;

// One instance is shared by all the handlers. ctx is a reference, so the AppContext must outlive
// the router that holds them. code_key goes into each code hash, so codes stored under another key
// no longer match.
struct Service {
  AppContext& ctx;
  std::string code_key;
};

std::int64_t now_of(const Service& s) { return s.ctx.clock.now_ms(); }

std::string ascii_lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of UTF-8 text become where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool has_at(std::string_view s) { return s.find('@') != std::string_view::npos; }

// Returns the normalized form, which is what gets stored and compared. Using the raw input for a
// lookup or a limit would let one number appear under several spellings.
std::string valid_phone(std::string_view raw) {
  std::string phone = normalize_phone(raw);
  if (!is_valid_mobile(phone)) throw ApiError{400, kBadPhone};
  return phone;
}

void check_new_password(const std::string& pw) {
  if (utf8_length(pw) < kMinPassword) throw ApiError{400, kShortPassword};
}

bool email_shape(std::string_view e) {
  if (e.size() > 254) return false;
  auto at = e.find('@');
  if (at == std::string_view::npos || at == 0 || e.find('@', at + 1) != std::string_view::npos) return false;
  auto domain = e.substr(at + 1);
  auto dot = domain.find('.');
  // A dot was found by the time back() runs, so domain is not empty there.
  if (dot == std::string_view::npos || dot == 0 || domain.back() == '.') return false;
  // The cast keeps UTF-8 bytes above 127 from comparing as negative and being refused along with
  // spaces and control characters.
  for (char c : e)
    if (static_cast<unsigned char>(c) <= ' ') return false;
  return true;
}

[[noreturn]] void too_many(std::int64_t wait_ms, const char* detail) {
  // Rounds up, so a client that waits the stated time is not early: 1500 ms gives (1500 + 999) /
  // 1000 = 2 seconds. The floor of 1 avoids telling the client to retry at once.
  const std::int64_t seconds = std::max<std::int64_t>(1, (wait_ms + kSecond - 1) / kSecond);
  throw ApiError{429, detail, {{"Retry-After", std::to_string(seconds)}}};
}

// Send limits, checked and counted in one transaction so parallel requests cannot slip
// past them. dest is the phone or e-mail address asked for.
void count_send(Service& s, const std::string& dest, const std::string& address, const char* dest_detail) {
  auto& db = s.ctx.db;
  const std::int64_t now = now_of(s);
  // Newest first and capped at the limit, so front() is the latest send and, when the list is
  // full, back() is the one whose ageing out frees a place.
  auto recent = db.query("SELECT at FROM code_sends WHERE dest = ? AND at > ? ORDER BY at DESC LIMIT ?",
                         {dest, now - kHour, std::int64_t{kSendsPerDestHour}});
  if (!recent.empty() && now - recent.front().integer("at") < kSendGap)
    too_many(recent.front().integer("at") + kSendGap - now, kTooSoon);
  // With sends at minutes 0, 10, 20, 30 and 40 and a request at minute 45, back() is minute 0, so
  // the wait is 0 + 60 - 45 = 15 minutes and Retry-After is 900.
  if (recent.size() >= static_cast<std::size_t>(kSendsPerDestHour))
    too_many(recent.back().integer("at") + kHour - now, dest_detail);
  auto from = db.query("SELECT at FROM code_sends WHERE address = ? AND at > ? ORDER BY at DESC LIMIT ?",
                       {address, now - kHour, std::int64_t{kSendsPerAddressHour}});
  if (from.size() >= static_cast<std::size_t>(kSendsPerAddressHour))
    too_many(from.back().integer("at") + kHour - now, kTooManyFromAddress);

  // Rows an hour old no longer count towards a limit, so dropping them changes no result and keeps
  // the table small. A refused request has thrown before this point and is not recorded as a send.
  db.exec("DELETE FROM code_sends WHERE at <= ?", {now - kHour});
  db.exec("INSERT INTO code_sends (dest, address, at) VALUES (?, ?, ?)", {dest, address, now});
}

// Stores a fresh code for (purpose, subject), replacing an older one, and returns it.
std::string put_code(Service& s, const std::string& purpose, const std::string& subject,
                     const std::optional<std::string>& target) {
  const std::int64_t now = now_of(s);
  std::string code = random_code();
  s.ctx.db.exec("DELETE FROM one_time_codes WHERE expires_at <= ?", {now});  // only live codes are kept
  store::Value tgt = nullptr;
  if (target) tgt = *target;
  // The conflict on (purpose, subject) keeps one live code per pair: a new code makes the older
  // one useless and starts again with zero attempts. That renewal is held in check by count_send,
  // which callers run first in the same transaction.
  s.ctx.db.exec(
      "INSERT INTO one_time_codes (purpose, subject, code_hash, target, attempts, created_at, expires_at) "
      "VALUES (?, ?, ?, ?, 0, ?, ?) ON CONFLICT (purpose, subject) DO UPDATE SET code_hash = excluded.code_hash, "
      "target = excluded.target, attempts = 0, created_at = excluded.created_at, expires_at = excluded.expires_at",
      {purpose, subject, code_hash(s.code_key, purpose, subject, code), tgt, now, now + kCodeLifetime});
  return code;
}

// Wrong means a live code exists but the typed one differs, so another try makes sense. Dead
// covers a missing, expired or used-up code, where the user has to ask for a new one.
enum class CodeStatus { Ok, Wrong, Dead };

// Dead is the default, so a check that was never run refuses. reset_confirm relies on this when
// the identifier has no account.
struct CodeCheck {
  CodeStatus status = CodeStatus::Dead;
  std::optional<std::string> target;
};

// Call inside a transaction and do not throw in it for a wrong code: the counted try
// must be committed.
CodeCheck check_code(Service& s, const std::string& purpose, const std::string& subject, const std::string& typed) {
  auto& db = s.ctx.db;
  const std::int64_t now = now_of(s);
  auto row = db.query_one(
      "SELECT code_hash, target, attempts, expires_at FROM one_time_codes WHERE purpose = ? AND subject = ?",
      {purpose, subject});
  CodeCheck out;
  // The fifth wrong try still answers Wrong and brings attempts to 5; from the sixth on the answer
  // is Dead, even if the right code is typed.
  if (!row || row->integer("expires_at") <= now || row->integer("attempts") >= kCodeTries) return out;
  const std::string code = ascii_digits(typed);
  if (same_hash(code_hash(s.code_key, purpose, subject, code), row->text("code_hash"))) {
    // Deleting the row on a match makes the code usable once. The deletion belongs to the caller's
    // transaction, so it is undone if the caller's later steps there fail.
    db.exec("DELETE FROM one_time_codes WHERE purpose = ? AND subject = ?", {purpose, subject});
    out.status = CodeStatus::Ok;
    out.target = row->opt_text("target");
    return out;
  }
  db.exec("UPDATE one_time_codes SET attempts = attempts + 1 WHERE purpose = ? AND subject = ?", {purpose, subject});
  out.status = CodeStatus::Wrong;
  return out;
}

// Call this after the transaction around check_code has ended. Throwing inside it would lose the
// counted try.
void throw_unless_ok(const CodeCheck& c) {
  if (c.status == CodeStatus::Wrong) throw ApiError{400, kWrongCode};
  if (c.status == CodeStatus::Dead) throw ApiError{400, kDeadCode};
}

// Call this after the transaction that stored the code. A failed send then leaves both the code
// and the counted send in place, so a retry within a minute meets the send gap.
void deliver(Service& s, notify::Message m) {
  try {
    s.ctx.sender.send(m);
  } catch (const std::exception&) {
    throw ApiError{503, kSendFailed};
  }
}

struct Account {
  std::int64_t id = 0;
  std::string phone;
  std::optional<std::string> email;
  std::optional<std::string> password_hash;
};

std::optional<Account> account_row(std::optional<store::Row> row) {
  if (!row) return std::nullopt;
  return Account{row->integer("id"), row->text("phone"), row->opt_text("email"), row->opt_text("password_hash")};
}

std::optional<Account> account_by_phone(Service& s, const std::string& phone) {
  return account_row(
      s.ctx.db.query_one("SELECT id, phone, email, password_hash FROM users WHERE phone = ?", {phone}));
}

// The comparison ignores letter case through the dialect's own SQL, so the address can be stored
// as its owner typed it.
std::optional<Account> account_by_email(Service& s, const std::string& email) {
  return account_row(s.ctx.db.query_one(
      "SELECT id, phone, email, password_hash FROM users WHERE " + s.ctx.db.dialect().equals_nocase("email"), {email}));
}

// An identifier of the password and reset forms: an e-mail address when it has "@",
// else a phone number. key is what limits are counted under.
struct Identifier {
  std::string key;
  std::optional<Account> account;
};

// A missing account is not an error here: account stays empty and key is still filled, so limits
// apply to unknown identifiers too. With require_valid_phone false, a malformed phone simply finds
// no account and ends as an ordinary failed login.
Identifier resolve(Service& s, const std::string& raw, bool require_valid_phone) {
  Identifier id;
  std::string text = trim(raw);
  if (has_at(text)) {
    id.key = ascii_lower(text);
    id.account = account_by_email(s, text);
  } else {
    id.key = normalize_phone(text);
    if (require_valid_phone && !is_valid_mobile(id.key)) throw ApiError{400, kBadPhone};
    id.account = account_by_phone(s, id.key);
  }
  return id;
}

json sign_in_answer(const TokenPair& pair, const std::string& phone) {
  return json{{"token", pair.token}, {"refresh_token", pair.refresh_token}, {"phone", phone}};
}

struct Device {
  std::string label;
  std::optional<std::string> platform;
};

Device device_of(const json& body) {
  return Device{clean_device_label(http::optional_string(body, "device_label")),
                clean_platform(http::optional_string(body, "platform"))};
}

json me_json(const SignedIn& u) {
  // The id goes out as a string because JSON readers that hold numbers as doubles lose exactness
  // above 2^53.
  return json{{"id", std::to_string(u.who.user_id)},
              {"display_name", u.display_name ? json(*u.display_name) : json(nullptr)},
              {"phone", u.phone},
              {"needs_onboarding", u.needs_onboarding}};
}

// Reads the row again, so that handlers which have just changed the user answer with the new
// values. The user must exist, since row is used without a test.
json me_json(Service& s, std::int64_t user_id, std::int64_t session_id) {
  auto row = s.ctx.db.query_one("SELECT phone, display_name, needs_onboarding FROM users WHERE id = ?", {user_id});
  SignedIn u;
  u.who = {user_id, session_id};
  u.phone = row->text("phone");
  u.display_name = row->opt_text("display_name");
  u.needs_onboarding = row->integer("needs_onboarding") != 0;
  return me_json(u);
}

// Input of at most 18 digits fits in 64 bits, whose largest signed value has 19 digits, so the
// std::stoll in delete_session cannot go out of range.
bool all_digits(const std::string& s) {
  return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// --- sign-in by one-time code ---

Response request_otp(Service& s, const Request& req) {
  const json body = http::json_object_body(req);
  const std::string phone = valid_phone(http::required_string(body, "phone"));
  std::string code;
  // Counting and storing commit together: a request over the limit throws in count_send and leaves
  // any earlier code untouched.
  s.ctx.db.transaction([&] {
    count_send(s, phone, req.remote_ip, kTooManyForPhone);
    code = put_code(s, "login", phone, std::nullopt);
  });
  deliver(s, {"sms", phone, "کد ورود شما به سوروانل: " + code});
  return http::json(json::object());
}

Response verify_otp(Service& s, const Request& req) {
  const json body = http::json_object_body(req);
  const std::string phone = valid_phone(http::required_string(body, "phone"));
  const std::string code = http::required_string(body, "code");
  const Device dev = device_of(body);
  CodeCheck check;
  TokenPair pair;
  auto& db = s.ctx.db;
  db.transaction([&] {
    check = check_code(s, "login", phone, code);
    // Returns rather than throws, so that the try counted by check_code is committed. The refusal
    // follows in throw_unless_ok.
    if (check.status != CodeStatus::Ok) return;
    const std::int64_t now = now_of(s);
    std::int64_t user_id;
    // The first correct code for an unknown phone creates the user, with no name and onboarding
    // pending, plus an organisation of their own. It shares the transaction with the code's
    // deletion, so a failure here does not use up the code.
    if (auto acc = account_by_phone(s, phone)) {
      user_id = acc->id;
    } else {
      user_id = db.query_one(
                      "INSERT INTO users (phone, display_name, needs_onboarding, created_at) VALUES (?, NULL, 1, ?) "
                      "RETURNING id",
                      {phone, now})
                    ->integer("id");
      orgs::create_owned(db, user_id, now);
    }
    // The code proved the phone: its invitations open with this first sign-in.
    team::accept_pending_invitations(s.ctx, user_id, now);
    pair = open_session(s.ctx, user_id, dev.label, dev.platform);
  });
  throw_unless_ok(check);
  return http::json(sign_in_answer(pair, phone));
}

// --- passwords ---

Response password_login(Service& s, const Request& req) {
  const json body = http::json_object_body(req);
  const std::string raw = http::required_string(body, "identifier");
  const std::string password = http::required_string(body, "password");
  const Device dev = device_of(body);
  // Passing false keeps a badly formed phone on the same path as an unknown one, so both get the
  // general bad-login answer.
  const Identifier id = resolve(s, raw, false);
  auto& db = s.ctx.db;
  const std::int64_t now = now_of(s);

  auto failures = db.query("SELECT at FROM login_failures WHERE identifier = ? AND at > ? ORDER BY at DESC LIMIT ?",
                           {id.key, now - kLoginWindow, std::int64_t{kLoginFailures}});
  // The tenth newest failure decides the wait: if it is 14 minutes old, the block ends in one
  // minute.
  if (failures.size() >= static_cast<std::size_t>(kLoginFailures))
    too_many(failures.back().integer("at") + kLoginWindow - now, kTooManyLogins);

  // Hashing runs outside any transaction: it is slow and must not hold the writer.
  bool ok = false;
  // The dummy call gives an unknown account, or one without a password, a verification step too,
  // so the answer does not come back noticeably sooner and reveal that.
  if (id.account && id.account->password_hash) ok = verify_password(*id.account->password_hash, password);
  else verify_password_dummy(password);

  if (!ok) {
    // The failure is committed before the throw below; throwing inside the transaction would undo
    // the count. It is recorded under key, whether or not an account exists.
    db.transaction([&] {
      db.exec("DELETE FROM login_failures WHERE at <= ?", {now - kLoginWindow});
      db.exec("INSERT INTO login_failures (identifier, at) VALUES (?, ?)", {id.key, now});
    });
    throw ApiError{400, kBadLogin};
  }
  TokenPair pair;
  db.transaction([&] {
    // A successful sign-in clears the count, so earlier slips do not add up towards a later block.
    // id.account is set here because ok becomes true just on the branch that tested it.
    db.exec("DELETE FROM login_failures WHERE identifier = ?", {id.key});
    // An account's phone was proven by the code that made it.
    team::accept_pending_invitations(s.ctx, id.account->id, now_of(s));
    pair = open_session(s.ctx, id.account->id, dev.label, dev.platform);
  });
  return http::json(sign_in_answer(pair, id.account->phone));
}

Response reset_request(Service& s, const Request& req) {
  const json body = http::json_object_body(req);
  const Identifier id = resolve(s, http::required_string(body, "identifier"), true);
  std::optional<notify::Message> message;
  s.ctx.db.transaction([&] {
    // The limit is counted under the identifier typed, which need not be where the message goes. A
    // phone identifier shares its count with request_otp, as both use the normalized number as
    // dest.
    count_send(s, id.key, req.remote_ip, has_at(id.key) ? kTooManyForEmail : kTooManyForPhone);
    if (!id.account) return;  // answered alike, so nobody learns which accounts exist
    const std::string code = put_code(s, "reset", std::to_string(id.account->id), std::nullopt);
    const std::string text = "کد بازیابی رمز سوروانل: " + code;
    // An account with an e-mail address gets the code there, even when the phone number was typed.
    if (id.account->email) message = notify::Message{"email", *id.account->email, text};
    else message = notify::Message{"sms", id.account->phone, text};
  });
  // Sending waits until the transaction is over, so a slow sender does not hold it open.
  if (message) deliver(s, *message);
  return http::json(json::object());
}

Response reset_confirm(Service& s, const Request& req) {
  const json body = http::json_object_body(req);
  const std::string raw = http::required_string(body, "identifier");
  const std::string code = http::required_string(body, "code");
  const std::string password = http::required_string(body, "new_password");
  const Device dev = device_of(body);
  // Checked before the code is looked at, so a password that is too short does not cost the user
  // the code.
  check_new_password(password);
  const Identifier id = resolve(s, raw, true);
  auto& db = s.ctx.db;

  CodeCheck check;
  // This transaction stands alone so that a wrong try is kept and the slow hashing below runs
  // outside any transaction. The code is already used up when the second transaction starts; if
  // that one fails, a new code is needed.
  if (id.account) db.transaction([&] { check = check_code(s, "reset", std::to_string(id.account->id), code); });
  // Also guards the uses of id.account below: without an account, check is still Dead and this
  // throws, with the same answer as for an expired code.
  throw_unless_ok(check);

  const std::string hash = hash_password(password);
  TokenPair pair;
  db.transaction([&] {
    db.exec("UPDATE users SET password_hash = ? WHERE id = ?", {hash, id.account->id});
    // Clears the failures under the identifier typed here. Those counted under the account's other
    // identifier stay until they age out.
    db.exec("DELETE FROM login_failures WHERE identifier = ?", {id.key});
    team::accept_pending_invitations(s.ctx, id.account->id, now_of(s));
    pair = open_session(s.ctx, id.account->id, dev.label, dev.platform);
  });
  return http::json(sign_in_answer(pair, id.account->phone));
}

Response password_set(Service& s, const Request& req) {
  const CurrentUser who = require_user(req, s.ctx);
  const json body = http::json_object_body(req);
  const std::string password = http::required_string(body, "new_password");
  const auto current = http::optional_string(body, "current_password");
  check_new_password(password);
  auto row = s.ctx.db.query_one("SELECT password_hash FROM users WHERE id = ?", {who.user_id});
  // An account made by a phone code has no password yet, so its first one can be set without
  // current_password. Once a hash is stored, the current password must match.
  if (auto stored = row->opt_text("password_hash")) {
    if (!current || !verify_password(*stored, *current)) throw ApiError{400, kWrongCurrent};
  }
  s.ctx.db.exec("UPDATE users SET password_hash = ? WHERE id = ?", {hash_password(password), who.user_id});
  return http::json(json::object());
}

// --- e-mail address ---

Response credentials(Service& s, const Request& req) {
  const CurrentUser who = require_user(req, s.ctx);
  auto row = s.ctx.db.query_one("SELECT email FROM users WHERE id = ?", {who.user_id});
  json out{{"email_verified", false}};
  // An address reaches the users table in email_confirm, after its code matched, so a stored
  // address is reported as verified.
  if (auto email = row->opt_text("email")) {
    out["email"] = *email;
    out["email_verified"] = true;
  }
  return http::json(out);
}

// The user's own row is left out, so they can confirm their present address again or change its
// letter case.
bool email_taken(Service& s, const std::string& email, std::int64_t user_id) {
  return s.ctx.db
      .query_one("SELECT id FROM users WHERE " + s.ctx.db.dialect().equals_nocase("email") + " AND id <> ?",
                 {email, user_id})
      .has_value();
}

Response email_request(Service& s, const Request& req) {
  const CurrentUser who = require_user(req, s.ctx);
  const json body = http::json_object_body(req);
  const std::string email = trim(http::required_string(body, "email"));
  if (!email_shape(email)) throw ApiError{400, kBadEmail};
  if (email_taken(s, email, who.user_id)) throw ApiError{409, kEmailTaken};
  std::string code;
  s.ctx.db.transaction([&] {
    count_send(s, ascii_lower(email), req.remote_ip, kTooManyForEmail);
    // The subject is the user, not the address, so asking for a second address replaces the code
    // of the first. The address travels as target, and email_confirm stores that one rather than
    // trusting a new value from the client.
    code = put_code(s, "email", std::to_string(who.user_id), email);
  });
  deliver(s, {"email", email, "کد تأیید ایمیل شما در سوروانل: " + code});
  return http::json(json::object());
}

Response email_confirm(Service& s, const Request& req) {
  const CurrentUser who = require_user(req, s.ctx);
  const json body = http::json_object_body(req);
  const std::string code = http::required_string(body, "code");
  CodeCheck check;
  bool taken = false;
  try {
    s.ctx.db.transaction([&] {
      check = check_code(s, "email", std::to_string(who.user_id), code);
      if (check.status != CodeStatus::Ok || !check.target) return;
      // Asked again because another account may have taken the address since the code was sent.
      taken = email_taken(s, *check.target, who.user_id);
      if (!taken) s.ctx.db.exec("UPDATE users SET email = ? WHERE id = ?", {*check.target, who.user_id});
    });
  } catch (const store::ConstraintError&) {
    taken = true;
  }
  throw_unless_ok(check);
  if (taken || !check.target) throw ApiError{409, kEmailTaken};
  return http::json(json{{"email", *check.target}, {"email_verified", true}});
}

// --- the signed-in user ---

Response get_me(Service& s, const Request& req) { return http::json(me_json(require_signed_in(req, s.ctx))); }

Response patch_me(Service& s, const Request& req) {
  const CurrentUser who = require_user(req, s.ctx);
  const json body = http::json_object_body(req);
  // A missing key leaves the name as it is, while a key whose value is absent or blank after
  // trimming stores NULL and clears it.
  if (http::has_key(body, "display_name")) {
    store::Value name = nullptr;
    if (auto given = http::optional_string(body, "display_name")) {
      std::string t = trim(*given);
      if (utf8_length(t) > kMaxDisplayName) throw ApiError{400, kNameTooLong};
      if (!t.empty()) name = std::move(t);
    }
    s.ctx.db.exec("UPDATE users SET display_name = ? WHERE id = ?", {name, who.user_id});
  }
  return http::json(me_json(s, who.user_id, who.session_id));
}

Response onboarding_done(Service& s, const Request& req) {
  const CurrentUser who = require_user(req, s.ctx);
  s.ctx.db.exec("UPDATE users SET needs_onboarding = 0 WHERE id = ?", {who.user_id});
  return http::json(me_json(s, who.user_id, who.session_id));
}

// --- sessions ---

Response list_sessions(Service& s, const Request& req) {
  const CurrentUser who = require_user(req, s.ctx);
  // Sessions that are revoked or past their expiry are left out. The id breaks ties, so sessions
  // last used in the same millisecond keep a steady order.
  auto rows = s.ctx.db.query(
      "SELECT id, device_label, platform, created_at, last_used_at FROM sessions "
      "WHERE user_id = ? AND revoked_at IS NULL AND expires_at > ? ORDER BY last_used_at DESC, id DESC",
      {who.user_id, now_of(s)});
  json list = json::array();
  for (const auto& r : rows) {
    json item{{"id", std::to_string(r.integer("id"))},
              {"device_label", r.text("device_label")},
              {"created_at", iso_utc(r.integer("created_at"))},
              {"last_used_at", iso_utc(r.integer("last_used_at"))},
              {"current", r.integer("id") == who.session_id}};
    // The key is left out when no platform was recorded, rather than sent as null.
    if (auto p = r.opt_text("platform")) item["platform"] = *p;
    list.push_back(std::move(item));
  }
  return http::json(json{{"sessions", std::move(list)}});
}

Response delete_session(Service& s, const Request& req) {
  const CurrentUser who = require_user(req, s.ctx);
  const std::string& id = req.param("sessionId");
  if (!all_digits(id)) throw ApiError{404, kNoSession};
  // The user_id condition makes another user's session look like one that does not exist: both
  // give the same 404.
  auto row = s.ctx.db.query_one("SELECT id FROM sessions WHERE id = ? AND user_id = ?",
                                {static_cast<std::int64_t>(std::stoll(id)), who.user_id});
  if (!row) throw ApiError{404, kNoSession};
  revoke_session(s.ctx, row->integer("id"));
  return http::json(json::object());
}

Response logout_all(Service& s, const Request& req) {
  const CurrentUser who = require_user(req, s.ctx);
  // The session making the call is revoked as well. One transaction means that either all of the
  // user's sessions end or none do.
  s.ctx.db.transaction([&] {
    for (const auto& r : s.ctx.db.query("SELECT id FROM sessions WHERE user_id = ? AND revoked_at IS NULL",
                                        {who.user_id}))
      revoke_session(s.ctx, r.integer("id"));
  });
  return http::json(json::object());
}

// --- refresh and sign-out by refresh token ---

Response refresh(Service& s, const Request& req) {
  const json body = http::json_object_body(req);
  const auto token = http::optional_string(body, "refresh_token");
  if (!token || token->empty()) throw ApiError{401, kExpired};
  const std::string hash = token_hash(*token);
  auto& db = s.ctx.db;
  const std::int64_t grace = static_cast<std::int64_t>(s.ctx.settings.refresh_grace.count()) * kSecond;
  bool live = false;
  TokenPair pair;
  db.transaction([&] {
    const std::int64_t now = now_of(s);
    auto row = db.query_one(
        "SELECT r.session_id, r.expires_at, r.replaced_at, s.revoked_at FROM refresh_tokens r "
        "JOIN sessions s ON s.id = r.session_id WHERE r.hash = ?",
        {hash});
    if (!row || !row->is_null("revoked_at") || row->integer("expires_at") <= now) return;
    const std::int64_t session = row->integer("session_id");
    // The stamp from the first use is not renewed, so the grace period runs from there. With a
    // grace of 30 seconds, a repeat after 29 seconds gets another pair, and one after 30 ends the
    // session.
    if (auto replaced = row->opt_integer("replaced_at")) {
      // Two tabs may present the same token at once; only a late replay counts as theft.
      if (now - *replaced >= grace) {
        revoke_session(s.ctx, session);
        // Returns normally so that the revocation is committed; live stays false and the 401 is
        // thrown outside.
        return;
      }
    } else {
      db.exec("UPDATE refresh_tokens SET replaced_at = ? WHERE hash = ?", {now, hash});
    }
    db.exec("DELETE FROM refresh_tokens WHERE session_id = ? AND expires_at <= ?", {session, now});
    pair = issue_tokens(s.ctx, session);
    live = true;
  });
  if (!live) throw ApiError{401, kExpired};
  return http::json(json{{"token", pair.token}, {"refresh_token", pair.refresh_token}});
}

// Works without an access token, so a client whose access token has run out can still sign out. An
// unknown token gets the same empty answer, which makes repeating the call harmless.
Response logout(Service& s, const Request& req) {
  const json body = http::json_object_body(req);
  if (auto token = http::optional_string(body, "refresh_token"); token && !token->empty()) {
    if (auto row = s.ctx.db.query_one("SELECT session_id FROM refresh_tokens WHERE hash = ?", {token_hash(*token)}))
      revoke_session(s.ctx, row->integer("session_id"));
  }
  return http::json(json::object());
}

}  // namespace

void register_routes(http::Router& router, AppContext& ctx) {
  // The key is fetched once, at registration, so the database must be ready to serve it by then.
  // Each route's lambda holds a copy of the shared_ptr, which keeps the Service alive as long as
  // the router keeps the routes.
  auto s = std::make_shared<Service>(Service{ctx, store::server_key(ctx.db, "one-time-codes")});
  auto add = [&](const char* method, const char* path, Response (*fn)(Service&, const Request&)) {
    router.add(method, std::string("/api/v1/auth") + path, [s, fn](const Request& req) { return fn(*s, req); });
  };
  add("POST", "/request-otp", request_otp);
  add("POST", "/verify-otp", verify_otp);
  add("POST", "/password/login", password_login);
  add("POST", "/password/reset/request", reset_request);
  add("POST", "/password/reset/confirm", reset_confirm);
  add("POST", "/password/set", password_set);
  add("GET", "/credentials", credentials);
  add("POST", "/email/verify/request", email_request);
  add("POST", "/email/verify/confirm", email_confirm);
  add("POST", "/me/onboarding-done", onboarding_done);
  add("GET", "/me", get_me);
  add("PATCH", "/me", patch_me);
  add("GET", "/sessions", list_sessions);
  add("DELETE", "/sessions/{sessionId}", delete_session);
  add("POST", "/logout-all", logout_all);
  add("POST", "/refresh", refresh);
  add("POST", "/logout", logout);
}

}  // namespace sv::auth
