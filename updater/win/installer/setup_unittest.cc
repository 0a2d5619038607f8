/*
 * Unit tests for the Windows setup stub's helpers: choosing between the mini and plain install
 * modes, error texts, bounded text routines, building the updater and relaunch argument texts,
 * finding the offline folder, writing the archive resource, starting the updater, checking the
 * installed location and rotating the log. A SetupTest fixture sets the process command line and
 * resets the cached mode choice before and after each test, so every test starts from a fresh mode
 * decision. RecordingDialogs takes the place of the real dialog provider while it lives and keeps
 * every dialog it answers, so tests can check what the user would have been shown.
 */
#include "updater/win/installer/setup.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/files/file_util_temp.h"
#include "base/logging/logging.h"
#include "base/strings/utf_string_conversions.h"
#include "base/win/registry.h"
#include "gtest/gtest.h"
#include "testing/process_command_line.h"
#include "testing/test_support.h"
#include "updater/util/util.h"
#include "updater/win/installer/mini_install.h"
#include "updater/win/installer/plain_install.h"
#include "winsys/files/files.h"
#include "winsys/paths/paths.h"
#include "winsys/registry/registry.h"
#include "winsys/shell/dialogs.h"

namespace updater {
namespace {

using winsys::test::Narrow;

// Maps a Windows-style path to its host file system path for std::filesystem and fstream calls,
// giving an empty path when the mapping fails.
std::filesystem::path HostPath(const base::FilePath& path) {
  return winsys::ToLinuxPath(path.value()).value_or("");
}

// Answers every dialog with `answer` and keeps what was shown.
class RecordingDialogs : public winsys::DialogProvider {
 public:
  // Registers itself as the dialog provider at once, so any dialog raised during its lifetime
  // reaches Show instead of a real window.
  explicit RecordingDialogs(int answer) : answer_(answer) {
    winsys::SetDialogProviderForTesting(this);
  }
  // Unregisters on destruction, so a later test never calls into a destroyed object.
  ~RecordingDialogs() override { winsys::SetDialogProviderForTesting(nullptr); }
  // Writes the fixed answer into the record as text before copying it, so the kept records show
  // the answer given as well as what was asked.
  int Show(winsys::DialogRecord* record) override {
    record->answer_text = std::to_string(answer_);
    shown.push_back(*record);
    return answer_;
  }
  std::vector<winsys::DialogRecord> shown;

 private:
  const int answer_;
};

class SetupTest : public ::testing::Test {
 protected:
  // Clears the process command line and the cached mode choice, so the next test does not inherit
  // either.
  ~SetupTest() override {
    base::CommandLine::ResetForCurrentProcessForTesting();
    ResetIsMiniInstallForTesting();
  }

  // Makes `text` the process's command line, as the entry reads it.
  static void SetProcessCommandLine(std::u16string_view text) {
    winsys::test::SetProcessCommandLine(text);
    // IsMiniInstall keeps its first answer (see ModeChoice), so the cache must be cleared each
    // time the command line changes.
    ResetIsMiniInstallForTesting();
  }

