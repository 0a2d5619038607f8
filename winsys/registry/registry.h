// The registry: a tree of keys holding typed values, under the predefined
// roots HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS and
// HKEY_CLASSES_ROOT, with the calls, flags and error numbers of the platform
// the system was written for.
//
// Storage. Every hive is one SQLite database below the system root
// (winsys/base/system_root.h): the machine hive in
// <machine root>/registry/machine.db, each user's hive in
// <user root>/registry/user.db. Every call is one transaction, and writers
// take the database's write lock up front with a busy timeout, so several
// processes of ours may read and write one hive at the same time without
// losing anything. Each process keeps one connection per hive file.
//
// Namespace. HKEY_USERS holds one key per user hive, named by the user's SID
// text "S-1-22-1-<uid>" (the current user's always; in a private system root
// also every other user's hive there); HKEY_CURRENT_USER is the current
// user's key there. Keys cannot be made directly below HKEY_USERS
// (ERROR_ACCESS_DENIED). HKEY_CLASSES_ROOT is the key
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes (the per-user classes are not merged
// in). A new machine hive has
// the keys SOFTWARE, SOFTWARE\Classes, SOFTWARE\WOW6432Node (with a link
// "Classes" to SOFTWARE\Classes) and SYSTEM; a new user hive has Software and
// Software\Classes.
//
// Names. Key and value names are case-insensitive and case-preserving: two
// names are equal when each UTF-16 unit, upper-cased by its simple Unicode
// mapping, is equal (so "É" matches "é" and "Σ" matches "σ", as on the
// platform; "ß" matches only itself). A key name component holds at most 255
// units, a value name at most 16,383; longer names, empty components
// ("a\\b"), a leading "\" and paths deeper than 512 keys give
// ERROR_INVALID_PARAMETER. One trailing "\" is ignored. Subkeys are
// enumerated in the order of their upper-cased names, values in the order
// they were first written.
//
// Views. As on a 64-bit system: with KEY_WOW64_32KEY, the machine's SOFTWARE
// key and every path below it go to SOFTWARE\WOW6432Node instead, except
// SOFTWARE\Classes, which both views share. Paths that already name
// WOW6432Node are left alone, and the current user's keys are shared.
// KEY_WOW64_64KEY and neither bit give the native view; both bits together
// give ERROR_INVALID_PARAMETER.
//
// Links. A key created with REG_OPTION_CREATE_LINK is a link once its value
// "SymbolicLinkValue" holds, as REG_LINK, the full path of its target
// ("\REGISTRY\MACHINE\..." or "\REGISTRY\USER\<SID>\...", UTF-16 without
// NUL). Opening or creating a path through a link goes on at the target; the
// last component of an open with REG_OPTION_OPEN_LINK (or of a create with
// REG_OPTION_CREATE_LINK) names the link key itself. More than 32 links in
// one path give ERROR_CANT_RESOLVE_FILENAME; a link without a valid target
// gives ERROR_FILE_NOT_FOUND.
//
// Handles. Keys are kernel-object handles (winsys/handles). The access asked
// for (generic rights mapped to key rights, MAXIMUM_ALLOWED to
// KEY_ALL_ACCESS) is checked, when an existing key is opened, against the
// DACL stored with the key for the caller's token (ERROR_ACCESS_DENIED when
// refused; a key without a stored DACL allows everything, and a key just
// created belongs to its maker). Each call checks the handle's access: query,
// enumeration of values and key information need KEY_QUERY_VALUE, setting and
// deleting values KEY_SET_VALUE, enumeration of subkeys
// KEY_ENUMERATE_SUB_KEYS, NtDeleteKey DELETE, RegGetKeySecurity READ_CONTROL
// (0x20000), RegSetKeySecurity WRITE_DAC (0x40000) for a DACL and WRITE_OWNER
// (0x80000) for owner and group; otherwise ERROR_ACCESS_DENIED. Opening
// and creating keys below a handle need no access on it. The predefined
// roots have every access. A key deleted while a handle to it is
// open gives ERROR_KEY_DELETED to every call on that handle.
//
// Failures of the storage: ERROR_ACCESS_DENIED when the hive file cannot be
// opened or written for lack of permission, ERROR_DISK_FULL, ERROR_BADDB for
// a file that cannot be loaded as a hive (not a hive, cut short, damaged at
// its start), ERROR_REGISTRY_CORRUPT when a loaded hive is found damaged as
// it is read or written, ERROR_REGISTRY_IO_FAILED for other I/O errors and a
// write lock not had within 10 seconds. A damaged hive is never read as
// empty, and its file is never written or replaced; it is opened again on
// the next call, so a restored file is read. A failed write changes nothing.
//
// Not here: volatile keys (REG_OPTION_VOLATILE is accepted; there is no
// restart to forget them), change notification, loading and saving hives,
// access checks against stored security descriptors, security attributes
// at creation.

#ifndef WINSYS_REGISTRY_REGISTRY_H_
#define WINSYS_REGISTRY_REGISTRY_H_

#include <cstdint>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"
#include "winsys/files/files.h"
#include "winsys/handles/handles.h"
#include "winsys/security/security_descriptor.h"

namespace winsys {

using LONG = int32_t;
using REGSAM = DWORD;
using NTSTATUS = int32_t;

struct HKEY__;
using HKEY = HKEY__*;

// The predefined roots; never closed (RegCloseKey on them succeeds).
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003));

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Key access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x1;
inline constexpr REGSAM KEY_SET_VALUE = 0x2;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x4;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x8;
inline constexpr REGSAM KEY_NOTIFY = 0x10;
inline constexpr REGSAM KEY_CREATE_LINK = 0x20;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x200;
inline constexpr REGSAM KEY_WOW64_RES = 0x300;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options of RegCreateKeyExW and RegOpenKeyExW.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x1;
inline constexpr DWORD REG_OPTION_CREATE_LINK = 0x2;
inline constexpr DWORD REG_OPTION_BACKUP_RESTORE = 0x4;
inline constexpr DWORD REG_OPTION_OPEN_LINK = 0x8;

