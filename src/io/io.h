// Text and record I/O: reading lines and converting numeric text, laying
// out console lines, connecting channels to files, framing binary records.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "failure/failure.h"

namespace io {

using run::ErrorNumber;

// ---------------------------------------------------------------------------
// The record buffer: one buffer for the whole run, allocated at start-up
// with room for the maximum record length plus 8 bytes. It holds in turn
// the input line, the console line under construction and the unformatted
// record.
extern std::uint32_t MaxRecordLength;
extern std::uint8_t* RecordBuffer;
constexpr std::uint32_t kDefaultMaxRecordLength = 1024;
bool AllocateRecordBuffer(std::uint32_t max_record_length);

// ---------------------------------------------------------------------------
// Channels and their connections.
using Channel = std::int32_t;

constexpr Channel kStandardErrorChannel = 0;
constexpr Channel kStandardInputChannel = 5;
constexpr Channel kConsoleChannel = 6;

enum class Status { Old, New, Scratch, Unknown };
enum class Access { Sequential, Direct };
enum class Form { Formatted, Unformatted };
enum class BlankMode { Null, Zero };

struct ChannelConnection {
  Channel channel = 0;
  std::string file_name;  // trailing blanks removed; empty: no name
  Status status = Status::Unknown;
  Access access = Access::Sequential;
  Form form = Form::Formatted;
  BlankMode blank_mode = BlankMode::Null;
  bool at_end_of_file = false;
  bool open_at_system_level = false;
  std::optional<std::int32_t> record_length;
  std::int32_t next_record_number = 1;
};

// The connections, at most one per channel; no fixed limit.
ChannelConnection* FindConnection(Channel channel);

// The 20 slots of channels with a file open at the system level.
constexpr int kOpenFileSlots = 20;
struct OpenFileSlot {
  bool in_use = false;
  Channel channel = 0;
  int handle = -1;
  std::string system_name;  // the name used at the system level
};
OpenFileSlot* FindOpenFile(Channel channel);

// Words given with an open; an absent word is std::nullopt.
struct OpenWords {
  std::optional<std::string_view> status = std::nullopt;
  std::optional<std::string_view> file_name = std::nullopt;
  std::optional<std::string_view> mode = std::nullopt;
  std::optional<std::string_view> form = std::nullopt;
  std::optional<std::int32_t> record_length = std::nullopt;
  std::optional<std::string_view> blank = std::nullopt;
  bool failure_branch = false;
};

// A word matches a keyword when it starts with the keyword's letters,
// compared without regard to case, and has nothing but blanks after them.
bool WordMatches(std::string_view word, std::string_view keyword);
// Whether two names are the same but for the case of their letters.
bool SameLetters(std::string_view a, std::string_view b);

// The name used at the system level for a file name: the value of the
// first environment variable named like the file (case ignored), leading
// blanks removed, used exactly as it stands; else the name itself, which
// for a name without a directory is the existing file of the current
// directory whose name differs from it only in letter case, when there is
// one and no file of the exact name. May throw std::bad_alloc.
std::string ResolveFileName(std::string_view file_name);
// The value of that variable, leading blanks removed, when there is one.
std::optional<std::string> FileNameVariable(std::string_view file_name);
bool FileExists(std::string_view file_name);

void OpenChannel(std::uint16_t statement, const run::Routine& routine, Channel channel,
                 const OpenWords& words);
void CloseChannel(std::uint16_t statement, const run::Routine& routine, Channel channel,
                  std::optional<std::string_view> keep_or_delete = std::nullopt,
                  bool failure_branch = false);

// First use by a read or a write: opens (read) or creates (write) the file
// of a connection that is not yet open at the system level, and binds the
// standard channels. Raises the failure of the statement in progress.
enum class FirstUse { Read, Write };
int HandleForStatement(Channel channel, FirstUse use);

// Closes and deletes the files of scratch connections (the stop does this).
// Returns 0 or the error number of the first failure.
ErrorNumber CloseScratchChannels();

// ---------------------------------------------------------------------------
// Console list output (channel 6).
extern volatile std::sig_atomic_t PendingLineEnd;

void BeginFreeWrite(std::uint16_t statement, const run::Routine& routine, Channel channel);
void PutText(const char* text, std::uint16_t length);
void PutInt32(std::int32_t value);
void PutReal32(float value);
void EndFreeWrite();
// Writes the pending CR LF of the console's last line; 3076 if it fails.
// Async-signal-safe.
ErrorNumber FinishConsoleLine();
// Where the console's cursor stands on its line: the length of the last
// line's text while its line end is pending, else 0.
int ConsoleColumn();

constexpr int kIntegerItemWidth = 11;
constexpr int kRealItemWidth = 16;
// The item images, right-justified in their full widths.
void FormatInt32(std::int32_t value, char out[kIntegerItemWidth]);
void FormatReal32(float value, char out[kRealItemWidth]);

// ---------------------------------------------------------------------------
// Numeric text input.
struct InputRecord {
  const std::uint8_t* characters = nullptr;  // in the record buffer
  std::uint32_t length = 0;
  std::uint32_t column = 1;
};
extern InputRecord CurrentRecord;

// Reads one CR LF line from `handle` into CurrentRecord (column 1). Returns
// 0 for a record, -1 for end of file, or 3023, 3024 or 3087.
ErrorNumber ReadTextRecord(int handle);

struct FieldLayout {
  enum class Kind { Integer, Real } kind = Kind::Integer;
  int width = 0;
  int decimals = 0;
};
// Parses "(I10)", "(F18.9)", "(F20.10)" and their like; blanks and tabs
// between the characters are ignored. Returns false for anything else.
bool ParseFieldLayout(std::string_view text, FieldLayout* layout);

// Field conversions: return 0 and store the value, or return the error.
ErrorNumber ConvertIntegerField(const std::uint8_t* field, std::size_t width,
                                BlankMode blank_mode, std::int32_t* value);
ErrorNumber ConvertRealField(const std::uint8_t* field, std::size_t width, int decimals,
                             int scale_factor, BlankMode blank_mode, float* value);

void BeginFieldRead(std::uint16_t statement, const run::Routine& routine, Channel channel,
                    const FieldLayout& layout);
void BeginFreeFormRead(std::uint16_t statement, const run::Routine& routine,
                       Channel channel);
void GetInt32(std::int32_t& item);
void GetReal32(float& item);
void EndRead();

// ---------------------------------------------------------------------------
// Unformatted record file.
void BeginRecordWrite(std::uint16_t statement, const run::Routine& routine, Channel channel);
void PutInt16(std::int16_t value);
void EndRecordWrite();

// The on-disk bytes of one record of `count` 16-bit items, framed as a
// write statement frames it, for writers that gather whole records before
// handing them to the system: RecordSize(count) bytes at `record`.
std::size_t RecordSize(std::size_t items);
void FrameRecord(const std::int16_t* items, std::size_t count, std::uint8_t* record);
// `records` such records one after the other, of `count` items each, from
// the items one after the other.
void FrameRecords(const std::int16_t* items, std::size_t count, std::size_t records,
                  std::uint8_t* out);

}  // namespace io
