/*
 * Tests the registry calls declared in registry.h end to end, each TEST_F in a system root of its
 * own held by the fixture's root_ member. The fixture's static helpers wrap the C-style calls
 * (create or fail, two-call queries, enumeration loops), so most tests read as tables of inputs
 * with the error number each must give. ScopedKey closes every handle a case opens and checks that
 * the close succeeds. Later tests go behind the registry's back: they run the command-line tool at
 * KV_WINSYS_REG as other processes, edit the SQLite hive file directly, or point WINSYS_ROOT at
 * damaged copies of a hive, to check sharing between processes and the handling of damaged
 * storage.
 */
#include "winsys/registry/registry.h"

#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"
#include "testing/test_support.h"

// The process environment, handed to posix_spawn in Start so that the tool runs with this
// process's environment variables, including any WINSYS_ROOT a test has set.
extern char** environ;

namespace winsys {
namespace {

using test::Narrow;
using test::Widen;

// Reinterprets the UTF-16 units as raw bytes, two per unit in the machine's byte order, with no
// NUL added; texts stored without NUL, such as REG_LINK targets, are built this way.
std::string BytesOf(std::u16string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// The bytes of a REG_SZ value: the text and its NUL.
std::string Sz(std::u16string_view text) {
  // The NUL is appended before conversion, so Sz(u"32") is six bytes: three units, the last one
  // the NUL.
  return BytesOf(std::u16string(text) + u'\0');
}

// Points into the string's own storage, so the pointer is good only while `bytes` lives and is not
// changed.
const BYTE* Data(const std::string& bytes) {
  return reinterpret_cast<const BYTE*>(bytes.data());
}

// The SID text that names the current user's hive below HKEY_USERS, built from the real user id;
// uid 1000, for example, gives "S-1-22-1-1000".
std::u16string UserSid() {
  return u"S-1-22-1-" + Widen(std::to_string(getuid()));
}

// Closes a key when the test is done with it.
class ScopedKey {
 public:
  ScopedKey() = default;
  // A null key is held as empty and never closed.
  explicit ScopedKey(HKEY key) : key_(key) {}
  // Copying is deleted so that one key can never be closed by two owners.
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  ~ScopedKey() { Reset(); }

  HKEY get() const { return key_; }
  // Closes any key held before handing out the slot, so a ScopedKey reused as the output of
  // several opens never leaks the earlier key; after a failed call the slot holds whatever that
  // call wrote, which the tests expect to be null.
  HKEY* Receive() {
    Reset();
    return &key_;
  }
  // Forgets a key that was closed another way.
  void Release() { key_ = nullptr; }
  // A close that fails is reported as a test failure instead of passing silently; the slot is
  // cleared either way.
  void Reset() {
    if (key_) {
      EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key_));
    }
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

// Each test works in a system root of its own.
class RegistryTest : public testing::Test {
 protected:
  // Creates (or opens) a key; null after a failure, which fails the test.
  static HKEY Create(HKEY root,
                     std::u16string_view path,
                     REGSAM access = KEY_ALL_ACCESS,
                     DWORD options = 0,
                     DWORD* disposition = nullptr) {
    // Starts null so that a failed call which writes nothing still gives null.
    HKEY key = nullptr;
    // Copied into a u16string because a string_view need not end in NUL, and RegCreateKeyExW reads
    // up to one.
    const std::u16string text(path);
    const LONG error = RegCreateKeyExW(root, text.c_str(), 0, nullptr, options, access, nullptr,
                                       &key, disposition);
    // The failure is reported with the path but not asserted, so the test goes on and later calls
    // on the null key fail on their own.
    EXPECT_EQ(ERROR_SUCCESS, error) << Narrow(path);
    return error == ERROR_SUCCESS ? key : nullptr;
  }

  // Returns the error instead of checking it, because many cases expect a failure; Receive closes
  // whatever `key` held first.
  static LONG Open(HKEY root,
                   std::u16string_view path,
                   REGSAM access,
                   ScopedKey* key,
                   DWORD options = 0) {
    const std::u16string text(path);
    return RegOpenKeyExW(root, text.c_str(), options, access, key->Receive());
  }

  static LONG Set(HKEY key, const char16_t* name, DWORD type, const std::string& bytes) {
    // The size passed is exactly bytes.size(), so tests can store odd lengths and embedded NULs.
    return RegSetValueExW(key, name, 0, type, Data(bytes), static_cast<DWORD>(bytes.size()));
  }

  static LONG SetText(HKEY key, const char16_t* name, std::u16string_view text) {
    // The same bytes Sz builds: the text with its NUL, as REG_SZ.
    return Set(key, name, REG_SZ, BytesOf(std::u16string(text) + u'\0'));
  }

  static LONG SetDword(HKEY key, const char16_t* name, DWORD value) {
    // Stores the four bytes of `value` in host order, which later checks compare against the
    // DWORD's own raw bytes.
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  }

  // The value's bytes; the error when it cannot be read.
  static LONG Get(HKEY key, const char16_t* name, std::string* bytes, DWORD* type = nullptr) {
    DWORD size = 0;
    DWORD ignored = 0;
    // The first call passes no buffer and only asks for the size; `ignored` takes the type when
    // the caller wants none, so both calls always pass a type pointer.
    LONG error = RegQueryValueExW(key, name, nullptr, type ? type : &ignored, nullptr, &size);
    if (error != ERROR_SUCCESS)
      return error;
    // A buffer of exactly the reported size, so the second call fits unless the value changed
    // between the two calls.
    bytes->assign(size, '\0');
    error = RegQueryValueExW(key, name, nullptr, type ? type : &ignored,
                             reinterpret_cast<BYTE*>(bytes->data()), &size);
    // Keeps the byte count the second call reported, which is the whole value.
    bytes->resize(size);
    return error;
  }

  static std::vector<std::u16string> SubkeyNames(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
      // 256 units hold the longest key name, 255 units, together with its NUL.
      char16_t name[256];
      // Goes in as the capacity with NUL and comes back as the name's length without NUL.
      DWORD size = 256;
      const LONG error = RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
      // Enumeration stops at the first error; any error other than ERROR_NO_MORE_ITEMS fails the
      // test, and the names gathered so far are still returned.
      if (error != ERROR_SUCCESS) {
        EXPECT_EQ(ERROR_NO_MORE_ITEMS, error);
        break;
      }
      names.emplace_back(name, size);
    }
    return names;
  }

  static std::vector<std::u16string> ValueNames(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
      // 16,384 units hold the longest value name, 16,383 units, with its NUL.
      char16_t name[16384];
      DWORD size = 16384;
      const LONG error = RegEnumValueW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (error != ERROR_SUCCESS) {
        EXPECT_EQ(ERROR_NO_MORE_ITEMS, error);
        break;
      }
      names.emplace_back(name, size);
    }
    return names;
  }

