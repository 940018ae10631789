// The bench's control socket as other programs meet it: ztemu's commands and exit statuses, and
// hostile clients that must neither crash nor stall the process that hosts the bench.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "emulator/ControlServer.h"
#include "tests/emulator/EmuTestKit.h"

namespace {

using namespace emutest;
using ztemu::Driver;

// Reads the whole file as bytes. It takes ztemu's captured stdout in Ztemu and the flash dump in
// the command test.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Returns a connected descriptor, or -1 after closing the socket when connect fails. The path is
// cut to fit sun_path, and the zeroed address keeps it terminated.
int Connect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // SOCK_CLOEXEC closes the descriptor on exec, so shells started by std::system in Ztemu do not
  // inherit it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Everything the server sends until it closes (or 10 s pass).
std::string ReadAll(int fd) {
  std::string got;
  char buffer[4096];
  // Each round waits at most 100 ms, which gives 100 rounds a cap of about 10 s. Rounds that
  // receive data count too. A poll error falls through to recv, which then ends the loop.
  for (int rounds = 0; rounds < 100; ++rounds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) == 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // recv returns 0 once the server closes its side, which is the normal end of an answer.
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

class ControlSocket : public BenchTest {
 protected:
  void SetUp() override {
    BenchTest::SetUp();
    // The per-process counter, joined with the pid, gives every test its own socket path, even
    // when test processes run side by side.
    static int serial = 0;
    path = testing::TempDir() + "ztemu_ctl_" + std::to_string(::getpid()) + "_" +
           std::to_string(serial++) + ".sock";
    // Fails when a live server already holds the path, as the stale-socket test shows.
    ASSERT_TRUE(ztemu::detail::StartControlServer(path, ztemu::detail::AnswerControlRequest));
  }
  void TearDown() override {
    ::unlink(path.c_str());  // the server thread ends once its socket is gone
    // Resets the bench only after the server's socket is gone, so no request can arrive mid-reset.
    BenchTest::TearDown();
  }

  // Runs ztemu against this process's bench; its exit status, stdout in `out`.
  int Ztemu(const std::string& args, std::string* out = nullptr) {
    // One capture file per process, shared by every call, so calls must not overlap.
    const std::string file = testing::TempDir() + "ztemu_out_" + std::to_string(::getpid());
    // Only the paths are quoted here. Callers quote JSON arguments themselves, and stderr is
    // dropped.
    const std::string command =
        "'" ZTEMU_TOOL "' --socket '" + path + "' " + args + " >'" + file + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    if (out) *out = Slurp(file);
    std::remove(file.c_str());
    // A ztemu ended by a signal, or a shell that could not run, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Sends raw bytes as one client and returns the whole answer.
  std::string Raw(const std::string& bytes, bool closeSending = true) {
    const int fd = Connect(path);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Half-closing tells the server the request is complete. The cut-short request relies on this
    // EOF to get its error.
    if (closeSending) ::shutdown(fd, SHUT_WR);
    std::string answer = ReadAll(fd);
    ::close(fd);
    return answer;
  }

  std::string path;
};

// Its cases that take seconds (the `Slow` suffix labels them, cmake/ZtTests.cmake).
class ControlSocketSlow : public ControlSocket {};

TEST_F(ControlSocket, CommandsChangeTheBenchAndExitAsDocumented) {
  std::string out;
  EXPECT_EQ(Ztemu("plug '{\"driver\": \"ftdi\", \"serial\": \"1001\"}'"), 0);
  // The same serial under two drivers is two separate devices. "mode": "app" leaves BootMode
  // false.
  EXPECT_EQ(Ztemu("plug '{\"driver\": \"qm\", \"serial\": \"1001\", \"mode\": \"app\"}'"), 0);
  const int ftdi = ztemu::FindDevice(Driver::Ftdi, "1001");
  const int qm = ztemu::FindDevice(Driver::Qm, "1001");
  ASSERT_GE(ftdi, 0);
  ASSERT_GE(qm, 0);
  EXPECT_FALSE(ztemu::Config(qm).BootMode);
  EXPECT_EQ(Ztemu("list", &out), 0);
  EXPECT_EQ(out,
            "ftdi\t1001\tpresent\tboot\tclosed\tparts_written=0\n"
            "qm\t1001\tpresent\tapp\tclosed\tparts_written=0\n");

  struct Case {
    const char* args;
    int status;
  };
  // Status 1 is a request the bench refused. Status 2 is a command ztemu itself rejects before
  // asking, such as an unknown driver or missing arguments.
  const Case refused[] = {
      {"unplug 1001", 1},  // on both libraries
      {"unplug 9999", 1},
      {"replug --driver qm 9999", 1},
      {"plug '{\"driver\": \"ftdi\", \"serial\": \"1001\"}'", 1},  // already plugged in
      {"plug '{\"driver\": \"ftdi\"}'", 1},
      {"plug 'not json'", 1},
      {"plug", 2},
      {"unplug", 2},
      {"unplug --driver usb 1001", 2},
      {"dump 1001", 2},
      {"frob", 2},
      {"list extra", 2},
  };
  for (const Case& c : refused) EXPECT_EQ(Ztemu(c.args), c.status) << c.args;
  // None of the refused commands changed the two devices.
  EXPECT_TRUE(ztemu::IsPresent(ftdi));
  EXPECT_TRUE(ztemu::IsPresent(qm));

  EXPECT_EQ(Ztemu("unplug --driver ftdi 1001"), 0);
  EXPECT_FALSE(ztemu::IsPresent(ftdi));
  // A second unplug of an absent device is refused, not ignored.
  EXPECT_EQ(Ztemu("unplug --driver ftdi 1001"), 1) << "not plugged in";
  EXPECT_EQ(Ztemu("replug --driver ftdi 1001"), 0);
  EXPECT_TRUE(ztemu::IsPresent(ftdi));

  const std::string dump = testing::TempDir() + "ztemu_ctl_dump.bin";
  // A set fill gives the dump content to compare with ReadFlash.
  ztemu::Configure(qm, [](ztemu::DeviceConfig& c) { c.FlashFill = 0x5A; });
  EXPECT_EQ(Ztemu("dump --driver qm 1001 '" + dump + "'"), 0);
  const std::string flash = Slurp(dump);
  EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.end()), ztemu::ReadFlash(qm));
  std::remove(dump.c_str());
  // An unwritable destination is the bench's refusal, 1, not a usage error.
  EXPECT_EQ(Ztemu("dump --driver qm 1001 /nonexistent/dir/f.bin"), 1);
}

TEST_F(ControlSocket, NoBenchThereIsAUsageError) {
  std::string out;
  const std::string saved = path;
  // A path with no listener counts as no bench, so ztemu exits 2.
  path = testing::TempDir() + "ztemu_nobody_listens.sock";
  EXPECT_EQ(Ztemu("list", &out), 2);
  // Restores the path so TearDown unlinks this test's socket.
  path = saved;
}

TEST_F(ControlSocket, TheSocketIsForItsOwnUserOnly) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The socket file itself is created with owner-only permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // setuid to another user needs root, so the peer check runs only as root.
  if (::geteuid() != 0) GTEST_SKIP() << "checking a peer of another user needs root";

