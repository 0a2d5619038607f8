/*
 * Tests RegKey and both registry iterators against a registry that the fixture's
 * ScopedTestSystemRoot gives each test afresh, so keys made in one test never reach another. Most
 * tests write exact bytes with WriteRaw and check the typed readers against a case table, which
 * pins down how size, type and NUL rules choose each result. Views are checked by writing through
 * one of KEY_WOW64_32KEY or the native view and reading through the other. Link-deletion failures
 * run in a child process, because the status converter is looked up once per process and cached.
 */
#include "base/win/registry.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "testing/test_support.h"

namespace base::win {
namespace {

using namespace winsys;  // The registry's names.

using winsys::test::Narrow;
using winsys::test::ScopedEnvironmentVariable;
using winsys::test::Widen;

// Each test works in a system root of its own, below the key kBase.
class RegKeyTest : public testing::Test {
 public:
  // Root of each test's keys below HKEY_LOCAL_MACHINE; also used without the fixture by
  // DeleteLinkOnFullDisk, which is why it is public.
  static constexpr const char16_t* kBase = u"SOFTWARE\\RegKeyTest";

 protected:
  // Probes by opening with KEY_READ, which never creates, so a true result means the key was
  // already there; `view` selects which view is probed.
  static bool Exists(const std::u16string& path, REGSAM view = 0) {
    RegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ | view) == ERROR_SUCCESS;
  }

  // Example: Path(u"Tree\\A") gives SOFTWARE\RegKeyTest\Tree\A.
  static std::u16string Path(std::u16string_view below) {
    return std::u16string(kBase) + u"\\" + std::u16string(below);
  }

  // Writes `bytes` unchanged with no NUL added, so a case can give odd sizes, embedded NULs or
  // types RegKey itself never writes.
  static void WriteRaw(RegKey* key, const char16_t* name, DWORD type, const std::string& bytes) {
    ASSERT_EQ(ERROR_SUCCESS,
              key->WriteValue(name, bytes.data(), static_cast<DWORD>(bytes.size()), type));
  }

  // Makes `path` a link to the machine key `target`.
  static void MakeLink(const std::u16string& path, const std::u16string& target) {
    HKEY link = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
                              KEY_ALL_ACCESS, nullptr, &link, nullptr));
    // The link's value is the target's full native path stored without a NUL; its byte count is
    // twice the unit count.
    const std::u16string text = u"\\REGISTRY\\MACHINE\\" + target;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(link, u"SymbolicLinkValue", 0, REG_LINK,
                                            reinterpret_cast<const BYTE*>(text.data()),
                                            static_cast<DWORD>(text.size() * 2)));
    RegCloseKey(link);
  }

  // Gives every test an empty registry, so counts and iteration orders below start from nothing.
  winsys::test::ScopedTestSystemRoot root_;
};

// Each case starts from a missing key, so only masks that make the constructor call Create can
// leave it Valid.
TEST_F(RegKeyTest, ConstructionCreatesOnlyForWritingMasks) {
  struct Case {
    const char* name;
    REGSAM access;
    bool created;
  };
  // The 32-bit case keeps only the read bits, so the view bit alone must not turn opening into
  // creating.
  const Case kCases[] = {
      {"read", KEY_READ, false},
      {"query value", KEY_QUERY_VALUE, false},
      {"set value", KEY_SET_VALUE, true},
      {"create subkey", KEY_CREATE_SUB_KEY, true},
      {"create link", KEY_CREATE_LINK, true},
      {"write", KEY_WRITE, true},
      {"32-bit read", KEY_READ | KEY_WOW64_32KEY, false},
  };
  for (const Case& c : kCases) {
    const std::u16string path = Path(Widen(c.name));
    RegKey key(HKEY_LOCAL_MACHINE, path.c_str(), c.access);
    EXPECT_EQ(c.created, key.Valid()) << c.name;
    EXPECT_EQ(c.created, Exists(path)) << c.name;
    // Once the key exists every mask opens it.
    ASSERT_EQ(ERROR_SUCCESS, RegKey().Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE));
    // Create made the key in the native view, so the 32-bit bit is dropped to look there instead
    // of in the redirected one.
    RegKey again(HKEY_LOCAL_MACHINE, path.c_str(), c.access & ~KEY_WOW64_32KEY);
    EXPECT_TRUE(again.Valid()) << c.name;
  }
  // A null root opens nothing, whatever the mask holds.
  RegKey none(nullptr, nullptr, KEY_READ | KEY_WOW64_32KEY);
  EXPECT_FALSE(none.Valid());
}

