/*
 * Lets managers invite people to a project by phone number and turns those invitations into
 * memberships. An invitation is stored as pending with a random code, which is sent by SMS after
 * the commit; it can be renewed, revoked or accepted. Acceptance has two entrances, one taking the
 * pending invitations of a user's phone and one taking a typed code, and both go through the same
 * helper, which writes the membership, the organisation link, the audit entry and the notice to
 * the inviter. Expiry is never stored as a status: it is worked out from expires_at wherever it
 * matters.
 */
#include "team/invitations.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "audit/recorder.hpp"
#include "auth/current_user.hpp"
#include "auth/text.hpp"
#include "notifications/notifications.hpp"
#include "notify/sender.hpp"
#include "orgs/orgs.hpp"
#include "projects/access.hpp"
#include "projects/roles.hpp"
#include "store/database.hpp"
#include "team/members.hpp"

namespace sv::team {

namespace {

using http::ApiError;
using http::Request;
using http::Response;
using nlohmann::json;

constexpr const char* kBadPhone = auth::kInvalidPhone;
constexpr const char* kBadRole = projects::kUnknownRole;
constexpr const char* kNameTooLong = auth::kDisplayNameTooLong;
constexpr const char* kNotFound = "دعوت پیدا نشد";
constexpr const char* kAlreadyAccepted = "این دعوت پذیرفته شده و دیگر لغو نمی‌شود";
constexpr const char* kNoCode = "کد دعوت را وارد کنید";
constexpr const char* kTooManyTries = "تلاش ناموفق برای کد دعوت زیاد بود؛ یک ساعت دیگر دوباره تلاش کنید";

constexpr std::int64_t kHourMs = 3600 * 1000;
// Bounds on a typed code after normalising. Anything outside 8 to 12 characters is never looked
// up, but still counts as a failed try.
constexpr std::size_t kMinCode = 8;
constexpr std::size_t kMaxCode = 12;
constexpr std::size_t kMaxDisplayName = 80;
// 26 letters and 10 digits, the same characters normalize_invitation_code keeps. A character added
// here but not there would make codes that cannot be redeemed.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Eighteen digits at most, because the largest 64-bit value has nineteen: 999999999999999999 still
// fits, so std::stoll cannot overflow on an id that passes. Signs, spaces and empty text are
// refused.
bool decimal_id(const std::string& s) {
  return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A role key with no template gives an empty title instead of failing, so one such row does not
// break the whole list.
std::string role_title(const std::string& key) {
  const projects::RoleTemplate* role = projects::find_role(key);
  return role ? std::string(role->title) : std::string();
}

std::string sms_text(const std::string& project_name, const std::string& code) {
  return "شما به پروژهٔ «" + project_name + "» در سوروانل دعوت شده‌اید. کد دعوت: " + code;
}

// Rounds up to whole seconds, so the client does not come back too early: 1500 ms gives 2. The
// minimum of 1 avoids a "Retry-After: 0".
[[noreturn]] void too_many(std::int64_t wait_ms) {
  const std::int64_t seconds = std::max<std::int64_t>(1, (wait_ms + 999) / 1000);
  throw ApiError{429, kTooManyTries, {{"Retry-After", std::to_string(seconds)}}};
}

}  // namespace

std::string new_invitation_code() {
  // sodium_init may be called repeatedly; it returns a negative value only on failure, so calling
  // it for each code is fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::string code(kCodeLength, 'A');
  // sizeof counts the closing NUL, so the minus one leaves 36 choices, indexes 0 to 35.
  // randombytes_uniform spreads them evenly, which a plain remainder of a random number would not.
  for (char& c : code) c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return code;
}

// Uppercases ASCII letters and drops everything that is not a letter or digit, so "ab12-cd34" and
// "AB12 CD34" both become "AB12CD34". The result may be empty, and the caller checks the length.
std::string normalize_invitation_code(std::string_view typed) {
  std::string out;
  for (char ch : auth::ascii_digits(typed)) {
    if (ch >= 'a' && ch <= 'z') out += static_cast<char>(ch - 'a' + 'A');
    else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) out += ch;
  }
  return out;
}

Response list_invitations(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const projects::Membership m = projects::require_member(ctx, who, req.param("projectId"), "member.read");
  // A code lets its holder join with the invitation's role: only managers see it.
  const bool manager = m.has("member.manage");
  const std::int64_t now = ctx.clock.now_ms();
  auto rows = ctx.db.query(
      "SELECT id, phone, role_key, code, status, expires_at FROM invitations WHERE project_id = ? ORDER BY id DESC",
      {m.project_id});
  json list = json::array();
  for (const auto& r : rows) {
    std::string status = r.text("status");
    // The row itself stays 'pending' after its time runs out; only the answer says "expired".
    // Accepting uses the opposite test, expires_at > now, so the two agree at the exact
    // millisecond.
    if (status == "pending" && r.integer("expires_at") <= now) status = "expired";
    json j{{"id", std::to_string(r.integer("id"))},
           {"phone", r.text("phone")},
           {"role_key", r.text("role_key")},
           {"role_title", role_title(r.text("role_key"))},
           {"expires_at", iso_utc(r.integer("expires_at"))},
           {"status", status}};
    if (manager) j["code"] = r.text("code");
    list.push_back(std::move(j));
  }
  return http::json(list);
}

Response invite(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const projects::Membership m = projects::require_member(ctx, who, req.param("projectId"), "member.manage");
  const json body = http::json_object_body(req);

  // Normalised before it is checked and stored, because the search for a pending invitation and
  // the later match with the user's phone both compare the text exactly.
  const std::string phone = auth::normalize_phone(http::required_string(body, "phone"));
  if (!auth::is_valid_mobile(phone)) throw ApiError{400, kBadPhone};
  const std::string role_key = auth::trim(http::required_string(body, "role_key"));
  if (!projects::find_role(role_key)) throw ApiError{400, kBadRole};
  // The return value is not used, so a refusal has to arrive as an exception. It runs before the
  // transaction, so a refused role writes nothing and sends no SMS.
  require_assignable(ctx, m, role_key);
  std::optional<std::string> display_name;
  if (auto given = http::optional_string(body, "display_name")) {
    std::string name = auth::trim(*given);
    if (auth::utf8_length(name) > kMaxDisplayName) throw ApiError{400, kNameTooLong};
    // A blank name counts as not given. It is then bound as NULL, and a renewal keeps the name
    // stored earlier instead of wiping it.
    if (!name.empty()) display_name = std::move(name);
  }
  store::Value name_value = nullptr;
  if (display_name) name_value = *display_name;

  // Declared outside the lambda because the SMS and the answer need them after the commit.
  std::string code, project_name;
  bool renewed = false;
  ctx.db.transaction([&] {
    const std::int64_t now = ctx.clock.now_ms();
    const std::int64_t expires = now + kInvitationLifetimeMs;
    project_name = ctx.db.query_one("SELECT name FROM projects WHERE id = ?", {m.project_id})->text("name");
    // Does not look at expires_at, so an invitation that has run out but was not revoked is found
    // too and revived with its old code. Accepted and revoked ones are not matched and lead to a
    // new row.
    auto pending = ctx.db.query_one(
        "SELECT id, code, role_key, expires_at FROM invitations WHERE project_id = ? AND phone = ? AND status = 'pending'",
        {m.project_id, phone});
    if (pending) {
      // Sending again renews the same invitation: the code already sent stays valid.
      renewed = true;
      code = pending->text("code");
      const std::int64_t id = pending->integer("id");
      ctx.db.exec(
          "UPDATE invitations SET role_key = ?, display_name = COALESCE(?, display_name), invited_by = ?, "
          "expires_at = ? WHERE id = ?",
          {role_key, name_value, who.user_id, expires, id});
      // pending was read before the update, so the entry holds the old role and expiry beside the
      // new ones.
      ctx.recorder.record({m.project_id, who.user_id, "invitation.resend", "invitation", std::to_string(id),
                           json{{"role_key", pending->text("role_key")},
                                {"expires_at", iso_utc(pending->integer("expires_at"))}},
                           json{{"role_key", role_key}, {"expires_at", iso_utc(expires)}}},
                          now);
      return;
    }
    std::int64_t id = 0;
    // Each pass draws a fresh code, and an empty result means it was taken. Attempts run from 0 to
    // 4, so the fifth clash throws, which keeps the loop from running forever.
    for (int attempt = 0;; ++attempt) {
      code = new_invitation_code();
      // A taken code inserts nothing (a failed statement would end a PostgreSQL transaction).
      auto row = ctx.db.query_one(
          "INSERT INTO invitations (project_id, phone, display_name, role_key, code, status, invited_by, "
          "created_at, expires_at) VALUES (?, ?, ?, ?, ?, 'pending', ?, ?, ?) ON CONFLICT (code) DO NOTHING "
          "RETURNING id",
          {m.project_id, phone, name_value, role_key, code, who.user_id, now, expires});
      if (row) {
        id = row->integer("id");
        break;
      }
      if (attempt >= 4) throw std::runtime_error("five invitation codes in a row were taken");
    }
    json created{{"phone", phone}, {"role_key", role_key}, {"expires_at", iso_utc(expires)}};
    if (display_name) created["display_name"] = *display_name;
    ctx.recorder.record(
        {m.project_id, who.user_id, "invitation.create", "invitation", std::to_string(id), nullptr, created}, now);
  });

  // Sent after the commit: a slow gateway must not hold the writer, and a failed send
  // leaves the invitation in place, its code shown to the manager.
  bool sms_sent = true;
  try {
    ctx.sender.send({"sms", phone, sms_text(project_name, code)});
  } catch (const std::exception&) {
    sms_sent = false;
  }
  // A failed SMS is not an error for the caller: the status is still 200 for a renewal or 201 for
  // a new invitation, and sms_sent says whether the code has to be passed on by other means.
  return http::json(json{{"sms_sent", sms_sent}, {"code", code}}, renewed ? 200 : 201);
}

Response revoke_invitation(AppContext& ctx, const Request& req) {
  const auth::CurrentUser who = auth::require_user(req, ctx);
  const projects::Membership m = projects::require_member(ctx, who, req.param("projectId"), "member.manage");
  const std::string& raw = req.param("invitationId");
  // A malformed id answers like an unknown one, and the check must stay ahead of std::stoll, which
  // throws on text that is no number.
  if (!decimal_id(raw)) throw ApiError{404, kNotFound};
  const std::int64_t id = std::stoll(raw);
  ctx.db.transaction([&] {
    auto row = ctx.db.query_one("SELECT status FROM invitations WHERE id = ? AND project_id = ?", {id, m.project_id});
    if (!row) throw ApiError{404, kNotFound};
    const std::string status = row->text("status");
    if (status == "accepted") throw ApiError{409, kAlreadyAccepted};
    // Repeating a revoke succeeds without changing revoked_at or adding an audit entry. An expired
    // invitation is still 'pending' in the table, so it passes this point and is revoked normally.
    if (status != "pending") return;  // revoked already
    const std::int64_t now = ctx.clock.now_ms();
    ctx.db.exec("UPDATE invitations SET status = 'revoked', revoked_at = ? WHERE id = ?", {now, id});
    ctx.recorder.record({m.project_id, who.user_id, "invitation.revoke", "invitation", std::to_string(id),
                         json{{"status", "pending"}}, json{{"status", "revoked"}}},
                        now);
  });
  return http::json(json::object());
}

namespace {

// Ends with a space so that callers can append their WHERE clause. accept and joined read these
// columns by name, including the project_name alias.
constexpr const char* kInvitationColumns =
    "SELECT i.id, i.project_id, i.display_name, i.role_key, i.invited_by, p.name AS project_name, p.org_id "
    "FROM invitations i JOIN projects p ON p.id = i.project_id ";

// Shared by a fresh acceptance and by a code the user has already redeemed, so the client handles
// both alike.
json joined(std::int64_t project, const std::string& project_name) {
  return json{{"project_name", project_name}, {"link", "/p/" + std::to_string(project)}};
}

// Accepts one pending invitation row (of kInvitationColumns) for the user: membership,
// the organisation, the activity log and the inviter's notification. Inside a transaction.
json accept(AppContext& ctx, const store::Row& inv, std::int64_t user, const std::string& phone,
            const std::optional<std::string>& user_name, std::int64_t now) {
  auto& db = ctx.db;
  const std::int64_t id = inv.integer("id");
  const std::int64_t project = inv.integer("project_id");
  const std::string role_key = inv.text("role_key");
  const std::string project_name = inv.text("project_name");
  store::Value name_value = nullptr;
  if (auto n = inv.opt_text("display_name")) name_value = *n;

  // Matches on the id alone and does not test the status again, so the caller must have selected
  // the row as pending and unexpired in the same transaction.
  db.exec("UPDATE invitations SET status = 'accepted', accepted_by = ?, accepted_at = ? WHERE id = ?",
          {user, now, id});
  // An existing member (inactive, or active with another role) keeps its one row.
  db.exec(
      "INSERT INTO project_members (project_id, user_id, display_name, role_key, status, created_at) "
      "VALUES (?, ?, ?, ?, 'active', ?) "
      "ON CONFLICT (project_id, user_id) DO UPDATE SET role_key = excluded.role_key, status = 'active', "
      "display_name = COALESCE(project_members.display_name, excluded.display_name)",
      {project, user, name_value, role_key, now});
  // Project membership comes with membership of the organisation that owns the project, taken from
  // the joined project row.
  orgs::ensure_member(db, inv.integer("org_id"), user, now);
  ctx.recorder.record({project, user, "invitation.accept", "invitation", std::to_string(id),
                       json{{"status", "pending"}},
                       json{{"status", "accepted"}, {"user_id", std::to_string(user)}, {"role_key", role_key}}},
                      now);

  const std::int64_t inviter = inv.integer("invited_by");
  if (inviter != user) {
    // The name in the notice is the one given in the invitation, then the user's own display name,
    // then the phone number, so the text is never left without a subject.
    std::string who_joined = inv.opt_text("display_name").value_or("");
    if (who_joined.empty() && user_name) who_joined = auth::trim(*user_name);
    if (who_joined.empty()) who_joined = phone;
    notifications::notify(ctx, inviter, "دعوت شما پذیرفته شد", who_joined + " به پروژهٔ «" + project_name + "» پیوست",
                          "/p/" + std::to_string(project) + "/team");
  }
  return joined(project, project_name);
}

}  // namespace

// Opens no transaction of its own, though accept expects one, so the caller must already be inside
// it. An unknown user or a phone with no open invitations gives an empty array.
json accept_pending_invitations(AppContext& ctx, std::int64_t user_id, std::int64_t now_ms) {
  auto& db = ctx.db;
  auto user = db.query_one("SELECT phone, display_name FROM users WHERE id = ?", {user_id});
  json answer = json::array();
  if (!user) return answer;
  const std::string phone = user->text("phone");
  const auto name = user->opt_text("display_name");
  auto rows = db.query(std::string(kInvitationColumns) +
                           "WHERE i.phone = ? AND i.status = 'pending' AND i.expires_at > ? ORDER BY i.id",
                       {phone, now_ms});
  for (const auto& inv : rows) answer.push_back(accept(ctx, inv, user_id, phone, name, now_ms));
  return answer;
}

Response redeem_invitation(AppContext& ctx, const Request& req) {
  const auth::SignedIn me = auth::require_signed_in(req, ctx);
  const json body = http::json_object_body(req);
  std::optional<std::string> given = http::optional_string(body, "code");
  if (!given) given = http::optional_string(body, "token");  // a link's code
  // A missing code is a 400 and is not counted as a failed try, since the failure table is touched
  // only further down.
  if (!given) throw ApiError{400, kNoCode};
  const std::string code = normalize_invitation_code(*given);

  json answer = json::array();
  std::optional<std::int64_t> wait_ms;
  ctx.db.transaction([&] {
    auto& db = ctx.db;
    const std::int64_t now = ctx.clock.now_ms();
    const std::int64_t user = me.who.user_id;
    const bool well_formed = code.size() >= kMinCode && code.size() <= kMaxCode;
    // Sign-in accepts the phone's invitations, so the link opened before it finds its
    // invitation accepted already: it still leads into the project, and is no failed try.
    if (well_formed) {
      // Runs before the failure count, so a user who has reached the limit can still open a link
      // already accepted. It matches accepted_by, so another user's redeemed code does not get in
      // this way.
      if (auto done = db.query_one(std::string(kInvitationColumns) +
                                       "WHERE i.code = ? AND i.status = 'accepted' AND i.accepted_by = ?",
                                   {code, user})) {
        answer.push_back(joined(done->integer("project_id"), done->text("project_name")));
        return;
      }
    }
    // Takes the newest failures of the past hour, up to the limit. When the list is full, its last
    // row is the oldest of them, and a try is possible again once that one is an hour old: if it
    // happened 50 minutes ago, the wait is 600000 ms, sent as 600 seconds.
    auto failures = db.query(
        "SELECT at FROM invitation_failures WHERE user_id = ? AND at > ? ORDER BY at DESC LIMIT ?",
        {user, now - kHourMs, std::int64_t{kRedeemFailuresPerHour}});
    if (failures.size() >= static_cast<std::size_t>(kRedeemFailuresPerHour)) {
      wait_ms = failures.back().integer("at") + kHourMs - now;
      return;
    }

    // Unknown, used, revoked, expired and someone else's codes all answer the same.
    std::optional<store::Row> inv;
    // The phone must match too, so knowing a code is not enough to use an invitation sent to
    // another number.
    if (well_formed)
      inv = db.query_one(std::string(kInvitationColumns) +
                             "WHERE i.code = ? AND i.status = 'pending' AND i.expires_at > ? AND i.phone = ?",
                         {code, now, me.phone});
    if (!inv) {
      // Rows an hour old no longer count for anyone, so each failed try also clears them for all
      // users and keeps the table small.
      db.exec("DELETE FROM invitation_failures WHERE at <= ?", {now - kHourMs});
      db.exec("INSERT INTO invitation_failures (user_id, at) VALUES (?, ?)", {user, now});
      // Returns instead of throwing, so the failure just recorded is committed; the client sees an
      // empty array.
      return;
    }
    answer.push_back(accept(ctx, *inv, user, me.phone, me.display_name, now));
  });
  // Thrown only after the transaction has ended; wait_ms carries the refusal out of the lambda.
  if (wait_ms) too_many(*wait_ms);
  return http::json(answer);
}

}  // namespace sv::team
