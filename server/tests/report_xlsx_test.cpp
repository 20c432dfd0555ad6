/*
 * Renders daily reports with render_report_xlsx and reads the bytes back to check what a
 * spreadsheet program would find. unzip() splits the workbook into its XML parts, Workbook
 * extracts shared strings, sheet names and cells from them with regular expressions, and text_at,
 * number_at and row_with query the resulting cell map. Below the fixed header rows, the tests find
 * a row by its label and check cells relative to it, so they pin the order within a table but not
 * where the table starts. Each test builds its own Workbook, so the tests share no state.
 */
#include "sitelog/report_xlsx.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <regex>

#include "report_fixture.hpp"

namespace sv::sitelog {
namespace {

using reporttest::sample_report;

// The parts of a zip file by name, inflated (stored and deflated entries only).
std::map<std::string, std::string> unzip(const std::string& zip) {
  // Zip integers are little-endian. The bytes go through unsigned char so that values above 0x7F
  // do not sign-extend, and zip.at() makes a truncated file throw instead of reading past the end.
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(zip.at(at)) |
                                      static_cast<unsigned char>(zip.at(at + 1)) << 8);
  };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  // The end record sits at the tail of the archive, so the search runs backwards; the same four
  // bytes could also turn up earlier inside packed data.
  const auto eocd = zip.rfind(std::string("PK\x05\x06", 4));
  if (eocd == std::string::npos) throw std::runtime_error("no end of central directory");
  const std::size_t entries = u16(eocd + 10);
  std::size_t at = u32(eocd + 16);
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < entries; ++i) {
    if (u32(at) != 0x02014b50) throw std::runtime_error("bad central directory");
    const auto method = u16(at + 10);
    const std::size_t packed = u32(at + 20), size = u32(at + 24);
    const std::size_t name_len = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
    const std::size_t local = u32(at + 42);
    const std::string name = zip.substr(at + 46, name_len);
    // Steps to the next central entry: 46 fixed bytes plus three variable fields. This has to come
    // after the name and the other fields are read, because they are all addressed from the old
    // position.
    at += 46 + name_len + extra + comment;
    // The local header has its own name and extra lengths, which may differ from the central ones,
    // so they are read again here. With a 20-byte name and no extra field the data starts at local
    // + 30 + 20 = local + 50.
    const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
    std::string body(size, '\0');
    if (method == 0) {
      body = zip.substr(data, size);
    } else if (method == 8) {
      z_stream z{};
      // Negative window bits select raw deflate: zip entries carry no zlib header or checksum, and
      // a positive value would make inflate reject the data.
      inflateInit2(&z, -MAX_WBITS);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
      z.avail_in = static_cast<uInt>(packed);
      z.next_out = reinterpret_cast<Bytef*>(body.data());
      z.avail_out = static_cast<uInt>(size);
      // The output buffer has exactly the size given in the directory, so one Z_FINISH call must
      // reach the end of the stream. Data that is cut short or longer than declared gives another
      // code and throws below, after inflateEnd has released the state.
      const int rc = inflate(&z, Z_FINISH);
      inflateEnd(&z);
      if (rc != Z_STREAM_END) throw std::runtime_error("cannot inflate " + name);
    } else {
      throw std::runtime_error("unknown method for " + name);
    }
    out[name] = body;
  }
  return out;
}

// Turns the five predefined XML entities back into characters. &amp; comes last so that nothing is
// decoded twice: "&amp;lt;" becomes "&lt;" and stays that way, whereas decoding &amp; first would
// end in "<". The search resumes one past each replacement for the same reason.
std::string unescape(std::string s) {
  static const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, strlen(from), to);
  return s;
}

// Holds either a text or a number, as is_text tells; the other field keeps its default, so check
// is_text before reading number.
struct CellValue {
  bool is_text = false;
  std::string text;
  double number = 0;
};

