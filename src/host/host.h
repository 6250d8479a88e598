// The host layer: the operating-system services the job stands on.
//
// The job was written against a small set of disk-operating-system calls
// (create, open, close, delete, find-first, read, write, seek, the
// environment block, process exit, the break vector) and a numeric
// coprocessor. This layer gives each of them a POSIX counterpart and
// nothing more: every function is a thin wrapper that returns what the
// system returned, and the callers decide the error numbers.
//
// File names are the job's names (upper-case 8.3 names, or whatever an
// environment variable supplies). On a case-sensitive file system an
// existing file is found under its exact name first and otherwise under the
// one name in the same directory that differs from it only in letter case;
// a file that does not exist is created under the name as written.
//
// Start-up steps with no counterpart here:
//   - shrinking the program's memory block (error 3072): a POSIX process has
//     no such block; the step is a no-op that cannot fail.
//   - the system version query (errors 3079 and 4002): there is no version
//     to check; the step always passes.
// Both numbers stay defined in run.h for a host that has these services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The name under which an existing file is found: the exact name if it
// exists, else the single case-variant in its directory; otherwise `name`
// unchanged (a file created under it gets the name as written).
std::string MapExistingName(std::string_view name);

// Handles are POSIX file descriptors; -1 means the call failed.
int CreateFile(std::string_view name);        // create or cut to zero; read-write
int OpenReadWrite(std::string_view name);     // existing file, read-write, offset 0
int OpenReadOnly(std::string_view name);      // existing file, read only
bool CloseFile(int handle);
bool DeleteFile(std::string_view name);
bool IsExistingNonDirectory(std::string_view name);  // the find-first test
// Whether anything at all (a file, a directory, a device...) is found under
// the name, as MapExistingName finds it; and whether it is a regular file.
bool IsExisting(std::string_view name);
bool IsRegularFile(std::string_view name);

// The working directory: change it, or make a new directory.
bool ChangeDirectory(std::string_view name);
bool MakeDirectory(std::string_view name);

// The directory that holds the running program, with every link resolved,
// or empty when the system does not tell.
std::string ProgramDirectory();
// The name with every link and every "." and ".." resolved, or empty when
// it does not exist.
std::string CanonicalName(std::string_view name);

// Read and write return the byte count, or -1 for a failing call. Both
// retry on interruption; a write is one system call (no looping over
// partial writes, so a short write is seen by the caller). A write to
// standard output or standard error first erases a shown overlay.
long ReadFile(int handle, void* buffer, std::size_t count);
long WriteFile(int handle, const void* buffer, std::size_t count);
// The current position, or -1.
long long TellFile(int handle);
bool SeekFile(int handle, long long position);

// The environment block, in order: calls `visit` with each entry's name and
// value until it returns true. Returns whether a visit returned true.
template <typename Visit>
bool ForEachEnvironmentEntry(Visit visit);

[[noreturn]] void ExitProcess(int status);

// Terminals: whether a handle is one, whether two handles are the same
// one, and its width in columns (0 when it does not say).
bool IsTerminal(int handle);
bool SameTerminal(int a, int b);
int TerminalColumns(int handle);

// Milliseconds of a clock that never goes back.
std::int64_t MonotonicMilliseconds();

// The overlay: `columns` printable characters shown at the cursor of
// standard error, replacing the overlay shown before, if any, in the same
// write. It stays until EraseOverlay, or until anything else is written
// to standard output or standard error, which erases it first. Replacing
// it with one of the same width leaves no moment at which an erase from a
// signal handler would take the wrong width.
void ShowOverlay(const char* text, std::size_t columns);
// Async-signal-safe.
void EraseOverlay();

// The CPUs the process may run on (at least 1).
int AllowedCpuCount();

// Installs `handler` for the break signal (SIGINT). The handler must be
// async-signal-safe.
void InstallBreakHandler(void (*handler)(int));

// The coprocessor: whether this host gives the exact 80-bit extended format
// (64-bit significand) for long double, and the control setting of the job
// (64-bit significand, round to nearest, all exceptions masked).
bool HasExtendedArithmetic();
void SetArithmeticControl();

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

}  // namespace host

#include "host/environment.inl"
