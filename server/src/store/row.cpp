/*
 * Reads a row's values by column name and converts them to the type the caller asks for. Lookups
 * all end in at(), so an unknown column throws, while NULL reads as 0 or empty text unless an
 * optional getter is used.
 */
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "store/database.hpp"

namespace sv::store {

const std::vector<std::string>& Row::names() const {
  static const std::vector<std::string> none;
  // A row without a name list gets a shared empty one, so at() throws rather than following a null
  // pointer.
  return names_ ? *names_ : none;
}

const Value& Row::at(std::string_view column) const {
  const auto& names = this->names();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == column) return values_[i];
  throw std::out_of_range(fmt::format("no column {}", column));
}

bool Row::is_null(std::string_view column) const {
  return std::holds_alternative<std::nullptr_t>(at(column));
}

std::int64_t Row::integer(std::string_view column) const {
  const Value& v = at(column);
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (auto* s = std::get_if<std::string>(&v)) {
    std::int64_t out = 0;
    // Parsing stops at the first non-digit: "12ab" gives 12; "ab" or an overflowing number leaves
    // 0.
    std::from_chars(s->data(), s->data() + s->size(), out);
    return out;
  }
  return 0;
}

double Row::real(std::string_view column) const {
  const Value& v = at(column);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto* s = std::get_if<std::string>(&v)) {
    try {
      // Throws when no number leads the text or it is out of range; both read as 0.
      return std::stod(*s);
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

std::string Row::text(std::string_view column) const {
  const Value& v = at(column);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  return {};
}

std::optional<std::string> Row::opt_text(std::string_view column) const {
  // Checked first because text() turns NULL into an empty string.
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Row::opt_integer(std::string_view column) const {
  if (is_null(column)) return std::nullopt;
  return integer(column);
}

}  // namespace sv::store
