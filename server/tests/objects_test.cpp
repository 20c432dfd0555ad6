/*
 * Drives photo storage end to end over real HTTP: a member asks for a signed upload link, puts the
 * bytes to it without a token, and reads them back through a signed read link. The fixture runs
 * the app's router behind a listener on a loopback port, and the tests move the app's clock to
 * make links expire. The cases cover what the signature binds, the size and type limits,
 * permissions, key syntax and CORS. Link creation depends on the public URL, which is set once the
 * listener has its port.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "http/listener.hpp"
#include "http_test_client.hpp"
#include "objects/object_store.hpp"
#include "sync_fixture.hpp"

namespace sv::objects {
namespace {

using sv::testing::Client;
using synctest::json;
using synctest::SyncApp;
using synctest::Tokens;

// The whole server on a loopback port: files are served and CORS is answered by the
// listener itself.
class ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = app.sign_in("09121111111");
    client = app.sign_in("09122222222");
    project = app.create_project(owner);
    Settings s;
    // Port 0 lets the system choose a free port, so the real number is known only after start.
    // That is why the public URL is set last.
    s.listen_port = 0;
    s.threads = 2;
    s.quiet = true;
    s.allow_origins = {"app://localhost"};
    settings = s;
    // The listener is declared after settings and app, so it is destroyed before them, and it is
    // handed the fixture's copy rather than the local s.
    listener = std::make_unique<http::Listener>(app.router(), settings);
    listener->start();
    app.objects().set_public_url(public_url_or_default("", "127.0.0.1", listener->port()));
  }
  void TearDown() override { listener->stop(); }

  // The query is passed on as written, so callers do any percent-encoding themselves. This also
  // lets them send malformed values.
  sv::testing::Reply presign(const std::string& query, const Tokens& t) {
    Client c(listener->port());
    return c.request("POST", "/api/v1/projects/" + project + "/photos/presign?" + query,
                     {{"Authorization", "Bearer " + t.token}});
  }
  // The client is built from a port and takes a request target, so absolute links are reduced to
  // their path first.
  static std::string target(const std::string& url) { return SyncApp::path_of(url); }
  // No Authorization header is sent: the signature in the link is all that admits the upload.
  sv::testing::Reply put(const std::string& url, const std::string& type, const std::string& body) {
    Client c(listener->port());
    return c.request("PUT", target(url), {{"Content-Type", type}}, body);
  }
  sv::testing::Reply get(const std::string& url) {
    Client c(listener->port());
    return c.request("GET", target(url));
  }
  // url with the value of one query parameter replaced.
  static std::string with_param(const std::string& url, const std::string& name, const std::string& value) {
    // The parameter must be present. The search starts at the question mark, so the path cannot
    // match. For "/o?exp=5&sig=ab" and sig, at points to "ab"; no ampersand follows, so min turns
    // npos into the length and the tail is empty. For exp the tail is "&sig=ab".
    const auto at = url.find(name + "=", url.find('?')) + name.size() + 1;
    return url.substr(0, at) + value + url.substr(std::min(url.find('&', at), url.size()));
  }

  SyncApp app;
  Tokens owner, client;
  std::string project;
  Settings settings;
  std::unique_ptr<http::Listener> listener;
};

TEST_F(ObjectsTest, PresignUploadAndReadBack) {
  // The eight bytes are the PNG signature, and 5000 more make a body of 5008 bytes, the size
  // announced in the presign request.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, '\x07');
  auto p = presign("content_type=image/png&size=" + std::to_string(bytes.size()), owner);
  ASSERT_EQ(p.status, 200) << p.detail();
  const json a = p.json();
  const std::string key = a["key"];
  EXPECT_EQ(a["content_type"], "image/png");
  // An absolute link on the server's own origin, the key made of the project and random hex.
  EXPECT_TRUE(std::regex_match(key, std::regex(project + "-[0-9a-f]{32}")));
  EXPECT_EQ(a["url"].get<std::string>().rfind(
                "http://127.0.0.1:" + std::to_string(listener->port()) + "/api/v1/objects/" + key + "?exp=", 0),
            0u);
  // The same request twice must yield different keys, so two uploads cannot land on one object.
  EXPECT_NE(presign("content_type=image/png&size=10", owner).json()["key"], key);

  auto stored = put(a["url"], "image/png", bytes);
  ASSERT_EQ(stored.status, 200) << stored.detail();
  EXPECT_TRUE(is_stored(app.db(), std::stoll(project), key, "photo"));
  // An object belongs to the project it was presigned for: the same key under the next project id
  // does not count as stored.
  EXPECT_FALSE(is_stored(app.db(), std::stoll(project) + 1, key, "photo"));
  // The file lies under its key, and binary mode with a raw iterator compares every byte,
  // including the line ends in the PNG header.
  std::ifstream file(app.dir() / "objects" / key, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), bytes);

  auto link = app.objects().read_url(key);
  ASSERT_TRUE(link);
  auto got = get(*link);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
  EXPECT_EQ(got.header("content-type"), "image/png");
  EXPECT_EQ(got.header("x-content-type-options"), "nosniff");
  // A read link outlives the ten minutes a page keeps it, and then expires.
  app.clock.advance_s(30 * 60);
  EXPECT_EQ(get(*link).status, 200);
  app.clock.advance_s(31 * 60);
  // The clock is now 61 minutes past the link's creation, while the check before it was at 30, so
  // the lifetime ends somewhere between the two.
  EXPECT_EQ(get(*link).status, 403);

  // One upload per link.
  EXPECT_EQ(put(a["url"], "image/png", bytes).status, 403);  // expired meanwhile
  owner = app.sign_in(owner.phone);                          // the access token expired too
  auto q = presign("content_type=image/jpeg&size=3", owner).json();
  EXPECT_EQ(put(q["url"], "image/jpeg", "abc").status, 200);
  EXPECT_EQ(put(q["url"], "image/jpeg", "xyz").status, 409);
}

TEST_F(ObjectsTest, LinksAreSignedOverMethodKeyExpiryAndType) {
  auto a = presign("content_type=image/jpeg&size=100", owner).json();
  const std::string url = a["url"];
  const std::string key = a["key"];
  // The pattern covers the whole URL, so replacing it with the captured group leaves just the
  // digits.
  const std::string exp = std::regex_replace(url, std::regex(".*[?&]exp=([0-9]+).*"), "$1");
  const std::string sig = std::regex_replace(url, std::regex(".*[?&]sig=([0-9a-f]+).*"), "$1");
  std::string other_key = key;
  // Swapping the last digit always gives a different key that is still well formed, so the refusal
  // comes from the signature and not from the key syntax. The signature's first digit is changed
  // in the same way.
  other_key.back() = other_key.back() == 'a' ? 'b' : 'a';
  std::string other_sig = sig;
  other_sig[0] = other_sig[0] == '0' ? '1' : '0';

  struct Case {
    const char* what;
    std::string method;
    std::string url;
    std::string type;
  };
  // Each row alters one thing in an otherwise valid link. The expiry row asks for another hour
  // while keeping the old signature, and the method row uses the upload link for a GET.
  const Case cases[] = {
      {"key", "PUT", std::regex_replace(url, std::regex(key), other_key), "image/jpeg"},
      {"expiry", "PUT", with_param(url, "exp", std::to_string(std::stoll(exp) + 3600)), "image/jpeg"},
      {"signature", "PUT", with_param(url, "sig", other_sig), "image/jpeg"},
      {"no signature", "PUT", url.substr(0, url.find("&sig=")), "image/jpeg"},
      {"content type", "PUT", url, "image/png"},
      {"method", "GET", url, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client cl(listener->port());
    std::map<std::string, std::string> headers;
    if (!c.type.empty()) headers["Content-Type"] = c.type;
    auto r = cl.request(c.method, target(c.url), headers, c.method == "PUT" ? "0123456789" : "");
    EXPECT_EQ(r.status, 403);
    EXPECT_FALSE(r.detail().empty());
  }
  // The refused attempts must not use up the link, so this upload comes after them.
  EXPECT_EQ(put(url, "image/jpeg", "0123456789").status, 200);  // the untouched link still works
  // A GET link is signed for GET, and for the stored type.
  const std::string read = *app.objects().read_url(key);
  EXPECT_EQ(put(read, "image/jpeg", "0123456789").status, 403);
  EXPECT_EQ(get(read).status, 200);
  // This signature is correct for the key, method and expiry but names image/png, while the stored
  // object is a JPEG. The clock has not moved, so exp still lies ahead and the type is what causes
  // the 403.
  const std::string sig_hex = app.objects().signature("GET", key, std::stoll(exp), "image/png");
  EXPECT_EQ(get(with_param(with_param(read, "exp", exp), "sig", sig_hex)).status, 403);
}

TEST_F(ObjectsTest, UploadLinkExpiresWithinMinutes) {
  auto a = presign("content_type=image/webp&size=10", owner).json();
  // The second link is made at minute 14 and both are used at minute 16. The first is then 16
  // minutes old and refused as expired, the second 2 minutes old and accepted.
  app.clock.advance_s(14 * 60);
  auto early = presign("content_type=image/webp&size=10", owner).json();
  app.clock.advance_s(2 * 60);
  auto r = put(a["url"], "image/webp", "0123456789");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.detail(), "پیوند فایل منقضی شده است");
  EXPECT_EQ(put(early["url"], "image/webp", "0123456789").status, 200);
}

TEST_F(ObjectsTest, SizeAndTypeLimits) {
  struct Case {
    const char* query;
    const char* detail;
  };
  // The limit is 15 * 1024 * 1024 = 15728640 bytes, so 15728641 is one too many. The twenty-digit
  // size does not fit in 64 bits and must still be reported as too large, not as invalid. The
  // encoded CR LF row keeps line breaks out of a value that later becomes a response header.
  const Case refused[] = {
      {"content_type=application/pdf&size=10", "فقط فایل تصویری پذیرفته می‌شود"},
      {"content_type=image/svg%2Bxml&size=10", "فقط فایل تصویری پذیرفته می‌شود"},
      {"content_type=image/&size=10", "فقط فایل تصویری پذیرفته می‌شود"},
      {"content_type=image/jpeg%0D%0AX:1&size=10", "فقط فایل تصویری پذیرفته می‌شود"},
      {"size=10", "نوع فایل تصویر لازم است"},
      {"content_type=image/jpeg", "حجم تصویر نامعتبر است"},
      {"content_type=image/jpeg&size=0", "حجم تصویر نامعتبر است"},
      {"content_type=image/jpeg&size=-5", "حجم تصویر نامعتبر است"},
      {"content_type=image/jpeg&size=1e3", "حجم تصویر نامعتبر است"},
      {"content_type=image/jpeg&size=15728641", "حجم تصویر حداکثر ۱۵ مگابایت باشد"},
      {"content_type=image/jpeg&size=99999999999999999999", "حجم تصویر حداکثر ۱۵ مگابایت باشد"},
  };
  for (const Case& c : refused) {
    auto r = presign(c.query, owner);
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.detail(), c.detail) << c.query;
  }
  // The type is kept lower-cased; the PUT must name the same one.
  auto upper = presign("content_type=IMAGE/JPEG&size=15728640", owner).json();
  EXPECT_EQ(upper["content_type"], "image/jpeg");

  auto small = presign("content_type=image/jpeg&size=10", owner).json();
  // Eleven bytes against the ten announced give 413, and an empty body gives 400. Neither consumes
  // the link, since the exact ten bytes are accepted afterwards.
  auto over = put(small["url"], "image/jpeg", "01234567890");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(put(small["url"], "image/jpeg", "").status, 400);
  EXPECT_EQ(put(small["url"], "image/jpeg", "0123456789").status, 200);

  // A full-size photo passes the listener's body limit.
  auto full = put(upper["url"], "image/jpeg", std::string(15 * 1024 * 1024, 'x'));
  EXPECT_EQ(full.status, 200) << full.detail();
}

TEST_F(ObjectsTest, PresignNeedsThePhotoPermissionAndMembership) {
  // Writes the membership straight into the table with a role key that grants nothing, to get a
  // member without the photo permission. A member is told 403, an outsider gets 404 as if the
  // project did not exist, and a missing token gives 401.
  app.db().exec(
      "INSERT INTO project_members (project_id, user_id, role_key, status, created_at) VALUES (?, ?, 'nothing', "
      "'active', 0)",
      {std::stoll(project), app.user_id(client)});
  EXPECT_EQ(presign("content_type=image/jpeg&size=10", client).status, 403);
  Tokens outsider = app.sign_in("09127777777");
  EXPECT_EQ(presign("content_type=image/jpeg&size=10", outsider).status, 404);
  EXPECT_EQ(presign("content_type=image/jpeg&size=10", Tokens{}).status, 401);
  // A refused presign must not leave a row behind.
  EXPECT_EQ(app.db().query_one("SELECT COUNT(*) AS n FROM stored_objects")->integer("n"), 0);
}

TEST_F(ObjectsTest, KeysNeverReachTheFileSystemAsPaths) {
  // The keys try an encoded parent path, a bare file name, upper-case hex, a project part that is
  // not a number and 33 hex digits. They get 404, whereas a well-formed key with a wrong signature
  // gets 403, so the syntax is checked before the signature.
  for (const char* bad : {"..%2Fsorvanel.db", "1-..", "sorvanel.db", "1-0123456789abcdef0123456789ABCDEF",
                          "x-0123456789abcdef0123456789abcdef", "1-0123456789abcdef0123456789abcdef0"}) {
    Client c(listener->port());
    auto r = c.request("GET", std::string("/api/v1/objects/") + bad + "?exp=1&sig=" + std::string(64, '0'));
    EXPECT_EQ(r.status, 404) << bad;
  }
  EXPECT_TRUE(valid_key("12-0123456789abcdef0123456789abcdef"));
  // The length is right, but the last character is a slash, so counting characters would not be
  // enough.
  EXPECT_FALSE(valid_key("12-0123456789abcdef0123456789abcde/"));
}

TEST_F(ObjectsTest, PreflightForTheUploadFromTheDesktopOrigin) {
  auto a = presign("content_type=image/jpeg&size=10", owner).json();
  Client c(listener->port());
  // Browsers send this request on their own before a cross-origin PUT, without credentials. The
  // origin has to be in allow_origins, which SetUp fills.
  auto pre = c.request("OPTIONS", target(a["url"]),
                       {{"Origin", "app://localhost"},
                        {"Access-Control-Request-Method", "PUT"},
                        {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.header("access-control-allow-origin"), "app://localhost");
  EXPECT_NE(pre.header("access-control-allow-methods").find("PUT"), std::string::npos);
  EXPECT_NE(pre.header("access-control-allow-headers").find("Content-Type"), std::string::npos);
  // The upload's own response needs the header as well, or the browser hides the result from the
  // page despite a good preflight.
  auto r =
      c.request("PUT", target(a["url"]), {{"Origin", "app://localhost"}, {"Content-Type", "image/jpeg"}}, "0123456789");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("access-control-allow-origin"), "app://localhost");
}

TEST(PublicUrl, SettingOrTheBoundAddress) {
  EXPECT_EQ(public_url_or_default("", "127.0.0.1", 8080), "http://127.0.0.1:8080");
  EXPECT_EQ(public_url_or_default("", "0.0.0.0", 80), "http://127.0.0.1:80");
  EXPECT_EQ(public_url_or_default("", "::", 9000), "http://[::1]:9000");
  EXPECT_EQ(public_url_or_default("https://site.example/", "127.0.0.1", 8080), "https://site.example");
  EXPECT_EQ(public_url_or_default("https://site.example:8443/sorvanel", "x", 1), "https://site.example:8443/sorvanel");
  // A base URL needs http or https and a host, and may hold no space, query or user name.
  for (const char* bad : {"site.example", "ftp://site.example", "https://", "https:///x", "https://a b",
                          "https://site.example?x=1", "https://user@site.example"})
    EXPECT_THROW(public_url_or_default(bad, "127.0.0.1", 8080), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace sv::objects
