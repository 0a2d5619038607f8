/*
 * Exercises SkelPatch, which applies a patch laid out as the magic "SKL1", a four-byte big-endian
 * header size, a serialized PatchHeader and a brotli-compressed gorlami inner patch. Helpers
 * assemble such patches from a header and a payload. Apply writes the old, new and patch files
 * into a temporary folder, runs SkelPatch, and returns its status, the new file's bytes and the
 * ERROR lines logged during the call. The fixture derives a new text from the old one and builds
 * the inner patch between them once. The tests cover success with any version, one crafted patch
 * per failure status, BrotliDecode's limits, and SkelPatchStreams over memory streams.
 */
#include "skelmo/src/skel_patch.h"

#include <brotli/encode.h>
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/logging/test_log_capture.h"
#include "components/gorlami/classic_patch_generator_for_testing.h"
#include "components/gorlami/patch_writer_for_testing.h"
#include "gtest/gtest.h"
#include "skelmo/src/memory_stream.h"
#include "skelmo/src/patch_header.pb.h"
#include "skelmo/src/test_lines_for_testing.h"
#include "testing/file_bytes.h"
#include "testing/temp_folder.h"

namespace skelmo {
namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Deterministic pseudo-random text of exactly n bytes drawn from a fixed word list. The same seed
// always yields the same word sequence, so Text(3300, 1) begins with the 3000 bytes of Text(3000,
// 1).
Bytes Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"patch ", "stream ", "deflate ", "skel ", "old ",
                                       "new ",   "file ",   "byte ",    "bit ",  "\n"};
  Bytes text;
  uint32_t state = seed;
  while (text.size() < n) {
    // A 32-bit linear congruential step that wraps on overflow; bits 16 and up of the state pick
    // the word.
    state = state * 1103515245 + 12345;
    const char* word = kWords[(state >> 16) % std::size(kWords)];
    text.insert(text.end(), word, word + strlen(word));
  }
  // The last word may overrun n, so the text is cut to exactly n bytes, possibly mid-word.
  text.resize(n);
  return text;
}

Bytes Brotli(const Bytes& in) {
  // BrotliEncoderMaxCompressedSize bounds the output. size goes in as the buffer's capacity and
  // comes back as the number of bytes written, which the resize keeps. The call uses quality 9
  // with the default window.
  Bytes out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    in.data(), &size, out.data()));
  out.resize(size);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Most significant byte first, e.g. 300 gives {0, 0, 1, 44}.
Bytes BigEndian32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Bytes Serialize(const metadata::PatchHeader& header) {
  const std::string bytes = header.SerializeAsString();
  return Bytes(bytes.begin(), bytes.end());
}

// "SKL1", the header's size, the header, the payload.
Bytes Patch(const metadata::PatchHeader& header, const Bytes& payload) {
  // The size field counts only the serialized header, not the magic, the size field itself or the
  // payload.
  const Bytes header_bytes = Serialize(header);
  return Join({{'S', 'K', 'L', '1'},
               BigEndian32(static_cast<uint32_t>(header_bytes.size())),
               header_bytes,
               payload});
}

// A layout of `skel_size` bytes; `extents` are {deflate bit offset, bit
// length, skel byte offset, byte length}.
void SetLayout(metadata::StreamInfo* info,
               uint64_t skel_size,
               std::vector<std::vector<uint64_t>> extents = {}) {
  info->set_skel_size(skel_size);
  for (const std::vector<uint64_t>& e : extents) {
    metadata::BitExtent* deflate = info->add_deflates();
    deflate->set_offset(e[0]);
    deflate->set_length(e[1]);
    metadata::BitExtent* skel = info->add_skels();
    // Skel extents are stored in bits, so byte values are scaled: {80, 80, 10, 10} stores a skel
    // extent at bit 80 that is 80 bits long.
    skel->set_offset(8 * e[2]);
    skel->set_length(8 * e[3]);
  }
}

// A header for two files without deflate streams: each skel stream is its
// file, so the inner patch acts on the raw bytes.
metadata::PatchHeader RawHeader(size_t old_size, size_t new_size) {
  // Version 1 and no extents on either side; each skel size equals its file size.
  metadata::PatchHeader header;
  header.set_version(1);
  SetLayout(header.mutable_source(), old_size);
  SetLayout(header.mutable_target(), new_size);
  header.set_type(metadata::PatchHeader::GORLAMI);
  return header;
}

