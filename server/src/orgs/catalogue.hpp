#pragma once
// What an organisation chooses from: the modules of the package, each switching a set of
// permission keys on or off, and the professional roles its people name for themselves.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sv::orgs {

struct Module {
  std::string_view key;
  std::string_view title;  // Persian
  bool always_on;          // part of every package
  std::span<const std::string_view> permissions;
};

// Every module in display order; together they hold each of the 36 permission keys once.
std::span<const Module> modules();
// The module with this key, or nullptr.
const Module* find_module(std::string_view key);
// The module that holds this permission key, or nullptr.
const Module* module_of(std::string_view permission);

// The optional modules an organisation has switched on. A permission outside them is
// masked: kept in every role, but not in force.
class Package {
 public:
  // Every module.
  static Package full();
  // From organisations.modules_json: NULL is the full package, else a JSON array of keys.
  static Package from_stored(const std::optional<std::string>& modules_json);
  // These optional module keys, already checked; always-on keys and repeats are dropped.
  static Package of(const std::vector<std::string>& keys);

  bool allows(std::string_view permission) const;
  // The optional modules switched on, in the order chosen (catalogue order when full).
  std::vector<std::string> optional_keys() const;
  // The value for organisations.modules_json: none for the full package made by default.
  std::optional<std::string> stored() const;

 private:
  bool full_ = true;
  std::vector<std::string> keys_;
};

struct ProfessionalRole {
  std::string_view key;
  std::string_view title;  // Persian
};
std::span<const ProfessionalRole> professional_roles();
const ProfessionalRole* find_professional_role(std::string_view key);

}  // namespace sv::orgs
