/*
 * Checks and normalizes synced records, with a validator for each of several entity kinds and a
 * looser fallback. A validator edits the JSON object in place and returns nothing to accept it or
 * a Persian message to refuse it. The entity validators first drop unknown fields, then run shared
 * field helpers that trim, default or refuse values, and finally set what the server decides from
 * the stored record, the database or the clock. CheckContext carries these; its before pointer is
 * null on a create. Numbers drawn from a counter come last, after the checks that can refuse. A
 * refused object may already be partly changed.
 */
#include "sync/validators.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <initializer_list>

#include <fmt/format.h>

#include "app/context.hpp"
#include "auth/text.hpp"
#include "objects/object_store.hpp"
#include "sitelog/local_time.hpp"
#include "sitelog/warehouse_coding.hpp"
#include "store/database.hpp"
#include "safety/checklist_library.hpp"
#include "safety/ncr.hpp"
#include "sitelog/daily_report.hpp"
#include "sync/store.hpp"

namespace sv::sync {

namespace {

using nlohmann::json;
using Error = std::optional<std::string>;

// Counted in code points, and applied to each text value separately, not to their total.
constexpr std::size_t kMaxDefaultText = 10000;
// Counts the top-level members of a record only; what nested objects hold is not added in.
constexpr std::size_t kMaxDefaultKeys = 200;
// Rials: sums of a whole project's petty cash stay far inside 64 bits.
constexpr std::uint64_t kMaxRial = 1'000'000'000'000'000;

// Wraps a field's label in guillemets, so that messages built by the helpers name the field the
// same way.
std::string quoted(std::string_view label) {
  std::string s = "«";
  s += label;
  s += "»";
  return s;
}

// Takes the bare label and quotes it itself; passing an already quoted label would double the
// marks.
Error missing(std::string_view label) { return quoted(label) + " لازم است"; }

// Keeps the entity's own fields; anything else a client sends is not stored.
void keep_only(json& f, std::initializer_list<std::string_view> keys) {
  // Without this test get_ptr below would return null for a non-object, and dereferencing it would
  // be undefined.
  if (!f.is_object()) return;  // records are objects; nothing to keep otherwise
  auto& members = *f.get_ptr<json::object_t*>();
  for (auto it = members.begin(); it != members.end();) {
    bool known = false;
    for (std::string_view k : keys) known = known || it->first == k;
    // Erasing invalidates the iterator to the erased member, so the loop header has no increment
    // and the step is taken here, from erase's return value or by std::next.
    it = known ? std::next(it) : members.erase(it);
  }
}

// True when the first and the last code point of v are surely not white space, so that
// trimming leaves v as it is: ASCII other than space and controls, or two-byte letters
// other than U+00A0 (the only space among them).
bool plainly_trimmed(std::string_view v) {
  // False means "not sure", and text_field then goes through auth::trim. An empty text takes that
  // slower path too, so a true result also promises at least one character.
  if (v.empty()) return false;
  // Leads 0xC2 to 0xDF start two-byte sequences, which cover the Persian letters: «علی» begins
  // with D8 B9 and ends with DB 8C, so both ends are solid. Three- and four-byte characters are
  // not judged here and give false, as some of them are spaces.
  auto solid = [](unsigned char lead, unsigned char next) {
    if (lead < 0x80) return lead > 0x20;
    return lead >= 0xC2 && lead <= 0xDF && (next & 0xC0) == 0x80 && !(lead == 0xC2 && next == 0xA0);
  };
  const auto* b = reinterpret_cast<const unsigned char*>(v.data());
  const std::size_t n = v.size();
  const bool head = b[0] < 0x80 ? solid(b[0], 0) : n >= 2 && solid(b[0], b[1]);
  // The last byte of a multi-byte character is a continuation byte, so its lead is looked for one
  // byte earlier. In a three-byte character that earlier byte is a continuation too, below 0xC2,
  // and solid says false. The n >= 2 test keeps n - 2 from wrapping.
  const bool tail = b[n - 1] < 0x80 ? solid(b[n - 1], 0) : n >= 2 && solid(b[n - 2], b[n - 1]);
  return head && tail;
}

// Checks a text and stores it trimmed. An optional field that is absent or null stays as it is,
// and an optional blank one becomes an empty text, not null; code_field adds that last step for
// codes. A required one must have something left after trimming.
Error text_field(json& f, const char* key, std::string_view label, std::size_t max, bool required) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return required ? missing(label) : Error{};
  if (!it->is_string()) return quoted(label) + " باید متن باشد";
  std::string& held = it->get_ref<std::string&>();
  // Most texts need no trimming; a code point takes at least a byte, so a text of at most
  // max bytes is within max code points.
  const bool trimmed = plainly_trimmed(held);
  // When no trimming is needed v stays empty and t refers to the text inside the record, which
  // saves a copy. Read t, not v, below this point.
  std::string v = trimmed ? std::string() : auth::trim(held);
  const std::string& t = trimmed ? held : v;
  if (required && t.empty()) return missing(label);
  // The byte count is compared first because it is free. With max 120, a text of 100 two-byte
  // letters has 200 bytes, so it is counted and then accepted at 100 code points.
  if (t.size() > max && auth::utf8_length(t) > max)
    return quoted(label) + " حداکثر " + persian_number(static_cast<std::int64_t>(max)) + " نویسه باشد";
  // Written back only after the checks, so a refused text is left as it was sent. The move empties
  // v, which t may refer to, so neither is used afterwards.
  if (!trimmed) held = std::move(v);
  return {};
}

// A boolean; a record created without it takes fallback.
Error bool_field(json& f, const char* key, std::string_view label, bool fallback, bool creating) {
  // On an update an absent flag stays absent and no fallback is written. A null is refused here,
  // unlike in optional_flag, because null is not a boolean.
  auto it = f.find(key);
  if (it == f.end()) {
    if (creating) f[key] = fallback;
    return {};
  }
  if (!it->is_boolean()) return quoted(label) + " باید درست یا نادرست باشد";
  return {};
}

// Optional hours: absent or null passes, and so does zero. Unlike quantity_field, a number written
// as text is refused.
Error hours_field(json& f, const char* key, std::string_view label) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return {};
  // No upper bound: a change refused on push leaves the outbox, and an entry typed offline would be lost.
  if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0)
    return quoted(label) + " باید عددی از ۰ به بالا باشد";
  return {};
}

