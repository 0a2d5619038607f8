/*
 * Allocates the BSTRs that ScopedBstr holds and moves one BSTR between owners. Every path that
 * replaces the held value goes through Reset, which frees the old one, while Release hands it out
 * without freeing. Allocation never returns null: a failed or oversized request ends the process.
 */
#include "base/win/scoped_bstr.h"

#include <cstdint>
#include <utility>

#include "base/allocator/out_of_memory.h"

namespace base::win {

namespace internal {

winsys::BSTR AllocateBstrOrDie(std::u16string_view text) {
  winsys::BSTR bstr = nullptr;
  // A length above UINT32_MAX cannot be passed as UINT, so it skips allocation and falls into the
  // termination below. For a 3-character text, the size reported is (3 + 1) x 2 = 8 bytes.
  if (text.size() <= UINT32_MAX)
    bstr = winsys::SysAllocStringLen(text.data(), static_cast<winsys::UINT>(text.size()));
  if (!bstr)
    TerminateBecauseOutOfMemory((text.size() + 1) * sizeof(char16_t));
  return bstr;
}

}  // namespace internal

ScopedBstr::ScopedBstr(std::u16string_view non_bstr)
    : bstr_(internal::AllocateBstrOrDie(non_bstr)) {}

ScopedBstr::ScopedBstr(ScopedBstr&& other) noexcept : bstr_(other.Release()) {}

ScopedBstr& ScopedBstr::operator=(ScopedBstr&& other) noexcept {
  Reset(other.Release());
  return *this;
}

ScopedBstr::~ScopedBstr() {
  winsys::SysFreeString(bstr_);
}

void ScopedBstr::Reset(winsys::BSTR bstr) {
  // Resetting to the held pointer must not free it, or the owner would be left holding a freed
  // BSTR.
  if (bstr != bstr_) {
    winsys::SysFreeString(bstr_);
    bstr_ = bstr;
  }
}

winsys::BSTR ScopedBstr::Release() {
  return std::exchange(bstr_, nullptr);
}

winsys::BSTR ScopedBstr::AllocateFromString(std::u16string_view str) {
  Reset(internal::AllocateBstrOrDie(str));
  return bstr_;
}

winsys::BSTR ScopedBstr::AllocateBytes(size_t bytes) {
  winsys::BSTR bstr = nullptr;
  if (bytes <= UINT32_MAX)
    bstr = winsys::SysAllocStringByteLen(nullptr, static_cast<winsys::UINT>(bytes));
  if (!bstr)
    TerminateBecauseOutOfMemory(bytes + sizeof(char16_t));
  Reset(bstr);
  return bstr_;
}

winsys::BSTR* ScopedBstr::Receive() {
  Reset();
  return &bstr_;
}

void ScopedBstr::Swap(ScopedBstr& other) {
  std::swap(bstr_, other.bstr_);
}

}  // namespace base::win
