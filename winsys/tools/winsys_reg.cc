// winsys_reg: reads, writes, lists and deletes keys and values of the
// registry stand-in, so that tests and child processes can seed and inspect
// it. It works in the system root that WINSYS_ROOT names, like every program
// of ours.
//
//   winsys_reg [-32|-64] create KEY
//   winsys_reg [-32|-64] set KEY NAME TYPE [DATA...]
//   winsys_reg [-32|-64] get KEY NAME
//   winsys_reg [-32|-64] list KEY
//   winsys_reg [-32|-64] delete KEY [NAME]
//   winsys_reg [-32|-64] delete-tree KEY
//   winsys_reg [-32|-64] link KEY TARGET
//   winsys_reg [-32|-64] fill KEY PREFIX COUNT
//
// KEY starts with a root (HKLM, HKCU, HKU, HKCR or their long names) and
// goes on with "\"-separated names. An empty NAME is the key's default value.
// TYPE is REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (one DATA per string),
// REG_DWORD, REG_QWORD (decimal or 0x-hexadecimal), REG_BINARY (hexadecimal
// digits) or REG_NONE. "fill" writes COUNT REG_DWORD values PREFIX0,
// PREFIX1, ... (value i holds i), each in a write of its own. "link" makes
// KEY a link to TARGET ("\REGISTRY\MACHINE\..." or "\REGISTRY\USER\...").
//
// Arguments are read as UTF-8; a byte that is not well-formed UTF-8 becomes
// U+FFFD. "get" prints texts as UTF-8, numbers in decimal, bytes in
// hexadecimal, and the strings of a REG_MULTI_SZ one per line. "list" prints
// "key NAME" for each subkey and then "value NAME TYPE DATA" for each value
// (the strings of a REG_MULTI_SZ joined by "|"). Exit status: 0 on success,
// 1 when the registry refuses (the error number is printed), 2 for a usage
// error.

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "winsys/base/text_util.h"
#include "winsys/registry/registry.h"

