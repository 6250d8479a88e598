// Where a report finds its message catalogue: the variable, the current
// directory, then the shipped catalogue (for the build directory's job, the
// source tree's).
#include "e2e.h"

namespace e2e {
namespace {

// Builds a two-record catalogue of 160 bytes: each record is 78 characters of text and a CR LF.
// The second carries error number -1, the one kEndAt36 reports, so its text is the message the run
// should print.
std::string Catalogue(const std::string& end_of_file_text) {
  std::string bytes;
  for (std::string r : {std::string("2 header"), "-1 " + end_of_file_text}) {
    // Pads with blanks, but would also cut: after "-1 " only 75 characters of message fit.
    r.resize(78, ' ');
    bytes += r + "\r\n";
  }
  return bytes;
}

// The routine name is padded to eight characters, then two blanks precede "Error number".
const std::string kEndAt36 = "\r\nError at line 36 in PLAVEN    Error number -1\r\n";
const std::string kShippedEndOfFile =
    "end of file: the input file has fewer lines than the job reads from it";

TEST(CatalogueLookup, TheVariableThenTheCurrentDirectoryThenTheShippedCatalogue) {
  enum class Variable { None, ToACatalogue, ToAMissingPath };
  struct Case {
    const char* what;
    Variable variable;
    bool in_directory;
    std::string message;  // empty: no message line
  };
  const Case cases[] = {
      {"variable before directory", Variable::ToACatalogue, true, "from the variable"},
      {"a missing path in the variable means none", Variable::ToAMissingPath, true, ""},
      {"directory before shipped", Variable::None, true, "from the directory"},
      {"shipped last", Variable::None, false, kShippedEndOfFile},
  };
  for (const Case& c : cases) {
    ScratchDir dir, elsewhere;
    // A single value, so the job runs out of input and reports error -1.
    dir.write("PLAVEN.INP", CrLfFile({"64"}));
    // Also present when the variable names a missing path, so a fall back to the directory would
    // show up as an unexpected message.
    if (c.in_directory) dir.write("PLAVEN.ERR", Catalogue("from the directory"));
    elsewhere.write("messages", Catalogue("from the variable"));
    RunOptions options{.find_catalogue = true};
    if (c.variable == Variable::ToACatalogue) {
      options.env = {{"PLAVEN.ERR", elsewhere.file("messages")}};
    } else if (c.variable == Variable::ToAMissingPath) {
      options.env = {{"PLAVEN.ERR", elsewhere.file("none")}};
    }
    RunResult r = RunJob(dir, options);
    EXPECT_EQ(r.err, kEndAt36 + (c.message.empty() ? "" : "      " + c.message + "\r\n"))
        << c.what;
    EXPECT_EQ(r.status, 255) << c.what;
  }
}

}  // namespace
}  // namespace e2e
