// The measuring side of bench/server-me.sh that wrk cannot do: devices pushing while a
// user's requests are timed, and how push and pull behave as the table grows.
//
//   server-load load PORT TOKEN PROJECTS DEVICES SECONDS
//     DEVICES threads each push 500 new attendance rows at a time, back to back, for
//     SECONDS (device i into project i of the comma-separated PROJECTS, round robin);
//     meanwhile one user asks GET /auth/me every 2 ms on its own connection. DEVICES 0
//     measures the idle server. Prints {push_rows_per_s, pushes, me_p50_us, me_p99_us, ...}.
//   server-load growth PORT TOKEN PROJECT PUSHES
//     PUSHES pushes of 500 rows in a row into one project: the median push time of the
//     first 30 and of the last 30.
//   server-load pull PORT TOKEN PROJECT
//     pulls the project in pages of 500, plain and gzipped: time and bytes per page.
#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace http = boost::beast::http;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy, so sorting leaves the caller's samples in the order they came. The index is
// p times the count, rounded down and held to the last element: four samples at 0.5 give index 2,
// the upper of the middle two, and p = 1.0 gives the maximum. No samples give 0, which is what a
// run without devices prints for its push times.
double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// One blocking keep-alive connection, so one request is in flight at a time and each thread that
// sends builds its own. The io_context is declared before the stream because the stream is
// constructed from it. The buffer belongs to the connection, not to a call, since a read may take
// in bytes past the end of the current answer.
class Conn {
 public:
  Conn(unsigned short port, std::string token) : stream_(ioc_), token_(std::move(token)) {
    stream_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    // Without this a small write could wait for the acknowledgement of an earlier one, and that
    // wait would show up in the timings.
    stream_.socket().set_option(boost::asio::ip::tcp::no_delay(true));
  }
  // The answer's body; throws on anything but 200.
  std::string call(http::verb verb, const std::string& target, const std::string* body = nullptr,
                   bool gzip = false, std::size_t* wire = nullptr) {
    // 11 stands for HTTP/1.1, where the connection stays open after an answer unless one side says
    // otherwise.
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + token_);
    if (gzip) req.set(http::field::accept_encoding, "gzip");
    if (body) {
      req.set(http::field::content_type, "application/json");
      req.body() = *body;
    }
    // Sets Content-Length from the body, so it has to come after the body is filled in.
    req.prepare_payload();
    http::write(stream_, req);
    // A parser instead of a plain response, because the body limit can be raised only on the
    // parser and a large page could exceed the default.
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    http::read(stream_, buffer_, parser);
    auto res = parser.release();
    if (res.result_int() != 200)
      throw std::runtime_error(target + " answered " + std::to_string(res.result_int()) + ": " +
                               res.body().substr(0, 200));
    // Beast does not unpack the body, so for a gzipped answer this is the compressed size. Headers
    // are not counted.
    if (wire) *wire = res.body().size();
    return res.body();
  }

 private:
  boost::asio::io_context ioc_;
  boost::beast::tcp_stream stream_;
  std::string token_;
  boost::beast::flat_buffer buffer_;
};

