/*
 * Runs an application from its parts: the builder checks them and sets up the plugins, the core
 * drives the backend's loop, and the handles forward to the core. Window operations and events are
 * posted to the loop, so success there means queued, not done. The maps of windows, trays and
 * listeners are shared between threads under mu_, and handlers are copied out before they are
 * called, so they can call back into the core. A core runs once; when its loop ends, workers are
 * drained first, then plugins clean up, then windows and trays go.
 */
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "core.hpp"
#include "framework/bridge.hpp"

namespace fw {

// ---- handles ----

WindowHandle::WindowHandle(std::shared_ptr<detail::Core> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

namespace {
Status post_to_window(const std::shared_ptr<detail::Core>& core, const std::string& label,
                      void (NativeWindow::*op)()) {
  // Looked up twice: here so that the caller gets an error at once, and again inside the task,
  // because the window may have closed before the loop reaches it.
  if (!core->window(label)) return Error{"window not found: " + label};
  bool posted = core->post([core, label, op] {
    auto entry = core->window(label);
    if (entry && entry->alive && entry->native) ((*entry->native).*op)();
  });
  if (!posted) return Error{"event loop is not running"};
  return {};
}
}  // namespace

Status WindowHandle::show() { return post_to_window(core_, label_, &NativeWindow::show); }
Status WindowHandle::hide() { return post_to_window(core_, label_, &NativeWindow::hide); }
Status WindowHandle::unminimize() { return post_to_window(core_, label_, &NativeWindow::unminimize); }
Status WindowHandle::set_focus() { return post_to_window(core_, label_, &NativeWindow::focus); }

Status WindowHandle::on_window_event(WindowEventHandler handler) {
  auto entry = core_->window(label_);
  if (!entry) return Error{"window not found: " + label_};
  // The handler list has no lock of its own; window events read it on the loop thread, so it is
  // changed only there.
  if (core_->backend->on_loop_thread()) {
    entry->handlers.push_back(std::move(handler));
    return {};
  }
  // The task shares ownership of the entry, so the list still exists if the window closes before
  // the task runs.
  auto ok = core_->on_main<bool>([entry, h = std::move(handler)]() mutable {
    entry->handlers.push_back(std::move(h));
    return true;
  });
  if (!ok) return Error{"event loop is not running"};
  return {};
}

TrayHandle::TrayHandle(std::shared_ptr<detail::Core> core, std::string id) : core_(std::move(core)), id_(std::move(id)) {}

AppHandle::AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

Result<WindowHandle> AppHandle::create_window(const WindowOptions& options) { return core_->create_window(options); }

std::optional<WindowHandle> AppHandle::get_window(std::string_view label) const {
  auto entry = core_->window(label);
  if (!entry) return std::nullopt;
  // The handle keeps the label, not the entry. Its operations look the window up again, so a
  // handle that outlives its window gets "window not found".
  return WindowHandle(core_, entry->label);
}

Result<MenuItem> AppHandle::create_menu_item(std::string id, std::string text, bool enabled,
                                             std::optional<std::string> accelerator) {
  if (id.empty()) return Error{"a menu item needs an id"};
  return MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

Result<Menu> AppHandle::create_menu(std::vector<MenuItem> items) {
  std::set<std::string> ids;
  for (const auto& item : items) {
    if (item.id.empty()) return Error{"a menu item needs an id"};
    // A menu event carries only the item's id, so ids must be unique within a menu: "open",
    // "quit", "open" fails at the third item.
    if (!ids.insert(item.id).second) return Error{"two menu items with the id " + item.id};
  }
  return Menu{std::move(items)};
}

Result<TrayHandle> AppHandle::create_tray(TrayOptions options) { return core_->create_tray(std::move(options)); }

std::optional<Image> AppHandle::default_window_icon() const { return core_->context.default_window_icon; }
const Identity& AppHandle::identity() const { return core_->context.identity; }

Status AppHandle::emit(std::string_view event, const Json& payload) {
  return core_->emit(event, payload, std::nullopt);
}
ListenerId AppHandle::listen(std::string event, EventHandler handler) {
  return core_->listen(std::move(event), std::move(handler));
}
void AppHandle::unlisten(ListenerId id) { core_->unlisten(id); }
Status AppHandle::exit(int code) { return core_->exit(code); }
void AppHandle::cleanup() { core_->cleanup(); }
std::optional<std::string> AppHandle::env(std::string_view name) const { return core_->backend->env(name); }
std::vector<std::string> AppHandle::args() const { return core_->backend->args(); }
Backend& AppHandle::backend() const { return *core_->backend; }

App::App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
AppHandle App::handle() const { return core_->handle(); }
Result<int> App::run() { return core_->run(); }

// ---- builder ----

Builder::Builder(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupFn setup) {
  setup_ = std::move(setup);
  return *this;
}

Result<App> Builder::build(Context context) {
  if (!backend_) return Error{"no backend"};
  if (!context.assets) return Error{"no asset resolver"};
  if (!context.authority) return Error{"no command authority"};
  std::set<std::string, std::less<>> names;
  for (const auto& p : plugins_) {
    if (!p) return Error{"empty plugin"};
    if (!names.insert(std::string(p->name())).second) return Error{"plugin registered twice: " + std::string(p->name())};
  }
  // From here the builder's plugins, command handler and setup function belong to the core; the
  // checks above come first so that a refusal leaves them in the builder.
  auto core = std::make_shared<detail::Core>(backend_, std::move(context), std::move(plugins_), std::move(handler_),
                                             std::move(setup_));
  AppHandle handle = core->handle();
  for (auto& p : core->plugins) {
    auto found = core->context.plugin_config.find(std::string(p->name()));
    // Points into the core's own context, not at a copy; a plugin without settings gets null.
    const Json* config = found == core->context.plugin_config.end() ? nullptr : &found->second;
    // The first failure ends the build, and plugins registered after it are not set up.
    if (auto status = p->setup(handle, config); !status) {
      return Error{"failed to set up plugin " + std::string(p->name()) + ": " + status.error().message};
    }
  }
  return App(core);
}

namespace detail {

// ---- worker pool ----

WorkerPool::WorkerPool(unsigned threads) : shared_(std::make_shared<Shared>()) {
  for (unsigned i = 0; i < threads; ++i) {
    // Workers are detached and share ownership of the queue state, so a task that outlasts the
    // pool still has a valid mutex and queue to return to.
    std::thread([shared = shared_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(shared->mu);
          shared->cv.wait(lock, [&] { return shared->stop || !shared->tasks.empty(); });
          // Stop alone does not end a worker: with two tasks still queued, both are run before the
          // threads return.
          if (shared->stop && shared->tasks.empty()) return;
          task = std::move(shared->tasks.front());
          shared->tasks.pop_front();
          // Counted under the same lock that removes the task, so drain() cannot see an empty
          // queue and a zero count while a task is just about to start.
          ++shared->running;
        }
        task();
        task = nullptr;  // what the task holds goes before it counts as done
        {
          std::lock_guard lock(shared->mu);
          --shared->running;
        }
        shared->idle.notify_all();
      }
    }).detach();
  }
}

WorkerPool::~WorkerPool() {
  {
    // Setting the flag under the lock keeps a worker that has just tested it, but not yet gone to
    // sleep, from missing the wake-up. Nothing is joined here.
    std::lock_guard lock(shared_->mu);
    shared_->stop = true;
  }
  shared_->cv.notify_all();
}

bool WorkerPool::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mu);
  // True once nothing is queued or running, false when the limit passes first. It does not stop
  // new tasks from being submitted.
  return shared_->idle.wait_for(lock, limit, [&] { return shared_->tasks.empty() && shared_->running == 0; });
}

