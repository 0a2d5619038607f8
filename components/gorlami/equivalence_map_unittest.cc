/*
 * Tests PruneEquivalences and OffsetProjector through small tables of expected results and one
 * randomized property check. Pruning is tested by copying vectors into the deque it works on.
 * Projector cases are built from encoded equivalences, so each one also goes through the patch
 * cursor and the pruning that the constructor does. The Project table traces the choice of the
 * nearest equivalence, and the clamping and capping at the two image sizes.
 */
#include "components/gorlami/equivalence_map.h"

#include <stdint.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "components/gorlami/patch_writer_for_testing.h"
#include "gtest/gtest.h"

namespace gorlami {
namespace {

// Converts to and from a deque because PruneEquivalences works in place on one, while vectors give
// short initializer lists and direct comparisons.
std::vector<Equivalence> Pruned(std::vector<Equivalence> input) {
  std::deque<Equivalence> equivalences(input.begin(), input.end());
  PruneEquivalences(&equivalences);
  return std::vector<Equivalence>(equivalences.begin(), equivalences.end());
}

TEST(PruneEquivalencesTest, Examples) {
  struct Case {
    const char* name;
    std::vector<Equivalence> input;
    std::vector<Equivalence> expected;
  };
  // In "longer later one wins", {3,50,8} outlasts {0,0,5}, so the first keeps only source bytes
  // 0..2. In "equal length", {5,40,10} loses source bytes 5..9 to the earlier one and becomes
  // {10,45,5}, with source and destination moved together.
  const Case kCases[] = {
      {"empty", {}, {}},
      {"contained one goes", {{0, 0, 10}, {4, 100, 3}}, {{0, 0, 10}}},
      {"longer later one wins", {{0, 0, 5}, {3, 50, 8}}, {{0, 0, 3}, {3, 50, 8}}},
      {"equal length: the later is trimmed", {{0, 0, 10}, {5, 40, 10}}, {{0, 0, 10}, {10, 45, 5}}},
      {"sorted first", {{5, 40, 10}, {0, 0, 10}}, {{0, 0, 10}, {10, 45, 5}}},
      {"same source: the longer first", {{2, 10, 3}, {2, 20, 6}}, {{2, 20, 6}}},
      {"same source and length: the lower destination", {{0, 9, 4}, {0, 5, 4}}, {{0, 5, 4}}},
      {"length 0 dropped", {{3, 3, 0}, {0, 0, 2}}, {{0, 0, 2}}},
      {"disjoint kept, sorted", {{10, 0, 2}, {0, 5, 3}}, {{0, 5, 3}, {10, 0, 2}}},
      {"winner empties what lies between",
       {{0, 0, 4}, {1, 10, 2}, {2, 20, 8}},
       {{0, 0, 2}, {2, 20, 8}}},
      {"front trim, later ones untouched",
       {{0, 0, 6}, {4, 30, 4}, {9, 50, 1}},
       {{0, 0, 6}, {6, 32, 2}, {9, 50, 1}}},
      {"touching ranges stay", {{0, 0, 4}, {4, 10, 4}}, {{0, 0, 4}, {4, 10, 4}}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.expected, Pruned(c.input)) << c.name;
}

// For random lists: the covered source bytes stay the same, no two results
// overlap, and every kept byte maps as some original equivalence maps it.
TEST(PruneEquivalencesTest, KeepsCoverageAndMappings) {
  // A fixed seed makes every round repeatable; the round number in each message identifies a
  // failing input.
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    std::vector<Equivalence> input;
    // Up to eleven equivalences with sources below 60 and lengths 0..19, so overlaps,
    // containments, duplicates and empty ones all occur.
    const int count = random() % 12;
    for (int i = 0; i < count; ++i) {
      input.push_back({static_cast<offset_t>(random() % 60), static_cast<offset_t>(random() % 200),
                       static_cast<offset_t>(random() % 20)});
    }
    // Overlapping originals can give one source byte several destinations, and pruning may keep
    // any of them.
    std::map<offset_t, std::set<offset_t>> allowed;  // source byte -> destinations
    for (const Equivalence& e : input) {
      for (offset_t i = 0; i < e.length; ++i)
        allowed[e.src_offset + i].insert(e.dst_offset + i);
    }
    const std::vector<Equivalence> output = Pruned(input);
    std::set<offset_t> covered;
    for (size_t k = 0; k < output.size(); ++k) {
      const Equivalence& e = output[k];
      ASSERT_GT(e.length, 0u) << round;
      if (k > 0) {
        // Results must be sorted and disjoint; touching ranges are allowed.
        ASSERT_LE(output[k - 1].src_end(), e.src_offset) << round;
      }
      for (offset_t i = 0; i < e.length; ++i) {
        covered.insert(e.src_offset + i);
        ASSERT_TRUE(allowed[e.src_offset + i].count(e.dst_offset + i)) << round;
      }
    }
    // Zero-length originals add no entry to allowed, so they add no coverage either.
    std::set<offset_t> expected_covered;
    for (const auto& [byte, destinations] : allowed)
      expected_covered.insert(byte);
    EXPECT_EQ(expected_covered, covered) << round;
  }
}

OffsetProjector MakeProjector(const std::vector<Equivalence>& equivalences,
                              offset_t old_size,
                              offset_t new_size) {
  // The projector copies what the cursor yields, so the buffers may go.
  const test::EncodedEquivalences encoded = test::EncodeEquivalencesForTesting(equivalences);
  return OffsetProjector(encoded.Cursor(), old_size, new_size);
}

// {4,100,3} lies inside {0,0,10}, so only one equivalence survives.
TEST(OffsetProjectorTest, PrunesWhatTheCursorGives) {
  const OffsetProjector projector = MakeProjector({{0, 0, 10}, {4, 100, 3}}, 20, 200);
  EXPECT_EQ((std::deque<Equivalence>{{0, 0, 10}}), projector.equivalences());
}

TEST(OffsetProjectorTest, Project) {
  struct Case {
    const char* name;
    std::vector<Equivalence> equivalences;
    offset_t old_size;
    offset_t new_size;
    offset_t offset;
    offset_t expected;
  };
  // Source bytes 4..10 form the gap between the two, and the cases below walk across it.
  const std::vector<Equivalence> two = {{0, 0, 4}, {11, 30, 4}};
  // Outside a range, an offset keeps its distance from the chosen equivalence: 8 is 3 before byte
  // 11, so it maps to 30 - 3 = 27. Before {10,2,4}, 3 would map to 2 - 7 and is clamped to 0. In
  // {0,90,10}, 8 would map to 98 and is clamped to 94 under new size 95. At or above old size 20,
  // the excess is kept, so 25 maps to 105. The last three cases show a cap of 0x7FFFFFFE, whether
  // the result lands exactly on it, one above it, or far beyond.
  const Case kCases[] = {
      {"inside the first", two, 20, 100, 3, 3},
      {"nearer the first", two, 20, 100, 6, 6},
      {"tie goes to the first", two, 20, 100, 7, 7},
      {"nearer the second", two, 20, 100, 8, 27},
      // Byte 3 is 4 away from 7, byte 10 only 3.
      {"one nearer the second", {{0, 0, 4}, {10, 30, 4}}, 20, 100, 7, 27},
      {"inside the second", two, 20, 100, 14, 33},
      {"after the last", two, 20, 100, 19, 38},
      {"before every equivalence, clamped to 0", {{10, 2, 4}}, 20, 50, 3, 0},
      {"clamped to the last new byte", {{0, 90, 10}}, 20, 95, 8, 94},
      {"at the old size", two, 20, 100, 20, 100},
      {"above the old size", two, 20, 100, 25, 105},
      {"above, capped", {{0, 0, 1}}, 10, 0x7FFFFFF0, 10 + 0x0F, 0x7FFFFFFE},
      {"above, just below the cap", {{0, 0, 1}}, 10, 0x7FFFFFF0, 10 + 0x0E, 0x7FFFFFFE},
      {"above, far", {{0, 0, 1}}, 10, 0x7FFFFFF0, 0xFFFFFFF0, 0x7FFFFFFE},
  };
  for (const Case& c : kCases) {
    const OffsetProjector projector = MakeProjector(c.equivalences, c.old_size, c.new_size);
    EXPECT_EQ(c.expected, projector.Project(c.offset)) << c.name;
  }
}

TEST(OffsetProjectorTest, ProjectAll) {
  struct Case {
    const char* name;
    std::vector<Equivalence> equivalences;
    std::deque<offset_t> offsets;
    std::deque<offset_t> expected;
  };
  // Offsets 0, 5, 10, 11 and 15 lie in no source range and are removed; 2 and 4 map through
  // {2,10,3}, and 8 and 9 through {8,20,2}. The second case keeps input order even though the
  // results then fall. In the last case, 5 goes through the surviving {0,0,10}, not through the
  // dropped {4,100,3}, which would give 101.
  const Case kCases[] = {
      {"gaps and outside dropped",
       {{2, 10, 3}, {8, 20, 2}},
       {0, 2, 4, 5, 8, 9, 10, 11, 15},
       {10, 12, 20, 21}},
      {"order kept, not sorted", {{5, 0, 2}, {0, 50, 2}}, {0, 1, 5, 6}, {50, 51, 0, 1}},
      {"no equivalences", {}, {1, 2}, {}},
      {"pruned before mapping", {{0, 0, 10}, {4, 100, 3}}, {5}, {5}},
  };
  for (const Case& c : kCases) {
    const OffsetProjector projector = MakeProjector(c.equivalences, 20, 200);
    std::deque<offset_t> offsets = c.offsets;
    projector.ProjectAll(&offsets);
    EXPECT_EQ(c.expected, offsets) << c.name;
  }
}

}  // namespace
}  // namespace gorlami
