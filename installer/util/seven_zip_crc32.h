// Crc32: the CRC-32 a 7z archive stores for its streams (the one zlib's
// crc32_z computes), as fast as the processor allows: on x86-64 with
// carry-less multiplication the bytes are folded 64 at a time, several
// times faster than zlib's tables, which take any other processor and the
// last few bytes.
//
// Internal to installer/util.

#ifndef INSTALLER_UTIL_SEVEN_ZIP_CRC32_H_
#define INSTALLER_UTIL_SEVEN_ZIP_CRC32_H_

#include <cstdint>
#include <span>

namespace installer::seven_zip {

// The CRC-32 of the bytes `crc` was computed over followed by `data`; 0
// starts one.
uint32_t Crc32(uint32_t crc, std::span<const uint8_t> data);

// Crc32 with zlib's tables alone (the reference the fast path is checked
// against).
uint32_t Crc32Portable(uint32_t crc, std::span<const uint8_t> data);

}  // namespace installer::seven_zip

#endif  // INSTALLER_UTIL_SEVEN_ZIP_CRC32_H_
