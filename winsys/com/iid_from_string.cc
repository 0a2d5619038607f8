/*
 * Parses the 38-character braced interface-id text into an IID with a cursor that moves through
 * fixed fields: 8 hex digits, two groups of 4, then 8 bytes of 2 digits each, with a dash after
 * the second byte. The length is measured first, stopping one past 38, so the field readers never
 * look past the terminator. Any mismatch answers E_INVALIDARG before *iid is written.
 */
#include "winsys/com/iid_from_string.h"

#include <cstddef>
#include <cstdint>

namespace winsys {
namespace {

constexpr size_t kBracedLength = 38;

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at `*pos`, moving past them.
bool ReadHex(const char16_t* text, size_t* pos, int digits, uint32_t* value) {
  uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = HexValue(text[*pos + i]);
    if (digit < 0)
      return false;
    // Each digit shifts in four bits: "1F" gives 0x1, then 0x1F.
    result = (result << 4) | static_cast<uint32_t>(digit);
  }
  *pos += digits;
  *value = result;
  return true;
}

bool Expect(const char16_t* text, size_t* pos, char16_t c) {
  if (text[*pos] != c)
    return false;
  ++*pos;
  return true;
}

}  // namespace

HRESULT IIDFromString(const char16_t* text, IID* iid) {
  if (!iid)
    return E_INVALIDARG;
  if (!text) {
    *iid = IID{};
    return S_OK;
  }
  // Read only within the text: find its length first, bounded by the form.
  size_t length = 0;
  // Stopping at 39 tells too-long text from exact text without scanning the rest.
  while (length <= kBracedLength && text[length] != 0)
    ++length;
  if (length != kBracedLength)
    return E_INVALIDARG;

  IID result = {};
  size_t pos = 0;
  uint32_t value = 0;
  if (!Expect(text, &pos, u'{') || !ReadHex(text, &pos, 8, &value))
    return E_INVALIDARG;
  result.Data1 = value;
  if (!Expect(text, &pos, u'-') || !ReadHex(text, &pos, 4, &value))
    return E_INVALIDARG;
  result.Data2 = static_cast<uint16_t>(value);
  if (!Expect(text, &pos, u'-') || !ReadHex(text, &pos, 4, &value))
    return E_INVALIDARG;
  result.Data3 = static_cast<uint16_t>(value);
  if (!Expect(text, &pos, u'-'))
    return E_INVALIDARG;
  for (int i = 0; i < 8; ++i) {
    // The dash sits between Data4's second and third bytes, as in "-8630-97D0".
    if (i == 2 && !Expect(text, &pos, u'-'))
      return E_INVALIDARG;
    if (!ReadHex(text, &pos, 2, &value))
      return E_INVALIDARG;
    result.Data4[i] = static_cast<uint8_t>(value);
  }
  if (!Expect(text, &pos, u'}'))
    return E_INVALIDARG;
  *iid = result;
  return S_OK;
}

}  // namespace winsys
