#include "bsdiff/bsdiff.h"

#include <stdint.h>
#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bsdiff/bsdiff40_container_for_testing.h"
#include "bsdiff/patch_records_for_testing.h"
#include "gtest/gtest.h"

namespace bsdiff_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

int32_t Diff(const Bytes& old_data, const Bytes& new_data, PatchOutput* output) {
  return bsdiff(old_data.data(), static_cast<int64_t>(old_data.size()), new_data.data(),
                static_cast<int64_t>(new_data.size()), output->output());
}

Bytes Apply(const Bytes& old_data, const Bytes& patch, size_t new_size) {
  MemoryPatchInput input(patch);
  Bytes out(new_size);
  EXPECT_EQ(0, bspatch(old_data.data(), static_cast<int64_t>(old_data.size()), out.data(),
                       static_cast<int64_t>(out.size()), input.input()));
  EXPECT_EQ(patch.size(), input.consumed());
  return out;
}

// The same buffer twice is one step: every byte a zero diff byte, no extra
// bytes. (Its move, z, leads nowhere: nothing follows.)
TEST(Bsdiff, IdenticalBuffersGiveOneStep) {
  const Bytes kContents[] = {B("x"), B("hello, world"), Bytes(17, 'a'), Bytes(4096, 0),
                             NoiseForTesting(1000, 7)};
  for (const Bytes& contents : kContents) {
    const int64_t size = static_cast<int64_t>(contents.size());
    PatchOutput output;
    ASSERT_EQ(0, Diff(contents, contents, &output)) << size;
    const Bytes& patch = output.patch();
    ASSERT_EQ(24 + contents.size(), patch.size()) << size;
    EXPECT_EQ(size, ReadControlWord(patch.data())) << size;
    EXPECT_EQ(0, ReadControlWord(patch.data() + 8)) << size;
    EXPECT_EQ(Bytes(contents.size(), 0), Bytes(patch.begin() + 24, patch.end())) << size;
    EXPECT_EQ(contents, Apply(contents, patch, contents.size())) << size;
  }
}

// An empty old buffer leaves nothing to match: one step of extra bytes.
TEST(Bsdiff, EmptyOldBufferGivesOneStepOfExtraBytes) {
  const Bytes new_data = B("something new");
  PatchOutput output;
  ASSERT_EQ(0, Diff(Bytes(), new_data, &output));
  Bytes expected;
  AppendControlWord(0, &expected);
  AppendControlWord(static_cast<int64_t>(new_data.size()), &expected);
  AppendControlWord(0, &expected);
  expected.insert(expected.end(), new_data.begin(), new_data.end());
  EXPECT_EQ(expected, output.patch());
  EXPECT_EQ(new_data, Apply(Bytes(), output.patch(), new_data.size()));
}

// I, the scratch buffer and V, in that order; V goes before the first
// write, the rest before bsdiff returns.
TEST(Bsdiff, AllocatesThroughItsOutputAndReleasesEverything) {
  const Bytes old_data = NoiseForTesting(10, 1);
  const Bytes new_data = NoiseForTesting(20, 2);
  PatchOutput output;
  ASSERT_EQ(0, Diff(old_data, new_data, &output));
  EXPECT_EQ((std::vector<size_t>{11 * 8, 21, 11 * 8}), output.allocation_sizes());
  EXPECT_EQ(2u, output.live_at_first_write());
  EXPECT_EQ((std::vector<size_t>{2, 1, 0}), output.release_order());
  EXPECT_EQ(0u, output.live_allocations());
  EXPECT_EQ(0, output.bad_releases());
  EXPECT_EQ(new_data, Apply(old_data, output.patch(), new_data.size()));
}

TEST(Bsdiff, FailedAllocationReleasesWhatWasAllocated) {
  for (size_t failing = 0; failing < 3; ++failing) {
    PatchOutput output;
    output.FailAllocation(failing);
    EXPECT_EQ(-1, Diff(NoiseForTesting(100, 1), NoiseForTesting(50, 2), &output)) << failing;
    EXPECT_EQ(failing + 1, output.allocation_sizes().size()) << failing;
    EXPECT_EQ(failing, output.release_order().size()) << failing;
    EXPECT_EQ(0u, output.live_allocations()) << failing;
    EXPECT_EQ(0, output.bad_releases()) << failing;
    EXPECT_TRUE(output.write_lengths().empty()) << failing;
  }
}

