#include "sync/validators.hpp"

#include <cmath>
#include <ctime>
#include <initializer_list>

#include <fmt/format.h>

#include "auth/text.hpp"
#include "objects/object_store.hpp"

namespace sv::sync {

namespace {

using nlohmann::json;
using Error = std::optional<std::string>;

constexpr std::size_t kMaxDefaultText = 10000;
constexpr std::size_t kMaxDefaultKeys = 200;

std::string quoted(std::string_view label) {
  std::string s = "«";
  s += label;
  s += "»";
  return s;
}

Error missing(std::string_view label) { return quoted(label) + " لازم است"; }

// Keeps the entity's own fields; anything else a client sends is not stored.
void keep_only(json& f, std::initializer_list<std::string_view> keys) {
  if (!f.is_object()) return;  // records are objects; nothing to keep otherwise
  auto& members = *f.get_ptr<json::object_t*>();
  for (auto it = members.begin(); it != members.end();) {
    bool known = false;
    for (std::string_view k : keys) known = known || it->first == k;
    it = known ? std::next(it) : members.erase(it);
  }
}

// True when the first and the last code point of v are surely not white space, so that
// trimming leaves v as it is: ASCII other than space and controls, or two-byte letters
// other than U+00A0 (the only space among them).
bool plainly_trimmed(std::string_view v) {
  if (v.empty()) return false;
  auto solid = [](unsigned char lead, unsigned char next) {
    if (lead < 0x80) return lead > 0x20;
    return lead >= 0xC2 && lead <= 0xDF && (next & 0xC0) == 0x80 && !(lead == 0xC2 && next == 0xA0);
  };
  const auto* b = reinterpret_cast<const unsigned char*>(v.data());
  const std::size_t n = v.size();
  const bool head = b[0] < 0x80 ? solid(b[0], 0) : n >= 2 && solid(b[0], b[1]);
  const bool tail = b[n - 1] < 0x80 ? solid(b[n - 1], 0) : n >= 2 && solid(b[n - 2], b[n - 1]);
  return head && tail;
}

Error text_field(json& f, const char* key, std::string_view label, std::size_t max, bool required) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return required ? missing(label) : Error{};
  if (!it->is_string()) return quoted(label) + " باید متن باشد";
  std::string& held = it->get_ref<std::string&>();
  // Most texts need no trimming; a code point takes at least a byte, so a text of at most
  // max bytes is within max code points.
  const bool trimmed = plainly_trimmed(held);
  std::string v = trimmed ? std::string() : auth::trim(held);
  const std::string& t = trimmed ? held : v;
  if (required && t.empty()) return missing(label);
  if (t.size() > max && auth::utf8_length(t) > max)
    return quoted(label) + " حداکثر " + persian_number(static_cast<std::int64_t>(max)) + " نویسه باشد";
  if (!trimmed) held = std::move(v);
  return {};
}

// A boolean; a record created without it takes fallback.
Error bool_field(json& f, const char* key, std::string_view label, bool fallback, bool creating) {
  auto it = f.find(key);
  if (it == f.end()) {
    if (creating) f[key] = fallback;
    return {};
  }
  if (!it->is_boolean()) return quoted(label) + " باید درست یا نادرست باشد";
  return {};
}

Error hours_field(json& f, const char* key, std::string_view label) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return {};
  // No upper bound: a change refused on push leaves the outbox, and an entry typed offline would be lost.
  if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0)
    return quoted(label) + " باید عددی از ۰ به بالا باشد";
  return {};
}

Error day_field(json& f, const char* key, std::string_view label) {
  auto it = f.find(key);
  if (it == f.end() || it->is_null()) return missing(label);
  if (!it->is_string() || !is_iso_day(it->get_ref<const std::string&>()))
    return quoted(label) + " باید روزی به شکل YYYY-MM-DD باشد";
  return {};
}

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool real_day(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1900 || y > 2100 || m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Every text anywhere in value is at most max code points.
bool texts_within(const json& value, std::size_t max) {
  if (value.is_string()) return auth::utf8_length(value.get_ref<const std::string&>()) <= max;
  if (value.is_structured())
    for (const auto& item : value)
      if (!texts_within(item, max)) return false;
  return true;
}

}  // namespace

bool is_iso_day(std::string_view t) {
  int y, m, d;
  return t.size() == 10 && t[4] == '-' && t[7] == '-' && digits(t, 0, 4, y) && digits(t, 5, 2, m) &&
         digits(t, 8, 2, d) && real_day(y, m, d);
}

