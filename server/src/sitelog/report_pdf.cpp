/*
 * Draws one day's report as a PDF held in memory. Photos are decoded first, on up to four threads,
 * into pictures that both the works table and the photo pages point to. A single PdfWriter then
 * fills the pages from top to bottom: its drawing methods share the cursor y_, move it down by
 * what they drew, and open a new page when the content would pass kBottom. new_page must come
 * before any content, since it draws the header and sets where content starts, and finish comes
 * last because it closes the PDF and hands its bytes over.
 */
#include "sitelog/report_pdf.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <webp/decode.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "sitelog/persian_text.hpp"
#include "sitelog/report_labels.hpp"

namespace sv::sitelog {

// A non-empty environment variable wins; otherwise the folder is looked for beside the executable.
// If the executable's link cannot be read, the path falls back to "fonts" under the working
// directory.
std::filesystem::path report_fonts_dir() {
  if (const char* env = std::getenv("SORVANEL_FONTS_DIR"); env && *env) return env;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "fonts";
  return exe.parent_path() / "fonts";
}

namespace {

// A photo given only a day carries that day at 12:00 UTC, which is no time it was taken:
// such a photo prints its day alone.
std::string photo_date(const std::string& taken_at) {
  // "2024-05-10T12:00:00.000Z" has 24 characters and its time part starts at index 10. The length
  // is tested first because compare throws when its start lies past the end of a shorter text.
  if (taken_at.size() == 24 && taken_at.compare(10, 14, "T12:00:00.000Z") == 0) return jalali_from_iso(taken_at);
  return jalali_local_datetime(taken_at);
}

constexpr const char* kFamily = "Vazirmatn";

// The system's fonts plus ours, loaded once; Pango's font maps of every thread share it.
FcConfig* font_config() {
  // Initialised once even when several threads arrive together, and never released, as the font
  // maps go on using it.
  static FcConfig* const config = [] {
    FcConfig* c = FcInitLoadConfigAndFonts();
    const auto dir = report_fonts_dir();
    int added = 0;
    for (const char* name : {"Vazirmatn-Regular.ttf", "Vazirmatn-Bold.ttf"}) {
      const auto path = dir / name;
      if (FcConfigAppFontAddFile(c, reinterpret_cast<const FcChar8*>(path.c_str()))) ++added;
    }
    if (added < 2)
      std::fprintf(stderr, "report fonts: Vazirmatn not found in %s, PDFs use the system's fonts\n", dir.c_str());
    return c;
  }();
  return config;
}

// Pango's font maps are not to be shared between threads: one for each thread that renders.
struct ThreadFontMap {
  PangoFontMap* map;
  // A Pango built on another font backend gives a map that takes no fontconfig settings; it is
  // then left with its own fonts.
  ThreadFontMap() : map(pango_cairo_font_map_new()) {
    if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), font_config());
  }
  ~ThreadFontMap() { g_object_unref(map); }
  ThreadFontMap(const ThreadFontMap&) = delete;
  ThreadFontMap& operator=(const ThreadFontMap&) = delete;
};

PangoFontMap* font_map() {
  // Built when a thread first renders and released when that thread ends, so later reports on the
  // same thread reuse its loaded fonts.
  thread_local ThreadFontMap holder;
  return holder.map;
}

