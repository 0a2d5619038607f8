/*
 * Keeps the mini installer's process-wide state: settings taken from the program's tag, the
 * install mode, a fingerprint and an id, a shared-memory record, and statistics reports. Init
 * reads the embedded tag through FetchTagInfo and ApplyTag, gives each missing value its built-in
 * default and copies the values into fixed fields of config_. Create then looks for a fingerprint
 * in the program name or the clipboard, makes a random id and publishes config_ in a file mapping
 * named after that id. Init and Create each run once per controller. AppendMiniSwitches passes the
 * tag, id, fingerprint and channel on to a command line, and each Report merges common parameters
 * with the event's own and sends them through a MiniStatReporter made on first use.
 */
#include "updater/win/installer/installer_mini_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/encoding/escape.h"
#include "base/files/path_service.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/logging/logging.h"
#include "base/random/uuid.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_string_conversions.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "base/values/values.h"
#include "base/win/registry.h"
#include "updater/util/tag.h"
#include "url/url.h"
#include "winsys/files/file_mapping.h"
#include "winsys/files/files.h"
#include "winsys/handles/handles.h"
#include "winsys/paths/paths.h"
#include "winsys/security/token.h"
#include "winsys/shell/clipboard.h"

namespace updater {
namespace {

// False when the process has no command line object, so a missing command line counts as a missing
// switch.
bool ProcessHasSwitch(std::string_view name) {
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  return command_line && command_line->HasSwitch(name);
}

// Splits on at, trims each piece and drops the empty ones, e.g. "a& &b" split on & gives a and b.
std::vector<std::string_view> SplitTrimmedNonEmpty(std::string_view text, std::string_view at) {
  return base::SplitStringPieces(text, at, base::WhitespaceHandling::TRIM_WHITESPACE,
                                 base::SplitResult::SPLIT_WANT_NONEMPTY);
}

// The unescaped form of kDefaultMiniChannel.
constexpr char kDefaultMiniChannelUnescaped[] = "pcvorel@homepage_oficial";

// The clipboard's text is cut to this many UTF-16 units.
constexpr size_t kMaxClipboardTextUnits = 260;

// The text of the REG_SZ value `name` of the statistics settings key, or
// empty.
std::string ReadStatSetting(const char16_t* name) {
  // Opens the 64-bit registry view even from a 32-bit process.
  base::win::RegKey key;
  std::u16string value;
  winsys::LONG error = key.Open(winsys::HKEY_LOCAL_MACHINE, kMiniStatSettingsKey,
                                winsys::KEY_QUERY_VALUE | winsys::KEY_WOW64_64KEY);
  if (error == winsys::ERROR_SUCCESS)
    error = key.ReadValue(name, &value);
  if (error == winsys::ERROR_SUCCESS)
    return base::WideToUtf8(value);
  // An absent setting takes the built-in value quietly; one that cannot be
  // read (a damaged hive) is said so, not mistaken for absent.
  if (error != winsys::ERROR_FILE_NOT_FOUND)
    LOG(ERROR) << "Cannot read the statistics setting " << base::WideToUtf8(name) << ": error "
               << error;
  return std::string();
}

// Only a valid http or https URL counts; anything else, empty included, makes the constructor use
// kMiniStatEndpoint.
bool IsStatEndpoint(const std::string& text) {
  const url::Url url(text);
  return url.valid() && (url.HasScheme("http") || url.HasScheme("https"));
}

// Exactly 12 lowercase hex digits; uppercase letters or any other length are rejected.
bool IsStatAppId(const std::string& text) {
  return text.size() == 12 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Zero-fills the whole field first, so no stale bytes follow the NUL when config_ is copied byte
// for byte into shared memory; text longer than N-1 characters is cut.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  base::strlcpy(field, text.c_str(), N);
}

}  // namespace

// Builds the default fetch configuration as JSON text by hand, in the listed order: each member on
// its own line indented 16 spaces, a comma after every member but the last, and the closing brace
// indented 4. Every value is a string, and one is empty.
std::string DefaultFetchConfig() {
  static constexpr const char* kMembers[][2] = {
      {"bid", "999"},
      {"channel", "pcvorel@homepage_oficial"},
      {"lang", "zh-cn"},
      {"pfid", "5001"},
      {"prd", "VorelPC"},
      {"sver", "release"},
      {"update_channel", "stable"},
      {"lumokey", ""},
  };
  std::string text = "{\n";
  for (size_t i = 0; i < std::size(kMembers); ++i) {
    text += std::string(16, ' ') + "\"" + kMembers[i][0] + "\": \"" + kMembers[i][1] + "\"";
    text += i + 1 < std::size(kMembers) ? ",\n" : "\n";
  }
  text += "    }";
  return text;
}

// The instance is allocated once and never deleted, so its destructor never runs and its mapping
// handle stays open.
InstallerMiniController& InstallerMiniController::GetInstance() {
  static InstallerMiniController* const instance = new InstallerMiniController();
  return *instance;
}

InstallerMiniController::InstallerMiniController(std::optional<base::FilePath> program)
    : program_for_testing_(std::move(program)) {
  // The registry values replace the built-in endpoint and app id only if they pass IsStatEndpoint
  // or IsStatAppId; an absent value reads as empty and falls back without a log line, while a
  // present bad one is logged.
  stat_endpoint_ = ReadStatSetting(kMiniStatEndpointValue);
  if (!IsStatEndpoint(stat_endpoint_)) {
    if (!stat_endpoint_.empty())
      VLOG(1) << "bad stat endpoint setting: " << stat_endpoint_;
    stat_endpoint_ = kMiniStatEndpoint;
  }
  stat_app_id_ = ReadStatSetting(kMiniStatAppIdValue);
  if (!IsStatAppId(stat_app_id_)) {
    if (!stat_app_id_.empty())
      VLOG(1) << "bad stat app id setting: " << stat_app_id_;
    stat_app_id_ = kMiniStatAppId;
  }
}

InstallerMiniController::~InstallerMiniController() {
  // Only a test's controller ends; the process-wide one keeps its record
  // published until the process ends.
  if (mapping_)
    winsys::CloseHandle(mapping_);
}

// Only the first call counts, and later calls keep the first flags. installed_ and
// installed_scope_ are set before FetchTagInfo because it computes the report scope type from
// them.
void InstallerMiniController::Init(bool installed, uint32_t installed_scope) {
  if (inited_) {
    VLOG(1) << "already inited once";
    return;
  }
  inited_ = true;
  installed_ = installed;
  installed_scope_ = installed_scope;
  FetchTagInfo();
}

void InstallerMiniController::FetchTagInfo() {
  if (fetched_tag_) {
    VLOG(1) << "has fetch tag onces.";
    return;
  }
  fetched_tag_ = true;
  base::FilePath path;
  // A program path given for tests replaces the running executable's; with neither, no tag is read
  // and every value takes its default.
  if (program_for_testing_) {
    path = *program_for_testing_;
  } else if (!base::PathService::Get(base::FILE_EXE, &path)) {
    VLOG(1) << "get exe path failed. use default val.";
  }
  if (!path.empty()) {
    const std::string tag = tagging::ReadTagFromFile(path);
    if (tag.empty())
      VLOG(1) << "read tag failed. exe path: " << path.AsUTF8Unsafe();
    else
      ApplyTag(path, tag);
  }

  // Each value missing from the tag gets its own default, so a tag that sets only the channel
  // keeps the default mode id, version and trigger. The raw channel is set here only with the
  // default; otherwise ApplyTag sets both forms together.
  if (startup_params_.empty()) {
    VLOG(1) << "startup_params_ empty. use default.";
    startup_params_ = kDefaultStartupParams;
  }
  if (fetch_config_.empty()) {
    VLOG(1) << "fetch_config_ empty. use default.";
    fetch_config_ = DefaultFetchConfig();
  }
  if (fetch_version_.empty()) {
    VLOG(1) << "fetch_version_ empty. use default.";
    fetch_version_ = kDefaultFetchVersion;
  }
  if (fetch_upd_trigger_.empty()) {
    VLOG(1) << "fetch_upd_trigger_ empty. use default.";
    fetch_upd_trigger_ = kDefaultFetchUpdTrigger;
  }
  if (mini_ch_.empty()) {
    VLOG(1) << "mini_ch_ empty. use default.";
    mini_ch_ = kDefaultMiniChannel;
    mini_ch_unescaped_ = kDefaultMiniChannelUnescaped;
  }
  if (mode_id_.empty()) {
    VLOG(1) << "mode_id_ empty. use default.";
    mode_id_ = kDefaultModeId;
  }

  // Only these fixed-size copies in config_ reach the shared-memory record; the string members
  // stay in this process.
  CopyField(config_.mode_id, mode_id_);
  CopyField(config_.fetch_version, fetch_version_);
  CopyField(config_.fetch_upd_trigger, fetch_upd_trigger_);
  CopyField(config_.fetch_config, fetch_config_);
  // Computed after the defaults are in place, because it reads mode_id_ through GetInstallMode,
  // and after Init stored installed_.
  config_.report_scope_type = GetReportScopeType();
  CopyField(config_.muuid, GetMachineId());

  VLOG(1) << "fetch tag info. startup_params: " << startup_params_
          << " ,fetch_config: " << config_.fetch_config << " ,mini_ch: " << mini_ch_
          << " ,fetch_version: " << config_.fetch_version
          << " ,fetch_upd_trigger: " << config_.fetch_upd_trigger
          << " ,mode_id_: " << config_.mode_id
          << " ,report_scope_type: " << config_.report_scope_type << " ,muuid: " << config_.muuid;
}

void InstallerMiniController::ApplyTag(const base::FilePath& path, const std::string& tag) {
  // The tag is a list of name=value pairs joined by &, and it needs at least two, e.g.
  // appguid=X&untrusteddata=Y; a tag with a single pair is ignored as a whole.
  const std::vector<std::string_view> pieces = SplitTrimmedNonEmpty(tag, "&");
  if (pieces.size() < 2) {
    VLOG(1) << "tag info item count error. exe path: " << path.AsUTF8Unsafe()
            << " ,tag_string: " << tag;
    return;
  }
  for (std::string_view piece : pieces) {
    // A piece without both a name and a value is skipped; the value runs only up to its next =.
    const std::vector<std::string_view> parts = SplitTrimmedNonEmpty(piece, "=");
    if (parts.size() < 2)
      continue;
    // Values are URL-escaped in the tag; one that unescapes to empty is skipped.
    const std::string value = base::UnescapeUrlComponent(parts[1]);
    if (value.empty()) {
      VLOG(1) << "decode value failed. val: " << piece;
      continue;
    }
    const std::string_view name = parts[0];
    // untrusteddata holds a JSON object whose members override single settings; a later pair of
    // the same name overrides an earlier one.
    if (name == "untrusteddata") {
      const std::optional<base::Value> data =
          base::JsonReader::Read(value, base::kJsonCallerOptions, base::kJsonMaxReadDepth);
      const base::ValueDictionary* object = base::Value::DictionaryOrNull(data ? &*data : nullptr);
      if (!object) {
        VLOG(1) << "parse untrusteddata failed. val: " << piece;
        continue;
      }
      // appcfg is used only if it is itself an object and can be written back out; its JSON text
      // then replaces the default fetch configuration.
      const base::Value* appcfg = object->Find("appcfg");
      std::string json;
      if (base::Value::DictionaryOrNull(appcfg) &&
          base::JsonWriter::Write(*appcfg, &json, base::kJsonWriterMaxDepthLimit)) {
        fetch_config_ = std::move(json);
      }
      if (const std::string* channel = object->FindString("ch")) {
        // The channel is kept twice: escaped for the mini_ch switch, and raw for reports, whose
        // reporter escapes values itself.
        mini_ch_ = base::EscapeUrlEncodedData(*channel);
        mini_ch_unescaped_ = *channel;
      }
      if (const std::string* version = object->FindString("version"))
        fetch_version_ = *version;
      if (const std::string* trigger = object->FindString("upd_trigger"))
        fetch_upd_trigger_ = *trigger;
      if (const std::string* mode_id = object->FindString("mode_id"))
        mode_id_ = *mode_id;
    } else if (name == "appguid") {
      // Escaped again: the id goes back into a tag, where an unescaped "&"
      // or "=" would add attributes of its own.
      const std::optional<std::string> escaped = tagging::EscapeTagValue(value);
      if (!escaped) {
        VLOG(1) << "decode value failed. val: " << piece;
        continue;
      }
      // Assigns rather than appends, so only the last appguid is kept as the startup parameters.
      startup_params_ = "appguid=" + *escaped;
    }
  }
}

MiniInstallMode InstallerMiniController::GetInstallMode() {
  // An install_mode_ of 0 means not yet worked out; the first result is cached, so later changes
  // to mode_id_ have no effect.
  if (install_mode_ != 0)
    return static_cast<MiniInstallMode>(install_mode_);
  // Substring match with user first: a mode id containing both user_install and system_install
  // gives user mode, and one with neither gives choice mode.
  if (mode_id_.find("user_install") != std::string::npos)
    install_mode_ = kMiniInstallModeUser;
  else if (mode_id_.find("system_install") != std::string::npos)
    install_mode_ = kMiniInstallModeSystem;
  else
    install_mode_ = kMiniInstallModeChoice;
  VLOG(1) << "get default install mode. mode id: " << mode_id_ << " ,mode: " << install_mode_;
  return static_cast<MiniInstallMode>(install_mode_);
}

// Codes by case: an installed product reports its stored scope; user mode gives 10, or 11 after a
// de-elevated restart; system mode gives 20; choice mode gives 31 when elevated, else 32 after a
// de-elevated restart, else 30. The elevated test comes first, so it wins when both switches are
// present.
uint32_t InstallerMiniController::GetReportScopeType() {
  if (installed_)
    return installed_scope_;
  switch (GetInstallMode()) {
    case kMiniInstallModeUser:
      return ProcessHasSwitch("de-elevated-restart") ? 11 : 10;
    case kMiniInstallModeSystem:
      return 20;
    case kMiniInstallModeChoice:
      if (IsElevatedRestart())
        return 31;
      return ProcessHasSwitch("de-elevated-restart") ? 32 : 30;
  }
  // Reached only for a mode value outside the three cases.
  return 0;
}

// Runs once. Order matters: PublishMiniAppConfig names its mapping after mini_id_, so EnsureMiniId
// must come first, and it copies config_, which Init fills.
void InstallerMiniController::Create() {
  if (created_) {
    VLOG(1) << "already create once";
    return;
  }
  created_ = true;
  FetchMiniFingerprint();
  EnsureMiniId();
  PublishMiniAppConfig();
}

void InstallerMiniController::FetchMiniFingerprint() {
  // Looks in the program's base name without extension first, then in the clipboard text; if
  // neither holds a fingerprint, mini_fp_ stays empty and the mini_fp switch is left out.
  std::string fingerprint = ExtractFingerprint(
      program_for_testing_ ? program_for_testing_->BaseName().RemoveExtension().AsUTF8Unsafe()
                           : GetExeBaseName());
  if (fingerprint.empty()) {
    VLOG(1) << "get from exe name failed. try clip board.";
    fingerprint = ExtractFingerprint(ReadClipboardText());
  }
  mini_fp_ = std::move(fingerprint);
  VLOG(1) << "fetch mini fp result: " << mini_fp_;
}

void InstallerMiniController::EnsureMiniId() {
  // An existing id is kept, so a later publish reuses the same name.
  if (mini_id_.empty())
    mini_id_ = base::Uuid::GenerateRandomV4();
}

void InstallerMiniController::PublishMiniAppConfig() {
  // Widened char by char, which leaves ASCII text such as the generated UUID unchanged.
  const std::u16string name =
      kMiniAppConfigNamePrefix + std::u16string(mini_id_.begin(), mini_id_.end());
  // Backed by the paging file rather than a disk file, and named so that another process can open
  // it using the id passed with the mini_id switch.
  winsys::HANDLE mapping =
      winsys::CreateFileMappingW(winsys::INVALID_HANDLE_VALUE, nullptr, winsys::PAGE_READWRITE, 0,
                                 kMiniAppConfigSize, name.c_str());
  if (!mapping) {
    VLOG(1) << "create file mapping failed: " << winsys::GetLastError();
    return;
  }
  void* view =
      winsys::MapViewOfFile(mapping, winsys::FILE_MAP_ALL_ACCESS, 0, 0, kMiniAppConfigSize);
  if (view) {
    // Zeroes the view, then copies kMiniAppConfigSize bytes of config_; if the view cannot be
    // mapped, the mapping is still kept, with nothing written.
    std::memset(view, 0, kMiniAppConfigSize);
    std::memcpy(view, &config_, kMiniAppConfigSize);
    winsys::UnmapViewOfFile(view);
  }
  // Kept open: the record must outlive this call for the updater to open it.
  if (mapping_)
    winsys::CloseHandle(mapping_);
  mapping_ = mapping;
}

void InstallerMiniController::AppendMiniSwitches(base::CommandLine* command_line) const {
  // The relaunched elevated instance is the one that installs for all users.
  std::string tag = startup_params_;
  // needsadmin always follows the startup parameters, e.g. appguid=X under an elevated restart
  // gives appguid=X&needsadmin=true; with empty parameters it stands alone.
  if (!tag.empty())
    tag += "&";
  tag += IsElevatedRestart() ? "needsadmin=true" : "needsadmin=false";
  command_line->AppendSwitchUtf8("tag", tag);
  // Passed even when empty, which happens if Create has not run; mini_fp and mini_ch are added
  // only when set.
  command_line->AppendSwitchUtf8("mini_id", mini_id_);
  if (!mini_fp_.empty())
    command_line->AppendSwitchUtf8("mini_fp", mini_fp_);
  if (!mini_ch_.empty())
    command_line->AppendSwitchUtf8("mini_ch", mini_ch_);
}

// Built fresh on each call, so time_stamp is the time of the report and report_scope reflects the
// current switches.
ReportParams InstallerMiniController::GetReportParams() {
  // The reporter escapes every value, so the channel goes unescaped. The
  // machine id is hex digits and hyphens, which escaping leaves alone.
  return ReportParams{
      {"mode_id", mode_id_},
      {"override", installed_ ? "1" : "0"},
      {"scope", winsys::IsUserAnAdmin() ? "2" : "1"},
      {"ch", mini_ch_unescaped_},
      {"report_scope", std::to_string(GetReportScopeType())},
      {"muuid", GetMachineId()},
      {"time_stamp", MillisecondsSinceUnixEpochText(base::Time::Now())},
  };
}

// Common parameters are filled first, and an extra parameter with the same key overwrites one. The
// reporter is made on first use with the endpoint and app id settled in the constructor.
void InstallerMiniController::Report(const char* event, const ReportParams& extra) {
  ReportParams params = GetReportParams();
  for (const auto& [key, value] : extra)
    params[key] = value;
  if (!reporter_)
    reporter_ = std::make_unique<MiniStatReporter>(stat_endpoint_, stat_app_id_);
  reporter_->SendReport(kMiniStatPage, event, params);
}

void InstallerMiniController::ReportProcessStart() {
  Report(kStatEventProcessStart, {});
}

void InstallerMiniController::ReportOverrideInstallCancelled() {
  Report(kStatEventOverrideInstallCancelled, {});
}

void InstallerMiniController::ReportOverrideInstall(int action) {
  Report(kStatEventOverrideInstall, {{"action_type", std::to_string(action)}});
}

// The mode is sent as its numeric enum value.
void InstallerMiniController::ReportNormalInstall(MiniInstallMode mode, int action) {
  Report(kStatEventNormalInstall, {{"default_type", std::to_string(static_cast<int32_t>(mode))},
                                   {"action_type", std::to_string(action)}});
}

// Both codes are sent as signed 32-bit text, so 0xFFFFFFFF reads as -1.
void InstallerMiniController::ReportProcessExit(uint32_t exit_code,
                                                uint32_t windows_error,
                                                int action) {
  Report(kStatEventProcessExit,
         {{"exit_code", std::to_string(static_cast<int32_t>(exit_code))},
          {"windows_error", std::to_string(static_cast<int32_t>(windows_error))},
          {"action_type", std::to_string(action)}});
}

void InstallerMiniController::SetTempDirs(const base::FilePath& first,
                                          const base::FilePath& second) {
  // Only stored; GetTempDirs hands back the last pair set, or empty paths before any call.
  first_temp_dir_ = first;
  second_temp_dir_ = second;
}

void InstallerMiniController::GetTempDirs(base::FilePath* first, base::FilePath* second) const {
  *first = first_temp_dir_;
  *second = second_temp_dir_;
}

// Uses the first adapter with a 6-byte address and ignores the rest, e.g. bytes 0a 1b 2c 3d 4e 5f
// give 0A-1B-2C-3D-4E-5F; empty when no adapter qualifies.
std::string MachineIdFromAdapters(const winsys::IP_ADAPTER_INFO* adapters) {
  for (const winsys::IP_ADAPTER_INFO* adapter = adapters; adapter; adapter = adapter->Next) {
    if (adapter->AddressLength != 6)
      continue;
    // Six hex pairs and five hyphens make 17 characters, plus the NUL.
    char text[18];
    std::snprintf(text, sizeof(text), "%02X-%02X-%02X-%02X-%02X-%02X", adapter->Address[0],
                  adapter->Address[1], adapter->Address[2], adapter->Address[3],
                  adapter->Address[4], adapter->Address[5]);
    return base::EscapeUrlEncodedData(text);
  }
  return std::string();
}

std::string GetMachineId() {
  // Both statics are leaked so they stay usable until the process ends; the mutex serializes
  // lookups and access to the cached id.
  static std::mutex* const lock = new std::mutex;
  static std::string* const kept = new std::string;
  std::lock_guard<std::mutex> hold(*lock);
  // Only a non-empty id is cached, so a failed or empty lookup is tried again on the next call.
  if (!kept->empty())
    return *kept;
  winsys::ULONG size = 0;
  // The first call, with no buffer, only asks for the size and must report ERROR_BUFFER_OVERFLOW.
  if (winsys::GetAdaptersInfo(nullptr, &size) != winsys::ERROR_BUFFER_OVERFLOW || size == 0)
    return std::string();
  // Rounds the byte count up to whole structs so the vector covers it, e.g. the bytes of 1.5
  // structs give 2.
  std::vector<winsys::IP_ADAPTER_INFO> buffer((size + sizeof(winsys::IP_ADAPTER_INFO) - 1) /
                                              sizeof(winsys::IP_ADAPTER_INFO));
  if (winsys::GetAdaptersInfo(buffer.data(), &size) != winsys::ERROR_SUCCESS)
    return std::string();
  *kept = MachineIdFromAdapters(buffer.data());
  return *kept;
}

std::string GetExeBaseName() {
  char16_t buffer[260] = {};
  // A length of 260 or more means the path was cut, so an empty name is returned rather than a
  // wrong one.
  const winsys::DWORD length = winsys::GetModuleFileNameW(nullptr, buffer, 260);
  if (length == 0 || length >= 260)
    return std::string();
  return base::FilePath(std::u16string(buffer, length)).BaseName().RemoveExtension().AsUTF8Unsafe();
}

bool IsElevatedRestart() {
  return ProcessHasSwitch("elevated-restart");
}

std::string ReadClipboardText() {
  bool opened = false;
  // Another program may hold the clipboard, so up to 5 tries with a 5 ms sleep after each failure,
  // about 25 ms at most.
  for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
    opened = winsys::OpenClipboard(nullptr);
    if (!opened)
      base::PlatformThread::Sleep(base::TimeDelta::Milliseconds(5));
  }
  if (!opened)
    return std::string();
  std::string text;
  if (winsys::HANDLE data = winsys::GetClipboardData(winsys::CF_UNICODETEXT)) {
    const winsys::SIZE_T size = winsys::GlobalSize(data);
    if (const void* locked = winsys::GlobalLock(data)) {
      if (static_cast<int32_t>(size) >= 0) {
        // At most 260 UTF-16 units, e.g. a 1000-byte block gives 500 units, cut to 260; an odd
        // trailing byte is dropped.
        std::u16string units(std::min<size_t>(size / 2, kMaxClipboardTextUnits), u'\0');
        std::memcpy(units.data(), locked, units.size() * sizeof(char16_t));
        // The text ends at its NUL; what follows it in the block is not text.
        if (const size_t nul = units.find(u'\0'); nul != std::u16string::npos)
          units.resize(nul);
        text = base::WideToUtf8(units);
      }
      winsys::GlobalUnlock(data);
    }
  }
  // Reached only after a successful open, so every open is matched by this close.
  winsys::CloseClipboard();
  return text;
}

std::string ExtractFingerprint(std::string_view text) {
  // The text must hold two @@@ markers, and what lies between the first two is returned, e.g.
  // setup@@@abc@@@x gives abc and @@@@@@ gives empty; texts of 5 characters or fewer are too short
  // for both markers.
  if (text.size() <= 5)
    return std::string();
  const size_t first = text.find("@@@");
  if (first == std::string_view::npos)
    return std::string();
  const std::string_view rest = text.substr(first + 3);
  const size_t second = rest.find("@@@");
  if (second == std::string_view::npos)
    return std::string();
  return std::string(rest.substr(0, second));
}

}  // namespace updater
