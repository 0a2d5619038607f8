// Real file pairs through the reader and the apply: patches generated from
// our classic patch's steps must rebuild the new file exactly, and the image
// checks must catch a wrong old file or a wrong checksum.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "components/gorlami/classic_patch_generator_for_testing.h"
#include "components/gorlami/gorlami_apply.h"
#include "components/gorlami/patch_reader.h"
#include "components/gorlami/patch_writer_for_testing.h"
#include "gtest/gtest.h"
#include "testing/file_bytes.h"

namespace gorlami {
namespace {

using winsys::test::ReadFileBytes;

using test::Bytes;

struct RealPair {
  const char* name;
  std::string old_path;
  std::string new_path;
};

// Two versions of a licence text, two builds of one program, and two
// runtime libraries of a few MB that share most of their code.
std::vector<RealPair> RealPairs() {
  return {
      {"licence texts", "/usr/share/common-licenses/GPL-2", "/usr/share/common-licenses/GPL-3"},
      {"two builds of a program", KV_SAMPLE_PROGRAM_1, KV_SAMPLE_PROGRAM_2},
      {"two system libraries", "/usr/lib/x86_64-linux-gnu/libubsan.so.1",
       "/usr/lib/x86_64-linux-gnu/liblsan.so.0"},
  };
}

TEST(GeneratedPatch, RealPairsApplyExactly) {
  for (const RealPair& pair : RealPairs()) {
    SCOPED_TRACE(pair.name);
    const Bytes old_image = ReadFileBytes(pair.old_path);
    const Bytes new_image = ReadFileBytes(pair.new_path);
    ASSERT_FALSE(old_image.empty()) << pair.old_path << " is missing";
    ASSERT_FALSE(new_image.empty()) << pair.new_path << " is missing";
    ASSERT_NE(old_image, new_image);

    const std::optional<test::PatchForTesting> structured =
        test::GenerateNoOpPatchForTesting(old_image, new_image);
    ASSERT_TRUE(structured);
    ASSERT_EQ(1u, structured->elements.size());
    // A real pair shares runs and differs inside them.
    EXPECT_FALSE(structured->elements[0].equivalences.empty());
    EXPECT_FALSE(structured->elements[0].raw_delta.empty());

    const Bytes patch = test::WritePatchForTesting(*structured);
    const std::optional<PatchReader> reader = PatchReader::Create(patch);
    ASSERT_TRUE(reader);
    Bytes rebuilt(reader->header().new_size, 0xEE);
    ASSERT_EQ(kApplyOk, ApplyBuffer(old_image, *reader, rebuilt));
    EXPECT_TRUE(rebuilt == new_image);

    // The reader is only read: a second apply gives the same image.
    Bytes again(new_image.size(), 0);
    ASSERT_EQ(kApplyOk, ApplyBuffer(old_image, *reader, again));
    EXPECT_TRUE(again == new_image);

    // One changed byte of the old file is caught before anything is written.
    Bytes wrong_old = old_image;
    wrong_old[wrong_old.size() / 2] ^= 0x40;
    Bytes untouched(new_image.size(), 0xEE);
    EXPECT_EQ(kApplyBadOldImage, ApplyBuffer(wrong_old, *reader, untouched));
    EXPECT_TRUE(untouched == Bytes(new_image.size(), 0xEE));

    // A header that promises another new image is caught after the apply.
    test::PatchForTesting wrong_crc = *structured;
    wrong_crc.new_crc ^= 1;
    const Bytes wrong_crc_bytes = test::WritePatchForTesting(wrong_crc);
    const std::optional<PatchReader> wrong_reader = PatchReader::Create(wrong_crc_bytes);
    ASSERT_TRUE(wrong_reader);
    Bytes out(new_image.size(), 0);
    EXPECT_EQ(kApplyBadNewImage, ApplyBuffer(old_image, *wrong_reader, out));
  }
}

TEST(GeneratedPatch, SmallPairs) {
  const struct {
    const char* name;
    std::string old_text;
    std::string new_text;
  } kCases[] = {
      {"identical", "the same bytes", "the same bytes"},
      {"nothing shared", "abcdefgh", "12345678901234"},
      {"one byte changed", "0123456789abcdef0123456789", "0123456789abcdeF0123456789"},
      {"empty new image", "old bytes", ""},
      {"one byte each", "a", "b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes old_image(c.old_text.begin(), c.old_text.end());
    const Bytes new_image(c.new_text.begin(), c.new_text.end());
    const std::optional<Bytes> patch = test::GenerateNoOpPatchBytesForTesting(old_image, new_image);
    ASSERT_TRUE(patch);
    const std::optional<PatchReader> reader = PatchReader::Create(*patch);
    ASSERT_TRUE(reader);
    Bytes rebuilt(new_image.size(), 0xEE);
    ASSERT_EQ(kApplyOk, ApplyBuffer(old_image, *reader, rebuilt));
    EXPECT_TRUE(rebuilt == new_image);
  }
  // Elements are never empty, so an empty old image cannot give a new one.
  const Bytes some = {1, 2, 3};
  EXPECT_FALSE(test::GenerateNoOpPatchForTesting(ByteSpan(), some));
}

}  // namespace
}  // namespace gorlami
