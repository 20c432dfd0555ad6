/*
 * Checks what a push does with the changes a device sends: the verdict on each, the fields that
 * end up stored, and how repeats, conflicts and refusals are handled. A test pushes over HTTP and
 * then compares the results with the stored record, a later pull, the activity log or the stamp
 * counter. A refused change does not fail the request; its verdict is in the results, while a body
 * or caller that cannot be accepted at all gets an error status. Repeating a push has to be
 * harmless, because a device cannot know whether a lost answer was preceded by a commit.
 */
#include <gtest/gtest.h>

#include <thread>

#include "sync/store.hpp"
#include "sync_fixture.hpp"

namespace sv::sync {
namespace {

using synctest::attendance;
using synctest::change;
using synctest::json;
using synctest::Reply;
using synctest::SyncApp;
using synctest::Tokens;
using synctest::uuid;

// Three kinds of caller: the owner of the project, a member with fewer rights, and a stranger
// whose own project supplies ids that must stay out of reach.
class PushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = app.sign_in("09121111111");
    client = app.sign_in("09122222222");
    stranger = app.sign_in("09123333333");
    project = app.create_project(owner);
    app.add_member(project, client, "client");  // reads everything, writes only unguarded areas
    other_project = app.create_project(stranger, "پروژهٔ دیگر");
  }
  // Gives JSON null when there is no live record, so a check on a field then fails as a comparison
  // instead of crashing.
  json stored(const std::string& entity, const std::string& id) {
    auto r = get_record(app.db(), std::stoll(project), entity, id);
    return r ? r->data : json(nullptr);
  }

  SyncApp app;
  Tokens owner, client, stranger;
  std::string project, other_project;
};

TEST_F(PushTest, VerdictTable) {
  // Records the cases below run against.
  ASSERT_EQ(app.push(other_project, stranger, {attendance(uuid(900), "کارگر پروژهٔ دیگر")}).status, 200);
  ASSERT_EQ(
      app.push(project, owner,
               {change("work_log", uuid(901), {{"description", "بتن‌ریزی"}, {"occurred_on", "2026-12-21"}}),
                attendance(uuid(902), "حذف‌شونده")})
          .status,
      200);
  // Leaves uuid(902) as a deleted record, which a case below then tries to change.
  ASSERT_EQ(app.push(project, owner, {change("attendance", uuid(902), json::object(), 2, "delete")}).status, 200);

  struct Case {
    const char* what;
    const Tokens* who;
    json change;
    const char* status;
    const char* message;  // nullptr: no message expected
  };
  // These satisfy the rules of attendance, so a case that uses them can only fail for its id,
  // entity or op.
  const json ok_fields{{"worker_name", "علی رضایی"}, {"occurred_on", "2026-12-21"}};
  // The order matters: the first four cases take uuid(1) through create, update, repeat and
  // delete, each relying on the one before. Other cases use ids of their own or the records made
  // above. The change to the other project's id carries a client_rev of 5 to show that a high
  // counter does not help it.
  const Case cases[] = {
      {"new id", &owner, attendance(uuid(1), "علی رضایی"), "created", nullptr},
      {"known id, one field", &owner, change("attendance", uuid(1), {{"hours", 6}}, 2), "updated", nullptr},
      {"the same change again", &owner, change("attendance", uuid(1), {{"hours", 6}}, 2), "skipped", nullptr},
      {"delete", &owner, change("attendance", uuid(1), json::object(), 3, "delete"), "deleted", nullptr},
      {"delete of an unknown id", &owner, change("attendance", uuid(2), json::object(), 1, "delete"), "skipped",
       nullptr},
      {"safety record without hse.write", &client, change("hse_event", uuid(3), {{"title", "لغزش"}}), "forbidden",
       "دسترسی ثبت این مورد را ندارید"},
      {"daily-report area with its read key", &client, attendance(uuid(4), "کارفرما ثبت کرد"), "created", nullptr},
      {"read-only entity", &owner, change("cash_transaction", uuid(5), {{"amount", 1000}}), "read_only", nullptr},
      {"unknown entity", &owner, change("ncr2", uuid(6), ok_fields), "unknown_entity", nullptr},
      {"missing required field", &owner, change("attendance", uuid(7), {{"occurred_on", "2026-12-21"}}), "invalid",
       "«نام نیرو» لازم است"},
      {"id that is not a UUID", &owner, change("attendance", "42", ok_fields), "invalid", "شناسهٔ مورد نامعتبر است"},
      {"id of another project", &owner, change("attendance", uuid(900), ok_fields, 5), "invalid",
       "این شناسه به مورد دیگری تعلق دارد"},
      {"id of another entity", &owner, change("attendance", uuid(901), ok_fields), "invalid",
       "این شناسه به مورد دیگری تعلق دارد"},
      {"change of a deleted record", &owner, change("attendance", uuid(902), {{"hours", 1}}, 3), "invalid",
       "این مورد حذف شده است"},
      {"bad op", &owner, change("attendance", uuid(8), ok_fields, 1, "merge"), "invalid",
       "عملیات این تغییر نامعتبر است"},
      {"fields not an object", &owner, change("attendance", uuid(9), json::array()), "invalid",
       "فیلدهای تغییر باید یک شیء باشند"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = app.push(project, *c.who, {c.change});
    // The status is 200 for refusals too. With one change in each push, the single result must
    // belong to it.
    ASSERT_EQ(r.status, 200) << r.detail();
    ASSERT_EQ(r.body["results"].size(), 1u);
    const json& res = r.body["results"][0];
    EXPECT_EQ(res["entity"], c.change["entity"]);
    EXPECT_EQ(res["id"], c.change["id"]);
    EXPECT_EQ(res["status"], c.status);
    // Refused changes carry a number here as well, so a device can read rev without checking the
    // status first.
    EXPECT_TRUE(res["rev"].is_number_integer());
    // A null message in the table only skips the comparison of the text. read_only and
    // unknown_entity leave it null, and the last check of the loop still requires that they bring
    // a message.
    if (c.message) {
      EXPECT_EQ(res.value("message", ""), c.message);
    }
    // skipped counts as accepted: the server already has what the device wanted, so there is
    // nothing to explain.
    const bool accepted = std::string(c.status) == "created" || std::string(c.status) == "updated" ||
                          std::string(c.status) == "deleted" || std::string(c.status) == "skipped";
    EXPECT_EQ(res.contains("message"), !accepted);
  }
  // The other project's record is untouched.
  auto theirs = get_record(app.db(), std::stoll(other_project), "attendance", uuid(900));
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->data["worker_name"], "کارگر پروژهٔ دیگر");
  EXPECT_EQ(stored("attendance", uuid(4))["worker_name"], "کارفرما ثبت کرد");
}