// The task must not let an exception escape: it would leave the thread's function and end the
// process.
void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mu);
    shared_->tasks.push_back(std::move(task));
  }
  shared_->cv.notify_one();
}

// ---- core ----

Core::Core(std::shared_ptr<Backend> b, Context ctx, std::vector<std::unique_ptr<Plugin>> ps, CommandHandler handler,
           SetupFn setup)
    : backend(std::move(b)),
      context(std::move(ctx)),
      plugins(std::move(ps)),
      token(bridge::make_token()),
      handler_(std::move(handler)),
      setup_(std::move(setup)) {}

Core::~Core() = default;

Result<int> Core::run() {
  if (ended_ || running_) return Error{"the application has already run"};
  // The hooks go to the backend, which the core itself owns; a shared pointer in them could keep
  // both alive in a circle.
  std::weak_ptr<Core> weak = weak_from_this();
  LoopHooks hooks;
  hooks.ready = [weak] {
    if (auto core = weak.lock()) core->ready();
  };
  hooks.second_instance = [weak](std::vector<std::string> args, std::string cwd) {
    if (auto core = weak.lock()) core->second_instance(std::move(args), std::move(cwd));
  };
  if (auto status = backend->start(context.assets, bridge::make_setup(token), std::move(hooks)); !status) {
    // A failed start is final as well: a second run() is refused.
    ended_ = true;
    return status.error();
  }
  running_ = true;
  try {
    backend->run_loop();
  } catch (...) {
    running_ = false;
    ended_ = true;
    // The circle between handlers and core has to be broken on this way out too, before the
    // exception travels on.
    release_handlers();
    throw;
  }
  running_ = false;
  // Set before the drain, so that a command still running has its post() refused instead of
  // queueing work on a loop that has stopped.
  ended_ = true;
  // A command still running (one that asked for the exit, say) finishes before anything it may
  // touch goes; one that waits for the stopped loop is given up on after a while.
  (void)pool_.drain(std::chrono::seconds(2));
  // Runs while the windows are still registered, so plugins can look them up. Does nothing if
  // AppHandle::cleanup() was called earlier.
  cleanup();
  // Windows and trays go while the toolkit still exists, on this thread.
  std::map<std::string, std::shared_ptr<WindowEntry>, std::less<>> windows;
  std::map<std::string, std::shared_ptr<TrayEntry>, std::less<>> trays;
  {
    // Emptied under the lock but destroyed outside it: a native window that reports its end while
    // being destroyed leads to window_destroyed(), which takes mu_ itself.
    std::lock_guard lock(mu_);
    windows.swap(windows_);
    trays.swap(trays_);
  }
  for (auto& [_, w] : windows) {
    w->alive = false;
    w->native.reset();
  }
  for (auto& [_, t] : trays) t->native.reset();
  release_handlers();
  // A failed setup function stops the loop in the ordinary way, so its error is reported here and
  // takes precedence over the exit code.
  if (setup_error_) return Error{"failed to setup app: " + setup_error_->message};
  return exit_code_.load();
}

