#pragma once
// The take-off catalogue, data of ours: elements with their inputs and quantity formulas,
// default prices, assumptions, factors, purchase rules, beam cases, site rules and tools,
// and the steel sections of the design check. A project's own prices, assumptions and
// factors override these values key by key.
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sv::estimate {

using Values = std::map<std::string, double, std::less<>>;

struct Input {
  std::string_view key, label, unit;
  double def;
};

struct Quantity {
  std::string_view key, label, unit, price_key;
  double value;
};

struct Element {
  std::string_view key, title, group;
  std::vector<Input> inputs;
  // Quantities from the inputs (each present, none negative) and the assumptions.
  std::function<std::vector<Quantity>(const Values& in, const Values& assumptions)> quantities;
};

struct PriceDefault {
  std::string_view key, desc, unit;
  std::int64_t price;  // rials per unit
};

struct Assumption {
  std::string_view key, label, unit;
  double value;
};

struct Factor {
  std::string_view key, label;
  double value;
};

// How a material is bought: the summed quantity plus waste, rounded up to whole packs.
struct PackRule {
  std::string_view price_key, name, unit;
  double waste;      // 0.05 = five per cent
  double pack_size;  // in the material's unit
  std::string_view pack_label;
};

struct BeamCase {
  std::string_view kind, title, load, M_formula, V_formula;
};

struct RuleInput {
  std::string_view key, label, unit;
  double def = 0;
  std::vector<std::pair<std::string_view, double>> options = {};  // a choice when not empty
  std::string_view sets = {};  // the value a choice sets
};

struct Output {
  std::string label;
  double value;
  std::string unit;
};

struct Rule {
  std::string_view key, title, note;
  std::vector<RuleInput> inputs;
  // From the values, one per input key (or per sets of a choice), checked finite and
  // not negative; throws http::ApiError 400 for values the formula cannot take.
  std::function<std::vector<Output>(const Values& v)> run;
};

struct Section {
  std::string_view name;
  double Wx;  // cm³
  double Ix;  // cm⁴
  double w;   // kg/m
};

std::span<const Element> elements();
const Element* find_element(std::string_view key);
std::vector<std::string> groups();
std::span<const PriceDefault> default_prices();
std::span<const Assumption> default_assumptions();
std::span<const Factor> default_factors();
std::span<const PackRule> pack_rules();
std::span<const BeamCase> beam_cases();
const BeamCase* find_beam_case(std::string_view kind);
std::span<const Rule> rules();
std::span<const Rule> tools();
// Lightest first.
std::span<const Section> sections();

}  // namespace sv::estimate
