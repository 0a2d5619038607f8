/*
 * Checks the Automation value calls against exact byte images and reference counts. It covers BSTR
 * blocks byte for byte, VARIANT clearing with a counted test object, and SAFEARRAY creation,
 * bounds, locking, indexing and element ownership. Table-driven tests loop over cases and tag each
 * expectation with the case name or type, so a failure names its row. Every string, array and
 * object made here is freed or released before its test ends, so each value's ownership rule shows
 * up under leak checking. The helpers read the memory behind a BSTR and an array's pvData
 * directly, relying on the layout the header fixes.
 */
#include "winsys/com/oleauto.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "winsys/com/counted_object_for_testing.h"

namespace winsys {
namespace {

// The bytes of a BSTR from its length prefix to its terminating NUL.
std::vector<uint8_t> BstrBlockBytes(BSTR bstr) {
  // The 32-bit length prefix sits four bytes before the pointer, and the block ends with two NUL
  // bytes. For u"ab" the block is 4 + 4 + 2 = 10 bytes; for three odd bytes it is 4 + 3 + 2 = 9.
  const uint8_t* start = reinterpret_cast<const uint8_t*>(bstr) - 4;
  return std::vector<uint8_t>(start, start + 4 + SysStringByteLen(bstr) + 2);
}

// Each case fixes the character count, byte count and whole block. The character count is the byte
// count halved and rounded down, so 3 bytes give 1 character and 1 byte gives 0.
TEST(BstrTest, LengthPrefixCharactersAndTerminator) {
  struct Case {
    const char* name;
    // A factory rather than a value, so each case makes a fresh BSTR that the loop frees.
    std::function<BSTR()> make;
    UINT length;
    UINT byte_length;
    std::vector<uint8_t> block;
  } cases[] = {
      {"SysAllocString",
       [] { return SysAllocString(u"ab"); },
       2,
       4,
       {4, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}},
      {"SysAllocString empty", [] { return SysAllocString(u""); }, 0, 0, {0, 0, 0, 0, 0, 0}},
      {"SysAllocStringLen cuts",
       [] { return SysAllocStringLen(u"abcdef", 1); },
       1,
       2,
       {2, 0, 0, 0, 'a', 0, 0, 0}},
      {"SysAllocStringLen keeps NULs",
       [] { return SysAllocStringLen(u"a\0b", 3); },
       3,
       6,
       {6, 0, 0, 0, 'a', 0, 0, 0, 'b', 0, 0, 0}},
      {"SysAllocStringLen without source",
       [] { return SysAllocStringLen(nullptr, 2); },
       2,
       4,
       {4, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"SysAllocStringByteLen odd",
       [] { return SysAllocStringByteLen("abc", 3); },
       1,
       3,
       {3, 0, 0, 0, 'a', 'b', 'c', 0, 0}},
      {"SysAllocStringByteLen one byte",
       [] { return SysAllocStringByteLen("xyz", 1); },
       0,
       1,
       {1, 0, 0, 0, 'x', 0, 0}},
      {"SysAllocStringByteLen without source",
       [] { return SysAllocStringByteLen(nullptr, 5); },
       2,
       5,
       {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"SysAllocStringByteLen empty",
       [] { return SysAllocStringByteLen("", 0); },
       0,
       0,
       {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    BSTR bstr = c.make();
    // Stops the case on null, since reading the block would dereference the pointer.
    ASSERT_NE(nullptr, bstr) << c.name;
    EXPECT_EQ(c.length, SysStringLen(bstr)) << c.name;
    EXPECT_EQ(c.byte_length, SysStringByteLen(bstr)) << c.name;
    EXPECT_EQ(c.block, BstrBlockBytes(bstr)) << c.name;
    SysFreeString(bstr);
  }
}

// Every query and free accepts null as the empty string. Requests whose bytes, with the prefix and
// terminator, pass 31 bits get null.
TEST(BstrTest, NullIsEmptyAndOversizedRequestsFail) {
  EXPECT_EQ(nullptr, SysAllocString(nullptr));
  EXPECT_EQ(0u, SysStringLen(nullptr));
  EXPECT_EQ(0u, SysStringByteLen(nullptr));
  SysFreeString(nullptr);
  // The byte length must fit 31 bits with the prefix and terminator.
  EXPECT_EQ(nullptr, SysAllocStringLen(nullptr, 0x40000000));
  // The line above asks for 0x40000000 characters, which is 0x80000000 bytes and already past 31
  // bits. This line asks for 0xFFFFFFFF characters and checks that the doubled count does not wrap
  // into a small, valid size.
  EXPECT_EQ(nullptr, SysAllocStringLen(nullptr, 0xFFFFFFFF));
  // 0x7FFFFFFF bytes fit 31 bits alone but not with the six bytes of prefix and terminator.
  EXPECT_EQ(nullptr, SysAllocStringByteLen(nullptr, 0x7FFFFFFF));
  EXPECT_EQ(nullptr, SysAllocStringByteLen(nullptr, 0xFFFFFFFF));
}

// A one-element array of interfaces holding `object` (a reference of its own).
SAFEARRAY* ArrayHolding(VARTYPE vt, IUnknown* object) {
  // A vector with lower bound 0 holds one slot. The Put at index 0 adds a reference that the array
  // then owns, and the array is returned even if that expectation fails.
  SAFEARRAY* array = SafeArrayCreateVector(vt, 0, 1);
  LONG index = 0;
  EXPECT_EQ(S_OK, SafeArrayPutElement(array, &index, object));
  return array;
}

TEST(VariantClearTest, FreesWhatTheValueOwns) {
  struct Case {
    const char* name;
    VARTYPE vt;
    // Whether the object loses the variant's reference.
    bool releases;
  } cases[] = {
      {"unknown", VT_UNKNOWN, true},
      {"dispatch", VT_DISPATCH, true},
      {"array of unknown", VT_ARRAY | VT_UNKNOWN, true},
      {"array of dispatch", VT_ARRAY | VT_DISPATCH, true},
      {"by reference", VT_BYREF | VT_UNKNOWN, false},
  };
  for (const Case& c : cases) {
    bool destroyed = false;
    // Starts at one reference, held by the test. Each branch below adds exactly one, so every case
    // sees 2 before clearing.
    auto* object = new CountedObjectForTesting(&destroyed);
    IUnknown* unknown = object;
    // The slot a by-reference VARIANT points at; the reference it holds is not the variant's to
    // drop.
    IUnknown* by_reference = object;
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = c.vt;
    // The extra reference comes from SafeArrayPutElement. Clearing destroys the array, which
    // releases its element.
    if (c.vt & VT_ARRAY) {
      variant.parray = ArrayHolding(c.vt & VT_TYPEMASK, object);
    } else if (c.vt & VT_BYREF) {
      object->AddRef();  // Owned by `by_reference`, not by the variant.
      // Points at a local slot, so clearing must leave both the slot and its reference alone.
      variant.ppunkVal = &by_reference;
    } else if (c.vt == VT_DISPATCH) {
      object->AddRef();
      variant.pdispVal = object;
    } else {
      object->AddRef();
      variant.punkVal = unknown;
    }
    EXPECT_EQ(2u, object->refs()) << c.name;
    EXPECT_EQ(S_OK, VariantClear(&variant)) << c.name;
    EXPECT_EQ(VT_EMPTY, variant.vt) << c.name;
    // Owning cases drop back to 1, the test's own reference. The by-reference case stays at 2
    // until the test releases the slot's reference itself.
    EXPECT_EQ(c.releases ? 1u : 2u, object->refs()) << c.name;
    if (!c.releases)
      by_reference->Release();
    EXPECT_FALSE(destroyed) << c.name;
    // The last reference goes, so the object reports its destruction.
    object->Release();
    EXPECT_TRUE(destroyed) << c.name;
  }
}

// Covers three more clears: a string is freed, null values of every owning kind clear without a
// call through them, and a plain double needs no freeing.
TEST(VariantClearTest, StringsNullInterfacesAndPlainValues) {
  VARIANT variant;
  variant.vt = VT_BSTR;
  variant.bstrVal = SysAllocString(u"owned");  // Leak checking sees it go.
  EXPECT_EQ(S_OK, VariantClear(&variant));
  EXPECT_EQ(VT_EMPTY, variant.vt);

  for (VARTYPE vt : {VT_UNKNOWN, VT_DISPATCH, VT_BSTR, VARTYPE{VT_ARRAY | VT_BSTR}}) {
    variant.vt = vt;
    // byref shares storage with every pointer member of the union, so this nulls bstrVal, punkVal,
    // pdispVal and parray alike.
    variant.byref = nullptr;
    EXPECT_EQ(S_OK, VariantClear(&variant)) << vt;
    EXPECT_EQ(VT_EMPTY, variant.vt) << vt;
  }
  variant.vt = VT_R8;
  variant.dblVal = 1.5;
  EXPECT_EQ(S_OK, VariantClear(&variant));
  EXPECT_EQ(VT_EMPTY, variant.vt);
}

TEST(VariantClearTest, RefusesUnknownTypesAndLockedArrays) {
  EXPECT_EQ(E_INVALIDARG, VariantClear(nullptr));
  // Each refused tag leaves the VARIANT unchanged. 15 and 0x7F are not among the header's types.
  // 0x1003 and 0x8003 carry VT_I4 with a flag bit other than VT_ARRAY or VT_BYREF. An array of
  // VT_EMPTY has no element type, and VT_RECORD is refused as well.
  for (VARTYPE vt : {VARTYPE{15}, VARTYPE{0x7F}, VARTYPE{0x1003}, VARTYPE{VT_ARRAY | VT_EMPTY},
                     VARTYPE{VT_RECORD}, VARTYPE{0x8003}}) {
    VARIANT variant;
    variant.vt = vt;
    variant.byref = nullptr;
    EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&variant)) << vt;
    EXPECT_EQ(vt, variant.vt);
  }

  VARIANT variant;
  variant.vt = VT_ARRAY | VT_I4;
  variant.parray = SafeArrayCreateVector(VT_I4, 0, 3);
  void* data;
  // AccessData takes one lock. Clearing then fails with the array's own error and keeps the tag
  // and the lock count. After the unlock, the same VARIANT clears and destroys the array.
  ASSERT_EQ(S_OK, SafeArrayAccessData(variant.parray, &data));
  EXPECT_EQ(DISP_E_ARRAYISLOCKED, VariantClear(&variant));
  EXPECT_EQ(VT_ARRAY | VT_I4, variant.vt);
  EXPECT_EQ(1u, variant.parray->cLocks);
  ASSERT_EQ(S_OK, SafeArrayUnaccessData(variant.parray));
  EXPECT_EQ(S_OK, VariantClear(&variant));
}

TEST(VariantTest, LaidOutAsOnSixtyFourBitWindows) {
  VARIANT variant;
  // Zeroes the reserved words and the upper 8 bytes of the value, which writing llVal does not
  // touch.
  std::memset(&variant, 0, sizeof(variant));
  variant.vt = VT_I8;
  variant.llVal = 0x0102030405060708;
  uint8_t bytes[sizeof(VARIANT)];
  std::memcpy(bytes, &variant, sizeof(variant));
  // The tag sits in bytes 0-1, then zeroed reserved words. The 64-bit value starts at offset 8 in
  // little-endian order, so 0x0102030405060708 reads 08 07 ... 01, followed by 8 unused bytes.
  const uint8_t expected[24] = {VT_I8, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5,
                                4,     3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(expected, bytes, sizeof(expected)));
}

// Pointer-sized types take 8 bytes. BSTR, UNKNOWN and DISPATCH also get the feature bit that marks
// owned elements, next to FADF_HAVEVARTYPE.
TEST(SafeArrayTest, VectorsOfEachElementType) {
  struct Case {
    VARTYPE vt;
    UINT element_size;
    USHORT type_features;
  } cases[] = {
      {VT_I1, 1, 0},
      {VT_UI1, 1, 0},
      {VT_I2, 2, 0},
      {VT_UI2, 2, 0},
      {VT_BOOL, 2, 0},
      {VT_I4, 4, 0},
      {VT_UI4, 4, 0},
      {VT_R4, 4, 0},
      {VT_INT, 4, 0},
      {VT_ERROR, 4, 0},
      {VT_I8, 8, 0},
      {VT_UI8, 8, 0},
      {VT_R8, 8, 0},
      {VT_DATE, 8, 0},
      {VT_BSTR, 8, FADF_BSTR},
      {VT_UNKNOWN, 8, FADF_UNKNOWN},
      {VT_DISPATCH, 8, FADF_DISPATCH},
  };
  for (const Case& c : cases) {
    SAFEARRAY* array = SafeArrayCreateVector(c.vt, -2, 5);
    ASSERT_NE(nullptr, array) << c.vt;
    EXPECT_EQ(1u, SafeArrayGetDim(array));
    EXPECT_EQ(c.element_size, SafeArrayGetElemsize(array)) << c.vt;
    EXPECT_EQ(FADF_HAVEVARTYPE | c.type_features, array->fFeatures) << c.vt;
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(S_OK, SafeArrayGetVartype(array, &vt));
    EXPECT_EQ(c.vt, vt);
    LONG lower = 0;
    LONG upper = 0;
    EXPECT_EQ(S_OK, SafeArrayGetLBound(array, 1, &lower));
    EXPECT_EQ(S_OK, SafeArrayGetUBound(array, 1, &upper));
    EXPECT_EQ(-2, lower);
    // A lower bound of -2 with 5 elements gives an upper bound of -2 + 5 - 1 = 2.
    EXPECT_EQ(2, upper);
    // Elements start zeroed.
    std::vector<uint8_t> zeros(5 * c.element_size, 0);
    // Compares 5 times the element size in bytes, e.g. 40 for VT_R8.
    EXPECT_EQ(0, std::memcmp(zeros.data(), array->pvData, zeros.size())) << c.vt;
    EXPECT_EQ(S_OK, SafeArrayDestroy(array));
  }
}

TEST(SafeArrayTest, RefusesTypesAndSizesItCannotHold) {
  // Refused types are those with no storable element here and an element type that is itself an
  // array.
  for (VARTYPE vt : {VT_EMPTY, VT_NULL, VT_VARIANT, VT_DECIMAL, VT_RECORD, VARTYPE{0x7F},
                     VARTYPE{VT_ARRAY | VT_I4}}) {
    EXPECT_EQ(nullptr, SafeArrayCreateVector(vt, 0, 1)) << vt;
  }
  // 0x20000000 eight-byte elements make 0x100000000 bytes, one past 32 bits.
  EXPECT_EQ(nullptr, SafeArrayCreateVector(VT_I8, 0, 0x20000000));
  const SAFEARRAYBOUND too_big[] = {{0x10000, 0}, {0x10000, 0}};
  // 0x10000 times 0x10000 one-byte elements is again 2^32 bytes. The next call gives zero
  // dimensions.
  EXPECT_EQ(nullptr, SafeArrayCreate(VT_UI1, 2, too_big));
  EXPECT_EQ(nullptr, SafeArrayCreate(VT_I4, 0, too_big));

  SAFEARRAY* empty = SafeArrayCreateVector(VT_I4, 0, 0);
  ASSERT_NE(nullptr, empty);
  LONG upper = 0;
  EXPECT_EQ(S_OK, SafeArrayGetUBound(empty, 1, &upper));
  // A zero-length vector is allowed; its upper bound is the lower bound minus one, 0 - 1 = -1.
  EXPECT_EQ(-1, upper);
  EXPECT_EQ(S_OK, SafeArrayDestroy(empty));
  EXPECT_EQ(S_OK, SafeArrayDestroy(nullptr));
}

// AccessData and Lock share one counter. With two locks Destroy refuses, and one unlock still
// leaves one. Unlocking at zero fails and leaves the count at 0, not wrapped.
TEST(SafeArrayTest, LockedArraysCannotBeDestroyed) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
  void* data = nullptr;
  ASSERT_EQ(S_OK, SafeArrayAccessData(array, &data));
  EXPECT_EQ(array->pvData, data);
  ASSERT_EQ(S_OK, SafeArrayLock(array));
  EXPECT_EQ(2u, array->cLocks);
  EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(array));
  EXPECT_EQ(S_OK, SafeArrayUnlock(array));
  EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(array));
  EXPECT_EQ(S_OK, SafeArrayUnaccessData(array));
  EXPECT_EQ(E_UNEXPECTED, SafeArrayUnaccessData(array));
  EXPECT_EQ(0u, array->cLocks);

