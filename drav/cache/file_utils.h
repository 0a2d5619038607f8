// The cache's own thin file layer: CacheFile, which opens, reads and writes
// one file, and free functions on paths (existence, recursive folder
// creation, whole-file save and read, delete, rename, size, recursive
// folder removal).
//
// Paths are 8-bit texts (UTF-8) shaped as the cache builds them, with "\"
// between the parts ("C:\base\files\drav\0123456789abcdef"); they become
// host paths only inside the stand-in's calls. Folder creation splits at
// "\" only. Nothing here locks or posts work: each call runs on its
// caller's thread. Offsets, sizes and byte counts are 64-bit.
//
// Log lines go through DravLog with the tag "file".

#ifndef DRAV_CACHE_FILE_UTILS_H_
#define DRAV_CACHE_FILE_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "winsys/handles/handles.h"

namespace drav::cache {

// Open-mode bits of CacheFile::Open.
inline constexpr uint32_t kFileModeRead = 0x01;    // No effect: reading needs no flag.
inline constexpr uint32_t kFileModeCreate = 0x02;  // Create when missing.
inline constexpr uint32_t kFileModeTruncate = 0x04;
inline constexpr uint32_t kFileModeBinary = 0x08;  // No effect: always binary.
inline constexpr uint32_t kFileModeWrite = 0x10;   // Write only.
inline constexpr uint32_t kFileModeAppend = 0x20;  // Every write at the end.

// Result codes of CacheFile (a result >= 0 is a byte count, or 0 for an open).
inline constexpr int32_t kFileOk = 0;
inline constexpr int32_t kFilePathNotExist = -2;  // Missing, and no create bit.
inline constexpr int32_t kFileNotFound = -3;      // The open found no file.
inline constexpr int32_t kFileNotOpen = -4;       // Not open, or any other open failure.
inline constexpr int32_t kFileSeekFailed = -5;
inline constexpr int32_t kFileWriteFailed = -6;
inline constexpr int32_t kFileReadFailed = -18;
inline constexpr int32_t kFileEndOfFile = -21;  // A read gave no bytes.

// Read's offset that means "at the file's position".
inline constexpr int64_t kAtPosition = -1;

// Paths longer than this are refused by folder creation.
inline constexpr size_t kMaxCreatePathLength = 511;

// One file, opened shared for reading and writing with other openers. Not
// copyable; one thread at a time.
class CacheFile {
 public:
  explicit CacheFile(const std::string& path);
  ~CacheFile();

  CacheFile(const CacheFile&) = delete;
  CacheFile& operator=(const CacheFile&) = delete;

  // Opens the file with the mode bits above: 0, or a result code. A missing
  // file first gets its parent folders; without kFileModeCreate it then
  // gives kFilePathNotExist. Parents that cannot be made give kFileNotOpen.
  // An open file is closed first.
  int32_t Open(uint32_t mode);

  bool IsValid() const;

  // Closes the file; the position goes back to 0.
  void Close();

  // Reads up to `size` bytes at `offset` (the position stays), or at the
  // position with kAtPosition (it moves past what was read). Returns the
  // count, kFileEndOfFile for no bytes, or kFileNotOpen, kFileSeekFailed
  // (also for a negative offset), kFileReadFailed. A failed read in
  // position mode puts the position back to 0.
  int64_t Read(void* buffer, size_t size, int64_t offset);

  // Writes `size` bytes at the position (at the end in append mode) and
  // moves the position past them. Returns the count, kFileNotOpen or
  // kFileWriteFailed.
  int64_t Write(const void* buffer, size_t size);

  // Pushes what was written down to storage, so that it survives a crash of
  // the machine. kFileOk, kFileNotOpen or kFileWriteFailed.
  int32_t Flush();

  const std::string& path() const { return path_; }
  uint32_t mode() const { return mode_; }
  int64_t position() const { return position_; }
  // The C run-time error number (errno value) of the last failed open, read
  // or write; 0 before any failure.
  int last_error() const { return last_error_; }

 private:
  std::string path_;
  uint32_t mode_ = 0;
  winsys::HANDLE file_ = winsys::INVALID_HANDLE_VALUE;
  int64_t position_ = 0;
  int last_error_ = 0;
};

// Whether a file or folder of that name exists.
bool PathExists(const std::string& path);

// Creates the folder `path` and its missing parents, or with `parent_only`
// only the folder that holds `path` (a path without "\" needs none). False
// for a path longer than kMaxCreatePathLength, without touching the disk.
bool CreateDirectoriesRecursive(const std::string& path, bool parent_only);

// Writes `size` bytes as the whole file: an existing file is deleted first,
// missing parent folders are made. Returns the count written, kFileNotOpen
// when the file did not open, or kFileWriteFailed when the write failed or
// the old file could not be deleted (so no old bytes outlive the save).
int64_t SaveFile(const std::string& path, const void* data, size_t size);

// Reads up to `size` bytes from the start of the file into `buffer`: the
// count, or a result code of CacheFile::Read (kFileNotOpen when the file
// did not open).
int64_t ReadFileContents(const std::string& path, void* buffer, size_t size);

// Deletes the file: false when it does not exist or cannot be deleted.
bool DeleteFileAtPath(const std::string& path);
bool RemoveFile(const std::string& path);

// Renames `from` to `to`, making the parent folders of `to` first. False
// when `to` exists already or the rename fails.
bool RenameFile(const std::string& from, const std::string& to);

// Puts the file `from` in the place of `to` in one step: an existing `to` is
// replaced, never deleted first, so a crash leaves either file whole at `to`
// (the old one when the rename had not reached storage yet). False when
// `from` is missing, `to` is a folder, or the rename fails (both files then
// stay as they were).
bool ReplaceFileWith(const std::string& from, const std::string& to);
// ReplaceFileWith that returns only once the rename is on storage (the
// folder is synced), for a file whose loss to a crash costs more than the
// wait.
bool ReplaceFileDurably(const std::string& from, const std::string& to);

// The file's size in `*size`; false (nothing logged) when it cannot be
// opened for shared reading, false (logged) when the size cannot be read.
bool GetFileSize(const std::string& path, int64_t* size);

// Removes the folder with everything in it. False when it does not exist
// or something in it cannot be removed. Symbolic links inside are removed
// as links; what they point to is never entered.
bool RemoveDir(const std::string& path);

// `path` without its trailing "\" and "/"; a path of nothing else, or
// without such an end, comes back unchanged.
std::string TrimTrailingSlashes(const std::string& path);

}  // namespace drav::cache

#endif  // DRAV_CACHE_FILE_UTILS_H_
