#include "base/task/thread_pool/tracked_ref.h"

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base::internal {
namespace {

class Owner {
 public:
  TrackedRef<Owner> GetTrackedRef() { return factory_.GetTrackedRef(); }
  bool HasLiveTrackedRefs() const { return factory_.HasLiveTrackedRefsForTesting(); }
  int value = 7;

 private:
  TrackedRefFactory<Owner> factory_{this};
};

TEST(TrackedRef, OwnerWithoutReferencesGoesAtOnce) {
  auto owner = std::make_unique<Owner>();
  { TrackedRef<Owner> ref = owner->GetTrackedRef(); }
  EXPECT_FALSE(owner->HasLiveTrackedRefs());
  owner.reset();  // Would hang if the released reference were still counted.
}

TEST(TrackedRef, CopiesCountMovesDoNot) {
  auto owner = std::make_unique<Owner>();
  std::optional<TrackedRef<Owner>> original(owner->GetTrackedRef());
  EXPECT_EQ(7, (*original)->value);
  std::optional<TrackedRef<Owner>> copy(*original);
  original.reset();
  EXPECT_TRUE(owner->HasLiveTrackedRefs()) << "the copy still counts";
  TrackedRef<Owner> moved(std::move(*copy));
  EXPECT_FALSE(static_cast<bool>(*copy));
  copy.reset();  // The moved-from one releases nothing.
  EXPECT_TRUE(owner->HasLiveTrackedRefs());
  EXPECT_EQ(owner.get(), moved.get());
}

// The owner's destruction returns only after another thread let go.
TEST(TrackedRef, DestructionWaitsForReferencesHeldElsewhere) {
  auto owner = std::make_unique<Owner>();
  std::atomic<bool> released{false};
  WaitableEvent destruction_started;
  std::thread holder([ref = owner->GetTrackedRef(), &released, &destruction_started]() mutable {
    destruction_started.Wait();
    PlatformThread::Sleep(TimeDelta::Milliseconds(50));
    EXPECT_EQ(7, ref->value) << "the owner is intact while references live";
    released = true;
    TrackedRef<Owner> dropped(std::move(ref));
  });
  destruction_started.Signal();
  owner.reset();
  EXPECT_TRUE(released.load());
  holder.join();
}

// Many threads copy and release references while the owner is destroyed.
TEST(TrackedRef, ManyHoldersOnManyThreads) {
  auto owner = std::make_unique<Owner>();
  std::atomic<int> released{0};
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([ref = owner->GetTrackedRef(), &released]() mutable {
      for (int j = 0; j < 100; ++j) {
        TrackedRef<Owner> copy(ref);
        EXPECT_EQ(7, copy->value);
      }
      ++released;
      TrackedRef<Owner> dropped(std::move(ref));
    });
  }
  owner.reset();
  EXPECT_EQ(kThreads, released.load());
  for (std::thread& thread : threads)
    thread.join();
}

}  // namespace
}  // namespace base::internal