  // The lock count is bounded.
  for (ULONG i = 0; i < kSafeArrayMaxLocks; ++i)
    ASSERT_EQ(S_OK, SafeArrayLock(array));
  // The counter reaches exactly kSafeArrayMaxLocks, and one more lock fails without counting. The
  // same number of unlocks therefore brings it back to zero, and Destroy succeeds.
  EXPECT_EQ(E_UNEXPECTED, SafeArrayLock(array));
  for (ULONG i = 0; i < kSafeArrayMaxLocks; ++i)
    ASSERT_EQ(S_OK, SafeArrayUnlock(array));
  EXPECT_EQ(S_OK, SafeArrayDestroy(array));
}

TEST(SafeArrayTest, DimensionsBoundsAndElementIndexing) {
  // Three rows of two, rows numbered from 1.
  const SAFEARRAYBOUND bounds[] = {{3, 1}, {2, 0}};
  // Bounds are passed first dimension first. Rows are dimension 1 (1..3) and columns dimension 2
  // (0..1); dimensions 0 and 3 fail and leave the outputs at 0.
  SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(nullptr, array);
  EXPECT_EQ(2u, SafeArrayGetDim(array));
  struct Bound {
    UINT dim;
    HRESULT result;
    LONG lower;
    LONG upper;
  } expected_bounds[] = {
      {1, S_OK, 1, 3}, {2, S_OK, 0, 1}, {0, DISP_E_BADINDEX, 0, 0}, {3, DISP_E_BADINDEX, 0, 0}};
  for (const Bound& b : expected_bounds) {
    LONG lower = 0;
    LONG upper = 0;
    EXPECT_EQ(b.result, SafeArrayGetLBound(array, b.dim, &lower)) << b.dim;
    EXPECT_EQ(b.result, SafeArrayGetUBound(array, b.dim, &upper)) << b.dim;
    EXPECT_EQ(b.lower, lower) << b.dim;
    EXPECT_EQ(b.upper, upper) << b.dim;
  }

  // Indices are given last dimension first; every element has its own slot.
  for (LONG row = 1; row <= 3; ++row) {
    for (LONG column = 0; column <= 1; ++column) {
      // Indices follow the stored order, last dimension first, hence {column, row}.
      const LONG indices[] = {column, row};
      LONG value = row * 10 + column;
      ASSERT_EQ(S_OK, SafeArrayPutElement(array, indices, &value));
    }
  }
  const LONG* data = static_cast<const LONG*>(array->pvData);
  // The last dimension varies fastest in memory, so the slot is (row - 1) * 2 + column. Row 2,
  // column 1 lands in slot 3, which gives 10, 11, 20, 21, 30, 31.
  EXPECT_EQ((std::vector<LONG>{10, 11, 20, 21, 30, 31}), std::vector<LONG>(data, data + 6));
  for (LONG row = 1; row <= 3; ++row) {
    for (LONG column = 0; column <= 1; ++column) {
      const LONG indices[] = {column, row};
      LONG value = -1;
      ASSERT_EQ(S_OK, SafeArrayGetElement(array, indices, &value));
      EXPECT_EQ(row * 10 + column, value);
    }
  }
  // Each pair is {column, row}. Columns 2 and -1 fall outside 0..1, and rows 0 and 4 fall outside
  // 1..3; Get and Put both refuse them.
  const LONG outside[][2] = {{2, 1}, {-1, 1}, {0, 0}, {0, 4}};
  for (const auto& indices : outside) {
    LONG value = 0;
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetElement(array, indices, &value));
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayPutElement(array, indices, &value));
  }
  EXPECT_EQ(S_OK, SafeArrayDestroy(array));
}

