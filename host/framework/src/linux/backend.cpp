// The Linux backend: the GLib main loop, the process, and the desktop services.
#include <libnotify/notify.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "framework/linux.hpp"
#include "linux_internal.hpp"

namespace fw::gtk {

namespace {

// The default id means that no thread has been claimed yet. start sets it, or the first message
// box if that comes earlier.
std::atomic<std::thread::id> g_main_thread{};

// Returning G_SOURCE_REMOVE makes the source run once. GLib then calls free_task, which deletes
// the function that post_main allocated.
gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Takes ownership of the error and frees it, so the caller must not use it again. A null error or
// message gives the fallback text.
std::string take_error(GError* error, const char* fallback) {
  std::string out = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return out;
}

// Runs on one thread, the one that calls start. Methods that touch GTK or the desktop services go
// there through run_main or post_main, and create_window needs the assets and bridge that start
// stored.
class LinuxBackend : public Backend {
 public:
  std::string_view name() const override { return "linux"; }

  std::optional<std::string> env(std::string_view name) const override {
    // getenv needs a terminated string, which a string_view does not promise. A variable that is
    // set but empty gives an empty string, not nullopt.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  }

  // Reads the arguments from procfs, so nobody has to pass argv in. Each one ends with a NUL byte:
  // "app\0-v\0" gives "app" and "-v", and an empty argument is kept as an empty string.
  std::vector<std::string> args() const override {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\0') {
        out.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    }
    return out;
  }

  std::string cwd() const override {
    std::string buf(4096, '\0');
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      // ERANGE means the buffer was too small, so it doubles, from 4096 to 8192 and so on. Other
      // errors give an empty path.
      if (errno != ERANGE) return {};
      buf.resize(buf.size() * 2);
    }
    return std::string(buf.c_str());
  }

  [[noreturn]] void exit_process(int code) override {
    // _exit skips the usual stdio flush, atexit handlers and static destructors, so buffered
    // output has to be written out here.
    std::fflush(nullptr);
    ::_exit(code);
  }

  Status start(std::shared_ptr<const AssetResolver> assets, BridgeSetup bridge, LoopHooks hooks) override {
    // Claimed before the toolkit starts, because on_main_thread compares against it. run_loop must
    // be called on this same thread.
    g_main_thread = std::this_thread::get_id();
    if (!init_toolkit()) return Error{"cannot open display"};
    assets_ = std::move(assets);
    bridge_ = std::move(bridge);
    hooks_ = std::move(hooks);
    return {};
  }

  void run_loop() override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    // Posted rather than called, so that ready runs inside the loop.
    if (hooks_.ready) post([ready = hooks_.ready] { ready(); });
    // Catches a quit that came before the loop existed. Running it then could hang, since the quit
    // task may already have run while loop_ was null.
    if (!quit_) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }

  void quit_loop() override {
    quit_ = true;
    // g_main_loop_quit has no lasting effect on a loop that is not running yet. As a posted task
    // it takes effect once the loop runs, even if the quit falls between the test of quit_ and
    // g_main_loop_run.
    post([this] {
      if (loop_) g_main_loop_quit(loop_);
    });
  }

  void post(std::function<void()> task) override { post_main(std::move(task)); }
  bool on_loop_thread() const override { return on_main_thread(); }

