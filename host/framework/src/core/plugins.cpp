// The plugins the host registers.
#include "framework/plugins.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "core.hpp"
#include "framework/paths.hpp"
#include "framework/single_instance.hpp"

namespace fw::plugins {

namespace fsys = std::filesystem;

namespace {

Result<std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return Error{std::string("missing text argument: ") + key};
  return it->get<std::string>();
}

// Holds a copy of the handle, so the lookup does not depend on the caller's reference.
EnvLookup env_of(const AppHandle& app) {
  return [app](std::string_view name) { return app.env(name); };
}

// ---- single instance ----

class SingleInstance : public Plugin {
 public:
  explicit SingleInstance(SecondInstanceFn fn) : fn_(std::move(fn)) {}
  std::string_view name() const override { return "single-instance"; }

  // The delivery function is built first, because both the core and the socket server need it.
  // Claiming the socket comes after that, so an arrival already has somewhere to go.
  Status setup(AppHandle& app, const Json*) override {
    auto core = app.core();
    // The function is stored inside the core, so a strong pointer here would keep the core alive
    // for ever.
    std::weak_ptr<detail::Core> weak = core;
    auto deliver = [weak, fn = fn_](std::vector<std::string> args, std::string cwd) {
      auto c = weak.lock();
      if (!c || !fn) return;
      // Moves the work to the loop's thread, where the host's function is run. The queued task
      // tries the weak pointer again, since the core may end before its turn.
      c->post([weak, fn, args = std::move(args), cwd = std::move(cwd)]() mutable {
        if (auto c2 = weak.lock()) {
          AppHandle h = c2->handle();
          fn(h, std::move(args), std::move(cwd));
        }
      });
    };
    core->set_second_instance(deliver);
    auto path = single_instance::socket_path(app.identity().identifier, env_of(app));
    if (!path) return path.error();
    single_instance::Arrival self{app.args(), app.backend().cwd()};
    auto server = single_instance::claim(*path, self, [deliver](single_instance::Arrival a) {
      deliver(std::move(a.args), std::move(a.cwd));
    });
    if (!server) return server.error();
    // Success without a server means that this process is not the one to carry on, so it ends with
    // code 0.
    if (!server.value()) app.backend().exit_process(0);
    server_ = std::move(server.value());
    return {};
  }

  void cleanup(AppHandle&) override {
    // Null when setup ended before a server was stored.
    if (server_) server_->stop();
  }

 private:
  SecondInstanceFn fn_;
  std::unique_ptr<single_instance::Server> server_;
};

// ---- window state ----

class WindowState : public Plugin {
 public:
  explicit WindowState(WindowStateOptions options) : options_(std::move(options)) {}
  std::string_view name() const override { return "window-state"; }

  // Loads the saved states before windows ask for them. Without a config folder file_ stays empty,
  // which save takes as the sign to write nothing. A missing file is the normal first start.
  Status setup(AppHandle& app, const Json*) override {
    auto config = user_dir(UserDir::Config, app);
    if (!config || app.identity().config_folder.empty()) return {};  // kept for this run only
    folder_ = *config / app.identity().config_folder;
    file_ = folder_ / options_.file_name;
    std::ifstream in(file_);
    if (!in) return {};
    // Parsing does not throw here; broken text gives a discarded value, which fails the object
    // test below.
    Json doc = Json::parse(in, nullptr, false);
    if (!doc.is_object()) return {};  // a damaged file is started over
    std::lock_guard lock(mu_);
    for (auto& [label, v] : doc.items()) {
      if (!v.is_object()) continue;
      Saved s;
      s.width = v.value("width", 0u);
      s.height = v.value("height", 0u);
      // A position counts only if both coordinates are whole numbers; otherwise the window keeps
      // the place it was given.
      if (v.contains("x") && v.contains("y") && v["x"].is_number_integer() && v["y"].is_number_integer())
        s.position = Position{v["x"].get<std::int32_t>(), v["y"].get<std::int32_t>()};
      s.maximized = v.value("maximized", false);
      s.fullscreen = v.value("fullscreen", false);
      s.decorated = v.value("decorated", true);
      saved_[label] = s;
    }
    return {};
  }

