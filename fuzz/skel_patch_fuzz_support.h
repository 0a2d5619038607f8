// The fixed old file of the deflate-aware patch fuzz target, and the gzip
// members it is made of, shared with the program that writes the target's
// seeds so that both see the same bytes. The deflate streams are made by
// zlib, never by the code under test.

#ifndef FUZZ_SKEL_PATCH_FUZZ_SUPPORT_H_
#define FUZZ_SKEL_PATCH_FUZZ_SUPPORT_H_

#include <stddef.h>
#include <stdint.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace fuzz {

// Where one raw deflate stream lies in a file, in whole bytes.
struct DeflateBytes {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// A file that holds deflate streams, and where they lie.
struct FileWithDeflates {
  std::vector<uint8_t> bytes;
  std::vector<DeflateBytes> deflates;
};

// `lines` numbered lines of repetitive text, so that the deflate streams
// hold matches as well as literals; `variant` changes a few words.
inline std::string SkelPatchText(int lines, int variant) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += "line " + std::to_string(i) + ": the updater keeps " +
            std::to_string((i * 7 + variant) % 13) + " files, " +
            (i % 5 == variant % 5 ? "patched" : "unchanged") + " since release " +
            std::to_string(variant) + "\n";
  }
  return text;
}

// Appends a gzip member of `text` (a raw deflate stream from zlib with
// `level` and `strategy` between a fixed header and the CRC and size
// trailer) to `file`, and notes where its deflate stream lies. False when
// zlib fails.
inline bool AppendGzipMember(const std::string& text,
                             int level,
                             int strategy,
                             FileWithDeflates* file) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
    return false;
  std::vector<uint8_t> deflated(deflateBound(&zs, static_cast<uLong>(text.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = deflated.data();
  zs.avail_out = static_cast<uInt>(deflated.size());
  const int result = deflate(&zs, Z_FINISH);
  deflated.resize(zs.total_out);
  deflateEnd(&zs);
  if (result != Z_STREAM_END)
    return false;

  static constexpr uint8_t kGzipHeader[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
  file->bytes.insert(file->bytes.end(), kGzipHeader, kGzipHeader + sizeof(kGzipHeader));
  file->deflates.push_back({file->bytes.size(), deflated.size()});
  file->bytes.insert(file->bytes.end(), deflated.begin(), deflated.end());
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  const uint32_t size = static_cast<uint32_t>(text.size());
  for (const uint32_t value : {crc, size}) {
    for (int i = 0; i < 4; ++i)
      file->bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  return true;
}

// Appends `count` bytes of a fixed pattern that stands for stored data.
inline void AppendRawBytes(size_t count, uint8_t seed, FileWithDeflates* file) {
  for (size_t i = 0; i < count; ++i)
    file->bytes.push_back(static_cast<uint8_t>(i * 37 + seed + (i >> 5)));
}

// The old file every input is applied to: raw bytes, a gzip member with
// dynamic Huffman blocks, raw bytes, a member with the fixed code, raw
// bytes. Made once; empty if zlib failed.
inline const FileWithDeflates& SkelPatchOldFile() {
  static const FileWithDeflates file = [] {
    FileWithDeflates made;
    AppendRawBytes(24, 1, &made);
    const bool ok = AppendGzipMember(SkelPatchText(60, 0), 6, Z_DEFAULT_STRATEGY, &made);
    AppendRawBytes(40, 2, &made);
    const bool fixed_ok = AppendGzipMember(SkelPatchText(6, 3), 9, Z_FIXED, &made);
    AppendRawBytes(16, 3, &made);
    if (!ok || !fixed_ok)
      made = FileWithDeflates();
    return made;
  }();
  return file;
}

}  // namespace fuzz

#endif  // FUZZ_SKEL_PATCH_FUZZ_SUPPORT_H_