// Checks that Open and Create replace the held key only on success and close the one they replace.
TEST_F(RegKeyTest, FailedOpenOrCreateKeepsTheHeldKey) {
  RegKey first(HKEY_LOCAL_MACHINE, Path(u"First").c_str(), KEY_ALL_ACCESS);
  ASSERT_TRUE(first.Valid());
  ASSERT_EQ(ERROR_SUCCESS, first.WriteValue(u"which", u"first"));
  RegKey second(HKEY_LOCAL_MACHINE, Path(u"Second").c_str(), KEY_ALL_ACCESS);
  ASSERT_EQ(ERROR_SUCCESS, second.WriteValue(u"which", u"second"));

  RegKey key;
  DWORD disposition = 0;
  // A key that already exists is reported as opened, not created.
  ASSERT_EQ(ERROR_SUCCESS, key.CreateWithDisposition(HKEY_LOCAL_MACHINE, Path(u"First").c_str(),
                                                     &disposition, KEY_ALL_ACCESS));
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.Open(HKEY_LOCAL_MACHINE, Path(u"Missing").c_str(), KEY_READ));
  // This failing Create must leave "First" held, as the read of "which" right after shows.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, key.Create(HKEY_LOCAL_MACHINE, u"\\bad", KEY_ALL_ACCESS));
  std::u16string which;
  ASSERT_EQ(ERROR_SUCCESS, key.ReadValue(u"which", &which));
  EXPECT_EQ(u"first", which);

  // Taken while exactly one key is held, so swapping keys must leave the count unchanged.
  const int handles = GetOpenHandleCountForTesting();
  ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, Path(u"Second").c_str(), KEY_READ));
  EXPECT_EQ(handles, GetOpenHandleCountForTesting());  // The first one was closed.
  ASSERT_EQ(ERROR_SUCCESS, key.ReadValue(u"which", &which));
  EXPECT_EQ(u"second", which);

  ASSERT_EQ(ERROR_SUCCESS, key.CreateWithDisposition(HKEY_LOCAL_MACHINE, Path(u"Third").c_str(),
                                                     &disposition, KEY_ALL_ACCESS));
  EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);

  // Moving passes the key on.
  RegKey moved(std::move(key));
  EXPECT_FALSE(key.Valid());
  EXPECT_TRUE(moved.Valid());
  // Taking another key closes the one held.
  first = std::move(moved);
  // Assigning into `first` closes the key it held; the moved key stays open, so the count drops by
  // one.
  EXPECT_EQ(handles - 1, GetOpenHandleCountForTesting());
  EXPECT_EQ(ERROR_SUCCESS, first.WriteValue(u"which", u"third"));
  // The moved-from object holds no key, and the write fails on the null handle.
  EXPECT_EQ(ERROR_INVALID_HANDLE, moved.WriteValue(u"which", u"none"));
  first.Close();
  EXPECT_FALSE(first.Valid());
  EXPECT_EQ(handles - 2, GetOpenHandleCountForTesting());
}

