// The plugins' commands as the page calls them: file system and its scope, opener, notifications,
// updater, folders; and the plugins' settings.
#include <fstream>

#include "framework/backend.hpp"
#include "framework_test_support.hpp"

namespace {

namespace fsys = std::filesystem;

// Runs an application on a headless backend and sends it commands the way its page would, then
// checks both the reply and what reached the disk or the system. The fixture lays out a home
// folder under the backend's root and lets the authority's path and link rules decide what is in
// scope. Those rules are set before the application's loop thread starts and the tests leave them
// alone afterwards. The last two tests stand apart from the fixture: one builds an application per
// settings case, the other checks a text function directly.
class PluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = backend->root() / "home";
    docs = home / "Documents";
    // Only the documents folder is made in SetUp. The scope folder is left out, so a test that
    // needs it creates it, and others can use its absence.
    scope = docs / "سوروانل";
    fsys::create_directories(docs);
    // The rule is purely lexical. Relative to the scope, a file below it gives "a/b.pdf" and
    // passes, docs/x.txt gives "../x.txt" and is refused, and the scope folder itself gives "."
    // and is refused too. Links are not followed here, so the caller has to resolve them before it
    // asks.
    authority->path_rule = [this](const fsys::path& p) {
      auto rel = p.lexically_relative(scope);
      return !rel.empty() && *rel.begin() != ".." && rel != ".";
    };
    authority->url_rule = [](std::string_view u) { return u.rfind("https://", 0) == 0 || u.rfind("mailto:", 0) == 0; };
    fw::Builder builder(backend);
    builder.plugin(fw::plugins::fs()).plugin(fw::plugins::opener()).plugin(fw::plugins::notification());
    builder.plugin(fw::plugins::updater()).plugin(fw::plugins::dialog());
    builder.setup([this](fw::AppHandle& app) -> fw::Status {
      return app.create_window(fwtest::main_window(backend->root() / "profile")).ok() ? fw::Status{} : fw::Error{"w"};
    });
    auto ctx = fwtest::context(authority);
    // An empty endpoint list is valid for the build. The updater test relies on this and meets the
    // failure only when it asks for a check.
    ctx.plugin_config["updater"] = {{"endpoints", fw::Json::array()}, {"pubkey", ""}, {"requireSignedVersion", true}};
    auto app = builder.build(ctx);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without an
    // application, and the line below never unwraps an error.
    ASSERT_TRUE(app) << app.error().message;
    running.emplace(std::move(*app));
    ASSERT_TRUE(backend->wait_idle());
  }

  // Every call comes from the window labelled "main", the one the setup hook creates, and waits
  // for the reply.
  fw::PageReply call(const std::string& cmd, const fw::Json& args = fw::Json::object()) {
    return backend->page_invoke("main", cmd, args);
  }

  std::shared_ptr<fw::HeadlessBackend> backend = std::make_shared<fw::HeadlessBackend>();
  std::shared_ptr<fwtest::Authority> authority = std::make_shared<fwtest::Authority>();
  // Optional because a Running needs a built application, which exists only at the end of SetUp.
  // It is declared after the backend and the authority, so it is destroyed before them and its
  // loop has ended while they are still there.
  std::optional<fwtest::Running> running;
  fsys::path home, docs, scope;
};

