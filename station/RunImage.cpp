#include "RunImage.h"

#include <exception>

void RunImage::UseBuiltin() {
  file_ = nullptr;
  fixed_ = false;
}

void RunImage::UseFile(std::function<FileName()> named) {
  file_ = std::move(named);
  fixed_ = false;
}

bool RunImage::Fix(std::string& error) {
  fixed_ = true;
  return Read(error);
}

bool RunImage::Read(std::string& error) {
  if (!file_) return source_.LoadBuiltin(error);
  const FileName name = file_();
  return source_.LoadFile(name.Path, name.Shown, error);
}

bool RunImage::Load(FirmwareBlockList& blocks, FirmwareVersion& version,
                    std::vector<EventLine>& lines) {
  ClearBlocks(blocks);
  bool parsed = false;
  try {
    std::string error;  // the load's lines say it
    if (!fixed_ && !Read(error)) {
      lines.insert(lines.end(), source_.LoadLines().begin(), source_.LoadLines().end());
      return false;
    }
    // Bytes that passed their checks parse, short of memory; a fixed image that failed them
    // holds none.
    parsed = source_.Parse(blocks, version);
  } catch (const std::exception&) {
    parsed = false;  // never out of a run's start
  }
  if (!parsed) {
    ClearBlocks(blocks);
    lines.push_back(ImageLoadFailedLine());
    return false;
  }
  lines.insert(lines.end(), source_.LoadLines().begin(), source_.LoadLines().end());
  return true;
}