// A push body of 500 new attendance rows, as a device sends them.
std::string push_body(std::mt19937_64& rng, std::uint64_t& n) {
  static const char* roles[] = {"بنا درجه یک", "کارگر ماهر", "کارگر ساده", "نگهبان شب"};
  std::string out = "{\"changes\":[";
  char id[40];
  // The caller's n runs on through this loop, so the next push carries on with the numbering where
  // this one stopped.
  for (int i = 0; i < 500; ++i, ++n) {
    std::uint64_t a = rng(), b = rng();
    // Lays two random 64-bit numbers out as a version 4 UUID: a fixed 4 opens the third group, and
    // 0x8000 with 14 random bits keeps the fourth between 8000 and bfff. The text is 36 characters
    // and a terminator, which fits the 40 bytes.
    std::snprintf(id, sizeof id, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>(a >> 16) & 0xffff, static_cast<unsigned>(a) & 0xfff,
                  0x8000 | (static_cast<unsigned>(b >> 48) & 0x3fff),
                  static_cast<unsigned long long>(b & 0xffffffffffffULL));
    if (i) out += ',';
    out += "{\"entity\":\"attendance\",\"id\":\"";
    out += id;
    out += "\",\"op\":\"upsert\",\"client_rev\":1,\"fields\":{\"worker_name\":\"کارگر شمارهٔ ";
    out += std::to_string(n);
    out += "\",\"contractor\":\"پیمانکار سازه\",\"role\":\"";
    // The row's values follow from n alone. For n = 5 the role is the second one, present is true
    // and overtime is 2; n = 9 gives present false and overtime 0.
    out += roles[n % 4];
    out += "\",\"present\":";
    out += n % 9 ? "true" : "false";
    out += ",\"hours\":8,\"overtime\":";
    out += std::to_string(n % 3);
    out += ",\"shift\":\"روز\",\"occurred_on\":\"2026-12-21\"}}";
  }
  return out + "]}";
}

// The last piece has no comma after it: c is then npos, and substr cuts the oversized length at
// the end of the string. An empty input still gives one empty piece, so the result has at least
// one element and the modulo in load has no zero divisor.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto c = s.find(',', start);
    out.push_back(s.substr(start, c - start));
    if (c == std::string::npos) return out;
    start = c + 1;
  }
}

