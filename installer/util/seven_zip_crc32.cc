#include "installer/util/seven_zip_crc32.h"

#include <zlib.h>

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace installer::seven_zip {

namespace {

// zlib computes in pieces its length type can count.
uint32_t ZlibCrc32(uint32_t crc, const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc, data, size));
}

#if defined(__x86_64__)

// Below this the set-up costs more than the tables.
constexpr size_t kMinFoldedSize = 128;

// Folding constants of the (bit-reflected) CRC-32 polynomial: x^T mod P,
// reflected and shifted left by one, for T = 4*128+32 and 4*128-32 (a fold
// across 64 bytes) and 128+32 and 128-32 (across 16).
constexpr uint64_t kFold64Low = 0x154442bd4;
constexpr uint64_t kFold64High = 0x1c6e41596;
constexpr uint64_t kFold16Low = 0x1751997d0;
constexpr uint64_t kFold16High = 0x0ccaa009e;

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i value, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(value, constants, 0x00),
                       _mm_clmulepi64_si128(value, constants, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const uint8_t* data) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

// Folds the whole 16-byte blocks of `size` (>= 64) bytes into 16 bytes
// whose CRC (from a zero register) is that of the blocks from `crc` on;
// sets `*used` to the bytes consumed.
__attribute__((target("pclmul,sse2"))) uint32_t FoldedCrc32(uint32_t crc,
                                                             const uint8_t* data,
                                                             size_t size,
                                                             size_t* used) {
  const uint8_t* const start = data;
  // zlib's register starts inverted; folding starts from the raw register.
  __m128i x0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = Load(data + 16);
  __m128i x2 = Load(data + 32);
  __m128i x3 = Load(data + 48);
  data += 64;
  size -= 64;
  const __m128i fold64 = _mm_set_epi64x(static_cast<long long>(kFold64High),
                                        static_cast<long long>(kFold64Low));
  while (size >= 64) {
    x0 = _mm_xor_si128(Fold(x0, fold64), Load(data));
    x1 = _mm_xor_si128(Fold(x1, fold64), Load(data + 16));
    x2 = _mm_xor_si128(Fold(x2, fold64), Load(data + 32));
    x3 = _mm_xor_si128(Fold(x3, fold64), Load(data + 48));
    data += 64;
    size -= 64;
  }
  const __m128i fold16 = _mm_set_epi64x(static_cast<long long>(kFold16High),
                                        static_cast<long long>(kFold16Low));
  __m128i x = _mm_xor_si128(Fold(x0, fold16), x1);
  x = _mm_xor_si128(Fold(x, fold16), x2);
  x = _mm_xor_si128(Fold(x, fold16), x3);
  while (size >= 16) {
    x = _mm_xor_si128(Fold(x, fold16), Load(data));
    data += 16;
    size -= 16;
  }
  *used = static_cast<size_t>(data - start);
  // The 16 bytes left stand for everything folded: their CRC from a zero
  // register (zlib's from an inverted one) is the CRC so far.
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return ZlibCrc32(0xFFFFFFFF, rest, sizeof(rest));
}

bool HasCarrylessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
}

#endif  // defined(__x86_64__)

}  // namespace

uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data) {
#if defined(__x86_64__)
  if (data.size() >= kMinFoldedSize && HasCarrylessMultiply()) {
    size_t used = 0;
    crc = FoldedCrc32(crc, data.data(), data.size(), &used);
    data = data.subspan(used);
  }
#endif
  return ZlibCrc32(crc, data.data(), data.size());
}

uint32_t Crc32Portable(uint32_t crc, std::span<const uint8_t> data) {
  return ZlibCrc32(crc, data.data(), data.size());
}

}  // namespace installer::seven_zip
