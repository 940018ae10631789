// The client side of the bench's control socket (ControlServer.h): one request, one reply.
// Internal to the emulator's tools.
#pragma once

#include <string>

namespace ztemu {

struct ControlExchange {
  std::string Line;     // the reply's JSON line, without its line end
  std::string Payload;  // a dump's flash bytes ("flash_bytes" of them), empty otherwise
};

// Sends `request` (one JSON object) to the bench at `socketPath` and reads its reply, a dump's
// flash included. False with a message when there is no bench there or its reply did not come
// whole in time.
bool AskBench(const std::string& socketPath, const std::string& request, ControlExchange& reply,
              std::string& error);

}  // namespace ztemu
