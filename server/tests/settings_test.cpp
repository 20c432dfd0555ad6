/*
 * Checks how settings are read from command-line arguments and environment variables, how bad
 * values are refused, what the help text mentions, and how UTC timestamps are written. env_of()
 * turns a map into the lookup that parse_command_line() takes, so a test supplies its variables
 * without touching the process environment. parse() joins the two for cases that should succeed.
 * The tests for refusals and for help call parse_command_line() directly, because they need the
 * exception or the help flag. check_settings() is a separate step, tested here on a Settings value
 * filled in by hand.
 */
#include <gtest/gtest.h>

#include <map>

#include "app/settings.hpp"

namespace sv {
namespace {

// The lambda captures its own copy of the map, so the lookup stays valid after the caller's map is
// gone. An absent name gives nullopt while a name mapped to "" gives an empty string, which keeps
// an unset variable apart from an empty one.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The help check does not stop the helper, so the settings come back even when it fails. A
// SettingsError is not caught here: it escapes and fails the calling test.
Settings parse(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  auto cl = parse_command_line(args, env_of(std::move(env)));
  EXPECT_FALSE(cl.help);
  return cl.settings;
}

// With no arguments and an empty lookup, what remains are the built-in values. The refresh
// lifetime works out to 30 * 24 * 3600 = 2592000 seconds, the figure the help test looks for in
// the usage text.
TEST(Settings, Defaults) {
  Settings s = parse({});
  EXPECT_EQ(s.listen_host, "127.0.0.1");
  EXPECT_EQ(s.listen_port, 8080);
  EXPECT_EQ(s.data_dir, "data");
  EXPECT_TRUE(s.web_root.empty());
  EXPECT_TRUE(s.allow_origins.empty());
  EXPECT_TRUE(s.sms_command.empty());
  EXPECT_EQ(s.access_ttl.count(), 900);
  EXPECT_EQ(s.refresh_ttl.count(), 30 * 24 * 3600);
  EXPECT_EQ(s.refresh_grace.count(), 10);
  EXPECT_EQ(s.threads, 0);
  EXPECT_FALSE(s.quiet);
}

TEST(Settings, EnvironmentThenFlags) {
  // The same map serves both parses below, first alone and then under a full set of flags, so a
  // value that differs between e and f must have come from a flag. The origin list has a space
  // after its comma, which must not end up in the second origin.
  const std::map<std::string, std::string> env{
      {"LISTEN", "0.0.0.0:9000"},      {"DATA_DIR", "/srv/data"},
      {"WEB_ROOT", "/srv/web"},        {"ALLOW_ORIGINS", "app://localhost, http://localhost:5173"},
      {"SMS_COMMAND", "/usr/bin/gw"},  {"ACCESS_TTL", "60"},
      {"REFRESH_TTL", "3600"},         {"REFRESH_GRACE", "0"},
      {"THREADS", "4"},                {"QUIET", "1"},
      {"DATABASE_URL", "postgresql://db/sv"}, {"OBJECTS_DIR", "/mnt/objects"},
  };
  Settings e = parse({}, env);
  EXPECT_EQ(e.listen_host, "0.0.0.0");
  EXPECT_EQ(e.listen_port, 9000);
  EXPECT_EQ(e.data_dir, "/srv/data");
  EXPECT_EQ(e.web_root, "/srv/web");
  EXPECT_EQ(e.allow_origins, (std::vector<std::string>{"app://localhost", "http://localhost:5173"}));
  EXPECT_EQ(e.sms_command, "/usr/bin/gw");
  EXPECT_EQ(e.access_ttl.count(), 60);
  EXPECT_EQ(e.refresh_ttl.count(), 3600);
  EXPECT_EQ(e.refresh_grace.count(), 0);
  EXPECT_EQ(e.threads, 4);
  EXPECT_TRUE(e.quiet);
  EXPECT_EQ(e.database_url, "postgresql://db/sv");
  EXPECT_EQ(e.objects_dir, "/mnt/objects");

  // Both spellings are mixed on purpose, "--flag value" and "--flag=value". "[::1]:0" must split
  // into host "::1", without its brackets, and port 0, which is accepted.
  Settings f = parse({"--listen", "[::1]:0", "--data=/tmp/d", "--web-root", "/w", "--allow-origin",
                      "https://a.example", "--allow-origin=app://localhost", "--sms-command", "gw --x",
                      "--access-ttl", "30", "--refresh-ttl=7200", "--refresh-grace", "5", "--threads",
                      "2", "--database", "postgresql://other/sv", "--objects=/o"},
                     env);
  EXPECT_EQ(f.listen_host, "::1");
  EXPECT_EQ(f.listen_port, 0);
  EXPECT_EQ(f.data_dir, "/tmp/d");
  EXPECT_EQ(f.web_root, "/w");
  // Flags replace the variable's list rather than add to it.
  EXPECT_EQ(f.allow_origins, (std::vector<std::string>{"https://a.example", "app://localhost"}));
  EXPECT_EQ(f.sms_command, "gw --x");
  EXPECT_EQ(f.access_ttl.count(), 30);
  EXPECT_EQ(f.refresh_ttl.count(), 7200);
  EXPECT_EQ(f.refresh_grace.count(), 5);
  EXPECT_EQ(f.threads, 2);
  EXPECT_EQ(f.database_url, "postgresql://other/sv");
  EXPECT_EQ(f.objects_dir, "/o");
  EXPECT_TRUE(f.quiet);  // no flag given: the variable holds

  EXPECT_TRUE(parse({"--quiet"}).quiet);
  EXPECT_FALSE(parse({}, {{"QUIET", "0"}}).quiet);
  EXPECT_EQ(parse({}, {{"WEB_ROOT", ""}}).web_root, "");  // empty counts as unset
  // A single-valued flag given twice keeps the last value, here port 2, whereas a repeated
  // --allow-origin builds a list.
  EXPECT_EQ(parse({"--listen", "localhost:1", "--listen", "127.0.0.1:2"}).listen_port, 2);
  Settings g = parse({"--web-compressed", "/w-z", "--database-threads=3"});
  EXPECT_EQ(g.web_compressed, "/w-z");
  EXPECT_EQ(g.database_threads, 3);
  EXPECT_EQ(parse({}, {{"DATABASE_THREADS", "5"}}).database_threads, 5);
}

TEST(Settings, BadValuesAreRefusedWithTheirName) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* names;  // what the message must mention
  };
  // Each row holds one bad input, and the message must name the flag or variable it came from.
  // Port 70000 is above 65535, the largest possible; "8080" has no host part, ":80" has an empty
  // one, and "[::1]80" lacks the colon after the bracket. An origin is a scheme, a host and
  // perhaps a port, so even a trailing slash is refused. --quiet takes no value, and the lone
  // --threads is missing one.
  const Case cases[] = {
      {{"--listen", "8080"}, {}, "--listen"},
      {{"--listen", "host:port"}, {}, "--listen"},
      {{"--listen", "127.0.0.1:70000"}, {}, "--listen"},
      {{"--listen", ":80"}, {}, "--listen"},
      {{"--listen", "[::1]80"}, {}, "--listen"},
      {{}, {{"LISTEN", "127.0.0.1:-1"}}, "LISTEN"},
      {{"--access-ttl", "0"}, {}, "--access-ttl"},
      {{"--access-ttl", "15m"}, {}, "--access-ttl"},
      {{}, {{"REFRESH_TTL", "abc"}}, "REFRESH_TTL"},
      {{"--refresh-grace", "-1"}, {}, "--refresh-grace"},
      {{"--threads", "many"}, {}, "--threads"},
      {{}, {{"THREADS", "99999"}}, "THREADS"},
      {{"--database-threads", "-2"}, {}, "--database-threads"},
      {{"--allow-origin", "*"}, {}, "--allow-origin"},
      {{"--allow-origin", "https://a.example/"}, {}, "--allow-origin"},
      {{"--allow-origin", "localhost:5173"}, {}, "--allow-origin"},
      {{}, {{"ALLOW_ORIGINS", "app://localhost,https://x/path"}}, "ALLOW_ORIGINS"},
      {{}, {{"QUIET", "maybe"}}, "QUIET"},
      {{"--quiet=1"}, {}, "--quiet"},
      {{"--threads"}, {}, "--threads"},
      {{"--colour", "red"}, {}, "--colour"},
      {{"stray"}, {}, "stray"},
      {{"--data="}, {}, "--data"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // The trace prints the arguments next to a failure in this pass of the loop; for a row that
    // sets just a variable it is blank.
    SCOPED_TRACE(joined);
    try {
      parse_command_line(c.args, env_of(c.env));
      // Reached when nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const SettingsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
    }
  }
}

TEST(Settings, HelpListsEveryFlagWithItsDefault) {
  // The flag before --help is valid, and help must still be reported. parse() would not do here,
  // since it expects help to be off.
  auto cl = parse_command_line({"--threads", "2", "--help"}, env_of({}));
  EXPECT_TRUE(cl.help);
  std::string text = usage();
  for (const char* item :
       {"--listen", "LISTEN", "127.0.0.1:8080", "--data", "DATA_DIR", "./data", "--web-root", "WEB_ROOT",
        "--allow-origin", "ALLOW_ORIGINS", "--sms-command", "SMS_COMMAND", "--access-ttl", "ACCESS_TTL",
        "900", "--refresh-ttl", "REFRESH_TTL", "2592000", "--refresh-grace", "REFRESH_GRACE",
        "--threads", "THREADS", "--quiet", "QUIET", "--database", "DATABASE_URL", "--objects", "OBJECTS_DIR",
        "--help"})
    EXPECT_NE(text.find(item), std::string::npos) << item;
}

// An empty web root passes, as none is configured. The other paths stand for a missing entry, a
// plain file and a real folder, so the test relies on the host having /etc/hostname and /tmp.
TEST(Settings, WebRootMustBeAFolder) {
  Settings s;
  EXPECT_NO_THROW(check_settings(s));
  s.web_root = "/nonexistent/sv-web";
  EXPECT_THROW(check_settings(s), SettingsError);
  s.web_root = "/etc/hostname";
  EXPECT_THROW(check_settings(s), SettingsError);
  s.web_root = "/tmp";
  EXPECT_NO_THROW(check_settings(s));
}

// Input is milliseconds since 1970. A remainder of 7 must be padded to ".007", and -1 must round
// down to the second before the epoch with ".999" rather than towards zero.
TEST(Clock, IsoUtcWithMilliseconds) {
  EXPECT_EQ(iso_utc(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(iso_utc(1798024856007), "2026-12-23T11:20:56.007Z");
  EXPECT_EQ(iso_utc(-1), "1969-12-31T23:59:59.999Z");
  Clock clock;
  // The system clock is read before the Clock under test, so the difference should not be
  // negative; one second is the slack allowed for a slow machine.
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  auto now = clock.now_ms();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 1000);
}

}  // namespace
}  // namespace sv
