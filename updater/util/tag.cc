/*
 * Finds, builds and parses install tags. ReadTagFromFile picks where to look by extension, and
 * both ways end in ExtractTagString, which reads the length-prefixed text after the last marker.
 * ParseTagRequest splits the tag text with SplitTagAttributes and looks each name up in three
 * tables (global, application and installer-data attributes), each entry pairing an exact name
 * with a parser that writes into the TagRequest. Order matters: application attributes go to the
 * last "appguid" seen, and "needsadmin" goes to the runtime mode once "runtime" appeared.
 * Installer data is parsed afterwards, against the applications the tag created.
 */
#include "updater/util/tag.h"

#include <algorithm>
#include <memory>

#include "base/encoding/escape.h"
#include "base/files/file.h"
#include "base/files/memory_mapped_file.h"
#include "base/logging/logging.h"
#include "base/strings/number_conversions.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "updater/util/certificate_tag.h"

namespace updater::tagging {
namespace {

// Each byte is tested as unsigned char, since plain char may be signed and turn bytes 0x80 and up
// negative.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// StartsWith on two strings of equal length amounts to whole-string ASCII case-insensitive
// equality: "TRUE" matches "true", "truex" does not.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::StartsWith(a, b, base::CompareCase::INSENSITIVE_ASCII);
}

// --- Global attributes: they set fields of the request itself. ---

ErrorCode ParseBundleName(std::string_view value, TagRequest* request) {
  // A value such as "%20" passes the empty-value check as written, unescapes to one blank, and
  // this trim then makes it empty.
  const std::string_view trimmed = base::TrimAsciiWhitespace(value);
  if (trimmed.empty())
    return ErrorCode::kGlobal_BundleNameCannotBeWhitespace;
  request->bundle_name = trimmed;
  return ErrorCode::kSuccess;
}

// Stored as given with no check of form; the same holds for brand, client, referral and language.
ErrorCode ParseInstallationId(std::string_view value, TagRequest* request) {
  request->installation_id = value;
  return ErrorCode::kSuccess;
}

ErrorCode ParseBrandCode(std::string_view value, TagRequest* request) {
  request->brand_code = value;
  return ErrorCode::kSuccess;
}

ErrorCode ParseClientId(std::string_view value, TagRequest* request) {
  request->client_id = value;
  return ErrorCode::kSuccess;
}

ErrorCode ParseGlobalExperimentLabels(std::string_view value, TagRequest* request) {
  const std::string_view trimmed = base::TrimAsciiWhitespace(value);
  if (trimmed.empty())
    return ErrorCode::kGlobal_ExperimentLabelsCannotBeWhitespace;
  request->experiment_labels = trimmed;
  return ErrorCode::kSuccess;
}

ErrorCode ParseReferralId(std::string_view value, TagRequest* request) {
  request->referral_id = value;
  return ErrorCode::kSuccess;
}

ErrorCode ParseBrowserType(std::string_view value, TagRequest* request) {
  int32_t browser_type = 0;
  // Only a decimal number of 0 or more passes; "3" is stored as 3, "7" as 0, "-1" fails.
  if (!base::DecimalToInt(value, &browser_type) || browser_type < 0)
    return ErrorCode::kGlobal_BrowserTypeIsInvalid;
  // Browsers this program does not know count as "unknown".
  constexpr int32_t kBrowserTypeCount = 5;
  request->browser_type = browser_type < kBrowserTypeCount ? browser_type : 0;
  return ErrorCode::kSuccess;
}

ErrorCode ParseLanguage(std::string_view value, TagRequest* request) {
  request->language = value;
  return ErrorCode::kSuccess;
}

ErrorCode ParseFlighting(std::string_view value, TagRequest* request) {
  // Any other text, such as "1" or "yes", fails.
  if (EqualsAsciiNoCase(value, "true"))
    request->flighting = true;
  else if (EqualsAsciiNoCase(value, "false"))
    request->flighting = false;
  else
    return ErrorCode::kGlobal_FlightingValueIsNotABoolean;
  return ErrorCode::kSuccess;
}

ErrorCode ParseUsageStats(std::string_view value, TagRequest* request) {
  int32_t usage_stats = 0;
  if (!base::DecimalToInt(value, &usage_stats))
    return ErrorCode::kGlobal_UsageStatsValueIsInvalid;
  // A number outside 0 to 2, such as "3", fails even though it parses.
  switch (usage_stats) {
    case 0:
      request->usage_stats_enable = false;
      return ErrorCode::kSuccess;
    case 1:
      request->usage_stats_enable = true;
      return ErrorCode::kSuccess;
    case 2:
      // "No preference": the consent is asked for later.
      request->usage_stats_enable = std::nullopt;
      return ErrorCode::kSuccess;
    default:
      return ErrorCode::kGlobal_UsageStatsValueIsInvalid;
  }
}

ErrorCode ParseAppId(std::string_view value, TagRequest* request) {
  if (!IsAscii(value))
    return ErrorCode::kApp_AppIdIsNotValid;
  TagAppRequest app;
  // Lower-casing after the ASCII check lets ids be compared without regard to case; each "appguid"
  // appends a new application, so the application attributes after it go to it.
  app.app_id = base::ToLowerAscii(value);
  request->apps.push_back(std::move(app));
  return ErrorCode::kSuccess;
}

ErrorCode ParseRuntimeMode(std::string_view value, TagRequest* request) {
  // Each accepted word replaces runtime_mode with a fresh TagRuntimeMode, so a "needsadmin" read
  // before a repeated "runtime" is dropped; from here on ParseTagAttributes sends "needsadmin" to
  // the runtime mode.
  for (const char* word : {"true", "persist", "false"}) {
    if (EqualsAsciiNoCase(value, word)) {
      request->runtime_mode = TagRuntimeMode();
      return ErrorCode::kSuccess;
    }
  }
  return ErrorCode::kGlobal_RuntimeModeValueIsInvalid;
}

using GlobalParser = ErrorCode (*)(std::string_view, TagRequest*);
struct GlobalAttribute {
  std::string_view name;
  GlobalParser parse;
};
// Searched first by ParseTagAttributes. Names must match exactly, so "AppGuid" or "BRAND" is
// kUnrecognizedName.
constexpr GlobalAttribute kGlobalAttributes[] = {
    {"bundlename", &ParseBundleName},
    {"iid", &ParseInstallationId},
    {"brand", &ParseBrandCode},
    {"client", &ParseClientId},
    {"kirvoexperiments", &ParseGlobalExperimentLabels},
    {"referral", &ParseReferralId},
    {"browser", &ParseBrowserType},
    {"lang", &ParseLanguage},
    {"flighting", &ParseFlighting},
    {"usagestats", &ParseUsageStats},
    {"appguid", &ParseAppId},
    {"runtime", &ParseRuntimeMode},
};

// --- App attributes: they set fields of the last application. ---

ErrorCode ParseAp(std::string_view value, TagAppRequest* app) {
  app->ap = value;
  return ErrorCode::kSuccess;
}

ErrorCode ParseAppExperimentLabels(std::string_view value, TagAppRequest* app) {
  const std::string_view trimmed = base::TrimAsciiWhitespace(value);
  if (trimmed.empty())
    return ErrorCode::kApp_ExperimentLabelsCannotBeWhitespace;
  app->experiment_labels = trimmed;
  return ErrorCode::kSuccess;
}

ErrorCode ParseAppName(std::string_view value, TagAppRequest* app) {
  const std::string_view trimmed = base::TrimAsciiWhitespace(value);
  if (trimmed.empty())
    return ErrorCode::kApp_AppNameCannotBeWhitespace;
  app->app_name = trimmed;
  return ErrorCode::kSuccess;
}

ErrorCode ParseAppNeedsAdmin(std::string_view value, TagAppRequest* app) {
  // ParseAdminRequirement matches the whole value, so "prefer" or "true1" fails.
  const std::optional<AdminRequirement> requirement = ParseAdminRequirement(value);
  if (!requirement)
    return ErrorCode::kApp_NeedsAdminValueIsInvalid;
  app->admin_requirement = requirement;
  return ErrorCode::kSuccess;
}

ErrorCode ParseInstallDataIndex(std::string_view value, TagAppRequest* app) {
  app->install_data_index = value;
  return ErrorCode::kSuccess;
}

ErrorCode ParseUntrustedData(std::string_view value, TagAppRequest* app) {
  app->untrusted_data = value;
  return ErrorCode::kSuccess;
}

using AppParser = ErrorCode (*)(std::string_view, TagAppRequest*);
struct AppAttribute {
  std::string_view name;
  AppParser parse;
};
// "needsadmin" here is reached only while the request has no runtime mode.
constexpr AppAttribute kAppAttributes[] = {
    {"ap", &ParseAp},
    {"experiments", &ParseAppExperimentLabels},
    {"appname", &ParseAppName},
    {"needsadmin", &ParseAppNeedsAdmin},
    {"installdataindex", &ParseInstallDataIndex},
    {"untrusteddata", &ParseUntrustedData},
};

// --- The runtime mode's one attribute. ---

constexpr std::string_view kRuntimeModeNeedsAdmin = "needsadmin";

ErrorCode ParseRuntimeModeNeedsAdmin(std::string_view value, TagRuntimeMode* runtime_mode) {
  const std::optional<AdminRequirement> requirement = ParseAdminRequirement(value);
  if (!requirement)
    return ErrorCode::kRuntimeMode_NeedsAdminValueIsInvalid;
  runtime_mode->admin_requirement = requirement;
  return ErrorCode::kSuccess;
}

// --- Installer-data attributes: they select an application and give it data. ---

ErrorCode SelectInstallerDataApp(std::string_view value,
                                 TagRequest* request,
                                 std::optional<size_t>* current_app) {
  if (!IsAscii(value))
    return ErrorCode::kApp_AppIdIsNotValid;
  for (size_t i = 0; i < request->apps.size(); ++i) {
    // The loop does not stop at a match, so when two applications share an id the last one is
    // selected.
    if (EqualsAsciiNoCase(request->apps[i].app_id, value))
      *current_app = i;
  }
  if (!*current_app)
    return ErrorCode::kAppInstallerData_AppIdNotFound;
  return ErrorCode::kSuccess;
}

ErrorCode SetInstallerData(std::string_view value,
                           TagRequest* request,
                           std::optional<size_t>* current_app) {
  // "installerdata" must follow an "appguid" that matched; "installerdata=x&appguid=y" fails on
  // its first attribute.
  if (!*current_app)
    return ErrorCode::kAppInstallerData_InstallerDataCannotBeSpecifiedBeforeAppId;
  // Each "installerdata" replaces the selected application's data; the value keeps its escapes
  // because this text is split without unescaping.
  request->apps[**current_app].encoded_installer_data = value;
  return ErrorCode::kSuccess;
}

using InstallerDataParser = ErrorCode (*)(std::string_view, TagRequest*, std::optional<size_t>*);
struct InstallerDataAttribute {
  std::string_view name;
  InstallerDataParser parse;
};
constexpr InstallerDataAttribute kInstallerDataAttributes[] = {
    {"appguid", &SelectInstallerDataApp},
    {"installerdata", &SetInstallerData},
};

// Linear search with exact, case-sensitive comparison; nullptr when the name is in no entry.
template <typename Attribute, size_t N>
const Attribute* FindAttribute(const Attribute (&table)[N], std::string_view name) {
  for (const Attribute& attribute : table) {
    if (attribute.name == name)
      return &attribute;
  }
  return nullptr;
}

ErrorCode ParseTagAttributes(std::string_view tag, TagRequest* request) {
  // The check runs on the raw text, before values are unescaped.
  if (tag.find('/') != std::string_view::npos || HasTagControlCharacter(tag))
    return ErrorCode::kTagIsInvalid;
  std::vector<std::pair<std::string, std::string>> attributes = SplitTagAttributes(tag, true);

  for (const auto& [name, value] : attributes) {
    // Global names win, then the runtime mode's "needsadmin", then application names: in
    // "appguid=a&runtime=true&needsadmin=true" the requirement goes to the runtime mode, not to
    // application a.
    if (const GlobalAttribute* global = FindAttribute(kGlobalAttributes, name)) {
      if (value.empty())
        return ErrorCode::kAttributeMustHaveValue;
      const ErrorCode result = global->parse(value, request);
      if (result != ErrorCode::kSuccess)
        return result;
    } else if (name == kRuntimeModeNeedsAdmin && request->runtime_mode) {
      // After "runtime", "needsadmin" is the runtime mode's.
      if (value.empty())
        return ErrorCode::kAttributeMustHaveValue;
      const ErrorCode result = ParseRuntimeModeNeedsAdmin(value, &*request->runtime_mode);
      if (result != ErrorCode::kSuccess)
        return result;
    } else if (const AppAttribute* app = FindAttribute(kAppAttributes, name)) {
      // An application attribute before any "appguid", as in "ap=x&appguid=y", fails here.
      if (request->apps.empty())
        return ErrorCode::kApp_AppIdNotSpecified;
      if (value.empty())
        return ErrorCode::kAttributeMustHaveValue;
      const ErrorCode result = app->parse(value, &request->apps.back());
      if (result != ErrorCode::kSuccess)
        return result;
    } else {
      return ErrorCode::kUnrecognizedName;
    }
  }

  // A missing bundle name falls back to the first application's name, which stays empty when that
  // application had no "appname".
  if (request->bundle_name.empty() && !request->apps.empty())
    request->bundle_name = request->apps.front().app_name;
  // tag_string and attributes are set only on success; on failure the request keeps just what
  // earlier parsers wrote.
  request->tag_string = tag;
  request->attributes = std::move(attributes);
  return ErrorCode::kSuccess;
}

ErrorCode ParseInstallerDataAttributes(std::string_view installer_data, TagRequest* request) {
  if (installer_data.find('/') != std::string_view::npos || HasTagControlCharacter(installer_data))
    return ErrorCode::kTagIsInvalid;
  // Carries the selection from one "appguid" to the "installerdata" attributes after it.
  std::optional<size_t> current_app;
  for (const auto& [name, value] : SplitTagAttributes(installer_data, false)) {
    // Here the empty-value check comes before the lookup, so "foo" alone is
    // kAttributeMustHaveValue, not kUnrecognizedName.
    if (value.empty())
      return ErrorCode::kAttributeMustHaveValue;
    const InstallerDataAttribute* attribute = FindAttribute(kInstallerDataAttributes, name);
    if (!attribute)
      return ErrorCode::kUnrecognizedName;
    const ErrorCode result = attribute->parse(value, request, &current_app);
    if (result != ErrorCode::kSuccess)
      return result;
  }
  return ErrorCode::kSuccess;
}

// The ".exe" way: the tag sits in the extra certificate of the signature.
std::string BinaryReadTagString(const base::FilePath& path) {
  base::MemoryMappedFile mapped_file;
  if (!mapped_file.Initialize(path)) {
    LOG(ERROR) << "BinaryReadTagString: Unknown or empty file: " << path;
    return std::string();
  }
  const std::unique_ptr<SignedBinary> binary =
      OpenSignedBinary(path, std::span<const uint8_t>(mapped_file.data(), mapped_file.length()));
  if (!binary) {
    LOG(ERROR) << "BinaryReadTagString: Could not parse binary: " << path;
    return std::string();
  }
  // When GetTag gives no bytes the file has no extra certificate to read; otherwise its bytes are
  // searched for the marker like any other buffer.
  const std::optional<std::vector<uint8_t>> tag = binary->GetTag();
  if (!tag) {
    LOG(ERROR) << "BinaryReadTagString: No superfluous certificate in file: " << path;
    return std::string();
  }
  std::string text = ExtractTagString(*tag);
  if (text.empty())
    LOG(ERROR) << "BinaryReadTagString: file is untagged: " << path;
  return text;
}

// Every other file: the tag block lies in the file's last bytes.
std::string ParseTagBuffer(const base::FilePath& path) {
  // A file that cannot be opened, is empty or reads short gives an empty text without logging;
  // only a missing tag is logged.
  base::File file(path, base::File::OPEN_IF_EXISTS | base::File::OPEN_READ);
  if (!file.IsValid())
    return std::string();
  const int64_t length = file.GetLength();
  if (length <= 0)
    return std::string();
  // A 100,000-byte file is read from offset 18,080; a 500-byte file is read whole from offset 0.
  const int64_t size = std::min(length, kTagSearchWindow);
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  // size is at most kTagSearchWindow, so the cast to int keeps it.
  if (file.Read(length - size, reinterpret_cast<char*>(buffer.data()), static_cast<int>(size)) !=
      size) {
    return std::string();
  }
  std::string text = ExtractTagString(buffer);
  if (text.empty())
    LOG(ERROR) << "ParseTagBuffer: Tag not found in file.";
  return text;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, ErrorCode error) {
  // Listed in enum order, so kNames[n] names the code of value n; a new ErrorCode needs its name
  // here and the bound 17 below raised.
  static constexpr const char* kNames[] = {
      "kSuccess",
      "kUnrecognizedName",
      "kTagIsInvalid",
      "kAttributeMustHaveValue",
      "kApp_AppIdNotSpecified",
      "kApp_ExperimentLabelsCannotBeWhitespace",
      "kApp_AppIdIsNotValid",
      "kApp_AppNameCannotBeWhitespace",
      "kApp_NeedsAdminValueIsInvalid",
      "kAppInstallerData_AppIdNotFound",
      "kAppInstallerData_InstallerDataCannotBeSpecifiedBeforeAppId",
      "kGlobal_BundleNameCannotBeWhitespace",
      "kGlobal_ExperimentLabelsCannotBeWhitespace",
      "kGlobal_BrowserTypeIsInvalid",
      "kGlobal_FlightingValueIsNotABoolean",
      "kGlobal_UsageStatsValueIsInvalid",
      "kGlobal_RuntimeModeValueIsInvalid",
      "kRuntimeMode_NeedsAdminValueIsInvalid",
  };
  const int32_t value = static_cast<int32_t>(error);
  const size_t index = value >= 1 && value <= 17 ? static_cast<size_t>(value) : 0;
  return out << "ErrorCode::" << kNames[index];
}

std::string ReadTagFromFile(const base::FilePath& path) {
  if (path.MatchesExtension(u".exe"))
    return BinaryReadTagString(path);
  return ParseTagBuffer(path);
}

std::string ExtractTagString(std::span<const uint8_t> buffer) {
  const auto* marker = reinterpret_cast<const uint8_t*>(kTagMarker);
  // find_end gives the last occurrence, so an earlier block in the buffer is ignored.
  const auto found = std::find_end(buffer.begin(), buffer.end(), marker, marker + kTagMarkerSize);
  if (found == buffer.end())
    return std::string();
  const std::span<const uint8_t> rest =
      buffer.subspan(static_cast<size_t>(found - buffer.begin()) + kTagMarkerSize);
  // The length field and at least one byte of text.
  if (rest.size() < 3)
    return std::string();
  // Big-endian: bytes 0x01 0x2C give 300; a length of 300 with only 250 bytes after the length
  // field is rejected, not cut short.
  const size_t length = (static_cast<size_t>(rest[0]) << 8) | rest[1];
  if (length == 0 || length > rest.size() - 2)
    return std::string();
  std::string text(reinterpret_cast<const char*>(rest.data() + 2), length);
  // The same rule as for tag text given to the parser, applied to what a file carries.
  if (HasTagControlCharacter(text))
    return std::string();
  return text;
}

bool HasTagControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // 0x7F is DEL; bytes 0x80 and up pass.
    return byte < 0x20 || byte == 0x7F;
  });
}

