// Our patches against the packaged bsdiff/bspatch tools, run as processes
// on real files: the tool's patches applied by our bspatch, ours (put in
// the tool's container) applied by the tool's bspatch, and the steps of
// both compared.

#include "bsdiff/bsdiff.h"

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bsdiff/bsdiff40_container_for_testing.h"
#include "bsdiff/patch_records_for_testing.h"
#include "gtest/gtest.h"
#include "testing/file_bytes.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"

namespace bsdiff_test {
namespace {

using winsys::test::ReadFileBytes;
using winsys::test::WriteFileBytes;

using Bytes = std::vector<uint8_t>;

// A text of numbered lines of words, and an edited copy of it: lines
// inserted, removed and changed, as an editor would.
std::vector<std::string> TextLines() {
  static const char* const kWords[] = {"patch", "buffer", "old", "new", "control", "extra",
                                       "scan",  "suffix", "the", "of",  "and",     "bytes"};
  std::vector<std::string> lines;
  uint32_t seed = 99;
  for (int i = 0; i < 3000; ++i) {
    std::string line = std::to_string(i) + ":";
    for (int w = 0; w < 9; ++w) {
      seed = seed * 1103515245u + 12345u;
      line += " ";
      line += kWords[(seed >> 16) % std::size(kWords)];
    }
    lines.push_back(line);
  }
  return lines;
}

Bytes Join(const std::vector<std::string>& lines) {
  Bytes out;
  for (const std::string& line : lines) {
    out.insert(out.end(), line.begin(), line.end());
    out.push_back('\n');
  }
  return out;
}

struct Pair {
  std::string name;
  Bytes old_data;
  Bytes new_data;
};

Pair TextPair() {
  const std::vector<std::string> lines = TextLines();
  std::vector<std::string> edited = lines;
  for (size_t i = 100; i < edited.size(); i += 211)
    edited[i] += " (changed)";
  edited.erase(edited.begin() + 1500, edited.begin() + 1540);
  edited.insert(edited.begin() + 700, {"an inserted line", "and another one", ""});
  edited.insert(edited.begin(), "a new first line");
  edited.push_back("a new last line");
  std::swap(edited[10], edited[2500]);
  return {"text file and its edit", Join(lines), Join(edited)};
}

class BsdiffPeerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.made()); }

  // Our bsdiff's bare stream from old to new.
  Bytes OurPatch(const Pair& pair) {
    PatchOutput output;
    EXPECT_EQ(0, bsdiff(pair.old_data.data(), static_cast<int64_t>(pair.old_data.size()),
                        pair.new_data.data(), static_cast<int64_t>(pair.new_data.size()),
                        output.output()))
        << pair.name;
    EXPECT_EQ(0u, output.live_allocations()) << pair.name;
    return output.patch();
  }

  // Checks `pair` both ways against the packaged tools.
  void CheckAgainstPeer(const Pair& pair) {
    SCOPED_TRACE(pair.name);
    const std::string old_path = folder_.File("old");
    const std::string new_path = folder_.File("new");
    const std::string peer_patch = folder_.File("peer.patch");
    const std::string our_patch = folder_.File("our.patch");
    const std::string rebuilt = folder_.File("rebuilt");
    ASSERT_TRUE(WriteFileBytes(old_path, pair.old_data));
    ASSERT_TRUE(WriteFileBytes(new_path, pair.new_data));

    // The tool's patch, applied by our bspatch.
    ASSERT_TRUE(winsys::test::RunsCleanly({"bsdiff", old_path, new_path, peer_patch}))
        << "is the bsdiff package installed?";
    BareStream peer;
    std::string error;
    ASSERT_TRUE(ToBareStream(ReadFileBytes(peer_patch), &peer, &error)) << error;
    ASSERT_EQ(static_cast<int64_t>(pair.new_data.size()), peer.new_size);
    MemoryPatchInput input(peer.steps);
    Bytes out(pair.new_data.size(), 0xEE);
    EXPECT_EQ(0, bspatch(pair.old_data.data(), static_cast<int64_t>(pair.old_data.size()),
                         out.data(), static_cast<int64_t>(out.size()), input.input()));
    EXPECT_TRUE(out == pair.new_data) << "our bspatch on the tool's patch";
    // The same, decompressed as bspatch reads it.
    const Bytes peer_container = ReadFileBytes(peer_patch);
    Bsdiff40StreamInput streamed(peer_container);
    ASSERT_TRUE(streamed.ok()) << streamed.error();
    Bytes streamed_out(pair.new_data.size(), 0xEE);
    EXPECT_EQ(0, bspatch(pair.old_data.data(), static_cast<int64_t>(pair.old_data.size()),
                         streamed_out.data(), static_cast<int64_t>(streamed_out.size()),
                         streamed.input()));
    EXPECT_TRUE(streamed_out == pair.new_data) << "our bspatch streaming the tool's patch";

    // Our patch, applied by the tool's bspatch and by ours.
    const Bytes ours = OurPatch(pair);
    Bytes container;
    ASSERT_TRUE(
        FromBareStream(ours, static_cast<int64_t>(pair.new_data.size()), &container, &error))
        << error;
    ASSERT_TRUE(WriteFileBytes(our_patch, container));
    ASSERT_TRUE(winsys::test::RunsCleanly({"bspatch", old_path, rebuilt, our_patch}));
    EXPECT_TRUE(ReadFileBytes(rebuilt) == pair.new_data) << "the tool's bspatch on our patch";
    MemoryPatchInput our_input(ours);
    Bytes ours_out(pair.new_data.size(), 0xEE);
    EXPECT_EQ(0,
              bspatch(pair.old_data.data(), static_cast<int64_t>(pair.old_data.size()),
                      ours_out.data(), static_cast<int64_t>(ours_out.size()), our_input.input()));
    EXPECT_TRUE(ours_out == pair.new_data) << "our bspatch on our patch";
    EXPECT_EQ(ours.size(), our_input.consumed());

    // Both sort and scan the same way, so both find the same steps.
    EXPECT_TRUE(ours == peer.steps)
        << "our steps: " << ours.size() << " bytes, the tool's: " << peer.steps.size() << " bytes";
  }

  winsys::test::TempFolder folder_;
};