  // Gives each test a system root of its own, so hives never carry over from one test to the next.
  test::ScopedTestSystemRoot root_;
};

TEST_F(RegistryTest, CreateMakesMissingKeysAndReportsDisposition) {
  DWORD disposition = 0;
  ScopedKey key(
      Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App\\Deep", KEY_ALL_ACCESS, 0, &disposition));
  EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
  // Other case and one trailing "\" still name the existing Deep key, so the disposition turns to
  // REG_OPENED_EXISTING_KEY.
  ScopedKey again(Create(HKEY_LOCAL_MACHINE, u"software\\VENDOR\\app\\deep\\", KEY_ALL_ACCESS, 0,
                         &disposition));
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);

  ScopedKey opened;
  EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor", KEY_READ, &opened));
  // Only App is listed below Vendor: the second create, with its other spelling, added no key.
  EXPECT_EQ(std::vector<std::u16string>{u"App"}, SubkeyNames(opened.get()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\Missing", KEY_READ, &opened));
  // Receive closed the Vendor key before the failed open, and the failed open left the slot null.
  EXPECT_EQ(nullptr, opened.get());

  // A relative create below an open key, and an empty path reopens the key.
  ScopedKey child(Create(again.get(), u"Child", KEY_READ, 0, &disposition));
  EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
  ScopedKey same;
  // An empty path opens the same key again, so its one child is listed.
  EXPECT_EQ(ERROR_SUCCESS, Open(again.get(), u"", KEY_READ, &same));
  EXPECT_EQ(std::vector<std::u16string>{u"Child"}, SubkeyNames(same.get()));
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndCasePreserving) {
  struct Case {
    const char16_t* stored;
    const char16_t* asked;
    bool same;
  };
  // Matching pairs differ only by simple upper-casing. "straße" against "STRASSE" must not match,
  // since the simple mapping leaves ß as it is. "ab " shows that a trailing space counts as part
  // of the name.
  const Case kCases[] = {
      {u"Software", u"SOFTWARE", true}, {u"mixedCase", u"MIXEDcase", true},
      {u"été", u"ÉTÉ", true},           {u"Ωμέγα", u"ΩΜΈΓΑ", true},
      {u"Привет", u"пРИВЕТ", true},     {u"straße", u"STRASSE", false},
      {u"straße", u"STRAßE", true},     {u"a_b", u"aXb", false},
      {u"100%", u"100x", false},        {u"ab", u"ab ", false},
  };
  ScopedKey base(Create(HKEY_CURRENT_USER, u"Software\\Names"));
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(Narrow(c.stored) + " / " + Narrow(c.asked));
    // Each case gets a fresh parent key, so the subkey and value counts below it come from this
    // case alone.
    ScopedKey parent(Create(base.get(), u"case" + Widen(std::to_string(index++))));
    ScopedKey stored(Create(parent.get(), c.stored));
    // A value with the same name as the key, so names of keys and of values are both checked.
    ASSERT_EQ(ERROR_SUCCESS, SetDword(parent.get(), c.stored, 7));

    ScopedKey asked;
    EXPECT_EQ(c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND,
              Open(parent.get(), c.asked, KEY_READ, &asked));
    std::string bytes;
    EXPECT_EQ(c.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND, Get(parent.get(), c.asked, &bytes));

    // Writing through the other spelling keeps the first one.
    ASSERT_EQ(ERROR_SUCCESS, SetDword(parent.get(), c.asked, 8));
    DWORD disposition = 0;
    // When the names match, this opens the stored key; otherwise it makes a second key.
    ScopedKey made(Create(parent.get(), c.asked, KEY_READ, 0, &disposition));
    EXPECT_EQ(c.same ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY, disposition);
    const std::vector<std::u16string> keys = SubkeyNames(parent.get());
    const std::vector<std::u16string> values = ValueNames(parent.get());
    ASSERT_EQ(c.same ? 1u : 2u, keys.size());
    ASSERT_EQ(c.same ? 1u : 2u, values.size());
    // The value written first stays at index 0 either way: a matching rewrite keeps its name and
    // its place, and a name that does not match is added after it.
    EXPECT_EQ(c.stored, values[0]);
    // Subkeys are enumerated by upper-cased name, so the stored key may come first or second.
    EXPECT_TRUE(keys[0] == c.stored || keys[1] == c.stored);
  }
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndExactBytes) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::string bytes;
  };
  // Covers a text with and without its NUL, an odd byte count under REG_SZ, embedded zeros in
  // binary data, an empty REG_NONE and a type number outside the defined list; each must come back
  // with the same type and identical bytes.
  const Case kCases[] = {
      {u"", REG_SZ, Sz(u"default")},
      {u"text with NUL", REG_SZ, BytesOf(std::u16string(u"abc\0", 4))},
      {u"text without NUL", REG_SZ, BytesOf(u"abc")},
      {u"odd size", REG_SZ, std::string("a\0b", 3)},
      {u"expand", REG_EXPAND_SZ, BytesOf(std::u16string(u"%SystemRoot%\\x\0", 15))},
      {u"multi", REG_MULTI_SZ, BytesOf(std::u16string(u"a\0bc\0\0", 6))},
      {u"dword", REG_DWORD, std::string("\x01\x02\x03\x04", 4)},
      {u"qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {u"binary with zeros", REG_BINARY, std::string("\0\xff\0", 3)},
      {u"none", REG_NONE, std::string()},
      {u"odd type", 0x12345, std::string("?")},
  };
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values"));
  for (const Case& c : kCases)
    ASSERT_EQ(ERROR_SUCCESS, Set(key.get(), c.name, c.type, c.bytes)) << Narrow(c.name);
  // Read back through a handle of its own, as another caller would.
  ScopedKey reader;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values", KEY_READ, &reader));
  for (const Case& c : kCases) {
    std::string bytes;
    DWORD type = 0;
    // Read through a second handle, so the bytes come from storage and not from anything held with
    // the writing handle.
    ASSERT_EQ(ERROR_SUCCESS, Get(reader.get(), c.name, &bytes, &type)) << Narrow(c.name);
    EXPECT_EQ(c.type, type) << Narrow(c.name);
    EXPECT_EQ(c.bytes, bytes) << Narrow(c.name);
  }
  // A null name is the default value.
  std::string bytes;
  // A null name and the empty name both mean the default value, first written above as "".
  ASSERT_EQ(ERROR_SUCCESS, Get(reader.get(), nullptr, &bytes));
  EXPECT_EQ(Sz(u"default"), bytes);
}

TEST_F(RegistryTest, QueryReportsSizesAndRefusesSmallBuffers) {
  ScopedKey key(Create(HKEY_CURRENT_USER, u"Software\\Query"));
  // Ten bytes, the string literal without its terminating zero.
  ASSERT_EQ(ERROR_SUCCESS, Set(key.get(), u"v", REG_BINARY, "0123456789"));

  DWORD type = 0;
  DWORD size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.get(), u"v", nullptr, &type, nullptr, &size));
  EXPECT_EQ(10u, size);
  EXPECT_EQ(REG_BINARY, type);

  // A known text in the buffer shows whether the refused read copied anything.
  char buffer[16] = "untouched";
  size = 4;
  type = 0;
  // A capacity of 4 against 10 bytes: refused, with the needed 10 in `size` and the type still
  // reported.
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key.get(), u"v", nullptr, &type,
                                              reinterpret_cast<BYTE*>(buffer), &size));
  EXPECT_EQ(10u, size);
  EXPECT_EQ(REG_BINARY, type);
  EXPECT_STREQ("untouched", buffer);

  // 16 bytes of capacity hold all 10.
  size = sizeof(buffer);
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.get(), u"v", nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(buffer), &size));
  EXPECT_EQ(10u, size);
  EXPECT_EQ("0123456789", std::string(buffer, 10));

  DWORD reserved = 0;
  // A data buffer without a size pointer is refused before the value is read.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExW(key.get(), u"v", nullptr, nullptr,
                                                      reinterpret_cast<BYTE*>(buffer), nullptr));
  // `reserved` must be null; pointing it at a zero is still refused.
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegQueryValueExW(key.get(), u"v", &reserved, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegQueryValueExW(key.get(), u"missing", nullptr, nullptr, nullptr, nullptr));
  // "V" differs in case from the stored "v" but deletes it, after which a second delete finds
  // nothing.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key.get(), u"V"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key.get(), u"v"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND,
            RegQueryValueExW(key.get(), u"v", nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryTest, HandlesAllowOnlyTheAccessTheyWereOpenedWith) {
  ScopedKey setup(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Access\\Sub"));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(setup.get(), u"v", 1));
  // Closing the setup handle means each case works only with the access it asked for at its own
  // open.
  setup.Reset();

  enum Operation { kQuery, kSet, kDeleteValue, kEnumValues, kEnumKeys, kInfo, kNtDelete };
  struct Case {
    const char* name;
    REGSAM access;
    Operation operation;
    bool allowed;
  };
  // KEY_READ carries KEY_QUERY_VALUE and KEY_ENUMERATE_SUB_KEYS but neither KEY_SET_VALUE nor
  // DELETE; KEY_WRITE carries KEY_SET_VALUE but not KEY_QUERY_VALUE; a handle with only
  // KEY_ENUMERATE_SUB_KEYS cannot read key information, which needs KEY_QUERY_VALUE. Generic
  // rights are mapped to key rights at the open.
  const Case kCases[] = {
      {"read: query", KEY_READ, kQuery, true},
      {"read: set", KEY_READ, kSet, false},
      {"read: delete value", KEY_READ, kDeleteValue, false},
      {"read: enumerate values", KEY_READ, kEnumValues, true},
      {"read: enumerate keys", KEY_READ, kEnumKeys, true},
      {"read: info", KEY_READ, kInfo, true},
      {"read: delete key", KEY_READ, kNtDelete, false},
      {"set value: query", KEY_SET_VALUE, kQuery, false},
      {"set value: set", KEY_SET_VALUE, kSet, true},
      {"set value: enumerate keys", KEY_SET_VALUE, kEnumKeys, false},
      {"query value: enumerate keys", KEY_QUERY_VALUE, kEnumKeys, false},
      {"enumerate keys: info", KEY_ENUMERATE_SUB_KEYS, kInfo, false},
      {"write: set", KEY_WRITE, kSet, true},
      {"write: query", KEY_WRITE, kQuery, false},
      {"generic read: query", GENERIC_READ, kQuery, true},
      {"generic read: set", GENERIC_READ, kSet, false},
      {"generic write: set", GENERIC_WRITE, kSet, true},
      {"generic all: delete", GENERIC_ALL, kNtDelete, true},
      {"nothing: query", 0, kQuery, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The deleted key is made again for each case.
    ScopedKey made(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Access\\Sub\\Leaf"));
    ScopedKey key;
    const std::u16string path =
        c.operation == kNtDelete ? u"SOFTWARE\\Access\\Sub\\Leaf" : u"SOFTWARE\\Access\\Sub";
    // The open must succeed for every mask, 0 included: these keys have no stored DACL, so the
    // refusal comes at each call and not at the open.
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, path, c.access, &key));
    const LONG denied = c.allowed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    char16_t name[64];
    DWORD name_size = 64;
    switch (c.operation) {
      case kQuery:
        EXPECT_EQ(denied, RegQueryValueExW(key.get(), u"v", nullptr, nullptr, nullptr, nullptr));
        break;
      case kSet:
        EXPECT_EQ(denied, SetDword(key.get(), u"v", 2));
        break;
      case kDeleteValue:
        EXPECT_EQ(denied, RegDeleteValueW(key.get(), u"v"));
        break;
      case kEnumValues:
        EXPECT_EQ(denied, RegEnumValueW(key.get(), 0, name, &name_size, nullptr, nullptr, nullptr,
                                        nullptr));
        break;
      case kEnumKeys:
        EXPECT_EQ(denied, RegEnumKeyExW(key.get(), 0, name, &name_size, nullptr, nullptr, nullptr,
                                        nullptr));
        break;
      case kInfo:
        EXPECT_EQ(denied, RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        break;
      case kNtDelete:
        // NtDeleteKey reports through native status values, not error numbers.
        EXPECT_EQ(c.allowed ? STATUS_SUCCESS : STATUS_ACCESS_DENIED, NtDeleteKey(key.get()));
        break;
    }
  }
  // What the refused calls would have done did not happen.
  ScopedKey check;
  // Sub and its value v are still there: the refused deletes of the value and of the key left
  // storage unchanged.
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Access\\Sub", KEY_READ, &check));
  std::string bytes;
  EXPECT_EQ(ERROR_SUCCESS, Get(check.get(), u"v", &bytes));

  ScopedKey both;
  // Both view bits together are refused, even on a key the views share.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE",
                                          KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY, &both));
}

