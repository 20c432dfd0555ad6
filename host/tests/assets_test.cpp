// The asset table packed from tests/fixtures/dist and the resolver that serves it.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "assets.hpp"

namespace fs = std::filesystem;
using namespace sorvanel;

namespace {

// A file that can't be opened reads as an empty vector, so a wrong path shows up as a mismatch of
// bytes, not as an error here.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The key's leading slash is cut off because joining an absolute path would replace the fixture
// folder instead of extending it. The key must not be empty, or substr(1) throws.
std::vector<std::uint8_t> fixture(std::string_view key) {
  return read_bytes(fs::path(SORVANEL_FIXTURE_DIST) / fs::path(std::string(key.substr(1))));
}

std::vector<std::uint8_t> brotli(std::string_view text) {
  // size goes in as the room in out and comes back as the number of bytes written, which is why
  // out is cut to it afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A table laid out at run time the way the packer lays it out at build time.
struct HandTable {
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> data;
  std::vector<AssetEntry> entries;
  std::vector<std::uint32_t> slots;

  HandTable(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files) {
    for (auto& [path, bytes] : files) paths.push_back(path), data.push_back(std::move(bytes));
    // Entries are made only once paths and data are complete, so no later push_back can move the
    // strings and bytes they were made from.
    for (std::size_t i = 0; i < paths.size(); ++i) entries.push_back({paths[i], data[i]});
    slots.assign(asset_slot_count(entries.size()), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Open addressing with linear probing: a taken slot sends the entry to the next one,
      // wrapping at the end. The mask replaces a modulo and reaches every slot only when the slot
      // count is a power of two; the probe ends only if a slot is free.
      std::size_t at = asset_key_hash(paths[i]) & (slots.size() - 1);
      while (slots[at] != 0) at = (at + 1) & (slots.size() - 1);
      // Slots hold the index plus one, because 0 marks an empty slot: entry 0 is stored as 1.
      slots[at] = static_cast<std::uint32_t>(i + 1);
    }
  }
  // Keep the HandTable in a named variable for as long as the table is used, as the tests below
  // do; the table is built over its vectors.
  AssetTable table() const { return AssetTable(entries, slots); }
};

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

// Compares the table with the folder in both directions: each entry must decode to its file's
// bytes, and the set of keys must equal the set of files, so a missing file fails as surely as a
// surplus one.
TEST(AssetTable, HoldsEveryFixtureFileOnceAndDecodesItExactly) {
  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(SORVANEL_FIXTURE_DIST)) {
    if (item.is_regular_file()) on_disk.insert("/" + fs::relative(item.path(), SORVANEL_FIXTURE_DIST).generic_string());
  }
  std::set<std::string> in_table;
  std::string previous;
  for (const AssetEntry& entry : EMBEDDED_ASSETS) {
    EXPECT_TRUE(in_table.insert(std::string(entry.path)).second) << entry.path;
    // previous starts empty, which sorts before any key with a slash. The strict comparison also
    // rules out two equal neighbours.
    EXPECT_LT(previous, entry.path) << "iteration follows the fixed key order";
    previous = std::string(entry.path);
    // Compares addresses, so find has to lead back to this very entry and not just to one with an
    // equal path. The loop variable must stay a reference for that.
    EXPECT_EQ(EMBEDDED_ASSETS.find(entry.path), &entry);
    const auto bytes = EMBEDDED_ASSETS.get(entry.path);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_EQ(*bytes, fixture(entry.path)) << entry.path;
  }
  EXPECT_EQ(in_table, on_disk);
  EXPECT_EQ(EMBEDDED_ASSETS.find("/missing.js"), nullptr);
  EXPECT_FALSE(EMBEDDED_ASSETS.get("index.html").has_value()) << "keys carry their leading slash";
}

struct ResolveCase {
  const char* request;
  const char* answers;
  const char* content_type;
  // Lets the test framework name a failing case by its request.
  friend std::ostream& operator<<(std::ostream& out, const ResolveCase& c) { return out << c.request; }
};

class ResolveAsset : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveAsset, AnswersTheRightEntry) {
  const ResolveCase& c = GetParam();
  const auto found = resolveAsset(EMBEDDED_ASSETS, c.request);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, c.answers);
  EXPECT_EQ(found->content_type, c.content_type);
  EXPECT_EQ(found->bytes, fixture(c.answers));
}

