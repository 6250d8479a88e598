// The numeric field conversions and the field layouts of fixed-field reads.
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "io/io.h"
#include "run/run.h"

namespace {

using io::BlankMode;
using run::ErrorNumber;
namespace err = run::err;

// A field as a fixed-field read takes it: the first `width` columns of the
// line, with the columns beyond the line's end read as blanks. In the
// tables '_' stands for a blank so that the columns can be counted.
std::string Field(std::string_view line, std::size_t width) {
  std::string field(line.substr(0, width));
  field.resize(width, ' ');
  for (char& c : field) {
    if (c == '_') c = ' ';
  }
  return field;
}

const std::uint8_t* Bytes(const std::string& field) {
  return reinterpret_cast<const std::uint8_t*>(field.data());
}

struct IntegerCase {
  std::string_view line;
  std::int32_t value;  // when no error
  ErrorNumber error = 0;
};

ErrorNumber ReadInteger(std::string_view line, std::size_t width, BlankMode mode,
                        std::int32_t* value) {
  const std::string field = Field(line, width);
  return io::ConvertIntegerField(Bytes(field), width, mode, value);
}

struct RealCase {
  std::string_view line;
  std::uint32_t bits;  // of the stored value, when no error
  ErrorNumber error = 0;
  std::size_t width = 20;  // "(F20.10)" unless the row says otherwise
  int decimals = 10;
};

ErrorNumber ReadReal(std::string_view line, std::size_t width, int decimals,
                     BlankMode mode, float* value) {
  const std::string field = Field(line, width);
  return io::ConvertRealField(Bytes(field), width, decimals, 0, mode, value);
}

// "(I10)", blank mode null.
TEST(ConvertIntegerField, I10Fields) {
  const IntegerCase cases[] = {
      {"_______640", 640},
      {"640", 640},
      {"__6_4_0", 640},
      {"\t640", 640},
      {"-17", -17},
      {"-0", 0},
      {"", 0},
      {"__12abc", 12},
      {"12.7", 12},
      {"__12-3", 12},
      {"12345678901", 1234567890},  // the eleventh column is not in the field
      {"2147483647", 2147483647},
      {"-214748364", -214748364},
      {"2147483648", 0, err::kIntegerRange},
      {"9999999999", 0, err::kIntegerRange},
      {"+_5", 0, err::kIntegerDigit},
      {"________+_", 0, err::kIntegerDigit},
      {"__abc", 0, err::kIntegerDigit},
      {"_________-", 0, err::kSignLast},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(std::string("line \"") + std::string(c.line) + "\"");
    std::int32_t value = -99;
    const ErrorNumber error = ReadInteger(c.line, 10, BlankMode::Null, &value);
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// The limits of the 32-bit range need a field wider than ten columns.
TEST(ConvertIntegerField, RangeLimitsInWiderField) {
  const IntegerCase cases[] = {
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0, err::kIntegerRange},
      {"21474836470", 0, err::kIntegerRange},  // 2147483647 before one more digit
      {"99999999999", 0, err::kIntegerRange},  // would wrap 32 bits unchecked
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(std::string("line \"") + std::string(c.line) + "\"");
    std::int32_t value = -99;
    EXPECT_EQ(ReadInteger(c.line, 11, BlankMode::Null, &value), c.error);
    if (c.error == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// "(F20.10)" unless a row says otherwise, blank mode null; the bit patterns
// of the stored values.
TEST(ConvertRealField, FieldsToBitPatterns) {
  const RealCase cases[] = {
      {"4", 0x2FDBE6FF},
      {"4", 0x3189705F, 0, 18, 9},
      {"640", 0x3389705F},
      {"12345", 0x35A5B119},
      {"4.0", 0x40800000},
      {"4.", 0x40800000},
      {"0.5", 0x3F000000},
      {"0.1", 0x3DCCCCCD},
      {"__-2.0E0", 0xC0000000},
      {"__+0.75__", 0x3F400000},
      {"-_5.0", 0xC0A00000},
      {"1.5E3", 0x44BB8000},
      {"1.5e3", 0x44BB8000},
      {"1.5D3", 0x44BB8000},
      {"1.5+3", 0x44BB8000},
      {"1.5_E_3", 0x44BB8000},
      {"1.5-3", 0x3AC49BA6},
      {"1.5E-_3", 0x3AC49BA6},
      {"15E2", 0x34210FB0},
      {"1234567890.123456789", 0x4E932C06},  // the 19th digit is dropped
      {"", 0x00000000},
      {"-0.0", 0x80000000},
      {"-", 0x80000000},  // followed only by blanks
      {".", 0x00000000},
      {"E5", 0x00000000},
      {"3.4E38", 0x7F7FC99E},
      {"1.0E39", 0x7F800000},
      {"1.0E-45", 0x00000001},
      {"1.0E-50", 0x00000000},
      {"1.0E-32768", 0x00000000},
      {"1.0E32767", 0, err::kExponentRange},
      {"1.0E-32769", 0, err::kRealCharacter},
      {"1.0E40000", 0, err::kRealCharacter},
      {"1.5x", 0, err::kRealCharacter},
      {"1.2.3", 0, err::kRealCharacter},
      {"1.5E", 0, err::kRealCharacter},
      {"1.5E3x", 0, err::kRealCharacter},
      {"___________________-", 0, err::kSignLast},
      // Exponent digits are refused as they arrive, before they can wrap
      // (2^32 + 5).
      {"1E4294967301", 0, err::kRealCharacter},
      // The decimal exponent is checked even for a zero value.
      {"0.00E-32767", 0, err::kExponentRange},
      // Digits beyond the 18th before the point still raise the exponent.
      {"12345678901234567890", 0x4E932C06},
      // Above the midpoint between 1.0 and the next real by less than half a
      // unit of a 53-bit significand: only the 64-bit one rounds it up.
      {"1.00000005960464478", 0x3F800001},
      // Above that midpoint only in the 19th and 20th digits, which are
      // dropped without rounding ("(F24.0)").
      {"1.0000000596046447754", 0x3F800000, 0, 24, 0},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(std::string("line \"") + std::string(c.line) + "\", width " +
                 std::to_string(c.width));
    float value = -99.0f;
    const ErrorNumber error = ReadReal(c.line, c.width, c.decimals, BlankMode::Null, &value);
    EXPECT_EQ(error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(value), c.bits);
    }
  }
}

// Under blank mode zero the padding blanks of a short line are digits.
TEST(ConvertFieldBlankZero, PaddingBlanksAreDigits) {
  std::int32_t integer = 0;
  EXPECT_EQ(ReadInteger("12", 10, BlankMode::Zero, &integer), 0);
  EXPECT_EQ(integer, 1200000000);

  float real = 0.0f;
  EXPECT_EQ(ReadReal("1.5_3", 20, 10, BlankMode::Zero, &real), 0);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(real), std::bit_cast<std::uint32_t>(1.503f));

  // Fifteen blanks after the exponent make it far too large.
  EXPECT_EQ(ReadReal("1.5E3", 20, 10, BlankMode::Zero, &real), err::kRealCharacter);
}

// The scale factor shifts the point only of a field without an exponent.
TEST(ConvertRealField, ScaleFactorOnlyWithoutExponent) {
  const std::string plain = Field("1.5", 20);
  const std::string with_exponent = Field("1.5E0", 20);
  float value = 0.0f;
  ASSERT_EQ(io::ConvertRealField(Bytes(plain), 20, 10, 2, BlankMode::Null, &value), 0);
  EXPECT_EQ(value, 0.015f);
  ASSERT_EQ(io::ConvertRealField(Bytes(with_exponent), 20, 10, 2, BlankMode::Null, &value),
            0);
  EXPECT_EQ(value, 1.5f);
}

TEST(ParseFieldLayout, AcceptedLayouts) {
  struct Case {
    std::string_view text;
    io::FieldLayout::Kind kind;
    int width;
    int decimals;
  };
  using Kind = io::FieldLayout::Kind;
  const Case cases[] = {
      {"(I10)", Kind::Integer, 10, 0},
      {"(F18.9)", Kind::Real, 18, 9},
      {"(F20.10)", Kind::Real, 20, 10},
      {" ( F 2 0 . 1 0 ) ", Kind::Real, 20, 10},
      {"(\tI1\t0)", Kind::Integer, 10, 0},
      {"(F5.5)", Kind::Real, 5, 5},
      {"(f8.0)", Kind::Real, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    io::FieldLayout layout;
    ASSERT_TRUE(io::ParseFieldLayout(c.text, &layout));
    EXPECT_EQ(layout.kind, c.kind);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.decimals, c.decimals);
  }
}

TEST(ParseFieldLayout, RefusedLayouts) {
  const std::string_view cases[] = {
      "",        "I10",    "(I10",     "(I10))",  "(I0)",   "(I)",
      "(F5.6)",  "(F10)",  "(F10.)",   "(I10.2)", "(2I10)", "(A10)",
      "(I10,I5)", "(I99999999999)",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(std::string(text));
    io::FieldLayout layout{io::FieldLayout::Kind::Real, 7, 3};
    EXPECT_FALSE(io::ParseFieldLayout(text, &layout));
    EXPECT_EQ(layout.width, 7);  // left untouched
  }
}

}  // namespace
