#include "base/random/uuid.h"

#include <cstdint>

#include "base/random/rand_util.h"
#include "base/strings/stringprintf.h"

namespace base {

std::string Uuid::GenerateRandomV4() {
  uint8_t bytes[16];
  RandBytes(bytes, sizeof(bytes));
  // Both words are read little-endian, whatever the host order.
  uint64_t w0 = 0;
  uint64_t w1 = 0;
  for (int i = 7; i >= 0; --i) {
    w0 = (w0 << 8) | bytes[i];
    w1 = (w1 << 8) | bytes[8 + i];
  }
  // The version nibble becomes 4 and the variant bits 10.
  return FormatString("%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(w0 >> 32),
                      static_cast<unsigned>((w0 >> 16) & 0xffff),
                      static_cast<unsigned>((w0 & 0x0fff) | 0x4000),
                      static_cast<unsigned>(((w1 >> 48) & 0x3fff) | 0x8000),
                      static_cast<unsigned long long>(w1 & 0x0000ffffffffffffULL));
}

}  // namespace base
