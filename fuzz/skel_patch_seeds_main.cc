// skel_patch_seeds OUT_FOLDER: writes the seeds of skel_patch_fuzzer, valid
// deflate-aware patches from its fixed old file to new files made by zlib.
// Each layout is found by letting the Skeler walk zlib's streams, each
// payload is the brotli data (from the library's encoder) of a no-op
// executable-aware patch between the skel streams. Every seed is applied
// once before it is written and must give the new file byte for byte;
// otherwise the program names it and exits 1.

#include <brotli/encode.h>
#include <stdint.h>
#include <stdio.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/logging/logging.h"
#include "components/gorlami/classic_patch_generator_for_testing.h"
#include "fuzz/skel_patch_fuzz_support.h"
#include "skelmo/src/bit_reader.h"
#include "skelmo/src/extents.h"
#include "skelmo/src/memory_stream.h"
#include "skelmo/src/patch_header.pb.h"
#include "skelmo/src/skel_patch.h"
#include "skelmo/src/skel_writer.h"
#include "skelmo/src/skeler.h"
#include "skelmo/src/skelmo_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzz::FileWithDeflates;

struct Layout {
  std::vector<skelmo::BitExtent> deflates;
  std::vector<skelmo::ByteExtent> skels;
  uint64_t skel_size = 0;
};

// The layout of `file` with its deflate streams as extents, or with none
// (the skel stream is then the file itself).
std::optional<Layout> LayoutOf(const FileWithDeflates& file, bool with_extents) {
  Layout layout;
  if (!with_extents) {
    layout.skel_size = file.bytes.size();
    return layout;
  }
  uint64_t skel_position = 0;
  uint64_t next_file_byte = 0;
  for (const fuzz::DeflateBytes& deflate : file.deflates) {
    skelmo::Skeler skeler;
    skelmo::BufferBitReader reader(file.bytes.data() + deflate.offset, deflate.size);
    skelmo::BufferSkelWriter counter(nullptr, 0);
    if (!skeler.SkelDeflate(&reader, &counter, nullptr))
      return std::nullopt;
    skel_position += deflate.offset - next_file_byte;
    layout.deflates.push_back({8 * deflate.offset, reader.BitOffset()});
    layout.skels.push_back({skel_position, counter.Size()});
    skel_position += counter.Size();
    // A partly used last byte follows the extent in the skel stream.
    next_file_byte = deflate.offset + reader.BitOffset() / 8;
  }
  layout.skel_size = skel_position + file.bytes.size() - next_file_byte;
  return layout;
}

void ToStreamInfo(const Layout& layout, skelmo::metadata::StreamInfo* info) {
  for (const skelmo::BitExtent& extent : layout.deflates) {
    skelmo::metadata::BitExtent* added = info->add_deflates();
    added->set_offset(extent.offset);
    added->set_length(extent.length);
  }
  for (const skelmo::ByteExtent& extent : layout.skels) {
    skelmo::metadata::BitExtent* added = info->add_skels();
    added->set_offset(8 * extent.offset);
    added->set_length(8 * extent.length);
  }
  info->set_skel_size(layout.skel_size);
}

std::optional<Bytes> SkelStreamOf(const Bytes& file, const Layout& layout) {
  std::unique_ptr<skelmo::SkelmoStream> reader = skelmo::SkelmoStream::CreateReader(
      std::make_unique<skelmo::MemoryStream>(skelmo::MemoryStream::CreateForRead(&file)),
      std::make_shared<skelmo::Skeler>(), layout.skel_size, layout.deflates, layout.skels,
      skelmo::kSkelMaxCacheSize);
  Bytes skel(layout.skel_size);
  if (!reader || !reader->Read(skel.data(), skel.size()))
    return std::nullopt;
  reader->Close();
  return skel;
}

