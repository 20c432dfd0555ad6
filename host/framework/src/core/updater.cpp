// The updater: finds a newer release in the configured records, downloads it into a private
// folder, verifies its Ed25519 signature and only then runs it and ends the program.
#include "framework/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "core.hpp"
#include "framework/paths.hpp"

// Handed to posix_spawn() so that the started program inherits this process's environment.
extern char** environ;

namespace fw::updater {

namespace fsys = std::filesystem;

namespace {

// The page shows these after "به‌روزرسانی ناتمام ماند: ".
constexpr const char* kNothingToInstall = "نسخهٔ تازه\u200cای برای نصب پیدا نشده است.";
constexpr const char* kBusy = "نصبِ نسخهٔ تازه در جریان است.";
constexpr const char* kNoKey = "کلیدِ بررسیِ امضا در این برنامه تنظیم نشده است، پس نسخهٔ تازه نصب نمی\u200cشود.";
// Ends in a colon and a space because install() appends the system's reason; kDownloadFailed and
// kLaunchFailed work the same way.
constexpr const char* kNoFolder = "پوشهٔ موقت برای دریافت ساخته نشد: ";
constexpr const char* kDownloadFailed = "دریافتِ نسخهٔ تازه ممکن نشد: ";
constexpr const char* kBadSignature = "امضای فایلِ دریافت\u200cشده درست نیست؛ فایل پاک شد و اجرا نشد.";
constexpr const char* kLaunchFailed = "اجرای نصب\u200cکننده ممکن نشد: ";

// 1 MiB, applied to the release record in check(). The download itself uses the default
// FetchLimits.
constexpr std::uint64_t kMaxRecordBytes = 1 << 20;

bool is_http_url(std::string_view url) {
  auto starts = [&](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts("https://") || starts("http://");
}

// Succeeds only if the text decodes to exactly N bytes. N comes from the array passed in, so the
// same code serves the 32-byte key and the 64-byte signature.
template <std::size_t N>
bool decode_base64(std::string_view text, unsigned char (&out)[N]) {
  // sodium_init() may be called repeatedly; it returns 1 when the library is already set up, and
  // only a negative value is a failure.
  if (sodium_init() < 0) return false;
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, N, text.data(), text.size(), " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) !=
      0)
    return false;
  // Because an end pointer is passed, libsodium reports where it stopped instead of failing on
  // leftover text. Comparing it with the end of the input rejects such text; spaces, tabs and line
  // breaks are skipped.
  return length == N && end == text.data() + text.size();
}

}  // namespace

// Fixed when the program is built, not when it runs: a 32-bit x86 build on a 64-bit system still
// asks for linux-i686. The text must match a key under "platforms" in the release record.
std::string_view current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// "1.2.10" gives {1, 2, 10}. Empty parts are refused, so "", "1..2" and "1." all fail, as do
// signs, letters and suffixes such as "1.2-beta".
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  for (;;) {
    // Without a further dot find() returns npos, which min() turns into the end of the text; that
    // marks the last part.
    const std::size_t end = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the sum below cannot overflow.
    if (part.empty() || part.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    parts.push_back(value);
    if (end == text.size()) return parts;
    start = end + 1;
  }
}

// Returns -1, 0 or 1. Parts compare as numbers, so 1.10 is newer than 1.9, and missing parts count
// as 0, so 1.2 equals 1.2.0.
int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Checks only what this platform needs: a faulty entry for another platform does not spoil the
// record. The first problem found is returned as the error.
Result<Release> parse_release(std::string_view text, std::string_view platform) {
  // With exceptions off, a syntax error gives a discarded value, which must be tested before
  // anything else is read from it.
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Error{"the release record is not JSON"};
  if (!doc.is_object()) return Error{"the release record is not an object"};
  Release r;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return Error{"the release record has no version"};
  r.version = version->get<std::string>();
  // Later code relies on this check: check() dereferences parse_version() of this text without
  // testing it, and install() puts the text in a file name, where digits and dots cannot form a
  // path separator.
  if (!parse_version(r.version)) return Error{"the release record's version is not a dotted number: " + r.version};
  // Notes are optional, and null counts as absent; r.notes then keeps its default.
  if (auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
    if (!notes->is_string()) return Error{"the release record's notes are not a text"};
    r.notes = notes->get<std::string>();
  }
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return Error{"the release record has no platforms"};
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return Error{"the release record has no download for " + std::string(platform)};
  if (!entry->is_object()) return Error{"the download for " + std::string(platform) + " is not an object"};
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string() || !is_http_url(url->get<std::string>()))
    return Error{"the download address for " + std::string(platform) + " is not an http or https URL"};
  r.url = url->get<std::string>();
  auto signature = entry->find("signature");
  if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty())
    return Error{"the download for " + std::string(platform) + " has no signature"};
  r.signature = signature->get<std::string>();
  return r;
}

