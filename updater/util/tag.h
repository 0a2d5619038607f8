// The tag: the install request stamped into a copy of the signed setup
// program after signing (which application to install, with which settings).
//
// In a buffer the tag is the marker "Hext2.0Kirvo", a big-endian 16-bit
// length L and L bytes of query-like ASCII text such as
// "appguid={...}&needsadmin=prefers". Anything may surround it; when the
// marker occurs more than once the last occurrence counts. An ".exe" carries
// the tag block inside an extra certificate of its signature; any other file
// carries it in its last 81,920 bytes.
//
// This file offers reading the tag text out of a file or buffer, building a
// tag block, and parsing tag text (plus optional installer-data text) into a
// TagRequest. The parser never fails loudly: it returns an ErrorCode and
// leaves the request as far as it got.

#ifndef UPDATER_UTIL_TAG_H_
#define UPDATER_UTIL_TAG_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files/file_path.h"

namespace updater::tagging {

// The 12 marker bytes that open a tag block (no terminator).
inline constexpr char kTagMarker[] = "Hext2.0Kirvo";
inline constexpr size_t kTagMarkerSize = sizeof(kTagMarker) - 1;

// How many bytes at the end of a file that is not an ".exe" are searched.
inline constexpr int64_t kTagSearchWindow = 81920;

// The longest tag text a block can hold (its length field is 16-bit).
inline constexpr size_t kMaxTagTextSize = 0xFFFF;

// The result of ParseTagRequest.
enum class ErrorCode : int32_t {
  kSuccess = 0,
  kUnrecognizedName = 1,
  kTagIsInvalid = 2,
  kAttributeMustHaveValue = 3,
  kApp_AppIdNotSpecified = 4,
  kApp_ExperimentLabelsCannotBeWhitespace = 5,
  kApp_AppIdIsNotValid = 6,
  kApp_AppNameCannotBeWhitespace = 7,
  kApp_NeedsAdminValueIsInvalid = 8,
  kAppInstallerData_AppIdNotFound = 9,
  kAppInstallerData_InstallerDataCannotBeSpecifiedBeforeAppId = 10,
  kGlobal_BundleNameCannotBeWhitespace = 11,
  kGlobal_ExperimentLabelsCannotBeWhitespace = 12,
  kGlobal_BrowserTypeIsInvalid = 13,
  kGlobal_FlightingValueIsNotABoolean = 14,
  kGlobal_UsageStatsValueIsInvalid = 15,
  kGlobal_RuntimeModeValueIsInvalid = 16,
  kRuntimeMode_NeedsAdminValueIsInvalid = 17,
};

// Writes "ErrorCode::" and the code's name; a value outside 1 to 17 is
// written as "ErrorCode::kSuccess".
std::ostream& operator<<(std::ostream& out, ErrorCode error);

// A tag's "needsadmin" value.
enum class AdminRequirement : int32_t {
  kNo = 0,       // "false"
  kYes = 1,      // "true"
  kPrefers = 2,  // "prefers"
};

// One application of a tag.
struct TagAppRequest {
  std::string app_id;  // ASCII lower case
  std::string app_name;
  std::string ap;
  std::string encoded_installer_data;  // as written, escapes included
  std::string install_data_index;
  std::string experiment_labels;
  std::string untrusted_data;
  std::optional<AdminRequirement> admin_requirement;
};

// The runtime mode a tag asks for instead of an application.
struct TagRuntimeMode {
  std::optional<AdminRequirement> admin_requirement;
};

// A parsed tag.
struct TagRequest {
  std::string bundle_name;
  std::string installation_id;
  std::string brand_code;
  std::string client_id;
  std::string experiment_labels;
  std::string referral_id;
  std::string language;
  std::optional<int32_t> browser_type;  // 0 to 4
  std::optional<bool> flighting = false;
  std::optional<bool> usage_stats_enable;
  std::vector<TagAppRequest> apps;
  std::optional<TagRuntimeMode> runtime_mode;
  // The whole tag text as given to the parser.
  std::string tag_string;
  // The (name, value) pairs of the tag text, as SplitTagAttributes gave them.
  std::vector<std::pair<std::string, std::string>> attributes;
};

// The tag text of the file at `path`, empty when it has none. An ".exe"
// (ASCII case-insensitive) is read through its signature's extra
// certificate; any other file through its last kTagSearchWindow bytes.
// Problems give an empty text. For an ".exe" each one is logged at ERROR
// ("BinaryReadTagString: ..."); for other files only a file that was read
// but holds no tag is ("ParseTagBuffer: Tag not found in file.").
std::string ReadTagFromFile(const base::FilePath& path);

// The tag text in `buffer`: the text after the last marker, when a length of
// 1 or more follows it and that many bytes are left. Empty otherwise, and for
// a text that holds a control character (a NUL would cut every command line
// the tag is passed on in).
std::string ExtractTagString(std::span<const uint8_t> buffer);

// Whether `text` holds a byte below 0x20 or DEL, which no tag may carry.
bool HasTagControlCharacter(std::string_view text);

// `value` escaped so that SplitTagAttributes (with unescape) reads it back as
// exactly `value`, in one piece: "&", "=", "/", "%", blanks and control
// characters are escaped, every other byte stays. None when the escaped form
// would not read back as `value` (the unescaper keeps control characters
// escaped).
std::optional<std::string> EscapeTagValue(std::string_view value);

// The tag block for `text`: marker, big-endian length, text. None for an
// empty text or one longer than kMaxTagTextSize (such a text cannot be read
// back).
std::optional<std::vector<uint8_t>> MakeTagBlock(std::string_view text);

// Splits `text` at "&" into trimmed, non-empty pieces, and each piece at its
// first "=" into a trimmed name and value (a piece without "=" gives an empty
// value). With `unescape` the value is URL-unescaped ("+" stays "+").
std::vector<std::pair<std::string, std::string>> SplitTagAttributes(std::string_view text,
                                                                    bool unescape);

// "false", "true" or "prefers" (ASCII case-insensitive, the whole text);
// none for anything else.
std::optional<AdminRequirement> ParseAdminRequirement(std::string_view text);

// Parses `tag` and, when given, `installer_data` (the per-application
// installer arguments: "appguid=<id>&installerdata=<data>...") into
// `*request`, which should be as constructed. Stops at the first failing
// attribute and returns its code; the request keeps what the attributes
// before it had set. A text with a "/" or a control character is
// kTagIsInvalid.
ErrorCode ParseTagRequest(std::string_view tag,
                          std::optional<std::string_view> installer_data,
                          TagRequest* request);

// The admin requirement that decides a tag's install scope: that of its
// first application, or, when it lists none, of its runtime mode.
std::optional<AdminRequirement> GetTagAdminRequirement(const TagRequest& request);

}  // namespace updater::tagging

#endif  // UPDATER_UTIL_TAG_H_
