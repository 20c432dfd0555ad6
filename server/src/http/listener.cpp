#include "http/listener.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "http/access_log.hpp"
#include "http/cors.hpp"
#include "http/encoding.hpp"
#include "http/static_files.hpp"
#include "http/url.hpp"
#include "http/work_pool.hpp"
#include "store/database.hpp"

namespace sv::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kDrainLimit = 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr int kWriteNice = 5;

constexpr const char* kBadRequest = "درخواست نامعتبر است";
constexpr const char* kBadTarget = "آدرس درخواست نامعتبر است";
constexpr const char* kTooLarge = "بدنهٔ درخواست بیش از اندازهٔ مجاز است";
constexpr const char* kHeadersTooLarge = "سرآیندهای درخواست بیش از اندازهٔ مجاز است";
constexpr const char* kNotFound = "مسیر پیدا نشد";
constexpr const char* kMethodNotAllowed = "این روش برای این مسیر پذیرفته نیست";
constexpr const char* kInternal = "خطای داخلی سرور";
constexpr const char* kFileNotFound = "فایل پیدا نشد";

struct Shared {
  const Router& router;
  Settings settings;
  Cors cors;
  std::optional<StaticFiles> statics;
  net::thread_pool* workers = nullptr;  // for heavy routes; set while running
  // Every other route that touches storage: reads (GET, HEAD) and writes on threads of
  // their own, so requests queued behind the single writer never hold up a read.
  WorkPool* reads = nullptr;
  WorkPool* writes = nullptr;
  AccessLog* log = nullptr;              // none when quiet
};

