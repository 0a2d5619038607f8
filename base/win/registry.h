// RegKey: the owner of one open registry key, through which the system reads
// and writes the registry; RegistryValueIterator and RegistryKeyIterator walk
// a key's values and subkeys.
//
// Every operation returns the platform's error number (0 for success), so a
// caller can tell a missing key (2) from a refused one (5). Both iterators
// walk from the last entry to the first, so the current entry may be deleted
// while iterating. A RegKey or iterator belongs to one thread at a time.

#ifndef BASE_WIN_REGISTRY_H_
#define BASE_WIN_REGISTRY_H_

#include <string>
#include <vector>

#include "winsys/registry/registry.h"

namespace base::win {

using winsys::DWORD;
using winsys::HKEY;
using winsys::LONG;
using winsys::REGSAM;

class RegKey {
 public:
  // The value count of GetValueCount, or the error that stood in its way.
  struct ValueCountOrError {
    bool has_value() const { return error == winsys::ERROR_SUCCESS; }
    DWORD count = 0;
    LONG error = winsys::ERROR_SUCCESS;
  };

  RegKey() = default;
  // Opens `subkey` below `rootkey` (see Create and Open): an access mask with
  // KEY_SET_VALUE, KEY_CREATE_SUB_KEY or KEY_CREATE_LINK creates the key when
  // missing, any other only opens it. Failure leaves the object without a
  // key. A null `rootkey` opens nothing but keeps the view bits of `access`.
  RegKey(HKEY rootkey, const char16_t* subkey, REGSAM access);
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  // Closes the key.
  ~RegKey();

  // Creates or opens `subkey` below `rootkey`. On success the key held
  // before (if any) is closed and replaced; on failure it stays.
  LONG Create(HKEY rootkey, const char16_t* subkey, REGSAM access);
  // As Create; `*disposition` tells whether the key was made
  // (REG_CREATED_NEW_KEY) or existed (REG_OPENED_EXISTING_KEY).
  LONG CreateWithDisposition(HKEY rootkey,
                             const char16_t* subkey,
                             DWORD* disposition,
                             REGSAM access);
  // Opens the existing `subkey` below `rootkey`; replaces the held key on
  // success.
  LONG Open(HKEY rootkey, const char16_t* subkey, REGSAM access);
  // Opens `relative_key_name` below the held key and holds it instead.
  // ERROR_INVALID_HANDLE without a key; ERROR_INVALID_PARAMETER (after a
  // not-reached report) when the view bits of `access` differ from the held
  // key's.
  LONG OpenKey(const char16_t* relative_key_name, REGSAM access);
  // Closes the held key, if any.
  void Close();
  // Whether a key is held, and the held key (null when none).
  bool Valid() const { return key_ != nullptr; }
  HKEY Handle() const { return key_; }

  // Whether the value `name` (null: the default value) exists.
  bool HasValue(const char16_t* name) const;
  // The number of values of the held key.
  ValueCountOrError GetValueCount() const;

  // Deletes the subkey `name` (empty: the held key itself). Without
  // `recursive`, fails when it has subkeys (ERROR_ACCESS_DENIED) and gives
  // ERROR_FILE_NOT_FOUND when it is missing; with `recursive`, deletes its
  // whole subtree, and a missing subkey counts as deleted. A registry link is
  // deleted itself; its target is never touched. ERROR_INVALID_HANDLE
  // without a key.
  LONG DeleteKey(const char16_t* name, bool recursive);
  // Deletes the value `name`.
  LONG DeleteValue(const char16_t* name);

  // A 32-bit number from a 4-byte REG_DWORD or REG_BINARY value;
  // ERROR_CANTREAD for a value of another type or size.
  LONG ReadValueDW(const char16_t* name, DWORD* out_value) const;
  // Text from a REG_SZ value (up to its first NUL) or a REG_EXPAND_SZ value
  // (expanded); at most 1,024 units either way (ERROR_MORE_DATA beyond).
  // ERROR_CANTREAD for another type.
  LONG ReadValue(const char16_t* name, std::u16string* out_value) const;
  // RegQueryValueExW unchanged: `*dsize` is the buffer's size in bytes and
  // receives the value's; `*dtype` receives its type.
  LONG ReadValue(const char16_t* name, void* data, DWORD* dsize, DWORD* dtype) const;

  // Writes `in_value` as REG_SZ with its terminating NUL.
  LONG WriteValue(const char16_t* name, const char16_t* in_value);
  // RegSetValueExW unchanged.
  LONG WriteValue(const char16_t* name, const void* data, DWORD dsize, DWORD dtype);

 private:
  HKEY key_ = nullptr;
  REGSAM wow64access_ = 0;
};

// Walks the values of a key from the last to the first.
class RegistryValueIterator {
 public:
  // Opens `folder_key` below `root_key` for reading in the view of
  // `wow64access` (KEY_WOW64_32KEY, KEY_WOW64_64KEY or 0) and reads the last
  // value. An iterator over a key that cannot be opened is never Valid.
  RegistryValueIterator(HKEY root_key, const char16_t* folder_key, REGSAM wow64access = 0);
  RegistryValueIterator(const RegistryValueIterator&) = delete;
  RegistryValueIterator& operator=(const RegistryValueIterator&) = delete;
  ~RegistryValueIterator();

  // Whether there is a current value.
  bool Valid() const;
  // Moves to the previous value.
  void Advance();

  // The current value's name (NUL-terminated; empty when the read failed).
  const char16_t* Name() const { return name_.data(); }
  // The current value's bytes, followed by a NUL character.
  const char16_t* Value() const { return value_.data(); }
  // The size of the current value in bytes (without the added NUL).
  DWORD ValueSize() const { return value_size_; }
  DWORD Type() const { return type_; }

 private:
  bool Read();

  HKEY key_ = nullptr;
  int index_ = -1;
  std::vector<char16_t> name_;
  std::vector<char16_t> value_;
  DWORD value_size_ = 0;
  DWORD type_ = 0;
};

// Walks the subkeys of a key from the last to the first.
class RegistryKeyIterator {
 public:
  // Opens `folder_key` below `root_key` for reading in the view of
  // `wow64access` and reads the last subkey's name.
  RegistryKeyIterator(HKEY root_key, const char16_t* folder_key, REGSAM wow64access = 0);
  RegistryKeyIterator(const RegistryKeyIterator&) = delete;
  RegistryKeyIterator& operator=(const RegistryKeyIterator&) = delete;
  ~RegistryKeyIterator();

  bool Valid() const;
  void Advance();

  // The current subkey's name; empty at the end or when the read failed.
  const char16_t* Name() const { return name_; }

 private:
  bool Read();

  static constexpr DWORD kNameCapacity = 260;

  HKEY key_ = nullptr;
  int index_ = -1;
  char16_t name_[kNameCapacity] = {};
};

}  // namespace base::win

#endif  // BASE_WIN_REGISTRY_H_
