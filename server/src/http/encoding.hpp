#pragma once
// Content codings: choosing one by Accept-Encoding, and gzip for answers built in memory.
#include <string>
#include <string_view>

namespace sv::http {

enum class Coding { Identity, Gzip, Brotli };

// The coding to send for an Accept-Encoding value, among identity and the ones on offer.
// Highest q wins; on a tie brotli before gzip before identity. Identity is the answer when
// nothing on offer is acceptable (q=0, unlisted without "*", no header at all); it is
// chosen over a compressed form only when the client ranks it strictly higher.
Coding choose_coding(std::string_view accept_encoding, bool have_gzip, bool have_brotli);

// "gzip", "br" or "" for identity.
std::string_view coding_name(Coding c);

// The gzip stream (RFC 1952) of data.
std::string gzip(std::string_view data, int level = 6);

// Answers in memory larger than this are worth compressing; below it the header costs
// more than the bytes saved.
inline constexpr std::size_t kCompressMin = 1024;

}  // namespace sv::http
