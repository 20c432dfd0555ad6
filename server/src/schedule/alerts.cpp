/*
 * Finds unfinished activities whose baseline end is near and notifies the members of their project
 * who may manage the schedule. A background thread runs the pass at once and then hourly. One
 * query picks candidates across all projects, and each is then held against its own project's
 * lead. A row in schedule_alerts, inserted in the transaction that also sends the notifications,
 * marks an activity and end day as handled, so later passes skip it.
 */
#include "schedule/alerts.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "notifications/notifications.hpp"
#include "projects/access.hpp"
#include "schedule/days.hpp"
#include "schedule/routes.hpp"
#include "store/database.hpp"
#include "sync/validators.hpp"

namespace sv::schedule {

namespace {

// Bounds the query's window, so it must be no smaller than the largest lead put_settings accepts
// (30), or longer leads would be cut short.
constexpr std::int64_t kMaxLeadDays = 30;

// Active members of the project who hold the key in force.
std::vector<std::int64_t> holders(store::Database& db, std::int64_t project_id, std::string_view key) {
  std::vector<std::int64_t> out;
  auto project = db.query_one("SELECT org_id FROM projects WHERE id = ?", {project_id});
  if (!project) return out;
  const orgs::Package package = projects::org_package(db, project->integer("org_id"));
  // The organisation's package comes before roles: without the key there, nobody is a holder
  // whatever their role lists.
  if (!package.allows(key)) return out;
  // Remembers the answer per role, so ten members sharing two roles cost two role lookups.
  std::map<std::string, bool> by_role;
  for (const auto& r : db.query(
           "SELECT user_id, role_key FROM project_members WHERE project_id = ? AND status = 'active' ORDER BY user_id",
           {project_id})) {
    const std::string role_key = r.text("role_key");
    auto found = by_role.find(role_key);
    if (found == by_role.end()) {
      auto role = projects::project_role(db, project_id, role_key);
      const bool has = role && std::find(role->keys.begin(), role->keys.end(), key) != role->keys.end();
      found = by_role.emplace(role_key, has).first;
    }
    if (found->second) out.push_back(r.integer("user_id"));
  }
  return out;
}

}  // namespace

std::int64_t send_deadline_alerts(AppContext& ctx, std::int64_t today) {
  // Days are compared as text, which works because ISO days sort in date order. A project without
  // a settings row gets the default lead.
  const auto due = ctx.db.query(
      "SELECT schedule_tasks.id AS id, schedule_tasks.project_id AS project_id, schedule_tasks.name AS name, "
      "schedule_tasks.baseline_end AS baseline_end, "
      "COALESCE(schedule_settings.alert_lead_days, CAST(? AS BIGINT)) AS lead "
      "FROM schedule_tasks LEFT JOIN schedule_settings ON schedule_settings.project_id = schedule_tasks.project_id "
      "WHERE schedule_tasks.is_summary = 0 AND schedule_tasks.percent_complete < 100 "
      "AND schedule_tasks.baseline_end >= ? AND schedule_tasks.baseline_end <= ? "
      "ORDER BY schedule_tasks.project_id, schedule_tasks.seq",
      {kDefaultAlertLeadDays, format_day(today), format_day(today + kMaxLeadDays)});
  std::int64_t sent = 0;
  for (const auto& r : due) {
    const auto end = parse_day(r.text("baseline_end"));
    // With a lead of 7 and today as day 100, an end on day 107 passes and one on day 108 waits for
    // a later pass.
    if (!end || *end - today > r.integer("lead")) continue;
    const std::int64_t project_id = r.integer("project_id");
    const std::int64_t now = ctx.clock.now_ms();
    std::int64_t told = 0;
    ctx.db.transaction([&] {
      told = 0;  // the engine may run the transaction again after a collision
      const std::int64_t fresh = ctx.db.exec(
          "INSERT INTO schedule_alerts (task_id, end_day, created_at) VALUES (?, ?, ?) "
          "ON CONFLICT (task_id, end_day) DO NOTHING",
          {r.integer("id"), r.text("baseline_end"), now});
      // No row was inserted, so this activity and end day were handled before.
      if (fresh == 0) return;
      const std::int64_t left = *end - today;
      const std::string when =
          left == 0 ? "امروز" : sync::persian_number(left) + " روز دیگر";
      const std::string title = "مهلت فعالیت «" + r.text("name") + "» نزدیک است";
      const std::string body = "پایانِ مبنای این فعالیت " + when + " است و هنوز تمام نشده است.";
      const std::string link = "/p/" + std::to_string(project_id) + "/schedule";
      for (auto user : holders(ctx.db, project_id, "schedule.manage")) {
        notifications::notify(ctx, user, title, body, link);
        ++told;
      }
    });
    // Added only after the transaction has ended, so a repeated run is not counted twice.
    sent += told;
  }
  return sent;
}

DeadlineAlertJob::DeadlineAlertJob(AppContext& ctx) : ctx_(ctx) {
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      // The pass runs unlocked, so the destructor can set stop_ meanwhile.
      lock.unlock();
      // An exception leaving the thread function would end the whole process.
      try {
        send_deadline_alerts(ctx_, local_day(ctx_.clock.now_ms()));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "deadline alerts: %s\n", e.what());
      }
      lock.lock();
      // The predicate is tested before sleeping, so a stop set during the pass is not missed.
      wake_.wait_for(lock, std::chrono::hours(1), [this] { return stop_; });
    }
  });
}

DeadlineAlertJob::~DeadlineAlertJob() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Waits for a pass in progress, since the thread uses members that are about to be destroyed.
  thread_.join();
}

}  // namespace sv::schedule
