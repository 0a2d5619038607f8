/*
 * Checks the marker test format end to end: the per-type locations and trimming done by
 * ParseImage, the tags and widths of the three groups, range-limited readers, rejection of a wrong
 * magic through the factory, and the writer's handling of a body that overruns the image.
 */
#include "components/gorlami/marker_disassembler_for_testing.h"

#include <stdint.h>

#include <memory>
#include <optional>
#include <vector>

#include "components/gorlami/patch_writer_for_testing.h"
#include "gtest/gtest.h"

namespace gorlami::test {
namespace {

// Calls GetNext until it returns none, which leaves the reader exhausted.
std::vector<Reference> ReadAll(ReferenceReader* reader) {
  std::vector<Reference> out;
  while (std::optional<Reference> reference = reader->GetNext())
    out.push_back(*reference);
  return out;
}

TEST(MarkerDisassemblerTest, FindsReferencesByType) {
  // Scan trace: the marker at 4 gives type 1 at 5, byte 9 is data, the marker at 10 takes bytes
  // 11..14 as its body and hides the 0xE2 at 11, the marker at 15 gives type 2 at 16, and the
  // marker at 20 has only two bytes after it in this 23-byte image.
  const Bytes image = {
      'M',  'R',  'K',  '1',  0xE1, 0x28, 0x00, 0x00, 0x00,  // type 1 at 5 -> 40
      0x00, 0xE0, 0xE2, 0x00, 0x00, 0x00,  // type 0 at 11 -> 0xE2 (body hides a marker)
      0xE2, 0x01, 0x02, 0x03, 0x04,        // type 2 at 16 -> 0x04030201
      0xE0, 0x07, 0x00};                   // too near the end: plain data
  MarkerDisassembler disasm;
  ASSERT_TRUE(disasm.ParseImage(ByteSpan(image)));
  EXPECT_EQ(image.size(), disasm.size());
  EXPECT_EQ((std::vector<offset_t>{11}), disasm.locations(0));
  EXPECT_EQ((std::vector<offset_t>{5}), disasm.locations(1));
  EXPECT_EQ((std::vector<offset_t>{16}), disasm.locations(2));

  const std::vector<ReferenceGroup> groups = disasm.GetReferenceGroups();
  ASSERT_EQ(3u, groups.size());
  const PoolTag kPools[] = {1, 0, 1};
  for (TypeTag tag = 0; tag < 3; ++tag) {
    EXPECT_EQ(tag, groups[tag].type_tag());
    EXPECT_EQ(kPools[tag], groups[tag].pool_tag());
    EXPECT_EQ(4u, groups[tag].width());
  }
  // Without a range argument, the type 0 reader returns its one location and the target read from
  // the body there.
  std::unique_ptr<ReferenceReader> all = groups[0].MakeReader(&disasm);
  EXPECT_EQ((std::vector<Reference>{{11, 0xE2}}), ReadAll(all.get()));
  std::unique_ptr<ReferenceReader> type2 = groups[2].MakeReader(&disasm);
  EXPECT_EQ((std::vector<Reference>{{16, 0x04030201}}), ReadAll(type2.get()));

  // Ranges hold locations in [lo, hi).
  std::unique_ptr<ReferenceReader> below = groups[0].MakeReader(&disasm, 0, 11);
  EXPECT_TRUE(ReadAll(below.get()).empty());
  std::unique_ptr<ReferenceReader> exact = groups[0].MakeReader(&disasm, 11, 12);
  EXPECT_EQ(1u, ReadAll(exact.get()).size());
}

TEST(MarkerDisassemblerTest, EndByteTrimsAndMagicIsRequired) {
  // The end byte at 5 trims the image to 5 bytes, so the marker after it is never recorded.
  const Bytes trimmed = {'M', 'R', 'K', '1', 0x00, 0xEF, 0xE0, 1, 0, 0, 0};
  MarkerDisassembler disasm;
  ASSERT_TRUE(disasm.ParseImage(ByteSpan(trimmed)));
  EXPECT_EQ(5u, disasm.size());
  EXPECT_TRUE(disasm.locations(0).empty());

  // The last magic byte differs, so ParseImage fails and the factory returns null.
  const Bytes no_magic = {'M', 'R', 'K', '2', 0xE0, 1, 0, 0, 0};
  EXPECT_FALSE(MakeMarkerDisassemblerForTesting(ByteSpan(no_magic), kMarkerExecutableType));
  // Other types go to the product factory.
  std::unique_ptr<Disassembler> no_op =
      MakeMarkerDisassemblerForTesting(ByteSpan(no_magic), ExecutableType::kNoOp);
  ASSERT_TRUE(no_op);
  EXPECT_EQ(ExecutableType::kNoOp, no_op->GetExecutableType());
}

TEST(MarkerDisassemblerTest, WriterSkipsBodiesPastTheEnd) {
  Bytes image = {'M', 'R', 'K', '1', 0xE0, 0, 0, 0, 0, 0xAA, 0xBB};
  MarkerDisassembler disasm;
  ASSERT_TRUE(disasm.ParseImage(ByteSpan(image)));
  std::unique_ptr<ReferenceWriter> writer =
      disasm.GetReferenceGroups()[0].MakeWriter(MutableByteSpan(image), &disasm);
  // Fills bytes 5..8 lowest byte first, giving 44 33 22 11.
  writer->PutNext({5, 0x11223344});
  writer->PutNext({8, 0x55667788});  // would end at 12 > 11
  const Bytes expected = {'M', 'R', 'K', '1', 0xE0, 0x44, 0x33, 0x22, 0x11, 0xAA, 0xBB};
  EXPECT_EQ(expected, image);
}

}  // namespace
}  // namespace gorlami::test
