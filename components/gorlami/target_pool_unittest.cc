/*
 * Tests TargetPool with targets taken from marker images, through a marker disassembler's first
 * reference group, and from gap-encoded cursors. The tests cover sorting and merging across
 * batches, nearest-key lookup with ties and an empty pool, the stop on an out-of-range key, and
 * projection into a new element.
 */
#include "components/gorlami/target_pool.h"

#include <stdint.h>

#include <deque>
#include <memory>
#include <vector>

#include "components/gorlami/marker_disassembler_for_testing.h"
#include "components/gorlami/patch_writer_for_testing.h"
#include "gtest/gtest.h"

namespace gorlami {
namespace {

using test::Bytes;

// A marker image whose type-0 references point at `targets`, in order.
Bytes MarkerImage(const std::vector<uint32_t>& targets) {
  // Each reference is the marker byte followed by its 32-bit target.
  Bytes image(std::begin(test::kMarkerMagic), std::end(test::kMarkerMagic));
  for (uint32_t target : targets) {
    image.push_back(test::kMarkerByte[0]);
    test::AppendUInt32(&image, target);
  }
  return image;
}

TEST(TargetPoolTest, InsertFromReaderSortsAndDropsDuplicates) {
  const Bytes image = MarkerImage({5, 5, 3});
  test::MarkerDisassembler disasm;
  ASSERT_TRUE(disasm.ParseImage(ByteSpan(image)));
  TargetPool pool;
  std::unique_ptr<ReferenceReader> reader = disasm.GetReferenceGroups()[0].MakeReader(&disasm);
  pool.InsertTargets(reader.get());
  EXPECT_EQ((std::deque<offset_t>{3, 5}), pool.targets());
  EXPECT_EQ(2u, pool.size());

  // A later batch merges into the pool.
  Bytes gaps;
  // The gaps decode as a first target equal to the gap and each later target at previous + gap +
  // 1: 4, then 4 + 0 + 1, then 5 + 3 + 1.
  for (uint32_t gap : {4u, 0u, 3u})  // targets 4, 5, 9
    test::AppendVarUInt(&gaps, gap);
  TargetCursor cursor{ByteSpan(gaps)};
  pool.InsertTargets(&cursor);
  EXPECT_EQ((std::deque<offset_t>{3, 4, 5, 9}), pool.targets());
  EXPECT_TRUE(cursor.Done());
}

TEST(TargetPoolTest, KeyForNearestTarget) {
  Bytes gaps;
  test::AppendVarUInt(&gaps, 10);
  test::AppendVarUInt(&gaps, 9);  // 10, 20
  TargetCursor cursor{ByteSpan(gaps)};
  TargetPool pool;
  pool.InsertTargets(&cursor);
  struct Case {
    offset_t offset;
    uint32_t key;
  };
  // 15 ties between 10 and 20 and takes the lower key. Offsets past the last target, up to the
  // largest value, get the last key.
  const Case kCases[] = {{15, 0}, {16, 1}, {25, 1}, {0, 0},
                         {10, 0}, {14, 0}, {20, 1}, {0xFFFFFFFF, 1}};
  for (const Case& c : kCases)
    EXPECT_EQ(c.key, pool.KeyForNearestTarget(c.offset)) << c.offset;
  EXPECT_EQ(10u, pool.TargetForKey(0));
  EXPECT_EQ(20u, pool.TargetForKey(1));

  TargetPool empty;
  EXPECT_EQ(0u, empty.KeyForNearestTarget(7));
}

TEST(TargetPoolDeathTest, KeyBeyondThePoolStopsTheProcess) {
  TargetPool pool;
  // CHECK_LT stops the process for any key on an empty pool.
  EXPECT_DEATH(pool.TargetForKey(0), "");
}

TEST(TargetPoolTest, ProjectAndFilter) {
  // Old element of 10 bytes; 12 lies outside its bytes and is dropped even
  // though Project would map it.
  const Bytes image = MarkerImage({9, 1, 12, 4});
  test::MarkerDisassembler disasm;
  ASSERT_TRUE(disasm.ParseImage(ByteSpan(image)));
  TargetPool pool;
  std::unique_ptr<ReferenceReader> reader = disasm.GetReferenceGroups()[0].MakeReader(&disasm);
  pool.InsertTargets(reader.get());
  const test::EncodedEquivalences encoded =
      test::EncodeEquivalencesForTesting({{8, 0, 2}, {0, 20, 5}});
  const OffsetProjector projector(encoded.Cursor(), 10, 30);
  EXPECT_EQ(32u, projector.Project(12));
  pool.ProjectAndFilter(projector);
  EXPECT_EQ((std::deque<offset_t>{1, 21, 24}), pool.targets());
}

}  // namespace
}  // namespace gorlami
