// Stands in for the system libraries that the management and scaling checks
// load: copied into a test's system folder under their names. What each
// export answers comes from the environment at the time of the call; the
// scaling calls are logged for the test to read.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A plain buffer: library-unique symbols (as std::to_string brings) would
// keep the module from ever unloading, and the tests check unloading.
char g_call_log[256];

void AppendCall(const char* name, long argument) {
  const size_t used = std::strlen(g_call_log);
  std::snprintf(g_call_log + used, sizeof(g_call_log) - used, "%s:%ld;", name, argument);
}

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtol(text, nullptr, 0) : fallback;
}

int g_join_information;

}  // namespace

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

// KV_TEST_MDM_FLAG: the flag written back; KV_TEST_MDM_RESULT: the result.
KV_EXPORT int32_t IsDeviceRegisteredWithManagement(int* registered, uint32_t, char16_t*) {
  *registered = static_cast<int>(EnvNumber("KV_TEST_MDM_FLAG", 0));
  return static_cast<int32_t>(EnvNumber("KV_TEST_MDM_RESULT", 0));
}

// KV_TEST_AAD_INFO: whether information comes back; KV_TEST_AAD_RESULT: the
// result.
KV_EXPORT int32_t NetGetAadJoinInformation(const char16_t*, void** join_info) {
  *join_info = EnvNumber("KV_TEST_AAD_INFO", 0) ? &g_join_information : nullptr;
  return static_cast<int32_t>(EnvNumber("KV_TEST_AAD_RESULT", 0));
}

KV_EXPORT void NetFreeAadJoinInformation(void* join_info) {
  if (join_info != &g_join_information)
    std::abort();
}

// KV_TEST_DPI_CONTEXT_ANSWER / KV_TEST_DPI_INTERNAL_RESULT: the answers.
KV_EXPORT int SetProcessDpiAwarenessContext(void* context) {
  AppendCall("context", static_cast<long>(reinterpret_cast<intptr_t>(context)));
  return static_cast<int>(EnvNumber("KV_TEST_DPI_CONTEXT_ANSWER", 1));
}

KV_EXPORT int32_t SetProcessDpiAwarenessInternal(int awareness) {
  AppendCall("internal", awareness);
  return static_cast<int32_t>(EnvNumber("KV_TEST_DPI_INTERNAL_RESULT", 0));
}

KV_EXPORT const char* KvTestCallLog() {
  return g_call_log;
}
