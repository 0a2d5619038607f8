/*
 * Tests the process library's Windows-shaped calls by starting real programs, mostly the test
 * child, and checking what those programs saw and how they ended. ProcessTest gives each test a
 * fresh temporary folder. Start wraps CreateProcessW, Finish waits, reads the exit code and closes
 * both handles, and Run chains the two. A child started with --out writes its report to out.txt,
 * which OutLines reads back after the child has exited. InheritanceTest adds two pipes whose write
 * ends are marked inheritable, and ExtendedStartup builds the one-attribute list that the extended
 * startup cases need. The tests at the end call the environment-block, job, foreground and
 * handle-flag functions directly, without the fixture.
 */
#include "winsys/process/process.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/temp_folder.h"
#include "testing/utf16.h"
#include "winsys/process/environment.h"
#include "winsys/process/exit.h"
#include "winsys/process/job.h"
#include "winsys/process/shell.h"
#include "winsys/process/toolhelp.h"
#include "winsys/security/token.h"
#include "winsys/sync/sync.h"

namespace winsys {
namespace {

// BOOL arguments for the Windows-shaped calls, defined as plain constants local to this test
// namespace.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

using winsys::test::Widen;

std::string Narrow(std::u16string_view text) {
  return std::string(text.begin(), text.end());
}

// Lowercase hexadecimal with no "0x", so a handle of value 0x1c gives "1c". The test child parses
// this with strtoull base 16 and echoes the same text back in its --print-handle line.
std::string HandleText(HANDLE handle) {
  std::ostringstream out;
  out << std::hex << reinterpret_cast<uintptr_t>(handle);
  return out.str();
}

// The line the test child prints for --print-handle: `kind` is "file",
// "process" or "none" (not inherited).
std::string HandleLine(HANDLE handle, const char* kind) {
  return "handle " + HandleText(handle) + " " + kind;
}

// The path of the test child program; other tests also copy it, canonicalize it and compare it
// with argv[0].
const std::string kChild = KV_PROCESS_TEST_CHILD;

// An extended startup record whose attribute list, in a buffer of its own,
// holds one attribute; the list is deleted with it.
class ExtendedStartup {
 public:
  // Sizing takes two steps. The first call with a null list only reports `needed` (it fails, as
  // ProcThreadAttributeList.Rules shows), so its result is deliberately not checked.
  ExtendedStartup(uintptr_t attribute, void* value, size_t size) {
    size_t needed = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &needed);
    buffer_.resize(needed);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    EXPECT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &needed));
    EXPECT_TRUE(UpdateProcThreadAttribute(list, 0, attribute, value, size, nullptr, nullptr));
    // cb must be the size of the whole extended record; callers must also pass
    // EXTENDED_STARTUPINFO_PRESENT for the attribute list to be read.
    record_.StartupInfo.cb = sizeof(record_);
    record_.lpAttributeList = list;
  }
  // record_ holds a pointer into buffer_, so a copy would point at another object's buffer.
  ExtendedStartup(const ExtendedStartup&) = delete;
  ExtendedStartup& operator=(const ExtendedStartup&) = delete;
  // Runs before buffer_ is destroyed, so the list is deleted while its memory still exists.
  ~ExtendedStartup() { DeleteProcThreadAttributeList(record_.lpAttributeList); }

  // Pass with EXTENDED_STARTUPINFO_PRESENT.
  STARTUPINFOW* get() { return &record_.StartupInfo; }

 private:
  std::vector<char> buffer_;
  STARTUPINFOEXW record_;
};