// Handlers often hold handles to the application; once the loop is over they go, so nothing
// keeps the application (and its backend) alive in a circle.
void Core::release_handlers() {
  // The maps are swapped into locals, so what the handlers captured is destroyed when the function
  // returns, with mu_ free again.
  std::map<std::string, std::shared_ptr<WindowEntry>, std::less<>> windows;
  std::map<std::string, std::shared_ptr<TrayEntry>, std::less<>> trays;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners;
  {
    std::lock_guard lock(mu_);
    windows.swap(windows_);
    trays.swap(trays_);
    listeners.swap(listeners_);
    second_instance_ = nullptr;
  }
  for (auto& [_, w] : windows) w->alive = false;
  setup_ = nullptr;
}

void Core::ready() {
  if (!setup_) return;
  AppHandle h = handle();
  Status status = setup_(h);
  if (!status) {
    setup_error_ = status.error();
    // Stops the loop directly, not through exit(), because no exit code is involved: run() returns
    // the stored error.
    backend->quit_loop();
  }
}

Status Core::exit(int code) {
  if (!running_) return Error{"event loop is not running"};
  bool expected = false;
  // The first caller's code wins, also between threads: exit(3) followed by exit(0) ends with 3.
  if (exit_requested_.compare_exchange_strong(expected, true)) exit_code_ = code;
  backend->quit_loop();
  return {};
}

void Core::cleanup() {
  std::call_once(cleanup_once_, [this] {
    AppHandle h = handle();
    for (auto& p : plugins) p->cleanup(h);
  });
}

bool Core::post(std::function<void()> task) {
  // Refuses only after the run has ended; before run(), tasks are handed to the backend as well.
  if (ended_) return false;
  backend->post(std::move(task));
  return true;
}

