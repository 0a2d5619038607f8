// ReferenceGroup: one reference type of a disassembler, with the makers of
// its readers and writers.
//
// The makers are bound to the disassembler class that produced the group and
// are called with that disassembler; a maker may run a lazy parsing step of
// the disassembler on its first call. The optional fourth member makes the
// reference byte mixers of the ARM forms; the apply never uses it.

#ifndef COMPONENTS_GORLAMI_REFERENCE_GROUP_H_
#define COMPONENTS_GORLAMI_REFERENCE_GROUP_H_

#include <functional>
#include <memory>
#include <utility>

#include "components/gorlami/buffer_view.h"
#include "components/gorlami/image_utils.h"

namespace gorlami {

class Disassembler;
class ReferenceByteMixer;

class ReferenceGroup {
 public:
  using ReaderMaker = std::function<
      std::unique_ptr<ReferenceReader>(Disassembler* disasm, offset_t lo, offset_t hi)>;
  using WriterMaker =
      std::function<std::unique_ptr<ReferenceWriter>(MutableByteSpan image, Disassembler* disasm)>;
  // (disassembler, old image, new image).
  using MixerMaker = std::function<std::unique_ptr<ReferenceByteMixer>(Disassembler* disasm,
                                                                       ByteSpan old_image,
                                                                       ByteSpan new_image)>;

  ReferenceGroup(ReferenceTypeTraits traits,
                 ReaderMaker reader_maker,
                 WriterMaker writer_maker,
                 MixerMaker mixer_maker = {})
      : traits_(traits),
        reader_maker_(std::move(reader_maker)),
        writer_maker_(std::move(writer_maker)),
        mixer_maker_(std::move(mixer_maker)) {}

  // A group over member makers of a disassembler class DIS:
  //   std::unique_ptr<ReferenceReader> DIS::MakeXReader(offset_t lo, offset_t hi);
  //   std::unique_ptr<ReferenceWriter> DIS::MakeXWriter(MutableByteSpan image);
  template <class DIS>
  static ReferenceGroup Make(ReferenceTypeTraits traits,
                             std::unique_ptr<ReferenceReader> (DIS::*reader)(offset_t, offset_t),
                             std::unique_ptr<ReferenceWriter> (DIS::*writer)(MutableByteSpan)) {
    return ReferenceGroup(
        traits,
        [reader](Disassembler* disasm, offset_t lo, offset_t hi) {
          return (static_cast<DIS*>(disasm)->*reader)(lo, hi);
        },
        [writer](MutableByteSpan image, Disassembler* disasm) {
          return (static_cast<DIS*>(disasm)->*writer)(image);
        });
  }

  const ReferenceTypeTraits& traits() const { return traits_; }
  uint32_t width() const { return traits_.width; }
  TypeTag type_tag() const { return traits_.type_tag; }
  PoolTag pool_tag() const { return traits_.pool_tag; }

  // A reader over the references whose locations lie in [lo, hi) of the
  // disassembler's image.
  std::unique_ptr<ReferenceReader> MakeReader(Disassembler* disasm, offset_t lo, offset_t hi) const;
  // The same over the whole of the disassembler's image.
  std::unique_ptr<ReferenceReader> MakeReader(Disassembler* disasm) const;
  // A writer into `image`, the writable image that `disasm` parsed.
  std::unique_ptr<ReferenceWriter> MakeWriter(MutableByteSpan image, Disassembler* disasm) const;

  const MixerMaker& mixer_maker() const { return mixer_maker_; }

 private:
  ReferenceTypeTraits traits_;
  ReaderMaker reader_maker_;
  WriterMaker writer_maker_;
  MixerMaker mixer_maker_;
};

}  // namespace gorlami

#endif  // COMPONENTS_GORLAMI_REFERENCE_GROUP_H_
