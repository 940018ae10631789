#include "TerminationSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace platform {
namespace {

// The handler writes the signal's number into [1]; the watch's thread reads [0]. A zero byte
// tells the thread to end.
int g_pipe[2] = {-1, -1};
struct sigaction g_oldTerm {};
struct sigaction g_oldInt {};
std::thread g_reader;
constexpr unsigned char kStopByte = 0;

void OnSignal(int signalNumber) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // Only async-signal-safe calls here; a full pipe just drops the repeat.
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
  errno = savedErrno;
}

void ReadRequests(int fd, const TerminationCallback& callback) {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || byte == kStopByte) return;
    callback(byte == SIGINT ? TerminationRequest::Interrupt : TerminationRequest::Terminate);
  }
}

}  // namespace

bool StartTerminationWatch(TerminationCallback callback) {
  if (g_pipe[0] >= 0) return false;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  // The handler never waits on a full socket; the reader does wait for bytes.
  ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
  g_reader = std::thread(ReadRequests, g_pipe[0], std::move(callback));
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &g_oldTerm);
  ::sigaction(SIGINT, &action, &g_oldInt);
  return true;
}

void StopTerminationWatch() {
  if (g_pipe[0] < 0) return;
  ::sigaction(SIGTERM, &g_oldTerm, nullptr);
  ::sigaction(SIGINT, &g_oldInt, nullptr);
  // Blocking for this one byte: a socket full of requests must not keep the reader running.
  ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) & ~O_NONBLOCK);
  const unsigned char stop = kStopByte;
  while (::write(g_pipe[1], &stop, 1) < 0 && errno == EINTR) {
  }
  g_reader.join();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void IgnoreBrokenPipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