TEST_F(RegistryTest, ThirtyTwoBitViewGoesToWow6432Node) {
  // Written through the 32-bit view, this lands below SOFTWARE\WOW6432Node; the native create that
  // follows makes a separate key.
  ScopedKey wow(
      Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App", KEY_ALL_ACCESS | KEY_WOW64_32KEY));
  ASSERT_EQ(ERROR_SUCCESS, SetText(wow.get(), u"Bits", u"32"));
  ScopedKey native(
      Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor\\App", KEY_ALL_ACCESS | KEY_WOW64_64KEY));
  ASSERT_EQ(ERROR_SUCCESS, SetText(native.get(), u"Bits", u"64"));

  struct Case {
    const char16_t* path;
    REGSAM view;
    const char16_t* bits;
  };
  // Without a view bit the native key is read. A path already running through WOW6432Node reaches
  // the 32-bit key in either view and is not sent to WOW6432Node a second time.
  const Case kCases[] = {
      {u"SOFTWARE\\Vendor\\App", KEY_WOW64_32KEY, u"32"},
      {u"SOFTWARE\\Vendor\\App", KEY_WOW64_64KEY, u"64"},
      {u"SOFTWARE\\Vendor\\App", 0, u"64"},
      {u"SOFTWARE\\WOW6432Node\\Vendor\\App", 0, u"32"},
      {u"SOFTWARE\\WOW6432Node\\Vendor\\App", KEY_WOW64_32KEY, u"32"},
  };
  for (const Case& c : kCases) {
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, c.path, KEY_READ | c.view, &key))
        << Narrow(c.path) << " view " << c.view;
    std::string bytes;
    ASSERT_EQ(ERROR_SUCCESS, Get(key.get(), u"Bits", &bytes));
    EXPECT_EQ(BytesOf(std::u16string(c.bits) + u'\0'), bytes) << Narrow(c.path);
  }

  // A key opened in one view resolves relative names in the view asked for.
  ScopedKey software;
  ASSERT_EQ(ERROR_SUCCESS,
            Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ | KEY_WOW64_32KEY, &software));
  ScopedKey app;
  // The SOFTWARE handle opened in the 32-bit view is the WOW6432Node key, so the relative path
  // reaches the key holding "32".
  ASSERT_EQ(ERROR_SUCCESS, Open(software.get(), u"Vendor\\App", KEY_READ | KEY_WOW64_32KEY, &app));
  std::string bytes;
  ASSERT_EQ(ERROR_SUCCESS, Get(app.get(), u"Bits", &bytes));
  EXPECT_EQ(Sz(u"32"), bytes);

  // Classes are shared, also when reached from the 32-bit SOFTWARE key.
  ScopedKey classes(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{1}",
                           KEY_ALL_ACCESS | KEY_WOW64_32KEY));
  ASSERT_EQ(ERROR_SUCCESS, SetText(classes.get(), nullptr, u"server"));
  // HKEY_CLASSES_ROOT is SOFTWARE\Classes, and from the 32-bit SOFTWARE handle "Classes" is the
  // link a new machine hive keeps below WOW6432Node, so all three paths name one key in every
  // view.
  for (HKEY root : {HKEY_LOCAL_MACHINE, software.get(), HKEY_CLASSES_ROOT}) {
    const std::u16string path = root == HKEY_LOCAL_MACHINE  ? u"SOFTWARE\\Classes\\CLSID\\{1}"
                                : root == HKEY_CLASSES_ROOT ? u"CLSID\\{1}"
                                                            : u"Classes\\CLSID\\{1}";
    for (REGSAM view : {REGSAM{0}, KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      ScopedKey key;
      ASSERT_EQ(ERROR_SUCCESS, Open(root, path, KEY_READ | view, &key))
          << Narrow(path) << " view " << view;
      EXPECT_EQ(ERROR_SUCCESS, Get(key.get(), nullptr, &bytes));
      EXPECT_EQ(Sz(u"server"), bytes);
    }
  }

  // The current user's keys are the same in both views.
  ScopedKey user(Create(HKEY_CURRENT_USER, u"Software\\Vendor", KEY_ALL_ACCESS | KEY_WOW64_32KEY));
  ScopedKey user_native;
  // The key made through the 32-bit view is found again through the 64-bit view, because the
  // current user's keys are not redirected.
  EXPECT_EQ(ERROR_SUCCESS,
            Open(HKEY_CURRENT_USER, u"Software\\Vendor", KEY_READ | KEY_WOW64_64KEY, &user_native));
}

TEST_F(RegistryTest, LinksAreFollowedUnlessOpenedAsLinks) {
  ScopedKey target(Create(HKEY_CURRENT_USER, u"Software\\Target"));
  ASSERT_EQ(ERROR_SUCCESS, SetText(target.get(), u"where", u"target"));
  DWORD disposition = 0;
  // REG_OPTION_CREATE_LINK only marks the key; it becomes a link once SymbolicLinkValue is set
  // below.
  ScopedKey link(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Link", KEY_ALL_ACCESS,
                        REG_OPTION_CREATE_LINK, &disposition));
  ASSERT_EQ(REG_CREATED_NEW_KEY, disposition);
  // The target's full path in the \REGISTRY\USER\<SID> form, stored without a NUL, so a link in
  // the machine hive leads into the current user's hive.
  const std::u16string target_path = u"\\REGISTRY\\USER\\" + UserSid() + u"\\Software\\Target";
  ASSERT_EQ(ERROR_SUCCESS, Set(link.get(), u"SymbolicLinkValue", REG_LINK, BytesOf(target_path)));

  // Through the link: the target's values and subkeys.
  ScopedKey through;
  // Opening without REG_OPTION_OPEN_LINK follows the link and yields the target key.
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Link", KEY_ALL_ACCESS, &through));
  std::string bytes;
  ASSERT_EQ(ERROR_SUCCESS, Get(through.get(), u"where", &bytes));
  EXPECT_EQ(Sz(u"target"), bytes);
  // A create through the link makes Made below the target, as the target's own subkey list shows.
  ScopedKey made(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Link\\Made\\Below"));
  EXPECT_EQ(std::vector<std::u16string>{u"Made"}, SubkeyNames(target.get()));

  // As a link: the link key itself.
  ScopedKey itself;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Link", KEY_ALL_ACCESS, &itself,
                                REG_OPTION_OPEN_LINK));
  // The link key itself holds only its own value, not the target's values.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Get(itself.get(), u"where", &bytes));
  DWORD type = 0;
  ASSERT_EQ(ERROR_SUCCESS, Get(itself.get(), u"SymbolicLinkValue", &bytes, &type));
  EXPECT_EQ(REG_LINK, type);
  EXPECT_EQ(BytesOf(target_path), bytes);

  // Deleting the link itself leaves the target alone.
  EXPECT_EQ(STATUS_SUCCESS, NtDeleteKey(itself.get()));
  // The link key is gone, so the path no longer leads anywhere.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Link", KEY_READ, &through));
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"Software\\Target", KEY_READ, &through));
  EXPECT_EQ(ERROR_SUCCESS, Get(through.get(), u"where", &bytes));
}

