#pragma once
// The access log, written off the request path: requests append their line to a bounded
// buffer and a thread of its own writes it out in large pieces. When the disk is slower
// than the requests the buffer fills, and lines are dropped and counted instead of making
// a request wait; the count is written as a line of its own once writing catches up.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sv::http {

class AccessLog {
 public:
  // fd stays open and is not closed here. capacity bounds the bytes waiting to be written.
  explicit AccessLog(int fd, std::size_t capacity = 1 << 20);
  ~AccessLog();  // writes what is waiting, then stops
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // One line, newline included. Never blocks on the disk.
  void add(std::string_view line);
  // Waits until everything added so far has been handed to the file (or dropped).
  void flush();
  // Lines dropped since the start.
  std::uint64_t dropped() const;

 private:
  void run();
  bool write_all(std::string_view data);

  const int fd_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;   // the writer: something to write, or stop
  std::condition_variable idle_;   // flush(): the writer has caught up
  std::string pending_;            // lines not yet taken by the writer
  std::uint64_t dropped_ = 0;
  std::uint64_t dropped_reported_ = 0;
  std::uint64_t added_ = 0, written_ = 0;  // bytes, for flush()
  bool flush_wanted_ = false;
  bool stop_ = false;
  std::thread writer_;
};

}  // namespace sv::http
