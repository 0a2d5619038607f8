/*
 * Tests the module-handle and resource calls against the resources built into the test program and
 * into a test library loaded with dlopen. Module handles are checked by reaching the same module
 * through null, an address and a file name. Resource cases are table-driven and compare the loaded
 * bytes, written as UTF-16LE where they are text, and the last error on each failure. The library
 * fixture checks that handles and data stay tied to the module they came from.
 */
#include "winsys/resources/resources.h"

#include <dlfcn.h>
#include <gnu/libc-version.h>

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace winsys {
namespace {

// The test program carries testdata/program.rsrc; the library
// testdata/library.rsrc.

std::string Data(HMODULE module, HRSRC resource) {
  const auto* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
  const DWORD size = SizeofResource(module, resource);
  return data ? std::string(data, size) : std::string("<none>");
}

// Writes each UTF-16 unit low byte first; e.g. u"A" becomes "\x41\x00", matching how the resource
// text is stored.
std::string Utf16Le(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST(ModuleHandles, ProgramHandleFromNullAndFromAnAddressAgree) {
  const HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(nullptr, program);
  HMODULE from_address = nullptr;
  // The address of a function in the test program lies in one of its loadable segments, so it
  // leads to the same image start as the null query.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<const char16_t*>(&Data), &from_address));
  EXPECT_EQ(program, from_address);
  // A handle is where the image starts: its ELF magic.
  EXPECT_EQ(0, memcmp(program,
                      "\x7f"
                      "ELF",
                      4));

  HMODULE libc = nullptr;
  // A libc function's address leads to libc's own module, which must differ from the program's.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<const char16_t*>(&gnu_get_libc_version), &libc));
  EXPECT_NE(program, libc);
}

TEST(ModuleHandles, ByFileName) {
  const HMODULE program = GetModuleHandleW(nullptr);
  // The program's own file name matches even when spelled in upper case, since ASCII case is
  // folded.
  EXPECT_EQ(program, GetModuleHandleW(u"WINSYS_RESOURCES_UNITTESTS"));
  HMODULE libc = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<const char16_t*>(&gnu_get_libc_version), &libc));
  // The loader's name for libc ends in "libc.so.6", and only that last component is compared.
  EXPECT_EQ(libc, GetModuleHandleW(u"libc.so.6"));
  // Only the whole file name counts.
  EXPECT_EQ(nullptr, GetModuleHandleW(u"libc"));
  // An empty name never matches any module.
  EXPECT_EQ(nullptr, GetModuleHandleW(u""));
}

TEST(ModuleHandles, Failures) {
  SetLastError(0);
  EXPECT_EQ(nullptr, GetModuleHandleW(u"no-such-module.so"));
  EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());

  // A non-null starting value shows that the failure clears *module.
  HMODULE module = reinterpret_cast<HMODULE>(1);
  int on_stack = 0;
  // A stack variable lies in no module's loadable segment.
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                  reinterpret_cast<const char16_t*>(&on_stack), &module));
  EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
  EXPECT_EQ(nullptr, module);

  // 0x1 is not one of the known flags, so the call is refused before any name is looked at.
  EXPECT_FALSE(GetModuleHandleExW(0x1, nullptr, &module));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  EXPECT_FALSE(GetModuleHandleExW(0, nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(Resources, FindLoadAndSizeThroughTheProgramsOwnResources) {
  struct Case {
    const char16_t* type;
    const char16_t* name;
    LANGID language;  // LANG_NEUTRAL: FindResourceW.
    std::string data;
  };
  // Language 1031 is an exact match, id 3 exists in one non-English language and so falls back to
  // the first language, and "#3", "#10" and "#2" are the string forms of ids.
  const Case kCases[] = {
      // Neutral lookups prefer neutral, then US English, then any language.
      {RT_RCDATA, MAKEINTRESOURCEW(1), LANG_NEUTRAL, Utf16Le(u"program data")},
      {RT_RCDATA, MAKEINTRESOURCEW(1), 1031, Utf16Le(u"Programmdaten")},
      {RT_RCDATA, MAKEINTRESOURCEW(2), LANG_NEUTRAL, std::string("\x00\xff\x10", 3)},
      {RT_RCDATA, MAKEINTRESOURCEW(3), LANG_NEUTRAL, Utf16Le(u"seulement en fran\u00e7ais")},
      {RT_RCDATA, u"#3", LANG_NEUTRAL, Utf16Le(u"seulement en fran\u00e7ais")},
      {u"#10", u"#2", LANG_NEUTRAL, std::string("\x00\xff\x10", 3)},
      // Names ignore ASCII case.
      {u"config", u"SETTINGS", 1033, std::string("key=value\n\0tail", 15)},
      {u"CONFIG", u"Empty", LANG_NEUTRAL, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << reinterpret_cast<uintptr_t>(c.name) << " " << c.language);
    // Neutral cases go through FindResourceW, which takes the name before the type.
    HRSRC resource = c.language == LANG_NEUTRAL
                         ? FindResourceW(nullptr, c.name, c.type)
                         : FindResourceExW(nullptr, c.type, c.name, c.language);
    ASSERT_NE(nullptr, resource) << GetLastError();
    EXPECT_EQ(c.data, Data(nullptr, resource));
    // The program's handle and null name the same module.
    EXPECT_EQ(Data(nullptr, resource), Data(GetModuleHandleW(nullptr), resource));
  }
}

TEST(Resources, MissingResourcesSayWhatIsMissing) {
  struct Case {
    const char16_t* type;
    const char16_t* name;
    LANGID language;
    DWORD error;
  };
  // "#", "#65536" and "" fail to parse as keys and report the name missing, a null type reports
  // the type missing, and 1036 is a language the resource lacks.
  const Case kCases[] = {
      {MAKEINTRESOURCEW(99), MAKEINTRESOURCEW(1), LANG_NEUTRAL, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {RT_RCDATA, MAKEINTRESOURCEW(99), LANG_NEUTRAL, ERROR_RESOURCE_NAME_NOT_FOUND},
      {RT_RCDATA, MAKEINTRESOURCEW(1), 1036, ERROR_RESOURCE_LANG_NOT_FOUND},
      {RT_RCDATA, u"#", LANG_NEUTRAL, ERROR_RESOURCE_NAME_NOT_FOUND},
      {RT_RCDATA, u"#65536", LANG_NEUTRAL, ERROR_RESOURCE_NAME_NOT_FOUND},
      {RT_RCDATA, u"", LANG_NEUTRAL, ERROR_RESOURCE_NAME_NOT_FOUND},
      {nullptr, MAKEINTRESOURCEW(1), LANG_NEUTRAL, ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : kCases) {
    SetLastError(0);
    EXPECT_EQ(nullptr, FindResourceExW(nullptr, c.type, c.name, c.language)) << c.error;
    EXPECT_EQ(c.error, GetLastError());
  }

  // A module without resources, and a handle that is no module.
  HMODULE libc = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<const char16_t*>(&gnu_get_libc_version), &libc));
  EXPECT_EQ(nullptr, FindResourceW(libc, MAKEINTRESOURCEW(1), RT_RCDATA));
  EXPECT_EQ(ERROR_RESOURCE_DATA_NOT_FOUND, GetLastError());
  // Sixteen bytes past the program's image start is inside the image but is not a handle, because
  // a handle must be the image start exactly.
  HMODULE inside =
      reinterpret_cast<HMODULE>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)) + 16);
  EXPECT_EQ(nullptr, FindResourceW(inside, MAKEINTRESOURCEW(1), RT_RCDATA));
  EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
}

