/*
 * Maps a decoded URL path to a file under the web root and describes the answer; the body is named
 * by path, not read here. serve asks resolve for a canonical file, falls back to index.html for
 * paths outside /assets/, and hands the result to file, which sets the caching headers, picks a
 * compressed copy through sibling and decides between 200 and 304. The constructor fixes the
 * canonical root and its prefix, on which the containment check and the relative paths of copies
 * both rely.
 */
#include "http/static_files.hpp"

#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "http/encoding.hpp"

namespace sv::http {

namespace fs = std::filesystem;

namespace {

// Compares without regard to case. The casts matter: tolower is undefined for a negative char,
// which a byte above 0x7F can be.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

constexpr std::string_view kAssets = "/assets/";

// If-None-Match holds "*" or a list of entity tags, weak or strong; the weak comparison
// applies (RFC 9110, 13.1.2).
bool etag_matches(std::string_view header, std::string_view tag) {
  // Takes one list item per round: for W/"a-1", "b-2" the items are W/"a-1" and, once the blank is
  // trimmed, "b-2". Dropping W/ is what makes the comparison weak.
  while (!header.empty()) {
    auto comma = header.find(',');
    auto item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*") return true;
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    if (item == tag) return true;
  }
  return false;
}

}  // namespace

std::string_view mime_type(std::string_view filename) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Cut the folders off first, so that a dot in a folder name is not taken for an extension:
  // "v1.2/readme" gives application/octet-stream. The last dot counts, so "app.js.map" is typed by
  // ".map".
  auto slash = filename.find_last_of('/');
  auto base = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  auto dot = base.find_last_of('.');
  if (dot != std::string_view::npos) {
    auto ext = base.substr(dot);
    for (const auto& [e, type] : kTypes)
      if (iequals(e, ext)) return type;
  }
  return "application/octet-stream";
}

StaticFiles::StaticFiles(const fs::path& root, const fs::path& compressed) {
  std::error_code ec;
  if (!compressed.empty() && fs::is_directory(compressed, ec)) compressed_ = fs::canonical(compressed, ec);
  // Trouble with the compressed folder only turns the copies off. The call below sets ec afresh,
  // so this error cannot be mistaken for one of the root.
  if (ec) compressed_.clear();
  root_ = fs::canonical(root, ec);
  if (ec || !fs::is_directory(root_, ec))
    throw std::runtime_error("web root is not a folder: " + root.string());
  // The trailing slash makes the prefix test in resolve stop at a folder boundary: with root
  // /srv/web, the file /srv/web2/a must not pass as inside.
  root_prefix_ = root_.string();
  if (root_prefix_.back() != '/') root_prefix_ += '/';
}

// An empty result has two meanings, told apart by escaped: false means nothing to serve there, and
// serve may fall back to index.html; true means the path was refused, and serve answers 404.
fs::path StaticFiles::resolve(std::string_view path, bool& escaped) const {
  escaped = false;
  fs::path candidate = root_;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto seg = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    start = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
    if (seg.empty()) continue;
    if (seg == "." || seg == "..") {
      escaped = true;
      return {};
    }
    candidate /= seg;
  }
  std::error_code ec;
  fs::path canon = fs::canonical(candidate, ec);
  // canonical fails for a path that does not exist. The root itself also counts as nothing found,
  // which is how "/" comes to load index.html.
  if (ec || canon == root_) return {};
  // Symbolic links may point anywhere; only what ends up inside the root is served.
  if (canon.string().compare(0, root_prefix_.size(), root_prefix_) != 0) {
    escaped = true;
    return {};
  }
  if (!fs::is_regular_file(canon, ec)) return {};
  return canon;
}

fs::path StaticFiles::sibling(const fs::path& file, std::string_view suffix, fs::file_time_type modified) const {
  if (compressed_.empty()) return {};
  // file must be a canonical path from resolve, since the prefix is cut by length alone. With root
  // /srv/web, /srv/web/assets/a.js becomes assets/a.js, and its copy is looked up as
  // assets/a.js.br in the compressed folder.
  std::string rel = file.string().substr(root_prefix_.size());
  fs::path copy = compressed_ / (rel += suffix);
  std::error_code ec;
  auto status = fs::status(copy, ec);
  if (ec || !fs::is_regular_file(status)) return {};
  // A copy older than its file is left from an earlier build: never serve stale content.
  auto written = fs::last_write_time(copy, ec);
  if (ec || written < modified) return {};
  return copy;
}

Response StaticFiles::file(const fs::path& file, bool immutable, std::string_view accept_encoding,
                           std::string_view if_none_match) const {
  Response res;
  // Typed by the original name, not the copy's: ".br" or ".gz" would give
  // application/octet-stream.
  res.content_type = std::string(mime_type(file.native()));
  // "no-cache" still lets a browser store the file, but it must ask again before each use; the
  // ETag below makes that a cheap 304.
  res.headers.emplace_back("Cache-Control",
                           immutable ? "public, max-age=31536000, immutable" : "no-cache");
  std::error_code ec;
  auto modified = fs::last_write_time(file, ec);
  auto size = fs::file_size(file, ec);
  fs::path br = sibling(file, ".br", modified);
  fs::path gz = sibling(file, ".gz", modified);
  Coding coding = choose_coding(accept_encoding, !gz.empty(), !br.empty());
  // Sent even when the plain file is chosen, because another client asking for the same URL may
  // get a compressed copy.
  if (!br.empty() || !gz.empty()) res.headers.emplace_back("Vary", "Accept-Encoding");
  // Each form of a file has its own tag: caches must not answer one coding with another.
  std::string tag = fmt::format("\"{:x}-{:x}{}{}\"", modified.time_since_epoch().count(), size,
                                coding == Coding::Identity ? "" : "-", coding_name(coding));
  res.headers.emplace_back("ETag", tag);
  if (!if_none_match.empty() && etag_matches(if_none_match, tag)) {
    res.status = 304;
    res.content_type.clear();
    return res;
  }
  if (coding != Coding::Identity) res.headers.emplace_back("Content-Encoding", std::string(coding_name(coding)));
  res.file_path = (coding == Coding::Brotli ? br : coding == Coding::Gzip ? gz : file).string();
  return res;
}

Response StaticFiles::serve(std::string_view path, std::string_view accept_encoding,
                            std::string_view if_none_match) const {
  bool escaped = false;
  fs::path found = resolve(path, escaped);
  if (escaped) return error(404, "فایل پیدا نشد");
  bool asset = path.substr(0, kAssets.size()) == kAssets;
  if (!found.empty()) return file(found, asset, accept_encoding, if_none_match);
  // A missing script or style must not get the HTML page with status 200, which a browser would
  // try to use as the asset.
  if (asset) return error(404, "فایل پیدا نشد");
  // Routes of the single-page application all load the same page.
  fs::path index = resolve("/index.html", escaped);
  if (index.empty()) return error(404, "فایل پیدا نشد");
  return file(index, false, accept_encoding, if_none_match);
}

}  // namespace sv::http
