#include "base/win/registry.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/logging/check_error.h"
#include "winsys/base/expand_environment.h"

namespace base::win {
namespace {

using winsys::ERROR_ACCESS_DENIED;
using winsys::ERROR_CANTREAD;
using winsys::ERROR_FILE_NOT_FOUND;
using winsys::ERROR_INVALID_HANDLE;
using winsys::ERROR_INVALID_PARAMETER;
using winsys::ERROR_MORE_DATA;
using winsys::ERROR_SUCCESS;
using winsys::KEY_CREATE_LINK;
using winsys::KEY_CREATE_SUB_KEY;
using winsys::KEY_ENUMERATE_SUB_KEYS;
using winsys::KEY_QUERY_VALUE;
using winsys::KEY_READ;
using winsys::KEY_SET_VALUE;
using winsys::KEY_WOW64_32KEY;
using winsys::KEY_WOW64_64KEY;
using winsys::REG_BINARY;
using winsys::REG_DWORD;
using winsys::REG_EXPAND_SZ;
using winsys::REG_LINK;
using winsys::REG_OPTION_NON_VOLATILE;
using winsys::REG_OPTION_OPEN_LINK;
using winsys::REG_SZ;

constexpr REGSAM kWow64AccessMask = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

// Units of the buffers text values are read and expanded into.
constexpr DWORD kMaxStringLength = 1024;

// Value names may be up to 16,383 units long, plus the NUL.
constexpr DWORD kMaxRegistryNameSize = 16384;

// Initial units of the iterators' name and value buffers.
constexpr DWORD kInitialBufferSize = 260;

// Key names are at most 255 units long, plus the NUL.
constexpr DWORD kMaxKeyNameSize = 256;

constexpr DWORD kDeleteAccess = winsys::DELETE;

using RtlNtStatusToDosErrorFunction = winsys::ULONG (*)(winsys::NTSTATUS);

// The native status converter, looked up once per process.
RtlNtStatusToDosErrorFunction StatusConverter() {
  static const RtlNtStatusToDosErrorFunction converter =
      reinterpret_cast<RtlNtStatusToDosErrorFunction>(
          winsys::GetNtdllProcAddress("RtlNtStatusToDosError"));
  return converter;
}

// When `key` is a registry link, deletes the link itself and gives its
// result; a failed query of the link value also ends the deletion with its
// error. False when `key` is not a link.
bool DeleteIfLink(HKEY key, LONG* result) {
  DWORD type = 0;
  const LONG query =
      winsys::RegQueryValueExW(key, u"SymbolicLinkValue", nullptr, &type, nullptr, nullptr);
  if (query == ERROR_FILE_NOT_FOUND)
    return false;
  if (query != ERROR_SUCCESS) {
    *result = query;
    return true;
  }
  if (type != REG_LINK)
    return false;
  const winsys::NTSTATUS status = winsys::NtDeleteKey(reinterpret_cast<winsys::HANDLE>(key));
  if (status >= 0) {
    *result = ERROR_SUCCESS;
  } else if (RtlNtStatusToDosErrorFunction converter = StatusConverter()) {
    *result = static_cast<LONG>(converter(status));
  } else {
    *result = ERROR_ACCESS_DENIED;
  }
  return true;
}

// Deletes `name` below `root_key` with everything below it. A link is
// deleted as a link; its target is never touched.
LONG RegDelRecurse(HKEY root_key, const char16_t* name, REGSAM access) {
  HKEY target_key = nullptr;
  LONG result = winsys::RegOpenKeyExW(
      root_key, name, REG_OPTION_OPEN_LINK,
      KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | kDeleteAccess | access, &target_key);
  if (result == ERROR_FILE_NOT_FOUND)
    return ERROR_SUCCESS;
  if (result != ERROR_SUCCESS)
    return result;

  if (DeleteIfLink(target_key, &result)) {
    winsys::RegCloseKey(target_key);
    return result;
  }

  result = winsys::RegDeleteKeyExW(target_key, u"", access, 0);
  if (result == ERROR_SUCCESS) {
    winsys::RegCloseKey(target_key);
    return result;
  }

  char16_t subkey_name[kMaxKeyNameSize];
  std::u16string previous;
  for (;;) {
    DWORD name_size = kMaxKeyNameSize;
    result = winsys::RegEnumKeyExW(target_key, 0, subkey_name, &name_size, nullptr, nullptr,
                                   nullptr, nullptr);
    if (result != ERROR_SUCCESS)
      break;
    // A subkey that is still first after its deletion "succeeded" (it cannot
    // be opened in this view) would be enumerated forever.
    const std::u16string current(subkey_name, name_size);
    if (current == previous)
      break;
    previous = current;
    result = RegDelRecurse(target_key, subkey_name, access);
    if (result != ERROR_SUCCESS)
      break;
  }

  result = winsys::RegDeleteKeyExW(target_key, u"", access, 0);
  winsys::RegCloseKey(target_key);
  return result;
}

enum class Walk { kSubkeys, kValues };

// Opens `folder_key` for an iterator; null when it cannot be opened or
// counted. `*last_index` is the index of the last subkey or value, -1 for
// none.
HKEY OpenForIterating(HKEY root_key,
                      const char16_t* folder_key,
                      REGSAM wow64access,
                      Walk walk,
                      int* last_index) {
  HKEY key = nullptr;
  if (winsys::RegOpenKeyExW(root_key, folder_key, 0, KEY_READ | wow64access, &key) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  DWORD count = 0;
  const LONG result = winsys::RegQueryInfoKeyW(
      key, nullptr, nullptr, nullptr, walk == Walk::kSubkeys ? &count : nullptr, nullptr, nullptr,
      walk == Walk::kValues ? &count : nullptr, nullptr, nullptr, nullptr, nullptr);
  if (result != ERROR_SUCCESS) {
    winsys::RegCloseKey(key);
    return nullptr;
  }
  *last_index = static_cast<int>(count) - 1;
  return key;
}

}  // namespace

// RegKey ---------------------------------------------------------------------

RegKey::RegKey(HKEY rootkey, const char16_t* subkey, REGSAM access) {
  if (rootkey) {
    if (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK))
      (void)Create(rootkey, subkey, access);
    else
      (void)Open(rootkey, subkey, access);
  } else {
    wow64access_ = access & kWow64AccessMask;
  }
}

RegKey::RegKey(RegKey&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)),
      wow64access_(std::exchange(other.wow64access_, 0)) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    Close();
    key_ = std::exchange(other.key_, nullptr);
    wow64access_ = std::exchange(other.wow64access_, 0);
  }
  return *this;
}

