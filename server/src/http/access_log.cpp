#include "http/access_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

namespace sv::http {

namespace {
// The writer also wakes on its own this often, so a quiet server's lines appear promptly
// without a wake-up per line on a busy one.
constexpr auto kInterval = std::chrono::milliseconds(50);
}  // namespace

AccessLog::AccessLog(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity) {
  pending_.reserve(capacity_);
  writer_ = std::thread([this] { run(); });
}

AccessLog::~AccessLog() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void AccessLog::add(std::string_view line) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (pending_.size() + line.size() > capacity_) {
      ++dropped_;
      return;
    }
    pending_.append(line);
    added_ += line.size();
    // Past a quarter full the writer is woken instead of waiting out its interval.
    wake = pending_.size() >= capacity_ / 4 && pending_.size() - line.size() < capacity_ / 4;
  }
  if (wake) wake_.notify_one();
}

void AccessLog::flush() {
  std::unique_lock lock(mutex_);
  std::uint64_t target = added_;
  flush_wanted_ = true;
  wake_.notify_one();
  idle_.wait(lock, [&] { return written_ >= target || stop_; });
}

std::uint64_t AccessLog::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool AccessLog::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void AccessLog::run() {
  std::string batch;
  batch.reserve(capacity_);
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait_for(lock, kInterval,
                   [&] { return stop_ || flush_wanted_ || pending_.size() >= capacity_ / 4; });
    flush_wanted_ = false;
    bool stopping = stop_;
    batch.swap(pending_);
    std::uint64_t upto = added_;
    std::uint64_t dropped = dropped_ - dropped_reported_;
    dropped_reported_ = dropped_;
    lock.unlock();
    if (dropped > 0) batch += fmt::format("access log: {} lines dropped, the disk was too slow\n", dropped);
    // A failing log (disk full, closed descriptor) loses its lines; requests go on.
    if (!batch.empty()) write_all(batch);
    batch.clear();
    lock.lock();
    written_ = upto;
    idle_.notify_all();
    if (stopping && pending_.empty()) return;
  }
}

}  // namespace sv::http