Bytes InnerPatch(const Bytes& old_image, const Bytes& new_image) {
  std::optional<gorlami::test::PatchForTesting> patch =
      gorlami::test::GenerateNoOpPatchForTesting(old_image, new_image);
  // On failure the test is marked failed and an empty payload is returned.
  EXPECT_TRUE(patch);
  return patch ? gorlami::test::WritePatchForTesting(*patch) : Bytes();
}

base::File Open(const std::string& path, uint32_t flags) {
  return base::File(base::FilePath::FromUTF8Unsafe(path), flags);
}

// What one SkelPatch run leaves behind: its return code, the new file's contents read back
// afterwards, and the ERROR lines logged during the call.
struct Outcome {
  int status;
  Bytes new_file;
  Lines lines;
};

// SkelPatch over real files in a private folder. The new file starts with
// bytes of its own, so that a failure that leaves anything behind shows.
Outcome Apply(const Bytes& old_file, const std::optional<Bytes>& patch) {
  winsys::test::TempFolder folder;
  EXPECT_TRUE(winsys::test::WriteFileBytes(folder.File("old"), old_file));
  // 100 'x' bytes: a success must replace them wholly with the new image, and a failure must leave
  // the file reading back empty.
  EXPECT_TRUE(winsys::test::WriteFileBytes(folder.File("new"), Bytes(100, 'x')));
  if (patch) {
    EXPECT_TRUE(winsys::test::WriteFileBytes(folder.File("patch"), *patch));
  }
  // The capture starts after the setup writes, so only lines logged while SkelPatch runs are
  // collected.
  base::test::ScopedLogCapture capture;
  const uint32_t read = base::File::OPEN_IF_EXISTS | base::File::OPEN_READ;
  Outcome outcome;
  // Without a patch, a default base::File is passed; it is not valid, so SkelPatch sees no usable
  // patch file.
  outcome.status = SkelPatch(Open(folder.File("old"), read),
                             patch ? Open(folder.File("patch"), read) : base::File(),
                             Open(folder.File("new"), base::File::OPEN_IF_EXISTS | base::File::OPEN_WRITE));
  outcome.new_file = winsys::test::ReadFileBytes(folder.File("new"));
  outcome.lines = test::ErrorLines(capture);
  return outcome;
}

class SkelPatchTest : public testing::Test {
 protected:
  // Member order matters: old_ is initialised before new_, whose lambda reads it, and inner_ needs
  // both.
  const Bytes old_ = Text(3000, 1);
  const Bytes new_ = [this] {
    // Same seed as old_, so the text starts with old_'s 3000 bytes and then adds 300 more. Byte
    // 100 becomes '#' and old_'s first 50 bytes are inserted at 2000, giving 3350 bytes.
    Bytes text = Text(3300, 1);
    text[100] = '#';
    text.insert(text.begin() + 2000, old_.begin(), old_.begin() + 50);
    return text;
  }();
  const Bytes inner_ = InnerPatch(old_, new_);
};

TEST_F(SkelPatchTest, RawFilesPatchAndVersionIsIgnored) {
  // The header's version does not affect the result: each of these values, negative and large ones
  // included, must patch alike.
  for (int32_t version : {0, 1, -7, 123456}) {
    metadata::PatchHeader header = RawHeader(old_.size(), new_.size());
    header.set_version(version);
    const Outcome outcome = Apply(old_, Patch(header, Brotli(inner_)));
    EXPECT_EQ(kSkelSuccess, outcome.status) << version;
    EXPECT_EQ(new_, outcome.new_file) << version;
    // A success logs no ERROR line.
    EXPECT_EQ(Lines(), outcome.lines);
  }
}

