#pragma once
// Route table with {param} segments. A literal segment wins over a parameter at the
// same position; an unknown path is 404 and a known path with another method 405.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace sv::http {

using Handler = std::function<Response(const Request&)>;

// An upload's body, handed over piece by piece as it arrives instead of held in memory.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // One piece of the body; throwing ApiError refuses the rest.
  virtual void write(std::string_view piece) = 0;
  // The answer, once the whole body has arrived.
  virtual Response finish() = 0;
};

// Sees a request's head before its body is read: checks what the headers tell (throwing
// ApiError answers at once, the body unread) and returns where the body goes.
using StreamStart = std::function<std::unique_ptr<BodySink>(const Request&)>;

struct RouteOptions {
  // Largest body the listener reads for this route; larger ones get 413 before the
  // handler runs. Small for JSON; object-store uploads pass their own limit.
  std::size_t body_limit = 256 * 1024;
  // The handler takes long (a document export): it runs on the listener's worker threads, so
  // the other connections of its network thread are not held up.
  bool heavy = false;
  // The handler reads or writes the database: it runs on the listener's database threads,
  // so a network thread never waits on storage. Only handlers that answer from memory say
  // false and run on the network thread itself.
  bool database = true;
  // Set for uploads: the listener streams the body into what this returns, each piece
  // under the read time-out, and answers with its finish(). The handler still serves a
  // request whose body is already in memory (tests, other transports).
  StreamStart stream;
};

struct Route {
  std::string method;
  std::string pattern;  // e.g. "/api/v1/projects/{projectId}/me"
  Handler handler;
  RouteOptions options;
  std::vector<std::string> segments;  // split pattern
};

struct Match {
  enum class Kind { Found, NotFound, MethodNotAllowed } kind = Kind::NotFound;
  const Route* route = nullptr;
  std::map<std::string, std::string> params;
  std::vector<std::string> allowed;  // methods of the path, for 405 and CORS preflights
};

class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler, RouteOptions options = {});
  // path is the decoded path (no query). HEAD matches a GET route.
  Match match(std::string_view method, std::string_view path) const;

 private:
  // One node per path prefix; a path is resolved by walking it segment by segment.
  struct Node {
    std::vector<std::pair<std::string, std::size_t>> literals;  // segment -> child node
    std::size_t param = 0;                                      // {param} child; 0: none
    std::vector<std::size_t> routes;                            // routes ending here
  };
  bool walk(std::size_t node, const std::vector<std::string_view>& segs, std::size_t i,
            std::string_view method, const Node*& first_end, std::size_t& found) const;

  std::vector<Route> routes_;
  std::vector<Node> nodes_{1};
};

}  // namespace sv::http