template <typename T>
struct GUnref {
  // unique_ptr calls this for non-null pointers only, so a failed load can be held and dropped
  // without a check.
  void operator()(T* p) const { g_object_unref(p); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, GUnref<PangoLayout>>;
using PixbufPtr = std::unique_ptr<GdkPixbuf, GUnref<GdkPixbuf>>;

// ---- photos ----

constexpr int kMaxPhotoSide = 1200;
// Above these the image is refused before decoding (a small file may claim a huge size).
// JPEGs are decoded at up to 1/8 of their size when that still covers kMaxPhotoSide.
constexpr double kMaxPngPixels = 25e6;
// The limits are doubles so that width times height is compared without integer overflow. A JPEG
// of 20000 by 20000 pixels is exactly at this limit and still accepted.
constexpr double kMaxJpegPixels = 400e6;
constexpr double kMaxWebpPixels = 50e6;  // a lossless one is decoded whole

// Owns one reference to its Cairo surface. It can be moved but not copied, because a second owner
// would destroy the same surface again.
struct Picture {
  cairo_surface_t* surface = nullptr;
  int width = 0, height = 0;
  Picture() = default;
  Picture(cairo_surface_t* s, int w, int h) : surface(s), width(w), height(h) {}
  Picture(Picture&& o) noexcept : surface(o.surface), width(o.width), height(o.height) { o.surface = nullptr; }
  Picture& operator=(Picture&& o) noexcept {
    // The old surface goes to the other object, whose destructor releases it.
    std::swap(surface, o.surface);
    width = o.width;
    height = o.height;
    return *this;
  }
  ~Picture() {
    if (surface) cairo_surface_destroy(surface);
  }
};

// Big-endian, as PNG stores its numbers: 00 00 04 B0 gives 1200. The bytes are widened to unsigned
// before the shift; as plain ints, a first byte of 80 or more would reach the sign bit.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
int be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

enum class Kind { None, Jpeg, Png, Webp };

// Judges by the first bytes and not by the photo's content_type. A PNG needs 24 bytes here because
// decode_pixbuf then reads the width and height at offsets 16 and 20 with no length check of its
// own.
Kind sniff(const std::string& b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  if (b.size() >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return Kind::Jpeg;
  if (b.size() >= 24 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return Kind::Png;
  if (b.size() >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0) return Kind::Webp;
  return Kind::None;
}

struct JpegInfo {
  int width = 0, height = 0;
  bool complete = false;  // the image's data ends with its end marker
};

// Width and height from a JPEG's frame header, and whether its scan is followed by the
// end-of-image marker, or nullopt when the markers make no sense.
std::optional<JpegInfo> jpeg_info(const std::string& b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  JpegInfo info;
  // Skips the two-byte start marker that sniff has already matched.
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (p[i] != 0xFF) return std::nullopt;
    const unsigned char m = p[i + 1];
    // A marker may be preceded by extra FF bytes as padding, so only one byte is skipped.
    if (m == 0xFF) {
      ++i;
      continue;
    }
    // These markers stand alone with no length after them; reading one would take the following
    // marker for a size.
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      i += 2;
      continue;
    }
    // The length counts its own two bytes, so less than 2 cannot be right. With a segment at
    // offset 2 and a length of 16, the next marker is at 2 + 2 + 16 = 20.
    const int len = be16(p + i + 2);
    if (len < 2) return std::nullopt;
    // Frame headers lie between C0 and CF, but C4, C8 and CC in that range are not frames and hold
    // no image size.
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    // Height is at offset 5 and width at 7, after the marker, the length and one precision byte;
    // the last byte read is i + 8.
    if (frame && i + 9 <= b.size()) {
      info.height = be16(p + i + 5);
      info.width = be16(p + i + 7);
    }
    if (m == 0xDA) {  // start of scan: entropy-coded data follows, then (eventually) the end marker
      // Searching from behind the scan header keeps out the end marker of a thumbnail embedded in
      // an earlier segment. Inside coded data an FF byte is followed by 00 or a restart marker, so
      // it does not look like the end.
      info.complete = b.find("\xFF\xD9", i + 2 + static_cast<std::size_t>(len)) != std::string::npos;
      return info.width > 0 ? std::optional(info) : std::nullopt;
    }
    i += 2 + static_cast<std::size_t>(len);
  }
  return std::nullopt;
}

// Every chunk whole, up to the closing IEND.
bool png_complete(const std::string& b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  // The chunks start after the eight-byte signature. Each takes 12 bytes besides its data: length,
  // type and checksum, four bytes each.
  std::size_t i = 8;
  while (i + 12 <= b.size()) {
    const std::size_t len = be32(p + i);
    // The first comparison keeps a huge claimed length from wrapping the sum in the second.
    if (len > b.size() || i + 12 + len > b.size()) return false;
    if (std::memcmp(p + i + 4, "IEND", 4) == 0) return true;
    i += 12 + len;
  }
  return false;
}

// Runs when the loader knows the size but has not yet decoded the pixels, so a large photo does
// not need its full size in memory. 4000 by 3000 gives a scale of 0.3 and 1200 by 900. The floor
// of 1 keeps a very thin image from rounding to zero.
void fit_on_load(GdkPixbufLoader* loader, int w, int h, gpointer) {
  const int side = std::max(w, h);
  if (side <= kMaxPhotoSide) return;
  const double s = static_cast<double>(kMaxPhotoSide) / side;
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(w * s))),
                             std::max(1, static_cast<int>(std::lround(h * s))));
}

// The type is fixed by the caller, so the loader does not guess the format again.
PixbufPtr load_with_pixbuf(const std::string& bytes, const char* type) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &err);
  if (!loader) {
    g_clear_error(&err);
    return nullptr;
  }
  g_signal_connect(loader, "size-prepared", G_CALLBACK(fit_on_load), nullptr);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err);
  g_clear_error(&err);
  // The loader has to be closed even after a failed write, so the close stands before "&& ok". The
  // error is cleared between the two calls because GLib expects an empty one each time.
  ok = gdk_pixbuf_loader_close(loader, &err) && ok;
  g_clear_error(&err);
  PixbufPtr out;
  // The loader owns this pixbuf. The orientation call returns a reference of our own, which stays
  // valid after the loader is released below.
  if (GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    // Turned upright as the camera stored it (EXIF orientation).
    out.reset(gdk_pixbuf_apply_embedded_orientation(pb));
  }
  g_object_unref(loader);
  return out;
}

PixbufPtr load_webp(const std::string& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int w = 0, h = 0;
  // Reads the size from the header alone, so an oversized image is turned away before its pixel
  // buffer exists.
  if (!WebPGetInfo(data, bytes.size(), &w, &h) || w <= 0 || h <= 0) return nullptr;
  if (static_cast<double>(w) * h > kMaxWebpPixels) return nullptr;
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return nullptr;
  const int side = std::max(w, h);
  if (side > kMaxPhotoSide) {
    const double s = static_cast<double>(kMaxPhotoSide) / side;
    // The decoder scales while decoding, with the same arithmetic as fit_on_load, so the output
    // buffer has the reduced size.
    config.options.use_scaling = 1;
    config.options.scaled_width = std::max(1, static_cast<int>(std::lround(w * s)));
    config.options.scaled_height = std::max(1, static_cast<int>(std::lround(h * s)));
  }
  // Four bytes a pixel in the order that a pixbuf with alpha uses, which lets the rows be copied
  // as they are.
  config.output.colorspace = MODE_RGBA;
  if (WebPDecode(data, bytes.size(), &config) != VP8_STATUS_OK) {
    WebPFreeDecBuffer(&config.output);
    return nullptr;
  }
  const auto& rgba = config.output.u.RGBA;
  // The decoded size, which differs from w and h when scaling is on.
  const int ow = config.output.width, oh = config.output.height;
  PixbufPtr pb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, ow, oh));
  if (pb) {
    const int stride = gdk_pixbuf_get_rowstride(pb.get());
    guchar* dst = gdk_pixbuf_get_pixels(pb.get());
    // Copied row by row because the two buffers may pad their rows differently; only ow * 4 bytes
    // of each row are pixels.
    for (int y = 0; y < oh; ++y)
      std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * stride,
                  rgba.rgba + static_cast<std::ptrdiff_t>(y) * rgba.stride, static_cast<std::size_t>(ow) * 4);
  }
  WebPFreeDecBuffer(&config.output);
  return pb;
}

