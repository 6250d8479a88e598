// Run control and failure reporting: start-up, the stops, the break key,
// the dispatch of statement failures and the failure reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "failure/failure.h"

namespace run {

// Exit statuses of the process.
constexpr int kStatusStop = 0;
constexpr int kStatusStopWithText = 1;
constexpr int kStatusBreak = 254;
constexpr int kStatusFailure = 255;
constexpr int kStatusCatalogueUnusable = 252;
// A setting of the environment that the job cannot use (PLAVEN_THREADS,
// or a launcher's ranks without the rank program): the job does not start.
constexpr int kStatusBadSetting = 2;
// Refuses a setting: "plaven: NAME is "VALUE"; RULE" on standard error,
// then the end with kStatusBadSetting, before any file is touched.
[[noreturn]] void RefuseSetting(std::string_view name, std::string_view value,
                                std::string_view rule);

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
// A second break while it runs ends the run at once with the break's status.
void BreakHandler(int signal_number);

// What the break handler does before its message: a writer that holds
// completed records in memory hands them to the system here, so the break
// leaves the file as one write per record would. `work` must be
// async-signal-safe; nullptr for nothing.
void SetBreakWork(void (*work)());

}  // namespace run
