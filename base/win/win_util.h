// Whether the machine is managed by an organisation, whether the process may
// use the window system, and how it declares its display-scaling awareness.
// Every answer is computed on first use and kept for the life of the process.

#ifndef BASE_WIN_WIN_UTIL_H_
#define BASE_WIN_WIN_UTIL_H_

namespace base::win {

// A member of a domain.
bool IsEnrolledToDomain();
// Enrolled with a device-management service; a home edition never is.
bool IsDeviceRegisteredWithManagement();
// Joined to the cloud directory.
bool IsJoinedToAzureAd();

bool IsDomainOrMdmEnrolled();
bool IsDomainOrAzureAdJoined();
// Either of the two above.
bool IsManagedDevice();

// False in a process whose policy disallows calls into the window system.
bool IsWin32kAvailable();

// Declares the process aware of display scaling, per monitor where the
// system can, before any window is shown. Does nothing without the window
// system.
void EnableHighDpiAwareness();

// Forgets every remembered answer and looked-up function (tests).
void ResetWinUtilForTesting();

}  // namespace base::win

#endif  // BASE_WIN_WIN_UTIL_H_
