/*
 * Keeps uploaded files in one folder, with a stored_objects row for each key, and lets clients
 * send and fetch them through signed, expiring links. issue_upload() inserts the row and signs a
 * PUT link; begin_put() checks that link and returns a sink that streams the body to disk and
 * marks the row stored. read_url() then signs GET links, which get() verifies before naming the
 * file to send. A row moves from issued to stored (stored_at) to recorded (recorded_at, set by
 * claim()), and sweep_unrecorded() deletes old rows that never reached the last state. Links carry
 * their own proof, so none are kept in the database.
 */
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
constexpr const char* kNoLength = "اندازهٔ فایل در درخواست اعلام نشده است";
constexpr const char* kShort = "فایل کامل نرسید";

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

// Parses the two query values without judging them: the caller must still verify the MAC and
// compare the expiry with the clock. Anything malformed gives nullopt.
std::optional<LinkParams> link_params(const http::Request& req) {
  auto exp = req.query_value("exp");
  auto sig = req.query_value("sig");
  // Twelve digits fit easily in 64 bits. Requiring lower case leaves each signature a single
  // spelling, since sodium_hex2bin() would also take capitals.
  if (!exp || !sig || exp->empty() || exp->size() > 12 || sig->size() != crypto_auth_BYTES * 2 || !lower_hex(*sig))
    return std::nullopt;
  LinkParams p;
  auto [end, ec] = std::from_chars(exp->data(), exp->data() + exp->size(), p.expires);
  // from_chars stops at the first character it cannot use, so the end check refuses "123x"; it
  // does accept a minus sign, hence the range check.
  if (ec != std::errc{} || end != exp->data() + exp->size() || p.expires < 0) return std::nullopt;
  if (sodium_hex2bin(p.mac, sizeof p.mac, sig->data(), sig->size(), nullptr, nullptr, nullptr) != 0)
    return std::nullopt;
  return p;
}

// A read link that names a file name signs it too, so the name cannot be changed on the way.
std::string message(std::string_view method, std::string_view key, std::int64_t expires, std::string_view type,
                    std::string_view name = {}) {
  if (name.empty()) return fmt::format("{}\n{}\n{}\n{}", method, key, expires, type);
  return fmt::format("{}\n{}\n{}\n{}\n{}", method, key, expires, type, name);
}

std::string percent_encoded(std::string_view s) {
  std::string out;
  // Works on bytes, so a UTF-8 character becomes several escapes: "é" turns into %C3%A9.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// attachment; filename="ASCII stand-in"; filename*=UTF-8''<the name> (RFC 6266 / 5987).
std::string attachment_header(std::string_view name) {
  std::string plain;
  for (unsigned char c : name) {
    if ((c & 0xC0) == 0x80) continue;  // one stand-in per character, not per byte
    // Quotes, backslashes, semicolons and control characters would break the quoted string or the
    // header. For "é.pdf" the lead byte becomes "_" and the second byte is skipped, giving
    // "_.pdf", while filename* keeps the real name.
    plain += (c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == ';') ? '_' : static_cast<char>(c);
  }
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", plain, percent_encoded(name));
}

bool verify(const std::string& mac_key, const unsigned char* mac, const std::string& msg) {
  // Compares in constant time. The key is passed without a length, so mac_key must hold at least
  // 32 bytes.
  return crypto_auth_verify(mac, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                            reinterpret_cast<const unsigned char*>(mac_key.data())) == 0;
}

// Makes a rename in the folder durable. It is best effort: a failure is ignored, since the file is
// already in place.
void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

// Accepts 1 to 18 digits, a dash and 32 lower-case hex digits, as in "42-" plus 32 digits: 35
// characters, which is the dash position 2 plus 33. Keys become file names under dir_, so this
// form also rules out slashes and dots.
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

// Unlike is_stored(), this also accepts a key whose file has not arrived yet.
bool is_issued(store::Database& db, std::int64_t project_id, std::string_view key, std::string_view purpose) {
  if (!valid_key(key)) return false;
  return db
      .query_one("SELECT 1 AS ok FROM stored_objects WHERE key = ? AND project_id = ? AND purpose = ?",
                 {std::string(key), project_id, std::string(purpose)})
      .has_value();
}

// Takes a stored object for use exactly once. Test and update are one statement, so of two callers
// with the same key one changes a row and gets true; the other changes none and gets false. A
// claimed object is also out of reach of sweep_unrecorded().
bool claim(store::Database& db, std::int64_t project_id, std::string_view key, std::string_view purpose,
           std::int64_t now_ms) {
  if (!valid_key(key)) return false;
  return db.exec(
             "UPDATE stored_objects SET recorded_at = ? WHERE key = ? AND project_id = ? AND purpose = ? "
             "AND stored_at IS NOT NULL AND recorded_at IS NULL",
             {now_ms, std::string(key), project_id, std::string(purpose)}) == 1;
}

std::optional<std::string> attachment_type(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"dwg", "image/vnd.dwg"},
      {"dxf", "image/vnd.dxf"},
      {"zip", "application/zip"},
  };
  const auto dot = file_name.rfind('.');
  // A leading dot alone marks a hidden name, not an extension, so ".pdf" has no type. "Plan.PDF"
  // gives application/pdf, and "plan." fails the lookup with an empty extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string ext = lower_trimmed(file_name.substr(dot + 1));
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  return std::nullopt;
}

