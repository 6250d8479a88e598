// The pieces of a checkpoint: the digest of a stream of bytes, and the
// checkpoint's image on disk, written and read back. For the keeper, the
// continuing and their tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace checkpoint {

// A 64-bit digest of a stream of bytes, fed in pieces of any size: four
// lanes that each take every fourth 8-byte word (a multiply, a rotation
// and a multiply by odd constants, so a change of any bit spreads through
// its lane), then folded with the stream's length. Records of 64 data
// bytes feed whole 32-byte blocks, so a run's records never wait in
// `pending`. Not a protection against anyone who wants to forge a file,
// only against files that are not the ones the checkpoint was made for.
class Digest {
 public:
  void Absorb(const void* bytes, std::size_t count);
  std::uint64_t Value() const;

 private:
  static constexpr std::size_t kBlock = 32;
  void Block(const std::uint8_t* block);
  // The lanes start apart, so that equal words in two lanes leave them apart.
  std::uint64_t lanes_[4] = {0x9E3779B97F4A7C15u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u, 0u};
  std::uint8_t pending_[kBlock] = {};
  std::size_t pending_count_ = 0;
  std::uint64_t length_ = 0;
};

// Everything a checkpoint says.
struct Contents {
  std::uint64_t parameter_file = 0;  // digest of PLAVEN.INP's bytes
  std::uint64_t step_file = 0;       // digest of ZIRKO.DAT's bytes
  std::uint32_t record_length = 0;   // the maximum record length of the command tail
  std::uint64_t records = 0;         // whole records at the start of PLAVEN.BIN
  std::uint64_t records_digest = 0;  // digest of those records' data bytes
  std::uint32_t minr = 0;            // the bits of MINR, MAXR and R after them
  std::uint32_t maxr = 0;
  std::uint32_t r = 0;
};

// The image: text lines of fixed width, each a name and a value, the last
// one the digest of every byte before it, so that a torn or edited file is
// found out:
//   plaven checkpoint 1
//   PLAVEN.INP <16 hex digits>
//   ZIRKO.DAT <16 hex digits>
//   record length <10 decimal digits>
//   records <20 decimal digits>
//   records digest <16 hex digits>
//   MINR <8 hex digits>       (the 32-bit real's bits, as stored)
//   MAXR <8 hex digits>
//   R <8 hex digits>
//   check <16 hex digits>
constexpr std::size_t kImageSize = 20 + 28 + 27 + 25 + 29 + 32 + 14 + 14 + 11 + 23;  // the lines

// Writes the image of `contents` into `image`. Allocates nothing.
void WriteImage(const Contents& contents, char image[kImageSize]);

// The contents of an image, or nothing when it is not one (any other
// size, layout or check).
std::optional<Contents> ReadImage(std::string_view image);

}  // namespace checkpoint
