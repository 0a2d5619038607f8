// Mutexes, and events that other processes find by name.
//
// A named object ("Global\name", "Local\name", or a bare name, which is
// local) is shared by every process of the machine that creates or opens the
// same full name, of any user: its state lives in a file below the machine
// root (winsys/base/system_root.h), mapped into each process that holds a
// handle. The object exists while any process holds a handle to it; a
// process that ends drops its handles, as on the platform. There is one
// session, so "Global\" and "Local\" are two namespaces of the same machine.
// Names are case-sensitive and at most MAX_PATH (260) characters.
//
// Each object keeps its security descriptor: the one of the creator's
// SECURITY_ATTRIBUTES, or a default one (owner the creator's user, DACL
// allowing everything to that user and to LocalSystem). Opening an object,
// or creating one that exists, checks the caller's token (the thread's
// impersonation token, else the process's) against it: ERROR_ACCESS_DENIED
// when the access asked for is not granted. The owner is checked at
// creation: it must be the creator's user or one of its groups
// (ERROR_INVALID_OWNER otherwise), so a foreign owner cannot be forged.
//
// Mutexes are owned by a thread and recursive for it; a mutex whose owning
// thread ends (or whose process dies) without releasing it is abandoned: the
// next wait takes it at once and returns WAIT_ABANDONED_0 (+ index).
// Unnamed mutexes (a null name) live in this process only. Every handle here
// is a waitable handle of winsys/sync/sync.h; a wait on a named object sees
// changes made by other processes within a few milliseconds.

#ifndef WINSYS_SYNC_NAMED_OBJECTS_H_
#define WINSYS_SYNC_NAMED_OBJECTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "winsys/base/win_types.h"
#include "winsys/handles/handles.h"
#include "winsys/security/security_descriptor.h"
#include "winsys/sync/sync.h"

namespace winsys {

// The attributes of a created object: `lpSecurityDescriptor` is a
// self-relative descriptor or null (default security). `nLength` is not
// checked.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

inline constexpr DWORD ERROR_NOT_OWNER = 288;

// Rights of mutexes and events (SYNCHRONIZE, which a wait needs, is in
// winsys/process/process.h).
inline constexpr DWORD MUTANT_QUERY_STATE = 0x0001;
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
inline constexpr DWORD EVENT_QUERY_STATE = 0x0001;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

// How generic rights map for mutexes and events.
inline constexpr GENERIC_MAPPING kMutexGenericMapping = {0x00020001, 0x00020000, 0x00120000,
                                                         MUTEX_ALL_ACCESS};
inline constexpr GENERIC_MAPPING kEventGenericMapping = {0x00020001, 0x00020002, 0x00120000,
                                                         EVENT_ALL_ACCESS};

// Creates the mutex `name` (null: an unnamed one of this process), owned by
// the calling thread when `initial_owner` is nonzero, or opens it with
// MUTEX_ALL_ACCESS when it exists: then the last error is
// ERROR_ALREADY_EXISTS (183) and `initial_owner` is ignored; on a new object
// it is 0. Errors (null returned): ERROR_INVALID_HANDLE when the name belongs
// to an object of another kind, ERROR_ACCESS_DENIED, ERROR_INVALID_OWNER,
// ERROR_INVALID_SECURITY_DESCR, ERROR_PATH_NOT_FOUND (a '\' after the
// namespace), ERROR_INVALID_NAME (nothing after it),
// ERROR_FILENAME_EXCED_RANGE (too long), ERROR_FILE_INVALID (an object
// file that is not one of ours). Handles of named objects are never
// inherited (`bInheritHandle` is ignored): a child opens the object by name.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initial_owner, const char16_t* name);

// Opens the existing mutex `name` for `desired_access` (generic rights
// mapped). ERROR_FILE_NOT_FOUND when no such object exists,
// ERROR_INVALID_HANDLE for an object of another kind, ERROR_ACCESS_DENIED.
HANDLE OpenMutexW(DWORD desired_access, BOOL inherit_handle, const char16_t* name);

// Gives up one level of the calling thread's ownership; the mutex is free
// when every level is given up. ERROR_NOT_OWNER when the thread does not own
// it, ERROR_ACCESS_DENIED without MUTEX_MODIFY_STATE, ERROR_INVALID_HANDLE
// for a handle that is not a mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Opens the existing event `name`, as OpenMutexW. SetEvent and ResetEvent
// need EVENT_MODIFY_STATE. Named events are created with CreateEventW
// (winsys/sync/sync.h), which reports ERROR_ALREADY_EXISTS as CreateMutexW.
HANDLE OpenEventW(DWORD desired_access, BOOL inherit_handle, const char16_t* name);

// Reads the parts of the descriptor of the object behind `handle` (a named
// or unnamed mutex or event) that `requested` selects, as a self-relative
// descriptor into `descriptor` (`length` bytes); `*length_needed` receives
// the size needed. ERROR_INSUFFICIENT_BUFFER when it does not fit. Needs
// READ_CONTROL on the handle (ERROR_ACCESS_DENIED).
BOOL GetKernelObjectSecurity(HANDLE handle,
                             SECURITY_INFORMATION requested,
                             PSECURITY_DESCRIPTOR descriptor,
                             DWORD length,
                             DWORD* length_needed);

// The default DACL of the stand-in's tokens, as a raw ACL: allow GENERIC_ALL
// to the token's user and to LocalSystem. Objects created without a
// descriptor get it; GetCurrentUserDefaultSecurityDescriptor-style callers
// read it for `token` (which needs TOKEN_QUERY). False with the last error
// set when the token cannot be read.
BOOL GetTokenDefaultDacl(HANDLE token, std::vector<uint8_t>* dacl);

namespace internal {

// CreateEventW's work for a non-null name.
HANDLE CreateNamedEvent(SECURITY_ATTRIBUTES* attributes,
                        BOOL manual_reset,
                        BOOL initial_state,
                        const char16_t* name);

// SetEvent and ResetEvent for a named event: true and `*result` set when
// `handle` is one, false for any other handle.
bool SetNamedEventState(HANDLE handle, bool signaled, BOOL* result);

// The folder that holds the named objects' files.
std::string NamedObjectFolder();

// For the other kinds of named objects (file mappings), which share the
// names, files and security of mutexes and events.

// The file of the object `name`; false with the last error set for a name
// no object can have (the errors of CreateMutexW).
bool NamedObjectPath(const char16_t* name, std::string* path);

// Takes the lock that serialises creating, opening and removing the objects
// of the folder of `object_path` among all processes: the descriptor to
// close to give it up, or -1 with the last error set.
int LockNamedObjectFolder(const std::string& object_path);

// The descriptor a new object of the calling thread's user keeps (see
// CreateMutexW), generic rights mapped with `mapping`. False with the last
// error set (ERROR_INVALID_OWNER, ERROR_INVALID_SECURITY_DESCR, or a token
// that cannot be read).
bool DescriptorForNewNamedObject(const SECURITY_ATTRIBUTES* attributes,
                                 const GENERIC_MAPPING& mapping,
                                 std::vector<uint8_t>* descriptor);

// Checks the calling thread's token against the object descriptor
// `descriptor` for `desired` (generic rights mapped with `mapping`): the
// access granted, or 0 with ERROR_ACCESS_DENIED.
DWORD CheckNamedObjectAccess(const std::vector<uint8_t>& descriptor,
                             DWORD desired,
                             const GENERIC_MAPPING& mapping);

}  // namespace internal

}  // namespace winsys

#endif  // WINSYS_SYNC_NAMED_OBJECTS_H_
