// The failure interface of a statement: the error numbers, the routines and
// the statement in progress, and the hand-over of a failing step's number
// to the dispatch. It is run control's (namespace run; the dispatch and the
// reports behind it live in src/run/), in a room of its own below the I/O
// layer: the statements of io raise their failures through it, while run
// control itself builds on io to write its reports and stops.
#pragma once

#include <cstdint>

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

}  // namespace run