// The patch from `old_file` to `new_file` under the two layouts, checked
// by applying it; an empty error on success.
std::string MakePatch(const FileWithDeflates& old_file,
                      bool old_extents,
                      const FileWithDeflates& new_file,
                      bool new_extents,
                      Bytes* patch) {
  const std::optional<Layout> old_layout = LayoutOf(old_file, old_extents);
  const std::optional<Layout> new_layout = LayoutOf(new_file, new_extents);
  if (!old_layout || !new_layout)
    return "the Skeler refuses a stream of zlib";
  const std::optional<Bytes> old_skel = SkelStreamOf(old_file.bytes, *old_layout);
  const std::optional<Bytes> new_skel = SkelStreamOf(new_file.bytes, *new_layout);
  if (!old_skel || !new_skel)
    return "a skel stream does not read";
  const std::optional<Bytes> inner =
      gorlami::test::GenerateNoOpPatchBytesForTesting(*old_skel, *new_skel);
  if (!inner)
    return "no executable-aware patch";
  size_t payload_size = BrotliEncoderMaxCompressedSize(inner->size());
  Bytes payload(payload_size);
  if (payload_size == 0 ||
      !BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             inner->size(), inner->data(), &payload_size, payload.data()))
    return "brotli fails";
  payload.resize(payload_size);

  skelmo::metadata::PatchHeader header;
  header.set_version(1);
  header.set_type(skelmo::metadata::PatchHeader::GORLAMI);
  ToStreamInfo(*old_layout, header.mutable_source());
  ToStreamInfo(*new_layout, header.mutable_target());
  const std::string header_bytes = header.SerializeAsString();
  const uint32_t header_size = static_cast<uint32_t>(header_bytes.size());
  *patch = {'S',
            'K',
            'L',
            '1',
            static_cast<uint8_t>(header_size >> 24),
            static_cast<uint8_t>(header_size >> 16),
            static_cast<uint8_t>(header_size >> 8),
            static_cast<uint8_t>(header_size)};
  patch->insert(patch->end(), header_bytes.begin(), header_bytes.end());
  patch->insert(patch->end(), payload.begin(), payload.end());

  Bytes written;
  const int status = skelmo::SkelPatchStreams(
      std::make_unique<skelmo::MemoryStream>(skelmo::MemoryStream::CreateForRead(&old_file.bytes)),
      std::make_unique<skelmo::MemoryStream>(skelmo::MemoryStream::CreateForWrite(&written)),
      patch->data(), patch->size(), skelmo::kSkelMaxCacheSize);
  if (status != skelmo::kSkelSuccess)
    return "the patch fails with status " + std::to_string(status);
  if (written != new_file.bytes)
    return "the patch makes other bytes";
  return "";
}

// New files: the old one's layout with other texts, every kind of block
// zlib writes (stored, Huffman only, run-length), and no deflate at all.
// (Empty when zlib fails.)
FileWithDeflates NewTexts() {
  FileWithDeflates file;
  fuzz::AppendRawBytes(24, 1, &file);
  bool ok = fuzz::AppendGzipMember(fuzz::SkelPatchText(64, 1), 9, Z_DEFAULT_STRATEGY, &file);
  fuzz::AppendRawBytes(40, 2, &file);
  ok = ok && fuzz::AppendGzipMember(fuzz::SkelPatchText(7, 4), 9, Z_FIXED, &file);
  fuzz::AppendRawBytes(16, 3, &file);
  return ok ? file : FileWithDeflates();
}

FileWithDeflates OtherBlocks() {
  FileWithDeflates file;
  bool ok = fuzz::AppendGzipMember(fuzz::SkelPatchText(3, 2), 0, Z_DEFAULT_STRATEGY, &file);
  ok = ok && fuzz::AppendGzipMember(fuzz::SkelPatchText(20, 5), 6, Z_HUFFMAN_ONLY, &file);
  fuzz::AppendRawBytes(8, 4, &file);
  ok = ok &&
       fuzz::AppendGzipMember(std::string(300, 'a') + fuzz::SkelPatchText(5, 6), 6, Z_RLE, &file);
  return ok ? file : FileWithDeflates();
}

FileWithDeflates PlainText() {
  FileWithDeflates file;
  const std::string text = fuzz::SkelPatchText(60, 0);
  file.bytes.assign(text.begin(), text.end());
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT_FOLDER\n", argv[0]);
    return 2;
  }
  base::SetMinimumLogSeverity(base::LOGGING_FATAL);
  const FileWithDeflates& old_file = fuzz::SkelPatchOldFile();
  struct Seed {
    const char* name;
    bool old_extents;
    FileWithDeflates new_file;
    bool new_extents;
  };
  const Seed kSeeds[] = {
      {"same_file", true, old_file, true},
      {"new_texts", true, NewTexts(), true},
      {"other_blocks", true, OtherBlocks(), true},
      {"deflates_to_plain", true, PlainText(), false},
      {"plain_to_deflates", false, NewTexts(), true},
      {"no_extents", false, NewTexts(), false},
  };
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const Seed& seed : kSeeds) {
    Bytes patch;
    const std::string problem =
        old_file.bytes.empty() || seed.new_file.bytes.empty()
            ? "zlib fails"
            : MakePatch(old_file, seed.old_extents, seed.new_file, seed.new_extents, &patch);
    if (!problem.empty()) {
      fprintf(stderr, "%s: %s\n", seed.name, problem.c_str());
      return 1;
    }
    std::ofstream out(folder / seed.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(patch.data()),
              static_cast<std::streamsize>(patch.size()));
    if (!out.flush()) {
      fprintf(stderr, "%s: cannot write\n", seed.name);
      return 1;
    }
  }
  return 0;
}