// Each test gets its own temporary folder, and SetUp stops the test when that folder could not be
// made.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.made()); }

  std::string OutPath() const { return folder_.File("out.txt"); }

  // A missing out.txt, for example when the child never ran, gives an empty vector because the
  // stream simply reads nothing.
  std::vector<std::string> OutLines() const {
    std::ifstream in(OutPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // Starts `command_line`; the process information, with hProcess null on
  // failure.
  PROCESS_INFORMATION Start(const std::string& command_line,
                            BOOL inherit = FALSE,
                            STARTUPINFOW* startup = nullptr,
                            DWORD flags = 0,
                            void* environment = nullptr,
                            const char16_t* folder = nullptr) {
    // Kept in a mutable string because CreateProcessW takes a writable command line.
    std::u16string text = Widen(command_line);
    STARTUPINFOW plain;
    plain.cb = sizeof(plain);
    PROCESS_INFORMATION info;
    if (!CreateProcessW(nullptr, text.data(), nullptr, nullptr, inherit, flags, environment, folder,
                        startup ? startup : &plain, &info)) {
      // Value-initialized, so hProcess is null; the last error from CreateProcessW stays in place
      // for the caller to check.
      return PROCESS_INFORMATION();
    }
    return info;
  }

  // Waits for the process, closes its handles and returns its exit code.
  DWORD Finish(PROCESS_INFORMATION info) {
    // Waits 30 s at most. The 0xDEADBEEF preset makes a failed GetExitCodeProcess show up as a
    // wrong code. Both handles are closed, so `info` must not be used afterwards.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, 30000));
    DWORD code = 0xDEADBEEF;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
  }

  // Gives 0xDEADBEEF when the program cannot start, so a start failure never matches an expected
  // exit code.
  DWORD Run(const std::string& command_line) {
    PROCESS_INFORMATION info = Start(command_line);
    if (!info.hProcess) {
      ADD_FAILURE() << command_line << " failed to start: " << GetLastError();
      return 0xDEADBEEF;
    }
    return Finish(info);
  }

  test::TempFolder folder_;
};

// Codes wider than 8 bits must arrive unchanged through every exit path that goes through the
// library. For _exit, 1000000 = 0xF4240 leaves only its low byte 0x40, which is 64.
TEST_F(ProcessTest, ExitCodesArriveWhole) {
  struct Case {
    const char* code;
    const char* via;
    DWORD expected;
  };
  const Case kCases[] = {
      {"1000000", "return", 1000000},
      {"3010", "return", 3010},
      {"0x80070005", "return", 0x80070005},
      {"0", "return", 0},
      {"1000000", "plain-return", 1000000},
      {"0x80070005", "ExitProcess", 0x80070005},
      {"3010", "exit", 3010},
      {"0xE0000008", "RaiseException", 0xE0000008},
      // Not through our exit path: only the exit status's low byte.
      {"1000000", "_exit", 1000000 & 0xFF},
  };
  for (const Case& c : kCases) {
    // The child reads --exit with strtoull base 0, so "0x80070005" is taken as hexadecimal.
    EXPECT_EQ(c.expected, Run(kChild + " --exit=" + c.code + " --exit-via=" + c.via))
        << c.code << " " << c.via;
  }
}

// Programs that do not use the library report an ordinary wait status. A death by signal is mapped
// through ExitCodeForSignal, which maps SIGSEGV to 0xC0000005.
TEST_F(ProcessTest, ProgramsNotOursGiveTheirStatus) {
  EXPECT_EQ(7u, Run("/bin/sh -c \"exit 7\""));
  // $$ is the shell's own pid, so the shell kills itself with the signal.
  EXPECT_EQ(ExitCodeForSignal(SIGSEGV), Run("/bin/sh -c \"kill -SEGV $$\""));
  EXPECT_EQ(0xC0000005u, ExitCodeForSignal(SIGSEGV));
  EXPECT_EQ(ExitCodeForSignal(SIGTERM), Run("/bin/sh -c \"kill -TERM $$\""));
  // A bare name is found along PATH, and "x.exe" runs "x".
  EXPECT_EQ(4u, Run("sh -c \"exit 4\""));
  EXPECT_EQ(5u, Run("/bin/sh.exe -c \"exit 5\""));
}

TEST_F(ProcessTest, WindowsShapedProgramPaths) {
  // A drive path lies in the private root's drive folder; "x.exe" runs "x".
  std::optional<std::string> folder = ToLinuxPath(u"C:\\kv tools");
  ASSERT_TRUE(folder);
  std::filesystem::create_directories(*folder);
  std::filesystem::copy_file(kChild, *folder + "/kv_process_test_child",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(12u, Run("\"C:\\kv tools\\kv_process_test_child.exe\" --exit=12"));
  EXPECT_EQ(13u, Run("\"C:/kv tools/kv_process_test_child\" --exit=13"));
  std::filesystem::remove_all(*folder);
}

TEST_F(ProcessTest, StartFailuresNameTheirCause) {
  const std::string file = folder_.File("plain.txt");
  std::ofstream(file) << "text";
  // 0644 means the file is not executable, so starting it must give ERROR_ACCESS_DENIED rather
  // than a format error.
  chmod(file.c_str(), 0644);
  // Executable, but no program the system can load.
  const std::string not_a_program = folder_.File("not-a-program");
  std::ofstream(not_a_program) << "text";
  // This one is executable but holds plain text, so the system cannot load it and the error is
  // ERROR_BAD_EXE_FORMAT.
  chmod(not_a_program.c_str(), 0755);
  struct Case {
    std::string command_line;
    DWORD error;
  };
  // A missing file inside an existing folder gives ERROR_FILE_NOT_FOUND, a missing folder on the
  // path gives ERROR_PATH_NOT_FOUND, and the temporary folder itself gives ERROR_ACCESS_DENIED.
  const Case kCases[] = {
      {folder_.File("missing"), ERROR_FILE_NOT_FOUND},
      {folder_.File("no/such/folder/program"), ERROR_PATH_NOT_FOUND},
      {"no-such-program-anywhere", ERROR_FILE_NOT_FOUND},
      {folder_.path(), ERROR_ACCESS_DENIED},
      {file, ERROR_ACCESS_DENIED},
      {not_a_program, ERROR_BAD_EXE_FORMAT},
  };
  for (const Case& c : kCases) {
    // Cleared first so that an error left by an earlier case cannot satisfy this check.
    SetLastError(0);
    PROCESS_INFORMATION info = Start(c.command_line);
    EXPECT_EQ(nullptr, info.hProcess) << c.command_line;
    EXPECT_EQ(c.error, GetLastError()) << c.command_line;
  }
  const std::u16string missing_folder = folder_.WideFile("gone");
  // A working folder that does not exist fails the start with ERROR_DIRECTORY.
  EXPECT_EQ(nullptr, Start(kChild, FALSE, nullptr, 0, nullptr, missing_folder.c_str()).hProcess);
  EXPECT_EQ(ERROR_DIRECTORY, GetLastError());
}

TEST_F(ProcessTest, RunningTerminatedAndWaitedFor) {
  PROCESS_INFORMATION info = Start(kChild + " --sleep=30000");
  ASSERT_NE(nullptr, info.hProcess);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(STILL_ACTIVE, code);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(info.hProcess, 0));
  // The thread handle behaves like the process handle: it times out while the child runs and is
  // signalled once the child is gone.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(info.hThread, 50));
  EXPECT_EQ(info.dwProcessId, GetProcessId(info.hProcess));

  // The code given here becomes the exit code in place of the value that SIGKILL's own mapping
  // would give.
  EXPECT_TRUE(TerminateProcess(info.hProcess, 0xC0DE1234));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hThread, 30000));
  EXPECT_EQ(0xC0DE1234u, Finish(info));
}