bool is_api(std::string_view path) {
  return path == "/api" || path.substr(0, 5) == "/api/";
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Header values set by handlers may carry outside text; a line break would split the header.
std::string_view clean(std::string_view v, std::string& scratch) {
  if (v.find_first_of("\r\n", 0) == std::string_view::npos && v.find('\0') == std::string_view::npos)
    return v;
  scratch.assign(v);
  for (char& c : scratch)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return scratch;
}

// A request body: held in memory, or handed piece by piece to a route's sink as it is parsed.
struct SinkBody {
  struct value_type {
    std::string text;
    BodySink* sink = nullptr;
    std::optional<ApiError> refusal;  // why the sink stopped taking pieces
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    explicit reader(bhttp::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      if (length && !body_.sink) body_.text.reserve(beast::detail::clamp(*length));
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        const std::string_view piece(static_cast<const char*>(b.data()), b.size());
        if (!body_.sink) {
          body_.text.append(piece);
        } else {
          try {
            body_.sink->write(piece);
          } catch (const ApiError& e) {
            body_.refusal = e;
          } catch (const std::exception& e) {
            fmt::print(stderr, "error: upload: {}\n", e.what());
            body_.refusal = ApiError{500, kInternal};
          }
          if (body_.refusal) {
            ec = net::error::operation_aborted;
            return n;
          }
        }
        n += b.size();
      }
      return n;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, const Shared& shared) : stream_(std::move(socket)), sh_(shared) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ip_ = ep.address().to_string();
  }

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

 private:
  using Parser = bhttp::request_parser<SinkBody>;
  using FileResponse = bhttp::response<bhttp::file_body>;

  void read_header() {
    sink_.reset();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The route's own limit is applied once the header names the route.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    method_ = "-";
    raw_path_ = "-";
    head_request_ = false;
    skip_body_ = false;
    stream_.expires_after(first_ ? sh_.settings.read_timeout : sh_.settings.idle_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    started_ = std::chrono::steady_clock::now();
    if (ec) return on_read_error(ec);
    first_ = false;

    auto& req = parser_->get();
    method_ = req.method_string();
    head_request_ = req.method() == bhttp::verb::head;
    std::string_view target = req.target();
    auto q = target.find('?');
    raw_path_ = target.substr(0, q);
    if (raw_path_.empty() || raw_path_.front() != '/') return fail(400, kBadTarget);
    auto path = decode_path(raw_path_);
    if (!path) return fail(400, kBadTarget);
    path_ = std::move(*path);
    query_.clear();
    if (q != std::string_view::npos) {
      auto query = parse_query(target.substr(q + 1));
      if (!query) return fail(400, kBadTarget);
      query_ = std::move(*query);
    }

    match_ = sh_.router.match(method_, path_);
    bool found = match_.kind == Match::Kind::Found;
    std::uint64_t limit = found ? match_.route->options.body_limit : RouteOptions{}.body_limit;
    if (auto length = parser_->content_length(); length && *length > limit) {
      // A known route refuses the body; elsewhere the answer does not depend on it.
      if (found) return fail(413, kTooLarge);
      skip_body_ = true;
      return dispatch();
    }
    parser_->body_limit(limit);
    if (found && match_.route->options.stream) return start_stream();
    after_head();
  }

  // The head is read and accepted: the body next, if any.
  void after_head() {
    auto& req = parser_->get();
    if (parser_->is_done()) return dispatch();

    auto expect = req[bhttp::field::expect];
    if (!expect.empty() && iequals(expect, "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(sh_.settings.write_timeout);
      net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return self->close();
                         self->read_body();
                       });
      return;
    }
    read_body();
  }

  // Asks the route where its body goes, on a storage thread since the route may look the
  // upload up in the database; a refusal from the headers is answered at once.
  void start_stream() {
    stream_head_ = request_of(parser_->get(), false);
    auto begin = [self = shared_from_this()] {
      std::unique_ptr<BodySink> sink;
      std::optional<Response> refusal;
      try {
        sink = self->match_.route->options.stream(self->stream_head_);
      } catch (const ApiError& e) {
        refusal = error(e.status, e.detail);
        for (const auto& h : e.headers) refusal->headers.push_back(h);
      } catch (const store::BusyError&) {
        refusal = error(503, kDatabaseBusy);
      } catch (const std::exception& e) {
        fmt::print(stderr, "error: {} {}: {}\n", self->method_, self->raw_path_, e.what());
        refusal = error(500, kInternal);
      }
      if (!sink && !refusal) refusal = error(500, kInternal);
      net::post(self->stream_.get_executor(),
                [self, sink = std::move(sink), refusal = std::move(refusal)]() mutable {
                  if (refusal) {
                    self->skip_body_ = true;  // the body stays unread, so the connection closes after the answer
                    self->finish(*refusal);
                    return self->send(std::move(*refusal), true);
                  }
                  self->sink_ = std::move(sink);
                  self->parser_->get().body().sink = self->sink_.get();
                  self->after_head();
                });
    };
    if (sh_.reads) return sh_.reads->post(std::move(begin));
    begin();
  }

  // A streamed body: the time-out runs per piece, so a large upload on a slow line is not
  // cut off while it keeps moving.
  void read_piece() {
    stream_.expires_after(sh_.settings.read_timeout);
    bhttp::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->on_read_error(ec);
      if (self->parser_->is_done()) return self->dispatch();
      self->read_piece();
    });
  }

  void read_body() {
    if (sink_) return read_piece();
    stream_.expires_after(sh_.settings.read_timeout);
    // Room for a declared body up front (bounded), so a large one is not read in small pieces.
    if (auto length = parser_->content_length(); length && *length > buffer_.capacity() - buffer_.size())
      buffer_.reserve(buffer_.size() + static_cast<std::size_t>(std::min<std::uint64_t>(*length, 64 * 1024)));
    bhttp::async_read(stream_, buffer_, *parser_,
                      beast::bind_front_handler(&Session::on_body, shared_from_this()));
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec) return on_read_error(ec);
    dispatch();
  }

  void on_read_error(beast::error_code ec) {
    if (parser_ && parser_->get().body().refusal) {
      const ApiError e = *parser_->get().body().refusal;
      Response res = error(e.status, e.detail);
      finish(res);
      return send(std::move(res), true);
    }
    if (ec == bhttp::error::header_limit) return fail(431, kHeadersTooLarge);
    if (ec == bhttp::error::body_limit) return fail(413, kTooLarge);
    // A parse error gets an answer; a closed, reset or timed-out connection does not.
    if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
      return fail(400, kBadRequest);
    close();
  }

  // Answers an unusable request and closes the connection.
  void fail(int status, const char* detail) {
    Response res = error(status, detail);
    finish(res);
    send(std::move(res), true);
  }

  void dispatch() {
    auto& req = parser_->get();
    accept_encoding_.assign(req[bhttp::field::accept_encoding]);
    const RouteOptions* o = match_.kind == Match::Kind::Found ? &match_.route->options : nullptr;
    // Nothing else touches the session until its answer is sent, so the pool's thread may
    // use it; the answer goes back to the connection's own thread to be written. A client
    // that left meanwhile makes that write fail, and the connection is closed then.
    auto work = [self = shared_from_this()] {
      Response res = self->respond();
      self->compress(res);
      net::post(self->stream_.get_executor(),
                [self, res = std::move(res)]() mutable { self->answer(std::move(res)); });
    };
    if (o && o->heavy && sh_.workers) return net::post(*sh_.workers, std::move(work));
    if (o && o->database && sh_.reads) {
      auto m = req.method();
      return (m == bhttp::verb::get || m == bhttp::verb::head ? sh_.reads : sh_.writes)->post(std::move(work));
    }
    Response res = respond();
    compress(res);
    answer(std::move(res));
  }

  // JSON answers worth it are gzipped for clients that take gzip.
  void compress(Response& res) const {
    if (res.file_path || res.body.size() <= kCompressMin || bodyless(res.status) ||
        res.content_type.rfind("application/json", 0) != 0)
      return;
    for (const auto& [name, value] : res.headers)
      if (iequals(name, "Content-Encoding")) return;
    res.headers.emplace_back("Vary", "Accept-Encoding");
    if (choose_coding(accept_encoding_, true, false) != Coding::Gzip) return;
    res.body = gzip(res.body);
    res.headers.emplace_back("Content-Encoding", "gzip");
  }

  void answer(Response res) {
    finish(res);
    auto& req = parser_->get();
    send(std::move(res), skip_body_ || !req.keep_alive());
  }

  Response respond() {
    auto& req = parser_->get();
    switch (match_.kind) {
      case Match::Kind::Found:
        return call(req);
      case Match::Kind::MethodNotAllowed:
        if (req.method() == bhttp::verb::options) {
          auto origin = req[bhttp::field::origin];
          return Cors::preflight(origin, sh_.cors.allows(origin, req[bhttp::field::host]),
                                 match_.allowed);
        }
        return error(405, kMethodNotAllowed).set_header("Allow", join(match_.allowed));
      case Match::Kind::NotFound:
        break;
    }
    if (sh_.statics && !is_api(path_)) {
      if (req.method() == bhttp::verb::get || head_request_)
        return sh_.statics->serve(path_, accept_encoding_, req[bhttp::field::if_none_match]);
      return error(405, kMethodNotAllowed).set_header("Allow", "GET, HEAD");
    }
    return error(404, kNotFound);
  }

  // The handler's view of the request; the body is moved out when asked for.
  Request request_of(Parser::value_type& req, bool with_body) {
    Request r;
    r.method.assign(method_);
    r.target.assign(req.target());
    r.path = path_;
    r.query = query_;
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers.emplace(std::move(name), std::string(f.value()));
    }
    if (with_body && !skip_body_) r.body = std::move(req.body().text);
    r.params = match_.params;
    r.remote_ip = remote_ip_;
    return r;
  }

  Response call(Parser::value_type& req) {
    try {
      if (sink_) return sink_->finish();
      return match_.route->handler(request_of(req, true));
    } catch (const ApiError& e) {
      Response res = error(e.status, e.detail);
      for (const auto& h : e.headers) res.headers.push_back(h);
      return res;
    } catch (const store::BusyError&) {
      return error(503, kDatabaseBusy);
    } catch (const std::exception& e) {
      fmt::print(stderr, "error: {} {}: {}\n", method_, raw_path_, e.what());
    } catch (...) {
      fmt::print(stderr, "error: {} {}: unknown exception\n", method_, raw_path_);
    }
    return error(500, kInternal);
  }

  // CORS grant and the access-log line, common to every answer.
  void finish(Response& res) {
    if (res.status < 100 || res.status > 599) {
      fmt::print(stderr, "error: {} {}: handler answered status {}\n", method_, raw_path_, res.status);
      res = error(500, kInternal);
    }
    auto& req = parser_->get();
    auto origin = req[bhttp::field::origin];
    if (!origin.empty() && req.method() != bhttp::verb::options &&
        sh_.cors.allows(origin, req[bhttp::field::host]))
      Cors::add_headers(res, origin);
    if (sh_.log) {
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - started_)
                    .count();
      fmt::memory_buffer line;
      fmt::format_to(std::back_inserter(line), "{} {} {} {:.2f}ms\n", method_, raw_path_, res.status,
                     us / 1000.0);
      sh_.log->add(std::string_view(line.data(), line.size()));
    }
  }

  static bool bodyless(int status) { return status == 204 || status == 304 || status < 200; }

  // Status line and headers, written by hand: cheaper than the generic serializer on the
  // hot path of small JSON answers.
  void head_text(const Response& res, unsigned version, bool keep_alive, std::uint64_t length) {
    std::string& out = head_;
    out.clear();
    out += "HTTP/1.1 ";
    out += fmt::format_int(res.status).c_str();
    out += ' ';
    out += bhttp::obsolete_reason(static_cast<bhttp::status>(res.status));
    out += "\r\n";
    bool no_body = bodyless(res.status);
    if (!no_body && !res.content_type.empty()) {
      out += "Content-Type: ";
      out += clean(res.content_type, scratch_);
      out += "\r\n";
    }
    for (const auto& [name, value] : res.headers) {
      if (name.empty() || name.find_first_of(":\r\n \t") != std::string::npos) continue;
      out += name;
      out += ": ";
      out += clean(value, scratch_);
      out += "\r\n";
    }
    if (!no_body) {
      out += "Content-Length: ";
      out += fmt::format_int(length).c_str();
      out += "\r\n";
    }
    if (!keep_alive) out += "Connection: close\r\n";
    else if (version < 11) out += "Connection: keep-alive\r\n";
    out += "\r\n";
  }

  void send(Response&& res, bool close_after) {
    unsigned version = parser_->is_header_done() ? parser_->get().version() : 11;
    bool keep_alive = !close_after;
    body_.clear();
    if (res.file_path) {
      bhttp::file_body::value_type file;
      beast::error_code ec;
      file.open(res.file_path->c_str(), beast::file_mode::scan, ec);
      if (ec) {
        res = error(404, kFileNotFound);
      } else if (head_request_) {
        head_text(res, version, keep_alive, file.size());
        return write_string(close_after);
      } else {
        file_res_.emplace();
        file_res_->version(version);
        file_res_->result(static_cast<unsigned>(res.status));
        file_res_->set(bhttp::field::content_type, clean(res.content_type, scratch_));
        for (const auto& [name, value] : res.headers)
          if (!name.empty() && name.find_first_of(":\r\n \t") == std::string::npos)
            file_res_->insert(name, clean(value, scratch_));
        file_res_->keep_alive(keep_alive);
        file_res_->body() = std::move(file);
        file_res_->prepare_payload();
        file_sr_.emplace(*file_res_);
        close_after_ = close_after;
        return write_file();
      }
    }
    head_text(res, version, keep_alive, res.body.size());
    if (!head_request_ && !bodyless(res.status)) body_ = std::move(res.body);
    write_string(close_after);
  }

  void write_string(bool close_after) {
    stream_.expires_after(sh_.settings.write_timeout);
    std::array<net::const_buffer, 2> buffers{net::buffer(head_), net::buffer(body_)};
    net::async_write(stream_, buffers,
                     [self = shared_from_this(), close_after](beast::error_code ec, std::size_t) {
                       self->on_write(ec, close_after);
                     });
  }

  // A file goes out piece by piece; the timeout applies to each piece, not the whole file.
  void write_file() {
    stream_.expires_after(sh_.settings.write_timeout);
    bhttp::async_write_some(stream_, *file_sr_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (!ec && !self->file_sr_->is_done()) return self->write_file();
                              self->on_write(ec, self->close_after_);
                            });
  }

  void on_write(beast::error_code ec, bool close_after) {
    file_sr_.reset();
    file_res_.reset();
    if (ec) return close();
    if (close_after) return linger();
    read_header();
  }

  // Closing with unread request bytes makes the peer's stack reset the connection and
  // may lose the answer just sent, so read what is still coming for a short while.
  void linger() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    drained_ = 0;
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(drain_buf_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kDrainLimit) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  const Shared& sh_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::string remote_ip_;
  bool first_ = true;

  // The request being served.
  std::chrono::steady_clock::time_point started_;
  std::string_view method_ = "-";
  std::string_view raw_path_ = "-";  // as received, for the log
  std::string path_;
  std::vector<std::pair<std::string, std::string>> query_;
  Match match_;
  Request stream_head_;               // a streamed upload's head, as its sink was given it
  std::unique_ptr<BodySink> sink_;    // where a streamed upload's body goes
  bool head_request_ = false;
  bool skip_body_ = false;
  std::string accept_encoding_;

  std::string head_;     // status line and headers of the answer being written
  std::string body_;
  std::string scratch_;
  std::optional<FileResponse> file_res_;
  std::optional<bhttp::response_serializer<bhttp::file_body>> file_sr_;
  bool close_after_ = false;
  std::array<char, 4096> drain_buf_{};
  std::size_t drained_ = 0;
};

}  // namespace

