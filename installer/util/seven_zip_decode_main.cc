// Decodes a 7z archive without writing anything, to time the decoding alone:
//   kv_seven_zip_decode [--no-output-thread | --libarchive] ARCHIVE
// With no option SevenZipDecoder decodes; --no-output-thread decodes a
// folder's output on the sink's thread; --libarchive decodes with
// libarchive instead.
// Exits 0 when every entry decoded well (CRCs checked), 1 otherwise.

#include <archive.h>
#include <archive_entry.h>
#include <stdio.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "installer/util/seven_zip_decoder.h"

namespace {

class DiscardingSink : public installer::SevenZipDecoder::Sink {
 public:
  bool OnEntryBegin(size_t index) override { return true; }
  bool OnEntryData(std::span<const uint8_t> data) override {
    bytes_ += data.size();
    return true;
  }
  // Returning false on any failure makes the decoder stop at the first bad entry, even at a CRC
  // mismatch it would otherwise go past.
  bool OnEntryEnd(size_t index, installer::ReaderResult result) override {
    return result == installer::ReaderResult::kSuccess;
  }

 private:
  uint64_t bytes_ = 0;
};

int DecodeWithLibarchive(const char* path) {
  struct archive* archive = archive_read_new();
  archive_read_support_format_7zip(archive);
  // Reads the file in 64 KiB blocks; if opening fails, code is not ARCHIVE_OK, the loop is skipped
  // and the exit is 1.
  int code = archive_read_open_filename(archive, path, 1 << 16);
  struct archive_entry* entry;
  while (code == ARCHIVE_OK && (code = archive_read_next_header(archive, &entry)) == ARCHIVE_OK) {
    const void* block;
    size_t size;
    la_int64_t offset;
    // Only draining the data matters: blocks are read and dropped until EOF or an error.
    while ((code = archive_read_data_block(archive, &block, &size, &offset)) == ARCHIVE_OK) {
    }
    // The end of one entry's data is no failure, so the loop goes on to the next header.
    if (code == ARCHIVE_EOF)
      code = ARCHIVE_OK;
  }
  archive_read_free(archive);
  // Only ARCHIVE_EOF from archive_read_next_header, the end of the entries, counts as success; a
  // warning or an error leaves another code and gives 1.
  return code == ARCHIVE_EOF ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool output_thread = true;
  bool libarchive = false;
  int arg = 1;
  // Options end at the first argument not starting with '-'; when both options are given,
  // --libarchive wins.
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    if (strcmp(argv[arg], "--no-output-thread") == 0) {
      output_thread = false;
    } else if (strcmp(argv[arg], "--libarchive") == 0) {
      libarchive = true;
    } else {
      fprintf(stderr, "unknown option %s\n", argv[arg]);
      return 2;
    }
  }
  // Exactly one path must follow the options; usage errors exit 2, decoding failures 1.
  if (arg + 1 != argc) {
    fprintf(stderr, "usage: %s [--no-output-thread | --libarchive] ARCHIVE\n", argv[0]);
    return 2;
  }
  if (libarchive)
    return DecodeWithLibarchive(argv[arg]);
  base::File file(base::FilePath::FromUTF8Unsafe(argv[arg]),
                  base::File::OPEN_IF_EXISTS | base::File::OPEN_READ);
  installer::ReaderResult result;
  std::unique_ptr<installer::SevenZipDecoder> decoder =
      installer::SevenZipDecoder::Open(std::move(file), &result);
  if (!decoder) {
    fprintf(stderr, "open: %d\n", static_cast<int>(result));
    return 1;
  }
  // Must come before Extract, which reads it for each folder.
  decoder->set_output_thread(output_thread);
  DiscardingSink sink;
  result = decoder->Extract(&sink);
  if (result != installer::ReaderResult::kSuccess) {
    fprintf(stderr, "extract: %d\n", static_cast<int>(result));
    return 1;
  }
  return 0;
}