// The signature covers the file, a line break and the version: file "AB" with version "1.2" gives
// the six bytes "AB\n1.2". The signing side must build the same bytes. Including the version means
// that a signed file cannot be presented under another version number.
std::vector<std::uint8_t> signed_message(std::span<const std::uint8_t> file, std::string_view version) {
  std::vector<std::uint8_t> message;
  message.reserve(file.size() + 1 + version.size());
  message.insert(message.end(), file.begin(), file.end());
  message.push_back('\n');
  message.insert(message.end(), version.begin(), version.end());
  return message;
}

// Tests the key, then the signature's form, then the signature itself, and returns an empty Status
// only when all three pass. signed_message() copies the file, so memory for a second copy is
// needed while this runs.
Status verify(std::span<const std::uint8_t> file, std::string_view version, std::string_view signature,
              std::string_view public_key) {
  if (public_key.empty()) return Error{"no public key is set, so no update verifies"};
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  if (!decode_base64(public_key, key)) return Error{"the public key is not the base64 of a 32-byte Ed25519 key"};
  unsigned char sig[crypto_sign_BYTES];
  if (!decode_base64(signature, sig)) return Error{"the signature is not the base64 of a 64-byte Ed25519 signature"};
  const std::vector<std::uint8_t> message = signed_message(file, version);
  if (crypto_sign_verify_detached(sig, message.data(), message.size(), key) != 0)
    return Error{"the signature does not verify"};
  return {};
}

// ---- libcurl ----

namespace {

// State for one curl_fetch() call, passed to on_body() through CURLOPT_WRITEDATA. It owns nothing:
// the pointers refer to the caller's arguments and to the curl handle, which must all outlive the
// transfer.
struct Transfer {
  CURL* curl;
  const FetchLimits* limits;
  const DataSink* data;
  const LengthSink* length;
  bool length_told = false;
  // Set when on_body() ends the transfer itself, so that curl_fetch() can tell its own size limit
  // from a network error.
  bool stopped = false;
  std::uint64_t received = 0;

  // Runs the length callback at most once, with nullopt if the server gave no length; libcurl
  // reports that case as -1.
  void tell_length() {
    if (length_told) return;
    length_told = true;
    // The callback may be empty: check() passes nullptr because it has no use for the length.
    if (!*length) return;
    curl_off_t n = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n) == CURLE_OK && n >= 0) {
      (*length)(static_cast<std::uint64_t>(n));
    } else {
      (*length)(std::nullopt);
    }
  }
};

// libcurl treats a return value other than the number of bytes offered as a failure and ends the
// transfer, so returning 0 for a non-empty piece is how a limit or a sink stops it.
std::size_t on_body(char* bytes, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->tell_length();
  t->received += n;
  // Counts what really arrives, since CURLOPT_MAXFILESIZE_LARGE helps little when the server
  // states no length. The piece that crosses the limit is not passed on; exactly max_bytes is
  // allowed, and 0 means no limit.
  if (t->limits->max_bytes && t->received > t->limits->max_bytes) {
    t->stopped = true;
    return 0;
  }
  if (*t->data && !(*t->data)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes), n))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

}  // namespace

