// Internal to base/win: for each element type a VARIANT list or a SAFEARRAY
// lock holds, the C++ type of its value, the VARIANT field that carries it,
// and how a value is stored (strings are copied, interfaces get a
// reference). Callers use VariantVector and ScopedSafearray instead.

#ifndef BASE_WIN_VARIANT_CONVERSIONS_H_
#define BASE_WIN_VARIANT_CONVERSIONS_H_

#include <cstdint>
#include <string_view>

#include "base/win/scoped_bstr.h"
#include "winsys/com/oleauto.h"

namespace base::win::internal {

// The value of element type `Vartype` in the VARIANT field `Field`.
template <winsys::VARTYPE Vartype, typename T, T winsys::VARIANT::*Field>
struct PlainVariantConverter {
  using Type = T;
  // What VariantVector::Insert takes for this type.
  using InsertType = T;
  static constexpr winsys::VARTYPE kVartype = Vartype;

  // Whether an array of elements of type `vt` may be read as this type.
  static constexpr bool IsConvertibleFrom(winsys::VARTYPE vt) { return vt == Vartype; }
  static Type RawGet(const winsys::VARIANT& var) { return var.*Field; }
  static void RawSet(winsys::VARIANT* var, Type value) { var->*Field = value; }
  // Stores a value the VARIANT does not yet own.
  static void Store(winsys::VARIANT* var, InsertType value) { RawSet(var, value); }
};

template <winsys::VARTYPE Vartype>
struct VariantConverter;

template <>
struct VariantConverter<winsys::VT_I2>
    : PlainVariantConverter<winsys::VT_I2, int16_t, &winsys::VARIANT::iVal> {};
template <>
struct VariantConverter<winsys::VT_I4>
    : PlainVariantConverter<winsys::VT_I4, winsys::LONG, &winsys::VARIANT::lVal> {};
template <>
struct VariantConverter<winsys::VT_R4>
    : PlainVariantConverter<winsys::VT_R4, float, &winsys::VARIANT::fltVal> {};
template <>
struct VariantConverter<winsys::VT_R8>
    : PlainVariantConverter<winsys::VT_R8, double, &winsys::VARIANT::dblVal> {};
template <>
struct VariantConverter<winsys::VT_DATE>
    : PlainVariantConverter<winsys::VT_DATE, winsys::DATE, &winsys::VARIANT::date> {};
template <>
struct VariantConverter<winsys::VT_BOOL>
    : PlainVariantConverter<winsys::VT_BOOL, winsys::VARIANT_BOOL, &winsys::VARIANT::boolVal> {};
template <>
struct VariantConverter<winsys::VT_I1>
    : PlainVariantConverter<winsys::VT_I1, int8_t, &winsys::VARIANT::cVal> {};
template <>
struct VariantConverter<winsys::VT_UI1>
    : PlainVariantConverter<winsys::VT_UI1, winsys::BYTE, &winsys::VARIANT::bVal> {};
template <>
struct VariantConverter<winsys::VT_UI2>
    : PlainVariantConverter<winsys::VT_UI2, winsys::USHORT, &winsys::VARIANT::uiVal> {};
template <>
struct VariantConverter<winsys::VT_UI4>
    : PlainVariantConverter<winsys::VT_UI4, winsys::ULONG, &winsys::VARIANT::ulVal> {};
template <>
struct VariantConverter<winsys::VT_I8>
    : PlainVariantConverter<winsys::VT_I8, int64_t, &winsys::VARIANT::llVal> {};
template <>
struct VariantConverter<winsys::VT_UI8>
    : PlainVariantConverter<winsys::VT_UI8, uint64_t, &winsys::VARIANT::ullVal> {};

// Strings are inserted as text and stored as a new BSTR copy.
template <>
struct VariantConverter<winsys::VT_BSTR>
    : PlainVariantConverter<winsys::VT_BSTR, winsys::BSTR, &winsys::VARIANT::bstrVal> {
  using InsertType = std::u16string_view;
  static void Store(winsys::VARIANT* var, std::u16string_view value) {
    RawSet(var, AllocateBstrOrDie(value));
  }
};

// Interfaces are stored with a reference of the VARIANT's own.
template <>
struct VariantConverter<winsys::VT_UNKNOWN>
    : PlainVariantConverter<winsys::VT_UNKNOWN, winsys::IUnknown*, &winsys::VARIANT::punkVal> {
  static void Store(winsys::VARIANT* var, winsys::IUnknown* value) {
    if (value)
      value->AddRef();
    RawSet(var, value);
  }
};

// An array of IUnknown pointers may be read as IDispatch pointers: callers
// ask each element for the interface they need.
template <>
struct VariantConverter<winsys::VT_DISPATCH>
    : PlainVariantConverter<winsys::VT_DISPATCH, winsys::IDispatch*, &winsys::VARIANT::pdispVal> {
  static constexpr bool IsConvertibleFrom(winsys::VARTYPE vt) {
    return vt == winsys::VT_DISPATCH || vt == winsys::VT_UNKNOWN;
  }
  static void Store(winsys::VARIANT* var, winsys::IDispatch* value) {
    if (value)
      value->AddRef();
    RawSet(var, value);
  }
};

}  // namespace base::win::internal

#endif  // BASE_WIN_VARIANT_CONVERSIONS_H_
