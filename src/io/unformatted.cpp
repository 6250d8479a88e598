// Unformatted record writes: one statement, one framed record, one write.
//
// On disk a record is its length L = n + 8 (32-bit little-endian, formed
// in 16 bits), the n data bytes and the length again. The record is staged
// in the record buffer and handed to the system in one write when its
// statement ends.
#include <bit>
#include <cstring>

#include "host/host.h"
#include "io/io.h"

namespace io {
namespace {

struct RecordWrite {
  int handle = -1;
  std::size_t fill = 4;
  std::size_t limit = 4;
} record_write;

void StoreLength(std::uint8_t* at, std::uint16_t length) {
  at[0] = static_cast<std::uint8_t>(length & 0xFF);
  at[1] = static_cast<std::uint8_t>(length >> 8);
  at[2] = 0;
  at[3] = 0;
}

// An item's 2-byte image: 16-bit two's complement, low byte first.
void StoreItem(std::uint8_t* at, std::int16_t value) {
  const std::uint16_t bits = static_cast<std::uint16_t>(value);
  at[0] = static_cast<std::uint8_t>(bits & 0xFF);
  at[1] = static_cast<std::uint8_t>(bits >> 8);
}

// The length fields around n data bytes at record + 4; returns L = n + 8.
std::size_t StoreLengths(std::uint8_t* record, std::size_t n) {
  const std::uint16_t length = static_cast<std::uint16_t>(n + 8);
  StoreLength(record, length);
  StoreLength(record + 4 + n, length);
  return n + 8;
}

}  // namespace

std::size_t RecordSize(std::size_t items) { return 2 * items + 8; }

void FrameRecord(const std::int16_t* items, std::size_t count, std::uint8_t* record) {
  if constexpr (std::endian::native == std::endian::little) {
    // The items' images are their own bytes on this host.
    std::memcpy(record + 4, items, 2 * count);
  } else {
    for (std::size_t k = 0; k < count; ++k) StoreItem(record + 4 + 2 * k, items[k]);
  }
  StoreLengths(record, 2 * count);
}

namespace {

// FrameRecords for `kCount` items a record, known when compiled, so that a
// record's copy is a few moves. The items of a later record are fetched
// while this one is framed: they come from another processor's cache.
template <std::size_t kCount>
void FrameRecordsOf(const std::int16_t* items, std::size_t records, std::uint8_t* out) {
  constexpr std::size_t kAhead = 8;  // records fetched ahead
  constexpr std::size_t kSize = 2 * kCount + 8;
  for (std::size_t r = 0; r < records; ++r, items += kCount, out += kSize) {
    __builtin_prefetch(items + kAhead * kCount);
    StoreLengths(out, 2 * kCount);
    std::memcpy(out + 4, items, 2 * kCount);
  }
}

}  // namespace

void FrameRecords(const std::int16_t* items, std::size_t count, std::size_t records,
                  std::uint8_t* out) {
  constexpr std::size_t kBlockItems = 32;  // the result file's records
  if constexpr (std::endian::native == std::endian::little) {
    if (count == kBlockItems) return FrameRecordsOf<kBlockItems>(items, records, out);
  }
  for (std::size_t r = 0; r < records; ++r, items += count, out += RecordSize(count)) {
    FrameRecord(items, count, out);
  }
}

void BeginRecordWrite(std::uint16_t statement, const run::Routine& routine, Channel channel) {
  run::BeginStatement(statement, routine);
  // A file that existed at its open is created anew by its first record.
  record_write.handle = HandleForStatement(channel, FirstUse::Write);
  record_write.fill = 4;
  record_write.limit = 4 + static_cast<std::size_t>(MaxRecordLength);
  if (FindConnection(channel)->form != Form::Unformatted) {
    run::RaiseFailure(run::err::kFormattedRecordWrite);
  }
}

void PutInt16(std::int16_t value) {
  if (record_write.fill + 2 > record_write.limit) run::RaiseFailure(run::err::kRecordTooLong);
  StoreItem(RecordBuffer + record_write.fill, value);
  record_write.fill += 2;
}

void EndRecordWrite() {
  // The whole record goes out even where its data exceed 65527 bytes and the
  // length fields can no longer describe it.
  const std::size_t size = StoreLengths(RecordBuffer, record_write.fill - 4);
  const long written = host::WriteFile(record_write.handle, RecordBuffer, size);
  if (written < 0 || static_cast<std::size_t>(written) != size) {
    run::RaiseFailure(run::err::kRecordWrite);
  }
}

}  // namespace io
