// NamedLock: a lock that processes (and threads) share by name, held by an
// owning object and given up when that object is destroyed. The setup program
// takes its install lock with it, so that only one setup program of a user
// runs at a time.
//
// The lock is a named mutex whose full name and security come from
// GetNamedObjectAttributes (updater/util/win_util.h): a user-scope lock is
// private to the user (its name ends with the user's SID, so users never
// exclude each other), a system-scope lock is shared by the machine. A holder
// that dies leaves the mutex abandoned, and the next taker gets it at once.
//
// A lock name that already exists but is owned by an account that may not
// own the caller's lock (another user squatting on it) is never waited on:
// CreateNamedLock fails at once and says so.

#ifndef UPDATER_UTIL_LOCK_H_
#define UPDATER_UTIL_LOCK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/time/time.h"
#include "base/win/scoped_handle.h"

namespace updater {

// Defined with the scope rules (updater/util/util.h): 1 user, 2 system.
enum class UpdaterScope : int32_t;

// Why CreateNamedLock returned none.
enum class NamedLockFailure {
  kNone = 0,
  // Another holder kept the lock for the whole timeout.
  kTimedOut,
  // The mutex could not be created or opened, or the wait failed.
  kCreateFailed,
  // The lock's name exists with an owner that is not the caller's user
  // (user scope) or LocalSystem / Administrators (system scope), or its
  // security denies the caller: someone else holds the name.
  kForeignOwner,
};

class NamedLock {
 public:
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  // Releases the lock (Release).
  ~NamedLock();

  // Gives the mutex up and closes its handle; later calls do nothing. Must
  // run on the thread that took the lock.
  void Release();

 private:
  friend std::unique_ptr<NamedLock> CreateNamedLock(const std::string& name,
                                                    UpdaterScope scope,
                                                    base::TimeDelta timeout,
                                                    NamedLockFailure* failure);
  NamedLock();

  base::win::ScopedHandle handle_;
  // Whether the mutex is owned (and so must be released).
  bool owned_ = false;
};

// Takes the lock `name` (ASCII) of `scope`, waiting at most `timeout`
// (whole milliseconds, rounded toward zero; TimeDelta::Max() waits without
// limit, zero or less only tests). A lock abandoned by a holder that died
// counts as taken. Returns none when the lock was not taken; `failure`, when
// not null, then says why (kNone on success).
std::unique_ptr<NamedLock> CreateNamedLock(const std::string& name,
                                           UpdaterScope scope,
                                           base::TimeDelta timeout,
                                           NamedLockFailure* failure = nullptr);

}  // namespace updater

#endif  // UPDATER_UTIL_LOCK_H_
