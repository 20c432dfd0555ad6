/*
 * Runs the static file service behind a real listener on a local port and checks what comes back
 * over HTTP. StaticTest builds a temporary folder tree, starts the listener on it and removes both
 * afterwards; CompressedTest reuses all this and adds compressed copies through the add_files
 * hook. Many tests send several requests over one connection, so an answer with wrong framing
 * would also spoil the ones after it. The last two tests need no server and call the coding choice
 * and the type lookup directly.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "http/encoding.hpp"
#include "http/listener.hpp"
#include "http/static_files.hpp"
#include "http_test_client.hpp"

namespace sv::http {
namespace {

namespace fs = std::filesystem;
using sv::testing::Client;
using sv::testing::Reply;

// Parent folders are made first because an ofstream does not create them. An existing file is
// replaced, which the rebuilt-page check relies on, and binary mode keeps the size exact.
void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A web root beside a secret file, with a symbolic link that points out of the root.
class StaticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders. The remove_all below clears leftovers if an earlier run had the same name.
    base = fs::temp_directory_path() / ("sv-static-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    root = base / "dist";
    write_file(root / "index.html", "<!doctype html><title>app</title>");
    write_file(root / "assets" / "index-3f2a.js", "console.log(1)");
    write_file(root / "assets" / "app.css", "body{}");
    write_file(root / "manifest.webmanifest", "{}");
    write_file(root / "fonts" / "v.woff2", "w2");
    // 3 MiB plus 17 bytes, 3145745 in all, so the size is no multiple of a usual buffer and a
    // short last piece has to arrive too.
    write_file(root / "big.bin", std::string(3 * 1024 * 1024 + 17, 'b'));
    write_file(base / "secret.txt", "TOP SECRET");
    // The neighbour's name begins with "dist", the name of the root, so a check that merely
    // compared path prefixes as text would let it through.
    write_file(base / "dist-other" / "x.txt", "NEIGHBOUR");
    // The link's target exists, so a 404 for it means the link was refused and not that the file
    // was missing.
    fs::create_symlink(base / "secret.txt", root / "assets" / "link.txt");
    fs::create_directory_symlink(base, root / "up");
    // Called from SetUp and not from a constructor, so the virtual call reaches the derived
    // fixture's version. It runs after the plain files are written and before the listener starts.
    add_files();

    Settings s;
    // Port 0 lets the system pick a free port; tests ask listener->port() for the real one.
    s.listen_port = 0;
    s.threads = 2;
    s.quiet = true;
    s.web_root = root;
    router.add("GET", "/api/v1/health", [](const Request&) { return json({{"ok", true}}); });
    listener = std::make_unique<Listener>(router, s);
    listener->start();
  }
  void TearDown() override {
    // The listener goes first, so the files are not removed under a running server.
    listener->stop();
    fs::remove_all(base);
  }
  virtual void add_files() {}

  fs::path base, root;
  Router router;
  // Declared after the router it is built from, so it is destroyed before it.
  std::unique_ptr<Listener> listener;
};

TEST_F(StaticTest, FilesTypesAndCaching) {
  struct Case {
    const char* target;
    int status;
    const char* type;
    const char* cache;
    const char* body;
  };
  // Expected only for files under /assets. The page, the manifest and the font get "no-cache",
  // which lets a browser keep them but makes it ask again before use.
  const char* kImmutable = "public, max-age=31536000, immutable";
  const Case cases[] = {
      {"/assets/index-3f2a.js", 200, "text/javascript; charset=utf-8", kImmutable, "console.log(1)"},
      {"/assets/app.css", 200, "text/css; charset=utf-8", kImmutable, "body{}"},
      {"/manifest.webmanifest", 200, "application/manifest+json", "no-cache", "{}"},
      {"/fonts/v.woff2", 200, "font/woff2", "no-cache", "w2"},
      {"/", 200, "text/html; charset=utf-8", "no-cache", "<!doctype html><title>app</title>"},
      {"/index.html", 200, "text/html; charset=utf-8", "no-cache", "<!doctype html><title>app</title>"},
      // Routes of the page itself all get index.html.
      {"/projects/12/site-log?day=1", 200, "text/html; charset=utf-8", "no-cache",
       "<!doctype html><title>app</title>"},
      {"/fonts/", 200, "text/html; charset=utf-8", "no-cache", "<!doctype html><title>app</title>"},
  };
  // One connection carries the whole table, so each answer must end exactly where its length says.
  Client c(listener->port());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    Reply r = c.request("GET", k.target);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.header("content-type"), k.type);
    EXPECT_EQ(r.header("cache-control"), k.cache);
    EXPECT_EQ(r.body, k.body);
  }
}

TEST_F(StaticTest, MissingAssetIs404AndApiNeverComesFromDisk) {
  // A real file is put where the API path would lead on disk. The 404 with the API's own message
  // below shows that the path was not looked up among the files.
  write_file(root / "api" / "v1" / "secret.json", "{\"disk\":true}");
  Client c(listener->port());
  Reply r = c.request("GET", "/assets/gone-1234.js");
  // A missing file under /assets is an error, not the page that other unknown paths get; a script
  // request answered with HTML would fail in a much more confusing way.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.detail(), "فایل پیدا نشد");

  Reply api = c.request("GET", "/api/v1/secret.json");
  EXPECT_EQ(api.status, 404);
  EXPECT_EQ(api.detail(), "مسیر پیدا نشد");
  EXPECT_EQ(c.request("GET", "/api/v1/health").status, 200);

  Reply post = c.request("POST", "/index.html");
  // The file exists, so the method is what is refused, and the Allow header names the two that
  // work.
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("allow"), "GET, HEAD");
}

TEST_F(StaticTest, TraversalNeverLeavesTheRoot) {
  // 404 for anything that tries to climb out; a plain unknown path gets the page.
  const std::pair<const char*, int> attempts[] = {
      {"/../secret.txt", 404},
      {"/%2e%2e/secret.txt", 404},
      {"/assets/%2E%2E/%2e%2e/secret.txt", 404},
      {"/..%2fsecret.txt", 404},
      {"/assets/..%2F..%2Fsecret.txt", 404},
      {"/%2e%2e%2f%2e%2e%2fetc%2fpasswd", 404},
      {"/assets/link.txt", 404},      // symbolic link to a file outside
      {"/up/secret.txt", 404},        // symbolic link to a folder outside
      {"/../dist-other/x.txt", 404},  // a neighbour whose name starts like the root
      {"/./index.html", 404},
      {"//etc/passwd", 200},          // stays inside: root/etc/passwd, missing -> the page
  };
  for (const auto& [target, status] : attempts) {
    SCOPED_TRACE(target);
    // Each attempt gets a new connection, so an answer that ends the connection cannot disturb the
    // next attempt. The target is sent byte for byte, with its dots and escapes left as written.
    Client c(listener->port());
    c.send_raw(std::string("GET ") + target + " HTTP/1.1\r\nHost: t\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, status);
    if (status == 200) EXPECT_EQ(r->body, "<!doctype html><title>app</title>");
    else EXPECT_EQ(r->detail(), "فایل پیدا نشد");
  }
}

TEST_F(StaticTest, LargeFileAndHead) {
  Client c(listener->port());
  Reply big = c.request("GET", "/big.bin");
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.body.size(), 3u * 1024 * 1024 + 17);
  EXPECT_EQ(big.header("content-type"), "application/octet-stream");

  Reply head = c.request("HEAD", "/big.bin");
  EXPECT_EQ(head.status, 200);
  // HEAD announces the size the GET body would have but sends no body. The small GET after it on
  // the same connection would read garbage if stray bytes followed.
  EXPECT_EQ(head.header("content-length"), std::to_string(3 * 1024 * 1024 + 17));
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(c.request("GET", "/assets/app.css").body, "body{}");
}

// The web build's copies beside the root: the bodies name the form, so the answer shows
// which one went out. The style sheet has only a gzip copy, the manifest none.
class CompressedTest : public StaticTest {
 protected:
  void add_files() override {
    // The folder stands beside the root and is named after it with "-compressed" added. Its files
    // are written after the originals, which matters because a copy older than its file is not
    // served. They hold plain marker text, and the client does not decompress, so the body shows
    // which copy was sent.
    fs::path z = base / "dist-compressed";
    write_file(z / "index.html.br", "BR-INDEX");
    write_file(z / "index.html.gz", "GZ-INDEX");
    write_file(z / "assets" / "index-3f2a.js.br", "BR-JS");
    write_file(z / "assets" / "index-3f2a.js.gz", "GZ-JS");
    write_file(z / "assets" / "app.css.gz", "GZ-CSS");
  }
};

TEST_F(CompressedTest, TheFormFollowsAcceptEncoding) {
  struct Case {
    const char* target;
    const char* accept;  // nullptr: no header
    const char* body;
    const char* encoding;  // "" : none
  };
  const Case cases[] = {
      {"/assets/index-3f2a.js", "gzip, deflate, br", "BR-JS", "br"},
      {"/assets/index-3f2a.js", "gzip", "GZ-JS", "gzip"},
      {"/assets/index-3f2a.js", "br;q=0.5, gzip;q=0.8", "GZ-JS", "gzip"},
      {"/assets/index-3f2a.js", "br;q=0, gzip", "GZ-JS", "gzip"},
      {"/assets/index-3f2a.js", "br;q=0, gzip;q=0", "console.log(1)", ""},
      {"/assets/index-3f2a.js", "*", "BR-JS", "br"},
      {"/assets/index-3f2a.js", "*;q=0, identity", "console.log(1)", ""},
      {"/assets/index-3f2a.js", "identity", "console.log(1)", ""},
      {"/assets/index-3f2a.js", "", "console.log(1)", ""},
      {"/assets/index-3f2a.js", nullptr, "console.log(1)", ""},
      {"/assets/index-3f2a.js", "deflate, compress", "console.log(1)", ""},
      {"/assets/app.css", "br, gzip", "GZ-CSS", "gzip"},          // no brotli copy
      {"/assets/app.css", "br", "body{}", ""},                   // nothing acceptable on offer
      {"/manifest.webmanifest", "br, gzip", "{}", ""},           // no copy at all
      {"/", "br", "BR-INDEX", "br"},
      {"/projects/3/site-log", "gzip", "GZ-INDEX", "gzip"},      // the page of every route
  };
  Client c(listener->port());
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.target) + " / " + (k.accept ? k.accept : "(none)"));
    std::map<std::string, std::string> headers;
    // A null entry leaves the header out, while an empty string sends it with no value; both lead
    // to the plain file.
    if (k.accept) headers["Accept-Encoding"] = k.accept;
    Reply r = c.request("GET", k.target, headers);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, k.body);
    // The length belongs to the form that was sent: 5 for "BR-JS", against 14 for the plain
    // script.
    EXPECT_EQ(r.header("content-length"), std::to_string(std::string_view(k.body).size()));
    EXPECT_EQ(r.header("content-encoding"), k.encoding);
    // Vary is expected whenever the file has a copy, even if the plain form went out, as for
    // app.css with "br". A shared cache must know that another Accept-Encoding would get other
    // bytes. A missing header reads as an empty string.
    bool has_copies = std::string_view(k.target) != "/manifest.webmanifest";
    EXPECT_EQ(r.header("vary"), has_copies ? "Accept-Encoding" : "");
  }
}

TEST_F(CompressedTest, HeadRangeAndCaching) {
  Client c(listener->port());
  Reply head = c.request("HEAD", "/assets/index-3f2a.js", {{"Accept-Encoding", "br"}});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), "5");  // "BR-JS"
  EXPECT_EQ(head.header("content-encoding"), "br");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("cache-control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(head.header("content-type"), "text/javascript; charset=utf-8");  // the file's own type

  // No partial answers: a range asks for part of one form, and the whole file is sent.
  Reply range = c.request("GET", "/assets/index-3f2a.js", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(range.status, 200);
  EXPECT_EQ(range.body, "console.log(1)");
  EXPECT_FALSE(range.has("content-range"));
  // The range is ignored for a compressed form as well: all 8 bytes of "BR-INDEX" come with status
  // 200, not the part from byte 2.
  Reply range_br = c.request("GET", "/index.html", {{"Range", "bytes=2-"}, {"Accept-Encoding", "br"}});
  EXPECT_EQ(range_br.status, 200);
  EXPECT_EQ(range_br.body, "BR-INDEX");
}

TEST_F(CompressedTest, RevalidationAnswers304ForTheSameForm) {
  Client c(listener->port());
  Reply first = c.request("GET", "/index.html", {{"Accept-Encoding", "br"}});
  ASSERT_EQ(first.status, 200);
  std::string tag = first.header("etag");
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(first.header("cache-control"), "no-cache");
  Reply plain = c.request("GET", "/index.html");
  // With one tag for both forms, a cache holding one could be told it is still good for a client
  // that needs the other.
  EXPECT_NE(plain.header("etag"), tag) << "each form needs its own tag";

  // "/" and "/index.html" lead to the same file, so a tag obtained from one validates the other.
  Reply again = c.request("GET", "/", {{"Accept-Encoding", "br"}, {"If-None-Match", tag}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.header("etag"), tag);
  EXPECT_EQ(again.header("vary"), "Accept-Encoding");
  EXPECT_FALSE(again.has("content-length"));
  // The connection goes on after a 304.
  EXPECT_EQ(c.request("GET", "/assets/app.css").body, "body{}");

  // A weak prefix does not matter, one matching tag in a list is enough, and "*" matches whatever
  // is there. The plain form's tag gives 200 because the request asks for brotli, whose tag
  // differs.
  const std::pair<std::string, int> conditions[] = {
      {"W/" + tag, 304},
      {"\"other\", " + tag, 304},
      {"*", 304},
      {"\"other\"", 200},
      {plain.header("etag"), 200},  // the tag of another form
  };
  for (const auto& [value, status] : conditions) {
    SCOPED_TRACE(value);
    EXPECT_EQ(c.request("GET", "/index.html", {{"Accept-Encoding", "br"}, {"If-None-Match", value}}).status,
              status);
  }
  Reply head = c.request("HEAD", "/index.html", {{"Accept-Encoding", "br"}, {"If-None-Match", tag}});
  EXPECT_EQ(head.status, 304);

  // A rebuilt page changes its tag, and a copy older than the file is not served.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The new page is exactly as long as the old one, so the size alone would not reveal the change;
  // the pause before it gives the file a later time. The brotli copy is now older than its file,
  // so the plain page goes out even though the client takes br.
  write_file(root / "index.html", "<!doctype html><title>new</title>");
  Reply changed = c.request("GET", "/index.html", {{"Accept-Encoding", "br"}, {"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "<!doctype html><title>new</title>");
  EXPECT_EQ(changed.header("content-encoding"), "");
}

TEST(Coding, ChoiceTable) {
  struct Case {
    const char* accept;
    bool gzip, brotli;
    Coding want;
  };
  const Case cases[] = {
      {"br, gzip", true, true, Coding::Brotli},
      {"gzip, br", true, true, Coding::Brotli},
      {"BR", true, true, Coding::Brotli},
      {"gzip;q=1.0, br;q=0.9", true, true, Coding::Gzip},
      {"br;q=0.001", true, false, Coding::Identity},
      {"br;q=0.001", false, true, Coding::Brotli},
      {"x-gzip", true, true, Coding::Gzip},
      {"gzip;q=0", true, true, Coding::Identity},
      {"gzip; q=0.000", true, true, Coding::Identity},
      {"gzip;q=2", true, true, Coding::Identity},   // out of range: not taken
      {"gzip;q=abc", true, true, Coding::Identity},
      {"*;q=0.3, gzip;q=0.2", true, true, Coding::Brotli},
      {"identity;q=1, gzip;q=0.5", true, true, Coding::Identity},
      {"identity;q=0.5, gzip", true, true, Coding::Gzip},
      {"identity;q=0", false, false, Coding::Identity},  // nothing else exists
      {" , ,gzip ;q=0.7 ,", true, true, Coding::Gzip},
      {"", true, true, Coding::Identity},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.accept);
    EXPECT_EQ(choose_coding(k.accept, k.gzip, k.brotli), k.want);
  }
}

TEST(StaticSetup, MimeTypesAndBadRoot) {
  EXPECT_EQ(mime_type("a/b/index.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type("x.mjs"), "text/javascript; charset=utf-8");
  // Only the last extension counts, and its case does not. A dot in a folder name is not an
  // extension, so "dir.d/file" falls back to the general binary type.
  EXPECT_EQ(mime_type("x.js.map"), "application/json; charset=utf-8");
  EXPECT_EQ(mime_type("icon.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type("favicon.ico"), "image/x-icon");
  EXPECT_EQ(mime_type("v.woff"), "font/woff");
  EXPECT_EQ(mime_type("v.ttf"), "font/ttf");
  EXPECT_EQ(mime_type("robots.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(mime_type("Makefile"), "application/octet-stream");
  EXPECT_EQ(mime_type("dir.d/file"), "application/octet-stream");
  // The root is checked on construction, so a wrong path fails there and not later as a 404 for
  // each file.
  EXPECT_THROW(StaticFiles("/nonexistent/sv-web-root"), std::runtime_error);
}

}  // namespace
}  // namespace sv::http
