// Ranks: one job spread over the processes that an MPI launcher started.
//
// Rank 0 is the job: it reads the inputs, prints, stops, reports and writes
// PLAVEN.BIN through the job's usual code paths; only its scan stage is
// replaced. That stage sends the grid to the other ranks, hands out chunks
// of whole records on request, computes chunks itself in between, and puts
// the values into the result blocks and the MINR and MAXR candidates into
// the summary in scan order. The other ranks (workers) compute the chunks
// they are given with the job's threaded fast scan and send the values back;
// they read no file, print nothing and end with status 0.
//
// This is the program plaven-ranks, the only one linked with MPI; plaven
// hands over to it when a launcher starts it (handover/handover.h). A
// process that no launcher started, or one of a single rank, never
// initialises MPI and runs the job as it stands.
#pragma once

namespace ranks {

// Joins the ranks, in a process that a launcher started as one of several
// (handover::StartedAsRanks). On rank 0 it returns with the job's scan
// stage replaced; a worker does its share and ends the process with
// status 0.
void JoinRanks(int& argc, char**& argv);

}  // namespace ranks