// The day is required: absent and null are both refused, and an empty text fails the format check.
// Use day_or_default or optional_day where a day may be left out.
Error day_field(json& f, const char* key, std::string_view label) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return missing(label);
  if (!it->is_string() || !is_iso_day(it->get_ref<const std::string&>()))
    return quoted(label) + " باید روزی به شکل YYYY-MM-DD باشد";
  return {};
}

// Reads exactly n ASCII digits from pos and returns false when the text ends sooner. The value in
// out can be relied on only after a true result, since a failure may leave it partly built. The
// callers read at most four digits, so the int cannot overflow.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Gregorian calendar check, limited to the years 1900 to 2100. Both end years divide by 100 but
// not by 400, so neither is a leap year: 2000-02-29 passes, 2100-02-29 does not. The month is
// tested before it is used as an index into kDays.
bool real_day(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1900 || y > 2100 || m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Every text anywhere in value is at most max code points.
bool texts_within(const json& value, std::size_t max) {
  if (value.is_string()) return auth::utf8_length(value.get_ref<const std::string&>()) <= max;
  // Iterating a JSON object this way visits its member values, so nested objects and arrays are
  // searched alike. Numbers, booleans and null pass by falling through to the end.
  if (value.is_structured())
    for (const auto& item : value)
      if (!texts_within(item, max)) return false;
  return true;
}

// A number from 0 up, or absent; required says whether absent is allowed.
Error quantity_field(json& f, const char* key, std::string_view label, bool required,
                     std::string_view missing_text = {}) {
  auto it = f.find(key);
  // The missing_text argument lets a caller replace the generic "is required" message with its own
  // wording; it matters only when required is true.
  if (it == f.end() || it->is_null()) {
    if (!required) return {};
    return missing_text.empty() ? missing(label) : Error{std::string(missing_text)};
  }
  // A number written as text (an older client's) is taken as the number.
  if (it->is_string()) {
    const std::string& t = it->get_ref<const std::string&>();
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be consumed: "12.5" becomes the number 12.5, while "12 kg" stops at the
    // space, stays a text and is refused below. The reference t points into the very value that is
    // overwritten here, so it must not be read after the assignment.
    if (ec == std::errc{} && end == t.data() + t.size() && !t.empty()) *it = v;
  }
  // Zero is accepted. The finiteness test also catches a text such as "inf", which from_chars can
  // parse into a double.
  if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0)
    return quoted(label) + " باید عددی از ۰ به بالا باشد";
  return {};
}

// A day that may be absent: kept when valid, refused when malformed, fallback (or null)
// when absent.
Error day_or_default(json& f, const char* key, std::string_view label, const std::string& fallback = {}) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) {
    // An empty fallback stands for "no default", in which case the field is still written, as
    // null. After a successful return the key is therefore present in the record.
    if (fallback.empty())
      f[key] = nullptr;
    else
      f[key] = fallback;
    return {};
  }
  if (!it->is_string() || !is_iso_day(it->get_ref<const std::string&>()))
    return quoted(label) + " باید روزی به شکل YYYY-MM-DD باشد";
  return {};
}

// A code of one of our lists, or cleared (null). Codes are kept as sent: a list of a
// later version may know more of them than this one.
Error code_field(json& f, const char* key, std::string_view label) {
  // Unlike the overload further down that takes a list of codes, this one checks only type and
  // length, at most 60 code points. Trimming happens first, so a code made of spaces also ends up
  // as null.
  if (auto e = text_field(f, key, label, 60, false)) return e;
  auto it = f.find(key);
  if (it != f.end() && it->is_string() && it->get_ref<const std::string&>().empty()) *it = nullptr;
  return {};
}

// Leaves three states apart: true, false and not answered. Use bool_field where a new record needs
// a definite value.
Error optional_flag(json& f, const char* key, std::string_view label) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return {};
  if (!it->is_boolean()) return quoted(label) + " باید درست یا نادرست باشد";
  return {};
}

// A server field: the stored value when there is one, never the client's.
void keep_stored(json& f, const CheckContext& ctx, const char* key) {
  if (ctx.before && ctx.before->contains(key))
    f[key] = ctx.before->at(key);
  else
    f.erase(key);
}

// The project's next register code, from its counter row; the uses table's key is the
// backstop should two writers ever take the same number.
std::int64_t next_item_code(store::Database& db, std::int64_t project_id) {
  // Incrementing and reading happen in one statement, so no other writer can come between them. A
  // project's first call inserts the row and returns 1; the next one hits the conflict branch and
  // returns 2. Either branch returns a row, which is why the result is dereferenced directly.
  const std::int64_t code =
      db.query_one(
            "INSERT INTO warehouse_item_codes (project_id, last_code) VALUES (?, 1) "
            "ON CONFLICT (project_id) DO UPDATE SET last_code = warehouse_item_codes.last_code + 1 "
            "RETURNING last_code",
            {project_id})
          ->integer("last_code");
  // Records the code as used in the same call that hands it out, so codes must be taken through
  // this function and not from the counter alone.
  db.exec("INSERT INTO warehouse_item_code_uses (project_id, code) VALUES (?, ?)", {project_id, code});
  return code;
}

}  // namespace

bool is_iso_day(std::string_view t) {
  int y, m, d;
  // The length is fixed at ten, so a single-digit month needs its zero: 2024-3-05 is refused. The
  // && chain also fixes the order: y, m and d are filled before real_day reads them. Days of this
  // form sort by date when compared as texts, which validate_ppe_issue relies on.
  return t.size() == 10 && t[4] == '-' && t[7] == '-' && digits(t, 0, 4, y) && digits(t, 5, 2, m) &&
         digits(t, 8, 2, d) && real_day(y, m, d);
}

