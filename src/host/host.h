// The host layer: the operating-system services the job stands on.
//
// The job was written against a small set of disk-operating-system calls
// (create, open, close, delete, find-first, read, write, seek, the
// environment block, process exit, the break vector) and a numeric
// coprocessor. This layer gives each of them a POSIX counterpart and
// nothing more: every function is a thin wrapper that returns what the
// system returned, and the callers decide the error numbers.
//
// File names reach this layer as the system is to use them: every call
// names exactly the file it is given. The job's own names (upper-case 8.3
// names) are matched to an existing file of another letter case by
// MapExistingName before they get here (io's ResolveFileName does that).
//
// Two rules make the system's files behave as the job's files did:
//   - a regular file with no write bit for anyone is read-only, whoever
//     runs the job: opening it for writing fails (EACCES) even for root;
//   - a directory is not a file: it cannot be opened (EISDIR).
// Files opened for reading are opened without blocking, so that a FIFO
// without a writer never holds the job up: its reads come back at once,
// short or failing.
//
// Start-up steps with no counterpart here:
//   - shrinking the program's memory block (error 3072): a POSIX process has
//     no such block; the step is a no-op that cannot fail.
//   - the system version query (errors 3079 and 4002): there is no version
//     to check; the step always passes.
// Both numbers stay defined in run.h for a host that has these services.
#pragma once

#include <array>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The name under which an existing file is found: the exact name if it
// exists, else the single case-variant in its directory; otherwise `name`
// unchanged (a file created under it gets the name as written).
std::string MapExistingName(std::string_view name);

// Handles are POSIX file descriptors; -1 means the call failed.
// Create or cut to zero; read-write. A regular file comes back on a handle
// of its own, not the one that cut it (files.cpp says why).
int CreateFile(const std::string& name);
int OpenReadWrite(const std::string& name);  // existing file, read-write, offset 0
int OpenReadOnly(const std::string& name);   // existing file, read only
bool CloseFile(int handle);
bool DeleteFile(const std::string& name);
// The find-first test: a file that is not a directory exists under `name`.
// A name the system cannot test (a failing device, for instance) counts as
// existing, so that no file is ever created over one that may be there.
bool IsExistingNonDirectory(const std::string& name);
// Whether anything at all (a file, a directory, a device...) is found under
// the name, exactly as given; and whether it is a regular file.
bool IsExisting(const std::string& name);
bool IsRegularFile(const std::string& name);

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
// standard output or standard error first erases a shown overlay. On a
// handle that writes without waiting, a write that would wait returns
// kWriteWouldWait.
long ReadFile(int handle, void* buffer, std::size_t count);
long WriteFile(int handle, const void* buffer, std::size_t count);
constexpr long kWriteWouldWait = -2;

// Reads the whole file under `name` into `bytes` (what was read stays
// there whatever the end), stopping once it holds more than `most` bytes.
// Which step ended it, with errno set where the system refused.
enum class WholeFileEnd { kRead, kNotOpened, kReadFailed, kTooLarge };
WholeFileEnd ReadWholeFile(const std::string& name, std::string& bytes, std::size_t most);

// Writes on `handle` no longer wait for room (a pipe or a terminal that
// nobody reads): they take what fits or return kWriteWouldWait, and the
// writer waits with WaitUntilWritable. A regular file is not changed by it.
bool WriteWithoutWaiting(int handle);
// Waits until a write on `handle` can take bytes, with the break signals
// let through meanwhile; returns early when a signal interrupts the wait.
void WaitUntilWritable(int handle);
// Whether the handle is a pipe (or FIFO): a write of at most
// kPipeWholeWrite bytes to it goes in whole or not at all.
bool IsPipe(int handle);
constexpr std::size_t kPipeWholeWrite = PIPE_BUF;
// The current position, or -1.
long long TellFile(int handle);
bool SeekFile(int handle, long long position);
// The size of an open file, or -1. Async-signal-safe.
long long FileSize(int handle);
// Cuts (or extends with zeros) an open file to `size` bytes.
bool CutFile(int handle, long long size);
// Sets aside the disk room for `bytes` more bytes of an open regular file
// from its position on, without changing its size or contents, so that
// writing them later costs the file system less. Only where the file
// system has room for them twice over and the file-size limit lets the file
// reach them; true when the room was set aside.
bool ReserveFileRoom(int handle, long long bytes);
// Gives back the room set aside beyond the end of an open file; its size
// and contents stay. Async-signal-safe.
void ReleaseFileRoom(int handle);
// Whether two names lead to the same existing file.
bool SameExistingFile(const std::string& a, const std::string& b);

