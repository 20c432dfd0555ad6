// Which commands the page may call, and the file and link scopes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "capabilities.hpp"

namespace fs = std::filesystem;
using namespace sorvanel;

namespace {

// The one origin the set accepts. It is compared whole, so a longer host that merely begins like
// it is refused.
constexpr const char* kLocal = "app://localhost";

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six X in place, so it needs a writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "sorvanel-cap-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  // remove_all deletes symbolic links themselves and doesn't follow them, so the links made by the
  // tests below can't lead it out of the tree.
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

// The grants are counted per kind as well as in total, so a command that moves from one kind to
// another fails even though the sum stays 104. Adding or dropping a grant means changing the
// total, the map and this test's name.
TEST(CapabilitySet, Grants104CommandsOf14KindsAllBoundToMainAndLocalPages) {
  const CapabilitySet set = CapabilitySet::compiled();
  EXPECT_EQ(set.granted().size(), 104u);
  std::map<std::string, int> per_kind;
  for (const auto& [key, grant] : set.granted()) {
    // The map is keyed by kind and name joined with a dot; a grant filed under another key would
    // be looked up wrongly.
    EXPECT_EQ(key, grant.key());
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(grant.webviews.empty()) << key;
    EXPECT_TRUE(grant.local_only) << key;
    ++per_kind[grant.kind];
  }
  const std::map<std::string, int> expected{
      {"app", 8},    {"event", 4}, {"image", 5}, {"menu", 22},   {"path", 8},         {"resources", 1}, {"tray", 12},
      {"webview", 4}, {"window", 28}, {"dialog", 1}, {"fs", 4}, {"notification", 3}, {"opener", 2},     {"updater", 2}};
  EXPECT_EQ(per_kind, expected);
  EXPECT_FALSE(set.granted().contains(std::string(TAKE_PENDING_DEEP_LINK))) << "the host's command stands outside";
}

struct CallCase {
  const char* window;
  const char* origin;
  const char* command;
  bool allowed;
  friend std::ostream& operator<<(std::ostream& out, const CallCase& c) {
    return out << c.window << " " << c.origin << " " << c.command;
  }
};

class Authority : public testing::TestWithParam<CallCase> {};

TEST_P(Authority, DecidesTheCall) {
  // Built once and shared by all cases, which is fine because allows is const.
  static const CapabilitySet set = CapabilitySet::compiled();
  const CallCase& c = GetParam();
  EXPECT_EQ(set.allows(c.window, c.origin, c.command), c.allowed) << c.window << " " << c.origin << " " << c.command;
}

// Each row is window label, origin, command and verdict. Commands match by their whole key: "fs",
// the empty string and "FS.WRITE_FILE" all fail. A grant doesn't extend to related commands
// either: "updater.download_and_install" passes while "updater.download" and "updater.install"
// don't. "null" is the text browsers use for an opaque origin, and it is no local page.
INSTANTIATE_TEST_SUITE_P(
    Calls, Authority,
    testing::Values(
        // everything the web application calls
        CallCase{"main", kLocal, "take_pending_deep_link", true}, CallCase{"main", kLocal, "event.listen", true},
        CallCase{"main", kLocal, "event.unlisten", true}, CallCase{"main", kLocal, "event.emit", true},
        CallCase{"main", kLocal, "path.resolve_directory", true}, CallCase{"main", kLocal, "path.join", true},
        CallCase{"main", kLocal, "fs.mkdir", true}, CallCase{"main", kLocal, "fs.write_file", true},
        CallCase{"main", kLocal, "opener.open_url", true}, CallCase{"main", kLocal, "opener.reveal_item_in_dir", true},
        CallCase{"main", kLocal, "notification.is_permission_granted", true},
        CallCase{"main", kLocal, "notification.request_permission", true},
        CallCase{"main", kLocal, "notification.notify", true}, CallCase{"main", kLocal, "updater.check", true},
        CallCase{"main", kLocal, "updater.download_and_install", true},
        // reading window state passes, changing it does not
        CallCase{"main", kLocal, "window.inner_size", true}, CallCase{"main", kLocal, "window.outer_position", true},
        CallCase{"main", kLocal, "window.is_maximized", true}, CallCase{"main", kLocal, "window.set_title", false},
        CallCase{"main", kLocal, "window.set_size", false}, CallCase{"main", kLocal, "window.set_position", false},
        CallCase{"main", kLocal, "window.close", false}, CallCase{"main", kLocal, "window.hide", false},
        // what the bridge offers but the set leaves out
        CallCase{"main", kLocal, "fs.read_file", false}, CallCase{"main", kLocal, "fs.read_text_file", false},
        CallCase{"main", kLocal, "fs.stat", false}, CallCase{"main", kLocal, "fs.remove", false},
        CallCase{"main", kLocal, "updater.download", false}, CallCase{"main", kLocal, "updater.install", false},
        CallCase{"main", kLocal, "deep-link.get_current", false},
        CallCase{"main", kLocal, "window-state.save_window_state", false},
        CallCase{"main", kLocal, "single-instance.anything", false}, CallCase{"main", kLocal, "evil", false},
        CallCase{"main", kLocal, "", false}, CallCase{"main", kLocal, "fs", false},
        CallCase{"main", kLocal, "FS.WRITE_FILE", false},
        // the window binding
        CallCase{"other", kLocal, "event.listen", false}, CallCase{"Main", kLocal, "event.listen", false},
        CallCase{"main2", kLocal, "event.listen", false}, CallCase{"", kLocal, "event.listen", false},
        // only the host's own pages
        CallCase{"main", "http://127.0.0.1:8080", "event.listen", false},
        CallCase{"main", "https://evil.example", "fs.write_file", false},
        CallCase{"main", "app://localhost.evil.example", "event.listen", false},
        CallCase{"main", "app://other", "event.listen", false}, CallCase{"main", "", "opener.open_url", false},
        CallCase{"main", "null", "path.join", false}));

struct PathCase {
  const char* below_documents;  // relative to Documents
  bool allowed;
  friend std::ostream& operator<<(std::ostream& out, const PathCase& c) { return out << c.below_documents; }
};

// One folder tree serves all cases, since they only ask about paths and change nothing. It is made
// before the first case and deleted after the last.
class PathScope : public testing::TestWithParam<PathCase> {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    docs = dir->path / "Documents";
    fs::create_directories(docs / "سوروانل" / "پروژه");
    fs::create_directories(dir->path / "outside");
    // A link inside the permitted folder that leads out of it: whatever is reached through it must
    // be refused. link-in below is its counterpart, whose target lies inside.
    fs::create_directory_symlink(dir->path / "outside", docs / "سوروانل" / "link-out");
    fs::create_directory_symlink(docs / "سوروانل" / "پروژه", docs / "سوروانل" / "link-in");
    std::ofstream(docs / "سوروانل" / "پروژه" / "old.pdf") << "x";
    // The target file is never created, so this link dangles. The check has to follow it all the
    // same, because writing to it would create the file outside.
    fs::create_symlink(dir->path / "outside" / "target.txt", docs / "سوروانل" / "file-link.txt");
  }
  static void TearDownTestSuite() { delete dir; }
  static inline TempDir* dir = nullptr;
  static inline fs::path docs;
};

