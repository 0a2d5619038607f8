/*
 * Answers version queries from the facts table. RtlGetVersion copies GetOsFacts into an
 * OSVERSIONINFOEXW. VerSetConditionMask packs a 3-bit condition per type into a 64-bit mask at the
 * shifts in kTypeSlots, and ConditionOf reads them back. VerifyVersionInfoW checks its arguments,
 * fetches the system record through RtlGetVersion, compares major, minor and the service-pack
 * numbers as one number, then checks build, platform id and product type each on its own. Nothing
 * is cached; every call reads the table anew.
 */
#include "winsys/os/version_info.h"

#include <algorithm>
#include <cstring>

namespace winsys {
namespace {

// Bit positions of each type's 3-bit condition in a condition mask.
struct TypeSlot {
  DWORD type;
  int shift;
};
// Both VerSetConditionMask and ConditionOf walk this one table, so writing and reading a condition
// always use the same shift; bits 18 to 20 belong to no type here.
constexpr TypeSlot kTypeSlots[] = {
    {VER_MINORVERSION, 0},  {VER_MAJORVERSION, 3},      {VER_BUILDNUMBER, 6},
    {VER_PLATFORMID, 9},    {VER_SERVICEPACKMINOR, 12}, {VER_SERVICEPACKMAJOR, 15},
    {VER_PRODUCT_TYPE, 21},
};

// A type-mask bit outside this set makes VerifyVersionInfoW fail with ERROR_BAD_ARGUMENTS before
// anything is compared.
constexpr DWORD kSupportedTypes = VER_MINORVERSION | VER_MAJORVERSION | VER_BUILDNUMBER |
                                  VER_PLATFORMID | VER_SERVICEPACKMINOR | VER_SERVICEPACKMAJOR |
                                  VER_PRODUCT_TYPE;

// Returns 0 for a type not in the table, which VerifyVersionInfoW takes as "no condition".
// Example: mask 0x18 for VER_MAJORVERSION gives (0x18 >> 3) & 7 = 3, VER_GREATER_EQUAL.
BYTE ConditionOf(ULONGLONG condition_mask, DWORD type) {
  for (const TypeSlot& slot : kTypeSlots) {
    if (slot.type == type)
      return static_cast<BYTE>((condition_mask >> slot.shift) & 0x7);
  }
  return 0;
}

// Whether `order` (-1, 0, 1: system against given) meets `condition`.
bool Meets(int order, BYTE condition) {
  switch (condition) {
    case VER_EQUAL:
      return order == 0;
    case VER_GREATER:
      return order > 0;
    case VER_GREATER_EQUAL:
      return order >= 0;
    case VER_LESS:
      return order < 0;
    case VER_LESS_EQUAL:
      return order <= 0;
  }
  // A condition of 0, 6 or 7 (the 3 bits allow them) is never met.
  return false;
}

int Order(uint64_t system, uint64_t given) {
  return system < given ? -1 : (system > given ? 1 : 0);
}

}  // namespace

NTSTATUS RtlGetVersion(OSVERSIONINFOEXW* info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))
    return STATUS_INVALID_PARAMETER;
  const OsFacts facts = GetOsFacts();
  // Clears every field after the size field, so the reserved byte and the unused tail of
  // szCSDVersion are zero while the caller's size stays.
  std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof(*info) - sizeof(DWORD));
  info->dwMajorVersion = facts.major;
  info->dwMinorVersion = facts.minor;
  info->dwBuildNumber = facts.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  // At most 127 units are copied, so the 128-unit array always keeps a terminating zero left by
  // the memset.
  const size_t length = std::min<size_t>(facts.service_pack.size(), 127);
  std::memcpy(info->szCSDVersion, facts.service_pack.data(), length * sizeof(char16_t));
  info->wServicePackMajor = facts.service_pack_major;
  info->wServicePackMinor = facts.service_pack_minor;
  info->wSuiteMask = facts.suite_mask;
  info->wProductType = facts.product_kind;
  return 0;
}

ULONGLONG VerSetConditionMask(ULONGLONG condition_mask, DWORD type_mask, BYTE condition) {
  if (condition == 0 || condition > VER_LESS_EQUAL)
    return condition_mask;
  for (const TypeSlot& slot : kTypeSlots) {
    // Each supported bit in type_mask gets the condition and other bits are passed over. The slot
    // is cleared first, so a new condition replaces the old: 0x19 with minor set to VER_GREATER
    // (2) gives 0x1A.
    if (type_mask & slot.type) {
      condition_mask &= ~(ULONGLONG{0x7} << slot.shift);
      condition_mask |= ULONGLONG{condition} << slot.shift;
    }
  }
  return condition_mask;
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD type_mask, ULONGLONG condition_mask) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (type_mask == 0 || (type_mask & ~kSupportedTypes) != 0) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return false;
  }
  // Every requested type needs a nonzero condition in the mask; a mask of 0 fails here.
  for (const TypeSlot& slot : kTypeSlots) {
    if ((type_mask & slot.type) && ConditionOf(condition_mask, slot.type) == 0) {
      SetLastError(ERROR_BAD_ARGUMENTS);
      return false;
    }
  }

  OSVERSIONINFOEXW system = {};
  system.dwOSVersionInfoSize = sizeof(system);
  // The size field is set just above, so this call cannot fail; it reads the table whatever
  // version_available says.
  RtlGetVersion(&system);

  bool met = true;
  // Major, minor and the service-pack numbers form one number, most
  // significant first; the condition of its most significant part decides.
  struct Part {
    DWORD type;
    uint64_t system;
    uint64_t given;
  };
  const Part kVersionParts[] = {
      {VER_MAJORVERSION, system.dwMajorVersion, info->dwMajorVersion},
      {VER_MINORVERSION, system.dwMinorVersion, info->dwMinorVersion},
      {VER_SERVICEPACKMAJOR, system.wServicePackMajor, info->wServicePackMajor},
      {VER_SERVICEPACKMINOR, system.wServicePackMinor, info->wServicePackMinor},
  };
  // version_condition is taken from the first requested part in the order major, minor, SP major,
  // SP minor; version_order from the first requested part that differs. Example: system 10.0 SP
  // 2.1 against 6.3 SP 9.9 with all four requested: the condition is major's and the order is 1
  // (10 > 6), so VER_GREATER is met though every lower part is smaller.
  BYTE version_condition = 0;
  int version_order = 0;
  for (const Part& part : kVersionParts) {
    if (!(type_mask & part.type))
      continue;
    if (version_condition == 0)
      version_condition = ConditionOf(condition_mask, part.type);
    if (version_order == 0)
      version_order = Order(part.system, part.given);
  }
  if (version_condition != 0)
    met = met && Meets(version_order, version_condition);

  const Part kSingleParts[] = {
      {VER_BUILDNUMBER, system.dwBuildNumber, info->dwBuildNumber},
      {VER_PLATFORMID, system.dwPlatformId, info->dwPlatformId},
      {VER_PRODUCT_TYPE, system.wProductType, info->wProductType},
  };
  // Each of these parts is compared with its own condition, and all requested ones must hold along
  // with the version result.
  for (const Part& part : kSingleParts) {
    if (type_mask & part.type)
      met = met && Meets(Order(part.system, part.given), ConditionOf(condition_mask, part.type));
  }

  if (!met) {
    // Any failed comparison gives this one code; which part failed is not reported.
    SetLastError(ERROR_OLD_WIN_VERSION);
    return false;
  }
  return true;
}

}  // namespace winsys
