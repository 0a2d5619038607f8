// Helpers for the fuzz targets that read 7z archives.

#ifndef FUZZ_SEVEN_ZIP_FUZZ_SUPPORT_H_
#define FUZZ_SEVEN_ZIP_FUZZ_SUPPORT_H_

#include <lzma.h>
#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fuzz {

// `data` with the two CRCs of a 7z start header made right again: the one
// of the end header (when the start header places it inside `data`) and the
// start header's own. A mutated archive fails its CRCs almost always, and
// then nothing past them is ever read.
inline std::vector<uint8_t> WithSevenZipHeaderCrcs(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  constexpr size_t kStartHeaderSize = 32;
  constexpr uint8_t kSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  if (size < kStartHeaderSize)
    return bytes;
  for (size_t i = 0; i < sizeof(kSignature); ++i) {
    if (bytes[i] != kSignature[i])
      return bytes;
  }
  const auto read64 = [&bytes](size_t at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
      value = (value << 8) | bytes[at + i];
    return value;
  };
  const auto write32 = [&bytes](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  const uint64_t offset = read64(12);
  const uint64_t length = read64(20);
  const uint64_t room = size - kStartHeaderSize;
  if (offset <= room && length <= room - offset) {
    write32(28,
            lzma_crc32(bytes.data() + kStartHeaderSize + offset, static_cast<size_t>(length), 0));
  }
  write32(8, lzma_crc32(bytes.data() + 12, 20, 0));
  return bytes;
}

// Writes `bytes` as the whole of `file`; false when that fails.
inline bool WriteArchive(const std::vector<uint8_t>& bytes, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace fuzz

#endif  // FUZZ_SEVEN_ZIP_FUZZ_SUPPORT_H_
