// The single-instance hand-over over a Unix socket, usable without the rest of the framework.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/paths.hpp"
#include "framework/result.hpp"

namespace fw::single_instance {

// <XDG_RUNTIME_DIR>/<identifier>.sock, or /tmp/<identifier>-<uid>/instance.sock when unset; the
// /tmp folder is made 0700 and refused when another user owns it.
Result<std::filesystem::path> socket_path(const std::string& identifier, const EnvLookup& env);

struct Arrival {
  std::vector<std::string> args;
  std::string cwd;
};

// Sends args and cwd to a running instance. true: handed over; false: nobody listens.
bool hand_over(const std::filesystem::path& socket, const Arrival& arrival);

// Listens on the socket (0600) on its own thread and calls `on_arrival` there for every arrival of
// a peer with our uid.
class Server {
 public:
  ~Server();
  void stop();

 private:
  friend Result<std::unique_ptr<Server>> claim(const std::filesystem::path&, const Arrival&,
                                               std::function<void(Arrival)>);
  Server() = default;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::filesystem::path path_;
  std::thread thread_;
};

// One start: when another instance listens, hands `self` over and answers nullptr (the caller
// then ends with code 0); otherwise becomes the listener. A bind that loses a race with another
// start tries the hand-over again.
Result<std::unique_ptr<Server>> claim(const std::filesystem::path& socket, const Arrival& self,
                                      std::function<void(Arrival)> on_arrival);

// Wire form: cwd, then each argument, each followed by a NUL byte.
std::string encode(const Arrival& arrival);
std::optional<Arrival> decode(std::string_view bytes);

}  // namespace fw::single_instance
