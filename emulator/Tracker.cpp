/*
 * Emulates one tracker behind a USB link: bytes the host writes arrive in Feed, which gathers them
 * into a pending request, recognizes a text command for the application or a length-prefixed
 * packet for the bootloader, and drops anything else. Text goes to HandleText, packets to
 * HandlePacket and then Execute, which erases and writes a flash image laid out by the device's
 * sector map and can mirror it into a file. Replies go into the caller's answer queue; delayed
 * pieces, disconnects, holds and request records go into the FeedResult. The tracker edits the
 * DeviceConfig it references, and ConfigChanged must follow any outside edit.
 */
#include "emulator/Tracker.h"

#include <cstdio>
#include <cstring>

#include "emulator/TrackerWire.h"

namespace ztemu {

namespace {

// Bootloader commands.
enum Command : uint16_t {
  kEraseSector = 1,
  kWritePart = 2,
  kReadFwVersion = 4,
  kReadBootVersion = 5,
  kEraseSector2 = 6,
  kWritePart2 = 7,
  kReadCpuId = 10,
  kFinishOk = 11,
  kFinishFail = 12,
  kStartApp = 13,
};

// One write payload and the unit the written_ flags track; a write request is a header plus
// exactly one part.
constexpr size_t kPartBytes = 512;
constexpr size_t kWriteRequestBytes = wire::kHeaderBytes + kPartBytes;
// No request is longer than a write, so a longer Length is garbage.
constexpr size_t kLongestRequestBytes = kWriteRequestBytes;

// The application's text commands, sent without a closing zero.
const std::string kReadVersionText = "FL_READ_VERSION$";
const std::string kStartBootText = "START_BOOT_LOADER";
const std::string kRestartAccepted = "STARTED";

bool IsErase(uint16_t code) {
  return code == kEraseSector || code == kEraseSector2;
}
bool IsWrite(uint16_t code) {
  return code == kWritePart || code == kWritePart2;
}

// True while the bytes so far could still grow into the text: they are no longer than it and match
// its start.
bool StartsWith(const std::vector<uint8_t>& bytes, const std::string& text) {
  return bytes.size() <= text.size() && std::memcmp(bytes.data(), text.data(), bytes.size()) == 0;
}

std::vector<uint8_t> TextBytes(const std::string& s) {
  return {s.begin(), s.end()};
}

}  // namespace

// The flash and map must exist before StartSession, which sizes its flags from them.
Tracker::Tracker(DeviceConfig& config) : config_(config) {
  NewFlash();
  StartSession();
}

// Flash spans address 0 up to the map's end, filled with FlashFill and then overlaid by the flash
// file when one is named; a fresh image counts as untouched, so a later change of FlashFill can
// still rebuild it.
void Tracker::NewFlash() {
  map_ = &MapForDevice(config_.CpuId, config_.Bootloader);
  flash_.assign(map_->End(), config_.FlashFill);
  file_.reset();
  if (!config_.FlashFile.empty()) {
    file_ = std::make_unique<FlashFile>(config_.FlashFile);
    file_->Load(flash_);
  }
  flashTouched_ = false;
  erased_.assign(map_->Sectors.size(), false);
  written_.assign(flash_.size() / kPartBytes, false);
}

// Each session begins with no sector erased and no part written, so writes need a fresh erase per
// session; a restart accepted under AfterRestart Stay or Reenumerate puts the device into
// bootloader mode here.
void Tracker::StartSession() {
  erased_.assign(map_->Sectors.size(), false);
  written_.assign(flash_.size() / kPartBytes, false);
  pending_.clear();
  if (bootAtNextSession_) {
    config_.BootMode = true;
    bootAtNextSession_ = false;
  }
}

// A discard is counted only when bytes were actually pending.
void Tracker::DropPartialRequest() {
  if (!pending_.empty()) ++discards_;
  pending_.clear();
}

// Takes the config as it was before an edit and brings derived state in line: the flash is rebuilt
// when the sector map changes, or when the fill changed and nothing has been erased or written
// yet; each fault counter restarts when its own setting changes, so a test can arm a fault again.
void Tracker::ConfigChanged(const DeviceConfig& before) {
  if (&MapForDevice(config_.CpuId, config_.Bootloader) != map_ ||
      (!flashTouched_ && before.FlashFill != config_.FlashFill)) {
    NewFlash();
  }
  // A new flash file is opened for saving but not loaded into the current image.
  if (before.FlashFile != config_.FlashFile) {
    file_.reset();
    if (!config_.FlashFile.empty()) file_ = std::make_unique<FlashFile>(config_.FlashFile);
  }
  if (before.DropAcks != config_.DropAcks) acksDropped_ = 0;
  if (before.DisconnectAfterParts != config_.DisconnectAfterParts) {
    partsAcked_ = 0;
    disconnectFired_ = false;
  }
  if (before.HoldPart != config_.HoldPart) {
    partsTaken_ = 0;
    holdFired_ = false;
  }
}

// Bytes matching the start of a text command stay text even if they could also begin a packet.
// Otherwise the first two bytes, a little-endian total length, must lie between the header size
// and the longest request, and bytes two and three must equal the header size; a length below the
// header size marks the prefix as garbage at its second byte.
Tracker::Prefix Tracker::Classify() const {
  if (StartsWith(pending_, kReadVersionText) || StartsWith(pending_, kStartBootText)) {
    return Prefix::Text;
  }
  if (pending_.size() >= 2) {
    const uint16_t length = wire::Le16(pending_.data());
    if (length < wire::kHeaderBytes || length > kLongestRequestBytes) return Prefix::Garbage;
  }
  if (pending_.size() >= 4 && wire::Le16(pending_.data() + 2) != wire::kHeaderBytes) {
    return Prefix::Garbage;
  }
  return Prefix::Packet;
}

// Complete only when the pending bytes equal a whole command; a mere prefix waits for more bytes.
bool Tracker::TextComplete(std::string& command) const {
  for (const std::string* text : {&kReadVersionText, &kStartBootText}) {
    if (pending_.size() == text->size() &&
        std::memcmp(pending_.data(), text->data(), text->size()) == 0) {
      command = *text;
      return true;
    }
  }
  return false;
}

// Bytes are taken one at a time, so a request may span several pieces and one piece may carry
// several requests.
void Tracker::Feed(const uint8_t* data, size_t length, uint64_t nowUs, std::deque<uint8_t>& answers,
                   FeedResult& result) {
  if (length == 0) return;
  // Example: a PartialRequestGapMs of 50 allows 50000 µs between pieces; a longer pause discards
  // an unfinished request before the new bytes are appended.
  const uint64_t gapUs = uint64_t{config_.PartialRequestGapMs} * 1000;
  if (!pending_.empty() && nowUs - lastByteUs_ > gapUs) DropPartialRequest();
  lastByteUs_ = nowUs;
  for (size_t i = 0; i < length; ++i) {
    pending_.push_back(data[i]);
    std::string command;
    switch (Classify()) {
      case Prefix::Garbage:
        // The rest of this piece belongs to the same garbage; the next piece starts afresh.
        DropPartialRequest();
        return;
      case Prefix::Text:
        if (TextComplete(command)) {
          pending_.clear();
          HandleText(command, nowUs, answers, result);
        }
        break;
      case Prefix::Packet:
        // A packet is complete when its byte count reaches the length in its first two bytes;
        // pending_ is cleared only after HandlePacket, which copies from it.
        if (pending_.size() >= 2 && pending_.size() == wire::Le16(pending_.data())) {
          HandlePacket(nowUs, answers, result);
          pending_.clear();
        }
        break;
    }
    // A disconnect ends the feed: bytes after the triggering request are not processed.
    if (result.DisconnectNow) return;
  }
}

// Every text command is recorded, answered or not, and a hook's answer replaces the emulated one.
void Tracker::HandleText(const std::string& command, uint64_t nowUs, std::deque<uint8_t>& answers,
                         FeedResult& result) {
  RequestRecord rec;
  rec.IsText = true;
  rec.Text = command;
  rec.TimeUs = nowUs;
  std::optional<std::vector<uint8_t>> answer;
  if (hook_) answer = hook_(rec);
  if (answer) {
    rec.Hooked = true;
  } else if (!config_.BootMode) {
    // A bootloader takes the text for garbage; only the application answers it.
    const std::optional<std::string>& text =
        command == kReadVersionText ? config_.Firmware : config_.RestartAnswer;
    if (text) answer = TextBytes(*text);
    // A restart counts as accepted only when the configured restart answer begins with STARTED;
    // the reply itself is sent either way.
    if (command == kStartBootText && text && text->rfind(kRestartAccepted, 0) == 0) {
      AcceptRestart(result);
    }
  }
  if (answer && !answer->empty()) {
    const size_t whole = answer->size();
    // Only emulated answers are split. Example: a 12-byte answer with AnswerSplitAt 5 queues 5
    // bytes now and 7 bytes due AnswerSplitMs later; a split point at or past the end sends
    // everything at once.
    const size_t first =
        rec.Hooked ? whole : std::min<size_t>(config_.AnswerSplitAt.value_or(whole), whole);
    answers.insert(answers.end(), answer->begin(), answer->begin() + first);
    if (first < whole) {
      result.Later.emplace_back(nowUs + uint64_t{config_.AnswerSplitMs} * 1000,
                                std::vector<uint8_t>(answer->begin() + first, answer->end()));
    }
    rec.Answered = true;
  }
  result.Requests.push_back(rec);
}

// Stay and Reenumerate defer bootloader mode to the next StartSession; Boot switches at once.
void Tracker::AcceptRestart(FeedResult& result) {
  switch (config_.AfterRestart) {
    case AfterRestart::Stay:
      bootAtNextSession_ = true;
      break;
    case AfterRestart::Boot:
      // The processor restarts behind a USB chip that stays attached: the next request already
      // meets the bootloader, which knows nothing of earlier erases.
      config_.BootMode = true;
      erased_.assign(map_->Sectors.size(), false);
      written_.assign(flash_.size() / kPartBytes, false);
      break;
    case AfterRestart::Reenumerate:
      bootAtNextSession_ = true;
      result.Reenumerate = true;
      break;
  }
}

void Tracker::HandlePacket(uint64_t nowUs, std::deque<uint8_t>& answers, FeedResult& result) {
  // A copy: a hook may unplug the device, which drops the pending bytes. Kept in a member, whose
  // room serves every request.
  packet_.assign(pending_.begin(), pending_.end());
  const std::vector<uint8_t>& packet = packet_;
  const wire::Header h = wire::ReadHeader(packet.data());
  RequestRecord rec;
  rec.Code = h.Code;
  rec.Sector = h.Sector;
  rec.Address = h.Address;
  rec.Length = h.Length;
  rec.ChecksumOk = wire::ChecksumValid(packet.data(), packet.size());
  rec.TimeUs = nowUs;

  std::optional<std::vector<uint8_t>> answer;
  if (hook_) answer = hook_(rec);
  if (answer) {
    rec.Hooked = true;
  } else if (config_.BootMode) {
    // The application does not speak the bootloader's packets.
    answer = Execute(packet.data(), rec, result);
  }
  if (answer && !answer->empty()) {
    // The status is read from bytes four and five of an emulated answer, little-endian; a hooked
    // answer leaves it unset.
    if (answer->size() >= 6 && !rec.Hooked) rec.AnswerStatus = wire::Le16(answer->data() + 4);
    answers.insert(answers.end(), answer->begin(), answer->end());
    rec.Answered = true;
  }
  // Every packet is recorded, including those left unanswered while the application runs.
  result.Requests.push_back(rec);
}

// Runs one bootloader request and returns its answer; an empty answer means the device stays
// silent.
std::vector<uint8_t> Tracker::Execute(const uint8_t* packet, RequestRecord& rec,
                                      FeedResult& result) {
  const bool ackCommand = IsErase(rec.Code) || IsWrite(rec.Code);
  // Reached when the acknowledged count already meets the limit before this write, so with
  // DisconnectAfterParts 0 the device drops off at the first write instead of answering it.
  if (IsWrite(rec.Code) && config_.DisconnectAfterParts && !disconnectFired_ &&
      partsAcked_ >= *config_.DisconnectAfterParts) {
    disconnectFired_ = true;
    result.DisconnectNow = true;
    return {};
  }

  std::vector<uint8_t> answer;
  // A bad checksum is a breach whatever the command.
  if (!rec.ChecksumOk) {
    answer = Breach(rec);
  } else if (IsErase(rec.Code)) {
    answer = Erase(rec);
  } else if (IsWrite(rec.Code)) {
    answer = Write(packet + wire::kHeaderBytes, rec);
  } else if (rec.Length != wire::kHeaderBytes) {
    // Every other command is a bare header.
    answer = Breach(rec);
  } else {
    switch (rec.Code) {
      case kReadFwVersion:
        answer = Query(rec, config_.Firmware);
        break;
      case kReadBootVersion:
        answer = Query(rec, config_.Bootloader);
        break;
      case kReadCpuId:
        if (config_.CpuId) {
          const uint32_t id = *config_.CpuId;
          // The processor id goes out little-endian; without a configured id the request gets no
          // answer.
          const uint8_t payload[4] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                                      static_cast<uint8_t>(id >> 16),
                                      static_cast<uint8_t>(id >> 24)};
          answer = wire::MakeAnswer(kStatusOk, rec.Sector, rec.Address, payload, sizeof payload);
        }
        break;
      case kFinishOk:
      case kFinishFail:
        answer = wire::MakeAnswer(kStatusOk, rec.Sector, rec.Address);
        // Both finish commands dump the flash image when a dump path is set.
        DumpFlash();
        break;
      case kStartApp:
        answer = wire::MakeAnswer(kStatusOk, rec.Sector, rec.Address);
        // The bootloader jumps into the application, which speaks only text from now on.
        config_.BootMode = false;
        break;
      default:
        answer = Breach(rec);
        break;
    }
  }

