// SevenZipDecoder: reads a 7z archive itself, without libarchive, for the
// layouts the tools write for the setup program's resource: Copy, LZMA,
// LZMA2, x86 BCJ and BCJ2 folders, solid or not, headers plain or packed.
// A BCJ2 folder decodes on several threads: each of its LZMA inputs on its
// own, each a few MiB at most ahead of the BCJ2 merge. The archive is read
// with pread at each stream's offset, never loaded whole.
//
// Open reads and checks every header first (so a caller can refuse the
// entries before anything is decoded); an archive using a coder not handled
// here (PPMd, BZip2, encryption, ...) opens with kUnsupported, and the caller
// uses SevenZipReader instead. Every file's CRC, and a folder's where it is
// stored, is checked.
//
// Unlike SevenZipReader, a folder's name is as stored (no separator added),
// and a link's target is not read: a link entry's data (its target) comes
// through the sink like a file's. Not thread-safe; one owner.

#ifndef INSTALLER_UTIL_SEVEN_ZIP_DECODER_H_
#define INSTALLER_UTIL_SEVEN_ZIP_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/files/file.h"
#include "installer/util/seven_zip_headers.h"
#include "installer/util/seven_zip_reader.h"

namespace installer {

class SevenZipDecoder {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    // A file entry with data starts. False stops the extraction.
    virtual bool OnEntryBegin(size_t index) = 0;
    // The entry's next bytes, in order. False stops the extraction.
    virtual bool OnEntryData(std::span<const uint8_t> data) = 0;
    // The entry ended with `result`: kSuccess, kCrcError, kOtherError (data
    // error), kReadError or kOutOfMemory. False stops the extraction.
    virtual bool OnEntryEnd(size_t index, ReaderResult result) = 0;
  };

  SevenZipDecoder(const SevenZipDecoder&) = delete;
  SevenZipDecoder& operator=(const SevenZipDecoder&) = delete;
  ~SevenZipDecoder();

  // Reads every header of `file`. Null on failure, with `result` set:
  // kOtherError, kCrcError, kReadError, kOutOfMemory, or kUnsupported when a
  // folder needs a coder not handled here.
  static std::unique_ptr<SevenZipDecoder> Open(base::File file, ReaderResult* result);

  // The entries in archive order, names exactly as stored.
  const std::vector<EntryInfo>& entries() const { return entries_; }

  // Decodes every file entry with data in archive order; empty files and
  // folders get no calls. Returns kSuccess (also when the sink stopped it),
  // or the first failure. A CRC mismatch ends that entry with kCrcError and
  // the extraction goes on if the sink agrees; any other failure ends it.
  ReaderResult Extract(Sink* sink);

  // Whether a folder's output (its BCJ2 merge, or its one LZMA coder) is
  // decoded on a thread of its own, apart from the sink's, so that the sink's
  // writes overlap the decoding. On by default; folders under 1 MiB and
  // stored ones never take a thread. The inputs of a BCJ2 folder have
  // threads of their own either way.
  void set_output_thread(bool output_thread) { output_thread_ = output_thread; }

 private:
  SevenZipDecoder(base::File file, seven_zip::Headers headers);
  ReaderResult ExtractFolder(size_t folder, Sink* sink, bool* stopped);

  base::File file_;
  seven_zip::Headers headers_;
  std::vector<EntryInfo> entries_;
  // Per folder, the indices of the entries its output holds, in order.
  std::vector<std::vector<size_t>> folder_entries_;
  // Per folder, the index of its first file stream among the archive's.
  std::vector<size_t> folder_first_stream_;
  bool output_thread_ = true;
};

}  // namespace installer

#endif  // INSTALLER_UTIL_SEVEN_ZIP_DECODER_H_