  // Applies the saved state to a new window. The state is copied under the lock and the lock
  // released before the native calls, because those may raise window events that lead to snapshot,
  // which takes the same lock.
  void window_created(AppHandle& app, const WindowHandle& window) override {
    auto entry = app.core()->window(window.label());
    if (!entry || !entry->native) return;
    Saved s;
    {
      std::lock_guard lock(mu_);
      auto it = saved_.find(window.label());
      if (it == saved_.end()) return;
      s = it->second;
    }
    NativeWindow& w = *entry->native;
    // A size of zero means no normal size was ever recorded, for instance when the window was only
    // seen maximized.
    if (s.width > 0 && s.height > 0) w.set_inner_size(Size{s.width, s.height});
    // A place that is no longer on a screen, perhaps after a monitor was unplugged, is skipped.
    if (s.position && w.on_screen(*s.position, Size{s.width, s.height})) w.set_position(*s.position);
    if (!s.decorated) w.set_decorations(false);
    // Comes after size and position, so the window has its normal geometry to return to when it
    // leaves the maximized state.
    if (s.maximized) w.set_maximized(true);
    if (s.fullscreen) w.set_fullscreen(true);
  }

  void window_event(AppHandle& app, const WindowEvent& event) override {
    using K = WindowEvent::Kind;
    if (event.kind == K::Resized || event.kind == K::Moved || event.kind == K::CloseRequested) snapshot(app, event.window);
  }

  void cleanup(AppHandle& app) override {
    // Geometry is read on the loop's thread only. When cleanup runs elsewhere, the snapshots taken
    // at earlier events are what gets saved.
    if (app.backend().on_loop_thread()) {
      for (auto& w : app.core()->windows()) snapshot(app, w->label);
    }
    save();
  }

 private:
  struct Saved {
    std::uint32_t width = 0, height = 0;
    std::optional<Position> position;
    bool maximized = false, fullscreen = false, decorated = true;
  };

  void snapshot(AppHandle& app, const std::string& label) {
    auto entry = app.core()->window(label);
    if (!entry || !entry->native) return;
    WindowGeometry g = entry->native->geometry();
    if (!g.visible || g.minimized) return;  // a hidden window reports stale geometry
    std::lock_guard lock(mu_);
    Saved& s = saved_[label];
    s.maximized = g.maximized;
    s.fullscreen = g.fullscreen;
    s.decorated = g.decorated;
    // Maximized and fullscreen sizes are not stored as the normal size. A window of 800 by 600
    // that is maximized to 1920 by 1080 is saved as 800 by 600 with maximized set.
    if (!g.maximized && !g.fullscreen) {
      s.width = g.inner_size.width;
      s.height = g.inner_size.height;
      s.position = g.outer_position;
    }
  }

  void save() {
    if (file_.empty()) return;
    Json doc = Json::object();
    {
      std::lock_guard lock(mu_);
      // States loaded from the file stay in the map, so windows not opened in this run are written
      // back unchanged.
      for (auto& [label, s] : saved_) {
        Json v{{"width", s.width}, {"height", s.height}, {"maximized", s.maximized},
               {"fullscreen", s.fullscreen}, {"decorated", s.decorated}};
        if (s.position) {
          v["x"] = s.position->x;
          v["y"] = s.position->y;
        }
        doc[label] = v;
      }
    }
    std::error_code ec;
    fsys::create_directories(folder_, ec);
    // Writes beside the target and then renames over it. A write that fails returns before the
    // rename and leaves the previous file in place.
    fsys::path tmp = file_;
    tmp += ".tmp";
    {
      // The inner block closes the stream, so its buffer is flushed before the rename below.
      std::ofstream out(tmp, std::ios::trunc);
      if (!out) return;
      out << doc.dump(2) << '\n';
      if (!out) return;
    }
    fsys::rename(tmp, file_, ec);
  }

