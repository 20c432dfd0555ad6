/*
 * Exercises the documents API from presign to download: a presign issues a key and a link, a PUT
 * to the link stores the bytes, and a second POST records the key as a document or a further
 * version. That order matters throughout, because a key that was issued but not uploaded cannot be
 * recorded. The base fixture wraps these steps in helpers and the tests vary one step at a time,
 * checking replies, table counts and the objects directory. A derived fixture serves the same
 * router from a listening socket, for the cases that depend on when the body arrives.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "http/listener.hpp"
#include "http_test_client.hpp"
#include "office_fixture.hpp"

namespace sv::office {
namespace {

using officetest::json;
using officetest::OfficeApp;
using officetest::Reply;
using officetest::Tokens;

// GoogleTest builds a new fixture for each test, so a test begins with its own OfficeApp and the
// counts and version numbers below do not depend on test order.
class DocumentsTest : public ::testing::Test {
 protected:
  // Returns the whole reply, not just the key, so that refusals can be checked too.
  Reply presign(const json& body, const Tokens& t) { return app.at("POST", "/documents/presign", t, body); }
  // Presigns and uploads bytes as file_name for the project; the key.
  std::string upload(const std::string& file_name, const std::string& bytes, const Tokens& t,
                     const std::string& project = {}) {
    // An empty project means the fixture's own. The declared size is the exact byte count of what
    // is uploaded next.
    auto p = app.call("POST", "/api/v1/projects/" + (project.empty() ? app.project : project) + "/documents/presign",
                      {{"file_name", file_name}, {"size", bytes.size()}}, t.token);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_EQ(p.status, 200) << p.detail();
    // The PUT carries no bearer token: the link itself is the permission. The content type is the
    // one the presign answered, not one chosen here.
    auto put = app.raw("PUT", OfficeApp::path_of(p.body["url"]), bytes, {{"content-type", p.body["content_type"]}});
    EXPECT_EQ(put.status, 200) << put.detail();
    return p.body["key"];
  }
  // Always acts as sup1. file_name is sent on its own and need not match the name given at
  // presign, which lets a test record an upload under another name.
  Reply create(const std::string& key, const std::string& file_name = "plan.pdf") {
    return app.at("POST", "/documents", app.sup1,
                  {{"title", "نقشهٔ فونداسیون"}, {"folder", "نقشه‌ها"}, {"tags", "سازه, معماری"},
                   {"media_key", key}, {"file_name", file_name}});
  }
  // The table name is joined into the SQL because a name cannot be bound as a parameter, so pass
  // only literals.
  int count(const char* table) {
    return static_cast<int>(app.db().query_one(std::string("SELECT COUNT(*) AS n FROM ") + table)->integer("n"));
  }

  OfficeApp app;
};

TEST_F(DocumentsTest, PresignChecksExtensionAndSize) {
  const std::int64_t cap = objects::kMaxFileBytes;
  // The accepted sizes include both ends of the range, 1 and cap, and the refused ones sit just
  // outside at 0 and cap + 1. 1.5 and "10" have a fitting magnitude but the wrong JSON type. The
  // extension is compared without regard to case and only the last one counts, so PLAN.DWG passes
  // while plan.pdf.svg and a bare "pdf" do not. A null type marks a refusal.
  struct Case {
    json body;
    int status;
    const char* type;  // expected content_type when accepted
  } cases[] = {
      {{{"file_name", "plan.pdf"}, {"size", 1}}, 200, "application/pdf"},
      {{{"file_name", "PLAN.DWG"}, {"size", cap}}, 200, "image/vnd.dwg"},
      {{{"file_name", "جدول.XlSx"}, {"size", 2048}}, 200,
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {{{"file_name", "run.exe"}, {"size", 10}}, 400, nullptr},
      {{{"file_name", "page.html"}, {"size", 10}}, 400, nullptr},
      {{{"file_name", "pdf"}, {"size", 10}}, 400, nullptr},
      {{{"file_name", "plan.pdf.svg"}, {"size", 10}}, 400, nullptr},
      {{{"file_name", ""}, {"size", 10}}, 400, nullptr},
      {{{"size", 10}}, 400, nullptr},
      {{{"file_name", "plan.pdf"}, {"size", 0}}, 400, nullptr},
      {{{"file_name", "plan.pdf"}, {"size", -5}}, 400, nullptr},
      {{{"file_name", "plan.pdf"}, {"size", cap + 1}}, 400, nullptr},
      {{{"file_name", "plan.pdf"}, {"size", 1.5}}, 400, nullptr},
      {{{"file_name", "plan.pdf"}, {"size", "10"}}, 400, nullptr},
      {{{"file_name", "plan.pdf"}}, 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // Taken anew for each case, since every accepted presign adds a row that later cases would
    // otherwise count.
    const int before = count("stored_objects");
    auto r = presign(c.body, app.sup1);
    EXPECT_EQ(r.status, c.status) << r.detail();
    if (c.type) {
      EXPECT_EQ(r.body["content_type"], c.type);
      EXPECT_EQ(count("stored_objects"), before + 1);
    } else {
      // A refusal has to carry a message as well as a status.
      EXPECT_NE(r.detail(), "<no detail>");
      EXPECT_EQ(count("stored_objects"), before);  // nothing issued
    }
  }
}

TEST_F(DocumentsTest, RecordRefusesKeysNotIssuedHereOrNotUploadedOrUsed) {
  // sup1 joins the second project too, so the foreign key is properly issued and uploaded and
  // differs from a good one only in its project.
  const std::string other_project = app.app.create_project(app.manager, "پروژهٔ دیگر");
  app.add(app.sup1, "supervisor", other_project);
  const std::string foreign = upload("a.pdf", "%PDF-1", app.sup1, other_project);
  const std::string used = upload("b.pdf", "%PDF-2", app.sup1);
  ASSERT_EQ(create(used).status, 201);
  // Presigned but never PUT, so the key is known to the server without any bytes behind it.
  auto pending = presign({{"file_name", "c.pdf"}, {"size", 6}}, app.sup1).body["key"].get<std::string>();

  // The unknown key starts with this project's id, so the project prefix alone must not be enough
  // to pass. Reuse is the one conflict, 409; the other rows are bad input, 400.
  struct Case {
    const char* what;
    std::string key;
    int status;
  } cases[] = {
      {"unknown", app.project + "-0123456789abcdef0123456789abcdef", 400},
      {"not a key", "../../etc/passwd", 400},
      {"never uploaded", pending, 400},
      {"another project's", foreign, 400},
      {"already used", used, 409},
  };
  // Counted after the "used" document was recorded, so these already include it and any further
  // growth comes from a case that should have been refused.
  const int documents = count("documents"), versions = count("document_versions");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = create(c.key);
    EXPECT_EQ(r.status, c.status) << r.detail();
    EXPECT_NE(r.detail(), "<no detail>");
  }
  EXPECT_EQ(count("documents"), documents);
  EXPECT_EQ(count("document_versions"), versions);
  // The same refusals on a new version.
  const std::string doc = create(upload("d.pdf", "%PDF-4", app.sup1)).body["id"];
  // The used key belongs to a different document here, which shows that a key is spent across all
  // documents of the project and not just within one.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("version: ") + c.what);
    auto r = app.at("POST", "/documents/" + doc + "/versions", app.sup1, {{"media_key", c.key}, {"file_name", "x.pdf"}});
    EXPECT_EQ(r.status, c.status) << r.detail();
  }
  // The one extra row is the first version of doc, created above. With b.pdf alone recorded,
  // versions is 1 and the final count is 2; the five refusals add nothing.
  EXPECT_EQ(count("document_versions"), versions + 1);
}

TEST_F(DocumentsTest, PhotoUploadIsNoDocument) {
  auto p = app.call("POST", "/api/v1/projects/" + app.project + "/documents/presign", {{"file_name", "a.png"}, {"size", 3}},
                    app.sup1.token);
  const std::string key = p.body["key"];
  // Turns the issued key into a photo's directly in its row, since the documents endpoint is the
  // one that issued it. The PUT below still succeeds, so the 400 at the end comes from the purpose
  // and not from missing bytes.
  app.db().exec("UPDATE stored_objects SET purpose = 'photo' WHERE key = ?", {key});
  ASSERT_EQ(app.raw("PUT", OfficeApp::path_of(p.body["url"]), "abc", {{"content-type", "image/png"}}).status, 200);
  EXPECT_EQ(create(key, "a.png").status, 400);
}

TEST_F(DocumentsTest, VersionsListLatestAndOpenAsAttachment) {
  // Uploaded as plan.pdf but recorded under a Persian name, so the download header below shows
  // which of the two names is served.
  auto made = create(upload("plan.pdf", "%PDF-first", app.sup1), "نقشه.pdf");
  ASSERT_EQ(made.status, 201) << made.detail();
  const std::string doc = made.body["id"];
  EXPECT_EQ(made.body["latest_version"]["version_no"], 1);
  // sup2 adds to a document that sup1 created: adding a version is not reserved for the document's
  // creator.
  auto v2 = app.at("POST", "/documents/" + doc + "/versions", app.sup2,
                   {{"media_key", upload("plan2.pdf", "%PDF-second", app.sup2)}, {"file_name", "plan2.pdf"},
                    {"note", "اصلاح آکس ۳"}});
  ASSERT_EQ(v2.status, 201) << v2.detail();
  EXPECT_EQ(v2.body["version_no"], 2);

  auto list = app.at("GET", "/documents", app.manager);
  ASSERT_EQ(list.body.size(), 1u);
  EXPECT_EQ(list.body[0]["tags"], "سازه, معماری");
  // The list shows the newest version without a separate request.
  EXPECT_EQ(list.body[0]["latest_version"]["version_no"], 2);
  EXPECT_EQ(list.body[0]["latest_version"]["file_name"], "plan2.pdf");
  auto one = app.at("GET", "/documents/" + doc, app.manager);
  ASSERT_EQ(one.body["versions"].size(), 2u);
  // Versions come newest first, so index 1 is the original upload and index 0 the one with the
  // note.
  EXPECT_EQ(one.body["versions"][1]["file_name"], "نقشه.pdf");
  EXPECT_EQ(one.body["versions"][0]["note"], "اصلاح آکس ۳");

  const std::string v1 = one.body["versions"][1]["id"];
  auto link = app.at("GET", "/documents/" + doc + "/versions/" + v1 + "/url", app.sup3);
  ASSERT_EQ(link.status, 200) << link.detail();
  // Opened without a token, as a browser following the link would do.
  auto file = app.call("GET", OfficeApp::path_of(link.body["url"]));
  EXPECT_EQ(file.status, 200);
  // The plain filename is the ASCII fallback, with one underscore for each of the four Persian
  // letters. filename* carries the real name as percent-encoded UTF-8, two bytes a letter, hence
  // eight escapes before ".pdf".
  EXPECT_EQ(file.header("Content-Disposition"),
            "attachment; filename=\"____.pdf\"; filename*=UTF-8''%D9%86%D9%82%D8%B4%D9%87.pdf");
  // The name is signed with the link.
  std::string url = OfficeApp::path_of(link.body["url"]);
  // at is where the value of name starts. The rebuilt link swaps only that value and keeps the
  // rest of the query as issued. This needs another parameter after name: without a following '&',
  // find gives npos and substr throws.
  const auto at = url.find("name=") + 5;
  EXPECT_EQ(app.call("GET", url.substr(0, at) + "evil.html" + url.substr(url.find('&', at))).status, 403);

  // A version of another document, or of another project, is not found.
  const std::string other = create(upload("o.pdf", "%PDF-o", app.sup1)).body["id"];
  // v1 exists and sup1 may read it, so the 404 comes from the mismatch between the document and
  // the version in the path.
  EXPECT_EQ(app.at("GET", "/documents/" + other + "/versions/" + v1 + "/url", app.sup1).status, 404);
  const std::string elsewhere = app.app.create_project(app.manager, "پروژهٔ دیگر");
  // The manager created the other project, so this 404 is about the document and not about access
  // to the project.
  EXPECT_EQ(app.call("GET", "/api/v1/projects/" + elsewhere + "/documents/" + doc, nullptr, app.manager.token).status, 404);
}

TEST_F(DocumentsTest, TwoConcurrentAddsGetConsecutiveNumbers) {
  const std::string doc = create(upload("plan.pdf", "%PDF-1", app.sup1)).body["id"];
  // A race may not show in one try, so it is run five times against the same document.
  for (int round = 0; round < 5; ++round) {
    // Both uploads finish before the threads start, leaving only the two version requests to
    // compete.
    const std::string k1 = upload("a.pdf", "%PDF-a", app.sup1), k2 = upload("b.pdf", "%PDF-b", app.sup2);
    Reply r1, r2;
    // Each thread writes its own Reply, and neither is read until both threads are joined.
    std::thread t1([&] {
      r1 = app.at("POST", "/documents/" + doc + "/versions", app.sup1, {{"media_key", k1}, {"file_name", "a.pdf"}});
    });
    std::thread t2([&] {
      r2 = app.at("POST", "/documents/" + doc + "/versions", app.sup2, {{"media_key", k2}, {"file_name", "b.pdf"}});
    });
    t1.join();
    t2.join();
    ASSERT_EQ(r1.status, 201) << r1.detail();
    ASSERT_EQ(r2.status, 201) << r2.detail();
    const std::set<std::int64_t> got{r1.body["version_no"].get<std::int64_t>(), r2.body["version_no"].get<std::int64_t>()};
    // Creating the document took number 1, so round 0 expects {2, 3} and round 4 expects {10, 11}.
    // Which request gets which number is open, hence a set; if both got the same number it would
    // hold one element and the comparison would fail.
    EXPECT_EQ(got, (std::set<std::int64_t>{2 + 2 * round, 3 + 2 * round}));
  }
}

TEST_F(DocumentsTest, UnrecordedUploadsAreSweptADayLater) {
  // Uploaded in full but never recorded as a document, which is what makes it due for removal.
  auto old = presign({{"file_name", "a.pdf"}, {"size", 3}}, app.sup1).body;
  ASSERT_EQ(app.raw("PUT", OfficeApp::path_of(old["url"]), "abc", {{"content-type", "application/pdf"}}).status, 200);
  const std::string recorded = upload("b.pdf", "xyz", app.sup1);
  ASSERT_EQ(create(recorded).status, 201);
  // Stops 60 seconds short of the limit. The later step of 120 seconds ends 60 seconds past it, so
  // the two checks lie on either side.
  app.app.clock.advance_s(objects::kUnrecordedSeconds - 60);
  presign({{"file_name", "c.pdf"}, {"size", 3}}, app.sup1);
  EXPECT_TRUE(std::filesystem::exists(app.app.dir() / "objects" / old["key"].get<std::string>()));
  app.app.clock.advance_s(120);
  // Signs in again so that the presign below does not depend on a token issued before the clock
  // moved.
  app.sup1 = app.app.sign_in(app.sup1.phone);
  ASSERT_EQ(presign({{"file_name", "d.pdf"}, {"size", 3}}, app.sup1).status, 200);
  // The file and its row must both go: a row without a file would name missing bytes, and a file
  // without a row would be left with nothing to find it by.
  EXPECT_FALSE(std::filesystem::exists(app.app.dir() / "objects" / old["key"].get<std::string>()));
  EXPECT_FALSE(app.db().query_one("SELECT 1 AS ok FROM stored_objects WHERE key = ?", {old["key"].get<std::string>()}));
  // What a version names stays.
  EXPECT_TRUE(std::filesystem::exists(app.app.dir() / "objects" / recorded));
}

// Over a real socket: the upload is refused from its head, before the body is sent, and a
// large body reaches the disk in pieces.
class StreamedPutTest : public DocumentsTest {
 protected:
  // Port 0 lets the system pick a free port, which is known only once the listener has started.
  // The public URL is therefore set last, and links presigned before that would point elsewhere.
  void SetUp() override {
    Settings s;
    s.listen_port = 0;
    s.threads = 2;
    s.quiet = true;
    settings = s;
    listener = std::make_unique<http::Listener>(app.router(), settings);
    listener->start();
    app.objects().set_public_url(objects::public_url_or_default("", "127.0.0.1", listener->port()));
  }
  void TearDown() override { listener->stop(); }
  // Joins the names of unfinished uploads, so an empty string means there are none and a failed
  // comparison prints what was left behind.
  std::string temp_files() {
    std::string out;
    for (const auto& e : std::filesystem::directory_iterator(app.app.dir() / "objects"))
      if (e.path().extension() == ".tmp") out += e.path().filename().string() + " ";
    return out;
  }

  Settings settings;
  // Declared after settings, and in a class derived from the one that holds the app, so it is
  // destroyed before both.
  std::unique_ptr<http::Listener> listener;
};

TEST_F(StreamedPutTest, RefusedFromTheHeadBeforeTheBody) {
  auto p = presign({{"file_name", "a.zip"}, {"size", 1000}}, app.sup1).body;
  const std::string target = OfficeApp::path_of(p["url"]);
  // The link was issued for 1000 bytes. 1001 is one too many, a chunked request does not say how
  // much will come, and 0 is a known length with nothing to store, so each gets its own status.
  struct Case {
    const char* what;
    std::string headers;
    int status;
  } cases[] = {
      {"more than the link admits", "Content-Length: 1001\r\n", 413},
      {"no length", "Transfer-Encoding: chunked\r\n", 411},
      {"empty", "Content-Length: 0\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new connection for each case, so the announced but unsent body of one cannot be mixed up
    // with the next request.
    sv::testing::Client client(listener->port());
    // The body is announced and never sent: the answer must not wait for it.
    client.send_raw("PUT " + target + " HTTP/1.1\r\nHost: test\r\nContent-Type: application/zip\r\n" + c.headers +
                    "Expect: 100-continue\r\n\r\n");
    auto r = client.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->detail();
    EXPECT_NE(r->detail(), "<no detail>");
  }
  EXPECT_EQ(temp_files(), "");
  // The refused attempts must not have marked the key as uploaded, so it still cannot be claimed
  // for a document.
  EXPECT_FALSE(objects::claim(app.db(), std::stoll(app.project), p["key"].get<std::string>(), "document", 0));
}

TEST_F(StreamedPutTest, ALargeBodyArrivesInPiecesAndACutOneLeavesNothing) {
  // The extra 17 bytes keep the size off any round buffer length: sent in pieces of 256 KiB this
  // makes twelve full ones and a last one of 17 bytes.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // Takes bits 3 to 10 of the product. As 7919 is odd, the pattern runs through all 256 byte
  // values, zero included, and repeats every 2048 bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  auto p = presign({{"file_name", "big.dwg"}, {"size", bytes.size()}}, app.sup1).body;
  {
    sv::testing::Client client(listener->port());
    client.send_raw("PUT " + OfficeApp::path_of(p["url"]) + " HTTP/1.1\r\nHost: test\r\nContent-Type: image/vnd.dwg\r\n" +
                    "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n");
    for (std::size_t at = 0; at < bytes.size(); at += 256 * 1024) {
      client.send_raw(std::string_view(bytes).substr(at, 256 * 1024));
      // The pause spreads the pieces out in time so that the server does not find the whole body
      // waiting at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto r = client.read();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->detail();
  }
  std::ifstream file(app.app.dir() / "objects" / p["key"].get<std::string>(), std::ios::binary);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of 3 MiB on failure.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(file), {}) == bytes);

  auto q = presign({{"file_name", "cut.zip"}, {"size", 100000}}, app.sup1).body;
  {
    sv::testing::Client client(listener->port());
    // Announces 100000 bytes and sends 5000, so the server is left waiting for the rest when the
    // client goes out of scope.
    client.send_raw("PUT " + OfficeApp::path_of(q["url"]) +
                    " HTTP/1.1\r\nHost: test\r\nContent-Type: application/zip\r\nContent-Length: 100000\r\n\r\n" +
                    std::string(5000, 'z'));
    // Gives the server time to start on the body before the connection closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }  // the connection ends mid-body
  // Starts non-empty so that the loop looks at the directory at least once. The server notices the
  // cut in its own time, so the test polls for up to 100 times 20 ms, two seconds, and stops as
  // soon as nothing is left.
  std::string left = "?";
  for (int i = 0; i < 100 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = temp_files();
  }
  EXPECT_EQ(left, "");
  EXPECT_FALSE(std::filesystem::exists(app.app.dir() / "objects" / q["key"].get<std::string>()));
  EXPECT_FALSE(objects::is_stored(app.db(), std::stoll(app.project), q["key"].get<std::string>(), "document"));
}

}  // namespace
}  // namespace sv::office