// Turns an ISO timestamp with a zone into UTC with exactly three decimals, or returns nothing when
// any part is malformed. For example 2024-01-01T00:30:00+03:30 becomes 2023-12-31T21:00:00.000Z.
std::optional<std::string> utc_timestamp(std::string_view t) {
  int y, mo, d, h, mi, s;
  // Twenty characters are the shortest valid form, 19 for date and time plus a Z. Testing the
  // length first makes the fixed indexes below it valid.
  if (t.size() < 20 || !is_iso_day(t.substr(0, 10)) || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':' ||
      !digits(t, 11, 2, h) || !digits(t, 14, 2, mi) || !digits(t, 17, 2, s))
    return std::nullopt;
  // The results are ignored because is_iso_day has already accepted these ten characters; the
  // calls only fetch the numbers.
  digits(t, 0, 4, y);
  digits(t, 5, 2, mo);
  digits(t, 8, 2, d);
  // A seconds value of 60, as in a leap second, is refused as well.
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  std::size_t i = 19;
  int ms = 0;
  if (i < t.size() && t[i] == '.') {
    std::size_t start = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    const std::size_t n = i - start;
    // A point needs one to nine digits after it, so a bare "." is refused.
    if (n == 0 || n > 9) return std::nullopt;
    // Pads or cuts the fraction to milliseconds without rounding: ".5" runs 5, 50, 500 and gives
    // 500, and ".1239" gives 123.
    for (std::size_t k = 0; k < 3; ++k) ms = ms * 10 + (k < n ? t[start + k] - '0' : 0);
  }
  int offset_min = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int oh, om;
    // An offset must fill the rest of the text with exactly six characters, as in +03:30. The
    // length is compared first, so t[i + 3] is read only when it exists. Offsets without the colon
    // are refused, as are hours above 14.
    if (i + 6 != t.size() || t[i + 3] != ':' || !digits(t, i + 1, 2, oh) || !digits(t, i + 4, 2, om) || oh > 14 ||
        om > 59)
      return std::nullopt;
    offset_min = (oh * 60 + om) * (t[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;  // a time without a zone is ambiguous
  }
  // Nothing may follow the zone; this catches trailing characters after a Z.
  if (i != t.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Local time is UTC plus the offset, so the offset is subtracted: +03:30 is 210 minutes and
  // takes off 12600 seconds. timegm reads the fields as UTC, whatever time zone the server's
  // process has; mktime would not.
  const std::int64_t secs = static_cast<std::int64_t>(timegm(&tm)) - offset_min * 60;
  std::time_t ut = static_cast<std::time_t>(secs);
  std::tm out{};
  gmtime_r(&ut, &out);
  // The shift can cross a year's end, so the range is tested again on the result:
  // 1900-01-01T00:00:00+03:30 falls in 1899 and is refused.
  if (out.tm_year + 1900 < 1900 || out.tm_year + 1900 > 2100) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", out.tm_year + 1900, out.tm_mon + 1, out.tm_mday,
                     out.tm_hour, out.tm_min, out.tm_sec, ms);
}

// Checks only the shape, 36 characters with hyphens at the four fixed places and hex digits of
// either case elsewhere. The version and variant digits are not looked at, and the text is not
// converted to one case.
bool is_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::string persian_number(std::int64_t n) {
  static constexpr const char* kDigits[] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
  std::string out;
  // Each Persian digit takes several bytes in UTF-8, so the table holds strings, not chars. The
  // minus sign is kept as it is and must be caught before the subtraction, which would give a
  // negative index.
  for (char c : std::to_string(n)) out += c == '-' ? std::string("-") : std::string(kDigits[c - '0']);
  return out;
}

std::optional<std::string> validate_attendance(json& f, const CheckContext& ctx) {
  const bool creating = ctx.before == nullptr;
  keep_only(f, {"worker_name", "contractor", "role", "present", "hours", "overtime", "shift", "occurred_on"});
  if (auto e = text_field(f, "worker_name", "نام نیرو", 120, true)) return e;
  if (auto e = text_field(f, "contractor", "پیمانکار", 120, false)) return e;
  if (auto e = text_field(f, "role", "نقش / تخصص", 80, false)) return e;
  // A new record without the flag counts the worker as present.
  if (auto e = bool_field(f, "present", "حاضر", true, creating)) return e;
  if (auto e = hours_field(f, "hours", "ساعت کاری")) return e;
  if (auto e = hours_field(f, "overtime", "اضافه‌کار")) return e;
  if (auto e = text_field(f, "shift", "شیفت", 40, false)) return e;
  return day_field(f, "occurred_on", "تاریخ");
}

// Needs no context: no field here depends on the stored record, so a create and an update are
// checked alike.
std::optional<std::string> validate_work_log(json& f, const CheckContext&) {
  keep_only(f, {"location", "description", "occurred_on"});
  if (auto e = text_field(f, "location", "محل اجرا", 200, false)) return e;
  if (auto e = text_field(f, "description", "شرح عملیات", 2000, true)) return e;
  return day_field(f, "occurred_on", "تاریخ");
}

std::optional<std::string> validate_photo(json& f, const CheckContext& ctx) {
  const bool creating = ctx.before == nullptr;
  keep_only(f, {"media_key", "description", "stage", "taken_at", "work_log_id", "in_report"});
  auto key = f.find("media_key");
  if (key == f.end() || key->is_null()) return missing("فایل تصویر");
  if (!key->is_string()) return quoted("فایل تصویر") + " باید متن باشد";
  // Only a key issued for this project whose bytes arrived; checked when it changes.
  const bool changed = creating || !ctx.before->contains("media_key") || ctx.before->at("media_key") != *key;
  // An update that repeats the stored key skips the lookup, so editing the other fields does not
  // query the object store again.
  if (changed && !objects::is_stored(ctx.db, ctx.project_id, key->get_ref<const std::string&>(), "photo"))
    return std::string("فایل این تصویر روی سرور پیدا نشد");
  if (auto e = text_field(f, "description", "توضیح", 500, false)) return e;
  if (auto e = text_field(f, "stage", "مرحلهٔ اجرا", 120, false)) return e;
  auto taken = f.find("taken_at");
  if (taken == f.end() || taken->is_null()) return missing("زمان عکس");
  std::optional<std::string> utc;
  if (taken->is_string()) utc = utc_timestamp(taken->get_ref<const std::string&>());
  // One test covers both a value that is not a text and a text that does not parse, as utc stays
  // empty in either case. On success the record holds the UTC form, not the client's own spelling.
  if (!utc) return quoted("زمان عکس") + " زمان معتبری نیست";
  *taken = *utc;
  auto line = f.find("work_log_id");
  if (line != f.end() && !line->is_null()) {
    // Only the form is checked here: a text of 1 to 64 bytes. Absent and null both mean that the
    // photo is not tied to a line.
    if (!line->is_string() || line->get_ref<const std::string&>().empty() ||
        line->get_ref<const std::string&>().size() > 64)
      return quoted("ردیف خلاصهٔ عملیات") + " نامعتبر است";
  }
  return bool_field(f, "in_report", "در گزارش روزانه", false, creating);
}

// The calendar day at the project's local time for a moment given in UTC milliseconds. It serves
// as the default day where a client sends none, so it must follow the site's clock: with an offset
// of over half an hour, 23:30 UTC already belongs to the next day.
std::string project_day(std::int64_t now_ms) {
  using namespace std::chrono;
  // The offset is added before cutting to days; the other way round it would be lost. floor goes
  // to the earlier day also for times before 1970, where a plain cast would go to the later one.
  const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(now_ms)) + minutes(sitelog::kLocalOffsetMinutes));
  const year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::optional<std::string> validate_inventory_item(json& f, const CheckContext& ctx) {
  keep_only(f, {"name", "unit", "group", "owner", "consignor", "source", "condition", "location", "custodian",
                "min_stock", "tracking_code", "note", "code"});
  if (auto e = text_field(f, "name", "نام کالا / تجهیز", 200, true)) return e;
  if (auto e = text_field(f, "unit", "واحد", 40, false)) return e;
  if (auto e = code_field(f, "group", "گروه کالایی")) return e;
  if (auto e = code_field(f, "owner", "مالک")) return e;
  if (auto e = code_field(f, "source", "منبع تامین")) return e;
  if (auto e = code_field(f, "condition", "وضعیت فیزیکی")) return e;
  if (auto e = text_field(f, "consignor", "پیمانکارِ امانی‌دهنده", 200, false)) return e;
  // Only consigned goods have a consignor; switching the owner away clears it.
  auto owner = f.find("owner");
  // Runs after code_field has trimmed the owner, so that a code with stray spaces still matches.
  // The consignor has been checked by then, which means an invalid one is refused even when it
  // would be cleared.
  if (owner == f.end() || !owner->is_string() || owner->get_ref<const std::string&>() != sitelog::kConsignedOwner)
    f["consignor"] = nullptr;
  if (auto e = text_field(f, "location", "محل نگهداری", 200, false)) return e;
  if (auto e = text_field(f, "custodian", "مسئول نگهداری", 200, false)) return e;
  if (auto e = quantity_field(f, "min_stock", "حداقل موجودی", false)) return e;
  if (auto e = text_field(f, "tracking_code", "کد رهگیری", 120, false)) return e;
  if (auto e = text_field(f, "note", "یادداشت", 2000, false)) return e;
  keep_stored(f, ctx, "code");
  // Last on purpose: taking a code moves the counter, and any refusal above would otherwise use
  // one up. An update keeps its stored code; a stored record that has none gets one now.
  if (!f.contains("code")) f["code"] = next_item_code(ctx.db, ctx.project_id);
  return {};
}