// Each row is request, key of the entry that answers, content type. The escapes are tried in upper
// and lower case: %DA%AF and %da%af are both the two bytes of U+06AF. "/about" and "/docs" show
// the two ways a name without extension finds its page, as "/about.html" and as
// "/docs/index.html". Requests that lead to no file still succeed, with "/index.html".
INSTANTIATE_TEST_SUITE_P(
    Requests, ResolveAsset,
    testing::Values(
        ResolveCase{"/", "/index.html", "text/html"}, ResolveCase{"", "/index.html", "text/html"},
        ResolveCase{"/index.html", "/index.html", "text/html"},
        ResolveCase{"/assets/app-1.js", "/assets/app-1.js", "text/javascript"},
        ResolveCase{"/assets/style.css", "/assets/style.css", "text/css"},
        ResolveCase{"/icons/favicon-32.png", "/icons/favicon-32.png", "image/png"},
        // percent-encoded Persian folder and file name
        ResolveCase{"/%DA%AF%D8%B2%D8%A7%D8%B1%D8%B4/%D8%B1%D8%A7%D9%87%D9%86%D9%85%D8%A7.txt",
                    "/گزارش/راهنما.txt", "text/plain"},
        ResolveCase{"/%da%af%d8%b2%d8%a7%d8%b1%d8%b4/%d8%b1%d8%a7%d9%87%d9%86%d9%85%d8%a7.txt",
                    "/گزارش/راهنما.txt", "text/plain"},
        ResolveCase{"/about", "/about.html", "text/html"}, ResolveCase{"/about/", "/about.html", "text/html"},
        ResolveCase{"/docs", "/docs/index.html", "text/html"},
        ResolveCase{"/docs/", "/docs/index.html", "text/html"},
        // separators: doubled, backslashes, encoded
        ResolveCase{"//assets//app-1.js", "/assets/app-1.js", "text/javascript"},
        ResolveCase{"/assets\\app-1.js", "/assets/app-1.js", "text/javascript"},
        ResolveCase{"/assets%2Fapp-1.js", "/assets/app-1.js", "text/javascript"},
        ResolveCase{"/./assets/./app-1.js", "/assets/app-1.js", "text/javascript"},
        // client-side routes and names of no file fall back to the page
        ResolveCase{"/p/12/reports", "/index.html", "text/html"},
        ResolveCase{"/join/ABC123", "/index.html", "text/html"},
        ResolveCase{"/assets/missing.js", "/index.html", "text/html"},
        ResolveCase{"/../index.html", "/index.html", "text/html"},
        ResolveCase{"/%FF%FE.txt", "/index.html", "text/html"},
        ResolveCase{"/a%2", "/index.html", "text/html"}));

// The table has no "/index.html", so the last fallback fails too. Only then does resolveAsset come
// back empty and the provider answer 404.
TEST(ResolveAssetFailures, NoCandidateIsNotFound) {
  const HandTable hand({{"/app.js", brotli("x")}});
  const AssetTable table = hand.table();
  EXPECT_FALSE(resolveAsset(table, "/missing").has_value());
  EXPECT_FALSE(resolveAsset(table, "/").has_value());
  ASSERT_TRUE(resolveAsset(table, "/app.js").has_value());

  const AssetProvider provider(table);
  EXPECT_EQ(provider.resolve("/missing").status, 404);
  const auto ok = provider.resolve("/app.js");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.content_type, "text/javascript");
  EXPECT_EQ(text_of(ok.bytes), "x");
}

TEST(ResolveAssetFailures, ABrokenStreamCountsAsAbsentAndTheFallbacksGoOn) {
  auto cut = brotli("a module long enough to be cut short somewhere in its middle");
  cut.resize(cut.size() / 2);
  auto trailing = brotli("x");
  // The stream before this byte is complete, so the case passes only if the decoder also insists
  // that no input is left over.
  trailing.push_back(0x42);
  const HandTable hand({{"/index.html", brotli("<p>page</p>")},
                        {"/broken.js", {0x00, 0x01, 0x02, 0x03}},
                        {"/cut.js", cut},
                        {"/trailing.js", trailing},
                        {"/docs.html", {0xff, 0xff}},
                        {"/docs/index.html", brotli("docs")}});
  const AssetTable table = hand.table();
  for (const char* path : {"/broken.js", "/cut.js", "/trailing.js"}) {
    EXPECT_FALSE(table.get(path).has_value()) << path;
    const auto found = resolveAsset(table, path);
    ASSERT_TRUE(found.has_value()) << path;
    EXPECT_EQ(found->path, "/index.html");
    EXPECT_EQ(text_of(found->bytes), "<p>page</p>");
  }
  // "/docs.html" exists but can't be decoded. The answer must be the folder's own index, so a
  // broken candidate neither ends the search nor sends it straight to "/index.html".
  const auto docs = resolveAsset(table, "/docs");
  ASSERT_TRUE(docs.has_value());
  EXPECT_EQ(docs->path, "/docs/index.html");
}

