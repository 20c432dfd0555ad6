/*
 * Turns a request path into the decompressed bytes and content type of an embedded file.
 * resolveAsset percent-decodes the path, derives candidate names, normalizes each with asset_key,
 * looks it up in the hash table and inflates the first usable hit. The table is only read, and
 * each decode has its own decoder state and buffer, so look-ups share nothing that changes.
 * Failures come back as empty optionals or null, not as exceptions of this code's own.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace sorvanel {

const AssetEntry* AssetTable::find(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  // The mask replaces a modulo and works only while the slot count is a power of two: with 3
  // entries there are 8 slots, the mask is 7, and a probe at slot 7 goes on to slot 0.
  const std::size_t mask = slots_.size() - 1;
  // Counting the probes ends the search even if no slot is empty.
  for (std::size_t i = asset_key_hash(key) & mask, probes = 0; probes < slots_.size();
       i = (i + 1) & mask, ++probes) {
    const std::uint32_t slot = slots_[i];
    // An empty slot ends the probe chain, which holds only if the table was filled with the same
    // hash and the same step.
    if (slot == 0) return nullptr;
    const AssetEntry& entry = entries_[slot - 1];
    // Different keys can share a slot, so the full path decides.
    if (entry.path == key) return &entry;
  }
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decode(entry->data);
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // The minimum of 64 keeps the size above zero, since doubling zero would never make room. Ten
  // compressed bytes that expand to 200 go through buffers of 64, 128 and 256 bytes, and the
  // result is then cut to 200.
  std::vector<std::uint8_t> out(std::max<std::size_t>(compressed.size(), 64));
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    // Recomputed on each round because the resize below may move the buffer. The input pointer and
    // count carry over instead, so decoding resumes where it stopped.
    std::uint8_t* next_out = out.data() + written;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = static_cast<std::size_t>(next_out - out.data());
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not one Brotli stream.
      if (available_in != 0) return std::nullopt;
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // An error, or input that ends before the stream does.
    return std::nullopt;
  }
}

namespace {

// Returns -1 for a character that is not a hex digit, which percent_decode uses to leave the
// escape as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Copies `bytes` as UTF-8, replacing each maximal invalid subsequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms. Stray continuation
    // bytes and F5 to FF also end in the last branch, one replacement per byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED,
      // and code points above U+10FFFF after F4.
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out += replacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < bytes.size(); ++j) {
      const auto b = static_cast<unsigned char>(bytes[i + j]);
      const unsigned char min = j == 1 ? lo : 0x80, max = j == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
    }
    // Here j counts the lead byte plus the continuation bytes accepted. For E2 82 41 it stops at
    // 2, so one replacement stands for E2 82 and 41 is read afresh as "A".
    if (j == need + 1) {
      out.append(bytes.substr(i, need + 1));
      i += need + 1;
    } else {
      out += replacement;
      i += j;
    }
  }
  return out;
}

// Looks only at the last path component, so a dot in a folder name does not count. A name such as
// ".env" has no extension, and "a.tar.gz" gives "gz". The result points into the argument.
std::string_view extension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or malformed escape stays as literal text, as in "100%" or "%zz". Decoding is
    // a single pass, so "%2541" becomes "%41" and not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // The UTF-8 check waits for the whole byte string because one character may span several
  // escapes, as in "%C3%A9".
  return utf8_lossy(bytes);
}

std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view part = path.substr(start, end - start);
    // Empty and "." components vanish, so "a//b/./c" becomes "/a/b/c". A ".." is kept as an
    // ordinary name and is not resolved.
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::string_view content_type_for(std::string_view path) {
  std::string ext(extension(path));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  struct Kind {
    std::string_view ext, type;
  };
  // The array size must equal the number of rows: a surplus row would be blank and would match
  // files without an extension, giving them an empty type.
  static constexpr std::array<Kind, 22> kinds{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"xml", "application/xml"},
  }};
  for (const Kind& kind : kinds) {
    if (kind.ext == ext) return kind.type;
  }
  return "application/octet-stream";
}

std::optional<ResolvedAsset> resolveAsset(const AssetTable& table, std::string_view request_path) {
  std::string_view raw = request_path;
  // Only one trailing slash goes, so "/" becomes empty and then "index.html", and "/about/" is
  // tried as "about", "about.html" and "about/index.html".
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // The order is the priority. The last candidate answers client-side routes, but also any missing
  // file.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    const std::string key = asset_key(candidate);
    const AssetEntry* entry = table.find(key);
    if (entry == nullptr) continue;
    auto bytes = brotli_decode(entry->data);
    if (!bytes) continue;  // a broken stream counts as absent
    // The type follows the entry that answered, not the request, so a missing "/x.png" that falls
    // back to index.html is served as text/html.
    return ResolvedAsset{std::string(entry->path), std::string(content_type_for(entry->path)),
                         std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace sorvanel