int load(unsigned short port, const std::string& token, const std::vector<std::string>& projects, int devices,
         double secs) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> rows{0}, pushes{0};
  // Sized before the threads start, so each device appends to its own vector and needs no lock.
  std::vector<std::vector<double>> push_ms(devices);
  std::vector<std::thread> threads;
  for (int d = 0; d < devices; ++d)
    threads.emplace_back([&, d] {
      Conn c(port, token);
      // Fixed seeds give each device its own id sequence, the same in every run.
      std::mt19937_64 rng(1234 + d);
      // Spaces the devices' row numbers 2^40 apart, so the worker names of two devices do not meet
      // in any realistic run.
      std::uint64_t n = static_cast<std::uint64_t>(d) << 40;
      const std::string target = "/api/v1/projects/" + projects[d % projects.size()] + "/sync/push";
      // The flag is looked at between requests only, so a push already sent is still answered and
      // recorded.
      while (!stop) {
        std::string body = push_body(rng, n);
        // Starts after the body is built, which keeps the generator's cost out of the push time.
        auto t0 = Clock::now();
        c.call(http::verb::post, target, &body);
        push_ms[d].push_back(ms(Clock::now() - t0));
        rows += 500;
        ++pushes;
      }
    });
  std::vector<double> me;
  std::thread probe([&] {
    Conn c(port, token);
    // Pushes get going first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    while (!stop) {
      auto t0 = Clock::now();
      c.call(http::verb::get, "/api/v1/auth/me");
      // ms gives milliseconds; the factor 1000 turns them into the microseconds that the me_
      // figures are printed in.
      me.push_back(ms(Clock::now() - t0) * 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  stop = true;
  auto elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  // The vectors are read only after both joins, since until then their threads may still append.
  for (auto& t : threads) t.join();
  probe.join();
  std::vector<double> all;
  for (auto& v : push_ms) all.insert(all.end(), v.begin(), v.end());
  std::printf(
      "{\"devices\": %d, \"push_rows_per_s\": %.0f, \"pushes\": %llu, \"push_p50_ms\": %.2f, \"push_p99_ms\": %.2f, "
      "\"me_count\": %zu, \"me_p50_us\": %.0f, \"me_p99_us\": %.0f, \"me_max_us\": %.0f}\n",
      devices, static_cast<double>(rows) / elapsed, static_cast<unsigned long long>(pushes.load()), pct(all, 0.5),
      pct(all, 0.99), me.size(), pct(me, 0.5), pct(me, 0.99), pct(me, 1.0));
  return 0;
}

int growth(unsigned short port, const std::string& token, const std::string& project, int count) {
  Conn c(port, token);
  std::mt19937_64 rng(99);
  std::uint64_t n = 0;
  std::vector<double> times;
  const std::string target = "/api/v1/projects/" + project + "/sync/push";
  for (int i = 0; i < count; ++i) {
    std::string body = push_body(rng, n);
    auto t0 = Clock::now();
    c.call(http::verb::post, target, &body);
    times.push_back(ms(Clock::now() - t0));
  }
  // Both windows shrink with a short run. From 60 pushes on they are separate; with 40 they share
  // pushes 11 to 30, and with none both medians print as 0.
  std::size_t k = std::min<std::size_t>(30, times.size());
  std::vector<double> first(times.begin(), times.begin() + static_cast<long>(k));
  std::vector<double> last(times.end() - static_cast<long>(k), times.end());
  std::printf("{\"pushes\": %d, \"first_ms\": %.2f, \"last_ms\": %.2f}\n", count, pct(first, 0.5), pct(last, 0.5));
  return 0;
}

int pull(unsigned short port, const std::string& token, const std::string& project) {
  Conn c(port, token);
  auto target = [&](std::int64_t since) {
    return "/api/v1/projects/" + project + "/sync/pull?since=" + std::to_string(since) +
           "&entities=attendance&limit=500";
  };
  // Plain first, which also gives every page's cursor; then the same pages gzipped.
  std::vector<std::int64_t> cursors{0};
  std::vector<double> plain_ms, gzip_ms;
  std::size_t plain_bytes = 0, gzip_bytes = 0;
  while (true) {
    auto t0 = Clock::now();
    std::string answer = c.call(http::verb::get, target(cursors.back()));
    plain_ms.push_back(ms(Clock::now() - t0));
    plain_bytes += answer.size();
    // Looks at the last 16 characters instead of parsing, so has_more must close the answer,
    // written without spaces.
    if (answer.compare(answer.size() - 16, 16, "\"has_more\":true}") != 0) break;
    // Searches from the end so that the same text inside a row is passed over. The 9 skips the key
    // and its colon, and stoll stops at the comma: "cursor":1500,"has_more":true} adds 1500 as the
    // start of the next page.
    cursors.push_back(std::stoll(answer.substr(answer.rfind("\"cursor\":") + 9)));
  }
  for (auto since : cursors) {
    std::size_t wire = 0;
    auto t0 = Clock::now();
    c.call(http::verb::get, target(since), nullptr, true, &wire);
    gzip_ms.push_back(ms(Clock::now() - t0));
    gzip_bytes += wire;
  }
  // At least 1, because the list starts with cursor 0; the last page adds no cursor, so the count
  // equals the pages pulled.
  const double pages = static_cast<double>(cursors.size());
  std::printf(
      "{\"pages\": %zu, \"plain_ms\": %.2f, \"gzip_ms\": %.2f, \"plain_kb\": %.1f, \"gzip_kb\": %.1f}\n",
      cursors.size(), pct(plain_ms, 0.5), pct(gzip_ms, 0.5), plain_bytes / pages / 1024, gzip_bytes / pages / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string mode = argc > 1 ? argv[1] : "";
    // The argument counts include the program name and the mode. A number that cannot be read
    // makes stoi or stod throw, which ends in the handler below with exit code 1, while a wrong
    // mode or count gives 2.
    if (mode == "load" && argc == 7)
      return load(static_cast<unsigned short>(std::stoi(argv[2])), argv[3], split(argv[4]), std::stoi(argv[5]),
                  std::stod(argv[6]));
    if (mode == "growth" && argc == 6)
      return growth(static_cast<unsigned short>(std::stoi(argv[2])), argv[3], argv[4], std::stoi(argv[5]));
    if (mode == "pull" && argc == 5)
      return pull(static_cast<unsigned short>(std::stoi(argv[2])), argv[3], argv[4]);
    std::fprintf(stderr, "usage: see the comment at the top of bench/server-load.cpp\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "server-load: %s\n", e.what());
    return 1;
  }
}