Result<WindowHandle> Core::create_window(const WindowOptions& options) {
  if (options.label.empty()) return Error{"a window needs a label"};
  // A closed window does not block its label, since window() finds only living entries.
  if (window(options.label)) return Error{"a window with the label " + options.label + " exists already"};
  WindowOptions resolved = options;
  if (!resolved.icon && context.default_window_icon && context.default_window_icon->valid())
    resolved.icon = context.default_window_icon;
  // An address without "://" is a page of the internal origin. Leading slashes are dropped first,
  // so "index.html" and "/index.html" both become kInternalOrigin + "/index.html", and an empty
  // one becomes the origin with a single slash.
  if (resolved.url.find("://") == std::string::npos) {
    std::string page = resolved.url;
    while (!page.empty() && page.front() == '/') page.erase(0, 1);
    resolved.url = std::string(kInternalOrigin) + "/" + page;
  }
  auto entry = std::make_shared<WindowEntry>();
  // A plain pointer, because the core owns the entry through its map and a shared one would close
  // a circle.
  entry->core = this;
  entry->label = options.label;
  // The entry receives the native window's events, so it must exist first. It is registered only
  // after this succeeds; a failure leaves no trace in the map.
  auto native = backend->create_window(resolved, *entry);
  if (!native) return native.error();
  entry->native = std::move(native.value());
  {
    std::lock_guard lock(mu_);
    windows_[entry->label] = entry;
  }
  WindowHandle handle_(shared_from_this(), entry->label);
  AppHandle h = handle();
  // Plugins run after registration, so the handle they get works, and before show(), so they can
  // still change the window unseen.
  for (auto& p : plugins) p->window_created(h, handle_);
  if (options.visible) entry->native->show();
  return handle_;
}

std::shared_ptr<WindowEntry> Core::window(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  // Unknown and dead windows look the same to callers: both give null.
  if (it == windows_.end() || !it->second->alive) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<WindowEntry>> Core::windows() const {
  std::lock_guard lock(mu_);
  // A snapshot with shared ownership, so callers can walk it without holding mu_ while windows
  // come and go.
  std::vector<std::shared_ptr<WindowEntry>> out;
  for (auto& [_, w] : windows_)
    if (w->alive) out.push_back(w);
  return out;
}

void Core::window_destroyed(const std::string& label) {
  std::shared_ptr<WindowEntry> gone;
  bool none_left = false;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Keeps the entry alive past the erase: this is called from the entry's own window_event(),
    // which would otherwise be running on a deleted object.
    gone = it->second;
    windows_.erase(it);
    // A tray icon keeps the application running without windows: closing the last window ends it
    // only if no tray is registered.
    none_left = windows_.empty() && trays_.empty();
  }
  gone->alive = false;
  // The native window may be inside its own callback: let it go on a later turn of the loop.
  backend->post([gone] { gone->native.reset(); });
  // Code 0 applies only if nobody asked for an exit before; an earlier code stays.
  if (none_left) (void)exit(0);
}

Result<TrayHandle> Core::create_tray(TrayOptions options) {
  if (options.id.empty()) return Error{"a tray icon needs an id"};
  if (!options.icon.valid()) return Error{"the tray icon's image is not valid"};
  {
    std::lock_guard lock(mu_);
    if (trays_.count(options.id)) return Error{"a tray icon with the id " + options.id + " exists already"};
  }
  auto entry = std::make_shared<TrayEntry>();
  entry->core = this;
  entry->id = options.id;
  // The entry keeps its own copy, since menu_event() and tray_event() read the callbacks from it
  // long after this call.
  entry->options = options;
  auto native = backend->create_tray(entry->options, *entry);
  if (!native) return native.error();
  entry->native = std::move(native.value());
  {
    std::lock_guard lock(mu_);
    trays_[entry->id] = entry;
  }
  return TrayHandle(shared_from_this(), entry->id);
}

// ---- events ----