TEST_F(PushTest, PartialChangesMergeAndEveryAcceptedChangeRaisesRev) {
  // Three pushes build up one record: a full create, then one field from the owner, then one from
  // the client. Each accepted change has to return a higher rev than the one before.
  Reply first = app.push(project, owner, {attendance(uuid(1), "حسن کریمی")});
  const std::int64_t rev1 = first.body["results"][0]["rev"];
  EXPECT_GT(rev1, 0);

  Reply second = app.push(project, owner, {change("attendance", uuid(1), {{"overtime", 2}}, 2)});
  EXPECT_EQ(second.body["results"][0]["status"], "updated");
  const std::int64_t rev2 = second.body["results"][0]["rev"];
  EXPECT_GT(rev2, rev1);

  // A lower device counter from another device is applied too and does not lower it.
  Reply third = app.push(project, client, {change("attendance", uuid(1), {{"shift", " شب "}}, 1)});
  EXPECT_EQ(third.body["results"][0]["status"], "updated");
  EXPECT_GT(third.body["results"][0]["rev"].get<std::int64_t>(), rev2);

  // Fields that a change does not mention keep their values, so all three pushes are visible here;
  // the shift was sent with spaces around it and is stored trimmed.
  auto rec = get_record(app.db(), std::stoll(project), "attendance", uuid(1));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->data, (json{{"worker_name", "حسن کریمی"},
                             {"present", true},
                             {"hours", 8},
                             {"overtime", 2},
                             {"shift", "شب"},
                             {"occurred_on", "2026-12-21"}}));
  // The counters sent were 1, 2 and 1, and the highest is kept.
  EXPECT_EQ(rec->client_rev, 2);
  EXPECT_EQ(rec->rev, third.body["results"][0]["rev"]);

  // Setting a field to the value it has writes nothing and keeps the revision.
  Reply same = app.push(project, owner, {change("attendance", uuid(1), {{"hours", 8}}, 3)});
  // A newer client_rev, 3 against 2, is not a change in itself: the fields decide whether anything
  // is written.
  EXPECT_EQ(same.body["results"][0]["status"], "skipped");
  EXPECT_EQ(same.body["results"][0]["rev"], rec->rev);
}

