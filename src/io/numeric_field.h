// The characters of a numeric input field as the integer and real field
// conversions take them.
#pragma once

#include <cstdint>

#include "io/io.h"

namespace io::numeric_field {

inline bool IsBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }
inline bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsSign(std::uint8_t c) { return c == '+' || c == '-'; }

// How a character inside a run of digits is taken: as a digit value 0 to
// 9, as kSkipped (a blank or tab under blank mode null), or as kNotDigit,
// which ends the run.
constexpr int kSkipped = -1;
constexpr int kNotDigit = -2;

inline int DigitOf(std::uint8_t c, BlankMode blank_mode) {
  if (IsDigit(c)) return c - '0';
  if (IsBlank(c)) return blank_mode == BlankMode::Zero ? 0 : kSkipped;
  return kNotDigit;
}

}  // namespace io::numeric_field
