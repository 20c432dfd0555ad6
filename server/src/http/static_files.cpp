#include "http/static_files.hpp"

#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace sv::http {

namespace fs = std::filesystem;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

constexpr std::string_view kAssets = "/assets/";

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

StaticFiles::StaticFiles(const fs::path& root) {
  std::error_code ec;
  root_ = fs::canonical(root, ec);
  if (ec || !fs::is_directory(root_, ec))
    throw std::runtime_error("web root is not a folder: " + root.string());
  root_prefix_ = root_.string();
  if (root_prefix_.back() != '/') root_prefix_ += '/';
}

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
  if (ec || canon == root_) return {};
  // Symbolic links may point anywhere; only what ends up inside the root is served.
  if (canon.string().compare(0, root_prefix_.size(), root_prefix_) != 0) {
    escaped = true;
    return {};
  }
  if (!fs::is_regular_file(canon, ec)) return {};
  return canon;
}

Response StaticFiles::file(const fs::path& file, bool immutable) const {
  Response res;
  res.content_type = std::string(mime_type(file.native()));
  res.file_path = file.string();
  res.headers.emplace_back("Cache-Control",
                           immutable ? "public, max-age=31536000, immutable" : "no-cache");
  return res;
}

Response StaticFiles::serve(std::string_view path) const {
  bool escaped = false;
  fs::path found = resolve(path, escaped);
  if (escaped) return error(404, "فایل پیدا نشد");
  bool asset = path.substr(0, kAssets.size()) == kAssets;
  if (!found.empty()) return file(found, asset);
  if (asset) return error(404, "فایل پیدا نشد");
  // Routes of the single-page application all load the same page.
  fs::path index = resolve("/index.html", escaped);
  if (index.empty()) return error(404, "فایل پیدا نشد");
  return file(index, false);
}

}  // namespace sv::http
