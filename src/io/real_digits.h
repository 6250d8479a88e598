// The 18-digit decimal image from which a real item is laid out.
#pragma once

#include <cstdint>

namespace io::real_digits {

constexpr int kImageDigits = 18;

// |x| = 0.d1 d2 ... d18 × 10^exponent, rounded to nearest with ties to
// even from the exact value of x. digits[0] is d1, never 0 unless x is
// zero; a zero has every digit 0 and exponent 0.
struct Image {
  std::uint8_t digits[kImageDigits];
  int exponent;
};

// The image of |x|; x must be finite.
Image ImageOf(float x);

}  // namespace io::real_digits
