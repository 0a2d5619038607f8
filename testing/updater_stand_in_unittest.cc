// The updater stand-in, run as a real process: what it records in its
// journal, the exit codes it is told to give, and the mini record it reads.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/json/json_reader.h"
#include "base/strings/utf_string_conversions.h"
#include "base/values/values.h"
#include "gtest/gtest.h"
#include "installer/util/unpack_archive.h"
#include "testing/run_command.h"
#include "testing/test_support.h"
#include "updater/win/installer/installer_mini_controller.h"
#include "winsys/base/command_line_text.h"
#include "winsys/files/file_mapping.h"
#include "winsys/files/files.h"
#include "winsys/process/process.h"
#include "winsys/security/token.h"
#include "winsys/sync/sync.h"

// environ is the process's own environment array. Start walks it to copy the test's variables into
// the child's block.
extern char** environ;

namespace {

using winsys::DWORD;
using winsys::HANDLE;

// kStandIn is the path of the program under test, from the KV_UPDATER_STAND_IN macro. It serves as
// argv[0], as the program to start and as the expected "program" value.
const std::string kStandIn = KV_UPDATER_STAND_IN;
// kBadSettingsExitCode must equal the value the program exits with when its settings cannot be
// read.
constexpr DWORD kBadSettingsExitCode = 0xE5E5E5E5;

// The fixture gives each test a system root of its own plus a "work" folder inside it. The journal
// lives in that folder, so no two tests or repeated runs share one.
class UpdaterStandInTest : public testing::Test {
 protected:
  void SetUp() override {
    // root_.path() is empty when ScopedTestSystemRoot could not make its folder. The ASSERT then
    // ends the test before mkdir runs.
    ASSERT_FALSE(root_.path().empty());
    folder_ = root_.path() + "/work";
    // mkdir fails if the folder already exists, which a fresh root rules out.
    ASSERT_EQ(0, mkdir(folder_.c_str(), 0755));
    journal_ = folder_ + "/journal.jsonl";
  }

  // Starts the stand-in with `arguments` in `folder_`, its environment
  // holding `variables` and no other KV_UPDATER_ setting.
  HANDLE Start(const std::vector<std::u16string>& arguments,
               const std::map<std::string, std::string>& variables) {
    // The block uses the CreateProcessW layout: NAME=value strings, each ended by NUL, with one
    // more NUL ending the whole block.
    std::string block;
    for (char** entry = environ; *entry; ++entry) {
      // The 11 is the length of "KV_UPDATER_". Inherited settings with that prefix are dropped, so
      // only `variables` can set them. WINSYS_ROOT and the rest pass through.
      if (strncmp(*entry, "KV_UPDATER_", 11) != 0)
        block.append(*entry).push_back('\0');
    }
    for (const auto& [name, value] : variables)
      block.append(name + "=" + value).push_back('\0');
    block.push_back('\0');

    // argv[0] is the program path. JoinArgvToCommandLine quotes the items so that
    // CommandLineToArgvW in the child splits them back the same way.
    std::vector<std::u16string> argv = {base::Utf8ToWide(kStandIn)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::u16string command_line = winsys::JoinArgvToCommandLine(argv);
    const std::u16string program = base::Utf8ToWide(kStandIn);
    const std::u16string folder = base::Utf8ToWide(folder_);
    winsys::STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    winsys::PROCESS_INFORMATION info;
    // folder_ becomes the child's current directory, which is why "current_dir" can be compared
    // with it.
    if (!winsys::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, 0,
                                winsys::CREATE_NO_WINDOW, block.data(), folder.c_str(), &startup,
                                &info)) {
      ADD_FAILURE() << "CreateProcessW failed: " << winsys::GetLastError();
      // Start has already recorded the failure here. Finish turns the null handle into 0xFFFFFFFF
      // without waiting.
      return nullptr;
    }
    // Only the process handle is kept. The caller owns it, and Finish closes it.
    winsys::CloseHandle(info.hThread);
    return info.hProcess;
  }

