// Draws the application icon (an orange rounded square with a white builder's helmet) and writes
// every icon file the host and its installer bundle need:
//   32x32.png, 128x128.png, 128x128@2x.png, icon.ico (16, 24, 32, 48, 64, 256; PNG-encoded),
//   icon.icns, and icon-16x16.rgba: the raw 16x16 RGBA pixels compiled into the host as its
//   default window icon (the same pixels as the .ico's 16x16 image).
// Usage: sorvanel-make-icons <output folder>. Run by hand when the design changes; the files are
// committed.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
  double r, g, b, a;
};

// Signed distance to a rounded rectangle centred at (cx, cy) with half sizes (hx, hy).
double rounded_rect(double x, double y, double cx, double cy, double hx, double hy, double radius) {
  const double qx = std::abs(x - cx) - (hx - radius);
  const double qy = std::abs(y - cy) - (hy - radius);
  const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - radius;
}

bool inside_helmet(double x, double y) {
  // Dome: the upper half of an ellipse resting on the brim.
  const double dx = (x - 0.5) / 0.29, dy = (y - 0.625) / 0.30;
  const bool dome = y <= 0.625 && dx * dx + dy * dy <= 1.0;
  // Ridge gaps: two narrow cuts that set the crest apart from the shell.
  const bool cut = y >= 0.38 && y <= 0.625 && (std::abs(x - 0.415) < 0.026 || std::abs(x - 0.585) < 0.026);
  // Crest: a slightly raised band on top.
  const bool crest = rounded_rect(x, y, 0.5, 0.42, 0.06, 0.12, 0.05) <= 0.0;
  // Brim: wider than the dome.
  const bool brim = rounded_rect(x, y, 0.5, 0.665, 0.345, 0.052, 0.04) <= 0.0;
  return ((dome && !cut) || crest) || brim;
}

Rgba sample(double x, double y) {
  if (rounded_rect(x, y, 0.5, 0.5, 0.47, 0.47, 0.2) > 0.0) return {0, 0, 0, 0};
  if (inside_helmet(x, y)) return {1, 1, 1, 1};
  // Orange, slightly lighter at the top.
  const double t = std::clamp(y, 0.0, 1.0);
  return {(255 - 14 * t) / 255.0, (140 - 40 * t) / 255.0, (40 - 28 * t) / 255.0, 1};
}

// Supersampled rendering with straight (not premultiplied) alpha, rows from the top.
Bytes render(int size) {
  const int n = 12;
  Bytes out(static_cast<std::size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < n; ++sy) {
        for (int sx = 0; sx < n; ++sx) {
          const Rgba c = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size);
          r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
        }
      }
      std::uint8_t* p = &out[(static_cast<std::size_t>(py) * size + px) * 4];
      if (a > 0) {
        p[0] = static_cast<std::uint8_t>(std::lround(255 * r / a));
        p[1] = static_cast<std::uint8_t>(std::lround(255 * g / a));
        p[2] = static_cast<std::uint8_t>(std::lround(255 * b / a));
      }
      p[3] = static_cast<std::uint8_t>(std::lround(255 * a / (n * n)));
    }
  }
  return out;
}

void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

Bytes png(const Bytes& rgba, int size) {
  Bytes raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);  // filter: none
    const auto* row = &rgba[static_cast<std::size_t>(y) * size * 4];
    raw.insert(raw.end(), row, row + size * 4);
  }
  uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
  Bytes z(zlen);
  if (compress2(z.data(), &zlen, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    throw std::runtime_error("zlib failed");
  }
  z.resize(zlen);
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, static_cast<std::uint32_t>(size));
  put32(ihdr, static_cast<std::uint32_t>(size));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no interlace
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

void put16le(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32le(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Bytes ico(const std::vector<int>& sizes) {
  std::vector<Bytes> images;
  for (int s : sizes) images.push_back(png(render(s), s));
  Bytes out;
  put16le(out, 0);
  put16le(out, 1);  // icon
  put16le(out, static_cast<std::uint16_t>(sizes.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
    out.push_back(static_cast<std::uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16le(out, 1);   // planes
    put16le(out, 32);  // bits a pixel
    put32le(out, static_cast<std::uint32_t>(images[i].size()));
    put32le(out, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

Bytes icns() {
  struct Element {
    const char* type;
    int size;
  };
  const Element elements[] = {{"icp4", 16},  {"icp5", 32},  {"icp6", 64},  {"ic07", 128},
                              {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}, {"ic11", 32},
                              {"ic12", 64},  {"ic13", 256}, {"ic14", 512}};
  Bytes body;
  for (const auto& e : elements) {
    const Bytes image = png(render(e.size), e.size);
    body.insert(body.end(), e.type, e.type + 4);
    put32(body, static_cast<std::uint32_t>(image.size() + 8));
    body.insert(body.end(), image.begin(), image.end());
  }
  Bytes out = {'i', 'c', 'n', 's'};
  put32(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void write(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <output folder>\n";
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    write(dir / "32x32.png", png(render(32), 32));
    write(dir / "128x128.png", png(render(128), 128));
    write(dir / "128x128@2x.png", png(render(256), 256));
    write(dir / "icon.ico", ico({16, 24, 32, 48, 64, 256}));
    write(dir / "icon.icns", icns());
    write(dir / "icon-16x16.rgba", render(16));
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
