/*
 * Tests callbacks end to end: binding functions, lambdas, methods and owned or move-only
 * arguments, then the handle rules of callback.h and callback_internal.h. CallbackTestPeer reads
 * and writes the reference count directly, so tests can check that copies, moves, conversions and
 * runs leave the count where expected, and can push it to the limit for death tests.
 * DestructionProbe, OwnerWatcher and SharedReceiver report through flags when bound state is
 * destroyed, which pins down the order of release. The cancellation fixture binds methods to weak
 * pointers and checks IsCancelled, MightStillRun and skipped runs before and after invalidation.
 */
#include "base/functional/callback.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "gtest/gtest.h"

namespace base {
namespace internal {

// Reads and sets the count behind a handle.
class CallbackTestPeer {
 public:
  // Reads state_ directly, so the handle must not be empty.
  static int32_t Count(const CallbackBase& handle) { return handle.state_->ref_count_.load(); }
  static void SetCount(const CallbackBase& handle, int32_t count) {
    handle.state_->ref_count_.store(count);
  }
};

}  // namespace internal

namespace {

using internal::CallbackTestPeer;

// A handle is only the state pointer, whatever its signature.
static_assert(sizeof(OneShotClosure) == sizeof(void*));
static_assert(sizeof(RepeatableCallback<int(int, std::string)>) == sizeof(void*));

// Notes in the test's own flag when it is destroyed; bound with Owned().
struct DestructionProbe {
  explicit DestructionProbe(bool* destroyed) : destroyed(destroyed) {}
  ~DestructionProbe() { *destroyed = true; }
  bool* destroyed;
};

int Subtract(int a, int b) {
  return a - b;
}

std::string Join(const std::string& a, std::string b, int n) {
  return a + "|" + b + "|" + std::to_string(n);
}

// calls counts runs of Add and Record but not Base, so tests can tell which runs reached the
// receiver.
class Receiver {
 public:
  int Add(int a, int b) {
    ++calls;
    return base + a + b;
  }
  int Base() const { return base; }
  void Record(int value) {
    ++calls;
    last = value;
  }

  int base = 100;
  int calls = 0;
  int last = 0;
};

// Its destruction sets the caller's flag; binding it by scoped_refptr lets the test watch the
// callback's own reference.
class SharedReceiver : public AtomicRefCounted<SharedReceiver> {
 public:
  explicit SharedReceiver(bool* destroyed) : destroyed_(destroyed) {}
  int Twice(int x) const { return 2 * x; }

