// The job's statement shapes: a print of a text and numbers, a read of one
// item, and an open whose failure branch stops the job with a text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "io/io.h"
#include "job/job.h"
#include "run/run.h"

namespace job {

inline void PutItem(std::int32_t value) { io::PutInt32(value); }
inline void PutItem(float value) { io::PutReal32(value); }

template <typename... Numbers>
void Print(std::uint16_t statement, const run::Routine& routine, std::string_view text,
           Numbers... numbers) {
  io::BeginFreeWrite(statement, routine, io::kConsoleChannel);
  io::PutText(text.data(), static_cast<std::uint16_t>(text.size()));
  (PutItem(numbers), ...);
  io::EndFreeWrite();
}

[[noreturn]] inline void Stop(std::string_view text) {
  run::StopRun(text.data(), static_cast<std::uint16_t>(text.size()));
}

// An open statement with a failure branch that stops with `stop_text`.
inline void OpenOrStop(std::uint16_t statement, const run::Routine& routine,
                       io::Channel channel, io::OpenWords words, std::string_view stop_text) {
  words.failure_branch = true;
  try {
    io::OpenChannel(statement, routine, channel, words);
  } catch (const run::FailureBranchTaken&) {
    Stop(stop_text);
  }
}

// The job's fixed field layouts.
io::FieldLayout Layout(std::string_view text);

template <typename Item>
void ReadField(std::uint16_t statement, const run::Routine& routine, io::Channel channel,
               const io::FieldLayout& layout, Item& item) {
  io::BeginFieldRead(statement, routine, channel, layout);
  if constexpr (std::is_same_v<Item, std::int32_t>) {
    io::GetInt32(item);
  } else {
    io::GetReal32(item);
  }
  io::EndRead();
}

inline void ReadFreeForm(std::uint16_t statement, const run::Routine& routine,
                         io::Channel channel, float& item) {
  io::BeginFreeFormRead(statement, routine, channel);
  io::GetReal32(item);
  io::EndRead();
}

// One of the job's reads of its input files (job.h), into `item`.
template <typename Item>
void ReadValue(const ValueRead& read, const run::Routine& routine, io::Channel channel,
               Item& item) {
  if constexpr (std::is_same_v<Item, float>) {
    if (read.layout.empty()) {
      ReadFreeForm(read.statement, routine, channel, item);
      return;
    }
  }
  ReadField(read.statement, routine, channel, Layout(read.layout), item);
}

}  // namespace job