TEST(BrotliDecode, GrowsPastTheCompressedSize) {
  // 3 << 20 is 3,145,728 bytes. With under 100 bytes of input, the output is more than 31,000
  // times larger, so a buffer sized from the input has to grow many times over.
  const std::string big(3 << 20, 'z');  // compresses to a few bytes
  const auto compressed = brotli(big);
  ASSERT_LT(compressed.size(), 100u);
  const auto bytes = brotli_decode(compressed);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), big.size());
  EXPECT_EQ(text_of(*bytes), big);
  // The fallback is one byte long, so a failed decode gives size 1 and can't pass for the empty
  // result expected here.
  EXPECT_EQ(brotli_decode(brotli("")).value_or(std::vector<std::uint8_t>{1}).size(), 0u);
}

TEST(PercentDecode, DecodesBytesAndReplacesWhatIsNotUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  // EF BF BD is U+FFFD, the replacement character. In %C3%28 only C3 is replaced, as 28 is a plain
  // "(". E2 82 is the valid start of a longer sequence and gives one replacement, while ED can't
  // be followed by A0, so those three bytes give one each. Incomplete or non-hex escapes stay as
  // written.
  const Case cases[] = {
      {"%D8%B3", "س"},
      {"%41%42c", "ABc"},
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {"%C3%28", "\xEF\xBF\xBD("},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong "/"
      {"س%20ت", "س ت"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// Backslashes count as separators, and empty and "." components drop out: "a\b//c/" leaves a, b
// and c. With no components at all, the lone slash remains.
TEST(AssetKey, JoinsComponentsBehindOneSlash) {
  EXPECT_EQ(asset_key("index.html"), "/index.html");
  EXPECT_EQ(asset_key("a\\b//c/"), "/a/b/c");
  EXPECT_EQ(asset_key("./a/./b"), "/a/b");
  EXPECT_EQ(asset_key(""), "/");
}

TEST(ContentType, ByKindOfFile) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The extension is matched whole and without regard to case: ".woff" and ".woff2" differ, ".CSS"
  // is css. A name without an extension falls to the general binary type, and ".hidden" counts as
  // such a name.
  const Case cases[] = {
      {"/assets/index-C8bw20Wy.js", "text/javascript"}, {"/sw.js", "text/javascript"},
      {"/assets/x.CSS", "text/css"},                      {"/index.html", "text/html"},
      {"/icons/pwa-512.png", "image/png"},               {"/assets/vazirmatn-arabic-400.woff", "font/woff"},
      {"/assets/vazirmatn-arabic-400.woff2", "font/woff2"}, {"/manifest.webmanifest", "application/manifest+json"},
      {"/licenses/Vazirmatn-OFL-LICENSE.txt", "text/plain"}, {"/logo.svg", "image/svg+xml"},
      {"/data.bin", "application/octet-stream"},           {"/README", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(Packer, RefusesBadArguments) {
  const std::string packer = SORVANEL_PACKER;
  const fs::path out = fs::temp_directory_path() / "sorvanel-pack-test.cpp";
  const auto run = [&](const std::string& args) {
    const int status = std::system((packer + " " + args + " >/dev/null 2>&1").c_str());
    // A packer ended by a signal gives -1, which equals none of the expected codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // Code 2 stands for unusable arguments (12, a word, or no third argument) and code 1 for a
  // source folder that isn't there.
  EXPECT_EQ(run(std::string(SORVANEL_FIXTURE_DIST) + " " + out.string() + " 12"), 2);
  EXPECT_EQ(run(std::string(SORVANEL_FIXTURE_DIST) + " " + out.string() + " nine"), 2);
  EXPECT_EQ(run(std::string(SORVANEL_FIXTURE_DIST) + " " + out.string()), 2);
  EXPECT_EQ(run("/nonexistent/dist " + out.string() + " 9"), 1);
  // Shows that the refused runs left no output behind. It needs the file to be absent at the
  // start, which is why the test removes it at the end.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(run(std::string(SORVANEL_FIXTURE_DIST) + " " + out.string() + " 1"), 0);
  EXPECT_TRUE(fs::exists(out));
  fs::remove(out);
}
