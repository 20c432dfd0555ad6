#pragma once
// The object store: files under DATA_DIR/objects, metadata in the database, reached
// through signed links under /api/v1/objects/{key}. The server makes every key
// ("<project id>-<32 hex digits>", no "/"), so no client text ever names a file. A link
// carries its expiry and an HMAC over method, key, expiry and content type; a PUT link
// admits one upload of at most the size it was issued for.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/context.hpp"
#include "http/message.hpp"
#include "http/router.hpp"

namespace sv::store {
class Database;
}

namespace sv::objects {

inline constexpr std::int64_t kMaxPhotoBytes = 15 * 1024 * 1024;
// Largest file a page uploads as an attachment of a record (a document's version, an
// enquiry's quotation): drawings and archives run large.
inline constexpr std::int64_t kMaxFileBytes = 50 * 1024 * 1024;
// An attachment upload that no record has named this long after its link was issued is
// deleted, bytes and row (see sweep_unrecorded).
inline constexpr std::int64_t kUnrecordedSeconds = 24 * 3600;
inline constexpr std::int64_t kUploadSeconds = 15 * 60;
inline constexpr std::int64_t kReadSeconds = 60 * 60;  // pages keep a read link for ten minutes

struct Upload {
  std::string key;
  std::string url;           // absolute PUT link
  std::string content_type;  // the Content-Type the PUT must carry
};

class ObjectStore {
 public:
  // dir is created (owner only) when missing. The link key is a server key kept in db.
  ObjectStore(store::Database& db, const Clock& clock, std::filesystem::path dir);

  // The origin (and path prefix, if any) links start with, e.g. "https://site.example".
  // Set once the listener is bound; safe to call while requests are served.
  void set_public_url(std::string url);
  std::string public_url() const;

  // A new key for the project and a link for one upload of content_type.
  Upload issue_upload(std::int64_t project_id, std::int64_t user_id, std::string_view purpose,
                      std::string_view content_type, std::int64_t max_size);
  // A read link for a stored object; none when the key has no stored bytes. With a file
  // name the link serves the file as an attachment under that name.
  std::optional<std::string> read_url(std::string_view key, std::string_view attachment_name = {});

  // The upload through a PUT link: checks the link, the type and the declared length from
  // the head alone, then takes the body piece by piece into a temporary file.
  std::unique_ptr<http::BodySink> begin_put(const http::Request& head);
  // The same for a body already in memory.
  http::Response put(const http::Request& req);
  http::Response get(const http::Request& req);

  // Deletes the uploads of purpose in the project that no record claimed within
  // kUnrecordedSeconds of being issued; their files go after the rows. Answers how many.
  int sweep_unrecorded(std::int64_t project_id, std::string_view purpose);

  // Hex HMAC of one link; exposed for tests.
  std::string signature(std::string_view method, std::string_view key, std::int64_t expires,
                        std::string_view content_type) const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::string link(std::string_view method, std::string_view key, std::int64_t expires,
                   std::string_view content_type, std::string_view name = {}) const;
  friend class PutSink;
  std::int64_t now_s() const { return clock_.now_ms() / 1000; }

  store::Database& db_;
  const Clock& clock_;
  std::filesystem::path dir_;
  std::string mac_key_;
  mutable std::mutex url_mutex_;
  std::string public_url_;
};

// "<digits>-<32 lower-case hex digits>".
bool valid_key(std::string_view key);
// True when key was issued for this project and purpose and its bytes are stored.
bool is_stored(store::Database& db, std::int64_t project_id, std::string_view key, std::string_view purpose);
// True when key was issued for this project and purpose, whether or not bytes followed
// (records that keep a key before any upload, such as a petty-cash receipt).
bool is_issued(store::Database& db, std::int64_t project_id, std::string_view key, std::string_view purpose);
// Marks an upload as named by a record: it must have been issued to this project for this
// purpose, its bytes must have arrived, and no record may have claimed it yet. Call it in
// the record's transaction; false when any of that fails.
bool claim(store::Database& db, std::int64_t project_id, std::string_view key, std::string_view purpose,
           std::int64_t now_ms);
// The Content-Type for a file whose name ends in one of the extensions pages accept as
// attachments (.pdf, images, Word, Excel, dwg, dxf, zip; any case); none for another.
std::optional<std::string> attachment_type(std::string_view file_name);
// A photo's Content-Type, lower-cased: "image/<subtype>", never SVG (a script carrier on
// our own origin); none when refused.
std::optional<std::string> photo_type(std::string_view content_type);

// The links' origin: the --public-url setting, else http://HOST:PORT of the bound
// listener (a wildcard host becomes loopback). Throws std::invalid_argument naming the
// problem when the setting is not http(s)://host[:port][/path].
std::string public_url_or_default(std::string_view setting, std::string_view listen_host, std::uint16_t port);

}  // namespace sv::objects