  WindowStateOptions options_;
  fsys::path folder_, file_;
  std::mutex mu_;
  std::map<std::string, Saved> saved_;
};

// ---- file system ----

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view in) {
  // Accepts the standard alphabet and the URL variant, even mixed; -1 marks any other character,
  // including line breaks and spaces.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  // Four characters carry three bytes. Text without padding may need slightly more, and the vector
  // then grows.
  out.reserve(in.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t i = 0;
  for (; i < in.size() && in[i] != '='; ++i) {
    int v = value(in[i]);
    if (v < 0) return std::nullopt;
    // Collects six bits at a time and gives out a byte once eight are there. For "TWE=" the values
    // are 19, 22 and 4: after two there are 12 bits, giving 77 with 4 left; after the third there
    // are 10, giving 97, so the result is "Ma". High bits shifted out of acc belong to bytes
    // already stored.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // After the first "=" only more of them may follow. Their number is not checked, and leftover
  // bits are dropped.
  for (; i < in.size(); ++i)
    if (in[i] != '=') return std::nullopt;
  return out;
}

class FileSystem : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  std::string_view command_kind() const override { return kinds::kFs; }

  // Runs on a worker thread, so blocking file calls do not hold up the loop. Other names give an
  // empty result, and dispatch goes on looking.
  std::optional<Result<Json>> command(AppHandle& app, std::string_view name, const Invocation& call) override {
    if (name == "mkdir") return mkdir(app, call.args);
    if (name == "write_file") return write_file(app, call.args);
    return std::nullopt;
  }

 private:
  // Turns the path argument into the absolute path that is used, and asks the authority about
  // exactly that path. Both commands must go through here before touching the disk.
  static Result<fsys::path> resolve(AppHandle& app, const Json& args) {
    auto rel = text_arg(args, "path");
    if (!rel) return rel.error();
    // A zero character would end the path early once it is handed to the system as a C string.
    if (rel->empty() || rel->find('\0') != std::string::npos) return Error{"invalid path"};
    fsys::path p(*rel);
    fsys::path base;
    auto base_dir = args.find("base_dir");
    if (base_dir != args.end() && !base_dir->is_null()) {
      if (!base_dir->is_string()) return Error{"invalid base_dir"};
      auto which = user_dir_from_name(base_dir->get<std::string>());
      if (!which) return Error{"unknown base_dir: " + base_dir->get<std::string>()};
      auto dir = user_dir(*which, app);
      if (!dir) return Error{"directory not available: " + base_dir->get<std::string>()};
      // Joining an absolute path to a base drops the base, so it is refused here.
      if (p.is_absolute()) return Error{"a path under base_dir must be relative: " + *rel};
      base = *dir;
    } else if (!p.is_absolute()) {
      return Error{"the path must be absolute without base_dir: " + *rel};
    }
    // Dots and links are resolved before the permission test, so the test sees where the path
    // leads: "../x" below /home/u/data is judged as /home/u/x.
    fsys::path resolved = resolve_existing_prefix(normalize_path(p, base.empty() ? fsys::path("/") : base));
    if (!app.core()->context.authority->allows_path(resolved)) return Error{"path not allowed: " + *rel};
    return resolved;
  }

  static Result<Json> mkdir(AppHandle& app, const Json& args) {
    auto path = resolve(app, args);
    if (!path) return path.error();
    bool recursive = args.value("recursive", false);
    std::error_code ec;
    if (recursive) {
      // With recursive, missing parents are made and an existing folder counts as success.
      fsys::create_directories(*path, ec);
    } else if (!fsys::create_directory(*path, ec) && !ec) {
      // create_directory gives false without an error code when the folder is there already, so
      // this case needs its own message.
      return Error{"folder exists already: " + path->string()};
    }
    if (ec) return Error{"cannot create folder " + path->string() + ": " + ec.message()};
    return Json(nullptr);
  }

  static Result<Json> write_file(AppHandle& app, const Json& args) {
    auto path = resolve(app, args);
    if (!path) return path.error();
    std::vector<std::uint8_t> data;
    // data_base64 is looked at first; the list form is used only when it is absent or not text.
    if (auto b64 = args.find("data_base64"); b64 != args.end() && b64->is_string()) {
      auto decoded = base64_decode(b64->get<std::string>());
      if (!decoded) return Error{"data_base64 is not base64"};
      data = std::move(*decoded);
    } else if (auto arr = args.find("data"); arr != args.end() && arr->is_array()) {
      for (const auto& v : *arr) {
        // The type test refuses negative numbers and fractions, the comparison values above 255.
        if (!v.is_number_unsigned() || v.get<unsigned>() > 255) return Error{"data must be bytes"};
        data.push_back(static_cast<std::uint8_t>(v.get<unsigned>()));
      }
    } else {
      return Error{"missing argument: data_base64"};
    }
    // The path was resolved before, so a link as its last part can only have appeared since;
    // O_NOFOLLOW makes the open fail then. O_CLOEXEC keeps the descriptor from programs started
    // meanwhile. Without append, old contents are cut off on opening.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (args.value("append", false) ? O_APPEND : O_TRUNC);
    int fd = ::open(path->c_str(), flags, 0644);
    if (fd < 0) return Error{"cannot write " + path->string() + ": " + std::strerror(errno)};
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the rest is offered again from done onwards.
    // With no data the loop is skipped and an empty file is a valid result.
    while (done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Saved before close, which may change errno.
        std::string err = std::strerror(errno);
        ::close(fd);
        return Error{"cannot write " + path->string() + ": " + err};
      }
      done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on closing, so this result counts too.
    if (::close(fd) != 0) return Error{"cannot write " + path->string() + ": " + std::strerror(errno)};
    return Json(nullptr);
  }
};

// ---- dialog ----

class Dialog : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::string_view command_kind() const override { return kinds::kDialog; }
  std::optional<Result<Json>> command(AppHandle& app, std::string_view name, const Invocation& call) override {
    if (name != "save") return std::nullopt;
    SaveDialogOptions options;
    // A title that is not text makes value throw, which dispatch turns into an error answer.
    options.title = call.args.value("title", std::string());
    if (auto d = call.args.find("defaultPath"); d != call.args.end() && d->is_string()) options.default_path = d->get<std::string>();
    // The call waits for the user's choice, which is why it belongs on a worker thread.
    auto answer = app.backend().save_dialog(options);
    if (!answer) return Result<Json>(answer.error());
    // Success without a path is answered with null, so the page can tell it from an error.
    if (!answer.value()) return Result<Json>(Json(nullptr));
    return Result<Json>(Json(*answer.value()));
  }
};