std::optional<std::string> photo_type(std::string_view content_type) {
  std::string t = lower_trimmed(content_type);
  constexpr std::string_view kImage = "image/";
  if (t.size() <= kImage.size() || t.size() > 80 || t.compare(0, kImage.size(), kImage) != 0) return std::nullopt;
  for (std::size_t i = kImage.size(); i < t.size(); ++i) {
    const char c = t[i];
    // Refuses parameters too: "image/png; q=1" stops at the semicolon. The result is lower case
    // and trimmed, the form that begin_put() compares with.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-')) return std::nullopt;
  }
  // SVG can carry scripts, so "image/svg+xml" is refused although it is well formed.
  if (t.find("svg") != std::string::npos) return std::nullopt;
  return t;
}

// Gives the base that links are built on, without a trailing slash because kPrefix begins with
// one.
std::string public_url_or_default(std::string_view setting, std::string_view listen_host, std::uint16_t port) {
  if (setting.empty()) {
    std::string host(listen_host);
    // A wildcard address can be listened on but is no destination, so loopback replaces it. This
    // comes before the brackets are added: "::" becomes "::1" and then "[::1]".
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
  // crypto_auth() takes no key length and reads this many bytes from mac_key_.
  static_assert(crypto_auth_KEYBYTES == 32);
  // Permissions are set only on a folder created here; an existing one keeps its own.
  if (fs::create_directories(dir_)) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
  if (!fs::is_directory(dir_)) throw std::runtime_error("not a folder: " + dir_.string());
}

void ObjectStore::set_public_url(std::string url) {
  std::lock_guard lock(url_mutex_);
  public_url_ = std::move(url);
}

std::string ObjectStore::public_url() const {
  // Returns a copy made under the lock, so a link being built sees either the old URL or the new
  // one, whole.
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
                              std::string_view content_type, std::string_view name) const {
  // The content type is signed but left out of the URL: begin_put() takes it from the request
  // header and get() from the row.
  if (name.empty())
    return fmt::format("{}{}{}?exp={}&sig={}", public_url(), kPrefix, key, expires,
                       signature(method, key, expires, content_type));
  const std::string msg = message(method, key, expires, content_type, name);
  unsigned char mac[crypto_auth_BYTES];
  crypto_auth(mac, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
              reinterpret_cast<const unsigned char*>(mac_key_.data()));
  char hex[crypto_auth_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  // The signature covers the name as given while the URL carries its encoded form, so get() must
  // verify the decoded name.
  return fmt::format("{}{}{}?exp={}&name={}&sig={}", public_url(), kPrefix, key, expires, percent_encoded(name), hex);
}

Upload ObjectStore::issue_upload(std::int64_t project_id, std::int64_t user_id, std::string_view purpose,
                                 std::string_view content_type, std::int64_t max_size) {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  Upload u;
  // project_id must be non-negative and at most 18 digits, or valid_key() will refuse the key made
  // here.
  u.key = fmt::format("{}-{}", project_id, hex);
  // Must already be trimmed and lower case, as photo_type() and attachment_type() return it. The
  // PUT check normalises the request's header before verifying, so "Image/PNG" here would give a
  // link that never works.
  u.content_type = std::string(content_type);
  const std::int64_t now = clock_.now_ms();
  db_.exec(
      "INSERT INTO stored_objects (key, project_id, purpose, content_type, max_size, created_by, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {u.key, project_id, std::string(purpose), u.content_type, max_size, user_id, now});
  // The clock counts milliseconds but links expire in seconds: 1700000000500 becomes 1700000000
  // before the lifetime is added.
  u.url = link("PUT", u.key, now / 1000 + kUploadSeconds, u.content_type);
  return u;
}

std::optional<std::string> ObjectStore::read_url(std::string_view key, std::string_view attachment_name) {
  auto row = db_.query_one("SELECT content_type FROM stored_objects WHERE key = ? AND stored_at IS NOT NULL",
                           {std::string(key)});
  if (!row) return std::nullopt;
  return link("GET", key, now_s() + kReadSeconds, row->text("content_type"), attachment_name);
}

int ObjectStore::sweep_unrecorded(std::int64_t project_id, std::string_view purpose) {
  const std::int64_t before = clock_.now_ms() - kUnrecordedSeconds * 1000;
  std::vector<std::string> keys;
  // Rows go first, and RETURNING names exactly the files to remove. Age is counted from
  // created_at, when the link was issued, not from the upload.
  for (const auto& r : db_.query("DELETE FROM stored_objects WHERE project_id = ? AND purpose = ? AND recorded_at IS NULL "
                                 "AND created_at < ? RETURNING key",
                                 {project_id, std::string(purpose), before}))
    keys.push_back(r.text("key"));
  for (const auto& key : keys) {
    std::error_code ec;
    // A link that was never used has no file; the error code keeps that, or any other failure,
    // from stopping the sweep.
    fs::remove(dir_ / key, ec);
  }
  return static_cast<int>(keys.size());
}

// The body of one upload, written to a temporary file as it arrives and moved into place
// when complete; a sink dropped before that takes its temporary file with it.
class PutSink : public http::BodySink {
 public:
  PutSink(ObjectStore& store, std::string key, std::int64_t declared) : store_(store), key_(std::move(key)), declared_(declared) {
    unsigned char raw[8];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    // Lies in the target folder so that the final rename stays on one file system. The leading dot
    // means it can never match a valid key, and the random part separates simultaneous uploads of
    // one key.
    tmp_ = store_.dir_ / fmt::format(".{}.{}.tmp", key_, hex);
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot create " + tmp_.string());
  }
  ~PutSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (!done_) {
      std::error_code ec;
      fs::remove(tmp_, ec);
    }
  }

  void write(std::string_view piece) override {
    // Compares with the room left, and before writing: with 10 declared and 7 written, a piece of
    // 4 is refused whole because only 3 remain.
    if (static_cast<std::int64_t>(piece.size()) > declared_ - written_) throw ApiError{413, kTooLarge};
    std::size_t off = 0;
    while (off < piece.size()) {
      ssize_t n = ::write(fd_, piece.data() + off, piece.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("cannot write " + tmp_.string());
      }
      off += static_cast<std::size_t>(n);
    }
    written_ += static_cast<std::int64_t>(piece.size());
  }

  http::Response finish() override {
    // write() has ruled out too much data, so a difference here means the body ended early.
    if (written_ != declared_) throw ApiError{400, kShort};
    if (::fsync(fd_) != 0) throw std::runtime_error("cannot flush " + tmp_.string());
    ::close(fd_);
    // Keeps the destructor from closing the descriptor again, when its number may already belong
    // to another file.
    fd_ = -1;
    const fs::path final_path = store_.dir_ / key_;
    // Of two uploads through one link, on any process, exactly one claims the row. The file
    // is moved in after the claim commits; should that fail, the claim is given back.
    const bool claimed =
        store_.db_.exec("UPDATE stored_objects SET size = ?, stored_at = ? WHERE key = ? AND stored_at IS NULL",
                        {written_, store_.clock_.now_ms(), key_}) == 1;
    // done_ is still false, so the destructor removes this upload's temporary file and the
    // winner's file is untouched.
    if (!claimed) throw ApiError{409, kStored};
    std::error_code ec;
    fs::rename(tmp_, final_path, ec);
    if (ec) {
      // Clearing stored_at makes the row claimable again, so the same link can be retried until it
      // expires.
      store_.db_.exec("UPDATE stored_objects SET size = NULL, stored_at = NULL WHERE key = ?", {key_});
      throw std::runtime_error("cannot store " + final_path.string() + ": " + ec.message());
    }
    // Set only after the rename, when the temporary name no longer exists.
    done_ = true;
    sync_dir(store_.dir_);
    return http::json(nlohmann::json{{"key", key_}});
  }

 private:
  ObjectStore& store_;
  std::string key_;
  std::int64_t declared_;
  std::int64_t written_ = 0;
  fs::path tmp_;
  int fd_ = -1;
  bool done_ = false;
};

// Decides from the request head alone, before any body is accepted. The signature is checked ahead
// of the expiry and the database, so an unsigned request learns nothing about the key. The sink
// returned refers to this store and must not outlive it.
std::unique_ptr<http::BodySink> ObjectStore::begin_put(const http::Request& head) {
  const std::string& key = head.param("key");
  if (!valid_key(key)) throw ApiError{404, kNoFile};
  auto p = link_params(head);
  if (!p) throw ApiError{403, kBadLink};
  // The Content-Type is part of what was signed, so any other type fails here.
  const std::string type = lower_trimmed(head.header("content-type").value_or(""));
  if (!verify(mac_key_, p->mac, message("PUT", key, p->expires, type))) throw ApiError{403, kBadLink};
  // A link still works during its expiry second itself.
  if (now_s() > p->expires) throw ApiError{403, kExpired};

  auto row = db_.query_one("SELECT content_type, max_size, stored_at FROM stored_objects WHERE key = ?", {key});
  if (!row) throw ApiError{404, kNoFile};
  if (row->text("content_type") != type) throw ApiError{403, kWrongType};
  if (!row->is_null("stored_at")) throw ApiError{409, kStored};

  const std::string length_text = lower_trimmed(head.header("content-length").value_or(""));
  std::int64_t declared = -1;
  auto [end, ec] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), declared);
  // An overflowing number passes this test, because from_chars still consumes all its digits; it
  // then gets 413 below. "12x" stops early and gets 411.
  if (length_text.empty() || ec == std::errc::invalid_argument || end != length_text.data() + length_text.size())
    throw ApiError{411, kNoLength};
  if (ec == std::errc::result_out_of_range || declared > row->integer("max_size")) throw ApiError{413, kTooLarge};
  // Catches negative lengths as well as zero, since from_chars parses "-5".
  if (declared < 1) throw ApiError{400, kEmpty};
  return std::make_unique<PutSink>(*this, key, declared);
}

