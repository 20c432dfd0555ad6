#pragma once
// The HTTP/1.1 server: N threads, each running its own io_context, one session per connection,
// with timeouts, body and header limits, CORS, static files and the access log.
#include <cstdint>
#include <memory>

#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::http {

class Listener {
 public:
  // The router must outlive the listener and is not changed while it runs.
  Listener(const Router& router, const Settings& settings);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and starts serving. Throws std::runtime_error when the address cannot be
  // bound or the web root is not a folder.
  void start();
  // The bound port: the real one when port 0 was asked.
  std::uint16_t port() const;
  // Stops accepting, drops the connections and joins the threads. Safe to call twice.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sv::http
