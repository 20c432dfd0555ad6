#pragma once
// JSON text exactly as nlohmann::json::dump(-1, ' ', false, replace) writes it, written
// straight into the caller's buffer: records are written on every accepted change.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace sv::sync {

void append_json_value(std::string& out, const nlohmann::json& v);
// s as a JSON string, quotes included.
void append_json_text(std::string& out, std::string_view s);

}  // namespace sv::sync
