// The bench's control socket: with ZTEMU_CONTROL=PATH set, the process that loads the emulated
// libraries serves control requests (ControlRequest.h) on a Unix socket at PATH, on a thread of
// its own. Open to the same user only: the socket is made mode 0600 before it listens, and a
// peer of another user id is closed unanswered.
//
// The server never stalls its host: it takes the bench's locks only as long as a request needs
// them, bounds what it reads (kControlRequestMaxBytes) and how long a client may take to send its
// request and fetch its reply, serves a bounded number of clients at once, and never raises
// SIGPIPE. Internal to the emulator.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "emulator/ControlCommands.h"

namespace ztemu::detail {

// Answers one request as it came (one JSON object); may throw, which refuses it.
using ControlHandler = std::function<ControlReply(std::string_view request)>;

// The bench of this process answers: the request parsed and carried out.
ControlReply AnswerControlRequest(std::string_view request);

// Starts the server on PATH; false (with a line on stderr) when the path is held by a live
// server or by something that is not a socket, or the socket cannot be made.
bool StartControlServer(const std::string& path, ControlHandler handler);

}  // namespace ztemu::detail