// ---- opener ----

class Opener : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  std::string_view command_kind() const override { return kinds::kOpener; }
  std::optional<Result<Json>> command(AppHandle& app, std::string_view name, const Invocation& call) override {
    if (name == "open_url") {
      auto url = text_arg(call.args, "url");
      if (!url) return Result<Json>(url.error());
      // The authority decides before the address is handed to the desktop.
      if (!app.core()->context.authority->allows_url(*url)) return Result<Json>(Error{"url not allowed: " + *url});
      if (auto s = app.backend().open_uri(*url); !s) return Result<Json>(s.error());
      return Result<Json>(Json(nullptr));
    }
    if (name == "reveal_item_in_dir") {
      // Accepts a single path, a list or both, the single one first. List elements that are not
      // text are passed over, and the call fails only if nothing is left.
      std::vector<std::string> paths;
      if (auto p = call.args.find("path"); p != call.args.end() && p->is_string()) paths.push_back(p->get<std::string>());
      if (auto ps = call.args.find("paths"); ps != call.args.end() && ps->is_array())
        for (const auto& v : *ps)
          if (v.is_string()) paths.push_back(v.get<std::string>());
      if (paths.empty()) return Result<Json>(Error{"missing text argument: path"});
      // Works item by item and stops at the first failure, so items before it have been revealed
      // already.
      for (const auto& p : paths) {
        fsys::path fp(p);
        std::error_code ec;
        if (!fp.is_absolute()) return Result<Json>(Error{"the path must be absolute: " + p});
        if (!fsys::exists(fp, ec)) return Result<Json>(Error{"no such file or folder: " + p});
        if (auto s = app.backend().reveal_item(fp.lexically_normal()); !s) return Result<Json>(s.error());
      }
      return Result<Json>(Json(nullptr));
    }
    return std::nullopt;
  }
};

