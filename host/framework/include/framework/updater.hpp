// The updater plugin: release records, versions, signatures, and how a verified installer runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugins.hpp"

namespace fw::updater {

// The release record an endpoint serves (JSON):
//   {"version": "1.2.0", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../sorvanel-1.2.0.run", "signature": "<base64>"}}}
// "notes" may be absent; other platforms and other keys are ignored.
struct Release {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;  // base64 of the 64-byte Ed25519 signature, see signed_message()
};

// This build's key under "platforms": "linux-x86_64", "linux-aarch64", ...
std::string_view current_platform();

// The record's download for `platform`; an error says what is wrong with the text.
Result<Release> parse_release(std::string_view text, std::string_view platform);

// Dotted numeric versions ("1.2.0", "1.10"): the numbers, or nothing for anything else.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);
// <0, 0, >0 as a is older than, the same as, newer than b; missing parts count as 0 (1.2 == 1.2.0).
int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

// What the release's signature covers: the downloaded file's bytes, one "\n" (0x0A), then the
// version text exactly as the record gives it. Binding the version in means that an older signed
// file cannot be offered again under a newer version number.
std::vector<std::uint8_t> signed_message(std::span<const std::uint8_t> file, std::string_view version);

// Ed25519 (crypto_sign_verify_detached) of signed_message(file, version) against `public_key`,
// the base64 of the 32-byte key. An empty key verifies nothing.
Status verify(std::span<const std::uint8_t> file, std::string_view version, std::string_view signature,
              std::string_view public_key);

// Receives the body in pieces; answering false stops the transfer (an error).
using DataSink = std::function<bool(std::span<const std::uint8_t>)>;
// Told the length once the headers are in, when the server gives one.
using LengthSink = std::function<void(std::optional<std::uint64_t>)>;

struct FetchLimits {
  long connect_timeout_s = 15;
  long total_timeout_s = 0;     // 0: none (a large download only has to keep moving)
  long stall_timeout_s = 60;    // less than one byte a second for this long ends the transfer
  std::uint64_t max_bytes = 0;  // 0: no limit
};

// GET `url` over http or https (redirects followed, certificates checked); the proxy comes from
// the environment (http_proxy, https_proxy, no_proxy), as libcurl reads it.
using Fetch = std::function<Status(const std::string& url, const FetchLimits& limits, const DataSink& data,
                                   const LengthSink& length)>;
Status curl_fetch(const std::string& url, const FetchLimits& limits, const DataSink& data, const LengthSink& length);

// Starts `program` with no arguments and no shell, in a session of its own, and does not wait.
using Launch = std::function<Status(const std::filesystem::path& program)>;
Status spawn_detached(const std::filesystem::path& program);

struct Options {
  Fetch fetch = curl_fetch;
  Launch launch = spawn_detached;
  // Where the download's private folder is made; empty: the user's temporary folder.
  std::filesystem::path temp_root;
};

}  // namespace fw::updater

namespace fw::plugins {
// The updater with other transports, for tests; plugins::updater() uses the defaults.
std::unique_ptr<Plugin> updater(fw::updater::Options options);
}  // namespace fw::plugins
