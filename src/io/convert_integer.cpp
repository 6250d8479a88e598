// Integer fields: the characters of an "(Iw)" field become a 32-bit signed
// integer.
#include <cstdint>

#include "io/io.h"
#include "io/numeric_field.h"

namespace io {

namespace {

using namespace numeric_field;

// The magnitude is held unsigned and may reach 2147483648, the magnitude
// of the most negative value; a larger one cannot be stored.
constexpr std::uint32_t kLargestMagnitude = 2147483648u;
// Above this a further digit always goes beyond kLargestMagnitude, so the
// check is made before the multiplication can wrap.
constexpr std::uint32_t kLargestBeforeDigit = kLargestMagnitude / 10;

}  // namespace

ErrorNumber ConvertIntegerField(const std::uint8_t* field, std::size_t width,
                                BlankMode blank_mode, std::int32_t* value) {
  std::size_t at = 0;

  // Leading blanks and tabs never count, whatever the blank mode; a field
  // of nothing else is 0.
  while (at < width && IsBlank(field[at])) ++at;
  if (at == width) {
    *value = 0;
    return 0;
  }

  bool negative = false;
  if (IsSign(field[at])) {
    negative = field[at] == '-';
    if (++at == width) return run::err::kSignLast;
  }

  // The number must begin with a digit, even right after the sign.
  if (!IsDigit(field[at])) return run::err::kIntegerDigit;

  // Digits until the field's end or the first character that cannot be
  // part of the number; whatever follows that character is ignored.
  std::uint32_t magnitude = 0;
  for (; at < width; ++at) {
    const int digit = DigitOf(field[at], blank_mode);
    if (digit == kNotDigit) break;
    if (digit == kSkipped) continue;
    if (magnitude > kLargestBeforeDigit) return run::err::kIntegerRange;
    magnitude = magnitude * 10 + static_cast<std::uint32_t>(digit);
    if (magnitude > kLargestMagnitude) return run::err::kIntegerRange;
  }

  // 2147483648 only exists as a negative value.
  if (!negative && magnitude == kLargestMagnitude) return run::err::kIntegerRange;

  // Two's complement: the unsigned negation of the magnitude is the
  // negative value's bit pattern.
  *value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
  return 0;
}

}  // namespace io
