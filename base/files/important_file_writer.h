// Atomic file writes for files that must never be left half-written: the
// data goes to a new temporary file "<uuid>.tmp" in the target's folder,
// which is flushed to storage and then put in the target's place in one
// step. A reader (or a process that starts after a crash) sees the old
// contents or the new ones, never a mix, and never an empty file.

#ifndef BASE_FILES_IMPORTANT_FILE_WRITER_H_
#define BASE_FILES_IMPORTANT_FILE_WRITER_H_

#include <cstddef>
#include <string_view>

#include "base/files/file.h"
#include "base/files/file_path.h"

namespace base {

class ImportantFileWriter {
 public:
  // Largest piece handed to one write call.
  static constexpr size_t kMaxWriteChunkSize = 8 * 1024 * 1024;
  // Replacing the target is tried this many more times after a failure,
  // kReplaceRetryDelay apart (a virus scanner or indexer may hold it).
  static constexpr int kReplaceRetries = 5;
  static constexpr int kReplaceRetryDelayMs = 100;

  // Writes `data` to `path` atomically on the calling thread (blocks).
  // True when the target now holds `data`. On failure the target is left as
  // it was and the temporary file is removed. The target's folder must
  // exist. `histogram_suffix` names the caller in timing records (kept once
  // histograms exist) and may be empty.
  static bool WriteFileAtomically(const FilePath& path,
                                  std::string_view data,
                                  std::string_view histogram_suffix = {});

  ImportantFileWriter() = delete;

 private:
  // Removes the temporary file `tmp_file_path`: through delete-on-close when
  // `tmp_file` is open and allows it, else by deleting the path.
  static void DeleteTmpFile(File tmp_file, const FilePath& tmp_file_path);
};

}  // namespace base

#endif  // BASE_FILES_IMPORTANT_FILE_WRITER_H_
