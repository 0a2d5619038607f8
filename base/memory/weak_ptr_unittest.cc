/*
 * Tests when WeakPtrs are valid: an empty WeakPtr, invalidation reaching only WeakPtrs handed out
 * before it, WeakPtrs outliving their factory and object, moves that empty the source's flag, a
 * null owner, conversion to a base class, WeakSelfBase, and the process stopping on dereference of
 * an invalid WeakPtr.
 */
#include "base/memory/weak_ptr.h"

#include <memory>
#include <utility>

#include "gtest/gtest.h"

namespace base {
namespace {

struct Target {
  int value = 7;
};

struct Derived : Target {};

TEST(WeakPtrTest, EmptyWeakPtrIsInvalid) {
  WeakPtr<Target> empty;
  EXPECT_EQ(nullptr, empty.get());
  EXPECT_FALSE(empty);
  EXPECT_FALSE(empty.MaybeValid());
  EXPECT_TRUE(empty == nullptr);
}

TEST(WeakPtrTest, InvalidateAffectsOnlyEarlierWeakPtrs) {
  Target target;
  WeakPtrFactory<Target> factory(&target);
  WeakPtr<Target> before = factory.GetWeakPtr();
  WeakPtr<Target> copy = before;
  EXPECT_EQ(&target, before.get());
  EXPECT_EQ(7, before->value);

  factory.InvalidateWeakPtrs();
  WeakPtr<Target> after = factory.GetWeakPtr();
  // before and copy share the first flag, which InvalidateWeakPtrs set. after took the fresh flag
  // installed in its place.
  EXPECT_EQ(nullptr, before.get());
  EXPECT_EQ(nullptr, copy.get());
  EXPECT_FALSE(before.MaybeValid());
  EXPECT_EQ(&target, after.get());
  EXPECT_EQ(7, (*after).value);

  factory.InvalidateWeakPtrs();
  EXPECT_FALSE(after);
}

TEST(WeakPtrTest, FactoryDestructionInvalidatesAndWeakPtrsOutliveIt) {
  auto target = std::make_unique<Target>();
  auto factory = std::make_unique<WeakPtrFactory<Target>>(target.get());
  WeakPtr<Target> weak = factory->GetWeakPtr();
  // ~WeakFlagOwner invalidates the flag while the factory is destroyed, so weak is already invalid
  // before target is freed.
  factory.reset();
  target.reset();
  // The flag outlives the factory: testing, copying and dropping stay safe.
  EXPECT_EQ(nullptr, weak.get());
  WeakPtr<Target> copy = weak;
  EXPECT_FALSE(copy.MaybeValid());
  weak.reset();
  copy = nullptr;
  EXPECT_FALSE(copy);
}

TEST(WeakPtrTest, MoveEmptiesTheSourceFlag) {
  Target target;
  WeakPtrFactory<Target> factory(&target);
  WeakPtr<Target> source = factory.GetWeakPtr();
  WeakPtr<Target> destination = std::move(source);
  // The defaulted move leaves the source's scoped_refptr null, so MaybeValid fails even though
  // ptr_ still holds &target.
  EXPECT_FALSE(source.MaybeValid());
  EXPECT_EQ(nullptr, source.get());
  EXPECT_EQ(&target, destination.get());

  WeakPtr<Target> assigned;
  assigned = std::move(destination);
  EXPECT_FALSE(destination.MaybeValid());
  EXPECT_EQ(&target, assigned.get());
}

TEST(WeakPtrTest, NullOwnerGivesValidFlagButNoObject) {
  WeakPtrFactory<Target> factory(nullptr);
  WeakPtr<Target> weak = factory.GetWeakPtr();
  // The flag is valid, but get returns the stored null pointer, so operator bool is false.
  EXPECT_TRUE(weak.MaybeValid());
  EXPECT_EQ(nullptr, weak.get());
  EXPECT_FALSE(weak);
}

TEST(WeakPtrTest, ConvertsToBaseClass) {
  Derived derived;
  WeakPtrFactory<Derived> factory(&derived);
  // GetWeakPtr returns a WeakPtr<Derived>. The converting constructors copy or move its flag and
  // convert the pointer.
  WeakPtr<Target> copied = factory.GetWeakPtr();
  WeakPtr<Derived> source = factory.GetWeakPtr();
  WeakPtr<Target> moved = std::move(source);
  EXPECT_EQ(&derived, copied.get());
  EXPECT_EQ(&derived, moved.get());
  EXPECT_FALSE(source.MaybeValid());
  factory.InvalidateWeakPtrs();
  EXPECT_FALSE(copied);
  EXPECT_FALSE(moved);
}

class SelfOwner : public WeakSelfBase {
 public:
  int value = 3;
};

TEST(WeakSelfBaseTest, DestructionInvalidatesWeakPtrs) {
  auto owner = std::make_unique<SelfOwner>();
  WeakPtr<WeakSelfBase> as_base = owner->GetWeakPtr();
  // Shares one flag with as_base. Destroying the owner runs ~WeakPtrFactory, which invalidates
  // that flag for both.
  WeakPtr<SelfOwner> as_owner = owner->GetWeakPtrAs<SelfOwner>();
  EXPECT_EQ(owner.get(), as_base.get());
  EXPECT_EQ(3, as_owner->value);
  owner.reset();
  EXPECT_FALSE(as_base);
  EXPECT_FALSE(as_owner);
}

TEST(WeakPtrDeathTest, DereferencingAnInvalidWeakPtrStops) {
  Target target;
  WeakPtr<Target> weak;
  // An empty WeakPtr has a null flag, so the CHECK in operator-> fails.
  EXPECT_DEATH((void)weak->value, "");
  {
    WeakPtrFactory<Target> factory(&target);
    weak = factory.GetWeakPtr();
  }
  // The factory's destruction at the end of the block above invalidated weak's flag.
  EXPECT_DEATH((void)(*weak).value, "");
}

}  // namespace
}  // namespace base
