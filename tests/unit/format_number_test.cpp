// The images of the console's numeric items: integers in 11 columns, reals
// in 16, and the 18-digit decimal image that a real is laid out from.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "io/io.h"
#include "io/real_digits.h"

namespace {

using io::kIntegerItemWidth;
using io::kRealItemWidth;

float FromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// The item image in a larger buffer whose bytes past the item must stay
// untouched: the image is exactly the item's width, with no terminator.
constexpr char kUntouched = '#';

template <int Width, typename T>
std::string Image(void (*format)(T, char*), T value, bool* overrun) {
  char buffer[Width + 2];
  std::fill(std::begin(buffer), std::end(buffer), kUntouched);
  format(value, buffer);
  *overrun = buffer[Width] != kUntouched || buffer[Width + 1] != kUntouched;
  return std::string(buffer, Width);
}

struct IntegerCase {
  std::int32_t value;
  std::string_view field;
};

TEST(FormatInt32, RightJustifiedDigits) {
  const IntegerCase cases[] = {
      {640, "        640"},
      {480, "        480"},
      {1000, "       1000"},
      {16, "         16"},
      {7, "          7"},
      {8, "          8"},
      {0, "          0"},
      {-1, "         -1"},
      {-17, "        -17"},
      {999999999, "  999999999"},
      {1000000000, " 1000000000"},
      {-1000000000, "-1000000000"},
      {2147483647, " 2147483647"},
      {-2147483647, "-2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
  };
  for (const IntegerCase& c : cases) {
    bool overrun = false;
    EXPECT_EQ(Image<kIntegerItemWidth>(io::FormatInt32, c.value, &overrun), c.field)
        << "value " << c.value;
    EXPECT_FALSE(overrun) << "value " << c.value;
  }
}

struct RealCase {
  float value;
  std::string_view field;
};

void ExpectRealFields(const RealCase* begin, const RealCase* end) {
  for (const RealCase* c = begin; c != end; ++c) {
    bool overrun = false;
    EXPECT_EQ(Image<kRealItemWidth>(io::FormatReal32, c->value, &overrun), c->field)
        << "bits " << std::hex << std::bit_cast<std::uint32_t>(c->value);
    EXPECT_FALSE(overrun) << "bits " << std::hex << std::bit_cast<std::uint32_t>(c->value);
  }
}

// The reals of the job's own console lines.
TEST(FormatReal32, ConsoleLineValues) {
  const RealCase cases[] = {
      {4.0f, "      4.00000000"},
      {-2.0f, "     -2.00000000"},
      {0.5f, "      0.50000000"},
      {-1.25f, "     -1.25000000"},
      {1.25f, "      1.25000000"},
      {0.0012345f, "  1.23449997E-03"},  // stored as 0.00123449997...
      {3.9876f, "      3.98760009"},     // stored as 3.98760008...
      {0.0f, "  0.00000000E-01"},
      {1.0f, "      1.00000000"},
      {2.0f, "      2.00000000"},
      {3.0f, "      3.00000000"},
  };
  ExpectRealFields(std::begin(cases), std::end(cases));
}

TEST(FormatReal32, FixedAndExponentForms) {
  const RealCase cases[] = {
      // The bounds of the fixed form, 0.1 <= |x| < 1000000.
      {0.1f, "      0.10000000"},
      {-0.1f, "     -0.10000000"},
      {FromBits(0x3dcccccc), "  9.99999940E-02"},  // the real below 0.1
      {FromBits(0xbdcccccc), " -9.99999940E-02"},
      {FromBits(0x3dcccccb), "  9.99999866E-02"},
      {0.99999994f, "      0.99999994"},
      {-0.5f, "     -0.50000000"},
      {12.5f, "     12.50000000"},
      {999.99994f, "    999.99993896"},
      {100000.0f, " 100000.00000000"},
      {999999.94f, " 999999.93750000"},  // the real below 1000000
      {-999999.94f, "-999999.93750000"},  // fills all 16 columns
      {-123456.7f, "-123456.70312500"},
      {1000000.0f, "  1.00000000E+06"},
      {1048576.0f, "  1.04857600E+06"},
      {16777216.0f, "  1.67772160E+07"},
      {123456789.0f, "  1.23456792E+08"},  // stored as 123456792
      {1.0e10f, "  1.00000000E+10"},
      {1.5e-5f, "  1.49999996E-05"},
      {-1.0e-20f, " -9.99999968E-21"},
      // The extremes of the 32-bit range.
      {std::numeric_limits<float>::max(), "  3.40282347E+38"},
      {-std::numeric_limits<float>::max(), " -3.40282347E+38"},
      {std::numeric_limits<float>::min(), "  1.17549435E-38"},
      {FromBits(0x007fffff), "  1.17549421E-38"},  // the largest subnormal
      {std::numeric_limits<float>::denorm_min(), "  1.40129846E-45"},
      {-std::numeric_limits<float>::denorm_min(), " -1.40129846E-45"},
      // Zero of either sign: no sign, exponent -1.
      {0.0f, "  0.00000000E-01"},
      {-0.0f, "  0.00000000E-01"},
  };
  ExpectRealFields(std::begin(cases), std::end(cases));
}

// Rounding to the kept digits: up above a half, toward zero at an exact
// half of the 18-digit image, with carries through runs of 9s.
TEST(FormatReal32, RoundingOfKeptDigits) {
  const RealCase cases[] = {
      // Exact halves keep their digits, whatever the parity of the last.
      {1.005859375f, "      1.00585937"},
      {-1.005859375f, "     -1.00585937"},
      {1000000.125f, "  1.00000012E+06"},
      {1000000.375f, "  1.00000037E+06"},
      {-1000000.375f, " -1.00000037E+06"},
      // A 5 followed by further non-zero digits rounds up: 1.00001883|50677...
      {FromBits(0x3f80009e), "      1.00001884"},
      // Carries through the 9s of the decimals: 0.10999999|94..., 1.12999999|52...
      {FromBits(0x3de147ae), "      0.11000000"},
      {FromBits(0x3f90a3d7), "      1.13000000"},
      // All nine kept digits 9: the carry raises the printed exponent.
      // 9.99999999|8199...E-24 and 2.99999999|7758...E-32.
      {FromBits(0x19416d9a), "  1.00000000E-23"},
      {FromBits(0x99416d9a), " -1.00000000E-23"},
      {FromBits(0x0b1bc4d7), "  3.00000000E-32"},
      // The rounding sees only the 18-digit image. 3.07213266|500000000|043...
      // is an exact half there, so it stays ...66 although it lies above.
      {FromBits(0x2262aef2), "  3.07213266E-18"},
      // 3.75243281|499999999|7367... becomes the image half ...81|500000000,
      // which stays ...81.
      {FromBits(0x0cf38bfc), "  3.75243281E-31"},
  };
  ExpectRealFields(std::begin(cases), std::end(cases));
}

TEST(FormatReal32, SpecialValuesFillTheItem) {
  const float inf = std::numeric_limits<float>::infinity();
  const RealCase cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), "????????????????"},
      {-std::numeric_limits<float>::quiet_NaN(), "????????????????"},
      {FromBits(0x7f800001), "????????????????"},  // signalling
      {FromBits(0xffffffff), "????????????????"},
      {inf, "++++++++++++++++"},
      {-inf, "----------------"},
  };
  ExpectRealFields(std::begin(cases), std::end(cases));
}