// One crafted patch for every status but success; a failure always leaves
// the new file empty.
TEST_F(SkelPatchTest, EveryFailureHasItsStatusAndLeavesNoNewFile) {
  // Prefix of every ERROR line logged from skel_patch.cc.
  const std::string kPatchLine = "skel_patch.cc: ";
  const metadata::PatchHeader raw = RawHeader(old_.size(), new_.size());
  const Bytes good_payload = Brotli(inner_);

  struct Case {
    std::string name;
    std::optional<Bytes> patch;
    int status;
    // The last ERROR line, or none at all when empty.
    std::string last_line;
    // Left empty, the fixture's old_ is used as the old file.
    Bytes old_file = {};
  };
  std::vector<Case> cases;
  // The magic plus three size bytes: seven is below the eight bytes of magic and size, so the
  // length check fails.
  cases.push_back({"seven bytes", Bytes{'S', 'K', 'L', '1', 0, 0, 0}, kSkelBadPayload,
                   kPatchLine + "patch_length >= (kMagicLength + sizeof(header_size)) failed."});
  // The invalid default base::File makes the patch size query fail inside file_stream.cc.
  cases.push_back({"no patch file", std::nullopt, kSkelPatchSizeFailed,
                   "file_stream.cc: file_.IsValid() failed."});
  // A valid patch behind a wrong magic, so only the magic can cause the failure; the loop below
  // requires that it log no line at all.
  cases.push_back({"other magic", Join({{'S', 'K', 'L', '2'}, Patch(raw, good_payload)}),
                   kSkelBadMagic, ""});
  // A header size of zero parses as an empty PatchHeader whose type is 0, so the type check fails.
  cases.push_back({"empty header: type 0", Bytes{'S', 'K', 'L', '1', 0, 0, 0, 0}, kSkelBadPatchType,
                   ""});
  {
    metadata::PatchHeader header = raw;
    header.set_type(metadata::PatchHeader::UNKNOWN);
    // With no payload, the header size equals everything after the eight leading bytes.
    const Bytes header_bytes = Serialize(header);
    // The header reaches exactly to the end: accepted, then its type fails.
    cases.push_back({"header to the very end",
                     Join({{'S', 'K', 'L', '1'}, BigEndian32(header_bytes.size()), header_bytes}),
                     kSkelBadPatchType, ""});
    cases.push_back({"header one byte past the end",
                     Join({{'S', 'K', 'L', '1'}, BigEndian32(header_bytes.size() + 1), header_bytes}),
                     kSkelBadHeader, kPatchLine + "header_size <= (patch_length - offset) failed."});
  }
  // Header size 2 followed by the bytes 0xFF 0xFF, which the PatchHeader parser refuses.
  cases.push_back({"header that does not parse",
                   Join({{'S', 'K', 'L', '1', 0, 0, 0, 2, 0xFF, 0xFF}, good_payload}),
                   kSkelBadHeader,
                   kPatchLine + "header.ParseFromArray(patch + offset, header_size) failed."});
  {
    metadata::PatchHeader header = raw;
    // A type value outside those the patcher accepts.
    header.set_type(static_cast<metadata::PatchHeader::PatchType>(2));
    cases.push_back({"type 2", Patch(header, good_payload), kSkelBadPatchType, ""});
  }
  {
    // Counts that differ fail before the type is looked at.
    metadata::PatchHeader header = raw;
    header.set_type(metadata::PatchHeader::UNKNOWN);
    // One deflate extent and no skel extent on the old side gives counts of 1 and 0, which is a
    // read failure; the next case does the same on the new side for a write failure.
    header.mutable_source()->add_deflates()->set_length(8);
    cases.push_back({"old counts differ", Patch(header, good_payload), kSkelReadFailed,
                     "skelmo_stream.cc: skels.size() == deflates.size() failed."});
    header = raw;
    header.set_type(metadata::PatchHeader::UNKNOWN);
    header.mutable_target()->add_skels()->set_length(8);
    cases.push_back({"new counts differ", Patch(header, good_payload), kSkelWriteFailed,
                     "skelmo_stream.cc: skels.size() == deflates.size() failed."});
  }
  {
    // 0xFF starts a block of type 3, which does not exist.
    metadata::PatchHeader header = raw;
    // The old file is 100 bytes of 0xFF with one deflate extent at bits 80 to 159, which are file
    // bytes 10 to 19, mapped to skel bytes 10 to 19.
    header.mutable_source()->Clear();
    SetLayout(header.mutable_source(), 100, {{80, 80, 10, 10}});
    cases.push_back({"old deflate extent that is not deflate", Patch(header, good_payload),
                     kSkelReadFailed,
                     "skelmo_stream.cc: skeler_->SkelDeflate(&bit_reader, &skel_writer, nullptr) "
                     "failed.",
                     Bytes(100, 0xFF)});
  }
  {
    // Drops the last three bytes of an otherwise valid stream. The next case adds a trailing byte,
    // which must also be refused, so the decode has to end exactly at the payload's end.
    const Bytes cut(good_payload.begin(), good_payload.end() - 3);
    cases.push_back({"brotli cut short", Patch(raw, cut), kSkelBadPayload,
                     kPatchLine + "BrotliDecode(patch_start, patch_size, &gorlami_patch) failed."});
    cases.push_back({"brotli followed by a byte", Patch(raw, Join({good_payload, {0}})),
                     kSkelBadPayload,
                     kPatchLine + "BrotliDecode(patch_start, patch_size, &gorlami_patch) failed."});
    cases.push_back({"not brotli", Patch(raw, Bytes(40, 0xFF)), kSkelBadPayload,
                     kPatchLine + "BrotliDecode(patch_start, patch_size, &gorlami_patch) failed."});
    // Two megabytes of zeros from a few bytes: more than any patch of a
    // 3300-byte new file can hold.
    cases.push_back({"brotli that decodes into far more than a patch",
                     Patch(raw, Brotli(Bytes(2 << 20, 0))), kSkelBadPayload,
                     kPatchLine + "BrotliDecode(patch_start, patch_size, &gorlami_patch) failed."});
  }
  // Valid brotli whose decoded bytes are plain text, not a gorlami patch.
  cases.push_back({"payload that is not an executable-aware patch",
                   Patch(raw, Brotli(Text(500, 9))), kSkelBadInnerPatch, ""});
  {
    // One flipped bit in byte 7: the patch was made for old_, so it is refused as a wrong old
    // image.
    Bytes other_old = old_;
    other_old[7] ^= 1;
    cases.push_back({"made for another old file", Patch(raw, good_payload), kSkelBadOldImage,
                     "", other_old});
  }
  {
    gorlami::test::PatchForTesting patch = *gorlami::test::GenerateNoOpPatchForTesting(old_, new_);
    // Flipping the recorded CRC of the new image makes the patched result disagree with it.
    patch.new_crc ^= 1;
    cases.push_back({"promises another new file",
                     Patch(raw, Brotli(gorlami::test::WritePatchForTesting(patch))),
                     kSkelBadNewImage, ""});
    // Regenerated so that the CRC change above does not carry over.
    patch = *gorlami::test::GenerateNoOpPatchForTesting(old_, new_);
    patch.elements[0].reference_delta = {0};  // a no-op element has no references
    cases.push_back({"element that fails",
                     Patch(raw, Brotli(gorlami::test::WritePatchForTesting(patch))),
                     kSkelApplyFailed, ""});
  }
  {
    metadata::PatchHeader header = raw;
    // The header claims one byte more than the inner patch produces.
    header.mutable_target()->set_skel_size(new_.size() + 1);
    cases.push_back({"new skel stream of another size than the patch makes",
                     Patch(header, good_payload), kSkelWriteFailed,
                     kPatchLine + "patch_reader->header().new_size == new_skel_size failed."});
  }
  {
    // Its skel gap is one byte short of the 10 file bytes before the extent:
    // the new file would come out short.
    metadata::PatchHeader header = raw;
    header.mutable_target()->Clear();
    // The deflate extent starts at bit 80, which is file byte 10, but the skel extent starts at
    // byte 9.
    SetLayout(header.mutable_target(), new_.size(), {{80, 80, 9, 10}});
    cases.push_back({"new layout whose gap disagrees with its file", Patch(header, good_payload),
                     kSkelWriteFailed,
                     "skelmo_stream.cc: skels[i].offset - previous_skel_end == gap_bytes failed."});
    // A new file claimed to hold a stream whose skel form is 2 TiB: nothing
    // is allocated for a claim, the payload fails first.
    header.mutable_target()->Clear();
    // skel_size is 2^41 bytes, with one extent of 2^39 deflate bits and 2^41 skel bytes, paired
    // with an empty payload.
    SetLayout(header.mutable_target(), uint64_t{1} << 41,
              {{0, uint64_t{1} << 39, 0, uint64_t{1} << 41}});
    cases.push_back({"huge new layout and no payload", Patch(header, {}), kSkelBadPayload,
                     kPatchLine + "BrotliDecode(patch_start, patch_size, &gorlami_patch) failed."});
  }
  {
    // The new skel stream passes 20 raw bytes, then holds an extent that
    // is no skel form: those 20 bytes must not stay behind.
    Bytes new_skel = Text(40, 3);
    // Fills the 10-byte skel extent, bytes 20 to 29, with 0xFF. Its deflate extent starts at bit
    // 160, which is file byte 20, so the 20 leading bytes form the gap that is written first.
    for (size_t i = 20; i < 30; ++i)
      new_skel[i] = 0xFF;
    metadata::PatchHeader header = raw;
    header.mutable_target()->Clear();
    SetLayout(header.mutable_target(), new_skel.size(), {{160, 80, 20, 10}});
    cases.push_back({"new skel extent that does not deflate",
                     Patch(header, Brotli(InnerPatch(old_, new_skel))), kSkelWriteFailed,
                     "skelmo_stream.cc: huffer_->HuffDeflate(&skel_reader, &bit_writer) failed."});
  }

  // Every failure must leave the new file empty, so its 100 'x' bytes must be gone as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = Apply(c.old_file.empty() ? old_ : c.old_file, c.patch);
    EXPECT_EQ(c.status, outcome.status);
    EXPECT_EQ(Bytes(), outcome.new_file);
    // A wrong magic must log nothing; other cases with no expected line do not have their lines
    // checked.
    if (c.last_line.empty() && c.status == kSkelBadMagic) {
      EXPECT_EQ(Lines(), outcome.lines);
    } else if (!c.last_line.empty()) {
      // Only the last line is compared; earlier lines from the same failure are not checked.
      ASSERT_FALSE(outcome.lines.empty());
      EXPECT_EQ(c.last_line, outcome.lines.back());
    }
  }
}

