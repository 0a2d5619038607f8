// Real file pairs through SkelPatch: .gz files from the gzip tool and from
// zlib, .zip archives from the zip tool, PNG images, and raw deflate streams
// that start and end inside bytes; patches made by the test-only generator,
// files opened in a private folder.

#include "skelmo/src/skel_patch.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "components/gorlami/classic_patch_generator_for_testing.h"
#include "gtest/gtest.h"
#include "skelmo/src/deflate_files_for_testing.h"
#include "skelmo/src/deflate_streams_for_testing.h"
#include "skelmo/src/extents.h"
#include "skelmo/src/patch_header.pb.h"
#include "skelmo/src/skel_patch_generator_for_testing.h"
#include "testing/file_bytes.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"

namespace skelmo {
namespace {

using test::Bytes;
using winsys::test::ReadFileBytes;
using winsys::test::RunCommand;
using winsys::test::WriteFileBytes;

// Reads a license text from the system's common-licenses folder; an empty result, such as a
// missing file, fails the test but is still returned.
Bytes License(const char* name) {
  const Bytes text = ReadFileBytes(std::string("/usr/share/common-licenses/") + name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

Bytes Text(const char* text) {
  return Bytes(text, text + strlen(text));
}

// `text` with a word changed near its start, a paragraph added and a run
// taken out further on.
Bytes Edited(const Bytes& text) {
  // The edits assume the text is longer than about 306 bytes, because six bytes are overwritten at
  // offset 300.
  Bytes out = text;
  const Bytes word = Text("EDITED");
  std::copy(word.begin(), word.end(), out.begin() + 300);
  const Bytes paragraph = Text("\n  An added paragraph, so that what follows moves along.\n");
  // The insert happens before the cut is measured, so the 200 removed bytes are two thirds into
  // the already lengthened text.
  out.insert(out.begin() + out.size() / 3, paragraph.begin(), paragraph.end());
  const size_t cut = 2 * out.size() / 3;
  out.erase(out.begin() + cut, out.begin() + cut + 200);
  return out;
}

class SkelPatchEndToEnd : public testing::Test {
 protected:
  // Every test writes into the private folder, so a folder that could not be made stops the test
  // before anything runs.
  void SetUp() override { ASSERT_TRUE(folder_.made()); }

  base::File Open(const std::string& name, uint32_t flags) {
    return base::File(base::FilePath::FromUTF8Unsafe(folder_.File(name)), flags);
  }

  // Applies `patch` to `old_file`, all as files in the private folder; the
  // new file's bytes go to `new_file`. With `existing`, the new file holds
  // those bytes before and is opened without truncation.
  int Apply(const Bytes& old_file,
            const Bytes& patch,
            Bytes* new_file,
            const Bytes* existing = nullptr) {
    EXPECT_TRUE(WriteFileBytes(folder_.File("old"), old_file));
    EXPECT_TRUE(WriteFileBytes(folder_.File("patch"), patch));
    // Create-or-replace empties any earlier new file. With `existing`, OPEN_IF_EXISTS keeps the
    // prepared bytes, so a test can see SkelPatch truncate them.
    uint32_t target_flags = base::File::OPEN_CREATE_OR_REPLACE | base::File::OPEN_WRITE;
    if (existing != nullptr) {
      EXPECT_TRUE(WriteFileBytes(folder_.File("new"), *existing));
      target_flags = base::File::OPEN_IF_EXISTS | base::File::OPEN_WRITE;
    }
    const uint32_t read = base::File::OPEN_IF_EXISTS | base::File::OPEN_READ;
    // SkelPatch takes and closes all three files, so the new file can be read back right after it
    // returns.
    const int status = SkelPatch(Open("old", read), Open("patch", read), Open("new", target_flags));
    *new_file = ReadFileBytes(folder_.File("new"));
    return status;
  }

  // Patches `old_file` into `new_file` (whose layouts must hold
  // `old_streams` and `new_streams` deflate streams) and applies the patch.
  void ExpectPatches(const Bytes& old_file,
                     const Bytes& new_file,
                     size_t old_streams,
                     size_t new_streams) {
    // The stream counts check that the locators found what each case expects, before a patch is
    // built from those layouts.
    const test::SkelLayout old_layout = test::SkelLayoutOf(old_file);
    const test::SkelLayout new_layout = test::SkelLayoutOf(new_file);
    EXPECT_EQ(old_streams, old_layout.deflates.size());
    EXPECT_EQ(new_streams, new_layout.deflates.size());
    ExpectLayoutsPatch(old_file, old_layout, new_file, new_layout);
  }

  void ExpectLayoutsPatch(const Bytes& old_file,
                          const test::SkelLayout& old_layout,
                          const Bytes& new_file,
                          const test::SkelLayout& new_layout) {
    const std::optional<Bytes> patch = test::GenerateSkelPatchForTesting(old_layout, new_layout);
    ASSERT_TRUE(patch);
    Bytes written;
    EXPECT_EQ(kSkelSuccess, Apply(old_file, *patch, &written));
    EXPECT_EQ(new_file.size(), written.size());
    // Compared byte for byte; the size check above gives a clearer message when only the length is
    // off.
    EXPECT_TRUE(written == new_file);
  }

  // `text` compressed by the gzip tool with `options`.
  Bytes GzipTool(const std::string& options, const Bytes& text) {
    EXPECT_TRUE(WriteFileBytes(folder_.File("text"), text));
    // With -c, gzip writes to standard output and leaves the text file in place for the next call.
    const winsys::test::CommandResult run = RunCommand({"gzip", options, folder_.File("text")});
    EXPECT_EQ(0, run.exit_code) << run.err;
    return Bytes(run.out.begin(), run.out.end());
  }

  winsys::test::TempFolder folder_;
};

TEST_F(SkelPatchEndToEnd, GzipPairs) {
  const Bytes old_text = License("GPL-3");
  const Bytes new_text = Edited(old_text);
  const Bytes part = License("LGPL-2.1");
  const test::GzipFields fields = {{'S', 'K', 2, 0, 1, 2}, "license.txt", "two versions", true};
  const struct {
    const char* name;
    std::function<Bytes(const Bytes&)> compress;
    size_t streams;
  } kCases[] = {
      {"gzip -9n", [&](const Bytes& t) { return GzipTool("-9nc", t); }, 1},
      {"gzip -1n", [&](const Bytes& t) { return GzipTool("-1nc", t); }, 1},
      {"zlib level 1", [](const Bytes& t) { return test::ZlibGzip(t, 1); }, 1},
      {"zlib level 6", [](const Bytes& t) { return test::ZlibGzip(t, 6); }, 1},
      {"zlib level 9", [](const Bytes& t) { return test::ZlibGzip(t, 9); }, 1},
      {"zlib filtered", [](const Bytes& t) { return test::ZlibGzip(t, 6, Z_FILTERED); }, 1},
      {"zlib Huffman only", [](const Bytes& t) { return test::ZlibGzip(t, 6, Z_HUFFMAN_ONLY); }, 1},
      {"zlib run lengths", [](const Bytes& t) { return test::ZlibGzip(t, 6, Z_RLE); }, 1},
      {"zlib fixed codes", [](const Bytes& t) { return test::ZlibGzip(t, 9, Z_FIXED); }, 1},
      {"zlib stored", [](const Bytes& t) { return test::ZlibGzip(t, 0); }, 1},
      {"zlib with every header field",
       [&](const Bytes& t) { return test::ZlibGzip(t, 9, Z_DEFAULT_STRATEGY, fields); }, 1},
      {"three members: gzip tool, zlib, zlib stored",
       [&](const Bytes& t) {
         Bytes out = GzipTool("-9nc", part);
         const Bytes second = test::ZlibGzip(t, 6);
         const Bytes third = test::ZlibGzip(Text("a short last member\n"), 0);
         out.insert(out.end(), second.begin(), second.end());
         out.insert(out.end(), third.begin(), third.end());
         return out;
       },
       3},
  };
  // Both texts are compressed the same way, so the new file has as many streams as the old one.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectPatches(c.compress(old_text), c.compress(new_text), c.streams, c.streams);
  }
  // From one encoder to another.
  ExpectPatches(GzipTool("-9nc", old_text), test::ZlibGzip(new_text, 1, Z_FIXED), 1, 1);
}

TEST_F(SkelPatchEndToEnd, ZipPairsFromTheZipTool) {
  const struct {
    const char* folder;
    Bytes b;
  } kVersions[] = {{"v1", License("LGPL-2.1")}, {"v2", Edited(License("LGPL-2.1"))}};
  for (const auto& version : kVersions) {
    const std::string folder = folder_.File(version.folder);
    // One folder per version with the same four names; only b.txt differs between the two
    // archives.
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    ASSERT_TRUE(WriteFileBytes(folder + "/a.txt", License("GPL-2")));
    ASSERT_TRUE(WriteFileBytes(folder + "/b.txt", version.b));
    ASSERT_TRUE(WriteFileBytes(folder + "/c.dat", License("MPL-2.0")));
    ASSERT_TRUE(WriteFileBytes(folder + "/d.txt", License("BSD")));
  }
  // Written to a file, and to a pipe (sizes in data descriptors).
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "piped" : "to a file");
    Bytes archives[2];
    for (int i = 0; i < 2; ++i) {
      winsys::test::CommandOptions options;
      options.directory = folder_.File(kVersions[i].folder);
      const std::string output = piped ? "-" : folder_.File("out.zip");
      // The old output is removed so that each run builds a fresh archive rather than adding to
      // the previous one.
      std::remove(folder_.File("out.zip").c_str());
      const winsys::test::CommandResult run = RunCommand(
          {"zip", "-X", "-q", output, "a.txt", "b.txt", "c.dat", "d.txt", "-n", ".dat"}, options);
      ASSERT_EQ(0, run.exit_code) << run.err;
      archives[i] =
          piped ? Bytes(run.out.begin(), run.out.end()) : ReadFileBytes(folder_.File("out.zip"));
    }
    // The stored entry is no stream.
    ExpectPatches(archives[0], archives[1], 3, 3);
  }
}

// An RGB image with a gradient, and a rectangle painted over it in the
// edited version.
Bytes Pixels(uint32_t width, uint32_t height, bool edited) {
  // Three bytes per pixel, row by row. The edited rectangle covers x 20 to 29 and y 16 to 23,
  // which is 80 pixels; the gradient values wrap modulo 256 through the uint8_t cast.
  Bytes rgb;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool painted = edited && x >= 20 && x < 30 && y >= 16 && y < 24;
      rgb.push_back(painted ? 0xff : static_cast<uint8_t>(4 * x));
      rgb.push_back(painted ? 0x00 : static_cast<uint8_t>(5 * y));
      rgb.push_back(painted ? 0x00 : static_cast<uint8_t>(2 * (x + y) + (x * y) % 7));
    }
  }
  return rgb;
}