 private:
  friend class AtomicRefCounted<SharedReceiver>;
  ~SharedReceiver() { *destroyed_ = true; }
  bool* destroyed_;
};

TEST(BindTest, FunctionsLambdasAndPartialBinding) {
  // Bound arguments fill the leading parameters: 10 - 3 = 7 either way, and with nothing bound the
  // run arguments go in order, 3 - 10 = -7.
  EXPECT_EQ(7, BindOneShot(&Subtract, 10).Run(3));
  EXPECT_EQ(7, BindOneShot(&Subtract, 10, 3).Run());
  EXPECT_EQ(-7, BindOneShot(Subtract).Run(3, 10));

  RepeatableCallback<std::string(int)> join = BindRepeatable(&Join, std::string("a"), "b");
  EXPECT_EQ("a|b|1", join.Run(1));
  EXPECT_EQ("a|b|2", join.Run(2));  // Bound values survive a repeatable run.

  int captured = 5;
  // The lambda captures by reference, so a later change shows in the next run: 5 x 3 = 15, then 6
  // x 3 = 18.
  auto multiply = BindRepeatable([&captured](int x) { return captured * x; });
  EXPECT_EQ(15, multiply.Run(3));
  captured = 6;
  EXPECT_EQ(18, multiply.Run(3));

  EXPECT_EQ(9, BindOneShot([](int a, int b) { return a * b; }, 3).Run(3));
}

TEST(BindTest, MethodReceivers) {
  Receiver receiver;
  // Add returns base + a + b: 100 + 1 + 2 = 103 and 100 + 4 + 6 = 110; calls ends at 2 because
  // Base does not count.
  EXPECT_EQ(103, BindOneShot(&Receiver::Add, &receiver, 1).Run(2));
  EXPECT_EQ(110, BindRepeatable(&Receiver::Add, Unretained(&receiver), 4, 6).Run());
  EXPECT_EQ(100, BindOneShot(&Receiver::Base, Unretained(&receiver)).Run());
  EXPECT_EQ(2, receiver.calls);

  bool destroyed = false;
  scoped_refptr<SharedReceiver> shared = MakeRefCounted<SharedReceiver>(&destroyed);
  RepeatableCallback<int(int)> twice = BindRepeatable(&SharedReceiver::Twice, shared);
  EXPECT_FALSE(shared->HasOneRef());
  shared.reset();
  // The callback's reference keeps the receiver alive until the state goes.
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(8, twice.Run(4));
  twice.Reset();
  EXPECT_TRUE(destroyed);
}

TEST(BindTest, OwnedArgumentLivesAsLongAsTheState) {
  bool destroyed = false;
  RepeatableClosure closure =
      BindRepeatable([](DestructionProbe* probe) { EXPECT_FALSE(*probe->destroyed); },
                     Owned(new DestructionProbe(&destroyed)));
  // The one-shot copy shares the state, so its run consumes only its own reference.
  OneShotClosure one_shot = closure;
  closure.Run();
  std::move(one_shot).Run();  // Another handle remains: the probe stays.
  EXPECT_FALSE(destroyed);
  closure.Reset();
  EXPECT_TRUE(destroyed);
}

TEST(BindTest, MoveOnlyArguments) {
  auto take = [](std::unique_ptr<int> bound, std::unique_ptr<int> run) { return *bound + *run; };
  OneShotCallback<int(std::unique_ptr<int>)> callback =
      BindOneShot(take, std::make_unique<int>(40));
  EXPECT_EQ(42, std::move(callback).Run(std::make_unique<int>(2)));

  // A bound one-shot callback is handed over, not copied.
  OneShotCallback<int(int)> inner = BindOneShot(&Subtract, 50);
  // |inner| is moved into the bound state and later run with 8: 50 - 8 = 42.
  OneShotCallback<int()> outer =
      BindOneShot([](OneShotCallback<int(int)> cb, int x) { return std::move(cb).Run(x); },
                  std::move(inner), 8);
  EXPECT_TRUE(inner.is_null());
  EXPECT_EQ(42, std::move(outer).Run());

  // A repeatable callback reads its move-only bound value by const reference.
  auto read =
      BindRepeatable([](const std::unique_ptr<int>& p) { return *p; }, std::make_unique<int>(9));
  EXPECT_EQ(9, read.Run());
  EXPECT_EQ(9, read.Run());
}

TEST(BindTest, RunArgumentsByReferenceAndPointer) {
  int target = 0;
  // |target| goes in as the run argument by reference, so the increment writes |target| itself,
  // then stores the same value through |out|.
  BindOneShot([](int* out, int& ref) { *out = ++ref; }, &target).Run(target);
  EXPECT_EQ(1, target);
  std::string text = "abc";
  EXPECT_EQ(3u, BindRepeatable([](const std::string& s) { return s.size(); }).Run(text));
}

TEST(BindDeathTest, NullFunctionPointerStopsAtBinding) {
  int (*null_function)(int, int) = nullptr;
  // Binding a null function pointer stops the process at bind time, not at run.
  EXPECT_DEATH(BindOneShot(null_function, 1), "");
}

TEST(OneShotCallbackTest, RunConsumesAndDestroysBoundArgumentsAfterTheFunctor) {
  bool destroyed = false;
  OneShotClosure* self = nullptr;
  bool empty_during_run = false;
  OneShotClosure closure = BindOneShot(
      [&](DestructionProbe* probe) {
        // |self| is the handle being run; Run cleared it before invoking the functor.
        empty_during_run = self->is_null();
        EXPECT_FALSE(*probe->destroyed);
      },
      Owned(new DestructionProbe(&destroyed)));
  self = &closure;
  std::move(closure).Run();
  EXPECT_TRUE(empty_during_run);
  EXPECT_TRUE(closure.is_null());
  // The state's last reference was the run's own, released after the functor returned, so the
  // probe dies then.
  EXPECT_TRUE(destroyed);
}

TEST(OneShotCallbackTest, MoveTransfersWithoutTouchingTheCount) {
  OneShotCallback<int(int)> source = BindOneShot(&Subtract, 1);
  OneShotCallback<int(int)> destination = std::move(source);
  EXPECT_TRUE(source.is_null());
  EXPECT_FALSE(source);
  // A count of 1 shows the move neither added nor dropped a reference.
  EXPECT_EQ(1, CallbackTestPeer::Count(destination));

  bool destroyed = false;
  OneShotCallback<int(int)> other = BindOneShot([](DestructionProbe*, int x) { return x; },
                                                Owned(new DestructionProbe(&destroyed)));
  other = std::move(destination);  // The state held before is released.
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(1, CallbackTestPeer::Count(other));

  OneShotCallback<int(int)>& alias = other;
  other = std::move(alias);  // Moving into itself keeps the callback.
  ASSERT_FALSE(other.is_null());
  // Subtract bound to 1: 1 - 1 = 0.
  EXPECT_EQ(0, std::move(other).Run(1));
}

TEST(RepeatableCallbackTest, CopiesShareOneState) {
  RepeatableCallback<int(int)> a = BindRepeatable(&Subtract, 10);
  RepeatableCallback<int(int)> b = a;
  EXPECT_TRUE(a == b);
  // A separate binding of the same function has its own state, so the handles differ.
  EXPECT_FALSE(a == BindRepeatable(&Subtract, 10));
  EXPECT_EQ(2, CallbackTestPeer::Count(a));

  b = a;  // Same state: unchanged.
  EXPECT_EQ(2, CallbackTestPeer::Count(a));
  RepeatableCallback<int(int)>& alias = a;
  a = alias;
  EXPECT_EQ(2, CallbackTestPeer::Count(a));

  // Converting a copy to one-shot adds a reference; running it gives that back, 10 - 1 = 9.
  OneShotCallback<int(int)> one_shot = a;
  EXPECT_EQ(3, CallbackTestPeer::Count(a));
  EXPECT_EQ(9, std::move(one_shot).Run(1));
  EXPECT_EQ(2, CallbackTestPeer::Count(a));

  b.Reset();
  EXPECT_EQ(1, CallbackTestPeer::Count(a));
  EXPECT_EQ(5, a.Run(5));
  EXPECT_EQ(1, CallbackTestPeer::Count(a));  // A run gives its reference back.
}

// Owns a callback; the callback's bound probe looks at the owner when the
// state is destroyed.
struct CallbackOwner {
  RepeatableClosure closure;
};

struct OwnerWatcher {
  OwnerWatcher(CallbackOwner* owner, bool* owner_empty) : owner(owner), owner_empty(owner_empty) {}
  // Records, when the watcher dies with the state, whether the owner's handle was already null.
  ~OwnerWatcher() { *owner_empty = owner->closure.is_null(); }
  CallbackOwner* owner;
  bool* owner_empty;
};

TEST(RepeatableCallbackTest, DestroyFunctionSeesTheHandleAlreadyEmpty) {
  CallbackOwner owner;
  bool owner_empty = false;
  owner.closure =
      BindRepeatable([](OwnerWatcher*) {}, Owned(new OwnerWatcher(&owner, &owner_empty)));
  // Reset empties the handle before releasing, so the watcher sees it null.
  owner.closure.Reset();
  EXPECT_TRUE(owner_empty);

  owner_empty = false;
  owner.closure =
      BindRepeatable([](OwnerWatcher*) {}, Owned(new OwnerWatcher(&owner, &owner_empty)));
  owner.closure = BindRepeatable([] {});  // Reassignment: the new callback is in place.
  // Move assignment stores the new state before releasing the old one, so the watcher sees a
  // handle that is not null.
  EXPECT_FALSE(owner_empty);
}

TEST(RepeatableCallbackTest, FunctorMayDestroyTheLastHandle) {
  CallbackOwner owner;
  bool destroyed = false;
  bool alive_after_reset = false;
  owner.closure = BindRepeatable(
      [](CallbackOwner* owner, bool* alive_after_reset, DestructionProbe* probe) {
        // The run's own reference from AddRefChecked keeps the state, and the probe, alive after
        // the only handle is reset; it is released when Run returns.
        owner->closure.Reset();
        *alive_after_reset = !*probe->destroyed;
      },
      &owner, &alive_after_reset, Owned(new DestructionProbe(&destroyed)));
  owner.closure.Run();
  EXPECT_TRUE(alive_after_reset);
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(owner.closure.is_null());
}

TEST(RepeatableCallbackTest, CopiesRunAndDropOnManyThreads) {
  std::atomic<int> runs{0};
  bool destroyed = false;
  RepeatableClosure closure =
      BindRepeatable([](std::atomic<int>* runs, DestructionProbe*) { runs->fetch_add(1); }, &runs,
                     Owned(new DestructionProbe(&destroyed)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread copies and drops handles 5000 times, so AddRefChecked and Release race on one
    // count; 4 x 5000 = 20000 runs.
    threads.emplace_back([copy = closure] {
      for (int i = 0; i < 5000; ++i) {
        RepeatableClosure local = copy;
        local.Run();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(20000, runs.load());
  // The test expects every copy, run reference and thread capture to be released by now, leaving
  // only |closure|'s.
  EXPECT_EQ(1, CallbackTestPeer::Count(closure));
  EXPECT_FALSE(destroyed);
  closure.Reset();
  EXPECT_TRUE(destroyed);
}

TEST(CallbackDeathTest, EmptyRunsAndCountLimitsStop) {
  OneShotClosure empty_one_shot;
  EXPECT_DEATH(std::move(empty_one_shot).Run(), "");
  RepeatableClosure empty_repeatable;
  EXPECT_DEATH(empty_repeatable.Run(), "");
  // IsCancelled checks state_ first, so an empty handle stops too.
  EXPECT_DEATH((void)empty_repeatable.IsCancelled(), "");

  RepeatableClosure full = BindRepeatable([] {});
  // At the maximum, a copy or a run needs one more reference, which AddRefChecked refuses.
  CallbackTestPeer::SetCount(full, std::numeric_limits<int32_t>::max());
  EXPECT_DEATH({ RepeatableClosure copy = full; }, "");
  EXPECT_DEATH(full.Run(), "");
  CallbackTestPeer::SetCount(full, std::numeric_limits<int32_t>::max() - 1);
  full.Run();  // One short of the limit is still fine.
  // Restores a count of 1 so the handle's destructor releases the state normally.
  CallbackTestPeer::SetCount(full, 1);
}

class CancellationTest : public testing::Test {
 protected:
  Receiver receiver_;
  std::unique_ptr<WeakPtrFactory<Receiver>> factory_ =
      std::make_unique<WeakPtrFactory<Receiver>>(&receiver_);
};

TEST_F(CancellationTest, OrdinaryCallbackIsNeverCancelled) {
  RepeatableCallback<int(int)> callback = BindRepeatable(&Subtract, 1);
  // The default query makes IsCancelled false without a call, and MightStillRun answers true.
  EXPECT_FALSE(callback.IsCancelled());
  EXPECT_TRUE(callback.MightStillRun());
}

TEST_F(CancellationTest, WeakReceiverRunsOnlyWhileValid) {
  RepeatableCallback<void(int)> record = BindRepeatable(&Receiver::Record, factory_->GetWeakPtr());
  EXPECT_FALSE(record.IsCancelled());
  EXPECT_TRUE(record.MightStillRun());
  record.Run(4);
  EXPECT_EQ(4, receiver_.last);

  OneShotClosure bound_one_shot = BindOneShot(&Receiver::Record, factory_->GetWeakPtr(), 9);
  // Invalidation makes both pending runs skip the receiver, so calls stays at the 1 from the first
  // run.
  factory_->InvalidateWeakPtrs();
  record.Run(5);
  std::move(bound_one_shot).Run();
  EXPECT_EQ(1, receiver_.calls);
  EXPECT_TRUE(record.IsCancelled());
  EXPECT_FALSE(record.MightStillRun());

  RepeatableCallback<void(int)> after = BindRepeatable(&Receiver::Record, factory_->GetWeakPtr());
  factory_.reset();  // The factory's destruction cancels too.
  after.Run(6);
  EXPECT_EQ(1, receiver_.calls);
  EXPECT_TRUE(after.IsCancelled());
}

TEST_F(CancellationTest, WeakReceiverWithNullObject) {
  // A factory of a null object yields weak pointers that are already null.
  WeakPtrFactory<Receiver> null_factory(nullptr);
  RepeatableCallback<void(int)> record =
      BindRepeatable(&Receiver::Record, null_factory.GetWeakPtr());
  record.Run(1);  // Skipped rather than called on null.
  EXPECT_TRUE(record.IsCancelled());
  // The callback counts as cancelled, yet MightStillRun stays true, unlike after invalidation
  // above.
  EXPECT_TRUE(record.MightStillRun());
}

TEST_F(CancellationTest, WrappingCallbackForwardsTheInnerAnswers) {
  RepeatableCallback<void(int)> inner = BindRepeatable(&Receiver::Record, factory_->GetWeakPtr());
  // With a callback as the functor, the outer state gives the inner state's cancellation answers,
  // as the checks after invalidation show.
  RepeatableClosure outer = BindRepeatable(inner, 3);
  OneShotClosure outer_one_shot = BindOneShot(inner, 8);
  EXPECT_FALSE(outer.IsCancelled());
  EXPECT_TRUE(outer_one_shot.MightStillRun());
  outer.Run();
  EXPECT_EQ(3, receiver_.last);

  factory_->InvalidateWeakPtrs();
  EXPECT_TRUE(outer.IsCancelled());
  EXPECT_FALSE(outer.MightStillRun());
  EXPECT_TRUE(outer_one_shot.IsCancelled());
  // The cancelled one-shot run skips Record, so last stays 3.
  std::move(outer_one_shot).Run();
  EXPECT_EQ(3, receiver_.last);

  // Wrapping an ordinary callback stays uncancelled.
  RepeatableCallback<int()> plain = BindRepeatable(BindRepeatable(&Subtract, 1, 2));
  EXPECT_FALSE(plain.IsCancelled());
  EXPECT_TRUE(plain.MightStillRun());
}

}  // namespace
}  // namespace base
