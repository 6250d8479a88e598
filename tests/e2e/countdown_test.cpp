// A countdown over a whole run: the fault shim fails the k-th system call,
// for every k the run reaches. Every such run must end in one of the job's
// own ways, with a stop text or a report that fits its status, must leave
// the input files as they were and no other file behind, and its result
// file must be a prefix of whole records of the good run's.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "e2e.h"

namespace e2e {
namespace {

const std::string kCatalogue = std::string(PLAVEN_SOURCE_DIR) + "/catalogue/PLAVEN.ERR";

// The shipped catalogue's texts by error number, as the lookup prints them.
std::map<int, std::string> CatalogueTexts() {
  std::ifstream f(kCatalogue, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  const std::string bytes = s.str();
  std::map<int, std::string> texts;
  for (std::size_t at = 80; at + 80 <= bytes.size(); at += 80) {
    const std::string area = bytes.substr(at, 78);
    const std::size_t separator = area.find(' ');
    const std::size_t end = area.find_last_not_of(' ');
    texts[std::stoi(area.substr(0, separator))] = area.substr(separator + 1, end - separator);
  }
  return texts;
}

// The job's statements and the routine each belongs to.
const std::set<std::pair<int, std::string>>& JobStatements() {
  static const std::set<std::pair<int, std::string>> statements = [] {
    std::set<std::pair<int, std::string>> s;
    for (int n : {31, 33, 35, 36, 37, 42, 43, 46, 47, 49, 50, 51, 52, 53, 54, 56, 57, 62, 69, 83,
                  143, 152, 154, 156}) {
      s.insert({n, "PLAVEN  "});
    }
    for (int n : {172, 174, 177, 183}) s.insert({n, "RDSTEPS "});
    return s;
  }();
  return statements;
}

// What must hold of a stop text or a report for the status it ends with;
// empty when it fits.
std::string Misfit(int status, const std::string& err, const std::map<int, std::string>& texts) {
  if (status == 1) {
    for (const char* text : {" s h u n d a h a i  ", "error opening infile plaven.inp",
                             "error opening infile ZIRKO.DAT",
                             "error opening outfile plaven.bin"}) {
      if (err == StopMessage(text)) return "";
    }
    return "no stop text of the job";
  }
  // "\r\nError at line S in R  Error number E\r\n", then the message part
  // and the call trace.
  const std::string head = "\r\nError at line ";
  const std::size_t in = err.find(" in ");
  const std::size_t label = in + 4 + 8;
  const std::size_t line_end = err.find("\r\n", 2);
  if (!err.starts_with(head) || in == std::string::npos || line_end == std::string::npos ||
      line_end < label || err.compare(label, 15, "  Error number ") != 0) {
    return "not a report";
  }
  const std::string digits = err.substr(head.size(), in - head.size());
  const std::string number = err.substr(label + 15, line_end - label - 15);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos ||
      number.empty() || number.find_first_not_of("-0123456789") != std::string::npos) {
    return "not a report";
  }
  const int statement = std::stoi(digits);
  const std::string routine = err.substr(in + 4, 8);
  const int error = std::stoi(number);
  if (!JobStatements().count({statement, routine})) return "not a statement of the job";
  if (!texts.count(error)) return "not an error number of the job";
  std::string rest = err.substr(line_end + 2);
  const std::string trace = "Called at PLAVEN   + 0x002FE\r\n";
  const bool traced = rest.ends_with(trace);
  if (traced) rest.resize(rest.size() - trace.size());
  const bool unusable = rest == "Error in reading error messages file\r\n";
  if ((status == 252) != unusable) return "status and catalogue line disagree";
  if (!unusable && !rest.empty() && rest != "      " + texts.at(error) + "\r\n") {
    return "not the catalogue's message";
  }
  if (traced != (routine == "RDSTEPS " && !unusable)) return "wrong call trace";
  return "";
}

// The output of a run with at most one trailing line end taken off.
std::string WithoutLastLineEnd(const std::string& out) {
  return out.ends_with("\r\n") ? out.substr(0, out.size() - 2) : out;
}

TEST(Countdown, EverySystemCallOfARunFailsInTurn) {
  const std::map<int, std::string> texts = CatalogueTexts();
  ASSERT_FALSE(texts.empty());
  ScratchDir logs;
  const std::string log = logs.file("failed");
  auto run = [&](long k, ScratchDir& dir) {
    WriteWorkedGrid(dir);
    RunOptions options;
    options.env = {{"PLAVEN.ERR", kCatalogue},
                   {"PLAVEN_THREADS", "1"},
                   {"LD_PRELOAD", FAULT_SHIM},
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                   {"FAULT_COUNTDOWN", std::to_string(k)},
                   {"FAULT_COUNTDOWN_LOG", log}};
    return RunJob(dir, options);
  };
  const std::string parameters = ParameterFile(Params{});
  const std::string steps = CrLfFile({"2.0", "1.0", "0.5"});
  ScratchDir good_dir;
  const RunResult good = run(0, good_dir);
  ASSERT_EQ(good.status, 1);
  const std::string good_bin = good_dir.read("PLAVEN.BIN");
  ASSERT_EQ(good_bin.size(), 144u);

  long k = 1;
  for (; k < 2000; ++k) {
    ::unlink(log.c_str());
    ScratchDir dir;
    const RunResult r = run(k, dir);
    if (!logs.exists("failed")) {
      // The run made fewer than k calls: it is the good run.
      EXPECT_EQ(r.status, good.status);
      EXPECT_EQ(r.out, good.out);
      EXPECT_EQ(r.err, good.err);
      EXPECT_EQ(dir.read("PLAVEN.BIN"), good_bin);
      break;
    }
    std::istringstream failed(logs.read("failed"));
    std::string call, path;
    int fd = -1;
    failed >> call >> fd >> path;
    const std::string shown = "call " + std::to_string(k) + ": " + call + " " +
                              std::to_string(fd) + " " + path;

    EXPECT_TRUE(r.status == 1 || r.status == 255 || r.status == 252) << shown << " " << r.status;
    if (!(call == "write" && fd == 2)) {
      EXPECT_EQ(Misfit(r.status, r.err, texts), "") << shown << "\n" << r.err;
    }
    EXPECT_TRUE(good.out.starts_with(WithoutLastLineEnd(r.out))) << shown << "\n" << r.out;
    EXPECT_EQ(dir.read("PLAVEN.INP"), parameters) << shown;
    EXPECT_EQ(dir.read("ZIRKO.DAT"), steps) << shown;
    if (dir.exists("PLAVEN.BIN")) {
      const std::string bin = dir.read("PLAVEN.BIN");
      EXPECT_EQ(bin.size() % 72, 0u) << shown;
      EXPECT_TRUE(good_bin.starts_with(bin)) << shown;
    }
    if (call == "write" && path.ends_with("/PLAVEN.BIN")) {
      EXPECT_TRUE(r.err.starts_with(Report(143, "PLAVEN  ", 3085))) << shown << "\n" << r.err;
    }
    std::size_t files = 0;
    for (const char* name : {"PLAVEN.INP", "ZIRKO.DAT", "PLAVEN.BIN"}) files += dir.exists(name);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              static_cast<long>(files))
        << shown << ": a file the job does not name";
  }
  EXPECT_GT(k, 50) << "the run's calls were counted";
  EXPECT_LT(k, 2000) << "the countdown came to the end of the run";
}

}  // namespace
}  // namespace e2e