TEST_F(ProcessTest, TerminatingAnExitedProcessFails) {
  PROCESS_INFORMATION info = Start(kChild + " --exit=3");
  ASSERT_NE(nullptr, info.hProcess);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, 30000));
  // Once the process has exited, termination fails with ERROR_ACCESS_DENIED, and Finish still sees
  // the original code 3.
  EXPECT_FALSE(TerminateProcess(info.hProcess, 9));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_EQ(3u, Finish(info));
}

TEST_F(ProcessTest, ChildrenAreReapedWithoutHandles) {
  PROCESS_INFORMATION info = Start(kChild + " --sleep=100");
  ASSERT_NE(nullptr, info.hProcess);
  const std::string proc = "/proc/" + std::to_string(info.dwProcessId);
  // Both handles are closed before the child exits, so only the watcher is left to reap it.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  bool gone = false;
  // Polls for at most 300 × 20 ms = 6 s. An unreaped zombie would keep /proc/<pid> in place.
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = !std::filesystem::exists(proc);
    if (!gone)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "still there (a zombie?): " << proc;
}

TEST_F(ProcessTest, OpenProcessByIdAndAccess) {
  // Pid 0 is rejected with ERROR_INVALID_PARAMETER, not with a not-found error.
  EXPECT_EQ(nullptr, OpenProcess(SYNCHRONIZE, FALSE, 0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // A pid above the kernel's limit never exists.
  EXPECT_EQ(nullptr, OpenProcess(SYNCHRONIZE, FALSE, 0x7FFFFFF0));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

  PROCESS_INFORMATION info = Start(kChild + " --sleep=300 --exit=1000000");
  ASSERT_NE(nullptr, info.hProcess);
  // With only SYNCHRONIZE the handle can be waited on, but it cannot read the exit code or
  // terminate the process.
  HANDLE waiter = OpenProcess(SYNCHRONIZE, FALSE, info.dwProcessId);
  ASSERT_NE(nullptr, waiter);
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(waiter, &code));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_FALSE(TerminateProcess(waiter, 1));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

  HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.dwProcessId);
  ASSERT_NE(nullptr, query);
  // Without SYNCHRONIZE a wait fails outright with WAIT_FAILED instead of timing out.
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(query, 0));

  // An opened child shares the started one's exit code.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(waiter, 30000));
  EXPECT_TRUE(GetExitCodeProcess(query, &code));
  // The full 1000000 is seen through a handle that OpenProcess made, not only through the one from
  // CreateProcessW.
  EXPECT_EQ(1000000u, code);
  CloseHandle(waiter);
  CloseHandle(query);
  EXPECT_EQ(1000000u, Finish(info));

  // Opening our own pid works, and that handle is never signalled while we run.
  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, getpid());
  ASSERT_NE(nullptr, self);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(self, 0));
  EXPECT_EQ(static_cast<DWORD>(getpid()), GetProcessId(self));
  CloseHandle(self);
}

// A process that is not our child: a shell's background job whose parent
// then becomes a program that never reaps it.
TEST_F(ProcessTest, ForeignProcessesAreWatchedToo) {
  const std::string pid_file = folder_.File("pids");
  // The shell records the first background job's pid (which exits with 9), then the second's (a
  // long sleep), and finally execs into sleep.
  PROCESS_INFORMATION shell = Start("/bin/sh -c \"(sleep 0.3; exit 9) & echo $! > " + pid_file +
                                    "; sleep 30 & echo $! >> " + pid_file + "; exec sleep 3\"");
  ASSERT_NE(nullptr, shell.hProcess);
  std::vector<DWORD> pids;
  // Polls for up to 500 × 10 ms = 5 s. The list is cleared on each round because the file may be
  // only half written.
  for (int i = 0; i < 500 && pids.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pids.clear();
    std::ifstream in(pid_file);
    for (DWORD pid; in >> pid;)
      pids.push_back(pid);
  }
  ASSERT_EQ(2u, pids.size());
  const DWORD access = SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE;
  HANDLE exits = OpenProcess(access, FALSE, pids[0]);
  HANDLE killed = OpenProcess(access, FALSE, pids[1]);
  ASSERT_NE(nullptr, exits);
  ASSERT_NE(nullptr, killed);
  // 0xBEEF is recorded as the exit code before the kill, so it is the code read back later even
  // for a process that is not ours.
  EXPECT_TRUE(TerminateProcess(killed, 0xBEEF));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(exits, 30000));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(killed, 30000));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(exits, &code));
  // The exit code 9 is learned even though this process is not our child.
  EXPECT_EQ(9u, code);
  EXPECT_TRUE(GetExitCodeProcess(killed, &code));
  EXPECT_EQ(0xBEEFu, code);
  CloseHandle(exits);
  CloseHandle(killed);
  // Ends the shell, which has by now become `sleep`, and reaps it.
  TerminateProcess(shell.hProcess, 0);
  Finish(shell);
}