TEST_F(PushTest, OneResultPerRecordCarryingTheFinalVerdict) {
  // Five changes for two records. uuid(1) is created and updated twice, and its result stays
  // "created" because the device is told what became of the record as a whole. uuid(2) is created
  // and then refused, and there the refusal is what counts. The results follow the order in which
  // the ids first appear.
  Reply r = app.push(
      project, owner,
      {attendance(uuid(1), "الف"), change("attendance", uuid(1), {{"hours", 5}}, 2), attendance(uuid(2), "ب"),
       change("attendance", uuid(2), {{"hours", -1}}, 2), change("attendance", uuid(1), {{"shift", "روز"}}, 3)});
  ASSERT_EQ(r.status, 200);
  ASSERT_EQ(r.body["results"].size(), 2u);
  EXPECT_EQ(r.body["results"][0]["id"], uuid(1));
  EXPECT_EQ(r.body["results"][0]["status"], "created");
  EXPECT_EQ(r.body["results"][1]["id"], uuid(2));
  EXPECT_EQ(r.body["results"][1]["status"], "invalid");
  EXPECT_EQ(r.body["results"][1]["message"], "«ساعت کاری» باید عددی از ۰ به بالا باشد");
  // The accepted change of uuid(2) stays; the refused one left nothing.
  EXPECT_EQ(stored("attendance", uuid(2))["hours"], 8);
  // Both later changes were applied, although the single result does not mention them.
  EXPECT_EQ(stored("attendance", uuid(1))["hours"], 5);
  EXPECT_EQ(stored("attendance", uuid(1))["shift"], "روز");
}

