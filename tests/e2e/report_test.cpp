// Failure reports with and without the message catalogue.
#include "e2e.h"

namespace e2e {
namespace {

// A catalogue of 80-byte records (78 columns and CR LF).
std::string Catalogue(const std::vector<std::string>& records) {
  std::string bytes;
  for (std::string r : records) {
    // Pads a short text with blanks and cuts a longer one, so that every record has the same
    // length whatever the test passes in.
    r.resize(78, ' ');
    bytes += r + "\r\n";
  }
  return bytes;
}

// A parameter file whose read of NY (statement 36) meets the end.
void WriteOneLineParameters(const ScratchDir& dir) {
  dir.write("PLAVEN.INP", CrLfFile({"64"}));
}

// Left without its closing line end, because what follows differs: a bare line end without a
// catalogue, or a line end and the indented message with one.
const std::string kEndAt36 = "\r\nError at line 36 in PLAVEN    Error number -1";

TEST(Report, WithoutACatalogueTheMessageLineIsEmpty) {
  ScratchDir dir;
  WriteOneLineParameters(dir);
  RunResult r = RunJob(dir);
  EXPECT_EQ(r.out, ConsoleLines({kBanner}) + "\r\n");
  EXPECT_EQ(r.err, kEndAt36 + "\r\n");
  EXPECT_EQ(r.status, 255);
}

TEST(Report, ACatalogueRecordSuppliesTheMessage) {
  ScratchDir dir;
  WriteOneLineParameters(dir);
  // The first record is the header. The 3023 record must be passed over, and of the two records
  // for -1 the first one wins.
  dir.write("PLAVEN.ERR", Catalogue({"2 header", "3023 not this one",
                                     "-1 the file ended early", "-1 not the second"}));
  RunResult r = RunJob(dir, {.find_catalogue = true});
  EXPECT_EQ(r.out, ConsoleLines({kBanner}) + "\r\n");
  EXPECT_EQ(r.err, kEndAt36 + "\r\n      the file ended early\r\n");
  EXPECT_EQ(r.status, 255);
}

TEST(Report, TheLoaderNamesItsCaller) {
  ScratchDir dir;
  dir.write("PLAVEN.INP", ParameterFile(Params{}));
  // The job expects three thresholds with the default parameters, so the two given here make the
  // third read meet the end of the file.
  dir.write("ZIRKO.DAT", CrLfFile({"2.0", "1.0"}));
  dir.write("PLAVEN.ERR", Catalogue({"2", "-1 end of file"}));
  RunResult r = RunJob(dir, {.find_catalogue = true});
  EXPECT_EQ(r.err,
            "\r\nError at line 177 in RDSTEPS   Error number -1\r\n      end of file\r\n"
            "Called at PLAVEN   + 0x002FE\r\n");
  EXPECT_EQ(r.status, 255);
}

// Whatever is wrong with the catalogue, the outcome is the same: a fixed line takes the place of
// the message, the "Called at" line is left out, and the status is 252 instead of the usual 255.
TEST(Report, UnusableCataloguesEndWith252AndNoTrace) {
  struct Case {
    const char* what;
    std::string catalogue;
  };
  // The short record has 16 bytes where 80 are due. In the last case the number is right, but the
  // blank before it keeps the record from matching.
  const Case cases[] = {
      {"number missing", Catalogue({"2", "3023 other"})},
      {"header not 2", Catalogue({"3", "-1 end of file"})},
      {"header blank first", Catalogue({" 2", "-1 end of file"})},
      {"short record", Catalogue({"2"}) + "-1 end of file\r\n"},
      {"empty file", ""},
      {"a record beginning with a blank never matches", Catalogue({"2", " -1 end"})},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("PLAVEN.INP", ParameterFile(Params{}));
    dir.write("ZIRKO.DAT", CrLfFile({"2.0", "1.0"}));
    dir.write("PLAVEN.ERR", c.catalogue);
    RunResult r = RunJob(dir, {.find_catalogue = true});
    EXPECT_EQ(r.err,
              "\r\nError at line 177 in RDSTEPS   Error number -1"
              "\r\nError in reading error messages file\r\n")
        << c.what;
    EXPECT_EQ(r.status, 252) << c.what;
    // The console ends with the threshold count, which shows that the job got as far as the
    // threshold file before it failed.
    EXPECT_TRUE(r.out.ends_with("readsteps.........NST=          3\r\n")) << c.what;
  }
}

TEST(Report, RecordNumbersWrapAtSixteenBitsAndEmptyTextsPrintNothing) {
  ScratchDir dir;
  WriteOneLineParameters(dir);
  // 65535 wraps to the 16-bit image of -1; the text area after it is blank.
  dir.write("PLAVEN.ERR", Catalogue({"2", "65535"}));
  RunResult r = RunJob(dir, {.find_catalogue = true});
  // The six blanks of the indent are still written when the text is empty, followed by the line
  // end.
  EXPECT_EQ(r.err, kEndAt36 + "\r\n      \r\n");
  EXPECT_EQ(r.status, 255);
}

// The catalogue has another name and lies in another directory, so only the variable can lead to
// it; its name is given in lower case here.
TEST(Report, TheVariableNamedLikeTheCataloguePointsToIt) {
  ScratchDir dir, elsewhere;
  WriteOneLineParameters(dir);
  elsewhere.write("messages", Catalogue({"2", "-1 found through the variable"}));
  RunResult r = RunJob(dir, {.env = {{"plaven.err", elsewhere.file("messages")}}});
  EXPECT_EQ(r.err, kEndAt36 + "\r\n      found through the variable\r\n");
}

TEST(Report, AFailingErrorStreamChangesNeitherTheLineEndNorTheStatus) {
  ScratchDir dir;
  WriteOneLineParameters(dir);
  // Every write to /dev/full fails with ENOSPC, so the report is lost while the console and the
  // status must come out as usual.
  RunResult r = RunJob(dir, {.stderr_path = "/dev/full"});
  EXPECT_EQ(r.out, ConsoleLines({kBanner}) + "\r\n");
  EXPECT_EQ(r.status, 255);
}

// The short form carries no statement number. The console stays empty, since the command line is
// refused before the banner, and without a catalogue there is no message line at all.
TEST(Report, StartUpFailuresUseTheShortForm) {
  for (bool with_catalogue : {false, true}) {
    ScratchDir dir;
    if (with_catalogue) dir.write("PLAVEN.ERR", Catalogue({"2", "3070 bad command line"}));
    RunResult r = RunJob(dir, {.args = {"/X"}, .find_catalogue = with_catalogue});
    EXPECT_EQ(r.err, std::string("\r\nError in PLAVEN    Error number 3070\r\n") +
                         (with_catalogue ? "      bad command line\r\n" : ""));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 255);
  }
}

// The expected text repeats the shipped catalogue's record for 3070, so a change of wording there
// must be made here too.
TEST(Report, TheShippedCatalogueSendsAWrongCommandLineToTheManual) {
  ScratchDir dir;
  RunResult r = RunJob(dir, {.args = {"--help"}, .find_catalogue = true});
  EXPECT_EQ(r.err,
            "\r\nError in PLAVEN    Error number 3070\r\n"
            "      the command line must be empty or /R and a length: see plaven(1)\r\n");
  EXPECT_EQ(r.status, 255);
}

TEST(Report, TheShippedCatalogueExplainsAUnixLineEnd) {
  ScratchDir dir;
  // The line ends in LF alone, so the read at statement 35 already fails with 3023, one statement
  // before the early end that the other tests provoke at 36.
  dir.write("PLAVEN.INP", "        32\n");
  RunResult r = RunJob(dir, {.env = {{"PLAVEN.ERR", std::string(PLAVEN_SOURCE_DIR) +
                                                        "/catalogue/PLAVEN.ERR"}}});
  EXPECT_EQ(r.err,
            "\r\nError at line 35 in PLAVEN    Error number 3023\r\n"
            "      a line lacks its CR LF end: convert files written with Unix line ends\r\n");
}

}  // namespace
}  // namespace e2e
