// Whole runs of the built setup program: each test starts the real program
// as a separate process in a system root of its own, with a loopback
// statistics server, scripted dialog answers and the updater stand-in in its
// packed archive, and checks what the run leaves: the exit code, the dialogs
// shown, the updater's recorded command line and record, the requests sent
// and the disk.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/files/file_util_temp.h"
#include "base/json/json_reader.h"
#include "base/strings/utf_string_conversions.h"
#include "base/values/values.h"
#include "base/win/registry.h"
#include "gtest/gtest.h"
#include "testing/loopback_http_server.h"
#include "testing/run_command.h"
#include "testing/test_support.h"
#include "updater/util/lock.h"
#include "updater/util/tag.h"
#include "updater/util/util.h"
#include "updater/win/installer/installer_mini_controller.h"
#include "updater/win/installer/setup.h"
#include "winsys/files/files.h"
#include "winsys/paths/paths.h"
#include "winsys/process/process.h"
#include "winsys/shell/dialogs.h"
#include "winsys/sync/sync.h"

extern char** environ;

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr char kProductTag[] =
    "appguid={FB7670C2-7F99-426D-B687-21BB585A5C73}&appname=Vorel&needsadmin=false";
constexpr char kDefaultVmodule[] =
    "--vmodule=*/components/winhttp/*=1,*/components/update_client/*=2,*/trovik/updater/*=2,"
    "*/trovik/updater/vorel/*=2";

// A file this build made (a setup program, its packed archive): this build's
// own, or the same file of the build named by KV_SCENARIO_BUILD_DIR (the
// release build, where faults that only optimisation brings out show).
std::string BuiltFile(const std::string& built) {
  const char* other = std::getenv("KV_SCENARIO_BUILD_DIR");
  if (!other || !*other)
    return built;
  const fs::path relative = fs::path(built).lexically_relative(KV_BUILD_ROOT);
  EXPECT_FALSE(relative.empty() || relative.begin()->string() == "..") << built;
  return (fs::path(other) / relative).string();
}

// One finished (or abandoned) run of a program.
struct RunResult {
  bool exited = false;
  uint32_t exit_code = 0;
  std::chrono::milliseconds elapsed{0};
};

class SetupScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    ASSERT_TRUE(server_.Start());
    journal_ = root_.path() + "/journal.jsonl";
    script_ = root_.path() + "/answers.txt";
    transcript_ = root_.path() + "/transcript.txt";
    output_ = root_.path() + "/output.txt";
    SetAnswers({});
    base::win::RegKey key(winsys::HKEY_LOCAL_MACHINE, kMiniStatSettingsKey,
                          winsys::KEY_ALL_ACCESS | winsys::KEY_WOW64_64KEY);
    ASSERT_TRUE(key.Valid());
    ASSERT_EQ(0, key.WriteValue(kMiniStatEndpointValue,
                                base::Utf8ToWide(server_.BaseUrl() + "/collect").c_str()));
    base::FilePath temp;
    ASSERT_TRUE(base::GetTempDir(&temp));
    temp_ = winsys::ToLinuxPath(temp.value()).value_or("");
    ASSERT_FALSE(temp_.empty());
  }

  void TearDown() override {
    std::ifstream output(output_);
    std::stringstream text;
    text << output.rdbuf();
    const std::string all = text.str();
    // A sanitizer report of any program of the run, a relaunched one
    // included, fails the test.
    EXPECT_EQ(std::string::npos, all.find("Sanitizer"));
    EXPECT_EQ(std::string::npos, all.find("runtime error:"));
    if (HasFailure()) {
      std::string requests;
      for (const auto& request : server_.requests())
        requests += request.query + "\n";
      ADD_FAILURE() << "the programs' output (last 4000 bytes):\n"
                    << all.substr(all.size() > 4000 ? all.size() - 4000 : 0)
                    << "\nthe statistics requests:\n"
                    << requests;
    }
  }

  // Scripted answers to the next run's dialogs, in order.
  void SetAnswers(const std::vector<std::string>& answers) {
    // The count of answers taken so far starts again.
    fs::remove(script_ + ".next");
    std::ofstream script(script_, std::ios::trunc);
    for (const std::string& answer : answers)
      script << answer << "\n";
  }

  // An environment variable of the programs started from now on (none: not
  // set for them).
  void SetEnv(const std::string& name, std::optional<std::string> value) { env_[name] = value; }
  void AsStandardUser() { SetEnv("WINSYS_NON_ADMIN", "1"); }
  void AsAdministrator() { SetEnv("WINSYS_NON_ADMIN", std::nullopt); }

  // Starts `program` with the argument text `args`; its process handle, or
  // null (after a test failure) when it does not start.
  winsys::HANDLE Start(const std::string& program, const std::string& args) {
    std::u16string command = base::CommandLine::QuoteArgument(base::Utf8ToWide(program));
    if (!args.empty())
      command += u" " + base::Utf8ToWide(args);

    std::map<std::string, std::optional<std::string>> variables;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const size_t equals = text.find('=');
      if (equals != std::string::npos && equals > 0)
        variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables["KV_UPDATER_JOURNAL"] = journal_;
    variables["WINSYS_DIALOG_SCRIPT"] = script_;
    variables["WINSYS_DIALOG_TRANSCRIPT"] = transcript_;
    for (const auto& [name, value] : env_)
      variables[name] = value;
    std::string block;
    for (const auto& [name, value] : variables) {
      if (value)
        block += name + "=" + *value + '\0';
    }
    block += '\0';

    winsys::HANDLE output =
        winsys::CreateFileW(base::Utf8ToWide(output_), winsys::FILE_APPEND_DATA,
                            winsys::FILE_SHARE_READ | winsys::FILE_SHARE_WRITE, nullptr,
                            winsys::OPEN_ALWAYS, winsys::FILE_ATTRIBUTE_NORMAL, nullptr);
    winsys::STARTUPINFOW startup;
    startup.cb = sizeof(startup);
    if (output != winsys::INVALID_HANDLE_VALUE) {
      startup.dwFlags = winsys::STARTF_USESTDHANDLES;
      startup.hStdOutput = output;
      startup.hStdError = output;
    }
    winsys::PROCESS_INFORMATION info;
    // Named apart from the command line too: a name the splitter cannot read
    // back (one with a double quote) still starts.
    const std::u16string application = base::Utf8ToWide(program);
    const bool started =
        winsys::CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, false, 0,
                               block.data(), nullptr, &startup, &info);
    if (output != winsys::INVALID_HANDLE_VALUE)
      winsys::CloseHandle(output);
    if (!started) {
      ADD_FAILURE() << "cannot start " << program << ": error " << winsys::GetLastError();
      return nullptr;
    }
    winsys::CloseHandle(info.hThread);
    return info.hProcess;
  }

  // Runs `program` with the argument text `args` and waits at most
  // `timeout`; a program still running then is ended.
  RunResult Run(const std::string& program,
                const std::string& args,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    RunResult result;
    const auto start = std::chrono::steady_clock::now();
    winsys::HANDLE process = Start(program, args);
    if (!process)
      return result;
    if (winsys::WaitForSingleObject(process, static_cast<winsys::DWORD>(timeout.count())) ==
        winsys::WAIT_OBJECT_0) {
      winsys::DWORD code = 0;
      result.exited = winsys::GetExitCodeProcess(process, &code);
      result.exit_code = code;
    } else {
      ADD_FAILURE() << program << " " << args << " still runs after " << timeout.count() << " ms";
      winsys::TerminateProcess(process, 1);
      winsys::WaitForSingleObject(process, 10000);
    }
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    winsys::CloseHandle(process);
    return result;
  }

  // The updater stand-in's runs, one dictionary each, in order. A line still
  // being written (no line end yet) is not counted.
  std::vector<base::ValueDictionary> JournalRuns() const {
    std::ifstream journal(journal_);
    std::stringstream stream;
    stream << journal.rdbuf();
    std::string text = stream.str();
    text.erase(text.find_last_of('\n') == std::string::npos ? 0 : text.find_last_of('\n') + 1);
    std::vector<base::ValueDictionary> runs;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::optional<base::Value> value = base::JsonReader::Read(line, 0);
      if (!value || value->kind() != base::ValueKind::kDictionary) {
        ADD_FAILURE() << "not a JSON object: " << line;
        continue;
      }
      runs.push_back(value->AsDictionary().Clone());
    }
    return runs;
  }

  // Waits until the journal holds `count` runs; false after `timeout`.
  bool WaitForJournalRuns(size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (JournalRuns().size() < count) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  static std::vector<std::string> Argv(const base::ValueDictionary& run) {
    std::vector<std::string> argv;
    if (const base::ValueList* list = run.FindList("argv")) {
      for (const base::Value& item : *list)
        argv.push_back(item.AsString());
    }
    return argv;
  }

  static bool HasArg(const std::vector<std::string>& argv, const std::string& arg) {
    return std::find(argv.begin(), argv.end(), arg) != argv.end();
  }

  // The value of the first "--<name>=" item, or none.
  static std::optional<std::string> SwitchValue(const std::vector<std::string>& argv,
                                                const std::string& name) {
    const std::string prefix = "--" + name + "=";
    for (const std::string& arg : argv) {
      if (arg.starts_with(prefix))
        return arg.substr(prefix.size());
    }
    return std::nullopt;
  }

  std::vector<winsys::DialogRecord> Dialogs() const {
    std::ifstream transcript(transcript_);
    std::stringstream text;
    text << transcript.rdbuf();
    return winsys::ParseDialogTranscript(text.str());
  }

  // The statistics requests, waiting up to 5 s for `expected` of them.
  std::vector<testing::LoopbackHttpServer::Request> StatRequests(size_t expected) const {
    server_.WaitForRequests(expected, std::chrono::seconds(5));
    return server_.requests();
  }

  static std::string QueryValue(const testing::LoopbackHttpServer::Request& request,
                                const std::string& key) {
    for (const auto& [name, value] : request.QueryPairs()) {
      if (name == key)
        return value;
    }
    return "(absent)";
  }

  static std::vector<std::string> Events(
      const std::vector<testing::LoopbackHttpServer::Request>& requests) {
    std::vector<std::string> events;
    for (const auto& request : requests)
      events.push_back(QueryValue(request, "arg1"));
    return events;
  }

  // The three events of a first instance that settled the scope without an
  // overwrite question, checked with their main values; the requests.
  std::vector<testing::LoopbackHttpServer::Request> ExpectNormalInstallEvents(
      const std::string& default_type,
      const std::string& action_type,
      const std::string& exit_code) const {
    const auto requests = StatRequests(3);
    EXPECT_EQ((std::vector<std::string>{"process_start", "normal_install", "process_exit"}),
              Events(requests));
    if (requests.size() != 3)
      return requests;
    EXPECT_EQ(default_type, QueryValue(requests[1], "default_type"));
    EXPECT_EQ(action_type, QueryValue(requests[1], "action_type"));
    EXPECT_EQ(exit_code, QueryValue(requests[2], "exit_code"));
    EXPECT_EQ(action_type, QueryValue(requests[2], "action_type"));
    return requests;
  }

  // Paths below the root whose file name satisfies `match`.
  std::vector<std::string> FindInRoot(bool (*match)(const std::string& name)) const {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator
             it(root_.path(), fs::directory_options::skip_permission_denied, error),
         end;
         it != end; it.increment(error)) {
      if (error)
        break;
      if (match(it->path().filename().string()))
        found.push_back(it->path().string());
    }
    return found;
  }

  // The plain mode's temporary folders: "VorelMini<pid>_<random>".
  std::vector<std::string> SetupTempDirs() const {
    return FindInRoot([](const std::string& name) {
      return name.size() > 9 && name.starts_with("VorelMini") && name[9] >= '0' && name[9] <= '9';
    });
  }

  // Waits until a child not started by the test has removed its temporary
  // folders, which it does as its run ends.
  bool WaitForNoSetupTempDirs() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!SetupTempDirs().empty()) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  // Makes "<temp>/<name>" with a file in it; gives the file's path.
  std::string MakeTempFolderWithFile(const std::string& name) const {
    const fs::path folder = fs::path(temp_) / name;
    fs::create_directories(folder);
    const fs::path file = folder / "kept.txt";
    std::ofstream(file) << "made by the test\n";
    return file.string();
  }

  // A copy of the setup program named `name` in the root, carrying `tag`.
  std::string TaggedCopy(const std::string& name, const std::string& tag) const {
    const std::string program = root_.path() + "/" + name;
    fs::copy_file(BuiltFile(KV_KAVENSET), program);
    const std::optional<std::vector<uint8_t>> block = tagging::MakeTagBlock(tag);
    EXPECT_TRUE(block);
    if (block) {
      std::ofstream out(program, std::ios::binary | std::ios::app);
      out.write(reinterpret_cast<const char*>(block->data()),
                static_cast<std::streamsize>(block->size()));
    }
    return program;
  }

  std::string LogText() const {
    const std::optional<base::FilePath> log = GetLogFilePath();
    if (!log)
      return "";
    std::ifstream file(winsys::ToLinuxPath(log->value()).value_or(""));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  winsys::test::ScopedTestSystemRoot root_;
  testing::LoopbackHttpServer server_;
  std::string journal_;
  std::string script_;
  std::string transcript_;
  std::string output_;
  std::string temp_;
  std::map<std::string, std::optional<std::string>> env_;
};