TEST_F(ProcessTest, TimesAndImageName) {
  const auto before = std::chrono::system_clock::now();
  PROCESS_INFORMATION info = Start(kChild + " --sleep=200");
  ASSERT_NE(nullptr, info.hProcess);
  FILETIME created, exited, kernel, user;
  ASSERT_TRUE(GetProcessTimes(info.hProcess, &created, &exited, &kernel, &user));
  const uint64_t created_ft = (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  // Turns Unix microseconds into FILETIME: ×10 gives 100-ns units, and 116444736000000000 is the
  // distance between the two epochs in those units.
  const int64_t before_ft =
      std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch()).count() *
          10 +
      116444736000000000ll;
  // Start times are kept in clock ticks: allow a few of them either way.
  EXPECT_LT(std::llabs(static_cast<int64_t>(created_ft) - before_ft), 20000000ll);
  // A process that is still running reports an exit time of zero.
  EXPECT_EQ(0u, exited.dwLowDateTime | exited.dwHighDateTime);

  char16_t name[MAX_PATH];
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(info.hProcess, 0, name, &size));
  // `size` comes back as the path's length without the terminator, which is why the string is
  // built from it directly.
  EXPECT_EQ(std::filesystem::canonical(kChild).string(), Narrow(std::u16string(name, size)));
  // A 3-character buffer cannot hold the path, so the call fails with ERROR_INSUFFICIENT_BUFFER.
  DWORD small = 3;
  EXPECT_FALSE(QueryFullProcessImageNameW(info.hProcess, 0, name, &small));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  Finish(info);
}

TEST_F(ProcessTest, WorkingFolderArgumentsAndEnvironmentBlock) {
  const std::u16string folder = folder_.wide_path();
  // A UTF-16 block replaces the environment entirely.
  const std::u16string block = u"KV_ONE=1" + std::u16string(1, u'\0') + u"KV_TWO=two words" +
                               std::u16string(1, u'\0') + std::u16string(1, u'\0');
  // With CREATE_UNICODE_ENVIRONMENT the block is read as UTF-16; the working folder is given as
  // the last argument.
  PROCESS_INFORMATION info =
      Start(kChild + " --out=" + OutPath() +
                " --print-cwd --print-argv --print-env=KV_ONE --print-env=KV_TWO"
                " --print-env=PATH --print-env=WINSYS_EXIT_CODE_FD \"an arg\"",
            FALSE, nullptr, CREATE_UNICODE_ENVIRONMENT, const_cast<char16_t*>(block.data()),
            folder.c_str());
  ASSERT_NE(nullptr, info.hProcess);
  EXPECT_EQ(0u, Finish(info));
  const std::vector<std::string> lines = OutLines();
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // Compared with the canonical path because getcwd in the child resolves symbolic links.
  EXPECT_TRUE(has("cwd=" + std::filesystem::canonical(folder_.path()).string()));
  EXPECT_TRUE(has("env KV_ONE=1"));
  EXPECT_TRUE(has("env KV_TWO=two words"));
  // PATH being unset shows that none of the caller's variables were merged into the block.
  EXPECT_TRUE(has("env PATH unset"));
  // The exit channel is taken out of the child's environment at start.
  EXPECT_TRUE(has("env WINSYS_EXIT_CODE_FD unset"));
  EXPECT_TRUE(has("argv[0]=" + kChild));
  // argv holds 1 for --out, 2 and 3 for the two print flags, 4–7 for the four --print-env flags
  // and 8 for the quoted argument, which arrives as one item without its quotes.
  EXPECT_TRUE(has("argv[8]=an arg"));
}

