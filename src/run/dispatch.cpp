// Failure dispatch: every failing statement step hands its error number here.
#include "run/run.h"

namespace run {

Routine PLAVEN = {{'P', 'L', 'A', 'V', 'E', 'N', ' ', ' '}, {}};
Routine RDSTEPS = {{'R', 'D', 'S', 'T', 'E', 'P', 'S', ' '}, {}};

StatementContext CurrentStatement;

namespace {
bool throw_failures = false;

void ThrowIfAsked(ErrorNumber error) {
  if (throw_failures) {
    throw StatementFailure{error, CurrentStatement.statement, CurrentStatement.routine};
  }
}
}  // namespace

void ThrowStatementFailures() { throw_failures = true; }

void BeginStatement(std::uint16_t statement, const Routine& routine, bool failure_branch) {
  CurrentStatement.statement = statement;
  CurrentStatement.routine = &routine;
  CurrentStatement.failure_branch = failure_branch;
}

void RaiseFailure(ErrorNumber error) {
  // The job's statements carry no status variable; a failure branch (only
  // the opens have one) abandons the statement and resumes the job there.
  if (CurrentStatement.failure_branch) throw FailureBranchTaken{error};
  ThrowIfAsked(error);
  ReportStatementFailure(error, CurrentStatement.statement, *CurrentStatement.routine);
}

void RaiseEndOfFile() {
  // The job's reads have no end branch, so the end of a file is reported
  // even where the statement has a failure branch.
  ThrowIfAsked(err::kEndOfFile);
  ReportStatementFailure(err::kEndOfFile, CurrentStatement.statement,
                         *CurrentStatement.routine);
}

}  // namespace run
