#include "estimate/engineering.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "http/message.hpp"

namespace sv::estimate {

namespace {

using http::ApiError;
using nlohmann::json;

// E of structural steel for the design check's deflection (AISC 360, the tenth part of the
// national building code: 200 GPa).
constexpr double kSteelE = 200;

double number(const json& obj, const char* key, const std::string& label) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) throw ApiError{400, "«" + label + "» باید عدد باشد"};
  const double v = it->get<double>();
  if (!std::isfinite(v)) throw ApiError{400, "«" + label + "» باید عدد باشد"};
  return v;
}

double positive(const json& obj, const char* key, const std::string& label) {
  const double v = number(obj, key, label);
  if (!(v > 0)) throw ApiError{400, "«" + label + "» باید بزرگ‌تر از صفر باشد"};
  return v;
}

double non_negative(const json& obj, const char* key, const std::string& label) {
  const double v = number(obj, key, label);
  if (v < 0) throw ApiError{400, "«" + label + "» نمی‌تواند منفی باشد"};
  return v;
}

bool udl(const BeamCase& c) { return c.load == "udl"; }

// EI in kN·m²: E (GPa) × 10⁶ kN/m², I (cm⁴) × 10⁻⁸ m⁴.
double ei(double E, double I) { return E * 1e6 * I * 1e-8; }

double point_at(std::string_view kind, const BeamValues& b) {
  if (kind == "simple_point_mid") return b.L / 2;
  if (kind == "simple_point_a") return b.a;
  return b.L;  // cantilever_point: the free end
}

// Simply supported, P at p from the left: R1 = P(L − p)/L, R2 = Pp/L.
double simple_point_m(double P, double L, double p, double x) {
  const double r1 = P * (L - p) / L, r2 = P * p / L;
  return x <= p ? r1 * x : r2 * (L - x);
}
double simple_point_v(double P, double L, double p, double x, int side) {
  const double r1 = P * (L - p) / L, r2 = P * p / L;
  const bool left = side < 0 || (side == 0 && x < p);
  return left ? r1 : -r2;
}

double moment(std::string_view kind, const BeamValues& b, double x) {
  const double L = b.L, w = b.w, P = b.P;
  if (kind == "simple_udl") return w * x * (L - x) / 2;
  if (kind == "simple_point_mid" || kind == "simple_point_a") return simple_point_m(P, L, point_at(kind, b), x);
  if (kind == "cantilever_udl") return -w * (L - x) * (L - x) / 2;
  if (kind == "cantilever_point") return -P * (L - x);
  return w / 12 * (6 * L * x - 6 * x * x - L * L);  // fixed_udl
}

double shear(std::string_view kind, const BeamValues& b, double x, int side) {
  const double L = b.L, w = b.w, P = b.P;
  if (kind == "simple_udl" || kind == "fixed_udl") return w * (L / 2 - x);
  if (kind == "simple_point_mid" || kind == "simple_point_a") return simple_point_v(P, L, point_at(kind, b), x, side);
  if (kind == "cantilever_udl") return w * (L - x);
  // cantilever_point: P along the span, nothing past the free end.
  return side > 0 ? 0.0 : P;
}

struct Peaks {
  double M, V, d;  // d in m
};

Peaks peaks(std::string_view kind, const BeamValues& b) {
  const double L = b.L, w = b.w, P = b.P, EI = ei(b.E, b.I);
  if (kind == "simple_udl") return {w * L * L / 8, w * L / 2, 5 * w * std::pow(L, 4) / (384 * EI)};
  if (kind == "simple_point_mid") return {P * L / 4, P / 2, P * std::pow(L, 3) / (48 * EI)};
  if (kind == "simple_point_a") {
    const double a = b.a, bb = L - a, c = std::min(a, bb);
    // Largest deflection, under the longer segment: P c (L² − c²)^{3/2} / (9√3 L EI), c the shorter one.
    return {P * a * bb / L, P * std::max(a, bb) / L, P * c * std::pow(L * L - c * c, 1.5) / (9 * std::sqrt(3.0) * L * EI)};
  }
  if (kind == "cantilever_udl") return {w * L * L / 2, w * L, w * std::pow(L, 4) / (8 * EI)};
  if (kind == "cantilever_point") return {P * L, P, P * std::pow(L, 3) / (3 * EI)};
  return {w * L * L / 12, w * L / 2, w * std::pow(L, 4) / (384 * EI)};  // fixed_udl
}

}  // namespace

BeamValues beam_values(const BeamCase& c, const json& values) {
  if (!values.is_object()) throw ApiError{400, "مقادیر (values) باید یک شیء JSON باشد"};
  BeamValues b;
  b.L = positive(values, "L", "دهانه");
  b.E = positive(values, "E", "مدول الاستیسیته");
  b.I = positive(values, "I", "ممان اینرسی");
  if (udl(c))
    b.w = non_negative(values, "w", "بار گسترده");
  else
    b.P = non_negative(values, "P", "بار متمرکز");
  if (c.kind == "simple_point_a") {
    b.a = non_negative(values, "a", "فاصلهٔ بار");
    if (b.a > b.L) throw ApiError{400, "«فاصلهٔ بار» نمی‌تواند از دهانه بیشتر باشد"};
  }
  return b;
}