TEST(SafeArrayTest, StringAndInterfaceElementsAreOwned) {
  SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
  // An odd byte length, to show the copy keeps all 3 bytes rather than whole characters.
  BSTR source = SysAllocStringByteLen("odd", 3);
  LONG index = 1;
  ASSERT_EQ(S_OK, SafeArrayPutElement(strings, &index, source));
  SysFreeString(source);  // The array holds a copy.
  BSTR copy = nullptr;
  ASSERT_EQ(S_OK, SafeArrayGetElement(strings, &index, &copy));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(3u, SysStringByteLen(copy));
  EXPECT_EQ(0, std::memcmp("odd", copy, 3));
  // Get returns a separate allocation, not the pointer the array keeps.
  EXPECT_NE(static_cast<BSTR*>(strings->pvData)[1], copy);
  SysFreeString(copy);
  // Replacing frees the old string; destroying frees the rest.
  BSTR replacement = SysAllocString(u"new");
  // The old copy of "odd" is freed here. The array keeps its own copy of "new", so the caller's
  // can go at once.
  ASSERT_EQ(S_OK, SafeArrayPutElement(strings, &index, replacement));
  SysFreeString(replacement);
  EXPECT_EQ(S_OK, SafeArrayDestroy(strings));

  bool first_destroyed = false;
  bool second_destroyed = false;
  auto* first = new CountedObjectForTesting(&first_destroyed);
  auto* second = new CountedObjectForTesting(&second_destroyed);
  SAFEARRAY* objects = SafeArrayCreateVector(VT_DISPATCH, 0, 1);
  index = 0;
  // The test holds 1 and the array adds 1, giving 2. Get adds a third for the caller to release.
  ASSERT_EQ(S_OK, SafeArrayPutElement(objects, &index, first));
  EXPECT_EQ(2u, first->refs());
  IDispatch* read = nullptr;
  ASSERT_EQ(S_OK, SafeArrayGetElement(objects, &index, &read));
  EXPECT_EQ(first, read);
  EXPECT_EQ(3u, first->refs());
  read->Release();
  // Replacing releases the array's reference to the first object and takes one on the second.
  ASSERT_EQ(S_OK, SafeArrayPutElement(objects, &index, second));
  EXPECT_EQ(1u, first->refs());
  EXPECT_EQ(2u, second->refs());
  // The first object drops to zero at once. The second lives on through the array until Destroy
  // releases it.
  first->Release();
  second->Release();
  EXPECT_TRUE(first_destroyed);
  EXPECT_FALSE(second_destroyed);
  EXPECT_EQ(S_OK, SafeArrayDestroy(objects));
  EXPECT_TRUE(second_destroyed);
}

TEST(SafeArrayTest, DescriptorsKeptByTheirMaker) {
  // A descriptor on the stack, as a caller may build one: its type comes
  // only from the feature bits, and it is never freed here.
  struct {
    SAFEARRAY array;
  } bstr_array = {{1, FADF_STATIC | FADF_BSTR, sizeof(BSTR), 0, nullptr, {{0, 0}}}};
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(S_OK, SafeArrayGetVartype(&bstr_array.array, &vt));
  EXPECT_EQ(VT_BSTR, vt);
  // FADF_STATIC makes Destroy refuse rather than free an object on the stack.
  EXPECT_EQ(E_INVALIDARG, SafeArrayDestroy(&bstr_array.array));

  // Neither FADF_HAVEVARTYPE nor a BSTR, UNKNOWN or DISPATCH bit is set, so no element type can be
  // told.
  SAFEARRAY plain = {1, FADF_AUTO, 4, 0, nullptr, {{0, 0}}};
  EXPECT_EQ(E_INVALIDARG, SafeArrayGetVartype(&plain, &vt));
  EXPECT_EQ(E_INVALIDARG, SafeArrayGetVartype(nullptr, &vt));
}

}  // namespace
}  // namespace winsys