TEST_F(RegistryTest, BrokenLinksAreNotFollowed) {
  struct Case {
    const char* name;
    std::u16string target;
    DWORD type;
    bool link_key;
    LONG open;
  };
  // "target with NUL" has 32 units: the 31-unit path and one NUL, which is accepted. "itself"
  // points at SOFTWARE\L, so resolving it goes round past the limit of 32 links. "unknown user"
  // names a SID that has no hive in this root.
  const Case kCases[] = {
      {"machine target", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Real", REG_LINK, true, ERROR_SUCCESS},
      {"target with NUL", std::u16string(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Real\0", 32), REG_LINK,
       true, ERROR_SUCCESS},
      {"missing target", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Nowhere", REG_LINK, true,
       ERROR_FILE_NOT_FOUND},
      {"not a registry path", u"C:\\Windows", REG_LINK, true, ERROR_FILE_NOT_FOUND},
      {"unknown user", u"\\REGISTRY\\USER\\S-1-5-18\\x", REG_LINK, true, ERROR_FILE_NOT_FOUND},
      {"value of another type", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Real", REG_SZ, true,
       ERROR_FILE_NOT_FOUND},
      {"itself", u"\\REGISTRY\\MACHINE\\SOFTWARE\\L", REG_LINK, true, ERROR_CANT_RESOLVE_FILENAME},
      // A plain key with the value is no link.
      {"plain key", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Real", REG_LINK, false, ERROR_SUCCESS},
  };
  ScopedKey real(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Real"));
  ASSERT_EQ(ERROR_SUCCESS, SetText(real.get(), u"real", u"yes"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each pass ends with NtDeleteKey on this handle; made with REG_OPTION_CREATE_LINK, the handle
    // names the link key itself, so the next pass starts without SOFTWARE\L.
    ScopedKey link(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\L", KEY_ALL_ACCESS,
                          c.link_key ? REG_OPTION_CREATE_LINK : 0));
    ASSERT_EQ(ERROR_SUCCESS, Set(link.get(), u"SymbolicLinkValue", c.type, BytesOf(c.target)));
    ScopedKey opened;
    // A plain open follows the link, so the result depends on the stored target.
    EXPECT_EQ(c.open, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\L", KEY_READ, &opened));
    if (c.open == ERROR_SUCCESS) {
      std::string bytes;
      // Only a followed link shows Real's value; in the plain key case the open yields the plain
      // key, which has no such value.
      EXPECT_EQ(c.link_key ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND,
                Get(opened.get(), u"real", &bytes));
    }
    EXPECT_EQ(STATUS_SUCCESS, NtDeleteKey(link.get()));
  }
}

TEST_F(RegistryTest, DeletedKeysRefuseTheirOpenHandles) {
  ScopedKey parent(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Parent"));
  ScopedKey child(Create(parent.get(), u"Child\\Grandchild"));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(child.get(), u"v", 1));

  // Child still has Grandchild below it, so deleting it is refused.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyExW(parent.get(), u"Child", 0, 0));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyExW(parent.get(), u"Nothing", 0, 0));
  // An empty path names HKEY_LOCAL_MACHINE itself, the hive's root, which cannot be deleted.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"", 0, 0));
  // Deletes the key the open `child` handle names, so the calls that follow test that handle.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyExW(parent.get(), u"Child\\Grandchild", 0, 0));

  char16_t name[16];
  DWORD size = 16;
  EXPECT_EQ(ERROR_KEY_DELETED, SetDword(child.get(), u"v", 2));
  EXPECT_EQ(ERROR_KEY_DELETED,
            RegQueryValueExW(child.get(), u"v", nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_KEY_DELETED,
            RegEnumValueW(child.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr));
  ScopedKey below;
  // Even reopening the deleted key through an empty path is refused.
  EXPECT_EQ(ERROR_KEY_DELETED, Open(child.get(), u"", KEY_READ, &below));
  HKEY made = nullptr;
  EXPECT_EQ(ERROR_KEY_DELETED,
            RegCreateKeyExW(child.get(), u"New", 0, nullptr, 0, KEY_READ, nullptr, &made, nullptr));
  // The native call reports the same state as its status value.
  EXPECT_EQ(STATUS_KEY_DELETED, NtDeleteKey(child.get()));

  // A key made again under the same name is a new key; the old handle still
  // names the deleted one.
  ScopedKey again(Create(parent.get(), u"Child\\Grandchild"));
  EXPECT_EQ(ERROR_KEY_DELETED, SetDword(child.get(), u"v", 3));
  EXPECT_EQ(ERROR_SUCCESS, SetDword(again.get(), u"v", 3));
  // Closing a deleted key's handle still succeeds and frees it; the second close finds no handle,
  // and Release stops the ScopedKey from closing it a third time.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(child.get()));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(child.get()));
  child.Release();
}

TEST_F(RegistryTest, EnumerationOrderAndBufferRules) {
  ScopedKey key(Create(HKEY_CURRENT_USER, u"Software\\Enum"));
  // Each temporary ScopedKey closes its key at the end of the statement.
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"ALPHA2"})
    ScopedKey(Create(key.get(), name));
  for (const char16_t* name : {u"zeta", u"Eta", u"theta"})
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key.get(), name, 1));
  // Rewriting a value keeps its place.
  ASSERT_EQ(ERROR_SUCCESS, SetText(key.get(), u"ZETA", u"now text"));

  // In the order of the upper-cased names: ALPHA, ALPHA2, BETA, GAMMA.
  const std::vector<std::u16string> keys = {u"Alpha", u"ALPHA2", u"beta", u"gamma"};
  EXPECT_EQ(keys, SubkeyNames(key.get()));
  // The order the values were first written; rewriting "ZETA" kept the first spelling and the
  // first place.
  const std::vector<std::u16string> values = {u"zeta", u"Eta", u"theta"};
  EXPECT_EQ(values, ValueNames(key.get()));

  // A name that does not fit: 234, its size left alone, the data size told.
  char16_t name[8];
  // A capacity of 4 cannot hold "zeta" with its NUL, 5 units.
  DWORD name_size = 4;
  DWORD type = 0;
  BYTE data[64];
  DWORD data_size = sizeof(data);
  EXPECT_EQ(ERROR_MORE_DATA,
            RegEnumValueW(key.get(), 0, name, &name_size, nullptr, &type, data, &data_size));
  EXPECT_EQ(4u, name_size);
  // 18 bytes: "now text" is 8 units plus a NUL, 9 units of 2 bytes each, and the size is reported
  // even though the name failed.
  EXPECT_EQ(18u, data_size);
  // Data that does not fit: 234 with the name copied.
  name_size = 8;
  data_size = 4;
  EXPECT_EQ(ERROR_MORE_DATA,
            RegEnumValueW(key.get(), 0, name, &name_size, nullptr, &type, data, &data_size));
  EXPECT_EQ(u"zeta", std::u16string(name, name_size));
  EXPECT_EQ(18u, data_size);
  // The rewrite changed the type from REG_DWORD to REG_SZ.
  EXPECT_EQ(REG_SZ, type);
  // Key names must fit with their NUL.
  name_size = 5;
  // "Alpha" is 5 units, so a capacity of 5 leaves no room for its NUL, and 6 is just enough.
  EXPECT_EQ(ERROR_MORE_DATA,
            RegEnumKeyExW(key.get(), 0, name, &name_size, nullptr, nullptr, nullptr, nullptr));
  name_size = 6;
  EXPECT_EQ(ERROR_SUCCESS,
            RegEnumKeyExW(key.get(), 0, name, &name_size, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(u"Alpha", std::u16string(name));
  name_size = 8;
  // Index 4 is one past the four subkeys, and index 3 one past the three values.
  EXPECT_EQ(ERROR_NO_MORE_ITEMS,
            RegEnumKeyExW(key.get(), 4, name, &name_size, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ERROR_NO_MORE_ITEMS,
            RegEnumValueW(key.get(), 3, name, &name_size, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryTest, QueryInfoKeyCountsAndLengths) {
  ScopedKey key;
  // Made directly so that the key gets a class text, which Create never passes.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Info", 0, u"MyClass", 0,
                                           KEY_ALL_ACCESS, nullptr, key.Receive(), nullptr));
  FILETIME before{};
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, &before));
  // "a longer name", 13 units, sets the longest subkey name.
  ScopedKey(Create(key.get(), u"short"));
  ScopedKey(Create(key.get(), u"a longer name"));
  // The 300-byte value sets the longest value size.
  ASSERT_EQ(ERROR_SUCCESS, Set(key.get(), u"v", REG_BINARY, std::string(300, 'x')));
  // "longer value name", 17 units, sets the longest value name.
  ASSERT_EQ(ERROR_SUCCESS, Set(key.get(), u"longer value name", REG_BINARY, "y"));

  char16_t class_name[16];
  DWORD class_size = 16;
  DWORD sub_keys = 0, max_sub_key = 0, max_class = 0, values = 0, max_value_name = 0, max_value = 0,
        descriptor_size = 0;
  FILETIME written{};
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key.get(), class_name, &class_size, nullptr, &sub_keys,
                                            &max_sub_key, &max_class, &values, &max_value_name,
                                            &max_value, &descriptor_size, &written));
  // On success `class_size` comes back as the class length without NUL, 7.
  EXPECT_EQ(u"MyClass", std::u16string(class_name, class_size));
  EXPECT_EQ(2u, sub_keys);
  EXPECT_EQ(13u, max_sub_key);
  // The subkeys were made without a class, so the longest subkey class is 0.
  EXPECT_EQ(0u, max_class);
  EXPECT_EQ(2u, values);
  EXPECT_EQ(17u, max_value_name);
  EXPECT_EQ(300u, max_value);
  // 20 bytes is the empty descriptor of a key never secured, the same bytes as Descriptor(0, 0,
  // false) below.
  EXPECT_EQ(20u, descriptor_size);
  const uint64_t t0 = (uint64_t{before.dwHighDateTime} << 32) | before.dwLowDateTime;
  const uint64_t t1 = (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  // The writes between the two queries must move the last write time forward.
  EXPECT_GT(t1, t0);
  // 2020-01-01 in FILETIME ticks: the time is a real one.
  EXPECT_GT(t0, 132223104000000000u);

  // 3 units cannot hold "MyClass" and its NUL, 8 units.
  class_size = 3;
  EXPECT_EQ(ERROR_MORE_DATA,
            RegQueryInfoKeyW(key.get(), class_name, &class_size, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(RegistryTest, NamesBeyondTheLimitsAreRefused) {
  ScopedKey key(Create(HKEY_CURRENT_USER, u"Software\\Limits"));
  struct Case {
    const char* name;
    std::u16string path;
    LONG result;
  };
  std::u16string deep;
  // 513 components "d"; the trailing separator is ignored, leaving one more than the 512 allowed.
  for (int i = 0; i < 513; ++i)
    deep += u"d\\";
  const Case kKeyCases[] = {
      {"255 units", std::u16string(255, u'k'), ERROR_SUCCESS},
      {"256 units", std::u16string(256, u'k'), ERROR_INVALID_PARAMETER},
      {"256 units deeper", u"a\\" + std::u16string(256, u'k'), ERROR_INVALID_PARAMETER},
      {"leading separator", u"\\a", ERROR_INVALID_PARAMETER},
      {"empty component", u"a\\\\b", ERROR_INVALID_PARAMETER},
      {"trailing separator", u"a\\b\\", ERROR_SUCCESS},
      {"513 deep", deep, ERROR_INVALID_PARAMETER},
      {"quote and semicolon", u"x'); DROP TABLE keys; --", ERROR_SUCCESS},
      {"pattern characters", u"%_*?[]", ERROR_SUCCESS},
  };
  for (const Case& c : kKeyCases) {
    HKEY made = nullptr;
    EXPECT_EQ(c.result, RegCreateKeyExW(key.get(), c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                        nullptr, &made, nullptr))
        << c.name;
    // Only an accepted create returns a key to close.
    if (made)
      RegCloseKey(made);
  }
  // Only the keys that were accepted exist, with their names as given.
  EXPECT_EQ((std::vector<std::u16string>{u"%_*?[]", u"a", std::u16string(255, u'k'),
                                         u"x'); DROP TABLE keys; --"}),
            SubkeyNames(key.get()));
  ScopedKey other;
  // Names are matched as written: "%%%%%%" does not find the key "%_*?[]", so its characters act
  // as no pattern.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(key.get(), u"%%%%%%", KEY_READ, &other));

  // 16,383 units is the longest value name allowed and 16,384 one over it.
  const Case kValueCases[] = {
      {"16383 units", std::u16string(16383, u'v'), ERROR_SUCCESS},
      {"16384 units", std::u16string(16384, u'v'), ERROR_INVALID_PARAMETER},
      {"quote", u"'", ERROR_SUCCESS},
  };
  for (const Case& c : kValueCases) {
    EXPECT_EQ(c.result, SetDword(key.get(), c.path.c_str(), 1)) << c.name;
    // A refused name is refused on query too, with ERROR_INVALID_PARAMETER rather than
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(c.result == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER,
              RegQueryValueExW(key.get(), c.path.c_str(), nullptr, nullptr, nullptr, nullptr))
        << c.name;
  }
  // Two values: the 16,383-unit name and "'".
  EXPECT_EQ(2u, ValueNames(key.get()).size());
}

TEST_F(RegistryTest, UsersHoldTheCurrentUsersHive) {
  ScopedKey mine(Create(HKEY_CURRENT_USER, u"Software\\Mine"));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(mine.get(), u"v", 5));

  ScopedKey users;
  // An empty path below HKEY_USERS opens HKEY_USERS itself, whose subkeys are the user hives.
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_USERS, u"", KEY_READ, &users));
  const std::vector<std::u16string> names = SubkeyNames(users.get());
  // In this test's own root only the current user's hive exists, so exactly one key is listed.
  EXPECT_EQ(std::vector<std::u16string>{UserSid()}, names);

  ScopedKey same;
  // The same hive as HKEY_CURRENT_USER, reached by SID and in another case.
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_USERS, UserSid() + u"\\software\\mine", KEY_READ, &same));
  std::string bytes;
  EXPECT_EQ(ERROR_SUCCESS, Get(same.get(), u"v", &bytes));

  HKEY made = nullptr;
  // Keys below HKEY_USERS are hives, so no key can be made there directly.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegCreateKeyExW(HKEY_USERS, u"Invented", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &made, nullptr));
  // A SID with no hive in this root is not found.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_USERS, u"S-1-22-1-4000000\\x", KEY_READ, &same));
  // A user's hive root cannot be deleted, like the machine hive's root.
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyExW(HKEY_USERS, UserSid().c_str(), 0, 0));
}