TEST_F(BsdiffPeerTest, TextFileAndTwoBuildsOfAProgram) {
  const Pair kPairs[] = {
      TextPair(),
      {"two builds of a program", ReadFileBytes(KV_BSDIFF_SAMPLE_PROGRAM_1),
       ReadFileBytes(KV_BSDIFF_SAMPLE_PROGRAM_2)},
  };
  for (const Pair& pair : kPairs) {
    ASSERT_FALSE(pair.old_data.empty() || pair.new_data.empty()) << pair.name;
    CheckAgainstPeer(pair);
  }
}

// A container cut short is refused when read as a whole, and by bspatch
// while it streams whenever the cut takes bytes of a step (a cut inside the
// last stream's end marker takes none: nothing reads that far).
TEST_F(BsdiffPeerTest, CutContainersFail) {
  const Pair pair = TextPair();
  const std::string old_path = folder_.File("old");
  const std::string new_path = folder_.File("new");
  const std::string patch_path = folder_.File("patch");
  ASSERT_TRUE(WriteFileBytes(old_path, pair.old_data));
  ASSERT_TRUE(WriteFileBytes(new_path, pair.new_data));
  ASSERT_TRUE(winsys::test::RunsCleanly({"bsdiff", old_path, new_path, patch_path}));
  const Bytes container = ReadFileBytes(patch_path);
  ASSERT_GT(container.size(), 200u);
  const size_t control_length = static_cast<size_t>(ReadControlWord(container.data() + 8));
  const size_t diff_length = static_cast<size_t>(ReadControlWord(container.data() + 16));
  struct Cut {
    size_t size;
    bool stream_fails;
  };
  const Cut kCuts[] = {
      {0, true},
      {31, true},
      {32, true},
      {32 + control_length / 2, true},
      {32 + control_length + diff_length / 2, true},
      {32 + control_length + diff_length + 10, true},
      {container.size() - 1, false},
  };
  for (const Cut& cut : kCuts) {
    const Bytes cut_container(container.begin(), container.begin() + cut.size);
    BareStream bare;
    std::string error;
    EXPECT_FALSE(ToBareStream(cut_container, &bare, &error)) << cut.size;
    Bsdiff40StreamInput streamed(cut_container);
    if (!streamed.ok() || !cut.stream_fails)
      continue;
    Bytes out(pair.new_data.size());
    EXPECT_EQ(-1, bspatch(pair.old_data.data(), static_cast<int64_t>(pair.old_data.size()),
                          out.data(), static_cast<int64_t>(out.size()), streamed.input()))
        << cut.size;
  }
}

// Two system libraries of a few megabytes (installed with the compiler).
TEST_F(BsdiffPeerTest, TwoSystemLibraries) {
  const std::string old_path = "/usr/lib/x86_64-linux-gnu/libubsan.so.1";
  const std::string new_path = "/usr/lib/x86_64-linux-gnu/liblsan.so.0";
  const Pair pair = {"two system libraries", ReadFileBytes(old_path), ReadFileBytes(new_path)};
  if (pair.old_data.empty() || pair.new_data.empty())
    GTEST_SKIP() << old_path << " or " << new_path << " is not installed";
  CheckAgainstPeer(pair);
}

// Inputs at the edges of the suffix sort and the scan (the tools take no
// empty file; bsdiff_unittest.cc covers empty buffers): one byte, groups just below and above the
// selection threshold, long runs of one byte and short periods (many doubling rounds), moved
// blocks.
TEST_F(BsdiffPeerTest, EdgeInputs) {
  const Bytes noise = NoiseForTesting(3000, 5);
  auto concat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
      out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  auto text = [](std::string_view t) { return Bytes(t.begin(), t.end()); };
  auto periodic = [](size_t size, std::string_view period) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
      out[i] = static_cast<uint8_t>(period[i % period.size()]);
    return out;
  };
  const Bytes first(noise.begin(), noise.begin() + 1000);
  const Bytes middle(noise.begin() + 1000, noise.begin() + 2000);
  const Bytes last(noise.begin() + 2000, noise.end());
  const Pair kPairs[] = {
      {"one byte each", text("a"), text("b")},
      {"15 equal bytes", Bytes(15, 'q'), Bytes(20, 'q')},
      {"16 equal bytes", Bytes(16, 'q'), Bytes(16, 'r')},
      {"17 equal bytes", Bytes(17, 'q'), concat({Bytes(8, 'q'), text("x"), Bytes(8, 'q')})},
      {"zero bytes", Bytes(5000, 0), concat({Bytes(2000, 0), text("\1\2\3"), Bytes(2500, 0)})},
      {"period of two", periodic(4096, "ab"), periodic(4000, "ba")},
      {"period of seven", periodic(5000, "abcdefg"), periodic(5003, "abcxefg")},
      {"noise", noise, NoiseForTesting(3000, 6)},
      {"moved blocks", noise, concat({last, first, middle})},
      {"old is a prefix", first, noise},
      {"new is a prefix", noise, first},
      {"reversed", noise, Bytes(noise.rbegin(), noise.rend())},
  };
  for (const Pair& pair : kPairs)
    CheckAgainstPeer(pair);
}

}  // namespace
}  // namespace bsdiff_test
