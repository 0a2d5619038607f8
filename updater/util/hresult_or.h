// HResultOr<T>: the result of an updater helper that either produced a value
// or failed with an HRESULT.
//
//   HResultOr<DWORD> exit_code = RunElevated(file, params);
//   if (!exit_code.has_value())
//     return exit_code.error();
//   Use(exit_code.value());
//
// A value converts implicitly; an error is made with HResultError(hr) so that
// an integer value (a DWORD exit code, say) is never mistaken for an HRESULT.
// An error always holds a failure code (FAILED(hr)): turning a success code
// into an "error" would report a failure as success to a caller that only
// looks at error(), so it stops the process. Reading value() of an error or
// error() of a value also stops the process. The type is movable, and
// copyable when T is, so it can carry owned handles.

#ifndef UPDATER_UTIL_HRESULT_OR_H_
#define UPDATER_UTIL_HRESULT_OR_H_

#include <type_traits>
#include <utility>
#include <variant>

#include "base/check.h"
#include "winsys/base/win_types.h"

namespace updater {

using winsys::HRESULT;

// The error side of an HResultOr. `hr` must be a failure code (negative).
struct HResultError {
  explicit constexpr HResultError(HRESULT hr) : hr(hr) { CHECK(hr < 0); }
  HRESULT hr;
};

template <typename T>
class HResultOr {
 public:
  static_assert(!std::is_reference_v<T>, "HResultOr holds values only");
  static_assert(!std::is_same_v<std::remove_cv_t<T>, HResultError>,
                "HResultOr<HResultError> is ambiguous");

  using value_type = T;

  // A value. Implicit so that `return value;` reads naturally.
  HResultOr(const T& value) : data_(std::in_place_index<0>, value) {}
  HResultOr(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}

  // A failure. Implicit so that `return HResultError(hr);` reads naturally.
  HResultOr(HResultError error) : data_(std::in_place_index<1>, error) {}

  HResultOr(const HResultOr&) = default;
  HResultOr(HResultOr&&) = default;
  HResultOr& operator=(const HResultOr&) = default;
  HResultOr& operator=(HResultOr&&) = default;

  // True when the result holds a value.
  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // The value; stops the process when the result is an error.
  T& value() & {
    CHECK(has_value());
    return *std::get_if<0>(&data_);
  }
  const T& value() const& {
    CHECK(has_value());
    return *std::get_if<0>(&data_);
  }
  T&& value() && {
    CHECK(has_value());
    return std::move(*std::get_if<0>(&data_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value, or `fallback` when the result is an error.
  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  // The failure code; stops the process when the result holds a value.
  HRESULT error() const {
    CHECK(!has_value());
    return std::get_if<1>(&data_)->hr;
  }

  // The failure code, or `success` (S_OK by default) when a value is held;
  // for callers that only pass the outcome on.
  HRESULT error_or(HRESULT success = winsys::S_OK) const {
    return has_value() ? success : std::get_if<1>(&data_)->hr;
  }

 private:
  std::variant<T, HResultError> data_;
};

}  // namespace updater

#endif  // UPDATER_UTIL_HRESULT_OR_H_
