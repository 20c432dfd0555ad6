// The single-instance hand-over: wire form, socket and folder rules, two starts, starts that race.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>

#include "framework/single_instance.hpp"
#include "framework_test_support.hpp"

namespace {

namespace si = fw::single_instance;
namespace fsys = std::filesystem;

// Tests how a second start finds the first through a Unix socket, passes on its arguments and
// folder, and ends. A claim on the socket has three outcomes: an error, a server when this start
// is the one that listens, or an empty value when the arguments were handed over. Arrivals come in
// through a callback, which the tests collect in an Inbox and wait on. Each test works in a fresh
// folder, so no real instance is met, and the last one goes through the whole plugin with two
// backends in one process.
fsys::path temp_dir() {
  std::string tmpl = (fsys::temp_directory_path() / "fw-si-XXXXXX").string();
  EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
  return tmpl;
}

// Gathers arrivals from whichever thread delivers them. The sink keeps a pointer to the Inbox, so
// the Inbox must outlive the server; the tests declare it first for that reason.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<si::Arrival> got;
  // The count is checked before sleeping, so an arrival that came earlier is not missed. False
  // means that the time ran out with fewer than n.
  bool wait_for(std::size_t n, int ms = 5000) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
  }
  std::function<void(si::Arrival)> sink() {
    return [this](si::Arrival a) {
      std::lock_guard lock(mu);
      got.push_back(std::move(a));
      cv.notify_all();
    };
  }
};

TEST(FrameworkSingleInstance, TheWireFormKeepsEveryArgumentAsItWas) {
  // Spaces, backslashes, non-ASCII text and an empty argument in the middle: an encoding that
  // splits on blanks or drops empty parts would fail here.
  si::Arrival a{{"/usr/bin/sorvanel", "C:\\فایل با فاصله.txt", "--flag=1", "", "sorvanel://join/ABC123"}, "/خانه/کار"};
  auto back = si::decode(si::encode(a));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cwd, a.cwd);
  EXPECT_EQ(back->args, a.args);
  EXPECT_FALSE(si::decode(""));
  // The length 7 (3 + 1 + 3) keeps the zero byte inside the string. The text stops right after
  // "arg", with no zero byte to close that argument.
  EXPECT_FALSE(si::decode(std::string("cwd\0arg", 7))) << "cut short";
}

TEST(FrameworkSingleInstance, TheSocketLivesInTheRuntimeFolderElseInAPrivateTmpFolder) {
  fsys::path run = temp_dir();
  // The environment is passed in as a function, so the test can choose its values without changing
  // those of the process.
  auto in_run = si::socket_path("com.example.fwtest", [&](std::string_view n) -> std::optional<std::string> {
    if (n == "XDG_RUNTIME_DIR") return run.string();
    return std::nullopt;
  });
  ASSERT_TRUE(in_run) << in_run.error().message;
  EXPECT_EQ(*in_run, run / "com.example.fwtest.sock");

  // This case uses a fixed place in /tmp, so the process id keeps test runs that overlap out of
  // each other's folder.
  std::string id = "com.example.fwtest-" + std::to_string(::getpid());
  auto in_tmp = si::socket_path(id, [](std::string_view) { return std::optional<std::string>(); });
  ASSERT_TRUE(in_tmp) << in_tmp.error().message;
  fsys::path dir = fsys::path("/tmp") / (id + "-" + std::to_string(::getuid()));
  EXPECT_EQ(*in_tmp, dir / "instance.sock");
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the folder's place would fail the directory
  // check.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // socket_path made this folder itself, outside the test's own one, so it has to be removed
  // separately.
  fsys::remove_all(dir);
  fsys::remove_all(run);

  // The id becomes part of a file name, and a slash would turn it into two path parts.
  EXPECT_FALSE(si::socket_path("a/b", [](std::string_view) { return std::optional<std::string>(); }));
}

TEST(FrameworkSingleInstance, ASecondStartHandsOverToTheFirstAndTheSocketIsOwnerOnly) {
  fsys::path dir = temp_dir();
  fsys::path sock = dir / "x.sock";
  Inbox inbox;
  auto first = si::claim(sock, {{"first"}, "/"}, inbox.sink());
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first.value()) << "nobody listened, so the first start listens";
  struct stat st {};
  ASSERT_EQ(::stat(sock.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = si::claim(sock, {{"/usr/bin/sorvanel", "sorvanel://join/ABC123"}, "/home/u/دیگر"}, inbox.sink());
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(second.value()) << "handed over: the caller ends";
  ASSERT_TRUE(inbox.wait_for(1));
  // The first entry is the second start's message. The first start's own arguments are not
  // delivered to its own sink.
  EXPECT_EQ(inbox.got[0].cwd, "/home/u/دیگر");
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"/usr/bin/sorvanel", "sorvanel://join/ABC123"}));

  first.value()->stop();
  EXPECT_FALSE(fsys::exists(sock)) << "the listener takes its socket with it";
  // With the listener gone there is nobody to hand over to, which is reported as false and not as
  // a wait.
  EXPECT_FALSE(si::hand_over(sock, {{"x"}, "/"}));
  fsys::remove_all(dir);
}

