#include "emulator/ControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/Bench.h"
#include "emulator/ControlCommands.h"

namespace ztemu::detail {

namespace {

constexpr int kRequestReadTimeoutMs = 2000;  // from the connection to the whole request
constexpr int kReplyWriteTimeoutMs = 10000;  // for the client to take the reply
constexpr size_t kMaxClients = 8;            // more at once are closed unanswered
constexpr int kPollIntervalMs = 500;         // the longest sleep between deadline checks
constexpr int kListenBacklog = 16;

using Clock = std::chrono::steady_clock;

struct Client {
  int Fd = -1;
  std::string In;
  std::string Out;
  size_t Sent = 0;
  bool Replying = false;
  Clock::time_point Deadline;
};

bool SameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

void Reply(Client& c, const ControlReply& reply) {
  c.Out = reply.Line;
  c.Out += '\n';
  c.Out.append(reply.Payload.begin(), reply.Payload.end());
  c.Sent = 0;
  c.Replying = true;
  c.Deadline = Clock::now() + std::chrono::milliseconds(kReplyWriteTimeoutMs);
}

// The request ends with its first line end, or where the client closed its sending side.
void Answer(Client& c, std::string_view request, const ControlHandler& handler) {
  try {
    Reply(c, handler(request));
  } catch (const std::exception& e) {
    Reply(c, RefusedReply(std::string("the bench could not carry it out: ") + e.what()));
  }
}

// Reads what has arrived; queues the reply once the request is whole, too long or broken off.
void ReadRequest(Client& c, const ControlHandler& handler) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(c.Fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) Reply(c, RefusedReply("read error"));
      return;
    }
    if (n == 0) {
      Answer(c, c.In, handler);
      return;
    }
    c.In.append(buffer, static_cast<size_t>(n));
    const size_t end = c.In.find('\n');
    if (end != std::string::npos) {
      Answer(c, std::string_view(c.In).substr(0, end), handler);
      return;
    }
    if (c.In.size() > kControlRequestMaxBytes) {
      Reply(c, RefusedReply("the request is longer than " +
                            std::to_string(kControlRequestMaxBytes) + " bytes"));
      return;
    }
  }
}

// False once the whole reply is out or the client is gone.
bool WriteReply(Client& c) {
  while (c.Sent < c.Out.size()) {
    const ssize_t n = ::send(c.Fd, c.Out.data() + c.Sent, c.Out.size() - c.Sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    c.Sent += static_cast<size_t>(n);
  }
  return false;
}

class Server {
 public:
  Server(int listenFd, std::string path, ino_t inode, ControlHandler handler)
      : listen_(listenFd), path_(std::move(path)), inode_(inode), handler_(std::move(handler)) {}

  void Run() {
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({listen_, POLLIN, 0});
      for (const Client& c : clients_) {
        fds.push_back({c.Fd, static_cast<short>(c.Replying ? POLLOUT : POLLIN), 0});
      }
      const int ready = ::poll(fds.data(), fds.size(), kPollIntervalMs);
      if (ready < 0 && errno != EINTR) return;
      const auto now = Clock::now();
      std::vector<Client> kept;
      for (size_t i = 0; i < clients_.size(); ++i) {
        Client& c = clients_[i];
        const short events = ready > 0 ? fds[i + 1].revents : 0;
        bool keep = true;
        if (!c.Replying && (events & (POLLIN | POLLHUP | POLLERR))) ReadRequest(c, handler_);
        if (c.Replying && (events & (POLLOUT | POLLHUP | POLLERR) || c.Sent == 0)) {
          keep = WriteReply(c);
        }
        if (keep && now > c.Deadline) {
          if (!c.Replying) {
            // Too slow to send its request: one attempt at saying so, then the door shuts.
            Reply(c, RefusedReply("no complete request within the time allowed"));
            WriteReply(c);
          }
          keep = false;
        }
        if (keep) {
          kept.push_back(std::move(c));
        } else {
          ::close(c.Fd);
        }
      }
      clients_ = std::move(kept);
      if (ready > 0 && (fds[0].revents & POLLIN)) Accept();
      if (!StillOurs()) return;  // the socket file was removed or replaced
    }
  }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      if (!SameUser(fd)) {
        ::close(fd);
        continue;
      }
      Client c;
      c.Fd = fd;
      c.Deadline = Clock::now() + std::chrono::milliseconds(kRequestReadTimeoutMs);
      if (clients_.size() >= kMaxClients) {
        Reply(c, RefusedReply("the bench is busy with other requests"));
        WriteReply(c);
        ::close(fd);
        continue;
      }
      clients_.push_back(std::move(c));
    }
  }

  bool StillOurs() const {
    struct stat st {};
    return ::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_;
  }

  int listen_;
  std::string path_;
  ino_t inode_;
  ControlHandler handler_;
  std::vector<Client> clients_;
};