std::optional<std::string> validate_material_movement(json& f, const CheckContext& ctx) {
  keep_only(f, {"item_id", "item_name", "direction", "qty", "unit", "occurred_on", "note", "exit_kind",
                "handed_to", "handed_by", "receiver_ok", "source", "supplier", "receipt_no", "received_by",
                "storekeeper_ok"});
  if (auto e = text_field(f, "item_id", "قلمِ ثبت‌شده", 64, false)) return e;
  if (auto e = text_field(f, "item_name", "نامِ کالا", 200, false)) return e;
  auto direction = f.find("direction");
  // The two codes are compared exactly, without trimming. Testing for a text first keeps get_ref
  // from throwing on another type.
  if (direction == f.end() || !direction->is_string() ||
      (direction->get_ref<const std::string&>() != "in" && direction->get_ref<const std::string&>() != "out"))
    return std::string("«نوع» باید ورود یا خروج باشد");
  // A quantity of zero passes. The sign is not used for the direction, since negative numbers are
  // refused.
  if (auto e = quantity_field(f, "qty", "مقدار", true, "مقدار را وارد کنید")) return e;
  if (auto e = text_field(f, "unit", "واحد", 40, false)) return e;
  if (auto e = day_or_default(f, "occurred_on", "تاریخ", project_day(ctx.now_ms))) return e;
  if (auto e = text_field(f, "note", "توضیح / محل مصرف", 1000, false)) return e;
  if (auto e = code_field(f, "exit_kind", "نوع خروج")) return e;
  if (auto e = text_field(f, "handed_to", "تحویل به", 200, false)) return e;
  if (auto e = text_field(f, "handed_by", "تحویل‌دهنده", 200, false)) return e;
  if (auto e = optional_flag(f, "receiver_ok", "گیرنده تایید کرد")) return e;
  if (auto e = code_field(f, "source", "منبع ورود")) return e;
  if (auto e = text_field(f, "supplier", "تامین‌کننده", 200, false)) return e;
  if (auto e = text_field(f, "receipt_no", "شماره فاکتور یا رسید", 120, false)) return e;
  if (auto e = text_field(f, "received_by", "تحویل‌گیرندهٔ کارگاه", 200, false)) return e;
  if (auto e = optional_flag(f, "storekeeper_ok", "انباردار تایید کرد")) return e;
  // The label travels with the row, so that a device lists it offline.
  auto kind = f.find("exit_kind");
  // An emptied code is already null here and gets no label. keep_only has dropped a label sent by
  // the client, so the one stored comes from the server's coding list.
  if (kind != f.end() && kind->is_string())
    f["exit_kind_label"] = sitelog::coding_label("exit_kind", kind->get_ref<const std::string&>());
  return {};
}

