// Direct writes to the standard error stream, shared by the reports, the
// message lookup and the stops. Failures are ignored by design: a report
// or stop message is written as far as the stream takes it.
#pragma once

#include <cstddef>

namespace run {

void WriteErrorPiece(const char* bytes, std::size_t length);
void WriteErrorText(const char* text);

}  // namespace run