// The read ends stay non-inheritable, so only the write ends can reach a child, and only when the
// case allows it.
class InheritanceTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    ASSERT_TRUE(CreatePipe(&listed_read_, &listed_write_, nullptr, 0));
    ASSERT_TRUE(CreatePipe(&other_read_, &other_write_, nullptr, 0));
    ASSERT_TRUE(SetHandleInformation(listed_write_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    ASSERT_TRUE(SetHandleInformation(other_write_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  }
  void TearDown() override {
    for (HANDLE h : {listed_read_, listed_write_, other_read_, other_write_})
      CloseHandle(h);
    ProcessTest::TearDown();
  }

  // Runs the child that reports both write ends, with or without a handle
  // list naming the first; returns its report.
  std::vector<std::string> RunReporting(BOOL inherit, bool with_list) {
    // Optional so that the attribute list exists only in the list cases, and lives until Start has
    // returned.
    std::optional<ExtendedStartup> startup;
    if (with_list)
      startup.emplace(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &listed_write_, sizeof(HANDLE));
    // The child reports what it finds at both handle values, then tries to write "hello" through
    // the listed one.
    PROCESS_INFORMATION info = Start(
        kChild + " --out=" + OutPath() + " --print-handle=" + HandleText(listed_write_) +
            " --print-handle=" + HandleText(other_write_) +
            " --write-handle=" + HandleText(listed_write_) + ":hello",
        inherit, startup ? startup->get() : nullptr, startup ? EXTENDED_STARTUPINFO_PRESENT : 0);
    EXPECT_NE(nullptr, info.hProcess);
    if (info.hProcess) {
      EXPECT_EQ(0u, Finish(info));
    }
    return OutLines();
  }

  // O_NONBLOCK makes an empty pipe fail the read at once instead of blocking, and that failure
  // gives "". At most 64 bytes are read.
  std::string ReadAvailable(HANDLE read_end) {
    // Close our write ends' copies first so that the read ends at EOF.
    char buffer[64];
    DWORD got = 0;
    const int fd = FileDescriptorForHandle(read_end);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (!ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr))
      return "";
    return std::string(buffer, got);
  }

  HANDLE listed_read_ = nullptr, listed_write_ = nullptr;
  HANDLE other_read_ = nullptr, other_write_ = nullptr;
};

TEST_F(InheritanceTest, WhichHandlesPass) {
  struct Case {
    const char* name;
    BOOL inherit;
    bool with_list;
    const char* listed;  // What the child finds at each handle value.
    const char* other;
  };
  const Case kCases[] = {
      {"a handle list passes only the listed handles", TRUE, true, "file", "none"},
      {"inheritance passes every inheritable handle", TRUE, false, "file", "file"},
      {"no inheritance passes nothing", FALSE, false, "none", "none"},
      {"no inheritance passes nothing, list or not", FALSE, true, "none", "none"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> expected = {HandleLine(listed_write_, c.listed),
                                         HandleLine(other_write_, c.other)};
    // Compared as a std::string, so the characters are compared rather than the pointers.
    const bool written = c.listed == std::string("file");
    if (!written)
      expected.push_back("write failed 6");  // ERROR_INVALID_HANDLE
    EXPECT_EQ(expected, RunReporting(c.inherit, c.with_list)) << c.name;
    // The listed pipe holds "hello" only in the cases where the child could write to it.
    EXPECT_EQ(written ? "hello" : "", ReadAvailable(listed_read_)) << c.name;
  }
}

TEST_F(InheritanceTest, ListedHandleMustBeInheritable) {
  // Clearing the inherit flag makes a handle list that names this handle invalid, so the start
  // fails with ERROR_INVALID_PARAMETER.
  ASSERT_TRUE(SetHandleInformation(listed_write_, HANDLE_FLAG_INHERIT, 0));
  ExtendedStartup startup(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &listed_write_, sizeof(HANDLE));
  EXPECT_EQ(nullptr, Start(kChild, TRUE, startup.get(), EXTENDED_STARTUPINFO_PRESENT).hProcess);
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST_F(InheritanceTest, ProcessHandlesCrossToo) {
  PROCESS_INFORMATION sleeper = Start(kChild + " --sleep=30000");
  ASSERT_NE(nullptr, sleeper.hProcess);
  // A process handle marked inheritable reaches the child under the same value, and the child's
  // GetProcessId on it is nonzero.
  ASSERT_TRUE(SetHandleInformation(sleeper.hProcess, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  PROCESS_INFORMATION info = Start(
      kChild + " --out=" + OutPath() + " --print-handle=" + HandleText(sleeper.hProcess), TRUE);
  ASSERT_NE(nullptr, info.hProcess);
  EXPECT_EQ(0u, Finish(info));
  ASSERT_EQ(1u, OutLines().size());
  EXPECT_EQ(HandleLine(sleeper.hProcess, "process"), OutLines()[0]);
  TerminateProcess(sleeper.hProcess, 1);
  Finish(sleeper);
}

TEST_F(InheritanceTest, StandardHandles) {
  HANDLE in_read, in_write;
  ASSERT_TRUE(CreatePipe(&in_read, &in_write, nullptr, 0));
  STARTUPINFOW startup;
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = other_write_;
  // Neither handle is marked inheritable here, and they still reach the child's standard streams.
  startup.hStdError = listed_write_;
  // The standard handles need no inheritance of their own.
  PROCESS_INFORMATION info =
      Start(kChild + " --echo-stdin --stderr=oops --stdout=:", FALSE, &startup);
  ASSERT_NE(nullptr, info.hProcess);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(in_write, "piped", 5, &written, nullptr));
  // Closing our write end is what lets the child's getchar reach EOF; without it the child would
  // block until Finish timed out.
  CloseHandle(in_write);
  CloseHandle(in_read);
  EXPECT_EQ(0u, Finish(info));
  EXPECT_EQ("piped:", ReadAvailable(other_read_));
  EXPECT_EQ("oops", ReadAvailable(listed_read_));
}

TEST(ProcThreadAttributeList, Rules) {
  size_t size = 0;
  // The sizing call fails with ERROR_INSUFFICIENT_BUFFER but still reports the size needed for two
  // attributes.
  EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 2, 0, &size));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  ASSERT_GT(size, 0u);
  std::vector<char> buffer(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer.data());
  size_t short_size = size - 1;
  // One byte short is already too small; the flags argument must be 0, or ERROR_INVALID_PARAMETER
  // follows.
  EXPECT_FALSE(InitializeProcThreadAttributeList(list, 2, 0, &short_size));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
  EXPECT_FALSE(InitializeProcThreadAttributeList(list, 2, 1, &size));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  ASSERT_TRUE(InitializeProcThreadAttributeList(list, 2, 0, &size));

  uint64_t policy[2] = {0, PROCESS_CREATION_MITIGATION_POLICY2_CET_USER_SHADOW_STACKS_ALWAYS_OFF};
  HANDLE handles[1] = {reinterpret_cast<HANDLE>(4)};
  // A mitigation policy of 12 bytes is rejected; 16, the full two-element array, is accepted.
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, policy,
                                         12, nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // An attribute the library does not know gives ERROR_NOT_SUPPORTED rather than
  // ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, 0x20003, policy, 8, nullptr, nullptr));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
  EXPECT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, policy,
                                        sizeof(policy), nullptr, nullptr));
  // Setting the same attribute twice in one list is rejected.
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, policy,
                                         sizeof(policy), nullptr, nullptr));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  // The list was sized for two attributes, so a handle list still fits after the policy.
  EXPECT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                        sizeof(handles), nullptr, nullptr));
  DeleteProcThreadAttributeList(list);
  // After deletion the list can no longer be updated.
  EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                         sizeof(handles), nullptr, nullptr));
}

