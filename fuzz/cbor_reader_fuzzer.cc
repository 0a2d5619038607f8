// Reads arbitrary bytes as a sequence of CBOR items through the resource
// package library's CBOR reader, the way its package parsers read a stream:
// in chunks with nine spare bytes in front of each, carrying a cut header
// over and collecting long strings with a StreamBuffer
// (drav/drav_parser/cbor_walker_for_testing.h). Nothing may crash, leak or
// read outside the input, and:
// - read in chunks, the bytes give the same walk as read whole: the chunks
//   are cut where the input's own bytes say, byte by byte, and in runs of
//   nine and ten bytes, around the spare room;
// - the items read re-encode (EncodeCborHeader) to exactly the bytes they
//   came from, since only shortest-form headers are taken;
// - a walk that read everything consumed every byte once.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "drav/common/drav_log.h"
#include "drav/drav_parser/cbor_walker_for_testing.h"
#include "drav/drav_parser/parse_state.h"

namespace {

using drav::parser::test::CborWalk;
using drav::parser::test::EncodeItems;
using drav::parser::test::WalkCbor;
using drav::parser::test::WalkCborInChunks;

// Each cut or refused header writes a line; keep them out of the output.
void SilenceLog() {
  static FILE* sink = [] {
    FILE* file = fopen("/dev/null", "w");
    drav::SetLogOutputForTesting(file);
    return file;
  }();
  (void)sink;
}

void ExpectSame(const CborWalk& whole,
                const uint8_t* data,
                size_t size,
                const std::vector<size_t>& cuts) {
  if (!(WalkCborInChunks(data, size, cuts) == whole))
    __builtin_trap();
}

std::vector<size_t> Steps(size_t size, size_t step) {
  std::vector<size_t> cuts;
  for (size_t cut = step; cut < size; cut += step)
    cuts.push_back(cut);
  return cuts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SilenceLog();
  const CborWalk whole = WalkCbor(data, size);

  if (whole.item_offset > size || whole.reader_offset > size)
    __builtin_trap();
  if ((whole.state == drav::parser::kStateOk) != (whole.item_offset == size))
    __builtin_trap();
  if (whole.state == drav::parser::kStateOk && whole.consumed != size)
    __builtin_trap();
  const std::vector<uint8_t> encoded = EncodeItems(whole.items);
  if (encoded != std::vector<uint8_t>(data, data + whole.item_offset))
    __builtin_trap();

  // Cuts chosen by the input's own bytes: pairs of bytes from both ends.
  if (size > 0) {
    std::vector<size_t> cuts;
    for (size_t i = 0; i < size && i < 8; ++i) {
      const size_t pick = data[i] * 257u + data[size - 1 - i];
      cuts.push_back(pick % (size + 1));
      ExpectSame(whole, data, size, {cuts.back()});
    }
    ExpectSame(whole, data, size, cuts);
  }
  ExpectSame(whole, data, size, Steps(size, 1));
  ExpectSame(whole, data, size, Steps(size, 9));
  ExpectSame(whole, data, size, Steps(size, 10));
  return 0;
}