  winsys::test::ScopedTestSystemRoot root_;
};

TEST_F(SetupTest, ModeChoice) {
  struct Case {
    const char16_t* command_line;
    bool mini;
  };
  // The expected pattern: no arguments, --mini_id, --elevated-restart or --de-elevated-restart
  // pick the mini mode, even alongside --install; --install with or without a value, a plain word
  // or --system alone pick the plain mode.
  const Case kCases[] = {
      {u"setup.exe", true},
      {u"setup.exe --mini_id=x --install=y", true},
      {u"setup.exe --elevated-restart --system", true},
      {u"setup.exe --de-elevated-restart word", true},
      {u"setup.exe --install=appguid%3Dx", false},
      {u"setup.exe --install", false},
      {u"setup.exe word", false},
      {u"setup.exe --system", false},
  };
  for (const Case& c : kCases) {
    SetProcessCommandLine(c.command_line);
    EXPECT_EQ(c.mini, IsMiniInstall()) << Narrow(c.command_line);
  }
  // The answer is kept even when the process command line changes later.
  SetProcessCommandLine(u"setup.exe");
  ASSERT_TRUE(IsMiniInstall());
  *base::CommandLine::ForCurrentProcess() = base::CommandLine::FromText(u"setup.exe --install=x");
  EXPECT_TRUE(IsMiniInstall());
}

TEST_F(SetupTest, ErrorTexts) {
  // Code 125 has its own message; any other code falls back to "Updater error" followed by the
  // number.
  EXPECT_EQ(u"Corvane requires Windows 10 or higher.", GetSetupErrorText(125));
  EXPECT_EQ(u"Updater error 57", GetSetupErrorText(57));
  // The largest 32-bit code prints as 4294967295, so the code is formatted as unsigned, not as -1.
  EXPECT_EQ(u"Updater error 4294967295", GetSetupErrorText(0xFFFFFFFF));
}

TEST_F(SetupTest, BoundedTextOperations) {
  char16_t buffer[8] = u"abc";
  EXPECT_EQ(3u, SafeStrLen(buffer, 8));
  // A size of 1 yields 0 and an unterminated array of 4 yields 3, so the length counted stays
  // below the given size.
  EXPECT_EQ(0u, SafeStrLen(buffer, 1));
  EXPECT_EQ(0u, SafeStrLen(nullptr, 8));
  const char16_t unterminated[4] = {u'a', u'b', u'c', u'd'};
  EXPECT_EQ(3u, SafeStrLen(unterminated, 4));

  EXPECT_TRUE(SafeStrCopy(buffer, 8, u"1234567"));
  EXPECT_EQ(std::u16string(u"1234567"), buffer);
  // Eight characters need nine slots with the terminator; the failed copy leaves the buffer empty
  // rather than partly filled.
  EXPECT_FALSE(SafeStrCopy(buffer, 8, u"12345678"));
  EXPECT_EQ(std::u16string(), buffer);

  ASSERT_TRUE(SafeStrCopy(buffer, 8, u"abc"));
  EXPECT_TRUE(SafeStrCat(buffer, 8, u"defg"));
  EXPECT_EQ(std::u16string(u"abcdefg"), buffer);
  ASSERT_TRUE(SafeStrCopy(buffer, 8, u"abc"));
  // "abc" plus "defgh" needs nine slots, so the append fails and leaves the earlier text
  // untouched.
  EXPECT_FALSE(SafeStrCat(buffer, 8, u"defgh"));
  EXPECT_EQ(std::u16string(u"abc"), buffer);

  EXPECT_TRUE(StartsWithNoCase(u"UPDATER.PACKED.7Z", u"updater"));
  EXPECT_TRUE(StartsWithNoCase(u"Zlib1.dll", u"zlib1"));
  EXPECT_FALSE(StartsWithNoCase(u"upd", u"updater"));
  // Only ASCII letters fold case: a text beginning with U-umlaut does not match "updater".
  EXPECT_FALSE(StartsWithNoCase(u"\u00dcpdater", u"updater"));
}

TEST_F(SetupTest, UpdaterCommandLineOfThePlainMode) {
  SetProcessCommandLine(u"setup.exe --install=x");
  const std::u16string vmodule =
      u"--vmodule=*/components/winhttp/*=1,*/components/update_client/*=2,"
      u"*/trovik/updater/*=2,*/trovik/updater/vorel/*=2";
  struct Case {
    const char16_t* command_line;
    std::u16string args;
  };
  // Logging switches are added only when absent, and a switch value with a space is re-quoted
  // after the equals sign.
  const Case kCases[] = {
      // The switches as given, then the added ones, then the plain arguments.
      {u"setup.exe --install=appguid=x&needsadmin=false word",
       u"--install=appguid=x&needsadmin=false --enable-logging " + vmodule + u" word"},
      {u"setup.exe \"--tag=a b\"", u"--tag=\"a b\" --enable-logging " + vmodule},
      {u"setup.exe --tag=a --enable-logging --vmodule=*=1",
       u"--tag=a --enable-logging --vmodule=*=1"},
      // The running test program carries no tag: nothing is added for it.
      {u"setup.exe --install", u"--install --enable-logging " + vmodule},
  };
  for (const Case& c : kCases) {
    char16_t buffer[kUpdaterArgsBufferSize];
    const SetupResult result = BuildUpdaterCommandLine(buffer, kUpdaterArgsBufferSize,
                                                       base::CommandLine::FromText(c.command_line));
    EXPECT_EQ(0u, result.exit_code) << Narrow(c.command_line);
    EXPECT_EQ(Narrow(c.args), Narrow(buffer));
  }

  char16_t buffer[kUpdaterArgsBufferSize];
  // A command line with no arguments at all is refused rather than starting the updater with
  // nothing to do.
  EXPECT_EQ(kSetupErrorEmptyCommandLine,
            BuildUpdaterCommandLine(buffer, kUpdaterArgsBufferSize,
                                    base::CommandLine::FromText(u"setup.exe"))
                .exit_code);

  // The argument text fits with 1039 characters, not with 1040.
  const std::u16string fixed = u" --enable-logging " + vmodule;
  // For each length the tag is sized so that "--tag=", the tag and the fixed suffix add up to
  // exactly that many characters; 1039 is expected to succeed and 1040 to fail as too long.
  for (const size_t length : {size_t{1039}, size_t{1040}}) {
    const std::u16string tag(length - fixed.size() - std::char_traits<char16_t>::length(u"--tag="),
                             u'a');
    const SetupResult result = BuildUpdaterCommandLine(
        buffer, kUpdaterArgsBufferSize, base::CommandLine::FromText(u"setup.exe --tag=" + tag));
    EXPECT_EQ(length == 1039 ? 0u : kSetupErrorCommandLineTooLong, result.exit_code) << length;
    if (length == 1039) {
      EXPECT_EQ(1039u, std::char_traits<char16_t>::length(buffer));
    }
  }
}

TEST_F(SetupTest, RelaunchArguments) {
  struct Case {
    const char16_t* command_line;
    bool elevate;
    const char16_t* args;
  };
  // Elevating adds --elevated-restart and --system when missing and drops --de-elevated-restart;
  // de-elevating drops both elevation switches and adds --de-elevated-restart ahead of plain
  // arguments.
  const Case kCases[] = {
      {u"setup.exe", true, u"--elevated-restart --system"},
      {u"setup.exe --de-elevated-restart --system", true, u"--system --elevated-restart"},
      {u"setup.exe --elevated-restart --system x", false, u"--de-elevated-restart x"},
      {u"setup.exe", false, u"--de-elevated-restart"},
  };
  for (const Case& c : kCases) {
    base::CommandLine command_line = base::CommandLine::FromText(c.command_line);
    char16_t buffer[kUpdaterArgsBufferSize];
    EXPECT_TRUE(BuildRelaunchArguments(buffer, kUpdaterArgsBufferSize, c.elevate, &command_line));
    EXPECT_EQ(Narrow(c.args), Narrow(buffer)) << Narrow(c.command_line);
  }
  // A text that does not fit leaves the relaunch without arguments.
  base::CommandLine long_line =
      base::CommandLine::FromText(u"setup.exe --x=" + std::u16string(1100, u'a'));
  // The buffer starts non-empty so the test can show that a text over 1100 characters clears it
  // while the call still reports success.
  char16_t buffer[kUpdaterArgsBufferSize] = u"old";
  EXPECT_TRUE(BuildRelaunchArguments(buffer, kUpdaterArgsBufferSize, true, &long_line));
  EXPECT_EQ(u'\0', buffer[0]);
}

TEST_F(SetupTest, OfflineDirectoryIsTheFirstGuidFolder) {
  base::FilePath temp;
  ASSERT_TRUE(base::GetTempDir(&temp));
  const base::FilePath unpack = temp.Append(u"unpack");
  EXPECT_FALSE(FindOfflineDirectory(unpack));

  const base::FilePath offline = unpack.Append(u"bin").Append(u"Offline");
  // A folder that is not a braced GUID, a folder missing its closing brace and a file with a
  // well-formed name must all be passed over.
  ASSERT_TRUE(base::CreateDirectory(offline.Append(u"not-a-guid")));
  ASSERT_TRUE(base::CreateDirectory(offline.Append(u"{12345678-1234-1234-1234-1234567890AB")));
  std::ofstream(HostPath(offline.Append(u"{00000000-0000-0000-0000-000000000000}")));
  EXPECT_FALSE(FindOfflineDirectory(unpack)) << "files and malformed names do not count";

  const base::FilePath guid = offline.Append(u"{8A69D345-D564-463C-AFF1-A69D9E530F96}");
  ASSERT_TRUE(base::CreateDirectory(guid));
  const std::optional<base::FilePath> found = FindOfflineDirectory(unpack);
  ASSERT_TRUE(found);
  EXPECT_EQ(u"{8A69D345-D564-463C-AFF1-A69D9E530F96}", found->BaseName().value());
}

TEST_F(SetupTest, ArchiveResourceIsWrittenAndAStrangeNameStopsTheWalk) {
  base::FilePath temp;
  ASSERT_TRUE(base::GetTempDir(&temp));
  const std::u16string folder = temp.AsEndingWithSeparator().value();
  char16_t output[kSetupPathBufferSize] = u"";
  // The context gives the callback the destination folder, ending in a separator, and the buffer
  // that receives the full path of the file written.
  ResourceWriteContext context{folder.c_str(), output};
  // OXLEN.DLL is passed over, the archive written, ZZZ.BIN stops the walk.
  winsys::SetLastError(0);
  // The enumeration is expected to fail with ERROR_RESOURCE_ENUM_USER_STOP because the callback
  // returns false on the last name, not because of an enumeration error.
  EXPECT_FALSE(winsys::EnumResourceNamesW(nullptr, kSetupArchiveResourceType,
                                          WriteUpdaterResourceProc,
                                          reinterpret_cast<winsys::LONG_PTR>(&context)));
  EXPECT_EQ(winsys::ERROR_RESOURCE_ENUM_USER_STOP, winsys::GetLastError());
  EXPECT_EQ(Narrow(folder + u"UPDATER.PACKED.7Z"), Narrow(output));
  std::ifstream written(HostPath(base::FilePath(output)), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(written)), {});
  EXPECT_EQ(std::string("\x37\x7a\xbc\xaf\x27\x1c\x00\x04", 8), bytes);
  EXPECT_FALSE(std::filesystem::exists(HostPath(temp.Append(u"OXLEN.DLL"))));

