/*
 * Maps files into memory on Windows through a file handle, a mapping object and one view, which
 * Unmap releases together. Both Initialize forms put an open file in file_ and then call
 * MapFileRegionToMemory. That method either maps a byte region or hands code images to
 * MapImageToMemory. MapImageToMemory uses SizeOfImage to read the image's size from its PE
 * headers. Any failure after the file is held goes through Unmap, so a failed object is left empty
 * and can be initialized again.
 */
#include "base/files/memory_mapped_file.h"

#include <cstring>
#include <limits>
#include <utility>

#include "base/logging/check_error.h"
#include "base/pe/pe_image_reader.h"
#include "base/threading/scoped_blocking_call.h"
#include "winsys/files/files.h"

namespace base {

namespace {

// SizeOfImage from the optional header of the PE image in [image, image +
// size); 0 when the bytes are not a PE image or its headers are cut short.
uint32_t SizeOfImage(const uint8_t* image, uint64_t size) {
  constexpr uint64_t kOptionalHeaderOffset = 24;  // signature and file header
  constexpr uint64_t kSizeOfImageOffset = 56;     // the same in PE32 and PE32+
  constexpr uint16_t kPe32Magic = 0x10B;
  constexpr uint16_t kPe32PlusMagic = 0x20B;
  // Reads two bytes in little-endian order, the byte order of PE header fields.
  auto read16 = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); };
  // The DOS header must begin with 'MZ' before the NT headers are looked up.
  if (size < 2 || image[0] != 'M' || image[1] != 'Z')
    return 0;
  const uint8_t* nt = win::PeImageView(image, static_cast<size_t>(size)).GetNtHeaders();
  // A null result, or a signature other than 'PE' and two zero bytes, means the bytes are not an
  // image.
  if (!nt || std::memcmp(nt, "PE\0\0", 4) != 0)
    return 0;
  const uint64_t nt_offset = static_cast<uint64_t>(nt - image);
  const uint16_t optional_header_size = read16(nt + 20);
  // Both the optional header's declared size and the bytes left after the NT headers must reach
  // past the 4-byte SizeOfImage field. That means at least 60 declared bytes and at least 84
  // remaining. NT headers at 0x3F0 in a 0x400-byte file, if returned, leave 16 bytes and give 0.
  if (optional_header_size < kSizeOfImageOffset + 4 ||
      size - nt_offset < kOptionalHeaderOffset + kSizeOfImageOffset + 4) {
    return 0;
  }
  const uint8_t* optional_header = nt + kOptionalHeaderOffset;
  // Any magic other than PE32 or PE32+ yields 0.
  const uint16_t magic = read16(optional_header);
  if (magic != kPe32Magic && magic != kPe32PlusMagic)
    return 0;
  const uint8_t* field = optional_header + kSizeOfImageOffset;
  // Assembled byte by byte, so no unaligned 32-bit load is made from the view.
  return static_cast<uint32_t>(field[0]) | (static_cast<uint32_t>(field[1]) << 8) |
         (static_cast<uint32_t>(field[2]) << 16) | (static_cast<uint32_t>(field[3]) << 24);
}

}  // namespace

MemoryMappedFile::MemoryMappedFile() = default;

MemoryMappedFile::~MemoryMappedFile() {
  // The view, mapping and file are released in one place, so a destroyed object leaves nothing
  // open.
  Unmap();
}

bool MemoryMappedFile::Initialize(const FilePath& file_name, Access access) {
  // An already valid object keeps its mapping untouched; callers must destroy it to map another
  // file.
  if (IsValid())
    return false;
  uint32_t flags = 0;
  // Copy-on-write opens for reading only, since its writes never reach the file. A code image also
  // opens for execute and keeps other writers out while the file is open.
  switch (access) {
    case ACCESS_READ_ONLY:
    case ACCESS_COPY_ON_WRITE:
      flags = File::OPEN_IF_EXISTS | File::OPEN_READ;
      break;
    case ACCESS_READ_WRITE:
      flags = File::OPEN_IF_EXISTS | File::OPEN_READ | File::OPEN_WRITE;
      break;
    case ACCESS_READ_WRITE_EXTEND:
      // There is no size to extend the file to.
      TriggerNotReached();
      break;
    case ACCESS_CODE_IMAGE:
      flags = File::OPEN_IF_EXISTS | File::OPEN_READ | File::OPEN_DENY_SHARED_WRITE |
              File::OPEN_EXECUTE;
      break;
  }
  // The file held here is closed by Unmap on any later failure.
  file_.Initialize(file_name, flags);
  if (!file_.IsValid())
    return false;
  if (!MapFileRegionToMemory(WholeFile, access)) {
    Unmap();
    return false;
  }
  return true;
}

bool MemoryMappedFile::Initialize(File file, const Region& region, Access access) {
  // Offsets are checked before the IsValid test. For extend, offset + size must fit in int64_t:
  // {1, INT64_MAX} fails because INT64_MAX exceeds INT64_MAX - 1. A code image gets no offset
  // check.
  switch (access) {
    case ACCESS_READ_ONLY:
    case ACCESS_READ_WRITE:
    case ACCESS_COPY_ON_WRITE:
      if (region.offset < 0)
        return false;
      break;
    case ACCESS_READ_WRITE_EXTEND:
      if (region.offset < 0 ||
          region.size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - region.offset))
        return false;
      break;
    case ACCESS_CODE_IMAGE:
      TriggerNotReached();
      break;
  }
  if (IsValid())
    return false;
  // The file is taken only now, so an early return leaves the argument to close as it goes out of
  // scope.
  file_ = std::move(file);
  if (!MapFileRegionToMemory(region, access)) {
    Unmap();
    return false;
  }
  return true;
}

