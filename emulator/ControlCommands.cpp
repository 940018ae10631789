/*
 * Carries out a parsed control request on the process-wide bench and builds its reply: one JSON
 * line, plus the flash bytes for a dump. List and plug scan every device, each under its own lock.
 * The other commands first find the named tracker through Named, then hold its lock for the whole
 * command. Successes carry ok true and refusals ok false with an error.
 */
#include "emulator/ControlCommands.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "emulator/Bench.h"

namespace ztemu::detail {

namespace {

using nlohmann::json;

const char* DriverName(Driver d) {
  return d == Driver::Ftdi ? "ftdi" : "qm";
}

std::string Dump(const json& j) {
  // Serial texts are bytes: anything that is not UTF-8 is shown replaced, never thrown over.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

ControlReply Done(json body) {
  // Set after the body is built, so it overrides any ok key the body had.
  body["ok"] = true;
  return {true, Dump(body), {}};
}

// A device that is plugged in or on its way back after a restart.
bool OnTheBus(const Device& d) {
  // A restarting device counts, so it cannot be plugged twice and can still be unplugged.
  return (d.Present && !d.GoneWhenDrained) || d.ReturnAtUs != 0;
}

json Describe(Device& d) {
  Bench::Get().Settle(d);
  // A device marked GoneWhenDrained is reported as restarting or unplugged even while Present is
  // still set.
  const bool present = d.Present && !d.GoneWhenDrained;
  return {{"driver", DriverName(d.Config.Driver)},
          {"serial", d.Config.Serial},
          {"state", present             ? "present"
                    : d.ReturnAtUs != 0 ? "restarting"
                                        : "unplugged"},
          {"mode", d.Config.BootMode ? "boot" : "app"},
          {"open", present && d.OpenToken != 0},
          {"held", d.Holding},
          {"parts_written", d.Track.PartsWritten()},
          {"latency_ms", d.Chip.Latency()},
          {"breaches", d.Track.Breaches()}};
}

// The tracker a request names: the latest plugged with that serial (and library, when named).
// Null with the reason when there is none or the serial is on both libraries.
std::shared_ptr<Device> Named(const ControlRequest& r, std::string& error) {
  // Slot 0 keeps Ftdi matches and slot 1 Qm ones, so one serial on both libraries is caught; a
  // driver filter always leaves one slot empty.
  std::shared_ptr<Device> byDriver[2];
  for (const auto& d : Bench::Get().All()) {
    std::lock_guard lock(d->Mu);
    if (d->Config.Serial != r.Serial) continue;
    if (r.DriverFilter && d->Config.Driver != *r.DriverFilter) continue;
    byDriver[d->Config.Driver == Driver::Ftdi ? 0 : 1] = d;  // ids ascend: the latest wins
  }
  if (byDriver[0] && byDriver[1]) {
    error = "serial " + r.Serial + " is on both libraries: name one with --driver";
    return nullptr;
  }
  auto d = byDriver[0] ? byDriver[0] : byDriver[1];
  if (!d) error = "no tracker with serial " + r.Serial;
  return d;
}

ControlReply ListTrackers() {
  json devices = json::array();
  for (const auto& d : Bench::Get().All()) {
    std::lock_guard lock(d->Mu);
    devices.push_back(Describe(*d));
  }
  return Done({{"devices", devices}});
}

ControlReply PlugTracker(const DeviceConfig& config) {
  for (const auto& d : Bench::Get().All()) {
    std::lock_guard lock(d->Mu);
    // A conflict needs the same serial on the same library and a device still on the bus, so an
    // unplugged tracker can be plugged again.
    if (d->Config.Driver == config.Driver && d->Config.Serial == config.Serial && OnTheBus(*d)) {
      return RefusedReply("a tracker with serial " + config.Serial + " is already plugged in");
    }
  }
  Bench::Get().Plug(config);
  return Done({{"driver", DriverName(config.Driver)}, {"serial", config.Serial}});
}

}  // namespace

ControlReply RefusedReply(const std::string& error) {
  return {false, Dump({{"ok", false}, {"error", error}}), {}};
}

ControlReply RunControlRequest(const ControlRequest& r) {
  if (r.Command == ControlCommand::List) return ListTrackers();
  if (r.Command == ControlCommand::Plug) return PlugTracker(r.Device);

  std::string error;
  // Named locks each device only briefly; the chosen one is locked again here for the whole
  // command.
  const std::shared_ptr<Device> d = Named(r, error);
  if (!d) return RefusedReply(error);
  std::unique_lock lock(d->Mu);
  switch (r.Command) {
    case ControlCommand::Unplug:
      // Settled before the check. Clearing ReturnAtUs cancels a pending return, and Unplug runs
      // only for a device that is still present.
      Bench::Get().Settle(*d);
      if (!OnTheBus(*d)) return RefusedReply("tracker " + r.Serial + " is not plugged in");
      d->ReturnAtUs = 0;
      if (d->Present) Bench::Get().Unplug(*d);
      return Done(Describe(*d));
    case ControlCommand::Replug:
      Bench::Get().Replug(*d);
      return Done(Describe(*d));
    case ControlCommand::Release:
      if (!d->Holding) return RefusedReply("tracker " + r.Serial + " holds no write");
      d->Holding = false;
      d->Cv.notify_all();
      return Done(Describe(*d));
    case ControlCommand::Dump: {
      // flash_bytes tells the client how many raw bytes follow the line, and AskBench reads
      // exactly that many.
      ControlReply reply = Done(
          {{"driver", DriverName(d->Config.Driver)}, {"flash_bytes", d->Track.Flash().size()}});
      reply.Payload = d->Track.Flash();
      return reply;
    }
    default:
      return RefusedReply("unknown command");
  }
}

}  // namespace ztemu::detail
