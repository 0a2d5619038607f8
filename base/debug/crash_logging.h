// Crash keys: named values meant to be attached to a crash report.
//
// Callers allocate each key once (a function-local static) with a fixed name
// and largest value length, then set and clear its value. No crash-report
// client is registered in this system, so every key is null and setting or
// clearing one does nothing; the calls cost one pointer test.

#ifndef BASE_DEBUG_CRASH_LOGGING_H_
#define BASE_DEBUG_CRASH_LOGGING_H_

#include <stddef.h>

#include <string_view>

namespace base::debug {

// Opaque handle of one key; null when no implementation exists.
struct CrashKeyString;

// What a crash-report client would provide.
class CrashKeyImplementation {
 public:
  virtual ~CrashKeyImplementation() = default;
  virtual CrashKeyString* Allocate(const char* name, size_t max_length) = 0;
  virtual void Set(CrashKeyString* key, std::string_view value) = 0;
  virtual void Clear(CrashKeyString* key) = 0;
};

// The key named `name` holding at most `max_length` bytes, or null when no
// implementation is registered.
CrashKeyString* AllocateCrashKey(const char* name, size_t max_length);

// Sets or clears the value; nothing for a null key.
void SetCrashKeyValue(CrashKeyString* key, std::string_view value);
void ClearCrashKey(CrashKeyString* key);

// Sets a key's value for the lifetime of this object.
class ScopedCrashKey {
 public:
  ScopedCrashKey(CrashKeyString* key, std::string_view value);
  ScopedCrashKey(const ScopedCrashKey&) = delete;
  ScopedCrashKey& operator=(const ScopedCrashKey&) = delete;
  ~ScopedCrashKey();

 private:
  CrashKeyString* const key_;
};

// Installs `implementation` (null removes it). Tests only: production has
// no crash-report client. Keys allocated before keep what they were given.
void SetCrashKeyImplementationForTesting(CrashKeyImplementation* implementation);

}  // namespace base::debug

#endif  // BASE_DEBUG_CRASH_LOGGING_H_
