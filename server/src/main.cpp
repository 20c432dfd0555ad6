/*
 * Starts the server, waits for a stop signal and shuts down. Settings are checked first, then the
 * stop signals are blocked, the database and folders are opened, every route is registered, and
 * only then does the listener start. The main thread spends the serving time in sigwait. The exit
 * status is 0 after help or a normal stop, 2 for bad settings and 1 for a failure later on.
 */
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/context.hpp"
#include "app/settings.hpp"
#include "audit/recorder.hpp"
#include "audit/routes.hpp"
#include "auth/routes.hpp"
#include "contracts/routes.hpp"
#include "dashboard/routes.hpp"
#include "http/listener.hpp"
#include "http/router.hpp"
#include "notifications/routes.hpp"
#include "notify/sender.hpp"
#include "objects/object_store.hpp"
#include "objects/routes.hpp"
#include "estimate/routes.hpp"
#include "office/performance.hpp"
#include "office/routes.hpp"
#include "orgs/routes.hpp"
#include "projects/routes.hpp"
#include "quotations/routes.hpp"
#include "safety/routes.hpp"
#include "schedule/alerts.hpp"
#include "schedule/routes.hpp"
#include "sitelog/daily_report_routes.hpp"
#include "sitelog/finance_routes.hpp"
#include "sitelog/photo_presign.hpp"
#include "sitelog/routes.hpp"
#include "store/postgres_database.hpp"
#include "store/sqlite_database.hpp"
#include "sync/routes.hpp"
#include "tasks/routes.hpp"
#include "team/routes.hpp"

namespace fs = std::filesystem;

namespace {

// Creates a folder that only the owner may enter; an existing one is left as it is.
void make_private_dir(const fs::path& dir) {
  // create_directories returns true only when it made the folder, so the mode of an existing one
  // is kept. Only the last folder is narrowed to its owner; parents created on the way keep the
  // default mode.
  if (fs::create_directories(dir))
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  if (!fs::is_directory(dir)) throw std::runtime_error("not a folder: " + dir.string());
}

}  // namespace

int main(int argc, char** argv) {
  sv::CommandLine cl;
  try {
    cl = sv::parse_command_line(std::vector<std::string>(argv + 1, argv + argc),
                                sv::process_environment());
    // Skipped for help, so that the usage text can be had without complete settings.
    if (!cl.help) sv::check_settings(cl.settings);
    // The port is only known once bound; any port checks the rest of the address.
    if (!cl.help) sv::objects::public_url_or_default(cl.settings.public_url, cl.settings.listen_host, 1);
  } catch (const sv::SettingsError& e) {
    fmt::print(stderr, "sorvanel-server: {}\n", e.what());
    return 2;
  } catch (const std::invalid_argument& e) {
    // An invalid_argument is reported as a fault of --public-url, so other checks in this block
    // should throw SettingsError to be named rightly.
    fmt::print(stderr, "sorvanel-server: --public-url: {}\n", e.what());
    return 2;
  }
  if (cl.help) {
    fmt::print("{}", sv::usage());
    return 0;
  }
  const sv::Settings& settings = cl.settings;

  // The stop signals are blocked in every thread and taken by sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must come before any thread is started: new threads inherit this mask. A thread with the
  // signals unblocked could take one itself, and the default action would end the process without
  // listener.stop().
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the peer has closed then fails with EPIPE instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    // PostgreSQL is reached (and its schema checked) before anything is made on disk.
    std::unique_ptr<sv::store::Database> db;
    if (!settings.database_url.empty()) db = sv::store::open_postgres(settings.database_url);
    make_private_dir(settings.data_dir);
    const fs::path outbox = settings.data_dir / "outbox";
    make_private_dir(outbox);
    // No database URL was given: the SQLite file lives in the data folder, which therefore has to
    // exist by now.
    if (!db) db = sv::store::open_sqlite(settings.data_dir / "sorvanel.db");
    std::unique_ptr<sv::notify::Sender> sender;
    if (settings.sms_command.empty())
      sender = std::make_unique<sv::notify::OutboxSender>(outbox);
    else
      sender = std::make_unique<sv::notify::CommandSender>(settings.sms_command);
    // From here on the order of declarations is also the order of lifetimes. Locals are destroyed
    // in reverse, so the listener, declared last, goes first, and the router, object store,
    // context and database outlive it.
    sv::audit::Recorder recorder(*db);
    sv::Clock clock;
    sv::AppContext ctx{settings, *db, clock, *sender, recorder};

    // The order of registration does not decide which pattern wins, as the router tries literal
    // segments before parameters. Registering the same method and pattern twice throws, which ends
    // the start with status 1.
    sv::http::Router router;
    router.add("GET", "/api/v1/health",
               [](const sv::http::Request&) { return sv::http::json({{"ok", true}}); });
    sv::auth::register_routes(router, ctx);
    sv::projects::register_routes(router, ctx);
    sv::team::register_routes(router, ctx);
    sv::notifications::register_routes(router, ctx);
    sv::orgs::register_routes(router, ctx);
    sv::audit::register_routes(router, ctx);
    // Created ahead of the registrations that take it. Without a configured folder, objects go to
    // "objects" under the data folder.
    sv::objects::ObjectStore objects(*db, clock,
                                     settings.objects_dir.empty() ? settings.data_dir / "objects" : settings.objects_dir);
    sv::sync::register_routes(router, ctx);
    sv::objects::register_routes(router, objects);
    sv::sitelog::register_photo_links(router, ctx, objects);
    sv::sitelog::register_routes(router, ctx);
    sv::sitelog::register_daily_report_routes(router, ctx, objects);
    sv::sitelog::register_finance_routes(router, ctx, objects);
    sv::office::register_routes(router, ctx, objects);
    sv::schedule::register_routes(router, ctx);
    sv::contracts::register_routes(router, ctx);
    sv::tasks::register_routes(router, ctx);
    sv::quotations::register_routes(router, ctx, objects);
    sv::estimate::register_routes(router, ctx);
    sv::schedule::DeadlineAlertJob deadline_alerts(ctx);
    sv::safety::register_routes(router, ctx);
    sv::dashboard::register_routes(router, ctx);
    sv::office::register_performance_routes(router, ctx);

    sv::http::Listener listener(router, settings);
    listener.start();
    // Presigned links must name the address the server actually bound (the port may be 0).
    objects.set_public_url(sv::objects::public_url_or_default(settings.public_url, settings.listen_host, listener.port()));
    const std::string& host = settings.listen_host;
    bool v6 = host.find(':') != std::string::npos;
    fmt::print("listening on http://{}{}{}:{}\n", v6 ? "[" : "", host, v6 ? "]" : "", listener.port());
    if (settings.sms_command.empty())
      fmt::print("one-time codes: {}\n", outbox.string());
    else
      fmt::print("one-time codes: sent by SMS command\n");
    // Output to a pipe or file is buffered, and the thread is about to block; without the flush,
    // whoever started the server might not see the address until it stops.
    std::fflush(stdout);

    int sig = 0;
    // A signal that arrived during the start is still pending, as it was blocked, and is taken
    // here at once. Either signal leads to the same stop.
    sigwait(&stop_signals, &sig);
    listener.stop();
  } catch (const std::exception& e) {
    fmt::print(stderr, "sorvanel-server: {}\n", e.what());
    return 1;
  }
  return 0;
}
