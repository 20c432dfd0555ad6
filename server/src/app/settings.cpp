#include "app/settings.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <fmt/format.h>

namespace sv {

namespace {

struct Flag {
  const char* name;  // without the leading "--"
  const char* env;
  const char* arg;   // nullptr: a switch without a value
  const char* help;
};

constexpr Flag kFlags[] = {
    {"listen", "LISTEN", "HOST:PORT", "address to listen on; port 0 picks a free port"},
    {"data", "DATA_DIR", "DIR", "data folder (database, outbox, stored files)"},
    {"database", "DATABASE_URL", "URL",
     "PostgreSQL database (postgresql://USER:PASSWORD@HOST/NAME); unset: SQLite in DATA_DIR"},
    {"objects", "OBJECTS_DIR", "DIR",
     "folder of stored files, shared by every server process; unset: DATA_DIR/objects"},
    {"web-root", "WEB_ROOT", "DIR", "folder of the built web application; unset: none served"},
    {"web-compressed", "WEB_COMPRESSED", "DIR",
     "brotli and gzip copies of the web root's files, written by the web build"},
    {"allow-origin", "ALLOW_ORIGINS", "ORIGIN",
     "origin allowed cross-origin access, exact match; repeatable (variable: comma-separated)"},
    {"public-url", "PUBLIC_URL", "URL",
     "origin that links to stored files start with; unset: http://HOST:PORT as bound"},
    {"sms-command", "SMS_COMMAND", "CMD",
     "command that receives each message as JSON on stdin; unset: messages go to DATA_DIR/outbox"},
    {"weather-url", "WEATHER_URL", "URL",
     "forecast service asked by coordinates (http or https); unset: no weather suggestions"},
    {"access-ttl", "ACCESS_TTL", "SECONDS", "lifetime of an access token"},
    {"refresh-ttl", "REFRESH_TTL", "SECONDS", "lifetime of a refresh token"},
    {"refresh-grace", "REFRESH_GRACE", "SECONDS",
     "how long a just-replaced refresh token is still accepted"},
    {"threads", "THREADS", "N", "network threads; 0: one per core"},
    {"database-threads", "DATABASE_THREADS", "N",
     "threads for the requests that read the database, and as many for those that write; 0: half the cores on SQLite, four thirds of them (4 to 16) on PostgreSQL"},
    {"quiet", "QUIET", nullptr, "no access log line per request"},
};

const Flag* find_flag(std::string_view name) {
  for (const auto& f : kFlags)
    if (name == f.name) return &f;
  return nullptr;
}

long long parse_integer(const std::string& text, const char* what, long long min, long long max) {
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v < min || v > max)
    throw SettingsError(fmt::format("{}: expected a whole number from {} to {}, got \"{}\"", what,
                                    min, max, text));
  return v;
}

void parse_listen(const std::string& text, const char* what, Settings& s) {
  std::string host, port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      throw SettingsError(fmt::format("{}: expected [IPV6]:PORT, got \"{}\"", what, text));
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon)
      throw SettingsError(fmt::format("{}: expected HOST:PORT, got \"{}\"", what, text));
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty() || host.find_first_of(" \t/") != std::string::npos)
    throw SettingsError(fmt::format("{}: missing or bad host in \"{}\"", what, text));
  s.listen_host = host;
  s.listen_port = static_cast<std::uint16_t>(parse_integer(port, what, 0, 65535));
}

