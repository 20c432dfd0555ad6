// Helpers shared by the framework's tests: an authority that records what it is asked, an empty
// asset table, and an application running on the headless backend on a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <tuple>

#include "framework/framework.hpp"
#include "framework/headless.hpp"

namespace fwtest {

struct Authority : fw::CommandAuthority {
  std::function<bool(std::string_view, std::string_view, std::string_view)> rule =
      [](std::string_view, std::string_view origin, std::string_view) { return origin == fw::kInternalOrigin; };
  std::function<bool(const std::filesystem::path&)> path_rule = [](const std::filesystem::path&) { return false; };
  std::function<bool(std::string_view)> url_rule = [](std::string_view) { return false; };

  mutable std::mutex mu;
  mutable std::vector<std::tuple<std::string, std::string, std::string>> asked;
  mutable std::vector<std::filesystem::path> paths_asked;

  bool allows(std::string_view w, std::string_view o, std::string_view c) const override {
    std::lock_guard lock(mu);
    asked.emplace_back(w, o, c);
    return rule(w, o, c);
  }
  bool allows_path(const std::filesystem::path& p) const override {
    std::lock_guard lock(mu);
    paths_asked.push_back(p);
    return path_rule(p);
  }
  bool allows_url(std::string_view u) const override { return url_rule(u); }
};

struct NoAssets : fw::AssetResolver {
  fw::AssetResponse resolve(std::string_view) const override { return {{}, "", 404}; }
};

inline fw::Context context(std::shared_ptr<Authority> authority = std::make_shared<Authority>()) {
  fw::Context c;
  c.identity = {"Test", "1.2.3", "com.example.fwtest", "fwtest"};
  c.assets = std::make_shared<NoAssets>();
  c.authority = std::move(authority);
  fw::Image icon;
  icon.width = icon.height = 2;
  icon.rgba.assign(16, 0x80);
  c.default_window_icon = icon;
  return c;
}

inline fw::WindowOptions main_window(const std::filesystem::path& data) {
  fw::WindowOptions o;
  o.label = "main";
  o.title = "عنوان";
  o.inner_size = {1280, 800};
  o.min_inner_size = fw::Size{1024, 640};
  o.data_directory = data;
  return o;
}

// An application whose loop runs on its own thread until stop() or exit.
class Running {
 public:
  explicit Running(fw::App app) : app_(std::move(app)) {
    result_ = std::async(std::launch::async, [this] { return app_.run(); });
  }
  ~Running() {
    if (!result_.valid()) return;
    // The loop may not have started yet: ask until it has ended.
    for (int i = 0; i < 200; ++i) {
      (void)app_.handle().exit(0);
      if (result_.wait_for(std::chrono::milliseconds(25)) == std::future_status::ready) break;
    }
    try {
      (void)result_.get();
    } catch (...) {
    }
  }
  fw::AppHandle handle() const { return app_.handle(); }
  // Waits for the loop to end; the run's answer.
  fw::Result<int> wait() { return result_.get(); }
  bool ended_within(int ms) { return result_.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready; }

 private:
  fw::App app_;
  std::future<fw::Result<int>> result_;
};

}  // namespace fwtest
