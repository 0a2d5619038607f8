/*
 * Finds the user's temporary folder and a secure system temporary folder, and creates uniquely
 * named temporary files and folders in them. Files get a random UUID name and an exclusive
 * create-new open, retried up to kMaxTempFileAttempts times. Folders get a prefix, the process id
 * and a random number, retried up to kMaxTempDirAttempts times. CreateNewTempDirectory chains
 * IsUserAnAdmin, GetSecureSystemTemp and CreateTemporaryDirInDir, and falls back to GetTempDir.
 * The only shared state is the test override of the administrator test, an atomic read and written
 * with relaxed ordering.
 */
#include "base/files/file_util_temp.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>

#include "base/files/file_util.h"
#include "base/files/path_service.h"
#include "base/random/rand_util.h"
#include "base/random/uuid.h"
#include "base/strings/utf_string_conversions.h"
#include "base/threading/scoped_blocking_call.h"
#include "winsys/files/files.h"
#include "winsys/paths/paths.h"
#include "winsys/security/token.h"

namespace base {
namespace {

constexpr int kMaxTempFileAttempts = 100;
constexpr int kMaxTempDirAttempts = 50;
constexpr char16_t kDefaultAdminPrefix[] = u"CorvaneTemp";

// -1: from the process's user; 0 / 1: set by a test.
std::atomic<int> g_is_admin_for_testing{-1};

// The shell's administrator test, on the process's token.
bool IsUserAnAdmin() {
  // A test override of 0 or 1 wins over the token; -1, the default, falls through to the real
  // check.
  const int forced = g_is_admin_for_testing.load(std::memory_order_relaxed);
  if (forced >= 0)
    return forced == 1;
  return winsys::IsUserAnAdmin() != 0;
}

// Example: prefix "px" in process 1234 with random 42 gives "px1234_42". The pid keeps concurrent
// processes apart, and the random part separates tries within one process.
std::u16string TempDirName(std::u16string_view prefix) {
  std::u16string name(prefix);
  name += AsciiToWide(std::to_string(getpid()));
  name += u'_';
  name += AsciiToWide(std::to_string(RandInt(0, INT_MAX)));
  return name;
}

}  // namespace

namespace internal {

void SetIsUserAnAdminForTesting(std::optional<bool> is_admin) {
  // nullopt maps back to -1, so later calls consult the token again; the tests' TearDown relies on
  // this reset.
  g_is_admin_for_testing.store(is_admin ? (*is_admin ? 1 : 0) : -1, std::memory_order_relaxed);
}

}  // namespace internal

bool GetTempDir(FilePath* path) {
  char16_t buffer[winsys::MAX_PATH];
  const winsys::DWORD length = winsys::GetTempPathW(winsys::MAX_PATH, buffer);
  // Zero means the call failed, and a length at or above MAX_PATH means the buffer was too small
  // to hold a usable result, so both count as failure.
  if (length == 0 || length >= winsys::MAX_PATH)
    return false;
  *path = FilePath(std::u16string_view(buffer, length)).StripTrailingSeparators();
  return true;
}

FilePath GetUserHomeDir() {
  char16_t buffer[winsys::MAX_PATH] = {};
  // The profile path is taken only when the call succeeds and yields a non-empty string; otherwise
  // the temporary folder, and then the drive root, keep the result non-empty.
  if (winsys::SHGetFolderPathW(nullptr, winsys::CSIDL_PROFILE, nullptr, winsys::SHGFP_TYPE_CURRENT,
                               buffer) == winsys::S_OK &&
      buffer[0] != 0) {
    return FilePath(buffer);
  }
  FilePath temp;
  if (GetTempDir(&temp))
    return temp;
  return FilePath(u"C:\\");
}

bool GetSecureSystemTemp(FilePath* temp) {
  struct Candidate {
    int key;
    const char16_t* subfolder;
  };
  // The order sets the preference: SystemTemp below the Windows folder comes first, and the
  // program-files entry has an empty subfolder, so that folder is used as it is.
  const Candidate kCandidates[] = {{DIR_WINDOWS, u"SystemTemp"}, {DIR_PROGRAM_FILES, u""}};
  for (const Candidate& candidate : kCandidates) {
    FilePath folder;
    if (!PathService::Get(candidate.key, &folder))
      continue;
    if (*candidate.subfolder)
      folder = folder.Append(candidate.subfolder);
    // A candidate must both exist and grant file creation (as a folder) or write (as a file); a
    // key PathService cannot resolve is skipped, and *temp is written only on success.
    if (PathExists(folder) && PathHasAccess(folder, winsys::FILE_ADD_FILE, winsys::GENERIC_WRITE)) {
      *temp = folder;
      return true;
    }
  }
  return false;
}

FilePath MakeTemporaryFileName(std::u16string_view name) {
  return FilePath(std::u16string(name) + u".tmp");
}

File CreateAndOpenTemporaryFileInDir(const FilePath& dir, FilePath* temp_file) {
  constexpr uint32_t kFlags = File::OPEN_CREATE_NEW | File::OPEN_READ | File::OPEN_WRITE |
                              File::OPEN_DENY_SHARED_READ | File::OPEN_DENY_SHARED_WRITE |
                              File::OPEN_CAN_DELETE_ON_CLOSE;
  FilePath path;
  File file;
  // Any failure is retried, not only a name clash, so an unwritable folder
  // costs every attempt.
  for (int i = 0; i < kMaxTempFileAttempts; ++i) {
    // Each try draws a fresh random UUID, and OPEN_CREATE_NEW makes the open fail rather than
    // reuse an existing file, so a valid result is always a newly created file.
    path = dir.Append(MakeTemporaryFileName(AsciiToWide(Uuid::GenerateRandomV4())).value());
    file.Initialize(path, kFlags);
    if (file.IsValid())
      break;
  }
  if (!file.IsValid())
    return file;

  // The long form is reported when GetLongPathNameW succeeds; otherwise the path as built is
  // reported.
  char16_t long_path[winsys::MAX_PATH];
  const winsys::DWORD length = winsys::GetLongPathNameW(path.value(), long_path, winsys::MAX_PATH);
  if (length >= 1 && length <= winsys::MAX_PATH)
    *temp_file = FilePath(std::u16string_view(long_path, length));
  else
    *temp_file = path;
  return file;
}

bool CreateTemporaryFileInDir(const FilePath& dir, FilePath* temp_file) {
  // The returned File is destroyed at the end of this statement, which closes it and leaves an
  // empty file behind.
  return CreateAndOpenTemporaryFileInDir(dir, temp_file).IsValid();
}

bool CreateTemporaryDirInDir(const FilePath& base_dir,
                             std::u16string_view prefix,
                             FilePath* new_dir) {
  ScopedBlockingCall scoped_blocking_call(FROM_HERE, BlockingType::kMayBlock);
  // CreateDirectoryW fails both on an existing name and on a missing base_dir, so a missing base
  // costs every attempt and nothing is created.
  for (int i = 0; i < kMaxTempDirAttempts; ++i) {
    const FilePath path = base_dir.Append(TempDirName(prefix));
    if (winsys::CreateDirectoryW(path.value(), nullptr)) {
      *new_dir = path;
      return true;
    }
  }
  return false;
}

bool CreateNewTempDirectory(std::u16string_view prefix, FilePath* new_temp_path) {
  FilePath secure_temp;
  // An administrator first tries the secure folder, with the default prefix put in place of an
  // empty one. Any failure along that chain, folder creation included, falls back to the user's
  // temporary folder with the prefix unchanged.
  if (IsUserAnAdmin() && GetSecureSystemTemp(&secure_temp) &&
      CreateTemporaryDirInDir(secure_temp, prefix.empty() ? kDefaultAdminPrefix : prefix,
                              new_temp_path)) {
    return true;
  }
  FilePath temp;
  if (!GetTempDir(&temp))
    return false;
  return CreateTemporaryDirInDir(temp, prefix, new_temp_path);
}

}  // namespace base
