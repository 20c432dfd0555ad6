/*
 * Reads an XML project file into plan rows, or throws ImportError with a message meant for the
 * user. The document as a whole is checked first, for well-formed text, no document type, limited
 * depth and the expected root; then the Task elements become rows in file order. A bad UID, day or
 * percentage in one row refuses the whole file, so the caller gets either a complete plan or none.
 * Nothing is stored here.
 */
#include "schedule/import.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <pugixml.hpp>

#include "auth/text.hpp"
#include "schedule/days.hpp"
#include "sync/validators.hpp"

namespace sv::schedule {

namespace {

constexpr const char* kNotPlan = "این فایل، خروجی XML برنامهٔ زمان‌بندی نیست";

// The element name without a namespace prefix.
std::string_view local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// First direct child element with this name, whatever its prefix; pugixml's own lookup compares
// the full name and would not match a prefixed one. The empty node returned otherwise tests as
// false.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (auto c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  return {};
}

// An absent element and an empty one both give an empty string, so callers treat them alike.
std::string text_of(const pugi::xml_node& parent, std::string_view name) {
  auto c = child(parent, name);
  return c ? auth::trim(c.child_value()) : std::string();
}

std::string task_label(const ImportedTask& t) {
  return "فعالیت UID " + sync::persian_number(t.uid);
}

// The whole text must be one number: "12a" stops before the end and gives none, as do empty text
// and a value too large for 64 bits.
std::optional<std::int64_t> integer(std::string_view s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool flag(const pugi::xml_node& task, std::string_view name) {
  const std::string v = text_of(task, name);
  return v == "1" || v == "true";
}

// The day part of "YYYY-MM-DDTHH:MM:SS"; none when empty. Anything else is refused.
std::optional<std::string> day_of(const std::string& value, const ImportedTask& t, const char* what) {
  if (value.empty()) return std::nullopt;
  const std::string day = value.substr(0, 10);
  const bool rest_ok = value.size() == 10 || value[10] == 'T';
  if (!rest_ok || !parse_day(day))
    throw ImportError{"تاریخِ " + std::string(what) + "ِ " + task_label(t) + " معتبر نیست: «" +
                      auth::utf8_prefix(value, 30) + "»"};
  return day;
}

// Counts the newlines before the offset and adds one, so the first line is 1. The clamp keeps the
// offset within the text.
std::size_t line_of(std::string_view text, std::ptrdiff_t offset) {
  const auto end = text.begin() + std::clamp<std::ptrdiff_t>(offset, 0, static_cast<std::ptrdiff_t>(text.size()));
  return static_cast<std::size_t>(std::count(text.begin(), end, '\n')) + 1;
}

// Depth of the deepest element, without recursion.
bool deeper_than(const pugi::xml_node& root, int limit) {
  // Counts the elements open on the path to n, with the document element as 1. A childless element
  // is taken back at once, a parent when the walk climbs out of it. Following links instead of
  // recursing keeps a deeply nested file from exhausting the stack.
  int depth = 0;
  pugi::xml_node n = root.first_child();
  while (n) {
    if (n.type() == pugi::node_element) {
      ++depth;
      if (depth > limit) return true;
      if (n.first_child()) {
        n = n.first_child();
        continue;
      }
      --depth;
    }
    while (n && !n.next_sibling()) {
      n = n.parent();
      // Back at the starting node, so the whole tree has been visited within the limit.
      if (n == root || !n) return false;
      --depth;
    }
    if (n) n = n.next_sibling();
  }
  return false;
}

}  // namespace

ImportedPlan parse_project_xml(std::string_view xml) {
  pugi::xml_document doc;
  // parse_doctype keeps a declaration as a node, so it can be refused below; pugixml
  // itself never expands declared entities nor fetches external ones.
  pugi::xml_parse_result res =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!res) {
    // A malformed declaration already fails the parse, so it gets here the same message as a
    // well-formed one below.
    if (res.status == pugi::status_bad_doctype)
      throw ImportError{"فایل اعلانِ DOCTYPE دارد؛ برای ایمنی پذیرفته نمی‌شود"};
    throw ImportError{"فایل XML خوش‌ساخت نیست (سطر " + sync::persian_number(static_cast<std::int64_t>(line_of(xml, res.offset))) + ")"};
  }
  for (auto n = doc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_doctype) throw ImportError{"فایل اعلانِ DOCTYPE دارد؛ برای ایمنی پذیرفته نمی‌شود"};
  if (deeper_than(doc, kMaxImportDepth)) throw ImportError{"ساختار فایل بیش از حد تودرتو است"};

