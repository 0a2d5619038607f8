/*
 * Tests of the dialogs through the scripted provider. Each ScriptedDialogTest points
 * WINSYS_DIALOG_SCRIPT and WINSYS_DIALOG_TRANSCRIPT at files in a fresh temporary folder and
 * writes the answers first. It then calls MessageBoxW, MessageBoxExW or TaskDialogIndirect, and
 * parses the transcript to check what was shown. Answers are taken one line per dialog in call
 * order, so the order of script lines and calls within a test must match. The last test swaps in
 * its own provider with SetDialogProviderForTesting and only uses the transcript.
 */
#include "winsys/shell/dialogs.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/temp_folder.h"

namespace winsys {
namespace {

// A private folder with an answer script and a transcript, named to the
// dialogs through the environment for the length of a test.
class ScriptedDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test before the environment is touched when the temporary folder could not be
    // made.
    ASSERT_TRUE(folder_.made());
    script_ = folder_.File("answers");
    transcript_ = folder_.File("transcript");
    // The overwrite flag 1 replaces any script or transcript named by the outer environment, so
    // only this test's files are used.
    setenv("WINSYS_DIALOG_SCRIPT", script_.c_str(), 1);
    setenv("WINSYS_DIALOG_TRANSCRIPT", transcript_.c_str(), 1);
  }
  // Both variables are removed so that a later test without this fixture does not consume this
  // test's script or append to its transcript.
  void TearDown() override {
    unsetenv("WINSYS_DIALOG_SCRIPT");
    unsetenv("WINSYS_DIALOG_TRANSCRIPT");
  }

  // The temporary stream is flushed and closed at the end of the statement, so the whole script is
  // on disk before the first dialog reads it; any earlier content is replaced.
  void WriteScript(const std::string& text) { std::ofstream(script_) << text; }

  std::vector<DialogRecord> Transcript() const {
    std::ifstream in(transcript_);
    std::stringstream text;
    text << in.rdbuf();
    return ParseDialogTranscript(text.str());
  }

  test::TempFolder folder_;
  std::string script_;
  std::string transcript_;
};

// What the scope question of the setup program sends the dialog window.
HRESULT MarkSecondButton(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
  // The callback data doubles as the id of the button to mark; with 0 the callback sends nothing.
  // Both icon sizes are cleared because the record's window_icon_cleared is described as needing
  // both.
  if (notification == TDN_CREATED && data) {
    SendMessageW(dialog, TDM_SET_BUTTON_ELEVATION_REQUIRED_STATE, static_cast<WPARAM>(data), 1);
    SendMessageW(dialog, WM_SETICON, ICON_BIG, 0);
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, 0);
  }
  return S_OK;
}

// Taking a reference to an array of exactly two buttons keeps cButtons = 2 consistent with
// pButtons.
TASKDIALOGCONFIG ScopeDialog(const TASKDIALOG_BUTTON (&buttons)[2]) {
  TASKDIALOGCONFIG config;
  config.cbSize = sizeof(config);
  config.dwFlags = TDF_USE_HICON_MAIN | TDF_USE_COMMAND_LINKS;
  config.dwCommonButtons = TDCBF_CANCEL_BUTTON;
  config.pszWindowTitle = u"  Select installation program mode";
  // With TDF_USE_HICON_MAIN the union is read as hMainIcon, which the first test expects to be
  // recorded as "handle".
  config.hMainIcon = reinterpret_cast<HICON>(uintptr_t{0x1234});
  config.pszMainInstruction = u"Choose installation mode";
  config.pszContent = u"Vorel can only be installed for you or for all users";
  config.cButtons = 2;
  config.pButtons = buttons;
  config.pfCallback = &MarkSecondButton;
  // 1001 is the second custom button's id, so MarkSecondButton marks that button as needing
  // elevation.
  config.lpCallbackData = 1001;
  return config;
}