  // Counts every write request taken, breaches included, until the hold fires; with HoldPart 3 the
  // third write sets Hold, once.
  if (IsWrite(rec.Code) && config_.HoldPart && !holdFired_ && ++partsTaken_ == *config_.HoldPart) {
    holdFired_ = true;
    result.Hold = true;
  }
  if (ackCommand) {
    // The first DropAcks erase or write answers are withheld whatever their status, even though
    // the command has already taken effect, so a retry meets a part already written.
    if (acksDropped_ < config_.DropAcks) {
      ++acksDropped_;
      return {};
    }
    if (IsWrite(rec.Code)) {
      ++partsAcked_;
      // Example: with DisconnectAfterParts 2, the second acknowledged write sets
      // DisconnectWhenDrained, letting that acknowledgement reach the host first.
      if (config_.DisconnectAfterParts && !disconnectFired_ &&
          partsAcked_ == *config_.DisconnectAfterParts) {
        disconnectFired_ = true;
        result.DisconnectWhenDrained = true;
      }
    }
  }
  return answer;
}

std::vector<uint8_t> Tracker::Query(const RequestRecord& rec,
                                    const std::optional<std::string>& text) {
  if (!text) return {};
  return wire::MakeAnswer(kStatusOk, rec.Sector, rec.Address,
                          reinterpret_cast<const uint8_t*>(text->data()), text->size());
}

