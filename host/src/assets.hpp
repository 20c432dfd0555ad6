// The embedded web application: every file of web/dist, Brotli-compressed at build time into
// constant data (the packer writes the table), served to the window by resolveAsset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "asset_key.hpp"

namespace sorvanel {

struct AssetEntry {
  std::string_view path;                // "/index.html", "/assets/…"
  std::span<const std::uint8_t> data;  // one Brotli stream
};

// A constant hash table over constant data: nothing is built or copied at start-up, a look-up
// hashes the key and probes the slots, and iteration follows the entries' fixed order.
class AssetTable {
 public:
  constexpr AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint32_t> slots)
      : entries_(entries), slots_(slots) {}

  // The entry stored under exactly this key, or null.
  const AssetEntry* find(std::string_view key) const;

  // The decompressed content under this key; nothing when absent or when its stream is broken.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  std::span<const AssetEntry> entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::uint32_t> slots_;
};

// The table packed from the web build (generated at build time).
extern const AssetTable EMBEDDED_ASSETS;

struct ResolvedAsset {
  std::string path;  // the entry that answered, e.g. "/index.html" for a client-side route
  std::string content_type;
  std::vector<std::uint8_t> bytes;
};

// Serves a request of the window to the internal origin: the path itself, then with ".html",
// then with "/index.html", then "index.html". Nothing when none of them is present.
std::optional<ResolvedAsset> resolveAsset(const AssetTable& table, std::string_view request_path);

// The content type served for a file, by its extension.
std::string_view content_type_for(std::string_view path);

// Brotli decoding into a buffer that starts at the compressed size and grows; nothing on a
// broken or truncated stream.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed);

// %XX decoding; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

// The table key of a path: its components ("/" and "\" both separate them) joined by "/"
// behind one leading "/".
std::string asset_key(std::string_view path);

}  // namespace sorvanel
