/*
 * Answers FormatMessageW from a fixed table of English system messages. The flags are checked
 * first, then the language, then the message is looked up. ApplyWidth then either keeps the stored
 * line breaks or turns each into a blank. The result goes either to a LocalAlloc buffer whose
 * pointer is written through `buffer`, or into the caller's array when it fits with its NUL. The
 * returned length leaves out the NUL.
 */
#include "winsys/base/format_message.h"

#include <cstring>
#include <string>
#include <string_view>

#include "winsys/base/local_memory.h"

namespace winsys {
namespace {

// Last error for a language other than 0 and 0x409.
constexpr DWORD kErrorMuiFileNotFound = 15100;
constexpr DWORD kLanguageEnglishUs = 0x409;

// FORMAT_MESSAGE_FROM_STRING and FORMAT_MESSAGE_ARGUMENT_ARRAY are left out, so requests using
// them are refused with ERROR_INVALID_PARAMETER.
constexpr DWORD kKnownFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                              FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                              FORMAT_MESSAGE_MAX_WIDTH_MASK;

// One table row: an error number and its text as stored, including the trailing "\r\n".
struct SystemMessage {
  DWORD id;
  const char16_t* text;
};

// The system's English texts of the error numbers the system meets.
constexpr SystemMessage kSystemMessages[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {14, u"Not enough memory resources are available to complete this operation.\r\n"},
    {17, u"The system cannot move the file to a different disk drive.\r\n"},
    {18, u"There are no more files.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {33,
     u"The process cannot access the file because another process has locked a portion of the "
     u"file.\r\n"},
    {38, u"Reached the end of the file.\r\n"},
    {50, u"The request is not supported.\r\n"},
    {53, u"The network path was not found.\r\n"},
    {80, u"The file exists.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {109, u"The pipe has been ended.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {123, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {131, u"An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {145, u"The directory is not empty.\r\n"},
    {161, u"The specified path is invalid.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {206, u"The filename or extension is too long.\r\n"},
    {234, u"More data is available.\r\n"},
    {258, u"The wait operation timed out.\r\n"},
    {259, u"No more data is available.\r\n"},
    {267, u"The directory name is invalid.\r\n"},
    {487, u"Attempt to access invalid address.\r\n"},
    {999, u"Error performing inpage operation.\r\n"},
    {1006,
     u"The volume for a file has been externally altered so that the opened file is no longer "
     u"valid.\r\n"},
    {1009, u"The configuration registry database is corrupt.\r\n"},
    {1015,
     u"The registry is corrupted. The structure of one of the files containing registry data is "
     u"corrupted, or the system's memory image of the file is corrupted, or the file could not be "
     u"recovered because the alternate copy or log was absent or corrupted.\r\n"},
    {1060, u"The specified service does not exist as an installed service.\r\n"},
    {1072, u"The specified service has been marked for deletion.\r\n"},
    {1073, u"The specified service already exists.\r\n"},
    {1117, u"The request could not be performed because of an I/O device error.\r\n"},
    {1132,
     u"The base address or the file offset specified does not have the proper alignment.\r\n"},
    {1175, u"Unable to remove the file to be replaced.\r\n"},
    {1176,
     u"Unable to move the replacement file to the file to be replaced. The file to be replaced "
     u"has retained its original name.\r\n"},
    {1177,
     u"Unable to move the replacement file to the file to be replaced. The file to be replaced "
     u"has been renamed using the backup name.\r\n"},
    {1223, u"The operation was canceled by the user.\r\n"},
    {1224,
     u"The requested operation cannot be performed on a file with a user-mapped section "
     u"open.\r\n"},
    {1460, u"This operation returned because the timeout period expired.\r\n"},
    {1602, u"User cancelled installation.\r\n"},
    {1603, u"Fatal error during installation.\r\n"},
    {1618,
     u"Another installation is already in progress. Complete that installation before "
     u"proceeding with this install.\r\n"},
    {1638,
     u"Another version of this product is already installed. Installation of this version "
     u"cannot continue. To configure or remove the existing version of this product, use "
     u"Add/Remove Programs on the Control Panel.\r\n"},
    {1641,
     u"The requested operation completed successfully. The system will be restarted so the "
     u"changes can take effect.\r\n"},
    {1921, u"The name of the file cannot be resolved by the system.\r\n"},
    {3010,
     u"The requested operation is successful. Changes will not be effective until the system is "
     u"rebooted.\r\n"},
    {0x80004005, u"Unspecified error\r\n"},
};

// Linear search of kSystemMessages returning the first row with that number; null when none has
// it.
const char16_t* FindSystemMessage(DWORD id) {
  for (const SystemMessage& message : kSystemMessages) {
    if (message.id == id)
      return message.text;
  }
  return nullptr;
}

// The text as the width asks: stored, or with each line break ("\r\n", or a
// lone "\r" or "\n") made one blank.
std::u16string ApplyWidth(std::u16string_view text, DWORD width) {
  // Width 0 keeps the text as stored. The only other width FormatMessageW lets through is
  // FORMAT_MESSAGE_MAX_WIDTH_MASK, which flattens line breaks.
  if (width == 0)
    return std::u16string(text);
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' || text[i] == u'\n') {
      // "\r\n" is skipped as a pair, so it yields one blank, not two: "Access is denied.\r\n"
      // becomes "Access is denied. ".
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
        ++i;
      out.push_back(u' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

DWORD FormatMessageW(DWORD flags,
                     const void* source,
                     DWORD message_id,
                     DWORD language_id,
                     char16_t* buffer,
                     DWORD size,
                     va_list* arguments) {
  // The low byte of the flags is the width, as in kSystem | 80, where the width is 80.
  const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  const bool from_module = (flags & FORMAT_MESSAGE_FROM_HMODULE) != 0;
  const bool from_system = (flags & FORMAT_MESSAGE_FROM_SYSTEM) != 0;
  // Inserts are never filled, so a call without FORMAT_MESSAGE_IGNORE_INSERTS is refused. Only
  // widths 0 and 0xFF are accepted, and one source flag is required. A null buffer is refused in
  // both the caller-array and the allocating modes.
  if ((flags & ~kKnownFlags) != 0 || (flags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0 ||
      (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK) || (!from_module && !from_system) ||
      !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Checked only after the flags, so a bad flag reports ERROR_INVALID_PARAMETER even with an
  // unknown language.
  if (language_id != 0 && language_id != kLanguageEnglishUs) {
    SetLastError(kErrorMuiFileNotFound);
    return 0;
  }

  // No module of the stand-in has a message table of its own.
  const char16_t* stored = from_system ? FindSystemMessage(message_id) : nullptr;
  if (!stored) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const std::u16string text = ApplyWidth(stored, width);
  // Units to copy, NUL included.
  const size_t units = text.size() + 1;

  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // The allocation holds at least `size` units and at least the text with its NUL. With size 0
    // it is exactly the text plus its NUL.
    const size_t allocated = units > size ? units : size;
    auto* out = static_cast<char16_t*>(LocalAlloc(allocated * sizeof(char16_t)));
    if (!out)
      return 0;
    std::memcpy(out, text.c_str(), units * sizeof(char16_t));
    *reinterpret_cast<char16_t**>(buffer) = out;
    return static_cast<DWORD>(text.size());
  }
  // The caller's array must take the NUL too. The 19-unit text "Access is denied.\r\n" needs size
  // 20, and with size 19 nothing is copied.
  if (units > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), units * sizeof(char16_t));
  return static_cast<DWORD>(text.size());
}

}  // namespace winsys