// One io_context per thread, connections dealt out in turn: each connection lives on one
// thread, so its handlers need no strand and no hand-off between threads. One shared
// io_context measured at half the rate under keep-alive load, all of it in thread wake-ups.
struct Listener::Impl {
  Impl(const Router& router, const Settings& settings)
      : shared{router, settings, Cors(settings.allow_origins), std::nullopt},
        contexts(make_contexts(threads_for(settings))),
        acceptor(*contexts.front()),
        retry(*contexts.front()) {}

  static int threads_for(const Settings& s) {
    if (s.threads > 0) return s.threads;
    return static_cast<int>(usable_cores());
  }

  // One thread holds one connection for its whole life. Half the cores in each lane, or as
  // set: the network threads need the other half, and measured under keep-alive load, as
  // many storage threads as cores took a third fewer requests than half as many, the extra
  // threads spending their time falling asleep and being woken.
  // On PostgreSQL a storage thread spends most of a request waiting for the database
  // server's answer, so a lane has more threads than cores: measured on six cores, eight a
  // lane took four times the authorised GETs of three, and twelve fewer than eight. Capped
  // so that two processes stay well inside the server's default 100 connections.
  static std::size_t database_threads_for(const Settings& s) {
    if (s.database_threads > 0) return static_cast<std::size_t>(s.database_threads);
    if (!s.database_url.empty()) return std::clamp<std::size_t>(usable_cores() * 4 / 3, 4, 16);
    return std::max<std::size_t>(2, usable_cores() / 2);
  }