std::optional<std::string> utc_timestamp(std::string_view t) {
  int y, mo, d, h, mi, s;
  if (t.size() < 20 || !is_iso_day(t.substr(0, 10)) || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':' ||
      !digits(t, 11, 2, h) || !digits(t, 14, 2, mi) || !digits(t, 17, 2, s))
    return std::nullopt;
  digits(t, 0, 4, y);
  digits(t, 5, 2, mo);
  digits(t, 8, 2, d);
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  std::size_t i = 19;
  int ms = 0;
  if (i < t.size() && t[i] == '.') {
    std::size_t start = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    const std::size_t n = i - start;
    if (n == 0 || n > 9) return std::nullopt;
    for (std::size_t k = 0; k < 3; ++k) ms = ms * 10 + (k < n ? t[start + k] - '0' : 0);
  }
  int offset_min = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    int oh, om;
    if (i + 6 != t.size() || t[i + 3] != ':' || !digits(t, i + 1, 2, oh) || !digits(t, i + 4, 2, om) || oh > 14 ||
        om > 59)
      return std::nullopt;
    offset_min = (oh * 60 + om) * (t[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;  // a time without a zone is ambiguous
  }
  if (i != t.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const std::int64_t secs = static_cast<std::int64_t>(timegm(&tm)) - offset_min * 60;
  std::time_t ut = static_cast<std::time_t>(secs);
  std::tm out{};
  gmtime_r(&ut, &out);
  if (out.tm_year + 1900 < 1900 || out.tm_year + 1900 > 2100) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", out.tm_year + 1900, out.tm_mon + 1, out.tm_mday,
                     out.tm_hour, out.tm_min, out.tm_sec, ms);
}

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
  for (char c : std::to_string(n)) out += c == '-' ? std::string("-") : std::string(kDigits[c - '0']);
  return out;
}

std::optional<std::string> validate_attendance(json& f, const CheckContext& ctx) {
  const bool creating = ctx.before == nullptr;
  keep_only(f, {"worker_name", "contractor", "role", "present", "hours", "overtime", "shift", "occurred_on"});
  if (auto e = text_field(f, "worker_name", "نام نیرو", 120, true)) return e;
  if (auto e = text_field(f, "contractor", "پیمانکار", 120, false)) return e;
  if (auto e = text_field(f, "role", "نقش / تخصص", 80, false)) return e;
  if (auto e = bool_field(f, "present", "حاضر", true, creating)) return e;
  if (auto e = hours_field(f, "hours", "ساعت کاری")) return e;
  if (auto e = hours_field(f, "overtime", "اضافه‌کار")) return e;
  if (auto e = text_field(f, "shift", "شیفت", 40, false)) return e;
  return day_field(f, "occurred_on", "تاریخ");
}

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
  if (changed && !objects::is_stored(ctx.db, ctx.project_id, key->get_ref<const std::string&>(), "photo"))
    return std::string("فایل این تصویر روی سرور پیدا نشد");
  if (auto e = text_field(f, "description", "توضیح", 500, false)) return e;
  if (auto e = text_field(f, "stage", "مرحلهٔ اجرا", 120, false)) return e;
  auto taken = f.find("taken_at");
  if (taken == f.end() || taken->is_null()) return missing("زمان عکس");
  std::optional<std::string> utc;
  if (taken->is_string()) utc = utc_timestamp(taken->get_ref<const std::string&>());
  if (!utc) return quoted("زمان عکس") + " زمان معتبری نیست";
  *taken = *utc;
  auto line = f.find("work_log_id");
  if (line != f.end() && !line->is_null()) {
    if (!line->is_string() || line->get_ref<const std::string&>().empty() ||
        line->get_ref<const std::string&>().size() > 64)
      return quoted("ردیف خلاصهٔ عملیات") + " نامعتبر است";
  }
  return bool_field(f, "in_report", "در گزارش روزانه", false, creating);
}

std::optional<std::string> validate_default(json& f, const CheckContext&) {
  if (f.size() > kMaxDefaultKeys) return std::string("این مورد بیش از اندازه فیلد دارد");
  if (!texts_within(f, kMaxDefaultText))
    return "متن هر فیلد حداکثر " + persian_number(static_cast<std::int64_t>(kMaxDefaultText)) + " نویسه باشد";
  return {};
}

}  // namespace sv::sync