  // Even with the file opened to everyone, a peer of another user gets no answer.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  // The child reports each stage by its exit code, and the parent decodes it below.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    const int fd = Connect(path);
    if (fd < 0) ::_exit(4);
    const char request[] = "{\"command\": \"list\"}\n";
    ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char c;
    ::_exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: setuid, 4: connect, 5: it was answered";
}

TEST_F(ControlSocket, HostileRequestsAreAnsweredWithAnError) {
  const std::string refusals[] = {
      "garbage\n",
      std::string("\0\xff\xfe{\n", 5),
      "{\"command\": \"list\"",  // cut short, then the client closes
      "[1, 2]\n",
      "{\"command\": 7}\n",
      "{\"command\": \"format-disk\"}\n",
      "{\"command\": \"plug\"}\n",
      "{\"command\": \"plug\", \"device\": [1]}\n",
      "{\"command\": \"plug\", \"device\": {\"driver\": \"ftdi\", \"serial\": \"1\", "
      "\"flash_fill\": 1e309}}\n",
      "{\"command\": \"unplug\", \"serial\": 5}\n",
      "{\"command\": \"unplug\", \"serial\": \"\"}\n",
      "{\"command\": \"dump\", \"serial\": \"1\", \"driver\": \"usb\"}\n",
      std::string(100000, '[') + "\n",
      "{\"command\": \"list\", \"pad\": \"" + std::string(70000, 'x') + "\"}\n",
  };
  for (const std::string& request : refusals) {
    const std::string answer = Raw(request);
    // rfind at position 0 checks that the answer starts with the error object.
    EXPECT_EQ(answer.rfind("{\"error\":", 0), 0u) << request.substr(0, 60) << " -> " << answer;
    EXPECT_NE(answer.find("\"ok\":false"), std::string::npos) << answer;
  }
  // None of the malformed plug requests created a device.
  EXPECT_TRUE(ztemu::DeviceIds().empty()) << "nothing was plugged";
  EXPECT_NE(Raw("{\"command\": \"list\"}\n").find("\"ok\":true"), std::string::npos)
      << "the server still answers";
}

