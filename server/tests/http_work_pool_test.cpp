#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "http/work_pool.hpp"

namespace sv::http {
namespace {

// Posted from many threads, in bursts with pauses between (so threads go to sleep and are
// woken): every task runs once, on one of the pool's own few threads, which stay the same.
TEST(WorkPool, EveryTaskRunsOnceOnTheSameLongLivedThreads) {
  constexpr int kPosters = 4, kEach = 2000;
  std::vector<std::atomic<int>> runs(kPosters * kEach);
  std::mutex m;
  std::set<std::thread::id> seen;
  {
    WorkPool pool(3);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
      posters.emplace_back([&, p] {
        for (int i = 0; i < kEach; ++i) {
          pool.post([&, k = p * kEach + i] {
            ++runs[k];
            std::lock_guard lock(m);
            seen.insert(std::this_thread::get_id());
          });
          if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    for (auto& t : posters) t.join();
  }  // the destructor runs what is still queued
  for (std::size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << k;
  EXPECT_LE(seen.size(), 3u);
}

TEST(WorkPool, OneThreadRunsInOrderOfArrival) {
  std::vector<int> order;
  {
    WorkPool pool(1);
    for (int i = 0; i < 100; ++i) pool.post([&order, i] { order.push_back(i); });
    pool.join();
    pool.join();  // twice is harmless
  }
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace sv::http