// Sizes whose working memory cannot be had fail; where the count itself
// cannot be formed nothing is even asked for.
TEST(Bsdiff, SizesBeyondTheAddressSpaceFail) {
  struct Case {
    const char* name;
    int64_t old_size;
    int64_t new_size;
    std::vector<size_t> asked;
  };
  const int64_t k2To61 = int64_t{1} << 61;
  const Case kCases[] = {
      {"negative old size", -1, 4, {}},
      {"largest old size", INT64_MAX, 4, {}},
      {"old size whose ranks overflow", k2To61 - 1, 4, {}},
      {"old size whose ranks just fit the count", k2To61 - 2, 4, {SIZE_MAX - 7}},
      {"largest new size", 3, INT64_MAX, {32, uint64_t{1} << 63}},
  };
  const uint8_t bytes[4] = {1, 2, 3, 4};
  for (const Case& c : kCases) {
    PatchOutput output;
    EXPECT_EQ(-1, bsdiff(bytes, c.old_size, bytes, c.new_size, output.output())) << c.name;
    EXPECT_EQ(c.asked, output.allocation_sizes()) << c.name;
    EXPECT_EQ(0u, output.live_allocations()) << c.name;
    EXPECT_TRUE(output.write_lengths().empty()) << c.name;
  }
}

TEST(Bsdiff, NewSizeBelowOneWritesNothing) {
  for (const int64_t new_size : {int64_t{0}, int64_t{-5}}) {
    PatchOutput output;
    const Bytes old_data = NoiseForTesting(300, 3);
    EXPECT_EQ(0, bsdiff(old_data.data(), static_cast<int64_t>(old_data.size()), nullptr, new_size,
                        output.output()))
        << new_size;
    EXPECT_TRUE(output.write_lengths().empty()) << new_size;
    EXPECT_EQ((std::vector<size_t>{301 * 8, 1, 301 * 8}), output.allocation_sizes()) << new_size;
    EXPECT_EQ(0u, output.live_allocations()) << new_size;
  }
}

// A write answered with anything but 0 fails bsdiff; -1 stops at once, and
// every piece written so far was handed over whole.
TEST(Bsdiff, FailedWriteFailsThePatch) {
  // Old and new share a long middle: steps of control words, diff bytes and
  // extra bytes, one write call each.
  const Bytes shared = NoiseForTesting(4000, 11);
  Bytes old_data = NoiseForTesting(300, 12);
  old_data.insert(old_data.end(), shared.begin(), shared.end());
  Bytes new_data = shared;
  const Bytes tail = NoiseForTesting(500, 13);
  new_data.insert(new_data.end(), tail.begin(), tail.end());

  PatchOutput whole;
  ASSERT_EQ(0, Diff(old_data, new_data, &whole));
  const size_t calls = whole.write_lengths().size();
  ASSERT_GE(calls, 3u);

  for (const int32_t answer : {-1, 1, 2, INT32_MIN, INT32_MAX}) {
    for (size_t failing = 0; failing < calls; ++failing) {
      PatchOutput output;
      output.AnswerWrite(failing, answer);
      EXPECT_EQ(-1, Diff(old_data, new_data, &output)) << failing << " " << answer;
      EXPECT_EQ(failing + 1, output.write_lengths().size()) << failing << " " << answer;
      EXPECT_EQ(0u, output.live_allocations()) << failing << " " << answer;
    }
  }
}

// A piece longer than 2^31 - 1 bytes goes out in calls of at most that
// much, and each call's answer counts on its own: a call answered 1 and a
// later one answered -1 must not add up to success. (Old is empty, so the
// new buffer is one piece of extra bytes; its pages are mapped and only
// read. The scan over 2^31 positions takes a while.)
TEST(Bsdiff, WritesLongPiecesInThirtyOneBitCalls) {
  const size_t new_size = (size_t{1} << 31) + 5;
  void* mapped =
      mmap(nullptr, new_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(MAP_FAILED, mapped);
  PatchOutput output;
  output.KeepBytes(false);
  output.AnswerWrite(1, 1);
  output.AnswerWrite(2, -1);
  EXPECT_EQ(-1, bsdiff(nullptr, 0, static_cast<const uint8_t*>(mapped),
                       static_cast<int64_t>(new_size), output.output()));
  EXPECT_EQ((std::vector<int32_t>{24, INT32_MAX, 6}), output.write_lengths());
  EXPECT_EQ(0u, output.live_allocations());
  munmap(mapped, new_size);
}

}  // namespace
}  // namespace bsdiff_test
