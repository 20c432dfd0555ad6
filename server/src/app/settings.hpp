#pragma once
// Server settings from command-line flags, with environment variables as fallbacks.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/context.hpp"

namespace sv {

// A bad flag or value; the message is meant for the operator.
struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CommandLine {
  Settings settings;
  bool help = false;  // --help: print usage() and exit
};

// Looks up an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_environment();

// Flags win over the environment, which wins over the defaults. args excludes the
// program name. Throws SettingsError.
CommandLine parse_command_line(const std::vector<std::string>& args, const EnvLookup& env);

// What parsing alone cannot check (the web root must be a folder). Throws SettingsError.
void check_settings(const Settings& settings);

// The --help text: every flag, its variable and its default.
std::string usage();

}  // namespace sv
