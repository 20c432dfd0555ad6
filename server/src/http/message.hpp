#pragma once
// Transport-neutral request and response types that every handler sees.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sv::http {

struct Request {
  std::string method;   // upper case: GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD
  std::string target;   // raw request target, path and query as received
  std::string path;     // percent-decoded path without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;              // names in lower case
  std::string body;
  std::map<std::string, std::string> params;  // values of {param} segments, decoded
  std::string remote_ip;                      // peer address, for rate limits

  // First value of a header (name in any case), or none.
  std::optional<std::string> header(std::string_view name) const;
  // First value of a query parameter, or none.
  std::optional<std::string> query_value(std::string_view key) const;
  // Every value of a query parameter, in order.
  std::vector<std::string> query_values(std::string_view key) const;
  // Value of a path parameter; empty when absent.
  const std::string& param(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  std::string body;
  // When set, the body is the content of this file (static files, stored objects).
  std::optional<std::string> file_path;

  Response& set_header(std::string name, std::string value);
};

// A JSON answer.
Response json(const nlohmann::json& body, int status = 200);
// The error envelope {"detail": "<Persian text>"}.
Response error(int status, std::string_view detail);

// Thrown by handlers and helpers; the dispatcher turns it into error(status, detail).
struct ApiError {
  int status;
  std::string detail;
  std::vector<std::pair<std::string, std::string>> headers{};  // e.g. Retry-After, Allow
};

// Parses the body as a JSON object. Throws ApiError 400 with a Persian detail when the
// body is empty, is not JSON (or nests deeper than kMaxBodyDepth), or is not an object.
nlohmann::json json_object_body(const Request& req);
// Its limit and answers, for a handler that reads a large body its own way.
inline constexpr int kMaxBodyDepth = 64;
inline constexpr const char* kBodyNotJson = "بدنهٔ درخواست JSON معتبر نیست";
inline constexpr const char* kBodyNotObject = "بدنهٔ درخواست باید یک شیء JSON باشد";
// A NUL character (\u0000) in a JSON text: neither engine keeps it as text.
inline constexpr const char* kBodyHasNul = "متن درخواست نویسهٔ تهی (\\u0000) دارد که پذیرفته نمی‌شود";
// A write kept colliding with others' and was given up; repeating the request may succeed.
inline constexpr const char* kDatabaseBusy = "پایگاه داده در این لحظه پرکار است؛ چند لحظهٔ دیگر دوباره تلاش کنید";

// Field readers for a JSON object. Each throws ApiError 400 naming the field in Persian
// terms when the field is missing (required_*) or of the wrong type.
std::string required_string(const nlohmann::json& obj, const char* key);
std::optional<std::string> optional_string(const nlohmann::json& obj, const char* key);  // absent or null -> none
bool has_key(const nlohmann::json& obj, const char* key);

}  // namespace sv::http