// scheme "://" host [":" port], nothing after: what browsers send in Origin.
void check_origin(const std::string& o, const char* what) {
  auto sep = o.find("://");
  bool ok = sep != std::string::npos && sep > 0;
  if (ok) {
    ok = std::isalpha(static_cast<unsigned char>(o[0])) != 0;
    for (std::size_t i = 1; ok && i < sep; ++i) {
      char c = o[i];
      ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    auto rest = std::string_view(o).substr(sep + 3);
    ok = ok && !rest.empty() && rest.find_first_of("/?# \t*") == std::string_view::npos;
  }
  if (!ok)
    throw SettingsError(fmt::format(
        "{}: \"{}\" is not an origin (scheme://host[:port], e.g. app://localhost)", what, o));
}

std::vector<std::string> split_origins(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    auto piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto b = piece.find_first_not_of(" \t");
    if (b != std::string::npos) out.push_back(piece.substr(b, piece.find_last_not_of(" \t") - b + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool parse_bool(const std::string& text, const char* what) {
  if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
  if (text == "0" || text == "false" || text == "no" || text == "off") return false;
  throw SettingsError(fmt::format("{}: expected 1 or 0, got \"{}\"", what, text));
}

void apply(const Flag& f, const std::string& value, const char* what, Settings& s,
           bool from_flag) {
  std::string_view name = f.name;
  constexpr long long kMaxSeconds = 10LL * 365 * 24 * 3600;
  if (name == "listen") {
    parse_listen(value, what, s);
  } else if (name == "data") {
    if (value.empty()) throw SettingsError(fmt::format("{}: empty folder", what));
    s.data_dir = value;
  } else if (name == "database") {
    s.database_url = value;
  } else if (name == "objects") {
    if (value.empty()) throw SettingsError(fmt::format("{}: empty folder", what));
    s.objects_dir = value;
  } else if (name == "web-root") {
    s.web_root = value;
  } else if (name == "web-compressed") {
    s.web_compressed = value;
  } else if (name == "allow-origin") {
    auto list = from_flag ? std::vector<std::string>{value} : split_origins(value);
    for (const auto& o : list) {
      check_origin(o, what);
      s.allow_origins.push_back(o);
    }
  } else if (name == "public-url") {
    s.public_url = value;
  } else if (name == "sms-command") {
    s.sms_command = value;
  } else if (name == "weather-url") {
    if (!value.empty() && value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0)
      throw SettingsError(fmt::format("{}: expected an http:// or https:// address, got \"{}\"", what, value));
    s.weather_url = value;
  } else if (name == "access-ttl") {
    s.access_ttl = std::chrono::seconds(parse_integer(value, what, 1, kMaxSeconds));
  } else if (name == "refresh-ttl") {
    s.refresh_ttl = std::chrono::seconds(parse_integer(value, what, 1, kMaxSeconds));
  } else if (name == "refresh-grace") {
    s.refresh_grace = std::chrono::seconds(parse_integer(value, what, 0, 3600));
  } else if (name == "threads") {
    s.threads = static_cast<int>(parse_integer(value, what, 0, 1024));
  } else if (name == "database-threads") {
    s.database_threads = static_cast<int>(parse_integer(value, what, 0, 1024));
  } else if (name == "quiet") {
    s.quiet = parse_bool(value, what);
  }
}

}  // namespace

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

CommandLine parse_command_line(const std::vector<std::string>& args, const EnvLookup& env) {
  CommandLine out;
  std::vector<std::pair<const Flag*, std::string>> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out.help = true;
      return out;
    }
    if (a.rfind("--", 0) != 0) throw SettingsError(fmt::format("unexpected argument \"{}\"", a));
    auto eq = a.find('=');
    std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const Flag* f = find_flag(name);
    if (!f) throw SettingsError(fmt::format("unknown flag --{} (see --help)", name));
    if (!f->arg) {
      if (eq != std::string::npos)
        throw SettingsError(fmt::format("--{} takes no value", name));
      given.emplace_back(f, "1");
      continue;
    }
    if (eq != std::string::npos) {
      given.emplace_back(f, a.substr(eq + 1));
    } else {
      if (i + 1 >= args.size()) throw SettingsError(fmt::format("--{} needs a value {}", name, f->arg));
      given.emplace_back(f, args[++i]);
    }
  }

  for (const auto& f : kFlags) {
    bool flagged = false;
    for (const auto& [g, value] : given) {
      if (g != &f) continue;  // a repeated flag: the last wins, origins add up
      flagged = true;
      apply(f, value, fmt::format("--{}", f.name).c_str(), out.settings, true);
    }
    if (flagged) continue;
    auto value = env(f.env);
    if (!value || value->empty()) continue;
    apply(f, *value, f.env, out.settings, false);
  }
  return out;
}

void check_settings(const Settings& s) {
  if (s.web_root.empty()) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(s.web_root, ec))
    throw SettingsError(fmt::format("web root \"{}\" is not a folder", s.web_root.string()));
}

std::string usage() {
  const Settings d;
  std::map<std::string_view, std::string> defaults{
      {"listen", fmt::format("{}:{}", d.listen_host, d.listen_port)},
      {"data", "./" + d.data_dir.string()},
      {"database", "SQLite in DATA_DIR/sorvanel.db"},
      {"objects", "DATA_DIR/objects"},
      {"web-root", "none"},
      {"web-compressed", "WEB_ROOT-compressed"},
      {"allow-origin", "none"},
      {"public-url", "http://HOST:PORT"},
      {"sms-command", "none"},
      {"weather-url", "none"},
      {"access-ttl", std::to_string(d.access_ttl.count())},
      {"refresh-ttl", std::to_string(d.refresh_ttl.count())},
      {"refresh-grace", std::to_string(d.refresh_grace.count())},
      {"threads", std::to_string(d.threads)},
      {"database-threads", std::to_string(d.database_threads)},
      {"quiet", "off"},
  };
  std::string out = "Usage: sorvanel-server [flags]\n\nFlags (environment variable in brackets):\n";
  for (const auto& f : kFlags) {
    std::string left = fmt::format("  --{}{}{}", f.name, f.arg ? " " : "", f.arg ? f.arg : "");
    out += fmt::format("{:<30} {} [{}] (default: {})\n", left, f.help, f.env, defaults[f.name]);
  }
  out += fmt::format("  {:<28} {}\n", "--help", "show this text");
  return out;
}

}  // namespace sv