  static std::size_t workers_for(const Settings& s) {
    return static_cast<std::size_t>(std::clamp(threads_for(s) / 2, 1, 4));
  }

  static std::vector<std::unique_ptr<net::io_context>> make_contexts(int n) {
    std::vector<std::unique_ptr<net::io_context>> out;
    for (int i = 0; i < n; ++i) out.push_back(std::make_unique<net::io_context>(1));
    return out;
  }

  void accept() {
    net::io_context& target = *contexts[next++ % contexts.size()];
    acceptor.async_accept(target, [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors and the like: wait a moment instead of spinning.
        fmt::print(stderr, "accept failed: {}\n", ec.message());
        retry.expires_after(std::chrono::milliseconds(50));
        retry.async_wait([this](beast::error_code ec) {
          if (!ec) accept();
        });
        return;
      }
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(std::move(socket), shared)->run();
      accept();
    });
  }

  Shared shared;
  std::vector<std::unique_ptr<net::io_context>> contexts;
  tcp::acceptor acceptor;
  net::steady_timer retry;
  std::size_t next = 0;  // touched only by the accepting thread
  std::vector<std::thread> threads;
  std::unique_ptr<net::thread_pool> workers;
  std::unique_ptr<WorkPool> reads, writes;
  std::unique_ptr<AccessLog> log;
  std::uint16_t port = 0;
  bool running = false;
};

