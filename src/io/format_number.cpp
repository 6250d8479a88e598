// The images of the console's numeric items: an integer in 11 columns, a
// real in 16, both right-justified behind leading blanks.
//
// A real is laid out from an 18-digit decimal image of its magnitude. The
// image comes from the exact value of the 32-bit real, m × 2^e, expanded in
// exact integer arithmetic: no step goes through a wider binary format, so
// every digit is the one the exact value has.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "io/io.h"
#include "io/real_digits.h"

namespace io {

namespace {

static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4,
              "the real item takes the 32-bit IEEE layout apart");

// A non-negative integer in base-10^9 limbs, least significant first, big
// enough for the exact decimal integer of any 32-bit real: at most
// 2^24 × 5^149 < 10^112 for the smallest binary exponents, below 2^128 for
// the largest.
class ExactDecimal {
 public:
  static constexpr std::uint32_t kLimbBase = 1'000'000'000;
  static constexpr int kLimbDigits = 9;
  static constexpr int kMaxLimbs = 13;
  static constexpr int kMaxDigits = kMaxLimbs * kLimbDigits;

  explicit ExactDecimal(std::uint32_t value) {
    limbs_[0] = value % kLimbBase;
    limbs_[1] = value / kLimbBase;
    size_ = limbs_[1] != 0 ? 2 : 1;
  }

  void MultiplyByPowerOfTwo(int exponent) { MultiplyByPower(exponent, 2, 31); }
  void MultiplyByPowerOfFive(int exponent) { MultiplyByPower(exponent, 5, 13); }

  // Writes the digit values, most significant first and without leading
  // zeros; returns their number.
  int WriteDigits(std::uint8_t* out) const {
    int count = 0;
    for (std::uint32_t top = limbs_[size_ - 1]; top != 0; top /= 10) ++count;
    std::uint8_t* end = out + count;
    for (std::uint32_t top = limbs_[size_ - 1]; top != 0; top /= 10) *--end = top % 10;
    for (int i = size_ - 2; i >= 0; --i) {
      std::uint32_t limb = limbs_[i];
      for (int j = kLimbDigits - 1; j >= 0; --j, limb /= 10) out[count + j] = limb % 10;
      count += kLimbDigits;
    }
    return count;
  }

 private:
  // Multiplies by base^exponent in steps of base^step, the largest power
  // that keeps limb × factor + carry within 64 bits.
  void MultiplyByPower(int exponent, std::uint32_t base, int step) {
    while (exponent > 0) {
      const int n = std::min(exponent, step);
      std::uint32_t factor = 1;
      for (int i = 0; i < n; ++i) factor *= base;
      Multiply(factor);
      exponent -= n;
    }
  }

  void Multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (int i = 0; i < size_; ++i) {
      const std::uint64_t product = std::uint64_t{limbs_[i]} * factor + carry;
      limbs_[i] = static_cast<std::uint32_t>(product % kLimbBase);
      carry = product / kLimbBase;
    }
    for (; carry != 0; carry /= kLimbBase) {
      limbs_[size_++] = static_cast<std::uint32_t>(carry % kLimbBase);
    }
  }

  std::uint32_t limbs_[kMaxLimbs] = {};
  int size_ = 0;
};

bool AnyNonZero(const std::uint8_t* begin, const std::uint8_t* end) {
  return std::any_of(begin, end, [](std::uint8_t d) { return d != 0; });
}

// Adds one unit in the last of the first `count` digits. Returns true when
// they were all 9: they are then 1 followed by zeros, and the caller's
// exponent grows by one.
bool IncrementDigits(std::uint8_t* digits, int count) {
  for (int i = count - 1; i >= 0; --i) {
    if (digits[i] != 9) {
      ++digits[i];
      return false;
    }
    digits[i] = 0;
  }
  digits[0] = 1;
  return true;
}

using real_digits::Image;
using real_digits::kImageDigits;

// Keeps the first `kept` digits of the image (kept < 18) and rounds them by
// the digits that follow, as far as the image holds them: an exact half of
// the image is rounded toward zero. The dropped digits become 0.
void RoundImage(Image& image, int kept) {
  std::uint8_t* const digits = image.digits;
  const std::uint8_t next = digits[kept];
  const bool up = next > 5 ||
                  (next == 5 && AnyNonZero(digits + kept + 1, digits + kImageDigits));
  std::fill(digits + kept, digits + kImageDigits, 0);
  if (up && IncrementDigits(digits, kept)) ++image.exponent;
}

// Digits of the real item, written forward from `out`; each returns the end.
char* WriteDigitRun(char* out, const std::uint8_t* digits, int count) {
  for (int i = 0; i < count; ++i) *out++ = static_cast<char>('0' + digits[i]);
  return out;
}

