// The checkpoint's image and digest: every bit of every field comes back,
// any changed byte is found out, and the digest depends on the bytes only,
// not on the pieces they come in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "checkpoint/image.h"

namespace {

using checkpoint::Contents;
using checkpoint::Digest;
using checkpoint::kImageSize;

std::string Image(const Contents& c) {
  char image[kImageSize];
  checkpoint::WriteImage(c, image);
  return std::string(image, kImageSize);
}

bool Same(const Contents& a, const Contents& b) {
  return a.parameter_file == b.parameter_file && a.step_file == b.step_file &&
         a.record_length == b.record_length && a.records == b.records &&
         a.records_digest == b.records_digest && a.minr == b.minr && a.maxr == b.maxr && a.r == b.r;
}

TEST(CheckpointImage, EveryBitOfEveryFieldComesBack) {
  const Contents cases[] = {
      {},
      // The summary's bits as stored: -0.0, +infinity, not-a-numbers with
      // payloads and sign, the smallest subnormal.
      {1, 2, 1024, 16384, 3, 0x80000000u, 0x7F800000u, 0x00000001u},
      {0x8000000000000000u, 0x7FFFFFFFFFFFFFFFu, 214748364, 1, 0, 0x7FC00001u, 0xFFFFFFFFu,
       0xFF800000u},
      {~0ull, ~0ull, 0xFFFFFFFFu, ~0ull, ~0ull, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Contents& c : cases) {
    const std::string image = Image(c);
    const std::optional<Contents> back = checkpoint::ReadImage(image);
    ASSERT_TRUE(back.has_value()) << image;
    EXPECT_TRUE(Same(*back, c)) << image;
  }
}

TEST(CheckpointImage, AnyChangedByteIsFoundOut) {
  const Contents c{0x0123456789ABCDEFu, 0xFEDCBA9876543210u, 1024,       12345, 42,
                   0x80000000u,         0x40800000u,         0x3F000000u};
  const std::string image = Image(c);
  for (std::size_t at = 0; at < image.size(); ++at) {
    for (unsigned char flip : {0x01, 0x02, 0x10, 0x80}) {
      std::string changed = image;
      changed[at] = static_cast<char>(changed[at] ^ flip);
      EXPECT_FALSE(checkpoint::ReadImage(changed).has_value()) << "byte " << at;
    }
  }
  EXPECT_FALSE(checkpoint::ReadImage(image.substr(0, kImageSize - 1)).has_value());
  EXPECT_FALSE(checkpoint::ReadImage(image + "\n").has_value());
  EXPECT_FALSE(checkpoint::ReadImage("").has_value());
}

std::uint64_t DigestInPieces(const std::vector<std::uint8_t>& bytes, std::size_t piece) {
  Digest d;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    d.Absorb(bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  return d.Value();
}

TEST(CheckpointDigest, DependsOnTheBytesNotOnThePieces) {
  std::vector<std::uint8_t> bytes(1000);
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 37 + 11);
  const std::uint64_t whole = DigestInPieces(bytes, bytes.size());
  for (std::size_t piece : {1u, 3u, 31u, 32u, 33u, 64u, 999u}) {
    EXPECT_EQ(DigestInPieces(bytes, piece), whole) << piece;
  }
}

TEST(CheckpointDigest, TellsApartStreamsThatDifferInOneWay) {
  std::vector<std::uint8_t> base(256);
  for (std::size_t k = 0; k < base.size(); ++k) base[k] = static_cast<std::uint8_t>(k);
  const std::uint64_t value = DigestInPieces(base, 64);
  std::vector<std::vector<std::uint8_t>> others;
  for (std::size_t at : {0u, 7u, 8u, 100u, 255u}) {
    others.push_back(base);
    others.back()[at] ^= 0x01;  // one bit
  }
  others.push_back(base);
  others.back().push_back(0);  // a zero more at the end
  others.push_back(base);
  others.back().pop_back();  // a byte less
  others.push_back(base);    // two words of different lanes swapped
  std::swap_ranges(others.back().begin(), others.back().begin() + 8, others.back().begin() + 8);
  for (const auto& other : others) EXPECT_NE(DigestInPieces(other, 64), value);
  EXPECT_NE(Digest().Value(), DigestInPieces({0}, 1));  // nothing, and one zero byte
}

}  // namespace
