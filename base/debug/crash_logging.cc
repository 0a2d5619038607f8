/*
 * Forwards each crash-key call to the one implementation held in a file-level pointer. Every call
 * returns early, giving null or doing nothing, while that pointer is null, or for set and clear
 * while the key is null.
 */
#include "base/debug/crash_logging.h"

namespace base::debug {

namespace {

CrashKeyImplementation* g_crash_key_impl = nullptr;

}  // namespace

CrashKeyString* AllocateCrashKey(const char* name, size_t max_length) {
  if (!g_crash_key_impl)
    return nullptr;
  return g_crash_key_impl->Allocate(name, max_length);
}

void SetCrashKeyValue(CrashKeyString* key, std::string_view value) {
  if (!g_crash_key_impl || !key)
    return;
  g_crash_key_impl->Set(key, value);
}

void ClearCrashKey(CrashKeyString* key) {
  if (!g_crash_key_impl || !key)
    return;
  g_crash_key_impl->Clear(key);
}

ScopedCrashKey::ScopedCrashKey(CrashKeyString* key, std::string_view value) : key_(key) {
  SetCrashKeyValue(key_, value);
}

ScopedCrashKey::~ScopedCrashKey() {
  // Clearing goes through the same null tests as setting, so a scoped null key stays inert at both
  // ends.
  ClearCrashKey(key_);
}

void SetCrashKeyImplementationForTesting(CrashKeyImplementation* implementation) {
  g_crash_key_impl = implementation;
}

}  // namespace base::debug