TEST_F(ScriptedDialogTest, AnswersInOrderAndRecordsWhatWasShown) {
  // The comment line and the blank line are skipped, so "yes" answers the message box and "1001"
  // the task dialog, leaving nothing for the third dialog.
  WriteScript("# overwrite question\nyes\n\n1001\n");
  EXPECT_EQ(IDYES, MessageBoxW(nullptr, u"installer will overwrite local version, continue?",
                               u" information", MB_YESNO | MB_ICONQUESTION));

  const TASKDIALOG_BUTTON buttons[2] = {{1000, u"Install for me only (recommended option)"},
                                        {1001, u"Install for all users"}};
  const TASKDIALOGCONFIG config = ScopeDialog(buttons);
  int button = -1;
  // Null radio and verification pointers are accepted; only the chosen id is wanted.
  ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
  EXPECT_EQ(1001, button);

  // The script has run out: the box fails as one that cannot be shown.
  SetLastError(0);
  // A null caption is recorded as the default "Error" title, checked at the end of the test.
  EXPECT_EQ(0, MessageBoxExW(nullptr, u"Installer is running, retry after exit.", nullptr, MB_OK,
                             0x0409));
  EXPECT_EQ(ERROR_HANDLE_EOF, GetLastError());

  const std::vector<DialogRecord> shown = Transcript();
  ASSERT_EQ(3u, shown.size());
  EXPECT_EQ("message-box", shown[0].kind);
  EXPECT_EQ(u" information", shown[0].title);
  EXPECT_EQ(u"installer will overwrite local version, continue?", shown[0].content);
  EXPECT_EQ("question", shown[0].icon);
  ASSERT_EQ(2u, shown[0].buttons.size());
  EXPECT_EQ(IDYES, shown[0].buttons[0].id);
  EXPECT_EQ(IDNO, shown[0].buttons[1].id);
  // A Yes/No box has no Cancel button and is not OK-only, so its close box may not answer.
  EXPECT_FALSE(shown[0].can_close);
  EXPECT_EQ(IDYES, shown[0].answer);

  EXPECT_EQ("task-dialog", shown[1].kind);
  EXPECT_EQ(u"  Select installation program mode", shown[1].title);
  EXPECT_EQ(u"Choose installation mode", shown[1].main_instruction);
  EXPECT_EQ(u"Vorel can only be installed for you or for all users", shown[1].content);
  EXPECT_EQ("handle", shown[1].icon);
  EXPECT_TRUE(shown[1].command_links);
  EXPECT_TRUE(shown[1].window_icon_cleared);
  // Two custom buttons plus the one common button (Cancel), with the custom ones first.
  ASSERT_EQ(3u, shown[1].buttons.size());
  EXPECT_EQ(1000, shown[1].buttons[0].id);
  EXPECT_FALSE(shown[1].buttons[0].elevation_required);
  EXPECT_EQ(u"Install for all users", shown[1].buttons[1].text);
  EXPECT_TRUE(shown[1].buttons[1].elevation_required);
  EXPECT_EQ(IDCANCEL, shown[1].buttons[2].id);
  // nDefaultButton was left at 0, so the first custom button (1000) is the default.
  EXPECT_EQ(1000, shown[1].default_button);
  EXPECT_EQ(1001, shown[1].answer);

  EXPECT_EQ(u"Error", shown[2].title);  // The platform's default caption.
  EXPECT_EQ(0x0409, shown[2].language);
  EXPECT_EQ(0, shown[2].answer);
  EXPECT_EQ("(none)", shown[2].answer_text);
}

