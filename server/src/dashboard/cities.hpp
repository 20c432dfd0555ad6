#pragma once
// The Iranian cities the site's city is picked from (server/data/iran_cities.inc).
#include <string>
#include <string_view>
#include <vector>

namespace sv::dashboard {

struct City {
  const char* name;
  const char* province;
  double lat, lng;
  bool capital;
};

// Cities whose name or province holds q (both normalised), names starting with it first,
// at most 40; an empty q gives the provincial capitals.
std::vector<const City*> search_cities(std::string_view q);

}  // namespace sv::dashboard