std::optional<std::string> validate_consignment(json& f, const CheckContext& ctx) {
  keep_only(f, {"contractor", "item_id", "item_name", "qty", "in_on", "due_on", "returned_on", "responsible", "note"});
  auto contractor = f.find("contractor");
  // Tested ahead of text_field only to give a blank or absent contractor its own wording. A value
  // of another type passes this test and is refused by text_field below.
  if (contractor == f.end() || contractor->is_null() ||
      (contractor->is_string() && auth::trim(contractor->get<std::string>()).empty()))
    return std::string("نامِ پیمانکار لازم است");
  if (auto e = text_field(f, "contractor", "پیمانکار", 200, true)) return e;
  if (auto e = text_field(f, "item_id", "قلمِ ثبت‌شده", 64, false)) return e;
  if (auto e = text_field(f, "item_name", "نامِ تجهیز", 200, false)) return e;
  if (auto e = quantity_field(f, "qty", "تعداد", false)) return e;
  // No fallback is given, so a missing day is stored as null and not as today.
  if (auto e = day_or_default(f, "in_on", "تاریخ ورود به کارگاه")) return e;
  if (auto e = day_or_default(f, "due_on", "مهلتِ بازگشت")) return e;
  // A consignment goes back once: the first return's day stays.
  if (ctx.before && ctx.before->contains("returned_on") && ctx.before->at("returned_on").is_string())
    f["returned_on"] = ctx.before->at("returned_on");
  else if (auto e = day_or_default(f, "returned_on", "تاریخ بازگشت"))
    return e;
  if (auto e = text_field(f, "responsible", "مسئول پیگیری", 200, false)) return e;
  return text_field(f, "note", "یادداشت", 2000, false);
}

std::optional<std::string> validate_stock_count(json& f, const CheckContext& ctx) {
  keep_only(f, {"item_id", "item_name", "counted_qty", "counted_on", "cause", "action"});
  if (auto e = text_field(f, "item_id", "قلمِ ثبت‌شده", 64, false)) return e;
  if (auto e = text_field(f, "item_name", "نامِ کالا", 200, false)) return e;
  // A count of zero is a valid result, for an item found to be gone; only an absent or null count
  // is reported as missing.
  if (auto e = quantity_field(f, "counted_qty", "شمارشِ فیزیکی", true, "عددِ شمارش لازم است")) return e;
  if (auto e = day_or_default(f, "counted_on", "تاریخ شمارش", project_day(ctx.now_ms))) return e;
  if (auto e = text_field(f, "cause", "علت مغایرت", 1000, false)) return e;
  return text_field(f, "action", "اقدام اصلاحی", 2000, false);
}

std::optional<std::string> validate_cash_transaction(json& f, const CheckContext& ctx) {
  keep_only(f, {"account_id", "kind", "amount", "occurred_on", "description", "category", "party",
                "receipt_media_key", "voided", "void_reason", "voided_by", "voided_at"});
  auto account = f.find("account_id");
  if (account == f.end() || account->is_null()) return std::string("حساب را انتخاب کنید");
  // Type and length are tested before the query, so only a text of at most 64 bytes reaches the
  // database. Matching on the project as well keeps an entry from being booked on another
  // project's account.
  if (!account->is_string() || account->get_ref<const std::string&>().size() > 64 ||
      !ctx.db.query_one("SELECT 1 AS ok FROM cash_accounts WHERE id = ? AND project_id = ?",
                        {account->get<std::string>(), ctx.project_id}))
    return std::string("حساب تنخواه در این پروژه پیدا نشد");
  auto kind = f.find("kind");
  if (kind == f.end() || !kind->is_string() ||
      (*kind != "income" && *kind != "expense" && *kind != "wage"))
    return std::string("«نوع» باید دریافتی، هزینه یا دستمزد باشد");
  auto amount = f.find("amount");
  if (amount == f.end() || amount->is_null()) return std::string("مبلغ را وارد کنید");
  // is_number_integer is true for signed and unsigned values, so 5.0 is refused. The unsigned
  // comparison has to come first: a value above the signed 64-bit range would change when read as
  // int64 and could no longer be judged by the later tests.
  if (!amount->is_number_integer() || (amount->is_number_unsigned() && amount->get<std::uint64_t>() > kMaxRial) ||
      amount->get<std::int64_t>() < 1 || amount->get<std::int64_t>() > static_cast<std::int64_t>(kMaxRial))
    return std::string("«مبلغ» باید ریالی صحیح، بیشتر از صفر و حداکثر ۱۰۰۰ هزار میلیارد باشد");
  if (auto e = day_or_default(f, "occurred_on", "تاریخ", project_day(ctx.now_ms))) return e;
  if (auto e = text_field(f, "description", "شرح", 2000, false)) return e;
  if (auto e = text_field(f, "category", "دسته", 120, false)) return e;
  if (auto e = text_field(f, "party", "طرف حساب", 200, false)) return e;
  auto key = f.find("receipt_media_key");
  if (key != f.end() && !key->is_null()) {
    // A key this project was issued for a receipt; the page keeps it without uploading.
    const bool changed = !ctx.before || !ctx.before->contains("receipt_media_key") ||
                         ctx.before->at("receipt_media_key") != *key;
    // The order matters: get_ref throws on a value that is not a text, and the first operand rules
    // that out. A receipt key equal to the stored one is accepted without asking the object store.
    if (!key->is_string() ||
        (changed && !objects::is_issued(ctx.db, ctx.project_id, key->get_ref<const std::string&>(), "receipt")))
      return std::string("کلید رسید معتبر نیست؛ رسید را دوباره پیوست کنید");
  }
  if (auto e = bool_field(f, "voided", "ابطال", false, ctx.before == nullptr)) return e;
  if (auto e = text_field(f, "void_reason", "علت ابطال", 500, false)) return e;
  return {};
}

