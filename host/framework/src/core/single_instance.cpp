/*
 * Keeps a program to one running instance through a Unix socket: a start either sends its cwd and
 * args to the listener already there or becomes the listener itself. claim() makes that choice
 * under a file lock; it tries try_hand_over() first, and only when nobody listens does it clear a
 * leftover socket file, bind and start a thread. That thread reads messages with serve_one() and
 * runs the callback on itself. Both ends check that the peer has their own user id. Server::stop()
 * wakes the thread through a pipe and joins it before closing the descriptors it polls.
 */
#include "framework/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fw::single_instance {

namespace fs = std::filesystem;

namespace {

// 1 << 20 is 1,048,576 bytes. serve_one() drops a longer message without an acknowledgement, so
// the sender sees a failure.
constexpr std::size_t kMaxMessage = 1 << 20;
// Limits each single wait, not the whole exchange: a peer that keeps sending a little within every
// 3 seconds is still served.
constexpr int kIoTimeoutMs = 3000;

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the caller must close the descriptor, and the destructor then finds -1 and
  // does nothing.
  int release() { int f = fd_; fd_ = -1; return f; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // Equal size is refused too, because the terminating zero needs a place: with Linux's 108-byte
  // sun_path the longest path is 107 bytes.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  // A signal starts the wait again with the full timeout. Time-outs and errors both come back as
  // false.
  do r = ::poll(&p, 1, timeout_ms); while (r < 0 && errno == EINTR);
  return r > 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT, kIoTimeoutMs)) return false;
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error; without it SIGPIPE could end the
    // program. A send may take only part of the data, so the loop drops what went out and goes on.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Holds an exclusive lock on <socket>.lock while one start decides between handing over and
// listening, so two starts at once cannot both listen.
class StartLock {
 public:
  explicit StartLock(const fs::path& socket) {
    fd_.reset(::open((socket.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd_.get() >= 0) {
      int r;
      // Blocks until the other start has finished deciding. The lock lasts for the whole of
      // claim(), including bind and listen.
      do r = ::flock(fd_.get(), LOCK_EX); while (r < 0 && errno == EINTR);
    }
  }
  ~StartLock() {
    if (fd_.get() >= 0) ::flock(fd_.get(), LOCK_UN);
  }

 private:
  Fd fd_;
};

// Nobody is the only answer that lets claim() remove the socket file and listen itself; Failed
// means that something may still be there.
enum class Connect { HandedOver, Nobody, Failed };

Connect try_hand_over(const fs::path& socket, const Arrival& arrival) {
  sockaddr_un addr;
  if (!fill_address(socket, addr)) return Connect::Failed;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Connect::Failed;
  int r;
  do r = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr); while (r < 0 && errno == EINTR);
  // Refused means a socket file without a listener, ENOENT means no file at all. Other errors,
  // such as missing permission, do not prove that the place is free.
  if (r != 0) return (errno == ECONNREFUSED || errno == ENOENT) ? Connect::Nobody : Connect::Failed;
  // Another user's listener never gets our arguments.
  if (!peer_is_us(fd.get())) return Connect::Failed;
  if (!write_all(fd.get(), encode(arrival))) return Connect::Failed;
  ::shutdown(fd.get(), SHUT_WR);
  // The running instance acknowledges once it has the whole message.
  char ack = 0;
  if (!wait_for(fd.get(), POLLIN, kIoTimeoutMs)) return Connect::Failed;
  if (::recv(fd.get(), &ack, 1, 0) != 1 || ack != '1') return Connect::Failed;
  return Connect::HandedOver;
}

void serve_one(int client, const std::function<void(Arrival)>& on_arrival) {
  Fd fd(client);
  if (!peer_is_us(fd.get())) return;
  std::string data;
  char buf[4096];
  for (;;) {
    // The message has no length field. It ends when the sender shuts down its writing side, which
    // recv() reports as 0, so a silent sender is dropped after the timeout.
    if (!wait_for(fd.get(), POLLIN, kIoTimeoutMs)) return;
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > kMaxMessage) return;
  }
  auto arrival = decode(data);
  if (!arrival) return;
  // Acknowledged before the callback runs, so a slow callback does not make the sending start time
  // out.
  write_all(fd.get(), "1");
  on_arrival(std::move(*arrival));
}

}  // namespace