// OpenKey must refuse a view other than the held key's, and the default view (no bit) counts as
// different from 32-bit.
TEST_F(RegKeyTest, OpenKeyKeepsTheView) {
  RegKey none;
  EXPECT_EQ(ERROR_INVALID_HANDLE, none.OpenKey(u"x", KEY_READ));

  RegKey make(HKEY_LOCAL_MACHINE, Path(u"Views\\Child").c_str(), KEY_WRITE | KEY_WOW64_32KEY);
  ASSERT_EQ(ERROR_SUCCESS, make.WriteValue(u"view", u"32"));

  RegKey key;
  ASSERT_EQ(ERROR_SUCCESS,
            key.Open(HKEY_LOCAL_MACHINE, Path(u"Views").c_str(), KEY_READ | KEY_WOW64_32KEY));
  {
    test::ScopedLogCapture capture;
    // Both mismatches each log a NOTREACHED error and return without opening anything.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key.OpenKey(u"Child", KEY_READ | KEY_WOW64_64KEY));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key.OpenKey(u"Child", KEY_READ));
    ASSERT_EQ(2u, capture.lines.size());
    for (const test::CapturedLine& line : capture.lines) {
      EXPECT_EQ(LOGGING_ERROR, line.severity);
      EXPECT_NE(std::string::npos, line.message().find("NOTREACHED")) << line.str;
    }
  }
  // The held key is still the one opened before.
  std::u16string view;
  // The value lives on Child, so not finding it here shows the held key is still Views.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.ReadValue(u"view", &view));
  ASSERT_EQ(ERROR_SUCCESS, key.OpenKey(u"Child", KEY_READ | KEY_WOW64_32KEY));
  ASSERT_EQ(ERROR_SUCCESS, key.ReadValue(u"view", &view));
  EXPECT_EQ(u"32", view);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.OpenKey(u"Missing", KEY_READ | KEY_WOW64_32KEY));
  EXPECT_TRUE(key.Valid());
}