TEST_F(PushTest, FieldRulesOfAttendanceWorkLogAndPhoto) {
  // Three keys that look alike to a client: one uploaded to this project, one uploaded to another
  // project, and one that was issued without the upload following. A photo may only refer to the
  // first.
  const std::string photo_key = app.upload_photo(project, owner);
  const std::string theirs = app.upload_photo(other_project, stranger);
  auto unsent = app.objects().issue_upload(std::stoll(project), app.user_id(owner), "photo", "image/png", 10);
  const json photo{{"media_key", photo_key}, {"taken_at", "2026-12-21T12:00:00.000Z"}, {"description", "ستون C3"}};
  // Works on a copy of base and replaces or adds the keys of extra. A key given as nullptr is set
  // to null, not removed, which is how a required field is tested as empty.
  auto with = [](json base, const json& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it) base[it.key()] = *it;
    return base;
  };
  // The two required fields and nothing more, so in the cases built on it the one altered or added
  // field decides the verdict.
  const json att{{"worker_name", "رضا"}, {"occurred_on", "2026-12-21"}};
  const json line{{"description", "قالب‌بندی"}, {"occurred_on", "2026-12-21"}};

  struct Case {
    const char* entity;
    json fields;
    const char* message;  // nullptr: accepted
  };
  // Texts are tried one character past their limit: 121 for 120 and 201 for 200. Dates must exist
  // in the calendar, so 30 February is refused and 29 February of the leap year 2028 is accepted.
  // Numbers have a lower bound but 30 hours with 25 of overtime pass. The three bad media keys, a
  // path, another project's key and one never uploaded, get the same message, so the answer does
  // not tell them apart.
  const Case cases[] = {
      {"attendance", {{"worker_name", "   "}, {"occurred_on", "2026-12-21"}}, "«نام نیرو» لازم است"},
      {"attendance", with(att, {{"worker_name", 12}}), "«نام نیرو» باید متن باشد"},
      {"attendance", with(att, {{"worker_name", std::string(121, 'x')}}), "«نام نیرو» حداکثر ۱۲۰ نویسه باشد"},
      {"attendance", with(att, {{"present", "yes"}}), "«حاضر» باید درست یا نادرست باشد"},
      {"attendance", with(att, {{"overtime", -0.5}}), "«اضافه‌کار» باید عددی از ۰ به بالا باشد"},
      {"attendance", with(att, {{"hours", 30}, {"overtime", 25}}), nullptr},
      {"attendance", with(att, {{"hours", "8"}}), "«ساعت کاری» باید عددی از ۰ به بالا باشد"},
      {"attendance", with(att, {{"occurred_on", "2026-02-30"}}), "«تاریخ» باید روزی به شکل YYYY-MM-DD باشد"},
      {"attendance", with(att, {{"occurred_on", "0001-01-01"}}), "«تاریخ» باید روزی به شکل YYYY-MM-DD باشد"},
      {"attendance", {{"worker_name", "رضا"}}, "«تاریخ» لازم است"},
      {"attendance", with(att, {{"hours", 0}, {"overtime", 1.5}, {"occurred_on", "2028-02-29"}}), nullptr},
      {"work_log", {{"occurred_on", "2026-12-21"}}, "«شرح عملیات» لازم است"},
      {"work_log", with(line, {{"location", std::string(201, 'x')}}), "«محل اجرا» حداکثر ۲۰۰ نویسه باشد"},
      {"work_log", with(line, {{"occurred_on", "21/12/2026"}}), "«تاریخ» باید روزی به شکل YYYY-MM-DD باشد"},
      {"work_log", line, nullptr},
      {"photo", with(photo, {{"media_key", nullptr}}), "«فایل تصویر» لازم است"},
      {"photo", with(photo, {{"media_key", "../../sorvanel.db"}}), "فایل این تصویر روی سرور پیدا نشد"},
      {"photo", with(photo, {{"media_key", theirs}}), "فایل این تصویر روی سرور پیدا نشد"},
      {"photo", with(photo, {{"media_key", unsent.key}}), "فایل این تصویر روی سرور پیدا نشد"},
      {"photo", with(photo, {{"taken_at", "2026-12-21 12:00"}}), "«زمان عکس» زمان معتبری نیست"},
      {"photo", with(photo, {{"taken_at", "2026-12-21T12:00:00"}}), "«زمان عکس» زمان معتبری نیست"},
      {"photo", with(photo, {{"in_report", 1}}), "«در گزارش روزانه» باید درست یا نادرست باشد"},
      {"photo", with(photo, {{"work_log_id", 5}}), "«ردیف خلاصهٔ عملیات» نامعتبر است"},
      {"photo", with(photo, {{"stage", std::string(121, 'x')}}), "«مرحلهٔ اجرا» حداکثر ۱۲۰ نویسه باشد"},
      {"photo", photo, nullptr},
      {"equipment", {{"name", std::string(201, 'x')}}, "«نام» حداکثر ۲۰۰ نویسه باشد"},
      {"equipment", {{"name", "x"}, {"_pending", true}, {"id", "other"}, {"rev", 9}}, nullptr},
  };
  // The ids start at uuid(101). A new id for each case makes it a create, where a missing required
  // field cannot be filled from a stored record, and keeps clear of uuid(1) to uuid(3) used below.
  int n = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entity) + " " + c.fields.dump());
    Reply r = app.push(project, owner, {change(c.entity, uuid(++n), c.fields)});
    ASSERT_EQ(r.status, 200) << r.detail();
    const json& res = r.body["results"][0];
    if (c.message) {
      EXPECT_EQ(res["status"], "invalid");
      EXPECT_EQ(res.value("message", ""), c.message);
    } else {
      EXPECT_EQ(res["status"], "created");
    }
  }

  // Bookkeeping keys a client sends are the server's own and are not stored.
  auto kept = list_records(app.db(), std::stoll(project), "equipment");
  // The other equipment case was refused for its long name, so only this one is listed. "active"
  // was not sent; it is a default filled in by the server.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].data, (json{{"name", "x"}, {"status", "active"}}));
  EXPECT_NE(kept[0].rev, 9);

  // Normalised on the way in: trimmed texts, defaults, UTC times, unknown fields dropped.
  app.push(project, owner,
           {change("attendance", uuid(1), {{"worker_name", "  مهدی  "}, {"occurred_on", "2026-12-21"}, {"x", 1}}),
            change("photo", uuid(2),
                   {{"media_key", photo_key}, {"taken_at", "2026-12-21T15:30:00.5+03:30"}, {"work_log_id", uuid(3)}})});
  // present gets a default, but hours does not: it was not sent, so it is absent rather than 0.
  // The unknown field x is gone.
  EXPECT_EQ(stored("attendance", uuid(1)),
            (json{{"worker_name", "مهدی"}, {"present", true}, {"occurred_on", "2026-12-21"}}));
  // 15:30:00.5 at +03:30 is 12:00:00.500 in UTC, always written with three decimals here. The work
  // log uuid(3) does not exist: the link is stored without it, so a photo can arrive before the
  // row it belongs to.
  EXPECT_EQ(stored("photo", uuid(2)), (json{{"media_key", photo_key},
                                            {"taken_at", "2026-12-21T12:00:00.500Z"},
                                            {"work_log_id", uuid(3)},
                                            {"in_report", false}}));
  // A later change that leaves the key alone passes without the key check.
  Reply flip = app.push(project, owner, {change("photo", uuid(2), {{"in_report", true}}, 2)});
  EXPECT_EQ(flip.body["results"][0]["status"], "updated");
}

