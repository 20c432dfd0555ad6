#include <gtest/gtest.h>

#include <cmath>

#include "estimate/engineering.hpp"
#include "http/message.hpp"
#include "tasks_fixture.hpp"

namespace sv::estimate {
namespace {

using nlohmann::json;

json six(double L, double w, double P, double a, double E = 210, double I = 5740) {
  return {{"L", L}, {"w", w}, {"P", P}, {"a", a}, {"E", E}, {"I", I}};
}

BeamAnswer run(std::string_view kind, const json& values) {
  const BeamCase* c = find_beam_case(kind);
  EXPECT_NE(c, nullptr) << kind;
  return analyse_beam(*c, beam_values(*c, values));
}

// E = 210 GPa, I = 5740 cm⁴: EI = 210·10⁶ kN/m² × 5740·10⁻⁸ m⁴ = 12054 kN·m². L = 6 m,
// w = 20 kN/m, P = 50 kN.
TEST(BeamCases, WorkedExamples) {
  struct Case {
    const char* kind;
    double a;
    double M, V, d;  // kN·m, kN, mm
  } cases[] = {
      // wL²/8 = 20·36/8 = 90; wL/2 = 60; 5wL⁴/384EI = 5·20·1296 / (384·12054) m = 27.999 mm.
      {"simple_udl", 0, 90, 60, 27.999004},
      // PL/4 = 75; P/2 = 25; PL³/48EI = 50·216 / (48·12054) m = 18.666 mm.
      {"simple_point_mid", 0, 75, 25, 18.666003},
      // a = 2, b = 4: Pab/L = 50·2·4/6 = 66.667; P·max(a,b)/L = 33.333;
      // Pc(L² − c²)^{3/2} / (9√3·L·EI) with c = 2: 50·2·32^{1.5} / (9√3·6·12054) m = 16.056 mm.
      {"simple_point_a", 2, 200.0 / 3, 100.0 / 3, 16.056075},
      // a = 4 mirrors a = 2.
      {"simple_point_a", 4, 200.0 / 3, 100.0 / 3, 16.056075},
      // Load on a support: no moment, no deflection; the support takes all of it.
      {"simple_point_a", 0, 0, 50, 0},
      {"simple_point_a", 6, 0, 50, 0},
      // a = L/2 is the central case.
      {"simple_point_a", 3, 75, 25, 18.666003},
      // wL²/2 = 360; wL = 120; wL⁴/8EI = 20·1296 / (8·12054) m = 268.790 mm.
      {"cantilever_udl", 0, 360, 120, 268.790443},
      // PL = 300; P = 50; PL³/3EI = 50·216 / (3·12054) m = 298.656 mm.
      {"cantilever_point", 0, 300, 50, 298.656048},
      // wL²/12 = 60 at the supports; wL/2 = 60; wL⁴/384EI = 5.5998 mm.
      {"fixed_udl", 0, 60, 60, 5.599801},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " a=" + std::to_string(c.a));
    const BeamAnswer r = run(c.kind, six(6, 20, 50, c.a));
    EXPECT_NEAR(r.Mmax, c.M, 1e-9);
    EXPECT_NEAR(r.Vmax, c.V, 1e-9);
    EXPECT_NEAR(r.dmax, c.d, 1e-5);
    // The diagram agrees with the peaks and is finite.
    double m = 0, v = 0;
    for (double x : r.moment) m = std::max(m, std::abs(x));
    for (double x : r.shear) v = std::max(v, std::abs(x));
    EXPECT_NEAR(m, c.M, 1e-9);
    EXPECT_NEAR(v, c.V, 1e-9);
    EXPECT_GE(r.x.size(), 41u);
    EXPECT_EQ(r.x.size(), r.moment.size());
    EXPECT_EQ(r.x.size(), r.shear.size());
    EXPECT_DOUBLE_EQ(r.x.front(), 0);
    EXPECT_DOUBLE_EQ(r.x.back(), 6);
  }
}

// The deflection of simple_point_a is the largest of the elastic curve, found here by
// sampling y(x) = Pbx(L² − b² − x²) / (6L·EI) for x ≤ a (and its mirror beyond a).
TEST(BeamCases, PointAtADeflectionIsTheCurvesLargest) {
  const double L = 6, P = 50, EI = 12054;
  for (double a : {0.5, 1.0, 2.0, 2.9, 4.5}) {
    SCOPED_TRACE(a);
    const double b = L - a;
    double most = 0;
    for (int i = 0; i <= 60000; ++i) {
      const double x = L * i / 60000;
      const double y = x <= a ? P * b * x * (L * L - b * b - x * x) / (6 * L * EI)
                              : P * a * (L - x) * (L * L - a * a - (L - x) * (L - x)) / (6 * L * EI);
      most = std::max(most, y);
    }
    EXPECT_NEAR(run("simple_point_a", six(L, 0, P, a)).dmax, most * 1000, 1e-6);
  }
}

TEST(BeamCases, DiagramSignsAndTheShearStep) {
  // Simply supported, P = 50 at a = 2: R1 = 33.33 left of the load, −16.67 right of it,
  // both at x = 2; sagging moment Pab/L there.
  const BeamAnswer p = run("simple_point_a", six(6, 0, 50, 2));
  EXPECT_EQ(p.x.size(), 43u);  // 41 stations and the load's twice
  std::size_t i = 0;
  while (p.x[i] != 2) ++i;
  ASSERT_EQ(p.x[i + 1], 2);
  EXPECT_NEAR(p.shear[i], 100.0 / 3, 1e-9);
  EXPECT_NEAR(p.shear[i + 1], -50.0 / 3, 1e-9);
  EXPECT_NEAR(p.moment[i], 200.0 / 3, 1e-9);
  // Mid-span load on a station: 41 positions, that one twice.
  EXPECT_EQ(run("simple_point_mid", six(6, 0, 50, 0)).x.size(), 42u);
  // Cantilever: hogging (negative) at the fixed end, nothing at the free end.
  const BeamAnswer c = run("cantilever_udl", six(6, 20, 0, 0));
  EXPECT_NEAR(c.moment.front(), -360, 1e-9);
  EXPECT_NEAR(c.moment.back(), 0, 1e-9);
  // Fixed ends: −wL²/12 at the supports, +wL²/24 at mid-span.
  const BeamAnswer f = run("fixed_udl", six(6, 20, 0, 0));
  EXPECT_NEAR(f.moment.front(), -60, 1e-9);
  EXPECT_NEAR(f.moment[20], 30, 1e-9);
  // Simple udl: 41 stations, shear +wL/2 to −wL/2.
  const BeamAnswer s = run("simple_udl", six(6, 20, 0, 0));
  EXPECT_EQ(s.x.size(), 41u);
  EXPECT_NEAR(s.shear.front(), 60, 1e-9);
  EXPECT_NEAR(s.shear.back(), -60, 1e-9);
}

TEST(BeamCases, RefusesWhatTheCaseCannotTakeAndIgnoresTheRest) {
  struct Case {
    const char* kind;
    json values;
    bool ok;
  } cases[] = {
      {"simple_udl", six(0, 20, 50, 3), false},
      {"simple_udl", six(-6, 20, 50, 3), false},
      {"simple_udl", six(6, 20, 50, 3, 0), false},
      {"simple_udl", six(6, 20, 50, 3, 210, 0), false},
      {"simple_udl", six(6, -1, 50, 3), false},
      // A hidden negative P or a beyond the span does not matter to a distributed case.
      {"simple_udl", six(6, 20, -50, 99), true},
      {"simple_point_mid", six(6, -20, 50, -3), true},
      {"simple_point_mid", six(6, 20, -50, 3), false},
      {"simple_point_a", six(6, 20, 50, 6.01), false},
      {"simple_point_a", six(6, 20, 50, -0.01), false},
      {"simple_point_a", six(6, 20, 50, 6), true},
      {"cantilever_point", json{{"L", 6}, {"E", 210}, {"I", 5740}}, false},  // no P
      {"simple_udl", json{{"L", "6"}, {"w", 20}, {"E", 210}, {"I", 5740}}, false},
      {"simple_udl", json::array(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.values.dump());
    const BeamCase* bc = find_beam_case(c.kind);
    ASSERT_NE(bc, nullptr);
    if (c.ok) {
      EXPECT_NO_THROW(analyse_beam(*bc, beam_values(*bc, c.values)));
    } else {
      try {
        beam_values(*bc, c.values);
        ADD_FAILURE() << "accepted";
      } catch (const http::ApiError& e) {
        EXPECT_EQ(e.status, 400);
        EXPECT_FALSE(e.detail.empty());
      }
    }
  }
}

// D = 10, L = 8 kN/m over 6 m, Fy = 240 MPa.
// ASD: w = 18; M = 18·36/8 = 81 kN·m; Fb = 0.66·240 = 158.4 MPa; req = 81000/158.4 =
// 511.36 cm³ → IPE 300 (Wx 557; IPE 270 has 429); ratio 0.918. Deflection under D + L
// with Ix 8356 cm⁴, E 200 GPa: 5·18·6⁴ / (384·16712) m = 18.18 mm > 6000/360 = 16.67.
// LRFD: wu = max(1.4·10, 1.2·10 + 1.6·8) = 24.8; Mu = 111.6; req = 111600/(0.9·240) =
// 516.67 cm³ → IPE 300; ratio 0.928.
TEST(SteelDesign, WorkedExample) {
  const json r = design_steel(*find_beam_case("simple_udl"),
                              steel_values({{"dead", 10}, {"live", 8}, {"span", 6}, {"fy", 240}, {"defl_limit", 360}}));
  EXPECT_EQ(r["load_unit"], "kN/m");
  EXPECT_NEAR(r["defl_limit_mm"].get<double>(), 16.666667, 1e-6);
  EXPECT_EQ(r["defl_ratio"], 360);
  const json& asd = r["asd"];
  EXPECT_NEAR(asd["w"].get<double>(), 18, 1e-12);
  EXPECT_NEAR(asd["M"].get<double>(), 81, 1e-9);
  EXPECT_NEAR(asd["V"].get<double>(), 54, 1e-9);
  EXPECT_NEAR(asd["Fb"].get<double>(), 158.4, 1e-9);
  EXPECT_NEAR(asd["req"].get<double>(), 511.363636, 1e-6);
  EXPECT_EQ(asd["section"]["name"], "IPE 300");
  EXPECT_NEAR(asd["ratio_M"].get<double>(), 0.918068, 1e-6);
  EXPECT_NEAR(asd["defl"].get<double>(), 18.175562, 1e-6);
  const json& lrfd = r["lrfd"];
  EXPECT_NEAR(lrfd["wu"].get<double>(), 24.8, 1e-12);
  EXPECT_NEAR(lrfd["Mu"].get<double>(), 111.6, 1e-9);
  EXPECT_NEAR(lrfd["Vu"].get<double>(), 74.4, 1e-9);
  EXPECT_NEAR(lrfd["phiMn_req"].get<double>(), 516.666667, 1e-6);
  EXPECT_EQ(lrfd["section"]["name"], "IPE 300");
  EXPECT_NEAR(lrfd["ratio_M"].get<double>(), 0.927588, 1e-6);
  EXPECT_NEAR(lrfd["defl"].get<double>(), 18.175562, 1e-6);  // service load, same section
}

TEST(SteelDesign, CasesLoadsAndTheLargestSection) {
  // Live load alone: 1.4D is 0, so wu = 1.6L.
  const json live = design_steel(*find_beam_case("cantilever_point"),
                                 steel_values({{"dead", 0}, {"live", 10}, {"span", 2}, {"fy", 240}, {"defl_limit", 180}}));
  EXPECT_EQ(live["load_unit"], "kN");
  EXPECT_NEAR(live["lrfd"]["wu"].get<double>(), 16, 1e-12);
  EXPECT_NEAR(live["lrfd"]["Mu"].get<double>(), 32, 1e-9);  // PL
  // Dead load governs LRFD when it is large: 1.4·100 > 1.2·100 + 1.6·5.
  const json dead = design_steel(*find_beam_case("simple_point_a"),
                                 steel_values({{"dead", 100}, {"live", 5}, {"span", 4}, {"fy", 240}, {"defl_limit", 360}}));
  EXPECT_NEAR(dead["lrfd"]["wu"].get<double>(), 140, 1e-12);
  // simple_point_a takes the load at mid-span: M = PL/4 = 105·4/4.
  EXPECT_NEAR(dead["asd"]["M"].get<double>(), 105, 1e-9);
  // Nothing suffices: the largest section, with its ratio above 1.
  const json big = design_steel(*find_beam_case("simple_udl"),
                                steel_values({{"dead", 500}, {"live", 500}, {"span", 12}, {"fy", 240}, {"defl_limit", 360}}));
  EXPECT_EQ(big["asd"]["section"]["name"], "IPE 600");
  EXPECT_GT(big["asd"]["ratio_M"].get<double>(), 1);
  EXPECT_TRUE(all_finite(big));
}

TEST(SteelDesign, Refusals) {
  const json base = {{"dead", 10}, {"live", 8}, {"span", 6}, {"fy", 240}, {"defl_limit", 360}};
  for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{
           {"span", 0}, {"fy", 0}, {"defl_limit", 0}, {"span", -1}, {"dead", -1}, {"live", -0.5}, {"fy", "240"}}) {
    SCOPED_TRACE(key + "=" + value.dump());
    json b = base;
    b[key] = value;
    EXPECT_THROW(steel_values(b), http::ApiError);
  }
  json missing = base;
  missing.erase("live");
  EXPECT_THROW(steel_values(missing), http::ApiError);
}

// Rules: rebar mass d²/162 (12 mm: 144/162 = 0.8889 kg/m); minimum one-way slab
// thickness L/20 simply supported (4 m: 20 cm), L/10 for a cantilever (40 cm).
TEST(SiteRules, WorkedExamples) {
  auto rule = [](std::string_view key) {
    for (const auto& r : rules())
      if (r.key == key) return &r;
    return static_cast<const Rule*>(nullptr);
  };
  const Rule* rebar = rule("rebar_mass");
  ASSERT_NE(rebar, nullptr);
  auto out = rebar->run(rule_values(*rebar, {{"d", 12}, {"length", 12}}));
  EXPECT_NEAR(out[0].value, 0.888889, 1e-6);
  EXPECT_NEAR(out[1].value, 10.666667, 1e-6);
  const Rule* slab = rule("slab_thickness");
  ASSERT_NE(slab, nullptr);
  EXPECT_NEAR(slab->run(rule_values(*slab, {{"divisor", 20}, {"span", 4}}))[0].value, 20, 1e-9);
  EXPECT_NEAR(slab->run(rule_values(*slab, {{"divisor", 10}, {"span", 4}}))[0].value, 40, 1e-9);
  // A choice takes only its options; a number input no negative value.
  EXPECT_THROW(rule_values(*slab, {{"divisor", 0}, {"span", 4}}), http::ApiError);
  EXPECT_THROW(rule_values(*slab, {{"divisor", 20}, {"span", -4}}), http::ApiError);
  EXPECT_THROW(rule_values(*rebar, {{"d", 12}}), http::ApiError);
  // Bricks: 10 m² of a 22 cm wall = 2.2 m³ / (0.23·0.115·0.065) = 1279.7 bricks.
  const Rule* brick = rule("brick_wall");
  ASSERT_NE(brick, nullptr);
  EXPECT_NEAR(brick->run(rule_values(*brick, {{"thickness", 0.22}, {"area", 10}}))[0].value, 2.2 / 0.00171925, 1e-6);
}

TEST(SiteTools, SlopeAndVolume) {
  const Rule* slope = nullptr;
  const Rule* volume = nullptr;
  for (const auto& t : tools()) {
    if (t.key == "slope") slope = &t;
    if (t.key == "concrete_volume") volume = &t;
  }
  ASSERT_TRUE(slope && volume);
  // Rise 1 over 1: 100 %, 45°.
  auto s = slope->run(rule_values(*slope, {{"rise", 1}, {"run", 1}}));
  EXPECT_NEAR(s[0].value, 100, 1e-9);
  EXPECT_NEAR(s[1].value, 45, 1e-9);
  EXPECT_THROW(slope->run(rule_values(*slope, {{"rise", 1}, {"run", 0}})), http::ApiError);
  // 5 × 4 × 0.3 = 6 m³: one 6 m³ truck exactly, 14.4 t.
  auto v = volume->run(rule_values(*volume, {{"length", 5}, {"width", 4}, {"height", 0.3}}));
  EXPECT_NEAR(v[0].value, 6, 1e-9);
  EXPECT_NEAR(v[1].value, 14.4, 1e-9);
  EXPECT_EQ(v[2].value, 1);
}

// Through the routes: answers are finite, refusals are 400 with a Persian detail, and an
// unknown case is 404.
TEST(CalculatorRoutes, AnswersAndRefusals) {
  taskstest::PlanningApp app;
  auto beam = app.at("POST", "/estimate/beams/simple_point_a", app.sup1, {{"values", six(6, 20, 50, 3)}});
  ASSERT_EQ(beam.status, 200) << beam.detail();
  EXPECT_NEAR(beam.body["results"]["Mmax"].get<double>(), 75, 1e-9);
  EXPECT_EQ(beam.body["diagram"]["x"].size(), 42u);
  auto zero = app.at("POST", "/estimate/beams/simple_udl", app.sup1, {{"values", six(0, 20, 50, 3)}});
  EXPECT_EQ(zero.status, 400);
  EXPECT_NE(zero.detail(), "<no detail>");
  // Values that overflow to infinity are refused rather than sent as a broken number.
  auto huge = app.at("POST", "/estimate/beams/simple_udl", app.sup1, {{"values", six(1e300, 1e300, 0, 0, 1e-300, 1e-300)}});
  EXPECT_EQ(huge.status, 400);
  EXPECT_EQ(app.at("POST", "/estimate/beams/propped", app.sup1, {{"values", six(6, 20, 50, 3)}}).status, 404);
  auto steel = app.at("POST", "/estimate/steel-design/fixed_udl", app.sup1,
                      {{"dead", 10}, {"live", 8}, {"span", 6}, {"fy", 240}, {"defl_limit", 360}});
  ASSERT_EQ(steel.status, 200) << steel.detail();
  EXPECT_EQ(steel.body["case_title"], find_beam_case("fixed_udl")->title);
  auto rule = app.at("POST", "/estimate/rules/slab_thickness", app.sup1, {{"values", {{"divisor", 24}, {"span", 4.8}}}});
  ASSERT_EQ(rule.status, 200) << rule.detail();
  EXPECT_NEAR(rule.body["outputs"][0]["value"].get<double>(), 20, 1e-9);
  EXPECT_EQ(app.at("POST", "/estimate/tools/slope", app.sup1, {{"values", {{"rise", 1}, {"run", 0}}}}).status, 400);
  EXPECT_EQ(app.at("POST", "/estimate/tools/teleport", app.sup1, {{"values", json::object()}}).status, 404);
}

}  // namespace
}  // namespace sv::estimate