TEST(BrotliDecodeTest, DecodesWholeStreamsAndRefusesTheRest) {
  const Bytes text = Text(200000, 5);
  const Bytes encoded = Brotli(text);
  // BrotliDecode appends to its output, so bytes already there must survive.
  Bytes out = {'k', 'e', 'e', 'p'};
  ASSERT_TRUE(BrotliDecode(encoded.data(), encoded.size(), &out));
  EXPECT_EQ(Join({{'k', 'e', 'e', 'p'}, text}), out);

  // An empty stream is one byte of brotli and gives nothing.
  const Bytes empty = Brotli({});
  out.clear();
  EXPECT_TRUE(BrotliDecode(empty.data(), empty.size(), &out));
  EXPECT_EQ(Bytes(), out);

  // Each refused call logs exactly one line, in call order; the call whose bound equals the
  // decoded size logs none.
  base::test::ScopedLogCapture capture;
  out.clear();
  // Zero input bytes leave the decoder asking for more input.
  EXPECT_FALSE(BrotliDecode(encoded.data(), 0, &out));
  EXPECT_FALSE(BrotliDecode(encoded.data(), encoded.size(), nullptr));
  // A bound one below the decoded size is refused, while a bound equal to it passes.
  EXPECT_FALSE(BrotliDecode(encoded.data(), encoded.size(), &out, text.size() - 1));
  out.clear();
  EXPECT_TRUE(BrotliDecode(encoded.data(), encoded.size(), &out, text.size()));
  EXPECT_EQ(Lines({"skel_patch.cc: result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT failed.",
                   "skel_patch.cc: output != nullptr failed.",
                   "skel_patch.cc: decoded_size <= max_output failed."}),
            test::ErrorLines(capture));
}

// The stream-level core over memory: a patch acts the same on any streams.
TEST_F(SkelPatchTest, StreamsOverMemoryPatchLikeFiles) {
  Bytes written;
  // The same patch bytes as the file tests, given in memory, with memory streams standing for the
  // old and new images.
  const Bytes patch = Patch(RawHeader(old_.size(), new_.size()), Brotli(inner_));
  EXPECT_EQ(kSkelSuccess,
            SkelPatchStreams(std::make_unique<MemoryStream>(MemoryStream::CreateForRead(&old_)),
                             std::make_unique<MemoryStream>(MemoryStream::CreateForWrite(&written)),
                             patch.data(), patch.size(), kSkelMaxCacheSize));
  EXPECT_EQ(new_, written);
}

}  // namespace
}  // namespace skelmo
