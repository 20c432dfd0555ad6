/*
 * Holds the built-in estimating data and the formulas that work on it, handed out through
 * read-only spans and pointers. The tables are tied together by text keys: an element's formula
 * reads its inputs and assumptions by key, and the price key on each quantity it returns names a
 * row in the price and pack tables. Formulas are stored as functions beside the inputs they
 * expect, so a caller can list the inputs, collect the values and run the formula without knowing
 * the element or rule. Nothing here changes after it is built, so the pointers and spans stay
 * valid while the program runs.
 */
#include "estimate/catalog.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "http/message.hpp"

namespace sv::estimate {

namespace {

// A missing key reads as 0 and raises no error, so a key used in a formula must be spelled exactly
// as in the input or assumption table, or its term becomes zero. The map's transparent comparator
// allows the lookup without building a string.
double at(const Values& v, std::string_view key) {
  auto it = v.find(key);
  return it == v.end() ? 0.0 : it->second;
}

// Built once, on the first call, and never modified; initialisation of a local static is safe
// across threads. An input row gives key, label, unit and default, and a quantity row gives key,
// label, unit, price key and value. A new element needs price keys that exist in kPrices and
// kPacks.
const std::vector<Element>& element_list() {
  static const std::vector<Element> list = {
      {"slab", "دال بتنی", "سازهٔ بتنی",
       {{"length", "طول", "m", 5}, {"width", "عرض", "m", 4}, {"thickness", "ضخامت", "m", 0.2}},
       [](const Values& in, const Values& a) {
         // With the defaults, 5 × 4 × 0.2 is 4 m³ of concrete, which at 100 kg/m³ needs 400 kg of
         // rebar. Formwork is the 20 m² underside; the slab's edges are not counted.
         const double concrete = at(in, "length") * at(in, "width") * at(in, "thickness");
         return std::vector<Quantity>{
             {"concrete", "بتن", "m³", "concrete", concrete},
             {"rebar", "میلگرد", "kg", "rebar", concrete * at(a, "rebar_kg_per_m3")},
             {"formwork", "قالب‌بندی", "m²", "formwork", at(in, "length") * at(in, "width")},
         };
       }},
      {"footing", "پی منفرد", "سازهٔ بتنی",
       {{"length", "طول", "m", 2}, {"width", "عرض", "m", 2}, {"depth", "ارتفاع", "m", 0.6}, {"count", "تعداد", "عدد", 1}},
       [](const Values& in, const Values& a) {
         // Formwork covers the four sides and neither top nor bottom. The defaults give 2 × 2 ×
         // 0.6 = 2.4 m³ of concrete, 192 kg of rebar at 80 kg/m³ and 2 × (2 + 2) × 0.6 = 4.8 m² of
         // formwork. The count scales all three.
         const double l = at(in, "length"), w = at(in, "width"), d = at(in, "depth"), n = at(in, "count");
         const double concrete = l * w * d * n;
         return std::vector<Quantity>{
             {"concrete", "بتن", "m³", "concrete", concrete},
             {"rebar", "میلگرد", "kg", "rebar", concrete * at(a, "rebar_kg_per_m3_footing")},
             {"formwork", "قالب‌بندی (بدنه)", "m²", "formwork", 2 * (l + w) * d * n},
         };
       }},
      {"column", "ستون بتنی", "سازهٔ بتنی",
       {{"width", "عرض مقطع", "m", 0.4}, {"depth", "طول مقطع", "m", 0.4}, {"height", "ارتفاع", "m", 3}, {"count", "تعداد", "عدد", 1}},
       [](const Values& in, const Values& a) {
         // Formwork is the perimeter of the section times the height. The default column takes 0.4
         // × 0.4 × 3 = 0.48 m³ of concrete, 72 kg of rebar at 150 kg/m³ and 2 × 0.8 × 3 = 4.8 m²
         // of formwork.
         const double b = at(in, "width"), h = at(in, "depth"), H = at(in, "height"), n = at(in, "count");
         const double concrete = b * h * H * n;
         return std::vector<Quantity>{
             {"concrete", "بتن", "m³", "concrete", concrete},
             {"rebar", "میلگرد", "kg", "rebar", concrete * at(a, "rebar_kg_per_m3_column")},
             {"formwork", "قالب‌بندی", "m²", "formwork", 2 * (b + h) * H * n},
         };
       }},
      {"wall", "دیوار آجری", "بنایی",
       {{"length", "طول", "m", 5}, {"height", "ارتفاع", "m", 3}, {"thickness", "ضخامت", "m", 0.22}},
       [](const Values& in, const Values& a) {
         // Both materials follow from the gross wall volume, with no deduction for openings. The
         // defaults give 5 × 3 × 0.22 = 3.3 m³, so 1914 bricks at 580 and 0.825 m³ of mortar at
         // 0.25.
         const double volume = at(in, "length") * at(in, "height") * at(in, "thickness");
         return std::vector<Quantity>{
             {"brick", "آجر", "عدد", "brick", volume * at(a, "bricks_per_m3")},
             {"mortar", "ملات ماسه‌سیمان", "m³", "mortar", volume * at(a, "mortar_m3_per_m3")},
         };
       }},
      {"plaster", "اندود گچ و خاک", "نازک‌کاری",
       {{"length", "طول", "m", 5}, {"height", "ارتفاع", "m", 3}},
       [](const Values& in, const Values&) {
         // Measures one face of the wall and uses no assumption, hence the unnamed second
         // parameter. The price and the pack rule for plaster are per square metre too.
         return std::vector<Quantity>{
             {"plaster", "اندود", "m²", "plaster", at(in, "length") * at(in, "height")},
         };
       }},
  };
  return list;
}

// The first column is the price key that quantities carry, and the unit must be the one the
// formulas produce, since the price is per that unit. The 4 m³ of the default slab come to 4 ×
// 45,000,000 = 180,000,000 rials of concrete.
const PriceDefault kPrices[] = {
    {"concrete", "بتن آماده C25", "m³", 45'000'000},
    {"rebar", "میلگرد آجدار A3", "kg", 350'000},
    {"formwork", "قالب‌بندی فلزی (اجرا)", "m²", 2'500'000},
    {"brick", "آجر فشاری", "عدد", 25'000},
    {"mortar", "ملات ماسه‌سیمان ۱:۵", "m³", 30'000'000},
    {"plaster", "اندود گچ و خاک (با اجرا)", "m²", 1'200'000},
};

// The formulas above look these keys up by name, so renaming one here means renaming it there.
// Slabs, footings and columns have separate rebar rates and can be tuned independently.
const Assumption kAssumptions[] = {
    {"rebar_kg_per_m3", "میلگرد در هر مترمکعب دال", "kg/m³", 100},
    {"rebar_kg_per_m3_footing", "میلگرد در هر مترمکعب پی", "kg/m³", 80},
    {"rebar_kg_per_m3_column", "میلگرد در هر مترمکعب ستون", "kg/m³", 150},
    // 22×10.5×5.5 cm bricks with 1 cm joints: 1 / (0.23 × 0.115 × 0.065) ≈ 582 a cubic metre.
    {"bricks_per_m3", "آجر در هر مترمکعب دیوار", "عدد/m³", 580},
    {"mortar_m3_per_m3", "ملات در هر مترمکعب دیوار", "m³/m³", 0.25},
};

const Factor kFactors[] = {
    {"overhead", "بالاسری", 1},
    {"profit", "سود پیمانکار", 1},
};

// A 12 mm bar of 12 m: 12² / 162 kg/m × 12 m ≈ 10.67 kg.
const PackRule kPacks[] = {
    {"concrete", "بتن آماده", "m³", 0.03, 1, "مترمکعب بتن آماده"},
    {"rebar", "میلگرد", "kg", 0.05, 144.0 / 162.0 * 12.0, "شاخه میلگرد ۱۲ (۱۲ متری)"},
    {"formwork", "قالب", "m²", 0.10, 1, "مترمربع قالب"},
    {"brick", "آجر فشاری", "عدد", 0.05, 1, "عدد آجر"},
    // A 1:5 mortar takes about 300 kg of cement a cubic metre: one 50 kg bag per 1/6 m³.
    {"mortar", "سیمان ملات", "m³", 0.05, 50.0 / 300.0, "کیسه سیمان ۵۰ کیلویی"},
    // About 16 kg of gypsum plaster a square metre at 1.5 cm: a 40 kg bag covers 2.5 m².
    {"plaster", "گچ و خاک", "m²", 0.05, 2.5, "کیسه گچ ۴۰ کیلویی"},
};

// The last two columns are formulas as text for moment and shear; nothing here evaluates them.
// Code that computes a case has to recognise it by its kind, so the kinds must stay stable and
// distinct.
const BeamCase kBeamCases[] = {
    {"simple_udl", "تیر دو سر ساده — بار گسترده", "udl", "wL²/8", "wL/2"},
    {"simple_point_mid", "تیر دو سر ساده — بار متمرکز وسط دهانه", "point", "PL/4", "P/2"},
    {"simple_point_a", "تیر دو سر ساده — بار متمرکز به فاصلهٔ a", "point", "Pab/L", "P·max(a,b)/L"},
    {"cantilever_udl", "تیر طره — بار گسترده", "udl", "wL²/2", "wL"},
    {"cantilever_point", "تیر طره — بار متمرکز در انتها", "point", "PL", "P"},
    {"fixed_udl", "تیر دو سر گیردار — بار گسترده", "udl", "wL²/12", "wL/2"},
};

// Written as a negated comparison so that NaN is refused along with zero and negative numbers.
// Called before a division, where a zero would give infinity or NaN.
void require_positive(double v, const char* detail) {
  if (!(v > 0)) throw http::ApiError{400, detail};
}

// An input with a list of options is a choice, and the formula reads the chosen number under the
// key in the row's last field. Such rows have a default of 0, which is not one of the options.
// Results are left unrounded.
const std::vector<Rule>& rule_list() {
  static const std::vector<Rule> list = {
      // Steel at 7850 kg/m³: π/4 · d² · 10⁻⁶ · 7850 = 0.006165 d² ≈ d² / 162 kg/m (d in mm).
      {"rebar_mass", "وزن میلگرد", "وزن هر متر میلگرد تقریباً d² / 162 کیلوگرم است.",
       {{"d", "قطر", "mm", 12}, {"length", "طول کل", "m", 12}},
       [](const Values& v) {
         // For the default 12 mm bar, 144 / 162 is about 0.889 kg/m, and 12 m of it weigh about
         // 10.67 kg.
         const double per_m = at(v, "d") * at(v, "d") / 162.0;
         return std::vector<Output>{{"وزن هر متر", per_m, "kg/m"}, {"وزن کل", per_m * at(v, "length"), "kg"}};
       }},
      // Bricks of 22×10.5×5.5 cm with a 1 cm joint each way take 0.23 × 0.115 × 0.065 m³;
      // the mortar is the wall's volume less the bricks' own.
      {"brick_wall", "آجر و ملات دیوار", "آجر فشاری ۲۲×۱۰٫۵×۵٫۵ سانتی‌متر با بندِ ۱ سانتی‌متر",
       {{"thickness", "ضخامت دیوار", "", 0, {{"تیغهٔ ۱۰ سانتی", 0.105}, {"دیوار ۲۲ سانتی", 0.22}, {"دیوار ۳۵ سانتی", 0.35}}, "thickness"},
        {"area", "مساحت دیوار", "m²", 10}},
       [](const Values& v) {
         // Ten square metres at 0.22 m are 2.2 m³. Divided by the 0.00171925 m³ a brick takes with
         // its joints, that is about 1280 bricks, whose own volume is about 1.626 m³, leaving
         // about 0.574 m³ of mortar. The brick count must use the size with joints and the mortar
         // the bare size, or the joints vanish from the result.
         const double volume = at(v, "area") * at(v, "thickness");
         const double bricks = volume / (0.23 * 0.115 * 0.065);
         const double mortar = volume - bricks * (0.22 * 0.105 * 0.055);
         return std::vector<Output>{{"تعداد آجر", bricks, "عدد"}, {"حجم ملات", mortar, "m³"}};
       }},
      // Minimum thickness of a one-way solid slab, fy 420 MPa (ACI 318-19 Table 7.3.1.1,
      // followed by the national building code's ninth part): L/20, L/24, L/28, L/10.
      {"slab_thickness", "ضخامت کمینهٔ دال یک‌طرفه", "بدون کنترل خیز؛ برای میلگرد با تنش تسلیم ۴۲۰ مگاپاسکال",
       {{"divisor", "تکیه‌گاه", "", 0, {{"دو سر ساده", 20}, {"یک سر پیوسته", 24}, {"دو سر پیوسته", 28}, {"طره", 10}}, "divisor"},
        {"span", "دهانه", "m", 4}},
       [](const Values& v) {
         // The divisor's default is 0, so a value that was not chosen is refused here before the
         // division below. A 4 m span with divisor 20 gives 0.2 m, and the factor 100 turns it
         // into 20 cm.
         require_positive(at(v, "divisor"), "تکیه‌گاه نامعتبر است");
         return std::vector<Output>{{"ضخامت کمینه", at(v, "span") / at(v, "divisor") * 100.0, "cm"}};
       }},
      // Absolute-volume method (ACI 211.1): a cubic metre is cement / 3150 + water / 1000 +
      // 2 % air + aggregate / 2650; water-cement ratio 0.5, aggregate 40 % sand, 60 % gravel.
      {"concrete_mix", "مصالح بتن", "نسبت آب به سیمان ۰٫۵، ماسه ۴۰٪ و شن ۶۰٪ سنگدانه",
       {{"cement", "عیار سیمان", "kg/m³", 0, {{"۳۰۰ کیلوگرم", 300}, {"۳۵۰ کیلوگرم", 350}, {"۴۰۰ کیلوگرم", 400}}, "cement"},
        {"volume", "حجم بتن", "m³", 1}},
       [](const Values& v) {
         // For 350 kg/m³ and 1 m³, water is 175 litres and aggregate fills what is left: 1 - 0.111
         // - 0.175 - 0.02 = 0.694 m³, or about 1839 kg. That splits into about 736 kg of sand and
         // 1103 kg of gravel, beside 7 bags of cement. A litre of water weighs a kilogram, so no
         // conversion is needed.
         const double c = at(v, "cement"), vol = at(v, "volume");
         const double water = 0.5 * c;
         const double aggregate = (1.0 - c / 3150.0 - water / 1000.0 - 0.02) * 2650.0;
         return std::vector<Output>{{"سیمان", c * vol / 50.0, "کیسهٔ ۵۰ کیلویی"},
                                    {"آب", water * vol, "لیتر"},
                                    {"ماسه", 0.4 * aggregate * vol, "kg"},
                                    {"شن", 0.6 * aggregate * vol, "kg"}};
       }},
  };
  return list;
}

// Uses the same Rule type as rule_list, so callers can run both alike. The notes are empty and
// there are no choice inputs.
const std::vector<Rule>& tool_list() {
  static const std::vector<Rule> list = {
      // Volume of a box; normal concrete weighs about 2.4 t/m³; a truck mixer carries 6 m³.
      {"concrete_volume", "حجم بتن و تراک میکسر", "",
       {{"length", "طول", "m", 5}, {"width", "عرض", "m", 4}, {"height", "ارتفاع", "m", 0.2}},
       [](const Values& v) {
         const double vol = at(v, "length") * at(v, "width") * at(v, "height");
         // Trucks are rounded up to whole trips: 4 m³ needs one. The small subtraction absorbs
         // floating-point noise, so a volume that should be exactly 6 but computes a hair above it
         // is not charged a second truck.
         return std::vector<Output>{{"حجم", vol, "m³"},
                                    {"وزن", 2.4 * vol, "t"},
                                    {"تراک میکسر ۶ مترمکعبی", std::ceil(vol / 6.0 - 1e-9), "سرویس"}};
       }},
      // Slope as rise over run: per cent, degrees (arctangent) and one in run/rise.
      {"slope", "شیب", "",
       {{"rise", "اختلاف ارتفاع", "m", 0.5}, {"run", "طول افقی", "m", 10}},
       [](const Values& v) {
         // The run is the divisor, so it must be above zero. The rise may be zero.
         require_positive(at(v, "run"), "طول افقی باید بزرگ‌تر از صفر باشد");
         const double r = at(v, "rise") / at(v, "run");
         std::vector<Output> out{{"شیب", r * 100.0, "%"}, {"زاویه", std::atan(r) * 180.0 / std::numbers::pi, "درجه"}};
         // A level surface has no one-in-n form, and 1 / r would divide by zero, so the third
         // output is left out and callers must accept two or three. A rise of 0.5 over 10 gives 5
         // %, about 2.86 degrees and one in 20.
         if (at(v, "rise") > 0) out.push_back({"یک به", 1.0 / r, ""});
         return out;
       }},
  };
  return list;
}

// IPE sections (EN 10365): section modulus Wx, second moment Ix, mass a metre.
const Section kSections[] = {
    {"IPE 100", 34.2, 171, 8.1},    {"IPE 120", 53.0, 318, 10.4},   {"IPE 140", 77.3, 541, 12.9},
    {"IPE 160", 109, 869, 15.8},    {"IPE 180", 146, 1317, 18.8},   {"IPE 200", 194, 1943, 22.4},
    {"IPE 220", 252, 2772, 26.2},   {"IPE 240", 324, 3892, 30.7},   {"IPE 270", 429, 5790, 36.1},
    {"IPE 300", 557, 8356, 42.2},   {"IPE 330", 713, 11770, 49.1},  {"IPE 360", 904, 16270, 57.1},
    {"IPE 400", 1160, 23130, 66.3}, {"IPE 450", 1500, 33740, 77.6}, {"IPE 500", 1930, 48200, 90.7},
    {"IPE 550", 2440, 67120, 106},  {"IPE 600", 3070, 92080, 122},
};

}  // namespace

std::span<const Element> elements() { return element_list(); }
// Returns a pointer into the static list, which the caller must not free, or null for an unknown
// key.
const Element* find_element(std::string_view key) {
  for (const auto& e : element_list())
    if (e.key == key) return &e;
  return nullptr;
}
// Lists each group once, in the order of its first element, so the order of element_list decides
// the order of the groups. The three concrete elements contribute a single entry.
std::vector<std::string> groups() {
  std::vector<std::string> out;
  for (const auto& e : element_list())
    if (std::find(out.begin(), out.end(), e.group) == out.end()) out.emplace_back(e.group);
  return out;
}
std::span<const PriceDefault> default_prices() { return kPrices; }
std::span<const Assumption> default_assumptions() { return kAssumptions; }
std::span<const Factor> default_factors() { return kFactors; }
std::span<const PackRule> pack_rules() { return kPacks; }
std::span<const BeamCase> beam_cases() { return kBeamCases; }
// Null for an unknown kind, as with find_element.
const BeamCase* find_beam_case(std::string_view kind) {
  for (const auto& c : kBeamCases)
    if (c.kind == kind) return &c;
  return nullptr;
}
std::span<const Rule> rules() { return rule_list(); }
std::span<const Rule> tools() { return tool_list(); }
// Section modulus, second moment and mass all rise from row to row, so a scan from the front meets
// the lightest sufficient profile first: for a modulus of at least 200 cm³ that is IPE 220 with
// 252. A new row has to keep this order.
std::span<const Section> sections() { return kSections; }

}  // namespace sv::estimate
