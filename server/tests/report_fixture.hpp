/*
 * Supplies a filled ReportDocument, encoders that make its photos in memory, and a reader for the
 * rendered PDF. A test takes sample_report, changes it as needed, renders it and hands the bytes
 * to PdfFile. PdfFile writes them to a folder of its own and runs poppler's commands on that path
 * through run, so its answers are what a separate program finds in the file.
 */
#pragma once
// A small day's report for the export tests, images made on the spot, and the command-line
// readers (poppler's) the tests check the PDF with.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "sitelog/report_document.hpp"
#include "support/app_fixture.hpp"

namespace sv::reporttest {

using sitelog::ReportDocument;

// A w×h image of one colour with a dark band on its left, encoded as "jpeg" or "png".
inline std::string encode_image(int w, int h, const char* type, std::uint32_t rgb, bool alpha = false) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  // The fill colour is packed as RGBA, so the RGB value moves up one byte: 0x3366CC becomes
  // 0x3366CCFF, or 0x3366CC80 when half transparent.
  gdk_pixbuf_fill(pb, (rgb << 8) | (alpha ? 0x80 : 0xFF));
  // Rows may be padded, so a row starts at y * stride and not at y * w * n. There are 3 channels
  // without alpha and 4 with it.
  const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  // The band covers the first w / 8 columns, 200 of 1600, and makes left and right
  // distinguishable. An image narrower than 8 pixels has no band. Alpha is left as filled.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 8; ++x) {
      guchar* p = px + y * stride + x * n;
      p[0] = p[1] = p[2] = 20;
    }
  gchar* buf = nullptr;
  gsize len = 0;
  const bool ok = gdk_pixbuf_save_to_buffer(pb, &buf, &len, type, nullptr, nullptr);
  // The pixbuf is released before the check, so the throw below does not leak it.
  g_object_unref(pb);
  if (!ok) throw std::runtime_error(std::string("cannot encode ") + type);
  // Copied with its length, because encoded bytes contain zeros.
  std::string out(buf, len);
  g_free(buf);
  return out;
}

// The JPEG with an EXIF orientation tag (6: the camera was turned a quarter clockwise).
inline std::string with_orientation(const std::string& jpeg, int orientation) {
  // Big-endian TIFF header, one IFD entry: tag 0x0112, type SHORT, count 1, the value; no next IFD.
  const std::string tiff = std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) +
                           static_cast<char>(orientation) + std::string(6, '\0');
  // The explicit length keeps both zero bytes; without it the string would end after "Exif".
  const std::string app1 = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment length counts its own two bytes but not the marker. The payload is 6 + 26 = 32
  // bytes, so the length is 34, written high byte first as 00 22.
  const std::size_t len = app1.size() + 2;
  // The segment goes directly after the two-byte start marker, ahead of everything the encoder
  // wrote.
  return jpeg.substr(0, 2) + "\xFF\xE1" + static_cast<char>(len >> 8) + static_cast<char>(len & 0xFF) + app1 +
         jpeg.substr(2);
}

inline std::string encode_webp(int w, int h, std::uint32_t rgb) {
  // Widened before multiplying so the product is not computed as int. Rows are packed without
  // padding, which is why the stride passed below is w * 3.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < px.size(); i += 3) {
    px[i] = static_cast<std::uint8_t>(rgb >> 16);
    px[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
    px[i + 2] = static_cast<std::uint8_t>(rgb);
  }
  std::uint8_t* out = nullptr;
  const std::size_t len = WebPEncodeRGB(px.data(), w, h, w * 3, 80, &out);
  std::string s(reinterpret_cast<const char*>(out), len);
  WebPFree(out);
  return s;
}