TEST_F(PushTest, ListFieldsTravelAsJsonTextAndAreStoredAsLists) {
  // A list sent as text has to parse before it is accepted; the second text has no closing
  // bracket.
  Reply r = app.push(project, owner,
                     {change("tbm_log", uuid(1), {{"topic", "کار در ارتفاع"}, {"attendees_json", R"(["علی","رضا"])"}}),
                      change("tbm_log", uuid(2), {{"topic", "x"}, {"attendees_json", "[broken"}})});
  // Looked up by id, so the checks do not depend on the order of the results.
  auto res = app.results(r);
  EXPECT_EQ(res[uuid(1)]["status"], "created");
  EXPECT_EQ(res[uuid(2)]["status"], "invalid");
  EXPECT_EQ(res[uuid(2)]["message"], "فهرست «attendees» خوانا نیست");

  // A REST write sends the list itself.
  ASSERT_EQ(upsert_record(app.db(), std::stoll(project), app.user_id(owner), 1, "hse_event", uuid(3),
                          {{"kind", "near_miss"}, {"title", "سقوط ابزار"}, {"whys", {"عجله", "نبود تور"}}})
                .outcome,
            Outcome::Created);

  Reply p = app.pull(project, owner, 0, "tbm_log,hse_event");
  const json& tbm = p.body["changes"]["tbm_log"];
  ASSERT_EQ(tbm.size(), 2u);  // the refused id comes back as a tombstone
  // Rows come in stamp order, so the accepted record is first. The device finds the list both as a
  // real list and as text under the name with _json.
  EXPECT_EQ(tbm[0]["attendees"], (json{"علی", "رضا"}));
  // Parsed before comparing, so that spacing in the text does not matter.
  EXPECT_EQ(json::parse(tbm[0]["attendees_json"].get<std::string>()), (json{"علی", "رضا"}));
  EXPECT_EQ(tbm[1]["deleted"], true);
  const json& hse = p.body["changes"]["hse_event"][0];
  EXPECT_EQ(hse["whys"], (json{"عجله", "نبود تور"}));
  // The store was given only the list here; its text form was made from it, the reverse of what
  // happened to attendees.
  EXPECT_EQ(json::parse(hse["whys_json"].get<std::string>()), hse["whys"]);

  // An update through the text replaces the list and its text together.
  app.push(project, owner, {change("tbm_log", uuid(1), {{"attendees_json", R"(["مریم"])"}}, 2)});
  auto rec = get_record(app.db(), std::stoll(project), "tbm_log", uuid(1));
  // Replaced, not merged: the two earlier names are gone. json::array makes it plain that the
  // expected value is a list with one element.
  EXPECT_EQ(rec->data["attendees"], json::array({"مریم"}));
  EXPECT_EQ(rec->data["attendees_json"], R"(["مریم"])");
}

