// SevenZipReader: reads a 7z archive (LZMA, LZMA2, BCJ, BCJ2, store-only)
// from an open File and hands every entry to a Delegate, in archive order.
// The delegate decides where an entry goes: it opens the output of each
// file entry, then takes the entry's bytes in order, chunk by chunk, as they
// are decoded; nothing of an entry is held whole in memory.
//
// Decoding stands on SevenZipDecoder, which reads the headers once and
// decodes a BCJ2 folder on several threads; an archive it does not handle
// (another coder, a link entry, a name that is not UTF-16) goes to
// libarchive, which decodes a solid folder sequentially. Either way a solid
// folder is decoded once, without a temporary file, and the CRCs the
// archive stores are checked. The reader lists every entry before it extracts the first one, so
// the delegate can refuse a hostile archive before anything is written.
// Entry names come exactly as stored (UTF-16), whatever the process's
// locale; libarchive's composed (NFC) names only check them. When the
// delegate cannot store a chunk (a full volume, a failing device) it says
// so, and the entry ends with that result.
//
// Not thread-safe; one owner.

#ifndef INSTALLER_UTIL_SEVEN_ZIP_READER_H_
#define INSTALLER_UTIL_SEVEN_ZIP_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/time/time.h"

struct archive;

namespace installer {

// The reader's result of one operation.
enum class ReaderResult : int32_t {
  kPageError = 0,  // Writing the output failed (a failing device).
  kSuccess = 1,
  kOutOfMemory = 2,
  kCrcError = 3,
  kMappingError = 4,  // Unused here: solid folders are not mapped.
  kOtherError = 5,    // Data error, inconsistent archive tables.
  kReadError = 6,
  kDiskFull = 7,
  kNoFileName = 8,
  kUnsupported = 9,
};

// What the reader knows of one entry before it is extracted.
struct EntryInfo {
  // The entry's name as stored (relative, either separator).
  base::FilePath file_path;
  // 0 for an entry without data.
  uint64_t file_size = 0;
  // Null when the archive stores no time.
  base::Time last_modified_time;
  bool is_encrypted = false;
  bool is_directory = false;
  // Whether the entry carries a POSIX mode that lets its owner execute it
  // (archives made on Linux do; a Windows one carries attributes only).
  bool is_executable = false;
  // A symbolic link entry, and the text it points at.
  bool is_link = false;
  base::FilePath link_target;
};

class SevenZipDecoder;

class SevenZipReader {
 public:
  // Which decoder Create may choose.
  enum class Decoding {
    kNativeFirst,     // SevenZipDecoder, else libarchive.
    kLibarchiveOnly,  // libarchive alone (an independent check in tests).
  };

  class Delegate {
   public:
    virtual ~Delegate() = default;

    // Opening the archive failed with `result`.
    virtual void OnOpenError(ReaderResult result) = 0;

    // Every entry of the archive, before any is extracted. False stops
    // before the first entry.
    virtual bool OnEntriesListed(const std::vector<EntryInfo>& entries) = 0;

    // Opens the output of a file entry (an empty one too). False stops the
    // extraction.
    virtual bool OnEntry(const EntryInfo& info) = 0;

    // The next bytes of the file entry last opened, in order; `data` is only
    // valid during the call. kSuccess goes on; anything else (kDiskFull,
    // kPageError) ends the entry with that result.
    virtual ReaderResult OnEntryData(std::span<const uint8_t> data) = 0;

    // Creates a folder entry. False stops the extraction.
    virtual bool OnDirectory(const EntryInfo& info) = 0;

    // The file entry is finished with `result` (kSuccess or the failure).
    // False stops the extraction.
    virtual bool OnEntryExtracted(ReaderResult result, const EntryInfo& info) = 0;
  };

  SevenZipReader(const SevenZipReader&) = delete;
  SevenZipReader& operator=(const SevenZipReader&) = delete;
  ~SevenZipReader();

  // Opens `file` as a 7z archive and lists its entries. Returns null after
  // calling `delegate->OnOpenError` when it does not open. `delegate` must
  // outlive the reader.
  static std::unique_ptr<SevenZipReader> Create(base::File file,
                                                Delegate* delegate,
                                                Decoding decoding = Decoding::kNativeFirst);

  // Whether SevenZipDecoder (not libarchive) decodes this archive.
  bool uses_native_decoder() const { return decoder_ != nullptr; }

  // Extracts the entries in archive order until the delegate answers false
  // or all are done.
  void ExtractArchive();

 private:
  class NativeSink;

  SevenZipReader(base::File file, Delegate* delegate);

  // Opens the archive with SevenZipDecoder; false leaves it to libarchive.
  bool OpenNative();
  void ExtractNative();

  // Opens a fresh libarchive reader at the start of the file.
  ReaderResult OpenArchive();
  // Reads every header into entries_.
  ReaderResult ListEntries();
  // Puts the names as the archive stores them in entries_, where libarchive
  // read the same names composed (NFC).
  void UseStoredNames();
  bool ExtractEntry();
  ReaderResult ExtractFile(const EntryInfo& info);
  // The result for the failure libarchive reports now.
  ReaderResult MapArchiveError(int code) const;
  void CloseArchive();

  static long ReadCallback(struct archive*, void* client_data, const void** buffer);
  static int64_t SeekCallback(struct archive*, void* client_data, int64_t offset, int whence);

  base::File file_;
  Delegate* delegate_;
  // Reads of the archive go through this look-ahead buffer; stored entries
  // come to the delegate straight from it.
  std::unique_ptr<uint8_t[]> look_ahead_;
  struct archive* archive_ = nullptr;
  bool read_failed_ = false;
  std::vector<EntryInfo> entries_;
  size_t next_entry_ = 0;
  std::unique_ptr<SevenZipDecoder> decoder_;
};

}  // namespace installer

#endif  // INSTALLER_UTIL_SEVEN_ZIP_READER_H_
