// The manual pages: each tool's options are all in its page, and every
// page is well formed for the formatter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <cctype>
#include <set>
#include <sstream>

#include "job_run.h"

namespace {

// Only "\-" is translated; macros and other escapes stay, and the searches below rely on that. A
// page that cannot be opened gives an empty text, so those searches fail.
std::string Page(const std::string& name) {
  std::ifstream f(std::string(PLAVEN_SOURCE_DIR) + "/man/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  // The page's text as a reader sees it: "\-" is a minus.
  std::string text;
  const std::string source = s.str();
  for (std::size_t k = 0; k < source.size(); ++k) {
    // Skips the backslash, and the minus after it is then copied as an ordinary character.
    if (source.compare(k, 2, "\\-") == 0) ++k;
    text += source[k];
  }
  return text;
}

// Lower case only, so a digit, a capital, an equals sign or a further hyphen ends an option's
// name.
bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }

// The options named in a text: "--name", or "-x" alone, each after a blank,
// a bracket or a comma.
std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> options;
  for (std::size_t k = 0; k < text.size(); ++k) {
    // A hyphen inside a word, as in "left-hand", begins no option. The cast is needed because
    // isspace is undefined for the negative char values that bytes beyond ASCII can have.
    if (text[k] != '-' || (k > 0 && !std::isspace(static_cast<unsigned char>(text[k - 1])) &&
                           text[k - 1] != '[' && text[k - 1] != ',')) {
      continue;
    }
    std::size_t end = k + 1;
    if (end < text.size() && text[end] == '-') {
      ++end;
      while (end < text.size() && IsLetter(text[end])) ++end;
      // Needs at least one letter after the two hyphens, so a bare "--" is no option.
      if (end > k + 2) options.insert(text.substr(k, end - k));
    } else if (end < text.size() && IsLetter(text[end]) &&
               (end + 1 == text.size() || !IsLetter(text[end + 1]))) {
      // Reached only when no second letter follows: "-x" counts, while "-man" and "-2" do not.
      options.insert(text.substr(k, 2));
    }
    k = end;
  }
  return options;
}

TEST(Manuals, EveryOptionOfEveryToolIsInItsPage) {
  struct Tool {
    const char* program;
    const char* page;
  };
  for (const Tool& tool : {Tool{PLAVEN_PNG_BINARY, "plaven-png.1"},
                           Tool{PLAVEN_INP_BINARY, "plaven-inp.1"},
                           Tool{PLAVEN_RENDER_BINARY, "plaven-render.1"}}) {
    testing_support::ScratchDir dir;
    const testing_support::RunResult help =
        testing_support::RunJob(dir, {.args = {"--help"}, .program = tool.program});
    ASSERT_EQ(help.status, 0) << tool.program;
    const std::set<std::string> options = OptionsIn(help.out);
    // Without a lower limit, a help text in which the scan finds nothing would pass the loop below
    // unchecked.
    EXPECT_GE(options.size(), 3u) << help.out;
    const std::set<std::string> documented = OptionsIn(Page(tool.page));
    // The check goes one way: an option that is only in the page is not reported.
    for (const std::string& option : options) {
      EXPECT_TRUE(documented.count(option)) << option << " is not in " << tool.page;
    }
  }
  // The job's own switch starts with a slash, which OptionsIn does not see, so its macro line is
  // looked for as it stands in the source.
  EXPECT_NE(Page("plaven.1").find(".BI /R \" length\""), std::string::npos);
}

TEST(Manuals, EveryPageFormatsWithoutAWarning) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "no groff";
  for (const char* page :
       {"plaven.1", "plaven-inp.1", "plaven-png.1", "plaven-render.1", "plaven.5"}) {
    // -z suppresses the formatted page and 2>&1 sends the messages into the pipe, so what is read
    // is only what groff complains about.
    const std::string command = std::string("groff -t -man -Tutf8 -ww -z '") +
                                PLAVEN_SOURCE_DIR + "/man/" + page + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    // Closed only after reading to the end, so that groff is not cut off while writing and its own
    // exit status comes back.
    EXPECT_EQ(::pclose(pipe), 0) << page;
    EXPECT_EQ(said, "") << page;
  }
}

}  // namespace

