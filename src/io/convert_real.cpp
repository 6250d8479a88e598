// Real fields: the characters of an "(Fw.d)" field, or a free-form value,
// become a 32-bit real.
//
// The field is scanned once into a decimal image: at most 18 significant
// digits, held exactly as an integer, and a decimal exponent. The image is
// then scaled by a power of ten in 80-bit extended precision and rounded
// once to single precision, so that every value comes out as the
// coprocessor computes it.
#include <cstdint>
#include <limits>

#include "io/io.h"
#include "io/numeric_field.h"

namespace io {

namespace {

using namespace numeric_field;

static_assert(std::numeric_limits<long double>::digits == 64,
              "the scaling step needs the 80-bit extended format");
static_assert(std::numeric_limits<float>::is_iec559,
              "the final rounding relies on IEEE single precision");

// Significant digits kept; further ones are dropped without rounding.
constexpr int kKeptDigits = 18;

// The range of a decimal exponent and of the field's own exponent.
constexpr std::int64_t kSmallestExponent = -32768;
constexpr std::int64_t kLargestExponent = 32767;
// The running value of the exponent's digits must stay below this.
constexpr std::int32_t kExponentDigitsLimit = 65536;

// What the scan of a field has found.
struct DecimalImage {
  bool negative = false;
  std::uint64_t digits = 0;      // the kept significant digits, as an integer
  int kept = 0;                  // how many digits `digits` holds
  std::int64_t significant = 0;  // significant digits, dropped ones included
  std::int64_t places = 0;       // digit positions after the point
  bool has_point = false;
  bool has_exponent = false;
  std::int32_t exponent = 0;     // the field's own exponent
};

// The field and the position of the character at hand.
struct FieldScan {
  const std::uint8_t* field;
  std::size_t width;
  BlankMode blank_mode;
  std::size_t at = 0;

  bool AtEnd() const { return at == width; }
  std::uint8_t Current() const { return field[at]; }
};

// A run of mantissa digits, before or after the point. Zeros ahead of the
// first non-zero digit are not significant, but after the point every digit
// position is a place, skipped blanks excepted.
void ScanMantissaDigits(FieldScan& scan, bool after_point, DecimalImage& image) {
  for (; !scan.AtEnd(); ++scan.at) {
    const int digit = DigitOf(scan.Current(), scan.blank_mode);
    if (digit == kNotDigit) return;
    if (digit == kSkipped) continue;
    if (after_point) ++image.places;
    if (digit == 0 && image.significant == 0) continue;
    ++image.significant;
    if (image.kept < kKeptDigits) {
      image.digits = image.digits * 10 + static_cast<std::uint64_t>(digit);
      ++image.kept;
    }
  }
}

// The exponent, from its letter or sign at the character at hand to the
// field's end; nothing but exponent digits, blanks and tabs may follow.
ErrorNumber ScanExponent(FieldScan& scan, DecimalImage& image) {
  const std::uint8_t first = scan.Current();
  const bool letter = first == 'E' || first == 'e' || first == 'D' || first == 'd';
  if (!letter && !IsSign(first)) return run::err::kRealCharacter;
  ++scan.at;

  bool negative = first == '-';
  if (letter) {
    // Between the letter and the sign or digits blanks never count.
    while (!scan.AtEnd() && IsBlank(scan.Current())) ++scan.at;
    if (!scan.AtEnd() && IsSign(scan.Current())) {
      negative = scan.Current() == '-';
      ++scan.at;
    }
  }
  if (scan.AtEnd()) return run::err::kRealCharacter;

  std::int32_t magnitude = 0;
  int digit_count = 0;
  for (; !scan.AtEnd(); ++scan.at) {
    const int digit = DigitOf(scan.Current(), scan.blank_mode);
    if (digit == kNotDigit) return run::err::kRealCharacter;
    if (digit == kSkipped) continue;
    magnitude = magnitude * 10 + digit;
    if (magnitude >= kExponentDigitsLimit) return run::err::kRealCharacter;
    ++digit_count;
  }
  if (digit_count == 0) return run::err::kRealCharacter;

  const std::int32_t exponent = negative ? -magnitude : magnitude;
  if (exponent < kSmallestExponent || exponent > kLargestExponent) {
    return run::err::kRealCharacter;
  }
  image.has_exponent = true;
  image.exponent = exponent;
  return 0;
}

ErrorNumber ScanRealField(FieldScan& scan, DecimalImage& image) {
  while (!scan.AtEnd() && IsBlank(scan.Current())) ++scan.at;
  if (scan.AtEnd()) return 0;

  if (IsSign(scan.Current())) {
    image.negative = scan.Current() == '-';
    if (++scan.at == scan.width) return run::err::kSignLast;
  }

  ScanMantissaDigits(scan, false, image);
  if (!scan.AtEnd() && scan.Current() == '.') {
    image.has_point = true;
    ++scan.at;
    ScanMantissaDigits(scan, true, image);
  }
  if (scan.AtEnd()) return 0;
  return ScanExponent(scan, image);
}

// 10^power by binary powering in extended precision: each step rounds to
// nearest even, and a power beyond the extended range becomes infinity.
long double PowerOfTen(std::uint32_t power) {
  long double result = 1.0L;
  long double base = 10.0L;
  while (power != 0) {
    if (power & 1u) result *= base;
    power >>= 1;
    if (power != 0) base *= base;
  }
  return result;
}

}  // namespace

ErrorNumber ConvertRealField(const std::uint8_t* field, std::size_t width, int decimals,
                             int scale_factor, BlankMode blank_mode, float* value) {
  FieldScan scan{field, width, blank_mode};
  DecimalImage image;
  if (ErrorNumber error = ScanRealField(scan, image); error != 0) return error;

  // The decimal exponent of the significant digits read as a fraction
  // 0.ddd...: without a point the field's last d digits are the places
  // after it, and the scale factor applies only without an exponent.
  std::int64_t decimal_exponent = image.significant - image.places;
  if (!image.has_point) decimal_exponent -= decimals;
  if (image.has_exponent) decimal_exponent += image.exponent;
  else decimal_exponent -= scale_factor;
  if (decimal_exponent < kSmallestExponent || decimal_exponent > kLargestExponent) {
    return run::err::kExponentRange;
  }

  if (image.kept == 0) {
    *value = image.negative ? -0.0f : 0.0f;
    return 0;
  }

  // D: the kept digits padded to 18, so 10^17 <= D < 10^18 holds exactly
  // in the 64-bit significand; the value is D times 10^(E - 18).
  std::uint64_t padded = image.digits;
  for (int k = image.kept; k < kKeptDigits; ++k) padded *= 10;
  const long double digits = static_cast<long double>(padded);

  const int power = static_cast<int>(decimal_exponent) - kKeptDigits;
  const std::uint32_t magnitude = static_cast<std::uint32_t>(power < 0 ? -power : power);
  long double scaled = power < 0 ? digits / PowerOfTen(magnitude)
                                 : digits * PowerOfTen(magnitude);
  if (image.negative) scaled = -scaled;

  // The one rounding to single precision: overflow gives infinity, tiny
  // values a subnormal number or zero.
  *value = static_cast<float>(scaled);
  return 0;
}

}  // namespace io