// A file cut short still "decodes" with the loaders (the missing rows left unset), so it is
// refused before decoding.
PixbufPtr decode_pixbuf(const std::string& bytes) {
  // Dimensions and completeness are settled from the raw bytes before a loader sees them. Any
  // other format ends as nullptr, and the photo is then left out of the PDF.
  switch (sniff(bytes)) {
    case Kind::Jpeg: {
      const auto info = jpeg_info(bytes);
      if (!info || !info->complete || info->height <= 0 ||
          static_cast<double>(info->width) * info->height > kMaxJpegPixels)
        return nullptr;
      return load_with_pixbuf(bytes, "jpeg");
    }
    case Kind::Png: {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
      // The first PNG chunk starts at offset 8: four bytes of length, four of type, then width at
      // 16 and height at 20.
      const double w = be32(p + 16), h = be32(p + 20);
      if (w <= 0 || h <= 0 || w * h > kMaxPngPixels || !png_complete(bytes)) return nullptr;
      return load_with_pixbuf(bytes, "png");
    }
    case Kind::Webp:
      return load_webp(bytes);
    case Kind::None:
      break;
  }
  return nullptr;
}

// The photo at most kMaxPhotoSide pixels long, on white, embedded as JPEG.
std::optional<Picture> decode_photo(const std::string& bytes) {
  // Empty bytes stand for a photo that could not be read from storage; it is skipped like an
  // undecodable one.
  if (bytes.empty()) return std::nullopt;
  PixbufPtr pb = decode_pixbuf(bytes);
  if (!pb) return std::nullopt;
  int w = gdk_pixbuf_get_width(pb.get()), h = gdk_pixbuf_get_height(pb.get());
  // A second check for a loader that did not honour the requested size; normally the picture
  // already fits.
  if (std::max(w, h) > kMaxPhotoSide) {
    const double s = static_cast<double>(kMaxPhotoSide) / std::max(w, h);
    const int nw = std::max(1, static_cast<int>(std::lround(w * s)));
    const int nh = std::max(1, static_cast<int>(std::lround(h * s)));
    pb.reset(gdk_pixbuf_scale_simple(pb.get(), nw, nh, GDK_INTERP_BILINEAR));
    if (!pb) return std::nullopt;
    w = nw;
    h = nh;
  }
  // The loop below reads three or four single-byte samples a pixel, so any other layout is
  // refused.
  if (gdk_pixbuf_get_bits_per_sample(pb.get()) != 8 || gdk_pixbuf_get_n_channels(pb.get()) < 3) return std::nullopt;

  // The same pixels are written twice: packed RGB for the JPEG encoder, and Cairo's own format for
  // drawing.
  PixbufPtr rgb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  // Cairo returns an error surface rather than null when creation fails, so the status is what
  // tells, and destroying it is still right.
  if (!rgb || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  const bool alpha = gdk_pixbuf_get_has_alpha(pb.get());
  const int channels = gdk_pixbuf_get_n_channels(pb.get());
  const int src_stride = gdk_pixbuf_get_rowstride(pb.get());
  const guchar* src = gdk_pixbuf_read_pixels(pb.get());
  const int rgb_stride = gdk_pixbuf_get_rowstride(rgb.get());
  guchar* out = gdk_pixbuf_get_pixels(rgb.get());
  // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards;
  // otherwise it may go on with stale contents.
  cairo_surface_flush(surface);
  unsigned char* img = cairo_image_surface_get_data(surface);
  const int img_stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    const guchar* s = src + static_cast<std::ptrdiff_t>(y) * src_stride;
    guchar* o = out + static_cast<std::ptrdiff_t>(y) * rgb_stride;
    // Cairo keeps an RGB24 pixel as one 32-bit word in the machine's byte order, so it is stored
    // as a word and not byte by byte.
    auto* d = reinterpret_cast<std::uint32_t*>(img + static_cast<std::ptrdiff_t>(y) * img_stride);
    for (int x = 0; x < w; ++x, s += channels, o += 3) {
      unsigned r = s[0], g = s[1], b = s[2];
      if (alpha) {
        const unsigned a = s[3];
        // Blends with white, and the 127 rounds to the nearest value. Red 100 at alpha 128 gives
        // (12800 + 32385 + 127) / 255 = 177; alpha 0 gives 255, plain white.
        r = (r * a + 255 * (255 - a) + 127) / 255;
        g = (g * a + 255 * (255 - a) + 127) / 255;
        b = (b * a + 255 * (255 - a) + 127) / 255;
      }
      o[0] = static_cast<guchar>(r);
      o[1] = static_cast<guchar>(g);
      o[2] = static_cast<guchar>(b);
      d[x] = (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);

  // The PDF then carries the JPEG itself instead of raw pixels.
  gchar* jpeg = nullptr;
  gsize jpeg_len = 0;
  GError* err = nullptr;
  // On success the surface takes over the buffer and frees it with g_free. If encoding fails, the
  // picture is still returned and the PDF gets its raw pixels.
  if (gdk_pixbuf_save_to_buffer(rgb.get(), &jpeg, &jpeg_len, "jpeg", &err, "quality", "82", nullptr)) {
    cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, reinterpret_cast<unsigned char*>(jpeg), jpeg_len, g_free,
                                jpeg);
  }
  g_clear_error(&err);
  return Picture(surface, w, h);
}

// ---- pages ----

constexpr double kPageW = 595.276, kPageH = 841.89;  // A4 in points
constexpr double kMargin = 32;
constexpr double kContentW = kPageW - 2 * kMargin;
// Content ends 44 points above the page's edge; the footer is drawn at 30 points above it, so the
// two do not meet.
constexpr double kBottom = kPageH - 44;
constexpr double kPad = 3;
constexpr double kBodySize = 8.5;

// layout() reads everything here except grey, which a caller passes on to show() itself.
struct Style {
  double size = kBodySize;
  bool bold = false;
  PangoAlignment align = PANGO_ALIGN_RIGHT;
  double grey = 0.1;
  int max_lines = 0;  // 0: as many as the text needs
};

// The shares of one table should add up to 1, or the columns stop short of the left margin or run
// past it.
struct Column {
  std::string title;
  double share;  // of the content width
  PangoAlignment align = PANGO_ALIGN_RIGHT;
};

// The pictures are borrowed: they belong to render_report_pdf and must live until the row is
// drawn. They are placed above the text.
struct Cell {
  std::string text;
  std::vector<const Picture*> pictures;
  bool bold = false;
  bool span = false;  // the row's only cell, across every column
};
using Row = std::vector<Cell>;

// Thumbnails are fitted into a square two points smaller than this, which leaves a gap around
// them.
constexpr double kThumb = 26;
constexpr std::size_t kThumbsPerRow = 3;

// Keeps a reference to the report and gives Cairo the address of out_, so it can be neither copied
// nor moved, and the report must outlive it.
class PdfWriter {
 public:
  explicit PdfWriter(const ReportDocument& doc) : doc_(doc) {
    // Cairo passes the PDF's bytes to write(), which appends them to out_ as they are produced.
    surface_ = cairo_pdf_surface_create_for_stream(&PdfWriter::write, &out_, kPageW, kPageH);
    cr_ = cairo_create(surface_);
    pango_ = pango_font_map_create_context(font_map());
    // Makes right-to-left the direction of every layout made from this context, also where a text
    // begins with Latin letters.
    pango_context_set_base_dir(pango_, PANGO_DIRECTION_RTL);
    // Points are the page's units: whole-point glyph positions would space letters unevenly.
    pango_context_set_round_glyph_positions(pango_, FALSE);
    // Hinting fits glyphs to screen pixels; a PDF has none, so metrics and outlines are left
    // unrounded.
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango_, fo);
    cairo_font_options_destroy(fo);
    // At 72 dots an inch one font point equals one page unit. Pango's usual 96 would print the
    // text a third larger than the sizes given here.
    pango_cairo_context_set_resolution(pango_, 72);
    pango_cairo_update_context(cr_, pango_);
    const std::string title =
        std::string(kReportTitle) + " — " + printable_text(doc.project_name) + " — " + jalali_from_iso(doc.report_date);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
  }
  ~PdfWriter() {
    // Without finish(), destroying the surface still writes to out_. That works because members
    // are destroyed after this body has run.
    g_object_unref(pango_);
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  PdfWriter(const PdfWriter&) = delete;
  PdfWriter& operator=(const PdfWriter&) = delete;

  // To be called once: it emits the last page, and finishing the surface writes the rest of the
  // PDF. The status is read after that, so an error from any earlier drawing call surfaces here
  // too.
  std::string finish() {
    cairo_show_page(cr_);
    cairo_surface_finish(surface_);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error(std::string("PDF: ") + cairo_status_to_string(cairo_surface_status(surface_)));
    return std::move(out_);
  }

  void new_page() {
    // The first call has no page to emit; without the test the PDF would open with a blank one.
    if (page_ > 0) cairo_show_page(cr_);
    ++page_;
    draw_page_header();
    draw_footer();
  }

  void section_title(const std::string& text) {
    Style st;
    st.size = 10.5;
    st.bold = true;
    LayoutPtr l = layout(text, kContentW, st);
    const double h = height(l.get());
    // A title never ends a page on its own.
    if (y_ + h + 40 > kBottom) new_page();
    y_ += 4;
    show(l.get(), kMargin, y_);
    y_ += h + 3;
  }

  // A paragraph is moved whole to the next page and never split, so it suits short texts.
  void paragraph(const std::string& text, const Style& st = {}) {
    LayoutPtr l = layout(text, kContentW, st);
    const double h = height(l.get());
    if (y_ + h > kBottom) new_page();
    show(l.get(), kMargin, y_);
    y_ += h + 2;
  }

  void gap(double h) { y_ += h; }

  // Rows break across pages with the column titles repeated; a row taller than a page is
  // cut between its lines of text.
  void table(const std::vector<Column>& cols, const std::vector<Row>& rows, bool with_header = true) {
    std::vector<double> xs, ws;  // left edge and width of each column, right to left
    // Columns are laid from the right edge. The first column of the works table, with share 0.26,
    // is 138.1 wide and spans x 425.1 to 563.3; the next one ends where it begins.
    double right = kMargin + kContentW;
    for (const auto& c : cols) {
      const double w = c.share * kContentW;
      xs.push_back(right - w);
      ws.push_back(w);
      right -= w;
    }
    // Also handed to draw_row, which calls it after a page break. For a table without titles it
    // draws nothing but is still passed, because draw_row breaks pages only when it has a
    // callback.
    auto header_row = [&] {
      if (!with_header) return;
      Row r;
      for (const auto& c : cols) r.push_back({c.title, {}, true, false});
      Style st;
      st.bold = true;
      st.align = PANGO_ALIGN_CENTER;
      // Drawn without a callback, so a title row cannot start a page break that would draw the
      // titles again.
      draw_row(prepare(r, cols, xs, ws, &st), 0.92);
    };
    if (y_ + 44 > kBottom) new_page();
    header_row();
    for (const auto& r : rows) {
      auto cells = prepare(r, cols, xs, ws, nullptr);
      double content = 0;
      for (const auto& c : cells) content = std::max(content, c.height);
      const double need = content + 2 * kPad;
      const double room = kBottom - y_;
      const double fresh = kBottom - top_ - (with_header ? 24 : 0);
      // A row that does not fit moves to a new page if it would fit there whole, or if under 40
      // points are left here. With 100 points left, a row of 300 moves, while one of 900 starts
      // here and is cut.
      if (need > room && (need <= fresh || room < 40)) {
        new_page();
        header_row();
      }
      draw_row(std::move(cells), -1, &header_row);
    }
  }

  // Photos four a page (two by two), each with its description, stage and time.
  void photo_pages(const std::vector<std::pair<const ReportPhoto*, const Picture*>>& photos) {
    constexpr std::size_t kPerPage = 4;
    constexpr double kGap = 10, kCaption = 46;
    // No photos means no page at all, since pages are opened inside the loop.
    for (std::size_t i = 0; i < photos.size(); ++i) {
      if (i % kPerPage == 0) {
        new_page();
        section_title("تصاویر گزارش");
      }
      const std::size_t slot = i % kPerPage;
      const double slot_w = (kContentW - kGap) / 2;
      // y_ stays put while a page's four slots are drawn, so each gets the same height from the
      // space under the title.
      const double slot_h = (kBottom - y_ - kGap) / 2;
      // First slot at the top right, as a right-to-left page reads.
      const double x = kMargin + kContentW - slot_w - static_cast<double>(slot % 2) * (slot_w + kGap);
      // Integer division gives rows 0, 0, 1, 1 for the four slots. Slots 0 and 1 fill the upper
      // row from right to left, 2 and 3 the lower one.
      const double y = y_ + static_cast<double>(slot / 2) * (slot_h + kGap);
      const Picture& pic = *photos[i].second;
      const ReportPhoto& p = *photos[i].first;

      // The lower part of the slot is kept for the caption: two lines of description and two of
      // details at most, cut with an ellipsis.
      const double img_h = slot_h - kCaption;
      cairo_set_source_rgb(cr_, 0.55, 0.55, 0.55);
      cairo_set_line_width(cr_, 0.5);
      cairo_rectangle(cr_, x, y, slot_w, slot_h);
      cairo_stroke(cr_);
      draw_picture(pic, x + 4, y + 4, slot_w - 8, img_h - 8);

      Style desc;
      desc.bold = true;
      desc.max_lines = 2;
      const std::string d = p.description.empty() ? std::string(kNone) : p.description;
      LayoutPtr l1 = layout(d, slot_w - 2 * kPad, desc);
      show(l1.get(), x + kPad, y + img_h);
      std::string meta;
      if (!p.stage.empty()) meta = "مرحله: " + p.stage + " · ";
      meta += "تاریخ: " + photo_date(p.taken_at);
      Style ms;
      ms.size = 8;
      ms.grey = 0.35;
      ms.max_lines = 2;
      LayoutPtr l2 = layout(meta, slot_w - 2 * kPad, ms);
      show(l2.get(), x + kPad, y + img_h + height(l1.get()) + 1, ms.grey);
      // Marks the page as full after its last photo, so anything drawn next would open a new page.
      if (slot == kPerPage - 1 || i + 1 == photos.size()) y_ = kBottom;
    }
  }

 private:
  // A cell measured once and then drawn in one or more slices. draw_row tracks how much has been
  // drawn; nothing in here changes between pages.
  struct Prepared {
    LayoutPtr text;
    std::vector<const Picture*> pictures;
    double pictures_h = 0;
    double height = 0;
    std::vector<double> cuts;  // where the content may be cut, ascending; the last is height
    double x = 0, w = 0;
  };

  // closure is the address of out_. Cairo calls this while pages are emitted and again when the
  // surface is finished.
  static cairo_status_t write(void* closure, const unsigned char* data, unsigned int len) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), len);
    return CAIRO_STATUS_SUCCESS;
  }

  // Every number on the page is printed in Persian digits, typed ones too.
  LayoutPtr layout(const std::string& raw, double width, const Style& st, std::size_t bold_prefix = 0) {
    const std::string text = to_persian_digits(printable_text(raw));
    LayoutPtr l(pango_layout_new(pango_));
    // With automatic direction, a text starting with a Latin word would be set left to right; this
    // keeps the context's direction.
    pango_layout_set_auto_dir(l.get(), FALSE);
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, kFamily);
    pango_font_description_set_size(fd, static_cast<gint>(st.size * PANGO_SCALE));
    pango_font_description_set_weight(fd, st.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(l.get(), fd);
    pango_font_description_free(fd);
    // Pango reads a negative width as "do not wrap", so the width is held at one point or more.
    pango_layout_set_width(l.get(), static_cast<int>(std::max(1.0, width) * PANGO_SCALE));
    pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(l.get(), st.align);
    if (st.max_lines > 0) {
      // A negative height is a number of lines, not a distance: -2 allows two lines before the
      // ellipsis.
      pango_layout_set_height(l.get(), -st.max_lines);
      pango_layout_set_ellipsize(l.get(), PANGO_ELLIPSIZE_END);
    }
    pango_layout_set_text(l.get(), text.data(), static_cast<int>(text.size()));
    PangoAttrList* attrs = pango_attr_list_new();
    // A hair of overlap between letters: the PDF rounds glyph widths to 1/1000 em, and the
    // hairline gaps that leaves inside joined words read as word breaks when the text is
    // copied or extracted.
    pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(-40));
    // The prefix is counted in UTF-8 bytes, as Pango indexes attributes. Callers measure it on the
    // raw text, so it must be a part whose length the digit conversion leaves alone, such as a
    // plain label.
    if (bold_prefix > 0) {
      PangoAttribute* a = pango_attr_weight_new(PANGO_WEIGHT_BOLD);
      a->start_index = 0;
      a->end_index = static_cast<guint>(bold_prefix);
      pango_attr_list_insert(attrs, a);
    }
    pango_layout_set_attributes(l.get(), attrs);
    pango_attr_list_unref(attrs);
    return l;
  }

  // The logical height, line spacing included, converted from Pango's units to points.
  static double height(PangoLayout* l) {
    int w = 0, h = 0;
    pango_layout_get_size(l, &w, &h);
    return static_cast<double>(h) / PANGO_SCALE;
  }

  void show(PangoLayout* l, double x, double y, double grey = 0.1) {
    cairo_set_source_rgb(cr_, grey, grey, grey);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, l);
  }

  void draw_picture(const Picture& p, double x, double y, double w, double h) {
    if (w <= 0 || h <= 0) return;
    // The smaller ratio keeps the proportions and the whole picture in view. 1200 by 900 in a
    // 24-point square scales by 0.02 to 24 by 18, with 3 points free above and below.
    const double s = std::min(w / p.width, h / p.height);
    const double dw = p.width * s, dh = p.height * s;
    cairo_save(cr_);
    cairo_translate(cr_, x + (w - dw) / 2, y + (h - dh) / 2);
    cairo_scale(cr_, s, s);
    cairo_set_source_surface(cr_, p.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }

  // Measures the cells of a row without drawing, so that table() can decide on a page break first.
  // A non-null header style replaces the cells' own.
  std::vector<Prepared> prepare(const Row& r, const std::vector<Column>& cols, const std::vector<double>& xs,
                                const std::vector<double>& ws, const Style* header) {
    std::vector<Prepared> out;
    // A spanning cell stands alone in its row. Otherwise cells beyond the columns are dropped,
    // which keeps the indexes into xs, ws and cols in range.
    const std::size_t n = r.size() == 1 && r[0].span ? 1 : std::min(r.size(), cols.size());
    for (std::size_t i = 0; i < n; ++i) {
      const Cell& c = r[i];
      Prepared p;
      if (r[i].span) {
        p.x = kMargin;
        p.w = kContentW;
      } else {
        p.x = xs[i];
        p.w = ws[i];
      }
      Style st = header ? *header : Style{};
      if (!header) {
        st.bold = c.bold;
        st.align = r[i].span ? PANGO_ALIGN_CENTER : cols[i].align;
      }
      if (!c.pictures.empty()) {
        // The count is capped at three before it is divided, so a cell with pictures has one
        // strip, 26 + 2 = 28 points high.
        const std::size_t lines = (std::min(c.pictures.size(), kThumbsPerRow) + kThumbsPerRow - 1) / kThumbsPerRow;
        p.pictures.assign(c.pictures.begin(),
                          c.pictures.begin() + static_cast<std::ptrdiff_t>(std::min(c.pictures.size(), kThumbsPerRow)));
        p.pictures_h = static_cast<double>(lines) * kThumb + 2;
        // The first place to cut is below the strip, so a page break does not run through the
        // thumbnails.
        p.cuts.push_back(p.pictures_h);
      }
      const std::string& text = c.text;
      if (!text.empty()) {
        p.text = layout(text, p.w - 2 * kPad, st);
        PangoLayoutIter* it = pango_layout_get_iter(p.text.get());
        do {
          int y0 = 0, y1 = 0;
          pango_layout_iter_get_line_yrange(it, &y0, &y1);
          // Each line's lower edge is a possible cut, measured from the cell's top with the strip
          // included.
          p.cuts.push_back(p.pictures_h + static_cast<double>(y1) / PANGO_SCALE);
        } while (pango_layout_iter_next_line(it));
        pango_layout_iter_free(it);
        p.height = p.pictures_h + height(p.text.get());
        // The last cut must reach the full height, or rounding could leave a sliver that no slice
        // would cover.
        p.cuts.back() = std::max(p.cuts.back(), p.height);
      } else {
        p.height = p.pictures_h;
      }
      out.push_back(std::move(p));
    }
    return out;
  }

  // Draws a row, on as many pages as it needs; fill < 0 draws no background.
  template <typename F = void (*)()>
  void draw_row(std::vector<Prepared> cells, double fill, F* on_new_page = nullptr) {
    // How much of each cell is already drawn. Cells advance separately, since their lines need not
    // end at the same heights.
    std::vector<double> offset(cells.size(), 0);
    bool fresh = false;
    while (true) {
      const double room = kBottom - y_ - 2 * kPad;
      std::vector<double> take(cells.size(), 0);
      bool any = false, done = true;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        const double rest = cells[i].height - offset[i];
        if (rest <= 0) continue;
        if (rest <= room) {
          take[i] = rest;
        } else {
          // The cuts ascend, so the last one that fits wins. With cuts at 12, 24 and 36, 12 drawn
          // and 20 points of room, 24 is taken and the slice is 12 high.
          for (double c : cells[i].cuts)
            if (c > offset[i] + 0.01 && c - offset[i] <= room) take[i] = c - offset[i];
          // A single line taller than a page: cut it where the page ends.
          if (take[i] == 0 && fresh) take[i] = std::max(room, 1.0);
          done = false;
        }
        if (take[i] > 0) any = true;
        if (rest - take[i] > 0.01) done = false;
      }
      // When no cell can place even one line, the row goes to the next page instead of leaving an
      // empty box here. fresh then allows a cut inside a line, which guarantees progress.
      if (!any && !done && on_new_page) {
        new_page();
        (*on_new_page)();
        fresh = true;
        continue;
      }
      // The tallest slice sets the height for all cells, so their borders line up; a finished cell
      // is drawn as an empty box.
      double slice = 0;
      for (double t : take) slice = std::max(slice, t);
      const double h = slice + 2 * kPad;
      for (std::size_t i = 0; i < cells.size(); ++i) draw_cell(cells[i], offset[i], take[i], h, fill);
      y_ += h;
      for (std::size_t i = 0; i < cells.size(); ++i) offset[i] += take[i];
      // Without a callback the row gets a single pass on the current page.
      if (done || !on_new_page) break;
      new_page();
      (*on_new_page)();
      fresh = true;
    }
  }

  void draw_cell(const Prepared& c, double offset, double take, double h, double fill) {
    if (fill >= 0) {
      cairo_set_source_rgb(cr_, fill, fill, fill);
      cairo_rectangle(cr_, c.x, y_, c.w, h);
      cairo_fill(cr_);
    }
    cairo_set_source_rgb(cr_, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr_, 0.5);
    cairo_rectangle(cr_, c.x, y_, c.w, h);
    cairo_stroke(cr_);
    if (take <= 0) return;
    cairo_save(cr_);
    // The whole text is drawn each time, shifted up by what earlier pages showed, and this clip
    // lets through the current slice alone. Half a point of slack on each side spares the edges of
    // letters.
    cairo_rectangle(cr_, c.x, y_ + kPad - 0.5, c.w, take + 1);
    cairo_clip(cr_);
    const double top = y_ + kPad - offset;
    if (!c.pictures.empty() && offset < c.pictures_h) {
      // Three thumbnails take 3 * 28 - 2 = 82 points. The strip is centred in the cell and filled
      // from the right.
      const double strip = static_cast<double>(c.pictures.size()) * (kThumb + 2) - 2;
      double right = c.x + (c.w + strip) / 2;
      for (const Picture* p : c.pictures) {
        draw_picture(*p, right - kThumb, top + 1, kThumb - 2, kThumb - 2);
        right -= kThumb + 2;
      }
    }
    if (c.text) show(c.text.get(), c.x + kPad, top + c.pictures_h);
    cairo_restore(cr_);
  }

  void draw_page_header() {
    // The header starts from the margin whatever the cursor was, which is how a new page resets
    // it.
    y_ = kMargin;
    Style title;
    title.size = 15;
    title.bold = true;
    LayoutPtr t = layout(std::string(kReportTitle), kContentW, title);
    Style left;
    left.size = 10;
    left.align = PANGO_ALIGN_LEFT;
    const std::string date = "تاریخ: " + jalali_from_iso(doc_.report_date);
    LayoutPtr d = layout(date, kContentW, left, std::string("تاریخ:").size());
    show(t.get(), kMargin, y_);
    // Title and date are two layouts over the full width, one aligned right and one left, so they
    // share a line.
    show(d.get(), kMargin, y_ + 4);
    y_ += height(t.get()) + 1;

    Style name;
    name.size = 11;
    name.bold = true;
    const std::string& project = doc_.project_name;
    LayoutPtr n = layout(project.empty() ? std::string(kNone) : project, kContentW * 0.7, name);
    show(n.get(), kMargin + kContentW * 0.3, y_);
    double line = height(n.get());
    const auto status = status_label(doc_.status);
    if (!status.empty()) {
      const std::string s = "وضعیت: " + std::string(status);
      LayoutPtr sl = layout(s, kContentW * 0.3, left, std::string("وضعیت:").size());
      show(sl.get(), kMargin, y_);
      // The taller of the two decides where the next line starts, as a long project name may wrap
      // in its 70 percent of the width.
      line = std::max(line, height(sl.get()));
    }
    y_ += line + 4;

    // The project's fixed header, two fields a line.
    const auto fields = header_fields(doc_);
    const double half = kContentW / 2;
    for (std::size_t row = 0; row < 2; ++row) {
      double h = 0;
      std::array<LayoutPtr, 2> ls;
      for (std::size_t col = 0; col < 2; ++col) {
        // Fields 0 and 1 make the first line, 2 and 3 the second; column 0 is the right-hand one.
        const auto& f = fields[row * 2 + col];
        const std::string value = f.value.empty() ? std::string(kNone) : f.value;
        const std::string text = std::string(f.label) + ": " + value;
        // The added byte makes the colon bold together with the label.
        ls[col] = layout(text, half - 2 * kPad, Style{}, f.label.size() + 1);
        // Both boxes of a line take the height of the taller one, so they are measured before
        // either is drawn.
        h = std::max(h, height(ls[col].get()));
      }
      for (std::size_t col = 0; col < 2; ++col) {
        const double x = kMargin + kContentW - static_cast<double>(col + 1) * half;
        cairo_set_source_rgb(cr_, 0.96, 0.96, 0.96);
        cairo_rectangle(cr_, x, y_, half, h + 2 * kPad);
        cairo_fill_preserve(cr_);
        cairo_set_source_rgb(cr_, 0.55, 0.55, 0.55);
        cairo_set_line_width(cr_, 0.5);
        cairo_stroke(cr_);
        show(ls[col].get(), x + kPad, y_ + kPad);
      }
      y_ += h + 2 * kPad;
    }
    y_ += 8;
    // Recorded after drawing because the header's height depends on its texts; table() uses it to
    // work out how much an empty page holds.
    top_ = y_;
  }

  // Placed from the page's lower edge and leaves y_ alone, so it can be drawn before the content.
  void draw_footer() {
    Style st;
    st.size = 8;
    st.align = PANGO_ALIGN_CENTER;
    st.grey = 0.4;
    LayoutPtr l = layout("صفحهٔ " + to_persian_digits(std::to_string(page_)), kContentW, st);
    show(l.get(), kMargin, kPageH - 30, st.grey);
  }

  const ReportDocument& doc_;
  std::string out_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  PangoContext* pango_ = nullptr;
  int page_ = 0;
  double y_ = kMargin;
  double top_ = kMargin;  // where a page's content begins, below its header
};

