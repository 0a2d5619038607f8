// Files, folders and file mappings, with the open flags, share modes and
// error numbers of the platform the system was written for.
//
// Paths are Windows-shaped UTF-16 texts ("C:\dir\name", both separators) or
// absolute Linux paths ("/tmp/x"); they reach the file system through
// winsys::ToLinuxPath, so a drive letter lives below the system root. A
// drive's root folder always exists (it is made on first use).
// Every file handle is a kernel-object handle (closed with CloseHandle).
//
// Share modes hold among every open of this layer, in this process and in
// any other process of ours: an open is refused with ERROR_SHARING_VIOLATION
// when it asks for an access that an earlier open does not share, or denies
// one that an earlier open holds. Deleting, moving over and replacing a file
// ask for delete access. An open asking for no data access (attributes or
// security rights only) takes no part. They are advisory locks: programs that are not ours
// do not see them. Folders take part in none of this.
//
// The read-only attribute is the absence of every write permission bit; it
// is honoured by this layer itself (writing opens and deletion fail with
// ERROR_ACCESS_DENIED), also for a process that runs as root. Hidden,
// system and temporary attributes are accepted and not kept.
//
// Not here: security attributes at creation (callers pass null), named mappings of files (named
// memory mappings are in winsys/files/file_mapping.h),
// overlapped completion (an OVERLAPPED only carries the offset; the call
// completes at once), short names.

#ifndef WINSYS_FILES_FILES_H_
#define WINSYS_FILES_FILES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "winsys/base/access_rights.h"
#include "winsys/base/file_time.h"
#include "winsys/base/last_error.h"
#include "winsys/handles/handles.h"

namespace winsys {

class KernelObject;

// Share modes.
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

// Creation dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Open flags.
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

// Move methods of SetFilePointerEx.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

// MoveFileExW and ReplaceFileW flags.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
inline constexpr DWORD REPLACEFILE_IGNORE_MERGE_ERRORS = 0x2;

// Page protections and view access of file mappings.
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD PAGE_WRITECOPY = 0x08;
inline constexpr DWORD SEC_IMAGE_NO_EXECUTE = 0x11000000;
inline constexpr DWORD FILE_MAP_COPY = 0x1;
inline constexpr DWORD FILE_MAP_WRITE = 0x2;
inline constexpr DWORD FILE_MAP_READ = 0x4;

// Carries a 64-bit file offset for ReadFile and WriteFile.
struct OVERLAPPED {
  uintptr_t Internal = 0;
  uintptr_t InternalHigh = 0;
  DWORD Offset = 0;
  DWORD OffsetHigh = 0;
  HANDLE hEvent = nullptr;
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber = 0;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD nNumberOfLinks = 0;
  DWORD nFileIndexHigh = 0;
  DWORD nFileIndexLow = 0;
};

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

enum FILE_INFO_BY_HANDLE_CLASS { FileDispositionInfo = 4 };

struct FILE_DISPOSITION_INFO {
  BOOL DeleteFile = 0;
};

// Security attributes are not modelled; callers pass null.
struct SECURITY_ATTRIBUTES;

// Opens or creates a file, or with FILE_FLAG_BACKUP_SEMANTICS a folder.
// Errors: ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for a missing file or
// folder on the way, ERROR_FILE_EXISTS for CREATE_NEW onto an existing file,
// ERROR_ACCESS_DENIED for a folder opened without backup semantics or a
// read-only file opened for writing or an access that the file's written
// DACL does not grant (see winsys/security/file_security.h; a new file takes
// the inheritable entries of its folder's), ERROR_SHARING_VIOLATION (see above),
// ERROR_INVALID_PARAMETER for a bad disposition or path. OPEN_ALWAYS and
// CREATE_ALWAYS that find the file succeed with ERROR_ALREADY_EXISTS left as
// the last error (0 otherwise). With FILE_FLAG_DELETE_ON_CLOSE the file is
// deleted when the handle is closed. The handle is not inherited.
// Running a program here takes execute permission bits, which the platform
// does not have: a file that this call creates or empties (CREATE_NEW,
// CREATE_ALWAYS, OPEN_ALWAYS making it, TRUNCATE_EXISTING) with
// GENERIC_EXECUTE access gets them wherever its mode grants read, so that
// what is written for running can run. A DACL that denies execution takes
// them away again (see winsys/security/file_security.h).
HANDLE CreateFileW(std::u16string_view file_name,
                   DWORD desired_access,
                   DWORD share_mode,
                   SECURITY_ATTRIBUTES* security_attributes,
                   DWORD creation_disposition,
                   DWORD flags_and_attributes,
                   HANDLE template_file);

// Reads up to `to_read` bytes at the current position, or at the offset of
// `overlapped` (then the position is left alone). At the end of the file:
// success with 0 bytes at the current position, failure with ERROR_HANDLE_EOF
// at an offset. ERROR_ACCESS_DENIED without read access.
BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* bytes_read, OVERLAPPED* overlapped);

