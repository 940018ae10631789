/*
 * Sends one JSON request line to the bench's Unix socket and reads the reply: a JSON line and, for
 * a dump, exactly as many flash bytes as that line announces. Connection owns one socket
 * descriptor, closes it when destroyed, and must be opened before Send and Receive are used.
 * AskBench reads up to the first line end, parses that line, then fetches the rest of the payload
 * with a second Receive.
 */
#include "emulator/ControlClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

namespace ztemu {

namespace {

// Each Receive call starts its own deadline of this length, so the line and the payload together
// may take up to twice as long.
constexpr int kReplyTimeoutMs = 15000;          // the whole reply, a flash dump included
// The line read stops once this much has arrived with no line end; such a reply is then refused as
// unreadable.
constexpr size_t kReplyLineMaxBytes = 1 << 20;  // a list of many trackers fits

class Connection {
 public:
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd_, SHUT_WR);
    return true;
  }
  // Reads until `done` says enough, the peer closes, or the time is up.
  template <class Done>
  bool Receive(std::string& into, Done done) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    char buffer[65536];
    while (!done(into)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      // MSG_DONTWAIT keeps recv from blocking after a poll that timed out; the deadline check then
      // ends the loop.
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // When the peer closes or fails, the read succeeds only if what arrived already satisfies
      // done.
      if (n <= 0) return done(into);
      into.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_ = -1;
};

}  // namespace

bool AskBench(const std::string& socketPath, const std::string& request, ControlExchange& reply,
              std::string& error) {
  Connection bench;
  if (!bench.Open(socketPath)) {
    error = "no bench at " + socketPath + ": " + std::strerror(errno);
    return false;
  }
  std::string received;
  if (!bench.Send(request + "\n") || !bench.Receive(received, [](const std::string& r) {
        return r.find('\n') != std::string::npos || r.size() > kReplyLineMaxBytes;
      })) {
    error = "the bench at " + socketPath + " did not answer";
    return false;
  }
  const size_t lineEnd = received.find('\n');
  const nlohmann::json line = nlohmann::json::parse(received.substr(0, lineEnd), nullptr, false);
  if (lineEnd == std::string::npos || !line.is_object()) {
    error = "no bench at " + socketPath + " (an answer it cannot read)";
    return false;
  }
  reply.Line = received.substr(0, lineEnd);
  reply.Payload = received.substr(lineEnd + 1);
  const auto ok = line.find("ok");
  const auto flash = line.find("flash_bytes");
  // Only an ok reply with an unsigned flash_bytes announces a payload; otherwise zero more bytes
  // are expected.
  const size_t bytes =
      ok != line.end() && *ok == true && flash != line.end() && flash->is_number_unsigned()
          ? flash->get<size_t>()
          : 0;
  // Bytes that came with the line are already in Payload. A payload longer than announced also
  // fails, e.g. 5 bytes for flash_bytes 4.
  if (!bench.Receive(reply.Payload, [&](const std::string& r) { return r.size() >= bytes; }) ||
      reply.Payload.size() != bytes) {
    error = "the flash did not arrive whole";
    return false;
  }
  return true;
}

}  // namespace ztemu