std::string InstallArg() {
  return std::string("--install=") + kProductTag;
}

TEST_F(SetupScenarioTest, PlainInstallRunsTheUpdaterWithItsSwitches) {
  AsStandardUser();
  const RunResult run = Run(BuiltFile(KV_KAVENSET), InstallArg());
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(0u, run.exit_code);

  const std::vector<base::ValueDictionary> runs = JournalRuns();
  ASSERT_EQ(1u, runs.size());
  const std::vector<std::string> argv = Argv(runs[0]);
  ASSERT_EQ(4u, argv.size());
  EXPECT_TRUE(argv[0].ends_with("\\bin\\updater.exe") || argv[0].ends_with("/bin/updater.exe"))
      << argv[0];
  EXPECT_EQ(InstallArg(), argv[1]);
  EXPECT_EQ("--enable-logging", argv[2]);
  EXPECT_EQ(kDefaultVmodule, argv[3]);
  EXPECT_FALSE(runs[0].Find("admin")->AsBoolean());

  // The extracted program and both temporary folders are gone.
  const std::string* program = runs[0].FindString("program");
  ASSERT_TRUE(program);
  EXPECT_FALSE(fs::exists(winsys::ToLinuxPath(base::Utf8ToWide(*program)).value_or("")))
      << *program;
  EXPECT_EQ(std::vector<std::string>(), SetupTempDirs());
  EXPECT_TRUE(Dialogs().empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SetupScenarioTest, UpdaterAskingForRestartsIsStartedAgain) {
  AsStandardUser();
  SetEnv("KV_UPDATER_EXIT_CODES", "1000000,1000000,1000000,0");
  const RunResult run = Run(BuiltFile(KV_KAVENSET), InstallArg() + " --vmodule=*/installer/*=1");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(0u, run.exit_code);

  const std::vector<base::ValueDictionary> runs = JournalRuns();
  ASSERT_EQ(4u, runs.size());
  for (const base::ValueDictionary& each : runs) {
    // Every start gets the same text; the given --vmodule is kept alone.
    EXPECT_EQ(Argv(runs[0]), Argv(each));
    EXPECT_TRUE(HasArg(Argv(each), "--vmodule=*/installer/*=1"));
    EXPECT_FALSE(HasArg(Argv(each), kDefaultVmodule));
  }
  const std::string log = LogText();
  EXPECT_NE(std::string::npos, log.find("run setup result. exit_code: 0")) << log;
  EXPECT_NE(std::string::npos, log.find("retry_max_count: 3")) << log;
  EXPECT_EQ(std::vector<std::string>(), SetupTempDirs());
}

TEST_F(SetupScenarioTest, HeldInstallLockStopsTheRun) {
  AsStandardUser();
  SetAnswers({"ok"});
  // Held by the same user unelevated, as the run is.
  std::unique_ptr<NamedLock> lock;
  {
    winsys::test::ScopedEnvironmentVariable non_admin("WINSYS_NON_ADMIN", "1");
    lock = CreateNamedLock(kSetupLockName, UpdaterScope::kUser, base::TimeDelta::Seconds(1));
  }
  ASSERT_TRUE(lock);

  const RunResult run = Run(BuiltFile(KV_KAVENSET), InstallArg());
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(kSetupErrorInstallerRunning, run.exit_code);
  // The run waited its second for the lock, and no more.
  EXPECT_GE(run.elapsed.count(), 950);
  EXPECT_LT(run.elapsed.count(), 5000);
  EXPECT_TRUE(JournalRuns().empty());
  const std::vector<winsys::DialogRecord> dialogs = Dialogs();
  ASSERT_EQ(1u, dialogs.size());
  EXPECT_EQ(u"Installer is running, retry after exit.", dialogs[0].content);
  EXPECT_EQ("message-box", dialogs[0].kind);

  // Once the lock is free the next run goes through.
  lock.reset();
  const RunResult second = Run(BuiltFile(KV_KAVENSET), InstallArg());
  ASSERT_TRUE(second.exited);
  EXPECT_EQ(0u, second.exit_code);
  EXPECT_EQ(1u, JournalRuns().size());
}

TEST_F(SetupScenarioTest, FreeSpaceBound) {
  AsStandardUser();
  struct Case {
    const char* free_bytes;
    uint32_t exit_code;
    size_t updater_runs;
    const char16_t* message;
  };
  const Case kCases[] = {
      {"524287999", kSetupErrorNotEnoughDiskSpace, 0,
       u"Not enough disk space, retry after clean up"},
      {"524288000", 0, 1, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.free_bytes);
    fs::remove(journal_);
    fs::remove(transcript_);
    SetAnswers({"ok"});
    SetEnv("WINSYS_FREE_BYTES_C", c.free_bytes);
    const RunResult run = Run(BuiltFile(KV_KAVENSET), InstallArg());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(c.exit_code, run.exit_code);
    EXPECT_EQ(c.updater_runs, JournalRuns().size());
    const std::vector<winsys::DialogRecord> dialogs = Dialogs();
    if (c.message) {
      ASSERT_EQ(1u, dialogs.size());
      EXPECT_EQ(c.message, dialogs[0].content);
    } else {
      EXPECT_TRUE(dialogs.empty());
    }
  }
}

TEST_F(SetupScenarioTest, BrokenArchives) {
  AsStandardUser();
  struct Case {
    const char* name;
    std::string program;
    uint32_t exit_code;
    const char16_t* message;
  };
  const Case kCases[] = {
      {"no updater", BuiltFile(KV_KAVENSET_NO_UPDATER), kSetupErrorUpdaterMissing,
       u"key file missing"},
      {"corrupt", BuiltFile(KV_KAVENSET_CORRUPT), kSetupErrorUnpacking, nullptr},
      {"dot dot entry", BuiltFile(KV_KAVENSET_DOT_DOT), kSetupErrorUnpacking, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(transcript_);
    SetAnswers({"ok"});
    const RunResult run = Run(c.program, InstallArg());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(c.exit_code, run.exit_code);
    EXPECT_TRUE(JournalRuns().empty());
    const std::vector<winsys::DialogRecord> dialogs = Dialogs();
    if (c.message) {
      ASSERT_EQ(1u, dialogs.size());
      EXPECT_EQ(c.message, dialogs[0].content);
    } else {
      EXPECT_TRUE(dialogs.empty());
    }
    EXPECT_EQ(std::vector<std::string>(), SetupTempDirs());
    EXPECT_EQ(std::vector<std::string>(),
              FindInRoot([](const std::string& name) { return name == "escape.txt"; }));
  }
}

// "--install=<tag> --vmodule=*/installer/*=1 --enable-logging", the tag
// padded to make the text `length` characters long.
std::string ArgumentTextOfLength(size_t length) {
  const std::string head = std::string("--install=") + kProductTag + "&appname=V";
  const std::string tail = " --vmodule=*/installer/*=1";
  const size_t fixed = head.size() + tail.size() + std::string(" --enable-logging").size();
  EXPECT_GT(length, fixed);
  return head + std::string(length - fixed, 'v') + tail;
}

TEST_F(SetupScenarioTest, TooLongAnArgumentTextStopsBeforeAnythingRuns) {
  AsStandardUser();
  const RunResult run = Run(BuiltFile(KV_KAVENSET), ArgumentTextOfLength(1040));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(kSetupErrorCommandLineTooLong, run.exit_code);
  EXPECT_TRUE(JournalRuns().empty());
  // Refused before the log was opened and anything was unpacked.
  EXPECT_EQ("", LogText());
  EXPECT_EQ(std::vector<std::string>(), SetupTempDirs());
}

// Disabled while the updater start refuses what the builder accepts: its
// 1040-unit command buffer holds the quoted updater path and a blank as well
// as the argument text, so the longest text that runs is shorter by the
// length of that path (which grows with the user's temporary folder).
TEST_F(SetupScenarioTest, LongestArgumentTextRuns) {
  AsStandardUser();
  const std::string args = ArgumentTextOfLength(1039);
  const RunResult run = Run(BuiltFile(KV_KAVENSET), args);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(0u, run.exit_code) << LogText();
  const std::vector<base::ValueDictionary> runs = JournalRuns();
  ASSERT_EQ(1u, runs.size());
  std::vector<std::string> argv = Argv(runs[0]);
  argv.erase(argv.begin());
  std::string rendered;
  for (const std::string& arg : argv)
    rendered += (rendered.empty() ? "" : " ") + arg;
  EXPECT_EQ(args + " --enable-logging", rendered);
}

TEST_F(SetupScenarioTest, MiniModeForAllUsersRelaunchesElevated) {
  if (geteuid() != 0)
    GTEST_SKIP() << "an elevated relaunch needs root";
  AsStandardUser();
  SetAnswers({"1001"});
  SetEnv("KV_UPDATER_EXIT_CODES", "7");
  const RunResult run = Run(BuiltFile(KV_KAVENSET), "");
  ASSERT_TRUE(run.exited);
  // The first instance ends with its elevated child's result.
  EXPECT_EQ(7u, run.exit_code);

  const std::vector<base::ValueDictionary> runs = JournalRuns();
  ASSERT_EQ(1u, runs.size());
  const std::vector<std::string> argv = Argv(runs[0]);
  EXPECT_TRUE(HasArg(argv, "--elevated-restart"));
  EXPECT_TRUE(HasArg(argv, "--system"));
  EXPECT_EQ(std::optional<std::string>("appguid={FB7670C2-7F99-426D-B687-21BB585A5C73}&"
                                       "needsadmin=true"),
            SwitchValue(argv, "tag"));
  const std::optional<std::string> mini_id = SwitchValue(argv, "mini_id");
  ASSERT_TRUE(mini_id);
  EXPECT_EQ(36u, mini_id->size());
  EXPECT_TRUE(runs[0].Find("admin")->AsBoolean());
  EXPECT_EQ(*mini_id, *runs[0].FindString("mini_id"));
  const base::ValueDictionary* record = runs[0].FindDictionary("record");
  ASSERT_TRUE(record);
  EXPECT_EQ(31.0, record->FindDouble("report_scope_type").value_or(-1));
  EXPECT_EQ("choice_install", *record->FindString("mode_id"));

  const std::vector<winsys::DialogRecord> dialogs = Dialogs();
  ASSERT_EQ(1u, dialogs.size());
  const winsys::DialogRecord& scope = dialogs[0];
  EXPECT_EQ("task-dialog", scope.kind);
  EXPECT_EQ(u"  Select installation program mode", scope.title);
  EXPECT_EQ(u"Choose installation mode", scope.main_instruction);
  EXPECT_EQ(u"Vorel can only be installed for you or for all users", scope.content);
  EXPECT_TRUE(scope.command_links);
  EXPECT_TRUE(scope.window_icon_cleared);
  EXPECT_EQ(1000, scope.default_button);
  ASSERT_GE(scope.buttons.size(), 2u);
  EXPECT_EQ(1000, scope.buttons[0].id);
  EXPECT_EQ(u"Install for me only (recommended option)", scope.buttons[0].text);
  EXPECT_FALSE(scope.buttons[0].elevation_required);
  EXPECT_EQ(1001, scope.buttons[1].id);
  EXPECT_EQ(u"Install for all users", scope.buttons[1].text);
  EXPECT_TRUE(scope.buttons[1].elevation_required);
  EXPECT_EQ(1001, scope.answer);

  const auto requests = ExpectNormalInstallEvents("3", "2", "7");
  for (const auto& request : requests)
    EXPECT_EQ("/collect", request.path);
  EXPECT_EQ(std::vector<std::string>(), SetupTempDirs());
}

// An elevated administrator installing for itself hands over to a child
// under the desktop shell's token and does not wait for it.
TEST_F(SetupScenarioTest, MiniModeForMeOnlyAsAdministratorRelaunchesDeElevated) {
  AsAdministrator();
  SetAnswers({"1000"});
  const std::string kept = MakeTempFolderWithFile("VorelMini");
  const RunResult run = Run(BuiltFile(KV_KAVENSET), "");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(0u, run.exit_code);
  // The first instance leaves the folder its child works in alone.
  EXPECT_TRUE(fs::exists(kept));

  ASSERT_TRUE(WaitForJournalRuns(1, std::chrono::seconds(30)));
  const std::vector<base::ValueDictionary> runs = JournalRuns();
  ASSERT_EQ(1u, runs.size());
  const std::vector<std::string> argv = Argv(runs[0]);
  EXPECT_TRUE(HasArg(argv, "--de-elevated-restart"));
  EXPECT_FALSE(HasArg(argv, "--elevated-restart"));
  EXPECT_FALSE(HasArg(argv, "--system"));
  EXPECT_EQ(std::optional<std::string>("appguid={FB7670C2-7F99-426D-B687-21BB585A5C73}&"
                                       "needsadmin=false"),
            SwitchValue(argv, "tag"));
  EXPECT_FALSE(runs[0].Find("admin")->AsBoolean());
  const base::ValueDictionary* record = runs[0].FindDictionary("record");
  ASSERT_TRUE(record);
  EXPECT_EQ(32.0, record->FindDouble("report_scope_type").value_or(-1));

  ExpectNormalInstallEvents("3", "1", "0");

  // The child removes its own temporary folders when its run ends.
  EXPECT_TRUE(WaitForNoSetupTempDirs());
}

TEST_F(SetupScenarioTest, PlainInstallAsAdministratorRelaunchesDeElevated) {
  AsAdministrator();
  const RunResult run = Run(BuiltFile(KV_KAVENSET), InstallArg());
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(0u, run.exit_code);

  ASSERT_TRUE(WaitForJournalRuns(1, std::chrono::seconds(30)));
  const std::vector<base::ValueDictionary> runs = JournalRuns();
  ASSERT_EQ(1u, runs.size());
  const std::vector<std::string> argv = Argv(runs[0]);
  EXPECT_TRUE(HasArg(argv, InstallArg()));
  EXPECT_TRUE(HasArg(argv, "--expect-de-elevated"));
  EXPECT_FALSE(runs[0].Find("admin")->AsBoolean());
  EXPECT_TRUE(WaitForNoSetupTempDirs());
}

TEST_F(SetupScenarioTest, MiniModeCancelledInstallsNothingAndCleansUp) {
  AsStandardUser();
  SetAnswers({"cancel"});
  const std::string mini = MakeTempFolderWithFile("VorelMini");
  const std::string download = MakeTempFolderWithFile("VorelMiniDL");
  const RunResult run = Run(BuiltFile(KV_KAVENSET), "");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(0u, run.exit_code);
  EXPECT_TRUE(JournalRuns().empty());

  const std::vector<winsys::DialogRecord> dialogs = Dialogs();
  ASSERT_EQ(1u, dialogs.size());
  EXPECT_EQ(winsys::IDCANCEL, dialogs[0].answer);

  ExpectNormalInstallEvents("3", "0", "0");

  EXPECT_FALSE(fs::exists(fs::path(mini).parent_path()));
  EXPECT_FALSE(fs::exists(fs::path(download).parent_path()));
}

// A copy of the program carrying a tag of its own, named with a fingerprint:
// the settings come from the tag, the fingerprint from the name, and with
// "c:\minidebug.txt" present the clean-up leaves every folder alone.
TEST_F(SetupScenarioTest, TaggedProgramTakesItsSettingsFromItsTag) {
  AsStandardUser();
  const std::string tag =
      "appguid={FB7670C2-7F99-426D-B687-21BB585A5C73}&untrusteddata=%7B%22mode_id%22%3A%22user_"
      "install%22%2C%22ch%22%3A%22a%40b%22%2C%22version%22%3A%222.1.0.3%22%7D";
  const std::string program = TaggedCopy("VorelSetup@@@fp77@@@", tag);
  const std::optional<std::string> debug_marker = winsys::ToLinuxPath(u"c:\\minidebug.txt");
  ASSERT_TRUE(debug_marker);
  fs::create_directories(fs::path(*debug_marker).parent_path());
  std::ofstream(*debug_marker) << "keep\n";
  const std::string kept = MakeTempFolderWithFile("VorelMini");

  // Without arguments: the tag's mode id installs for the user, no question.
  RunResult run = Run(program, "");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(0u, run.exit_code);
  EXPECT_TRUE(Dialogs().empty());
  std::vector<base::ValueDictionary> runs = JournalRuns();
  ASSERT_EQ(1u, runs.size());
  std::vector<std::string> argv = Argv(runs[0]);
  EXPECT_EQ(std::optional<std::string>("appguid={FB7670C2-7F99-426D-B687-21BB585A5C73}&"
                                       "needsadmin=false"),
            SwitchValue(argv, "tag"));
  EXPECT_EQ(std::optional<std::string>("fp77"), SwitchValue(argv, "mini_fp"));
  EXPECT_EQ(std::optional<std::string>("a%40b"), SwitchValue(argv, "mini_ch"));
  const base::ValueDictionary* record = runs[0].FindDictionary("record");
  ASSERT_TRUE(record);
  EXPECT_EQ("user_install", *record->FindString("mode_id"));
  EXPECT_EQ("2.1.0.3", *record->FindString("fetch_version"));
  EXPECT_EQ(10.0, record->FindDouble("report_scope_type").value_or(-1));
  const auto requests = ExpectNormalInstallEvents("1", "1", "0");
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("a%40b", QueryValue(requests[1], "ch"));
  EXPECT_TRUE(fs::exists(kept)) << "the debug marker keeps the folders";

  // A bare --install passes the program's own tag on as it stands.
  run = Run(program, "--install");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(0u, run.exit_code);
  runs = JournalRuns();
  ASSERT_EQ(2u, runs.size());
  argv = Argv(runs[1]);
  EXPECT_EQ(std::optional<std::string>(tag), SwitchValue(argv, "tag"));
  EXPECT_TRUE(HasArg(argv, "--install"));
}

// An id whose escapes spell "&needsadmin=true" stays one value: it cannot
// make a per-user install ask for elevation.
TEST_F(SetupScenarioTest, TagValueCannotAddAttributes) {
  AsStandardUser();
  const std::string program = TaggedCopy(
      "VorelSetup",
      "appguid={FB7670C2-7F99-426D-B687-21BB585A5C73}%26needsadmin%3Dtrue%26x%3D&untrusteddata="
      "%7B%22mode_id%22%3A%22user_install%22%7D");
  const RunResult run = Run(program, "");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(0u, run.exit_code);
  const std::vector<base::ValueDictionary> runs = JournalRuns();
  ASSERT_EQ(1u, runs.size());
  const std::vector<std::string> argv = Argv(runs[0]);
  EXPECT_EQ(std::optional<std::string>("appguid={FB7670C2-7F99-426D-B687-21BB585A5C73}"
                                       "%26needsadmin%3Dtrue%26x%3D&needsadmin=false"),
            SwitchValue(argv, "tag"));
  EXPECT_FALSE(HasArg(argv, "--expect-elevated"));
  EXPECT_FALSE(runs[0].Find("admin")->AsBoolean());
  tagging::TagRequest request;
  ASSERT_EQ(tagging::ErrorCode::kSuccess,
            tagging::ParseTagRequest(*SwitchValue(argv, "tag"), std::nullopt, &request));
  ASSERT_EQ(1u, request.apps.size());
  EXPECT_EQ("{fb7670c2-7f99-426d-b687-21bb585a5c73}&needsadmin=true&x=", request.apps[0].app_id);
  EXPECT_EQ(tagging::AdminRequirement::kNo, request.apps[0].admin_requirement);
  ExpectNormalInstallEvents("1", "1", "0");
}

// A tag with a control character is no tag: the run takes the defaults and
// the updater still gets every switch after the tag.
TEST_F(SetupScenarioTest, TagWithControlCharacterIsNoTag) {
  AsStandardUser();
  SetAnswers({"1000"});
  const std::string program = TaggedCopy(
      "VorelSetup@@@fp5@@@",
      std::string("appguid={AAAAAAAA-0000-0000-0000-000000000000}\0&untrusteddata=%7B%22ch%22%3A%22"
                  "c%22%7D",
                  86));
  const RunResult run = Run(program, "");
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(0u, run.exit_code);
  const std::vector<base::ValueDictionary> runs = JournalRuns();
  ASSERT_EQ(1u, runs.size());
  const std::vector<std::string> argv = Argv(runs[0]);
  EXPECT_EQ(std::optional<std::string>("appguid={FB7670C2-7F99-426D-B687-21BB585A5C73}&"
                                       "needsadmin=false"),
            SwitchValue(argv, "tag"));
  const std::optional<std::string> mini_id = SwitchValue(argv, "mini_id");
  ASSERT_TRUE(mini_id);
  EXPECT_EQ(36u, mini_id->size());
  EXPECT_EQ(std::optional<std::string>("fp5"), SwitchValue(argv, "mini_fp"));
  EXPECT_EQ(std::optional<std::string>(kDefaultMiniChannel), SwitchValue(argv, "mini_ch"));
  EXPECT_TRUE(HasArg(argv, "--enable-logging"));
  EXPECT_TRUE(runs[0].FindDictionary("record"));
}

// No command line can name a program whose file name holds a double quote
// (possible here, never on Windows): such a run stops before it starts
// anything, rather than reading the rest of its name as switches.
TEST_F(SetupScenarioTest, ProgramNameWithDoubleQuoteIsRefused) {
  AsStandardUser();
  const std::string program = root_.path() + "/Vorel\"Setup --system \"x";
  fs::copy_file(BuiltFile(KV_KAVENSET), program);
  const RunResult run = Run(program, InstallArg());
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(kSetupErrorNoProgramPath, run.exit_code);
  EXPECT_TRUE(JournalRuns().empty());
  EXPECT_EQ(std::vector<std::string>(), SetupTempDirs());
  std::ifstream output(output_);
  std::stringstream text;
  text << output.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("The program's path holds a double quote"))
      << text.str();
}

// The temporary folders of runs that were killed are removed by the next run.
TEST_F(SetupScenarioTest, FoldersOfKilledRunsAreRemovedByTheNextRun) {
  AsStandardUser();
  SetEnv("KV_UPDATER_SLEEP_MS", "5000");
  for (int i = 0; i < 3; ++i) {
    fs::remove(journal_);
    winsys::HANDLE process = Start(BuiltFile(KV_KAVENSET), InstallArg());
    ASSERT_TRUE(process);
    // Killed while the updater runs, with both folders unpacked.
    EXPECT_TRUE(WaitForJournalRuns(1, std::chrono::seconds(30)));
    EXPECT_TRUE(winsys::TerminateProcess(process, 9));
    winsys::WaitForSingleObject(process, 10000);
    winsys::CloseHandle(process);
  }
  // Each start removed the folders of the run killed before it.
  EXPECT_EQ(2u, SetupTempDirs().size());

  SetEnv("KV_UPDATER_SLEEP_MS", std::nullopt);
  fs::remove(journal_);
  const RunResult run = Run(BuiltFile(KV_KAVENSET), InstallArg());
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(0u, run.exit_code);
  EXPECT_EQ(1u, JournalRuns().size());
  EXPECT_EQ(std::vector<std::string>(), SetupTempDirs());
}

// The user's temporary folder on a volume too small for the run: the
// archive resource cannot be written (112), or the unpacking runs out of room
// (57, the disk-full status and text in the log). Either way the run ends
// normally, says why, and leaves nothing behind.
TEST_F(SetupScenarioTest, FullTemporaryVolume) {
  AsStandardUser();
  const uintmax_t archive_size = fs::file_size(BuiltFile(KV_KAVENSET_PACKED_ARCHIVE));
  struct Case {
    const char* name;
    uintmax_t volume_size;
    uint32_t exit_code;
    const char* log_line;
  };
  const Case kCases[] = {
      {"the archive does not fit", archive_size / 2, kSetupErrorWritingResource, nullptr},
      {"the unpacked files do not fit", archive_size + 64 * 1024, kSetupErrorUnpacking,
       "There is not enough space on the disk."},
  };
  fs::create_directories(temp_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (winsys::test::RunCommand({"mount", "-t", "tmpfs", "-o",
                                  "size=" + std::to_string(c.volume_size), "kv-scenario-tmpfs",
                                  temp_})
            .exit_code != 0)
      GTEST_SKIP() << "a small volume cannot be mounted here (mounting needs root)";
    const RunResult run = Run(BuiltFile(KV_KAVENSET), InstallArg() + " --vmodule=*/installer/*=1");
    const std::vector<std::string> left = SetupTempDirs();
    const std::string log = LogText();
    winsys::test::RunCommand({"umount", "-l", temp_});

    ASSERT_TRUE(run.exited);
    EXPECT_EQ(c.exit_code, run.exit_code);
    EXPECT_TRUE(JournalRuns().empty());
    EXPECT_EQ(std::vector<std::string>(), left);
    if (c.log_line) {
      EXPECT_NE(std::string::npos, log.find("Unable to uncompress archive")) << log;
      EXPECT_NE(std::string::npos, log.find(c.log_line)) << log;
      EXPECT_NE(std::string::npos, log.find("status 13")) << log;
    }
    EXPECT_EQ(std::string::npos, log.find("completed successfully")) << log;
  }
}

TEST_F(SetupScenarioTest, StaleUninstallKey) {
  AsStandardUser();
  struct Case {
    const char* answer;
    uint32_t exit_code;
    std::vector<std::u16string> messages;
    std::vector<std::string> events;
    // The action_type of the second event.
    const char* action_type;
    bool key_kept;
    // Declining the overwrite leaves without the clean-up.
    bool mini_folder_kept;
  };
  const Case kCases[] = {
      {"yes",
       kSetupErrorStaleInstall,
       {u"installer will overwrite local version, continue?", u"Overwrite installer env error"},
       {"process_start", "override_install", "process_exit"},
       "1",
       false,
       false},
      {"no",
       0,
       {u"installer will overwrite local version, continue?"},
       {"process_start", "override_install_cancelled", "process_exit"},
       "(absent)",
       true,
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    fs::remove(transcript_);
    SetAnswers({c.answer, "ok"});
    {
      base::win::RegKey key(winsys::HKEY_CURRENT_USER, kProductUninstallKey,
                            winsys::KEY_ALL_ACCESS);
      ASSERT_TRUE(key.Valid());
      ASSERT_EQ(0, key.WriteValue(kInstallLocationValue, u"C:\\Program Files\\Vorel gone"));
    }
    const std::string mini = MakeTempFolderWithFile("VorelMini");
    const size_t earlier_requests = server_.requests().size();

    const RunResult run = Run(BuiltFile(KV_KAVENSET), "");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(c.exit_code, run.exit_code);
    EXPECT_TRUE(JournalRuns().empty());

    const std::vector<winsys::DialogRecord> dialogs = Dialogs();
    std::vector<std::u16string> messages;
    for (const winsys::DialogRecord& dialog : dialogs) {
      messages.push_back(dialog.content);
      EXPECT_EQ(u" information", dialog.title);
    }
    EXPECT_EQ(c.messages, messages);
    if (!dialogs.empty()) {
      EXPECT_EQ(c.answer, dialogs[0].answer_text);
    }

    std::vector<testing::LoopbackHttpServer::Request> requests =
        StatRequests(earlier_requests + c.events.size());
    requests.erase(requests.begin(), requests.begin() + earlier_requests);
    ASSERT_EQ(c.events, Events(requests));
    EXPECT_EQ(c.action_type, QueryValue(requests[1], "action_type"));
    EXPECT_EQ(std::to_string(c.exit_code), QueryValue(requests[2], "exit_code"));

    base::win::RegKey key;
    EXPECT_EQ(c.key_kept, key.Open(winsys::HKEY_CURRENT_USER, kProductUninstallKey,
                                   winsys::KEY_READ) == winsys::ERROR_SUCCESS);
    EXPECT_EQ(c.mini_folder_kept, fs::exists(mini));
  }
}

TEST_F(SetupScenarioTest, RelaunchLoopGuards) {
  struct Case {
    bool administrator;
    std::string args;
    uint32_t exit_code;
  };
  const Case kCases[] = {
      {false, "--system " + InstallArg() + " --expect-elevated", kSetupErrorElevationLoop},
      {true, InstallArg() + " --expect-de-elevated", kSetupErrorDeElevationLoop},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args);
    if (c.administrator)
      AsAdministrator();
    else
      AsStandardUser();
    const RunResult run = Run(BuiltFile(KV_KAVENSET), c.args);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(c.exit_code, run.exit_code);
    EXPECT_TRUE(JournalRuns().empty());
    EXPECT_TRUE(Dialogs().empty());
  }
}

}  // namespace
}  // namespace updater
