/*
 * Looks up localized messages in the string-table resources of the module that contains this code.
 * GetLocalizedString gets a language offset for the requested language from
 * base::SelectPreferredUiLanguage and kLanguageOffsetPairs, and adds it to the base id. It hands
 * the sum to LoadStringFromOwnModule, which walks the resource block holding that id and
 * bounds-checks every read. The F variants fill placeholders in the loaded text with
 * ReplaceStringPlaceholders. Nothing is cached; each call reads the resource again.
 */
#include "updater/util/l10n_util.h"

#include <cstdint>

#include "base/i18n/preferred_ui_languages.h"
#include "base/logging/check_error.h"
#include "base/strings/stringprintf.h"
#include "winsys/resources/resources.h"

namespace updater {

// Offsets equal positions 0 to 81, so a message's text in language k has id base + k. Inserting a
// language shifts every later offset, and the string table's ids must shift with it.
const base::LanguageOffsetPair kLanguageOffsetPairs[kLanguageCount] = {
    {u"af", 0},     {u"am", 1},     {u"ar", 2},       {u"as", 3},      {u"az", 4},
    {u"be", 5},     {u"bg", 6},     {u"bn", 7},       {u"bs", 8},      {u"ca", 9},
    {u"cs", 10},    {u"cy", 11},    {u"da", 12},      {u"de", 13},     {u"el", 14},
    {u"en-gb", 15}, {u"en-us", 16}, {u"es", 17},      {u"es-419", 18}, {u"et", 19},
    {u"eu", 20},    {u"fa", 21},    {u"fi", 22},      {u"fil", 23},    {u"fr", 24},
    {u"fr-ca", 25}, {u"gl", 26},    {u"gu", 27},      {u"hi", 28},     {u"hr", 29},
    {u"hu", 30},    {u"hy", 31},    {u"id", 32},      {u"is", 33},     {u"it", 34},
    {u"iw", 35},    {u"ja", 36},    {u"ka", 37},      {u"kk", 38},     {u"km", 39},
    {u"kn", 40},    {u"ko", 41},    {u"ky", 42},      {u"lo", 43},     {u"lt", 44},
    {u"lv", 45},    {u"mk", 46},    {u"ml", 47},      {u"mn", 48},     {u"mr", 49},
    {u"ms", 50},    {u"my", 51},    {u"ne", 52},      {u"nl", 53},     {u"no", 54},
    {u"or", 55},    {u"pa", 56},    {u"pl", 57},      {u"pt-br", 58},  {u"pt-pt", 59},
    {u"ro", 60},    {u"ru", 61},    {u"si", 62},      {u"sk", 63},     {u"sl", 64},
    {u"sq", 65},    {u"sr", 66},    {u"sr-latn", 67}, {u"sv", 68},     {u"sw", 69},
    {u"ta", 70},    {u"te", 71},    {u"th", 72},      {u"tr", 73},     {u"uk", 74},
    {u"ur", 75},    {u"uz", 76},    {u"vi", 77},      {u"zh-cn", 78},  {u"zh-hk", 79},
    {u"zh-tw", 80}, {u"zu", 81},
};

namespace {

// Every block of the string table is stored under this language, whatever
// the language of its texts.
constexpr winsys::LANGID kStringTableLanguage = winsys::kLangEnglishUs;

// Blocks are little-endian and need not be aligned.
uint16_t ReadUnit(const uint8_t* at) {
  // Bytes 0x34 then 0x12 give 0x1234; reading byte by byte avoids an unaligned 16-bit load.
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// The string `message_id` of this code's own module; empty when the table
// does not hold it. The block is read as untrusted: no entry, and no text,
// may reach past the block's end.
std::u16string LoadStringFromOwnModule(int64_t message_id) {
  // String-table ids are 16 bits, so anything outside 0 to 0xFFFF cannot be present.
  if (message_id < 0 || message_id > 0xFFFF)
    return {};
  winsys::HMODULE module = nullptr;
  // FROM_ADDRESS finds the module containing this function, whichever module that is.
  // UNCHANGED_REFCOUNT leaves no handle to release.
  if (!winsys::GetModuleHandleExW(winsys::GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                      winsys::GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<const char16_t*>(&LoadStringFromOwnModule),
                                  &module)) {
    return {};
  }
  // Each block holds 16 strings and block ids start at 1: id 1013 is entry 5 of block 64.
  const uint16_t block_id = static_cast<uint16_t>((message_id >> 4) + 1);
  const int entry = static_cast<int>(message_id & 15);
  winsys::HRSRC resource = winsys::FindResourceExW(
      module, winsys::RT_STRING, winsys::MAKEINTRESOURCEW(block_id), kStringTableLanguage);
  if (!resource)
    return {};
  const auto* block =
      static_cast<const uint8_t*>(winsys::LockResource(winsys::LoadResource(module, resource)));
  const size_t size = winsys::SizeofResource(module, resource);
  if (!block)
    return {};

  // Entries lie back to back, each a 16-bit length followed by that many UTF-16 units. `at` never
  // exceeds `size`, so `size - at` cannot wrap, and comparing against half the remaining bytes
  // avoids overflow in length * 2.
  size_t at = 0;
  for (int skipped = 0; skipped < entry; ++skipped) {
    if (size - at < 2)
      return {};
    const size_t length = ReadUnit(block + at);
    at += 2;
    if (length > (size - at) / 2)
      return {};
    at += length * 2;
  }
  if (size - at < 2)
    return {};
  const size_t length = ReadUnit(block + at);
  at += 2;
  // A zero-length entry is an absent string, so it gives the same empty result as a missing block.
  if (length == 0 || length > (size - at) / 2)
    return {};
  std::u16string text(length, u'\0');
  for (size_t i = 0; i < length; ++i)
    text[i] = ReadUnit(block + at + i * 2);
  return text;
}

}  // namespace

std::u16string GetPreferredLanguage() {
  std::vector<std::u16string> languages;
  // A failed query and an empty list both fall back to "en-us".
  if (!base::GetUserPreferredUILanguageList(&languages) || languages.empty())
    return u"en-us";
  return languages.front();
}

std::u16string GetLocalizedString(int base_message_id, const std::u16string& lang) {
  const base::UiLanguageSelection selection =
      base::SelectPreferredUiLanguage(lang, kLanguageOffsetPairs);
  // The sum is formed in 64 bits, so a base id near the int maximum cannot overflow before
  // LoadStringFromOwnModule checks the range.
  std::u16string text = LoadStringFromOwnModule(int64_t{base_message_id} + selection.offset);
  // An empty text means the table lacks the message; this raises the not-reached report, and the
  // empty text is what the caller gets back.
  if (text.empty())
    base::TriggerNotReached();
  return text;
}

std::u16string GetLocalizedStringF(int base_message_id,
                                   const std::u16string& replacement,
                                   const std::u16string& lang) {
  return GetLocalizedStringF(base_message_id, std::vector<std::u16string>{replacement}, lang);
}

std::u16string GetLocalizedStringF(int base_message_id,
                                   const std::vector<std::u16string>& replacements,
                                   const std::u16string& lang) {
  return base::ReplaceStringPlaceholders(GetLocalizedString(base_message_id, lang), replacements);
}

}  // namespace updater