  const pugi::xml_node project = doc.document_element();
  if (!project || local_name(project) != "Project") throw ImportError{kNotPlan};
  const pugi::xml_node tasks = child(project, "Tasks");
  if (!tasks) throw ImportError{kNotPlan};

  ImportedPlan plan;
  for (auto node = tasks.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element || local_name(node) != "Task") continue;
    // Tested before the UID, so a null row is skipped even when it has no valid UID.
    if (flag(node, "IsNull")) continue;
    ImportedTask t;
    auto uid = integer(text_of(node, "UID"));
    if (!uid) throw ImportError{"فعالیتی در فایل شناسهٔ UID معتبر ندارد"};
    t.uid = *uid;
    if (t.uid == 0) continue;  // the project's own summary row
    // Tested before a row is added, so exactly kMaxImportTasks rows are accepted. Null rows and
    // the row with UID 0 do not count.
    if (plan.tasks.size() == kMaxImportTasks)
      throw ImportError{"فایل بیش از " + sync::persian_number(kMaxImportTasks) + " فعالیت دارد"};
    t.name = auth::utf8_prefix(text_of(node, "Name"), 300);
    if (t.name.empty()) t.name = "بی‌نام";
    t.wbs = text_of(node, "WBS");
    if (t.wbs.empty()) t.wbs = text_of(node, "OutlineNumber");
    t.wbs = auth::utf8_prefix(t.wbs, 60);
    // An absent or unreadable level leaves the default of 1, and 0 or less is raised to 1.
    if (auto lvl = integer(text_of(node, "OutlineLevel"))) t.outline_level = std::clamp<std::int64_t>(*lvl, 1, 100);
    t.is_summary = flag(node, "Summary");
    t.is_critical = flag(node, "Critical");
    t.start = day_of(text_of(node, "Start"), t, "شروع");
    t.finish = day_of(text_of(node, "Finish"), t, "پایان");
    t.duration = auth::utf8_prefix(text_of(node, "Duration"), 40);
    const std::string pct = text_of(node, "PercentComplete");
    if (!pct.empty()) {
      // Whole numbers only: "45" is taken, "45.5" is refused. An empty element leaves the progress
      // at 0.
      auto p = integer(pct);
      if (!p || *p < 0 || *p > 100)
        throw ImportError{"درصد پیشرفتِ " + task_label(t) + " معتبر نیست: «" + auth::utf8_prefix(pct, 20) + "»"};
      t.percent_complete = static_cast<double>(*p);
    }
    t.actual_start = day_of(text_of(node, "ActualStart"), t, "شروع واقعی");
    t.actual_finish = day_of(text_of(node, "ActualFinish"), t, "پایان واقعی");
    for (auto b = node.first_child(); b; b = b.next_sibling()) {
      if (b.type() != pugi::node_element) continue;
      if (local_name(b) == "PredecessorLink") {
        // Links are only counted, not kept, and one without a readable UID is ignored.
        if (integer(text_of(b, "PredecessorUID"))) ++t.predecessors;
        continue;
      }
      // Other numbered baselines are passed over, and so is one without a Number.
      if (local_name(b) != "Baseline" || text_of(b, "Number") != "0") continue;
      // Set even if the baseline's days turn out empty; such a row then has no baseline days, and
      // its own start and finish are not used instead.
      t.had_baseline = true;
      t.baseline_start = day_of(text_of(b, "Start"), t, "شروع مبنا");
      t.baseline_end = day_of(text_of(b, "Finish"), t, "پایان مبنا");
    }
    // Without a saved baseline the file's own schedule stands in for it.
    if (!t.had_baseline) {
      t.baseline_start = t.start;
      t.baseline_end = t.finish;
    }
    // Comparing the text is enough, since ISO days sort in date order.
    if (t.baseline_start && t.baseline_end && *t.baseline_end < *t.baseline_start)
      throw ImportError{"پایانِ مبنای " + task_label(t) + " پیش از شروعِ آن است"};
    // Must be read before the row is moved away on the next line.
    plan.links += t.predecessors;
    plan.tasks.push_back(std::move(t));
  }
  if (plan.tasks.empty()) throw ImportError{"فایل هیچ فعالیتی ندارد"};
  return plan;
}

}  // namespace sv::schedule