TEST_F(ProcessTest, MitigationPolicyIsRecordedOnTheProcess) {
  uint64_t policy[2] = {0, 0x20000000};
  ExtendedStartup startup(PROC_THREAD_ATTRIBUTE_MITIGATION_POLICY, policy, sizeof(policy));
  PROCESS_INFORMATION info = Start(kChild, FALSE, startup.get(), EXTENDED_STARTUPINFO_PRESENT);
  ASSERT_NE(nullptr, info.hProcess);
  uint64_t recorded[2] = {1, 1};
  // The policy given at start is stored on the process object and read back unchanged.
  ASSERT_TRUE(GetProcessMitigationPolicyForTesting(info.hProcess, recorded));
  EXPECT_EQ(0u, recorded[0]);
  EXPECT_EQ(0x20000000u, recorded[1]);
  Finish(info);

  PROCESS_INFORMATION plain = Start(kChild);
  ASSERT_NE(nullptr, plain.hProcess);
  // A process started without the attribute has no policy recorded, so the query fails.
  EXPECT_FALSE(GetProcessMitigationPolicyForTesting(plain.hProcess, recorded));
  Finish(plain);
}

TEST_F(ProcessTest, SnapshotListsTheChildByExecutableName) {
  PROCESS_INFORMATION info = Start(kChild + " --sleep=30000");
  ASSERT_NE(nullptr, info.hProcess);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, snapshot);
  PROCESSENTRY32W entry;
  // Until dwSize is set to the record's size, enumeration fails with ERROR_BAD_LENGTH.
  EXPECT_FALSE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(ERROR_BAD_LENGTH, GetLastError());
  entry.dwSize = sizeof(entry);
  bool found = false, found_self = false;
  int count = 0;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
    ++count;
    if (entry.th32ProcessID == info.dwProcessId) {
      found = true;
      EXPECT_EQ(static_cast<DWORD>(getpid()), entry.th32ParentProcessID);
      // szExeFile holds the executable's base name with no folder.
      EXPECT_EQ("kv_process_test_child", Narrow(entry.szExeFile));
      EXPECT_GE(entry.cntThreads, 1u);
    }
    if (entry.th32ProcessID == static_cast<DWORD>(getpid())) {
      found_self = true;
      // The main thread and the thread that watches the child at least.
      EXPECT_GE(entry.cntThreads, 2u);
    }
  }
  // The loop ends on ERROR_NO_MORE_FILES, not on some other failure.
  EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
  EXPECT_TRUE(found);
  EXPECT_TRUE(found_self);
  EXPECT_GT(count, 1);
  CloseHandle(snapshot);
  TerminateProcess(info.hProcess, 0);
  Finish(info);
}

