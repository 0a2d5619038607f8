// The terminal dialog provider, driven through a pseudo-terminal as a person
// at a terminal would.

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "winsys/shell/dialogs.h"

namespace winsys {
namespace {

// The dialog program on its own terminal; the test reads the screen and
// types.
class TerminalDialog {
 public:
  // The child's exit status is read back as the dialog's result, so the child program must be
  // built for these tests.
  TerminalDialog(const char* text, const char* caption, UINT type) {
    // Everything the child needs is made before fork; it only execs.
    const std::string type_text = std::to_string(type);
    std::vector<std::string> arguments = {KV_DIALOG_TEST_CHILD, text, caption, type_text};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    // Every WINSYS_DIALOG_ variable is dropped (14 is the length of that prefix), so the child
    // uses the terminal provider instead of a script and writes no transcript.
    for (char** entry = environ; *entry; ++entry) {
      if (strncmp(*entry, "WINSYS_DIALOG_", 14) != 0)
        environment.push_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    // forkpty makes the new pseudo-terminal the child's controlling terminal, which is where the
    // terminal provider prints and reads. master_ is the test's end. When it fails, pid_ is -1 and
    // started() is false.
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execve(argv[0], argv.data(), envp.data());
      // _exit, rather than exit, keeps a child whose exec failed from running the test process's
      // exit handlers.
      _exit(127);
    }
  }
  // A child that ExitCode never reaped is killed and waited for, so a dialog still waiting for
  // input cannot outlive the test.
  ~TerminalDialog() {
    if (master_ >= 0)
      close(master_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }

  // What the program printed until `marker` appeared (or its output ended).
  std::string ReadUntil(const std::string& marker) {
    std::string seen;
    char buffer[512];
    while (seen.find(marker) == std::string::npos) {
      const ssize_t got = read(master_, buffer, sizeof(buffer));
      if (got < 0 && errno == EINTR)
        continue;
      // An error, or end of output once the child's side is closed, ends the loop with whatever
      // was read.
      if (got <= 0)
        break;
      seen.append(buffer, static_cast<size_t>(got));
    }
    return seen;
  }

  void Type(const std::string& line) {
    ASSERT_EQ(static_cast<ssize_t>(line.size()), write(master_, line.data(), line.size()));
  }

  // -1 when the wait fails or the child died of a signal rather than exiting.
  int ExitCode() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_)
      return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
};

// The prompt text printed by the terminal provider before each read.
constexpr char kPrompt[] = "Your choice";

TEST(TerminalDialogTest, ShowsTheDialogAndTakesTheChosenNumber) {
  TerminalDialog dialog("installer will overwrite local version, continue?", "information",
                        MB_YESNO | MB_ICONQUESTION);
  ASSERT_TRUE(dialog.started());
  const std::string screen = dialog.ReadUntil(kPrompt);
  EXPECT_NE(std::string::npos, screen.find("=== information ==="));
  EXPECT_NE(std::string::npos, screen.find("installer will overwrite local version, continue?"));
  // Without an MB_DEFBUTTON bit the first button is marked as the default.
  EXPECT_NE(std::string::npos, screen.find("[1] Yes (default)"));
  EXPECT_NE(std::string::npos, screen.find("[2] No"));
  dialog.Type("2\n");
  EXPECT_EQ(IDNO, dialog.ExitCode());
}

TEST(TerminalDialogTest, AsksAgainAfterAWrongAnswerAndTakesTheDefault) {
  TerminalDialog dialog("text", "caption", MB_OKCANCEL | MB_DEFBUTTON2);
  ASSERT_TRUE(dialog.started());
  dialog.ReadUntil(kPrompt);
  // 9 is beyond the two listed buttons, so the provider reports it and asks again.
  dialog.Type("9\n");
  EXPECT_NE(std::string::npos, dialog.ReadUntil(kPrompt).find("Not a choice of this dialog."));
  // An empty line takes the default, which MB_DEFBUTTON2 made Cancel.
  dialog.Type("\n");
  EXPECT_EQ(IDCANCEL, dialog.ExitCode());
}

TEST(TerminalDialogTest, ClosingAndEndOfInput) {
  {
    TerminalDialog dialog("text", "caption", MB_OK);
    ASSERT_TRUE(dialog.started());
    dialog.ReadUntil(kPrompt);
    dialog.Type("close\n");
    EXPECT_EQ(IDOK, dialog.ExitCode());
  }
  {
    // End of input (Ctrl-D) leaves no answer: the box fails.
    TerminalDialog dialog("text", "caption", MB_YESNO);
    ASSERT_TRUE(dialog.started());
    dialog.ReadUntil(kPrompt);
    // Ctrl-D on an empty line gives the child end of input under the terminal's line mode.
    dialog.Type("\x04");
    EXPECT_EQ(0, dialog.ExitCode());
  }
}

}  // namespace
}  // namespace winsys
