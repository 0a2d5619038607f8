/*
 * Tests ScopedVariant. It checks each constructor's type and stored value, and the reference count
 * of a held interface across moves. It also covers Reset's self-check, Release and Receive, the
 * typing of adopted arrays, and the stop on an integer given an owning or non-integer type.
 */
#include "base/win/scoped_variant.h"

#include <functional>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "winsys/com/counted_object_for_testing.h"

namespace base::win {
namespace {

using winsys::CountedObjectForTesting;

// The string is built from the BSTR's recorded length rather than by scanning for a NUL.
std::u16string Text(winsys::BSTR bstr) {
  return std::u16string(bstr, winsys::SysStringLen(bstr));
}

TEST(ScopedVariantTest, ConstructorsSetTypeAndValue) {
  struct Case {
    const char* name;
    std::function<ScopedVariant()> make;
    winsys::VARTYPE vt;
    std::function<bool(const winsys::VARIANT&)> holds;
  } cases[] = {
      {"empty", [] { return ScopedVariant(); }, winsys::VT_EMPTY,
       [](const winsys::VARIANT&) { return true; }},
      {"text", [] { return ScopedVariant(u"text"); }, winsys::VT_BSTR,
       [](const winsys::VARIANT& v) { return Text(v.bstrVal) == u"text"; }},
      {"null text", [] { return ScopedVariant(static_cast<const char16_t*>(nullptr)); },
       winsys::VT_BSTR, [](const winsys::VARIANT& v) { return v.bstrVal == nullptr; }},
      {"int", [] { return ScopedVariant(-7); }, winsys::VT_I4,
       [](const winsys::VARIANT& v) { return v.lVal == -7; }},
      {"unsigned", [] { return ScopedVariant(-1, winsys::VT_UI4); }, winsys::VT_UI4,
       [](const winsys::VARIANT& v) { return v.ulVal == 0xFFFFFFFFu; }},
      {"bool", [] { return ScopedVariant(-1, winsys::VT_BOOL); }, winsys::VT_BOOL,
       [](const winsys::VARIANT& v) { return v.boolVal == winsys::VARIANT_TRUE; }},
      {"error", [] { return ScopedVariant(static_cast<int32_t>(0x80004005), winsys::VT_ERROR); },
       winsys::VT_ERROR,
       [](const winsys::VARIANT& v) { return v.scode == static_cast<int32_t>(0x80004005); }},
      {"null dispatch", [] { return ScopedVariant(static_cast<winsys::IDispatch*>(nullptr)); },
       winsys::VT_DISPATCH, [](const winsys::VARIANT& v) { return v.pdispVal == nullptr; }},
  };
  // Each case's variant is built inside the loop and cleared when its iteration ends.
  for (const Case& c : cases) {
    ScopedVariant variant = c.make();
    EXPECT_EQ(c.vt, variant.type()) << c.name;
    EXPECT_TRUE(c.holds(variant.get())) << c.name;
  }
}

TEST(ScopedVariantTest, HoldsOneReferenceOfAnInterface) {
  bool destroyed = false;
  auto* object = new CountedObjectForTesting(&destroyed);
  {
    ScopedVariant variant(static_cast<winsys::IDispatch*>(object));
    // Two references: the creator's, and the one the constructor added.
    EXPECT_EQ(2u, object->refs());
    ScopedVariant moved(std::move(variant));
    EXPECT_EQ(winsys::VT_EMPTY, variant.type());
    EXPECT_EQ(object, moved.get().pdispVal);
    // Moving passes the VARIANT over without adding a reference, so the count stays at two.
    EXPECT_EQ(2u, object->refs());
    ScopedVariant assigned;
    assigned = std::move(moved);
    EXPECT_EQ(winsys::VT_EMPTY, moved.type());
    EXPECT_EQ(2u, object->refs());
  }
  // At the end of the scope only the final owner held the interface, and clearing it dropped one
  // reference, leaving the creator's.
  EXPECT_EQ(1u, object->refs());
  object->Release();
  EXPECT_TRUE(destroyed);
}

TEST(ScopedVariantTest, ResetTakesTheGivenValueUnlessItIsTheHeldOne) {
  ScopedVariant variant(u"kept");
  variant.Reset(variant.get());  // Its own VARIANT: nothing is freed.
  EXPECT_EQ(u"kept", Text(variant.get().bstrVal));

  bool destroyed = false;
  auto* object = new CountedObjectForTesting(&destroyed);
  winsys::VARIANT owned = ScopedVariant::Empty();
  owned.vt = winsys::VT_UNKNOWN;
  owned.punkVal = object;  // The creator's reference moves in.
  // Reset adopts the VARIANT as it is, adding no reference, so the count stays at one.
  variant.Reset(owned);
  EXPECT_EQ(winsys::VT_UNKNOWN, variant.type());
  EXPECT_EQ(1u, object->refs());

  winsys::VARIANT released = variant.Release();
  EXPECT_EQ(winsys::VT_EMPTY, variant.type());
  EXPECT_EQ(winsys::VT_UNKNOWN, released.vt);
  EXPECT_FALSE(destroyed);
  // After Release the test owns the reference; VariantClear drops it to zero, which destroys the
  // object.
  EXPECT_EQ(winsys::S_OK, winsys::VariantClear(&released));
  EXPECT_TRUE(destroyed);

  // What is written through this slot becomes the variant's, and its destructor frees the BSTR.
  winsys::VARIANT* slot = variant.Receive();
  EXPECT_EQ(winsys::VT_EMPTY, slot->vt);
  slot->vt = winsys::VT_BSTR;
  slot->bstrVal = winsys::SysAllocString(u"received");
  EXPECT_EQ(u"received", Text(variant.get().bstrVal));
}

TEST(ScopedVariantTest, SetArrayTypesItByItsElements) {
  ScopedVariant variant(u"replaced");
  // The earlier BSTR is cleared first, and the array's element type gives VT_ARRAY | VT_BSTR.
  variant.Set(winsys::SafeArrayCreateVector(winsys::VT_BSTR, 0, 2));
  EXPECT_EQ(winsys::VT_ARRAY | winsys::VT_BSTR, variant.type());
  // The previous BSTR array is cleared along with its elements before the new array is taken.
  variant.Set(winsys::SafeArrayCreateVector(winsys::VT_I8, 0, 2));
  EXPECT_EQ(winsys::VT_ARRAY | winsys::VT_I8, variant.type());

  // An element type that cannot be read: not taken.
  winsys::SAFEARRAY untyped = {1, winsys::FADF_STATIC, 4, 0, nullptr, {{0, 0}}};
  // The stack descriptor is refused, so the variant never tries to destroy it.
  variant.Set(&untyped);
  EXPECT_EQ(winsys::VT_EMPTY, variant.type());
  variant.Set(nullptr);
  EXPECT_EQ(winsys::VT_EMPTY, variant.type());
}

TEST(ScopedVariantDeathTest, ANumberOfAnOwningTypeStops) {
  // VT_R8 is not an integer type, and the array type only combines VT_ARRAY with an allowed
  // element type. Only the plain types listed in the constructor pass.
  for (winsys::VARTYPE vt : {winsys::VT_BSTR, winsys::VT_DISPATCH, winsys::VT_UNKNOWN,
                             winsys::VT_R8, winsys::VARTYPE{winsys::VT_ARRAY | winsys::VT_I4}}) {
    EXPECT_DEATH(ScopedVariant(12345, vt), "") << vt;
  }
}

}  // namespace
}  // namespace base::win
