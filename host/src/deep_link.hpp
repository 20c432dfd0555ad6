// Deep links ("sorvanel://…") from the command line: kept from a cold start for the page to take
// once, forwarded as an event from a second start.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace sorvanel {

inline constexpr std::string_view DEEP_LINK_PREFIX = "sorvanel://";

struct PendingDeepLink {
  std::mutex mutex;
  std::optional<std::string> url;
};

extern PendingDeepLink PENDING_DEEP_LINK;

// The first argument (the program path included) that begins with the prefix, byte for byte.
std::optional<std::string> find_deep_link_arg(std::span<const std::string> args);

// Stores a copy of `url`, replacing what was pending.
void keep_pending_deep_link(const std::string& url);

// The pending link once as a JSON string, then null.
fw::Json take_pending_deep_link();

// The running instance's side of a second start: window to the front, its link to the page.
void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace sorvanel
