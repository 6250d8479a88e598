// The manual pages: each tool's options are all in its page, and every
// page is well formed for the formatter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <cctype>
#include <set>
#include <sstream>

#include "job_run.h"

namespace {

std::string Page(const std::string& name) {
  std::ifstream f(std::string(PLAVEN_SOURCE_DIR) + "/man/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  // The page's text as a reader sees it: "\-" is a minus.
  std::string text;
  const std::string source = s.str();
  for (std::size_t k = 0; k < source.size(); ++k) {
    if (source.compare(k, 2, "\\-") == 0) ++k;
    text += source[k];
  }
  return text;
}

bool IsLetter(char c) { return c >= 'a' && c <= 'z'; }

// The options named in a text: "--name", or "-x" alone, each after a blank,
// a bracket or a comma.
std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> options;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '-' || (k > 0 && !std::isspace(static_cast<unsigned char>(text[k - 1])) &&
                           text[k - 1] != '[' && text[k - 1] != ',')) {
      continue;
    }
    std::size_t end = k + 1;
    if (end < text.size() && text[end] == '-') {
      ++end;
      while (end < text.size() && IsLetter(text[end])) ++end;
      if (end > k + 2) options.insert(text.substr(k, end - k));
    } else if (end < text.size() && IsLetter(text[end]) &&
               (end + 1 == text.size() || !IsLetter(text[end + 1]))) {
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
    EXPECT_GE(options.size(), 3u) << help.out;
    const std::set<std::string> documented = OptionsIn(Page(tool.page));
    for (const std::string& option : options) {
      EXPECT_TRUE(documented.count(option)) << option << " is not in " << tool.page;
    }
  }
  EXPECT_NE(Page("plaven.1").find(".BI /R \" length\""), std::string::npos);
}

TEST(Manuals, EveryPageFormatsWithoutAWarning) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "no groff";
  for (const char* page :
       {"plaven.1", "plaven-inp.1", "plaven-png.1", "plaven-render.1", "plaven.5"}) {
    const std::string command = std::string("groff -t -man -Tutf8 -ww -z '") +
                                PLAVEN_SOURCE_DIR + "/man/" + page + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << page;
    EXPECT_EQ(said, "") << page;
  }
}

}  // namespace
