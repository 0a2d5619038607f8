/*
 * Tests reference counting through scoped_refptr: copies, moves, assignment, self-assignment,
 * deletion through a virtual destructor, counting from several threads, a custom destruction hook,
 * and the process stops at the count limits. Counted and SharedBase record their destruction in a
 * counter the test owns, so each test can see when the last release happens. RefCountTestPeer
 * writes counts directly, so the limit checks need no billions of references. One test also checks
 * that SetOnceFlag publishes a write made before Set.
 */
#include "base/memory/ref_counted.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "base/memory/set_once_flag.h"
#include "gtest/gtest.h"

namespace base {
namespace internal {

// Sets counts that would take billions of references to reach.
class RefCountTestPeer {
 public:
  static void SetCount(const RefCountedBase& object, uint32_t count) { object.ref_count_ = count; }
  static void SetCount(const AtomicRefCountedBase& object, int32_t count) {
    object.ref_count_.store(count);
  }
};

}  // namespace internal

namespace {

using internal::RefCountTestPeer;

// Records its destruction in a counter owned by the test.
class Counted : public RefCounted<Counted> {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}

 private:
  friend class RefCounted<Counted>;
  // Private, so only Release, through the friend declaration above, can delete a Counted, and no
  // Counted can be a local variable.
  ~Counted() { ++*destroyed_; }
  int* destroyed_;
};

class SharedBase : public AtomicRefCounted<SharedBase> {
 public:
  explicit SharedBase(std::atomic<int>* destroyed) : destroyed_(destroyed) {}

 protected:
  friend class AtomicRefCounted<SharedBase>;
  // Virtual so that DeleteInternal, which deletes through a SharedBase pointer, also runs
  // ~SharedDerived. The friend declaration lets the last Release reach this protected destructor.
  virtual ~SharedBase() { destroyed_->fetch_add(1); }

 private:
  std::atomic<int>* destroyed_;
};

class SharedDerived : public SharedBase {
 public:
  SharedDerived(std::atomic<int>* destroyed, bool* derived_destroyed)
      : SharedBase(destroyed), derived_destroyed_(derived_destroyed) {}

