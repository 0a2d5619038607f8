/*
 * Tests ScopedSafearray and its lock scopes. It checks which arrays a scope is granted for, and
 * that a granted scope exposes the elements and holds exactly one lock, also after a move. It
 * checks that a refused scope holds none, and how ownership passes through moves, Receive and
 * Release. Destroying a locked array and indexing past the end must stop the process.
 */
#include "base/win/scoped_safearray.h"

#include <functional>
#include <utility>

#include "gtest/gtest.h"
#include "winsys/com/counted_object_for_testing.h"

namespace base::win {
namespace {

using winsys::CountedObjectForTesting;

// Bounds {2, 0} give each of the two dimensions two elements from index 0. CreateLockScope refuses
// this array for its dimension count, not its type.
winsys::SAFEARRAY* TwoDimensional(winsys::VARTYPE vt) {
  const winsys::SAFEARRAYBOUND bounds[] = {{2, 0}, {2, 0}};
  return winsys::SafeArrayCreate(vt, 2, bounds);
}

TEST(LockScopeTest, EngagesOnlyForOneDimensionOfAMatchingType) {
  struct Case {
    const char* name;
    std::function<winsys::SAFEARRAY*()> make;
    std::function<bool(const ScopedSafearray&)> engages;
    bool expected;
  } cases[] = {
      {"I4 over I4", [] { return winsys::SafeArrayCreateVector(winsys::VT_I4, 0, 2); },
       [](const ScopedSafearray& a) { return a.CreateLockScope<winsys::VT_I4>().has_value(); },
       true},
      {"I4 over BSTR", [] { return winsys::SafeArrayCreateVector(winsys::VT_BSTR, 0, 2); },
       [](const ScopedSafearray& a) { return a.CreateLockScope<winsys::VT_I4>().has_value(); },
       false},
      {"UI4 over I4", [] { return winsys::SafeArrayCreateVector(winsys::VT_I4, 0, 2); },
       [](const ScopedSafearray& a) { return a.CreateLockScope<winsys::VT_UI4>().has_value(); },
       false},
      {"I4 over two dimensions", [] { return TwoDimensional(winsys::VT_I4); },
       [](const ScopedSafearray& a) { return a.CreateLockScope<winsys::VT_I4>().has_value(); },
       false},
      {"DISPATCH over UNKNOWN",
       [] { return winsys::SafeArrayCreateVector(winsys::VT_UNKNOWN, 0, 2); },
       [](const ScopedSafearray& a) {
         // An IUnknown array may be read as IDispatch, while the reverse case below is refused.
         return a.CreateLockScope<winsys::VT_DISPATCH>().has_value();
       },
       true},
      {"UNKNOWN over DISPATCH",
       [] { return winsys::SafeArrayCreateVector(winsys::VT_DISPATCH, 0, 2); },
       [](const ScopedSafearray& a) { return a.CreateLockScope<winsys::VT_UNKNOWN>().has_value(); },
       false},
      {"no array", [] { return nullptr; },
       [](const ScopedSafearray& a) { return a.CreateLockScope<winsys::VT_I4>().has_value(); },
       false},
      {"locked to the limit",
       [] {
         winsys::SAFEARRAY* array = winsys::SafeArrayCreateVector(winsys::VT_I4, 0, 2);
         // With the lock count at its limit, SafeArrayAccessData fails. The refusal therefore
         // comes from the locking step, after the dimension and type checks have passed.
         array->cLocks = winsys::kSafeArrayMaxLocks;
         return array;
       },
       [](const ScopedSafearray& a) {
         const bool engaged = a.CreateLockScope<winsys::VT_I4>().has_value();
         // The count is cleared before the owner destroys the array; a nonzero count would make
         // Destroy's CHECK stop the process.
         a.Get()->cLocks = 0;  // So that it can be destroyed.
         return engaged;
       },
       false},
  };
  for (const Case& c : cases) {
    ScopedSafearray array(c.make());
    EXPECT_EQ(c.expected, c.engages(array)) << c.name;
    if (array.Get()) {
      // Every temporary scope has ended by now, so any lock left would mean a refused or finished
      // scope failed to unlock.
      EXPECT_EQ(0u, array.Get()->cLocks) << c.name;  // An empty scope holds no lock.
    }
  }

  // A descriptor whose element type cannot be read.
  winsys::SAFEARRAY untyped = {1, winsys::FADF_STATIC, 4, 0, nullptr, {{0, 0}}};
  // The descriptor lives on the stack, so it is handed back with Release instead of being
  // destroyed by the owner.
  ScopedSafearray held(&untyped);
  EXPECT_FALSE(held.CreateLockScope<winsys::VT_I4>().has_value());
  (void)held.Release();
}

TEST(LockScopeTest, GivesTheElementsAndKeepsTheArrayLocked) {
  // Indexes run from -3 to 0, so the scope's size is 0 - (-3) + 1 = 4 and its positions 0..3 map
  // to indexes -3..0.
  ScopedSafearray array(winsys::SafeArrayCreateVector(winsys::VT_I4, -3, 4));
  {
    auto lock = array.CreateLockScope<winsys::VT_I4>();
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(4u, lock->size());
    EXPECT_EQ(winsys::VT_I4, lock->Type());
    EXPECT_EQ(1u, array.Get()->cLocks);
    // While the scope's lock is held, destroying the array directly fails with
    // DISP_E_ARRAYISLOCKED. That is the failure Destroy's CHECK turns into a stop.
    EXPECT_EQ(winsys::DISP_E_ARRAYISLOCKED, winsys::SafeArrayDestroy(array.Get()));
    int value = 10;
    // Positions 0..3 receive 10, 11, 12 and 13, so index -1 (position 2) holds 12.
    for (winsys::LONG& element : *lock)
      element = value++;

    // A moved scope keeps the one lock until the new owner ends.
    auto moved = std::move(*lock);
    // Resetting the optional destroys the moved-from scope. The move cleared its array pointer, so
    // it does not unlock.
    lock.reset();
    EXPECT_EQ(1u, array.Get()->cLocks);
    EXPECT_EQ(13, moved[3]);
  }
  EXPECT_EQ(0u, array.Get()->cLocks);
  const winsys::LONG index = -1;
  winsys::LONG value = 0;
  ASSERT_EQ(winsys::S_OK, winsys::SafeArrayGetElement(array.Get(), &index, &value));
  // Reading 12 through SafeArrayGetElement shows that writes made through the scope reached the
  // array itself.
  EXPECT_EQ(12, value);
  EXPECT_EQ(std::optional<size_t>(4), array.GetCount());
  // The vector has one dimension, so the second dimension has no bounds and the count is none.
  EXPECT_EQ(std::nullopt, array.GetCount(1));
}

TEST(LockScopeTest, DispatchScopeOverUnknownsReportsTheArraysType) {
  auto* object = new CountedObjectForTesting();
  ScopedSafearray array(winsys::SafeArrayCreateVector(winsys::VT_UNKNOWN, 0, 1));
  const winsys::LONG index = 0;
  ASSERT_EQ(winsys::S_OK, winsys::SafeArrayPutElement(array.Get(), &index, object));
  {
    auto lock = array.CreateLockScope<winsys::VT_DISPATCH>();
    ASSERT_TRUE(lock.has_value());
    // Type reports the array's own VT_UNKNOWN. The elements are IUnknown pointers that still need
    // QueryInterface to become IDispatch.
    EXPECT_EQ(winsys::VT_UNKNOWN, lock->Type());
    ASSERT_EQ(1u, lock->size());
    void* dispatch = nullptr;
    ASSERT_EQ(winsys::S_OK, lock->at(0)->QueryInterface(winsys::IID_IDispatch, &dispatch));
    static_cast<winsys::IDispatch*>(dispatch)->Release();
  }
  array.Reset();
  // SafeArrayPutElement added a reference for the array. Destroying the array through Reset
  // released it, leaving only the creator's.
  EXPECT_EQ(1u, object->refs());
  object->Release();
}

TEST(ScopedSafearrayTest, OwnershipMoves) {
  winsys::SAFEARRAY* raw = winsys::SafeArrayCreateVector(winsys::VT_BSTR, 0, 1);
  ScopedSafearray array(raw);
  ScopedSafearray moved(std::move(array));
  EXPECT_EQ(nullptr, array.Get());
  EXPECT_EQ(raw, moved.Get());
  // Receive destroys the BSTR array and hands back its now-null slot, which the next statement
  // fills with a three-element array.
  winsys::SAFEARRAY** slot = moved.Receive();  // Destroys the array.
  EXPECT_EQ(nullptr, *slot);
  *slot = winsys::SafeArrayCreateVector(winsys::VT_I2, 0, 3);
  EXPECT_EQ(std::optional<size_t>(3), moved.GetCount());
  winsys::SAFEARRAY* released = moved.Release();
  EXPECT_EQ(nullptr, moved.Get());
  // After Release the owner no longer destroys the array, so the test destroys it and expects
  // success.
  EXPECT_EQ(winsys::S_OK, winsys::SafeArrayDestroy(released));
}

TEST(ScopedSafearrayDeathTest, BrokenInvariantsStop) {
  // Destroying the array under an open lock scope.
  EXPECT_DEATH(
      {
        auto* array = new ScopedSafearray(winsys::SafeArrayCreateVector(winsys::VT_I4, 0, 1));
        auto lock = array->CreateLockScope<winsys::VT_I4>();
        delete array;
      },
      "");
  // Reading past the end.
  ScopedSafearray array(winsys::SafeArrayCreateVector(winsys::VT_I4, 0, 2));
  // The scope is made outside the death check so only the indexing runs inside it. Index 2 equals
  // the size and fails CHECK_LT.
  auto lock = array.CreateLockScope<winsys::VT_I4>();
  ASSERT_TRUE(lock.has_value());
  EXPECT_DEATH((*lock)[2] = 1, "");
}

}  // namespace
}  // namespace base::win