// ---- notification ----

class Notification : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  std::string_view command_kind() const override { return kinds::kNotification; }
  std::optional<Result<Json>> command(AppHandle& app, std::string_view name, const Invocation& call) override {
    if (name == "is_permission_granted") return Result<Json>(Json(app.backend().notifications_available()));
    // Does not ask the user; the answer comes from the same availability test as
    // is_permission_granted.
    if (name == "request_permission")
      return Result<Json>(Json(app.backend().notifications_available() ? "granted" : "denied"));
    if (name == "notify") {
      // The fields may sit in an options object or directly in the arguments: {"options":
      // {"title": "Hi"}} and {"title": "Hi"} both work.
      const Json* src = &call.args;
      if (auto o = call.args.find("options"); o != call.args.end() && o->is_object()) src = &*o;
      auto title = text_arg(*src, "title");
      if (!title) return Result<Json>(title.error());
      std::optional<std::string> body;
      if (auto b = src->find("body"); b != src->end() && b->is_string()) body = b->get<std::string>();
      // The view points into body, which lives until the call returns. Without a body an empty
      // optional is passed, which differs from an empty text.
      if (auto s = app.backend().notify(*title, body ? std::optional<std::string_view>(*body) : std::nullopt); !s)
        return Result<Json>(s.error());
      return Result<Json>(Json(nullptr));
    }
    return std::nullopt;
  }
};

// ---- deep link ----

class DeepLink : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  // Settings left out at any level are fine and end the set-up early. Settings of the wrong type
  // are an error, so a mistake in the configuration is reported and not ignored.
  Status setup(AppHandle&, const Json* config) override {
    if (!config || config->is_null()) return {};
    if (!config->is_object()) return Error{"the deep-link settings are not an object"};
    auto desktop = config->find("desktop");
    if (desktop == config->end()) return {};
    if (!desktop->is_object()) return Error{"deep-link desktop settings are not an object"};
    auto schemes = desktop->find("schemes");
    if (schemes == desktop->end()) return {};
    if (!schemes->is_array()) return Error{"deep-link schemes are not a list"};
    for (const auto& s : *schemes) {
      if (!s.is_string() || s.get<std::string>().empty()) return Error{"a deep-link scheme is not a name"};
      schemes_.push_back(s.get<std::string>());
    }
    return {};
  }

 private:
  std::vector<std::string> schemes_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance(SecondInstanceFn fn) { return std::make_unique<SingleInstance>(std::move(fn)); }
std::unique_ptr<Plugin> window_state(WindowStateOptions options) { return std::make_unique<WindowState>(std::move(options)); }
// fs is a function in this namespace, so std::filesystem goes by fsys in this file; an alias
// called fs here would clash with it.
std::unique_ptr<Plugin> fs() { return std::make_unique<FileSystem>(); }
std::unique_ptr<Plugin> dialog() { return std::make_unique<Dialog>(); }
std::unique_ptr<Plugin> opener() { return std::make_unique<Opener>(); }
std::unique_ptr<Plugin> notification() { return std::make_unique<Notification>(); }
std::unique_ptr<Plugin> deep_link() { return std::make_unique<DeepLink>(); }

}  // namespace fw::plugins