  // A zero context is refused without writing anything.
  EXPECT_FALSE(WriteUpdaterResourceProc(nullptr, kSetupArchiveResourceType,
                                        const_cast<char16_t*>(u"UPDATER.PACKED.7Z"), 0));
  // A folder too long for the path buffer stops without writing.
  const std::u16string long_folder = folder + std::u16string(250, u'd') + u"\\";
  // Cleared first so the test can show that the overlong folder leaves the output path unwritten.
  output[0] = u'\0';
  ResourceWriteContext long_context{long_folder.c_str(), output};
  EXPECT_FALSE(WriteUpdaterResourceProc(nullptr, kSetupArchiveResourceType,
                                        const_cast<char16_t*>(u"UPDATER.PACKED.7Z"),
                                        reinterpret_cast<winsys::LONG_PTR>(&long_context)));
  EXPECT_EQ(u'\0', output[0]);
}

TEST_F(SetupTest, UpdaterStartAndExitCodes) {
  const std::u16string stand_in = base::Utf8ToWide(KV_UPDATER_STAND_IN);
  const std::string journal = root_.path() + "/journal";
  // The started program appends one journal line per run; the test later counts these lines and
  // checks that each holds the arguments passed.
  winsys::test::ScopedEnvironmentVariable journal_variable("KV_UPDATER_JOURNAL", journal.c_str());
  winsys::test::ScopedEnvironmentVariable codes("KV_UPDATER_EXIT_CODES", "1000000,3221225477");
  // The whole 32-bit code comes back.
  EXPECT_EQ(kSetupRestartUpdater, RunSetup(stand_in.c_str(), u"--install=x").exit_code);
  // 3221225477 is above the largest signed 32-bit value, so the exit code has to pass through
  // unsigned to come back whole.
  EXPECT_EQ(3221225477u, RunSetup(stand_in.c_str(), u"--install=x").exit_code);
  std::ifstream lines(journal);
  std::string line;
  int runs = 0;
  while (std::getline(lines, line)) {
    ++runs;
    EXPECT_NE(std::string::npos, line.find("--install=x")) << line;
  }
  EXPECT_EQ(2, runs);

  base::FilePath temp;
  ASSERT_TRUE(base::GetTempDir(&temp));
  EXPECT_EQ(kSetupErrorUpdaterFileNotFound,
            RunSetup(temp.Append(u"updater.exe").value().c_str(), u"x").exit_code);
  // A missing file and a missing parent folder are reported with different error codes.
  EXPECT_EQ(kSetupErrorUpdaterPathNotFound,
            RunSetup(temp.Append(u"gone").Append(u"updater.exe").value().c_str(), u"x").exit_code);
  // The longest argument text the builder accepts still starts the updater.
  EXPECT_EQ(3221225477u,
            RunSetup(stand_in.c_str(), std::u16string(1039, u'a').c_str()).exit_code);
}

// The product's uninstall key below HKEY_CURRENT_USER, with `location`
// (none: without the value).
void MakeUninstallKey(const std::optional<std::u16string>& location) {
  base::win::RegKey key;
  // Created with write access only, enough to set or delete values in the later steps.
  ASSERT_EQ(winsys::ERROR_SUCCESS,
            key.Create(winsys::HKEY_CURRENT_USER, kProductUninstallKey, winsys::KEY_WRITE));
  if (location) {
    ASSERT_EQ(winsys::ERROR_SUCCESS, key.WriteValue(kInstallLocationValue, location->c_str()));
  }
}

TEST_F(SetupTest, InstalledLocation) {
  RecordingDialogs dialogs(winsys::IDOK);
  // Without the key under HKEY_CURRENT_USER no user install is reported, and a check with nothing
  // installed passes.
  EXPECT_FALSE(IsProductInstalledFor(false));
  EXPECT_TRUE(CheckInstalledLocation()) << "nothing installed";

  base::FilePath temp;
  ASSERT_TRUE(base::GetTempDir(&temp));
  MakeUninstallKey(temp.value());
  EXPECT_TRUE(IsProductInstalledFor(false));
  // A key under HKEY_CURRENT_USER counts only for the user scope, not for the system one.
  EXPECT_FALSE(IsProductInstalledFor(true));
  EXPECT_TRUE(CheckInstalledLocation());

  // A location that cannot be read says nothing about the folder: the key stays.
  base::win::RegKey(winsys::HKEY_CURRENT_USER, kProductUninstallKey, winsys::KEY_WRITE)
      .DeleteValue(kInstallLocationValue);
  EXPECT_TRUE(CheckInstalledLocation());
  EXPECT_TRUE(IsProductInstalledFor(false));
  EXPECT_TRUE(dialogs.shown.empty());

  // A location that is gone: the key goes and the user is told.
  MakeUninstallKey(temp.Append(u"gone").value());
  // A location that no longer exists fails the check, removes the uninstall key and shows exactly
  // one dialog.
  EXPECT_FALSE(CheckInstalledLocation());
  EXPECT_FALSE(IsProductInstalledFor(false));
  ASSERT_EQ(1u, dialogs.shown.size());
  EXPECT_EQ(u"Overwrite installer env error", dialogs.shown[0].content);
  EXPECT_EQ(u" information", dialogs.shown[0].title);
  EXPECT_EQ("question", dialogs.shown[0].icon);
}

TEST_F(SetupTest, LogFileIsMovedAsideAtTenMebibytes) {
  // The log's event-tracing provider is torn down at exit.
  base::AtExitRegistry exit_registry;
  // 10485760 is 10 × 1024 × 1024; the file one byte smaller must not be moved aside.
  for (const int64_t size : {int64_t{10485760}, int64_t{10485759}}) {
    SCOPED_TRACE(size);
    const std::optional<base::FilePath> log = GetLogFilePath();
    ASSERT_TRUE(log);
    const std::filesystem::path host_log = HostPath(*log);
    const std::filesystem::path host_old = host_log.string() + ".old";
    std::filesystem::create_directories(host_log.parent_path());
    std::filesystem::remove(host_old);
    { std::ofstream(host_log, std::ios::binary) << "old lines\n"; }
    // Growing the file keeps "old lines" at its start, so the later search shows that the new log
    // was started afresh in both cases.
    std::filesystem::resize_file(host_log, size);

    InitUpdaterLogging(UpdaterScope::kUser);
    LOG(ERROR) << "a new line";
    base::CloseLogFile();
    // Only at the threshold is the previous log kept as ".old", with its full size unchanged.
    EXPECT_EQ(size == 10485760, std::filesystem::exists(host_old));
    if (size == 10485760) {
      EXPECT_EQ(static_cast<uintmax_t>(size), std::filesystem::file_size(host_old));
    }
    std::ifstream in(host_log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(std::string::npos, text.find("old lines")) << "the log starts afresh";
    EXPECT_NE(std::string::npos, text.find("a new line"));
  }
  // Sends logging back to stderr, so later tests do not write into the log file set up here.
  base::LoggingSettings reset;
  reset.destinations = base::kLogToStderr;
  base::InitLogging(reset);
}

}  // namespace
}  // namespace updater
