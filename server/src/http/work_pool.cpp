#include "http/work_pool.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SV_PAUSE() _mm_pause()
#else
#define SV_PAUSE() std::this_thread::yield()
#endif

namespace sv::http {

namespace {
// How long an idle thread watches the queue before it sleeps, and how many may watch at
// once. A task costs tens of microseconds and a wake-up about as much, so watching saves
// the wake-up under steady load; more watchers only burn cores that others need.
constexpr auto kWatch = std::chrono::microseconds(50);
constexpr int kMaxWatching = 2;
}  // namespace

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

WorkPool::WorkPool(std::size_t threads, int nice) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i)
    threads_.emplace_back([this, nice] {
      // Linux applies a thread's own nice value to that thread alone.
      if (nice > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
      run();
    });
}

WorkPool::~WorkPool() { join(); }

void WorkPool::post(std::function<void()> task) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    std::size_t queued = queued_.fetch_add(1, std::memory_order_relaxed) + 1;
    wake = sleeping_ > 0 && static_cast<std::size_t>(watching_.load(std::memory_order_relaxed)) < queued;
  }
  if (wake) wake_.notify_one();
}

void WorkPool::join() {
  {
    std::lock_guard lock(mutex_);
    if (stop_ && threads_.empty()) return;
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void WorkPool::run() {
  while (true) {
    if (queued_.load(std::memory_order_relaxed) == 0) {
      if (watching_.fetch_add(1, std::memory_order_relaxed) < kMaxWatching) {
        auto until = std::chrono::steady_clock::now() + kWatch;
        int spins = 0;
        while (queued_.load(std::memory_order_relaxed) == 0) {
          SV_PAUSE();
          if (++spins % 64 == 0 && std::chrono::steady_clock::now() > until) break;
        }
      }
      watching_.fetch_sub(1, std::memory_order_relaxed);
    }
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty()) {
        if (stop_) return;
        ++sleeping_;
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        --sleeping_;
        if (queue_.empty()) return;  // stopping
      }
      task = std::move(queue_.front());
      queue_.pop_front();
      queued_.fetch_sub(1, std::memory_order_relaxed);
    }
    task();
  }
}

}  // namespace sv::http