bool MemoryMappedFile::MapFileRegionToMemory(const Region& region, Access access) {
  // Declares this scope as possibly blocking, since mapping works on the file system.
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  if (!file_.IsValid())
    return false;
  // Code images ignore `region` and take their length from the PE headers.
  if (access == ACCESS_CODE_IMAGE)
    return MapImageToMemory();

  winsys::DWORD protect = winsys::PAGE_READONLY;
  winsys::DWORD view_access = winsys::FILE_MAP_READ;
  // A maximum size of 0 makes CreateFileMappingW use the file's current size. Only extend passes a
  // size, which can grow the file: {0, 100000} gives high word 0 and low word 100000.
  uint64_t mapping_size = 0;
  switch (access) {
    case ACCESS_READ_ONLY:
    case ACCESS_CODE_IMAGE:
      break;
    case ACCESS_READ_WRITE:
      protect = winsys::PAGE_READWRITE;
      view_access = winsys::FILE_MAP_WRITE;
      break;
    case ACCESS_COPY_ON_WRITE:
      protect = winsys::PAGE_WRITECOPY;
      view_access = winsys::FILE_MAP_COPY;
      break;
    case ACCESS_READ_WRITE_EXTEND:
      protect = winsys::PAGE_READWRITE;
      view_access = winsys::FILE_MAP_WRITE;
      mapping_size = static_cast<uint64_t>(region.offset) + region.size;
      break;
  }
  file_mapping_.Set(winsys::CreateFileMappingW(file_.GetPlatformFile(), nullptr, protect,
                                               static_cast<winsys::DWORD>(mapping_size >> 32),
                                               static_cast<winsys::DWORD>(mapping_size), nullptr));
  if (!file_mapping_.is_valid())
    return false;

  uint64_t view_start = 0;
  size_t view_size = 0;
  size_t data_offset = 0;
  // A view size of 0 maps from offset 0 to the end of the mapping.
  if (region == WholeFile) {
    const int64_t file_length = file_.GetLength();
    // A zero or failed length fails the map.
    if (file_length <= 0)
      return false;
    length_ = static_cast<uint64_t>(file_length);
  } else {
    // A view must start at a multiple of the allocation granularity, so it starts at the multiple
    // below the offset and data_ skips the rest. With a granularity of 65536, offset 70000 gives
    // view_start 65536 and data_offset 4464. A 5000-byte region then needs a 9464-byte view.
    const uint64_t granularity = winsys::kAllocationGranularity;
    const uint64_t offset = static_cast<uint64_t>(region.offset);
    view_start = offset - offset % granularity;
    data_offset = static_cast<size_t>(offset % granularity);
    // Keeps view_size from wrapping around size_t.
    if (region.size > std::numeric_limits<size_t>::max() - data_offset)
      return false;
    view_size = static_cast<size_t>(region.size) + data_offset;
    length_ = region.size;
  }
  view_ = winsys::MapViewOfFile(file_mapping_.get(), view_access,
                                static_cast<winsys::DWORD>(view_start >> 32),
                                static_cast<winsys::DWORD>(view_start), view_size);
  if (!view_)
    return false;
  data_ = static_cast<uint8_t*>(view_) + data_offset;
  return true;
}

bool MemoryMappedFile::MapImageToMemory() {
  // No loader lays the sections out at their addresses here: the file's
  // bytes are mapped as they are and must cover the whole image.
  const int64_t file_length = file_.GetLength();
  // The length becomes the view size, so it must be positive and fit in size_t.
  if (file_length <= 0 || static_cast<uint64_t>(file_length) > std::numeric_limits<size_t>::max())
    return false;
  file_mapping_.Set(winsys::CreateFileMappingW(file_.GetPlatformFile(), nullptr,
                                               winsys::PAGE_READONLY, 0, 0, nullptr));
  if (!file_mapping_.is_valid())
    return false;
  // Exactly the bytes measured: a file cut short meanwhile fails here
  // instead of leaving the header reads past the view.
  view_ = winsys::MapViewOfFile(file_mapping_.get(), winsys::FILE_MAP_READ, 0, 0,
                                static_cast<size_t>(file_length));
  if (!view_)
    return false;
  const uint32_t image_size =
      SizeOfImage(static_cast<const uint8_t*>(view_), static_cast<uint64_t>(file_length));
  // SizeOfImage must be nonzero and no larger than the file, so every byte length() reports lies
  // inside the view. A 0x1000-byte file with SizeOfImage 0x300 gives length 0x300.
  if (image_size == 0 || image_size > static_cast<uint64_t>(file_length))
    return false;
  data_ = static_cast<uint8_t*>(view_);
  length_ = image_size;
  return true;
}

// The view is unmapped before the mapping and file are closed. Clearing data_ makes IsValid()
// false, so the object can be initialized again.
void MemoryMappedFile::Unmap() {
  if (view_)
    winsys::UnmapViewOfFile(view_);
  view_ = nullptr;
  file_mapping_.Close();
  file_.Close();
  data_ = nullptr;
  length_ = 0;
}

}  // namespace base