// ---------------------------------------------------------------------------
// The 18-digit image.

std::string ImageText(const io::real_digits::Image& image) {
  std::string text;
  for (std::uint8_t d : image.digits) text += static_cast<char>('0' + d);
  return text + " E" + std::to_string(image.exponent);
}

struct ImageCase {
  float value;
  std::string_view image;  // d1..d18, " E", the exponent
};

TEST(FormatReal32, DigitImage) {
  const ImageCase cases[] = {
      {0.0f, "000000000000000000 E0"},
      {-0.0f, "000000000000000000 E0"},
      {1.0f, "100000000000000000 E1"},
      {-2.0f, "200000000000000000 E1"},
      {1.0e10f, "100000000000000000 E11"},
      {0.5f, "500000000000000000 E0"},
      // 0.100000001490116119|384765625: rounded down.
      {0.1f, "100000001490116119 E0"},
      // 340282346638528859|811704183484516925440: rounded up with a carry.
      {std::numeric_limits<float>::max(), "340282346638528860 E39"},
      {std::numeric_limits<float>::denorm_min(), "140129846432481707 E-44"},
      // Exactly 19 digits ending in 5: the tie goes to the even 18th digit.
      // 100.0000152587890625 and 100.0000457763671875.
      {FromBits(0x42c80002), "100000015258789062 E3"},
      {FromBits(0x42c80006), "100000045776367188 E3"},
      // 0.01000118255615234375: odd 18th digit, rounded up.
      {FromBits(0x3c23dc00), "100011825561523438 E-1"},
      // 3.75243281499999999|9736...: the carry runs through nine 9s.
      {FromBits(0x0cf38bfc), "375243281500000000 E-30"},
  };
  for (const ImageCase& c : cases) {
    EXPECT_EQ(ImageText(io::real_digits::ImageOf(c.value)), c.image)
        << "bits " << std::hex << std::bit_cast<std::uint32_t>(c.value);
  }
}

