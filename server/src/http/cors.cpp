/*
 * Decides whether an origin is granted cross-origin access and writes the matching headers. The
 * caller passes its verdict to preflight, which reuses add_headers for the part shared with
 * ordinary answers.
 */
#include "http/cors.hpp"

namespace sv::http {

bool Cors::allows(std::string_view origin, std::string_view host) const {
  if (origin.empty()) return false;
  constexpr std::string_view kHttp = "http://";
  if (!host.empty() && origin.size() == kHttp.size() + host.size() &&
      origin.substr(0, kHttp.size()) == kHttp && origin.substr(kHttp.size()) == host)
    return false;
  for (const auto& o : origins_)
    if (o == origin) return true;
  return false;
}

void Cors::add_headers(Response& res, std::string_view origin) {
  res.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  // The answer differs by origin, so a cache must not reuse it for another one.
  res.headers.emplace_back("Vary", "Origin");
}

Response Cors::preflight(std::string_view origin, bool allowed,
                         const std::vector<std::string>& methods) {
  Response res;
  res.status = 204;
  res.content_type.clear();
  std::string allow;
  for (const auto& m : methods) {
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
  // Allow is sent whether or not the origin is granted access.
  if (!allow.empty()) res.headers.emplace_back("Allow", allow);
  if (allowed) {
    add_headers(res, origin);
    res.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.headers.emplace_back("Access-Control-Max-Age", "600");
  }
  return res;
}

}  // namespace sv::http