TEST_P(PathScope, MatchesAfterTheFullPathIsSettled) {
  // The lambda needs no capture, as docs is a static member.
  const CapabilitySet set = CapabilitySet::compiled([] { return std::optional<fs::path>(docs); });
  const PathCase& c = GetParam();
  EXPECT_EQ(set.allows_path(docs / fs::path(c.below_documents)), c.allowed) << c.below_documents;
}

// The verdict depends on where a path ends up, not on how it is written: the permitted folder,
// then "a/../b", stays inside, while "a/../../x.pdf" climbs to Documents itself and is refused.
// Files that don't exist yet may pass, as new reports must be writable. The folder itself passes
// too, but names that only begin like it don't.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathScope,
    testing::Values(PathCase{"سوروانل", true}, PathCase{"سوروانل/", true},
                    PathCase{"سوروانل/پروژه/گزارش روزانه/گزارش-روزانه-۱۴۰۵-۰۴-۱۶.pdf", true},
                    PathCase{"سوروانل/پروژه/old.pdf", true}, PathCase{"سوروانل/تازه/a/b/c", true},
                    PathCase{"سوروانل/a/../b", true}, PathCase{"سوروانل/link-in/new.pdf", true},
                    PathCase{"file.pdf", false}, PathCase{"", false}, PathCase{"سوروانل-کپی/x.pdf", false},
                    PathCase{"سوروانلx", false}, PathCase{"سوروانل/../x.pdf", false},
                    PathCase{"سوروانل/a/../../x.pdf", false}, PathCase{"سوروانل/../سوروانل-کپی/x", false},
                    PathCase{"سوروانل/link-out/x.pdf", false}, PathCase{"سوروانل/link-out", false},
                    PathCase{"سوروانل/file-link.txt", false}, PathCase{"سوروانل/پروژه/../../../etc/passwd", false},
                    PathCase{"../../etc/passwd", false}));

// The path settles to "elsewhere/x.pdf", while the scope keeps expecting the product folder
// directly below Documents. So neither the spelling through the link nor the target's own path is
// admitted.
TEST(PathScopeOther, AProductFolderThatIsALinkNeverPasses) {
  TempDir dir;
  const fs::path docs = dir.path / "Documents";
  fs::create_directories(docs);
  fs::create_directories(dir.path / "elsewhere");
  fs::create_directory_symlink(dir.path / "elsewhere", docs / "سوروانل");
  const CapabilitySet set = CapabilitySet::compiled([&] { return std::optional<fs::path>(docs); });
  EXPECT_FALSE(set.allows_path(docs / "سوروانل" / "x.pdf"));
  EXPECT_FALSE(set.allows_path(dir.path / "elsewhere" / "x.pdf"));
}