TEST(FrameworkSingleInstance, ASocketLeftByACrashIsReplacedAndAnythingElseIsNot) {
  fsys::path dir = temp_dir();
  fsys::path sock = dir / "x.sock";
  {
    // Closing a bound socket does not remove its file, so the name stays although nobody answers
    // on it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // bound, never listening: what a killed instance leaves
  }
  Inbox inbox;
  auto server = si::claim(sock, {{"a"}, "/"}, inbox.sink());
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_TRUE(server.value());
  // Stopping removes the socket file, which frees the name for the plain file written next.
  server.value()->stop();

  std::ofstream(sock) << "not a socket";
  auto refused = si::claim(sock, {{"a"}, "/"}, inbox.sink());
  // Here the result is an error, not the empty value that means "handed over". The file is not
  // ours to delete, so it must still be there.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(fsys::exists(sock));
  fsys::remove_all(dir);
}

// Several processes start at the same moment: exactly one listens and hears all the others.
TEST(FrameworkSingleInstance, StartsThatRaceLeaveExactlyOneInstance) {
  fsys::path dir = temp_dir();
  fsys::path sock = dir / "race.sock";
  constexpr int kStarts = 5;
  // The pipe is the starting gate. A read returns 0 only when every copy of the write end is
  // closed, so each child closes its own copy first and the parent closes the last one after all
  // forks.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kStarts; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      if (::read(gate[0], &c, 1) != 0) ::_exit(3);  // every start waits for the gate to open
      Inbox inbox;
      auto r = si::claim(sock, {{"start", std::to_string(i)}, "/"}, inbox.sink());
      // Exit codes carry the outcome to the parent: 0 handed over, 10 listened and heard all the
      // others, 4 listened but timed out, 2 the claim failed, 3 the gate did not open as expected.
      // _exit skips the test program's own clean-up, which belongs to the parent.
      if (!r) ::_exit(2);
      if (!r.value()) ::_exit(0);  // handed over
      // The listener hears the other four starts, not itself, hence kStarts - 1.
      bool all = inbox.wait_for(kStarts - 1, 10000);
      r.value()->stop();
      ::_exit(all ? 10 : 4);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate for all at once
  int listeners = 0, handed_over = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // False when a child was killed by a signal; its exit status would then mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10) ++listeners;
    else if (WEXITSTATUS(status) == 0) ++handed_over;
    else ADD_FAILURE() << "a start ended with " << WEXITSTATUS(status);
  }
  EXPECT_EQ(listeners, 1);
  EXPECT_EQ(handed_over, kStarts - 1);
  fsys::remove_all(dir);
}

TEST(FrameworkSingleInstance, ThePluginEndsASecondStartInsideBuildAndCallsBackTheFirstOnItsLoop) {
  fsys::path run = temp_dir();
  ::chmod(run.c_str(), 0700);
  std::vector<std::string> got_args;
  std::string got_cwd;
  std::atomic<bool> on_loop{false};
  std::mutex mu;
  std::condition_variable cv;

  // Both backends get the same runtime folder and the same identity, so they arrive at the same
  // socket although they share one process.
  auto first_backend = std::make_shared<fw::HeadlessBackend>();
  first_backend->set_env("XDG_RUNTIME_DIR", run.string());
  auto first = fw::Builder(first_backend)
                   .plugin(fw::plugins::single_instance([&](fw::AppHandle& app, std::vector<std::string> args, std::string cwd) {
                     std::lock_guard lock(mu);
                     on_loop = app.backend().on_loop_thread();
                     got_args = std::move(args);
                     got_cwd = std::move(cwd);
                     cv.notify_all();
                   }))
                   .build(fwtest::context());
  ASSERT_TRUE(first) << first.error().message;
  fwtest::Running running(std::move(*first));
  ASSERT_TRUE(first_backend->wait_idle());

  std::vector<std::string> journal;
  // Registered after the single-instance plugin, it leaves a mark if the build gets past that
  // plugin's setup.
  struct After : fw::Plugin {
    std::vector<std::string>& j;
    explicit After(std::vector<std::string>& j) : j(j) {}
    std::string_view name() const override { return "after"; }
    fw::Status setup(fw::AppHandle&, const fw::Json*) override {
      j.push_back("set up");
      return {};
    }
  };
  auto second_backend = std::make_shared<fw::HeadlessBackend>();
  second_backend->set_env("XDG_RUNTIME_DIR", run.string());
  second_backend->set_args({"/usr/bin/sorvanel", "sorvanel://join/ABC123"});
  second_backend->set_cwd("/home/u");
  fw::Builder second(second_backend);
  second.plugin(fw::plugins::single_instance([](fw::AppHandle&, std::vector<std::string>, std::string) {}));
  second.plugin(std::make_unique<After>(journal));
  // On the headless backend the end of the process shows up as an exception, so the test survives
  // it and can read the exit code.
  try {
    (void)second.build(fwtest::context());
    FAIL() << "the second start must end";
  } catch (const fw::ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_TRUE(journal.empty()) << "no later plugin was set up";
  EXPECT_FALSE(second_backend->called("start"));

  std::unique_lock lock(mu);
  // The arrival may have come before this line; the condition is tested first, so that is no
  // problem.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got_args.empty(); }));
  EXPECT_EQ(got_args, (std::vector<std::string>{"/usr/bin/sorvanel", "sorvanel://join/ABC123"}));
  EXPECT_EQ(got_cwd, "/home/u");
  EXPECT_TRUE(on_loop.load());
  // The callback takes this mutex on the loop thread. Still holding it during wait_idle below
  // would leave both waiting for each other.
  lock.unlock();

  // The headless backend can also deliver one without a socket.
  first_backend->second_instance({"again"}, "/");
  ASSERT_TRUE(first_backend->wait_idle());
  std::lock_guard again(mu);
  EXPECT_EQ(got_args, (std::vector<std::string>{"again"}));
  fsys::remove_all(run);
}

}  // namespace
