/*
 * Exercises FormatMessageW through the allocating helper Allocated and through caller arrays. The
 * cases cover table lookups, the width setting, the module-then-system search, refused flags and
 * languages, and buffer sizes. Each case resets the last error to 0 first, so a success must leave
 * it at 0.
 */
#include "winsys/base/format_message.h"

#include <string>

#include "gtest/gtest.h"
#include "winsys/base/local_memory.h"

namespace winsys {
namespace {

// The flags every valid call needs: the system table as source, and inserts left unfilled.
constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// Formats into an allocated buffer; the text, or nothing with the error.
std::u16string Allocated(DWORD flags, DWORD id, DWORD language = 0, const void* source = nullptr) {
  char16_t* buffer = nullptr;
  // Size 0 lets the allocation be exactly the text plus its NUL; `buffer` is passed as the address
  // of the pointer.
  const DWORD length = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, source, id, language,
                                      reinterpret_cast<char16_t*>(&buffer), 0, nullptr);
  if (length == 0) {
    // On failure nothing may be written through the pointer, so it must still be null.
    EXPECT_EQ(nullptr, buffer);
    return std::u16string();
  }
  std::u16string text(buffer, length);
  EXPECT_EQ(u'\0', buffer[length]);
  // LocalFree returning null means the release succeeded.
  EXPECT_EQ(nullptr, LocalFree(buffer));
  return text;
}

TEST(FormatMessageTest, SystemTexts) {
  struct Case {
    DWORD flags;
    DWORD id;
    const char16_t* text;
    DWORD error;
  };
  const Case kCases[] = {
      {kSystem, 5, u"Access is denied.\r\n", 0},
      {kSystem | FORMAT_MESSAGE_MAX_WIDTH_MASK, 5, u"Access is denied. ", 0},
      {kSystem | FORMAT_MESSAGE_MAX_WIDTH_MASK, 1072,
       u"The specified service has been marked for deletion. ", 0},
      {kSystem, 0x80004005, u"Unspecified error\r\n", 0},
      {kSystem, 131,
       u"An attempt was made to move the file pointer before the beginning of the file.\r\n", 0},
      {kSystem | FORMAT_MESSAGE_MAX_WIDTH_MASK, 1176,
       u"Unable to move the replacement file to the file to be replaced. The file to be replaced "
       u"has retained its original name. ",
       0},
      {kSystem, 1921, u"The name of the file cannot be resolved by the system.\r\n", 0},
      // Modules carry no messages; the system's table is searched next.
      {kSystem | FORMAT_MESSAGE_FROM_HMODULE, 2, u"The system cannot find the file specified.\r\n",
       0},
      {kSystem, 12002, u"", ERROR_MR_MID_NOT_FOUND},
      {FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, 2, u"", ERROR_MR_MID_NOT_FOUND},
      // Refused requests.
      {FORMAT_MESSAGE_FROM_SYSTEM, 5, u"", ERROR_INVALID_PARAMETER},
      {FORMAT_MESSAGE_IGNORE_INSERTS, 5, u"", ERROR_INVALID_PARAMETER},
      {kSystem | 80, 5, u"", ERROR_INVALID_PARAMETER},
      {kSystem | FORMAT_MESSAGE_FROM_STRING, 5, u"", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : kCases) {
    SetLastError(0);
    EXPECT_EQ(c.text, Allocated(c.flags, c.id)) << std::hex << c.flags << " " << c.id;
    EXPECT_EQ(c.error, GetLastError()) << std::hex << c.flags << " " << c.id;
  }
}

TEST(FormatMessageTest, LanguagesAndCallerBuffers) {
  EXPECT_EQ(u"Access is denied.\r\n", Allocated(kSystem, 5, 0x409));
  // 0x407 is not a supported language, so the call fails with last error 15100.
  EXPECT_EQ(u"", Allocated(kSystem, 5, 0x407));
  EXPECT_EQ(15100u, GetLastError());

  // "Access is denied.\r\n" is 19 units and needs 20 with its NUL.
  char16_t buffer[20];
  // The allocating helper is not used here, so `size` limits the caller's array: 19 units leave no
  // room for the NUL.
  EXPECT_EQ(0u, FormatMessageW(kSystem, nullptr, 5, 0, buffer, 19, nullptr));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_EQ(19u, FormatMessageW(kSystem, nullptr, 5, 0, buffer, 20, nullptr));
  EXPECT_EQ(std::u16string(u"Access is denied.\r\n"), buffer);
  // A null caller array is refused even when size would fit the text.
  EXPECT_EQ(0u, FormatMessageW(kSystem, nullptr, 5, 0, nullptr, 20, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

}  // namespace
}  // namespace winsys
