#pragma once
// The daily report as an XLSX workbook: every sheet right to left in Vazirmatn, with the
// project's header at its top; sheets for the summary, manpower, works, materials and the
// three lists. Counts and quantities are numbers, days Jalali text.
#include <string>

#include "sitelog/report_document.hpp"

namespace sv::sitelog {

// The workbook's bytes; throws std::runtime_error when it cannot be written.
std::string render_report_xlsx(const ReportDocument& doc);

}  // namespace sv::sitelog