// Fixed form: the integer digits (a single 0 for none), ".", 8 decimals.
constexpr int kFixedDecimals = 8;

char* WriteFixed(char* out, Image image) {
  RoundImage(image, image.exponent + kFixedDecimals);
  const int integer_digits = image.exponent;
  if (integer_digits == 0) *out++ = '0';
  out = WriteDigitRun(out, image.digits, integer_digits);
  *out++ = '.';
  return WriteDigitRun(out, image.digits + integer_digits, kFixedDecimals);
}

// Exponent form: d1 "." d2..d9 "E", the sign of E - 1 and |E - 1| in two
// digits. The 32-bit range keeps |E - 1| at 45 or below.
constexpr int kExponentFormDigits = 9;

char* WriteExponentForm(char* out, Image image) {
  RoundImage(image, kExponentFormDigits);
  out = WriteDigitRun(out, image.digits, 1);
  *out++ = '.';
  out = WriteDigitRun(out, image.digits + 1, kExponentFormDigits - 1);
  const int exponent = image.exponent - 1;
  const int magnitude = exponent < 0 ? -exponent : exponent;
  *out++ = 'E';
  *out++ = exponent < 0 ? '-' : '+';
  *out++ = static_cast<char>('0' + magnitude / 10);
  *out++ = static_cast<char>('0' + magnitude % 10);
  return out;
}

// The bounds of the fixed form, 0.1 <= |x| < 1000000. 0.1f is the least
// 32-bit real not below one tenth (no 32-bit real lies between the two),
// and 1000000 is exact.
constexpr float kFixedFormLowest = 0.1f;
constexpr float kFixedFormLimit = 1000000.0f;

}  // namespace

namespace real_digits {

Image ImageOf(float x) {
  Image image = {};
  // |x| = significand × 2^binary_exponent.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::uint32_t biased_exponent = (bits >> 23) & 0xFF;
  std::uint32_t significand = bits & 0x7FFFFF;
  int binary_exponent = -149;
  if (biased_exponent != 0) {
    significand |= 0x800000;
    binary_exponent = static_cast<int>(biased_exponent) - 150;
  }
  if (significand == 0) return image;

  // The exact value as a decimal integer and a power of ten: for a negative
  // binary exponent, m × 2^-n = m × 5^n × 10^-n.
  ExactDecimal exact(significand);
  int decimal_exponent = 0;
  if (binary_exponent >= 0) {
    exact.MultiplyByPowerOfTwo(binary_exponent);
  } else {
    exact.MultiplyByPowerOfFive(-binary_exponent);
    decimal_exponent = binary_exponent;
  }
  std::uint8_t all[ExactDecimal::kMaxDigits];
  const int count = exact.WriteDigits(all);
  image.exponent = count + decimal_exponent;
  std::copy_n(all, std::min(count, kImageDigits), image.digits);
  if (count <= kImageDigits) return image;

  // To nearest; a tie goes to the even 18th digit.
  const std::uint8_t next = all[kImageDigits];
  const bool beyond = AnyNonZero(all + kImageDigits + 1, all + count);
  const bool odd = image.digits[kImageDigits - 1] % 2 != 0;
  if (next > 5 || (next == 5 && (beyond || odd))) {
    if (IncrementDigits(image.digits, kImageDigits)) ++image.exponent;
  }
  return image;
}

}  // namespace real_digits

void FormatInt32(std::int32_t value, char out[kIntegerItemWidth]) {
  std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  char* p = out + kIntegerItemWidth;
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  std::memset(out, ' ', static_cast<std::size_t>(p - out));
}

void FormatReal32(float value, char out[kRealItemWidth]) {
  if (std::isnan(value)) {
    std::memset(out, '?', kRealItemWidth);
    return;
  }
  if (std::isinf(value)) {
    std::memset(out, value > 0 ? '+' : '-', kRealItemWidth);
    return;
  }
  // The widest text is a negative fixed form with 6 integer digits, 16
  // characters: no 32-bit real below 1000000 rounds up to a seventh
  // integer digit (the largest, 999999.9375, keeps its digits).
  char text[kRealItemWidth + 1];
  char* end = text;
  if (value < 0) *end++ = '-';  // -0.0 takes no sign
  const float magnitude = std::fabs(value);
  const real_digits::Image image = real_digits::ImageOf(value);
  if (magnitude >= kFixedFormLowest && magnitude < kFixedFormLimit) {
    end = WriteFixed(end, image);
  } else {
    end = WriteExponentForm(end, image);
  }
  const std::size_t length = static_cast<std::size_t>(end - text);
  const std::size_t blanks = kRealItemWidth - std::min<std::size_t>(length, kRealItemWidth);
  std::memset(out, ' ', blanks);
  std::memcpy(out + blanks, text, kRealItemWidth - blanks);
}

}  // namespace io
