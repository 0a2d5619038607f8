// Reads arbitrary bytes as a preferences file ("prefs.json") through
// JsonPrefStore::ReadPrefs, as the updater does at start. Nothing may crash;
// a file that loads is written back through CommitPendingWrite, and what the
// store writes must load again with the same values.

#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/functional/bind.h"
#include "base/logging/logging.h"
#include "base/memory/scoped_refptr.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/values/values.h"
#include "components/prefs/json_pref_store.h"
#include "testing/private_folder.h"

namespace {

// The process's setting, made once: a private folder, and the thread pool
// with two sequences, one that uses the store (the writer's timer needs a
// current sequence) and the store's file task runner.
struct Environment {
  Environment() {
    path = base::FilePath::FromUTF8Unsafe(
        (winsys::test::PrivateFolder("kv-prefs-fuzz") / "prefs.json").string());
    base::SetMinimumLogSeverity(base::LOGGING_FATAL);
    base::ThreadPoolInstance::Create("fuzz");
    base::ThreadPoolInstance::Get()->Start(base::ThreadPoolInstance::InitParams(4));
    store_runner = base::ThreadPool::CreateSequencedTaskRunner(
        {base::MayBlock(), base::WithBaseSyncPrimitives()});
    file_runner = prefs::JsonPrefStore::CreateFileTaskRunner();
  }

  base::FilePath path;
  base::scoped_refptr<base::SequencedTaskRunner> store_runner;
  base::scoped_refptr<base::SequencedTaskRunner> file_runner;
};

Environment& GetEnvironment() {
  static Environment* const environment = new Environment();
  return *environment;
}

// Runs on the store's sequence.
void ReadAndWriteBack(Environment* environment) {
  auto store = base::MakeRefCounted<prefs::JsonPrefStore>(environment->path, nullptr,
                                                          environment->file_runner);
  if (store->ReadPrefs() != prefs::StoreReadError::kNone)
    return;

  // Written back as it was loaded.
  store->ReportValueChanged("", prefs::kDefaultWriteFlags);
  base::WaitableEvent written;
  store->CommitPendingWrite(base::OneShotClosure(), base::BindOneShot(&base::WaitableEvent::Signal,
                                                                      base::Unretained(&written)));
  written.Wait();

  auto reread = base::MakeRefCounted<prefs::JsonPrefStore>(environment->path, nullptr,
                                                           environment->file_runner);
  if (reread->ReadPrefs() != prefs::StoreReadError::kNone)
    __builtin_trap();
  if (base::Value(reread->GetAllValues()) != base::Value(store->GetAllValues()))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Environment& environment = GetEnvironment();
  std::error_code error;
  std::filesystem::remove(winsys::test::PrivateFolder("kv-prefs-fuzz") / "prefs.bad", error);
  if (!base::WriteFile(environment.path,
                       std::string_view(reinterpret_cast<const char*>(data), size))) {
    __builtin_trap();
  }
  base::WaitableEvent done;
  environment.store_runner->PostTask(FROM_HERE,
                                     base::BindOneShot(
                                         [](Environment* environment, base::WaitableEvent* done) {
                                           ReadAndWriteBack(environment);
                                           done->Signal();
                                         },
                                         &environment, &done));
  done.Wait();
  return 0;
}
