/*
 * Tests VariantVector end to end. Each case fills a list, releases it as a SAFEARRAY variant,
 * adopts that variant into a ScopedVariant so it is freed, and reads the elements back through the
 * array's data pointer. The cases cover the empty list, string copies including empty and
 * embedded-nul text, every numeric element width, and interface reference counts across insert,
 * release and destruction. They also cover moves between lists and the stop on a second element
 * type.
 */
#include "base/win/variant_vector.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "winsys/com/counted_object_for_testing.h"

namespace base::win {
namespace {

using winsys::CountedObjectForTesting;

// The elements of a released VT_ARRAY variant, read back through the array.
template <winsys::VARTYPE Vartype>
std::vector<typename internal::VariantConverter<Vartype>::Type> Elements(
    const winsys::VARIANT& variant) {
  // The data is read directly rather than through a lock. That read is only meaningful for a
  // one-dimensional, zero-based array, which the checks below verify first.
  std::vector<typename internal::VariantConverter<Vartype>::Type> elements;
  EXPECT_EQ(winsys::VT_ARRAY | Vartype, variant.vt);
  EXPECT_EQ(1u, winsys::SafeArrayGetDim(variant.parray));
  // Starts at -1 so that a successful call must visibly overwrite it with the lower bound 0.
  winsys::LONG lower = -1;
  EXPECT_EQ(winsys::S_OK, winsys::SafeArrayGetLBound(variant.parray, 1, &lower));
  EXPECT_EQ(0, lower);
  const auto* data = static_cast<const typename internal::VariantConverter<Vartype>::Type*>(
      variant.parray->pvData);
  const size_t count = variant.parray->rgsabound[0].cElements;
  elements.assign(data, data + count);
  return elements;
}

// The length comes from SysStringLen rather than a terminating nul, so embedded nuls and empty
// strings compare exactly.
std::u16string Text(winsys::BSTR bstr) {
  return std::u16string(bstr, winsys::SysStringLen(bstr));
}

TEST(VariantVectorTest, EmptyListGivesAnEmptyVariant) {
  VariantVector vector;
  EXPECT_EQ(winsys::VT_EMPTY, vector.Type());
  winsys::VARIANT variant = vector.ReleaseAsSafearrayVariant();
  EXPECT_EQ(winsys::VT_EMPTY, variant.vt);
  EXPECT_EQ(winsys::S_OK, winsys::VariantClear(&variant));
}

TEST(VariantVectorTest, StringsMoveIntoTheArrayInOrder) {
  VariantVector vector;
  vector.Insert<winsys::VT_BSTR>(u"first");
  // An empty string still gets an allocated BSTR; a later check confirms that pointer is not null.
  vector.Insert<winsys::VT_BSTR>(u"");
  // Five code units with a nul in the middle check that the copy keeps the full length.
  vector.Insert<winsys::VT_BSTR>(std::u16string_view(u"th\0rd", 5));
  EXPECT_EQ(winsys::VT_BSTR, vector.Type());
  EXPECT_EQ(3u, vector.Size());

  ScopedVariant variant;
  // ScopedVariant takes ownership, so the array and its strings are freed when the test ends.
  variant.Reset(vector.ReleaseAsSafearrayVariant());
  EXPECT_TRUE(vector.Empty());
  EXPECT_EQ(winsys::VT_EMPTY, vector.Type());
  std::vector<winsys::BSTR> strings = Elements<winsys::VT_BSTR>(variant.get());
  ASSERT_EQ(3u, strings.size());
  EXPECT_EQ(u"first", Text(strings[0]));
  EXPECT_EQ(u"", Text(strings[1]));
  EXPECT_NE(nullptr, strings[1]);
  EXPECT_EQ(std::u16string(u"th\0rd", 5), Text(strings[2]));

  // The list is single-use, then free to be filled with another type.
  vector.Insert<winsys::VT_I4>(1);
  EXPECT_EQ(winsys::VT_I4, vector.Type());
}

// Inserts a, b, a, so the array must keep insertion order and duplicates. The slot size must equal
// the C++ type's size, for example 2 bytes for VT_I2 or 8 for VT_R8.
template <winsys::VARTYPE Vartype>
void ExpectRoundTrip(typename internal::VariantConverter<Vartype>::Type a,
                     typename internal::VariantConverter<Vartype>::Type b) {
  SCOPED_TRACE(testing::Message() << "type " << Vartype);
  VariantVector vector;
  vector.Insert<Vartype>(a);
  vector.Insert<Vartype>(b);
  vector.Insert<Vartype>(a);
  ScopedVariant variant;
  variant.Reset(vector.ReleaseAsSafearrayVariant());
  EXPECT_EQ(winsys::SafeArrayGetElemsize(variant.get().parray),
            sizeof(typename internal::VariantConverter<Vartype>::Type));
  const std::vector<typename internal::VariantConverter<Vartype>::Type> expected = {a, b, a};
  EXPECT_EQ(expected, Elements<Vartype>(variant.get()));
}

TEST(VariantVectorTest, NumbersFillSlotsOfTheirWidth) {
  // Each type gets its extreme values, so a slot narrower than the type would truncate them and
  // fail the comparison.
  ExpectRoundTrip<winsys::VT_I1>(-128, 127);
  ExpectRoundTrip<winsys::VT_UI1>(0, 255);
  ExpectRoundTrip<winsys::VT_I2>(-32768, 32767);
  ExpectRoundTrip<winsys::VT_UI2>(1, 65535);
  ExpectRoundTrip<winsys::VT_I4>(INT32_MIN, INT32_MAX);
  ExpectRoundTrip<winsys::VT_UI4>(0, UINT32_MAX);
  ExpectRoundTrip<winsys::VT_I8>(INT64_MIN, INT64_MAX);
  ExpectRoundTrip<winsys::VT_UI8>(1, UINT64_MAX);
  ExpectRoundTrip<winsys::VT_R4>(0.5f, -1e30f);
  ExpectRoundTrip<winsys::VT_R8>(0.25, -1e300);
  ExpectRoundTrip<winsys::VT_DATE>(45000.5, 0.0);
  ExpectRoundTrip<winsys::VT_BOOL>(winsys::VARIANT_TRUE, winsys::VARIANT_FALSE);
}

TEST(VariantVectorTest, InterfacesKeepOneReferenceThroughTheArray) {
  bool destroyed = false;
  // The test holds the object's first reference. Each non-null insert adds one, giving 1 + 2 + 1 =
  // 4, while the null insert adds none.
  auto* object = new CountedObjectForTesting(&destroyed);
  {
    VariantVector dispatches;
    dispatches.Insert<winsys::VT_DISPATCH>(object);
    dispatches.Insert<winsys::VT_DISPATCH>(object);
    VariantVector unknowns;
    unknowns.Insert<winsys::VT_UNKNOWN>(object);
    // A null interface is stored without AddRef and reads back as null.
    unknowns.Insert<winsys::VT_UNKNOWN>(nullptr);
    EXPECT_EQ(4u, object->refs());

    // Moving into the array adds no reference and drops none.
    ScopedVariant dispatch_array;
    dispatch_array.Reset(dispatches.ReleaseAsSafearrayVariant());
    ScopedVariant unknown_array;
    unknown_array.Reset(unknowns.ReleaseAsSafearrayVariant());
    EXPECT_EQ(4u, object->refs());
    EXPECT_EQ((std::vector<winsys::IDispatch*>{object, object}),
              Elements<winsys::VT_DISPATCH>(dispatch_array.get()));
    EXPECT_EQ((std::vector<winsys::IUnknown*>{object, nullptr}),
              Elements<winsys::VT_UNKNOWN>(unknown_array.get()));

    // A list that is dropped unreleased gives its references back too.
    VariantVector dropped;
    dropped.Insert<winsys::VT_DISPATCH>(object);
    // 5 = the 4 counted above plus the dropped list's own reference.
    EXPECT_EQ(5u, object->refs());
  }
  // Leaving the block frees both arrays and the dropped list: 5 - 4 = 1, the test's own reference,
  // which the final Release gives back.
  EXPECT_EQ(1u, object->refs());
  object->Release();
  EXPECT_TRUE(destroyed);
}

TEST(VariantVectorTest, MovedListsCarryTheirElements) {
  VariantVector source;
  source.Insert<winsys::VT_I2>(5);
  // Move construction leaves the source empty and at VT_EMPTY, as checked next.
  VariantVector target(std::move(source));
  EXPECT_TRUE(source.Empty());
  EXPECT_EQ(winsys::VT_EMPTY, source.Type());
  EXPECT_EQ(1u, target.Size());
  // Move assignment back into the emptied source restores both the element and the type.
  source = std::move(target);
  EXPECT_EQ(winsys::VT_I2, source.Type());
  ScopedVariant variant;
  variant.Reset(source.ReleaseAsSafearrayVariant());
  EXPECT_EQ((std::vector<int16_t>{5}), Elements<winsys::VT_I2>(variant.get()));
}

TEST(VariantVectorDeathTest, InsertingAnotherTypeStops) {
  VariantVector vector;
  vector.Insert<winsys::VT_I4>(1);
  // A different numeric type and a string type both fail the type CHECK in Insert; the empty
  // pattern accepts any death message.
  EXPECT_DEATH(vector.Insert<winsys::VT_UI4>(1), "");
  EXPECT_DEATH(vector.Insert<winsys::VT_BSTR>(u"x"), "");
}

}  // namespace
}  // namespace base::win