std::optional<std::string> validate_equipment(json& f, const CheckContext& ctx) {
  keep_only(f, {"name", "code", "type", "status"});
  auto name = f.find("name");
  // Gives a blank name its own message; a name of another type is left for text_field to refuse.
  if (name == f.end() || name->is_null() || (name->is_string() && auth::trim(name->get<std::string>()).empty()))
    return std::string("نام را وارد کنید");
  if (auto e = text_field(f, "name", "نام", 200, true)) return e;
  if (auto e = text_field(f, "code", "کد/پلاک", 60, false)) return e;
  if (auto e = text_field(f, "type", "نوع", 120, false)) return e;
  auto status = f.find("status");
  // Absent and null both become "active"; an empty text does not, and is refused as an unknown
  // status.
  if (status == f.end() || status->is_null()) {
    f["status"] = "active";
  } else if (!status->is_string() ||
             (*status != "active" && *status != "repair" && *status != "idle")) {
    return std::string("«وضعیت» باید فعال، در تعمیر یا غیرفعال باشد");
  }
  return {};
}

std::optional<std::string> validate_equipment_log(json& f, const CheckContext& ctx) {
  keep_only(f, {"equipment_id", "kind", "value", "note", "occurred_on"});
  if (auto e = text_field(f, "equipment_id", "دستگاه", 64, true)) return e;
  // Kinds beyond ours are kept: a later page may log more of them.
  if (auto e = text_field(f, "kind", "نوع لاگ", 60, true)) return e;
  auto value = f.find("value");
  // The reading is optional and may be negative; it only has to be a finite number.
  if (value != f.end() && !value->is_null() && (!value->is_number() || !std::isfinite(value->get<double>())))
    return quoted("مقدار") + " باید عدد باشد";
  if (auto e = text_field(f, "note", "توضیح", 1000, false)) return e;
  // A log keeps its first day; a queued one brings the device's, else it is today's.
  if (ctx.before && ctx.before->contains("occurred_on") && ctx.before->at("occurred_on").is_string()) {
    f["occurred_on"] = ctx.before->at("occurred_on");
  } else {
    auto day = f.find("occurred_on");
    // Unlike the other day checks, a malformed day is replaced by today and does not refuse the
    // entry.
    if (day == f.end() || !day->is_string() || !is_iso_day(day->get_ref<const std::string&>()))
      f["occurred_on"] = project_day(ctx.now_ms);
  }
  return {};
}

// The looser check that knows no field names: it keeps the record as sent and limits only the
// number of fields and the length of texts at any depth.
std::optional<std::string> validate_default(json& f, const CheckContext&) {
  if (f.size() > kMaxDefaultKeys) return std::string("این مورد بیش از اندازه فیلد دارد");
  if (!texts_within(f, kMaxDefaultText))
    return "متن هر فیلد حداکثر " + persian_number(static_cast<std::int64_t>(kMaxDefaultText)) + " نویسه باشد";
  return {};
}

// ---------------------------------------------------------------- quality and safety

namespace {

// An optional day: absent or null stays so, an empty text becomes null.
Error optional_day(json& f, const char* key, std::string_view label) {
  // Differs from day_or_default in not adding the key: an absent day stays absent.
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return {};
  if (it->is_string() && it->get_ref<const std::string&>().empty()) {
    *it = nullptr;
    return {};
  }
  if (!it->is_string() || !is_iso_day(it->get_ref<const std::string&>()))
    return quoted(label) + " باید روزی به شکل YYYY-MM-DD باشد";
  return {};
}

// A code of the list; an empty text or null becomes fallback (null when none).
Error code_field(json& f, const char* key, std::string_view label, std::initializer_list<std::string_view> codes,
                 const char* fallback, bool required) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) {
    // A fallback wins over required: when one is given, an empty value is never reported as
    // missing, as with the severity in validate_ncr. Only an unknown code is still refused.
    if (fallback) {
      f[key] = fallback;
      return {};
    }
    if (required) return missing(label);
    if (it != f.end()) *it = nullptr;
    return {};
  }
  // The match is exact, without trimming or case folding. A value that is not a text skips the
  // loop and gets the same "invalid" message.
  if (it->is_string())
    for (std::string_view c : codes)
      if (c == it->get_ref<const std::string&>()) return {};
  return quoted(label) + " نامعتبر است";
}

// A list of texts, each trimmed, empty ones dropped; at most max_items of at most max_len.
Error text_list(json& f, const char* key, std::string_view label, std::size_t max_items, std::size_t max_len,
                bool trim) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) {
    // An absent list is stored as an empty array, so callers can take f[key] as an array after
    // success.
    f[key] = json::array();
    return {};
  }
  if (!it->is_array()) return quoted(label) + " باید فهرست باشد";
  json out = json::array();
  for (auto& item : *it) {
    if (!item.is_string()) return quoted(label) + " باید فهرستی از متن‌ها باشد";
    std::string t = auth::trim(item.get_ref<const std::string&>());
    // Blank items go before the count is taken: with a maximum of 5, seven items of which three
    // are blank leave four and pass.
    if (t.empty()) continue;
    if (auth::utf8_length(t) > max_len)
      return "هر مورد " + quoted(label) + " حداکثر " + persian_number(static_cast<std::int64_t>(max_len)) +
             " نویسه باشد";
    // The trimmed copy serves the blank and length tests in either case; the trim flag only
    // chooses which version is stored.
    out.push_back(trim ? std::move(t) : item.get<std::string>());
  }
  if (out.size() > max_items)
    return quoted(label) + " حداکثر " + persian_number(static_cast<std::int64_t>(max_items)) + " مورد دارد";
  *it = std::move(out);
  return {};
}

// Decides whether a field carries an answer: null, an empty text and an empty list do not, while
// any number or boolean does, even 0 or false.
bool filled(const json& f, const char* key) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return false;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  if (it->is_array()) return !it->empty();
  return true;
}

