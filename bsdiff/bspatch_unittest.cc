#include "bsdiff/bsdiff.h"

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

// Builds a bare patch stream piece by piece.
class Patch {
 public:
  // Three control words.
  Patch& Words(int64_t x, int64_t y, int64_t z) {
    AppendControlWord(x, &bytes_);
    AppendControlWord(y, &bytes_);
    AppendControlWord(z, &bytes_);
    return *this;
  }
  Patch& Raw(const Bytes& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  Patch& Text(std::string_view text) { return Raw(B(text)); }
  // A whole step: its words, then its diff and extra bytes.
  Patch& Step(std::string_view diff, std::string_view extra, int64_t z) {
    Words(static_cast<int64_t>(diff.size()), static_cast<int64_t>(extra.size()), z);
    return Text(diff).Text(extra);
  }
  // Cuts the stream to `size` bytes.
  Patch& CutTo(size_t size) {
    bytes_.resize(size);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

struct Applied {
  int32_t result;
  Bytes out;
  std::vector<int32_t> reads;
  size_t consumed;
};

Applied Apply(const Bytes& old_data, const Bytes& patch, size_t new_size) {
  MemoryPatchInput input(patch);
  Bytes out(new_size, 0xEE);
  const int32_t result = bspatch(old_data.data(), static_cast<int64_t>(old_data.size()), out.data(),
                                 static_cast<int64_t>(new_size), input.input());
  return {result, out, input.reads(), input.consumed()};
}

// Two steps over old "0123456789": diff 4 bytes from old position 0 (+1
// each), extra "XY", move the old position by 2; diff 3 bytes from old
// position 6, extra "END".
const Bytes kOld = B("0123456789");
const std::string kNew = "1234XY678END";
Bytes TwoSteps() {
  return Patch().Step("\1\1\1\1", "XY", 2).Step(std::string("\0\0\0", 3), "END", 0).bytes();
}

TEST(Bspatch, RebuildsStepByStepInTheReadsItPromises) {
  const Applied applied = Apply(kOld, TwoSteps(), kNew.size());
  EXPECT_EQ(0, applied.result);
  EXPECT_EQ(B(kNew), applied.out);
  // Three control words, the diff bytes, the extra bytes: so a caller can
  // stream the patch from anything.
  EXPECT_EQ((std::vector<int32_t>{8, 8, 8, 4, 2, 8, 8, 8, 3, 3}), applied.reads);
}

TEST(Bspatch, NewSizeBelowOneSucceedsWithoutReading) {
  for (const int64_t new_size : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    MemoryPatchInput input(TwoSteps());
    uint8_t out = 0x5A;
    EXPECT_EQ(
        0, bspatch(kOld.data(), static_cast<int64_t>(kOld.size()), &out, new_size, input.input()))
        << new_size;
    EXPECT_TRUE(input.reads().empty()) << new_size;
    EXPECT_EQ(0x5A, out) << new_size;
  }
}

// Once the steps fill the new buffer nothing more is read: not the rest of
// a longer patch, not a broken control word after it.
TEST(Bspatch, StopsReadingOnceTheBufferIsFull) {
  struct Case {
    const char* name;
    Bytes patch;
  };
  const Bytes steps = TwoSteps();
  const Case kCases[] = {
      {"exact", steps},
      {"another step after", Patch().Raw(steps).Step("\1", "", 0).bytes()},
      {"half a control word after",
       Patch().Raw(steps).Words(-5, 0, 0).CutTo(steps.size() + 4).bytes()},
      // The last step's move would leave the 64-bit range, but no step
      // uses the position it leads to.
      {"huge move on the last step",
       Patch().Step("\1\1\1\1", "XY", 2).Step(std::string("\0\0\0", 3), "END", INT64_MAX).bytes()},
  };
  for (const Case& c : kCases) {
    const Applied applied = Apply(kOld, c.patch, kNew.size());
    EXPECT_EQ(0, applied.result) << c.name;
    EXPECT_EQ(B(kNew), applied.out) << c.name;
    EXPECT_EQ(steps.size(), applied.consumed) << c.name;
    EXPECT_EQ(10u, applied.reads.size()) << c.name;
  }
}

// Control words are sign-magnitude, little-endian: seen through the old
// position that z moves (old "abcdefgh"; a first step takes 2 bytes from
// position 0 and moves by z, a second adds 2 zero diff bytes to the old
// bytes at position 2 + z, or keeps them 0 outside the old buffer).
TEST(Bspatch, ControlWordsAreSignMagnitudeLittleEndian) {
  struct Case {
    Bytes z;
    std::string expected;
  };
  const Case kCases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0x80}, "abcd"},  // zero with the sign bit: 0
      {{0, 0, 0, 0, 0, 0, 0, 0}, "abcd"},
      {{2, 0, 0, 0, 0, 0, 0, 0x80}, "abab"},                                         // -2
      {{2, 0, 0, 0, 0, 0, 0, 0}, "abef"},                                            // +2
      {{1, 0, 0, 0, 0, 0, 0, 0x80}, "abbc"},                                         // -1
      {{3, 0, 0, 0, 0, 0, 0, 0}, "abfg"},                                            // +3
      {{0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, std::string("ab\0\0", 4)},  // 2^63 - 3
      {{0, 1, 0, 0, 0, 0, 0, 0}, std::string("ab\0\0", 4)},                          // 256
      {{0, 0, 0, 0, 0, 0, 0, 1}, std::string("ab\0\0", 4)},                          // 2^56
      {{3, 0, 0, 0, 0, 0, 0, 0x81}, std::string("ab\0\0", 4)},                       // -(2^56 + 3)
  };
  const Bytes old_data = B("abcdefgh");
  for (const Case& c : kCases) {
    const Bytes patch = Patch()
                            .Words(2, 0, 0)
                            .CutTo(16)
                            .Raw(c.z)
                            .Text(std::string("\0\0", 2))
                            .Step(std::string("\0\0", 2), "", 0)
                            .bytes();
    const Applied applied = Apply(old_data, patch, 4);
    EXPECT_EQ(0, applied.result) << testing::PrintToString(c.z);
    EXPECT_EQ(B(c.expected), applied.out) << testing::PrintToString(c.z);
  }
}

// The bytes a diff covers whose old position lies outside the old buffer
// keep the patch's byte; the rest get the old byte added. Old "abcdefgh";
// empty steps move the old position by each of `moves`, then `diff` is
// applied there (every diff byte is 1).
TEST(Bspatch, DiffBytesOutsideTheOldBufferAreCopiedAsTheyAre) {
  struct Case {
    const char* name;
    std::string old_text;
    std::vector<int64_t> moves;
    std::string expected;
  };
  const Case kCases[] = {
      {"inside", "abcdefgh", {0}, "bcdefghi"},
      {"from below", "abcdefgh", {-3}, "\1\1\1bc"},
      {"past the end", "abcdefgh", {6}, "hi\1\1\1"},
      {"both sides", "abcdefgh", {-2}, "\1\1bcdefghi\1\1"},
      {"ends at position 0", "abcdefgh", {-5}, "\1\1\1\1\1"},
      {"starts at the end", "abcdefgh", {8}, "\1\1\1"},
      {"near the top of the range", "abcdefgh", {INT64_MAX - 1}, "\1\1\1"},
      {"at the top of the range", "abcdefgh", {INT64_MAX}, "\1\1\1"},
      {"at the bottom of the range", "abcdefgh", {-INT64_MAX, -1}, "\1\1\1"},
      // Moves are exact: out to the top of the range and back again.
      {"there and back", "abcdefgh", {INT64_MAX, -INT64_MAX}, "bcd"},
      {"empty old buffer", "", {0}, "\1\1\1"},
  };
  for (const Case& c : kCases) {
    Patch patch;
    for (const int64_t move : c.moves)
      patch.Words(0, 0, move);
    patch.Step(std::string(c.expected.size(), '\1'), "", 0);
    const Applied applied = Apply(B(c.old_text), patch.bytes(), c.expected.size());
    EXPECT_EQ(0, applied.result) << c.name;
    EXPECT_EQ(B(c.expected), applied.out) << c.name;
  }
}

// Patches that do not fit the buffers fail before anything is read into
// them: the reads show where bspatch stopped.
TEST(Bspatch, RejectsStepsThatDoNotFit) {
  struct Case {
    const char* name;
    Bytes patch;
    size_t new_size;
    std::vector<int32_t> reads;
  };
  const Case kCases[] = {
      {"truncated control word", Patch().Words(1, 0, 0).CutTo(20).bytes(), 1, {8, 8, 8}},
      {"no control word", Bytes(), 1, {8}},
      {"truncated diff", Patch().Words(4, 0, 0).Text("ab").bytes(), 4, {8, 8, 8, 4}},
      {"truncated extra", Patch().Words(0, 4, 0).Text("").Text("ab").bytes(), 4, {8, 8, 8, 0, 4}},
      {"negative diff length", Patch().Words(-1, 2, 0).Text("ab").bytes(), 4, {8, 8, 8}},
      {"negative extra length", Patch().Words(1, -1, 0).Text("a").bytes(), 4, {8, 8, 8}},
      {"most negative lengths", Patch().Words(-INT64_MAX, -INT64_MAX, 0).bytes(), 4, {8, 8, 8}},
      {"diff past the new size", Patch().Step("abcde", "", 0).bytes(), 4, {8, 8, 8}},
      {"extra past the new size", Patch().Step("ab", "cde", 0).bytes(), 4, {8, 8, 8, 2}},
      {"huge diff length", Patch().Words(INT64_MAX, 0, 0).bytes(), 4, {8, 8, 8}},
      {"huge extra length", Patch().Words(0, INT64_MAX, 0).bytes(), 4, {8, 8, 8}},
      {"second step past the new size",
       Patch().Step("ab", "c", 0).Step("de", "", 0).bytes(),
       4,
       {8, 8, 8, 2, 1, 8, 8, 8}},
      // Old positions beyond the 64-bit range cannot be followed.
      {"old position past the top",
       Patch().Step("a", "", INT64_MAX).Step("b", "", 0).bytes(),
       2,
       {8, 8, 8, 1, 0}},
      {"old position past the bottom",
       Patch().Words(0, 0, -INT64_MAX).Text("").Words(0, 0, -2).Step("b", "", 0).bytes(),
       1,
       {8, 8, 8, 0, 0, 8, 8, 8, 0, 0}},
      {"a step that never ends", Patch().Words(0, 0, 0).bytes(), 1, {8, 8, 8, 0, 0, 8}},
  };
  for (const Case& c : kCases) {
    const Applied applied = Apply(kOld, c.patch, c.new_size);
    EXPECT_EQ(-1, applied.result) << c.name;
    EXPECT_EQ(c.reads, applied.reads) << c.name;
  }
}

// A diff or extra length of 2^31 or more fails even where the new buffer is
// large enough (the buffer is mapped and never touched).
TEST(Bspatch, RejectsLengthsBeyondThirtyOneBits) {
  const size_t new_size = (size_t{1} << 31) + 16;
  void* mapped = mmap(nullptr, new_size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(MAP_FAILED, mapped);
  struct Case {
    const char* name;
    Bytes patch;
    std::vector<int32_t> reads;
  };
  const int64_t k2To31 = int64_t{1} << 31;
  const Case kCases[] = {
      {"diff of 2^31", Patch().Words(k2To31, 0, 0).bytes(), {8, 8, 8}},
      {"extra of 2^31", Patch().Words(0, k2To31, 0).bytes(), {8, 8, 8}},
      {"extra of 2^31 after a diff", Patch().Words(1, k2To31, 0).Text("a").bytes(), {8, 8, 8}},
  };
  for (const Case& c : kCases) {
    MemoryPatchInput input(c.patch);
    EXPECT_EQ(-1,
              bspatch(kOld.data(), static_cast<int64_t>(kOld.size()), static_cast<uint8_t*>(mapped),
                      static_cast<int64_t>(new_size), input.input()))
        << c.name;
    EXPECT_EQ(c.reads, input.reads()) << c.name;
  }
  munmap(mapped, new_size);
}

// Any answer but 0 from read fails the patch at once; the new buffer keeps
// what the earlier reads produced.
TEST(Bspatch, FailedReadStopsThePatch) {
  struct Case {
    size_t failing_read;
    int32_t answer;
    std::string produced;
  };
  const Case kCases[] = {
      {0, -1, ""},    {1, 1, ""},        {2, INT32_MIN, ""},       {3, -1, ""},
      {4, 2, "1234"}, {5, -1, "1234XY"}, {8, INT32_MAX, "1234XY"}, {9, -1, "1234XY678"},
  };
  for (const Case& c : kCases) {
    MemoryPatchInput input(TwoSteps());
    input.FailRead(c.failing_read, c.answer);
    Bytes out(kNew.size(), 0xEE);
    EXPECT_EQ(-1, bspatch(kOld.data(), static_cast<int64_t>(kOld.size()), out.data(),
                          static_cast<int64_t>(out.size()), input.input()))
        << c.failing_read;
    EXPECT_EQ(c.failing_read + 1, input.reads().size()) << c.failing_read;
    EXPECT_EQ(B(c.produced), Bytes(out.begin(), out.begin() + c.produced.size())) << c.failing_read;
  }
}

}  // namespace
}  // namespace bsdiff_test
