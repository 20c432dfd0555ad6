/*
 * Picks the first deep link out of a command line and holds one link in PENDING_DEEP_LINK, behind
 * its mutex, until it is taken; a second start's link skips that store and goes out as an event.
 */
#include "deep_link.hpp"

#include "quit.hpp"

namespace sorvanel {

PendingDeepLink PENDING_DEEP_LINK;

std::optional<std::string> find_deep_link_arg(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg.starts_with(DEEP_LINK_PREFIX)) return arg;
  }
  return std::nullopt;
}

void keep_pending_deep_link(const std::string& url) {
  std::lock_guard lock(PENDING_DEEP_LINK.mutex);
  PENDING_DEEP_LINK.url = url;
}

fw::Json take_pending_deep_link() {
  std::optional<std::string> url;
  {
    std::lock_guard lock(PENDING_DEEP_LINK.mutex);
    // The swap empties the store under the lock, so two callers can never both get the same link.
    url.swap(PENDING_DEEP_LINK.url);
  }
  if (!url) return nullptr;
  return *url;
}

void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  show_main_window(app);
  if (auto url = find_deep_link_arg(args)) (void)app.emit("deep-link", *url);
}

}  // namespace sorvanel
