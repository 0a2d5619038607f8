// MemoryMappedFile: a whole file, or a region of an open file, mapped into
// memory for reading, writing, copy-on-write access, or writing beyond the
// current end (the file grows to the region's size).
//
// A mapping has one owner; the mapped bytes may be read from any thread
// while the object lives. Reading mapped bytes of a file whose storage fails
// is not guarded.
//
// ACCESS_CODE_IMAGE maps an executable (PE) image read-only and not
// executable. There is no image loader here to lay sections out at their
// addresses: the file's bytes are mapped as they are, and the length is the
// image's size in memory (SizeOfImage), so the file must be a PE image at
// least that long, else the map fails.

#ifndef BASE_FILES_MEMORY_MAPPED_FILE_H_
#define BASE_FILES_MEMORY_MAPPED_FILE_H_

#include <cstddef>
#include <cstdint>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/win/scoped_handle.h"

namespace base {

class MemoryMappedFile {
 public:
  enum Access {
    ACCESS_READ_ONLY = 0,
    ACCESS_READ_WRITE = 1,
    // Writes stay in this process and never reach the file.
    ACCESS_COPY_ON_WRITE = 2,
    // Read-write; the file grows to cover the region.
    ACCESS_READ_WRITE_EXTEND = 3,
    // Read-only, whole image; the file cannot be written while mapped.
    ACCESS_CODE_IMAGE = 4,
  };

  // A part of a file: {0, 0} (WholeFile) is the whole file.
  struct Region {
    bool operator==(const Region& other) const {
      return offset == other.offset && size == other.size;
    }
    int64_t offset = 0;
    uint64_t size = 0;
  };
  static constexpr Region WholeFile = {0, 0};

  // Nothing mapped.
  MemoryMappedFile();
  MemoryMappedFile(const MemoryMappedFile&) = delete;
  MemoryMappedFile& operator=(const MemoryMappedFile&) = delete;
  // Unmaps and closes everything.
  ~MemoryMappedFile();

  // Opens `file_name` and maps it whole. False when already valid, when the
  // file cannot be opened or is empty, and always for
  // ACCESS_READ_WRITE_EXTEND (there is no size to extend to).
  [[nodiscard]] bool Initialize(const FilePath& file_name, Access access = ACCESS_READ_ONLY);

  // Takes `file` (whatever the result) and maps `region` of it. False for a
  // negative offset, an extend region whose end overflows, when already
  // valid, or when mapping fails. The view starts at the allocation
  // granularity below the offset; data() points at the offset itself.
  // ACCESS_CODE_IMAGE is not meant for this form: it is reported as a point
  // not to be reached, the region is ignored and the whole image mapped.
  [[nodiscard]] bool Initialize(File file, const Region& region, Access access = ACCESS_READ_ONLY);

  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  uint64_t length() const { return length_; }
  bool IsValid() const { return data_ != nullptr; }

 private:
  bool MapFileRegionToMemory(const Region& region, Access access);
  bool MapImageToMemory();
  // Unmaps the view and closes the mapping and the file.
  void Unmap();

  File file_;
  win::ScopedHandle file_mapping_;
  uint8_t* data_ = nullptr;
  void* view_ = nullptr;
  uint64_t length_ = 0;
};

}  // namespace base

#endif  // BASE_FILES_MEMORY_MAPPED_FILE_H_