// A default-constructed key has no handle, so every query reports ERROR_INVALID_HANDLE or false.
TEST_F(RegKeyTest, ValuesCountHaveAndDelete) {
  RegKey none;
  EXPECT_FALSE(none.HasValue(u"x"));
  EXPECT_FALSE(none.GetValueCount().has_value());
  EXPECT_EQ(ERROR_INVALID_HANDLE, none.GetValueCount().error);

  RegKey key(HKEY_LOCAL_MACHINE, kBase, KEY_ALL_ACCESS);
  EXPECT_EQ(0u, key.GetValueCount().count);
  ASSERT_EQ(ERROR_SUCCESS, key.WriteValue(u"text", u"abc"));
  ASSERT_EQ(ERROR_SUCCESS, key.WriteValue(nullptr, u"default"));
  // Names are matched without regard to case; a null name is the default value.
  EXPECT_TRUE(key.HasValue(u"TEXT"));
  EXPECT_TRUE(key.HasValue(nullptr));
  EXPECT_FALSE(key.HasValue(u"other"));
  ASSERT_TRUE(key.GetValueCount().has_value());
  EXPECT_EQ(2u, key.GetValueCount().count);

  // A text is written with its NUL.
  DWORD size = 0;
  DWORD type = 0;
  ASSERT_EQ(ERROR_SUCCESS, key.ReadValue(u"text", nullptr, &size, &type));
  // "abc" plus its NUL is four units, which is eight bytes.
  EXPECT_EQ(8u, size);
  EXPECT_EQ(REG_SZ, type);

  EXPECT_EQ(ERROR_SUCCESS, key.DeleteValue(u"text"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.DeleteValue(u"text"));
  EXPECT_EQ(1u, key.GetValueCount().count);

  // Opened read-only, so writes and deletions are refused by the registry, not by RegKey.
  RegKey reader(HKEY_LOCAL_MACHINE, kBase, KEY_READ);
  EXPECT_EQ(ERROR_ACCESS_DENIED, reader.WriteValue(u"x", u"y"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, reader.DeleteValue(nullptr));
}

// Raw UTF-16 bytes of `text`, without a NUL unless `text` holds one.
std::string Utf16Bytes(std::u16string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Each case writes raw bytes, then checks the returned code and the text; "-" shows the output was
// left alone.
TEST_F(RegKeyTest, ReadValueTextRules) {
  ScopedEnvironmentVariable system_root("SystemRoot", nullptr);
  // The variable is 1,100 units long, more than the 1,024-unit expansion buffer can hold.
  ScopedEnvironmentVariable long_variable("KV_LONG", std::string(1100, 'L').c_str());
  // 1,020 units: "abc" plus this is 1,023 units and a NUL fits the 1,024-unit buffer, while "abcd"
  // plus this needs 1,025 and fails.
  ScopedEnvironmentVariable fitting_variable("KV_FITTING", std::string(1020, 'F').c_str());
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
    LONG result;
    std::u16string text;
  };
  // 1,024 units without a NUL are 2,048 bytes, exactly the read buffer, so they read in full; one
  // more NUL makes 2,050 bytes and the read gives ERROR_MORE_DATA.
  const std::u16string units_1024(1024, u'x');
  const Case kCases[] = {
      {"text", REG_SZ, Utf16Bytes(std::u16string(u"hello\0", 6)), ERROR_SUCCESS, u"hello"},
      {"embedded NUL", REG_SZ, Utf16Bytes(std::u16string(u"ab\0cd\0", 6)), ERROR_SUCCESS, u"ab"},
      {"no NUL", REG_SZ, Utf16Bytes(u"abc"), ERROR_SUCCESS, u"abc"},
      {"odd size", REG_SZ, Utf16Bytes(u"ab") + "c", ERROR_SUCCESS, u"ab"},
      {"empty", REG_SZ, "", ERROR_SUCCESS, u""},
      {"1,024 units", REG_SZ, Utf16Bytes(units_1024), ERROR_SUCCESS, units_1024},
      {"1,024 units and NUL", REG_SZ, Utf16Bytes(units_1024 + u'\0'), ERROR_MORE_DATA, u"-"},
      {"expand system root", REG_EXPAND_SZ,
       Utf16Bytes(std::u16string(u"%SystemRoot%\\System32\0", 22)), ERROR_SUCCESS,
       u"C:\\Windows\\System32"},
      {"expand unknown", REG_EXPAND_SZ, Utf16Bytes(std::u16string(u"%KV_NOPE%\0", 10)),
       ERROR_SUCCESS, u"%KV_NOPE%"},
      {"expand to 1,023 units", REG_EXPAND_SZ, Utf16Bytes(std::u16string(u"abc%KV_FITTING%\0", 16)),
       ERROR_SUCCESS, u"abc" + std::u16string(1020, u'F')},
      {"expand to 1,024 units", REG_EXPAND_SZ,
       Utf16Bytes(std::u16string(u"abcd%KV_FITTING%\0", 17)), ERROR_MORE_DATA, u"-"},
      {"expand too long", REG_EXPAND_SZ, Utf16Bytes(std::u16string(u"%KV_LONG%\0", 10)),
       ERROR_MORE_DATA, u"-"},
      {"multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b\0\0", 5)), ERROR_CANTREAD, u"-"},
      {"qword", REG_QWORD, std::string(8, '\1'), ERROR_CANTREAD, u"-"},
      {"dword", REG_DWORD, std::string(4, '\1'), ERROR_CANTREAD, u"-"},
      {"binary", REG_BINARY, "xy", ERROR_CANTREAD, u"-"},
  };
  RegKey key(HKEY_LOCAL_MACHINE, kBase, KEY_ALL_ACCESS);
  for (const Case& c : kCases) {
    WriteRaw(&key, Widen(c.name).c_str(), c.type, c.bytes);
    // Reset each round so a failed read shows as "-" and not as the previous case's text.
    std::u16string text = u"-";
    EXPECT_EQ(c.result, key.ReadValue(Widen(c.name).c_str(), &text)) << c.name;
    EXPECT_EQ(c.text, text) << c.name << ": " << Narrow(text.substr(0, 40));
  }
  std::u16string text = u"-";
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.ReadValue(u"missing", &text));
  EXPECT_EQ(u"-", text);
}

