/*
 * Builds Sid values, each holding its own byte copy of a SID, from text or from memory, relying on
 * the platform's conversion, validity and length calls.
 */
#include "base/win/sid.h"

#include "winsys/base/local_memory.h"

namespace base::win {

// Copies `length` bytes, so the Sid never points into the caller's memory.
Sid::Sid(const void* sid, size_t length)
    : sid_(static_cast<const uint8_t*>(sid), static_cast<const uint8_t*>(sid) + length) {}

std::optional<Sid> Sid::FromSddlString(std::u16string_view sddl_sid) {
  winsys::PSID converted = nullptr;
  if (!winsys::ConvertStringSidToSidW(sddl_sid, &converted))
    return std::nullopt;
  std::optional<Sid> result;
  // The platform's converted buffer is freed whether or not it proved valid; only the copy
  // survives.
  if (winsys::IsValidSid(converted))
    result = Sid(converted, winsys::GetLengthSid(converted));
  winsys::LocalFree(converted);
  return result;
}

std::optional<Sid> Sid::FromPSID(const void* sid) {
  // Validity is checked first because GetLengthSid takes the length from the SID's own bytes.
  if (!winsys::IsValidSid(sid))
    return std::nullopt;
  return Sid(sid, winsys::GetLengthSid(sid));
}

std::optional<std::vector<Sid>> Sid::FromSddlStringVector(
    const std::vector<std::u16string_view>& sddl_sids) {
  std::vector<Sid> sids;
  sids.reserve(sddl_sids.size());
  for (std::u16string_view text : sddl_sids) {
    std::optional<Sid> sid = FromSddlString(text);
    // The first text that fails to convert discards the whole list.
    if (!sid)
      return std::nullopt;
    sids.push_back(std::move(*sid));
  }
  return sids;
}

}  // namespace base::win
