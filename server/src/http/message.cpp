/*
 * Gives route handlers typed access to a request and builds their JSON answers. Lookups in
 * headers, query and path parameters report a missing name by an empty result, while the body
 * helpers throw ApiError with status 400, which the session's call() turns into an error response.
 * A handler parses the body into an object first, then reads its fields from that object.
 */
#include "http/message.hpp"

#include "http/json_parse.hpp"

#include <algorithm>
#include <cctype>

namespace sv::http {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string field_detail(const char* key, const char* tail) {
  std::string d = "فیلد «";
  d += key;
  d += "» ";
  d += tail;
  return d;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  // Session::request_of stores header names in lower case, so lowering the asked name is enough to
  // ignore case.
  auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Request::query_value(std::string_view key) const {
  // The first pair wins: for a=1&a=2 this gives "1", where query_values gives both.
  for (const auto& [k, v] : query)
    if (k == key) return v;
  return std::nullopt;
}

std::vector<std::string> Request::query_values(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : query)
    if (k == key) out.push_back(v);
  return out;
}

const std::string& Request::param(const std::string& name) const {
  // Static, so the reference returned for a missing parameter stays valid after the call.
  static const std::string empty;
  auto it = params.find(name);
  return it == params.end() ? empty : it->second;
}

Response& Response::set_header(std::string name, std::string value) {
  auto same = [&](const auto& h) {
    // The size test must come first: std::equal reads as many characters from name as h.first has.
    return h.first.size() == name.size() &&
           std::equal(h.first.begin(), h.first.end(), name.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  auto it = std::find_if(headers.begin(), headers.end(), same);
  // A replaced header keeps its old spelling and place.
  if (it != headers.end()) it->second = std::move(value);
  else headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Response json(const nlohmann::json& body, int status) {
  Response res;
  res.status = status;
  // Text that came from a path or query may hold broken UTF-8; replace it rather than fail.
  res.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return res;
}

Response error(int status, std::string_view detail) {
  return json(nlohmann::json{{"detail", detail}}, status);
}

// The depth limit is deeper nesting than any real body needs; it keeps hostile input from
// exhausting the stack in code that walks the parsed value recursively.
nlohmann::json json_object_body(const Request& req) {
  nlohmann::json value;
  if (!parse_json(req.body, value, kMaxBodyDepth)) throw ApiError{400, kBodyNotJson};
  if (!value.is_object()) throw ApiError{400, kBodyNotObject};
  if (has_nul_escape(req.body)) throw ApiError{400, kBodyHasNul};
  return value;
}

std::string required_string(const nlohmann::json& obj, const char* key) {
  // A non-object yields end(), so it is refused like a missing key. An empty string is accepted.
  auto it = obj.is_object() ? obj.find(key) : obj.end();
  if (it == obj.end() || it->is_null()) throw ApiError{400, field_detail(key, "لازم است")};
  if (!it->is_string()) throw ApiError{400, field_detail(key, "باید متن باشد")};
  return it->get<std::string>();
}

std::optional<std::string> optional_string(const nlohmann::json& obj, const char* key) {
  auto it = obj.is_object() ? obj.find(key) : obj.end();
  // Null counts as absent, but a value of another type still throws.
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ApiError{400, field_detail(key, "باید متن باشد")};
  return it->get<std::string>();
}

// True for a key holding null too, which optional_string cannot tell from a missing one.
bool has_key(const nlohmann::json& obj, const char* key) {
  return obj.is_object() && obj.contains(key);
}

}  // namespace sv::http