TEST_F(ScriptedDialogTest, MessageBoxAnswersFollowTheButtonSet) {
  struct Case {
    UINT type;
    const char* answer;
    int result;
  };
  // Each case takes the next script line, so the order of kCases is also the order of answers. Per
  // these expectations "No" matches despite its capital, "2" is read as the id IDCANCEL, and "7"
  // (IDNO) fails because a Retry/Cancel box has no No button.
  const Case kCases[] = {
      {MB_OK, "ok", IDOK},
      {MB_OK, "close", IDOK},  // An OK-only box closes with OK.
      {MB_OK, "yes", 0},
      {MB_OKCANCEL, "close", IDCANCEL},
      {MB_OKCANCEL, "2", IDCANCEL},
      {MB_YESNO, "No", IDNO},
      {MB_YESNO, "close", 0},  // Yes/No cannot be closed.
      {MB_YESNOCANCEL, "close", IDCANCEL},
      {MB_ABORTRETRYIGNORE, "ignore", IDIGNORE},
      {MB_RETRYCANCEL, "retry", IDRETRY},
      {MB_RETRYCANCEL, "7", 0},
      {MB_YESNO, "maybe", 0},
  };
  std::string script;
  for (const Case& c : kCases)
    script += std::string(c.answer) + "\n";
  WriteScript(script);
  // Clearing the last error before each call keeps a stale error from an earlier case from
  // satisfying the check below.
  for (const Case& c : kCases) {
    SetLastError(0);
    EXPECT_EQ(c.result, MessageBoxW(nullptr, u"text", u"caption", c.type))
        << c.type << " " << c.answer;
    if (!c.result) {
      EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << c.answer;
    }
  }
  // Refused answers still take a line and are still recorded, so there is one transcript entry per
  // case.
  EXPECT_EQ(std::size(kCases), Transcript().size());
}

TEST_F(ScriptedDialogTest, MessageBoxDefaultButtonAndUnknownSet) {
  WriteScript("no\n");
  // MB_DEFBUTTON2 on Yes/No/Cancel makes the second button, No, the default.
  EXPECT_EQ(IDNO, MessageBoxW(nullptr, u"t", u"c", MB_YESNOCANCEL | MB_DEFBUTTON2));
  EXPECT_EQ(0, MessageBoxW(nullptr, u"t", u"c", 0x6));  // Cancel/Try/Continue is not offered.
  // Only the first box was recorded; the box with an unknown button set left no transcript entry.
  const std::vector<DialogRecord> shown = Transcript();
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ(IDNO, shown[0].default_button);
}

HRESULT RefuseFirstClick(HWND, UINT notification, WPARAM wparam, LPARAM, LONG_PTR data) {
  // lpCallbackData carries a pointer to the test's vector of clicked ids.
  auto* clicks = reinterpret_cast<std::vector<int>*>(data);
  if (notification != TDN_BUTTON_CLICKED)
    return S_OK;
  clicks->push_back(static_cast<int>(wparam));
  // S_FALSE on the first click keeps the dialog open, so the next script line answers it again.
  return clicks->size() == 1 ? S_FALSE : S_OK;
}

TEST_F(ScriptedDialogTest, TaskDialogCallbackCanKeepItOpen) {
  // "1000" is refused by the callback; "close" then answers with IDCANCEL, allowed by
  // TDF_ALLOW_DIALOG_CANCELLATION although there is no Cancel button.
  WriteScript("1000\nclose\n");
  const TASKDIALOG_BUTTON buttons[1] = {{1000, u"Go"}};
  TASKDIALOGCONFIG config;
  config.cbSize = sizeof(config);
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.cButtons = 1;
  config.pButtons = buttons;
  config.pszMainIcon = reinterpret_cast<const char16_t*>(uintptr_t{0xFFFE});
  std::vector<int> clicks;
  config.pfCallback = &RefuseFirstClick;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&clicks);
  int button = 0;
  ASSERT_EQ(S_OK, TaskDialogIndirect(&config, &button, nullptr, nullptr));
  EXPECT_EQ(IDCANCEL, button);
  // The callback sees the close box as a click on IDCANCEL.
  EXPECT_EQ((std::vector<int>{1000, IDCANCEL}), clicks);
  const std::vector<DialogRecord> shown = Transcript();
  // The refused click and the repeated question each produce a transcript record.
  ASSERT_EQ(2u, shown.size());
  EXPECT_EQ("error", shown[0].icon);
  EXPECT_TRUE(shown[0].can_close);
}