// One workbook read back: the sheets by name, each its cells by reference ("B3").
class Workbook {
 public:
  explicit Workbook(const std::string& bytes) : parts_(unzip(bytes)) {
    // Cells refer to shared strings by position, so each item has to match to keep strings_
    // aligned. That is why the empty form <t/> is accepted too: its group is unmatched and adds an
    // empty string instead of shifting later indexes.
    static const std::regex si(R"(<si>(?:<t[^>]*>([^<]*)</t>|<t/>)</si>)");
    const std::string& shared = parts_.at("xl/sharedStrings.xml");
    for (std::sregex_iterator it(shared.begin(), shared.end(), si), end; it != end; ++it)
      strings_.push_back(unescape((*it)[1]));
    // The custom raw-string delimiter is needed because the pattern itself contains )" and would
    // otherwise end early.
    static const std::regex sheet(R"re(<sheet name="([^"]*)" sheetId="(\d+)")re");
    const std::string& wb = parts_.at("xl/workbook.xml");
    for (std::sregex_iterator it(wb.begin(), wb.end(), sheet), end; it != end; ++it)
      names_.push_back(unescape((*it)[1]));
  }

  const std::vector<std::string>& sheet_names() const { return names_; }
  // Takes a 0-based index, while part names count from 1: sheet 0 is sheet1.xml. The numbering is
  // taken to follow the order in workbook.xml; a missing part throws.
  const std::string& xml(std::size_t sheet) const {
    return parts_.at("xl/worksheets/sheet" + std::to_string(sheet + 1) + ".xml");
  }
  const std::string& part(const std::string& name) const { return parts_.at(name); }

  // Maps cell references to values for one sheet. Blank cells, which exist only to carry a style,
  // are left out, so to the lookup helpers a blank and an absent cell are the same.
  std::map<std::string, CellValue> cells(std::size_t sheet) const {
    // Group 1 is the reference, group 2 the remaining attributes and group 3 the raw value. Both
    // the self-closing form and the form with a body match; group 3 stays unmatched when there is
    // no <v>.
    static const std::regex cell(R"re(<c r="([A-Z]+\d+)"([^>]*?)(?:/>|>(?:<v>([^<]*)</v>)?</c>))re");
    std::map<std::string, CellValue> out;
    const std::string& x = xml(sheet);
    for (std::sregex_iterator it(x.begin(), x.end(), cell), end; it != end; ++it) {
      const auto& m = *it;
      if (!m[3].matched) continue;  // a blank cell
      CellValue v;
      // With t="s" the value is an index into the shared strings, not the text: <v>3</v> means
      // strings_[3]. An index out of range throws. Other cells are parsed as numbers.
      if (m[2].str().find(R"( t="s")") != std::string::npos) {
        v.is_text = true;
        v.text = strings_.at(std::stoul(m[3]));
      } else {
        v.number = std::stod(m[3]);
      }
      out[m[1]] = v;
    }
    return out;
  }

 private:
  std::map<std::string, std::string> parts_;
  std::vector<std::string> strings_;
  std::vector<std::string> names_;
};

// Returns a marker instead of failing, so a broken expectation prints whether the cell was missing
// or held a number where text was due.
std::string text_at(const std::map<std::string, CellValue>& cells, const std::string& ref) {
  auto it = cells.find(ref);
  if (it == cells.end()) return "<empty>";
  return it->second.is_text ? it->second.text : "<number>";
}

// An absent cell and a text cell both give nullopt, which never equals a number. A check against 0
// therefore fails on a blank, and a figure written as text fails as well.
std::optional<double> number_at(const std::map<std::string, CellValue>& cells, const std::string& ref) {
  auto it = cells.find(ref);
  if (it == cells.end() || it->second.is_text) return std::nullopt;
  return it->second.number;
}

// The row (1-based) whose cell in column col holds text, or 0.
int row_with(const std::map<std::string, CellValue>& cells, const std::string& col, const std::string& text) {
  // The map is ordered by reference as a string, so B10 comes before B2; if a text occurs twice in
  // a column, the match returned need not be the topmost. The digit test keeps column "A" from
  // matching "AB3".
  for (const auto& [ref, v] : cells)
    if (v.is_text && v.text == text && ref.rfind(col, 0) == 0 &&
        std::isdigit(static_cast<unsigned char>(ref[col.size()])))
      return std::stoi(ref.substr(col.size()));
  return 0;
}

// The order matters beyond the names: the tests pass these positions to cells(), 0 for the
// summary, 1 for manpower, 2 for works, 3 for materials and 4 for the lists.
const char* const kSheets[] = {"خلاصه", "نیروی انسانی", "خلاصه عملیات", "مصالح", "فهرست‌ها"};

TEST(ReportXlsx, EverySheetIsRightToLeftWithTheHeader) {
  Workbook wb(render_report_xlsx(sample_report()));
  ASSERT_EQ(wb.sheet_names(), std::vector<std::string>(std::begin(kSheets), std::end(kSheets)));
  for (std::size_t s = 0; s < wb.sheet_names().size(); ++s) {
    SCOPED_TRACE(wb.sheet_names()[s]);
    EXPECT_NE(wb.xml(s).find(R"(<sheetView rightToLeft="1")"), std::string::npos);
    const auto c = wb.cells(s);
    EXPECT_EQ(text_at(c, "A1"), "گزارش روزانه");
    EXPECT_EQ(text_at(c, "A2"), "پروژه");
    EXPECT_EQ(text_at(c, "B2"), "برج مسکونی آفتاب");
    EXPECT_EQ(text_at(c, "C2"), "تاریخ");
    EXPECT_EQ(text_at(c, "D2"), "۱۴۰۳/۰۵/۱۲");
    EXPECT_EQ(text_at(c, "A3"), "کارفرما");
    EXPECT_EQ(text_at(c, "B3"), "شرکت عمران پارس");
    EXPECT_EQ(text_at(c, "D3"), "مهندس رضایی");
    EXPECT_EQ(text_at(c, "B4"), "ق-1403/27");
    EXPECT_EQ(text_at(c, "D4"), "7:30 صبح الی 17 عصر");
    EXPECT_EQ(text_at(c, "B5"), "پیش‌نویس");
  }
  // Every format names the Persian font and reads right to left.
  const std::string& styles = wb.part("xl/styles.xml");
  EXPECT_NE(styles.find(R"(<name val="Vazirmatn"/>)"), std::string::npos);
  EXPECT_NE(styles.find(R"(readingOrder="2")"), std::string::npos);
}

TEST(ReportXlsx, SummaryHoldsTheTextsAndFiguresAsNumbers) {
  Workbook wb(render_report_xlsx(sample_report()));
  const auto c = wb.cells(0);
  const std::pair<const char*, const char*> texts[] = {{"وضعیت جوی", "آفتابی"},
                                                       {"دمای هوا", "حداکثر 31 حداقل 19 درجه"},
                                                       {"وضعیت کارگاه", "فعال"},
                                                       {"ثبت نشده", "چک‌لیست، ایمنی"}};
  for (const auto& [label, value] : texts) {
    const int r = row_with(c, "A", label);
    ASSERT_GT(r, 0) << label;
    EXPECT_EQ(text_at(c, "B" + std::to_string(r)), value) << label;
  }
  // Zero has to be a real number in the cell: the incident row expects 0 and would fail on a
  // blank.
  const std::pair<const char*, double> numbers[] = {{"نفرات حاضر", 4},    {"ساعت کاری", 29.5}, {"ورود کالا", 1},
                                                    {"خروج کالا", 1},     {"تصاویر", 1},       {"حادثه", 0},
                                                    {"بخش‌های ثبت‌شده", 4}, {"کل بخش‌ها", 6}};
  for (const auto& [label, value] : numbers) {
    const int r = row_with(c, "A", label);
    ASSERT_GT(r, 0) << label;
    EXPECT_EQ(number_at(c, "B" + std::to_string(r)), value) << label;
  }
}

TEST(ReportXlsx, ManpowerCountsRolesAndListsEveryWorker) {
  Workbook wb(render_report_xlsx(sample_report()));
  const auto c = wb.cells(1);
  // Per role: every job title in order, then other roles, then workers without a role.
  const int first = row_with(c, "B", "مدیر پروژه");
  ASSERT_GT(first, 0);
  // Twelve job titles fill rows first to first + 11. A role outside that list follows at first +
  // 12, and workers without a role at first + 13.
  EXPECT_EQ(text_at(c, "B" + std::to_string(first + 11)), "نگهبان شب");
  // A listed title nobody holds still gets a row with 0, and the counts add up: 2 + 0 + 1 + 1 = 4.
  const std::pair<const char*, double> counts[] = {
      {"بنا درجه یک", 2}, {"کارگر ساده", 0}, {"جوشکار", 1}, {"سایر", 1}, {"جمع", 4}};
  for (const auto& [role, n] : counts) {
    const int r = row_with(c, "B", role);
    ASSERT_GT(r, 0) << role;
    EXPECT_EQ(number_at(c, "C" + std::to_string(r)), n) << role;
  }
  EXPECT_EQ(row_with(c, "B", "جوشکار"), first + 12);
  EXPECT_EQ(row_with(c, "B", "سایر"), first + 13);

  // Worker names share column B with the role table, so this finds the start of the second table.
  // Rows ali to ali + 4 list five workers although the total above is 4; the absent one has a row
  // too.
  const int ali = row_with(c, "B", "علی رضایی");
  ASSERT_GT(ali, 0);
  const auto row = [&](int r, const char* col) { return std::string(col) + std::to_string(r); };
  EXPECT_EQ(number_at(c, row(ali, "A")), 1);
  EXPECT_EQ(text_at(c, row(ali, "C")), "پیمانکار سازه");
  EXPECT_EQ(text_at(c, row(ali, "D")), "بنا درجه یک");
  EXPECT_EQ(text_at(c, row(ali, "E")), "حاضر");
  EXPECT_EQ(number_at(c, row(ali, "F")), 8);
  EXPECT_EQ(number_at(c, row(ali, "G")), 2);
  EXPECT_EQ(text_at(c, row(ali, "H")), "روز");
  EXPECT_EQ(number_at(c, row(ali + 1, "F")), 8.5);
  const int absent = row_with(c, "B", "رضا محمدی");
  EXPECT_EQ(text_at(c, row(absent, "E")), "غایب");
  EXPECT_EQ(text_at(c, row(absent, "F")), "<empty>");  // no hours given: a blank, not 0
  EXPECT_EQ(row_with(c, "B", "یوسف نوری"), ali + 4);
}

TEST(ReportXlsx, WorksMaterialsAndLists) {
  Workbook wb(render_report_xlsx(sample_report()));
  const auto works = wb.cells(2);
  // Column A is the right-hand one on a right-to-left sheet: the location.
  const int head = row_with(works, "A", "محل اجرا");
  ASSERT_GT(head, 0);
  EXPECT_EQ(text_at(works, "B" + std::to_string(head)), "شرح عملیات");
  EXPECT_EQ(text_at(works, "A" + std::to_string(head + 1)), "طبقه سوم محور شرقی");
  EXPECT_EQ(text_at(works, "B" + std::to_string(head + 1)), "آرماتوربندی سقف و بستن فاصله‌نگهدارها");
  EXPECT_EQ(number_at(works, "C" + std::to_string(head + 1)), 1);
  EXPECT_EQ(text_at(works, "B" + std::to_string(head + 2)), "تمیزکاری کارگاه");
  EXPECT_EQ(number_at(works, "C" + std::to_string(head + 2)), 0);

  const auto m = wb.cells(3);
  // This is the second material row, so the incoming movement is at out - 1 and the column
  // headings are at out - 2.
  const int out = row_with(m, "C", "میلگرد");
  ASSERT_GT(out, 0);
  EXPECT_EQ(text_at(m, "B" + std::to_string(out)), "خروج");
  EXPECT_EQ(number_at(m, "D" + std::to_string(out)), 2.5);
  EXPECT_EQ(text_at(m, "E" + std::to_string(out)), "تن");
  EXPECT_EQ(text_at(m, "F" + std::to_string(out)), "سقف طبقه سوم");
  EXPECT_EQ(text_at(m, "F" + std::to_string(out - 2)), "توضیح / محل مصرف");
  EXPECT_EQ(text_at(m, "B" + std::to_string(out - 1)), "ورود");
  EXPECT_EQ(number_at(m, "D" + std::to_string(out - 1)), 120);

  const auto lists = wb.cells(4);
  // Each list has its heading in column A and its first item two rows below. With the heading in
  // row r, item 1 is in r + 2 and item 2 in r + 3, numbered in column A with the text in B.
  const int next_day = row_with(lists, "A", "اهم فعالیت‌های روز آتی");
  ASSERT_GT(next_day, 0);
  EXPECT_EQ(text_at(lists, "B" + std::to_string(next_day + 2)), "بتن‌ریزی سقف طبقه سوم");
  EXPECT_EQ(number_at(lists, "A" + std::to_string(next_day + 3)), 2);
  EXPECT_EQ(text_at(lists, "B" + std::to_string(next_day + 3)), "تحویل میلگرد نمره هجده");
  const int decisions = row_with(lists, "A", "دستورات و تصمیمات مدیریتی / کارفرمایی");
  EXPECT_EQ(text_at(lists, "B" + std::to_string(decisions + 2)), "افزایش نیروی آرماتوربند از شنبه");
  const int visits = row_with(lists, "A", "بازدیدها و وقایع مهم");
  EXPECT_EQ(text_at(lists, "B" + std::to_string(visits + 2)), "بازدید مهندس ناظر شهرداری");
}

TEST(ReportXlsx, EmptyTablesSayNoneAndOddTextStaysReadable) {
  ReportDocument doc;
  doc.report_date = "2024-08-02";
  // Besides the characters XML must escape, the name ends in a control byte that XML 1.0 forbids
  // and in 0xC3 without its continuation byte. The first is dropped, the second becomes U+FFFD (EF
  // BF BD), and the "(" after it survives.
  doc.project_name = "پروژه <الف> & \"ب\"\x01\xC3(";
  doc.next_day = {"یک\r\nدو"};
  Workbook wb(render_report_xlsx(doc));
  for (std::size_t s = 0; s < 5; ++s) EXPECT_EQ(text_at(wb.cells(s), "B2"), "پروژه <الف> & \"ب\"\xEF\xBF\xBD(");
  const auto works = wb.cells(2);
  const int head = row_with(works, "A", "محل اجرا");
  EXPECT_EQ(text_at(works, "A" + std::to_string(head + 1)), "—");
  // Merges are not part of the cell map, so the raw XML is searched: the dash has to span columns
  // A to C.
  EXPECT_NE(wb.xml(2).find("<mergeCell ref=\"A" + std::to_string(head + 1) + ":C" + std::to_string(head + 1)),
            std::string::npos);
  const auto lists = wb.cells(4);
  // The line break is reduced from CRLF to LF. A text that is not found cannot pass by accident,
  // since row 0 never equals a heading row plus 2.
  EXPECT_EQ(row_with(lists, "B", "یک\nدو"), row_with(lists, "A", "اهم فعالیت‌های روز آتی") + 2);
  EXPECT_EQ(text_at(lists, "A" + std::to_string(row_with(lists, "A", "بازدیدها و وقایع مهم") + 2)), "—");
  EXPECT_EQ(text_at(wb.cells(0), "A5"), "<empty>");  // no status row without a status
}

}  // namespace
}  // namespace sv::sitelog