TEST_F(RegistryTest, AnotherUsersHiveShowsUnderUsers) {
  // Changing to another user id needs the effective user to be root.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a child as another user";
  // A root that the other user can reach.
  const test::TempFolder root;
  ASSERT_TRUE(root.made());
  ASSERT_TRUE(root.OpenToEveryone());
  constexpr uid_t kOther = 54321;
  // A folder below the shared root for the other user, owned by that user so its tool process can
  // write its hive there.
  const std::string home = root.File("users/" + std::to_string(kOther));
  std::filesystem::create_directories(home);
  ASSERT_EQ(0, chown(home.c_str(), kOther, kOther));
  // Set before the fork, so both the child and this process's later reads use the new root.
  const test::ScopedEnvironmentVariable root_variable("WINSYS_ROOT", root.path().c_str());

  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // The group is set first, since once the user id is no longer root setgid would be refused.
    // Exit 100 marks a failed change of ids, 101 a failed exec.
    if (setgid(kOther) != 0 || setuid(kOther) != 0)
      _exit(100);
    // The tool, running as the other user, writes that user's own HKCU.
    execl(KV_WINSYS_REG, KV_WINSYS_REG, "set", "HKCU\\Software\\Theirs", "who", "REG_SZ", "them",
          static_cast<char*>(nullptr));
    _exit(101);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  // The tool exits 0 only when its write succeeded.
  ASSERT_EQ(0, WEXITSTATUS(status));

  const std::u16string theirs = u"S-1-22-1-" + Widen(std::to_string(kOther));
  {
    ScopedKey users;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_USERS, u"", KEY_READ, &users));
    const std::vector<std::u16string> names = SubkeyNames(users.get());
    // Both hives show up: this process's own and the one the other user just made.
    EXPECT_EQ(2u, names.size());
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), theirs));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), UserSid()));
    ScopedKey key;
    ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_USERS, theirs + u"\\Software\\Theirs", KEY_READ, &key));
    std::string bytes;
    EXPECT_EQ(ERROR_SUCCESS, Get(key.get(), u"who", &bytes));
    EXPECT_EQ(Sz(u"them"), bytes);
    // Not our own hive.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Open(HKEY_CURRENT_USER, u"Software\\Theirs", KEY_READ, &key));
  }
}

// Self-relative descriptors for the security tests: an owner SID, a group
// SID and a DACL with no entries.
std::string Descriptor(uint8_t owner_rid, uint8_t group_rid, bool dacl) {
  // A zeroed 20-byte header, so a part left out keeps offset 0. Parts are appended after it, and
  // their offsets are written at 4 (owner), 8 (group) and 16 (DACL).
  std::string sd(20, '\0');
  sd[0] = 1;
  uint16_t control = 0x8000 | (dacl ? 0x4 : 0);
  sd[2] = static_cast<char>(control & 0xFF);
  sd[3] = static_cast<char>(control >> 8);
  // Writes `value` lowest byte first, as an offset counted from the descriptor's start.
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      sd[at + i] = static_cast<char>(value >> (8 * i));
  };
  // Every SID is 12 bytes long and differs from the others only in the byte `rid`.
  auto sid = [](uint8_t rid) {
    return std::string("\x01\x01\x00\x00\x00\x00\x00\x05", 8) + std::string(1, char(rid)) +
           std::string(3, '\0');
  };
  // A rid of 0 leaves the part out.
  if (owner_rid) {
    put32(4, static_cast<uint32_t>(sd.size()));
    sd += sid(owner_rid);
  }
  if (group_rid) {
    put32(8, static_cast<uint32_t>(sd.size()));
    sd += sid(group_rid);
  }
  if (dacl) {
    // The DACL adds 28 bytes in three pieces of 8, 8 and 12.
    put32(16, static_cast<uint32_t>(sd.size()));
    // Everyone may do everything: the stored DACL is enforced when the key
    // is opened.
    sd += std::string("\x02\x00\x1C\x00\x01\x00\x00\x00", 8);
    sd += std::string("\x00\x00\x14\x00\x3F\x00\x0F\x00", 8);
    sd += std::string("\x01\x01\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12);
  }
  // With all three parts the result is 20 + 12 + 12 + 28 = 72 bytes: owner at 20, group at 32,
  // DACL at 44.
  return sd;
}

TEST_F(RegistryTest, SecurityDescriptorsAreKeptByPart) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Secured"));
  constexpr SECURITY_INFORMATION kAll =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

  // Two calls: the size-only call is expected to be refused for lack of room; any other answer is
  // returned as it is.
  auto get = [&](HKEY handle, SECURITY_INFORMATION information, std::string* out) {
    DWORD size = 0;
    LONG error = RegGetKeySecurity(handle, information, nullptr, &size);
    if (error != ERROR_INSUFFICIENT_BUFFER)
      return error;
    out->assign(size, '\0');
    error = RegGetKeySecurity(handle, information, out->data(), &size);
    out->resize(size);
    return error;
  };

  std::string sd;
  ASSERT_EQ(ERROR_SUCCESS, get(key.get(), kAll, &sd));
  // A key whose descriptor was never set returns the empty 20-byte descriptor.
  EXPECT_EQ(Descriptor(0, 0, false), sd);

  const std::string full = Descriptor(18, 32, true);
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key.get(), kAll, full.data()));
  ASSERT_EQ(ERROR_SUCCESS, get(key.get(), kAll, &sd));
  EXPECT_EQ(full, sd);

  // Setting one part keeps the others; reading one part gives only it.
  const std::string owner_only = Descriptor(19, 0, false);
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetKeySecurity(key.get(), OWNER_SECURITY_INFORMATION, owner_only.data()));
  ASSERT_EQ(ERROR_SUCCESS, get(key.get(), kAll, &sd));
  // The owner is replaced while group 32 and the DACL from the earlier set stay.
  EXPECT_EQ(Descriptor(19, 32, true), sd);
  ASSERT_EQ(ERROR_SUCCESS, get(key.get(), OWNER_SECURITY_INFORMATION, &sd));
  // Asking for the owner alone returns a descriptor holding only the owner.
  EXPECT_EQ(owner_only, sd);

  DWORD size = 10;
  char small[10];
  // 10 bytes against the 72 needed.
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, RegGetKeySecurity(key.get(), kAll, small, &size));
  EXPECT_EQ(Descriptor(19, 32, true).size(), size);

  std::string broken = full;
  broken[3] = 0;  // Not self-relative.
  EXPECT_EQ(ERROR_INVALID_SECURITY_DESCR, RegSetKeySecurity(key.get(), kAll, broken.data()));
  broken = full;
  // Bytes 4 to 6 make the owner offset 0x1FFF0, 131,056, far beyond the 72 bytes given.
  broken[4] = static_cast<char>(0xF0);  // Owner far outside.
  broken[5] = static_cast<char>(0xFF);
  broken[6] = 1;
  EXPECT_EQ(ERROR_INVALID_SECURITY_DESCR, RegSetKeySecurity(key.get(), kAll, broken.data()));

  // The handle's access decides which parts it may read and write.
  ScopedKey reader;
  // KEY_READ carries READ_CONTROL (0x20000) but not WRITE_DAC, so reading works and setting the
  // DACL is refused.
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Secured", KEY_READ, &reader));
  EXPECT_EQ(ERROR_SUCCESS, get(reader.get(), kAll, &sd));
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegSetKeySecurity(reader.get(), DACL_SECURITY_INFORMATION, full.data()));
  ScopedKey dac_writer;
  // The open is allowed because the DACL now stored grants everything, and the handle carries only
  // WRITE_DAC.
  ASSERT_EQ(ERROR_SUCCESS,
            Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Secured", 0x40000 /* WRITE_DAC */, &dac_writer));
  EXPECT_EQ(ERROR_SUCCESS,
            RegSetKeySecurity(dac_writer.get(), DACL_SECURITY_INFORMATION, full.data()));
  // Owner and group need WRITE_OWNER, which this handle lacks.
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegSetKeySecurity(dac_writer.get(), OWNER_SECURITY_INFORMATION, full.data()));
  // Reading any part needs READ_CONTROL, which this handle also lacks.
  EXPECT_EQ(ERROR_ACCESS_DENIED, get(dac_writer.get(), DACL_SECURITY_INFORMATION, &sd));
}

