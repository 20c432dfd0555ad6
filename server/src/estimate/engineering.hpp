#pragma once
// Quick engineering checks, pure functions from textbook forms. Units as the page types
// them: lengths in m, loads in kN/m or kN, E in GPa, I in cm⁴, stresses in MPa; answers
// give moments in kN·m, shears in kN, deflections in mm. Sagging moments are positive and
// shear is dM/dx. Cantilevers are fixed at x = 0.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "estimate/catalog.hpp"

namespace sv::estimate {

struct BeamValues {
  double L = 0, w = 0, P = 0, a = 0, E = 0, I = 0;
};

struct BeamAnswer {
  double Mmax = 0, Vmax = 0, dmax = 0;
  std::vector<double> x, moment, shear;
};

// At least 41 stations along the span; a point load's station comes twice (shear just
// left, then just right of it) so the step draws.
inline constexpr int kStations = 41;

// The values the case uses, checked: L, E, I > 0; w ≥ 0 for a distributed load, P ≥ 0
// for a point load; 0 ≤ a ≤ L for simple_point_a. Throws http::ApiError 400 (Persian).
// Values the case does not use are ignored.
BeamValues beam_values(const BeamCase& c, const nlohmann::json& values);
BeamAnswer analyse_beam(const BeamCase& c, const BeamValues& v);

struct SteelValues {
  double dead = 0, live = 0, span = 0, fy = 0, defl_limit = 0;
};

// The steel design check's answer (see the body for the methods); throws ApiError 400
// for negative loads or a non-positive span, fy or deflection limit.
SteelValues steel_values(const nlohmann::json& body);
nlohmann::json design_steel(const BeamCase& c, const SteelValues& v);

// The values of a rule or tool: one finite, non-negative number per input key (a
// choice's under its `sets`, one of its options). Throws ApiError 400.
Values rule_values(const Rule& r, const nlohmann::json& values);

// True when no number anywhere in j is NaN or infinite.
bool all_finite(const nlohmann::json& j);

}  // namespace sv::estimate
