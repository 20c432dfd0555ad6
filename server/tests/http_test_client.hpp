/*
 * Sends requests as raw text over one TCP connection and parses the answers, so a test controls
 * the exact bytes the server sees. Client::request builds a message, sends it and reads one Reply;
 * send_raw and read are the same steps apart, for targets or framing a normal client would alter.
 * Calls on one Client share its connection and read buffer, so answers must be read in the order
 * the requests were sent.
 */
#pragma once
// A small blocking HTTP client for tests that talk to an in-process listener.
#include <sys/socket.h>
#include <sys/time.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace sv::testing {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // Does not throw on a body that is no JSON; the result is then a discarded value, which detail()
  // reports as having no detail.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  std::string detail() const {
    auto j = json();
    return j.is_object() && j.contains("detail") && j["detail"].is_string() ? j["detail"].get<std::string>()
                                                                            : std::string("<no detail>");
  }
  bool has(const std::string& name) const { return headers.count(name) > 0; }
  // An absent header and an empty one both give "", so use has() to tell them apart.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(ioc_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    timeval tv{5, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // A failed write is not reported here; the outcome shows in the read that follows.
  void send_raw(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  }

  // Reads one answer; none when the connection ended first.
  std::optional<Reply> read(bool head = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    // Raised above the parser's default limit so that large file answers fit.
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD answer may announce a length without sending a body; unless told to skip it, the
    // parser would wait for those bytes.
    if (head) parser.skip(true);
    boost::system::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    Reply r;
    auto& msg = parser.get();
    r.status = static_cast<int>(msg.result_int());
    for (const auto& f : msg) {
      std::string name(f.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto [it, fresh] = r.headers.emplace(name, std::string(f.value()));
      // Repeated headers are joined with a comma in order of arrival.
      if (!fresh) it->second += ", " + std::string(f.value());
    }
    r.body = std::move(msg.body());
    return r;
  }

  Reply request(std::string_view method, std::string_view target,
                const std::map<std::string, std::string>& headers = {}, std::string_view body = {}) {
    std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n";
    for (const auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
      raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "\r\n";
    raw += body;
    send_raw(raw);
    auto r = read(method == "HEAD");
    // No answer gives status 0, which no real response has.
    if (!r) return Reply{};
    return *r;
  }

  // True when the server has closed its side (nothing more arrives).
  bool closed() {
    char c;
    boost::system::error_code ec;
    // Takes one byte off the socket if one is there, so call it only once the expected answers are
    // read.
    socket_.read_some(boost::asio::buffer(&c, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  // Declared before the socket, which is built on it and has to be destroyed first.
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace sv::testing
