/*
 * Brings the application up and runs it to its exit code. start_host registers the plugins, the
 * command handler and the setup step on a builder, has materialise build the configuration on a
 * thread of its own, and only then builds and runs the app. setup_app makes the data folder, the
 * window, the tray and the quit listeners, in that order. Failures take two ways out: start_host
 * writes to stderr and returns EXIT_START_FAILED, while a missing data folder or window ends the
 * process through show_fatal_error.
 */
#include "host.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "app_config.hpp"
#include "assets.hpp"
#include "capabilities.hpp"
#include "deep_link.hpp"
#include "quit.hpp"
#include "texts.hpp"

namespace sorvanel {

namespace {

// 8,388,608 bytes; the message start_host prints when the thread can't be made names this size as
// well.
constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

void write_stderr(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Decodes one UTF-8 code point at `i`; -1 for an invalid sequence.
long next_code_point(std::string_view s, std::size_t& i) {
  // Needs i < s.size(). The bytes D8 B3 give 0x18 << 6 | 0x33 = 0x633, and i moves on by 2; after
  // -1, i stays where it was.
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t need;
  long cp;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
  } else {
    // Continuation bytes, C0 and C1 (which could only start overlong forms) and F5 to FF can't
    // lead a sequence.
    return -1;
  }
  // The last continuation byte sits at i + need, so a sequence cut off by the end of the string
  // stops here, before any read past it.
  if (i + need >= s.size()) return -1;
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
  // E0 80 AF decodes to 0x2F, below the 0x800 that three bytes must reach, and ED A0 80 to the
  // surrogate 0xD800; both are refused.
  if (cp < kMin[need] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return -1;
  i += need + 1;
  return cp;
}

bool is_white_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Lives on start_host's stack. The thread fills either context or failure, and start_host reads
// them only after the join, so no lock is needed.
struct ConfigJob {
  const AssetTable* assets;
  const UpdaterSettings* updater;
  std::optional<AppContext> context;
  std::string failure;
};

// An exception leaving a thread's start function would terminate the process, so each one is
// turned into text in failure and context stays empty.
void* materialise(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->context.emplace(build_context(*job->assets, *job->updater));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

}  // namespace

std::vector<std::unique_ptr<fw::Plugin>> host_plugins() {
  std::vector<std::unique_ptr<fw::Plugin>> plugins;
  // First, so that a second start ends before any other plugin starts.
  plugins.push_back(fw::plugins::single_instance(
      [](fw::AppHandle& app, std::vector<std::string> args, std::string cwd) { on_second_instance(app, args, cwd); }));
  plugins.push_back(fw::plugins::window_state());
  plugins.push_back(fw::plugins::fs());
  plugins.push_back(fw::plugins::dialog());
  plugins.push_back(fw::plugins::opener());
  plugins.push_back(fw::plugins::notification());
  plugins.push_back(fw::plugins::deep_link());
  plugins.push_back(fw::plugins::updater());
  return plugins;
}

// The outer optional tells "not this handler's command" from an answer: with no link pending the
// result is a JSON null, not nullopt.
std::optional<fw::Result<fw::Json>> handle_command(fw::AppHandle&, const fw::Invocation& call) {
  if (call.command == TAKE_PENDING_DEEP_LINK) return fw::Result<fw::Json>(take_pending_deep_link());
  return std::nullopt;
}

int start_host(std::shared_ptr<fw::Backend> backend, const AssetTable& assets) {
  return start_host(std::move(backend), assets, compiled_updater_settings());
}

int start_host(std::shared_ptr<fw::Backend> backend, const AssetTable& assets, const UpdaterSettings& updater) {
  fw::Builder builder(std::move(backend));
  for (auto& plugin : host_plugins()) builder.plugin(std::move(plugin));
  builder.invoke_handler(handle_command);
  builder.setup(setup_app);

  // The generated configuration is large; it is built on a thread with a generous stack.
  ConfigJob job{&assets, &updater, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kConfigThreadStack) != 0 ||
      pthread_create(&thread, &attr, materialise, &job) != 0) {
    write_stderr("unable to create thread with 8MiB stack");
    return EXIT_START_FAILED;
  }
  pthread_attr_destroy(&attr);
  // The join must come before any return, since the thread writes to job on this stack frame.
  pthread_join(thread, nullptr);
  if (!job.context) {
    write_stderr("the generated configuration failed during creation: " + job.failure);
    return EXIT_START_FAILED;
  }

  auto app = builder.build(job.context->to_framework());
  if (!app) {
    write_stderr(std::string(texts::kRunFailed) + ": " + app.error().message);
    return EXIT_START_FAILED;
  }
  auto code = app->run();
  if (!code) {
    write_stderr(std::string(texts::kRunFailed) + ": " + code.error().message);
    return EXIT_START_FAILED;
  }
  return *code;
}

// The scan goes on after the first visible character because the rest must be valid UTF-8 too. An
// empty string never enters the loop, stays blank and gives nullopt.
std::optional<std::string> usable_local_app_data(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  bool blank = true;
  // No increment here: next_code_point moves i, and since it doesn't on failure, the loop has to
  // return on -1.
  for (std::size_t i = 0; i < value->size();) {
    const long cp = next_code_point(*value, i);
    if (cp < 0) return std::nullopt;
    if (!is_white_space(cp)) blank = false;
  }
  if (blank) return std::nullopt;
  return value;  // untrimmed
}

std::filesystem::path data_folder(const std::string& local_app_data) {
  return std::filesystem::path(local_app_data) / "Mirovast" / "Sorvanel" / "WebView2";
}

std::string data_folder_error_text(const std::filesystem::path& folder, std::string_view error) {
  return std::string(texts::kDataFolderFailed) + "\n" + folder.string() + "\n\n" + std::string(texts::kErrorPrefix) +
         std::string(error);
}

std::string window_error_text(std::string_view error) {
  return std::string(texts::kWindowFailed) + "\n\n" + std::string(texts::kErrorPrefix) + std::string(error);
}

void show_fatal_error(fw::AppHandle& app, std::string_view text) {
  app.backend().show_message_box({std::string(texts::kErrorTitle), std::string(text), std::string(texts::kCloseButton)});
  app.backend().exit_process(EXIT_FATAL);
  std::abort();  // exit_process never returns
}

// Steps 1 to 3 can't be done without, so their failures show the dialog and end the process; steps
// 4 to 6 hand their error back to the caller.
fw::Status setup_app(fw::AppHandle& app) {
  // 1. Where the page keeps its offline data.
  const auto local_app_data = usable_local_app_data(app.env("LOCALAPPDATA"));
  if (!local_app_data) show_fatal_error(app, texts::kNoLocalAppData);

  // 2. The web view's folder, with all missing parents.
  const std::filesystem::path folder = data_folder(*local_app_data);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // An existing folder leaves ec clear although create_directories then returns false, so ec is
  // what gets tested.
  if (ec) show_fatal_error(app, data_folder_error_text(folder, ec.message()));

  // 3. The one window.
  fw::WindowOptions options;
  // show_main_window looks the window up by this label, and the command grants are bound to it;
  // change them together.
  options.label = "main";
  options.url = "index.html";
  options.title = std::string(texts::kProductNamePersian);
  options.inner_size = {1280, 800};
  options.min_inner_size = fw::Size{1024, 640};
  options.data_directory = folder;
  auto window = app.create_window(options);
  if (!window) show_fatal_error(app, window_error_text(window.error().message));

  // 4. Closing hides the window into the tray.
  if (auto attached = window->on_window_event(
          [handle = *window](fw::WindowEvent& event) mutable { main_window_close_handler(handle, event); });
      !attached) {
    return attached;
  }

  // 5. The tray menu.
  auto show = app.create_menu_item("show", std::string(texts::kShowItem), true, std::nullopt);
  if (!show) return show.error();
  auto quit = app.create_menu_item("quit", std::string(texts::kQuitItem), true, std::nullopt);
  if (!quit) return quit.error();
  // on_tray_menu_event compares the ids "show" and "quit"; an item with another id would do
  // nothing when chosen.
  auto menu = app.create_menu({*show, *quit});
  if (!menu) return menu.error();

  // 6. The tray icon.
  auto icon = app.default_window_icon();
  if (!icon) return fw::Error{std::string(texts::kNoIcon)};
  fw::TrayOptions tray;
  tray.id = "main-tray";
  tray.icon = *icon;
  tray.tooltip = std::string(texts::kProductNamePersian);
  tray.menu = *menu;
  // The left click is taken: on_tray_icon_event brings the window back on it.
  tray.show_menu_on_left_click = false;
  tray.on_menu_event = on_tray_menu_event;
  tray.on_tray_event = on_tray_icon_event;
  if (auto made = app.create_tray(std::move(tray)); !made) return made.error();

  // 7. A link of a cold start waits for the page to ask.
  const std::vector<std::string> args = app.args();
  if (auto url = find_deep_link_arg(args)) keep_pending_deep_link(*url);

  // 8. The page's answers to a quit request.
  listen_quit_confirmed(app);
  // Without this listener QUIT_REQUESTED would stay true after a cancel, and the watchdog would
  // still end the run.
  listen_quit_cancelled(app);

  // 9.
  return {};
}

}  // namespace sorvanel
