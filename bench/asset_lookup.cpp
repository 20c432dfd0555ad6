// Time per request of the host's asset table: resolveAsset (look-up, Brotli decoding, content
// type) for every entry and for a few client-side routes that fall back to index.html, next to
// the look-up of the answering entry alone and, given the web build folder, reading the same
// file from disk (what the bare window of bench/host-startup.sh does per request). Prints
// figures only; exits 1 when a request is not served or the folder is not what was packed.
// Usage: asset-lookup [web build folder]     Settings: BATCH_MS (default 30), BATCHES (default 7)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "assets.hpp"

namespace {

using Clock = std::chrono::steady_clock;

volatile std::size_t g_sink = 0;  // keeps the measured calls from being optimised away

int setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// Median over batches of the time per call, in microseconds; each batch runs for batch_ms.
double per_call_us(const std::function<std::size_t()>& call, int batch_ms, int batches) {
  g_sink = g_sink + call();  // first call outside the timing: caches and allocator warm
  std::vector<double> samples;
  for (int b = 0; b < batches; ++b) {
    std::size_t n = 0;
    const auto start = Clock::now();
    const auto until = start + std::chrono::milliseconds(batch_ms);
    Clock::time_point now;
    do {
      for (int i = 0; i < 16; ++i) g_sink = g_sink + call();
      n += 16;
      now = Clock::now();
    } while (now < until);
    samples.push_back(std::chrono::duration<double, std::micro>(now - start).count() / static_cast<double>(n));
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// The file's size, then its bytes in one buffer, as g_file_get_contents reads it.
std::size_t read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  std::vector<std::uint8_t> bytes;
  if (::fstat(fd, &st) == 0) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dist = argc > 1 ? argv[1] : "";
  const int batch_ms = setting("BATCH_MS", 30), batches = setting("BATCHES", 7);
  const sorvanel::AssetTable& table = sorvanel::EMBEDDED_ASSETS;

  std::size_t compressed = 0, plain = 0;
  for (const auto& entry : table) {
    compressed += entry.data.size();
    auto bytes = sorvanel::brotli_decode(entry.data);
    if (!bytes) {
      std::fprintf(stderr, "broken stream in the table: %.*s\n", static_cast<int>(entry.path.size()),
                   entry.path.data());
      return 1;
    }
    plain += bytes->size();
  }
  std::printf("table: %zu entries, %zu bytes compressed, %zu bytes decoded (%.1f%%)\n", table.size(), compressed,
              plain, 100.0 * static_cast<double>(compressed) / static_cast<double>(std::max<std::size_t>(plain, 1)));
  std::printf("%-56s %9s %9s %10s %10s %9s %10s\n", "request", "stored", "served", "resolve us", "MB/s", "find us",
              dist.empty() ? "" : "disk us");

  double resolve_total = 0, disk_total = 0;
  int stale = 0;
  auto row = [&](const std::string& request, bool count) -> bool {
    const auto once = sorvanel::resolveAsset(table, request);
    if (!once) {
      std::printf("%-56s not served\n", request.c_str());
      return false;
    }
    const sorvanel::AssetEntry* entry = table.find(once->path);
    const double resolve = per_call_us(
        [&] {
          auto r = sorvanel::resolveAsset(table, request);
          return r ? r->bytes.size() : 0;
        },
        batch_ms, batches);
    const double find = per_call_us([&] { return table.find(once->path) != nullptr ? 1u : 0u; }, batch_ms, batches);
    double disk = -1;  // no such file, or not the one the table was packed from
    if (!dist.empty()) {
      const std::string file = dist + once->path;
      if (read_whole(file) == once->bytes.size()) {
        disk = per_call_us([&] { return read_whole(file); }, batch_ms, batches);
      } else {
        ++stale;
      }
    }
    if (count) resolve_total += resolve, disk_total += std::max(disk, 0.0);
    std::string shown = request == once->path ? request : request + " -> " + once->path;
    std::printf("%-56s %9zu %9zu %10.2f %10.0f %9.3f", shown.c_str(), entry->data.size(), once->bytes.size(),
                resolve, static_cast<double>(once->bytes.size()) / resolve, find);
    if (!dist.empty()) {
      if (disk < 0) std::printf(" %10s", "differs"); else std::printf(" %10.2f", disk);
    }
    std::printf("\n");
    return true;
  };

  bool all = true;
  for (const auto& entry : table) all = row(std::string(entry.path), true) && all;
  // Client-side routes and a missing file: every one is answered with index.html.
  for (const char* route : {"/", "/login", "/projects/42/site-log/", "/join/ABC123", "/assets/missing-0000.js"})
    all = row(route, false) && all;

  std::printf("every entry once: %.0f us resolving", resolve_total);
  if (!dist.empty()) std::printf(", %.0f us reading from disk", disk_total);
  std::printf(" (mean per request %.2f us)\n", resolve_total / static_cast<double>(std::max<std::size_t>(table.size(), 1)));
  if (stale > 0)
    std::printf("%d requests differ between the table and %s: rebuild the table (ninja -C build/bench asset-lookup)\n",
                stale, dist.c_str());
  return all && stale == 0 ? 0 : 1;
}