// Only 4-byte REG_DWORD or REG_BINARY values succeed; every other case must leave `value` at 7.
TEST_F(RegKeyTest, ReadValueDWRules) {
  struct Case {
    const char* name;
    DWORD type;
    std::string bytes;
    LONG result;
    DWORD value;
  };
  // Stored little-endian, bytes 78 56 34 12 read back as 0x12345678; the 8-byte cases fail through
  // ERROR_MORE_DATA, which becomes ERROR_CANTREAD.
  const Case kCases[] = {
      {"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4), ERROR_SUCCESS, 0x12345678},
      {"4-byte binary", REG_BINARY, std::string("\x01\x00\x00\x00", 4), ERROR_SUCCESS, 1},
      {"2-byte dword", REG_DWORD, std::string("\x01\x00", 2), ERROR_CANTREAD, 7},
      {"empty dword", REG_DWORD, "", ERROR_CANTREAD, 7},
      {"qword", REG_QWORD, std::string(8, '\0'), ERROR_CANTREAD, 7},
      {"8-byte binary", REG_BINARY, std::string(8, '\0'), ERROR_CANTREAD, 7},
      {"multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b\0\0", 5)), ERROR_CANTREAD, 7},
      {"4-byte text", REG_SZ, Utf16Bytes(std::u16string(u"a\0", 2)), ERROR_CANTREAD, 7},
      {"big endian", REG_DWORD_BIG_ENDIAN, std::string(4, '\0'), ERROR_CANTREAD, 7},
  };
  RegKey key(HKEY_LOCAL_MACHINE, kBase, KEY_ALL_ACCESS);
  for (const Case& c : kCases) {
    WriteRaw(&key, Widen(c.name).c_str(), c.type, c.bytes);
    DWORD value = 7;
    EXPECT_EQ(c.result, key.ReadValueDW(Widen(c.name).c_str(), &value)) << c.name;
    EXPECT_EQ(c.value, value) << c.name;
  }
  DWORD value = 7;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.ReadValueDW(u"missing", &value));
  RegKey none;
  // ERROR_INVALID_HANDLE comes from the registry call on the null handle, and `value` stays 7.
  EXPECT_EQ(ERROR_INVALID_HANDLE, none.ReadValueDW(u"dword", &value));
  EXPECT_EQ(7u, value);
}

// Temporaries such as RegKey(...) here create their key and close it at the end of the statement.
TEST_F(RegKeyTest, DeleteKeyPlainAndRecursive) {
  RegKey none;
  EXPECT_EQ(ERROR_INVALID_HANDLE, none.DeleteKey(u"x", true));

  RegKey make(HKEY_LOCAL_MACHINE, Path(u"Tree\\A\\B\\C").c_str(), KEY_WRITE);
  ASSERT_EQ(ERROR_SUCCESS, make.WriteValue(u"v", u"deep"));
  RegKey(HKEY_LOCAL_MACHINE, Path(u"Tree\\A\\B2").c_str(), KEY_WRITE);
  RegKey(HKEY_LOCAL_MACHINE, Path(u"Tree\\Leaf").c_str(), KEY_WRITE);
  make.Close();

  RegKey tree(HKEY_LOCAL_MACHINE, Path(u"Tree").c_str(), KEY_ALL_ACCESS);
  // Without `recursive`, a key with subkeys cannot be deleted, and nothing below it is removed.
  EXPECT_EQ(ERROR_ACCESS_DENIED, tree.DeleteKey(u"A", false));
  EXPECT_TRUE(Exists(Path(u"Tree\\A\\B\\C")));
  EXPECT_EQ(ERROR_SUCCESS, tree.DeleteKey(u"Leaf", false));
  EXPECT_FALSE(Exists(Path(u"Tree\\Leaf")));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, tree.DeleteKey(u"Leaf", false));
  // The same missing key is an error without `recursive` but counts as deleted with it.
  EXPECT_EQ(ERROR_SUCCESS, tree.DeleteKey(u"Leaf", true));

  // Lowercase "a" finds "A", since key names are matched without regard to case.
  EXPECT_EQ(ERROR_SUCCESS, tree.DeleteKey(u"a", true));
  EXPECT_FALSE(Exists(Path(u"Tree\\A")));
  EXPECT_TRUE(Exists(Path(u"Tree")));

  // An empty name is the held key itself.
  RegKey(HKEY_LOCAL_MACHINE, Path(u"Tree\\X\\Y").c_str(), KEY_WRITE);
  // The empty name deletes Tree itself with X\Y below it, while its parent stays.
  EXPECT_EQ(ERROR_SUCCESS, tree.DeleteKey(u"", true));
  EXPECT_FALSE(Exists(Path(u"Tree")));
  EXPECT_TRUE(Exists(kBase));
}

