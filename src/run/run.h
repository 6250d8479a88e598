// Run control and failure reporting: start-up, the stops, the break key,
// the dispatch of statement failures and the failure reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace run {

// An error number: -1 is end of file; the families are 2003-2024 (a
// statement's words do not fit the connection), 2500-2548 (layout and value
// conversion), 3000-3087 (a system call failed or did less than asked) and
// 4000-4002 (machine and environment).
using ErrorNumber = std::int16_t;

namespace err {
constexpr ErrorNumber kEndOfFile = -1;
constexpr ErrorNumber kKeepScratch = 2003;
constexpr ErrorNumber kBlankWord = 2007;
constexpr ErrorNumber kFormWord = 2008;
constexpr ErrorNumber kStatusWord = 2009;
constexpr ErrorNumber kBlankNotFormatted = 2010;
constexpr ErrorNumber kNewExists = 2013;
constexpr ErrorNumber kNewWithoutName = 2014;
constexpr ErrorNumber kOldMissing = 2015;
constexpr ErrorNumber kOldWithoutName = 2016;
constexpr ErrorNumber kScratchWithName = 2017;
constexpr ErrorNumber kFormattedRecordWrite = 2022;
constexpr ErrorNumber kDirectWithoutLength = 2024;
constexpr ErrorNumber kItemTooWide = 2504;
constexpr ErrorNumber kRepeatCount = 2507;
constexpr ErrorNumber kIntegerDigit = 2514;
constexpr ErrorNumber kRealCharacter = 2519;
constexpr ErrorNumber kSignLast = 2530;
constexpr ErrorNumber kIntegerRange = 2531;
constexpr ErrorNumber kNoSeparator = 2544;
constexpr ErrorNumber kNoMemoryConnection = 3000;
constexpr ErrorNumber kCloseKeep = 3009;
constexpr ErrorNumber kCloseDelete = 3010;
constexpr ErrorNumber kDelete = 3011;
constexpr ErrorNumber kCreateOrOpen = 3012;
constexpr ErrorNumber kLineEnd = 3023;
constexpr ErrorNumber kLineTooLong = 3024;
constexpr ErrorNumber kConsolePrefix = 3032;
constexpr ErrorNumber kConsoleText = 3033;
constexpr ErrorNumber kNoMemoryName = 3035;
constexpr ErrorNumber kNoFileSlot = 3038;
constexpr ErrorNumber kRecordTooLong = 3050;
constexpr ErrorNumber kCommandTail = 3070;
constexpr ErrorNumber kNoMemoryBuffer = 3071;
constexpr ErrorNumber kMemoryShrink = 3072;
constexpr ErrorNumber kConsoleLineEnd = 3076;
constexpr ErrorNumber kVersionQuery = 3079;
constexpr ErrorNumber kRecordWrite = 3085;
constexpr ErrorNumber kReadStart = 3087;
constexpr ErrorNumber kExponentRange = 4000;
constexpr ErrorNumber kNoCoprocessor = 4001;
constexpr ErrorNumber kSystemVersion = 4002;
}  // namespace err

// Exit statuses of the process.
constexpr int kStatusStop = 0;
constexpr int kStatusStopWithText = 1;
constexpr int kStatusBreak = 254;
constexpr int kStatusFailure = 255;
constexpr int kStatusCatalogueUnusable = 252;
// A setting of the environment that the job cannot use (PLAVEN_THREADS,
// or a launcher's ranks without the rank program): the job does not start.
constexpr int kStatusBadSetting = 2;

struct Routine;

// Who called a routine, and from which call position in the caller's code.
struct CallerLink {
  const Routine* caller = nullptr;
  std::uint32_t position = 0;
};

// A routine of the job: its 8-character blank-padded name, printed as
// stored, and its caller link while it is called from another routine.
struct Routine {
  char name[8];
  CallerLink link;
};

extern Routine PLAVEN;   // the driver and its stages: "PLAVEN  "
extern Routine RDSTEPS;  // the step-table loader: "RDSTEPS "

// The statement in progress. A failure branch is where the statement
// continues after a failure; only the job's open statements have one.
struct StatementContext {
  std::uint16_t statement = 0;
  const Routine* routine = &PLAVEN;
  bool failure_branch = false;
};

extern StatementContext CurrentStatement;

void BeginStatement(std::uint16_t statement, const Routine& routine,
                    bool failure_branch = false);

// Thrown by RaiseFailure when the statement has a failure branch: the
// statement is abandoned and the job resumes where it catches this.
struct FailureBranchTaken {
  ErrorNumber error;
};

// A failure of a statement, thrown instead of reported once
// ThrowStatementFailures was called: for a tool that reads the job's files
// with the job's own statements and goes on after a failure. The job itself
// never calls it.
struct StatementFailure {
  ErrorNumber error;
  std::uint16_t statement;
  const Routine* routine;
};
void ThrowStatementFailures();

// Hands a failing step's error number to the dispatch: resumes at the
// statement's failure branch, or ends the run with the failure report.
// Never returns to the failing step.
[[noreturn]] void RaiseFailure(ErrorNumber error);

// End of file met by a read: always reported (the job's reads have no end
// branch), whatever failure branch the statement has.
[[noreturn]] void RaiseEndOfFile();

// The failure reports; both end the process (255, or 252 when the message
// catalogue is present but unusable).
[[noreturn]] void ReportStatementFailure(ErrorNumber error, std::uint16_t statement,
                                         const Routine& routine);
[[noreturn]] void ReportStartupFailure(ErrorNumber error, const Routine& routine);

// Writes the message part of a report from the message catalogue. Ends the
// process with 252 when the catalogue is present but unusable.
void LookUpMessage(ErrorNumber error);

// The catalogue's default file name and the path settled at start-up: the
// variable named like the catalogue, else the current directory's
// catalogue, else the shipped one.
extern const char kCatalogueName[];
void SettleCatalogueLocation();
// The shipped catalogue for a program in `program_directory` (empty when
// unknown): the source tree's for the build directory, else the one in the
// installation's data directory.
std::string ShippedCatalogue(const std::string& program_directory);

// A catalogue record's number, as the lookup reads it.
constexpr std::size_t kCatalogueRecordSize = 80;
struct CatalogueRecordNumber {
  std::uint16_t value;     // the number's 16-bit image, sign applied
  std::size_t text_start;  // the byte after the separator
};
CatalogueRecordNumber ParseCatalogueRecordNumber(const char record[kCatalogueRecordSize]);
const std::string& CatalogueLocation();

// Start-up: the arguments after the program name form the command tail.
void StartUp(int argc, char** argv);

// Start-up's first step, which StartUp takes again: the break handler
// installed, writes to a closed pipe or past the file-size limit made to
// fail as writes, and every closed standard stream filled. A process that
// joins other processes before StartUp takes it first, so that a break or a
// limit meets the job's own handling at any moment.
void GuardProcess();

// Parses a command tail; returns the maximum record length, or 0 when the
// tail is invalid (error 3070).
std::uint32_t ParseCommandTail(const std::string& tail);

// The stop: no text gives status 0, a text status 1.
[[noreturn]] void StopRun(const char* text, std::uint16_t length);

// The break key's handler (SIGINT, and SIGTERM and SIGHUP); async-signal-safe.
void BreakHandler(int signal_number);

// What the break handler does before its message: a writer that holds
// completed records in memory hands them to the system here, so the break
// leaves the file as one write per record would. `work` must be
// async-signal-safe; nullptr for nothing.
void SetBreakWork(void (*work)());

}  // namespace run