namespace {

// The numbers in the first column of the table that follows `heading` in
// a page: "-1", "3032, 3033".
std::set<int> NumbersOfTable(const std::string& page, const std::string& heading) {
  std::set<int> numbers;
  const std::size_t at = page.find(heading);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << heading << "\"";
    return numbers;
  }
  // Takes the text from the first .TS after the heading up to its .TE, so other tables in the page
  // do not count.
  std::istringstream table(page.substr(page.find(".TS", at), page.find(".TE", at) -
                                                                 page.find(".TS", at)));
  std::string line;
  std::getline(table, line);  // .TS
  std::getline(table, line);  // the column layout
  while (std::getline(table, line)) {
    // The first column ends at the tab. Each line left must begin with a number, since stoi throws
    // on one that does not.
    std::istringstream numbers_in(line.substr(0, line.find('\t')));
    // "3032, 3033" splits into "3032" and " 3033", and stoi skips the blank. A negative number
    // works because Page has already turned "\-1" into "-1".
    for (std::string number; std::getline(numbers_in, number, ',');) numbers.insert(std::stoi(number));
  }
  return numbers;
}

std::set<int> CatalogueNumbers() {
  std::ifstream f(std::string(PLAVEN_SOURCE_DIR) + "/catalogue/PLAVEN.ERR", std::ios::binary);
  std::set<int> numbers;
  // The catalogue is read as records of 80 bytes without regard to line ends, each starting with
  // its number, at which stoi stops. An incomplete record at the end makes the read fail and is
  // not counted.
  std::string record(80, '\0');
  f.read(record.data(), 80);  // the header
  while (f.read(record.data(), 80)) numbers.insert(std::stoi(record));
  return numbers;
}

TEST(Manuals, TheFormatPageListsEveryErrorNumberTheJobCanGive) {
  // The heading is searched for word for word, so rewording it in the page means changing it here.
  const std::set<int> listed =
      NumbersOfTable(Page("plaven.5"), "every one the job can give:");
  const std::set<int> catalogue = CatalogueNumbers();
  for (int number : listed) {
    EXPECT_TRUE(catalogue.count(number)) << number << " is listed but not in the catalogue";
  }
  // The catalogue's other numbers, which the job never gives.
  const std::map<int, const char*> never = {
      {2003, "the job's closes keep no scratch file"},
      {2007, "the job's opens give no BLANK word"},
      {2008, "the job's opens give no wrong FORM word"},
      {2009, "the job's opens and closes give known words"},
      {2010, "the job's opens give no BLANK word"},
      {2013, "the job opens no file as NEW"},
      {2014, "the job opens no file as NEW"},
      {2015, "the job opens no file as OLD"},
      {2016, "the job opens no file as OLD"},
      {2017, "the job opens no scratch file"},
      {2022, "the job writes records only to its binary file"},
      {2024, "the job has no direct access"},
      {2544, "each free-form read takes one value"},
      {3010, "the job deletes no file at a close"},
      {3011, "the job deletes no file at a close"},
      {3072, "no memory block to shrink on this system"},
      {3076, "the job never closes the console"},
      {3079, "no version query on this system"},
      {4002, "no version query on this system"},
  };
  for (int number : catalogue) {
    // Each catalogue number must be in exactly one of the two places, so a number added to the
    // catalogue needs either a row in the page or an entry with its reason above.
    EXPECT_TRUE(listed.count(number) || never.count(number))
        << number << " is in the catalogue but neither in plaven(5) nor known to be never given";
    EXPECT_FALSE(listed.count(number) && never.count(number)) << number;
  }
  for (const auto& [number, why] : never) {
    // Keeps the list of exceptions from holding numbers that the catalogue has dropped.
    EXPECT_TRUE(catalogue.count(number)) << number << " (" << why << ") left the catalogue";
  }
}

}  // namespace