// Path and inode of every socket this process made, removed again at a normal exit. A process
// may serve more than one (the tests start several), and each is removed only while it is still
// the same file.
struct OwnSocket {
  std::string Path;
  ino_t Inode;
};
std::mutex ownSocketsLock;

std::vector<OwnSocket>& OwnSockets() {
  static std::vector<OwnSocket> sockets;
  return sockets;
}

void RemoveOwnSockets() {
  std::lock_guard<std::mutex> lock(ownSocketsLock);
  for (const OwnSocket& own : OwnSockets()) {
    struct stat st {};
    if (::lstat(own.Path.c_str(), &st) == 0 && st.st_ino == own.Inode) ::unlink(own.Path.c_str());
  }
}

void RememberOwnSocket(const std::string& path, ino_t inode) {
  std::lock_guard<std::mutex> lock(ownSocketsLock);
  // The list exists before the exit handler is registered, so it outlives that handler.
  const bool first = OwnSockets().empty();
  OwnSockets().push_back({path, inode});
  if (first) std::atexit(RemoveOwnSockets);
}

// Something at `path` already: a live server keeps it; a socket nobody listens on is left over
// from a process that was killed and is removed; anything else is not ours to remove.
bool ClearStalePath(const std::string& path, const sockaddr_un& addr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  if (!S_ISSOCK(st.st_mode)) {
    std::fprintf(stderr, "ztemu: control: %s exists and is not a socket\n", path.c_str());
    return false;
  }
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool live =
      probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (probe >= 0) ::close(probe);
  if (live) {
    std::fprintf(stderr, "ztemu: control: another bench serves %s\n", path.c_str());
    return false;
  }
  ::unlink(path.c_str());
  return true;
}

}  // namespace

ControlReply AnswerControlRequest(std::string_view request) {
  ControlRequest r;
  std::string error;
  if (!ParseControlRequest(request, r, error)) return RefusedReply(error);
  return RunControlRequest(r);
}

bool StartControlServer(const std::string& path, ControlHandler handler) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "ztemu: control: socket path too long or empty\n");
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (!ClearStalePath(path, addr)) return false;

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  struct stat st {};
  // Made 0600 before it listens: nobody else can connect in between.
  const bool ok = fd >= 0 &&
                  ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::chmod(path.c_str(), 0600) == 0 && ::lstat(path.c_str(), &st) == 0 &&
                  ::listen(fd, kListenBacklog) == 0;
  if (!ok) {
    std::fprintf(stderr, "ztemu: control: cannot serve %s: %s\n", path.c_str(),
                 std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  RememberOwnSocket(path, st.st_ino);
  // Never joined: the bench outlives every library call, and so does its server.
  std::thread([fd, path, inode = st.st_ino, handler = std::move(handler)] {
    Server(fd, path, inode, handler).Run();
    ::close(fd);
  }).detach();
  return true;
}

namespace {

// Started when the bench's library is loaded, so that a client can reach the bench before the
// host makes its first library call.
__attribute__((constructor)) void StartFromEnvironment() {
  const char* path = std::getenv("ZTEMU_CONTROL");
  if (!path || !*path) return;
  Bench::Get();  // the scenario first: the first request already sees its devices
  StartControlServer(path, AnswerControlRequest);
}

}  // namespace

}  // namespace ztemu::detail
