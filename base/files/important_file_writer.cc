#include "base/files/important_file_writer.h"

#include <algorithm>
#include <utility>

#include "base/files/file_util.h"
#include "base/files/file_util_temp.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "winsys/base/last_error.h"

namespace base {

// static
bool ImportantFileWriter::WriteFileAtomically(const FilePath& path,
                                              std::string_view data,
                                              std::string_view histogram_suffix) {
  // The temporary file must be in the target's folder, so that putting it in
  // place is a rename on one volume.
  FilePath tmp_file_path;
  File tmp_file = CreateAndOpenTemporaryFileInDir(path.DirName(), &tmp_file_path);
  if (!tmp_file.IsValid())
    return false;

  for (size_t offset = 0; offset < data.size();) {
    const size_t chunk = std::min(kMaxWriteChunkSize, data.size() - offset);
    const int written = tmp_file.WriteAtCurrentPos(data.data() + offset, static_cast<int>(chunk));
    if (written < 0 || static_cast<size_t>(written) != chunk) {
      DeleteTmpFile(std::move(tmp_file), tmp_file_path);
      return false;
    }
    offset += chunk;
  }

  if (!tmp_file.Flush()) {
    DeleteTmpFile(std::move(tmp_file), tmp_file_path);
    return false;
  }

  bool replaced = false;
  winsys::DWORD last_error = 0;
  {
    // Shortens the window in which another program may open the closed
    // temporary file before it is moved.
    ScopedBoostPriority boost(ThreadType::kHigh);
    tmp_file.Close();
    replaced = ReplaceFile(tmp_file_path, path, nullptr);
    last_error = winsys::GetLastError();
    for (int retry = 0; !replaced && retry < kReplaceRetries; ++retry) {
      PlatformThread::Sleep(TimeDelta::Milliseconds(kReplaceRetryDelayMs));
      replaced = ReplaceFile(tmp_file_path, path, nullptr);
      last_error = winsys::GetLastError();
    }
  }

  if (!replaced) {
    winsys::SetLastError(last_error);
    DeleteTmpFile(File(), tmp_file_path);
  }
  return replaced;
}

// static
void ImportantFileWriter::DeleteTmpFile(File tmp_file, const FilePath& tmp_file_path) {
  if (tmp_file.IsValid()) {
    if (tmp_file.DeleteOnClose(true))
      return;  // Closing `tmp_file` deletes it.
    tmp_file.Close();
  }
  DeleteFile(tmp_file_path);
}

}  // namespace base
