// Named file mappings: memory that processes share by name.
//
// CreateFileMappingW (winsys/files/files.h) with INVALID_HANDLE_VALUE for
// the file makes a mapping of its own memory, zero-filled, of the given
// size; with a name, other processes open the same memory with
// OpenFileMappingW or another CreateFileMappingW of that name, and see each
// other's writes at once. Names, namespaces and security are those of named
// mutexes and events (winsys/sync/named_objects.h), and the three kinds share
// one namespace: a name held by a mutex cannot name a mapping, nor the
// reverse (ERROR_INVALID_HANDLE). The memory lives in a file below the
// machine root; the mapping exists while any process holds a handle to it
// or a view of it.
//
// Views come from MapViewOfFile and go with UnmapViewOfFile (both in
// winsys/files/files.h), which hand named and unnamed memory mappings to
// this file. Not offered: named mappings of real files (ERROR_NOT_SUPPORTED),
// growing a mapping, and large pages.

#ifndef WINSYS_FILES_FILE_MAPPING_H_
#define WINSYS_FILES_FILE_MAPPING_H_

#include <cstddef>

#include "winsys/base/win_types.h"
#include "winsys/handles/handles.h"
#include "winsys/security/security_descriptor.h"
#include "winsys/sync/named_objects.h"

namespace winsys {

// Rights of mappings. FILE_MAP_READ (4) and FILE_MAP_WRITE (2) of
// winsys/files/files.h are SECTION_MAP_READ and SECTION_MAP_WRITE.
inline constexpr DWORD SECTION_QUERY = 0x0001;
inline constexpr DWORD SECTION_MAP_WRITE = 0x0002;
inline constexpr DWORD SECTION_MAP_READ = 0x0004;
inline constexpr DWORD SECTION_MAP_EXECUTE = 0x0008;
inline constexpr DWORD SECTION_EXTEND_SIZE = 0x0010;
inline constexpr DWORD SECTION_ALL_ACCESS = 0x000F001F;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = SECTION_ALL_ACCESS;

// How generic rights map for mappings.
inline constexpr GENERIC_MAPPING kSectionGenericMapping = {0x00020005, 0x00020002, 0x00020008,
                                                           SECTION_ALL_ACCESS};

// Opens the existing mapping `name` for `desired_access` (FILE_MAP_* or
// SECTION_* rights, generic rights mapped). ERROR_FILE_NOT_FOUND when no
// such mapping exists, ERROR_INVALID_HANDLE when the name belongs to another
// kind of object, ERROR_ACCESS_DENIED when the caller's token is not granted
// the access, ERROR_INVALID_PARAMETER for a null name, and the name errors of
// CreateMutexW. `inherit_handle` is ignored: a child opens it by name.
HANDLE OpenFileMappingW(DWORD desired_access, BOOL inherit_handle, const char16_t* name);

namespace internal {

// CreateFileMappingW's work for INVALID_HANDLE_VALUE or a name. A new
// mapping gets the size (which must not be 0: ERROR_INVALID_PARAMETER) and
// the protection PAGE_READONLY or PAGE_READWRITE; an existing one keeps its
// own, is checked for the caller's access, and the last error is
// ERROR_ALREADY_EXISTS.
HANDLE CreateMemoryFileMapping(HANDLE file,
                               SECURITY_ATTRIBUTES* attributes,
                               DWORD protect,
                               DWORD maximum_size_high,
                               DWORD maximum_size_low,
                               const char16_t* name);

// MapViewOfFile's work for a handle of CreateMemoryFileMapping: true and
// `*view` set (null with the last error on failure) when `mapping` is one,
// false for any other handle.
bool MapViewOfMemoryFileMapping(HANDLE mapping,
                                DWORD desired_access,
                                DWORD offset_high,
                                DWORD offset_low,
                                size_t bytes,
                                void** view);

// UnmapViewOfFile's work: true when `base_address` is a view made by
// MapViewOfMemoryFileMapping, which is then gone.
bool UnmapViewOfMemoryFileMapping(const void* base_address);

}  // namespace internal

}  // namespace winsys

#endif  // WINSYS_FILES_FILE_MAPPING_H_