TEST_F(ProcessTest, ShellStartsAndElevates) {
  const std::u16string file = Widen(kChild);
  const std::u16string parameters =
      Widen("--out=" + OutPath() + " --print-env=WINSYS_NON_ADMIN --exit=3010");
  // Set in our own environment so each verb shows whether the child keeps it or has it removed.
  ASSERT_EQ(0, setenv("WINSYS_NON_ADMIN", "1", 1));
  struct Case {
    const char16_t* verb;
    const char* expected;
  };
  for (const Case& c :
       {Case{u"runas", "env WINSYS_NON_ADMIN unset"}, Case{u"open", "env WINSYS_NON_ADMIN=1"},
        Case{nullptr, "env WINSYS_NON_ADMIN=1"}}) {
    SHELLEXECUTEINFOW info;
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = c.verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    // Among the three verbs only "runas" starts with 'r'. Without root it is refused with
    // ERROR_CANCELLED, and no child runs.
    if (geteuid() != 0 && c.verb && c.verb[0] == u'r') {
      EXPECT_FALSE(ShellExecuteExW(&info));
      EXPECT_EQ(ERROR_CANCELLED, GetLastError());
      continue;
    }
    ASSERT_TRUE(ShellExecuteExW(&info));
    ASSERT_NE(nullptr, info.hProcess);
    // A value above 32 in hInstApp means success, following the ShellExecute convention.
    EXPECT_GT(reinterpret_cast<intptr_t>(info.hInstApp), 32);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, 30000));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(3010u, code);
    CloseHandle(info.hProcess);
    ASSERT_EQ(1u, OutLines().size());
    EXPECT_EQ(c.expected, OutLines()[0]);
  }
  unsetenv("WINSYS_NON_ADMIN");

  SHELLEXECUTEINFOW info;
  info.cbSize = sizeof(info);
  info.lpVerb = u"edit";
  info.lpFile = file.c_str();
  // A verb with no meaning for this file gives ERROR_NO_ASSOCIATION.
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(ERROR_NO_ASSOCIATION, GetLastError());
  info.lpVerb = u"open";
  const std::u16string missing = folder_.WideFile("missing");
  info.lpFile = missing.c_str();
  EXPECT_FALSE(ShellExecuteExW(&info));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  // On a missing file, hInstApp carries SE_ERR_FNF alongside the last error.
  EXPECT_EQ(SE_ERR_FNF, reinterpret_cast<intptr_t>(info.hInstApp));
}

// Runs in a separate death-test process, which drops its effective uid to 65534. Exit code 0 means
// "runas" was refused with ERROR_CANCELLED, 1 means it was not, and 2 means the uid could not be
// dropped.
TEST(ShellDeathTest, RunasNeedsRoot) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to drop it";
  const std::u16string file = Widen(kChild);
  EXPECT_EXIT(
      {
        if (seteuid(65534) != 0)
          _exit(2);
        SHELLEXECUTEINFOW info;
        info.cbSize = sizeof(info);
        info.lpVerb = u"runas";
        info.lpFile = file.c_str();
        const bool failed = !ShellExecuteExW(&info) && GetLastError() == ERROR_CANCELLED;
        _exit(failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ProcessTest, StartAsAnotherUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root";
  HANDLE read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  STARTUPINFOW startup;
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  struct Case {
    uid_t uid;
    bool non_admin;
    const char* expected;
  };
  // Uid 65534 gets WINSYS_NON_ADMIN=1 even when non_admin is false. For uid 0 the variable follows
  // the token's setting.
  const Case kCases[] = {
      {65534, false, "uid=65534 gid=65534\nenv WINSYS_NON_ADMIN=1\n"},
      {0, true, "uid=0 gid=0\nenv WINSYS_NON_ADMIN=1\n"},
      {0, false, "uid=0 gid=0\nenv WINSYS_NON_ADMIN unset\n"},
  };
  for (const Case& c : kCases) {
    HANDLE token = CreateTokenForIdentity(MakeTokenIdentity(c.uid, c.uid, c.non_admin));
    std::u16string command = Widen(kChild + " --print-ids --print-env=WINSYS_NON_ADMIN");
    PROCESS_INFORMATION info;
    ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                     nullptr, nullptr, &startup, &info))
        << GetLastError();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, 30000));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(token);
    char buffer[256];
    DWORD got = 0;
    // Reads one case's output before the next child runs, so every read holds exactly one report
    // of two lines.
    ASSERT_TRUE(ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr));
    EXPECT_EQ(c.expected, std::string(buffer, got)) << c.uid;
  }
  CloseHandle(read_end);
  CloseHandle(write_end);

  std::u16string command = Widen(kChild);
  STARTUPINFOW plain;
  plain.cb = sizeof(plain);
  PROCESS_INFORMATION info;
  // An event handle is not a token, so the start fails with ERROR_INVALID_HANDLE.
  HANDLE not_token = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(CreateProcessAsUserW(not_token, nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                                    nullptr, nullptr, &plain, &info));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  CloseHandle(not_token);
}

// Walks the entries, each ending with a NUL, and stops at the empty entry that the block's final
// NUL forms.
std::vector<std::string> BlockEntries(const char16_t* block) {
  std::vector<std::string> entries;
  while (*block) {
    std::u16string entry(block);
    entries.push_back(Narrow(entry));
    block += entry.size() + 1;
  }
  return entries;
}