Cell text(std::string s, bool bold = false) { return Cell{std::move(s), {}, bold, false}; }
Cell number(double v, bool bold = false) { return text(persian_number(v), bold); }
Cell none_row() { return Cell{std::string(kNone), {}, false, true}; }

}  // namespace

std::string render_report_pdf(const ReportDocument& doc) {
  // Decoded once: the works table shows them small, the photo pages large. Photos are
  // independent of each other, so a few threads share them.
  std::vector<std::optional<Picture>> pictures(doc.photos.size());
  {
    // hardware_concurrency may return 0 when it is unknown, hence the floor of 1. With no photos
    // the count is 0 and no thread is started.
    const std::size_t workers =
        std::min<std::size_t>({doc.photos.size(), std::max(1u, std::thread::hardware_concurrency()), 4});
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      // The atomic counter gives each index to one thread, which writes to that slot alone. The
      // vector already has its full size, so no lock is needed.
      for (std::size_t i = next++; i < doc.photos.size(); i = next++) pictures[i] = decode_photo(doc.photos[i].bytes);
    };
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread does a share of the work itself.
    for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    // The pictures may be read only after every thread has ended.
    for (auto& t : threads) t.join();
  }
  // Both collections hold pointers into pictures and doc.photos, so neither vector may change size
  // until the PDF is finished.
  std::map<std::string, std::vector<const Picture*>> by_line;
  std::vector<std::pair<const ReportPhoto*, const Picture*>> printable;
  for (std::size_t i = 0; i < doc.photos.size(); ++i) {
    // A photo that could not be decoded is left out of both the works table and the photo pages,
    // and the report is still made.
    if (!pictures[i]) continue;
    printable.emplace_back(&doc.photos[i], &*pictures[i]);
    if (!doc.photos[i].work_log_id.empty()) by_line[doc.photos[i].work_log_id].push_back(&*pictures[i]);
  }

  PdfWriter pdf(doc);
  pdf.new_page();

  // The day.
  {
    std::vector<Column> cols;
    Row values;
    for (const auto& f : day_fields(doc)) {
      cols.push_back({std::string(f.label), 1.0 / 3, PANGO_ALIGN_CENTER});
      values.push_back(text(f.value.empty() ? std::string(kNone) : f.value));
    }
    pdf.table(cols, {values});
  }

  pdf.section_title("ارقام روز");
  {
    const auto figures = figure_rows(doc.figures);
    // Five figures a table, each a fifth of the width; the ten figures make two tables.
    for (std::size_t start = 0; start < figures.size(); start += 5) {
      std::vector<Column> cols;
      Row values;
      for (std::size_t i = start; i < std::min(start + 5, figures.size()); ++i) {
        cols.push_back({std::string(figures[i].label), 0.2, PANGO_ALIGN_CENTER});
        values.push_back(number(figures[i].value, true));
      }
      pdf.table(cols, {values});
    }
    const auto& f = doc.figures;
    std::string line = "تکمیل: " + to_persian_digits(std::to_string(f.filled)) + " از " +
                       to_persian_digits(std::to_string(f.total)) + " بخش";
    if (!f.empty.empty()) {
      line += " — ثبت نشده: ";
      for (std::size_t i = 0; i < f.empty.size(); ++i) line += (i ? "، " : "") + section_label(f.empty[i]);
    }
    pdf.gap(3);
    pdf.paragraph(line);
  }

  pdf.section_title("جدول نیروی انسانی");
  {
    // Two halves side by side keep the first page for the day's works.
    const auto roles = manpower(doc.attendance);
    // Rounded up so that the right half takes the odd one: 13 roles make 7 rows, the last with its
    // left half blank.
    const std::size_t half = (roles.size() + 1) / 2;
    std::vector<Row> rows;
    int total = 0;
    for (const auto& r : roles) total += r.present;
    for (std::size_t i = 0; i < half; ++i) {
      Row row{text(roles[i].role), number(roles[i].present)};
      if (i + half < roles.size()) {
        row.push_back(text(roles[i + half].role));
        row.push_back(number(roles[i + half].present));
      } else {
        row.push_back(text(""));
        row.push_back(text(""));
      }
      rows.push_back(std::move(row));
    }
    // The total comes from all the roles, so it covers both halves although it stands under the
    // right one.
    rows.push_back({text("جمع", true), number(total, true), text(""), text("")});
    pdf.table({{"عنوان شغلی", 0.34, PANGO_ALIGN_RIGHT},
               {"نفرات حاضر", 0.16, PANGO_ALIGN_CENTER},
               {"عنوان شغلی", 0.34, PANGO_ALIGN_RIGHT},
               {"نفرات حاضر", 0.16, PANGO_ALIGN_CENTER}},
              rows);
  }

  pdf.section_title("خلاصه عملیات روزانه");
  {
    std::vector<Row> rows;
    for (const auto& w : doc.works) {
      Cell photos;
      if (auto it = by_line.find(w.id); !w.id.empty() && it != by_line.end()) {
        photos.pictures = it->second;
        // The text gives the number of printable photos of this line, while the cell shows three
        // thumbnails at most.
        photos.text = to_persian_digits(std::to_string(it->second.size())) + " تصویر";
      } else {
        photos.text = std::string(kNone);
      }
      rows.push_back({text(w.location.empty() ? std::string(kNone) : w.location), text(w.description), photos});
    }
    // A table without rows gets one dash across its whole width, so the section is visibly empty
    // and not missing.
    if (rows.empty()) rows.push_back({none_row()});
    // The location is the right-hand column.
    pdf.table({{"محل اجرا", 0.26, PANGO_ALIGN_RIGHT},
               {"شرح عملیات", 0.54, PANGO_ALIGN_RIGHT},
               {"تصاویر", 0.2, PANGO_ALIGN_CENTER}},
              rows);
  }

  pdf.section_title("ورود و خروج مصالح");
  {
    std::vector<Row> rows;
    int n = 0;
    for (const auto& m : doc.movements)
      rows.push_back({number(++n), text(std::string(direction_label(m.direction))), text(m.item_name),
                      number(m.quantity), text(m.unit.empty() ? std::string(kNone) : m.unit),
                      text(m.note.empty() ? std::string(kNone) : m.note)});
    if (rows.empty()) rows.push_back({none_row()});
    pdf.table({{"ردیف", 0.07, PANGO_ALIGN_CENTER},
               {"نوع", 0.09, PANGO_ALIGN_CENTER},
               {"کالا", 0.27, PANGO_ALIGN_RIGHT},
               {"مقدار", 0.11, PANGO_ALIGN_CENTER},
               {"واحد", 0.1, PANGO_ALIGN_CENTER},
               {"توضیح / محل مصرف", 0.36, PANGO_ALIGN_RIGHT}},
              rows);
  }

  // The three lists open the next page.
  pdf.new_page();
  bool first = true;
  for (const auto& list : list_sections(doc)) {
    if (!first) pdf.gap(4);
    first = false;
    pdf.section_title(std::string(list.title));
    std::vector<Row> rows;
    int n = 0;
    for (const auto& item : *list.items) rows.push_back({number(++n), text(item)});
    if (rows.empty()) rows.push_back({none_row()});
    pdf.table({{"ردیف", 0.08, PANGO_ALIGN_CENTER}, {"شرح", 0.92, PANGO_ALIGN_RIGHT}}, rows);
  }

  // Comes after the lists because each group of photos starts its own page.
  pdf.photo_pages(printable);
  return pdf.finish();
}

}  // namespace sv::sitelog