 private:
  ~SharedDerived() override { *derived_destroyed_ = true; }
  bool* derived_destroyed_;
};

TEST(ScopedRefptrTest, OwnsOneReferencePerHandle) {
  int destroyed = 0;
  Counted* raw = new Counted(&destroyed);
  {
    // Adopting raw takes the count from 0 to 1. The copy below raises it to 2, and the move keeps
    // it at 1.
    scoped_refptr<Counted> first(raw);
    EXPECT_TRUE(raw->HasOneRef());
    {
      scoped_refptr<Counted> copy = first;
      EXPECT_FALSE(raw->HasOneRef());
      EXPECT_EQ(copy, first);
    }
    EXPECT_TRUE(raw->HasOneRef());

    scoped_refptr<Counted> moved = std::move(first);
    EXPECT_EQ(nullptr, first);
    EXPECT_EQ(raw, moved.get());
    EXPECT_TRUE(raw->HasOneRef());
    EXPECT_EQ(0, destroyed);
  }
  // first was emptied by the move, so only moved's release brings the count to 0.
  EXPECT_EQ(1, destroyed);
}

TEST(ScopedRefptrTest, AssignmentReleasesTheOldObject) {
  int destroyed_a = 0;
  int destroyed_b = 0;
  scoped_refptr<Counted> a = MakeRefCounted<Counted>(&destroyed_a);
  scoped_refptr<Counted> b = MakeRefCounted<Counted>(&destroyed_b);

  a = b;  // Copy: a's object goes, b's is shared.
  EXPECT_EQ(1, destroyed_a);
  EXPECT_FALSE(b->HasOneRef());

  // a already holds b's object at count 2. Replace installs it and releases a's old reference to
  // that same object, which leaves 1.
  a = std::move(b);  // Move: b is emptied, the count does not change.
  EXPECT_EQ(nullptr, b);
  EXPECT_TRUE(a->HasOneRef());

  a.reset();
  EXPECT_EQ(nullptr, a);
  EXPECT_EQ(1, destroyed_b);
}

TEST(ScopedRefptrTest, SelfAssignmentKeepsTheObject) {
  int destroyed = 0;
  scoped_refptr<Counted> handle = MakeRefCounted<Counted>(&destroyed);
  scoped_refptr<Counted>& alias = handle;
  // Copy assignment adds the new reference before it releases the old one, so the count goes from
  // 1 to 2 and back to 1, never to 0.
  handle = alias;
  EXPECT_TRUE(handle->HasOneRef());
  // Moving from itself: exchange nulls ptr_ and hands the pointer to Replace, which stores it back
  // and finds no old pointer to release.
  handle = std::move(alias);
  ASSERT_NE(nullptr, handle);
  EXPECT_TRUE(handle->HasOneRef());
  EXPECT_EQ(0, destroyed);
}

TEST(ScopedRefptrTest, LastReleaseDeletesThroughTheVirtualDestructor) {
  std::atomic<int> destroyed{0};
  bool derived_destroyed = false;
  {
    // The converting move leaves the count at 1. The last release then deletes through SharedBase.
    scoped_refptr<SharedBase> base = MakeRefCounted<SharedDerived>(&destroyed, &derived_destroyed);
    EXPECT_TRUE(base->HasOneRef());
  }
  EXPECT_TRUE(derived_destroyed);
  EXPECT_EQ(1, destroyed.load());
}

TEST(AtomicRefCountedTest, ReferencesFromManyThreads) {
  std::atomic<int> destroyed{0};
  scoped_refptr<SharedBase> shared = MakeRefCounted<SharedBase>(&destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each captured copy adds one reference per thread. That copy is released when the thread's
    // callable is destroyed, before join returns.
    threads.emplace_back([shared] {
      for (int i = 0; i < 20000; ++i) {
        // Each iteration adds one reference and releases one, racing the other threads on the same
        // atomic count.
        scoped_refptr<SharedBase> copy = shared;
        scoped_refptr<SharedBase> moved = std::move(copy);
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Every copy was given back: only the test's own reference is left.
  EXPECT_TRUE(shared->HasOneRef());
  EXPECT_EQ(0, destroyed.load());
  shared.reset();
  EXPECT_EQ(1, destroyed.load());
}

// A class destroyed through its own hook rather than deleted.
class Hooked;
struct HookedTraits {
  static void Destruct(const Hooked* object);
  static inline const Hooked* handed_over = nullptr;
};
class Hooked : public AtomicRefCounted<Hooked, HookedTraits> {};
void HookedTraits::Destruct(const Hooked* object) {
  handed_over = object;
}

TEST(AtomicRefCountedTest, LastReleaseGoesToTheDestructionHook) {
  Hooked object;  // On the stack: the hook must not delete it.
  {
    scoped_refptr<Hooked> first(&object);
    scoped_refptr<Hooked> second = first;
    // second still holds a reference, so the count is 1 and the hook has not run yet.
    first.reset();
    EXPECT_EQ(nullptr, HookedTraits::handed_over);
  }
  EXPECT_EQ(&object, HookedTraits::handed_over);
}

TEST(RefCountedDeathTest, CountLimitsStopTheProcess) {
  int destroyed = 0;
  Counted* unowned = new Counted(&destroyed);
  // The count is 0, so the check in ReleaseImpl stops the process. The death test runs this
  // statement in a child process, so unowned is still alive afterwards.
  EXPECT_DEATH(unowned->Release(), "");

  scoped_refptr<Counted> plain = MakeRefCounted<Counted>(&destroyed);
  RefCountTestPeer::SetCount(*plain, std::numeric_limits<uint32_t>::max());
  EXPECT_DEATH(plain->AddRef(), "");
  RefCountTestPeer::SetCount(*plain, std::numeric_limits<uint32_t>::max() - 1);
  plain->AddRef();  // The last value short of wrapping is still fine.
  // Resets the count to 1 so that plain's release at the end of the test reaches 0 and deletes the
  // object.
  RefCountTestPeer::SetCount(*plain, 1);

  std::atomic<int> shared_destroyed{0};
  scoped_refptr<SharedBase> shared = MakeRefCounted<SharedBase>(&shared_destroyed);
  RefCountTestPeer::SetCount(*shared, std::numeric_limits<int32_t>::max());
  // fetch_add returns 2,147,483,647 and the check stops the child. The parent's count is untouched
  // and is then reset to 1 for the final release.
  EXPECT_DEATH({ scoped_refptr<SharedBase> copy = shared; }, "");
  RefCountTestPeer::SetCount(*shared, 1);

  // Adopting and releasing the object the first check left alone frees it.
  unowned->AddRef();
  unowned->Release();
  EXPECT_EQ(1, destroyed);
}

TEST(SetOnceFlagTest, SetPublishesEarlierWrites) {
  SetOnceFlag flag;
  EXPECT_FALSE(flag.IsSet());
  int payload = 0;
  std::thread writer([&] {
    payload = 42;
    flag.Set();
    flag.Set();  // A second Set changes nothing.
  });
  while (!flag.IsSet())
    std::this_thread::yield();
  // The acquire load that saw the flag set makes the writer's earlier store to payload visible, so
  // 42 is read without a race.
  EXPECT_EQ(42, payload);
  writer.join();
  EXPECT_TRUE(flag.IsSet());
}

}  // namespace
}  // namespace base
