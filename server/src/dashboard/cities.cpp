/*
 * Searches a table of cities compiled into the program. Names and provinces are normalised once,
 * on the first search, into a list that runs parallel to the table, so index i means the same city
 * in both. The results point into that static table and need no freeing.
 */
#include "dashboard/cities.hpp"

#include "sitelog/persian_text.hpp"

namespace sv::dashboard {

namespace {

const City kCities[] = {
#include "../../data/iran_cities.inc"
};

struct Normalised {
  std::string name, province;
};

const std::vector<Normalised>& normalised() {
  static const std::vector<Normalised> all = [] {
    std::vector<Normalised> v;
    for (const auto& c : kCities) v.push_back({sitelog::normalize_persian(c.name), sitelog::normalize_persian(c.province)});
    return v;
  }();
  return all;
}

}  // namespace

std::vector<const City*> search_cities(std::string_view q) {
  constexpr std::size_t kMax = 40;
  const std::string needle = sitelog::normalize_persian(q);
  std::vector<const City*> first, rest;
  const auto& norm = normalised();
  for (std::size_t i = 0; i < std::size(kCities); ++i) {
    if (needle.empty()) {
      if (kCities[i].capital) first.push_back(&kCities[i]);
    } else if (norm[i].name.starts_with(needle)) {
      first.push_back(&kCities[i]);
    } else if (norm[i].name.find(needle) != std::string::npos || norm[i].province.find(needle) != std::string::npos) {
      rest.push_back(&kCities[i]);
    }
  }
  // Both lists keep table order; joining them before the cut means matches inside a name or
  // province are dropped first.
  first.insert(first.end(), rest.begin(), rest.end());
  if (first.size() > kMax) first.resize(kMax);
  return first;
}

}  // namespace sv::dashboard
