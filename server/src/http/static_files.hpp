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
  // Throws std::runtime_error when root is not a readable folder.
  explicit StaticFiles(const std::filesystem::path& root);

  // Answers GET or HEAD of a decoded path. The answer names the file in file_path; a
  // missing file under /assets/ is 404, any other unknown path gets index.html.
  Response serve(std::string_view path) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  // The canonical file inside the root for path, or empty when there is none.
  std::filesystem::path resolve(std::string_view path, bool& escaped) const;
  Response file(const std::filesystem::path& file, bool immutable) const;

  std::filesystem::path root_;  // canonical
  std::string root_prefix_;     // canonical root with a trailing "/"
};

}  // namespace sv::http