// Both a top-level link and one nested inside a recursively deleted tree must go without the
// target's subtree being walked.
TEST_F(RegKeyTest, DeleteKeyRemovesLinksNotTheirTargets) {
  RegKey target(HKEY_LOCAL_MACHINE, Path(u"Target\\Sub").c_str(), KEY_WRITE);
  ASSERT_EQ(ERROR_SUCCESS, target.WriteValue(u"kept", u"yes"));
  MakeLink(Path(u"Plain"), Path(u"Target"));
  MakeLink(Path(u"Tree\\Inner\\Link"), Path(u"Target"));
  RegKey(HKEY_LOCAL_MACHINE, Path(u"Tree\\Inner\\Other").c_str(), KEY_WRITE);

  // The links lead to the target.
  EXPECT_TRUE(Exists(Path(u"Plain\\Sub")));
  EXPECT_TRUE(Exists(Path(u"Tree\\Inner\\Link\\Sub")));

  RegKey base(HKEY_LOCAL_MACHINE, kBase, KEY_ALL_ACCESS);
  EXPECT_EQ(ERROR_SUCCESS, base.DeleteKey(u"Plain", false));
  EXPECT_FALSE(Exists(Path(u"Plain")));
  // The recursion opens Inner\Link link-capable, sees it is a link and deletes it as one instead
  // of descending into Target.
  EXPECT_EQ(ERROR_SUCCESS, base.DeleteKey(u"Tree", true));
  EXPECT_FALSE(Exists(Path(u"Tree")));

  RegKey check(HKEY_LOCAL_MACHINE, Path(u"Target\\Sub").c_str(), KEY_READ);
  std::u16string kept;
  ASSERT_EQ(ERROR_SUCCESS, check.ReadValue(u"kept", &kept));
  EXPECT_EQ(u"yes", kept);
}

TEST_F(RegKeyTest, RecursiveDeleteStopsOnKeysItCannotReach) {
  // From the machine's root in the 32-bit view, "SOFTWARE" is always
  // SOFTWARE\WOW6432Node: once that is gone, the native SOFTWARE key is still
  // listed but can no longer be opened. The deletion must end, and must not
  // reach the native keys.
  RegKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vendor32", KEY_WRITE | KEY_WOW64_32KEY);
  RegKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Native", KEY_WRITE);
  RegKey root;
  // From the root in the 32-bit view; deleting the root must fail, since it still lists the native
  // SOFTWARE key.
  ASSERT_EQ(ERROR_SUCCESS, root.Open(HKEY_LOCAL_MACHINE, u"", KEY_ALL_ACCESS | KEY_WOW64_32KEY));
  // Once the redirected key is gone, SOFTWARE stays first but cannot be opened, so the same name
  // comes back; the repeated-name check ends the loop, and the final delete of the non-empty root
  // reports ERROR_ACCESS_DENIED.
  EXPECT_EQ(ERROR_ACCESS_DENIED, root.DeleteKey(u"", true));
  EXPECT_FALSE(Exists(u"SOFTWARE\\WOW6432Node"));
  EXPECT_TRUE(Exists(u"SOFTWARE\\Native"));
}

// Deleting a link whose deletion fails, in a child process where every
// write to a file fails (so the converter is looked up there for the first
// time): `hide_converter` decides whether ntdll's converter is there.
void DeleteLinkOnFullDisk(bool hide_converter, LONG expected) {
  // Must come before any lookup in this process, since StatusConverter caches its first result.
  if (hide_converter)
    SetNtdllExportHiddenForTesting("RtlNtStatusToDosError", true);
  RegKey base(HKEY_LOCAL_MACHINE, RegKeyTest::kBase, KEY_ALL_ACCESS);
  // Held in an optional so the full disk can end before the link is checked.
  std::optional<winsys::test::ScopedFullDisk> full_disk(std::in_place);
  const LONG result = base.DeleteKey(u"Link", false);
  full_disk.reset();
  RegKey link;
  const LONG still_there = link.Open(
      HKEY_LOCAL_MACHINE, (std::u16string(RegKeyTest::kBase) + u"\\Link").c_str(), KEY_READ);
  fprintf(stderr, "result %d, link open %d\n", result, still_there);
  // _exit ends the child with 0 only when the code matched and the link still resolves; stderr
  // shows both numbers when it does not.
  _exit(result == expected && still_there == ERROR_SUCCESS ? 0 : 1);
}

