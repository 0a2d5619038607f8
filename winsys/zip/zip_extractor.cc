#include "winsys/zip/zip_extractor.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winsys/base/debug_output.h"
#include "winsys/base/eintr.h"
#include "winsys/base/text_util.h"
#include "winsys/paths/paths.h"

namespace winsys {

namespace {

// "Version made by" hosts whose external attributes carry Unix mode bits in
// their upper 16 bits.
constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostMacOsX = 19;
constexpr uint64_t kEncryptedFlag = 0x1;
constexpr unsigned kMsDosDirectory = 0x10;
constexpr size_t kReadPiece = 64 * 1024;

// One entry as checked before anything is written.
struct Entry {
  std::vector<std::string> segments;  // The normalised path below the target.
  bool directory = false;
  uint64_t size = 0;
};

// Closes the archive when it goes.
class Archive {
 public:
  explicit Archive(const std::string& host_path) : file_(unzOpen64(host_path.c_str())) {}
  ~Archive() {
    if (file_)
      unzClose(file_);
  }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  unzFile get() const { return file_; }

 private:
  unzFile file_;
};

// Closes a file descriptor when it goes.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() { Reset(-1); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = fd;
  }
  // Closes it now; false when the close reports an error (a lost write).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_;
};

// Splits `name` at "/" and "\" into the segments of a path below the target,
// resolving "." and "..". Nothing for an absolute name or one that leaves
// the target.
std::optional<std::vector<std::string>> NormaliseName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\')
    return std::nullopt;
  // "C:x" and "C:\x" name a drive, not a place below the target.
  if (name.size() >= 2 && name[1] == ':')
    return std::nullopt;
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos)
      end = name.size();
    const std::string segment = name.substr(start, end - start);
    if (segment == "..") {
      if (segments.empty())
        return std::nullopt;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  return segments;
}

// Checks the current entry; kOk fills `entry`.
UnzipResult CheckEntry(unzFile archive, uint64_t max_entry_size, Entry* entry) {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return UnzipResult::kCorrupt;
  std::string name(info.size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(archive, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    return UnzipResult::kCorrupt;
  }
  name.resize(info.size_filename);
  // A NUL inside the name would hide the rest of it from the file system.
  if (name.find('\0') != std::string::npos)
    return UnzipResult::kUnsafeName;

  const unsigned host = static_cast<unsigned>(info.version >> 8);
  bool directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
  if (host == kHostUnix || host == kHostMacOsX) {
    const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
    const unsigned type = mode & S_IFMT;
    if (type == S_IFDIR)
      directory = true;
    else if (type != 0 && type != S_IFREG)
      return UnzipResult::kLink;
  } else if ((info.external_fa & kMsDosDirectory) && info.uncompressed_size == 0) {
    directory = true;
  }

  std::optional<std::vector<std::string>> segments = NormaliseName(name);
  if (!segments)
    return UnzipResult::kUnsafeName;
  // A file needs a name; a folder that resolves to the target itself is
  // there already.
  if (segments->empty() && !directory)
    return UnzipResult::kUnsafeName;
  if (info.flag & kEncryptedFlag)
    return UnzipResult::kEncrypted;
  if (!directory && info.uncompressed_size > max_entry_size)
    return UnzipResult::kTooLarge;

  entry->segments = std::move(*segments);
  entry->directory = directory;
  entry->size = info.uncompressed_size;
  return UnzipResult::kOk;
}

// Makes the entries in the target and remembers what it made, so that a
// failure can take all of it back.
class Writer {
 public:
  Writer(const std::string& target, int target_fd) : target_(target), target_fd_(target_fd) {}

  // Removes what was made, newest first.
  void Undo() {
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
      const std::string path = target_ + "/" + made->first;
      if (made->second)
        rmdir(path.c_str());
      else
        unlink(path.c_str());
    }
    made_.clear();
  }

  UnzipResult WriteEntry(unzFile archive, const Entry& entry, uint64_t max_entry_size) {
    const size_t folders = entry.directory ? entry.segments.size() : entry.segments.size() - 1;
    ScopedFd folder;
    const UnzipResult opened = OpenFolder(entry.segments, folders, &folder);
    if (opened != UnzipResult::kOk || entry.directory)
      return opened;

    const int parent = folders == 0 ? target_fd_ : folder.get();
    // O_EXCL: never replace a file, and never follow a link that is there.
    ScopedFd out(HandleEintr([&] {
      return openat(parent, entry.segments.back().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    }));
    if (out.get() < 0)
      return errno == EEXIST ? UnzipResult::kExists : UnzipResult::kWriteFailed;
    made_.emplace_back(Join(entry.segments, entry.segments.size()), false);

    if (unzOpenCurrentFile(archive) != UNZ_OK)
      return UnzipResult::kCorrupt;
    std::vector<char> piece(kReadPiece);
    uint64_t total = 0;
    UnzipResult result = UnzipResult::kOk;
    while (true) {
      const int read =
          unzReadCurrentFile(archive, piece.data(), static_cast<unsigned>(piece.size()));
      if (read < 0) {
        result = UnzipResult::kCorrupt;
        break;
      }
      if (read == 0)
        break;
      total += static_cast<uint64_t>(read);
      // The announced size was checked; this holds against an entry that
      // gives more than it announced.
      if (total > max_entry_size) {
        result = UnzipResult::kTooLarge;
        break;
      }
      if (!WriteAll(out.get(), piece.data(), static_cast<size_t>(read))) {
        result = UnzipResult::kWriteFailed;
        break;
      }
    }
    // Reports a wrong CRC once the whole entry was read.
    const int closed = unzCloseCurrentFile(archive);
    if (result != UnzipResult::kOk)
      return result;
    if (closed != UNZ_OK || total != entry.size)
      return UnzipResult::kCorrupt;
    if (!out.Close())
      return UnzipResult::kWriteFailed;
    return UnzipResult::kOk;
  }

 private:
  static std::string Join(const std::vector<std::string>& segments, size_t count) {
    std::string path;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0)
        path += '/';
      path += segments[i];
    }
    return path;
  }

  // Opens (making what is missing) the first `count` segments as folders,
  // one at a time and never through a link; `folder` gets the last one.
  UnzipResult OpenFolder(const std::vector<std::string>& segments, size_t count, ScopedFd* folder) {
    for (size_t i = 0; i < count; ++i) {
      const int parent = i == 0 ? target_fd_ : folder->get();
      const char* name = segments[i].c_str();
      if (mkdirat(parent, name, 0755) == 0)
        made_.emplace_back(Join(segments, i + 1), true);
      else if (errno != EEXIST)
        return UnzipResult::kWriteFailed;
      const int next = HandleEintr(
          [&] { return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
      if (next < 0) {
        struct stat info;
        const bool link =
            fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
        return link ? UnzipResult::kLink : UnzipResult::kWriteFailed;
      }
      folder->Reset(next);
    }
    return UnzipResult::kOk;
  }

  const std::string target_;
  const int target_fd_;
  // What was made below the target: the path, and whether it is a folder.
  std::vector<std::pair<std::string, bool>> made_;
};

std::optional<std::string> HostPath(const std::string& path) {
  return ToLinuxPath(Utf8ToUtf16(path));
}

}  // namespace