std::vector<uint8_t> Tracker::Breach(const RequestRecord& rec) {
  ++breaches_;
  return wire::MakeAnswer(kStatusBreach, rec.Sector, rec.Address);
}

// Sector numbers index the map directly; anything past its end gives -1.
int Tracker::SectorIndexAt(uint16_t sector) const {
  return sector < map_->Sectors.size() ? sector : -1;
}

std::vector<uint8_t> Tracker::Erase(const RequestRecord& rec) {
  const int i = SectorIndexAt(rec.Sector);
  // An erase must name an existing sector by its exact start address and carry no payload.
  if (rec.Length != wire::kHeaderBytes || i < 0 || map_->Sectors[i].Start != rec.Address) {
    return Breach(rec);
  }
  // Example: an erase_status of {"2": 5} answers 5 for sector 2 and the default for every other
  // sector.
  const int status = config_.EraseStatus.For(i);
  // Any other status means the device refused: the sector keeps what it held.
  if (status == kStatusOk) {
    const FlashSector& s = map_->Sectors[i];
    std::memset(flash_.data() + s.Start, 0xFF, s.Size);
    flashTouched_ = true;
    Persist(s.Start, s.Size, true);
    erased_[i] = true;
    // Erasing clears the written flag of each part in the sector, so it can be written afresh.
    for (uint32_t a = s.Start; a < s.Start + s.Size; a += kPartBytes)
      written_[a / kPartBytes] = false;
  }
  return wire::MakeAnswer(static_cast<uint16_t>(status), rec.Sector, rec.Address);
}