TEST_F(PushTest, RefusedChangeIsFollowedByTheServerRowOrATombstone) {
  app.push(project, owner, {attendance(uuid(1), "ثبت سرور")});
  app.push(other_project, stranger, {attendance(uuid(9), "مال دیگری")});
  // Both cursors are read before the refusals, so the pulls below show only what the refusals
  // caused.
  const std::int64_t cursor = app.pull(project, owner, 0).body["cursor"];
  const std::int64_t their_cursor = app.pull(other_project, stranger, 0).body["cursor"];

  // The client sends one change for each way of being refused: a bad value on a known and on an
  // unknown record, no permission, a read-only entity, an id held by another project, and an
  // unknown entity.
  Reply r = app.push(project, client,
                     {change("attendance", uuid(1), {{"hours", -3}}, 2),          // invalid on a known record
                      change("attendance", uuid(2), {{"hours", 2}}),              // invalid, no such record
                      change("hse_event", uuid(3), {{"title", "t"}}),             // forbidden
                      change("cash_transaction", uuid(4), {{"amount", 5}}),       // read only
                      change("attendance", uuid(9), {{"worker_name", "ربودن"}}),  // another project's id
                      change("nothing", uuid(5), json::object())});
  ASSERT_EQ(r.status, 200);

  // The owner's pull shows every row the refusals put out (the client may not read cash).
  Reply p = app.pull(project, owner, cursor);
  // Keyed by entity and id together, so a row that came back under the wrong entity would not be
  // found.
  std::map<std::string, json> rows;
  for (auto& [entity, list] : p.body["changes"].items())
    for (const auto& row : list) rows[entity + "/" + row["id"].get<std::string>()] = row;
  // The row itself did not change, but the refusal gave it a new stamp. Without that it would lie
  // before the cursor, and the device would keep showing its own refused value instead of 8.
  ASSERT_TRUE(rows.count("attendance/" + uuid(1)));
  EXPECT_EQ(rows["attendance/" + uuid(1)]["worker_name"], "ثبت سرور");
  EXPECT_EQ(rows["attendance/" + uuid(1)]["hours"], 8);
  EXPECT_EQ(rows["attendance/" + uuid(1)]["deleted"], false);
  // No record exists under these ids, so a tombstone is sent to make the device remove the entry
  // it had made locally.
  for (const std::string& k : {"attendance/" + uuid(2), "hse_event/" + uuid(3), "cash_transaction/" + uuid(4)}) {
    ASSERT_TRUE(rows.count(k)) << k;
    EXPECT_EQ(rows[k]["deleted"], true) << k;
  }
  // No row is put out for an id that another project holds, as even a tombstone would act on a
  // record that is not this project's.
  EXPECT_EQ(rows.count("attendance/" + uuid(9)), 0u);
  // Six refusals, four rows: one live record and three tombstones. The foreign id and the unknown
  // entity add none.
  EXPECT_EQ(rows.size(), 4u);

  // Nothing of the other project moved.
  Reply theirs = app.pull(other_project, stranger, their_cursor);
  // An empty answer after their cursor shows that the foreign record was not even given a new
  // stamp.
  EXPECT_EQ(theirs.body["changes"], json::object());
  EXPECT_EQ(get_record(app.db(), std::stoll(other_project), "attendance", uuid(9))->data["worker_name"], "مال دیگری");

  // A tombstone written after a refusal does not keep the id from a valid create later.
  Reply later = app.push(project, owner, {attendance(uuid(2), "درست")});
  // This differs from a record that was really deleted: a change to uuid(902) in VerdictTable is
  // refused, while an id that never held a record can still be created.
  EXPECT_EQ(later.body["results"][0]["status"], "created");
  EXPECT_EQ(stored("attendance", uuid(2))["worker_name"], "درست");
}

