// Calls from the page: checked, then answered by the host's handler, a plugin or the core.
#include <sodium.h>

#include "core.hpp"
#include "framework/bridge.hpp"
#include "framework/paths.hpp"

namespace fw::detail {

namespace {

// Compact, single-line JSON. Text that is not valid UTF-8, such as a file name in another
// encoding, gets replacement characters here, where the default handler would throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The sizes are compared first because sodium_memcmp reads the same number of bytes from both
// sides. Its running time does not depend on where the contents differ.
bool same_token(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return Error{std::string("missing text argument: ") + key};
  return it->get<std::string>();
}

// One element that is not text fails the whole list. An empty list is a valid answer, and the
// callers decide what it means.
Result<std::vector<std::string>> text_list_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return Error{std::string("missing list argument: ") + key};
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return Error{std::string("not a text in ") + key};
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::string generic(const std::filesystem::path& p) { return p.generic_string(); }

// Answers the path commands by working on the text of paths; links are not followed. Only
// resolve_directory may read a file, when user_dir looks up a configured folder.
Result<Json> path_command(const Core& core, std::string_view name, const Invocation& call) {
  const Json& a = call.args;
  if (name == "resolve_directory") {
    auto which = text_arg(a, "directory");
    if (!which) return which.error();
    auto dir = user_dir_from_name(*which);
    if (!dir) return Error{"unknown directory: " + *which};
    auto found = user_dir(*dir, [&core](std::string_view n) { return core.backend->env(n); });
    if (!found) return Error{"directory not available: " + *which};
    std::filesystem::path result = *found;
    // A path that is absent, empty or not text leaves the directory itself as the answer.
    if (auto rel = a.find("path"); rel != a.end() && rel->is_string() && !rel->get<std::string>().empty())
      result /= rel->get<std::string>();
    return generic(result.lexically_normal());
  }
  if (name == "join") {
    auto parts = text_list_arg(a, "paths");
    if (!parts) return parts.error();
    std::string joined;
    for (const auto& part : *parts) {
      // Parts are glued as text, so a leading slash does not start over as it does in resolve:
      // "a", "" and "/b" become "a//b", which normalizes to "a/b".
      if (part.empty()) continue;
      if (!joined.empty() && joined.back() != '/') joined += '/';
      joined += part;
    }
    if (joined.empty()) return std::string(".");
    std::string out = generic(std::filesystem::path(joined).lexically_normal());
    // Normalizing keeps a trailing slash, so "a/b/" loses it here. The size test keeps the root
    // "/" from becoming empty.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  }
  if (name == "normalize") {
    auto p = text_arg(a, "path");
    if (!p) return p.error();
    if (p->empty()) return std::string(".");
    std::string out = generic(std::filesystem::path(*p).lexically_normal());
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out.empty() ? std::string(".") : out;
  }
  if (name == "resolve") {
    auto parts = text_list_arg(a, "paths");
    if (!parts) return parts.error();
    // Starts at the working directory, so relative parts hang below it: with /w, the parts "a" and
    // "b" give /w/a/b, while "a", "/b" and "c" give /b/c.
    std::filesystem::path out = core.backend->cwd();
    for (const auto& part : *parts) out /= part;  // an absolute part starts over
    return generic(normalize_path(out, core.backend->cwd()));
  }
  if (name == "basename" || name == "dirname" || name == "extname" || name == "is_absolute") {
    auto p = text_arg(a, "path");
    if (!p) return p.error();
    // Trailing slashes go first, because filename() of "/a/b/" is empty while that of "/a/b" is
    // "b". A lone "/" stays.
    std::string s = *p;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    std::filesystem::path fp(s);
    if (name == "is_absolute") return fp.is_absolute();
    if (name == "dirname") {
      auto parent = fp.parent_path();
      // A bare name such as "file" has no parent and answers "."; "/a" answers "/".
      return parent.empty() ? std::string(".") : generic(parent);
    }
    if (name == "extname") {
      // Only the last extension counts: "a.tar.gz" gives "gz". A name like ".profile" has none and
      // ends in the error.
      auto ext = fp.extension().string();
      if (ext.empty()) return Error{"the path has no extension"};
      return ext.substr(1);
    }
    std::string base = fp.filename().string();
    if (auto ext = a.find("ext"); ext != a.end() && ext->is_string()) {
      std::string e = ext->get<std::string>();
      // The suffix may come with or without its dot: "txt" becomes ".txt", so "report.txt" answers
      // "report". A base equal to the suffix is kept whole, hence the strict size comparison.
      if (!e.empty() && e.front() != '.') e.insert(e.begin(), '.');
      if (!e.empty() && base.size() > e.size() && base.compare(base.size() - e.size(), e.size(), e) == 0)
        base.resize(base.size() - e.size());
    }
    return base;
  }
  return Error{"unknown command: " + call.command};
}

Json size_json(Size s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json position_json(Position p) { return Json{{"x", p.x}, {"y", p.y}}; }

// Reads or changes a window on the loop's thread while the calling worker waits. The answer has
// two layers: the outer optional is empty when on_main brought nothing back, the inner one when
// the name is no window command.
Result<Json> window_command(Core& core, std::string_view name, const Invocation& call) {
  std::string label = window_label_or(call);
  auto entry = core.window(label);
  if (!entry) return Error{"window not found: " + label};
  // The task gets its own copies and a shared entry, because on_main may give up waiting while the
  // task is still queued. A view into the caller's text could dangle by then.
  std::string n(name);
  Json args = call.args;
  auto answer = core.on_main<std::optional<Result<Json>>>([entry, n, args]() -> std::optional<Result<Json>> {
    // Checked again on the loop's thread, as the window may have closed between the lookup and
    // this moment.
    if (!entry->alive || !entry->native) return Result<Json>(Error{"window not found: " + entry->label});
    NativeWindow& w = *entry->native;
    WindowGeometry g = w.geometry();
    if (n == "inner_size") return Result<Json>(size_json(g.inner_size));
    if (n == "outer_size") return Result<Json>(size_json(g.outer_size));
    if (n == "inner_position") return Result<Json>(position_json(g.inner_position));
    if (n == "outer_position") return Result<Json>(position_json(g.outer_position));
    if (n == "is_maximized") return Result<Json>(g.maximized);
    if (n == "is_minimized") return Result<Json>(g.minimized);
    if (n == "is_fullscreen") return Result<Json>(g.fullscreen);
    if (n == "is_visible") return Result<Json>(g.visible);
    if (n == "is_focused") return Result<Json>(g.focused);
    if (n == "is_decorated") return Result<Json>(g.decorated);
    if (n == "is_resizable") return Result<Json>(g.resizable);
    if (n == "scale_factor") return Result<Json>(g.scale_factor);
    if (n == "title") return Result<Json>(g.title);
    if (n == "set_title") {
      auto v = args.find("value");
      if (v == args.end() || !v->is_string()) return Result<Json>(Error{"missing text argument: value"});
      w.set_title(v->get<std::string>());
      return Result<Json>(nullptr);
    }
    if (n == "set_size" || n == "set_position") {
      auto v = args.find("value");
      if (v == args.end() || !v->is_object()) return Result<Json>(Error{"missing argument: value"});
      if (n == "set_size") {
        w.set_inner_size(Size{v->value("width", 0u), v->value("height", 0u)});
      } else {
        w.set_position(Position{v->value("x", 0), v->value("y", 0)});
      }
      return Result<Json>(nullptr);
    }
    return std::nullopt;
  });
  // Also reached when the task did not finish within on_main's default limit of ten seconds.
  if (!answer) return Error{"event loop is not running"};
  if (!*answer) return Error{"unknown command: " + call.command};
  return std::move(**answer);
}

}  // namespace

// A label in the arguments wins over the calling window, so a page can address another window by
// name.
std::string window_label_or(const Invocation& call) {
  if (auto it = call.args.find("label"); it != call.args.end() && it->is_string()) return it->get<std::string>();
  return call.window;
}

// Entry point for every message of a page. Parsing, token and permission are settled in that order
// before any work starts, and each refusal is answered at once on the calling thread.
void Core::page_message(WindowEntry& window, std::string message, NativeWindowSink::Reply reply) {
  auto req = bridge::parse(message);
  if (!req) {
    reply(false, req.error().message);
    return;
  }
  if (!same_token(req->token, token)) {
    reply(false, "refused: caller frame not trusted");
    return;
  }
  // The window label comes from the host's own entry and not from the message, so a page cannot
  // claim to be another window. The origin is the one the relay wrote into the message.
  Invocation call{req->command, std::move(req->args), window.label, req->origin};
  if (!context.authority->allows(call.window, call.origin, call.command)) {
    reply(false, bridge::refusal(call.command));
    return;
  }
  // Event commands are answered right here, because they change the window's listener map, which
  // has no lock of its own. They therefore skip the host's handler and the plugins. Searching
  // backwards from position 0 makes this a prefix test.
  if (call.command.rfind("event.", 0) == 0) {
    auto r = page_event_command(window, call);
    if (r) reply(true, dump(r.value())); else reply(false, r.error().message);
    return;
  }
  // Keeps the core alive until the worker is done with it.
  auto self = shared_from_this();
  // Handlers may block on files or dialogs, so they run on a worker. The result is turned into
  // text there, and reply itself is queued back to the loop's thread.
  pool_.submit([self, call = std::move(call), reply = std::move(reply)] {
    Result<Json> r = self->dispatch(call);
    bool ok = r.ok();
    std::string out = ok ? dump(r.value()) : r.error().message;
    self->post([reply, ok, out = std::move(out)] { reply(ok, out); });
  });
}

// Offers the call to the host's handler first, then to the plugins, then to the core. An empty
// optional means "not mine" and passes the call on, so a handler can override a built-in command.
// Exceptions, for example from JSON of the wrong type, become an ordinary error and do not escape
// into the worker.
Result<Json> Core::dispatch(const Invocation& call) {
  try {
    AppHandle h = handle();
    if (handler_) {
      if (auto r = handler_(h, call)) return std::move(*r);
    }
    auto dot = call.command.find('.');
    if (dot == std::string::npos) return Error{"unknown command: " + call.command};
    // Both views point into call.command and live as long as the call. For "window.title" the dot
    // is at 6, which leaves "window" and "title".
    std::string_view kind(call.command.data(), dot);
    std::string_view name(call.command.data() + dot + 1, call.command.size() - dot - 1);
    for (auto& p : plugins) {
      // A plugin with an empty kind takes no commands. One that has the right kind but does not
      // know the name lets the search go on.
      if (!p->command_kind().empty() && p->command_kind() == kind) {
        if (auto r = p->command(h, name, call)) return std::move(*r);
      }
    }
    return core_command(call);
  } catch (const std::exception& e) {
    return Error{call.command + " failed: " + e.what()};
  }
}

// Expects a dot in the command; dispatch has refused commands without one before calling this.
Result<Json> Core::core_command(const Invocation& call) {
  auto dot = call.command.find('.');
  std::string_view kind(call.command.data(), dot);
  std::string_view name(call.command.data() + dot + 1, call.command.size() - dot - 1);
  // A name not matched in this block falls through to the unknown-command error at the end.
  if (kind == kinds::kApp) {
    const Identity& id = context.identity;
    if (name == "name") return id.name;
    if (name == "version") return id.version;
    if (name == "identifier") return id.identifier;
    if (name == "framework_version") return std::string("1.0.0");
    if (name == "supports_multiple_windows") return true;
  }
  if (kind == kinds::kPath) return path_command(*this, name, call);
  if (kind == kinds::kWindow) return window_command(*this, name, call);
  return Error{"unknown command: " + call.command};
}

Result<Json> Core::page_event_command(WindowEntry& window, const Invocation& call) {
  const Json& a = call.args;
  if (call.command == "event.listen") {
    auto ev = text_arg(a, "event");
    if (!ev) return ev.error();
    if (ev->empty()) return Error{"an event needs a name"};
    // The counter belongs to the core, so ids do not repeat between windows, while the entry
    // itself is stored with the window that asked.
    std::uint64_t id = next_id_++;
    window.page_listeners[id] = *ev;
    return Json{{"id", id}};
  }
  if (call.command == "event.unlisten") {
    auto it = a.find("id");
    if (it == a.end() || !it->is_number_unsigned()) return Error{"missing argument: id"};
    // Looks only in the calling window's map, so a page cannot drop another window's listener. An
    // id that is gone already is no error.
    window.page_listeners.erase(it->get<std::uint64_t>());
    return nullptr;
  }
  if (call.command == "event.emit" || call.command == "event.emit_to") {
    auto ev = text_arg(a, "event");
    if (!ev) return ev.error();
    Json payload = a.contains("payload") ? a["payload"] : Json(nullptr);
    // Stays empty for a plain emit. For emit_to the target may be a text or an object with a
    // label: "main" and {"label": "main"} mean the same.
    std::optional<std::string> target;
    if (call.command == "event.emit_to") {
      auto t = a.find("target");
      if (t != a.end() && t->is_string()) target = t->get<std::string>();
      else if (t != a.end() && t->is_object() && t->contains("label") && (*t)["label"].is_string())
        target = (*t)["label"].get<std::string>();
      else return Error{"missing argument: target"};
    }
    auto status = emit(*ev, payload, window.label, target);
    if (!status) return status.error();
    return nullptr;
  }
  return Error{"unknown command: " + call.command};
}

}  // namespace fw::detail
