// PeImageView: reads the headers of a 64-bit executable image laid out as
// mapped (section data at their RVAs), chiefly its debug identity: the
// program-database GUID, age and file name of a CodeView "RSDS" record.
//
// The image bytes are untrusted: every offset, RVA and size read from them is
// checked against the view's length, and a read that would leave the view
// makes the lookup fail. The view parses bytes only; it neither maps nor
// loads anything and does not own the memory.

#ifndef BASE_PE_PE_IMAGE_READER_H_
#define BASE_PE_PE_IMAGE_READER_H_

#include <cstddef>
#include <cstdint>

#include "winsys/base/win_types.h"

namespace base::win {

class PeImageView {
 public:
  // A view of `size` bytes of image starting at `base`.
  PeImageView(const uint8_t* base, size_t size) : base_(base), size_(size) {}

  // The NT headers (base plus the DOS header's 32-bit offset at 60), or null
  // when the DOS header or the 24-byte NT file header does not fit in the view.
  const uint8_t* GetNtHeaders() const;

  // Base plus `rva`; null for RVA 0 or when the RVA is outside the view.
  const uint8_t* RvaToAddress(uint32_t rva) const;

  // Finds the first CodeView debug entry whose data starts with "RSDS" and
  // copies its GUID and age to the outputs given (any may be null). When
  // `pdb_file_name` is given it points at the name after the age and
  // `pdb_file_name_length` (when given) receives the bytes before the
  // first NUL, counting at most to the end of the entry's data. False when
  // the image has no debug directory, no such entry, or a header, directory
  // or record reaches past the view.
  bool GetDebugId(winsys::GUID* guid,
                  uint32_t* age,
                  const char** pdb_file_name,
                  size_t* pdb_file_name_length) const;

 private:
  // True when [offset, offset + length) lies in the view.
  bool Contains(uint64_t offset, uint64_t length) const;

  const uint8_t* const base_;
  const size_t size_;
};

}  // namespace base::win

#endif  // BASE_PE_PE_IMAGE_READER_H_