// Writes `to_write` bytes at the current position (always at the end for a
// handle with FILE_APPEND_DATA and no write-data access) or at the offset of
// `overlapped`. ERROR_ACCESS_DENIED without write access, ERROR_DISK_FULL
// when the storage is full.
BOOL WriteFile(HANDLE file,
               const void* buffer,
               DWORD to_write,
               DWORD* bytes_written,
               OVERLAPPED* overlapped);

// Moves the file position; ERROR_NEGATIVE_SEEK before the start.
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* new_position, DWORD move_method);

// Makes the current position the end of the file (growing or cutting it).
BOOL SetEndOfFile(HANDLE file);

// Writes the file's data and metadata to storage.
BOOL FlushFileBuffers(HANDLE file);

// LockFileEx flags.
inline constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
inline constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;

// Locks the `bytes_high`:`bytes_low` bytes from the offset of `overlapped`
// (required), shared, or exclusive with LOCKFILE_EXCLUSIVE_LOCK. A range
// that another open holds in a conflicting way is waited for, or with
// LOCKFILE_FAIL_IMMEDIATELY refused with ERROR_LOCK_VIOLATION. A lock
// belongs to the open: other opens of the file conflict with it, in this
// process and in any other process of ours, and it ends with the handle.
// The range may lie beyond the end of the file.
// Locks are kept apart from the share modes: holding one never holds up an
// open, and opens never wait for one.
// Stand-in limits: locks are advisory (reads and writes are not refused,
// and programs that are not ours do not see them); the bytes from
// 0x7FFFFFFFFFFF0000 on are not locked against other opens (the share
// modes keep their bookkeeping there); a lock may not overlap one that the
// same handle holds (ERROR_LOCK_VIOLATION, also for two shared locks); an
// exclusive lock needs a handle with write access, a shared one read or
// write access (ERROR_ACCESS_DENIED).
// ERROR_INVALID_PARAMETER for a nonzero `reserved`, an empty range or a
// null `overlapped`.
BOOL LockFileEx(HANDLE file,
                DWORD flags,
                DWORD reserved,
                DWORD bytes_low,
                DWORD bytes_high,
                OVERLAPPED* overlapped);

// Releases the lock of exactly this range that the handle holds;
// ERROR_NOT_LOCKED (158) for any other range. Arguments as for LockFileEx.
BOOL UnlockFileEx(HANDLE file,
                  DWORD reserved,
                  DWORD bytes_low,
                  DWORD bytes_high,
                  OVERLAPPED* overlapped);

BOOL GetFileSizeEx(HANDLE file, int64_t* size);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);

// Sets the times that are given (null leaves one unchanged). The creation
// time cannot be changed here: giving one changes nothing and succeeds.
BOOL SetFileTime(HANDLE file,
                 const FILETIME* creation_time,
                 const FILETIME* last_access_time,
                 const FILETIME* last_write_time);

// FileDispositionInfo sets or clears delete-on-close; the handle needs
// DELETE access (ERROR_ACCESS_DENIED otherwise). Other classes give
// ERROR_INVALID_PARAMETER.
BOOL SetFileInformationByHandle(HANDLE file,
                                FILE_INFO_BY_HANDLE_CLASS info_class,
                                const void* info,
                                DWORD size);

// The attributes of a file or folder, INVALID_FILE_ATTRIBUTES with the last
// error set when it cannot be read. A symbolic link reports itself with
// FILE_ATTRIBUTE_REPARSE_POINT (it is not followed).
DWORD GetFileAttributesW(std::u16string_view file_name);
BOOL GetFileAttributesExW(std::u16string_view file_name,
                          GET_FILEEX_INFO_LEVELS level,
                          WIN32_FILE_ATTRIBUTE_DATA* info);

// Sets or clears the read-only attribute; other bits are ignored.
BOOL SetFileAttributesW(std::u16string_view file_name, DWORD attributes);

// Deletes a file (or a symbolic link). ERROR_ACCESS_DENIED for a folder or a
// read-only file, ERROR_SHARING_VIOLATION while it is open without
// FILE_SHARE_DELETE.
BOOL DeleteFileW(std::u16string_view file_name);

// Removes an empty folder (ERROR_DIR_NOT_EMPTY otherwise, ERROR_DIRECTORY for
// a file).
BOOL RemoveDirectoryW(std::u16string_view path);

// Creates one folder; ERROR_ALREADY_EXISTS when the name exists,
// ERROR_PATH_NOT_FOUND when its parent does not.
BOOL CreateDirectoryW(std::u16string_view path, SECURITY_ATTRIBUTES* security_attributes);

// Renames a file or folder. An existing target is replaced only with
// MOVEFILE_REPLACE_EXISTING (else ERROR_ALREADY_EXISTS), and never when it is
// a folder (ERROR_ACCESS_DENIED) or open without delete sharing
// (ERROR_SHARING_VIOLATION). Across devices, a file is copied and the source
// deleted with MOVEFILE_COPY_ALLOWED; a folder fails with
// ERROR_NOT_SAME_DEVICE. With MOVEFILE_WRITE_THROUGH the move is on storage
// when the call returns (a copied file's bytes, then the folders), so it
// survives a crash; without it the move may still be lost to one.
BOOL MoveFileExW(std::u16string_view existing, std::u16string_view new_name, DWORD flags);
// MoveFileExW with MOVEFILE_COPY_ALLOWED.
BOOL MoveFileW(std::u16string_view existing, std::u16string_view new_name);

