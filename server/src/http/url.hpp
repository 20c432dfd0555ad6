#pragma once
// Percent-decoding of request targets.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sv::http {

// Decodes %xx in a path ("+" stays "+"). None for a broken escape or a NUL byte.
std::optional<std::string> decode_path(std::string_view raw);

// Decodes one query key or value: "+" is a space, %xx a byte. None when broken or NUL.
std::optional<std::string> decode_query_component(std::string_view raw);

// "a=1&b=x+y" -> {{"a","1"},{"b","x y"}} in order; empty pieces are skipped, a piece
// without "=" has an empty value. None when any component fails to decode.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_query(std::string_view raw);

}  // namespace sv::http
