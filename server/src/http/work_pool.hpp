#pragma once
// Long-lived threads that run posted tasks in order of arrival. Each thread keeps what it
// opened for its whole life (a database connection per thread), so threads are never
// replaced. Under load a hand-off costs no system call: a thread that has run out of
// work watches the queue for a moment before it sleeps, and a post wakes a sleeper only
// when no watcher is there to take the task.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sv::http {

class WorkPool {
 public:
  // nice above 0 gives the threads a smaller share of busy cores than other threads.
  explicit WorkPool(std::size_t threads, int nice = 0);
  ~WorkPool();  // runs what is queued, then joins
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void post(std::function<void()> task);
  // Runs what is queued and waits for the threads to end; no post afterwards.
  void join();
  std::size_t size() const { return threads_.size(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<int> watching_{0};
  int sleeping_ = 0;  // under mutex_
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Cores this process may run on (its affinity mask), at least 1.
std::size_t usable_cores();

}  // namespace sv::http