// Writes `bytes` as the stored descriptor of every machine key that has one,
// behind the registry's back, as a damaged hive file would hold it.
void DamageStoredDescriptors(const std::string& root, const std::string& bytes) {
  sqlite3* db = nullptr;
  // A test root keeps the machine hive in <root>/machine/registry.
  const std::string file = root + "/machine/registry/machine.db";
  // An ASSERT in a void helper returns from the helper only; the calling test still fails.
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
  sqlite3_stmt* update = nullptr;
  // Only keys that have a stored descriptor are touched; expecting exactly one changed row checks
  // that the test's own key is the only one.
  EXPECT_EQ(SQLITE_OK,
            sqlite3_prepare_v2(db, "UPDATE keys SET security = ?1 WHERE security IS NOT NULL", -1,
                               &update, nullptr));
  // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns.
  sqlite3_bind_blob(update, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(SQLITE_DONE, sqlite3_step(update));
  EXPECT_EQ(1, sqlite3_changes(db));
  sqlite3_finalize(update);
  sqlite3_close(db);
}

TEST_F(RegistryTest, DamagedStoredDescriptorsAreRefusedUnread) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Damaged"));
  constexpr SECURITY_INFORMATION kAll =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  const std::string full = Descriptor(18, 32, true);
  // Bytes 4 and 5 make the owner offset 0x100, 256, past the 72 bytes stored.
  std::string owner_past_end = full;  // An offset beyond the stored bytes.
  owner_past_end[4] = 0;
  owner_past_end[5] = 1;
  std::string long_dacl = full;  // A list longer than what is left.
  // Offset 46 is two bytes into the DACL, which starts at 44; 0x7C, 124, claims far more than the
  // 28 bytes left.
  long_dacl[46 + 0] = 0x7C;
  struct Case {
    const char* name;
    std::string stored;
  };
  const Case kCases[] = {
      {"owner past the end", owner_past_end},
      {"list past the end", long_dacl},
      {"cut header", full.substr(0, 12)},
  };
  for (const Case& c : kCases) {
    // Each pass first stores a whole descriptor, so the key starts sound and the damaging update
    // changes exactly one row.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key.get(), kAll, full.data())) << c.name;
    DamageStoredDescriptors(root_.path(), c.stored);
    DWORD size = 0;
    // Even the size-only query refuses the damaged descriptor instead of reporting any size.
    EXPECT_EQ(ERROR_BADDB, RegGetKeySecurity(key.get(), kAll, nullptr, &size)) << c.name;
    // It opens nothing, until a whole one is set through a handle that may.
    ScopedKey reopened;
    // A damaged stored DACL lets no open through.
    EXPECT_EQ(ERROR_ACCESS_DENIED,
              Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Damaged", KEY_READ, &reopened))
        << c.name;
    // `key` was opened with KEY_ALL_ACCESS before the damage, which includes WRITE_DAC and
    // WRITE_OWNER, so it can write a whole descriptor over the damaged one.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key.get(), kAll, full.data())) << c.name;
    EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Damaged", KEY_READ, &reopened))
        << c.name;
  }
}

TEST(NtdllExportsTest, LookupAndStatusConversion) {
  // The lookup answers with the library's own functions for the two names it exports.
  EXPECT_EQ(reinterpret_cast<void*>(&NtDeleteKey), GetNtdllProcAddress("NtDeleteKey"));
  EXPECT_EQ(reinterpret_cast<void*>(&RtlNtStatusToDosError),
            GetNtdllProcAddress("RtlNtStatusToDosError"));
  // A real native call that is not exported here gives null.
  EXPECT_EQ(nullptr, GetNtdllProcAddress("NtCreateKey"));
  SetNtdllExportHiddenForTesting("RtlNtStatusToDosError", true);
  EXPECT_EQ(nullptr, GetNtdllProcAddress("RtlNtStatusToDosError"));
  // Unhidden again at once, so later tests see the export.
  SetNtdllExportHiddenForTesting("RtlNtStatusToDosError", false);
  EXPECT_NE(nullptr, GetNtdllProcAddress("RtlNtStatusToDosError"));

  struct Case {
    NTSTATUS status;
    ULONG error;
  };
  // STATUS_CANNOT_DELETE becomes ERROR_ACCESS_DENIED, the number RegDeleteKeyExW gives above for a
  // key with subkeys. A status missing from the table becomes 317.
  const Case kCases[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {STATUS_CANNOT_DELETE, ERROR_ACCESS_DENIED},
      {STATUS_KEY_DELETED, ERROR_KEY_DELETED},
      {STATUS_INVALID_HANDLE, ERROR_INVALID_HANDLE},
      {STATUS_DISK_FULL, ERROR_DISK_FULL},
      {STATUS_REGISTRY_IO_FAILED, ERROR_REGISTRY_IO_FAILED},
      {static_cast<NTSTATUS>(0xC0DEC0DE), 317},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.error, RtlNtStatusToDosError(c.status)) << std::hex << c.status;
}

TEST_F(RegistryTest, NtDeleteKeyRefusesKeysWithSubkeysAndRoots) {
  // `parent` holds the Child key, the last component of this path; NtParent is made on the way.
  ScopedKey parent(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NtParent\\Child"));
  ScopedKey key;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NtParent", KEY_ALL_ACCESS, &key));
  EXPECT_EQ(STATUS_CANNOT_DELETE, NtDeleteKey(key.get()));
  ScopedKey root;
  // An empty path below HKEY_CURRENT_USER opens the user hive's root, which cannot be deleted.
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_CURRENT_USER, u"", KEY_ALL_ACCESS, &root));
  EXPECT_EQ(STATUS_CANNOT_DELETE, NtDeleteKey(root.get()));
  // A predefined root is refused as a handle here, just like null.
  EXPECT_EQ(STATUS_INVALID_HANDLE, NtDeleteKey(HKEY_LOCAL_MACHINE));
  EXPECT_EQ(STATUS_INVALID_HANDLE, NtDeleteKey(nullptr));
  // The child goes first; only then does NtParent have no subkeys and can be deleted.
  EXPECT_EQ(STATUS_SUCCESS, NtDeleteKey(parent.get()));
  EXPECT_EQ(STATUS_SUCCESS, NtDeleteKey(key.get()));
}

TEST_F(RegistryTest, HandlesAreCheckedAndRootsNeverClose) {
  HKEY made = nullptr;
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(nullptr, u"x", 0, KEY_READ, &made));
  // A number that was never handed out as a handle.
  EXPECT_EQ(ERROR_INVALID_HANDLE,
            RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), u"x", 0, KEY_READ, &made));
  // Another kind of handle is no key.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegQueryValueExW(reinterpret_cast<HKEY>(GetCurrentThread()), u"v",
                                                   nullptr, nullptr, nullptr, nullptr));
  // Closing a predefined root succeeds and leaves it usable, as the create below shows.
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\StillThere"));
  EXPECT_NE(nullptr, key.get());

  const int before = GetOpenHandleCountForTesting();
  ScopedKey opened;
  ASSERT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ, &opened));
  // Each open adds exactly one handle and each close removes it.
  EXPECT_EQ(before + 1, GetOpenHandleCountForTesting());
  opened.Reset();
  EXPECT_EQ(before, GetOpenHandleCountForTesting());

  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\x", 0, nullptr,
                            REG_OPTION_BACKUP_RESTORE, KEY_READ, nullptr, &made, nullptr));
  // 0x4 is REG_OPTION_BACKUP_RESTORE; RegOpenKeyExW accepts only 0 and REG_OPTION_OPEN_LINK.
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0x4, KEY_READ, &made));
  // A null `result` is refused before anything is opened.
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, nullptr));
}

// Reads until end of file, that is until every writer of the pipe has closed it, then closes `fd`,
// so each pipe end is read once.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  // Stops on 0 at end of file and on -1 after a read error.
  while ((n = read(fd, buffer, sizeof(buffer))) > 0)
    text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