TEST_F(SkelPatchEndToEnd, PngPairs) {
  // The same pair of images at three compression levels; each PNG holds one zlib stream.
  for (const int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    ExpectPatches(test::Png(64, 48, Pixels(64, 48, false), level),
                  test::Png(64, 48, Pixels(64, 48, true), level), 1, 1);
  }
}

// The raw bits put streams at bit offsets that no container parser would give. For example,
// Raw(0x123, 11) makes the first stream start at bit 11, which is bit 3 of byte 1.
TEST_F(SkelPatchEndToEnd, StreamsInsideBytesAndBitAdjacent) {
  const Bytes a = License("Apache-2.0");
  const Bytes b = License("MPL-2.0");
  const Bytes edited_a = Edited(a);
  const struct {
    const char* name;
    test::BitFile old_file;
    test::BitFile new_file;
  } kCases[] = {
      {"starting at bit 3, ending inside a byte",
       test::BitFile().Raw(0x123, 11).Deflate(a, 9).Raw(0x5, 5),
       test::BitFile().Raw(0x123, 11).Deflate(edited_a, 9).Raw(0x5, 5)},
      {"bit-adjacent, then two bits apart",
       test::BitFile().Raw(0x2, 2).Deflate(a, 6).Deflate(b, 1).Raw(3, 2).Deflate(a, 9, Z_FIXED),
       test::BitFile()
           .Raw(0x2, 2)
           .Deflate(a, 6)
           .Deflate(Edited(b), 1)
           .Raw(3, 2)
           .Deflate(edited_a, 9, Z_FIXED)},
      {"another bit offset and count of streams in the new file",
       test::BitFile().Raw(0x7f, 7).Deflate(b, 6).Raw(0x1, 1),
       test::BitFile().Raw(0x1f, 5).Deflate(a, 6, Z_RLE).Deflate(Edited(b), 6).Raw(0xab, 8)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The extents come from the BitFile itself rather than from LocateDeflates, because these
    // files have no container to parse.
    const std::optional<test::SkelLayout> old_layout =
        test::LayOutSkelStream(c.old_file.bytes(), c.old_file.deflates());
    const std::optional<test::SkelLayout> new_layout =
        test::LayOutSkelStream(c.new_file.bytes(), c.new_file.deflates());
    ASSERT_TRUE(old_layout);
    ASSERT_TRUE(new_layout);
    ExpectLayoutsPatch(c.old_file.bytes(), *old_layout, c.new_file.bytes(), *new_layout);
  }
}

TEST_F(SkelPatchEndToEnd, StreamsTheSkelFormCannotExpressGoRaw) {
  const Bytes stored = License("BSD");
  Bytes plain = {0xc0, 0xc1, 0xc2, 0xc3, 0xc4};
  plain.insert(plain.end(), stored.begin(), stored.end());
  // The old file's one stream is located but not expressible, so its layout keeps 0 extents and
  // the file goes into the skel stream as plain bytes.
  const Bytes wide = test::GzipMember(test::WidePaddingDeflate(stored), plain);
  // zlib takes it as a gzip member; its padding does not fit the skel form.
  ASSERT_EQ(1u, test::LocateDeflates(wide).size());
  const Bytes normal = test::ZlibGzip(Edited(plain), 9);
  // The same pair is patched in both directions: from a file with no skel extents to one with a
  // skel extent, and back.
  ExpectPatches(wide, normal, 0, 1);
  ExpectPatches(normal, wide, 1, 0);
}

// The bit extent of the deflate stream that fills bytes [10, size - 8) of
// the single gzip member `gzip`, known from the Skeler's block list.
BitExtent GzipStream(const Bytes& gzip) {
  // The gzip member's fixed 10-byte header and 8-byte trailer are cut off, leaving the deflate
  // stream.
  const Bytes deflate(gzip.begin() + 10, gzip.end() - 8);
  Bytes skel;
  std::vector<BitExtent> blocks;
  EXPECT_TRUE(test::Skel(deflate, 0, &skel, &blocks));
  EXPECT_FALSE(blocks.empty());
  // The end of the last block is the stream's length in bits counted from its start, so the extent
  // is returned as {80, end}, beginning at byte 10.
  const uint64_t end = blocks.empty() ? 0 : blocks.back().offset + blocks.back().length;
  return {80, end};
}

TEST_F(SkelPatchEndToEnd, HeaderAsProtocDecodesIt) {
  const Bytes old_file = GzipTool("-9nc", License("GPL-2"));
  const Bytes new_file = GzipTool("-9nc", Edited(License("GPL-2")));
  const std::optional<Bytes> patch = test::GenerateSkelPatchForTesting(old_file, new_file);
  ASSERT_TRUE(patch);
  // The header size is read from bytes 4 to 7, big-endian, as ReadBigEndian32 reads it.
  const size_t header_size = (size_t{(*patch)[4]} << 24) | (size_t{(*patch)[5]} << 16) |
                             (size_t{(*patch)[6]} << 8) | (*patch)[7];
  ASSERT_LE(8 + header_size, patch->size());

  // StreamInfo as protoc shows it: the 10-byte gzip header is the gap
  // before the skel form, the tail starts at the byte holding the stream's
  // last bit.
  auto stream_info = [](const Bytes& gzip) {
    const BitExtent deflate = GzipStream(gzip);
    Bytes skel;
    EXPECT_TRUE(test::Skel(Bytes(gzip.begin() + 10, gzip.end() - 8), 0, &skel));
    const uint64_t end = deflate.offset + deflate.length;
    // The skel size is the 10 header bytes as gap, plus the skel form, plus a tail from the byte
    // holding the last stream bit to the file's end. For example, a stream ending at bit 8003 in a
    // 1010-byte file gives a tail of 1010 - 1000 = 10 bytes.
    const uint64_t skel_size = 10 + skel.size() + (gzip.size() - end / 8);
    return "  1 {\n    1: 80\n    2: " + std::to_string(deflate.length) +
           "\n  }\n  2 {\n    1: 80\n    2: " + std::to_string(8 * skel.size()) +
           "\n  }\n  3: " + std::to_string(skel_size) + "\n";
  };
  const std::string expected =
      "1: 1\n2 {\n" + stream_info(old_file) + "}\n3 {\n" + stream_info(new_file) + "}\n4: 1\n";

  winsys::test::CommandOptions options;
  // Only the header bytes, after the 8-byte frame, are fed to protoc.
  options.input.assign(patch->begin() + 8, patch->begin() + 8 + header_size);
  const winsys::test::CommandResult run = RunCommand({"protoc", "--decode_raw"}, options);
  ASSERT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ(expected, run.out);
}

TEST_F(SkelPatchEndToEnd, FailureLeavesTheNewFileEmpty) {
  const Bytes old_file = test::ZlibGzip(License("GPL-3"), 9);
  const Bytes new_file = test::ZlibGzip(Edited(License("GPL-3")), 9);
  const test::SkelLayout old_layout = test::SkelLayoutOf(old_file);
  const test::SkelLayout new_layout = test::SkelLayoutOf(new_file);
  ASSERT_EQ(1u, old_layout.deflates.size());
  const std::optional<Bytes> patch = test::GenerateSkelPatchForTesting(old_layout, new_layout);
  ASSERT_TRUE(patch);

  // Another modification time in the gzip header: a gap byte of the old
  // skel stream differs.
  Bytes other_old = old_file;
  other_old[4] ^= 0x40;

  // The new stream's extent one byte too long: the new file's gap is
  // written before its stream fails to come out at that length.
  metadata::PatchHeader header = test::MakeSkelPatchHeader(old_layout, new_layout);
  // Adding 8 bits makes the target deflate extent one byte longer than the stream the writer
  // produces.
  header.mutable_target()->mutable_deflates(0)->set_length(new_layout.deflates[0].length + 8);
  // The inner patch is built from the real layouts, so only the changed header differs from a good
  // patch.
  const std::optional<Bytes> inner = gorlami::test::GenerateNoOpPatchBytesForTesting(
      old_layout.skel_stream, new_layout.skel_stream);
  ASSERT_TRUE(inner);
  const std::optional<Bytes> long_target = test::AssembleSkelPatchForTesting(header, *inner);
  ASSERT_TRUE(long_target);

  const struct {
    const char* name;
    const Bytes& old_file;
    const Bytes& patch;
    int status;
  } kCases[] = {
      {"old file is not the one the patch was made for", other_old, *patch, kSkelBadOldImage},
      {"new stream cannot be written", old_file, *long_target, kSkelWriteFailed},
  };
  // The new file starts out non-empty, so an empty result shows that SkelPatch truncated it.
  const Bytes existing = Text("what the new file held before");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes written;
    EXPECT_EQ(c.status, Apply(c.old_file, c.patch, &written, &existing));
    EXPECT_EQ(0u, written.size());
  }
}

}  // namespace
}  // namespace skelmo
