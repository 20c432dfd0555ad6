#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http/listener.hpp"
#include "http/static_files.hpp"
#include "http_test_client.hpp"

namespace sv::http {
namespace {

namespace fs = std::filesystem;
using sv::testing::Client;
using sv::testing::Reply;

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A web root beside a secret file, with a symbolic link that points out of the root.
class StaticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("sv-static-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base);
    root = base / "dist";
    write_file(root / "index.html", "<!doctype html><title>app</title>");
    write_file(root / "assets" / "index-3f2a.js", "console.log(1)");
    write_file(root / "assets" / "app.css", "body{}");
    write_file(root / "manifest.webmanifest", "{}");
    write_file(root / "fonts" / "v.woff2", "w2");
    write_file(root / "big.bin", std::string(3 * 1024 * 1024 + 17, 'b'));
    write_file(base / "secret.txt", "TOP SECRET");
    write_file(base / "dist-other" / "x.txt", "NEIGHBOUR");
    fs::create_symlink(base / "secret.txt", root / "assets" / "link.txt");
    fs::create_directory_symlink(base, root / "up");

    Settings s;
    s.listen_port = 0;
    s.threads = 2;
    s.quiet = true;
    s.web_root = root;
    router.add("GET", "/api/v1/health", [](const Request&) { return json({{"ok", true}}); });
    listener = std::make_unique<Listener>(router, s);
    listener->start();
  }
  void TearDown() override {
    listener->stop();
    fs::remove_all(base);
  }

  fs::path base, root;
  Router router;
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
  write_file(root / "api" / "v1" / "secret.json", "{\"disk\":true}");
  Client c(listener->port());
  Reply r = c.request("GET", "/assets/gone-1234.js");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.detail(), "فایل پیدا نشد");

  Reply api = c.request("GET", "/api/v1/secret.json");
  EXPECT_EQ(api.status, 404);
  EXPECT_EQ(api.detail(), "مسیر پیدا نشد");
  EXPECT_EQ(c.request("GET", "/api/v1/health").status, 200);

  Reply post = c.request("POST", "/index.html");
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
  EXPECT_EQ(head.header("content-length"), std::to_string(3 * 1024 * 1024 + 17));
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(c.request("GET", "/assets/app.css").body, "body{}");
}

TEST(StaticSetup, MimeTypesAndBadRoot) {
  EXPECT_EQ(mime_type("a/b/index.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type("x.mjs"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type("x.js.map"), "application/json; charset=utf-8");
  EXPECT_EQ(mime_type("icon.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type("favicon.ico"), "image/x-icon");
  EXPECT_EQ(mime_type("v.woff"), "font/woff");
  EXPECT_EQ(mime_type("v.ttf"), "font/ttf");
  EXPECT_EQ(mime_type("robots.txt"), "text/plain; charset=utf-8");
  EXPECT_EQ(mime_type("Makefile"), "application/octet-stream");
  EXPECT_EQ(mime_type("dir.d/file"), "application/octet-stream");
  EXPECT_THROW(StaticFiles("/nonexistent/sv-web-root"), std::runtime_error);
}

}  // namespace
}  // namespace sv::http
