/*
 * Turns skel items back into deflate bits. HuffDeflate picks a Convert instantiation on the
 * concrete buffer types when it can, else on the base interfaces. Convert reads one block-metadata
 * item per block and writes the final bit and the two-bit type from its first byte. It then
 * rebuilds a stored block from its padding, length and bytes, or readies the fixed or dynamic
 * HuffmanTable and hands the block's items to ConvertSymbols up to the end of block. Both tables
 * live as long as the Huffer and are prepared again for each block that uses them.
 */
#include "skelmo/src/huffer.h"

#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include "skelmo/src/deflate_constants.h"
#include "skelmo/src/failure_log.h"
#include "skelmo/src/huffman_table.h"
#include "skelmo/src/skel_data.h"

namespace skelmo {

namespace {

// The largest stored block: LEN has 16 bits.
constexpr uint64_t kMaxStoredLength = 0xFFFF;
// The largest distance deflate codes. Matches past it are refused before the base search.
constexpr uint64_t kMaxDistance = 32768;
// Literal runs are written in pieces of this size.
constexpr size_t kLiteralChunk = 256;

// The index of the last base that is not above `value`; the end marker
// keeps the search inside the table.
template <size_t N>
size_t BaseIndex(const uint16_t (&bases)[N], uint64_t value) {
  // upper_bound finds the first base above value, and the entry before it is the base covering
  // value. Length 11 gives index 8, sent as symbol 265, as the tests expect. Callers check the
  // range first, because a value below the first base would make the index wrap below zero.
  return static_cast<size_t>(std::upper_bound(bases, bases + N - 1, value) - bases) - 1;
}

// Writes the code of `literal`. A symbol without a code would be written
// as no bits at all, and the bits would then say something else.
template <typename Writer>
inline bool WriteLiteral(const HuffmanTable* cur_ht, Writer* bw, size_t literal) {
  uint16_t literal_huffman = 0;
  size_t nbits = 0;
  // This fails for a symbol outside the table's alphabet. A zero length means the symbol is inside
  // the alphabet but has no code.
  SKELMO_REQUIRE(cur_ht->LitLenHuffman(literal, &literal_huffman, &nbits),
                 "cur_ht->LitLenHuffman(literal, &literal_huffman, &nbits)");
  SKELMO_REQUIRE(nbits != 0, "nbits != 0");
  SKELMO_REQUIRE(bw->WriteBits(nbits, literal_huffman), "bw->WriteBits(nbits, literal_huffman)");
  return true;
}

}  // namespace

// Both tables are allocated once here and reused for every block.
Huffer::Huffer()
    : dyn_ht_(std::make_unique<HuffmanTable>()), fixed_ht_(std::make_unique<HuffmanTable>()) {}

Huffer::~Huffer() = default;

bool Huffer::HuffDeflate(SkelReaderBase* pr, BitWriterBase* bw) {
  // The buffer codecs are final: holding them by their own type lets the
  // per-symbol calls inline.
  auto* buffer_pr = dynamic_cast<BufferSkelReader*>(pr);
  auto* buffer_bw = dynamic_cast<BufferBitWriter*>(bw);
  if (buffer_pr != nullptr && buffer_bw != nullptr)
    return Convert(buffer_pr, buffer_bw);
  return Convert(pr, bw);
}

template <typename Reader, typename Writer>
bool Huffer::Convert(Reader* pr, Writer* bw) {
  SkelData pd;
  // Each block must open with a block-metadata item. An empty reader writes nothing but the flush.
  while (pr->BytesLeft() != 0) {
    SKELMO_REQUIRE(pr->GetNext(&pd), "pr->GetNext(&pd)");
    SKELMO_REQUIRE(pd.type == SkelData::Type::kBlockMetadata,
                   "pd.type == SkelData::Type::kBlockMetadata");
    // Bit 7 is the final flag and bits 6-5 are the type, so 0xA0 gives final 1 and type 1. Only
    // stored blocks use the low five bits, as their padding.
    const uint8_t h = pd.block_metadata[0];
    const uint32_t final_bit = h >> 7;
    const uint32_t type = (h >> 5) & 3;
    SKELMO_REQUIRE(bw->WriteBits(1, final_bit), "bw->WriteBits(1, final_bit)");
    SKELMO_REQUIRE(bw->WriteBits(2, type), "bw->WriteBits(2, type)");

    switch (type) {
      case 0: {
        // The padding bits must fit before the boundary: the bits dropped
        // otherwise would not come back.
        const uint8_t skipped = h & 0x1F;
        // The padding must fit in the bits left before the next byte boundary. For example, 2 lead
        // bits plus the 3 header bits leave 3, so 0x07 passes and 0x08 is refused.
        SKELMO_REQUIRE(skipped >> bw->BoundaryBitCount() == 0,
                       "skipped >> bw->BoundaryBitCount() == 0");
        // Cannot fail where the bits fit: a full buffer fails at LEN below.
        bw->WriteBoundaryBits(skipped);
        SKELMO_REQUIRE(pr->GetNext(&pd), "pr->GetNext(&pd)");
        // A stored block is either one literal run followed by its end, or an end alone, which
        // sends LEN 0 and NLEN all ones.
        if (pd.type == SkelData::Type::kLiteralRun) {
          // LEN has 16 bits; a longer run cannot be one stored block.
          SKELMO_REQUIRE(pd.length <= kMaxStoredLength, "pd.length <= 0xFFFF");
          const uint32_t len = static_cast<uint32_t>(pd.length);
          SKELMO_REQUIRE(bw->WriteBits(16, len), "bw->WriteBits(16, pd.length)");
          // NLEN is the ones' complement of LEN, so LEN 3 is followed by 0xFFFC in the low 16
          // bits.
          SKELMO_REQUIRE(bw->WriteBits(16, ~len), "bw->WriteBits(16, ~pd.length)");
          SKELMO_REQUIRE(bw->WriteBytes(pd.length, pd.read_fn),
                         "bw->WriteBytes(pd.length, pd.read_fn)");
          SKELMO_REQUIRE(pr->GetNext(&pd), "pr->GetNext(&pd)");
          SKELMO_REQUIRE(pd.type == SkelData::Type::kEndOfBlock,
                         "pd.type == SkelData::Type::kEndOfBlock");
        } else if (pd.type == SkelData::Type::kEndOfBlock) {
          SKELMO_REQUIRE(bw->WriteBits(16, 0), "bw->WriteBits(16, 0)");
          SKELMO_REQUIRE(bw->WriteBits(16, ~0u), "bw->WriteBits(16, ~0)");
        } else {
          // A literal gets its own message. Any other item fails the end-of-block check, which
          // cannot hold on this path.
          SKELMO_REQUIRE(pd.type != SkelData::Type::kLiteral,
                         "pd.type != SkelData::Type::kLiteral");
          SKELMO_REQUIRE(pd.type == SkelData::Type::kEndOfBlock,
                         "pd.type == SkelData::Type::kEndOfBlock");
        }
        break;
      }
      case 1:
        // The fixed codes are built from constants and cannot fail.
        fixed_ht_->PrepareFixedTables();
        if (!ConvertSymbols(pr, bw, *fixed_ht_))
          return false;
        break;
      case 2:
        // Without this check, pd.length - 1 would wrap for a zero length.
        SKELMO_REQUIRE(pd.length >= 1, "pd.length >= 1");
        SKELMO_REQUIRE(
            dyn_ht_->BuildDynamicHuffmanTable(&pd.block_metadata[1], pd.length - 1, bw),
            "dyn_ht_->BuildDynamicHuffmanTable( &pd.block_metadata[1], pd.length - 1, bw)");
        if (!ConvertSymbols(pr, bw, *dyn_ht_))
          return false;
        break;
      default:
        // The two-bit type leaves only 3 here, so this check always refuses it.
        SKELMO_REQUIRE(type != 3, "type != 3");
    }
  }
  // This is reached only after the last block. An earlier failure returns with the partial byte
  // not flushed.
  SKELMO_REQUIRE(bw->Flush(), "bw->Flush()");
  return true;
}

template <typename Reader, typename Writer>
bool Huffer::ConvertSymbols(Reader* pr, Writer* bw, const HuffmanTable& table) {
  const HuffmanTable* const cur_ht = &table;
  SkelData pd;
  // The end-of-block item is the only way out with true. A skel form that ends inside a block
  // fails at GetNext.
  for (;;) {
    SKELMO_REQUIRE(pr->GetNext(&pd), "pr->GetNext(&pd)");
    switch (pd.type) {
      case SkelData::Type::kLiteral:
        SKELMO_REQUIRE(WriteLiteral(cur_ht, bw, pd.byte), "write_literal(pd.byte)");
        break;

      case SkelData::Type::kLiteralRun: {
        // Runs go through a 256-byte stack buffer. For example, a run of 600 literals takes reads
        // of 256, 256 and 88 bytes.
        uint8_t chunk[kLiteralChunk];
        for (uint64_t left = pd.length; left > 0;) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kLiteralChunk));
          SKELMO_REQUIRE(pd.read_fn(chunk, n), "pd.read_fn(chunk, n)");
          for (size_t i = 0; i < n; ++i)
            SKELMO_REQUIRE(WriteLiteral(cur_ht, bw, chunk[i]), "write_literal(literal)");
          left -= n;
        }
        break;
      }

