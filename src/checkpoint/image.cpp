// The digest and the checkpoint's image.
#include "checkpoint/image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace checkpoint {
namespace {

// Odd constants with well-spread bits (the first is 2^64 divided by the
// golden ratio, rounded to odd): multiplying by them carries every bit of a
// word into the higher ones, the rotation brings those back down.
constexpr std::uint64_t kSpread1 = 0x9E3779B97F4A7C15u;
constexpr std::uint64_t kSpread2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t kSpread3 = 0x165667B19E3779F9u;

std::uint64_t Load64(const std::uint8_t* at) {
  std::uint64_t word = 0;
  for (int k = 7; k >= 0; --k) word = (word << 8) | at[k];  // little-endian, any host
  return word;
}

// For a fixed lane every step can be undone (odd multiplier, addition, rotation), so two different
// words never leave the same lane.
std::uint64_t Round(std::uint64_t lane, std::uint64_t word) {
  return std::rotl(lane + word * kSpread2, 31) * kSpread1;
}

// Every bit of the folded lanes reaches every bit of the value.
std::uint64_t Finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  h ^= h >> 33;
  return h;
}

}  // namespace

// Takes 32 bytes, the k-th eight of them into lane k alone; the lanes first meet in Value.
void Digest::Block(const std::uint8_t* block) {
  for (int k = 0; k < 4; ++k) lanes_[k] = Round(lanes_[k], Load64(block + 8 * k));
}

// The digest depends on the bytes and their order, not on how calls split them: a partial block
// waits in pending_ until later bytes fill it, and fewer than kBlock bytes are pending after each
// call.
void Digest::Absorb(const void* bytes, std::size_t count) {
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  length_ += count;
  if (pending_count_ > 0) {
    const std::size_t take = std::min(count, kBlock - pending_count_);
    std::memcpy(pending_ + pending_count_, at, take);
    pending_count_ += take;
    at += take;
    count -= take;
    // The input ran out before the block was full, so there is nothing left to hash or copy.
    if (pending_count_ < kBlock) return;
    Block(pending_);
    pending_count_ = 0;
  }
  for (; count >= kBlock; at += kBlock, count -= kBlock) Block(at);
  std::memcpy(pending_, at, count);
  pending_count_ = count;
}

std::uint64_t Digest::Value() const {
  // Padding and the last block work on a copy, so the running state stays as it was and more bytes
  // can be absorbed afterwards.
  Digest last = *this;
  if (last.pending_count_ > 0) {
    std::memset(last.pending_ + last.pending_count_, 0, kBlock - last.pending_count_);
    last.Block(last.pending_);
  }
  // Each lane is rotated by a different amount, so the sum also depends on which lane holds which
  // value.
  std::uint64_t h = std::rotl(last.lanes_[0], 1) + std::rotl(last.lanes_[1], 7) +
                    std::rotl(last.lanes_[2], 12) + std::rotl(last.lanes_[3], 18);
  // The length tells apart streams that differ only in zeros at the end.
  h = Round(h ^ length_ * kSpread3, length_);
  return Finish(h);
}

