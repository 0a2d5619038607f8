// The mini install mode's settings, and the record it hands to the updater
// program through shared memory.
//
// InstallerMiniController keeps what the mini mode knows about its run: the
// install settings read from the program's own tag (or their defaults), the
// mini id and fingerprint of the run, and the MiniAppConfig record that it
// publishes as the named mapping "MINI_APP_CFG_<mini id>" for the updater
// program it starts; it also sends the run's install statistics through its
// MiniStatReporter. Nothing here fails the run: a missing or unreadable input
// gives an empty value or a default. Used from the main thread only.

#ifndef UPDATER_WIN_INSTALLER_INSTALLER_MINI_CONTROLLER_H_
#define UPDATER_WIN_INSTALLER_INSTALLER_MINI_CONTROLLER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_path.h"
#include "updater/win/installer/mini_stat_reporter.h"
#include "winsys/iphlp/adapters.h"

namespace base {
class CommandLine;
}

namespace updater {

// How the mini mode installs: from the mode id of the tag.
enum MiniInstallMode : uint32_t {
  kMiniInstallModeUser = 1,
  kMiniInstallModeSystem = 2,
  kMiniInstallModeChoice = 3,
};

// The shared-memory record the updater program reads: 8,212 bytes,
// little-endian. Each text is UTF-8, cut to its field's size minus one and
// NUL-terminated, the rest of the field zero.
struct MiniAppConfig {
  uint32_t report_scope_type;
  char muuid[2048];
  char mode_id[1024];
  char fetch_version[16];
  char fetch_config[4096];
  char fetch_upd_trigger[1024];
};
inline constexpr size_t kMiniAppConfigSize = 8212;
static_assert(sizeof(MiniAppConfig) == kMiniAppConfigSize);
static_assert(offsetof(MiniAppConfig, muuid) == 4);
static_assert(offsetof(MiniAppConfig, mode_id) == 2052);
static_assert(offsetof(MiniAppConfig, fetch_version) == 3076);
static_assert(offsetof(MiniAppConfig, fetch_config) == 3092);
static_assert(offsetof(MiniAppConfig, fetch_upd_trigger) == 7188);
static_assert(std::endian::native == std::endian::little, "the record is little-endian");

// The name prefix of the record's mapping; the mini id follows.
inline constexpr char16_t kMiniAppConfigNamePrefix[] = u"MINI_APP_CFG_";

// Defaults for what the tag does not give.
inline constexpr char kDefaultStartupParams[] = "appguid={FB7670C2-7F99-426D-B687-21BB585A5C73}";
inline constexpr char kDefaultFetchVersion[] = "1.0.0.1";
inline constexpr char kDefaultFetchUpdTrigger[] = "mini_install";
inline constexpr char kDefaultMiniChannel[] = "pcvorel%40homepage_oficial";
inline constexpr char kDefaultModeId[] = "choice_install";

// Where the statistics settings live: REG_SZ values of this machine key (the
// 64-bit view). An absent, empty or malformed value leaves the built-in
// kMiniStatEndpoint or kMiniStatAppId.
inline constexpr char16_t kMiniStatSettingsKey[] = u"Software\\VorelMini\\Update";
inline constexpr char16_t kMiniStatEndpointValue[] = u"MiniStatEndpoint";
inline constexpr char16_t kMiniStatAppIdValue[] = u"MiniStatAppId";

// The default fetch configuration: eight string members, one per line.
std::string DefaultFetchConfig();

class InstallerMiniController {
 public:
  // The process-wide controller, made on first use and never destroyed.
  static InstallerMiniController& GetInstance();

  // A controller of its own, for tests: it reads the tag of `program`
  // instead of the running program's (none: the running program's). Reads
  // the statistics settings; the reporter itself is made on the first
  // report, because it needs the running thread pool (the entry starts the
  // pool before the mode runs).
  explicit InstallerMiniController(std::optional<base::FilePath> program = std::nullopt);
  InstallerMiniController(const InstallerMiniController&) = delete;
  InstallerMiniController& operator=(const InstallerMiniController&) = delete;
  // Only a test's controller ends: its queued statistics must have been sent
  // or dropped (the thread pool shut down) by then.
  ~InstallerMiniController();

  // Once per controller: keeps whether the product is installed and for
  // whom (1 current user, 2 all users), then reads the tag (FetchTagInfo).
  // A second call only logs.
  void Init(bool installed, uint32_t installed_scope);

  // Once per controller: fills the settings from the program's tag, applies
  // the defaults to whatever is still empty, and fills the record (all but
  // the mini id). A second call only logs.
  void FetchTagInfo();

  // The install mode from the mode id, computed on the first call and kept:
  // user install when it holds "user_install", else system install when it
  // holds "system_install", else choice.
  MiniInstallMode GetInstallMode();

  // The scope type the statistics and the record carry: the installed scope
  // when installed; else 10 (11 with --de-elevated-restart) for a user
  // install, 20 for a system install, 30 for choice (31 with
  // --elevated-restart, else 32 with --de-elevated-restart). Switches are
  // those of the process command line.
  uint32_t GetReportScopeType();

  // Once per controller: FetchMiniFingerprint, EnsureMiniId, then
  // PublishMiniAppConfig. A second call only logs.
  void Create();