TEST_F(PushTest, OverwritingAnotherUsersChangeIsInTheActivityLog) {
  app.push(project, owner, {attendance(uuid(1), "نفر اول")});
  // Counts the log entries written when one user's change replaces what another user wrote last.
  auto log_count = [&] {
    return app.db().query_one("SELECT COUNT(*) AS n FROM audit_log WHERE action = 'sync.overwrite'")->integer("n");
  };
  app.push(project, owner, {change("attendance", uuid(1), {{"hours", 9}}, 2)});  // own record
  EXPECT_EQ(log_count(), 0);

  app.push(project, client, {change("attendance", uuid(1), {{"hours", 4}, {"shift", "شب"}}, 2)});
  // The client's counter of 2 equals the owner's, but the change comes from another user with
  // other values, so it is applied and logged.
  ASSERT_EQ(log_count(), 1);
  auto e = app.db().query_one(
      "SELECT project_id, actor_id, entity_type, entity_id, old_json, new_json FROM audit_log WHERE action = "
      "'sync.overwrite'");
  EXPECT_EQ(e->integer("project_id"), std::stoll(project));
  EXPECT_EQ(e->integer("actor_id"), app.user_id(client));
  EXPECT_EQ(e->text("entity_type"), "attendance");
  EXPECT_EQ(e->text("entity_id"), uuid(1));
  // Only the fields that the change touched are logged, so worker_name is missing. shift had no
  // value before and appears as null.
  EXPECT_EQ(json::parse(e->text("old_json")), (json{{"hours", 9}, {"shift", nullptr}}));
  EXPECT_EQ(json::parse(e->text("new_json")), (json{{"hours", 4}, {"shift", "شب"}}));

  // A repeat overwrites nothing; the owner's delete of the client's last write does.
  app.push(project, client, {change("attendance", uuid(1), {{"hours", 4}, {"shift", "شب"}}, 2)});
  // The client was already the last to write and the repeat is skipped, so the count stays at 1.
  EXPECT_EQ(log_count(), 1);
  app.push(project, owner, {change("attendance", uuid(1), json::object(), 3, "delete")});
  EXPECT_EQ(log_count(), 2);
}

TEST_F(PushTest, TwoClientsPushingTheSameChangesAtOnceLeaveOneRecordEach) {
  json changes = json::array();
  // Each id gets a create with hours 8 and then an update to a value from 10 to 16. The update
  // therefore differs from the create in each case and has to take a stamp. That makes 400
  // changes, below the limit of 500 for one push.
  for (int i = 0; i < 200; ++i) {
    changes.push_back(attendance(uuid(i), "کارگر " + std::to_string(i)));
    changes.push_back(change("attendance", uuid(i), {{"hours", i % 7 + 10}}, 2));
  }
  // Each thread fills its own reply and only reads the shared list; the replies are looked at
  // after both joins.
  Reply a, b;
  std::thread t1([&] { a = app.push(project, owner, changes); });
  std::thread t2([&] { b = app.push(project, owner, changes); });
  t1.join();
  t2.join();
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(b.status, 200);
  auto ra = app.results(a), rb = app.results(b);
  ASSERT_EQ(ra.size(), 200u);
  ASSERT_EQ(rb.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    auto rec = get_record(app.db(), std::stoll(project), "attendance", uuid(i));
    ASSERT_TRUE(rec);
    // The losing push repeats the create with hours 8 as well. If that old entry were applied
    // again, hours would go back and forth and the counter would pass the 400 expected at the end.
    EXPECT_EQ(rec->data["hours"], i % 7 + 10);
    // One push created it, the other saw it done; both tell the record's one revision.
    std::set<std::string> statuses{ra[uuid(i)]["status"], rb[uuid(i)]["status"]};
    EXPECT_EQ(statuses, (std::set<std::string>{"created", "skipped"}));
    EXPECT_EQ(ra[uuid(i)]["rev"], rec->rev);
    EXPECT_EQ(rb[uuid(i)]["rev"], rec->rev);
  }
  EXPECT_EQ(app.db().query_one("SELECT COUNT(*) AS n FROM synced_records")->integer("n"), 200);
  // 400 accepted writes, each with its own stamp.
  EXPECT_EQ(app.db().query_one("SELECT last_stamp FROM sync_counters")->integer("last_stamp"), 400);
}