// Puts `replacement` in the place of the existing file `replaced` in one
// step, keeping the permissions of `replaced`, and syncs the folder.
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when either file does not
// exist; ERROR_UNABLE_TO_REMOVE_REPLACED when `replaced` is a folder, is
// read-only or is open without delete sharing;
// ERROR_UNABLE_TO_MOVE_REPLACEMENT when `replacement` is a folder, is open
// without delete sharing or cannot be renamed. A backup name is not
// supported (ERROR_INVALID_PARAMETER).
BOOL ReplaceFileW(std::u16string_view replaced,
                  std::u16string_view replacement,
                  std::u16string_view backup,
                  DWORD flags,
                  void* exclude,
                  void* reserved);

// Copies a file's bytes, read-only attribute and last-write time. With
// `fail_if_exists` an existing target gives ERROR_FILE_EXISTS; a read-only
// target gives ERROR_ACCESS_DENIED.
BOOL CopyFileW(std::u16string_view existing, std::u16string_view new_name, BOOL fail_if_exists);

// Space of the volume that holds the existing folder `directory` (each output
// may be null). Asking about a drive does not make its folder. A drive's
// folders share the host's volume, so a drive can be made to look fuller:
// when the environment variable WINSYS_FREE_BYTES_<drive letter> (upper
// case, e.g. WINSYS_FREE_BYTES_C) holds a decimal byte count, the free
// bytes of paths on that drive are at most that.
BOOL GetDiskFreeSpaceExW(std::u16string_view directory,
                         uint64_t* free_bytes_available_to_caller,
                         uint64_t* total_number_of_bytes,
                         uint64_t* total_number_of_free_bytes);

// The long form of an existing path, which here is the path itself (there
// are no short names). Returns the length without the NUL when it fit into
// `buffer` (`buffer_length` units with the NUL), else the size needed with
// the NUL; 0 with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND when the path
// does not exist.
DWORD GetLongPathNameW(std::u16string_view short_path, char16_t* buffer, DWORD buffer_length);

// A mapping object over an open file. The size 0 means the file's size (an
// empty file fails with ERROR_FILE_INVALID); a larger size grows the file.
// The protection must fit the handle's access (ERROR_ACCESS_DENIED). Image
// sections (SEC_IMAGE_NO_EXECUTE) are not supported (ERROR_NOT_SUPPORTED).
// With INVALID_HANDLE_VALUE or a name, the mapping is memory of its own,
// named for other processes: see winsys/files/file_mapping.h.
HANDLE CreateFileMappingW(HANDLE file,
                          SECURITY_ATTRIBUTES* attributes,
                          DWORD protect,
                          DWORD maximum_size_high,
                          DWORD maximum_size_low,
                          const char16_t* name);

// Maps `bytes` (0: up to the end of the mapping) from the offset, which must
// be a multiple of kAllocationGranularity (ERROR_MAPPED_ALIGNMENT). Null with
// the last error set on failure. A view stays valid after its mapping handle
// is closed, until UnmapViewOfFile.
void* MapViewOfFile(HANDLE mapping,
                    DWORD desired_access,
                    DWORD offset_high,
                    DWORD offset_low,
                    size_t bytes);
BOOL UnmapViewOfFile(const void* base_address);

// The alignment of view offsets.
inline constexpr DWORD kAllocationGranularity = 65536;

// The C run time's shared open: `mode` as for fopen ("rb", "w+", "r,ccs=UTF-8";
// "N" keeps the stream from child processes, the only kind of stream made
// here; a ",ccs=" encoding is accepted and does not translate). The stream
// takes part in share modes as an open with the access of its mode.
inline constexpr int _SH_DENYRW = 0x10;
inline constexpr int _SH_DENYWR = 0x20;
inline constexpr int _SH_DENYRD = 0x30;
inline constexpr int _SH_DENYNO = 0x40;
FILE* _wfsopen(std::u16string_view file_name, std::u16string_view mode, int share_flag);

// The Linux descriptor behind a file handle, or -1 for anything else. For
// the stand-in's own libraries; the handle keeps owning it.
int FileDescriptorForHandle(HANDLE file);

// The access a file handle was opened with, or 0 for anything else. For the
// stand-in's own libraries.
DWORD FileAccessForHandle(HANDLE file);

// A file object that owns the open descriptor `fd` (a pipe end, or a file
// that a child inherited) with `access`; enter it with
// CreateHandleForObject. The object takes part in no share modes. Null
// (and `fd` left open) when `fd` is not open. For the stand-in's own
// libraries.
std::shared_ptr<KernelObject> CreateFileObjectForDescriptor(int fd, DWORD access);

}  // namespace winsys

#endif  // WINSYS_FILES_FILES_H_
