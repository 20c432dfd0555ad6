/*
 * Renders report documents to PDF and checks what poppler's tools read back: text, page count,
 * word positions, images and fonts. Most tests start from sample_report, alter it and wrap the
 * rendered bytes in a PdfFile. Extracted right-to-left text can differ from the source in order,
 * blanks and half-spaces, so the helpers first look for words on a common line or normalise the
 * text. The later tests cover layout across pages, damaged photos, the fonts folder, an empty
 * report, odd input and parallel rendering.
 */
#include "sitelog/report_pdf.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "report_fixture.hpp"
#include "sitelog/persian_text.hpp"

namespace sv::sitelog {
namespace {

using reporttest::PdfFile;
using reporttest::sample_report;

// Form feeds between pages are kept, so the text of a page can hold a line with nothing but a form
// feed on it.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Some line of the text holds every one of the parts.
bool some_line_has(const std::string& text, const std::vector<std::string>& parts) {
  // The order of the parts is not checked, because the columns of a right-to-left table may be
  // extracted in either order. The parts must share one line, which is what ties a label to its
  // value.
  for (const auto& line : lines_of(text)) {
    bool all = true;
    for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// Text without its blanks: pdftotext moves the blanks next to neutral characters (/, :)
// of a right-to-left line.
std::string squeezed(const std::string& text) {
  // Has to be applied to both the text and the words looked for. Only the ASCII space goes; its
  // byte never occurs inside a longer UTF-8 character.
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// The text layer has no character for a half-space (U+200C shapes the letters around it
// and prints nothing), so the words read back without it.
std::string printed(std::string text) {
  static const std::string kHalfSpace = "\u200C";
  // The search resumes at the place of the removal, where the following text has moved up, so two
  // half-spaces in a row both go.
  for (auto at = text.find(kHalfSpace); at != std::string::npos; at = text.find(kHalfSpace, at)) text.erase(at, kHalfSpace.size());
  return text;
}

// Counts matches that do not overlap. The word must not be empty, or the position would never
// advance.
int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

TEST(ReportPdf, PrintsTheDayJoinedAndInPersianDigits) {
  PdfFile pdf(render_report_pdf(sample_report()));
  const std::string all = pdf.text();
  for (const char* word : {"گزارش روزانه", "برج مسکونی آفتاب", "شرکت عمران پارس", "مهندس رضایی", "آفتابی",
                           "جدول نیروی انسانی", "طبقه سوم محور شرقی", "تمیزکاری کارگاه", "انبار مرکزی", "پیش‌نویس"})
    EXPECT_NE(all.find(printed(word)), std::string::npos) << word;
  EXPECT_NE(squeezed(all).find(squeezed("توضیح / محل مصرف")), std::string::npos);

  const std::string first = pdf.page(1);
  // The report date 2024-08-02 is printed in the Persian calendar as 1403/05/12.
  EXPECT_TRUE(some_line_has(first, {"تاریخ", "۱۴۰۳/۰۵/۱۲"}));
  // Table rows: the role with its count of present workers, the work with its place.
  EXPECT_TRUE(some_line_has(first, {"بنا درجه یک", "۲"}));
  // The role rows add up to the total: two masons, one welder and one worker without a role, who
  // is counted under "سایر", make 4. The absent labourer is not counted.
  EXPECT_TRUE(some_line_has(first, {"جوشکار", "۱"}));
  EXPECT_TRUE(some_line_has(first, {"سایر", "۱"}));
  EXPECT_TRUE(some_line_has(first, {"جمع", "۴"}));
  EXPECT_TRUE(some_line_has(first, {"طبقه سوم محور شرقی", "آرماتوربندی سقف"}));
  EXPECT_TRUE(some_line_has(first, {"سقف طبقه سوم", "۲.۵", "میلگرد"}));
  EXPECT_TRUE(some_line_has(first, {"۲۹.۵"}));  // total hours
  // Four of six sections are filled, and the two empty ones are named by their Persian titles and
  // not by the keys "checklists" and "safety".
  EXPECT_TRUE(some_line_has(first, {"تکمیل", "۴", "۶", printed("چک‌لیست"), "ایمنی"}));
  // Typed digits too are printed in Persian.
  EXPECT_NE(first.find("۱۴۰۳/۲۷"), std::string::npos);
  // Checked over all pages, and the sample has ASCII digits in its contract number, hours and
  // temperature, so one text field that skips the conversion fails this.
  EXPECT_FALSE(std::regex_search(all, std::regex("[0-9]"))) << all;
}

TEST(ReportPdf, ListsOpenTheSecondPage) {
  PdfFile pdf(render_report_pdf(sample_report()));
  // Each list text must be on page two and absent from page one, which shows that the lists start
  // a new page even though the sample leaves the first one short.
  const std::string first = pdf.page(1), second = pdf.page(2);
  for (const char* item : {"اهم فعالیت‌های روز آتی", "بتن‌ریزی سقف طبقه سوم", "تحویل میلگرد نمره هجده",
                           "افزایش نیروی آرماتوربند از شنبه", "بازدیدها و وقایع مهم", "بازدید مهندس ناظر شهرداری"}) {
    EXPECT_NE(second.find(printed(item)), std::string::npos) << item;
    EXPECT_EQ(first.find(printed(item)), std::string::npos) << item;
  }
  // Rows are numbered from one in the order given.
  EXPECT_TRUE(some_line_has(second, {"۱", printed("بتن‌ریزی سقف طبقه سوم")}));
  EXPECT_TRUE(some_line_has(second, {"۲", "تحویل میلگرد نمره هجده"}));
}

TEST(ReportPdf, EveryPageStartsWithTheHeader) {
  auto doc = sample_report();
  // Sixty more rows force the works table over a page end, and six more photos do the same for the
  // photo section.
  for (int i = 0; i < 60; ++i) doc.works.push_back({"x" + std::to_string(i), "محور غربی", "قالب بندی ستون ها"});
  for (int i = 0; i < 6; ++i)
    doc.photos.push_back({"q" + std::to_string(i), "تصویر اضافه", "", "2024-08-02T08:00:00Z", "", "image/png",
                          reporttest::encode_image(300, 200, "png", 0x22AA44)});
  PdfFile pdf(render_report_pdf(doc));
  const int pages = pdf.pages();
  // Works over two pages, the lists, two pages of photos.
  ASSERT_GE(pages, 5);
  for (int p = 1; p <= pages; ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    const auto lines = lines_of(pdf.page(p));
    // Blank lines and form feeds are dropped so that the four header lines have fixed places, 0 to
    // 3, and the page number is the last line.
    std::vector<std::string> filled;
    for (const auto& l : lines)
      if (l.find_first_not_of(" \f") != std::string::npos) filled.push_back(l);
    // Stops the test before the fixed indexes below could read past the end.
    ASSERT_GE(filled.size(), 4u);
    EXPECT_TRUE(some_line_has(filled[0], {"گزارش روزانه", "۱۴۰۳/۰۵/۱۲"}));
    EXPECT_NE(filled[1].find("برج مسکونی آفتاب"), std::string::npos);
    EXPECT_TRUE(some_line_has(filled[2], {"کارفرما", "شرکت عمران پارس", "مدیریت پروژه", "مهندس رضایی"}));
    EXPECT_TRUE(some_line_has(filled[3], {"شماره قرارداد", "ساعت کاری"}));
    EXPECT_TRUE(some_line_has(filled.back(), {"صفح", to_persian_digits(std::to_string(p))})) << filled.back();
  }
  // A table cut by a page repeats its column titles.
  EXPECT_TRUE(some_line_has(pdf.page(2), {"محل اجرا", "شرح عملیات"}));
  // Exactly 60: a row lost at a page end or printed again on the next page would change the count.
  EXPECT_EQ(count_of(pdf.text(), "قالب بندی ستون ها"), 60);
}

// Corners of one printed word in points, with y measured downwards from the top of the page.
struct Box {
  double x0, y0, x1, y1;
  std::string word;
};

// Reads the -bbox output line by line: a page tag opens a new list and the words after it go
// there, so index p holds page p + 1. A page without words keeps its empty list, which keeps the
// numbering right.
std::vector<std::vector<Box>> word_boxes(const PdfFile& pdf) {
  const std::string html = pdf.tool("pdftotext", "-bbox", "-");
  std::vector<std::vector<Box>> pages;
  std::istringstream in(html);
  // The raw string needs its own delimiter, because the pattern contains a closing bracket
  // followed by a quote, which would end a plain one.
  static const std::regex word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (std::string line; std::getline(in, line);) {
    if (line.find("<page ") != std::string::npos) pages.emplace_back();
    std::smatch m;
    // Words before the first page tag are ignored, as there is no list to put them in.
    if (!pages.empty() && std::regex_search(line, m, word))
      pages.back().push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
  }
  return pages;
}

TEST(ReportPdf, LongTextWrapsInsideItsCellAndGoesOnOverPages) {
  auto doc = sample_report();
  std::string longest;
  // Every seventh word is "lorem", starting with the first, so 700 words give 100 "lorem" and 600
  // "ipsum", with one "finis" to mark the end.
  for (int i = 0; i < 700; ++i) longest += i % 7 == 0 ? "lorem " : "ipsum ";
  longest += "finis";
  // Placed between the two sample works, so a row has to follow the one that runs over several
  // pages.
  doc.works.insert(doc.works.begin() + 1, {"long", "محور جنوبی", longest});
  doc.visits.push_back(std::string(400, 'w'));  // one word wider than the page
  PdfFile pdf(render_report_pdf(doc));
  const auto pages = word_boxes(pdf);
  ASSERT_GE(pages.size(), 4u);  // the long line needs more than one page of its own

  // An A4 page in points. These repeat the layout of the renderer and have to change with it; the
  // width between the margins is 595.276 - 64 = 531.276.
  constexpr double kPageW = 595.276, kPageH = 841.89, kMargin = 32, kContentW = kPageW - 2 * kMargin;
  // The description column, between the location (right) and the photos (left).
  const double desc_x0 = kMargin + 0.2 * kContentW, desc_x1 = kMargin + 0.74 * kContentW;
  int lorem = 0, ipsum = 0, finis = 0;
  for (std::size_t p = 0; p < pages.size(); ++p)
    for (const auto& b : pages[p]) {
      SCOPED_TRACE("page " + std::to_string(p + 1) + ": " + b.word);
      // Applies to every word on every page, including the pieces of the 400-letter one. The 1.5
      // points leave room for glyph boxes that reach slightly past the margin.
      EXPECT_GE(b.x0, kMargin - 1.5);
      EXPECT_LE(b.x1, kPageW - kMargin + 1.5);
      EXPECT_GE(b.y0, 0);
      EXPECT_LE(b.y1, kPageH - 10);
      if (b.word == "lorem" || b.word == "ipsum" || b.word == "finis") {
        EXPECT_GE(b.x0, desc_x0 - 1);
        EXPECT_LE(b.x1, desc_x1 + 1);
      }
      lorem += b.word == "lorem";
      ipsum += b.word == "ipsum";
      finis += b.word == "finis";
    }
  // Exact counts show that no word was dropped, doubled or split where a line or page breaks.
  EXPECT_EQ(lorem, 100);
  EXPECT_EQ(ipsum, 600);
  EXPECT_EQ(finis, 1);
  // The lines after the long one still print, and the lists still have their page.
  EXPECT_NE(pdf.text().find("تمیزکاری کارگاه"), std::string::npos);
  EXPECT_NE(pdf.text().find("بازدید مهندس ناظر شهرداری"), std::string::npos);
}

TEST(ReportPdf, PhotosAreDownscaledAndUnreadableOnesSkipped) {
  auto doc = sample_report();
  // This one is half transparent, yet must be embedded as JPEG like the others, a format without
  // transparency. At 500×800 it is also small enough to keep its size.
  doc.photos.push_back({"p2", "پی ستون", "فونداسیون", "2024-08-02T20:45:00.000Z", "w1", "image/png",
                        reporttest::encode_image(500, 800, "png", 0xCC6633, true)});
  doc.photos.push_back(
      {"p3", "بام", "", "2024-08-02T06:00:00.000Z", "", "image/webp", reporttest::encode_webp(1500, 1500, 0x22AA44)});
  doc.photos.push_back({"p4", "ستون چرخیده", "", "2024-08-02T06:00:00.000Z", "", "image/jpeg",
                        reporttest::with_orientation(reporttest::encode_image(1600, 800, "jpeg", 0x884422), 6)});
  doc.photos.push_back(
      {"bad1", "عکس خراب", "", "2024-08-02T06:00:00.000Z", "w2", "image/jpeg", "\xFF\xD8\xFF\xE0 not really a jpeg"});
  doc.photos.push_back({"bad2", "عکس خالی", "", "2024-08-02T06:00:00.000Z", "", "image/jpeg", ""});
  doc.photos.push_back(
      {"bad3", "عکس ناشناخته", "", "2024-08-02T06:00:00.000Z", "", "image/gif", "GIF89a\x01\x00\x01\x00"});
  auto png = reporttest::encode_image(200, 200, "png", 0x000000);
  png.resize(60);  // cut short inside its pixels
  doc.photos.push_back({"bad4", "عکس ناقص", "", "2024-08-02T06:00:00.000Z", "", "image/png", png});
  auto jpeg = reporttest::encode_image(400, 300, "jpeg", 0x123456);
  // Drops the last third of the bytes. A decoder may be content with a partial picture, but the
  // report must leave the photo and its caption out.
  jpeg.resize(jpeg.size() * 2 / 3);
  doc.photos.push_back({"bad5", "عکس بریده", "", "2024-08-02T06:00:00.000Z", "", "image/jpeg", jpeg});

  PdfFile pdf(render_report_pdf(doc));
  const std::string list = pdf.tool("pdfimages", "-list");
  // Keyed by PDF object number, so an image drawn in several places counts once.
  std::set<std::string> objects;
  std::set<std::pair<int, int>> sizes;
  // The groups are page, width, height, encoding and object number. Heading lines do not match and
  // are passed over, as are rows of a type other than "image".
  static const std::regex row(R"(^\s*(\d+)\s+\d+\s+image\s+(\d+)\s+(\d+)\s+\w+\s+\d+\s+\d+\s+(\w+)\s+\w+\s+(\d+))");
  for (const auto& line : lines_of(list)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    objects.insert(m[5]);
    sizes.insert({std::stoi(m[2]), std::stoi(m[3])});
    EXPECT_EQ(m[4], "jpeg") << line;
  }
  // Each photo is embedded once (the works table shows the same image small).
  EXPECT_EQ(objects.size(), 4u) << list;
  // The turned photo stands upright: 1600×800 as stored, 600×1200 printed.
  EXPECT_EQ(sizes, (std::set<std::pair<int, int>>{{1200, 750}, {1200, 1200}, {500, 800}, {600, 1200}})) << list;

  const std::string all = pdf.text();
  EXPECT_TRUE(some_line_has(all, {"۲", "تصویر"}));  // the first work line has two readable photos
  // Captions go with their pictures: those of the readable photos are printed, while a photo that
  // cannot be read leaves no caption either.
  for (const char* caption : {"نمای شمالی ساختمان", "پی ستون", "بام", "فونداسیون", "ستون چرخیده"})
    EXPECT_NE(all.find(caption), std::string::npos) << caption;
  for (const char* caption : {"عکس خراب", "عکس خالی", "عکس ناشناخته", "عکس ناقص", "عکس بریده"})
    EXPECT_EQ(all.find(caption), std::string::npos) << caption;
  // a photo given only its day prints the day alone, one taken at a time prints that time
  EXPECT_TRUE(some_line_has(all, {"اسکلت", "۱۴۰۳/۰۵/۱۲"}));
  // The sample photo is stamped 12:00:00.000Z, which would be 15:30 at the site's offset of +3:30.
  // By the same offset 20:45Z on the 2nd becomes 00:15 on the 3rd, so the date printed for that
  // photo moves on by a day.
  EXPECT_EQ(all.find("۱۵:۳۰"), std::string::npos);
  EXPECT_TRUE(some_line_has(all, {"فونداسیون", "۱۴۰۳/۰۵/۱۳", "۰۰:۱۵"}));  // after midnight on site
}

TEST(ReportPdf, EmbedsVazirmatn) {
  PdfFile pdf(render_report_pdf(sample_report()));
  const std::string fonts = pdf.tool("pdffonts");
  // The search is not anchored at the start, so a subset prefix before the font name does not
  // matter. Regular and bold are checked separately because each is a font of its own.
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(Vazirmatn-Regular\s.*\byes\b)"))) << fonts;
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(Vazirmatn-Bold\s.*\byes\b)"))) << fonts;
}

TEST(ReportPdf, FontsFolderIsNextToTheProgramUnlessTheEnvironmentSaysOtherwise) {
  const char* before = std::getenv("SORVANEL_FONTS_DIR");
  // Copied at once, because setenv and unsetenv may invalidate the pointer that getenv returned.
  // Afterwards the pointer serves only to tell whether the variable was set.
  const std::string saved = before ? before : "";
  unsetenv("SORVANEL_FONTS_DIR");
  const auto beside = report_fonts_dir();
  // The folder is found from the running program itself, so the directory the tests are started
  // from makes no difference.
  EXPECT_EQ(beside, std::filesystem::read_symlink("/proc/self/exe").parent_path() / "fonts");
  EXPECT_TRUE(std::filesystem::exists(beside / "Vazirmatn-Regular.ttf"));
  EXPECT_TRUE(std::filesystem::exists(beside / "Vazirmatn-Bold.ttf"));
  // The folder was already asked for above, so this also shows that the variable is read again on
  // a later call and not remembered.
  setenv("SORVANEL_FONTS_DIR", "/opt/fonts", 1);
  EXPECT_EQ(report_fonts_dir(), std::filesystem::path("/opt/fonts"));
  // Restored because the environment is shared by the whole process, and tests that render later
  // need their fonts. A variable that was unset is unset again and not left empty.
  if (before)
    setenv("SORVANEL_FONTS_DIR", saved.c_str(), 1);
  else
    unsetenv("SORVANEL_FONTS_DIR");
}

TEST(ReportPdf, AnEmptyDayStillPrintsEverySection) {
  // Only the name and date are set; everything else keeps its default, so no section has a row of
  // data.
  ReportDocument doc;
  doc.project_name = "پروژه خالی";
  doc.report_date = "2024-08-02";
  PdfFile pdf(render_report_pdf(doc));
  EXPECT_EQ(pdf.pages(), 2);
  const std::string first = pdf.page(1);
  for (const char* title : {"گزارش روزانه", "ارقام روز", "جدول نیروی انسانی", "عملیات روزانه", "ورود و خروج مصالح",
                            "مدیر پروژه", "نگهبان شب"})
    EXPECT_NE(first.find(title), std::string::npos) << title;
  EXPECT_TRUE(some_line_has(first, {"کارفرما", "—"}));
  // The total row is printed even with nobody present, showing zero, but the row for workers
  // without a role appears only when there is one.
  EXPECT_TRUE(some_line_has(first, {"جمع", "۰"}));
  EXPECT_EQ(first.find("سایر"), std::string::npos);
  // Each empty list prints one row with a dash.
  EXPECT_EQ(count_of(pdf.page(2), "—"), 3 + 4);  // three lists, four header fields
}

TEST(ReportPdf, TextFromOutsideCannotBreakThePage) {
  auto doc = sample_report();
  // Holds a control character, markup, an entity and a UTF-8 lead byte without its continuation.
  // The next line adds line breaks, a tab and a delete character inside a table cell.
  doc.project_name = "پروژه\x01<b>&amp;</b>\xC3(";
  doc.works[0].description = "شرح\r\nخط دوم\tستون \x7f";
  PdfFile pdf(render_report_pdf(doc));
  const std::string all = pdf.text();
  // The entity must read back as the five characters typed. If the name were taken as markup, a
  // lone ampersand would be printed.
  EXPECT_NE(all.find("&amp;"), std::string::npos);
  EXPECT_NE(all.find("خط دوم"), std::string::npos);
}

TEST(ReportPdf, RendersOnSeveralThreadsAtOnce) {
  const auto doc = sample_report();
  // Sized before the threads start, so each writes to a string of its own and the captured
  // references stay valid. The document is const and shared by all of them.
  std::vector<std::string> out(4);
  std::vector<std::thread> threads;
  for (auto& o : out) threads.emplace_back([&doc, &o] { o = render_report_pdf(doc); });
  // All threads are joined before any result is read.
  for (auto& t : threads) t.join();
  for (const auto& o : out) {
    // Checks that the output begins with the PDF signature, and stops before poppler is run on
    // something else.
    ASSERT_EQ(o.rfind("%PDF-", 0), 0u);
    PdfFile pdf(o);
    EXPECT_EQ(pdf.pages(), 3);
    EXPECT_NE(pdf.text().find("جدول نیروی انسانی"), std::string::npos);
  }
}

}  // namespace
}  // namespace sv::sitelog
