#pragma once
// The built web application, served from a folder outside /api/.
#include <filesystem>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace sv::http {

// Content type by file extension (case-insensitive); application/octet-stream otherwise.
std::string_view mime_type(std::string_view filename);

class StaticFiles {
 public:
  // Throws std::runtime_error when root is not a readable folder. compressed, when not
  // empty, holds brotli and gzip copies of the root's files at the same relative paths
  // with ".br" and ".gz" appended (the web build writes them); a missing folder means none.
  explicit StaticFiles(const std::filesystem::path& root, const std::filesystem::path& compressed = {});

  // Answers GET or HEAD of a decoded path. The answer names the file in file_path; a
  // missing file under /assets/ is 404, any other unknown path gets index.html. The copy
  // sent follows accept_encoding; a file whose ETag is in if_none_match is 304.
  Response serve(std::string_view path, std::string_view accept_encoding = {},
                 std::string_view if_none_match = {}) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  // The canonical file inside the root for path, or empty when there is none.
  std::filesystem::path resolve(std::string_view path, bool& escaped) const;
  Response file(const std::filesystem::path& file, bool immutable, std::string_view accept_encoding,
                std::string_view if_none_match) const;
  // The compressed copy of a file in the root, when there is one no older than the file.
  std::filesystem::path sibling(const std::filesystem::path& file, std::string_view suffix,
                                std::filesystem::file_time_type modified) const;

  std::filesystem::path root_;  // canonical
  std::string root_prefix_;     // canonical root with a trailing "/"
  std::filesystem::path compressed_;  // empty: no compressed copies
};

}  // namespace sv::http