std::optional<std::string> EscapeTagValue(std::string_view value) {
  // Only what splits or trims the text, or what the unescaper would change:
  // a plain id stays as it is.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string escaped;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // byte <= 0x20 also covers the blank, so "a b&c" becomes "a%20b%26c".
    if (byte <= 0x20 || byte == 0x7F || c == '%' || c == '&' || c == '=' || c == '/') {
      escaped += '%';
      // High then low nibble in upper-case hex: "=" (0x3D) gives "%3D".
      escaped += kDigits[byte >> 4];
      escaped += kDigits[byte & 0x0F];
    } else {
      escaped += c;
    }
  }
  // The "x=" prefix makes the escaped text one attribute value exactly as a tag would carry it, so
  // this one check covers splitting, trimming and unescaping together.
  const std::vector<std::pair<std::string, std::string>> read_back =
      SplitTagAttributes("x=" + escaped, true);
  if (read_back.size() != 1 || read_back[0].second != value)
    return std::nullopt;
  return escaped;
}

std::optional<std::vector<uint8_t>> MakeTagBlock(std::string_view text) {
  if (text.empty() || text.size() > kMaxTagTextSize)
    return std::nullopt;
  std::vector<uint8_t> block(kTagMarker, kTagMarker + kTagMarkerSize);
  // High byte first, as ExtractTagString reads it: a 300-byte text gives 0x01 then 0x2C.
  block.push_back(static_cast<uint8_t>(text.size() >> 8));
  block.push_back(static_cast<uint8_t>(text.size() & 0xFF));
  block.insert(block.end(), text.begin(), text.end());
  return block;
}