// An exact expansion by another route, for comparison: the integer part by
// repeated division by ten, the fraction as a 160-bit binary fraction from
// which each multiplication by ten carries out the next digit.
std::string ExactDigits(float x, int* exponent) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x) & 0x7fffffff;
  const int biased = static_cast<int>(bits >> 23);
  const std::uint32_t m = biased == 0 ? bits : (bits & 0x7fffff) | 0x800000;
  const int e = biased == 0 ? -149 : biased - 150;  // |x| = m × 2^e

  unsigned __int128 integer = 0;
  std::uint32_t fraction_bits = 0;
  int fraction_length = 0;  // binary places of the fraction
  if (e >= 0) {
    integer = static_cast<unsigned __int128>(m) << e;
  } else {
    fraction_length = -e;
    integer = fraction_length < 24 ? m >> fraction_length : 0;
    fraction_bits = fraction_length < 24 ? m & ((1u << fraction_length) - 1) : m;
  }

  std::string integer_digits;
  for (; integer != 0; integer /= 10) {
    integer_digits.insert(integer_digits.begin(), static_cast<char>('0' + integer % 10));
  }

  // words[0] is the most significant; the binary point stands before it.
  constexpr int kWords = 5;
  std::uint32_t words[kWords] = {};
  if (fraction_bits != 0) {
    const int shift = 32 * kWords - fraction_length;  // 11 at least
    const unsigned __int128 placed = static_cast<unsigned __int128>(fraction_bits)
                                     << (shift % 32);
    const int low_word = kWords - 1 - shift / 32;
    words[low_word] = static_cast<std::uint32_t>(placed);
    if (low_word > 0) words[low_word - 1] = static_cast<std::uint32_t>(placed >> 32);
  }
  std::string fraction_digits;
  for (;;) {
    bool zero = true;
    for (std::uint32_t w : words) zero = zero && w == 0;
    if (zero) break;
    std::uint64_t carry = 0;
    for (int i = kWords - 1; i >= 0; --i) {
      const std::uint64_t product = std::uint64_t{words[i]} * 10 + carry;
      words[i] = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    fraction_digits += static_cast<char>('0' + carry);
  }

  std::string digits = integer_digits + fraction_digits;
  *exponent = static_cast<int>(integer_digits.size());
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    *exponent = 0;
    return "";
  }
  *exponent -= static_cast<int>(first);
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// 18 digits, to nearest with ties to even, on the digit text.
std::string ReferenceImage(float x) {
  int exponent = 0;
  std::string digits = ExactDigits(x, &exponent);
  if (digits.size() > 18) {
    const char next = digits[18];
    const bool beyond = digits.find_first_not_of('0', 19) != std::string::npos;
    const bool odd = (digits[17] - '0') % 2 == 1;
    digits.resize(18);
    if (next > '5' || (next == '5' && (beyond || odd))) {
      int i = 17;
      for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
      if (i < 0) {
        digits[0] = '1';
        ++exponent;
      } else {
        ++digits[i];
      }
    }
  }
  digits.resize(18, '0');
  return digits + " E" + std::to_string(exponent);
}

TEST(FormatReal32, DigitImageMatchesExactExpansion) {
  // Random finite reals of every magnitude, and the neighbours of the
  // powers of ten, where carries and the form's bounds lie.
  std::mt19937 random(20240607);
  std::uniform_int_distribution<std::uint32_t> any_bits(0, 0x7f7fffff);
  std::vector<float> values;
  for (int i = 0; i < 200000; ++i) values.push_back(FromBits(any_bits(random)));
  for (float p = 1.0e-38f; p < 1.0e38f; p *= 10) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(p);
    for (std::uint32_t b = bits - 8; b <= bits + 8; ++b) values.push_back(FromBits(b));
  }
  for (std::uint32_t b = 0; b < 64; ++b) values.push_back(FromBits(b));

  int mismatches = 0;
  for (float x : values) {
    const std::string image = ImageText(io::real_digits::ImageOf(x));
    if (image != ReferenceImage(x) && ++mismatches <= 10) {
      ADD_FAILURE() << "bits " << std::hex << std::bit_cast<std::uint32_t>(x) << ": "
                    << image << " but exactly " << ReferenceImage(x);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