// Here the link is Documents itself, and it is resolved for the scope as well as for the path.
// Both spellings therefore pass, but a file beside the product folder still doesn't.
TEST(PathScopeOther, ADocumentsFolderThatIsALinkIsFollowed) {
  TempDir dir;
  fs::create_directories(dir.path / "real-docs" / "سوروانل");
  fs::create_directory_symlink(dir.path / "real-docs", dir.path / "Documents");
  const CapabilitySet set = CapabilitySet::compiled([&] { return std::optional<fs::path>(dir.path / "Documents"); });
  EXPECT_TRUE(set.allows_path(dir.path / "Documents" / "سوروانل" / "x.pdf"));
  EXPECT_TRUE(set.allows_path(dir.path / "real-docs" / "سوروانل" / "x.pdf"));
  EXPECT_FALSE(set.allows_path(dir.path / "real-docs" / "x.pdf"));
}

// With no folder to put in place of "$DOCUMENT" the check refuses, even for a path that looks
// right.
TEST(PathScopeOther, NoDocumentsFolderAdmitsNothing) {
  const CapabilitySet set = CapabilitySet::compiled([] { return std::optional<fs::path>(); });
  EXPECT_FALSE(set.allows_path("/home/someone/Documents/سوروانل/x.pdf"));
}

TEST(PathScopeOther, DocumentsComesFromTheUsersXdgFolders) {
  TempDir dir;
  fs::create_directories(dir.path / ".config");
  std::ofstream(dir.path / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/اسناد\"\n";
  const char* old_home = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned; from here on old_home
  // is only tested for null.
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", dir.path.c_str(), 1);
  // If it were set, it would name the configuration folder in place of "$HOME/.config", and the
  // file written above would not be read.
  unsetenv("XDG_CONFIG_HOME");
  // No lookup function is passed, so the set falls back on finding Documents by itself.
  const CapabilitySet set = CapabilitySet::compiled();
  EXPECT_TRUE(set.allows_path(dir.path / "اسناد" / "سوروانل" / "x.pdf"));
  EXPECT_FALSE(set.allows_path(dir.path / "Documents" / "سوروانل" / "x.pdf"));
  // Without the file the lookup goes back to "$HOME/Documents". The same set must notice, so the
  // folder can't have been stored when the set was built. The checks here are EXPECT and not
  // ASSERT, so that a failure still reaches the line that restores HOME.
  fs::remove(dir.path / ".config" / "user-dirs.dirs");
  EXPECT_TRUE(set.allows_path(dir.path / "Documents" / "سوروانل" / "x.pdf")) << "looked up at every check";
  if (old_home) setenv("HOME", saved.c_str(), 1);
}

TEST(UrlScope, OpensOnlyMailTelAndWebLinks) {
  const CapabilitySet set = CapabilitySet::compiled();
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"mailto:support@example.com?subject=%D8%B3", true},
      {"tel:+989121234567", true},
      {"http://example.com", true},
      {"https://example.com/terms/", true},
      {"https://", true},
      {"sorvanel://join/ABC123", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"https:example.com", false},
      {"mailto", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(set.allows_url(c.url), c.allowed) << c.url;
}

TEST(UrlScope, ScopesAreTheCompiledLists) {
  const CapabilitySet set = CapabilitySet::compiled();
  // This and the size checks below are ASSERT, since the lines after them index into the lists.
  ASSERT_EQ(set.scopes().size(), 2u);
  const GlobalScope& files = set.scopes().at("fs");
  ASSERT_EQ(files.allow.size(), 1u);
  // The inner braces are a key and its value, so this is an object with the single key "path".
  EXPECT_EQ(files.allow[0], nlohmann::json({{"path", "$DOCUMENT/سوروانل/**"}}));
  EXPECT_TRUE(files.deny.empty());
  const GlobalScope& links = set.scopes().at("opener");
  // The entries are compared by position, so reordering the compiled list fails here even if the
  // same links are allowed.
  ASSERT_EQ(links.allow.size(), 4u);
  EXPECT_EQ(links.allow[0], nlohmann::json({{"url", "mailto:*"}}));
  EXPECT_EQ(links.allow[1], nlohmann::json({{"url", "tel:*"}}));
  EXPECT_EQ(links.allow[2], nlohmann::json({{"url", "http://*"}}));
  EXPECT_EQ(links.allow[3], nlohmann::json({{"url", "https://*"}}));
  EXPECT_TRUE(links.deny.empty());
}

TEST(GlobMatch, Wildcards) {
  // The whole text must be used up: "a*c" takes "abbbc" with "bbb" for the star and "ac" with
  // nothing, but leaves the "d" of "abcd" over. In "*x*y" the stars stand for "aa" and "bb".
  EXPECT_TRUE(glob_match("a*c", "abbbc"));
  EXPECT_TRUE(glob_match("a*c", "ac"));
  EXPECT_FALSE(glob_match("a*c", "abcd"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("*x*y", "aaxbby"));
  EXPECT_FALSE(glob_match("abc", "ab"));
}