std::vector<uint8_t> Tracker::Write(const uint8_t* payload, const RequestRecord& rec) {
  const int i = SectorIndexAt(rec.Sector);
  // A write needs a full part, an existing sector and an address on a 512-byte boundary.
  if (rec.Length != kWriteRequestBytes || i < 0 || rec.Address % kPartBytes != 0) {
    return Breach(rec);
  }
  const FlashSector& s = map_->Sectors[i];
  // The part must lie wholly inside the named sector. Example: a sector at 0x4000 of 0x4000 bytes
  // takes 0x7E00, since 0x7E00 - 0x4000 + 512 = 0x4000, but refuses 0x8000.
  if (rec.Address < s.Start || rec.Address - s.Start + kPartBytes > s.Size) return Breach(rec);

  const int status = config_.WriteStatus.For(i);
  // A refusal is answered before the erase check, so it is reported even for a sector not erased.
  if (status != kStatusOk)
    return wire::MakeAnswer(static_cast<uint16_t>(status), rec.Sector, rec.Address);

  uint8_t* part = flash_.data() + rec.Address;
  const size_t partIndex = rec.Address / kPartBytes;
  // Writing into a sector not erased this session is a breach.
  if (!erased_[i]) return Breach(rec);
  if (written_[partIndex]) {
    // A retry after a lost acknowledgement writes the same bytes again, which flash tolerates.
    if (std::memcmp(part, payload, kPartBytes) != 0) return Breach(rec);
  } else {
    std::memcpy(part, payload, kPartBytes);
    written_[partIndex] = true;
    flashTouched_ = true;
    ++partsWritten_;
    Persist(rec.Address, kPartBytes, false);
  }
  return wire::MakeAnswer(kStatusOk, rec.Sector, rec.Address);
}

void Tracker::Persist(size_t offset, size_t length, bool wholeSector) {
  if (!file_) return;
  // Before the acknowledgement is queued: what the host has seen acknowledged is in the file.
  const bool ok = wholeSector ? file_->SaveWhole(flash_) : file_->SaveRange(flash_, offset, length);
  // Only the first save failure is reported; later failures stay silent while the image in memory
  // goes on changing.
  if (!ok && !fileFailed_) {
    fileFailed_ = true;
    std::fprintf(stderr, "ztemu: cannot write flash file %s\n", file_->Path().c_str());
  }
}

// Overwrites the dump file with the whole image; every failure is reported.
void Tracker::DumpFlash() const {
  if (config_.FlashDump.empty()) return;
  std::FILE* f = std::fopen(config_.FlashDump.c_str(), "wb");
  bool ok = f && std::fwrite(flash_.data(), 1, flash_.size(), f) == flash_.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "ztemu: cannot write flash dump %s\n", config_.FlashDump.c_str());
}

}  // namespace ztemu
