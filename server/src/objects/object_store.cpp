#include "objects/object_store.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "store/database.hpp"
#include "store/server_keys.hpp"

namespace sv::objects {

namespace fs = std::filesystem;

namespace {

using http::ApiError;

constexpr const char* kNoFile = "فایل پیدا نشد";
constexpr const char* kBadLink = "پیوند فایل نامعتبر است";
constexpr const char* kExpired = "پیوند فایل منقضی شده است";
constexpr const char* kStored = "این فایل پیش از این بارگذاری شده است";
constexpr const char* kEmpty = "فایل خالی است";
constexpr const char* kTooLarge = "حجم فایل بیش از اندازهٔ اعلام شده است";
constexpr const char* kWrongType = "نوع فایل با پیوند بارگذاری یکی نیست";

constexpr std::string_view kPrefix = "/api/v1/objects/";

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool lower_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

struct LinkParams {
  std::int64_t expires = 0;
  unsigned char mac[crypto_auth_BYTES];
};

std::optional<LinkParams> link_params(const http::Request& req) {
  auto exp = req.query_value("exp");
  auto sig = req.query_value("sig");
  if (!exp || !sig || exp->empty() || exp->size() > 12 || sig->size() != crypto_auth_BYTES * 2 || !lower_hex(*sig))
    return std::nullopt;
  LinkParams p;
  auto [end, ec] = std::from_chars(exp->data(), exp->data() + exp->size(), p.expires);
  if (ec != std::errc{} || end != exp->data() + exp->size() || p.expires < 0) return std::nullopt;
  if (sodium_hex2bin(p.mac, sizeof p.mac, sig->data(), sig->size(), nullptr, nullptr, nullptr) != 0)
    return std::nullopt;
  return p;
}

std::string message(std::string_view method, std::string_view key, std::int64_t expires, std::string_view type) {
  return fmt::format("{}\n{}\n{}\n{}", method, key, expires, type);
}

// Writes data to path whole or not at all: a temporary file, flushed, then renamed.
void write_file(const fs::path& tmp, std::string_view data) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + tmp.string());
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw std::runtime_error("cannot write " + tmp.string());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot flush " + tmp.string());
  }
  ::close(fd);
}

void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

bool valid_key(std::string_view key) {
  auto dash = key.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 18 || key.size() != dash + 33) return false;
  for (std::size_t i = 0; i < dash; ++i)
    if (key[i] < '0' || key[i] > '9') return false;
  return lower_hex(key.substr(dash + 1));
}

bool is_stored(store::Database& db, std::int64_t project_id, std::string_view key, std::string_view purpose) {
  if (!valid_key(key)) return false;
  return db
      .query_one(
          "SELECT 1 AS ok FROM stored_objects WHERE key = ? AND project_id = ? AND purpose = ? AND stored_at IS NOT "
          "NULL",
          {std::string(key), project_id, std::string(purpose)})
      .has_value();
}

std::optional<std::string> photo_type(std::string_view content_type) {
  std::string t = lower_trimmed(content_type);
  constexpr std::string_view kImage = "image/";
  if (t.size() <= kImage.size() || t.size() > 80 || t.compare(0, kImage.size(), kImage) != 0) return std::nullopt;
  for (std::size_t i = kImage.size(); i < t.size(); ++i) {
    const char c = t[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-')) return std::nullopt;
  }
  if (t.find("svg") != std::string::npos) return std::nullopt;
  return t;
}

std::string public_url_or_default(std::string_view setting, std::string_view listen_host, std::uint16_t port) {
  if (setting.empty()) {
    std::string host(listen_host);
    if (host.empty() || host == "0.0.0.0")
      host = "127.0.0.1";
    else if (host == "::")
      host = "::1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return fmt::format("http://{}:{}", host, port);
  }
  std::string url(setting);
  while (!url.empty() && url.back() == '/') url.pop_back();
  std::string_view rest;
  if (url.rfind("http://", 0) == 0)
    rest = std::string_view(url).substr(7);
  else if (url.rfind("https://", 0) == 0)
    rest = std::string_view(url).substr(8);
  else
    throw std::invalid_argument("public URL must start with http:// or https://: " + url);
  const auto host_end = rest.find('/');
  if (rest.empty() || host_end == 0) throw std::invalid_argument("public URL has no host: " + url);
  for (char c : url)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '?' || c == '#' || c == '@' || c == '\\' ||
        static_cast<unsigned char>(c) < 0x20)
      throw std::invalid_argument("public URL may hold only scheme, host, port and path: " + url);
  return url;
}

ObjectStore::ObjectStore(store::Database& db, const Clock& clock, fs::path dir)
    : db_(db), clock_(clock), dir_(std::move(dir)), mac_key_(store::server_key(db, "object_links")) {
  static_assert(crypto_auth_KEYBYTES == 32);
  if (fs::create_directories(dir_)) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
  if (!fs::is_directory(dir_)) throw std::runtime_error("not a folder: " + dir_.string());
}

void ObjectStore::set_public_url(std::string url) {
  std::lock_guard lock(url_mutex_);
  public_url_ = std::move(url);
}

std::string ObjectStore::public_url() const {
  std::lock_guard lock(url_mutex_);
  return public_url_;
}

