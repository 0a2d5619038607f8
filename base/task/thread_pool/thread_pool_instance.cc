/*
 * Keeps the process's current pool in one global pointer, derives thread limits from the core
 * count, and tears the current pool down in the order shutdown, join, destroy.
 */
#include "base/task/thread_pool/thread_pool_instance.h"

#include <algorithm>
#include <utility>

#include "base/system/sys_info.h"
#include "base/task/thread_pool/thread_pool_impl.h"

namespace base {

namespace {

ThreadPoolInstance* g_thread_pool = nullptr;

}  // namespace

ThreadPoolInstance::InitParams::InitParams(size_t max_num_foreground_threads)
    : max_num_foreground_threads(max_num_foreground_threads) {
  const size_t efficient = SysInfo::NumberOfCoresForUtility();
  const size_t utility = efficient != 0 ? std::min(efficient, max_num_foreground_threads)
                                        : max_num_foreground_threads / 2;
  max_num_utility_threads = std::max<size_t>(2, utility);
}

// static
ThreadPoolInstance::InitParams ThreadPoolInstance::SetupProgramInitParams(int num_processors) {
  // Any count below 5 gives 3, including zero or negative counts. 8 processors give 7.
  const size_t foreground = num_processors < 5 ? 3 : static_cast<size_t>(num_processors - 1);
  InitParams params(foreground);
  params.common_thread_pool_environment = InitParams::CommonThreadPoolEnvironment::COM_MTA;
  return params;
}

ThreadPoolInstance::~ThreadPoolInstance() = default;

// static
void ThreadPoolInstance::Create(std::string_view name) {
  Set(std::make_unique<internal::ThreadPoolImpl>(name));
}

// static
ThreadPoolInstance* ThreadPoolInstance::Get() {
  return g_thread_pool;
}

// static
void ThreadPoolInstance::ShutDownJoinAndClear() {
  ThreadPoolInstance* pool = Get();
  if (!pool)
    return;
  pool->Shutdown();
  // Join comes after Shutdown and before Set(nullptr), so no pool thread still uses the pool while
  // it is destroyed.
  pool->Join();
  Set(nullptr);
}

// static
void ThreadPoolInstance::Set(std::unique_ptr<ThreadPoolInstance> instance) {
  // The old pool stays current while it is destroyed: posts made by its
  // dying tasks reach it and are refused.
  delete g_thread_pool;
  // The global takes ownership. The pool is deleted only by the next Set call.
  g_thread_pool = instance.release();
}

}  // namespace base