namespace {

using namespace winsys;

// Every usage error comes here: the synopsis goes to stderr, and the returned 2 becomes the exit
// status.
int Usage() {
  std::fputs(
      "usage: winsys_reg [-32|-64] create KEY | set KEY NAME TYPE [DATA...] | get KEY NAME |\n"
      "       list KEY | delete KEY [NAME] | delete-tree KEY | link KEY TARGET |\n"
      "       fill KEY PREFIX COUNT\n",
      stderr);
  return 2;
}

int Fail(const char* what, LONG error) {
  std::fprintf(stderr, "winsys_reg: %s failed: error %d\n", what, static_cast<int>(error));
  return 1;
}

// Splits "HKLM\rest" into the root and the path below it.
bool ParseKey(std::string_view text, HKEY* root, std::u16string* path) {
  // With no backslash, find gives npos, so the whole text is the root name and the path stays
  // empty, meaning the root key itself. "hklm\Software\Test" gives HKEY_LOCAL_MACHINE and
  // u"Software\Test".
  const size_t separator = text.find('\\');
  const std::string_view name = text.substr(0, separator);
  struct Root {
    const char* short_name;
    const char* long_name;
    HKEY key;
  };
  const Root kRoots[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKU", "HKEY_USERS", HKEY_USERS},
      {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
  };
  // Short and long names match without regard to ASCII case. An unknown root returns false, leaves
  // both outputs untouched, and becomes exit status 2 in Run.
  for (const Root& candidate : kRoots) {
    if (EqualsAsciiIgnoringCase(name, candidate.short_name) ||
        EqualsAsciiIgnoringCase(name, candidate.long_name)) {
      *root = candidate.key;
      *path = separator == std::string_view::npos ? std::u16string()
                                                  : Utf8ToUtf16(text.substr(separator + 1));
      return true;
    }
  }
  return false;
}

// Type names match without regard to ASCII case. REG_LINK is accepted here too, and "set" then
// writes its single DATA with no terminating null.
bool ParseType(std::string_view text, DWORD* type) {
  struct Name {
    const char* name;
    DWORD type;
  };
  const Name kTypes[] = {
      {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
      {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
      {"REG_QWORD", REG_QWORD},   {"REG_LINK", REG_LINK},
  };
  for (const Name& candidate : kTypes) {
    if (EqualsAsciiIgnoringCase(text, candidate.name)) {
      *type = candidate.type;
      return true;
    }
  }
  return false;
}

// Gives the names that "list" prints. REG_DWORD_BIG_ENDIAN, which ParseType does not take, still
// gets a name, and any type not listed prints as REG_UNKNOWN.
const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
      return "REG_SZ";
    case REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
      return "REG_LINK";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_QWORD:
      return "REG_QWORD";
    default:
      return "REG_UNKNOWN";
  }
}

bool ParseNumber(const char* text, uint64_t limit, uint64_t* value) {
  // strtoull skips leading spaces and accepts a sign, wrapping "-1" to the largest value, so empty
  // text, a sign or a leading space is refused first. Base 0 reads "0x1F" as 31, "10" as 10, and a
  // leading 0 as octal, so "010" is 8.
  if (!*text || *text == '-' || *text == '+' || *text == ' ')
    return false;
  // strtoull sets errno only on overflow and never clears it, so a stale value would fail a good
  // number. Trailing text, as in "12x", leaves end pointing at it and is refused, as is any number
  // above limit.
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text, &end, 0);
  if (errno || *end || parsed > limit)
    return false;
  *value = parsed;
  return true;
}

// Appends the UTF-16 code units as raw bytes in host order, two bytes per unit, which is the
// layout the registry calls take for text.
std::string AppendUnits(std::string bytes, std::u16string_view text) {
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  return bytes;
}

// The bytes of a value of `type` from the command line's DATA arguments.
bool EncodeData(DWORD type, const std::vector<std::string>& data, std::string* bytes) {
  // Cleared first, so a failure leaves no bytes from an earlier call.
  bytes->clear();
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // At most one DATA is allowed, and the value always ends in a null unit. No DATA gives 2
      // zero bytes; "ab" gives 6 bytes: a,0,b,0,0,0.
      if (data.size() > 1)
        return false;
      *bytes = AppendUnits({}, Utf8ToUtf16(data.empty() ? "" : data[0]));
      *bytes = AppendUnits(*bytes, std::u16string(1, u'\0'));
      return true;
    case REG_LINK:
      if (data.size() != 1)
        return false;
      *bytes = AppendUnits({}, Utf8ToUtf16(data[0]));
      return true;
    case REG_MULTI_SZ:
      // Each string ends in a null unit, and one more null ends the list. "a" "b" gives a\0b\0\0,
      // which is 10 bytes; no DATA gives a single null, an empty list.
      for (const std::string& text : data)
        *bytes = AppendUnits(*bytes, Utf8ToUtf16(text) + u'\0');
      *bytes = AppendUnits(*bytes, std::u16string(1, u'\0'));
      return true;
    case REG_DWORD:
    case REG_QWORD: {
      uint64_t value = 0;
      const bool is_dword = type == REG_DWORD;
      // A DWORD is limited to 0xFFFFFFFF before encoding, so 4294967296 is refused rather than
      // cut.
      if (data.size() != 1 ||
          !ParseNumber(data[0].c_str(), is_dword ? 0xFFFFFFFF : UINT64_MAX, &value)) {
        return false;
      }
      bytes->assign(is_dword ? 4 : 8, '\0');
      // Bytes are produced by shifting, least significant first, whatever the host's order:
      // REG_DWORD 0x1234 becomes 34 12 00 00.
      for (size_t i = 0; i < bytes->size(); ++i)
        (*bytes)[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
      return true;
    }
    default: {
      // REG_BINARY, REG_NONE and REG_DWORD_BIG_ENDIAN take hexadecimal. The DATA arguments are
      // joined first, so "de" "ad" and "dead" give the same two bytes, and no DATA gives an empty
      // value.
      std::string hex;
      for (const std::string& part : data)
        hex += part;
      if (hex.size() % 2)
        return false;
      for (size_t i = 0; i < hex.size(); i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        char* end = nullptr;
        const long value = std::strtol(pair, &end, 16);
        // strtol would read "+f" as 15 and would skip a leading space, so the first character must
        // itself be a hex digit. The *end test refuses a bad second character, as in "f+".
        if (*end || !std::isxdigit(static_cast<unsigned char>(pair[0])))
          return false;
        bytes->push_back(static_cast<char>(value));
      }
      return true;
    }
  }
}

std::u16string UnitsOf(const std::string& bytes) {
  // Halving the size drops an odd trailing byte, and memcpy lets byte data of any alignment become
  // char16_t units.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

// The printed form of a value; `separator` goes between REG_MULTI_SZ strings.
std::string DecodeData(DWORD type, const std::string& bytes, const char* separator) {
  // Assembles the number least significant byte first, the inverse of EncodeData.
  auto number = [&](size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size && i < bytes.size(); ++i)
      value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return std::to_string(value);
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_LINK: {
      std::u16string text = UnitsOf(bytes);
      // The text ends at the first null unit. When there is none, find gives npos and the whole
      // text is kept, as for a link target written without a terminator.
      text = text.substr(0, text.find(u'\0'));
      return Utf16ToUtf8(text);
    }
    case REG_MULTI_SZ: {
      const std::u16string text = UnitsOf(bytes);
      std::string out;
      size_t start = 0;
      bool first = true;
      // Strings are split at null units and joined by separator, so a\0b\0\0 prints "a|b" under
      // "list". An empty string ends the walk because it also marks the end of the list, and a
      // last string without a null is still printed.
      while (start < text.size()) {
        size_t end = text.find(u'\0', start);
        if (end == std::u16string::npos)
          end = text.size();
        if (end == start)
          break;
        if (!first)
          out += separator;
        out += Utf16ToUtf8(text.substr(start, end - start));
        first = false;
        start = end + 1;
      }
      return out;
    }
    case REG_DWORD:
      if (bytes.size() == 4)
        return number(4);
      break;
    case REG_QWORD:
      if (bytes.size() == 8)
        return number(8);
      break;
    default:
      break;
  }
  // Wrong-sized numbers and all the other types become two lowercase hex digits per byte: the
  // bytes 0xDE 0xAD print as "dead", and no bytes print as an empty string.
  std::string hex;
  char pair[3];
  for (char byte : bytes) {
    std::snprintf(pair, sizeof(pair), "%02x", static_cast<unsigned char>(byte));
    hex += pair;
  }
  return hex;
}

// The first query, with no buffer, only learns the size, and the second reads into a buffer of
// that size. The size written back by the second call trims the buffer, and that call's error is
// the one returned.
LONG ReadValue(HKEY key, const char16_t* name, DWORD* type, std::string* bytes) {
  DWORD size = 0;
  LONG error = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  if (error != ERROR_SUCCESS)
    return error;
  bytes->assign(size, '\0');
  error = RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(bytes->data()), &size);
  bytes->resize(size);
  return error;
}