TEST(Resources, ForeignResourceHandlesAreRefused) {
  HRSRC good = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_RCDATA);
  ASSERT_NE(nullptr, good);
  const auto* bytes = static_cast<const uint8_t*>(good);
  // Each bad handle is either next to a real record address, null, or a stack address, so none is
  // a record address of the program's directory.
  for (HRSRC bad : {static_cast<HRSRC>(bytes + 1), static_cast<HRSRC>(bytes - 16),
                    static_cast<HRSRC>(nullptr), static_cast<HRSRC>(&good)}) {
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadResource(nullptr, bad));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(0u, SizeofResource(nullptr, bad));
  }
}

// Ids print as decimal, and names are narrowed unit by unit, which is enough for the ASCII names
// in the test data.
std::string KeyText(const char16_t* key) {
  if (IS_INTRESOURCE(key))
    return std::to_string(reinterpret_cast<uintptr_t>(key));
  std::string text;
  for (; *key; ++key)
    text += static_cast<char>(*key);
  return text;
}

TEST(Resources, EnumeratesTypesAndNamesInDirectoryOrder) {
  std::vector<std::string> types;
  ASSERT_TRUE(EnumResourceTypesW(
      nullptr,
      [](HMODULE, char16_t* type, LONG_PTR param) -> BOOL {
        reinterpret_cast<std::vector<std::string>*>(param)->push_back(KeyText(type));
        return 1;
      },
      reinterpret_cast<LONG_PTR>(&types)));
  // Types come with names before ids, and the name is given as stored in the directory.
  EXPECT_EQ((std::vector<std::string>{"CONFIG", "6", "10"}), types);

  std::vector<std::string> names;
  auto collect = [](HMODULE, const char16_t*, char16_t* name, LONG_PTR param) -> BOOL {
    reinterpret_cast<std::vector<std::string>*>(param)->push_back(KeyText(name));
    return 1;
  };
  ASSERT_TRUE(EnumResourceNamesW(nullptr, RT_RCDATA, collect, reinterpret_cast<LONG_PTR>(&names)));
  // Each name once, whatever its languages.
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), names);
  names.clear();
  ASSERT_TRUE(EnumResourceNamesW(nullptr, u"Config", collect, reinterpret_cast<LONG_PTR>(&names)));
  // Names come as stored even though the type was asked for as "Config".
  EXPECT_EQ((std::vector<std::string>{"empty", "Settings"}), names);
  // The message table: ids 40..41 and 46..47 are block 3, entries 8, 9, 14, 15.
  names.clear();
  ASSERT_TRUE(EnumResourceNamesW(nullptr, RT_STRING, collect, reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_EQ((std::vector<std::string>{"3"}), names);

  int calls = 0;
  // Returning FALSE from the first call stops the walk, so calls ends at 1.
  EXPECT_FALSE(EnumResourceNamesW(
      nullptr, RT_RCDATA,
      [](HMODULE, const char16_t*, char16_t*, LONG_PTR param) -> BOOL {
        ++*reinterpret_cast<int*>(param);
        return 0;
      },
      reinterpret_cast<LONG_PTR>(&calls)));
  EXPECT_EQ(ERROR_RESOURCE_ENUM_USER_STOP, GetLastError());
  EXPECT_EQ(1, calls);

  // No record has type 99, so nothing is reported and the call fails.
  EXPECT_FALSE(EnumResourceNamesW(nullptr, MAKEINTRESOURCEW(99), collect, 0));
  EXPECT_EQ(ERROR_RESOURCE_TYPE_NOT_FOUND, GetLastError());
}

TEST(Resources, StringBlocksHoldLengthPrefixedEntries) {
  HRSRC block = FindResourceExW(nullptr, RT_STRING, MAKEINTRESOURCEW(3), kLangEnglishUs);
  ASSERT_NE(nullptr, block);
  std::string expected;
  // Each entry is a 16-bit little-endian unit count followed by UTF-16LE units; writing the count
  // as one byte plus a zero holds only for counts under 256.
  auto entry = [&](std::u16string_view text) {
    expected += static_cast<char>(text.size());
    expected += '\0';
    expected += Utf16Le(text);
  };
  // A block holds 16 entries, so block 3 covers ids 32 to 47.
  for (int i = 0; i < 16; ++i) {
    switch (i) {
      case 8:
        entry(u"Hallo $1");
        break;  // 40 + "de" (0)
      case 9:
        entry(u"Hello $1");
        break;  // 40 + "en-us" (1)
      case 14:
        entry(u"Only English");
        break;  // 46 + "de": the fallback
      case 15:
        entry(u"Only English");
        break;
      default:
        entry(u"");
    }
  }
  EXPECT_EQ(expected, Data(nullptr, block));
}

class LibraryResources : public testing::Test {
 protected:
  // The library is loaded fresh for each test; its path comes from the build as
  // KV_RESOURCES_TEST_LIB_PATH.
  void SetUp() override {
    library_ = dlopen(KV_RESOURCES_TEST_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library_) << dlerror();
  }
  void TearDown() override {
    // After dlclose the library's handles and resource data may no longer be used.
    if (library_)
      dlclose(library_);
  }

  void* library_ = nullptr;
};

TEST_F(LibraryResources, LibraryReadsItsOwnResourcesThroughItsOwnHandle) {
  // The library's functions are extern "C", so dlsym finds them under their plain names.
  auto own_module = reinterpret_cast<HMODULE (*)()>(dlsym(library_, "KvResourcesTestLibModule"));
  auto read_own =
      reinterpret_cast<unsigned (*)(char*, unsigned)>(dlsym(library_, "KvResourcesTestLibReadOwn"));
  ASSERT_TRUE(own_module && read_own);

  const HMODULE library = own_module();
  ASSERT_NE(nullptr, library);
  EXPECT_NE(GetModuleHandleW(nullptr), library);
  // The library's file name matches when written in upper case.
  EXPECT_EQ(library, GetModuleHandleW(u"LIBKV_RESOURCES_TEST_LIB.SO"));

  char buffer[64];
  // "library data" is 24 bytes in UTF-16LE, so it fits the 64-byte buffer.
  const unsigned size = read_own(buffer, sizeof(buffer));
  EXPECT_EQ(Utf16Le(u"library data"), std::string(buffer, size));

  // The same key names different data in the program and in the library.
  HRSRC in_library = FindResourceW(library, MAKEINTRESOURCEW(1), RT_RCDATA);
  ASSERT_NE(nullptr, in_library);
  EXPECT_EQ(Utf16Le(u"library data"), Data(library, in_library));
  EXPECT_EQ(Utf16Le(u"program data"),
            Data(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_RCDATA)));
  // A resource handle of one module is not one of another's.
  EXPECT_EQ(nullptr, LoadResource(nullptr, in_library));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  // The library has no RT_RCDATA id 2, although the program has one.
  EXPECT_EQ(nullptr, FindResourceW(library, MAKEINTRESOURCEW(2), RT_RCDATA));
  EXPECT_EQ(ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());
}

}  // namespace
}  // namespace winsys
