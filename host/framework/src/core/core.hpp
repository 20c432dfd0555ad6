// The framework's shared state behind AppHandle. Internal to the framework.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/backend.hpp"
#include "framework/plugins.hpp"

namespace fw::detail {

// A few detached threads; tasks keep what they need alive themselves.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  void submit(std::function<void()> task);
  // Waits up to `limit` until no task is queued or running; false when some still are.
  bool drain(std::chrono::milliseconds limit);

 private:
  // Held through a shared_ptr, so detached threads can go on using the lock and the queue after
  // the pool object itself is gone.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::condition_variable idle;
    std::deque<std::function<void()>> tasks;
    unsigned running = 0;
    bool stop = false;
  };
  std::shared_ptr<Shared> shared_;
};

class Core;

// The core's record of one window and the receiver of its native callbacks. Other threads may hold
// a shared_ptr to it for longer than the window exists, so code that wants the native window has
// to test alive and native on the loop's thread first.
struct WindowEntry : NativeWindowSink {
  // A plain pointer that owns nothing; the core holds the entries, and a shared_ptr back would
  // form a cycle.
  Core* core = nullptr;
  std::string label;
  std::unique_ptr<NativeWindow> native;
  std::vector<WindowEventHandler> handlers;
  std::map<std::uint64_t, std::string> page_listeners;  // listen id -> event
  bool alive = true;

  bool close_requested() override;
  void window_event(WindowEvent::Kind kind) override;
  void page_message(std::string message, Reply reply) override;
  void page_loading() override;
};

struct TrayEntry : NativeTraySink {
  Core* core = nullptr;
  std::string id;
  TrayOptions options;
  std::unique_ptr<NativeTray> native;

  void menu_event(const std::string& item_id) override;
  void tray_event(const TrayEvent& event) override;
};

class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(std::shared_ptr<Backend> backend, Context context, std::vector<std::unique_ptr<Plugin>> plugins,
       CommandHandler handler, SetupFn setup);
  ~Core();

  // Needs the core to be owned by a shared_ptr already, so it cannot be called from the
  // constructor.
  AppHandle handle() { return AppHandle(shared_from_this()); }

  // ---- loop ----
  Result<int> run();
  void ready();
  Status exit(int code);
  void cleanup();
  bool loop_running() const { return running_.load(); }
  // Queues `task` for the loop's thread. False when the loop is gone.
  bool post(std::function<void()> task);
  template <class T>
  std::optional<T> on_main(std::function<T()> fn, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // ---- windows, tray (main thread unless said) ----
  Result<WindowHandle> create_window(const WindowOptions& options);
  // The shared_ptr keeps the entry valid for the caller even if the window is taken out of the map
  // meanwhile.
  std::shared_ptr<WindowEntry> window(std::string_view label) const;  // any thread
  std::vector<std::shared_ptr<WindowEntry>> windows() const;           // any thread
  Result<TrayHandle> create_tray(TrayOptions options);
  void window_destroyed(const std::string& label);

  // ---- events ----
  Status emit(std::string_view event, const Json& payload, std::optional<std::string> source,
              std::optional<std::string> only_window = std::nullopt);
  ListenerId listen(std::string event, EventHandler handler);
  void unlisten(ListenerId id);

  // ---- commands ----
  void page_message(WindowEntry& window, std::string message, NativeWindowSink::Reply reply);
  Result<Json> dispatch(const Invocation& call);  // worker thread

  void set_second_instance(std::function<void(std::vector<std::string>, std::string)> fn);
  void second_instance(std::vector<std::string> args, std::string cwd);

  std::shared_ptr<Backend> backend;
  Context context;
  // dispatch asks the plugins in this order, and the first one to answer wins.
  std::vector<std::unique_ptr<Plugin>> plugins;
  // page_message compares the token of each parsed message with this value.
  std::string token;

 private:
  Result<Json> core_command(const Invocation& call);
  void release_handlers();
  Result<Json> page_event_command(WindowEntry& window, const Invocation& call);

  CommandHandler handler_;
  SetupFn setup_;
  std::atomic<bool> running_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
  std::optional<Error> setup_error_;
  std::once_flag cleanup_once_;

  mutable std::mutex mu_;
  // The transparent comparison lets a string_view be looked up without building a string first.
  std::map<std::string, std::shared_ptr<WindowEntry>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<TrayEntry>, std::less<>> trays_;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners_;
  // Atomic, so an id can be drawn without taking mu_.
  std::atomic<std::uint64_t> next_id_{1};
  std::function<void(std::vector<std::string>, std::string)> second_instance_;
  // Declared last and so destroyed first, while the members above still exist. A command that
  // blocks, such as an open save dialog, occupies one of the four threads until it returns.
  WorkerPool pool_{4};
};

// Runs fn on the loop's thread and waits for its value. A caller already on that thread runs fn
// directly: queueing and then waiting would block the very thread that has to do the work. An
// empty result means that the task could not be queued or was not done in time.
template <class T>
std::optional<T> Core::on_main(std::function<T()> fn, std::chrono::milliseconds timeout) {
  if (backend->on_loop_thread()) return fn();
  // Shared because a std::function must be copyable, which a promise is not, and because the task
  // may still need it after the waiting side has left.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  if (!post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); })) return std::nullopt;
  // Giving up does not cancel the task. It may still run later, so fn must own whatever it uses
  // and not refer to the caller's locals.
  if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

std::string window_label_or(const Invocation& call);

}  // namespace fw::detail