RegKey::~RegKey() {
  Close();
}

LONG RegKey::Create(HKEY rootkey, const char16_t* subkey, REGSAM access) {
  DWORD disposition_value = 0;
  return CreateWithDisposition(rootkey, subkey, &disposition_value, access);
}

LONG RegKey::CreateWithDisposition(HKEY rootkey,
                                   const char16_t* subkey,
                                   DWORD* disposition,
                                   REGSAM access) {
  HKEY subhkey = nullptr;
  const LONG result = winsys::RegCreateKeyExW(rootkey, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                              access, nullptr, &subhkey, disposition);
  if (result == ERROR_SUCCESS) {
    Close();
    key_ = subhkey;
    wow64access_ = access & kWow64AccessMask;
  }
  return result;
}

LONG RegKey::Open(HKEY rootkey, const char16_t* subkey, REGSAM access) {
  HKEY subhkey = nullptr;
  const LONG result = winsys::RegOpenKeyExW(rootkey, subkey, 0, access, &subhkey);
  if (result == ERROR_SUCCESS) {
    Close();
    key_ = subhkey;
    wow64access_ = access & kWow64AccessMask;
  }
  return result;
}

LONG RegKey::OpenKey(const char16_t* relative_key_name, REGSAM access) {
  if (!key_)
    return ERROR_INVALID_HANDLE;
  // A subkey opened in another view than its parent is not the key a reader
  // of the code would expect.
  if ((access & kWow64AccessMask) != wow64access_) {
    TriggerNotReached();
    return ERROR_INVALID_PARAMETER;
  }
  HKEY subkey = nullptr;
  const LONG result = winsys::RegOpenKeyExW(key_, relative_key_name, 0, access, &subkey);
  if (result == ERROR_SUCCESS) {
    Close();
    key_ = subkey;
    wow64access_ = access & kWow64AccessMask;
  }
  return result;
}

