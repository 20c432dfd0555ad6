#pragma once
// Cross-origin access for the configured origins only (exact match on Origin).
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace sv::http {

class Cors {
 public:
  explicit Cors(std::vector<std::string> origins) : origins_(std::move(origins)) {}

  // True when origin is a foreign origin on the list. host is the request's Host header:
  // a page served by this server itself sends its own origin and needs no CORS headers.
  bool allows(std::string_view origin, std::string_view host) const;

  // Adds Access-Control-Allow-Origin and Vary to an answer for an allowed origin.
  static void add_headers(Response& res, std::string_view origin);

  // The answer to a preflight for a known path: 204, with the CORS grant when allowed.
  static Response preflight(std::string_view origin, bool allowed,
                            const std::vector<std::string>& methods);

 private:
  std::vector<std::string> origins_;
};

}  // namespace sv::http
