// SHA-256 (FIPS 180-4) of a file's bytes, for `ztimage info`: the same hash ztflash puts in its
// report's image_sha256 column, so that a line can pin the image it was given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
 public:
  Sha256();
  void Add(const uint8_t* bytes, size_t count);
  // The digest as 64 lower-case hex digits. Ends the hash: call once.
  std::string HexDigest();

 private:
  void Compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> block_{};
  size_t blockUsed_ = 0;
  uint64_t totalBytes_ = 0;
};
