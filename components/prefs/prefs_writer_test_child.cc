// Test child of the crash-safety test: writes preferences through a
// PrefService without pause until it is killed.
//
//   components_prefs_writer_test_child <folder> <blob size>
//
// Each round stores a new round number in "round" and "check.round" and a
// text of <blob size> bytes made from it in "blob", then commits and waits
// until the file task runner has written them. After its first commit it
// writes the round to "<folder>/committed". It goes on from the round the
// file holds when it starts.

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>

#include "base/files/file_path.h"
#include "base/functional/bind.h"
#include "base/memory/scoped_refptr.h"
#include "base/synchronization/waitable_event.h"
#include "components/prefs/json_pref_store.h"
#include "components/prefs/pref_registry_simple.h"
#include "components/prefs/pref_service.h"
#include "components/prefs/pref_service_factory.h"
#include "components/prefs/prefs_test_support.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <folder> <blob size>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const size_t blob_size = strtoul(argv[2], nullptr, 10);

  prefs::test::PrefsTaskEnvironment environment;
  auto registry = base::MakeRefCounted<prefs::PrefRegistrySimple>();
  registry->RegisterIntegerPref("round", 0);
  registry->RegisterIntegerPref("check.round", 0);
  registry->RegisterStringPref("blob", "");
  prefs::PrefServiceFactory factory;
  factory.set_user_prefs(base::MakeRefCounted<prefs::JsonPrefStore>(
      base::FilePath::FromUTF8Unsafe(folder + "/prefs.json"), nullptr,
      prefs::JsonPrefStore::CreateFileTaskRunner()));
  std::unique_ptr<prefs::PrefService> service = factory.Create(registry);
  const prefs::PrefInitStatus status = service->GetInitializationStatus();
  if (status != prefs::PrefInitStatus::kSuccess && status != prefs::PrefInitStatus::kCreatedNew) {
    fprintf(stderr, "preferences not loaded: %d\n", static_cast<int>(status));
    return 3;
  }

  int round = service->GetInteger("round");
  bool reported = false;
  for (;;) {
    ++round;
    service->SetInteger("round", round);
    service->SetString("blob", prefs::test::WriterChildBlob(round, blob_size));
    service->SetInteger("check.round", round);
    base::WaitableEvent written;
    service->CommitPendingWrite(
        base::OneShotClosure(),
        base::BindOneShot(&base::WaitableEvent::Signal, base::Unretained(&written)));
    written.Wait();
    if (!reported) {
      std::ofstream(folder + "/committed") << round << "\n";
      reported = true;
    }
  }
}
