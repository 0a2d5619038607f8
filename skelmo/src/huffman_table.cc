/*
 * Builds deflate Huffman codes from lists of code lengths and turns them into two forms: a
 * decoding table indexed by the next max-bits input bits, and bit-reversed codes per symbol for
 * writing. InitHuffmanCodes assigns canonical codes into code_symbol_pairs_, which
 * BuildHuffmanCodes then spreads over a decoding table and BuildHuffmanReverseCodes copies per
 * symbol. A dynamic block header is either read from a bit reader into the compact byte form while
 * the decoding tables are built, or read from the compact form while its bits are written and the
 * encoding tables are built. Both directions go through a BuildHuffmanCodeLengths overload that
 * handles the repeat symbols 16-18. The length lists and tables are members reused from block to
 * block, and prepared_ records that whichever of PrepareFixedTables, SizeForDynamicRead or
 * SizeForDynamicWrite ran first has sized them.
 */
#include "skelmo/src/huffman_table.h"

#include <string.h>

#include <algorithm>

#include "skelmo/src/failure_log.h"

namespace skelmo {

namespace {

// Longest code length deflate allows; it also bounds the 2^15-entry decoding tables sized for
// dynamic reads.
constexpr size_t kMaxCodeLength = 15;
// 256 literals, end-of-block and 31 length symbols, as the fixed code lists them.
constexpr size_t kNumFixedLitLen = 288;
constexpr size_t kNumFixedDistance = 30;
// HLIT's five bits could ask for up to 288, but only 286 literal/length codes are accepted.
constexpr size_t kMaxLitLen = 286;
constexpr size_t kMaxDistance = 30;
// HCLEN + 4 can never exceed this when it comes from four bits, but it can when it comes from a
// compact byte.
constexpr size_t kNumCodeLengthCodes = 19;

// The order in which deflate sends the code-length code lengths.
constexpr uint8_t kCodeLengthOrder[kNumCodeLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Reverses the low nbits of code, because deflate sends a Huffman code starting with its most
// significant bit while the tables work with the first bit lowest; for example, code 0b110 in 3
// bits becomes 0b011.
uint16_t ReverseBits(uint32_t code, size_t nbits) {
  uint32_t reversed = 0;
  for (size_t i = 0; i < nbits; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return static_cast<uint16_t>(reversed);
}

// Takes the next `nbits` bits off a reader that has cached them.
uint32_t TakeBits(BitReaderBase* br, size_t nbits) {
  const uint32_t v = br->PeekBits(nbits);
  br->SkipBits(nbits);
  return v;
}

}  // namespace

HuffmanTable::HuffmanTable() {
  // No alphabet here has more than 288 symbols, and InitHuffmanCodes adds at most one pair per
  // symbol, so this room covers every later rebuild.
  code_symbol_pairs_.reserve(kNumFixedLitLen);
}

HuffmanTable::~HuffmanTable() = default;

// static
bool HuffmanTable::LogFailure(const char* text) {
  // Callers return this value directly, so one expression both logs the failure and fails.
  LOG(ERROR) << text << " failed.";
  return false;
}

// static
bool HuffmanTable::CheckHuffmanArrayLengths(size_t num_lit_len,
                                            size_t num_distance,
                                            size_t num_codes) {
  // HLIT and HDIST in five bits allow 288 and 32, so this is where 287, 288, 31 and 32 are
  // refused; num_codes passes 19 only when it comes from a compact byte.
  return num_lit_len <= kMaxLitLen && num_distance <= kMaxDistance &&
         num_codes <= kNumCodeLengthCodes;
}

bool HuffmanTable::EndOfBlockBitLength(size_t* nbits) const {
  // Fails on a table that has never been built, whose lengths list is still empty; every built
  // literal/length list has at least 257 entries.
  SKELMO_REQUIRE(256 < lit_len_lens_.size(), "256 < lit_len_lens_.size()");
  *nbits = lit_len_lens_[256];
  return true;
}

bool HuffmanTable::InitHuffmanCodes(const std::vector<uint8_t>& lens, size_t* max_bits) {
  // count[len] holds the number of symbols with each code length; any length above 15 fails at
  // once.
  uint32_t count[kMaxCodeLength + 1] = {};
  for (uint8_t len : lens) {
    if (len > kMaxCodeLength)
      return false;
    ++count[len];
  }
  // Symbols of length 0 have no code and must take no code space in the steps below.
  count[0] = 0;
  *max_bits = 0;
  // max_bits is the longest length in use, and stays 0 when every length is 0.
  for (size_t len = kMaxCodeLength; len > 0; --len) {
    if (count[len] != 0) {
      *max_bits = len;
      break;
    }
  }
  // An over-subscribed set has no prefix code: its codes would collide.
  int64_t left = 1;
  // left is the number of codes of the current length still free: each step doubles it and takes
  // away the symbols of that length. For lengths 1, 1, 2 it goes 2-2=0, then 0-1=-1, so the set
  // fails. An incomplete set ends with left above 0 and still passes.
  for (size_t len = 1; len <= kMaxCodeLength; ++len) {
    left = 2 * left - count[len];
    if (left < 0)
      return false;
  }
  uint16_t next[kMaxCodeLength + 1] = {};
  uint16_t code = 0;
  // Each length's first canonical code is the previous length's first code plus that length's
  // count, shifted left. For symbols 0-3 with lengths {2,1,3,3}: next[1]=0, next[2]=(0+1)<<1=2 and
  // next[3]=(2+1)<<1=6, so the symbols get 10, 0, 110 and 111.
  for (size_t len = 1; len <= kMaxCodeLength; ++len) {
    code = static_cast<uint16_t>((code + count[len - 1]) << 1);
    next[len] = code;
  }
  code_symbol_pairs_.clear();
  // Symbols of one length take consecutive codes in symbol order, which keeps the code canonical.
  // The pair list is rebuilt on every call and read by the two Build functions straight after.
  for (size_t s = 0; s < lens.size(); ++s) {
    const uint8_t len = lens[s];
    if (len != 0)
      code_symbol_pairs_.emplace_back(ReverseBits(next[len]++, len), static_cast<uint16_t>(s));
  }
  return true;
}

bool HuffmanTable::BuildHuffmanCodes(const std::vector<uint8_t>& lens,
                                     std::vector<uint16_t>* hcodes,
                                     size_t* max_bits) {
  SKELMO_REQUIRE(InitHuffmanCodes(lens, max_bits), "InitHuffmanCodes(lens, max_bits)");
  // One entry for each possible max-bits input, so a max_bits of 0 still gives one entry.
  const size_t size = size_t{1} << *max_bits;
  // Sized once per use; this only guards a table used for the wrong use.
  if (hcodes->size() < size)
    hcodes->resize(size);
  uint16_t* table = hcodes->data();
  // Holes stay 0 where the set is incomplete.
  memset(table, 0, size * sizeof(uint16_t));
  // Every input whose first bits are a symbol's code decodes to it. The
  // codes form a prefix code, so no two symbols claim one entry and the
  // order of filling does not matter.
  for (const auto& [reversed, symbol] : code_symbol_pairs_) {
    // A code of len bits fixes only the low len bits of the index, so it fills every step-th entry
    // starting at reversed. With max_bits 3, code 10 (reversed 01) fills entries 1 and 5.
    const size_t step = size_t{1} << lens[symbol];
    // Every symbol stays far below 0x8000, so the marker bit never clashes with a symbol and
    // Decode can mask it off.
    const uint16_t entry = symbol | kValid;
    for (size_t i = reversed; i < size; i += step)
      table[i] = entry;
  }
  return true;
}

bool HuffmanTable::BuildHuffmanReverseCodes(const std::vector<uint8_t>& lens,
                                            std::vector<uint16_t>* rcodes,
                                            size_t* max_bits) {
  SKELMO_REQUIRE(InitHuffmanCodes(lens, max_bits), "InitHuffmanCodes(lens, max_bits)");
  // Symbols without a code keep 0 here; callers can tell them apart only by their length of 0.
  std::fill(rcodes->begin(), rcodes->end(), 0);
  // Any symbol outside rcodes is left out rather than written past the array's end.
  for (const auto& [reversed, symbol] : code_symbol_pairs_) {
    if (symbol < rcodes->size())
      (*rcodes)[symbol] = reversed;
  }
  return true;
}

bool HuffmanTable::PrepareFixedTables() {
  // The flag is shared with the dynamic sizing functions, so whichever of them runs first on an
  // object decides its sizes.
  if (prepared_)
    return true;
  lit_len_lens_.assign(kNumFixedLitLen, 0);
  lit_len_rcodes_.assign(kNumFixedLitLen, 0);
  // 512 and 32 are 2^9 and 2^5: one entry for each input as long as the longest fixed code.
  lit_len_hcodes_.assign(512, 0);
  distance_lens_.assign(kNumFixedDistance, 5);
  distance_rcodes_.assign(kNumFixedDistance, 0);
  distance_hcodes_.assign(32, 0);
  // Fixed literal/length lengths: symbols 0-143 get 8 bits, 144-255 get 9, 256-279 get 7 and
  // 280-287 get 8.
  for (size_t s = 0; s < kNumFixedLitLen; ++s)
    lit_len_lens_[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;

  SKELMO_REQUIRE(BuildHuffmanCodes(lit_len_lens_, &lit_len_hcodes_, &lit_len_max_bits_),
                 "BuildHuffmanCodes(lit_len_lens_, &lit_len_hcodes_, &lit_len_max_bits_)");
  SKELMO_REQUIRE(BuildHuffmanCodes(distance_lens_, &distance_hcodes_, &distance_max_bits_),
                 "BuildHuffmanCodes(distance_lens_, &distance_hcodes_, &distance_max_bits_)");
  // Encoding codes are built as well, so one prepared object serves fixed blocks for both reading
  // and writing.
  SKELMO_REQUIRE(BuildHuffmanReverseCodes(lit_len_lens_, &lit_len_rcodes_, &lit_len_max_bits_),
                 "BuildHuffmanReverseCodes( lit_len_lens_, &lit_len_rcodes_, &lit_len_max_bits_)");
  SKELMO_REQUIRE(
      BuildHuffmanReverseCodes(distance_lens_, &distance_rcodes_, &distance_max_bits_),
      "BuildHuffmanReverseCodes( distance_lens_, &distance_rcodes_, &distance_max_bits_)");
  prepared_ = true;
  return true;
}

void HuffmanTable::SizeForDynamicRead() {
  // Three bits carry each code-length code length, so those codes are at most 7 bits long and 128
  // entries cover them.
  code_lens_.assign(kNumCodeLengthCodes, 0);
  code_hcodes_.assign(size_t{1} << 7, 0);
  lit_len_lens_.reserve(kMaxLitLen);
  // These tables fit any max_bits up to 15, so BuildHuffmanCodes never has to grow them per block.
  // The length lists are only reserved, because each block assigns them.
  lit_len_hcodes_.assign(size_t{1} << kMaxCodeLength, 0);
  distance_lens_.reserve(kMaxDistance);
  distance_hcodes_.assign(size_t{1} << kMaxCodeLength, 0);
  // Room for all 286 + 30 lengths, which are read as one sequence.
  tmp_lens_.reserve(kMaxLitLen + kMaxDistance);
  prepared_ = true;
}

void HuffmanTable::SizeForDynamicWrite() {
  code_lens_.assign(kNumCodeLengthCodes, 0);
  code_rcodes_.assign(kNumCodeLengthCodes, 0);
  lit_len_lens_.reserve(kMaxLitLen);
  // The encoding arrays cover the largest alphabets CheckHuffmanArrayLengths accepts, so every
  // symbol of any accepted header gets its code.
  lit_len_rcodes_.assign(kMaxLitLen, 0);
  distance_lens_.reserve(kMaxDistance);
  distance_rcodes_.assign(kMaxDistance, 0);
  tmp_lens_.reserve(kMaxLitLen + kMaxDistance);
  prepared_ = true;
}

bool HuffmanTable::BuildDynamicHuffmanTable(BitReaderBase* br, uint8_t* buffer, size_t* length) {
  if (!prepared_)
    SizeForDynamicRead();
  // The three count bytes are written before anything else is checked.
  SKELMO_REQUIRE(*length >= 3, "*length >= 3");
  // 14 bits: HLIT (5), HDIST (5) and HCLEN (4).
  SKELMO_REQUIRE(br->CacheBits(14), "br->CacheBits(14)");
  buffer[0] = static_cast<uint8_t>(TakeBits(br, 5));
  buffer[1] = static_cast<uint8_t>(TakeBits(br, 5));
  buffer[2] = static_cast<uint8_t>(TakeBits(br, 4));
  // HLIT 0 means 257 literal/length codes, HDIST 0 means one distance code, and HCLEN 15 means all
  // 19 code-length codes.
  const size_t num_lit_len = buffer[0] + size_t{257};
  const size_t num_distance = buffer[1] + size_t{1};
  const size_t num_codes = buffer[2] + size_t{4};
  SKELMO_REQUIRE(CheckHuffmanArrayLengths(num_lit_len, num_distance, num_codes),
                 "CheckHuffmanArrayLengths(num_lit_len, num_distance, num_codes)");
  size_t index = 3;
  // The code-length code lengths take one nibble each, so 19 of them need 10 bytes after the three
  // counts.
  SKELMO_REQUIRE(*length - index >= (num_codes + 1) / 2, "*length - index >= (num_codes + 1) / 2");

  // Lengths not sent in this header must read as 0, not as the previous block's values.
  std::fill(code_lens_.begin(), code_lens_.end(), 0);
  for (size_t i = 0; i < num_codes; ++i) {
    SKELMO_REQUIRE(br->CacheBits(3), "br->CacheBits(3)");
    const uint8_t len = static_cast<uint8_t>(TakeBits(br, 3));
    // The lengths come in kCodeLengthOrder, so the i-th three bits give the length of symbol
    // kCodeLengthOrder[i].
    code_lens_[kCodeLengthOrder[i]] = len;
    // Even i starts a byte in the high nibble and clears the low one; odd i fills the low nibble
    // and moves on. Nineteen lengths of 5 give nine bytes of 0x55 and a last 0x50.
    if (i % 2 == 0) {
      buffer[index] = static_cast<uint8_t>(len << 4);
    } else {
      buffer[index] |= len;
      ++index;
    }
  }
  // An odd count leaves its last byte half filled, but that byte is still in use.
  if (num_codes % 2 == 1)
    ++index;
  // The code-length decoding table must exist before any code-length symbol can be read.
  SKELMO_REQUIRE(BuildHuffmanCodes(code_lens_, &code_hcodes_, &code_max_bits_),
                 "BuildHuffmanCodes(code_lens_, &code_hcodes_, &code_max_bits_)");

  // The pcodes go after the nibble bytes, in whatever room is left.
  size_t bytes_available = *length - index;
  SKELMO_REQUIRE(BuildHuffmanCodeLengths(br, buffer + index, &bytes_available, code_max_bits_,
                                         num_lit_len + num_distance, &tmp_lens_),
                 "BuildHuffmanCodeLengths( br, buffer + index, &bytes_available, code_max_bits_, "
                 "num_lit_len + num_distance, &tmp_lens_)");
  // The lengths are read as one sequence so that a repeat can run from the last literal/length
  // length into the distance lengths; they are split only now.
  lit_len_lens_.assign(tmp_lens_.begin(), tmp_lens_.begin() + num_lit_len);
  distance_lens_.assign(tmp_lens_.begin() + num_lit_len, tmp_lens_.end());
  SKELMO_REQUIRE(BuildHuffmanCodes(lit_len_lens_, &lit_len_hcodes_, &lit_len_max_bits_),
                 "BuildHuffmanCodes(lit_len_lens_, &lit_len_hcodes_, &lit_len_max_bits_)");
  SKELMO_REQUIRE(BuildHuffmanCodes(distance_lens_, &distance_hcodes_, &distance_max_bits_),
                 "BuildHuffmanCodes(distance_lens_, &distance_hcodes_, &distance_max_bits_)");
  *length = index + bytes_available;
  return true;
}

bool HuffmanTable::BuildHuffmanCodeLengths(BitReaderBase* br,
                                           uint8_t* buffer,
                                           size_t* length,
                                           size_t max_bits,
                                           size_t num_codes,
                                           std::vector<uint8_t>* lens) {
  lens->clear();
  size_t index = 0;
  while (lens->size() < num_codes) {
    // This always needs max_bits of input, even for a shorter code, so a header that ends less
    // than max_bits before the end of the input fails here.
    SKELMO_REQUIRE(br->CacheBits(max_bits), "br->CacheBits(max_bits)");
    const uint32_t bits = br->PeekBits(max_bits);
    uint16_t code = 0;
    size_t nbits = 0;
    SKELMO_REQUIRE(CodeAlphabet(bits, &code, &nbits), "CodeAlphabet(bits, &code, &nbits)");
    // The room is checked before any bits are consumed or any byte is written.
    SKELMO_REQUIRE(index < *length, "index < *length");
    br->SkipBits(nbits);
    size_t repeat = 1;
    uint8_t value = static_cast<uint8_t>(code);
    if (code < 16) {
      // Symbols 0-15 stand for themselves.
      buffer[index] = value;
    } else if (code == 16) {
      SKELMO_REQUIRE(!lens->empty(), "idx != 0");
      SKELMO_REQUIRE(br->CacheBits(2), "br->CacheBits(2)");
      const uint32_t v = TakeBits(br, 2);
      // Symbol 16 with 2 extra bits v repeats the previous length 3+v times and is stored as 16+v,
      // which gives pcodes 16-19.
      buffer[index] = static_cast<uint8_t>(16 + v);
      repeat = 3 + v;
      value = lens->back();
    } else if (code == 17) {
      SKELMO_REQUIRE(br->CacheBits(3), "br->CacheBits(3)");
      const uint32_t v = TakeBits(br, 3);
      // Symbol 17 means 3+v zeros and is stored as 20+v, so pcodes 20-27 stand for 3-10 zeros.
      buffer[index] = static_cast<uint8_t>(20 + v);
      repeat = 3 + v;
      value = 0;
    } else if (code == 18) {
      SKELMO_REQUIRE(br->CacheBits(7), "br->CacheBits(7)");
      const uint32_t v = TakeBits(br, 7);
      // Symbol 18 means 11+v zeros and is stored as 28+v, so pcodes 28-155 stand for 11-138 zeros;
      // v=127 gives 138 zeros as pcode 155.
      buffer[index] = static_cast<uint8_t>(28 + v);
      repeat = 11 + v;
      value = 0;
    } else {
      SKELMO_REQUIRE(code < 19, "code < 19");
    }
    // A repeat past the last code is an error; refusing it before storing
    // keeps the list within the room reserved for it.
    SKELMO_REQUIRE(lens->size() + repeat <= num_codes, "lens->size() == num_codes");
    lens->insert(lens->end(), repeat, value);
    ++index;
  }
  // The check before each insert means the loop can only end with the list exactly full.
  SKELMO_REQUIRE(lens->size() == num_codes, "lens->size() == num_codes");
  *length = index;
  return true;
}

bool HuffmanTable::BuildDynamicHuffmanTable(const uint8_t* buffer,
                                            size_t length,
                                            BitWriterBase* bw) {
  // Sizing happens here only if no earlier call has sized this object.
  if (!prepared_)
    SizeForDynamicWrite();
  SKELMO_REQUIRE(length >= 3, "length >= 3");
  size_t index = 0;
  // The counts are written before they are checked, so a refused header still leaves its 14 count
  // bits in bw.
  SKELMO_REQUIRE(bw->WriteBits(5, buffer[index++]), "bw->WriteBits(5, buffer[index++])");
  SKELMO_REQUIRE(bw->WriteBits(5, buffer[index++]), "bw->WriteBits(5, buffer[index++])");
  SKELMO_REQUIRE(bw->WriteBits(4, buffer[index++]), "bw->WriteBits(4, buffer[index++])");
  const size_t num_lit_len = buffer[0] + size_t{257};
  const size_t num_distance = buffer[1] + size_t{1};
  const size_t num_codes = buffer[2] + size_t{4};
  SKELMO_REQUIRE(CheckHuffmanArrayLengths(num_lit_len, num_distance, num_codes),
                 "CheckHuffmanArrayLengths(num_lit_len, num_distance, num_codes)");
  SKELMO_REQUIRE(length - index >= (num_codes + 1) / 2, "length - index >= (num_codes + 1) / 2");

  // Lengths not sent must be 0, not values left from an earlier header.
  std::fill(code_lens_.begin(), code_lens_.end(), 0);
  for (size_t i = 0; i < num_codes; ++i) {
    uint8_t len;
    if (i % 2 == 0) {
      // High nibble for even i; for odd i the low nibble, then the next byte. This mirrors the
      // reader.
      len = buffer[index] >> 4;
    } else {
      len = buffer[index] & 0x0F;
      ++index;
    }
    // Three bits carry the length; a larger nibble would make the header
    // bits disagree with the codes written after them.
    SKELMO_REQUIRE(len <= 7, "len <= 7");
    code_lens_[kCodeLengthOrder[i]] = len;
    SKELMO_REQUIRE(bw->WriteBits(3, len), "bw->WriteBits(3, len)");
  }
  // Built only once all HCLEN + 4 lengths are known; lengths that were not sent stay 0 and get no
  // code.
  SKELMO_REQUIRE(BuildHuffmanReverseCodes(code_lens_, &code_rcodes_, &code_max_bits_),
                 "BuildHuffmanReverseCodes(code_lens_, &code_rcodes_, &code_max_bits_)");
  // Steps over the half-used last byte when the count is odd.
  if (num_codes % 2 == 1)
    ++index;

  size_t bytes_available = length - index;
  SKELMO_REQUIRE(BuildHuffmanCodeLengths(buffer + index, &bytes_available, bw,
                                         num_lit_len + num_distance, &tmp_lens_),
                 "BuildHuffmanCodeLengths(buffer + index, &bytes_available, bw, "
                 "num_lit_len + num_distance, &tmp_lens_)");
  lit_len_lens_.assign(tmp_lens_.begin(), tmp_lens_.begin() + num_lit_len);
  distance_lens_.assign(tmp_lens_.begin() + num_lit_len, tmp_lens_.end());
  SKELMO_REQUIRE(BuildHuffmanReverseCodes(lit_len_lens_, &lit_len_rcodes_, &lit_len_max_bits_),
                 "BuildHuffmanReverseCodes( lit_len_lens_, &lit_len_rcodes_, &lit_len_max_bits_)");
  SKELMO_REQUIRE(
      BuildHuffmanReverseCodes(distance_lens_, &distance_rcodes_, &distance_max_bits_),
      "BuildHuffmanReverseCodes( distance_lens_, &distance_rcodes_, &distance_max_bits_)");
  // The compact form must be used up to its last byte, so a trailing extra byte fails here.
  index += bytes_available;
  SKELMO_REQUIRE(length == index, "length == index");
  return true;
}

// Does the reverse of the reading overload: each pcode becomes a code-length symbol, written with
// its code and then its extra bits. The lengths it stands for are tracked in lens to check the
// total and to know what a 16 repeats.
bool HuffmanTable::BuildHuffmanCodeLengths(const uint8_t* buffer,
                                           size_t* length,
                                           BitWriterBase* bw,
                                           size_t num_codes,
                                           std::vector<uint8_t>* lens) {
  lens->clear();
  size_t index = 0;
  while (lens->size() < num_codes) {
    SKELMO_REQUIRE(index < *length, "index < *length");
    const uint8_t pcode = buffer[index];
    // 155 is the largest pcode and stands for 138 zeros.
    SKELMO_REQUIRE(pcode <= 155, "pcode <= 155");
    // Maps a pcode back to its symbol: 0-15 to themselves, 16-19 to 16, 20-27 to 17 and 28-155 to
    // 18.
    const size_t code = pcode < 16 ? pcode : pcode < 20 ? 16 : pcode < 28 ? 17 : 18;
    uint16_t hcode = 0;
    size_t nbits = 0;
    SKELMO_REQUIRE(CodeHuffman(code, &hcode, &nbits), "CodeHuffman(code, &hcode, &nbits)");
    // A symbol without code cannot be sent: writing no bits for it would
    // leave a header that decodes to something else.
    SKELMO_REQUIRE(nbits > 0, "nbits > 0");
    SKELMO_REQUIRE(bw->WriteBits(nbits, hcode), "bw->WriteBits(nbits, hcode)");
    size_t repeat = 1;
    uint8_t value = pcode;
    if (code == 18) {
      // pcode 155, for example, writes 127 in 7 bits and stands for 155-17 = 138 zeros.
      SKELMO_REQUIRE(bw->WriteBits(7, pcode - 28), "bw->WriteBits(7, pcode - 28)");
      repeat = pcode - 17;
      value = 0;
    } else if (code == 17) {
      SKELMO_REQUIRE(bw->WriteBits(3, pcode - 20), "bw->WriteBits(3, pcode - 20)");
      // pcode 20 gives 3 zeros and pcode 27 gives 10.
      repeat = pcode - 17;
      value = 0;
    } else if (code == 16) {
      SKELMO_REQUIRE(!lens->empty(), "idx != 0");
      SKELMO_REQUIRE(bw->WriteBits(2, pcode - 16), "bw->WriteBits(2, pcode - 16)");
      // pcode 16 gives 3 repeats of the previous length and pcode 19 gives 6.
      repeat = pcode - 13;
      value = lens->back();
    }
    SKELMO_REQUIRE(lens->size() + repeat <= num_codes, "lens->size() == num_codes");
    lens->insert(lens->end(), repeat, value);
    ++index;
  }
  SKELMO_REQUIRE(lens->size() == num_codes, "lens->size() == num_codes");
  *length = index;
  return true;
}

}  // namespace skelmo
