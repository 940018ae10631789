/*
 * Acts as a fake device channel for the engine tests. WritePiece collects the pieces the engine
 * writes in arriving_ until they form a whole text command, or a packet as long as its stated
 * Length. Complete then logs the request, drops any answer not yet read and asks the replaceable
 * Script for a new one, which Read hands back. The default Script is a bootloader that accepts
 * everything; Play swaps in one driven by an enginecases::Tracker, which also keeps the flash
 * contents in flash_.
 */
#include "ScriptedChannel.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "protocol/Identify.h"
#include "protocol/Packet.h"

namespace {

// Bytes that are still a prefix of one of these texts wait for the rest instead of being decoded
// as a packet.
const char* const kTextCommands[] = {kAppReadVersionCommand, kAppStartBootloaderCommand};

// Returns true while the bytes so far could still become `text`, and sets `whole` once they match
// all of it. Bytes longer than the text never match.
bool IsPrefixOfText(const std::vector<uint8_t>& bytes, const char* text, bool& whole) {
  const size_t length = std::strlen(text);
  if (bytes.size() > length || std::memcmp(bytes.data(), text, bytes.size()) != 0) return false;
  whole = bytes.size() == length;
  return true;
}

}  // namespace

ScriptedChannel::ScriptedChannel()
    : DriverTable(dkQm, DriverPath::Qm, nullptr),
      Script([](const std::vector<uint8_t>& request, size_t) { return Bootloader(request); }) {}

ListOutcome ScriptedChannel::List(std::vector<ListedDevice>& listed,
                                  const std::function<bool()>&) const {
  listed.clear();
  return ListOutcome::Listed;
}

// Every attempt is counted, failed ones included; the handle points back at this channel.
bool ScriptedChannel::Open(DevConnection& dev) const {
  ++Opens;
  if (OpenFails) return false;
  IsOpen = true;
  dev.Handle = const_cast<ScriptedChannel*>(this);
  return true;
}

void ScriptedChannel::Close(DevConnection& dev) const {
  IsOpen = false;
  dev.Handle = nullptr;
}