  // Waits for `process` and gives its exit code.
  static DWORD Finish(HANDLE process) {
    if (!process)
      return 0xFFFFFFFF;
    // The wait is unbounded, so a child that never exits hangs the test instead of failing it.
    EXPECT_EQ(winsys::WAIT_OBJECT_0, winsys::WaitForSingleObject(process, winsys::INFINITE));
    DWORD exit_code = 0xFFFFFFFF;
    EXPECT_TRUE(winsys::GetExitCodeProcess(process, &exit_code));
    // Finish closes the handle, so the caller must not use it afterwards.
    winsys::CloseHandle(process);
    return exit_code;
  }

  DWORD Run(const std::vector<std::u16string>& arguments,
            const std::map<std::string, std::string>& variables) {
    // Run is one blocking run: start, then wait for the exit code.
    return Finish(Start(arguments, variables));
  }

  // The journal's lines, each parsed; a line that is not a JSON object
  // fails the test.
  std::vector<base::ValueDictionary> Journal() const {
    std::vector<base::ValueDictionary> lines;
    // A missing journal opens as a failed stream, so Journal returns an empty vector.
    std::ifstream file(journal_);
    std::string line;
    while (std::getline(file, line)) {
      std::optional<base::Value> value = base::JsonReader::Read(line, 0);
      // A line that is not an object is reported and skipped while later lines are still read. The
      // count assertions in the tests then show the shortfall.
      if (!value || value->kind() != base::ValueKind::kDictionary) {
        ADD_FAILURE() << "not a JSON object: " << line;
        continue;
      }
      lines.push_back(std::move(*value).TakeDictionary());
    }
    return lines;
  }