pid_t Start(const std::vector<std::string>& args, int* out_fd, int* err_fd) {
  std::vector<char*> argv;
  // argv[0] is the tool's path; the list ends in a null pointer, as the exec family needs.
  argv.push_back(const_cast<char*>(KV_WINSYS_REG));
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0)
    return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes' write ends become the child's standard output and standard error.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child drops its copies of the read ends, leaving only this process to read them.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value, so the pid is reset to -1 by hand.
  if (posix_spawn(&pid, KV_WINSYS_REG, &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // This process closes its own write ends; otherwise ReadAll would never see end of file, since
  // this process would still hold a writer.
  close(out[1]);
  close(err[1]);
  *out_fd = out[0];
  *err_fd = err[0];
  return pid;
}

// The exit code of a child that exited normally; -1 when the wait fails or the child ended any
// other way, such as by a signal.
int Finish(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

// Runs winsys_reg with `args`.
test::CommandResult RunTool(const std::vector<std::string>& args) {
  // RunCommand takes the whole argument vector, so the tool's path goes first as argv[0].
  std::vector<std::string> argv = {KV_WINSYS_REG};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::RunCommand(argv);
}

TEST_F(RegistryTest, TwoProcessesWriteOneHiveWithoutLoss) {
  // Both start on a hive that does not exist yet.
  int out[2], err[2];
  // "fill" writes `count` DWORD values named prefix0, prefix1 and so on, each holding its index,
  // as the checks at the end read them.
  const pid_t first = Start({"fill", "HKLM\\SOFTWARE\\Race", "first", "200"}, &out[0], &err[0]);
  const pid_t second = Start({"fill", "HKLM\\SOFTWARE\\Race", "second", "200"}, &out[1], &err[1]);
  ASSERT_NE(-1, first);
  ASSERT_NE(-1, second);
  // Writes of this process go on at the same time.
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Race"));
  for (DWORD i = 0; i < 100; ++i)
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key.get(), (u"third" + Widen(std::to_string(i))).c_str(), i));
  // Both pipes are drained before waiting, and each tool's standard error must be empty.
  for (int i = 0; i < 2; ++i) {
    ReadAll(out[i]);
    EXPECT_EQ("", ReadAll(err[i]));
  }
  EXPECT_EQ(0, Finish(first));
  EXPECT_EQ(0, Finish(second));

  DWORD values = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, &values, nullptr, nullptr, nullptr, nullptr));
  // 200 + 200 + 100 = 500 values: no write of any process was lost.
  EXPECT_EQ(500u, values);
  for (const char16_t* prefix : {u"first", u"second"}) {
    for (DWORD i = 0; i < 200; ++i) {
      const std::u16string name = prefix + Widen(std::to_string(i));
      std::string bytes;
      ASSERT_EQ(ERROR_SUCCESS, Get(key.get(), name.c_str(), &bytes)) << Narrow(name);
      // The index's four bytes in host order, the form SetDword also stores.
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(&i), 4), bytes) << Narrow(name);
    }
  }
}