// Deletes `key`'s subkey `name` with everything below it; a link is deleted
// as a link.
LONG DeleteTree(HKEY parent, const char16_t* name, REGSAM view) {
  HKEY key = nullptr;
  // REG_OPTION_OPEN_LINK opens a link key itself rather than the key it points to, so the walk
  // never descends through a link into its target.
  LONG error = RegOpenKeyExW(parent, name, REG_OPTION_OPEN_LINK, KEY_READ | DELETE | view, &key);
  if (error != ERROR_SUCCESS)
    return error;
  DWORD type = 0;
  // A key counts as a link only when its SymbolicLinkValue value exists with type REG_LINK.
  if (RegQueryValueExW(key, u"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) ==
          ERROR_SUCCESS &&
      type == REG_LINK) {
    const NTSTATUS status = NtDeleteKey(key);
    RegCloseKey(key);
    // NtDeleteKey reports an NTSTATUS, where any non-negative value is success. A failure is
    // turned into the same kind of Win32 error number the other calls return.
    return status >= 0 ? ERROR_SUCCESS : static_cast<LONG>(RtlNtStatusToDosError(status));
  }
  // All child names are gathered before any is deleted, because deleting while enumerating would
  // shift the indexes and skip keys.
  std::vector<std::u16string> children;
  for (DWORD index = 0;; ++index) {
    char16_t child[256];
    DWORD size = 256;
    // size goes in as the buffer's 256 units and comes back as the name's length without its null.
    // Any enumeration error other than the normal end stops the whole delete.
    error = RegEnumKeyExW(key, index, child, &size, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS)
      break;
    if (error != ERROR_SUCCESS) {
      RegCloseKey(key);
      return error;
    }
    children.emplace_back(child, size);
  }
  for (const std::u16string& child : children) {
    // Children are deleted first so the key is empty when its own turn comes. The first failure is
    // returned, and whatever was already deleted stays deleted.
    error = DeleteTree(key, child.c_str(), view);
    if (error != ERROR_SUCCESS) {
      RegCloseKey(key);
      return error;
    }
  }
  error = RegDeleteKeyExW(key, u"", view, 0);
  RegCloseKey(key);
  return error;
}

int Run(REGSAM view, const std::string& command, const std::vector<std::string>& args) {
  // KEY is args[0] for every command, so it is parsed before the command is looked at. A bad root
  // prints a message and exits with 2.
  if (args.empty())
    return Usage();
  HKEY root = nullptr;
  std::u16string path;
  if (!ParseKey(args[0], &root, &path)) {
    std::fprintf(stderr, "winsys_reg: not a registry key: %s\n", args[0].c_str());
    return 2;
  }
  // args[1] is NAME for set, get and delete, PREFIX for fill, and TARGET for link. When it is
  // missing the name is empty, which means the default value.
  const std::u16string name = args.size() > 1 ? Utf8ToUtf16(args[1]) : std::u16string();

  if (command == "create" || command == "set" || command == "fill" || command == "link") {
    const DWORD options = command == "link" ? REG_OPTION_CREATE_LINK : 0;
    // The counts include KEY, so "set" needs KEY NAME TYPE followed by any number of DATA.
    if ((command == "create" && args.size() != 1) || (command == "set" && args.size() < 3) ||
        (command == "fill" && args.size() != 3) || (command == "link" && args.size() != 2)) {
      return Usage();
    }
    HKEY key = nullptr;
    DWORD disposition = 0;
    // The key is created or opened before TYPE and DATA are checked, so a "set" with bad data
    // exits 2 with the key already in place. disposition tells "link" whether the key was new.
    LONG error = RegCreateKeyExW(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS | view,
                                 nullptr, &key, &disposition);
    if (error != ERROR_SUCCESS)
      return Fail("create", error);
    if (command == "set") {
      DWORD type = 0;
      std::string bytes;
      if (!ParseType(args[2], &type) ||
          !EncodeData(type, std::vector<std::string>(args.begin() + 3, args.end()), &bytes)) {
        RegCloseKey(key);
        return Usage();
      }
      error =
          RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()));
    } else if (command == "fill") {
      uint64_t count = 0;
      if (!ParseNumber(args[2].c_str(), 0xFFFFFFFF, &count)) {
        RegCloseKey(key);
        return Usage();
      }
      // "fill HKCU\T v 3" writes v0=0, v1=1 and v2=2, one write each. The first failure stops the
      // loop and is reported, and a COUNT of 0 writes nothing and exits 0.
      for (uint64_t i = 0; i < count && error == ERROR_SUCCESS; ++i) {
        const DWORD value = static_cast<DWORD>(i);
        const std::u16string value_name = name + Utf8ToUtf16(std::to_string(i));
        error = RegSetValueExW(key, value_name.c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&value), sizeof(value));
      }
    } else if (command == "link") {
      // An existing key cannot become a link, so it is closed unchanged and ERROR_ALREADY_EXISTS
      // is reported.
      if (disposition != REG_CREATED_NEW_KEY) {
        RegCloseKey(key);
        return Fail("link", ERROR_ALREADY_EXISTS);
      }
      const std::u16string target = Utf8ToUtf16(args[1]);
      // The target is written as raw UTF-16 with no terminating null, two bytes per unit.
      error = RegSetValueExW(key, u"SymbolicLinkValue", 0, REG_LINK,
                             reinterpret_cast<const BYTE*>(target.data()),
                             static_cast<DWORD>(target.size() * sizeof(char16_t)));
    }
    RegCloseKey(key);
    return error == ERROR_SUCCESS ? 0 : Fail(command.c_str(), error);
  }

  if (command == "get" || command == "list") {
    if ((command == "get" && args.size() != 2) || (command == "list" && args.size() != 1))
      return Usage();
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key);
    if (error != ERROR_SUCCESS)
      return Fail("open", error);
    if (command == "get") {
      DWORD type = 0;
      std::string bytes;
      error = ReadValue(key, name.c_str(), &type, &bytes);
      RegCloseKey(key);
      if (error != ERROR_SUCCESS)
        return Fail("get", error);
      std::printf("%s\n", DecodeData(type, bytes, "\n").c_str());
      return 0;
    }
    // Subkey names come first. The loop ends on any error, and ERROR_NO_MORE_ITEMS is the normal
    // end.
    for (DWORD index = 0;; ++index) {
      char16_t child[256];
      DWORD size = 256;
      error = RegEnumKeyExW(key, index, child, &size, nullptr, nullptr, nullptr, nullptr);
      if (error != ERROR_SUCCESS)
        break;
      std::printf("key %s\n", Utf16ToUtf8(std::u16string_view(child, size)).c_str());
    }
    // Values are listed only when the subkey walk ended normally. error is reset to
    // ERROR_NO_MORE_ITEMS after each printed value so the loop goes on. The loop ends on that code
    // at the normal end, or on any other error, which then sets the exit status.
    for (DWORD index = 0; error == ERROR_NO_MORE_ITEMS; ++index) {
      // Only the name and type come from the enumeration; the data is read again by name through
      // ReadValue.
      std::vector<char16_t> value_name(16384);
      DWORD name_size = static_cast<DWORD>(value_name.size());
      DWORD type = 0;
      DWORD size = 0;
      error =
          RegEnumValueW(key, index, value_name.data(), &name_size, nullptr, &type, nullptr, &size);
      if (error != ERROR_SUCCESS)
        break;
      std::string bytes;
      error = ReadValue(key, value_name.data(), &type, &bytes);
      if (error != ERROR_SUCCESS)
        break;
      std::printf("value %s %s %s\n",
                  Utf16ToUtf8(std::u16string_view(value_name.data(), name_size)).c_str(),
                  TypeName(type), DecodeData(type, bytes, "|").c_str());
      error = ERROR_NO_MORE_ITEMS;
    }
    RegCloseKey(key);
    return error == ERROR_NO_MORE_ITEMS ? 0 : Fail("list", error);
  }

  if (command == "delete") {
    if (args.size() > 2)
      return Usage();
    // With KEY alone the key itself is deleted. With NAME only that value is deleted, and an empty
    // NAME deletes the default value.
    if (args.size() == 1) {
      const LONG error = RegDeleteKeyExW(root, path.c_str(), view, 0);
      return error == ERROR_SUCCESS ? 0 : Fail("delete", error);
    }
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE | view, &key);
    if (error != ERROR_SUCCESS)
      return Fail("open", error);
    error = RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    return error == ERROR_SUCCESS ? 0 : Fail("delete", error);
  }

  if (command == "delete-tree") {
    if (args.size() != 1)
      return Usage();
    const LONG error = DeleteTree(root, path.c_str(), view);
    return error == ERROR_SUCCESS ? 0 : Fail("delete-tree", error);
  }
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  // The view flag is recognised only as the first argument. A view of 0 leaves the registry's
  // default view; otherwise Run ORs the flag into every access mask.
  REGSAM view = 0;
  int next = 1;
  if (next < argc && std::strcmp(argv[next], "-32") == 0) {
    view = KEY_WOW64_32KEY;
    ++next;
  } else if (next < argc && std::strcmp(argv[next], "-64") == 0) {
    view = KEY_WOW64_64KEY;
    ++next;
  }
  if (next >= argc)
    return Usage();
  const std::string command = argv[next++];
  return Run(view, command, std::vector<std::string>(argv + next, argv + argc));
}
