/*
 * Turns one report document into the bytes of an Excel workbook. The entry point at the end opens
 * a workbook on a temporary file, builds one shared set of cell formats, and has one function per
 * sheet fill in its part; closing the workbook writes the file, which is then read back into a
 * string. The sheet functions share a small writer class that puts the report header at the top
 * and then keeps a current row: cells go into that row until the caller moves on. The formats
 * belong to the workbook and may not be used once it is closed.
 */
#include "sitelog/report_xlsx.hpp"

#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "sitelog/persian_text.hpp"
#include "sitelog/report_labels.hpp"

namespace sv::sitelog {
namespace {

constexpr const char* kFont = "Vazirmatn";
// A cell holds at most 32,767 characters; longer text is cut at a character boundary.
constexpr std::size_t kMaxCellBytes = 32000;

// The limit is checked after printable_text, on the text that is really written. It counts bytes,
// and UTF-8 never has fewer bytes than characters, so it stays below the cell limit. The loop
// looks at the first dropped byte and steps back while that is a continuation byte: if a two-byte
// letter sits at 31999 and 32000, the cut moves to 31999 and the whole letter goes.
std::string cell_text(std::string_view raw) {
  std::string s = printable_text(raw);
  if (s.size() <= kMaxCellBytes) return s;
  std::size_t cut = kMaxCellBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  return s;
}

// Plain pointers into the workbook, which frees them when it closes; nothing here deletes them.
struct Formats {
  lxw_format* text;
  lxw_format* number;
  lxw_format* title;
  lxw_format* label;
  lxw_format* head;
  lxw_format* total;
  lxw_format* total_number;
  lxw_format* section;
};

// Adds a new format on each call, so a caller can change its copy without touching the others.
// Horizontal and vertical alignment are kept apart, so a later right or centre setting leaves the
// vertical centring in place.
lxw_format* base(lxw_workbook* wb) {
  lxw_format* f = workbook_add_format(wb);
  format_set_font_name(f, kFont);
  format_set_font_size(f, 10);
  format_set_reading_order(f, 2);  // right to left
  format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
  return f;
}

lxw_format* boxed(lxw_workbook* wb) {
  lxw_format* f = base(wb);
  format_set_border(f, LXW_BORDER_THIN);
  format_set_border_color(f, 0x999999);
  return f;
}

Formats make_formats(lxw_workbook* wb) {
  Formats fm{};
  fm.text = boxed(wb);
  format_set_align(fm.text, LXW_ALIGN_RIGHT);
  format_set_text_wrap(fm.text);
  fm.number = boxed(wb);
  format_set_align(fm.number, LXW_ALIGN_CENTER);
  format_set_num_format(fm.number, "#,##0.##");
  fm.title = base(wb);
  format_set_bold(fm.title);
  format_set_font_size(fm.title, 14);
  format_set_align(fm.title, LXW_ALIGN_RIGHT);
  fm.label = boxed(wb);
  format_set_bold(fm.label);
  format_set_bg_color(fm.label, 0xF2F2F2);
  format_set_align(fm.label, LXW_ALIGN_RIGHT);
  format_set_text_wrap(fm.label);
  fm.head = boxed(wb);
  format_set_bold(fm.head);
  format_set_bg_color(fm.head, 0xDDDDDD);
  format_set_align(fm.head, LXW_ALIGN_CENTER);
  format_set_text_wrap(fm.head);
  fm.total = boxed(wb);
  format_set_bold(fm.total);
  format_set_align(fm.total, LXW_ALIGN_RIGHT);
  fm.total_number = boxed(wb);
  format_set_bold(fm.total_number);
  format_set_align(fm.total_number, LXW_ALIGN_CENTER);
  format_set_num_format(fm.total_number, "#,##0.##");
  fm.section = base(wb);
  format_set_bold(fm.section);
  format_set_font_size(fm.section, 11);
  format_set_align(fm.section, LXW_ALIGN_RIGHT);
  return fm;
}

// Writes one worksheet from top to bottom. text() and number() stay in the current row, so a row
// is finished by next(); section(), heads() and none() move on by themselves. It holds the formats
// by reference, so they must outlive it.
class Sheet {
 public:
  Sheet(lxw_workbook* wb, const Formats& fm, const ReportDocument& doc, const char* name,
        const std::vector<double>& widths)
      : ws_(workbook_add_worksheet(wb, name)), fm_(fm) {
    // The library returns null for a name it refuses, such as a duplicate or one that is too long.
    if (!ws_) throw std::runtime_error(std::string("XLSX: cannot add sheet ") + name);
    worksheet_right_to_left(ws_);
    worksheet_set_paper(ws_, 9);  // A4
    // One page wide, and as many pages tall as the rows need.
    worksheet_fit_to_pages(ws_, 1, 0);
    // The header's labels and values sit in the first four columns: wide enough for them.
    std::vector<double> w = widths;
    if (w.size() < 4) w.resize(4, 0);
    for (std::size_t i = 0; i < w.size(); ++i) {
      // Labels are in columns 0 and 2 and need 14, values in 1 and 3 and need 22. Widths of {8,
      // 90} therefore become 14, 90, 14, 22, while from the fifth column on the given width is
      // kept.
      const double least = i >= 4 ? 0 : (i % 2 == 0 ? 14 : 22);
      worksheet_set_column(ws_, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i), std::max(w[i], least), nullptr);
    }
    header(doc);
  }

