// Reads arbitrary bytes as an executable-aware patch and applies whatever
// the reader accepts to a fixed old image. Nothing may crash, read or write
// outside the images, or allocate beyond them.
//
// The old image is a fixed pattern of the size the header asks for (up to
// 64 KiB), and the header's old CRC is set to match it, so that inputs get
// past the old-image check into the elements.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <zlib.h>

#include "base/logging/logging.h"
#include "components/gorlami/gorlami_apply.h"
#include "components/gorlami/patch_reader.h"

namespace {

constexpr uint32_t kMaxOldSize = 64 * 1024;
constexpr uint32_t kMaxNewSize = 1024 * 1024;
// Header fields: old size at 8, old CRC at 12, new size at 16.
constexpr size_t kOldSizeField = 8;
constexpr size_t kOldCrcField = 12;
constexpr size_t kNewSizeField = 16;
constexpr size_t kHeaderSize = 24;

uint32_t ReadUInt32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void WriteUInt32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    base::SetMinimumLogSeverity(base::LOGGING_FATAL);
    return true;
  }();
  (void)quiet;

  std::vector<uint8_t> patch(data, data + size);
  std::vector<uint8_t> old_image;
  if (size >= kHeaderSize) {
    const uint32_t old_size = ReadUInt32(&patch[kOldSizeField]);
    if (old_size > kMaxOldSize || ReadUInt32(&patch[kNewSizeField]) > kMaxNewSize)
      return 0;
    old_image.resize(old_size);
    for (uint32_t i = 0; i < old_size; ++i)
      old_image[i] = static_cast<uint8_t>(i * 31 + (i >> 8) * 7);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), old_image.data(), static_cast<uInt>(old_image.size())));
    WriteUInt32(&patch[kOldCrcField], crc);
  }

  const std::optional<gorlami::PatchReader> reader = gorlami::PatchReader::Create(patch);
  if (!reader)
    return 0;
  std::vector<uint8_t> new_image(reader->header().new_size);
  gorlami::ApplyBuffer(old_image, *reader, new_image);
  return 0;
}