TEST_F(ControlSocketSlow, SilentAndSurplusClientsStallNeitherTheServerNorTheHost) {
  ztemu::Plug(Device(Driver::Ftdi, "3001"));
  std::vector<int> silent;
  // Twelve clients connect and send nothing.
  for (int i = 0; i < 12; ++i) silent.push_back(Connect(path));  // more than it serves at once
  for (int fd : silent) ASSERT_GE(fd, 0);

  // The host's device calls go on meanwhile.
  FT_DWORD n = 0;
  // The library's device calls answer while the control clients wait.
  EXPECT_EQ(L.CreateDeviceInfoList(&n), FT_OK);
  EXPECT_EQ(n, 1u);
  // Clients beyond the limit were told so; the silent ones are closed once their time is up,
  // with a reason, and then requests are served again.
  for (int fd : silent) {
    // Each ReadAll can take up to its 10 s cap, which is why this case is slow.
    const std::string answer = ReadAll(fd);
    EXPECT_NE(answer.find("\"ok\":false"), std::string::npos) << answer;
    ::close(fd);
  }
  std::string out;
  EXPECT_EQ(Ztemu("list", &out), 0);
  EXPECT_EQ(out, "ftdi\t3001\tpresent\tboot\tclosed\tparts_written=0\n");
}

TEST_F(ControlSocket, AStaleSocketIsTakenOverAndALiveOneIsLeftAlone) {
  // A path with a listening server is not taken over.
  EXPECT_FALSE(ztemu::detail::StartControlServer(path, ztemu::detail::AnswerControlRequest))
      << "a live server keeps its socket";
  const std::string other = path + ".stale";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, other.c_str(), sizeof addr.sun_path - 1);
  // Binding leaves a socket file with no listener behind it once the descriptor closes.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);  // left behind as by a killed process
  // The stale socket file is replaced by a new server.
  EXPECT_TRUE(ztemu::detail::StartControlServer(other, ztemu::detail::AnswerControlRequest));
  // Raw uses `path`, so this checks that the first server still answers beside the second.
  EXPECT_NE(Raw("{\"command\": \"list\"}\n").find("\"ok\":true"), std::string::npos);
  ::unlink(other.c_str());

  const std::string file = path + ".file";
  std::ofstream(file) << "not a socket";
  // A regular file at the path is refused and its content left as it was.
  EXPECT_FALSE(ztemu::detail::StartControlServer(file, ztemu::detail::AnswerControlRequest));
  EXPECT_EQ(Slurp(file), "not a socket");
  std::remove(file.c_str());
}

}  // namespace