  Result<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options, NativeWindowSink& sink) override {
    return make_window(options, sink, assets_, bridge_);
  }

  Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions& options, NativeTraySink& sink) override {
    return make_tray(options, sink);
  }

  void show_message_box(const MessageBoxOptions& options) override {
    // A box may be needed before start, for example to report a failed start-up. The calling
    // thread then becomes the main thread.
    if (g_main_thread.load() == std::thread::id()) g_main_thread = std::this_thread::get_id();
    if (!on_main_thread()) {
      run_main<bool>([this, options] { show_message_box(options); return true; }, false);
      return;
    }
    if (!init_toolkit()) {
      // Without a display the message still reaches the user on stderr.
      std::cerr << options.title << ": " << options.text << std::endl;
      return;
    }
    std::string text = isolate_ltr_runs(options.text);
    // The text goes through "%s", so a percent sign in it is not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                               text.c_str());
    gtk_widget_set_direction(dialog, GTK_TEXT_DIR_RTL);
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.button.c_str(), GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // This runs a nested main loop until the user answers, so posted tasks can run while the box
    // is open.
    gtk_dialog_run(GTK_DIALOG(dialog));
    // Destroying only queues the work of removing the window. The loop below handles the pending
    // events, so the box disappears even if no main loop follows.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
  }

  Status open_uri(std::string_view uri) override {
    // The task gets its own copy, as a string_view does not own its characters.
    std::string u(uri);
    return run_main<Status>(
        [u]() -> Status {
          GError* error = nullptr;
          if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error))
            return Error{"cannot open " + u + ": " + take_error(error, "no program for it")};
          return {};
        },
        Error{"event loop is not running"});
  }

  Status reveal_item(const std::filesystem::path& path) override {
    std::string p = path.string();
    return run_main<Status>(
        [p]() -> Status {
          GFile* file = g_file_new_for_path(p.c_str());
          gchar* uri = g_file_get_uri(file);
          g_object_unref(file);
          std::string item_uri = uri;
          g_free(uri);
          // The file manager's own interface selects the item; else its folder opens.
          GError* error = nullptr;
          GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
          if (bus) {
            const gchar* uris[] = {item_uri.c_str(), nullptr};
            // Waits at most 3000 ms for the file manager. The call takes over the floating
            // GVariant, so the arguments need no unref.
            GVariant* r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
            g_object_unref(bus);
            if (r) {
              g_variant_unref(r);
              return {};
            }
            // A GError pointer must be null before it is used again, and the launch below reuses
            // it.
            g_clear_error(&error);
          }
          GFile* item = g_file_new_for_path(p.c_str());
          GFile* parent = g_file_get_parent(item);
          g_object_unref(item);
          // The root folder has no parent, so it is opened itself; "/tmp/a.txt" opens "/tmp".
          // Either way target holds one reference, and one unref frees it.
          GFile* target = parent ? parent : g_file_new_for_path(p.c_str());
          gchar* dir_uri = g_file_get_uri(target);
          g_object_unref(target);
          bool ok = g_app_info_launch_default_for_uri(dir_uri, nullptr, &error);
          g_free(dir_uri);
          if (!ok) return Error{"cannot show " + p + ": " + take_error(error, "no file manager")};
          return {};
        },
        Error{"event loop is not running"});
  }

  bool notifications_available() override {
    return run_main<bool>(
        [this] {
          if (!init_notify()) return false;
          gchar *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
          // Asks the server itself, because libnotify can initialise with no server there to
          // answer. The strings start as null and g_free accepts null, so the clean-up also fits a
          // failed call.
          bool ok = notify_get_server_info(&name, &vendor, &version, &spec);
          g_free(name);
          g_free(vendor);
          g_free(version);
          g_free(spec);
          return ok;
        },
        false);
  }

  Status notify(std::string_view title, std::optional<std::string_view> body) override {
    std::string t(title);
    std::optional<std::string> b = body ? std::optional<std::string>(std::string(*body)) : std::nullopt;
    return run_main<Status>(
        [this, t, b]() -> Status {
          if (!init_notify()) return Error{"notification service unavailable"};
          NotifyNotification* n = notify_notification_new(t.c_str(), b ? b->c_str() : nullptr, nullptr);
          GError* error = nullptr;
          bool ok = notify_notification_show(n, &error);
          g_object_unref(n);
          if (!ok) return Error{"notification service unavailable: " + take_error(error, "no answer")};
          return {};
        },
        Error{"event loop is not running"});
  }

  Result<std::optional<std::string>> save_dialog(const SaveDialogOptions& options) override {
    using R = Result<std::optional<std::string>>;
    return run_main<R>(
        [options]() -> R {
          GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
              options.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
          gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
          if (options.default_path) {
            std::filesystem::path p(*options.default_path);
            // "/tmp/a.txt" selects the folder /tmp and the name a.txt. A bare "a.txt" has no
            // parent path, so the chooser keeps its own folder.
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), p.parent_path().c_str());
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), p.filename().c_str());
          }
          gint answer = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
          std::optional<std::string> chosen;
          if (answer == GTK_RESPONSE_ACCEPT) {
            gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
            if (file) chosen = std::string(file);
            g_free(file);
          }
          g_object_unref(chooser);
          // A cancelled dialog returns an empty optional inside a successful Result; Error is kept
          // for a dialog that could not run.
          return chosen;
        },
        R(Error{"event loop is not running"}));
  }

 private:
  bool init_toolkit() {
    // Only success is remembered, so a failed attempt is tried again on the next call.
    if (toolkit_) return true;
    auto a = args();
    if (!a.empty()) {
      // GTK gets no argv below, so the program name is set by hand: "/usr/bin/app" becomes "app".
      // init_notify uses the same name.
      gchar* base = g_path_get_basename(a.front().c_str());
      g_set_prgname(base);
      g_free(base);
    }
    gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
    toolkit_ = gtk_init_check(nullptr, nullptr);
    return toolkit_;
  }

  bool init_notify() {
    if (!notify_is_initted()) notify_init(g_get_prgname() ? g_get_prgname() : "app");
    return notify_is_initted();
  }

  bool toolkit_ = false;
  std::atomic<bool> quit_{false};
  GMainLoop* loop_ = nullptr;
  std::shared_ptr<const AssetResolver> assets_;
  BridgeSetup bridge_;
  LoopHooks hooks_;
};

}  // namespace

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_main(std::function<void()> task) {
  // Can be called from any thread. Default priority puts the task ahead of ordinary idle work,
  // which could otherwise delay it while the interface is busy.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

// Returns a pixbuf the caller must unref, or null for an invalid image.
GdkPixbuf* pixbuf_of(const Image& image) {
  if (!image.valid()) return nullptr;
  // g_bytes_new copies the pixels and the pixbuf holds its own reference to them, so the Image may
  // go away afterwards. A row takes width * 4 bytes, 64 for a width of 16, with no padding.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                            static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

}  // namespace fw::gtk

namespace fw {
std::shared_ptr<Backend> make_linux_backend() { return std::make_shared<gtk::LinuxBackend>(); }
}  // namespace fw
