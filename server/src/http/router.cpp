/*
 * Builds a tree of path segments from registered patterns and resolves request paths against it.
 * add cuts a pattern into segments, follows or creates one node per segment and hangs the route's
 * index on the last node; match cuts the request path the same way and lets walk descend from node
 * 0, the root. Nodes and routes are linked by index into two vectors, so the links survive when
 * the vectors grow. A match result points into the route table, so routes must be registered
 * before matching starts.
 */
#include "http/router.hpp"

#include <stdexcept>

namespace sv::http {

namespace {

// "/a/b/" -> {"a", "b"}; one trailing slash is not significant, inner empty segments stay.
bool split(std::string_view path, std::vector<std::string_view>& out) {
  if (path.empty() || path.front() != '/') return false;
  path.remove_prefix(1);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return true;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      return true;
    }
    // An empty piece is kept here, so "/a//b" gives {"a", "", "b"} and differs from "/a/b".
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_param(std::string_view seg) {
  return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
}

}  // namespace

void Router::add(std::string method, std::string pattern, Handler handler, RouteOptions options) {
  std::vector<std::string_view> parts;
  if (!split(pattern, parts)) throw std::logic_error("route pattern must start with /: " + pattern);

  std::size_t node = 0;
  for (auto seg : parts) {
    if (is_param(seg)) {
      if (seg.size() == 2) throw std::logic_error("empty parameter name in " + pattern);
      if (nodes_[node].param == 0) {
        // Append first, then index nodes_ again: emplace_back may move the nodes, and a reference
        // taken earlier would dangle.
        nodes_.emplace_back();
        nodes_[node].param = nodes_.size() - 1;
      }
      node = nodes_[node].param;
      continue;
    }
    if (seg.find_first_of("{}") != std::string_view::npos)
      throw std::logic_error("a parameter must be a whole segment: " + pattern);
    std::size_t next = 0;
    for (const auto& [lit, child] : nodes_[node].literals)
      if (lit == seg) next = child;
    if (next == 0) {
      nodes_.emplace_back();
      next = nodes_.size() - 1;
      nodes_[node].literals.emplace_back(std::string(seg), next);
    }
    node = next;
  }
  // Parameter names play no part: /x/{id} and /x/{key} end at the same node, so two GET routes on
  // them collide.
  for (auto idx : nodes_[node].routes)
    if (routes_[idx].method == method)
      throw std::logic_error("route registered twice: " + method + " " + pattern);

  Route route{std::move(method), std::move(pattern), std::move(handler), options, {}};
  for (auto seg : parts) route.segments.emplace_back(seg);
  routes_.push_back(std::move(route));
  nodes_[node].routes.push_back(routes_.size() - 1);
}

// Depth-first search with backtracking. With GET /x/unread and DELETE /x/{id}, a DELETE of
// /x/unread reaches the literal node, finds no DELETE, returns false and then succeeds through the
// parameter. first_end keeps the first node where the whole path ended on some route; match builds
// the 405 answer from it.
bool Router::walk(std::size_t node, const std::vector<std::string_view>& segs, std::size_t i,
                  std::string_view method, const Node*& first_end, std::size_t& found) const {
  const Node& n = nodes_[node];
  if (i == segs.size()) {
    if (n.routes.empty()) return false;
    if (!first_end) first_end = &n;
    for (auto idx : n.routes)
      if (routes_[idx].method == method) {
        found = idx;
        return true;
      }
    if (method == "HEAD")
      for (auto idx : n.routes)
        if (routes_[idx].method == "GET") {
          found = idx;
          return true;
        }
    return false;
  }
  // Literal segments first, so /x/unread wins over /x/{id}.
  for (const auto& [lit, child] : n.literals)
    if (lit == segs[i] && walk(child, segs, i + 1, method, first_end, found)) return true;
  if (n.param != 0 && !segs[i].empty()) return walk(n.param, segs, i + 1, method, first_end, found);
  return false;
}

Match Router::match(std::string_view method, std::string_view path) const {
  Match m;
  std::vector<std::string_view> segs;
  if (!split(path, segs)) return m;

  const Node* first_end = nullptr;
  std::size_t found = 0;
  if (walk(0, segs, 0, method, first_end, found)) {
    const Route& r = routes_[found];
    m.kind = Match::Kind::Found;
    m.route = &r;
    // walk uses up one segment per node, so a found route has exactly as many segments as segs.
    for (std::size_t i = 0; i < r.segments.size(); ++i)
      if (is_param(r.segments[i]))
        m.params.emplace(r.segments[i].substr(1, r.segments[i].size() - 2), std::string(segs[i]));
    return m;
  }
  if (!first_end) return m;

  m.kind = Match::Kind::MethodNotAllowed;
  bool get = false, head = false;
  for (auto idx : first_end->routes) {
    m.allowed.push_back(routes_[idx].method);
    get = get || routes_[idx].method == "GET";
    head = head || routes_[idx].method == "HEAD";
  }
  if (get && !head) m.allowed.emplace_back("HEAD");
  return m;
}

}  // namespace sv::http
