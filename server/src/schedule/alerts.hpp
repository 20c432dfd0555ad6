#pragma once
// Deadline alerts: an unfinished activity whose baseline end falls within the project's
// alert_lead_days notifies the holders of schedule.manage, once per activity and end day.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app/context.hpp"

namespace sv::schedule {

// One pass for the given day (a day number); the number of notifications stored.
std::int64_t send_deadline_alerts(AppContext& ctx, std::int64_t today);

// Runs the pass at start and then every hour (each alert is sent once, so the pass is
// safe to repeat) until destroyed.
class DeadlineAlertJob {
 public:
  explicit DeadlineAlertJob(AppContext& ctx);
  ~DeadlineAlertJob();
  DeadlineAlertJob(const DeadlineAlertJob&) = delete;
  DeadlineAlertJob& operator=(const DeadlineAlertJob&) = delete;

 private:
  AppContext& ctx_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace sv::schedule