// Dispositions of RegCreateKeyExW.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Error numbers of the registry.
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
inline constexpr DWORD ERROR_BADDB = 1009;
inline constexpr DWORD ERROR_CANTREAD = 1012;
inline constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

// Native status values of NtDeleteKey.
inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_DISK_FULL = static_cast<NTSTATUS>(0xC000007F);
inline constexpr NTSTATUS STATUS_CANNOT_DELETE = static_cast<NTSTATUS>(0xC0000121);
inline constexpr NTSTATUS STATUS_REGISTRY_CORRUPT = static_cast<NTSTATUS>(0xC000014C);
inline constexpr NTSTATUS STATUS_REGISTRY_IO_FAILED = static_cast<NTSTATUS>(0xC000014D);
inline constexpr NTSTATUS STATUS_KEY_DELETED = static_cast<NTSTATUS>(0xC000017C);

// Opens the key `sub_key` below `key` (a root or an open key), creating it
// and any missing key on the way. Null or empty `sub_key` opens `key` again.
// `class_name` (may be null) is kept with a new key. `options`:
// REG_OPTION_CREATE_LINK makes a new last key a link key, which is opened
// itself (not followed) when it exists; REG_OPTION_BACKUP_RESTORE is not
// supported (ERROR_INVALID_PARAMETER). `security_attributes` must be null.
// `*disposition` (when given) says whether the key was made or existed.
// Errors: ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (names, options,
// view bits, reserved not 0, null `result`), ERROR_ACCESS_DENIED (below
// HKEY_USERS itself), ERROR_KEY_DELETED, storage errors.
LONG RegCreateKeyExW(HKEY key,
                     const char16_t* sub_key,
                     DWORD reserved,
                     const char16_t* class_name,
                     DWORD options,
                     REGSAM desired_access,
                     const SECURITY_ATTRIBUTES* security_attributes,
                     HKEY* result,
                     DWORD* disposition);

// Opens the existing key `sub_key` below `key`; null or empty opens `key`
// again. `options` is 0 or REG_OPTION_OPEN_LINK (open a link key itself).
// ERROR_FILE_NOT_FOUND when a key on the way is missing.
LONG RegOpenKeyExW(HKEY key,
                   const char16_t* sub_key,
                   DWORD options,
                   REGSAM desired_access,
                   HKEY* result);

// Closes an open key; predefined roots are accepted and stay usable.
// ERROR_INVALID_HANDLE for anything else.
LONG RegCloseKey(HKEY key);

// The type and bytes of the value `value_name` (null or empty: the key's
// default value). With `data` null, `*data_size` (when given) receives the
// size. When `*data_size` is too small: ERROR_MORE_DATA with the size needed
// in `*data_size` and `*type` set; nothing is copied. Texts are returned as
// stored (no NUL is added). `reserved` must be null; `data` without
// `data_size` is ERROR_INVALID_PARAMETER.
LONG RegQueryValueExW(HKEY key,
                      const char16_t* value_name,
                      DWORD* reserved,
                      DWORD* type,
                      BYTE* data,
                      DWORD* data_size);

