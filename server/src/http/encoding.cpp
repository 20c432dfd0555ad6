/*
 * Picks a content coding from an Accept-Encoding value and makes gzip streams in memory.
 * choose_coding splits the header at commas, has parse_q turn each weight into an integer, and
 * then compares the codings on offer. Integer weights make ties exact. The zlib state lives within
 * one gzip call, so calls share nothing.
 */
#include "http/encoding.hpp"

#include <zlib.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>

namespace sv::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// q in thousandths; a malformed weight counts as 0 (not acceptable) rather than 1.
int parse_q(std::string_view params) {
  // An item without a q parameter has full weight.
  int q = 1000;
  while (!params.empty()) {
    auto semi = params.find(';');
    auto p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    if (p.size() < 2 || std::tolower(static_cast<unsigned char>(p[0])) != 'q' || p[1] != '=') continue;
    auto v = p.substr(2);
    // Five characters are the longest valid weight, one digit, a point and three decimals.
    if (v.empty() || v.size() > 5 || (v[0] != '0' && v[0] != '1')) return 0;
    int whole = v[0] - '0';
    int frac = 0, digits = 0;
    if (v.size() > 1) {
      if (v[1] != '.') return 0;
      for (char c : v.substr(2)) {
        if (c < '0' || c > '9') return 0;
        frac = frac * 10 + (c - '0');
        ++digits;
      }
    }
    while (digits++ < 3) frac *= 10;
    // Short fractions were padded to three digits: 0.5 gives frac 500 and q 500, while 1.5 gives
    // 1500 and is refused below.
    q = whole * 1000 + frac;
    if (q > 1000) return 0;
  }
  return q;
}

}  // namespace

Coding choose_coding(std::string_view header, bool have_gzip, bool have_brotli) {
  // Empty means not listed, which must stay distinct from an explicit q=0.
  std::optional<int> br, gz, id, star;
  while (!header.empty()) {
    auto comma = header.find(',');
    auto item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    auto semi = item.find(';');
    auto name = trim(item.substr(0, semi));
    if (name.empty()) continue;
    int q = semi == std::string_view::npos ? 1000 : parse_q(item.substr(semi + 1));
    if (iequals(name, "br")) br = q;
    else if (iequals(name, "gzip") || iequals(name, "x-gzip")) gz = q;
    else if (iequals(name, "identity")) id = q;
    else if (name == "*") star = q;
  }
  // The star weight applies only to codings not named: "br;q=0, *" gives brotli 0 and gzip 1000.
  int qbr = have_brotli ? br.value_or(star.value_or(0)) : 0;
  int qgz = have_gzip ? gz.value_or(star.value_or(0)) : 0;
  Coding best = Coding::Identity;
  int qbest = 0;
  if (qbr > 0) best = Coding::Brotli, qbest = qbr;
  // The strict comparison leaves a tie with brotli.
  if (qgz > qbest) best = Coding::Gzip, qbest = qgz;
  // Only an identity item named in the header counts here, not the star: "gzip;q=0.5,
  // identity;q=0.8" gives identity, "gzip;q=0.5" alone gives gzip.
  if (best != Coding::Identity && id && *id > qbest) best = Coding::Identity;
  return best;
}

std::string_view coding_name(Coding c) {
  switch (c) {
    case Coding::Gzip: return "gzip";
    case Coding::Brotli: return "br";
    case Coding::Identity: break;
  }
  return "";
}

std::string gzip(std::string_view data, int level) {
  z_stream zs{};
  // 15 window bits + 16: a gzip header and trailer instead of zlib's.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: deflateInit2 failed");
  std::string out;
  // deflateBound needs the initialised stream; its upper bound leaves room for the single Z_FINISH
  // call to complete.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
  // zlib declares next_in without const, but deflate only reads from it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // Released before rc is tested, so the throw below does not leak the zlib state.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
  out.resize(zs.total_out);
  return out;
}

}  // namespace sv::http