BeamAnswer analyse_beam(const BeamCase& c, const BeamValues& b) {
  BeamAnswer out;
  const Peaks p = peaks(c.kind, b);
  out.Mmax = p.M;
  out.Vmax = p.V;
  out.dmax = p.d * 1000;
  const bool point = !udl(c);
  const double at = point ? point_at(c.kind, b) : -1;
  bool placed = false;
  auto add = [&](double x, int side) {
    out.x.push_back(x);
    out.moment.push_back(moment(c.kind, b, x));
    out.shear.push_back(shear(c.kind, b, x, side));
  };
  for (int i = 0; i < kStations; ++i) {
    const double x = b.L * i / (kStations - 1);
    if (point && !placed && at <= x) {
      add(at, -1);
      add(at, +1);
      placed = true;
      if (at == x) continue;
    }
    add(x, 0);
  }
  return out;
}

SteelValues steel_values(const json& body) {
  SteelValues v;
  v.dead = non_negative(body, "dead", "بار مرده");
  v.live = non_negative(body, "live", "بار زنده");
  v.span = positive(body, "span", "دهانه");
  v.fy = positive(body, "fy", "تنش تسلیم Fy");
  v.defl_limit = positive(body, "defl_limit", "حد خیز");
  return v;
}

// ASD: service load w = D + L; Fb = 0.66 Fy for a compact, laterally braced section;
// required Sx = M / Fb. LRFD: wu = max(1.4D, 1.2D + 1.6L), required Zx = Mu / (0.9 Fy),
// compared with Wx as the page's table has it. Each takes the lightest IPE whose Wx
// suffices, else the largest (ratio_M then above 1); its deflection is under D + L with
// E = 200 GPa. simple_point_a puts the load at mid-span.
json design_steel(const BeamCase& c, const SteelValues& v) {
  auto pick = [](double req) {
    const auto secs = sections();
    for (const auto& s : secs)
      if (s.Wx >= req) return s;
    return secs.back();
  };
  auto case_peaks = [&](double load, double I) {
    BeamValues b;
    b.L = v.span;
    b.E = kSteelE;
    b.I = I;
    b.w = load;
    b.P = load;
    b.a = v.span / 2;
    return peaks(c.kind, b);
  };
  auto section_json = [](const Section& s) {
    return json{{"name", s.name}, {"Wx", s.Wx}, {"Ix", s.Ix}, {"w", s.w}};
  };
  const double w = v.dead + v.live;
  const Peaks asd = case_peaks(w, 1);
  const double Fb = 0.66 * v.fy;
  const double req = asd.M * 1000 / Fb;  // kN·m × 10⁶ N·mm / MPa = mm³; / 10³ = cm³
  const Section sa = pick(req);
  const double wu = std::max(1.4 * v.dead, 1.2 * v.dead + 1.6 * v.live);
  const Peaks lrfd = case_peaks(wu, 1);
  const double phi_req = lrfd.M * 1000 / (0.9 * v.fy);
  const Section sl = pick(phi_req);
  return {
      {"case_title", c.title},
      {"M_formula", c.M_formula},
      {"defl_limit_mm", v.span * 1000 / v.defl_limit},
      {"defl_ratio", v.defl_limit},
      {"load_unit", udl(c) ? "kN/m" : "kN"},
      {"E", kSteelE},
      {"asd",
       {{"w", w},
        {"M", asd.M},
        {"V", asd.V},
        {"Fb", Fb},
        {"req", req},
        {"section", section_json(sa)},
        {"defl", case_peaks(w, sa.Ix).d * 1000},
        {"ratio_M", req / sa.Wx}}},
      {"lrfd",
       {{"wu", wu},
        {"Mu", lrfd.M},
        {"Vu", lrfd.V},
        {"phiMn_req", phi_req},
        {"section", section_json(sl)},
        {"defl", case_peaks(w, sl.Ix).d * 1000},
        {"ratio_M", phi_req / sl.Wx}}},
  };
}

Values rule_values(const Rule& r, const json& values) {
  if (!values.is_object()) throw ApiError{400, "مقادیر (values) باید یک شیء JSON باشد"};
  Values out;
  for (const auto& in : r.inputs) {
    const std::string label(in.label);
    if (in.options.empty()) {
      out[std::string(in.key)] = non_negative(values, std::string(in.key).c_str(), label);
      continue;
    }
    const std::string name(in.sets.empty() ? in.key : in.sets);
    const double v = number(values, name.c_str(), label);
    const bool listed = std::any_of(in.options.begin(), in.options.end(), [&](const auto& o) { return o.second == v; });
    if (!listed) throw ApiError{400, "«" + label + "» یکی از گزینه‌ها نیست"};
    out[name] = v;
  }
  return out;
}

bool all_finite(const json& j) {
  if (j.is_number_float()) return std::isfinite(j.get<double>());
  if (j.is_structured())
    for (const auto& e : j)
      if (!all_finite(e)) return false;
  return true;
}

}  // namespace sv::estimate