std::string ObjectStore::signature(std::string_view method, std::string_view key, std::int64_t expires,
                                   std::string_view content_type) const {
  const std::string msg = message(method, key, expires, content_type);
  unsigned char mac[crypto_auth_BYTES];
  crypto_auth(mac, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
              reinterpret_cast<const unsigned char*>(mac_key_.data()));
  char hex[crypto_auth_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return hex;
}

std::string ObjectStore::link(std::string_view method, std::string_view key, std::int64_t expires,
                              std::string_view content_type) const {
  return fmt::format("{}{}{}?exp={}&sig={}", public_url(), kPrefix, key, expires,
                     signature(method, key, expires, content_type));
}

Upload ObjectStore::issue_upload(std::int64_t project_id, std::int64_t user_id, std::string_view purpose,
                                 std::string_view content_type, std::int64_t max_size) {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  Upload u;
  u.key = fmt::format("{}-{}", project_id, hex);
  u.content_type = std::string(content_type);
  const std::int64_t now = clock_.now_ms();
  db_.exec(
      "INSERT INTO stored_objects (key, project_id, purpose, content_type, max_size, created_by, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {u.key, project_id, std::string(purpose), u.content_type, max_size, user_id, now});
  u.url = link("PUT", u.key, now / 1000 + kUploadSeconds, u.content_type);
  return u;
}

std::optional<std::string> ObjectStore::read_url(std::string_view key) {
  auto row = db_.query_one("SELECT content_type FROM stored_objects WHERE key = ? AND stored_at IS NOT NULL",
                           {std::string(key)});
  if (!row) return std::nullopt;
  return link("GET", key, now_s() + kReadSeconds, row->text("content_type"));
}

http::Response ObjectStore::put(const http::Request& req) {
  const std::string& key = req.param("key");
  if (!valid_key(key)) throw ApiError{404, kNoFile};
  auto p = link_params(req);
  if (!p) throw ApiError{403, kBadLink};
  // The Content-Type is part of what was signed, so any other type fails here.
  const std::string type = lower_trimmed(req.header("content-type").value_or(""));
  const std::string msg = message("PUT", key, p->expires, type);
  if (crypto_auth_verify(p->mac, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                         reinterpret_cast<const unsigned char*>(mac_key_.data())) != 0)
    throw ApiError{403, kBadLink};
  if (now_s() > p->expires) throw ApiError{403, kExpired};

  auto row = db_.query_one("SELECT content_type, max_size, stored_at FROM stored_objects WHERE key = ?", {key});
  if (!row) throw ApiError{404, kNoFile};
  if (row->text("content_type") != type) throw ApiError{403, kWrongType};
  if (!row->is_null("stored_at")) throw ApiError{409, kStored};
  if (req.body.empty()) throw ApiError{400, kEmpty};
  if (static_cast<std::int64_t>(req.body.size()) > row->integer("max_size")) throw ApiError{413, kTooLarge};

  unsigned char raw[8];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  const fs::path tmp = dir_ / fmt::format(".{}.{}.tmp", key, hex);
  const fs::path final_path = dir_ / key;
  write_file(tmp, req.body);
  // Of two uploads through one link, on any process, exactly one claims the row. The file
  // is moved in after the claim commits; should that fail, the claim is given back.
  bool claimed = false;
  try {
    claimed = db_.exec("UPDATE stored_objects SET size = ?, stored_at = ? WHERE key = ? AND stored_at IS NULL",
                       {static_cast<std::int64_t>(req.body.size()), clock_.now_ms(), key}) == 1;
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
  if (!claimed) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw ApiError{409, kStored};
  }
  std::error_code ec;
  fs::rename(tmp, final_path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    db_.exec("UPDATE stored_objects SET size = NULL, stored_at = NULL WHERE key = ?", {key});
    throw std::runtime_error("cannot store " + final_path.string() + ": " + ec.message());
  }
  sync_dir(dir_);
  return http::json(nlohmann::json{{"key", key}});
}

http::Response ObjectStore::get(const http::Request& req) {
  const std::string& key = req.param("key");
  if (!valid_key(key)) throw ApiError{404, kNoFile};
  auto p = link_params(req);
  if (!p) throw ApiError{403, kBadLink};
  auto row = db_.query_one("SELECT content_type, stored_at FROM stored_objects WHERE key = ?", {key});
  if (!row) throw ApiError{403, kBadLink};
  const std::string type = row->text("content_type");
  const std::string msg = message("GET", key, p->expires, type);
  if (crypto_auth_verify(p->mac, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                         reinterpret_cast<const unsigned char*>(mac_key_.data())) != 0)
    throw ApiError{403, kBadLink};
  if (now_s() > p->expires) throw ApiError{403, kExpired};
  if (row->is_null("stored_at")) throw ApiError{404, kNoFile};

  http::Response res;
  res.content_type = type;
  res.file_path = (dir_ / key).string();
  res.set_header("Cache-Control", "private, max-age=3600");
  res.set_header("X-Content-Type-Options", "nosniff");
  // Opened on its own, a stored file is never a page of this origin.
  res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
  return res;
}

}  // namespace sv::objects