// Blocks until the transfer ends and calls both callbacks on the calling thread. The length is
// told before the first piece of data.
Status curl_fetch(const std::string& url, const FetchLimits& limits, const DataSink& data, const LengthSink& length) {
  // libcurl's global setup should run once before handles are used; call_once also makes
  // simultaneous first calls wait for it.
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return Error{"libcurl could not start"};
  // Starts empty so that the end of the function can tell whether libcurl wrote a detailed
  // message; if not, the general text for the code is used.
  char message[CURL_ERROR_SIZE] = {0};
  Transfer t{curl, &limits, &data, &length};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for resolver time-outs
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Makes a status of 400 or above a failure; otherwise the server's error page would arrive as if
  // it were the record or the installer.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  if (limits.total_timeout_s > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.total_timeout_s);
  if (limits.stall_timeout_s > 0) {
    // Together these two end a transfer that stays below 1 byte per second for stall_timeout_s
    // seconds. A slow but moving download can thus run on where a total time limit would cut it
    // off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
  }
  if (limits.max_bytes > 0)
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  const CURLcode code = curl_easy_perform(curl);
  // An empty body may never reach on_body(), so the length is told here. This must come before the
  // cleanup, because tell_length() asks the handle.
  if (code == CURLE_OK) t.tell_length();
  curl_easy_cleanup(curl);
  if (code == CURLE_OK) return {};
  if (t.stopped && limits.max_bytes && t.received > limits.max_bytes)
    return Error{url + ": more than " + std::to_string(limits.max_bytes) + " bytes"};
  return Error{url + ": " + (message[0] ? std::string(message) : std::string(curl_easy_strerror(code)))};
}

