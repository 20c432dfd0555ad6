// The icon files under resources/icons and the default window icon compiled into the host.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "app_config.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Reads the icon files from the source tree and checks their structure, sizes and some of their
// pixels. A small PNG decoder, with zlib for the compressed part, turns images into plain RGBA, so
// the 16-pixel image in the ICO can be compared byte for byte with the icon compiled into the
// host. The container formats are walked by hand with the byte-order helpers: little-endian for
// ICO, big-endian for PNG and ICNS.
const fs::path kIcons = fs::path(SORVANEL_HOST_SOURCE_DIR) / "resources" / "icons";

// A file that cannot be opened gives an empty result, which the size and signature checks then
// turn into a test failure.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. The bytes 00 00 01 00 give 256.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// 33 is the signature (8) plus a whole IHDR chunk (4 + 4 + 13 + 4 = 25), so a file that passes is
// long enough for its header to be read.
bool is_png(const Bytes& b) {
  static const std::uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return b.size() > 33 && std::equal(sig, sig + 8, b.begin());
}

struct Png {
  std::uint32_t width = 0, height = 0;
  Bytes rgba;
};

// Picks the neighbour closest to a + b - c; on a tie a wins over b, and b over c. With a = 10, b =
// 20, c = 15 the estimate is 15, so c is taken. The order of the ties is part of the format.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
}

// Enough of PNG for 8-bit RGBA without interlacing, any row filter.
std::optional<Png> decode_png(const Bytes& b) {
  if (!is_png(b)) return std::nullopt;
  Png png;
  Bytes idat;
  // A chunk is length, type, data and checksum, so the next one starts 12 + length bytes on. The
  // checksums are not compared.
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::uint32_t length = be32(&b[at]);
    const std::string type(b.begin() + at + 4, b.begin() + at + 8);
    const std::uint8_t* data = &b[at + 8];
    if (type == "IHDR") {
      png.width = be32(data), png.height = be32(data + 4);
      // Bit depth 8, colour type 6 (RGBA) and no interlacing; the row arithmetic below holds only
      // for these.
      if (data[8] != 8 || data[9] != 6 || data[12] != 0) return std::nullopt;
    } else if (type == "IDAT") {
      // The compressed data may be split over several chunks, but it is one zlib stream and must
      // be joined before it is unpacked.
      idat.insert(idat.end(), data, data + length);
    }
    at += 12 + length;
  }
  const std::size_t stride = std::size_t{png.width} * 4;
  // Each row has one filter byte in front. A 16x16 image unpacks to (64 + 1) * 16 = 1040 bytes, of
  // which 1024 are pixels.
  Bytes raw((stride + 1) * png.height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, idat.data(), idat.size()) != Z_OK || raw_size != raw.size()) return std::nullopt;
  png.rgba.resize(stride * png.height);
  for (std::size_t y = 0; y < png.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = &raw[y * (stride + 1) + 1];
    std::uint8_t* out = &png.rgba[y * stride];
    const std::uint8_t* up = y > 0 ? &png.rgba[(y - 1) * stride] : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      // Neighbours are the same channel one pixel back, hence 4 bytes, and are taken from finished
      // output, not from the filtered input. Outside the image they count as 0.
      const int a = x >= 4 ? out[x - 4] : 0, u = up ? up[x] : 0, c = (up && x >= 4) ? up[x - 4] : 0;
      int v = in[x];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += u; break;
        case 3: v += (a + u) / 2; break;
        case 4: v += paeth(a, u, c); break;
        default: return std::nullopt;
      }
      // Sums wrap at 256, as the filters require: 200 + 100 is stored as 44.
      out[x] = static_cast<std::uint8_t>(v);
    }
  }
  return png;
}

}  // namespace

TEST(Icons, TheIcoHoldsEveryPngSizeAndItsSmallestIsTheDefaultWindowIcon) {
  const Bytes ico = read_bytes(kIcons / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  ASSERT_EQ(le16(&ico[2]), 1) << "an icon, not a cursor";
  const std::uint16_t count = le16(&ico[4]);
  std::vector<int> sizes;
  std::optional<Png> small;
  for (std::uint16_t i = 0; i < count; ++i) {
    // The directory follows a 6-byte header, 16 bytes per image; the data's length is at offset 8
    // of an entry and its position at offset 12.
    const std::uint8_t* e = &ico[6 + 16 * i];
    // The size is a single byte, which cannot hold 256, so 0 stands for it.
    const int size = e[0] == 0 ? 256 : e[0];
    sizes.push_back(size);
    const Bytes image(ico.begin() + le32(e + 12), ico.begin() + le32(e + 12) + le32(e + 8));
    ASSERT_TRUE(is_png(image)) << size;
    const auto png = decode_png(image);
    ASSERT_TRUE(png.has_value()) << size;
    EXPECT_EQ(png->width, static_cast<std::uint32_t>(size));
    EXPECT_EQ(png->height, static_cast<std::uint32_t>(size));
    if (size == 16) small = png;
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
  ASSERT_TRUE(small.has_value());
  // 16 * 16 pixels of 4 bytes.
  ASSERT_EQ(sorvanel::DEFAULT_WINDOW_ICON.size(), 1024u);
  EXPECT_EQ(small->rgba, Bytes(sorvanel::DEFAULT_WINDOW_ICON.begin(), sorvanel::DEFAULT_WINDOW_ICON.end()));
}

TEST(Icons, TheDefaultWindowIconIsTheMarkNotABlank) {
  // Rows run from top to bottom, so pixel (2, 13) starts at byte (13 * 16 + 2) * 4 = 840.
  const auto pixel = [](int x, int y) { return &sorvanel::DEFAULT_WINDOW_ICON[(y * 16 + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "rounded corner";
  EXPECT_EQ(pixel(2, 13)[3], 255);
  EXPECT_GT(pixel(2, 13)[0], 200) << "orange";
  EXPECT_LT(pixel(2, 13)[2], 60);
  const std::uint8_t* brim = pixel(8, 10);
  EXPECT_GT(brim[0], 230);
  EXPECT_GT(brim[1], 230);
  EXPECT_GT(brim[2], 230) << "white helmet";
}

TEST(Icons, BundleFilesHaveTheirSizes) {
  struct Case {
    const char* file;
    std::uint32_t size;
  };
  for (const Case& c : {Case{"32x32.png", 32}, Case{"128x128.png", 128}, Case{"128x128@2x.png", 256}}) {
    const auto png = decode_png(read_bytes(kIcons / c.file));
    ASSERT_TRUE(png.has_value()) << c.file;
    EXPECT_EQ(png->width, c.size) << c.file;
    EXPECT_EQ(png->height, c.size) << c.file;
  }
  const Bytes icns = read_bytes(kIcons / "icon.icns");
  ASSERT_GT(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  EXPECT_EQ(be32(&icns[4]), icns.size());
  bool has_512 = false;
  // An element's length includes its own 8-byte header, so it is also the step to the next one,
  // and the image begins 8 bytes in.
  for (std::size_t at = 8; at + 8 <= icns.size(); at += be32(&icns[at + 4])) {
    const std::string type(icns.begin() + at, icns.begin() + at + 4);
    const Bytes image(icns.begin() + at + 8, icns.begin() + at + be32(&icns[at + 4]));
    EXPECT_TRUE(is_png(image)) << type;
    // An image that does not decode counts as width 0, so the test fails in the normal way and
    // does not read an empty optional.
    if (type == "ic09") has_512 = decode_png(image).value_or(Png{}).width == 512;
  }
  EXPECT_TRUE(has_512);
}
