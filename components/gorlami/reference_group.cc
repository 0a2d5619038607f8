/*
 * Passes reader and writer requests on to the stored makers, checking range bounds before each
 * ranged reader is made.
 */
#include "components/gorlami/reference_group.h"

#include "base/check.h"
#include "components/gorlami/disassembler.h"

namespace gorlami {

std::unique_ptr<ReferenceReader> ReferenceGroup::MakeReader(Disassembler* disasm,
                                                            offset_t lo,
                                                            offset_t hi) const {
  // A reversed range, or one that runs past the end of the image, aborts here before the maker
  // ever sees it.
  CHECK_LE(lo, hi);
  CHECK_LE(hi, disasm->size());
  return reader_maker_(disasm, lo, hi);
}

std::unique_ptr<ReferenceReader> ReferenceGroup::MakeReader(Disassembler* disasm) const {
  // The range is the whole image, [0, size).
  return reader_maker_(disasm, 0, static_cast<offset_t>(disasm->size()));
}

std::unique_ptr<ReferenceWriter> ReferenceGroup::MakeWriter(MutableByteSpan image,
                                                            Disassembler* disasm) const {
  return writer_maker_(image, disasm);
}

}  // namespace gorlami