// A whole number from JSON: an integer, or a float without a fraction inside the 64-bit range.
std::optional<std::int64_t> whole(const json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The limits lie just inside the signed 64-bit range, which ends near 9.22e18, because casting
    // a double outside it is undefined. So 3.0 gives 3, while 3.5 and 1e19 give nothing.
    if (!std::isfinite(d) || std::floor(d) != d || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> validate_hse_event(json& f, const CheckContext&) {
  keep_only(f, {"kind", "title", "severity", "location", "occurred_on", "description", "actions", "people_involved",
                "injury_type", "whys", "corrective_action", "corrective_owner", "corrective_due", "has_report"});
  // Required and without a fallback, so after this line kind is known to be one of the listed
  // texts, which the get_ref further down depends on.
  if (auto e = code_field(f, "kind", "نوع", {"incident", "near_miss", "unsafe_condition", "toolbox", "ppe_inspection"},
                          nullptr, true))
    return e;
  if (auto e = text_field(f, "title", "عنوان", 200, true)) return e;
  if (auto e = code_field(f, "severity", "شدت", {"low", "medium", "high"}, nullptr, false)) return e;
  if (auto e = text_field(f, "location", "محل", 200, false)) return e;
  if (auto e = optional_day(f, "occurred_on", "تاریخ رخداد")) return e;
  if (auto e = text_field(f, "description", "شرح", 4000, false)) return e;
  if (auto e = text_field(f, "actions", "اقدام‌ها", 4000, false)) return e;
  if (auto e = text_field(f, "people_involved", "افراد درگیر / شاهدان", 2000, false)) return e;
  if (auto e = text_field(f, "injury_type", "نوع آسیب / خسارت", 200, false)) return e;
  // the answers keep their own spaces; only blank ones go
  if (auto e = text_list(f, "whys", "تحلیل ۵ چرا", 5, 1000, false)) return e;
  if (auto e = text_field(f, "corrective_action", "اقدام اصلاحی", 4000, false)) return e;
  if (auto e = text_field(f, "corrective_owner", "مسئول اقدام", 120, false)) return e;
  if (auto e = optional_day(f, "corrective_due", "مهلت")) return e;
  const std::string& kind = f["kind"].get_ref<const std::string&>();
  // The flag is worked out from the fields and replaces whatever the client sent. For the other
  // kinds it is false even when some of these fields are filled. It has to follow the checks
  // above, as text_list has turned blank answers into an empty list by then.
  bool report = false;
  if (kind == "incident" || kind == "near_miss")
    for (const char* k : {"people_involved", "injury_type", "whys", "corrective_action", "corrective_owner",
                          "corrective_due"})
      report = report || filled(f, k);
  f["has_report"] = report;
  return {};
}

std::optional<std::string> validate_ncr(json& f, const CheckContext& ctx) {
  const bool creating = ctx.before == nullptr;
  keep_only(f, {"number", "title", "description", "severity", "status", "corrective_action", "assignee", "due_date",
                "occurred_on"});
  if (auto e = text_field(f, "title", "موضوع", 200, true)) return e;
  if (auto e = text_field(f, "description", "شرح", 4000, false)) return e;
  if (auto e = code_field(f, "severity", "شدت", {"minor", "major", "critical"}, "minor", true)) return e;
  if (creating) {
    f["status"] = "open";  // a create opens the report, whatever it says
  } else if (auto e = code_field(f, "status", "وضعیت", {"open", "corrective_action", "closed"}, "open", true)) {
    return e;
  }
  if (auto e = text_field(f, "corrective_action", "اقدام اصلاحی", 4000, false)) return e;
  if (auto e = text_field(f, "assignee", "مسئول", 120, false)) return e;
  if (auto e = optional_day(f, "due_date", "مهلت")) return e;
  if (auto e = optional_day(f, "occurred_on", "تاریخ")) return e;
  // The number is the server's: kept as given once, taken last so that a refusal takes none.
  // The texts above are bounded so that the record cannot outgrow the store's limit.
  if (creating) {
    f["number"] = safety::take_ncr_number(ctx.db, ctx.project_id);
  } else {
    auto it = ctx.before->find("number");
    // The client's number is overwritten in both branches. An update whose stored record has no
    // number gets null, not a new number.
    f["number"] = it != ctx.before->end() ? *it : json(nullptr);
  }
  return {};
}

std::optional<std::string> validate_checklist_run(json& f, const CheckContext& ctx) {
  const bool creating = ctx.before == nullptr;
  keep_only(f, {"template_id", "template_name", "location", "status", "results", "completed_at", "occurred_on"});
  auto tid = f.find("template_id");
  if (tid == f.end() || tid->is_null() || (tid->is_string() && tid->get_ref<const std::string&>().empty()))
    return missing("چک‌لیست");
  if (!tid->is_string()) return std::string("چک‌لیستِ این اجرا پیدا نشد");
  const std::string& id = tid->get_ref<const std::string&>();
  std::string name;
  // Built-in templates are looked up first by their id. Other ids must have the form of a UUID
  // before the project's own templates are searched, so a malformed one ends in "not found"
  // without a query.
  if (const auto* builtin = safety::find_builtin_template(id)) {
    name = builtin->name;
  } else if (auto tpl = is_uuid(id) ? get_record(ctx.db, ctx.project_id, "checklist_template", id) : std::nullopt) {
    name = tpl->data.value("name", "");
  } else {
    return std::string("چک‌لیستِ این اجرا پیدا نشد");
  }
  // Replaces the name the client sent with the one the template has at this moment.
  f["template_name"] = name;
  if (auto e = text_field(f, "location", "محل اجرا", 200, false)) return e;
  auto results = f.find("results");
  if (results == f.end() || results->is_null()) return missing("نتیجهٔ بندها");
  if (!results->is_array()) return quoted("نتیجهٔ بندها") + " باید فهرست باشد";
  if (results->size() > 300) return std::string("هر چک‌لیست حداکثر ۳۰۰ بند دارد");
  bool issues = false;
  json out = json::array();
  for (auto& r : *results) {
    if (!r.is_object()) return quoted("نتیجهٔ بندها") + " نامعتبر است";
    // The field helpers work on any JSON object, so each result line is cleaned and checked like a
    // small record of its own.
    keep_only(r, {"text", "status", "note"});
    if (auto e = text_field(r, "text", "متن بند", 500, true)) return e;
    if (auto e = code_field(r, "status", "نتیجهٔ بند", {"ok", "issue", "na"}, nullptr, true)) return e;
    if (auto e = text_field(r, "note", "توضیح بند", 1000, false)) return e;
    // An empty note is removed instead of stored. get_ref cannot throw here, since text_field has
    // let through only a text or null.
    if (r.contains("note") && (r["note"].is_null() || r["note"].get_ref<const std::string&>().empty())) r.erase("note");
    // One line with "issue" decides the run; "ok" and "na" do not count against it, so lines of
    // ok, na and ok give "passed". It is read before the line is moved into out.
    issues = issues || r["status"] == "issue";
    out.push_back(std::move(r));
  }
  *results = std::move(out);
  f["status"] = issues ? "issues" : "passed";  // the device's own verdict is not taken
  if (auto e = optional_day(f, "occurred_on", "تاریخ")) return e;
  if (creating) {
    f["completed_at"] = iso_utc(ctx.now_ms);
  } else {
    auto it = ctx.before->find("completed_at");
    // An update keeps the first completion time, so later edits do not move it. The current time
    // is used only when the stored record has none.
    f["completed_at"] = it != ctx.before->end() ? *it : json(iso_utc(ctx.now_ms));
  }
  return {};
}

std::optional<std::string> validate_checklist_template(json& f, const CheckContext&) {
  keep_only(f, {"name", "category", "items"});
  if (auto e = text_field(f, "name", "نام", 200, true)) return e;
  if (auto e = text_field(f, "category", "دسته", 120, false)) return e;
  if (auto e = text_list(f, "items", "بندها", 300, 500, true)) return e;
  // Tested after text_list, so a template whose items are all blank is refused too.
  if (f["items"].empty()) return std::string("حداقل یک بند بنویسید");
  // Set after keep_only, which has dropped a source the client may have sent.
  f["source"] = "custom";
  return {};
}

std::optional<std::string> validate_ppe_issue(json& f, const CheckContext& ctx) {
  const bool creating = ctx.before == nullptr;
  keep_only(f, {"worker_name", "worker_code", "team", "item", "qty", "issued_on", "returned", "returned_on", "note"});
  if (auto e = text_field(f, "worker_name", "نام گیرنده", 120, true)) return e;
  if (auto e = text_field(f, "worker_code", "کد پرسنلی", 40, false)) return e;
  if (auto e = text_field(f, "team", "اکیپ", 80, false)) return e;
  if (auto e = text_field(f, "item", "تجهیز", 120, true)) return e;
  auto qty = f.find("qty");
  // Absent and null differ: a new line without a quantity gets 1, while an explicit null is kept
  // as null.
  if (qty == f.end()) {
    if (creating) f["qty"] = 1;
  } else if (!qty->is_null()) {
    // A whole number sent as a float is accepted and stored as an integer: 2.0 becomes 2, 2.5 is
    // refused.
    auto n = whole(*qty);
    if (!n || *n < 1) return quoted("تعداد") + " باید عددی صحیح از ۱ به بالا باشد";
    *qty = *n;
  }
  if (auto e = optional_day(f, "issued_on", "تاریخ تحویل")) return e;
  if (auto e = text_field(f, "note", "توضیح", 500, false)) return e;
  if (auto e = bool_field(f, "returned", "عودت", false, creating)) return e;
  const bool returned = f.value("returned", false);
  // Taking the return back also clears its day, so no return day remains on a line that is not
  // returned.
  if (!returned) {
    f["returned_on"] = nullptr;
    return {};
  }
  // A line is returned once: a second return keeps the first day.
  if (ctx.before && ctx.before->value("returned", false)) {
    auto first = ctx.before->find("returned_on");
    // A line stored as returned but without a day falls through and gets one below.
    if (first != ctx.before->end() && first->is_string()) {
      f["returned_on"] = *first;
      return {};
    }
  }
  // The device's day stands when it can be true: not before the issue, not after tomorrow.
  const std::string today = sitelog::local_day(ctx.now_ms);
  std::string day = today;
  auto given = f.find("returned_on");
  // A day that fails these tests does not refuse the record; today is stored in its place. With
  // today 2024-05-10 and issue on 2024-05-08, a given 2024-05-11 stands, while 2024-05-07 and
  // 2024-05-12 both become 2024-05-10.
  if (given != f.end() && given->is_string() && is_iso_day(given->get_ref<const std::string&>())) {
    const std::string& d = given->get_ref<const std::string&>();
    auto issued = f.find("issued_on");
    const bool after_issue = issued == f.end() || !issued->is_string() || d >= issued->get_ref<const std::string&>();
    if (after_issue && d <= sitelog::add_days(today, 1)) day = d;
  }
  f["returned_on"] = day;
  return {};
}

std::optional<std::string> validate_tbm_log(json& f, const CheckContext&) {
  keep_only(f, {"log_date", "team", "location", "presenter", "activity", "topic", "controls", "attendees",
                "attendee_count"});
  if (auto e = optional_day(f, "log_date", "تاریخ")) return e;
  if (auto e = text_field(f, "team", "اکیپ", 120, false)) return e;
  if (auto e = text_field(f, "location", "محل کار", 200, false)) return e;
  if (auto e = text_field(f, "presenter", "ارائه‌دهنده", 120, false)) return e;
  if (auto e = text_field(f, "activity", "فعالیت امروز", 500, false)) return e;
  if (auto e = text_field(f, "topic", "موضوع و خطرات", 2000, true)) return e;
  if (auto e = text_field(f, "controls", "اقدامات کنترلی", 2000, false)) return e;
  if (auto e = text_list(f, "attendees", "حاضران", 300, 120, true)) return e;
  // Counted from the cleaned list, so blank names are not included and the client's own count is
  // overwritten.
  f["attendee_count"] = f["attendees"].size();
  return {};
}

}  // namespace sv::sync
