/*
 * Hands a message over as one line of JSON, either to a file in a folder or to a shell command's
 * standard input. Both senders build the text with message_json() and throw if any step of the
 * handover fails. The outbox writes and flushes a hidden temporary file before renaming it, so a
 * visible file is complete. The command sender spawns the shell, feeds it, closes the writing side
 * to signal end of input, then polls for its exit status.
 */
#include "notify/sender.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/context.hpp"

extern char** environ;

namespace sv::notify {

namespace {

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string message_json(const Message& m, std::int64_t at_ms) {
  nlohmann::json j{{"channel", m.channel}, {"to", m.to}, {"text", m.text}, {"at", iso_utc(at_ms)}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// bytes must not exceed 16, the size of raw; the result has two digits per byte.
std::string random_hex(std::size_t bytes) {
  unsigned char raw[16];
  randombytes_buf(raw, bytes);
  char buf[sizeof raw * 2 + 1];
  sodium_bin2hex(buf, sizeof buf, raw, bytes);
  return buf;
}

// Strictly increasing within the process, so names sort in sending order even when
// two messages leave in the same millisecond.
std::int64_t next_stamp() {
  static std::atomic<std::int64_t> last{0};
  std::int64_t now = wall_ms();
  std::int64_t prev = last.load();
  while (true) {
    // If the last stamp was 1000 and the clock still says 1000, or has gone back, this gives 1001.
    // A failed exchange reloads prev, so the next round works from the other thread's stamp.
    std::int64_t next = now > prev ? now : prev + 1;
    if (last.compare_exchange_weak(prev, next)) return next;
  }
}

void write_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(fmt::format("outbox write failed: {}", std::strerror(errno)));
    }
    // write() may take only part of the data, so the loop goes on from where it stopped.
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

OutboxSender::OutboxSender(std::filesystem::path folder) : folder_(std::move(folder)) {
  // sodium_init() returns 1 when the library is already initialised; only a negative result is a
  // failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::filesystem::create_directories(folder_);
  // Applied to an existing folder too, replacing whatever permissions it had.
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

void OutboxSender::send(const Message& message) {
  const std::int64_t stamp = next_stamp();
  const std::string body = message_json(message, stamp);
  // Padding to 13 digits makes text order equal numeric order; the 16 random hex digits keep names
  // apart when several processes share the folder.
  const std::string name = fmt::format("{:013d}-{}.json", stamp, random_hex(8));
  // Readers look only at *.json, so they never see a half-written file.
  const auto tmp = folder_ / ("." + name + ".tmp");
  const auto dest = folder_ / name;

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(fmt::format("outbox file cannot be created: {}", std::strerror(errno)));
  try {
    write_all(fd, body);
    // Flushed before the rename, so the final name doesn't appear ahead of its contents on disk.
    if (::fsync(fd) != 0) throw std::runtime_error("outbox fsync failed");
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    // Saved first, because unlink() may overwrite errno.
    int err = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error(fmt::format("outbox rename failed: {}", std::strerror(err)));
  }
}

CommandSender::CommandSender(std::string command) : command_(std::move(command)) {}

void CommandSender::send(const Message& message) {
  const std::string body = message_json(message, wall_ms());

  // A socket rather than a pipe: send() with MSG_NOSIGNAL cannot raise SIGPIPE when the
  // command exits without reading its input.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::runtime_error(fmt::format("socketpair failed: {}", std::strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 lacks the close-on-exec flag, so standard input survives the exec while
  // both original descriptors close in the child.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so a time-out ends the shell and whatever it started. The server
  // blocks its stop signals and ignores SIGPIPE; the command gets the usual defaults.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes the child leader of a new group whose id is its pid, which is what lets
  // kill(-pid) reach the whole group.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  const char* argv[] = {"/bin/sh", "-c", command_.c_str(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  // posix_spawn() returns the error number instead of setting errno. The child's end is already
  // closed here, so that send() can fail once the command has gone.
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error(fmt::format("message command cannot start: {}", std::strerror(rc)));
  }

  std::size_t off = 0;
  while (off < body.size()) {
    ssize_t n = ::send(fds[0], body.data() + off, body.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the command stopped reading; its exit status tells the rest
    off += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[0], SHUT_WR);

  constexpr auto kLimit = std::chrono::seconds(30);
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  int status = 0;
  while (true) {
    // Zero means still running. An EINTR result falls through to the deadline check and the short
    // sleep; after the kill below, a blocking waitpid() reaps the shell.
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      ::close(fds[0]);
      throw std::runtime_error("message command lost");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(fds[0]);
      throw std::runtime_error("message command timed out");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fds[0]);
  // A death by signal counts as failure too. The number reported is the raw wait status, so exit
  // code 1 shows as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(fmt::format("message command failed (status {})", status));
}

}  // namespace sv::notify