const char* UnzipResultName(UnzipResult result) {
  switch (result) {
    case UnzipResult::kOk:
      return "kOk";
    case UnzipResult::kNoArchive:
      return "kNoArchive";
    case UnzipResult::kNoTarget:
      return "kNoTarget";
    case UnzipResult::kUnsafeName:
      return "kUnsafeName";
    case UnzipResult::kLink:
      return "kLink";
    case UnzipResult::kEncrypted:
      return "kEncrypted";
    case UnzipResult::kTooLarge:
      return "kTooLarge";
    case UnzipResult::kExists:
      return "kExists";
    case UnzipResult::kCorrupt:
      return "kCorrupt";
    case UnzipResult::kWriteFailed:
      return "kWriteFailed";
  }
  return "unknown";
}

UnzipResult UnzipToFolder(const std::string& archive_path,
                          const std::string& target_dir,
                          uint64_t max_entry_size) {
  const std::optional<std::string> archive_host = HostPath(archive_path);
  if (!archive_host)
    return UnzipResult::kNoArchive;
  const std::optional<std::string> target_host = HostPath(target_dir);
  if (!target_host)
    return UnzipResult::kNoTarget;
  ScopedFd target_fd(
      HandleEintr([&] { return open(target_host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (target_fd.get() < 0)
    return UnzipResult::kNoTarget;

  Archive archive(*archive_host);
  if (!archive.get())
    return UnzipResult::kNoArchive;

  // Every entry is checked before the first is written.
  std::vector<Entry> entries;
  int step = unzGoToFirstFile(archive.get());
  while (step == UNZ_OK) {
    Entry entry;
    const UnzipResult checked = CheckEntry(archive.get(), max_entry_size, &entry);
    if (checked != UnzipResult::kOk)
      return checked;
    entries.push_back(std::move(entry));
    step = unzGoToNextFile(archive.get());
  }
  if (step != UNZ_END_OF_LIST_OF_FILE)
    return UnzipResult::kCorrupt;

  Writer writer(*target_host, target_fd.get());
  step = unzGoToFirstFile(archive.get());
  for (const Entry& entry : entries) {
    UnzipResult written = UnzipResult::kCorrupt;
    if (step == UNZ_OK)
      written = writer.WriteEntry(archive.get(), entry, max_entry_size);
    if (written != UnzipResult::kOk) {
      writer.Undo();
      return written;
    }
    step = unzGoToNextFile(archive.get());
  }
  return UnzipResult::kOk;
}

ZipArchiveExtractor& ZipArchiveExtractor::Get() {
  static ZipArchiveExtractor* const extractor = new ZipArchiveExtractor();
  return *extractor;
}

bool ZipArchiveExtractor::Unzip(const std::string& zip_path,
                                const std::string& target_dir,
                                uint64_t max_entry_size) {
  const UnzipResult result = UnzipToFolder(zip_path, target_dir, max_entry_size);
  if (result == UnzipResult::kOk)
    return true;
  const std::string line = "ZipArchiveExtractor: " + std::string(UnzipResultName(result)) +
                           " unpacking " + zip_path + " into " + target_dir + "\n";
  OutputDebugStringA(line.c_str());
  return false;
}

}  // namespace winsys
