#include "skelmo/src/skeler.h"

#include "skelmo/src/deflate_constants.h"
#include "skelmo/src/failure_log.h"
#include "skelmo/src/huffman_table.h"
#include "skelmo/src/skel_data.h"

namespace skelmo {

namespace {

// Room for the compact dynamic header after the header byte.
constexpr size_t kDynamicHeaderRoom = SkelData::kMaxBlockMetadataSize - 1;

// Takes `nbits` cached bits off the reader.
template <typename Reader>
inline uint32_t TakeBits(Reader* br, size_t nbits) {
  const uint32_t v = br->PeekBits(nbits);
  br->SkipBits(nbits);
  return v;
}

}  // namespace

Skeler::Skeler(bool skip_short_distance_blocks)
    : dyn_ht_(std::make_unique<HuffmanTable>()),
      fixed_ht_(std::make_unique<HuffmanTable>()),
      skip_short_distance_blocks_(skip_short_distance_blocks) {}

Skeler::~Skeler() = default;

bool Skeler::SkelDeflate(BitReaderBase* br,
                         SkelWriterBase* pw,
                         std::vector<BitExtent>* deflate_blocks) {
  // The buffer codecs are final: holding them by their own type lets the
  // per-symbol calls inline.
  auto* buffer_br = dynamic_cast<BufferBitReader*>(br);
  auto* buffer_pw = dynamic_cast<BufferSkelWriter*>(pw);
  if (buffer_br != nullptr && buffer_pw != nullptr)
    return Convert(buffer_br, buffer_pw, deflate_blocks);
  return Convert(br, pw, deflate_blocks);
}

template <typename Reader, typename Writer>
bool Skeler::Convert(Reader* br, Writer* pw, std::vector<BitExtent>* deflate_blocks) {
  SkelData pd;
  // Fewer than 8 bits left is the padding of the last byte.
  while (br->CacheBits(8)) {
    const uint64_t block_start = br->BitOffset();
    SKELMO_REQUIRE(br->CacheBits(3), "br->CacheBits(3)");
    const uint32_t final_bit = TakeBits(br, 1);
    const uint32_t type = TakeBits(br, 2);
    const uint8_t header = static_cast<uint8_t>(final_bit << 7 | type << 5);
    const bool last_block = final_bit != 0 && deflate_blocks != nullptr;

    switch (type) {
      case 0: {
        const uint8_t skipped = br->PeekBoundaryBits();
        br->AlignToByte();
        SKELMO_REQUIRE(br->CacheBits(32), "br->CacheBits(32)");
        const uint32_t len = TakeBits(br, 16);
        const uint32_t nlen = TakeBits(br, 16);
        SKELMO_REQUIRE((len ^ nlen) == 0xFFFF, "(len ^ nlen) == 0xFFFF");
        // The header byte has 5 bits for them; more would change the
        // recorded block type, and the block would not come back.
        SKELMO_REQUIRE(skipped < 32, "skipped_bits < 32");
        pd.type = SkelData::Type::kBlockMetadata;
        pd.length = 1;
        pd.block_metadata[0] = header | skipped;
        SKELMO_REQUIRE(pw->Insert(pd), "pw->Insert(pd)");
        // The stored bytes go from the input to the skel writer in one copy.
        pd.type = SkelData::Type::kLiteralRun;
        pd.length = len;
        SKELMO_REQUIRE(br->GetByteReaderFn(pd.length, &pd.read_fn),
                       "br->GetByteReaderFn(pd.length, &pd.read_fn)");
        SKELMO_REQUIRE(pw->Insert(pd), "pw->Insert(pd)");
        pd.type = SkelData::Type::kEndOfBlock;
        SKELMO_REQUIRE(pw->Insert(pd), "pw->Insert(pd)");
        break;
      }
      case 1:
        // The fixed codes are built from constants and cannot fail.
        fixed_ht_->PrepareFixedTables();
        pd.type = SkelData::Type::kBlockMetadata;
        pd.length = 1;
        pd.block_metadata[0] = header;
        SKELMO_REQUIRE(pw->Insert(pd), "pw->Insert(pd)");
        if (!ConvertSymbols(br, pw, *fixed_ht_, block_start, deflate_blocks))
          return false;
        break;
      case 2: {
        pd.block_metadata[0] = header;
        size_t length = kDynamicHeaderRoom;
        SKELMO_REQUIRE(dyn_ht_->BuildDynamicHuffmanTable(br, &pd.block_metadata[1], &length),
                       "dyn_ht_->BuildDynamicHuffmanTable( br, &pd.block_metadata[1], &pd.length)");
        pd.type = SkelData::Type::kBlockMetadata;
        pd.length = length + 1;
        SKELMO_REQUIRE(pw->Insert(pd), "pw->Insert(pd)");
        if (!ConvertSymbols(br, pw, *dyn_ht_, block_start, deflate_blocks))
          return false;
        break;
      }
      default:
        SKELMO_REQUIRE(type != 3, "type != 3");
    }
    if (last_block)
      break;
  }
  SKELMO_REQUIRE(pw->Flush(), "pw->Flush()");
  return true;
}

template <typename Reader, typename Writer>
bool Skeler::ConvertSymbols(Reader* br,
                            Writer* pw,
                            const HuffmanTable& table,
                            uint64_t block_start,
                            std::vector<BitExtent>* deflate_blocks) {
  const HuffmanTable* const cur_ht = &table;
  const size_t lit_len_max_bits = table.lit_len_max_bits();
  const size_t distance_max_bits = table.distance_max_bits();
  bool reportable = true;
  SkelData pd;
  for (;;) {
    // One lookup with as many bits as the longest code. Near the end of the
    // input the end-of-block code's length is what must be there; the
    // missing higher bits then read as 0.
    size_t max_bits = lit_len_max_bits;
    if (!br->CacheBits(max_bits)) [[unlikely]] {
      SKELMO_REQUIRE(cur_ht->EndOfBlockBitLength(&max_bits),
                     "cur_ht->EndOfBlockBitLength(&max_bits)");
      SKELMO_REQUIRE(br->CacheBits(max_bits), "br->CacheBits(max_bits)");
    }
    uint16_t lit_len_alphabet = 0;
    size_t drop_nbits = 0;
    SKELMO_REQUIRE(cur_ht->LitLenAlphabet(br->PeekBits(max_bits), &lit_len_alphabet, &drop_nbits),
                   "cur_ht->LitLenAlphabet(bits, &lit_len_alphabet, &dropNbits)");
    // A code longer than the bits that are there would take bits that the
    // input does not have.
    SKELMO_REQUIRE(drop_nbits <= max_bits, "drop_nbits <= max_bits");
    br->SkipBits(drop_nbits);

    if (lit_len_alphabet < 256) [[likely]] {
      pd.type = SkelData::Type::kLiteral;
      pd.byte = static_cast<uint8_t>(lit_len_alphabet);
      SKELMO_REQUIRE(pw->Insert(pd), "pw->Insert(pd)");
      continue;
    }
    if (lit_len_alphabet == 256) {
      pd.type = SkelData::Type::kEndOfBlock;
      SKELMO_REQUIRE(pw->Insert(pd), "pw->Insert(pd)");
      if (deflate_blocks != nullptr && reportable)
        deflate_blocks->push_back({block_start, br->BitOffset() - block_start});
      return true;
    }
    SKELMO_REQUIRE(lit_len_alphabet <= 285, "lit_len_alphabet <= 285");

    const size_t length_index = lit_len_alphabet - 257;
    uint64_t length = kLengthBases[length_index];
    if (const size_t extra_bits_len = kLengthExtraBitCounts[length_index]) {
      SKELMO_REQUIRE(br->CacheBits(extra_bits_len), "br->CacheBits(extra_bits_len)");
      length += TakeBits(br, extra_bits_len);
    }

    size_t bits_to_cache = distance_max_bits;
    if (!br->CacheBits(bits_to_cache)) [[unlikely]] {
      bits_to_cache = br->BitsLeft();
      SKELMO_REQUIRE(br->CacheBits(bits_to_cache), "br->CacheBits(bits_to_cache)");
      if (skip_short_distance_blocks_)
        reportable = false;
    }
    uint16_t distance_alphabet = 0;
    size_t nbits = 0;
    SKELMO_REQUIRE(
        cur_ht->DistanceAlphabet(br->PeekBits(bits_to_cache), &distance_alphabet, &nbits),
        "cur_ht->DistanceAlphabet(read_bits, &distance_alphabet, &nbits)");
    SKELMO_REQUIRE(nbits <= bits_to_cache, "nbits <= bits_to_cache");
    br->SkipBits(nbits);
    uint64_t distance = kDistanceBases[distance_alphabet];
    if (const size_t extra_bits_len = kDistanceExtraBitCounts[distance_alphabet]) {
      SKELMO_REQUIRE(br->CacheBits(extra_bits_len), "br->CacheBits(extra_bits_len)");
      distance += TakeBits(br, extra_bits_len);
    }

    pd.type = SkelData::Type::kLengthDistance;
    pd.length = length;
    pd.distance = distance;
    SKELMO_REQUIRE(pw->Insert(pd), "pw->Insert(pd)");
  }
}

}  // namespace skelmo