namespace {

// The image's lines: a fixed name, then a value of fixed width.
enum class Radix { Hex, Decimal };
struct Field {
  const char* name;
  int digits;
  Radix radix;
};
constexpr char kTitle[] = "plaven checkpoint 1\n";
// The order here is the order of the lines, and both Values and the indexes in ReadImage rely on
// it. The decimal widths fit the largest values: 10 digits for 32 bits (4294967295), 20 for 64
// bits.
constexpr Field kFields[] = {{"PLAVEN.INP ", 16, Radix::Hex},
                             {"ZIRKO.DAT ", 16, Radix::Hex},
                             {"record length ", 10, Radix::Decimal},
                             {"records ", 20, Radix::Decimal},
                             {"records digest ", 16, Radix::Hex},
                             {"MINR ", 8, Radix::Hex},
                             {"MAXR ", 8, Radix::Hex},
                             {"R ", 8, Radix::Hex}};
constexpr Field kCheck = {"check ", 16, Radix::Hex};
constexpr int kFieldCount = sizeof kFields / sizeof kFields[0];

// Name, digits and the newline: "MINR " takes 5 + 8 + 1 = 14 bytes.
constexpr std::size_t LineSize(const Field& f) {
  return std::char_traits<char>::length(f.name) + static_cast<std::size_t>(f.digits) + 1;
}
constexpr std::size_t ImageSize() {
  // The title counts without its terminating null: 20 bytes, with 180 for the fields and 23 for
  // the check line, 223 in all.
  std::size_t size = sizeof kTitle - 1 + LineSize(kCheck);
  for (const Field& f : kFields) size += LineSize(f);
  return size;
}
static_assert(ImageSize() == kImageSize);

void Values(const Contents& c, std::uint64_t values[kFieldCount]) {
  const std::uint64_t all[kFieldCount] = {c.parameter_file, c.step_file, c.record_length, c.records,
                                          c.records_digest, c.minr,      c.maxr,          c.r};
  std::memcpy(values, all, sizeof all);
}

// Fills the digits from the right and pads with zeros, so 255 in 8 hex digits becomes 000000ff.
// Returns the place after the newline, where the next line starts.
char* PutLine(char* out, const Field& f, std::uint64_t value) {
  const std::size_t name = std::strlen(f.name);
  std::memcpy(out, f.name, name);
  out += name;
  const unsigned base = f.radix == Radix::Hex ? 16 : 10;
  for (int k = f.digits - 1; k >= 0; --k) {
    out[k] = "0123456789abcdef"[value % base];
    value /= base;
  }
  out += f.digits;
  *out++ = '\n';
  return out;
}

// The value of a line that matches `f` exactly, or nothing.
std::optional<std::uint64_t> GetLine(std::string_view& in, const Field& f) {
  const std::size_t name = std::strlen(f.name);
  // The size is tested first, which keeps the later indexing within `in`.
  if (in.size() < LineSize(f) || in.substr(0, name) != f.name || in[LineSize(f) - 1] != '\n') {
    return std::nullopt;
  }
  const unsigned base = f.radix == Radix::Hex ? 16 : 10;
  std::uint64_t value = 0;
  for (int k = 0; k < f.digits; ++k) {
    const char c = in[name + static_cast<std::size_t>(k)];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else
      return std::nullopt;
    // Only the 20-digit decimal can overflow: 18446744073709551616 is refused at its last digit,
    // while the same number ending in 5 still fits.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  // The line is consumed only on success, so the next call starts at the following line.
  in.remove_prefix(LineSize(f));
  return value;
}

std::uint64_t DigestOf(const char* bytes, std::size_t count) {
  Digest d;
  d.Absorb(bytes, count);
  return d.Value();
}

}  // namespace

void WriteImage(const Contents& contents, char image[kImageSize]) {
  std::uint64_t values[kFieldCount];
  Values(contents, values);
  char* out = image;
  std::memcpy(out, kTitle, sizeof kTitle - 1);
  out += sizeof kTitle - 1;
  for (int k = 0; k < kFieldCount; ++k) out = PutLine(out, kFields[k], values[k]);
  // The digest is taken before the check line is written and covers every byte ahead of it, title
  // included. No terminating null follows.
  PutLine(out, kCheck, DigestOf(image, static_cast<std::size_t>(out - image)));
}

std::optional<Contents> ReadImage(std::string_view image) {
  if (image.size() != kImageSize || image.substr(0, sizeof kTitle - 1) != kTitle) {
    return std::nullopt;
  }
  std::string_view in = image.substr(sizeof kTitle - 1);
  std::uint64_t values[kFieldCount];
  for (int k = 0; k < kFieldCount; ++k) {
    const std::optional<std::uint64_t> value = GetLine(in, kFields[k]);
    if (!value) return std::nullopt;
    values[k] = *value;
  }
  // What is left in `in` is the check line, so this counts the 200 bytes before it, the same ones
  // WriteImage digested.
  const std::size_t checked = kImageSize - in.size();
  const std::optional<std::uint64_t> check = GetLine(in, kCheck);
  if (!check || *check != DigestOf(image.data(), checked)) return std::nullopt;
  constexpr std::uint64_t k32 = 0xFFFFFFFFu;
  // Ten decimal digits reach 9999999999, so the record length can exceed 32 bits even under a
  // matching check; refusing it here keeps the casts below from cutting a value.
  if (values[2] > k32 || values[5] > k32 || values[6] > k32 || values[7] > k32) {
    return std::nullopt;
  }
  return Contents{values[0],
                  values[1],
                  static_cast<std::uint32_t>(values[2]),
                  values[3],
                  values[4],
                  static_cast<std::uint32_t>(values[5]),
                  static_cast<std::uint32_t>(values[6]),
                  static_cast<std::uint32_t>(values[7])};
}

}  // namespace checkpoint