      case SkelData::Type::kLengthDistance: {
        const uint64_t len = pd.length;
        const uint64_t dist = pd.distance;
        // Deflate's match lengths run from 3 to 258. Below 3, BaseIndex would wrap.
        SKELMO_REQUIRE(len >= 3 && len <= 258, "len >= 3 && len <= 258");
        // The base search needs a distance deflate can code.
        SKELMO_REQUIRE(dist >= 1 && dist <= kMaxDistance, "dist >= 1 && dist <= 32768");

        // Length 130 gives symbol 280 with 4 extra bits holding 15. Length 258 gives symbol 285
        // with none, as the tests expect.
        size_t index = BaseIndex(kLengthBases, len);
        uint16_t length_huffman = 0;
        size_t nbits = 0;
        SKELMO_REQUIRE(cur_ht->LitLenHuffman(index + 257, &length_huffman, &nbits),
                       "cur_ht->LitLenHuffman(index + 257, &length_huffman, &nbits)");
        SKELMO_REQUIRE(nbits != 0, "nbits != 0");
        SKELMO_REQUIRE(bw->WriteBits(nbits, length_huffman),
                       "bw->WriteBits(nbits, length_huffman)");
        // Bases with no extra bits send nothing further. Lengths 3 and 258 are examples.
        if (const size_t extra_bits_len = kLengthExtraBitCounts[index]) {
          SKELMO_REQUIRE(
              bw->WriteBits(extra_bits_len, static_cast<uint32_t>(len - kLengthBases[index])),
              "bw->WriteBits(extra_bits_len, len - kLengthBases[index])");
        }

        // Distance 32768 gives code 11101 followed by 13 extra bits holding 8191, as the tests
        // expect.
        index = BaseIndex(kDistanceBases, dist);
        uint16_t distance_huffman = 0;
        SKELMO_REQUIRE(cur_ht->DistanceHuffman(index, &distance_huffman, &nbits),
                       "cur_ht->DistanceHuffman(index, &distance_huffman, &nbits)");
        SKELMO_REQUIRE(nbits != 0, "nbits != 0");
        SKELMO_REQUIRE(bw->WriteBits(nbits, distance_huffman),
                       "bw->WriteBits(nbits, distance_huffman)");
        if (const size_t extra_bits_len = kDistanceExtraBitCounts[index]) {
          SKELMO_REQUIRE(
              bw->WriteBits(extra_bits_len, static_cast<uint32_t>(dist - kDistanceBases[index])),
              "bw->WriteBits(extra_bits_len, dist - kDistanceBases[index])");
        }
        break;
      }

      case SkelData::Type::kEndOfBlock: {
        uint16_t eos_huffman = 0;
        size_t nbits = 0;
        SKELMO_REQUIRE(cur_ht->LitLenHuffman(256, &eos_huffman, &nbits),
                       "cur_ht->LitLenHuffman(256, &eos_huffman, &nbits)");
        SKELMO_REQUIRE(nbits != 0, "nbits != 0");
        SKELMO_REQUIRE(bw->WriteBits(nbits, eos_huffman), "bw->WriteBits(nbits, eos_huffman)");
        // Control goes back to Convert, which reads the next block's metadata.
        return true;
      }

      default:
        // A metadata item inside a block is refused with its own line. Any other type returns
        // false without one.
        SKELMO_REQUIRE(pd.type != SkelData::Type::kBlockMetadata,
                       "pd.type != SkelData::Type::kBlockMetadata");
        return false;
    }
  }
}

}  // namespace skelmo