  lxw_row_t row() const { return row_; }
  void skip(lxw_row_t n = 1) { row_ += n; }

  void text(lxw_col_t col, std::string_view s, lxw_format* f = nullptr) {
    const std::string t = cell_text(s);
    worksheet_write_string(ws_, row_, col, t.c_str(), f ? f : fm_.text);
  }
  void number(lxw_col_t col, double v, lxw_format* f = nullptr) {
    worksheet_write_number(ws_, row_, col, v, f ? f : fm_.number);
  }
  // A missing value becomes a bordered blank cell, so it can be told from a real zero.
  void number(lxw_col_t col, const std::optional<double>& v) {
    if (v)
      number(col, *v);
    else
      worksheet_write_blank(ws_, row_, col, fm_.number);
  }
  void next() { ++row_; }

  void section(std::string_view title) {
    text(0, title, fm_.section);
    next();
  }
  void heads(const std::vector<std::string_view>& titles) {
    for (std::size_t i = 0; i < titles.size(); ++i) text(static_cast<lxw_col_t>(i), titles[i], fm_.head);
    next();
  }
  // One row saying the table is empty, across its columns.
  void none(lxw_col_t cols) {
    // The library refuses to merge a single cell, so one column takes the plain path.
    if (cols > 1) {
      worksheet_merge_range(ws_, row_, 0, row_, static_cast<lxw_col_t>(cols - 1), std::string(kNone).c_str(),
                            fm_.number);
    } else {
      text(0, kNone, fm_.number);
    }
    next();
  }
  const Formats& formats() const { return fm_; }

 private:
  // The report's header at the top of the sheet, repeated on every printed page.
  void header(const ReportDocument& doc) {
    // Relies on the row still being 0: the height set below is for the title's row.
    text(0, kReportTitle, fm_.title);
    worksheet_set_row(ws_, 0, 24, nullptr);
    next();
    text(0, "پروژه", fm_.label);
    text(1, doc.project_name.empty() ? std::string(kNone) : doc.project_name);
    text(2, "تاریخ", fm_.label);
    text(3, jalali_from_iso(doc.report_date));
    next();
    const auto fields = header_fields(doc);
    // Two fields share a row: the first takes columns 0 and 1, the second 2 and 3. Both are read
    // without a check, so header_fields must give an even number.
    for (std::size_t i = 0; i < fields.size(); i += 2) {
      for (std::size_t k = 0; k < 2; ++k) {
        const auto& f = fields[i + k];
        const auto col = static_cast<lxw_col_t>(k * 2);
        text(col, f.label, fm_.label);
        text(col + 1, f.value.empty() ? std::string(kNone) : f.value);
      }
      next();
    }
    if (const auto status = status_label(doc.status); !status.empty()) {
      text(0, "وضعیت", fm_.label);
      text(1, status);
      next();
    }
    // Must come before the next() below, while row_ is just past the header. With four fields and
    // a status, the header fills rows 0 to 4, row_ is 5 and rows 0 to 4 repeat; row 5 then stays
    // blank and the body starts at 6.
    worksheet_repeat_rows(ws_, 0, static_cast<lxw_row_t>(row_ - 1));
    next();
  }