void RegKey::Close() {
  if (key_) {
    winsys::RegCloseKey(key_);
    key_ = nullptr;
  }
  wow64access_ = 0;
}

bool RegKey::HasValue(const char16_t* name) const {
  return winsys::RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

RegKey::ValueCountOrError RegKey::GetValueCount() const {
  ValueCountOrError result;
  result.error =
      winsys::RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &result.count, nullptr, nullptr, nullptr, nullptr);
  if (result.error != ERROR_SUCCESS)
    result.count = 0;
  return result;
}

LONG RegKey::DeleteKey(const char16_t* name, bool recursive) {
  if (!key_)
    return ERROR_INVALID_HANDLE;

  // Open link-capable, so that a link is looked at and not its target.
  HKEY subkey = nullptr;
  LONG result = winsys::RegOpenKeyExW(key_, name, REG_OPTION_OPEN_LINK,
                                      KEY_QUERY_VALUE | kDeleteAccess | wow64access_, &subkey);
  // A tree that is not there is as deleted as it gets.
  if (recursive && result == ERROR_FILE_NOT_FOUND)
    return ERROR_SUCCESS;
  if (result != ERROR_SUCCESS)
    return result;

  if (recursive) {
    winsys::RegCloseKey(subkey);
    return RegDelRecurse(key_, name, wow64access_);
  }

  if (!DeleteIfLink(subkey, &result))
    result = winsys::RegDeleteKeyExW(subkey, u"", wow64access_, 0);
  winsys::RegCloseKey(subkey);
  return result;
}

LONG RegKey::DeleteValue(const char16_t* name) {
  return winsys::RegDeleteValueW(key_, name);
}

LONG RegKey::ReadValueDW(const char16_t* name, DWORD* out_value) const {
  DWORD type = REG_DWORD;
  DWORD size = sizeof(DWORD);
  DWORD local_value = 0;
  LONG result = ReadValue(name, &local_value, &size, &type);
  // A value longer than four bytes is no 32-bit number, whatever its type.
  if (result == ERROR_MORE_DATA)
    return ERROR_CANTREAD;
  if (result != ERROR_SUCCESS)
    return result;
  if ((type == REG_DWORD || type == REG_BINARY) && size == sizeof(DWORD))
    *out_value = local_value;
  else
    result = ERROR_CANTREAD;
  return result;
}

LONG RegKey::ReadValue(const char16_t* name, std::u16string* out_value) const {
  char16_t raw_value[kMaxStringLength];
  DWORD type = REG_SZ;
  DWORD size = sizeof(raw_value);
  const LONG result = ReadValue(name, raw_value, &size, &type);
  if (result != ERROR_SUCCESS)
    return result;
  // The text ends at its first NUL, and never beyond what was read.
  const size_t units = std::min<size_t>(size / sizeof(char16_t), kMaxStringLength);
  const size_t length = std::find(raw_value, raw_value + units, u'\0') - raw_value;
  if (type == REG_SZ) {
    out_value->assign(raw_value, length);
    return ERROR_SUCCESS;
  }
  if (type == REG_EXPAND_SZ) {
    const std::u16string source(raw_value, length);
    char16_t expanded[kMaxStringLength];
    const DWORD count =
        winsys::ExpandEnvironmentStringsW(source.c_str(), expanded, kMaxStringLength);
    // The count includes the NUL; 0 is a failure.
    if (count == 0 || count > kMaxStringLength)
      return ERROR_MORE_DATA;
    out_value->assign(expanded, count - 1);
    return ERROR_SUCCESS;
  }
  return ERROR_CANTREAD;
}

LONG RegKey::ReadValue(const char16_t* name, void* data, DWORD* dsize, DWORD* dtype) const {
  return winsys::RegQueryValueExW(key_, name, nullptr, dtype, static_cast<winsys::BYTE*>(data),
                                  dsize);
}

