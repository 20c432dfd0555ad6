/*
 * Checks that a form definition is validated when it is created and that each submission is then
 * validated against the stored definition. Fields are built by helpers whose keys follow position,
 * f0, f1 and so on, as the server requires, and the case tables break one rule at a time.
 * Afterwards the lists are read back, to show that only the accepted forms and answers were kept
 * and that they came through unchanged.
 */
#include <gtest/gtest.h>

#include "office_fixture.hpp"

namespace sv::office {
namespace {

using officetest::json;
using officetest::OfficeApp;
using officetest::Reply;

// The key is built from i, so callers must number fields by position to get a valid form. Null
// options leave the property out altogether, while an empty array is sent as it is; the select
// cases depend on that difference.
json field(int i, const std::string& label, const std::string& type, bool required = false,
           const json& options = nullptr) {
  json f = {{"key", "f" + std::to_string(i)}, {"label", label}, {"type", type}, {"required", required}};
  if (!options.is_null()) f["options"] = options;
  return f;
}

// One field of every type; the number and the box are required.
json every_type() {
  return json::array({field(0, "توضیح", "text"), field(1, "دما", "number", true),
                      field(2, "وضعیت", "select", false, {"خوب", "بد"}), field(3, "ایمن است", "checkbox", true),
                      field(4, "تاریخ بازدید", "date")});
}

// sup1 defines the forms and sup2 answers them, so filling in a form is not tied to having created
// it.
class FormsTest : public ::testing::Test {
 protected:
  Reply create(const json& fields, const std::string& name = "فرم بازرسی روزانه") {
    return app.at("POST", "/forms", app.sup1, {{"name", name}, {"fields", fields}});
  }
  Reply submit(const std::string& form, const json& data) {
    return app.at("POST", "/forms/" + form + "/submissions", app.sup2, {{"data", data}});
  }
  OfficeApp app;
};

TEST_F(FormsTest, DefinitionRules) {
  json hundred = json::array(), too_many = json::array();
  // The first hundred fields go to one list and the last, f100, to the other. Putting the hundred
  // in front then gives f0 to f100 in order, so the length is that list's only fault.
  for (int i = 0; i < 101; ++i) (i < 100 ? hundred : too_many).push_back(field(i, "پرسش", "text"));
  too_many.insert(too_many.begin(), hundred.begin(), hundred.end());
  // Both fields are valid by themselves, but f1 stands where f0 is expected.
  json swapped = json::array({field(1, "الف", "text"), field(0, "ب", "text")});
  // Where named is set, the refusal has to mention the field at fault by its label, or by the
  // expected key when the order is wrong.
  struct Case {
    const char* what;
    json fields;
    int status;
    const char* named = nullptr;  // text the refusal holds
  } cases[] = {
      {"every type", every_type(), 201},
      {"a hundred fields", hundred, 201},
      {"no field", json::array(), 400},
      {"not a list", json::object(), 400},
      {"a hundred and one fields", too_many, 400},
      {"keys out of order", swapped, 400, "f0"},
      {"no label", json::array({field(0, " ", "text")}), 400},
      {"unknown type", json::array({field(0, "امضا", "signature")}), 400, "امضا"},
      {"required not a boolean", json::array({json{{"key", "f0"}, {"label", "نام"}, {"type", "text"}, {"required", "yes"}}}), 400},
      {"a select without options", json::array({field(0, "رنگ", "select")}), 400, "رنگ"},
      {"a select of empty options", json::array({field(0, "رنگ", "select", false, json::array())}), 400},
      {"an empty option", json::array({field(0, "رنگ", "select", false, {"قرمز", " "})}), 400, "رنگ"},
      {"options on a text", json::array({field(0, "نام", "text", false, {"الف"})}), 400, "نام"},
      {"a label too long", json::array({field(0, std::string(201, 'a'), "text")}), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = create(c.fields);
    EXPECT_EQ(r.status, c.status) << r.detail();
    if (c.named) EXPECT_NE(r.detail().find(c.named), std::string::npos) << r.detail();
  }
  // The fields are valid here, so the empty name alone causes the refusal.
  EXPECT_EQ(create(every_type(), "").status, 400);
  auto forms = app.at("GET", "/forms", app.sup3).body;
  // Only the first two rows of the table were accepted. The form with every type was created first
  // and is listed second, and its fields must come back exactly as they were sent.
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[1]["fields"], every_type());
}

TEST_F(FormsTest, AnswersAreCheckedAgainstTheForm) {
  auto made = create(every_type());
  ASSERT_EQ(made.status, 201) << made.detail();
  const std::string form = made.body["id"];
  // Just the two required answers. The cases below start from this valid set, so each refusal has
  // a single cause.
  const json base = {{"f1", 21.5}, {"f3", true}};
  // Adds answers to a copy of base or replaces them, so one case cannot affect the next.
  auto with = [&](const json& extra) {
    json d = base;
    for (const auto& [k, v] : extra.items()) d[k] = v;
    return d;
  };
  auto without = [&](const char* key) {
    json d = base;
    d.erase(key);
    return d;
  };
  // Refusals name the field by its label, which is what the person filling in the form sees; an
  // unknown key has no label, so f9 itself is named. 0 and false are real answers to required
  // fields, whereas null is not, and text that merely looks like a number or a boolean is refused.
  struct Case {
    const char* what;
    json data;
    int status;
    const char* named = nullptr;
  } cases[] = {
      {"required only", base, 201},
      {"every field", with({{"f0", "بدون ایراد"}, {"f2", "خوب"}, {"f4", "۱۴۰۳/۰۵/۰۱ عصر"}}), 201},
      {"zero and false count as answers", json{{"f1", 0}, {"f3", false}}, 201},
      {"number as text", with({{"f1", "21"}}), 400, "دما"},
      {"checkbox as text", with({{"f3", "true"}}), 400, "ایمن است"},
      {"text as number", with({{"f0", 5}}), 400, "توضیح"},
      {"date as boolean", with({{"f4", true}}), 400, "تاریخ بازدید"},
      {"unlisted option", with({{"f2", "متوسط"}}), 400, "وضعیت"},
      {"unknown key", with({{"f9", "x"}}), 400, "f9"},
      {"required number absent", without("f1"), 400, "دما"},
      {"required box absent", without("f3"), 400, "ایمن است"},
      {"null is no number", with({{"f1", nullptr}}), 400, "دما"},
      {"an answer too long", with({{"f0", std::string(5001, 'a')}}), 400, "توضیح"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = submit(form, c.data);
    EXPECT_EQ(r.status, c.status) << r.detail();
    if (c.named) EXPECT_NE(r.detail().find(c.named), std::string::npos) << r.detail();
  }
  // A required text of "" is missing; an optional "" is dropped.
  auto text_form = create(json::array({field(0, "نام بازرس", "text", true), field(1, "یادداشت", "text")}));
  const std::string named = text_form.body["id"];
  auto r = submit(named, {{"f0", ""}});
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.detail().find("«نام بازرس» الزامی است"), std::string::npos) << r.detail();
  // Accepted although the optional answer is empty; the list below shows that f1 was left out
  // rather than stored as "".
  ASSERT_EQ(submit(named, {{"f0", "رضا"}, {"f1", ""}}).status, 201);

  // The data has to be an object keyed by field, so a bare string is refused whatever the form
  // holds.
  EXPECT_EQ(app.at("POST", "/forms/" + form + "/submissions", app.sup2, {{"data", "x"}}).status, 400);
  EXPECT_EQ(app.raw("POST", "/api/v1/projects/" + app.project + "/forms/" + form + "/submissions",
                    json{{"data", {{"f1", 1}, {"f3", true}, {"f0", std::string(70000, 'a')}}}}.dump(),
                    {{"authorization", "Bearer " + app.sup2.token}, {"content-type", "application/json"}})
                .status,
            400);

  // Newest first, as stored.
  auto list = app.at("GET", "/forms/" + form + "/submissions", app.sup1).body;
  // Three rows of the table were accepted and none of the refused ones left a trace. The last
  // accepted, with zero and false, comes first.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["data"], json({{"f1", 0}, {"f3", false}}));
  EXPECT_EQ(list[1]["data"]["f4"], "۱۴۰۳/۰۵/۰۱ عصر");
  EXPECT_EQ(app.at("GET", "/forms/" + named + "/submissions", app.sup1).body[0]["data"], json({{"f0", "رضا"}}));

  // Another project's form is not found through this project's path.
  const std::string other = app.app.create_project(app.sup1);
  EXPECT_EQ(app.call("GET", "/api/v1/projects/" + other + "/forms/" + form + "/submissions", nullptr, app.sup1.token)
                .status,
            404);
  // The data is valid for the form, so the refusal does not come from the answers.
  EXPECT_EQ(app.call("POST", "/api/v1/projects/" + other + "/forms/" + form + "/submissions",
                     {{"data", base}}, app.sup1.token)
                .status,
            404);
}

}  // namespace
}  // namespace sv::office