// Typed texts carry ASCII digits on purpose: the PDF prints every digit in Persian.
inline ReportDocument sample_report() {
  // The figures at the end are typed in and not computed from the lists, so a change to
  // attendance, movements or photos has to be carried over to them by hand. The tests also rely on
  // the exact texts and counts.
  ReportDocument d;
  d.project_name = "برج مسکونی آفتاب";
  d.report_date = "2024-08-02";
  d.status = "draft";
  d.client_name = "شرکت عمران پارس";
  d.manager_name = "مهندس رضایی";
  d.contract_no = "ق-1403/27";
  d.work_hours = "7:30 صبح الی 17 عصر";
  d.weather = "آفتابی";
  d.temperature = "حداکثر 31 حداقل 19 درجه";
  d.site_status = "فعال";
  d.next_day = {"بتن‌ریزی سقف طبقه سوم", "تحویل میلگرد نمره هجده"};
  d.decisions = {"افزایش نیروی آرماتوربند از شنبه"};
  d.visits = {"بازدید مهندس ناظر شهرداری"};
  // Four of the five are present, with 8 + 8.5 + 9 + 4 = 29.5 hours. The last one has no role,
  // which gives the role table a worker it cannot name.
  d.attendance = {
      {"علی رضایی", "پیمانکار سازه", "بنا درجه یک", true, 8, 2, "روز"},
      {"حسن کریمی", "پیمانکار سازه", "بنا درجه یک", true, 8.5, std::nullopt, "روز"},
      {"رضا محمدی", "", "کارگر ساده", false, std::nullopt, std::nullopt, ""},
      {"مهدی احمدی", "تاسیسات نوین", "جوشکار", true, 9, 1, "شب"},
      {"یوسف نوری", "", "", true, 4, std::nullopt, ""},
  };
  d.works = {
      {"w1", "طبقه سوم محور شرقی", "آرماتوربندی سقف و بستن فاصله‌نگهدارها"},
      {"w2", "", "تمیزکاری کارگاه"},
  };
  d.movements = {
      {"in", "سیمان تیپ دو", "کیسه", 120, "انبار مرکزی"},
      {"out", "میلگرد", "تن", 2.5, "سقف طبقه سوم"},
  };
  // The photo belongs to the first work through the id "w1", and its 1600×1000 size is large
  // enough to be scaled down.
  d.photos = {
      {"p1", "نمای شمالی ساختمان", "اسکلت", "2024-08-02T12:00:00.000Z", "w1", "image/jpeg",
       encode_image(1600, 1000, "jpeg", 0x3366CC)},
  };
  d.figures.filled = 4;
  d.figures.total = 6;
  d.figures.empty = {"checklists", "safety"};
  d.figures.present_count = 4;
  d.figures.total_hours = 29.5;
  d.figures.in_count = 1;
  d.figures.out_count = 1;
  d.figures.photo_count = 1;
  return d;
}

// The status stays -1 if the command could not be started.
struct CommandResult {
  int status = -1;
  std::string out;
};

// Reads until the command closes its output and only then calls pclose, which waits for it to end.
// The status is the raw wait status: 0 means success, but other values are not plain exit codes.
// Error output is captured only if cmd redirects it.
inline CommandResult run(const std::string& cmd) {
  CommandResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  r.status = pclose(p);
  return r;
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before another program opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Extracted text without the direction marks pdftotext puts around right-to-left runs.
inline std::string without_marks(std::string s) {
  // The marks are several bytes each in UTF-8 and the regex works on single bytes, so they are
  // listed as alternatives; a character class would match their bytes one by one and damage other
  // letters.
  static const std::regex marks("\u200E|\u200F|\u202A|\u202B|\u202C|\u202D|\u202E");
  return std::regex_replace(s, marks, "");
}

// A PDF written to a temporary folder and read back with poppler's tools.
class PdfFile {
 public:
  explicit PdfFile(const std::string& bytes) : path_(dir_.path() / "report.pdf") { write_file(path_, bytes); }

  // Pages count from 1 and 0 leaves that end open: text(2, 2) runs with -f 2 -l 2, text() reads
  // the whole file. The lone dash sends the text to standard output.
  std::string text(int first = 0, int last = 0, bool layout = true) const {
    std::string cmd = "pdftotext";
    if (layout) cmd += " -layout";
    if (first) cmd += " -f " + std::to_string(first);
    if (last) cmd += " -l " + std::to_string(last);
    const auto r = run(cmd + " '" + path_.string() + "' - 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return without_marks(r.out);
  }
  std::string page(int n) const { return text(n, n); }
  // Gives 0 when pdfinfo prints no page count, so a broken file fails the caller's comparison
  // instead of throwing.
  int pages() const {
    const auto r = run("pdfinfo '" + path_.string() + "' 2>&1");
    std::smatch m;
    if (!std::regex_search(r.out, m, std::regex(R"(Pages:\s+(\d+))"))) return 0;
    return std::stoi(m[1]);
  }
  // Some tools want arguments behind the file name, so args go before the path and after goes
  // behind it: "pdftotext", "-bbox", "-" becomes pdftotext -bbox 'path' -.
  std::string tool(const std::string& name, const std::string& args = "", const std::string& after = "") const {
    const auto r = run(name + " " + args + " '" + path_.string() + "' " + after + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  // Must stay declared before path_, which is initialised from it.
  apptest::TempDir dir_;
  std::filesystem::path path_;
};

}  // namespace sv::reporttest
