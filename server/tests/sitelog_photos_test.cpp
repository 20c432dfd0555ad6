/*
 * Drives the photo and photo-album routes through the test app and checks the outcome in the
 * replies, the sync feed, the audit log and the database. Photos enter as they would from a
 * device, by an upload followed by a push, while edits, deletions and album work go through REST.
 * Several tests save a pull cursor first and pull from it afterwards, to see that a REST change
 * also reaches the devices. The shared fixture supplies an owner, an engineer member and a
 * stranger with another project, which the tests use for permission and isolation checks.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "objects/object_store.hpp"
#include "sitelog/daily_report.hpp"
#include "sitelog/photos_routes.hpp"
#include "sitelog/routes.hpp"
#include "sync/store.hpp"
#include "sitelog_fixture.hpp"
#include "sync_fixture.hpp"

namespace sv::sitelog {
namespace {

using synctest::change;
using synctest::json;
using synctest::Reply;
using synctest::SyncApp;
using synctest::Tokens;
using synctest::uuid;
using sitelogtest::persian;

// Adds photo and album helpers to the shared fixture, whose SetUp has already made the users and
// both projects. The checks inside the helpers are non-fatal, so a failed preparation step is
// reported and the test carries on.
class PhotosTest : public sitelogtest::SitelogTest {
 protected:
  // A photo uploaded and pushed the way the device does it.
  std::string photo(int n, const std::string& taken_at, const std::string& in_project = {}) {
    // An empty in_project means the fixture's main project, written by its owner. Another value is
    // written as the stranger, so it has to be a project the stranger may push to, such as
    // other_project.
    const std::string& p = in_project.empty() ? project : in_project;
    const Tokens& who = in_project.empty() ? owner : stranger;
    // The upload comes first because the pushed record has to carry the media key it returns.
    const std::string key = app.upload_photo(p, who);
    auto r = app.push(p, who,
                      {change("photo", uuid(n),
                              {{"media_key", key},
                               {"description", "عکس " + std::to_string(n)},
                               {"taken_at", taken_at},
                               {"in_report", false}})});
    // The id derives from n, and the push must report "created", so a test needs a different n for
    // each photo, even across the two projects.
    EXPECT_EQ(app.results(r)[uuid(n)]["status"], "created") << r.body.dump();
    // Moving the clock keeps photos made one after another from sharing the same server time.
    app.clock.advance_s(1);
    return uuid(n);
  }
  // Keeps the order of the reply, so comparing the result with a list checks the sorting as well
  // as the contents. A row without an id shows up as an empty string.
  std::vector<std::string> ids(const Reply& r) {
    std::vector<std::string> out;
    for (const auto& row : r.body) out.push_back(row.value("id", ""));
    return out;
  }
  // Creates the album as the owner. Its id is read as text, ready to be placed in a path.
  std::string album(const std::string& name) {
    auto r = app.call("POST", path("/photo-albums"), {{"name", name}}, owner.token);
    EXPECT_EQ(r.status, 201) << r.detail();
    return r.body.value("id", "");
  }
  // Adds the photos by default and removes them when member is false. The status is not checked
  // here; callers compare the "changed" number in the reply.
  Reply members(const std::string& album_id, const json& photo_ids, bool member = true) {
    return app.call("POST", path("/photo-albums/" + album_id + "/photos"), {{"photo_ids", photo_ids}, {"member", member}},
                    owner.token);
  }
  json albums() { return app.call("GET", path("/photo-albums"), nullptr, owner.token).body; }
  std::int64_t audit_count(const std::string& action) {
    // Counts over the whole table without a project filter. Absolute numbers still work in the
    // tests because GoogleTest builds a new fixture, and with it a new app, for each test.
    return app.db().query_one("SELECT COUNT(*) AS n FROM audit_log WHERE action = ?", {action})->integer("n");
  }

};

// The expected offset is three and a half hours ahead of UTC, so the local day 2026-12-21 starts
// at 20:30Z on the 20th and ends at 20:30Z on the 21st, where the next day starts. The other two
// dates make the start fall back across a year end and onto a leap day.
TEST(LocalDay, BoundsAreTehranMidnights) {
  EXPECT_EQ(local_day_bounds("2026-12-21"),
            std::make_pair(std::string("2026-12-20T20:30:00.000Z"), std::string("2026-12-21T20:30:00.000Z")));
  EXPECT_EQ(local_day_bounds("2027-01-01").first, "2026-12-31T20:30:00.000Z");
  EXPECT_EQ(local_day_bounds("2028-03-01").first, "2028-02-29T20:30:00.000Z");
}

// Sends the same requests twice, first with the engineer's photo permission withheld and then with
// it restored. The refused pass has to come first, because the accepted pass deletes the album and
// the photo that the requests refer to.
TEST_F(PhotosTest, PermissionTable) {
  const std::string p = photo(1, "2026-12-21T12:00:00.000Z");
  const std::string a = album("اسکلت");
  struct Case {
    const char* method;
    std::string rest;
    json body;
  };
  // Order matters in the accepted pass: the photo and the album are used by the earlier rows, so
  // the two deletions stand at the end, with the album before the photo.
  const Case cases[] = {
      {"GET", "/photos?day=2026-12-21", nullptr},
      {"PATCH", "/photos/" + p, {{"in_report", true}}},
      {"GET", "/photo-albums", nullptr},
      {"POST", "/photo-albums", {{"name", "فونداسیون"}}},
      {"PATCH", "/photo-albums/" + a, {{"name", "اسکلت فلزی"}}},
      {"POST", "/photo-albums/" + a + "/photos", {{"photo_ids", {p}}, {"member", true}}},
      {"DELETE", "/photo-albums/" + a, nullptr},
      {"DELETE", "/photos/" + p, nullptr},
  };
  // Refusals first: each leaves the records as they were for the member's turn.
  app.db().exec(
      "INSERT INTO project_roles (project_id, role_key, permissions_json, updated_at) VALUES (?, 'engineer', ?, 0)",
      {std::stoll(project), json{"dashboard.read", "daily_report.read"}.dump()});
  // The role row just inserted leaves the engineer two read keys and none for photos, so a member
  // gets 403. The stranger gets 404 with the "project not found" text instead, which does not
  // reveal that the project exists.
  for (const auto& c : cases) {
    auto r = app.call(c.method, path(c.rest), c.body, engineer.token);
    EXPECT_EQ(r.status, 403) << c.method << " " << c.rest;
    EXPECT_EQ(r.detail(), "دسترسی لازم را ندارید");
    auto outsider = app.call(c.method, path(c.rest), c.body, stranger.token);
    EXPECT_EQ(outsider.status, 404) << c.method << " " << c.rest;
    EXPECT_EQ(outsider.detail(), "پروژه پیدا نشد");
  }
  // Without the row the engineer falls back to the role's usual permissions, under which the same
  // requests must succeed.
  app.db().exec("DELETE FROM project_roles");
  for (const auto& c : cases) {
    auto r = app.call(c.method, path(c.rest), c.body, engineer.token);
    // Creating an album is the one request that answers 201. Adding photos to an album is also a
    // POST but answers 200, so the path is compared along with the method.
    EXPECT_EQ(r.status, std::string(c.method) == "POST" && c.rest == "/photo-albums" ? 201 : 200)
        << c.method << " " << c.rest << ": " << r.detail();
  }
}

// Places photos on both sides of local midnight. 20:29:59.999Z plus 3:30 is 23:59:59.999 and still
// the 20th, while 20:30:00.000Z on the 21st is exactly 00:00 on the 22nd, so a day includes its
// start and excludes its end.
TEST_F(PhotosTest, DayFilterFollowsTehranMidnight) {
  const std::string late_evening = photo(1, "2026-12-20T20:29:59.999Z");   // 23:59:59 local, the 20th
  const std::string after_midnight = photo(2, "2026-12-20T21:00:00.000Z");  // 00:30 local, the 21st
  const std::string noon = photo(3, "2026-12-21T12:00:00.000Z");
  const std::string next_day = photo(4, "2026-12-21T20:30:00.000Z");       // 00:00 local, the 22nd
  const std::string with_zone = photo(5, "2026-12-21T23:50:00+03:30");     // the 21st, sent in local time
  photo(6, "2026-12-21T12:00:00.000Z", other_project);

  auto day = app.call("GET", path("/photos?day=2026-12-21"), nullptr, engineer.token);
  ASSERT_EQ(day.status, 200) << day.detail();
  // The order runs from the latest moment to the earliest. 23:50+03:30 equals 20:20Z on the 21st,
  // so that photo comes before the one at 12:00Z; comparing the sent text without its offset would
  // not show the true moment.
  EXPECT_EQ(ids(day), (std::vector<std::string>{with_zone, noon, after_midnight}));
  EXPECT_EQ(ids(app.call("GET", path("/photos?day=2026-12-20"), nullptr, owner.token)),
            (std::vector<std::string>{late_evening}));
  EXPECT_EQ(ids(app.call("GET", path("/photos?day=2026-12-22"), nullptr, owner.token)),
            (std::vector<std::string>{next_day}));
  // Without a day the list holds five of the six photos; the sixth belongs to the other project.
  EXPECT_EQ(app.call("GET", path("/photos"), nullptr, owner.token).body.size(), 5u);
  // A day written with slashes is refused, not treated as if no filter had been given.
  auto bad = app.call("GET", path("/photos?day=2026/12/21"), nullptr, owner.token);
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(persian(bad.detail()));
}

TEST_F(PhotosTest, MarkingForTheReportMovesTheCounter) {
  const std::string p = photo(1, "2026-12-21T12:00:00.000Z");
  // Taken after the photo was pushed, so a pull from this cursor shows just what happens from here
  // on.
  const std::int64_t cursor = app.pull(project, owner, 0).body["cursor"];

  auto r = app.call("PATCH", path("/photos/" + p), {{"in_report", true}}, engineer.token);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(r.body["in_report"], true);
  // The mark was set through REST, yet it has to arrive in a device's pull. The whole record is
  // sent, description included, and the cursor moves on so that the next pull can start behind it.
  auto pulled = app.pull(project, owner, cursor, "photo");
  ASSERT_EQ(pulled.body["changes"]["photo"].size(), 1u);
  EXPECT_EQ(pulled.body["changes"]["photo"][0]["in_report"], true);
  EXPECT_EQ(pulled.body["changes"]["photo"][0]["description"], "عکس 1");
  EXPECT_GT(pulled.body["cursor"].get<std::int64_t>(), cursor);
  EXPECT_EQ(audit_count("photo.update"), 1);

  // The same value again changes nothing and logs nothing.
  EXPECT_EQ(app.call("PATCH", path("/photos/" + p), {{"in_report", true}}, engineer.token).status, 200);
  // An unchanged value must not produce a new revision: a pull from the latest cursor brings an
  // empty set of changes, and the audit count stays at 1.
  EXPECT_EQ(app.pull(project, owner, pulled.body["cursor"], "photo").body["changes"].size(), 0u);
  EXPECT_EQ(audit_count("photo.update"), 1);

  struct Case {
    const char* what;
    std::string id;
    json body;
    int status;
    const char* detail;
  };
  const std::string theirs = photo(2, "2026-12-21T12:00:00.000Z", other_project);
  // The flag must be a real JSON boolean, so neither 1 nor "true" is converted. A photo of another
  // project gets the same 404 as an id that does not exist.
  const Case cases[] = {
      {"number", p, {{"in_report", 1}}, 400, "«در گزارش روزانه» باید درست یا نادرست باشد"},
      {"text", p, {{"in_report", "true"}}, 400, "«در گزارش روزانه» باید درست یا نادرست باشد"},
      {"missing", p, json::object(), 400, "«در گزارش روزانه» لازم است"},
      {"unknown photo", uuid(99), {{"in_report", true}}, 404, "تصویر پیدا نشد"},
      {"photo of another project", theirs, {{"in_report", true}}, 404, "تصویر پیدا نشد"},
  };
  for (const auto& c : cases) {
    auto res = app.call("PATCH", path("/photos/" + c.id), c.body, owner.token);
    EXPECT_EQ(res.status, c.status) << c.what;
    EXPECT_EQ(res.detail(), c.detail) << c.what;
  }
  // raw() sends the text as it stands, which lets a body that is not JSON reach the route.
  auto not_json = app.raw("PATCH", path("/photos/" + p), "in_report=true", {{"authorization", "Bearer " + owner.token}});
  EXPECT_EQ(not_json.status, 400);
  EXPECT_EQ(not_json.detail(), "بدنهٔ درخواست JSON معتبر نیست");
  // Reads the stored record directly to show that the refused requests left the mark set.
  EXPECT_EQ(sync::get_record(app.db(), std::stoll(project), "photo", p)->data["in_report"], true);
}

TEST_F(PhotosTest, DeleteLeavesATombstoneAndTheFile) {
  const std::string kept = photo(1, "2026-12-21T10:00:00.000Z");
  const std::string gone = photo(2, "2026-12-21T11:00:00.000Z");
  // The media key is read while the record is still live, for the file checks further down.
  const std::string key = sync::get_record(app.db(), std::stoll(project), "photo", gone)->data["media_key"];
  const std::string a = album("بتن‌ریزی");
  // Both photos join the album, so deleting one must also take away its membership. From two
  // members, the album's count and the membership table must both come down to 1.
  ASSERT_EQ(members(a, {kept, gone}).body["changed"], 2);
  const std::int64_t cursor = app.pull(project, owner, 0).body["cursor"];

  auto r = app.call("DELETE", path("/photos/" + gone), nullptr, engineer.token);
  ASSERT_EQ(r.status, 200) << r.detail();
  EXPECT_EQ(ids(app.call("GET", path("/photos"), nullptr, owner.token)), (std::vector<std::string>{kept}));
  EXPECT_EQ(ids(app.call("GET", path("/photos?album_id=" + a), nullptr, owner.token)),
            (std::vector<std::string>{kept}));
  EXPECT_EQ(albums()[0]["photo_count"], 1);
  EXPECT_EQ(app.db().query_one("SELECT COUNT(*) AS n FROM photo_album_members")->integer("n"), 1);

  // The deletion reaches devices as a row with the same id and deleted set to true, which tells
  // them to drop their copy. Leaving the row out would give them nothing to act on.
  auto pulled = app.pull(project, owner, cursor, "photo");
  ASSERT_EQ(pulled.body["changes"]["photo"].size(), 1u);
  EXPECT_EQ(pulled.body["changes"]["photo"][0]["id"], gone);
  EXPECT_EQ(pulled.body["changes"]["photo"][0]["deleted"], true);
  EXPECT_EQ(audit_count("photo.delete"), 1);

  // The stored file stays for reports that printed it.
  EXPECT_TRUE(objects::is_stored(app.db(), std::stoll(project), key, "photo"));
  // The database entry and the file on disk are checked separately, since either could be removed
  // without the other.
  EXPECT_TRUE(std::filesystem::exists(app.dir() / "objects" / key));

  // A deleted photo is treated as unknown by both routes, so repeating the deletion answers 404
  // and not a second success.
  for (const char* method : {"DELETE", "PATCH"}) {
    auto again = app.call(method, path("/photos/" + gone), json{{"in_report", true}}, owner.token);
    EXPECT_EQ(again.status, 404) << method;
    EXPECT_EQ(again.detail(), "تصویر پیدا نشد");
  }
  // Nor can it join an album afterwards, nor a device bring it back.
  EXPECT_EQ(members(a, {gone}).body["changed"], 0);
  auto push = app.push(project, owner, {change("photo", gone, {{"in_report", true}}, 5)});
  EXPECT_EQ(app.results(push)[gone]["status"], "invalid");
}

// "changed" counts the memberships that were really altered, not the ids sent. The first call to
// members() sends six ids and expects 2, because one is a repeat, one belongs to the other
// project, one is unknown and one is not an id at all.
TEST_F(PhotosTest, AlbumsCountAndChangedSemantics) {
  const std::string p1 = photo(1, "2026-12-21T09:00:00.000Z");
  const std::string p2 = photo(2, "2026-12-21T10:00:00.000Z");
  const std::string p3 = photo(3, "2026-12-21T11:00:00.000Z");
  const std::string theirs = photo(4, "2026-12-21T12:00:00.000Z", other_project);

  auto created = app.call("POST", path("/photo-albums"), {{"name", "  تیرریزی سقف اول  "}}, owner.token);
  ASSERT_EQ(created.status, 201) << created.detail();
  const std::string a = created.body["id"];
  EXPECT_EQ(created.body["name"], "تیرریزی سقف اول");
  EXPECT_EQ(created.body["photo_count"], 0);
  const std::string b = album("فونداسیون");

  // Repeats, other projects' photos and unknown ids add nothing.
  EXPECT_EQ(members(a, {p1, p2, p1, theirs, uuid(99), "نامعتبر"}).body["changed"], 2);
  // p1 is already a member, so p3 alone counts.
  EXPECT_EQ(members(a, {p1, p3}).body["changed"], 1);
  EXPECT_EQ(members(b, {p3}).body["changed"], 1);
  // Removing p1 counts once and the unknown id adds nothing; removing p1 again on the next line
  // gives 0 and no error.
  EXPECT_EQ(members(a, {p1, uuid(99)}, false).body["changed"], 1);
  EXPECT_EQ(members(a, {p1}, false).body["changed"], 0);
  // member left out means adding.
  auto implicit = app.call("POST", path("/photo-albums/" + b + "/photos"), {{"photo_ids", {p1}}}, owner.token);
  EXPECT_EQ(implicit.body["changed"], 1);

  // Album a received p1, p2 and p3 and lost p1; album b received p3 and p1. Both therefore hold
  // two photos, and a photo may be in both at once. The list follows the order of creation.
  EXPECT_EQ(albums(), (json{{{"id", a}, {"name", "تیرریزی سقف اول"}, {"photo_count", 2}},
                            {{"id", b}, {"name", "فونداسیون"}, {"photo_count", 2}}}));
  EXPECT_EQ(ids(app.call("GET", path("/photos?album_id=" + a), nullptr, owner.token)),
            (std::vector<std::string>{p3, p2}));
  // The album and day filters combine: the album has photos, but none from the 22nd.
  EXPECT_EQ(ids(app.call("GET", path("/photos?album_id=" + a + "&day=2026-12-22"), nullptr, owner.token)),
            std::vector<std::string>{});
  // The log has one entry per call that changed something, not one per photo. Four adding calls
  // did so, the first of them with two photos, and of the two removals the one that changed
  // nothing left no entry.
  EXPECT_EQ(audit_count("photo_album.add"), 4);
  EXPECT_EQ(audit_count("photo_album.remove"), 1);

  auto renamed = app.call("PATCH", path("/photo-albums/" + a), {{"name", "سقف اول"}}, owner.token);
  ASSERT_EQ(renamed.status, 200) << renamed.detail();
  EXPECT_EQ(renamed.body["name"], "سقف اول");
  EXPECT_EQ(renamed.body["photo_count"], 2);

  // Deleting an album keeps its photos; asking for it afterwards lists none.
  ASSERT_EQ(app.call("DELETE", path("/photo-albums/" + a), nullptr, owner.token).status, 200);
  EXPECT_EQ(app.call("GET", path("/photos"), nullptr, owner.token).body.size(), 3u);
  auto after = app.call("GET", path("/photos?album_id=" + a), nullptr, owner.token);
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(after.body.is_array() && after.body.empty());
  // Album b is left with its two photos, so deleting album a did not disturb the memberships of
  // photos they had shared.
  EXPECT_EQ(albums().size(), 1u);
  EXPECT_EQ(albums()[0]["photo_count"], 2);
}

TEST_F(PhotosTest, AlbumBadInput) {
  const std::string a = album("اسکلت");
  auto theirs = app.call("POST", "/api/v1/projects/" + other_project + "/photo-albums", {{"name", "دیگر"}},
                         stranger.token);
  ASSERT_EQ(theirs.status, 201);
  const std::string their_album = theirs.body["id"];

  std::string longest;
  // This letter takes two bytes in UTF-8, so the name is 100 characters but 200 bytes. Its
  // acceptance shows that the limit counts characters; one letter more, in the table below, is
  // refused.
  for (int i = 0; i < 100; ++i) longest += "ب";
  EXPECT_EQ(app.call("POST", path("/photo-albums"), {{"name", longest}}, owner.token).status, 201);

  struct Case {
    const char* what;
    const char* method;
    std::string rest;
    json body;
    int status;
    const char* detail;
  };
  // Bad bodies answer 400 with the exact message. An album that is unknown, is named by a word or
  // belongs to another project answers 404 in each case, so the reply does not tell these apart.
  const Case cases[] = {
      {"blank name", "POST", "/photo-albums", {{"name", "   "}}, 400, "نام آلبوم لازم است"},
      {"no name", "POST", "/photo-albums", json::object(), 400, "نام آلبوم لازم است"},
      {"name as a number", "POST", "/photo-albums", {{"name", 5}}, 400, "نام آلبوم باید متن باشد"},
      {"name too long", "POST", "/photo-albums", {{"name", longest + "ب"}}, 400, "نام آلبوم حداکثر ۱۰۰ نویسه باشد"},
      {"rename to blank", "PATCH", "/photo-albums/" + a, {{"name", ""}}, 400, "نام آلبوم لازم است"},
      {"rename unknown", "PATCH", "/photo-albums/9999", {{"name", "x"}}, 404, "آلبوم پیدا نشد"},
      {"rename another project's", "PATCH", "/photo-albums/" + their_album, {{"name", "x"}}, 404, "آلبوم پیدا نشد"},
      {"delete by a word", "DELETE", "/photo-albums/abc", nullptr, 404, "آلبوم پیدا نشد"},
      {"delete another project's", "DELETE", "/photo-albums/" + their_album, nullptr, 404, "آلبوم پیدا نشد"},
      {"ids not a list", "POST", "/photo-albums/" + a + "/photos", {{"photo_ids", "x"}}, 400,
       "فهرست «photo_ids» لازم است"},
      {"ids missing", "POST", "/photo-albums/" + a + "/photos", {{"member", true}}, 400, "فهرست «photo_ids» لازم است"},
      {"id as a number", "POST", "/photo-albums/" + a + "/photos", {{"photo_ids", {1}}}, 400,
       "شناسهٔ هر تصویر باید متن باشد"},
      {"member as text", "POST", "/photo-albums/" + a + "/photos", {{"photo_ids", json::array()}, {"member", "no"}}, 400,
       "«member» باید درست یا نادرست باشد"},
      {"members of unknown album", "POST", "/photo-albums/9999/photos", {{"photo_ids", json::array()}}, 404,
       "آلبوم پیدا نشد"},
  };
  for (const auto& c : cases) {
    auto r = app.call(c.method, path(c.rest), c.body, owner.token);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.detail(), c.detail) << c.what;
  }
  auto not_json = app.raw("POST", path("/photo-albums"), "name", {{"authorization", "Bearer " + owner.token}});
  EXPECT_EQ(not_json.status, 400);
  EXPECT_TRUE(persian(not_json.detail()));
  // Two albums remain, the first one and the one with the longest name, so no refused request
  // created or deleted one. The first still has its old name after the blank rename.
  EXPECT_EQ(albums().size(), 2u);
  EXPECT_EQ(albums()[0]["name"], "اسکلت");
  // As a filter on the photo list, an album that cannot be found gives an empty list, unlike the
  // album routes, which answer 404. The same holds below for an album of another project.
  for (const char* album_id : {"9999", "abc", "-1"})
    EXPECT_EQ(app.call("GET", path(std::string("/photos?album_id=") + album_id), nullptr, owner.token).body,
              json::array())
        << album_id;
  EXPECT_EQ(app.call("GET", path("/photos?album_id=" + their_album), nullptr, owner.token).body, json::array());
}

}  // namespace
}  // namespace sv::sitelog