TEST(EnvironmentBlock, UserEnvironmentLeavesOutTheCallers) {
  ASSERT_EQ(0, setenv("KV_CALLER_ONLY", "yes", 1));
  HANDLE token = CreateTokenForIdentity(MakeTokenIdentity(65534, 65534, true));
  passwd* nobody = getpwuid(65534);
  // HOME is expected to be the passwd home directory of uid 65534, or "/" when there is no such
  // entry.
  const std::string home = nobody ? nobody->pw_dir : "/";
  for (BOOL inherit : {FALSE, TRUE}) {
    void* block = nullptr;
    ASSERT_TRUE(CreateEnvironmentBlock(&block, token, inherit));
    const std::vector<std::string> entries = BlockEntries(static_cast<char16_t*>(block));
    auto has = [&](const std::string& entry) {
      return std::find(entries.begin(), entries.end(), entry) != entries.end();
    };
    EXPECT_TRUE(has("HOME=" + home));
    // The caller's own variables appear only when `inherit` is TRUE.
    EXPECT_EQ(inherit != FALSE, has("KV_CALLER_ONLY=yes"));
    // Each name appears once.
    EXPECT_EQ(1, std::count_if(entries.begin(), entries.end(),
                               [](const std::string& e) { return e.rfind("HOME=", 0) == 0; }));
    EXPECT_TRUE(has(std::string("WINSYS_ROOT=") + getenv("WINSYS_ROOT")));
    EXPECT_TRUE(DestroyEnvironmentBlock(block));
  }
  CloseHandle(token);
  unsetenv("KV_CALLER_ONLY");

  void* block = nullptr;
  HANDLE not_token = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(CreateEnvironmentBlock(&block, not_token, FALSE));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  CloseHandle(not_token);
}

TEST(EnvironmentBlock, CurrentEnvironment) {
  // The bytes C3 A9 are the UTF-8 form of U+00E9, so the block must show the decoded UTF-16 text.
  ASSERT_EQ(0, setenv("KV_BLOCK_TEST", "v\xC3\xA9", 1));
  char16_t* block = GetEnvironmentStringsW();
  ASSERT_NE(nullptr, block);
  bool found = false;
  for (const char16_t* p = block; *p; p += std::u16string_view(p).size() + 1)
    found |= std::u16string_view(p) == u"KV_BLOCK_TEST=v\u00e9";
  EXPECT_TRUE(found);
  EXPECT_TRUE(FreeEnvironmentStringsW(block));
  unsetenv("KV_BLOCK_TEST");
}

TEST_F(ProcessTest, JobsRecordTheirProcesses) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(nullptr, job);
  // Giving a name makes creation fail, with a null handle.
  EXPECT_EQ(nullptr, CreateJobObjectW(nullptr, u"named"));
  PROCESS_INFORMATION info = Start(kChild + " --sleep=30000");
  ASSERT_NE(nullptr, info.hProcess);
  BOOL in_job = TRUE;
  ASSERT_TRUE(IsProcessInJob(info.hProcess, job, &in_job));
  EXPECT_FALSE(in_job);
  EXPECT_TRUE(AssignProcessToJobObject(job, info.hProcess));
  ASSERT_TRUE(IsProcessInJob(info.hProcess, job, &in_job));
  EXPECT_TRUE(in_job);

  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // An event is not a job, so the call fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(AssignProcessToJobObject(event, info.hProcess));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  HANDLE waiter = OpenProcess(SYNCHRONIZE, FALSE, info.dwProcessId);
  // A SYNCHRONIZE-only process handle lacks the access that assigning to a job needs.
  EXPECT_FALSE(AssignProcessToJobObject(job, waiter));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(waiter);
  CloseHandle(event);
  TerminateProcess(info.hProcess, 0);
  Finish(info);
  CloseHandle(job);
}

// Grants are recorded per pid. ASFW_ANY then allows pids never named, and a reset clears
// everything again.
TEST(Foreground, GrantsAreRecorded) {
  ResetForegroundGrantsForTesting();
  EXPECT_FALSE(IsForegroundAllowedForTesting(123456));
  EXPECT_TRUE(AllowSetForegroundWindow(123456));
  EXPECT_TRUE(IsForegroundAllowedForTesting(123456));
  EXPECT_FALSE(IsForegroundAllowedForTesting(123457));
  EXPECT_TRUE(AllowSetForegroundWindow(ASFW_ANY));
  EXPECT_TRUE(IsForegroundAllowedForTesting(123457));
  ResetForegroundGrantsForTesting();
  EXPECT_FALSE(IsForegroundAllowedForTesting(123456));
  EXPECT_EQ(nullptr, GetActiveWindow());
}

TEST(HandleInformation, InheritFlag) {
  HANDLE read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  // Preset to 7 so the check shows that the call really wrote 0 into it.
  DWORD flags = 7;
  ASSERT_TRUE(GetHandleInformation(read_end, &flags));
  EXPECT_EQ(0u, flags);
  EXPECT_TRUE(SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  ASSERT_TRUE(GetHandleInformation(read_end, &flags));
  EXPECT_EQ(HANDLE_FLAG_INHERIT, flags);
  // HANDLE_FLAG_PROTECT_FROM_CLOSE cannot be changed; the call fails with ERROR_NOT_SUPPORTED.
  EXPECT_FALSE(SetHandleInformation(read_end, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
  HANDLE copy = nullptr;
  // The duplicate is made with bInheritHandle FALSE, so it does not take the inherit flag of the
  // original.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), read_end, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  ASSERT_TRUE(GetHandleInformation(copy, &flags));
  EXPECT_EQ(0u, flags);
  CloseHandle(copy);
  CloseHandle(read_end);
  CloseHandle(write_end);
  // The handle is closed by now, so the call fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

}  // namespace
}  // namespace winsys