// The environment block, in order: calls `visit` with each entry's name and
// value until it returns true. Returns whether a visit returned true.
template <typename Visit>
bool ForEachEnvironmentEntry(Visit visit);
// The value of the first entry named exactly `name`, or nothing when there
// is none or its value is empty (a setting set to nothing counts as unset).
std::optional<std::string> SettingValue(std::string_view name);

[[noreturn]] void ExitProcess(int status);

// Replaces the process with `program` (execv): the same process id, the
// arguments `argv` (ending in a null pointer) and the same environment.
// Returns only when that fails, with the system's error number.
int ReplaceProcess(const std::string& program, char** argv);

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

// Installs `handler` for the break: SIGINT, and SIGTERM and SIGHUP, the
// ways the Unix world asks a job to end. It runs on the calling thread
// only: a break that reaches another thread is passed on to this one, so
// the handler never runs beside the statements of the thread it breaks.
// While it runs the break signals are held back, until the handler lets
// them through itself (ReleaseBreakSignals). The handler must be
// async-signal-safe.
void InstallBreakHandler(void (*handler)(int));

// Holds back, on the calling thread, the signals that reach the break
// handler (SIGINT, SIGTERM, SIGHUP) until ReleaseBreakSignals: a signal that
// arrives meanwhile is handled at the release. Both are async-signal-safe.
void HoldBreakSignals();
void ReleaseBreakSignals();
// Whether the calling thread is the one the break handler runs on (any
// thread while no handler is installed).
bool OnBreakThread();

