// The hand-over to the rank program.
//
// `plaven` is built without MPI, so that a run nobody launched as ranks
// never loads the MPI libraries. When a launcher starts it as one of
// several ranks, it replaces itself, before anything else, with
// `plaven-ranks` from its own directory: the same process, the same
// arguments and the same environment, so the launcher sees no difference.
// This room reads the environment only and never links MPI.
#pragma once

#include <optional>

namespace handover {

// Whether a launcher started this process as one of several ranks: the
// world size it announces (OMPI_COMM_WORLD_SIZE, else PMI_SIZE) is above 1.
bool StartedAsRanks();

// The rank the launcher gave this process (OMPI_COMM_WORLD_RANK, else
// PMI_RANK), known before the ranks are joined; nothing when it says none.
std::optional<long> AnnouncedRank();

// Replaces the process with the rank program beside it. It returns only
// when that cannot be done (a build without MPI, a broken installation):
// then it ends the process with one line on standard error and status 2,
// before the job's first statement, so that no file is touched; the job
// run on every rank at once would have them all write the same result file.
[[noreturn]] void HandOverToRankProgram(char** argv);

}  // namespace handover
