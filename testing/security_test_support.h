// Test support for SIDs and access-control lists: SIDs as bytes or text,
// and the entries of a list in a form tests compare and print (with the
// SIDs as text, so a failure names them). For tests only; a helper given
// bad input records a test failure.

#ifndef TESTING_SECURITY_TEST_SUPPORT_H_
#define TESTING_SECURITY_TEST_SUPPORT_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "testing/test_support.h"
#include "winsys/base/local_memory.h"
#include "winsys/security/acl.h"
#include "winsys/security/sid.h"

namespace winsys::test {

// The binary form of a SID text or SDDL alias; empty, with a test failure,
// when it is neither.
inline std::vector<uint8_t> Sid(std::u16string_view text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text, &sid)) {
    ADD_FAILURE() << "not a SID: " << Narrow(text);
    return {};
  }
  const auto* bytes = static_cast<const uint8_t*>(sid);
  std::vector<uint8_t> result(bytes, bytes + GetLengthSid(sid));
  LocalFree(sid);
  return result;
}

// The text form of `sid`, or "<invalid>".
inline std::u16string SidText(const void* sid) {
  char16_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text))
    return u"<invalid>";
  std::u16string result(text);
  LocalFree(text);
  return result;
}

// One access entry as tests compare it, with the SID as text.
struct Entry {
  BYTE type;
  BYTE flags;
  DWORD mask;
  std::u16string sid;
  friend bool operator==(const Entry&, const Entry&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "{" << int(e.type) << "," << int(e.flags) << ",0x" << std::hex << e.mask << std::dec
             << "," << Narrow(e.sid) << "}";
}

// The entries of `acl` in order; none for a null list.
inline std::vector<Entry> EntriesOf(const ACL* acl) {
  std::vector<Entry> entries;
  for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) {
      ADD_FAILURE() << "no entry " << i;
      break;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    entries.push_back({allowed->Header.AceType, allowed->Header.AceFlags, allowed->Mask,
                       SidText(&allowed->SidStart)});
  }
  return entries;
}

// The entries of `entries` that came from a parent.
inline std::vector<Entry> InheritedEntries(const std::vector<Entry>& entries) {
  std::vector<Entry> result;
  for (const Entry& e : entries) {
    if (e.flags & INHERITED_ACE)
      result.push_back(e);
  }
  return result;
}

}  // namespace winsys::test

#endif  // TESTING_SECURITY_TEST_SUPPORT_H_
