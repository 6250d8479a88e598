// The shipped message catalogue, read as the failure reports read it.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "run/run.h"

namespace {

// Binary mode keeps each CR LF as stored. A file that can't be opened gives an empty string, which
// the test's first assertion turns into a failure.
std::string ShippedCatalogue() {
  std::ifstream f(PLAVEN_SOURCE_DIR "/catalogue/PLAVEN.ERR", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The number ends at the first character that can't continue it, and `text_start` is one past that
// character, whatever it is: the colon of "3023:text" is at 4, so the text starts at 5. A leading
// blank ends it at once with value 0. Values keep their low 16 bits, so 65537 reads as 1 and -1 as
// 0xFFFF.
TEST(Catalogue, RecordNumbersParseAsTheLookupReadsThem) {
  struct Case {
    const char* record;
    std::uint16_t value;
    std::size_t text_start;
  };
  const Case cases[] = {
      {"2 header", 2, 2},     {"-1 end", 0xFFFF, 3}, {"3023:text", 3023, 5},
      {" -1 text", 0, 1},     {"65537 x", 1, 6},     {"-", 0, 2},
      {"x", 0, 1},            {"007 seven", 7, 4},
  };
  for (const Case& c : cases) {
    char record[run::kCatalogueRecordSize];
    std::string text = c.record;
    // The blanks fill the record to its full size, so the parser sees no unset bytes. They also
    // supply the separator after a bare "-", whose text then starts at 2.
    text.resize(sizeof record, ' ');
    std::copy(text.begin(), text.end(), record);
    run::CatalogueRecordNumber n = run::ParseCatalogueRecordNumber(record);
    EXPECT_EQ(n.value, c.value) << c.record;
    EXPECT_EQ(n.text_start, c.text_start) << c.record;
  }
}

TEST(Catalogue, TheShippedFileHoldsEveryNumberTheJobCanMeet) {
  const std::string bytes = ShippedCatalogue();
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(bytes.size() % run::kCatalogueRecordSize, 0u);
  std::set<std::uint16_t> numbers;
  for (std::size_t at = 0; at < bytes.size(); at += run::kCatalogueRecordSize) {
    const char* record = bytes.data() + at;
    EXPECT_EQ(std::string(record + 78, 2), "\r\n") << "record at " << at;
    run::CatalogueRecordNumber n = run::ParseCatalogueRecordNumber(record);
    // The parser takes any character as a separator; the shipped file is held to a blank.
    EXPECT_EQ(record[n.text_start - 1], ' ') << "record at " << at;
    EXPECT_NE(record[n.text_start], ' ') << "a text begins right after its separator";
    if (at == 0) {
      EXPECT_EQ(n.value, 2) << "the header record";
      continue;
    }
    // The header skips this insert, so its number 2 neither counts as a duplicate nor stands in
    // for a missing message.
    EXPECT_TRUE(numbers.insert(n.value).second) << "number " << n.value << " twice";
  }
  namespace e = run::err;
  const run::ErrorNumber expected[] = {
      e::kEndOfFile, e::kKeepScratch, e::kBlankWord, e::kFormWord, e::kStatusWord,
      e::kBlankNotFormatted, e::kNewExists, e::kNewWithoutName, e::kOldMissing,
      e::kOldWithoutName, e::kScratchWithName, e::kFormattedRecordWrite,
      e::kDirectWithoutLength, e::kItemTooWide, e::kRepeatCount, e::kIntegerDigit,
      e::kRealCharacter, e::kSignLast, e::kIntegerRange, e::kNoSeparator,
      e::kNoMemoryConnection, e::kCloseKeep, e::kCloseDelete, e::kDelete, e::kCreateOrOpen,
      e::kLineEnd, e::kLineTooLong, e::kConsolePrefix, e::kConsoleText, e::kNoMemoryName,
      e::kNoFileSlot, e::kRecordTooLong, e::kCommandTail, e::kNoMemoryBuffer,
      e::kMemoryShrink, e::kConsoleLineEnd, e::kVersionQuery, e::kRecordWrite, e::kReadStart,
      e::kExponentRange, e::kNoCoprocessor, e::kSystemVersion};
  for (run::ErrorNumber number : expected) {
    // The numbers were collected as 16-bit values, so the expected one is narrowed in the same way
    // before the search.
    EXPECT_TRUE(numbers.count(static_cast<std::uint16_t>(number))) << "no record for " << number;
  }
}

}  // namespace
