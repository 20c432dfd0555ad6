// The updater: release records, versions, signatures, the check over several endpoints and the
// download that runs only a verified installer, over the headless backend.
#include "framework/updater.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "framework_test_support.hpp"

namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using fw::Json;

// Copies the text by its stored length, so an embedded zero byte would be kept rather than end the
// copy.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string base64(const unsigned char* data, std::size_t size) {
  // The length from sodium_base64_encoded_len includes the terminating zero that sodium_bin2base64
  // writes. A 64-byte signature needs 89: 88 characters of padded base64 and the zero, which
  // pop_back then removes so that it doesn't end up in the JSON.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

// Each object makes a new random pair, so two of them have unrelated keys and no test can depend
// on fixed signature bytes.
struct KeyPair {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  KeyPair() {
    // sodium_init returns 1 when the library is already initialised and a negative number only on
    // failure, so each further KeyPair may call it again.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::string public_key() const { return base64(pk, sizeof pk); }
  // Signs as a release is signed: the file, "\n", the version.
  std::string sign(std::string_view file, std::string_view version) const {
    // The updater's own function builds the message, so signing and verifying share one layout.
    // The layout itself is pinned in the signature test with "ab" and "1.2".
    auto message = fw::updater::signed_message(bytes_of(file), version);
    unsigned char sig[crypto_sign_BYTES];
    // A detached signature leaves the message out. The length output can be null because an
    // Ed25519 signature has a fixed size.
    crypto_sign_detached(sig, nullptr, message.data(), message.size(), sk);
    return base64(sig, sizeof sig);
  }
};

// Builds a record with one platform entry. Nothing is checked here, so callers can pass a bad
// version, address or signature, or another platform's name to get a record without a download for
// this one.
std::string record(std::string_view version, std::string_view url, std::string_view signature,
                   std::string_view platform = fw::updater::current_platform()) {
  // The notes are Persian text, so every record also takes multi-byte UTF-8 through dumping and
  // parsing.
  return Json{{"version", version},
              {"notes", "یادداشت"},
              {"platforms", {{std::string(platform), {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

TEST(UpdaterRecord, ReadsOurPlatformsDownloadAndSaysWhatIsWrongOtherwise) {
  const std::string p(fw::updater::current_platform());
  // Parsing hands the signature over as text and only requires that it isn't empty. Whether it is
  // a real signature is decided later by verify.
  auto good = fw::updater::parse_release(record("1.2.0", "https://u.example/s.run", "c2ln"), p);
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->version, "1.2.0");
  EXPECT_EQ(good->notes, "یادداشت");
  EXPECT_EQ(good->url, "https://u.example/s.run");
  EXPECT_EQ(good->signature, "c2ln");
  // Notes may be left out and then read as an empty text. The upper-case scheme shows that the
  // http check ignores case.
  auto no_notes = fw::updater::parse_release(
      R"({"version":"2.0","platforms":{")" + p + R"(":{"url":"HTTP://x/y","signature":"s"}}})", p);
  ASSERT_TRUE(no_notes) << no_notes.error().message;
  EXPECT_EQ(no_notes->notes, "");

  struct Case {
    std::string text;
    std::string error;
  };
  // Some rows have more than one defect and so fix the order of the checks: {"version":1} also
  // lacks platforms, but the version is reported, and the row with notes 3 also lacks a download,
  // but the notes are reported.
  const Case cases[] = {
      {"{not json", "the release record is not JSON"},
      {"[1]", "the release record is not an object"},
      {R"({"platforms":{}})", "the release record has no version"},
      {R"({"version":1})", "the release record has no version"},
      {record("v1.2", "https://x/y", "s"), "the release record's version is not a dotted number: v1.2"},
      {record("1..2", "https://x/y", "s"), "the release record's version is not a dotted number: 1..2"},
      {record("1.2.0-beta", "https://x/y", "s"), "the release record's version is not a dotted number: 1.2.0-beta"},
      {R"({"version":"1.2.0","notes":3,"platforms":{}})", "the release record's notes are not a text"},
      {R"({"version":"1.2.0"})", "the release record has no platforms"},
      {record("1.2.0", "https://x/y", "s", "windows-x86_64"), "the release record has no download for " + p},
      {record("1.2.0", "file:///etc/passwd", "s"), "the download address for " + p + " is not an http or https URL"},
      {record("1.2.0", "https://", "s"), "the download address for " + p + " is not an http or https URL"},
      {record("1.2.0", "https://x/y", ""), "the download for " + p + " has no signature"},
  };
  for (const auto& c : cases) {
    auto r = fw::updater::parse_release(c.text, p);
    // A fatal assertion, because the next line reads the error, which a successful result doesn't
    // have.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

TEST(UpdaterVersions, DottedNumbersCompareNumericallyWithMissingPartsAsZero) {
  using fw::updater::compare_versions;
  using fw::updater::parse_version;
  struct Case {
    const char* a;
    const char* b;
    // The exact result of compare_versions(a, b), not just its sign: -1, 0 or 1.
    int order;
  };
  // "1.10.0" against "1.9.9" fails if parts are compared as text, since "1" sorts before "9"; as
  // numbers 10 > 9. "1.1" is filled up to 1.1.0, and the leading zero in "01" has no effect.
  const Case cases[] = {
      {"1.2.0", "1.1.0", 1},  {"1.1.0", "1.1.0", 0}, {"1.1", "1.1.0", 0},    {"1.1.0.1", "1.1.0", 1},
      {"1.10.0", "1.9.9", 1}, {"0.9", "1.1.0", -1},  {"01.1.0", "1.1.0", 0}, {"2", "10", -1},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare_versions(*a, *b), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must flip the result, so each row also covers the opposite order.
    EXPECT_EQ(compare_versions(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // Empty parts, spaces, signs and suffixes are refused. The last entry has twenty digits and
  // exceeds the largest unsigned 64-bit number, 18446744073709551615, so it must be refused rather
  // than wrap around.
  for (const char* bad : {"", "1.", ".1", "1.x", "1 .2", "-1", "1.2.3-rc1", "99999999999999999999"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdaterSignature, OnlyTheSignedFileAndVersionUnderTheConfiguredKeyVerify) {
  const KeyPair key, other;
  const std::string file = "#!/bin/sh\necho installer\n";
  // The rows below start from this one signature and change a single input, so a refusal can be
  // traced to that input.
  const std::string signature = key.sign(file, "1.2.0");
  EXPECT_EQ(fw::updater::signed_message(bytes_of("ab"), "1.2"), bytes_of("ab\n1.2"));

  struct Case {
    const char* name;
    std::string file, version, signature, key;
    std::string error;  // empty: verifies
  };
  // The version is part of the signed message, which is why a signature made for 1.2.0 fails under
  // 1.3.0 with the same file. The malformed key has 12 characters, at most 9 bytes instead of 32.
  // "*" is outside the base64 alphabet, while the first 40 characters are still well-formed base64
  // but hold only 30 bytes instead of 64.
  const Case cases[] = {
      {"good", file, "1.2.0", signature, key.public_key(), ""},
      {"tampered file", file + " ", "1.2.0", signature, key.public_key(), "the signature does not verify"},
      {"wrong key", file, "1.2.0", signature, other.public_key(), "the signature does not verify"},
      {"an old file under a new version", file, "1.3.0", signature, key.public_key(), "the signature does not verify"},
      {"empty key", file, "1.2.0", signature, "", "no public key is set, so no update verifies"},
      {"malformed key", file, "1.2.0", signature, "bm90IGEga2V5",
       "the public key is not the base64 of a 32-byte Ed25519 key"},
      {"malformed signature", file, "1.2.0", "*" + signature, key.public_key(),
       "the signature is not the base64 of a 64-byte Ed25519 signature"},
      {"short signature", file, "1.2.0", signature.substr(0, 40), key.public_key(),
       "the signature is not the base64 of a 64-byte Ed25519 signature"},
  };
  for (const auto& c : cases) {
    auto status = fw::updater::verify(bytes_of(c.file), c.version, c.signature, c.key);
    EXPECT_EQ(status.ok(), c.error.empty()) << c.name;
    if (!status) {
      EXPECT_EQ(status.error().message, c.error) << c.name;
    }
  }
}

// ---- the plugin ----

struct Served {
  // An empty text differs from none: the transfer then succeeds with length 0 and delivers no
  // pieces.
  std::optional<std::string> body;  // none: the transfer fails
};

// Runs the plugin inside a headless application with its network and process launch replaced by
// lambdas. A test fills served, calls start, drives the plugin through page calls, and then looks
// at fetched, launched, the progress events and the temp folder.
class UpdaterPluginTest : public ::testing::Test {
 protected:
  // To start again within one test, reset running and replace backend first. A failed ASSERT in
  // here leaves only this function, not the test that called it.
  void start(Json config) {
    temp = backend->root() / "tmp";
    // The folder must exist even when nothing is downloaded, because nothing_left_in_temp would
    // throw on a missing path.
    fsys::create_directories(temp);
    fw::updater::Options options;
    options.temp_root = temp;
    options.fetch = [this](const std::string& url, const fw::updater::FetchLimits&, const fw::updater::DataSink& data,
                           const fw::updater::LengthSink& length) -> fw::Status {
      std::optional<std::string> body;
      {
        // The lock covers only the bookkeeping. The body is copied out so that the data and length
        // callbacks run without mu held.
        std::lock_guard lock(mu);
        fetched.push_back(url);
        // An address that isn't in the map behaves like one with no body: both end in the
        // connection error below.
        if (auto it = served.find(url); it != served.end()) body = it->second.body;
      }
      if (!body) return fw::Error{url + ": Could not connect to server"};
      // The length callback may be empty. It is called before the first piece, so the size is
      // known when the download is announced.
      if (length) length(body->size());
      // In pieces, as a network delivers it.
      for (std::size_t at = 0; at < body->size(); at += 7)
        if (!data(bytes_of(std::string_view(*body).substr(at, 7)))) return fw::Error{url + ": write error"};
      return {};
    };
    // Records the program in every case, but starts a process only when launch_for_real is set, so
    // most tests can count launches without running anything.
    options.launch = [this](const fsys::path& program) -> fw::Status {
      std::lock_guard lock(mu);
      launched.push_back(program);
      if (launch_for_real) return fw::updater::spawn_detached(program);
      return {};
    };
    auto plugin = fw::plugins::updater(options);
    // The pointer has to be taken before the plugin is moved into the builder. It lets tests call
    // command directly, and each start sets it anew.
    updater = plugin.get();
    fw::Builder builder(backend);
    builder.plugin(std::move(plugin));
    builder.setup([this](fw::AppHandle& app) -> fw::Status {
      return app.create_window(fwtest::main_window(backend->root() / "profile")).ok() ? fw::Status{} : fw::Error{"w"};
    });
    auto ctx = fwtest::context();  // the running version is 1.2.3
    ctx.plugin_config["updater"] = std::move(config);
    auto app = builder.build(ctx);
    ASSERT_TRUE(app) << app.error().message;
    running.emplace(std::move(*app));
    ASSERT_TRUE(backend->wait_idle());
    // The page subscribes before a test can begin a download, so progress() also sees the first
    // event.
    ASSERT_TRUE(backend->page_invoke("main", "event.listen", {{"event", "update-progress"}}).ok);
  }

  Json settings(std::vector<std::string> endpoints, std::string pubkey) {
    return {{"endpoints", endpoints}, {"pubkey", pubkey}, {"requireSignedVersion", true}};
  }

  // Calls as the page would, and needs the program to be alive to return the reply. Tests in which
  // the installation succeeds call the plugin directly instead.
  fw::PageReply call(const std::string& cmd) { return backend->page_invoke("main", cmd); }

  // Keeps only the payloads of the updater's events, in the order the page received them.
  std::vector<Json> progress() {
    std::vector<Json> out;
    for (const auto& e : backend->page_events("main"))
      if (e["event"] == "update-progress") out.push_back(e["payload"]);
    return out;
  }

  // Returns a copy, so the caller can examine it without holding mu.
  std::vector<std::string> fetched_urls() {
    std::lock_guard lock(mu);
    return fetched;
  }

  // Also notices an empty folder left behind by a download, not just a leftover file.
  bool nothing_left_in_temp() { return fsys::is_empty(temp); }

  const KeyPair key;
  const std::string installer = "#!/bin/sh\necho \"ran $0\" > \"$(dirname \"$0\")/../ran\"\n";
  std::shared_ptr<fw::HeadlessBackend> backend = std::make_shared<fw::HeadlessBackend>();
  fsys::path temp;
  // Guards served, fetched and launched, which the plugin's callbacks use as well as the tests.
  std::mutex mu;
  std::map<std::string, Served> served;
  std::vector<std::string> fetched;
  std::vector<fsys::path> launched;
  bool launch_for_real = false;
  fw::Plugin* updater = nullptr;
  // Declared last so that it is destroyed first: the callbacks capture this fixture and use the
  // members above while the application lives.
  std::optional<fwtest::Running> running;
};

TEST_F(UpdaterPluginTest, TheFirstValidRecordDecidesAndOnlyANewerVersionIsOffered) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> endpoints;  // url, body (none: unreachable)
    Json answer;                                                                // null: no update
    std::string error;                                                          // when the check fails
    // A count below the number of endpoints shows that the check stopped early: with 1 of 2, the
    // second was never requested.
    std::size_t asked;                                                          // endpoints fetched
  };
  const std::string run = "https://u.example/s.run";
  // The running version is 1.2.3, so "1.2" counts as 1.2.0 and is older, while 1.10.0 is newer. A
  // valid record ends the search even when it offers nothing, so 9.0.0 on the second endpoint
  // isn't seen. If no record is valid, the error lists each endpoint's reason in order, joined by
  // "; ".
  const Case cases[] = {
      {"newer",
       {{"https://a/1", record("1.3.0", run, "s")}},
       {{"available", true}, {"version", "1.3.0"}, {"notes", "یادداشت"}},
       "",
       1},
      {"equal", {{"https://a/1", record("1.2.3", run, "s")}}, nullptr, "", 1},
      {"equal with a zero more", {{"https://a/1", record("1.2.3.0", run, "s")}}, nullptr, "", 1},
      {"older", {{"https://a/1", record("1.2", run, "s")}}, nullptr, "", 1},
      {"unreachable first",
       {{"https://a/1", std::nullopt}, {"https://b/2", record("1.10.0", run, "s")}},
       {{"available", true}, {"version", "1.10.0"}, {"notes", "یادداشت"}},
       "",
       2},
      {"bad JSON first",
       {{"https://a/1", "<html>"}, {"https://b/2", record("1.3.0", run, "s")}},
       {{"available", true}, {"version", "1.3.0"}, {"notes", "یادداشت"}},
       "",
       2},
      {"an older valid record wins over a newer later one",
       {{"https://a/1", record("1.2.0", run, "s")}, {"https://b/2", record("9.0.0", run, "s")}},
       nullptr,
       "",
       1},
      {"none valid",
       {{"https://a/1", std::nullopt}, {"https://b/2", record("1.3.0", run, "s", "windows-x86_64")}},
       nullptr,
       "no valid release record: https://a/1: Could not connect to server; https://b/2: the release record has no "
       "download for " +
           std::string(fw::updater::current_platform()),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old application goes before its backend is replaced, and the new backend gives each case
    // its own root folder and event list.
    running.reset();
    backend = std::make_shared<fw::HeadlessBackend>();
    std::vector<std::string> urls;
    {
      std::lock_guard lock(mu);
      served.clear();
      fetched.clear();
      for (const auto& [url, body] : c.endpoints) {
        urls.push_back(url);
        served[url] = Served{body};
      }
    }
    start(settings(urls, key.public_key()));
    auto reply = call("updater.check");
    if (c.error.empty()) {
      ASSERT_TRUE(reply.ok) << reply.error;
      EXPECT_EQ(reply.value, c.answer);
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.error, c.error);
    }
    // Endpoints are asked in order, and none after the first valid record.
    const auto asked = fetched_urls();
    EXPECT_EQ(asked, std::vector<std::string>(urls.begin(), urls.begin() + c.asked));
  }
}

TEST_F(UpdaterPluginTest, AVerifiedInstallerRunsAndTheProgramEnds) {
  const std::string url = "https://u.example/sorvanel-1.3.0.run";
  // The signature covers the same version that the record states. Any difference between the two
  // would make the installation fail.
  served["https://a/latest.json"] = Served{record("1.3.0", url, key.sign(installer, "1.3.0"))};
  served[url] = Served{installer};
  launch_for_real = true;
  start(settings({"https://a/latest.json"}, key.public_key()));
  // The installation uses the offer remembered by this check, so the check has to come first.
  ASSERT_TRUE(call("updater.check").ok);

  // Called directly: the program ends before the page could see an answer.
  fw::Invocation install{"updater.download_and_install", Json::object(), "main", std::string(fw::kInternalOrigin)};
  fw::AppHandle handle = running->handle();
  // The plugin gets the command without its "updater." prefix, while the invocation carries the
  // full name. The outer optional tells whether the plugin answered at all, the inner value
  // whether it succeeded.
  auto answer = updater->command(handle, "download_and_install", install);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->ok()) << answer->error().message;
  ASSERT_TRUE(running->ended_within(5000)) << "the program did not end for the installer";
  auto code = running->wait();
  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_EQ(*code, 0);

  ASSERT_EQ(launched.size(), 1u);
  const fsys::path program = launched[0];
  const fsys::path folder = program.parent_path();
  // The private folder sits directly in temp, which the script's "../ran" depends on.
  EXPECT_EQ(folder.parent_path(), temp);
  // The mask leaves only the nine permission bits, so special bits don't matter. The owner must
  // have all three rights, and group and others none.
  EXPECT_EQ(fsys::status(folder).permissions() & fsys::perms::all, fsys::perms::owner_all) << "a private folder";
  EXPECT_EQ(fsys::status(program).permissions() & fsys::perms::all, fsys::perms::owner_all);
  std::ifstream in(program, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), installer);
  // The installer is detached and the program doesn't wait for it, so its output may appear late.
  // The loop allows 200 × 10 ms, about two seconds.
  for (int i = 0; i < 200 && !fsys::exists(temp / "ran"); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream ran(temp / "ran");
  std::string line;
  std::getline(ran, line);
  EXPECT_EQ(line, "ran " + program.string()) << "the installer ran, without a shell and without arguments";

  // The page heard the download start with its length and finish; the pieces add up.
  const auto events = progress();
  // At least a start, one piece and a finish. The number of pieces isn't fixed; only their sum is
  // compared with the file size.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", installer.size()}}}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  std::uint64_t total = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    total += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, installer.size());
}

TEST_F(UpdaterPluginTest, AnythingThatDoesNotVerifyIsDeletedAndNeverRuns) {
  const KeyPair other;
  const std::string url = "https://u.example/sorvanel-1.3.0.run";
  const std::string bad_signature = "امضای فایلِ دریافت\u200cشده درست نیست؛ فایل پاک شد و اجرا نشد.";
  struct Case {
    const char* name;
    std::string served_file;
    std::string signature;
    std::string pubkey;
    std::string error;
    // Whether the installer address is requested at all. Without a key the installation is refused
    // before the download.
    bool downloads;
  };
  // The first three rows download fully and fail at verification: the file has an added line, the
  // signature comes from another key, or it was made for 1.2.0 while the record says 1.3.0.
  const Case cases[] = {
      {"tampered", installer + "rm -rf \"$HOME\"\n", key.sign(installer, "1.3.0"), key.public_key(), bad_signature,
       true},
      {"wrong key", installer, other.sign(installer, "1.3.0"), key.public_key(), bad_signature, true},
      {"an old file offered as new", installer, key.sign(installer, "1.2.0"), key.public_key(), bad_signature, true},
      {"no key", installer, key.sign(installer, "1.3.0"), "",
       "کلیدِ بررسیِ امضا در این برنامه تنظیم نشده است، پس نسخهٔ تازه نصب نمی\u200cشود.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    running.reset();
    backend = std::make_shared<fw::HeadlessBackend>();
    {
      std::lock_guard lock(mu);
      served.clear();
      fetched.clear();
      launched.clear();
      served["https://a/latest.json"] = Served{record("1.3.0", url, c.signature)};
      served[url] = Served{c.served_file};
    }
    start(settings({"https://a/latest.json"}, c.pubkey));
    // The check succeeds in every row, even without a key, because it only reads the record and
    // compares versions.
    ASSERT_TRUE(call("updater.check").ok);
    auto reply = call("updater.download_and_install");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, c.error);
    EXPECT_TRUE(launched.empty()) << "nothing unverified runs";
    EXPECT_TRUE(nothing_left_in_temp()) << "the download is deleted";
    const auto asked = fetched_urls();
    EXPECT_EQ(std::find(asked.begin(), asked.end(), url) != asked.end(), c.downloads);
    // Waits 50 ms for an end that must not come: a refused update leaves the program running.
    EXPECT_FALSE(running->ended_within(50)) << "the program keeps running";
    if (c.downloads) {
      // "Finished" reports the end of the transfer, not a successful verification, so it is also
      // sent for a file that is then deleted.
      EXPECT_EQ(progress().back(), (Json{{"event", "Finished"}})) << "the download itself completed";
    }
  }
}

TEST_F(UpdaterPluginTest, AFailedDownloadOrNoCheckInstallsNothing) {
  const std::string url = "https://u.example/sorvanel-1.3.0.run";
  served["https://a/latest.json"] = Served{record("1.3.0", url, key.sign(installer, "1.3.0"))};
  // The record can be reached but the installer can't, so the check succeeds and only the download
  // fails.
  served[url] = Served{std::nullopt};
  start(settings({"https://a/latest.json"}, key.public_key()));

  // No check has run yet, so there is no offer to install and the command fails without a
  // download.
  auto early = call("updater.download_and_install");
  EXPECT_EQ(early.error, "نسخهٔ تازه\u200cای برای نصب پیدا نشده است.");
  ASSERT_TRUE(call("updater.check").ok);
  auto failed = call("updater.download_and_install");
  // The message for the user ends with the transfer's own error text, unchanged.
  EXPECT_EQ(failed.error, "دریافتِ نسخهٔ تازه ممکن نشد: " + url + ": Could not connect to server");
  EXPECT_TRUE(nothing_left_in_temp());
  EXPECT_TRUE(launched.empty());

  // A later try may succeed once the file is there.
  {
    std::lock_guard lock(mu);
    served[url] = Served{installer};
  }
  fw::Invocation install{"updater.download_and_install", Json::object(), "main", std::string(fw::kInternalOrigin)};
  fw::AppHandle handle = running->handle();
  // There is no second check: the offer survives a failed download, so the same installation can
  // simply be tried again.
  auto answer = updater->command(handle, "download_and_install", install);
  ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error().message : "no answer");
  // The launch is only recorded here, yet the program still ends, because its end follows from a
  // successful launch result.
  EXPECT_EQ(launched.size(), 1u);
  EXPECT_TRUE(running->ended_within(5000));
}

TEST_F(UpdaterPluginTest, ANewCheckThatFindsNothingForgetsTheEarlierOffer) {
  const std::string url = "https://u.example/sorvanel-1.3.0.run";
  served["https://a/latest.json"] = Served{record("1.3.0", url, key.sign(installer, "1.3.0"))};
  served[url] = Served{installer};
  start(settings({"https://a/latest.json"}, key.public_key()));
  ASSERT_EQ(call("updater.check").value["version"], "1.3.0");
  {
    std::lock_guard lock(mu);
    // This record is valid and correctly signed. It offers nothing only because 1.2.3 equals the
    // running version.
    served["https://a/latest.json"] = Served{record("1.2.3", url, key.sign(installer, "1.2.3"))};
  }
  EXPECT_TRUE(call("updater.check").value.is_null());
  // The same message as when no check was made, which shows that the 1.3.0 offer is gone although
  // its file is still served.
  EXPECT_EQ(call("updater.download_and_install").error, "نسخهٔ تازه\u200cای برای نصب پیدا نشده است.");
  EXPECT_TRUE(launched.empty());
}

TEST(UpdaterSettings, TheWindowsInstallerSettingsAreCheckedButAnyValidOnesAreAccepted) {
  struct Case {
    Json windows;
    bool ok;
  };
  // Both settings are optional, so an empty object passes. The refused rows have the wrong shape:
  // a text instead of an object, a number as the mode, a single text instead of a list, and a list
  // holding a number.
  const Case cases[] = {
      {{{"installMode", "basicUi"}, {"installerArgs", {"/SILENT", "/NORESTART", "/RESTARTAPP=1"}}}, true},
      {Json::object(), true},
      {"basicUi", false},
      {{{"installMode", 1}}, false},
      {{{"installerArgs", "/SILENT"}}, false},
      {{{"installerArgs", {1}}}, false},
  };
  for (const auto& c : cases) {
    auto ctx = fwtest::context();
    ctx.plugin_config["updater"] = {{"endpoints", Json::array()}, {"windows", c.windows}};
    // The settings are judged while the application is built, so a bad value already fails here,
    // with no window, check or download.
    auto app = fw::Builder(std::make_shared<fw::HeadlessBackend>()).plugin(fw::plugins::updater()).build(ctx);
    EXPECT_EQ(app.ok(), c.ok) << c.windows.dump();
  }
}

}  // namespace
