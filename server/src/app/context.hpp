#pragma once
// What handlers share: settings, storage, the clock, the message sender and the
// activity-log recorder. One instance per server process, built in main.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sv {

namespace store { class Database; }
namespace audit { class Recorder; }
namespace notify { class Sender; }

struct Settings {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8080;
  int threads = 0;  // 0: the number of cores
  int database_threads = 0;  // threads for reads and as many for writes to storage; 0: sized to the cores and engine
  std::filesystem::path data_dir = "data";
  std::string database_url;              // postgresql://...; empty: SQLite in data_dir
  std::filesystem::path objects_dir;     // stored files; empty: data_dir / "objects"
  std::filesystem::path web_root;        // empty: no static files
  std::filesystem::path web_compressed;  // compressed copies of web_root's files; empty: WEB_ROOT-compressed
  std::vector<std::string> allow_origins;  // exact origins, e.g. "app://localhost"
  std::string public_url;                // empty: http://LISTEN_HOST:PORT as bound
  std::string sms_command;               // empty: messages go to DATA_DIR/outbox
  std::string weather_url;               // forecast service; empty: no weather suggestions
  std::chrono::seconds access_ttl{15 * 60};
  std::chrono::seconds refresh_ttl{30 * 24 * 3600};
  std::chrono::seconds refresh_grace{10};
  std::chrono::seconds read_timeout{30};
  std::chrono::seconds write_timeout{30};
  std::chrono::seconds idle_timeout{60};
  bool quiet = false;  // no access log line per request
};

// Milliseconds since the Unix epoch; tests replace it to move time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() const;
};

struct AppContext {
  const Settings& settings;
  store::Database& db;
  const Clock& clock;
  notify::Sender& sender;
  audit::Recorder& recorder;
};

// ISO 8601 UTC with milliseconds: 2026-12-21T11:20:56.000Z
std::string iso_utc(std::int64_t ms_since_epoch);

}  // namespace sv