TEST_F(RegKeyTest, FailedLinkDeletionReportsTheConvertedStatus) {
  RegKey(HKEY_LOCAL_MACHINE, Path(u"Target").c_str(), KEY_WRITE);
  MakeLink(Path(u"Link"), Path(u"Target"));
  // With the converter present, the failed NtDeleteKey status is converted to
  // ERROR_REGISTRY_IO_FAILED.
  EXPECT_EXIT(DeleteLinkOnFullDisk(false, ERROR_REGISTRY_IO_FAILED), testing::ExitedWithCode(0),
              "");
}

TEST_F(RegKeyTest, FailedLinkDeletionWithoutConverterReportsAccessDenied) {
  RegKey(HKEY_LOCAL_MACHINE, Path(u"Target").c_str(), KEY_WRITE);
  MakeLink(Path(u"Link"), Path(u"Target"));
  // Without the converter, DeleteIfLink reports ERROR_ACCESS_DENIED.
  EXPECT_EXIT(DeleteLinkOnFullDisk(true, ERROR_ACCESS_DENIED), testing::ExitedWithCode(0), "");
}

TEST_F(RegKeyTest, ValueIteratorWalksBackwardsAndReadsLongEntries) {
  RegKey key(HKEY_LOCAL_MACHINE, kBase, KEY_ALL_ACCESS);
  // 300 units is longer than the 260-unit first name buffer, which forces Read to grow it and
  // enumerate again.
  const std::u16string long_name(300, u'n');
  // 20,000 bytes far exceed the first value buffer; the varying bytes make a misplaced copy show
  // up in the comparison.
  std::string big(20000, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 7 + 1);
  ASSERT_EQ(ERROR_SUCCESS, key.WriteValue(u"first", u"1"));
  WriteRaw(&key, long_name.c_str(), REG_BINARY, big);
  WriteRaw(&key, u"odd", REG_BINARY, "abc");
  ASSERT_EQ(ERROR_SUCCESS, key.WriteValue(u"last", u"3"));

  std::vector<std::u16string> names;
  RegistryValueIterator it(HKEY_LOCAL_MACHINE, kBase);
  for (; it.Valid(); it.Advance()) {
    names.emplace_back(it.Name());
    if (it.Name() == long_name) {
      EXPECT_EQ(REG_BINARY, it.Type());
      ASSERT_EQ(20000u, it.ValueSize());
      EXPECT_EQ(big, std::string(reinterpret_cast<const char*>(it.Value()), 20000));
      // Unit 10,000 covers bytes 20,000 and 20,001, the NUL Read adds after the value.
      EXPECT_EQ(u'\0', it.Value()[10000]);
    } else if (it.Name() == std::u16string(u"odd")) {
      ASSERT_EQ(3u, it.ValueSize());
      // Three bytes get two zero bytes after them; the value then ends in the middle of a unit.
      EXPECT_EQ(std::string("abc\0\0", 5),
                std::string(reinterpret_cast<const char*>(it.Value()), 5));
    } else if (it.Name() == std::u16string(u"last")) {
      EXPECT_EQ(REG_SZ, it.Type());
      EXPECT_EQ(4u, it.ValueSize());
      EXPECT_EQ(u"3", std::u16string(it.Value()));
    }
  }
  // Values come back from the last index down; here that is the reverse of the order they were
  // written.
  EXPECT_EQ((std::vector<std::u16string>{u"last", u"odd", long_name, u"first"}), names);
  // Reading past the first entry clears the name and the size.
  EXPECT_EQ(u"", std::u16string(it.Name()));
  EXPECT_EQ(0u, it.ValueSize());
  // At index -1 Advance does nothing, so going past the end stays invalid.
  it.Advance();
  EXPECT_FALSE(it.Valid());
}