  lxw_worksheet* ws_;
  const Formats& fm_;
  lxw_row_t row_ = 0;
};

void summary_sheet(lxw_workbook* wb, const Formats& fm, const ReportDocument& doc) {
  Sheet s(wb, fm, doc, "خلاصه", {24, 30, 18, 30});
  s.section("وضعیت روز");
  for (const auto& f : day_fields(doc)) {
    s.text(0, f.label, fm.label);
    s.text(1, f.value.empty() ? std::string(kNone) : f.value);
    s.next();
  }
  s.skip();
  s.section("ارقام روز");
  for (const auto& f : figure_rows(doc.figures)) {
    s.text(0, f.label, fm.label);
    s.number(1, f.value);
    s.next();
  }
  s.text(0, "بخش‌های ثبت‌شده", fm.label);
  s.number(1, doc.figures.filled);
  s.next();
  s.text(0, "کل بخش‌ها", fm.label);
  s.number(1, doc.figures.total);
  s.next();
  // Joins the labels of the unfilled sections into one cell, with a separator before all but the
  // first.
  std::string empty;
  for (std::size_t i = 0; i < doc.figures.empty.size(); ++i)
    empty += (i ? "، " : "") + section_label(doc.figures.empty[i]);
  s.text(0, "ثبت نشده", fm.label);
  s.text(1, empty.empty() ? std::string(kNone) : empty);
  s.next();
}

void manpower_sheet(lxw_workbook* wb, const Formats& fm, const ReportDocument& doc) {
  Sheet s(wb, fm, doc, "نیروی انسانی", {8, 26, 22, 22, 10, 11, 11, 12});
  s.section("جدول نیروی انسانی");
  s.heads({"ردیف", "عنوان شغلی", "تعداد نفرات حاضر"});
  // The total is summed here and written as a plain number, not a formula, so editing a count in
  // the sheet does not change it.
  int n = 0, total = 0;
  for (const auto& r : manpower(doc.attendance)) {
    s.number(0, ++n);
    s.text(1, r.role);
    s.number(2, r.present);
    total += r.present;
    s.next();
  }
  s.text(0, "", fm.total);
  s.text(1, "جمع", fm.total);
  s.number(2, total, fm.total_number);
  s.next();
  s.skip();

  s.section("حضور و غیاب");
  s.heads({"ردیف", "نیرو", "پیمانکار", "نقش", "وضعیت", "ساعت کاری", "اضافه‌کار", "شیفت"});
  n = 0;
  for (const auto& a : doc.attendance) {
    s.number(0, ++n);
    s.text(1, a.worker_name);
    s.text(2, a.contractor);
    s.text(3, a.role);
    s.text(4, a.present ? "حاضر" : "غایب");
    s.number(5, a.hours);
    s.number(6, a.overtime);
    s.text(7, a.shift);
    s.next();
  }
  // The number passed to none() has to match the number of headings above it.
  if (doc.attendance.empty()) s.none(8);
}

void works_sheet(lxw_workbook* wb, const Formats& fm, const ReportDocument& doc) {
  // Column A, the right-hand one on a right-to-left sheet, is the location.
  Sheet s(wb, fm, doc, "خلاصه عملیات", {28, 70, 10});
  // Counts photos by the work entry they name; those without an id are left out. With ids a, a and
  // an empty one, work a shows 2.
  std::map<std::string, int> photos;
  for (const auto& p : doc.photos)
    if (!p.work_log_id.empty()) ++photos[p.work_log_id];
  s.heads({"محل اجرا", "شرح عملیات", "تصاویر"});
  for (const auto& w : doc.works) {
    s.text(0, w.location);
    s.text(1, w.description);
    // A work without an id, or with no photos, shows 0.
    const auto it = w.id.empty() ? photos.end() : photos.find(w.id);
    s.number(2, it == photos.end() ? 0 : it->second);
    s.next();
  }
  if (doc.works.empty()) s.none(3);
}

void materials_sheet(lxw_workbook* wb, const Formats& fm, const ReportDocument& doc) {
  Sheet s(wb, fm, doc, "مصالح", {8, 10, 28, 12, 10, 40});
  s.heads({"ردیف", "نوع", "کالا", "مقدار", "واحد", "توضیح / محل مصرف"});
  int n = 0;
  for (const auto& m : doc.movements) {
    s.number(0, ++n);
    s.text(1, direction_label(m.direction));
    s.text(2, m.item_name);
    s.number(3, m.quantity);
    s.text(4, m.unit);
    s.text(5, m.note);
    s.next();
  }
  if (doc.movements.empty()) s.none(6);
}

void lists_sheet(lxw_workbook* wb, const Formats& fm, const ReportDocument& doc) {
  Sheet s(wb, fm, doc, "فهرست‌ها", {8, 90});
  bool first = true;
  for (const auto& list : list_sections(doc)) {
    // The blank row goes between lists, so none precedes the first.
    if (!first) s.skip();
    first = false;
    s.section(list.title);
    s.heads({"ردیف", "شرح"});
    int n = 0;
    for (const auto& item : *list.items) {
      s.number(0, ++n);
      s.text(1, item);
      s.next();
    }
    if (list.items->empty()) s.none(2);
  }
}

// libxlsxwriter writes to a file: a private one in the temporary folder, removed after.
struct TempFile {
  std::string path;
  TempFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sorvanel-report-XXXXXX.xlsx").string();
    // The 5 is the length of ".xlsx", which mkstemps leaves alone while it replaces the X's in
    // place. It also creates the file, so the name is already taken when the library opens it by
    // path.
    const int fd = mkstemps(tmpl.data(), 5);
    if (fd < 0) throw std::runtime_error("XLSX: cannot create a temporary file");
    ::close(fd);
    path = tmpl;
  }
  ~TempFile() {
    // The error_code form does not throw, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  // A copy would remove the same file a second time, perhaps while the other is still using it.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

}  // namespace

std::string render_report_xlsx(const ReportDocument& doc) {
  // Declared before the workbook so that the file is removed on every way out, exceptions
  // included.
  TempFile file;
  lxw_workbook_options options{};
  // Keeps the cells in memory until closing, instead of flushing rows as writing moves on.
  options.constant_memory = LXW_FALSE;
  lxw_workbook* wb = workbook_new_opt(file.path.c_str(), &options);
  if (!wb) throw std::runtime_error("XLSX: cannot start the workbook");
  try {
    const Formats fm = make_formats(wb);
    std::string title =
        std::string(kReportTitle) + " — " + cell_text(doc.project_name) + " — " + jalali_from_iso(doc.report_date);
    lxw_doc_properties props{};
    props.title = title.data();
    workbook_set_properties(wb, &props);
    // The order of these calls is the order of the tabs.
    summary_sheet(wb, fm, doc);
    manpower_sheet(wb, fm, doc);
    works_sheet(wb, fm, doc);
    materials_sheet(wb, fm, doc);
    lists_sheet(wb, fm, doc);
  } catch (...) {
    // Closing frees the workbook. Its result is ignored so that the first error is the one passed
    // on.
    workbook_close(wb);
    throw;
  }
  // The file is written here, so it must precede the reading below. It stands outside the try
  // block, so a failure cannot close the workbook twice.
  if (const lxw_error err = workbook_close(wb); err != LXW_NO_ERROR)
    throw std::runtime_error(std::string("XLSX: ") + lxw_strerror(err));
  std::ifstream in(file.path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) throw std::runtime_error("XLSX: cannot read the workbook back");
  return std::move(bytes).str();
}

}  // namespace sv::sitelog