TEST_F(ScriptedDialogTest, TaskDialogFailures) {
  // 1002 names none of 1000, 1001 or Cancel, so the first call fails on the answer and the second
  // finds the script used up.
  WriteScript("1002\n");
  const TASKDIALOG_BUTTON buttons[2] = {{1000, u"a"}, {1001, u"b"}};
  TASKDIALOGCONFIG config = ScopeDialog(buttons);
  int button = -1;
  // An answer naming no button of the dialog.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER),
            TaskDialogIndirect(&config, &button, nullptr, nullptr));
  // Nothing left to answer.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF),
            TaskDialogIndirect(&config, &button, nullptr, nullptr));
  // A failed dialog leaves `*button` untouched.
  EXPECT_EQ(-1, button);
  // Both bad records are rejected before anything is shown, so the transcript still holds only the
  // two failed dialogs.
  config.cbSize = 4;
  EXPECT_EQ(E_INVALIDARG, TaskDialogIndirect(&config, &button, nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, TaskDialogIndirect(nullptr, &button, nullptr, nullptr));
  EXPECT_EQ(2u, Transcript().size());
}

TEST_F(ScriptedDialogTest, AnswersLastAcrossReadersOfOneScript) {
  // Two readers of one script (as a relaunched child is) share its cursor.
  WriteScript("ok\ncancel\n");
  EXPECT_EQ(IDOK, MessageBoxW(nullptr, u"first", u"c", MB_OKCANCEL));
  // Removing and setting the variable again makes the next dialog read the script afresh; the
  // answer count kept beside it still makes it take "cancel".
  unsetenv("WINSYS_DIALOG_SCRIPT");
  setenv("WINSYS_DIALOG_SCRIPT", script_.c_str(), 1);
  EXPECT_EQ(IDCANCEL, MessageBoxW(nullptr, u"second", u"c", MB_OKCANCEL));
  // The ".next" file holds the number of answers used so far, here both lines.
  std::ifstream counter(script_ + ".next");
  int used = 0;
  counter >> used;
  EXPECT_EQ(2, used);
}

TEST(DialogTranscriptTest, TextsWithLineBreaksAndNonAsciiSurvive) {
  class Recorder : public DialogProvider {
   public:
    // A provider must fill answer_text itself, as DialogProvider::Show requires.
    int Show(DialogRecord* record) override {
      record->answer_text = "yes";
      return IDYES;
    }
  } recorder;
  const test::TempFolder folder;
  ASSERT_TRUE(folder.made());
  const std::string transcript = folder.File("t");
  setenv("WINSYS_DIALOG_TRANSCRIPT", transcript.c_str(), 1);
  // The provider is replaced for the whole process and restored before any assertion, so a failing
  // check cannot leave it installed for other tests.
  SetDialogProviderForTesting(&recorder);
  // A literal backslash followed by "n", a real line break and non-ASCII characters must all come
  // back unchanged from the transcript.
  const std::u16string text = u"Zeile 1\\n\nZeile 2: Gr\u00f6\u00dfe \u5b89\u88c5";
  EXPECT_EQ(IDYES, MessageBoxW(nullptr, text.c_str(), u"t", MB_YESNO));
  SetDialogProviderForTesting(nullptr);
  unsetenv("WINSYS_DIALOG_TRANSCRIPT");
  std::ifstream in(transcript);
  std::stringstream all;
  all << in.rdbuf();
  const std::vector<DialogRecord> shown = ParseDialogTranscript(all.str());
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ(text, shown[0].content);
  EXPECT_EQ(IDYES, shown[0].answer);
}

}  // namespace
}  // namespace winsys