TEST_F(PushTest, PushLostAfterItsCommitIsRetriedWithoutLossOrDuplicates) {
  // Three writes on two records, so that the retry also repeats a create which a later change in
  // the same push has already overtaken.
  json changes = {attendance(uuid(1), "یک"),
                  change("work_log", uuid(2), {{"description", "گودبرداری"}, {"occurred_on", "2026-12-21"}}),
                  change("attendance", uuid(1), {{"hours", 3}}, 2)};
  // The hook runs when the data is already committed, so the device sees a 500 for a push that was
  // in fact stored.
  testing::set_after_push_commit([] { throw std::runtime_error("connection dropped"); });
  app.faults_expected = true;
  Reply lost = app.push(project, owner, changes);
  // The hook outlives the request, so it is cleared before the retry, which would fail in the same
  // way otherwise.
  testing::set_after_push_commit(nullptr);
  app.faults_expected = false;
  EXPECT_EQ(lost.status, 500);

  // Read after the lost push and before the retry; an equal value later means that the retry wrote
  // nothing.
  const std::int64_t counter = app.db().query_one("SELECT last_stamp FROM sync_counters")->integer("last_stamp");
  Reply retry = app.push(project, owner, changes);
  ASSERT_EQ(retry.status, 200);
  // Even the create of uuid(1) is skipped, although the record now has hours 3 and no longer
  // matches what that entry sent.
  for (const auto& res : retry.body["results"]) EXPECT_EQ(res["status"], "skipped") << res.dump();
  EXPECT_EQ(app.db().query_one("SELECT last_stamp FROM sync_counters")->integer("last_stamp"), counter);
  EXPECT_EQ(app.db().query_one("SELECT COUNT(*) AS n FROM synced_records")->integer("n"), 2);
  EXPECT_EQ(stored("attendance", uuid(1))["hours"], 3);
}

TEST_F(PushTest, StaleRepeatFromASecondTabDoesNotUndoALaterChange) {
  // Both counters, 1 and 2, arrive in one push, so the record is already at 2 when the other tab
  // sends its copy of entry 1.
  app.push(project, owner, {attendance(uuid(1), "قدیم"), change("attendance", uuid(1), {{"worker_name", "جدید"}}, 2)});
  // The other tab read only the first entry before it was sent.
  Reply r = app.push(project, owner, {attendance(uuid(1), "قدیم")});
  // The old name differs from the stored one, so comparing fields alone would have applied it. It
  // is skipped because the same user has already written with a higher counter.
  EXPECT_EQ(r.body["results"][0]["status"], "skipped");
  EXPECT_EQ(stored("attendance", uuid(1))["worker_name"], "جدید");

  // Another device of another user with an equal counter but other fields is applied.
  Reply other = app.push(project, client, {change("attendance", uuid(1), {{"worker_name", "سوم"}}, 2)});
  // Counters of different users are not ranked against each other: a client's change at 2 is
  // applied over the owner's 2, just as a lower one is in the merge test.
  EXPECT_EQ(other.body["results"][0]["status"], "updated");
  EXPECT_EQ(stored("attendance", uuid(1))["worker_name"], "سوم");
}

TEST_F(PushTest, BadRequestsAreRefusedWhole) {
  json many = json::array();
  // One more than a push may hold; the pull tests push exactly 500 and get through.
  for (int i = 0; i < 501; ++i) many.push_back(attendance(uuid(i), "x"));
  Reply big = app.push(project, owner, many);
  EXPECT_EQ(big.status, 400);
  EXPECT_EQ(big.detail(), "هر ارسال حداکثر ۵۰۰ تغییر دارد");
  // The first 500 are not stored either: the size is checked before any change is applied.
  EXPECT_EQ(app.db().query_one("SELECT COUNT(*) AS n FROM synced_records")->integer("n"), 0);

  EXPECT_EQ(app.call("POST", "/api/v1/projects/" + project + "/sync/push", {{"changes", "x"}}, owner.token).status,
            400);
  // Sent with raw because the body has to be broken text, which push could not produce.
  EXPECT_EQ(app.raw("POST", "/api/v1/projects/" + project + "/sync/push", "{not json",
                    {{"authorization", "Bearer " + owner.token}})
                .status,
            400);
  // A valid user outside the project gets 404, while a request with an empty token gets 401 on the
  // next line.
  EXPECT_EQ(app.push(project, stranger, {attendance(uuid(1), "x")}).status, 404);
  EXPECT_EQ(app.push(project, Tokens{}, {attendance(uuid(1), "x")}).status, 401);
  // An empty list is a valid push and answers with an empty list of results, unlike a body where
  // the list is missing.
  Reply ok = app.push(project, owner, json::array());
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, (json{{"results", json::array()}}));
}

}  // namespace
}  // namespace sv::sync