LONG RegKey::WriteValue(const char16_t* name, const char16_t* in_value) {
  const size_t length = std::char_traits<char16_t>::length(in_value);
  return WriteValue(name, in_value, static_cast<DWORD>(sizeof(char16_t) * (length + 1)), REG_SZ);
}

LONG RegKey::WriteValue(const char16_t* name, const void* data, DWORD dsize, DWORD dtype) {
  return winsys::RegSetValueExW(key_, name, 0, dtype, static_cast<const winsys::BYTE*>(data),
                                dsize);
}

// RegistryValueIterator ------------------------------------------------------

RegistryValueIterator::RegistryValueIterator(HKEY root_key,
                                             const char16_t* folder_key,
                                             REGSAM wow64access)
    : name_(kInitialBufferSize, u'\0'), value_(kInitialBufferSize, u'\0') {
  key_ = OpenForIterating(root_key, folder_key, wow64access, Walk::kValues, &index_);
  Read();
}

RegistryValueIterator::~RegistryValueIterator() {
  if (key_)
    winsys::RegCloseKey(key_);
}

bool RegistryValueIterator::Valid() const {
  return key_ != nullptr && index_ != -1;
}

void RegistryValueIterator::Advance() {
  if (index_ != -1) {
    --index_;
    Read();
  }
}

bool RegistryValueIterator::Read() {
  if (Valid()) {
    const DWORD capacity = static_cast<DWORD>(name_.size());
    DWORD name_size = capacity;
    // The last unit of the value buffer is kept for the NUL added below.
    value_size_ = static_cast<DWORD>((value_.size() - 1) * sizeof(char16_t));
    LONG result =
        winsys::RegEnumValueW(key_, static_cast<DWORD>(index_), name_.data(), &name_size, nullptr,
                              &type_, reinterpret_cast<winsys::BYTE*>(value_.data()), &value_size_);
    if (result == ERROR_MORE_DATA) {
      // Value names may be far longer than the first buffer, and values have
      // no bound: grow what was too small and ask once more.
      const size_t value_units = (value_size_ + sizeof(char16_t) - 1) / sizeof(char16_t);
      if (value_.size() < value_units + 1)
        value_.resize(value_units + 1, u'\0');
      value_size_ = static_cast<DWORD>((value_.size() - 1) * sizeof(char16_t));
      if (name_size == capacity)
        name_.resize(kMaxRegistryNameSize, u'\0');
      name_size = static_cast<DWORD>(name_.size());
      result = winsys::RegEnumValueW(key_, static_cast<DWORD>(index_), name_.data(), &name_size,
                                     nullptr, &type_,
                                     reinterpret_cast<winsys::BYTE*>(value_.data()), &value_size_);
    }
    if (result == ERROR_SUCCESS) {
      // A NUL character right after the value's bytes (there is room: the
      // size passed kept the last unit free).
      unsigned char* bytes = reinterpret_cast<unsigned char*>(value_.data());
      bytes[value_size_] = 0;
      bytes[value_size_ + 1] = 0;
      return true;
    }
  }

  name_[0] = u'\0';
  value_[0] = u'\0';
  value_size_ = 0;
  return false;
}

// RegistryKeyIterator --------------------------------------------------------

RegistryKeyIterator::RegistryKeyIterator(HKEY root_key,
                                         const char16_t* folder_key,
                                         REGSAM wow64access) {
  key_ = OpenForIterating(root_key, folder_key, wow64access, Walk::kSubkeys, &index_);
  Read();
}

RegistryKeyIterator::~RegistryKeyIterator() {
  if (key_)
    winsys::RegCloseKey(key_);
}

bool RegistryKeyIterator::Valid() const {
  return key_ != nullptr && index_ != -1;
}

void RegistryKeyIterator::Advance() {
  if (index_ != -1) {
    --index_;
    Read();
  }
}

bool RegistryKeyIterator::Read() {
  if (Valid()) {
    DWORD ncount = kNameCapacity;
    const LONG result = winsys::RegEnumKeyExW(key_, static_cast<DWORD>(index_), name_, &ncount,
                                              nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_SUCCESS)
      return true;
  }
  name_[0] = u'\0';
  return false;
}

}  // namespace base::win