  // root_ points WINSYS_ROOT at the test's own folder for the whole test. Start passes it on to
  // each child, because only KV_UPDATER_ variables are filtered out.
  winsys::test::ScopedTestSystemRoot root_;
  std::string folder_;
  std::string journal_;
};

// A missing list gives an empty vector. A non-string item becomes marker text, so the comparison
// fails visibly instead of silently.
std::vector<std::string> Strings(const base::ValueList* list) {
  std::vector<std::string> out;
  if (!list)
    return out;
  for (const base::Value& item : *list)
    out.push_back(item.kind() == base::ValueKind::kString ? item.AsString() : "<not a string>");
  return out;
}

TEST_F(UpdaterStandInTest, RecordsEachRunAndExitsWithItsCode) {
  // 1000000 does not fit in 8 bits, and 4294967295 is the largest 32-bit code. Both have to reach
  // the parent whole.
  const std::map<std::string, std::string> env = {
      {"KV_UPDATER_JOURNAL", journal_},
      {"KV_UPDATER_EXIT_CODES", "1000000,4294967295,3010"},
  };
  const std::vector<std::u16string> arguments = {u"--install=appguid={X}&needsadmin=false",
                                                 u"--enable-logging", u"two words", u"quo\"te",
                                                 u"\u00e9t\u00e9"};
  // Run N exits with item N; the last item repeats.
  const DWORD kExpected[] = {1000000, 4294967295, 3010, 3010};
  // Four runs against three items. Runs 1 to 3 take items 1 to 3; run 4 takes the last item, 3010,
  // again.
  for (DWORD expected : kExpected)
    EXPECT_EQ(expected, Run(arguments, env));

  const std::vector<base::ValueDictionary> lines = Journal();
  ASSERT_EQ(4u, lines.size());
  std::vector<std::string> argv = {kStandIn};
  for (const std::u16string& argument : arguments)
    argv.push_back(base::WideToUtf8(argument));
  std::u16string wide_command_line = u"\"" + base::Utf8ToWide(kStandIn) + u"\"";
  for (const std::u16string& argument : arguments)
    wide_command_line += u" " + argument;
  for (size_t i = 0; i < lines.size(); ++i) {
    const base::ValueDictionary& line = lines[i];
    // The runs are sequential, and each run counts the lines already written before adding its
    // own. Line i therefore has run number i + 1.
    EXPECT_EQ(static_cast<int>(i + 1), line.FindInteger("run")) << i;
    EXPECT_EQ(argv, Strings(line.FindList("argv"))) << i;
    const std::string* command_line = line.FindString("command_line");
    ASSERT_TRUE(command_line);
    // The text the stand-in got splits back into the same items.
    std::vector<std::string> resplit;
    // Splitting the recorded command line again has to give back exactly argv. That shows quoting
    // of the space, the quote mark and the non-ASCII argument round-trips.
    for (const std::u16string& item : winsys::CommandLineToArgvW(base::Utf8ToWide(*command_line)))
      resplit.push_back(base::WideToUtf8(item));
    EXPECT_EQ(argv, resplit) << *command_line;
    ASSERT_TRUE(line.FindString("current_dir"));
    EXPECT_EQ(folder_, *line.FindString("current_dir"));
    ASSERT_TRUE(line.FindString("program"));
    EXPECT_EQ(kStandIn, *line.FindString("program"));
    const base::Value* admin = line.Find("admin");
    ASSERT_TRUE(admin && admin->kind() == base::ValueKind::kBoolean);
    // The child runs as the same user as the test, so its answer has to match the test's own
    // IsUserAnAdmin.
    EXPECT_EQ(winsys::IsUserAnAdmin() != 0, admin->AsBoolean());
    // No --mini_id, no record.
    EXPECT_FALSE(line.Find("record"));
  }
}

TEST_F(UpdaterStandInTest, AdministratorIsTheTokensAnswer) {
  // WINSYS_NON_ADMIN makes a standard user's token even for root.
  EXPECT_EQ(0u, Run({}, {{"KV_UPDATER_JOURNAL", journal_}, {"WINSYS_NON_ADMIN", "1"}}));
  const std::vector<base::ValueDictionary> lines = Journal();
  ASSERT_EQ(1u, lines.size());
  const base::Value* admin = lines[0].Find("admin");
  ASSERT_TRUE(admin && admin->kind() == base::ValueKind::kBoolean);
  EXPECT_FALSE(admin->AsBoolean());
}

TEST_F(UpdaterStandInTest, SettingsThatCannotBeReadStandOut) {
  struct Case {
    std::map<std::string, std::string> env;
    DWORD exit_code;
  };
  // Each bad list is rejected as a whole. "0,,1", "" and "1," hold an empty item, and "-1", " 1"
  // and "0x10" hold a non-digit. "4294967296" passes the ten-digit length check but is one above
  // UINT32_MAX.
  const Case kCases[] = {
      {{}, 0},  // Nothing set: no journal, exit code 0.
      {{{"KV_UPDATER_EXIT_CODES", "7"}}, 7},
      {{{"KV_UPDATER_EXIT_CODES", "0,,1"}}, kBadSettingsExitCode},
      {{{"KV_UPDATER_EXIT_CODES", ""}}, kBadSettingsExitCode},
      {{{"KV_UPDATER_EXIT_CODES", "1,"}}, kBadSettingsExitCode},
      {{{"KV_UPDATER_EXIT_CODES", "-1"}}, kBadSettingsExitCode},
      {{{"KV_UPDATER_EXIT_CODES", " 1"}}, kBadSettingsExitCode},
      {{{"KV_UPDATER_EXIT_CODES", "4294967296"}}, kBadSettingsExitCode},
      {{{"KV_UPDATER_EXIT_CODES", "0x10"}}, kBadSettingsExitCode},
      {{{"KV_UPDATER_SLEEP_MS", "soon"}}, kBadSettingsExitCode},
      {{{"KV_UPDATER_JOURNAL", "/nonexistent-folder/journal"}}, kBadSettingsExitCode},
  };
  for (const Case& c : kCases) {
    std::string label;
    for (const auto& [name, value] : c.env)
      label += name + "=" + value + " ";
    // The label lists the case's variables, so a failure names the case.
    EXPECT_EQ(c.exit_code, Run({}, c.env)) << label;
  }
  // No case names journal_, so a file there would mean a journal was written without
  // KV_UPDATER_JOURNAL being set.
  EXPECT_NE(0, access(journal_.c_str(), F_OK)) << "a journal without KV_UPDATER_JOURNAL";
}

TEST_F(UpdaterStandInTest, SleepsBeforeExitingAfterTheJournalIsWritten) {
  const auto start = std::chrono::steady_clock::now();
  // The program writes its line, releases the lock, and only then sleeps 400 ms.
  HANDLE process = Start({}, {{"KV_UPDATER_JOURNAL", journal_}, {"KV_UPDATER_SLEEP_MS", "400"}});
  ASSERT_TRUE(process);
  // The line is there while the stand-in still sleeps.
  while (Journal().empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    usleep(10'000);
  // The line is already in the journal while the child has not yet exited.
  EXPECT_EQ(1u, Journal().size());
  EXPECT_EQ(winsys::WAIT_TIMEOUT, winsys::WaitForSingleObject(process, 0));
  EXPECT_EQ(0u, Finish(process));
  // The elapsed time, measured from before Start, has to cover at least the 400 ms sleep.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(UpdaterStandInTest, RunsWaitForTheJournalLockAndNeverShareARunNumber) {
  constexpr int kRuns = 12;
  const std::map<std::string, std::string> env = {{"KV_UPDATER_JOURNAL", journal_},
                                                  {"KV_UPDATER_EXIT_CODES", "5"}};
  // Hold the journal's lock, so that every run waits for it and all of them
  // count and append at once when it is released.
  const int fd = open(journal_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // The test takes the lock on its own open file. Each child's exclusive flock on its own open
  // file then blocks until this descriptor is closed.
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  std::vector<HANDLE> processes;
  for (int i = 0; i < kRuns; ++i)
    processes.push_back(Start({u"--run"}, env));
  // After 300 ms the first child is still waiting for the lock, so it has not finished.
  EXPECT_EQ(winsys::WAIT_TIMEOUT, winsys::WaitForSingleObject(processes[0], 300));
  // Nothing was appended while the lock was held.
  EXPECT_TRUE(Journal().empty());
  // Closing the only descriptor of this open file releases the lock. O_CLOEXEC keeps the
  // descriptor out of the started children, so none of them holds the lock open.
  close(fd);
  for (HANDLE process : processes)
    EXPECT_EQ(5u, Finish(process));
  const std::vector<base::ValueDictionary> lines = Journal();
  ASSERT_EQ(static_cast<size_t>(kRuns), lines.size());
  // Slots 1 to kRuns are used and slot 0 is not. Twelve lines with no repeated number in 1..12
  // mean that every run number occurs exactly once.
  std::vector<bool> seen(kRuns + 1, false);
  for (const base::ValueDictionary& line : lines) {
    const std::optional<int> run = line.FindInteger("run");
    ASSERT_TRUE(run && *run >= 1 && *run <= kRuns);
    EXPECT_FALSE(seen[*run]) << "run " << *run << " twice";
    seen[*run] = true;
  }
}

TEST_F(UpdaterStandInTest, DecodesTheMiniRecordNamedByItsSwitch) {
  const std::string mini_id = "0f0e0d0c-aaaa-4bbb-8ccc-0123456789ab";
  const std::u16string name =
      std::u16string(updater::kMiniAppConfigNamePrefix) + base::Utf8ToWide(mini_id);
  // The mapping is anonymous (INVALID_HANDLE_VALUE) and exactly kMiniAppConfigSize bytes long. It
  // carries the prefix-plus-id name under which the program opens it.
  HANDLE mapping =
      winsys::CreateFileMappingW(winsys::INVALID_HANDLE_VALUE, nullptr, winsys::PAGE_READWRITE, 0,
                                 updater::kMiniAppConfigSize, name.c_str());
  ASSERT_TRUE(mapping) << winsys::GetLastError();
  // A size of 0 maps the whole mapping.
  void* view = winsys::MapViewOfFile(mapping, winsys::FILE_MAP_ALL_ACCESS, 0, 0, 0);
  ASSERT_TRUE(view);
  updater::MiniAppConfig record{};
  record.report_scope_type = 0x80000031;  // Kept whole, not as a signed number.
  strcpy(record.muuid, "02-42-AC-11-00-02");
  strcpy(record.mode_id, "system_install");
  // A field with no NUL inside is read to its end and no further.
  memset(record.fetch_version, '9', sizeof(record.fetch_version));
  strcpy(record.fetch_config, "{\"bid\":\"999\",\"lang\":\"zh-cn\"}");
  strcpy(record.fetch_upd_trigger, "mini_install");
  memcpy(view, &record, sizeof(record));

  const std::map<std::string, std::string> env = {{"KV_UPDATER_JOURNAL", journal_}};
  // The first run names the published id, with another switch before it, so the switch is found
  // anywhere in argv.
  EXPECT_EQ(0u, Run({u"--tag=x", u"--mini_id=" + base::Utf8ToWide(mini_id)}, env));
  // No mapping has this name, so opening it fails with ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(0u, Run({u"--mini_id=not-published"}, env));
  // 300 characters exceeds the 256-character limit, so the id is refused with
  // ERROR_INVALID_PARAMETER before any lookup.
  EXPECT_EQ(0u, Run({u"--mini_id=" + std::u16string(300, u'a')}, env));
  // The mapping stays open until all three runs are done, because a named mapping goes away with
  // its last handle.
  winsys::UnmapViewOfFile(view);
  winsys::CloseHandle(mapping);

  const std::vector<base::ValueDictionary> lines = Journal();
  ASSERT_EQ(3u, lines.size());
  ASSERT_TRUE(lines[0].FindString("mini_id"));
  EXPECT_EQ(mini_id, *lines[0].FindString("mini_id"));
  const base::ValueDictionary* decoded = lines[0].FindDictionary("record");
  ASSERT_TRUE(decoded);
  // The value is compared as a double and stays above INT32_MAX.
  EXPECT_EQ(0x80000031, decoded->FindDouble("report_scope_type"));
  // Sixteen nines means the test takes fetch_version to be 16 bytes. Filled with no NUL, it is
  // read to its full size and no further.
  const std::map<std::string, std::string> kTexts = {
      {"muuid", "02-42-AC-11-00-02"},
      {"mode_id", "system_install"},
      {"fetch_version", std::string(16, '9')},
      {"fetch_config", "{\"bid\":\"999\",\"lang\":\"zh-cn\"}"},
      {"fetch_upd_trigger", "mini_install"},
  };
  for (const auto& [key, text] : kTexts) {
    const std::string* found = decoded->FindString(key);
    ASSERT_TRUE(found) << key;
    EXPECT_EQ(text, *found) << key;
  }
  // A record that was read has no "record_error".
  EXPECT_FALSE(lines[0].Find("record_error"));

  // A record that cannot be opened is null, with the reason.
  const DWORD kErrors[] = {winsys::ERROR_FILE_NOT_FOUND, winsys::ERROR_INVALID_PARAMETER};
  for (size_t i = 1; i < 3; ++i) {
    const base::Value* null_record = lines[i].Find("record");
    ASSERT_TRUE(null_record) << i;
    EXPECT_TRUE(null_record->kind() == base::ValueKind::kNone) << i;
    EXPECT_EQ(kErrors[i - 1], lines[i].FindDouble("record_error")) << i;
  }
}

}  // namespace

namespace {

// "<path>: <method>, <attributes>" for every file of `archive`, from
// `7zz l -slt` (folders are left out).
std::vector<std::string> ArchiveFiles(const std::string& archive) {
  std::vector<std::string> entries;
  const winsys::test::CommandResult listing =
      winsys::test::RunCommand({"7zz", "l", "-slt", archive});
  EXPECT_EQ(0, listing.exit_code) << listing.out << listing.err;
  const std::string& output = listing.out;
  // Entries follow the "----------" line, each ended by a blank line; the
  // archive's own lines come before it.
  std::istringstream lines(output.substr(std::min(output.find("----------"), output.size())));
  std::string line, path, method, attributes;
  while (std::getline(lines, line)) {
    if (line.starts_with("Path = ")) {
      // Each substr length equals the length of its prefix: "Path = " is 7 characters, "Method = "
      // 9 and "Attributes = " 13.
      path = line.substr(7);
    } else if (line.starts_with("Method = ")) {
      method = line.substr(9);
    } else if (line.starts_with("Attributes = ")) {
      attributes = line.substr(13);
    } else if (line.empty() && !path.empty()) {
      // Attributes starting with "D" mark a folder, and folders are left out.
      if (!attributes.starts_with("D"))
        entries.push_back(path + ": " + method + ", " + attributes);
      path.clear();
      method.clear();
      attributes.clear();
    }
  }
  return entries;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The file is read in binary mode, so its bytes compare exactly. A missing file gives an empty
  // string.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The fixture inherits folder_, journal_, Finish and Journal, and unpacks into folder_ inside the
// test's own root.
class PackedUpdaterTest : public UpdaterStandInTest {
 protected:
  // Unpacks both layers of the packed archive into one folder, as the setup
  // program does; the path of bin/updater.exe.
  std::string Unpack() {
    const std::string unpacked = folder_ + "/unpacked";
    const base::FilePath out(base::Utf8ToWide(unpacked));
    EXPECT_EQ(installer::UNPACK_NO_ERROR,
              installer::UnpackArchive(base::FilePath(base::Utf8ToWide(kArchive)), out, nullptr));
    // The outer layer yields updater.7z. Unpacking that into the same folder puts bin/updater.exe
    // beside it.
    EXPECT_EQ(installer::UNPACK_NO_ERROR,
              installer::UnpackArchive(base::FilePath(base::Utf8ToWide(unpacked + "/updater.7z")),
                                       out, nullptr));
    return unpacked + "/bin/updater.exe";
  }

  // kArchive is the path of the packed archive, from the KV_STAND_IN_PACKED_ARCHIVE macro.
  const std::string kArchive = KV_STAND_IN_PACKED_ARCHIVE;
};

TEST_F(PackedUpdaterTest, HoldsTheStandInAsAnExecutableInTwoLayers) {
  // Both layers are files of their own; read the inner one as it comes out.
  EXPECT_EQ(std::vector<std::string>{"updater.7z: BCJ2 LZMA:25 LZMA:19 LZMA:19, A -rw-r--r--"},
            ArchiveFiles(kArchive));
  const std::string updater = Unpack();
  // The inner layer stores bin/updater.exe uncompressed ("Copy"), with the execute bits set in its
  // stored attributes.
  EXPECT_EQ(std::vector<std::string>{"bin/updater.exe: Copy, A -rwxr-xr-x"},
            ArchiveFiles(folder_ + "/unpacked/updater.7z"));
  // Comparing with == inside EXPECT_TRUE keeps two whole binaries out of the failure message.
  EXPECT_TRUE(ReadWhole(updater) == ReadWhole(kStandIn)) << "bin/updater.exe is not the stand-in";
}

// Waits for UnpackArchive to keep the mode bits an entry stores: today every
// file comes out 0644, so bin/updater.exe cannot be started.
TEST_F(PackedUpdaterTest, UnpackedUpdaterIsExecutableAndRuns) {
  const std::string updater = Unpack();
  struct stat info {};
  ASSERT_EQ(0, stat(updater.c_str(), &info));
  // std::oct prints the full mode in octal when the check fails.
  EXPECT_EQ(0755u, info.st_mode & 07777) << std::oct << info.st_mode;

  // This block holds only the three variables the run needs, each ended by NUL, plus the final
  // NUL.
  std::string block = "KV_UPDATER_JOURNAL=" + journal_ + '\0' + "WINSYS_ROOT=" + root_.path() +
                      '\0' + "KV_UPDATER_EXIT_CODES=1000000" + '\0' + '\0';
  const std::u16string program = base::Utf8ToWide(updater);
  // The id "x" has no mapping, so the journal line records a null record, and the run still exits
  // with the chosen code.
  std::u16string command_line = u"\"" + program + u"\" --mini_id=x";
  winsys::STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  winsys::PROCESS_INFORMATION process;
  // A null current directory lets the child inherit the test's own.
  ASSERT_TRUE(winsys::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, 0, 0,
                                     block.data(), nullptr, &startup, &process))
      << winsys::GetLastError();
  winsys::CloseHandle(process.hThread);
  // 1000000 checks that the unpacked program passes a full 32-bit exit code.
  EXPECT_EQ(1000000u, Finish(process.hProcess));
  const std::vector<base::ValueDictionary> lines = Journal();
  ASSERT_EQ(1u, lines.size());
  ASSERT_TRUE(lines[0].FindString("program"));
  // The recorded program path is the unpacked file, which shows the run came from there and not
  // from kStandIn.
  EXPECT_EQ(updater, *lines[0].FindString("program"));
}

}  // namespace