// While one lives, the calling thread takes no signal at all; the threads
// it starts meanwhile inherit that, so the break reaches only the threads
// that run the job's statements.
class AllSignalsHeld {
 public:
  AllSignalsHeld();
  ~AllSignalsHeld();
  AllSignalsHeld(const AllSignalsHeld&) = delete;
  AllSignalsHeld& operator=(const AllSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// A thread on a stack of the size its work needs. The system's default
// stack is megabytes of address space for each thread, which the process
// unmaps again, one thread after another, once it keeps more than a few;
// a small stack costs neither. It starts with the signal mask and the
// floating-point control of the thread that starts it.
//
// Started with a window w (0, 1, 2, ...), a thread begins on kWindowCpus of
// the CPUs its starter may use, not on the starter's own: the w-th window
// of the others, counted around from the starter's. Once it runs it may run
// on every CPU its starter may. Threads started together so begin spread
// over the CPUs; left to itself the system puts some of them on the same
// CPU, where each waits behind the other for its turn, or on the starter's
// CPU, where the new thread runs first and holds the starter up for its
// whole turn (milliseconds). A window of a few CPUs rather than one lets a
// thread begin where the system sees room, should one of them be busy.
class Thread {
 public:
  using Body = void (*)(void* argument);
  Thread() = default;
  ~Thread() { Join(); }
  // Runs body(argument) on a new thread with a stack of `stack_bytes` (at
  // least the system's least); false when the system gives no thread (a
  // process limit, no memory for it or its stack), or one was started.
  static constexpr int kWindowCpus = 3;
  bool Start(Body body, void* argument, std::size_t stack_bytes, int window = -1);
  // Waits for the thread to end, if one was started and not yet joined.
  void Join();
  // The Thread stays where it is while its thread runs: the thread reads
  // its body and argument from it.
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

 private:
  static void* Run(void* self);
  Body body_ = nullptr;
  void* argument_ = nullptr;
  unsigned long id_ = 0;  // the system's thread id, while there is one to join
  // The CPUs the starter may run on, for a thread begun in a window.
  bool widens_ = false;
  std::array<unsigned long, 16> starter_cpus_{};
  bool joinable_ = false;
};

// Ignores SIGPIPE and SIGXFSZ: a write to a pipe nobody reads, or past the
// file-size limit, then fails (EPIPE, EFBIG) or is taken in part, and the
// caller's own failure path follows instead of the end of the process.
void IgnoreWriteSignals();

// Fills a closed descriptor 0, 1 or 2 with /dev/null, opened so that it
// fails as the closed stream would (standard input for writing only, the
// output streams for reading only), so no file the process opens later
// ever takes a standard stream's number.
void FillClosedStandardStreams();

// Child processes, for a tool that runs the job: what to start.
struct ChildStart {
  // arguments[0] names the program: a path, or a name looked for on PATH.
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // its whole environment, "NAME=VALUE"
  std::string directory;                 // its working directory
  // Its standard output and error, created (or cut to zero) under these
  // names in that directory; standard input is /dev/null.
  std::string output_name;
  std::string error_name;
};
// Starts the child with every signal at its default action and none held.
// Returns its process id, or -1 with the system's error number in *error.
int StartChild(const ChildStart& start, int* error);
// Waits up to `milliseconds` (forever when negative) for the child to end:
// its exit status, or 128 plus the number of the signal that ended it; -1
// while it still runs. A signal caught meanwhile does not end the wait.
int WaitForChild(int id, int milliseconds);
// Sends the child a signal; async-signal-safe.
void SignalChild(int id, int signal_number);

// A new directory `prefix` followed by six characters that make its name
// unique, open to the process's user only; its name, or empty when it
// cannot be made (errno tells why).
std::string MakeUniqueDirectory(const std::string& prefix);
// Removes an empty directory.
bool RemoveDirectory(const std::string& name);
// The size of the file under the name, or -1.
long long FileSizeOf(const std::string& name);

// The coprocessor: whether this host gives the exact 80-bit extended format
// (64-bit significand) for long double, and the control setting of the job
// (64-bit significand, round to nearest, all exceptions masked).
bool HasExtendedArithmetic();
void SetArithmeticControl();

// Files that the tools replace whole: a new file is written under a
// temporary name in the directory of the one it replaces and then takes
// its place by a rename, so no reader ever meets a half-written file.
struct FileStatus {
  bool link = false;       // the name itself is a symbolic link
  bool regular = false;
  bool directory = false;
  unsigned mode = 0;       // the permission bits
};
// The name itself, a final link not followed: 0, or the system's error
// number (ENOENT when nothing is there).
int NameStatus(const std::string& name, FileStatus* status);
// Whether the name leads, through any links, to a directory.
bool IsDirectory(const std::string& name);
// Where a symbolic link points, as written in it; empty when it cannot be
// read.
std::string LinkText(const std::string& name);
// The permission bits a new file gets from the process's mask.
unsigned NewFileMode();
// Creates a new file from `pattern`, whose last six characters are
// replaced to make a name no file has (the name is written back), with
// the permission bits `mode`; the handle is open for writing, or -1.
int CreateUniqueFile(std::string& pattern, unsigned mode);
// Renames `from` to `to`, which must not exist; or swaps two existing
// names at once. Both leave every other name alone; false with errno set
// when the system refuses.
bool RenameToNewName(const std::string& from, const std::string& to);
bool SwapNames(const std::string& a, const std::string& b);
// Renames `from` to `to`, replacing what `to` names in one step (a reader
// finds the old file or the new one, never neither). Async-signal-safe.
bool RenameFile(const std::string& from, const std::string& to);
// A second name for an existing file.
bool LinkName(const std::string& existing, const std::string& name);
// Reads up to `count` bytes at `offset`, the file position unchanged: the
// byte count, or -1; retried on interruption.
long ReadFileAt(int handle, void* buffer, std::size_t count, long long offset);
// The size of an open regular file; -1 when it is none or cannot be told.
long long RegularFileSize(int handle);
// Ends the process by `signal_number` as if it had never been caught.
// Async-signal-safe.
[[noreturn]] void EndBySignal(int signal_number);

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

}  // namespace host

#include "host/environment.inl"
