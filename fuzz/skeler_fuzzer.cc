// Reads arbitrary bytes as a raw deflate stream with the Skeler and, when
// it accepts them, writes the skel form back with the Huffer. Nothing may
// crash or touch memory outside the buffers, and what the Huffer writes
// must be the bits the Skeler consumed, exactly.
//
// One ambiguity of deflate itself is allowed: a match of length 258 may be
// sent as symbol 284 with extra value 31, which reads as 258 and comes back
// as symbol 285. Such a stream must still come back with the same skel form,
// or be refused by the Huffer when the shorter code moves a stored block.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "base/logging/logging.h"
#include "skelmo/src/bit_reader.h"
#include "skelmo/src/bit_writer.h"
#include "skelmo/src/huffer.h"
#include "skelmo/src/skel_reader.h"
#include "skelmo/src/skel_writer.h"
#include "skelmo/src/skeler.h"

namespace {

// The skel form of `data`, or false; `*consumed_bits` is where it stopped.
bool Skel(const uint8_t* data, size_t size, std::vector<uint8_t>* skel, uint64_t* consumed_bits) {
  skelmo::Skeler skeler;
  skelmo::BufferBitReader counting_reader(data, size);
  skelmo::BufferSkelWriter counter(nullptr, 0);
  if (!skeler.SkelDeflate(&counting_reader, &counter, nullptr))
    return false;
  skel->assign(counter.Size(), 0);
  skelmo::BufferBitReader br(data, size);
  skelmo::BufferSkelWriter writer(skel->data(), skel->size());
  if (!skeler.SkelDeflate(&br, &writer, nullptr) || writer.Size() != skel->size() ||
      br.BitOffset() != counting_reader.BitOffset())
    __builtin_trap();
  *consumed_bits = br.BitOffset();
  return true;
}

bool HasLongestMatch(const std::vector<uint8_t>& skel) {
  skelmo::BufferSkelReader reader(skel.data(), skel.size());
  skelmo::SkelData pd;
  while (reader.BytesLeft() != 0) {
    if (!reader.GetNext(&pd))
      __builtin_trap();
    if (pd.type == skelmo::SkelData::Type::kLengthDistance && pd.length == 258)
      return true;
    if (pd.type == skelmo::SkelData::Type::kLiteralRun && !pd.read_fn(nullptr, pd.length))
      __builtin_trap();
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every refused stream logs an error; the search needs none of them.
  base::SetMinimumLogSeverity(base::LOGGING_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> skel;
  uint64_t consumed_bits = 0;
  if (!Skel(data, size, &skel, &consumed_bits))
    return 0;

  const size_t consumed = (consumed_bits + 7) / 8;
  // Exactly the input's bytes come back, except where a 284 becomes a 285,
  // whose code may be longer than the 284 and its 5 extra bits.
  std::vector<uint8_t> rebuilt(2 * consumed + 8);
  skelmo::BufferSkelReader reader(skel.data(), skel.size());
  skelmo::BufferBitWriter bw(rebuilt.data(), rebuilt.size());
  skelmo::Huffer huffer;
  if (!huffer.HuffDeflate(&reader, &bw) || reader.BytesLeft() != 0) {
    // A 285 in place of a 284 moves every later bit, so a stored block's
    // padding may no longer fit before its byte boundary: such a stream has
    // no exact skel form (the patch generator keeps only streams that come
    // back), and the Huffer must refuse it rather than write other bits.
    if (!HasLongestMatch(skel))
      __builtin_trap();
    return 0;
  }
  rebuilt.resize(bw.Size());

  std::vector<uint8_t> expected(data, data + consumed);
  if (consumed_bits % 8 != 0)
    expected.back() &= static_cast<uint8_t>((1u << (consumed_bits % 8)) - 1);
  if (rebuilt == expected)
    return 0;
  std::vector<uint8_t> skel_again;
  uint64_t bits_again = 0;
  if (!HasLongestMatch(skel) || !Skel(rebuilt.data(), rebuilt.size(), &skel_again, &bits_again) ||
      skel_again != skel)
    __builtin_trap();
  return 0;
}
