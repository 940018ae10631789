// zt_bench_ftdiclient: a bare libftdi1 client that does a flash's write and acknowledgement
// exchanges with each tracker and nothing else (no scan, no identification, no image checks,
// no log, no threads hand-over), paced as the protocol mandates: each request written in 64-byte
// pieces with 1 ms between them, then its 14-byte acknowledgement read. Run against the USB tier
// it measures what the emulation alone costs; against the stand-in libftdi1, what the library
// bench costs.
//
//   zt_bench_ftdiclient SECTORS SERIAL...
//     SECTORS: INDEX:START:SIZE,... (decimal), the sectors to erase and write
//
// Prints one line per tracker: "serial=S ms=M ok=1|0" (M from its first request to its last
// acknowledgement). Exit status 0 when every tracker went through.
#define _FTDI_DISABLE_DEPRECATED
#include <libftdi1/ftdi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Packet.h"
#include "usb/Tick.h"

namespace {

constexpr int kFtdiVendor = 0x0403;
constexpr int kFt232rProduct = 0x6001;
constexpr unsigned char kProgramsLatencyMs = 2;  // what the program sets
constexpr int kReadTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 200;
constexpr size_t kPieceBytes = 64;
constexpr uint32_t kPiecePauseMs = 1;  // the program's own pause, with its own sleep
constexpr auto kAckTimeout = std::chrono::milliseconds(1000);

struct Sector {
  uint16_t Index;
  uint32_t Start;
  uint32_t Size;
};

bool Exchange(ftdi_context* ftdi, const std::vector<uint8_t>& request) {
  for (size_t at = 0; at < request.size(); at += kPieceBytes) {
    if (at > 0) SleepMs(kPiecePauseMs);
    const int piece = static_cast<int>(std::min(kPieceBytes, request.size() - at));
    if (ftdi_write_data(ftdi, request.data() + at, piece) != piece) return false;
  }
  uint8_t ack[kPacketHeaderBytes];
  size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + kAckTimeout;
  while (got < sizeof ack && std::chrono::steady_clock::now() < deadline) {
    const int n = ftdi_read_data(ftdi, ack + got, static_cast<int>(sizeof ack - got));
    if (n < 0) return false;
    got += static_cast<size_t>(n);
  }
  uint16_t status = 0;
  return got == sizeof ack && CheckAck(ack, got, request.data(), true, status) &&
         status == STATUS_OK;
}

void Flash(const std::string& serial, const std::vector<Sector>& sectors, double& ms, bool& ok) {
  ok = false;
  ftdi_context* ftdi = ftdi_new();
  if (!ftdi) return;
  if (ftdi_usb_open_desc(ftdi, kFtdiVendor, kFt232rProduct, nullptr, serial.c_str()) != 0) {
    std::fprintf(stderr, "zt_bench_ftdiclient: %s: %s\n", serial.c_str(),
                 ftdi_get_error_string(ftdi));
    ftdi_free(ftdi);
    return;
  }
  ftdi->usb_read_timeout = kReadTimeoutMs;
  ftdi->usb_write_timeout = kWriteTimeoutMs;
  ftdi_set_latency_timer(ftdi, kProgramsLatencyMs);
  const std::vector<uint8_t> part(kPartBytes, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  ok = true;
  for (const Sector& s : sectors) {
    ok = ok && Exchange(ftdi, BuildPacket(ERASE_SECTOR, s.Index, s.Start));
    for (uint32_t at = s.Start; ok && at < s.Start + s.Size; at += kPartBytes) {
      ok = Exchange(ftdi, BuildPacket(WRITE_PART, s.Index, at, part.data(), part.size()));
    }
  }
  ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ftdi_usb_close(ftdi);
  ftdi_free(ftdi);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zt_bench_ftdiclient INDEX:START:SIZE,... SERIAL...\n");
    return 2;
  }
  std::vector<Sector> sectors;
  std::stringstream list(argv[1]);
  for (std::string item; std::getline(list, item, ',');) {
    Sector s{};
    unsigned index = 0;
    if (std::sscanf(item.c_str(), "%u:%u:%u", &index, &s.Start, &s.Size) != 3) return 2;
    s.Index = static_cast<uint16_t>(index);
    sectors.push_back(s);
  }
  const int trackers = argc - 2;
  std::vector<double> ms(trackers);
  std::vector<char> ok(trackers);
  std::vector<std::thread> threads;
  for (int i = 0; i < trackers; ++i) {
    threads.emplace_back([&, i] {
      bool done = false;
      Flash(argv[i + 2], sectors, ms[i], done);
      ok[i] = done;
    });
  }
  bool all = true;
  for (int i = 0; i < trackers; ++i) {
    threads[i].join();
    std::printf("serial=%s ms=%.3f ok=%d\n", argv[i + 2], ms[i], ok[i] ? 1 : 0);
    all = all && ok[i];
  }
  return all ? 0 : 1;
}