Status spawn_detached(const fsys::path& program) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attr) != 0) return Error{std::strerror(errno)};
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return Error{std::strerror(errno)};
  }
  // Its own session, so that nothing sent to ours reaches it once we are gone; default signal
  // handling and an empty mask rather than whatever the toolkit set up.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // posix_spawn() ignores the mask and the signal set prepared above unless their flags are given
  // here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The started program reads end-of-file from standard input instead of sharing ours; standard
  // output and error are still inherited.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  // Returns the error number itself and need not set errno, hence strerror(rc) below.
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error{std::strerror(rc)};
  // Reaped if we are still here when it ends.
  std::thread([pid] {
    int status = 0;
    // Waiting on a detached thread keeps the caller free and leaves no zombie behind. The thread
    // holds only a copy of the pid, so it depends on nothing in this function.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace fw::updater

namespace fw::plugins {

namespace {

using namespace fw::updater;

// Works in two steps: check() stores a newer release in found_, and download_and_install() uses it
// without asking the page for an address or version. mu_ guards found_ and installing_ only;
// setup() fills the other fields without it, so setup must be over before commands run.
class Updater : public Plugin {
 public:
  explicit Updater(fw::updater::Options options) : options_(std::move(options)) {}
  std::string_view name() const override { return "updater"; }
  std::string_view command_kind() const override { return kinds::kUpdater; }

  Status setup(AppHandle& app, const Json* config) override {
    if (options_.temp_root.empty()) {
      auto temp = user_dir(UserDir::Temp, app);
      options_.temp_root = temp ? *temp : fsys::path("/tmp");
    }
    // No settings at all is accepted: the plugin loads, but check() then reports that no endpoints
    // are set.
    if (!config || config->is_null()) return {};
    if (!config->is_object()) return Error{"the updater settings are not an object"};
    if (auto e = config->find("endpoints"); e != config->end()) {
      if (!e->is_array()) return Error{"updater endpoints are not a list"};
      for (const auto& v : *e) {
        if (!v.is_string()) return Error{"an updater endpoint is not a text"};
        endpoints_.push_back(v.get<std::string>());
      }
    }
    if (auto k = config->find("pubkey"); k != config->end()) {
      if (!k->is_string()) return Error{"the updater's public key is not a text"};
      pubkey_ = k->get<std::string>();
    }
    if (auto r = config->find("requireSignedVersion"); r != config->end()) {
      if (!r->is_boolean()) return Error{"requireSignedVersion is not a boolean"};
      require_signed_ = r->get<bool>();
    }
    // The Windows installer's mode and arguments are kept with the settings; on Linux the
    // verified download is itself the installer and runs without arguments.
    if (auto w = config->find("windows"); w != config->end() && !w->is_null()) {
      if (!w->is_object()) return Error{"the updater's Windows settings are not an object"};
      if (auto m = w->find("installMode"); m != w->end()) {
        if (!m->is_string()) return Error{"installMode is not a text"};
        install_mode_ = m->get<std::string>();
      }
      if (auto a = w->find("installerArgs"); a != w->end()) {
        if (!a->is_array()) return Error{"installerArgs are not a list"};
        for (const auto& v : *a) {
          if (!v.is_string()) return Error{"an installer argument is not a text"};
          installer_args_.push_back(v.get<std::string>());
        }
      }
    }
    return {};
  }

  // An empty optional means that the command name is not one of this plugin's; failures of known
  // commands come back as an Error inside it.
  std::optional<Result<Json>> command(AppHandle& app, std::string_view name, const Invocation& call) override {
    if (name == "check") return check(app);
    if (name == "download_and_install") return download_and_install(app, call);
    return std::nullopt;
  }

 private:
  // Asks the endpoints in order and stops at the first valid record, even if that one is not
  // newer; later endpoints only help when earlier ones fail. Returns null when there is nothing
  // newer, otherwise the version and notes. The lock is taken after the fetch, so a slow server
  // does not hold it.
  Result<Json> check(AppHandle& app) {
    if (endpoints_.empty()) return Error{"no update endpoints set"};
    const auto running = parse_version(app.identity().version);
    if (!running) return Error{"the program's version is not a dotted number: " + app.identity().version};
    std::string failures;
    for (const std::string& url : endpoints_) {
      std::string body;
      FetchLimits limits;
      limits.connect_timeout_s = 10;
      limits.total_timeout_s = 30;
      limits.max_bytes = kMaxRecordBytes;
      auto fetched = options_.fetch(
          url, limits,
          [&body](std::span<const std::uint8_t> piece) {
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
          },
          nullptr);
      Result<Release> release = fetched ? parse_release(body, current_platform()) : Result<Release>(fetched.error());
      if (!release) {
        // Errors from curl_fetch() already begin with the URL, so it is added only when the fetch
        // worked and the record was at fault.
        failures += (failures.empty() ? "" : "; ") + (fetched ? url + ": " : std::string()) + release.error().message;
        continue;
      }
      // The first valid record decides.
      std::lock_guard lock(mu_);
      // Equal counts as nothing new: with 1.4.0 running, a record for 1.4 compares as 0 and gives
      // null.
      if (compare_versions(*parse_version(release->version), *running) <= 0) {
        // Forgets a release found by an earlier check, so that it cannot be installed after the
        // record has changed.
        found_.reset();
        return Json(nullptr);
      }
      found_ = *release;
      return Json{{"available", true}, {"version", release->version}, {"notes", release->notes}};
    }
    return Error{"no valid release record: " + failures};
  }

  // Claims the job and copies the release under the lock, then works without it. The download may
  // take long, and a check() in the meantime can change found_ without affecting this copy.
  Result<Json> download_and_install(AppHandle& app, const Invocation& call) {
    Release release;
    {
      std::lock_guard lock(mu_);
      if (installing_) return Error{kBusy};
      if (!found_) return Error{kNothingToInstall};
      release = *found_;
      installing_ = true;
    }
    auto result = install(app, call, release);
    // Only a failure clears the flag, which allows another try. After success it stays set,
    // because the program is about to end and a second installer must not start.
    if (!result) {
      std::lock_guard lock(mu_);
      installing_ = false;
    }
    return result;
  }

  // Runs in a fixed order: private folder, download, read back, verify, make executable, launch,
  // quit. A failure reported after the folder is made removes it first.
  Result<Json> install(AppHandle& app, const Invocation& call, const Release& release) {
    // Downloaded code never runs unverified: without a key nothing can pass, whatever
    // requireSignedVersion says, so nothing is even fetched.
    if (pubkey_.empty()) return Error{kNoKey};

    // mkdtemp() replaces the six X characters in place, so the string must be writable and holds
    // the real folder name afterwards.
    std::string pattern = (options_.temp_root / "sorvanel-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return Error{kNoFolder + std::string(std::strerror(errno))};  // 0700
    const fsys::path folder = pattern;
    const fsys::path file = folder / ("sorvanel-" + release.version + "-installer");
    // Takes an error code so that a failed removal does not throw and hide the error being
    // returned.
    auto discard = [&folder] {
      std::error_code ec;
      fsys::remove_all(folder, ec);
    };

    const std::shared_ptr<detail::Core> core = app.core();
    // Sends the events only to the window that made the call; the result is dropped, so a failed
    // event does not stop the update.
    auto progress = [&](Json payload) { (void)core->emit("update-progress", payload, std::nullopt, call.window); };

    // O_EXCL insists on creating the file anew, and 0600 leaves it without execute permission
    // until the signature has been verified.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      const std::string why = std::strerror(errno);
      discard();
      return Error{kNoFolder + why};
    }
    bool started = false;
    std::uint64_t unreported = 0;
    auto last = std::chrono::steady_clock::now();
    std::string write_error;
    // Limits the events to one per 256 KiB or per 200 ms, whichever comes first: with quick pieces
    // of 16 KiB, the sixteenth reaches 262,144 bytes and is reported. chunkLength is the amount
    // since the last event, not the total, so the receiver has to add them up.
    auto report = [&](bool force) {
      const auto now = std::chrono::steady_clock::now();
      if (unreported == 0 || (!force && unreported < (256u << 10) && now - last < std::chrono::milliseconds(200)))
        return;
      progress(Json{{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
      unreported = 0;
      last = now;
    };
    FetchLimits limits;
    auto fetched = options_.fetch(
        release.url, limits,
        [&](std::span<const std::uint8_t> piece) {
          std::size_t done = 0;
          // write() may accept only part of a piece, so this repeats until all of it is stored.
          // Returning false makes the fetcher stop.
          while (done < piece.size()) {
            const ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
              write_error = std::strerror(errno);
              return false;
            }
            done += static_cast<std::size_t>(n);
          }
          unreported += piece.size();
          report(false);
          return true;
        },
        [&](std::optional<std::uint64_t> length) {
          started = true;
          progress(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
        });
    // close() can be the first call to report a failed write, so its result counts. Closing before
    // the launch also matters: Linux refuses to execute a file that is still open for writing.
    const bool closed = ::close(fd) == 0;
    if (!fetched || !closed) {
      discard();
      // The write error goes first because the fetcher knows only that its sink refused the data,
      // not that, say, the disk was full.
      const std::string why = !write_error.empty() ? write_error
                              : !fetched           ? fetched.error().message
                                                   : std::string(std::strerror(errno));
      return Error{kDownloadFailed + why};
    }
    // A fetcher that does not call the length callback still gives the page a Started event before
    // Finished.
    if (!started) progress(Json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}});
    // Forced, to send the remainder that was below both limits; with nothing left it sends no
    // event.
    report(true);
    progress(Json{{"event", "Finished"}});

    // Verification uses the file as read back from disk, not the pieces as they arrived, so it
    // covers what was actually stored and will be launched.
    std::vector<std::uint8_t> bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // Catches a file that could not be opened, which would otherwise look like an empty download
      // with a bad signature.
      if (!in.good() && !in.eof()) {
        discard();
        return Error{kDownloadFailed + std::string("the file could not be read back")};
      }
    }
    // The version from the record is part of the signed bytes, so a genuine file listed under a
    // different version fails here as well.
    if (!verify(bytes, release.version, release.signature, pubkey_)) {
      discard();
      return Error{kBadSignature};
    }
    // Execute permission is given only now, after verification; without it the launch would fail.
    if (::chmod(file.c_str(), 0700) != 0) {
      const std::string why = std::strerror(errno);
      discard();
      return Error{kLaunchFailed + why};
    }
    // The installer stays where it is: it may read itself while it runs.
    if (auto launched = options_.launch(file); !launched) {
      // Nothing is running from the folder in this case, so it can go. After a successful launch
      // it is left in place.
      discard();
      return Error{kLaunchFailed + launched.error().message};
    }
    // The installer takes over from here; the program ends as a quit from the tray would, once
    // the loop has handed the page the progress events queued before this.
    auto end = [](AppHandle handle) {
      // If exit() declines, the cleanup is done by hand before the process is ended, so that the
      // old program does not stay open beside the installer.
      if (!handle.exit(0)) {
        handle.cleanup();
        handle.backend().exit_process(0);
      }
    };
    // Posting lets this command return its result before the program ends. The lambda holds its
    // own copy of the handle because it runs after this function has returned; if the loop takes
    // no more work, the end is carried out right here.
    if (!core->post([end, handle = app] { end(handle); })) end(app);
    return Json(nullptr);
  }

  fw::updater::Options options_;
  std::vector<std::string> endpoints_;
  std::string pubkey_;
  bool require_signed_ = true;  // read but not needed: nothing unverified is ever run
  std::string install_mode_;
  std::vector<std::string> installer_args_;

  std::mutex mu_;
  // The newer release from the latest check that got a valid record; empty if that record was not
  // newer. A check in which all endpoints fail leaves it as it was.
  std::optional<Release> found_;
  bool installing_ = false;
};

}  // namespace

std::unique_ptr<Plugin> updater(fw::updater::Options options) { return std::make_unique<Updater>(std::move(options)); }
std::unique_ptr<Plugin> updater() { return updater(fw::updater::Options{}); }

}  // namespace fw::plugins