// Writes the value `value_name` (null or empty: the default value) with any
// type and exactly the `data_size` bytes given; an existing value keeps the
// case of its name and its place in the enumeration order.
LONG RegSetValueExW(HKEY key,
                    const char16_t* value_name,
                    DWORD reserved,
                    DWORD type,
                    const BYTE* data,
                    DWORD data_size);

// Removes a value; ERROR_FILE_NOT_FOUND when there is none.
LONG RegDeleteValueW(HKEY key, const char16_t* value_name);

// Deletes the key `sub_key` (empty: `key` itself), opened as by
// RegOpenKeyExW in the view of `view_access` (so a link is followed).
// ERROR_ACCESS_DENIED when it has subkeys or is the root of a hive.
LONG RegDeleteKeyExW(HKEY key, const char16_t* sub_key, REGSAM view_access, DWORD reserved);

// The value at `index` in enumeration order. `*value_name_size` is the
// capacity of `value_name` in units with its NUL; it receives the name's
// length without NUL. A name that does not fit gives ERROR_MORE_DATA and
// leaves `*value_name_size` as it was; data that does not fit gives
// ERROR_MORE_DATA with the name copied. In both cases `*data_size` receives
// the size needed. ERROR_NO_MORE_ITEMS past the last value.
LONG RegEnumValueW(HKEY key,
                   DWORD index,
                   char16_t* value_name,
                   DWORD* value_name_size,
                   DWORD* reserved,
                   DWORD* type,
                   BYTE* data,
                   DWORD* data_size);

// The subkey at `index` in enumeration order, with its class text and last
// write time when asked for. Capacities as for RegEnumValueW; a name or class
// that does not fit gives ERROR_MORE_DATA. ERROR_NO_MORE_ITEMS past the end.
LONG RegEnumKeyExW(HKEY key,
                   DWORD index,
                   char16_t* name,
                   DWORD* name_size,
                   DWORD* reserved,
                   char16_t* class_name,
                   DWORD* class_size,
                   FILETIME* last_write_time);

// Facts about a key; every output may be null. Lengths of names and classes
// are in units without NUL, the longest value in bytes.
LONG RegQueryInfoKeyW(HKEY key,
                      char16_t* class_name,
                      DWORD* class_size,
                      DWORD* reserved,
                      DWORD* sub_keys,
                      DWORD* max_sub_key_length,
                      DWORD* max_class_length,
                      DWORD* values,
                      DWORD* max_value_name_length,
                      DWORD* max_value_length,
                      DWORD* security_descriptor_size,
                      FILETIME* last_write_time);

// The key's security descriptor in self-relative form, holding the parts
// `information` names. A key whose descriptor was never set has an empty
// one (no owner, group or ACLs). ERROR_INSUFFICIENT_BUFFER with the size
// needed in `*descriptor_size` when it does not fit; ERROR_BADDB when the
// stored descriptor is damaged.
LONG RegGetKeySecurity(HKEY key,
                       SECURITY_INFORMATION information,
                       void* descriptor,
                       DWORD* descriptor_size);

// Replaces the parts `information` names of the key's descriptor with those
// of `descriptor` (self-relative form; the other parts stay). The
// PROTECTED_/UNPROTECTED_ DACL and SACL bits set or clear the protection.
// ERROR_INVALID_SECURITY_DESCR for a malformed descriptor.
LONG RegSetKeySecurity(HKEY key, SECURITY_INFORMATION information, const void* descriptor);

// Deletes the key `key` names itself (a link key is deleted, not followed);
// its values go with it. STATUS_CANNOT_DELETE when it has subkeys or is a
// hive's root, STATUS_ACCESS_DENIED without DELETE access.
NTSTATUS NtDeleteKey(HANDLE key);

// The error number of a native status; ERROR_MR_MID_NOT_FOUND (317) for one
// it does not know.
ULONG RtlNtStatusToDosError(NTSTATUS status);

// The address of an export of "ntdll.dll" ("NtDeleteKey",
// "RtlNtStatusToDosError"), or null for a name the module does not export.
void* GetNtdllProcAddress(const char* name);

// Makes GetNtdllProcAddress answer null for `name` (or answer again), so that
// a caller's fallback for a missing export can be tested.
void SetNtdllExportHiddenForTesting(const char* name, bool hidden);

}  // namespace winsys

#endif  // WINSYS_REGISTRY_REGISTRY_H_
