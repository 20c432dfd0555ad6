#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "http/access_log.hpp"

namespace sv::http {
namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::string numbered(int i) {
  std::string line = "GET /api/v1/auth/me 200 0.05ms #" + std::to_string(i);
  line.resize(99, ' ');
  return line + "\n";
}

TEST(AccessLog, LinesArriveWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string got;
  std::thread reader([&] { got = read_all(fds[0]); });
  {
    AccessLog log(fds[1]);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&log, t] {
        for (int i = 0; i < 500; ++i) log.add(numbered(t * 1000 + i));
      });
    for (auto& w : writers) w.join();
    log.flush();
    EXPECT_EQ(log.dropped(), 0u);
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  std::istringstream in(got);
  std::string line;
  int count = 0;
  int last[4] = {-1, -1, -1, -1};
  while (std::getline(in, line)) {
    ASSERT_EQ(line.size(), 99u) << line;  // never two lines run together
    int n = std::stoi(line.substr(line.find('#') + 1));
    EXPECT_GT(n % 1000, last[n / 1000]) << "lines of one thread out of order";
    last[n / 1000] = n % 1000;
    ++count;
  }
  EXPECT_EQ(count, 2000);
}

// The disk stands still (a pipe nobody reads): requests go on at full speed, the lines that
// do not fit are dropped and counted, and the count is written once the disk moves again.
TEST(AccessLog, ASlowDiskDropsLinesInsteadOfWaiting) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::optional<AccessLog> log;
  log.emplace(fds[1], 8 * 1024);
  constexpr int kLines = 5000;  // 500 kB: far more than the pipe and the buffer hold
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) log->add(numbered(i));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::milliseconds(500)) << "adding lines waited on the disk";
  std::uint64_t dropped = log->dropped();
  EXPECT_GT(dropped, 0u);

  std::string got;
  std::thread reader([&] { got = read_all(fds[0]); });
  log.reset();  // writes what is waiting
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::istringstream in(got);
  std::string line;
  int whole = 0;
  std::uint64_t noticed = 0;
  const std::string kNotice = "access log: ";
  while (std::getline(in, line)) {
    if (line.rfind(kNotice, 0) == 0) {
      EXPECT_NE(line.find(" lines dropped, the disk was too slow"), std::string::npos) << line;
      noticed += std::stoull(line.substr(kNotice.size()));
    }
    else if (line.size() == 99) ++whole;
    else ADD_FAILURE() << "a broken line: " << line;
  }
  EXPECT_EQ(static_cast<std::uint64_t>(whole) + dropped, static_cast<std::uint64_t>(kLines));
  EXPECT_EQ(noticed, dropped) << "every dropped line is counted in the log";
}

}  // namespace
}  // namespace sv::http
