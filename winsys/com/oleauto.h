// Automation values: BSTR strings, VARIANTs and SAFEARRAYs, laid out as on
// 64-bit Windows, with the calls that make, read and free them.
//
// A BSTR points at UTF-16 characters that follow a 32-bit byte length and
// are followed by a NUL character; it may hold NULs of its own and an odd
// number of bytes. Null is a valid, empty BSTR.
//
// A VARIANT is a 16-bit type tag (VARTYPE), three reserved words and a
// 16-byte value; it owns what its value references (a BSTR, one interface
// reference, a SAFEARRAY) unless VT_BYREF is set.
//
// A SAFEARRAY describes an array of one element type with any number of
// dimensions; its data is reached by locking it (SafeArrayAccessData), and a
// locked array cannot be destroyed. Arrays of BSTRs and interfaces own their
// elements. Arrays of VARIANT, DECIMAL or record elements are not offered.

#ifndef WINSYS_COM_OLEAUTO_H_
#define WINSYS_COM_OLEAUTO_H_

#include <cstddef>
#include <cstdint>

#include "winsys/com/com.h"

namespace winsys {

using BSTR = OLECHAR*;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DATE = double;
using SCODE = int32_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_CY = 6;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_VARIANT = 12;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_DECIMAL = 14;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;
inline constexpr VARTYPE VT_RECORD = 36;
inline constexpr VARTYPE VT_TYPEMASK = 0x0FFF;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;

// --- BSTR ---

// A new BSTR copied from the NUL-terminated `text`; null for null `text` or
// when memory runs out.
BSTR SysAllocString(const OLECHAR* text);

// A new BSTR of `length` characters, copied from `text` when it is not null
// and zeroed otherwise. Null when memory runs out or the byte length would
// not fit 31 bits.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);

// A new BSTR of `length` bytes (an odd count allowed), copied from `bytes`
// when not null and zeroed otherwise; two NUL bytes follow the bytes. Null
// as for SysAllocStringLen.
BSTR SysAllocStringByteLen(const char* bytes, UINT length);

// Frees a BSTR; null does nothing.
void SysFreeString(BSTR bstr);

// The length in characters (the byte length halved, rounded down) and in
// bytes; 0 for null.
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

// --- SAFEARRAY ---

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

// The bounds are kept last dimension first: rgsabound[0] is the last
// dimension, rgsabound[cDims - 1] the first.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

// fFeatures bits.
inline constexpr USHORT FADF_AUTO = 0x0001;
inline constexpr USHORT FADF_STATIC = 0x0002;
inline constexpr USHORT FADF_EMBEDDED = 0x0004;
inline constexpr USHORT FADF_FIXEDSIZE = 0x0010;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;

// The most times one array can be locked at once.
inline constexpr ULONG kSafeArrayMaxLocks = 0xFFFF;

// A new array of `dims` dimensions (bounds given first dimension first) of
// zeroed elements of type `vt`. Null for an element type that cannot be
// held, no dimensions, a size beyond 32 bits, or when memory runs out.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);

// A new one-dimensional array of `count` zeroed elements from `lower_bound`.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG count);

// Frees the array, its BSTR elements and the references of its interface
// elements. S_OK for null; DISP_E_ARRAYISLOCKED (nothing freed) while it is
// locked; E_INVALIDARG for a descriptor that its maker keeps (FADF_AUTO,
// FADF_STATIC or FADF_EMBEDDED), which only SafeArrayCreate* arrays are not.
HRESULT SafeArrayDestroy(SAFEARRAY* array);

// The element type: the stored one, else the one the BSTR / UNKNOWN /
// DISPATCH feature bits give. E_INVALIDARG when neither tells it or for a
// null argument.
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);

// The dimension count (0 for null) and the element size.
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);

// The bounds of dimension `dim` (1 is the first). DISP_E_BADINDEX for a
// dimension outside 1..cDims; E_INVALIDARG for null arguments.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lower_bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upper_bound);

// Locks the array and gives its data; UnaccessData unlocks it. E_UNEXPECTED
// beyond kSafeArrayMaxLocks locks, or when unlocking an unlocked array.
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

// Reads or writes the element at `indices` (one per dimension, last
// dimension first, as the bounds are kept). A BSTR is copied (Get gives a
// new BSTR; Put frees the element's old one); an interface gets a reference
// added (Put releases the old one). DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value);

// --- VARIANT ---

// The platform's record pair, only so that the value has its full size.
struct VARIANT_RECORD {
  void* pvRecord;
  void* pRecInfo;
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    int64_t llVal;
    LONG lVal;
    BYTE bVal;
    int16_t iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    int16_t* piVal;
    LONG* plVal;
    int64_t* pllVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
    int8_t cVal;
    USHORT uiVal;
    ULONG ulVal;
    uint64_t ullVal;
    int32_t intVal;
    UINT uintVal;
    int8_t* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    uint64_t* pullVal;
    int32_t* pintVal;
    UINT* puintVal;
    VARIANT_RECORD record;
  };
};

static_assert(sizeof(VARIANT) == 24, "VARIANT is laid out as on 64-bit Windows");
static_assert(offsetof(VARIANT, llVal) == 8, "the value follows the type and reserved words");
static_assert(sizeof(SAFEARRAY) == 32, "SAFEARRAY is laid out as on 64-bit Windows");
static_assert(offsetof(SAFEARRAY, pvData) == 16 && offsetof(SAFEARRAY, rgsabound) == 24);

// Sets the type to VT_EMPTY (the rest is left as it is).
void VariantInit(VARIANT* variant);

// Frees what the value owns (a BSTR, an interface reference, an array) and
// sets the type to VT_EMPTY. A VT_BYREF value owns nothing. E_INVALIDARG for
// null; DISP_E_BADVARTYPE for an unknown type; the SafeArrayDestroy failure
// when the array is locked. A failure leaves the VARIANT as it was.
HRESULT VariantClear(VARIANT* variant);

}  // namespace winsys

#endif  // WINSYS_COM_OLEAUTO_H_
