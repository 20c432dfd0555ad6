/*
 * Checks the two ways a message leaves the server: as a file in an outbox directory, or as JSON
 * piped to a shell command. Both senders take a channel, a recipient and a text, and the tests
 * read back what arrived on disk. Besides the content, they check file permissions, name order,
 * shell quoting, exit codes and the signal state the command starts with. The work happens in
 * temporary directories.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "notify/sender.hpp"
#include "support/app_fixture.hpp"

namespace sv::notify {
namespace {

namespace fs = std::filesystem;
using apptest::TempDir;

// Keeps just the nine permission bits, without the file type. The struct starts zeroed, so a
// failed stat yields 0 and does not match any mode expected here.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// A file that cannot be opened gives an empty string, which then fails in the JSON parser.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Directory iteration has no defined order, so sorting is what allows the test to compare name
// order with sending order.
std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(OutboxSender, WritesOnePrivateJsonFilePerMessageInSendingOrder) {
  TempDir dir;
  const fs::path outbox = dir.path() / "outbox";
  fs::create_directories(outbox);
  fs::permissions(outbox, fs::perms::all, fs::perm_options::replace);  // too open; the sender tightens it
  OutboxSender sender(outbox);
  EXPECT_EQ(mode_of(outbox), 0700u);

  for (int i = 0; i < 3; ++i) sender.send({"sms", "09121234567", "کد ورود شما به سوروانل: 00000" + std::to_string(i)});
  sender.send({"email", "a@example.com", "کد «۲» \"quoted\"\n"});

  auto files = entries(outbox);
  ASSERT_EQ(files.size(), 4u);  // no temporary file left behind
  // Both parts of the name have a fixed width, so sorting names as text is the same as sorting
  // them by value.
  const std::regex name(R"(\d{13}-[0-9a-f]{16}\.json)");
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(std::regex_match(files[i].filename().string(), name)) << files[i];
    EXPECT_EQ(mode_of(files[i]), 0600u);
    auto j = nlohmann::json::parse(slurp(files[i]));
    EXPECT_TRUE(std::regex_match(j["at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    if (i < 3) {
      EXPECT_EQ(j["channel"], "sms");
      EXPECT_EQ(j["to"], "09121234567");
      EXPECT_EQ(j["text"], "کد ورود شما به سوروانل: 00000" + std::to_string(i));  // name order = sending order
    } else {
      EXPECT_EQ(j["channel"], "email");
      EXPECT_EQ(j["text"], "کد «۲» \"quoted\"\n");
    }
  }
}

TEST(CommandSender, HandsTheJsonToTheCommandOnStandardInputOnly) {
  TempDir dir;
  const fs::path got = dir.path() / "got.json";
  const fs::path marker = dir.path() / "ran";
  // The single quotes here protect the path in the command, which the shell does interpret, unlike
  // the message.
  CommandSender sender("cat > '" + got.string() + "'");
  // Shell syntax inside the message must stay text.
  const std::string text = "$(touch '" + marker.string() + "') `touch '" + marker.string() + "'`; کد: 123456";
  sender.send({"sms", "09121234567", text});
  auto j = nlohmann::json::parse(slurp(got));
  EXPECT_EQ(j["channel"], "sms");
  EXPECT_EQ(j["to"], "09121234567");
  EXPECT_EQ(j["text"], text);
  // Had the shell expanded either substitution in the text, touch would have created the marker.
  EXPECT_FALSE(fs::exists(marker));
}

TEST(CommandSender, NonZeroExitIsAFailure) {
  // The command drains its input first, so the exit code 3 is the sole reason for the failure.
  CommandSender fails("cat > /dev/null; exit 3");
  EXPECT_THROW(fails.send({"sms", "09121234567", "x"}), std::runtime_error);
  CommandSender ignores_input("exit 0");  // exits before reading: no SIGPIPE, no failure
  // One MiB is more than a Linux pipe holds by default (64 KiB), so the sender cannot just park
  // the message in the buffer and has to cope with the reader being gone.
  EXPECT_NO_THROW(ignores_input.send({"sms", "09121234567", std::string(1 << 20, 'x')}));
}

TEST(CommandSender, CommandStartsWithoutTheServersBlockedOrIgnoredSignals) {
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  // A blocked mask and ignored signals both survive fork and exec, so without a reset in the
  // sender the command would inherit them from this thread.
  pthread_sigmask(SIG_BLOCK, &stop, &old);
  auto* previous = std::signal(SIGPIPE, SIG_IGN);
  sv::apptest::TempDir dir;
  const auto report = dir.path() / "signals";
  // exec before the shell forks anything: the shell blocks signals of its own around forks,
  // so only the exec'd program shows the mask the command was started with.
  CommandSender sender("exec grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + report.string() + "'");
  EXPECT_NO_THROW(sender.send({"sms", "09121234567", "x"}));
  // Both settings are put back before the first ASSERT, which may leave the test early and would
  // otherwise carry them into later tests.
  std::signal(SIGPIPE, previous);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  std::ifstream in(report);
  std::string line, blocked, ignored;
  while (std::getline(in, line)) {
    // The prefix is 7 characters long. What remains is a tab and hex digits, and stoull skips the
    // tab.
    if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(7);
    if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(7);
  }
  ASSERT_FALSE(blocked.empty());
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u);
  // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so bit 12, or 0x1000, must be
  // clear.
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);  // SIGPIPE
}

}  // namespace
}  // namespace sv::notify