// Hands out at most `capacity` bytes of the pending answer and removes them, so a long answer can
// be read in pieces. With nothing pending it returns 0, and the timeout is ignored.
int ScriptedChannel::Read(DevConnection&, uint8_t* buffer, uint32_t capacity, uint32_t) const {
  const size_t n = std::min<size_t>(capacity, answer_.size());
  std::copy(answer_.begin(), answer_.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  answer_.erase(answer_.begin(), answer_.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<int>(n);
}

bool ScriptedChannel::WritePiece(DevConnection&, const uint8_t* data, uint32_t length,
                                 uint32_t& written) const {
  if (arriving_.empty()) {
    // Loss is decided only at a request's first piece: attempts_ numbers the requests started, and
    // one listed in LostAttempts fails without keeping any bytes. With LostAttempts {0}, the first
    // request is refused and its retry, attempt 1, goes through.
    if (LostAttempts.count(attempts_++) > 0) return false;
  }
  arriving_.insert(arriving_.end(), data, data + length);
  written = length;
  bool whole = false;
  for (const char* text : kTextCommands) {
    if (IsPrefixOfText(arriving_, text, whole)) {
      if (whole) Complete();
      return true;
    }
  }
  const Packet header = Packet::Decode(arriving_.data(), arriving_.size());
  // A packet is complete once a full header has arrived and the bytes reach its Length; a Length
  // under 14 still waits for the whole header.
  if (arriving_.size() >= kPacketHeaderBytes && arriving_.size() >= header.Length) Complete();
  return true;
}

void ScriptedChannel::Complete() const {
  requests_.push_back(arriving_);
  arriving_.clear();
  answer_.clear();  // an answer not read is gone with the next request
  // The script receives this request's attempt number. When it returns nothing, no answer is
  // pending and Read yields 0.
  if (const std::optional<std::vector<uint8_t>> answer = Script(requests_.back(), attempts_ - 1)) {
    answer_.assign(answer->begin(), answer->end());
  }
}

std::optional<std::vector<uint8_t>> ScriptedChannel::Bootloader(
    const std::vector<uint8_t>& request) {
  const Packet p = Packet::Decode(request.data(), request.size());
  if (request.size() < kPacketHeaderBytes || p.HeaderLength != kPacketHeaderBytes) {
    return std::nullopt;  // a text command
  }
  switch (p.Code) {
    case ERASE_SECTOR:
    case ERASE_SECTOR_2:
    case WRITE_PART:
    case WRITE_PART_2:
      return Ack(request, STATUS_OK);
    case READ_FW_VERSION:
      return QueryAnswer("ZTQM-9.12");
    case READ_BOOT_VERSION:
      return QueryAnswer("ZTQM-1.05");
    case READ_CPU_ID: {
      std::string id(4, '\0');
      // The CPU id goes out as four bytes, lowest first.
      for (int i = 0; i < 4; ++i) id[i] = static_cast<char>(flashfacts::kCpu256x512 >> (8 * i));
      return QueryAnswer(id);
    }
    default:
      return std::nullopt;
  }
}

// The acknowledgement echoes the request's sector and address, carries the status in the code
// field and has no payload.
std::vector<uint8_t> ScriptedChannel::Ack(const std::vector<uint8_t>& request, uint16_t status) {
  const Packet p = Packet::Decode(request.data(), request.size());
  return BuildPacket(status, p.Sector, p.Address);
}

std::vector<uint8_t> ScriptedChannel::QueryAnswer(const std::string& payload) {
  return BuildPacket(STATUS_OK, kNoSector, 0, reinterpret_cast<const uint8_t*>(payload.data()),
                     payload.size());
}

std::vector<std::string> ScriptedChannel::Sent() const {
  std::vector<std::string> sent;
  for (const std::vector<uint8_t>& r : requests_) {
    const Packet p = Packet::Decode(r.data(), r.size());
    // A request that does not decode as a packet is kept as its raw text.
    if (p.HeaderLength != kPacketHeaderBytes) {
      sent.emplace_back(r.begin(), r.end());
      continue;
    }
    sent.push_back(enginecases::SentText({false, {}, p.Code, p.Sector, p.Address}));
  }
  return sent;
}

void ScriptedChannel::Play(const enginecases::Tracker& tracker) {
  OpenFails = tracker.OpenFails;
  LostAttempts = tracker.LostRequests;
  // Without a CPU id, or with one LayoutOf does not know, flash_ stays empty and no erase or write
  // lands in it.
  const flashfacts::Layout* layout = tracker.CpuId ? flashfacts::LayoutOf(*tracker.CpuId) : nullptr;
  flash_.assign(layout != nullptr ? layout->End() : 0, tracker.FlashFill);
  Script = [this, tracker, layout](const std::vector<uint8_t>& r,
                                   size_t) -> std::optional<std::vector<uint8_t>> {
    const Packet p = Packet::Decode(r.data(), r.size());
    enginecases::Request request;
    request.IsText = r.size() < kPacketHeaderBytes || p.HeaderLength != kPacketHeaderBytes;
    if (request.IsText) {
      request.Text.assign(r.begin(), r.end());
    } else {
      request.Code = p.Code;
      request.Sector = p.Sector;
      request.Address = p.Address;
      // This exception passes through Complete and WritePiece out to the engine's write call.
      if (tracker.ThrowOnCode == p.Code) throw std::runtime_error("no memory");
    }
    // The tracker's own answer comes first: nullopt falls through to the handling below, and an
    // empty vector keeps the device silent.
    if (tracker.Answer) {
      if (std::optional<std::vector<uint8_t>> instead = tracker.Answer(request)) {
        if (instead->empty()) return std::nullopt;
        return instead;
      }
    }
    if (request.IsText) {
      // Only the application answers text.
      if (tracker.BootMode) return std::nullopt;
      const std::optional<std::string>& text =
          request.Text == kAppReadVersionCommand ? tracker.Firmware : tracker.RestartAnswer;
      if (!text || text->empty()) return std::nullopt;
      return std::vector<uint8_t>(text->begin(), text->end());
    }
    if (!tracker.BootMode) return std::nullopt;  // the application ignores packets
    auto status = [](const std::map<uint16_t, uint16_t>& statuses, uint16_t sector) {
      const auto it = statuses.find(sector);
      return it == statuses.end() ? uint16_t{STATUS_OK} : it->second;
    };
    auto query = [](const std::optional<std::string>& text) -> std::optional<std::vector<uint8_t>> {
      if (!text) return std::nullopt;
      return QueryAnswer(*text);
    };
    switch (p.Code) {
      case ERASE_SECTOR:
      case ERASE_SECTOR_2: {
        const uint16_t erased = status(tracker.EraseStatus, p.Sector);
        // A successful erase at an address inside flash sets the bytes to 0xFF from that address
        // to the end of its sector.
        if (erased == STATUS_OK && layout != nullptr && p.Address < flash_.size()) {
          std::fill(flash_.begin() + p.Address, flash_.begin() + layout->SectorEndOf(p.Address),
                    uint8_t{0xFF});
        }
        return Ack(r, erased);
      }
      case WRITE_PART:
      case WRITE_PART_2: {
        const uint16_t written = status(tracker.WriteStatus, p.Sector);
        const size_t end = std::min<size_t>(r.size(), p.Length);
        // The payload lies between the header and Length, bounded by the bytes received. A
        // 526-byte write with Length 526 gives 512 bytes, and a request cut at 10 bytes gives
        // none.
        const size_t bytes = end - std::min<size_t>(end, kPacketHeaderBytes);
        if (written == STATUS_OK && bytes > 0 && p.Address + bytes <= flash_.size()) {
          std::copy(r.begin() + kPacketHeaderBytes, r.begin() + static_cast<std::ptrdiff_t>(end),
                    flash_.begin() + p.Address);
        }
        return Ack(r, written);
      }
      case READ_FW_VERSION:
        return query(tracker.Firmware);
      case READ_BOOT_VERSION:
        return query(tracker.Bootloader);
      case READ_CPU_ID: {
        if (!tracker.CpuId) return std::nullopt;
        std::string id(4, '\0');
        for (int i = 0; i < 4; ++i) id[i] = static_cast<char>(*tracker.CpuId >> (8 * i));
        return QueryAnswer(id);
      }
      // Any other packet code is acknowledged as OK.
      default:
        return Ack(r, STATUS_OK);
    }
  };
}

DevEntry ScriptedDevice(const ScriptedChannel& channel, const std::string& serialText) {
  return DevEntry({serialText, 1}, channel);
}

DevEntry ScriptedCasePlayer::Connect(const enginecases::Tracker& t, const std::string& serial) {
  // Each call replaces the previous channel with a fresh one and plays the tracker on it.
  channel_ = std::make_unique<ScriptedChannel>();
  channel_->Play(t);
  return ScriptedDevice(*channel_, serial);
}
