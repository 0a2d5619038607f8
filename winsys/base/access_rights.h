// Access rights: the generic and standard rights every kind of object
// knows, and the rights of files and folders. They sit below the files,
// the security descriptors and the processes, which all speak them.

#ifndef WINSYS_BASE_ACCESS_RIGHTS_H_
#define WINSYS_BASE_ACCESS_RIGHTS_H_

#include "winsys/base/last_error.h"  // DWORD

namespace winsys {

// Generic rights, mapped to specific rights by each kind of object.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;

// Standard and special rights.
inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD READ_CONTROL = 0x00020000;
inline constexpr DWORD WRITE_DAC = 0x00040000;
inline constexpr DWORD WRITE_OWNER = 0x00080000;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD ACCESS_SYSTEM_SECURITY = 0x01000000;
inline constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;

// Rights of files and folders.
inline constexpr DWORD FILE_READ_DATA = 0x1;
inline constexpr DWORD FILE_LIST_DIRECTORY = 0x1;
inline constexpr DWORD FILE_WRITE_DATA = 0x2;
inline constexpr DWORD FILE_ADD_FILE = 0x2;
inline constexpr DWORD FILE_APPEND_DATA = 0x4;
inline constexpr DWORD FILE_READ_EA = 0x0008;
inline constexpr DWORD FILE_WRITE_EA = 0x0010;
inline constexpr DWORD FILE_EXECUTE = 0x20;
inline constexpr DWORD FILE_TRAVERSE = 0x0020;
inline constexpr DWORD FILE_DELETE_CHILD = 0x0040;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x80;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x100;
inline constexpr DWORD FILE_GENERIC_READ = 0x00120089;
inline constexpr DWORD FILE_GENERIC_WRITE = 0x00120116;
inline constexpr DWORD FILE_GENERIC_EXECUTE = 0x001200A0;
inline constexpr DWORD FILE_ALL_ACCESS = 0x001F01FF;

}  // namespace winsys

#endif  // WINSYS_BASE_ACCESS_RIGHTS_H_