  // The fingerprint from the program's file name (ExtractFingerprint of
  // GetExeBaseName); when the name holds none, from the clipboard's text
  // (ExtractFingerprint of ReadClipboardText); else empty.
  void FetchMiniFingerprint();

  // Gives the run a new random mini id (lower-case UUID) unless it has one.
  void EnsureMiniId();

  // Publishes the record as the mapping "MINI_APP_CFG_<mini id>", whose
  // handle stays open for the rest of the controller's life so the updater
  // program can open it by name. A failing mapping only logs.
  void PublishMiniAppConfig();

  // Adds the updater's mini-install switches to `command_line`:
  // --tag=<startup parameters>&needsadmin=true|false (true when
  // IsElevatedRestart; no "&" without startup parameters),
  // --mini_id=<mini id>, and --mini_fp and --mini_ch when they are not empty.
  void AppendMiniSwitches(base::CommandLine* command_line) const;

  // The parameters every statistics event carries, unescaped (the reporter
  // escapes each value once): mode_id, override ("1" when installed),
  // scope ("2" for an administrator, else "1"), ch (the mini channel),
  // report_scope, muuid and time_stamp (now, in ms since 1970).
  ReportParams GetReportParams();

  // Queue one statistics event each and return at once; numbers go as
  // signed decimal text (an HRESULT 0x800704C7 as -2147023673).
  // "process_start".
  void ReportProcessStart();
  // "override_install_cancelled".
  void ReportOverrideInstallCancelled();
  // "override_install" with action_type.
  void ReportOverrideInstall(int action);
  // "normal_install" with default_type (the install mode) and action_type.
  void ReportNormalInstall(MiniInstallMode mode, int action);
  // "process_exit" with exit_code, windows_error and action_type.
  void ReportProcessExit(uint32_t exit_code, uint32_t windows_error, int action);

  // Keeps and gives back copies of the plain mode's two temporary folders.
  void SetTempDirs(const base::FilePath& first, const base::FilePath& second);
  void GetTempDirs(base::FilePath* first, base::FilePath* second) const;

  const std::string& startup_params() const { return startup_params_; }
  const std::string& fetch_config() const { return fetch_config_; }
  const std::string& fetch_version() const { return fetch_version_; }
  const std::string& fetch_upd_trigger() const { return fetch_upd_trigger_; }
  const std::string& mode_id() const { return mode_id_; }
  const std::string& mini_id() const { return mini_id_; }
  const std::string& mini_fp() const { return mini_fp_; }
  const std::string& mini_ch() const { return mini_ch_; }
  const MiniAppConfig& mini_app_config() const { return config_; }
  // The statistics settings in use.
  const std::string& stat_endpoint() const { return stat_endpoint_; }
  const std::string& stat_app_id() const { return stat_app_id_; }

 private:
  // Sends `event` with the common parameters and `extra`.
  void Report(const char* event, const ReportParams& extra);
  // Takes the settings of the tag text `tag` of the program `path`.
  void ApplyTag(const base::FilePath& path, const std::string& tag);

  const std::optional<base::FilePath> program_for_testing_;
  base::FilePath first_temp_dir_;
  base::FilePath second_temp_dir_;
  std::string startup_params_;
  std::string fetch_config_;
  std::string fetch_version_;
  std::string fetch_upd_trigger_;
  std::string mode_id_;
  MiniAppConfig config_{};
  std::string mini_id_;
  std::string mini_fp_;
  std::string mini_ch_;            // URL-escaped.
  std::string mini_ch_unescaped_;  // The same channel as given, for the reporter.
  bool installed_ = false;
  uint32_t installed_scope_ = 0;
  uint32_t install_mode_ = 0;
  bool inited_ = false;
  bool fetched_tag_ = false;
  bool created_ = false;
  // The record's mapping, kept open (never closed).
  void* mapping_ = nullptr;
  std::string stat_endpoint_;
  std::string stat_app_id_;
  std::unique_ptr<MiniStatReporter> reporter_;  // Made on the first report.
};

// Whether the process command line has --elevated-restart: this is the
// elevated instance that a first instance relaunched.
bool IsElevatedRestart();

// Up to 260 UTF-16 units of the clipboard's Unicode text, as UTF-8, ending
// at its first NUL. Empty when there is none, or when the clipboard stays
// busy for 5 attempts 5 ms apart.
std::string ReadClipboardText();

// The machine id ("muuid"): the hardware address of the first adapter with a
// 6-byte address, as "XX-XX-XX-XX-XX-XX" (upper-case hex), URL-escaped.
// Empty when there is none; a non-empty id is kept for the process.
std::string GetMachineId();

// GetMachineId's choice from the adapter list starting at `adapters`.
std::string MachineIdFromAdapters(const winsys::IP_ADAPTER_INFO* adapters);

// The base name of the running program without its extension, as UTF-8.
std::string GetExeBaseName();

// The text between the first "@@@" of `text` and the next one; empty when
// `text` is 5 bytes or shorter or has fewer than two markers.
// "setup@@@ab12@@@" gives "ab12".
std::string ExtractFingerprint(std::string_view text);

}  // namespace updater

#endif  // UPDATER_WIN_INSTALLER_INSTALLER_MINI_CONTROLLER_H_