Status Core::emit(std::string_view event, const Json& payload, std::optional<std::string> source,
                  std::optional<std::string> only_window) {
  if (event.empty()) return Error{"an event needs a name"};
  Event ev{std::string(event), payload, std::move(source)};
  auto self = shared_from_this();
  bool posted = post([self, ev = std::move(ev), only_window = std::move(only_window)] {
    // Copied under the lock and called without it, so a handler may listen or unlisten. One
    // removed by an earlier handler in this same turn is still called this once.
    std::vector<EventHandler> handlers;
    {
      std::lock_guard lock(self->mu_);
      for (auto& [_, l] : self->listeners_)
        if (l.first == ev.name) handlers.push_back(l.second);
    }
    // An event aimed at one window goes to that window's page alone and skips the host's
    // listeners.
    if (!only_window) {
      for (auto& h : handlers) h(ev);
    }
    std::string message;
    for (auto& w : self->windows()) {
      if (only_window && w->label != *only_window) continue;
      // The values of page_listeners are event names; a page that has not asked for this one is
      // passed over.
      bool listening = std::any_of(w->page_listeners.begin(), w->page_listeners.end(),
                                   [&](const auto& kv) { return kv.second == ev.name; });
      if (!listening || !w->native) continue;
      // Serialised at the first listening page and reused after that: three listening windows cost
      // one dump, none cost nothing.
      if (message.empty()) message = Json{{"event", ev.name}, {"payload", ev.payload}}.dump();
      w->native->deliver_event(message);
    }
  });
  if (!posted) return Error{"event loop is not running"};
  return {};
}

ListenerId Core::listen(std::string event, EventHandler handler) {
  ListenerId id = next_id_++;
  std::lock_guard lock(mu_);
  listeners_[id] = {std::move(event), std::move(handler)};
  return id;
}

void Core::unlisten(ListenerId id) {
  std::lock_guard lock(mu_);
  listeners_.erase(id);
}

void Core::set_second_instance(std::function<void(std::vector<std::string>, std::string)> fn) {
  std::lock_guard lock(mu_);
  second_instance_ = std::move(fn);
}

void Core::second_instance(std::vector<std::string> args, std::string cwd) {
  std::function<void(std::vector<std::string>, std::string)> fn;
  {
    std::lock_guard lock(mu_);
    // Copied so that the function runs without mu_ held. If none is set, the arrival is dropped.
    fn = second_instance_;
  }
  if (fn) fn(std::move(args), std::move(cwd));
}

// ---- windows' sinks ----

bool WindowEntry::close_requested() {
  WindowEvent ev{WindowEvent::Kind::CloseRequested, label};
  AppHandle h = core->handle();
  // Plugins and handlers all see the same event object, even after one has prevented the close;
  // the flag as the last of them leaves it is the answer.
  for (auto& p : core->plugins) p->window_event(h, ev);
  // A handler may add another through on_window_event(), which would invalidate the loop's
  // iterators; the new one first hears the next event.
  auto handlers_copy = handlers;
  for (auto& handler : handlers_copy) handler(ev);
  return ev.close_prevented;
}

void WindowEntry::window_event(WindowEvent::Kind kind) {
  WindowEvent ev{kind, label};
  AppHandle h = core->handle();
  for (auto& p : core->plugins) p->window_event(h, ev);
  auto handlers_copy = handlers;
  for (auto& handler : handlers_copy) handler(ev);
  // Comes last, so that handlers of the Destroyed event can still find the window by its label.
  if (kind == WindowEvent::Kind::Destroyed) core->window_destroyed(label);
}

void WindowEntry::page_message(std::string message, Reply reply) {
  core->page_message(*this, std::move(message), std::move(reply));
}

// The listeners belonged to the page being replaced; kept, they would have emit() deliver events
// the new page never asked for.
void WindowEntry::page_loading() { page_listeners.clear(); }

void TrayEntry::menu_event(const std::string& item_id) {
  if (!options.on_menu_event) return;
  AppHandle h = core->handle();
  options.on_menu_event(h, MenuEvent{item_id});
}

void TrayEntry::tray_event(const TrayEvent& event) {
  if (!options.on_tray_event) return;
  AppHandle h = core->handle();
  // The caller's event is const and this entry knows its id, so the id is filled in on a copy.
  TrayEvent ev = event;
  ev.tray_id = id;
  options.on_tray_event(h, ev);
}

}  // namespace detail
}  // namespace fw