TEST_F(PluginsTest, AnExportIsWrittenBelowTheProductFolderByteForByte) {
  // Neither the scope folder nor the two below it exist yet, so this needs "recursive".
  auto made = call("fs.mkdir", {{"path", "سوروانل/پروژه/گزارش روزانه"}, {"base_dir", "document"}, {"recursive", true}});
  ASSERT_TRUE(made.ok) << made.error;
  EXPECT_TRUE(fsys::is_directory(scope / "پروژه" / "گزارش روزانه"));
  // "AAEC/w==" is 00 01 02 ff.
  auto path = "سوروانل/پروژه/گزارش روزانه/گزارش-روزانه-۱۴۰۵-۰۴-۱۶.pdf";
  auto written = call("fs.write_file", {{"path", path}, {"base_dir", "document"}, {"data_base64", "AAEC/w=="}});
  ASSERT_TRUE(written.ok) << written.error;
  std::ifstream in(docs / path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The length is given because the first byte is zero: built from the bare literal, the expected
  // string would be empty.
  EXPECT_EQ(bytes, std::string("\x00\x01\x02\xff", 4));
  // Written again: replaced, not appended.
  ASSERT_TRUE(call("fs.write_file", {{"path", path}, {"base_dir", "document"}, {"data_base64", "QQ=="}}).ok);
  // "QQ==" is the single byte "A". Appending would have left 4 + 1 = 5 bytes.
  EXPECT_EQ(fsys::file_size(docs / path), 1u);
}

TEST_F(PluginsTest, PathsOutsideTheScopeAreRefusedHoweverTheyAreSpelled) {
  fsys::create_directories(scope);
  fsys::create_directories(home / "secret");
  // By name the link is inside the scope, but what it points to is outside.
  fsys::create_directory_symlink(home / "secret", scope / "link");
  struct Case {
    fw::Json args;
    const char* error;
  };
  // The first four get as far as the scope rule, the last three fail on how path and base_dir fit
  // together. "سوروانل2" begins with the scope's name, so a plain string prefix test would let it
  // through; compared by path parts it is a sibling.
  const Case cases[] = {
      {{{"path", "x.txt"}, {"base_dir", "document"}}, "path not allowed: x.txt"},
      {{{"path", "سوروانل2/x.txt"}, {"base_dir", "document"}}, "path not allowed: سوروانل2/x.txt"},
      {{{"path", "سوروانل/../x.txt"}, {"base_dir", "document"}}, "path not allowed: سوروانل/../x.txt"},
      {{{"path", "سوروانل/link/x.txt"}, {"base_dir", "document"}}, "path not allowed: سوروانل/link/x.txt"},
      {{{"path", "/etc/x.txt"}, {"base_dir", "document"}}, "a path under base_dir must be relative: /etc/x.txt"},
      {{{"path", "relative.txt"}}, "the path must be absolute without base_dir: relative.txt"},
      {{{"path", "سوروانل/x.txt"}, {"base_dir", "nowhere"}}, "unknown base_dir: nowhere"},
  };
  for (const auto& c : cases) {
    fw::Json args = c.args;
    // Each case carries valid data, so the path is the only thing left to refuse.
    args["data_base64"] = "QQ==";
    auto r = call("fs.write_file", args);
    EXPECT_FALSE(r.ok) << args.dump();
    EXPECT_EQ(r.error, c.error) << args.dump();
  }
  // These are the places where the ".." case and the link case would have landed, so a refusal
  // that came after the write would show here.
  EXPECT_FALSE(fsys::exists(docs / "x.txt"));
  EXPECT_FALSE(fsys::exists(home / "secret" / "x.txt"));
  // The scope saw the link resolved, not its name.
  std::lock_guard lock(authority->mu);
  // Asked as scope/link/x.txt, the lexical rule would have said yes. The refusal therefore depends
  // on the target being the path that is asked about.
  EXPECT_NE(std::find(authority->paths_asked.begin(), authority->paths_asked.end(), home / "secret" / "x.txt"),
            authority->paths_asked.end());
}

TEST_F(PluginsTest, AWriteThatFailsSaysSoAndBadDataIsRefused) {
  // The path is within the scope, so the rule allows it. The write fails because the parent folder
  // is missing, and write_file does not create it.
  auto no_folder = call("fs.write_file", {{"path", "سوروانل/نیست/x.pdf"}, {"base_dir", "document"}, {"data_base64", "QQ=="}});
  EXPECT_FALSE(no_folder.ok);
  EXPECT_NE(no_folder.error.find("cannot write"), std::string::npos) << no_folder.error;
  // With the folder in place, the bad data is the only reason left for the next call to fail.
  fsys::create_directories(scope);
  auto bad = call("fs.write_file", {{"path", "سوروانل/x.pdf"}, {"base_dir", "document"}, {"data_base64", "@@@"}});
  EXPECT_EQ(bad.error, "data_base64 is not base64");
  // The data is decoded before the file is opened for good: a refusal leaves no empty file behind.
  EXPECT_FALSE(fsys::exists(scope / "x.pdf"));
}

TEST_F(PluginsTest, TheDocumentsFolderFollowsTheUsersDirsFile) {
  auto plain = call("path.resolve_directory", {{"directory", "document"}});
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(plain.value, docs.string());
  fsys::create_directories(home / ".config");
  // Written while the application runs, so the next answer shows that the file is read again and
  // not remembered from the start. The comment line is skipped and $HOME becomes the home folder.
  // The folder named here is never created; the answer does not depend on it.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "# made by hand\nXDG_DOCUMENTS_DIR=\"$HOME/اسناد\"\n";
  auto moved = call("path.resolve_directory", {{"directory", "document"}});
  EXPECT_EQ(moved.value, (home / "اسناد").string());
  EXPECT_EQ(call("path.resolve_directory", {{"directory", "attic"}}).error, "unknown directory: attic");
}

TEST_F(PluginsTest, TheOpenerHandsOnlyScopedLinksToTheSystem) {
  EXPECT_TRUE(call("opener.open_url", {{"url", "mailto:support@example.com"}}).ok);
  EXPECT_EQ(call("opener.open_url", {{"url", "sorvanel://join/ABC123"}}).error, "url not allowed: sorvanel://join/ABC123");
  EXPECT_EQ(call("opener.open_url", {{"url", "javascript:alert(1)"}}).error, "url not allowed: javascript:alert(1)");
  EXPECT_TRUE(backend->called("open_uri mailto:support@example.com"));
  // A refused link must stop at the rule and never reach the system.
  EXPECT_FALSE(backend->called("open_uri sorvanel://join/ABC123"));
  // From here the link itself is allowed but opening it fails, and the system's message comes back
  // to the page unchanged.
  backend->fail_open_uri("no program for it");
  EXPECT_EQ(call("opener.open_url", {{"url", "https://example.com"}}).error, "no program for it");

  fsys::create_directories(scope);
  std::ofstream(scope / "a.pdf") << "x";
  EXPECT_TRUE(call("opener.reveal_item_in_dir", {{"path", (scope / "a.pdf").string()}}).ok);
  EXPECT_TRUE(backend->called("reveal " + (scope / "a.pdf").string()));
  // Same folder, also within the scope: only the missing file makes this one fail.
  EXPECT_FALSE(call("opener.reveal_item_in_dir", {{"path", (scope / "none.pdf").string()}}).ok);
}

TEST_F(PluginsTest, WithoutANotificationServiceEveryNotificationStepIsARefusal) {
  EXPECT_EQ(call("notification.is_permission_granted").value, true);
  EXPECT_EQ(call("notification.request_permission").value, "granted");
  ASSERT_TRUE(call("notification.notify", {{"title", "اعلان"}, {"body", "متن"}}).ok);
  ASSERT_TRUE(call("notification.notify", {{"title", "بی‌متن"}}).ok);
  // The backend records each one as "title|body". A notification without a body is still sent,
  // with nothing after the bar.
  EXPECT_EQ(backend->notifications(), (std::vector<std::string>{"اعلان|متن", "بی‌متن|"}));

  // Switched off in the running application, so the permission answers below must come from the
  // present state, not from the earlier "granted".
  backend->set_notifications_available(false);
  EXPECT_EQ(call("notification.is_permission_granted").value, false);
  EXPECT_EQ(call("notification.request_permission").value, "denied");
  auto sent = call("notification.notify", {{"title", "اعلان"}});
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(sent.error, "notification service unavailable");
  // The service is still off, yet the missing title is what gets reported: arguments are checked
  // first.
  EXPECT_EQ(call("notification.notify", fw::Json::object()).error, "missing text argument: title");
}

TEST_F(PluginsTest, TheUpdaterWithoutEndpointsFailsItsCheck) {
  EXPECT_EQ(call("updater.check").error, "no update endpoints set");
  EXPECT_FALSE(call("updater.download_and_install").ok);
}

TEST_F(PluginsTest, TheSaveDialogAnswersThePathOrNothing) {
  // No answer has been set, which stands for a dialog closed without a choice. The page gets null.
  EXPECT_EQ(call("dialog.save", {{"title", "ذخیره"}}).value, nullptr);
  backend->set_save_dialog_answer("/home/u/a.pdf");
  EXPECT_EQ(call("dialog.save").value, "/home/u/a.pdf");
}

TEST(FrameworkPluginSettings, MalformedSettingsFailTheBuild) {
  struct Case {
    // A factory and not a plugin, because the builder takes ownership and a unique_ptr in a const
    // table could not be moved out.
    std::function<std::unique_ptr<fw::Plugin>()> make;
    fw::Json config;
    bool ok;
  };
  // Each plugin has one well-formed case, so a refusal is due to the setting and not to the
  // plugin. The others give a string where a list is due, an empty scheme, and a string where a
  // boolean is due.
  const Case cases[] = {
      {fw::plugins::deep_link, {{"desktop", {{"schemes", {"sorvanel"}}}}}, true},
      {fw::plugins::deep_link, {{"desktop", {{"schemes", "sorvanel"}}}}, false},
      {fw::plugins::deep_link, {{"desktop", {{"schemes", {""}}}}}, false},
      {fw::plugins::updater, {{"endpoints", {"https://example.com/latest.json"}}, {"pubkey", "k"}}, true},
      {fw::plugins::updater, {{"endpoints", "https://example.com"}}, false},
      {fw::plugins::updater, {{"requireSignedVersion", "yes"}}, false},
  };
  for (const auto& c : cases) {
    auto plugin = c.make();
    // Copied, because the plugin is moved into the builder below while the name is still needed
    // for the failure message.
    std::string name(plugin->name());
    auto ctx = fwtest::context();
    ctx.plugin_config[name] = c.config;
    auto app = fw::Builder(std::make_shared<fw::HeadlessBackend>()).plugin(std::move(plugin)).build(ctx);
    EXPECT_EQ(app.ok(), c.ok) << name << " " << c.config.dump();
  }
}

TEST(FrameworkBidi, LeftToRightRunsAreIsolatedInPersianText) {
  // U+2066 opens a left-to-right isolate and U+2069 closes it; both are invisible.
  const std::string lri = "\u2066", pdi = "\u2069";
  struct Case {
    std::string in, out;
  };
  // A run ends at a line break but goes on across a space, so "Permission denied" gets one pair of
  // marks. A path that starts with a slash is isolated whole even when its folders are Persian,
  // and text with no such run comes back unchanged.
  const Case cases[] = {
      {"ساختِ پوشهٔ دادهٔ برنامه ممکن نشد:\n/home/u/.local/share/Mirovast/Sorvanel/WebView2\n\nخطا: Permission denied",
       "ساختِ پوشهٔ دادهٔ برنامه ممکن نشد:\n" + lri + "/home/u/.local/share/Mirovast/Sorvanel/WebView2" + pdi +
           "\n\nخطا: " + lri + "Permission denied" + pdi},
      {"متغیرِ محیطیِ LOCALAPPDATA تعریف نشده است", "متغیرِ محیطیِ " + lri + "LOCALAPPDATA" + pdi + " تعریف نشده است"},
      {"/داده/سوروانل/app.db", lri + "/داده/سوروانل/app.db" + pdi},
      {"فقط فارسی", "فقط فارسی"},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::isolate_ltr_runs(c.in), c.out) << c.in;
}

}  // namespace