std::vector<std::pair<std::string, std::string>> SplitTagAttributes(std::string_view text,
                                                                    bool unescape) {
  std::vector<std::pair<std::string, std::string>> attributes;
  // Pieces are trimmed and empty ones dropped, so "a=1& &b" gives ("a", "1") and ("b", "").
  for (std::string_view piece :
       base::SplitStringPieces(text, "&", base::WhitespaceHandling::TRIM_WHITESPACE,
                               base::SplitResult::SPLIT_WANT_NONEMPTY)) {
    // Only the first "=" splits, so "x=a=b" has the value "a=b".
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      attributes.emplace_back(std::string(base::TrimAsciiWhitespace(piece)), std::string());
      continue;
    }
    const std::string_view name = base::TrimAsciiWhitespace(piece.substr(0, equals));
    const std::string_view value = base::TrimAsciiWhitespace(piece.substr(equals + 1));
    // Trimming comes before unescaping, so an escaped blank such as "%20" survives at a value's
    // edge.
    attributes.emplace_back(std::string(name),
                            unescape ? base::UnescapeUrlComponent(value) : std::string(value));
  }
  return attributes;
}

std::optional<AdminRequirement> ParseAdminRequirement(std::string_view text) {
  if (EqualsAsciiNoCase(text, "false"))
    return AdminRequirement::kNo;
  if (EqualsAsciiNoCase(text, "true"))
    return AdminRequirement::kYes;
  if (EqualsAsciiNoCase(text, "prefers"))
    return AdminRequirement::kPrefers;
  return std::nullopt;
}

ErrorCode ParseTagRequest(std::string_view tag,
                          std::optional<std::string_view> installer_data,
                          TagRequest* request) {
  // Installer data is parsed only after the tag succeeds, since its "appguid" values are looked up
  // among the applications the tag created.
  const ErrorCode result = ParseTagAttributes(tag, request);
  if (result != ErrorCode::kSuccess || !installer_data)
    return result;
  return ParseInstallerDataAttributes(*installer_data, request);
}

std::optional<AdminRequirement> GetTagAdminRequirement(const TagRequest& request) {
  // The first application decides even when a runtime mode is also set.
  if (!request.apps.empty())
    return request.apps.front().admin_requirement;
  if (request.runtime_mode)
    return request.runtime_mode->admin_requirement;
  return std::nullopt;
}

}  // namespace updater::tagging