// Each string ends in a zero byte, cwd first: cwd "/home" with args "a" and "b" gives
// "/home\0a\0b\0", 10 bytes. An empty argument survives as a lone zero.
std::string encode(const Arrival& arrival) {
  std::string out = arrival.cwd;
  out.push_back('\0');
  for (const auto& a : arrival.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::optional<Arrival> decode(std::string_view bytes) {
  // Requiring a final zero rejects a message cut inside a string and guarantees at least one part,
  // so parts.front() below is valid.
  if (bytes.empty() || bytes.back() != '\0') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') {
      parts.emplace_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  Arrival a;
  a.cwd = std::move(parts.front());
  a.args.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
  return a;
}

Result<fs::path> socket_path(const std::string& identifier, const EnvLookup& env) {
  // The identifier becomes part of a file name, so a slash would move the socket to another
  // folder.
  if (identifier.empty() || identifier.find('/') != std::string::npos) return Error{"invalid identifier"};
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && fs::path(*runtime).is_absolute()) {
    struct stat st {};
    if (::stat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
      return fs::path(*runtime) / (identifier + ".sock");
  }
  // The user id keeps users apart in the shared /tmp: id 1000 and identifier "app" give
  // /tmp/app-1000/instance.sock.
  fs::path dir = fs::path("/tmp") / (identifier + "-" + std::to_string(getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error{sys_error("cannot create " + dir.string())};
  struct stat st {};
  // lstat() does not follow a symbolic link, so a link placed under this name fails the folder
  // test below. An existing folder is accepted only if it is ours.
  if (::lstat(dir.c_str(), &st) != 0) return Error{sys_error("cannot inspect " + dir.string())};
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return Error{dir.string() + " is not our own folder"};
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return Error{sys_error("cannot protect " + dir.string())};
  return dir / "instance.sock";
}

bool hand_over(const fs::path& socket, const Arrival& arrival) {
  return try_hand_over(socket, arrival) == Connect::HandedOver;
}

// A null pointer as a successful result means that the running instance took the arguments and
// this start should end; a non-null Server means that this process is now the listener.
Result<std::unique_ptr<Server>> claim(const fs::path& socket, const Arrival& self,
                                      std::function<void(Arrival)> on_arrival) {
  sockaddr_un addr;
  if (!fill_address(socket, addr)) return Error{"socket path too long: " + socket.string()};
  StartLock lock(socket);
  for (int attempt = 0; attempt < 5; ++attempt) {
    switch (try_hand_over(socket, self)) {
      case Connect::HandedOver:
        return std::unique_ptr<Server>();
      case Connect::Failed:
        // A listener that does not answer properly: ask again, but never take its place.
        if (attempt < 4) {
          ::usleep(100 * 1000);
          // Goes to the next round of the for loop, while the break below leaves only the switch
          // and carries on to bind. Four pauses of 100 ms come before the fifth failure is final.
          continue;
        }
        return Error{"the running instance does not answer on " + socket.string()};
      case Connect::Nobody:
        break;
    }
    // Nobody listens: a socket file left behind by a crash goes (only if it is a socket).
    struct stat st {};
    if (::lstat(socket.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) return Error{socket.string() + " exists and is not a socket"};
      ::unlink(socket.c_str());
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Error{sys_error("socket")};
    // bind() creates the file with 0777 less the umask, here 0600, so it is not open to others
    // even briefly. The umask belongs to the whole process and is put back at once.
    mode_t old_mask = ::umask(0177);
    int r = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    if (r != 0) {
      if (errno == EADDRINUSE) continue;  // another start won the race: hand over to it
      return Error{sys_error("cannot listen on " + socket.string())};
    }
    ::chmod(socket.c_str(), 0600);
    if (::listen(fd.get(), 16) != 0) return Error{sys_error("listen")};

    std::unique_ptr<Server> server(new Server());
    if (::pipe2(server->wake_, O_CLOEXEC) != 0) return Error{sys_error("pipe")};
    server->fd_ = fd.release();
    server->path_ = socket;
    // The thread gets copies of the descriptor numbers and no pointer to the Server. They stay
    // valid because stop() joins before it closes them.
    int listen_fd = server->fd_;
    int wake_fd = server->wake_[0];
    server->thread_ = std::thread([listen_fd, wake_fd, on_arrival = std::move(on_arrival)] {
      for (;;) {
        pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        // The wake pipe is looked at before the listener, so a stop wins over a waiting client.
        // Clients are served one at a time; the others wait in the listen queue.
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (fds[0].revents & POLLIN) {
          int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (client >= 0) serve_one(client, on_arrival);
        }
      }
    });
    return server;
  }
  return Error{"no running instance answers on " + socket.string()};
}

Server::~Server() { stop(); }

// Can be called again, as the destructor does: the thread is no longer joinable and the
// descriptors are -1. It must not be called from the arrival callback, which runs on the very
// thread joined here.
void Server::stop() {
  if (thread_.joinable()) {
    char c = 'x';
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    thread_.join();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    fs::remove(path_, ec);
  }
  for (int& w : wake_) {
    if (w >= 0) ::close(w);
    w = -1;
  }
}

}  // namespace fw::single_instance
