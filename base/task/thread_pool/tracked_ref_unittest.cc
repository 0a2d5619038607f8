#include "base/task/thread_pool/tracked_ref.h"

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "base/task/blocked_thread_probe.h"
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
  test::BlockedThreadProbe destruction_probe;
  std::thread holder([ref = owner->GetTrackedRef(), &destruction_probe]() mutable {
    // Let go only once the destruction sleeps waiting for this reference.
    EXPECT_TRUE(destruction_probe.WaitUntilBlocked())
        << "the owner went while a reference was held";
    EXPECT_EQ(7, ref->value) << "the owner is intact while references live";
    TrackedRef<Owner> dropped(std::move(ref));
  });
  destruction_probe.Run([&] { owner.reset(); });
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