TEST_F(RegKeyTest, IteratorsAllowDeletingTheCurrentEntry) {
  RegKey key(HKEY_LOCAL_MACHINE, kBase, KEY_ALL_ACCESS);
  // Each name is written both as a value holding its own name and as an empty subkey.
  for (const char16_t* name : {u"a", u"b", u"c", u"d"}) {
    ASSERT_EQ(ERROR_SUCCESS, key.WriteValue(name, name));
    RegKey(HKEY_LOCAL_MACHINE, Path(name).c_str(), KEY_WRITE);
  }
  std::u16string seen;
  for (RegistryValueIterator it(HKEY_LOCAL_MACHINE, kBase); it.Valid(); it.Advance()) {
    seen += it.Name();
    EXPECT_EQ(std::u16string(it.Name()), std::u16string(it.Value()));
    // Deleting the current entry only shifts entries above it, which the walk has already passed.
    ASSERT_EQ(ERROR_SUCCESS, key.DeleteValue(it.Name()));
  }
  EXPECT_EQ(u"dcba", seen);
  EXPECT_EQ(0u, key.GetValueCount().count);

  seen.clear();
  for (RegistryKeyIterator it(HKEY_LOCAL_MACHINE, kBase); it.Valid(); it.Advance()) {
    seen += it.Name();
    // Non-recursive delete works because each subkey is empty.
    ASSERT_EQ(ERROR_SUCCESS, key.DeleteKey(it.Name(), false));
  }
  EXPECT_EQ(u"dcba", seen);
  // A key without subkeys gives index -1, so the iterator is never Valid and the name is empty.
  RegistryKeyIterator empty(HKEY_LOCAL_MACHINE, kBase);
  EXPECT_FALSE(empty.Valid());
  EXPECT_EQ(u"", std::u16string(empty.Name()));
}

TEST_F(RegKeyTest, IteratorsUseTheView) {
  RegKey wow(HKEY_LOCAL_MACHINE, Path(u"Sub32").c_str(), KEY_WRITE | KEY_WOW64_32KEY);
  RegKey native(HKEY_LOCAL_MACHINE, Path(u"Sub64").c_str(), KEY_WRITE);
  RegKey wow_base(HKEY_LOCAL_MACHINE, kBase, KEY_WRITE | KEY_WOW64_32KEY);
  ASSERT_EQ(ERROR_SUCCESS, wow_base.WriteValue(u"v32", u"x"));

  // Only Sub32 is in the 32-bit view, so one Advance ends the walk.
  RegistryKeyIterator keys32(HKEY_LOCAL_MACHINE, kBase, KEY_WOW64_32KEY);
  ASSERT_TRUE(keys32.Valid());
  EXPECT_EQ(u"Sub32", std::u16string(keys32.Name()));
  keys32.Advance();
  EXPECT_FALSE(keys32.Valid());
  RegistryKeyIterator keys64(HKEY_LOCAL_MACHINE, kBase, KEY_WOW64_64KEY);
  ASSERT_TRUE(keys64.Valid());
  EXPECT_EQ(u"Sub64", std::u16string(keys64.Name()));

  RegistryValueIterator values32(HKEY_LOCAL_MACHINE, kBase, KEY_WOW64_32KEY);
  ASSERT_TRUE(values32.Valid());
  EXPECT_EQ(u"v32", std::u16string(values32.Name()));
  // The default view has no values, since v32 was written in the 32-bit view.
  RegistryValueIterator values64(HKEY_LOCAL_MACHINE, kBase);
  EXPECT_FALSE(values64.Valid());

  // A key that cannot be opened gives a null handle, so the iterator is never Valid and its name
  // is empty.
  RegistryValueIterator missing(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nowhere");
  EXPECT_FALSE(missing.Valid());
  EXPECT_EQ(u"", std::u16string(missing.Name()));
  RegistryKeyIterator missing_keys(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nowhere");
  EXPECT_FALSE(missing_keys.Valid());
}

}  // namespace
}  // namespace base::win