Listener::Listener(const Router& router, const Settings& settings)
    : impl_(std::make_unique<Impl>(router, settings)) {}

Listener::~Listener() { stop(); }

void Listener::start() {
  auto& im = *impl_;
  if (im.running) return;
  const auto& s = im.shared.settings;
  if (!s.web_root.empty()) {
    std::filesystem::path compressed = s.web_compressed;
    if (compressed.empty()) {
      auto root = s.web_root.lexically_normal();
      if (!root.has_filename()) root = root.parent_path();
      compressed = root;
      compressed += "-compressed";  // web/dist -> web/dist-compressed, as the web build writes
    }
    im.shared.statics.emplace(s.web_root, compressed);
  }

  beast::error_code ec;
  tcp::endpoint endpoint;
  auto address = net::ip::make_address(s.listen_host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(address, s.listen_port);
  } else {
    tcp::resolver resolver(*im.contexts.front());
    auto results = resolver.resolve(s.listen_host, std::to_string(s.listen_port), ec);
    if (ec || results.empty())
      throw std::runtime_error(fmt::format("cannot resolve {}: {}", s.listen_host, ec.message()));
    endpoint = *results.begin();
  }
  auto fail = [&](const char* what) {
    throw std::runtime_error(
        fmt::format("cannot listen on {}:{}: {} ({})", s.listen_host, s.listen_port, ec.message(), what));
  };
  im.acceptor.open(endpoint.protocol(), ec);
  if (ec) fail("open");
  im.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  im.acceptor.bind(endpoint, ec);
  if (ec) fail("bind");
  im.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) fail("listen");
  im.port = im.acceptor.local_endpoint().port();

  im.workers = std::make_unique<net::thread_pool>(Impl::workers_for(s));
  im.shared.workers = im.workers.get();
  im.reads = std::make_unique<WorkPool>(Impl::database_threads_for(s));
  // Bulk writes (a device's push of hundreds of rows) take their CPU after the reads people
  // wait for.
  im.writes = std::make_unique<WorkPool>(Impl::database_threads_for(s), kWriteNice);
  im.shared.reads = im.reads.get();
  im.shared.writes = im.writes.get();
  if (!s.quiet) {
    im.log = std::make_unique<AccessLog>(2);  // standard error
    im.shared.log = im.log.get();
  }
  im.accept();
  im.threads.reserve(im.contexts.size());
  for (auto& ctx : im.contexts) {
    auto* c = ctx.get();
    im.threads.emplace_back([c] {
      auto guard = net::make_work_guard(*c);  // idle contexts wait for connections
      c->run();
    });
  }
  im.running = true;
}

std::uint16_t Listener::port() const { return impl_->port; }

void Listener::stop() {
  auto& im = *impl_;
  if (!im.running) return;
  im.running = false;
  for (auto& ctx : im.contexts) ctx->stop();
  for (auto& t : im.threads) t.join();
  im.threads.clear();
  // Answers still being worked out finish here; their hand-backs land on stopped contexts.
  im.workers->join();
  im.reads->join();
  im.writes->join();
  im.shared.workers = nullptr;
  im.shared.reads = nullptr;
  im.shared.writes = nullptr;
  im.workers.reset();
  im.reads.reset();
  im.writes.reset();
  im.shared.log = nullptr;
  im.log.reset();  // writes what is waiting
  beast::error_code ec;
  im.acceptor.close(ec);
}

}  // namespace sv::http
