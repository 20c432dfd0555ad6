#pragma once
// The daily report as a PDF: A4 portrait, right to left, Vazirmatn, Persian digits and
// Jalali dates. Page 1 holds the day (weather, figures, manpower, works, materials), the
// three lists start the next page, then the photos marked for the report, four a page.
// Every page starts with the project's header.
#include <filesystem>
#include <string>

#include "sitelog/report_document.hpp"

namespace sv::sitelog {

// The PDF's bytes. Photos that cannot be decoded (or are not JPEG, PNG or WebP) are left
// out. Safe to call from several threads at once.
std::string render_report_pdf(const ReportDocument& doc);

// Where the report's TTFs are read from: $SORVANEL_FONTS_DIR when set, else the folder
// "fonts" next to the running executable.
std::filesystem::path report_fonts_dir();

}  // namespace sv::sitelog