TEST_F(RegistryTest, ThreadsShareTheHiveConnection) {
  ScopedKey key(Create(HKEY_CURRENT_USER, u"Software\\Threads"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread opens its own handle to the same key, so only the hive's storage is shared
    // between threads.
    threads.emplace_back([t] {
      HKEY own = nullptr;
      // An ASSERT inside the lambda ends only this thread's lambda; the failure is still recorded
      // for the test.
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Threads", 0, nullptr,
                                               0, KEY_ALL_ACCESS, nullptr, &own, nullptr));
      for (DWORD i = 0; i < 100; ++i) {
        const std::u16string name =
            u"t" + Widen(std::to_string(t)) + u"-" + Widen(std::to_string(i));
        ASSERT_EQ(ERROR_SUCCESS, SetDword(own, name.c_str(), i));
        std::string bytes;
        ASSERT_EQ(ERROR_SUCCESS, Get(own, name.c_str(), &bytes));
      }
      RegCloseKey(own);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // 4 threads × 100 values = 400.
  EXPECT_EQ(400u, ValueNames(key.get()).size());
}

TEST_F(RegistryTest, AFileThatIsNoHiveIsReported) {
  // No hive exists yet in this root, so the text file written here is the first thing the registry
  // finds.
  const std::string folder = root_.path() + "/machine/registry";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/machine.db") << "this is not a database, but it is long enough to look "
                                           "like a file with a header of some kind in it";
  HKEY key = nullptr;
  // Even a create, which could make a fresh hive, reports the file instead of replacing it.
  EXPECT_EQ(ERROR_BADDB, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\x", 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, &key, nullptr));
  // Reported to readers too, not read as an empty hive.
  EXPECT_EQ(ERROR_BADDB, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key));
  // The file is left as it was.
  std::ifstream in(folder + "/machine.db");
  std::string first_word;
  in >> first_word;
  // The file still begins with the text written above, so it was not rewritten.
  EXPECT_EQ("this", first_word);
}

std::string FileBytes(const std::string& file) {
  // Read in binary mode, so that every byte comes back unchanged.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes in place, as a restore from a backup copy does.
void WriteFileBytes(const std::string& file, const std::string& bytes) {
  // Makes any missing folders, so the target root may be new, and truncates the existing file in
  // place instead of replacing it.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Where a hive file keeps its parts: the page size and the first page of
// the keys table's b-tree, both from the file's own schema.
struct HiveLayout {
  size_t page_size = 0;
  size_t keys_root_page = 0;
};

// Opened read-only, so measuring the file changes nothing in it.
HiveLayout LayoutOf(const std::string& file) {
  HiveLayout layout;
  sqlite3* db = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
  // Runs a query that yields one row and returns its first column as a number.
  auto number = [db](const char* sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql, -1, &statement, nullptr)) << sql;
    EXPECT_EQ(SQLITE_ROW, sqlite3_step(statement)) << sql;
    const auto value = static_cast<size_t>(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    return value;
  };
  layout.page_size = number("PRAGMA page_size");
  // The keys table's root page number, counted from 1.
  layout.keys_root_page = number("SELECT rootpage FROM sqlite_schema WHERE name = 'keys'");
  sqlite3_close(db);
  return layout;
}

// `bytes` with `count` bytes from `offset` on overwritten by 0xFF.
std::string Overwritten(std::string bytes, size_t offset, size_t count) {
  // Overwrites in place with the same count, so the length of `bytes` stays the same.
  bytes.replace(offset, count, count, '\xFF');
  return bytes;
}

TEST_F(RegistryTest, ADamagedHiveIsReportedNeverReadAsEmptyAndLeftAsItWas) {
  // A real hive, spanning many pages, made in a root of its own.
  const std::string good_root = root_.path() + "/good";
  std::string good;
  HiveLayout layout;
  {
    // The variable is set only inside this block, so each case below can point WINSYS_ROOT at its
    // own root.
    test::ScopedEnvironmentVariable in_good_root("WINSYS_ROOT", good_root.c_str());
    // 100 keys, each holding 402 bytes of text (200 units and a NUL), so the hive spans many
    // pages.
    for (int i = 0; i < 100; ++i) {
      ScopedKey key(
          Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Filler\\Key" + Widen(std::to_string(i))));
      ASSERT_EQ(ERROR_SUCCESS, SetText(key.get(), u"text", std::u16string(200, u'x')));
    }
    const std::string file = good_root + "/machine/registry/machine.db";
    good = FileBytes(file);
    layout = LayoutOf(file);
  }
  // These checks keep the damage offsets valid: the keys table's page lies past page 1, and the
  // file is long enough that halving it cuts into the data.
  ASSERT_GE(layout.page_size, 512u);
  ASSERT_GT(good.size(), 8 * layout.page_size);
  ASSERT_GT(layout.keys_root_page, 1u);

  // A fixed seed yields the same noise bytes on every run.
  std::mt19937 random(1009);
  std::string noise(64 * 1024, '\0');
  for (char& byte : noise)
    byte = static_cast<char>(random());

  struct Case {
    const char* name;
    std::string bytes;
    DWORD error;
  };
  // Page numbers count from 1, so page p starts at (p - 1) × page_size; page 3 with 4,096-byte
  // pages, for example, starts at byte 8,192. The 100-byte offset skips page 1's file header.
  const Case kCases[] = {
      // Not a hive at all, or one that cannot be loaded: ERROR_BADDB.
      {"random bytes", noise, ERROR_BADDB},
      {"cut in the middle", good.substr(0, good.size() / 2 + 100), ERROR_BADDB},
      // The b-tree header of the first page, past the file header: the
      // tables' descriptions cannot be read.
      {"schema page damaged", Overwritten(good, 100, 12), ERROR_BADDB},
      // Loads, but the keys table's top page is found damaged when read.
      {"keys page damaged", Overwritten(good, (layout.keys_root_page - 1) * layout.page_size, 64),
       ERROR_REGISTRY_CORRUPT},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own root, named after the case, so the damaged files never share a
    // folder.
    const std::string root = root_.path() + "/" + std::string(c.name);
    const std::string file = root + "/machine/registry/machine.db";
    WriteFileBytes(file, c.bytes);
    test::ScopedEnvironmentVariable in_root("WINSYS_ROOT", root.c_str());

    ScopedKey key;
    // Every kind of call, through HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT, must report the same
    // error; a hive read as empty would give ERROR_FILE_NOT_FOUND or ERROR_NO_MORE_ITEMS instead.
    EXPECT_EQ(c.error, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Filler\\Key7", KEY_READ, &key));
    EXPECT_EQ(nullptr, key.get());
    std::string bytes;
    EXPECT_EQ(c.error, Get(HKEY_LOCAL_MACHINE, u"text", &bytes));
    DWORD disposition = 0;
    EXPECT_EQ(c.error, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Filler\\New", 0, nullptr, 0,
                                       KEY_ALL_ACCESS, nullptr, key.Receive(), &disposition));
    EXPECT_EQ(nullptr, key.get());
    EXPECT_EQ(c.error, SetDword(HKEY_LOCAL_MACHINE, u"written", 1));
    EXPECT_EQ(c.error, RegDeleteKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Filler\\Key7", 0, 0));
    char16_t name[256];
    DWORD name_size = 256;
    EXPECT_EQ(c.error, RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &name_size, nullptr, nullptr,
                                     nullptr, nullptr));
    DWORD sub_keys = 0;
    EXPECT_EQ(c.error,
              RegQueryInfoKeyW(HKEY_CLASSES_ROOT, nullptr, nullptr, nullptr, &sub_keys, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

    // Another process hears the same.
    const std::string number = "error " + std::to_string(c.error);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get", "HKLM\\SOFTWARE\\Filler\\Key7", "text"},
          std::vector<std::string>{"list", "HKLM"},
          std::vector<std::string>{"set", "HKLM\\SOFTWARE\\Filler", "v", "REG_DWORD", "1"}}) {
      // Each tool run must exit 1 and name the same error number.
      const test::CommandResult result = RunTool(args);
      EXPECT_EQ(1, result.exit_code) << args[0] << "\n" << result.err;
      EXPECT_NE(std::string::npos, result.err.find(number)) << args[0] << "\n" << result.err;
    }

    // The damaged file is evidence: nothing was written to it or beside it.
    EXPECT_TRUE(FileBytes(file) == c.bytes) << "the damaged file was changed";
    // SQLite keeps a rollback journal named "<database>-journal" beside the file; its absence
    // shows that no write was even begun.
    EXPECT_FALSE(std::filesystem::exists(file + "-journal"));

    // Once the good copy is back, it is read.
    WriteFileBytes(file, good);
    // With the good file back, the same process reads it, so the damaged state was not kept
    // between calls.
    EXPECT_EQ(ERROR_SUCCESS, Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Filler\\Key7", KEY_READ, &key));
    EXPECT_EQ(ERROR_SUCCESS, Get(key.get(), u"text", &bytes));
    EXPECT_EQ(Sz(std::u16string(200, u'x')), bytes);
  }
}

TEST_F(RegistryTest, AFailedWriteChangesNothing) {
  ScopedKey key(Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Full"));
  ASSERT_EQ(ERROR_SUCCESS, SetDword(key.get(), u"kept", 1));
  // Child exists before the disk fills, so a failed delete can be checked afterwards.
  ScopedKey(Create(key.get(), u"Child"));
  // EXPECT_EXIT runs the block in a child process. The child exits 0 only if every write failed
  // with the I/O error, if nothing changed, and if a write works again once the disk has room; the
  // line it prints to standard error shows which part went wrong. The optional lets the full disk
  // end in the middle of the block.
  EXPECT_EXIT(
      {
        std::optional<test::ScopedFullDisk> full_disk(std::in_place);
        const LONG set = SetDword(key.get(), u"lost", 2);
        const LONG remove = RegDeleteValueW(key.get(), u"kept");
        const NTSTATUS deleted_child = [&] {
          HKEY child = nullptr;
          // The open's result is not checked; a null `child` would make NtDeleteKey report
          // STATUS_INVALID_HANDLE and the child would exit 1.
          RegOpenKeyExW(key.get(), u"Child", 0, KEY_ALL_ACCESS, &child);
          return NtDeleteKey(child);
        }();
        full_disk.reset();
        std::string bytes;
        HKEY child = nullptr;
        const bool failed = set == ERROR_REGISTRY_IO_FAILED && remove == ERROR_REGISTRY_IO_FAILED &&
                            deleted_child == STATUS_REGISTRY_IO_FAILED;
        const bool intact = Get(key.get(), u"lost", &bytes) == ERROR_FILE_NOT_FOUND &&
                            Get(key.get(), u"kept", &bytes) == ERROR_SUCCESS &&
                            RegOpenKeyExW(key.get(), u"Child", 0, KEY_READ, &child) == 0;
        const bool works_again = SetDword(key.get(), u"later", 3) == ERROR_SUCCESS;
        fprintf(stderr, "set %d remove %d delete %x; intact %d; works again %d\n", set, remove,
                static_cast<unsigned>(deleted_child), intact, works_again);
        _exit(failed && intact && works_again ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(RegistryTest, ToolWritesReadsListsAndDeletes) {
  // One run of the tool with the exit code and standard output it must give.
  struct Case {
    std::vector<std::string> args;
    // 0 for success, 1 for a registry error (standard error then holds "error "), 2 for arguments
    // the tool cannot parse or does not know.
    int exit_code;
    std::string out;
  };
  // 4294967296 is 2^32, one past the largest REG_DWORD; "0g" is not hex. "list" prints subkeys
  // first, then values in write order, with the default value's empty name leaving two spaces and
  // REG_MULTI_SZ parts joined by "|". Deleting Tool fails while Sub exists. "-32" writes into
  // WOW6432Node. delete-tree on the link removes only the link, since Tool is still read
  // afterwards. Each of the two ill-formed bytes becomes its own U+FFFD, so the name stays one
  // component.
  const Case kCases[] = {
      {{"set", "HKLM\\SOFTWARE\\Tool", "sz", "REG_SZ", "héllo"}, 0, ""},
      {{"set", "HKLM\\SOFTWARE\\Tool", "", "REG_SZ", "default"}, 0, ""},
      {{"set", "HKLM\\SOFTWARE\\Tool", "ex", "REG_EXPAND_SZ", "%SystemRoot%\\x"}, 0, ""},
      {{"set", "HKLM\\SOFTWARE\\Tool", "dw", "REG_DWORD", "0xFFFFFFFF"}, 0, ""},
      {{"set", "HKLM\\SOFTWARE\\Tool", "qw", "REG_QWORD", "4294967296"}, 0, ""},
      {{"set", "HKLM\\SOFTWARE\\Tool", "bin", "REG_BINARY", "00ff7f"}, 0, ""},
      {{"set", "HKLM\\SOFTWARE\\Tool", "multi", "REG_MULTI_SZ", "a", "bc"}, 0, ""},
      {{"set", "HKLM\\SOFTWARE\\Tool", "dw", "REG_DWORD", "4294967296"}, 2, ""},
      {{"set", "HKLM\\SOFTWARE\\Tool", "bin", "REG_BINARY", "0g"}, 2, ""},
      {{"set", "HKLM\\SOFTWARE\\Tool", "x", "REG_WHATEVER", "1"}, 2, ""},
      {{"get", "hklm\\software\\tool", "SZ"}, 0, "héllo\n"},
      {{"get", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool", "dw"}, 0, "4294967295\n"},
      {{"get", "HKLM\\SOFTWARE\\Tool", "qw"}, 0, "4294967296\n"},
      {{"get", "HKLM\\SOFTWARE\\Tool", "bin"}, 0, "00ff7f\n"},
      {{"get", "HKLM\\SOFTWARE\\Tool", "multi"}, 0, "a\nbc\n"},
      {{"get", "HKLM\\SOFTWARE\\Tool", "ex"}, 0, "%SystemRoot%\\x\n"},
      {{"get", "HKLM\\SOFTWARE\\Tool", "missing"}, 1, ""},
      {{"create", "HKLM\\SOFTWARE\\Tool\\Sub"}, 0, ""},
      {{"list", "HKLM\\SOFTWARE\\Tool"},
       0,
       "key Sub\nvalue sz REG_SZ héllo\nvalue  REG_SZ default\nvalue ex REG_EXPAND_SZ "
       "%SystemRoot%\\x\nvalue dw REG_DWORD 4294967295\nvalue qw REG_QWORD 4294967296\n"
       "value bin REG_BINARY 00ff7f\nvalue multi REG_MULTI_SZ a|bc\n"},
      {{"delete", "HKLM\\SOFTWARE\\Tool", "sz"}, 0, ""},
      {{"get", "HKLM\\SOFTWARE\\Tool", "sz"}, 1, ""},
      {{"delete", "HKLM\\SOFTWARE\\Tool"}, 1, ""},
      {{"-32", "set", "HKLM\\SOFTWARE\\Tool", "bits", "REG_SZ", "32"}, 0, ""},
      {{"get", "HKLM\\SOFTWARE\\WOW6432Node\\Tool", "bits"}, 0, "32\n"},
      {{"link", "HKCU\\Software\\ToolLink", "\\REGISTRY\\MACHINE\\SOFTWARE\\Tool"}, 0, ""},
      {{"get", "HKCU\\Software\\ToolLink", "dw"}, 0, "4294967295\n"},
      {{"delete-tree", "HKCU\\Software\\ToolLink"}, 0, ""},
      {{"get", "HKLM\\SOFTWARE\\Tool", "dw"}, 0, "4294967295\n"},
      {{"delete-tree", "HKLM\\SOFTWARE\\Tool"}, 0, ""},
      {{"list", "HKLM\\SOFTWARE\\Tool"}, 1, ""},
      // Ill-formed UTF-8 becomes U+FFFD: an overlong backslash splits no key name.
      {{"create", "HKLM\\SOFTWARE\\ToolText\\a\xC1\x9Cz"}, 0, ""},
      {{"list", "HKLM\\SOFTWARE\\ToolText"}, 0, "key a\xEF\xBF\xBD\xEF\xBF\xBDz\n"},
      {{"set", "HKLM\\SOFTWARE\\ToolText", "stray", "REG_SZ", "x\x80y"}, 0, ""},
      {{"get", "HKLM\\SOFTWARE\\ToolText", "stray"}, 0, "x\xEF\xBF\xBDy\n"},
      {{"get", "NOWHERE\\x", "v"}, 2, ""},
      {{"frobnicate", "HKLM"}, 2, ""},
  };
  for (const Case& c : kCases) {
    std::string joined;
    for (const std::string& arg : c.args)
      joined += arg + " ";
    const test::CommandResult result = RunTool(c.args);
    EXPECT_EQ(c.exit_code, result.exit_code) << joined << "\n" << result.err;
    EXPECT_EQ(c.out, result.out) << joined;
    // A registry error must name itself on standard error.
    if (c.exit_code == 1) {
      EXPECT_NE(std::string::npos, result.err.find("error ")) << joined;
    }
  }
  // What the tool wrote is what this process reads.
  ScopedKey key;
  // The value written by "-32 set" is read here through the WOW6432Node path, where the 32-bit
  // view put it.
  ASSERT_EQ(ERROR_SUCCESS,
            Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\WOW6432Node\\Tool", KEY_READ, &key));
  std::string bytes;
  EXPECT_EQ(ERROR_SUCCESS, Get(key.get(), u"bits", &bytes));
  EXPECT_EQ(Sz(u"32"), bytes);
}

}  // namespace
}  // namespace winsys