// Runs a body already in memory through the same checks and sink as a streamed one. An absent
// Content-Length is filled in from the body; one that is present stands, so a larger body gets 413
// and a shorter one 400.
http::Response ObjectStore::put(const http::Request& req) {
  http::Request head = req;
  head.body.clear();
  if (!head.header("content-length")) head.headers["content-length"] = std::to_string(req.body.size());
  auto sink = begin_put(head);
  sink->write(req.body);
  return sink->finish();
}

http::Response ObjectStore::get(const http::Request& req) {
  const std::string& key = req.param("key");
  if (!valid_key(key)) throw ApiError{404, kNoFile};
  auto p = link_params(req);
  if (!p) throw ApiError{403, kBadLink};
  auto row = db_.query_one("SELECT content_type, stored_at FROM stored_objects WHERE key = ?", {key});
  // The row is read before verifying because its content type is part of the signed text. An
  // unknown key therefore answers like a bad signature, which doesn't reveal which keys exist.
  if (!row) throw ApiError{403, kBadLink};
  const std::string type = row->text("content_type");
  const std::string name = req.query_value("name").value_or("");
  if (!verify(mac_key_, p->mac, message("GET", key, p->expires, type, name))) throw ApiError{403, kBadLink};
  if (now_s() > p->expires) throw ApiError{403, kExpired};
  // Reported only to holders of a valid link.
  if (row->is_null("stored_at")) throw ApiError{404, kNoFile};

  http::Response res;
  res.content_type = type;
  // Only the path is handed on; the file isn't opened or checked here.
  res.file_path = (dir_ / key).string();
  res.set_header("Cache-Control", "private, max-age=3600");
  // Stops browsers from guessing a type other than the stored one.
  res.set_header("X-Content-Type-Options", "nosniff");
  // Opened on its own, a stored file is never a page of this origin.
  res.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
  if (!name.empty()) res.set_header("Content-Disposition", attachment_header(name));
  return res;
}

}  // namespace sv::objects
