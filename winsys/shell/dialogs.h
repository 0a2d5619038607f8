// Message boxes and task dialogs (MessageBoxW, MessageBoxExW,
// TaskDialogIndirect) over a dialog provider.
//
// There is no desktop to draw on here: a dialog is handed to the process's
// dialog provider, which shows it and gives back the chosen button. Two
// providers exist:
// - the scripted one, used whenever the environment variable
//   WINSYS_DIALOG_SCRIPT names an answer file: one answer per line, taken in
//   order by every dialog of every process that shares the file (the number
//   of answers used so far is kept in "<file>.next" under a file lock, so a
//   relaunched child goes on where its parent stopped). An answer is a button
//   id ("1001"), a common button's name ("ok", "cancel", "abort", "retry",
//   "ignore", "yes", "no") or "close" (the dialog's close box). Blank lines
//   and lines starting with "#" are skipped. When the answers have run out
//   the dialog fails, as a dialog that cannot be shown does (MessageBoxW
//   gives 0; TaskDialogIndirect an error); an answer naming no button of the
//   dialog, or a script that cannot be read, fails the same way.
// - the terminal one, for a person: prints the dialog on the controlling
//   terminal (/dev/tty) and reads the answer there, with the same answer
//   words or the button's number in the printed list. Without a terminal, or
//   at end of input, the dialog fails.
// Whatever the provider, when WINSYS_DIALOG_TRANSCRIPT names a file every
// dialog is appended to it (texts, icon, buttons, default, the answer), so
// tests can check what a program showed; see ParseDialogTranscript.
//
// Only what the system's programs use is here: the message-box button sets
// and icons, and task dialogs with a title, main instruction, content, a
// main icon, common and custom buttons (as command links or not), the
// default button, and a callback that receives TDN_CREATED,
// TDN_BUTTON_CLICKED and TDN_DESTROYED and may send the dialog window
// TDM_SET_BUTTON_ELEVATION_REQUIRED_STATE and WM_SETICON. The dialog window
// is a message-only window (winsys/msg) owned by the calling thread; owner
// windows are accepted and ignored. Not here: radio buttons, verification
// check boxes, expanded information, footers, hyperlinks, timers, progress
// bars.

#ifndef WINSYS_SHELL_DIALOGS_H_
#define WINSYS_SHELL_DIALOGS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"
#include "winsys/com/com.h"
#include "winsys/msg/msg.h"

namespace winsys {

using LONG_PTR = intptr_t;
using HICON = void*;

// MessageBoxW button sets (type bits 0-3).
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
// Icons (type bits 4-7).
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
// Default button (type bits 8-11).
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;

// Button ids (also the results of MessageBoxW).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDCLOSE = 8;

// Shows a message box: `text`, `caption` (null: "Error", the platform's
// default), the buttons and icon of `type`. Returns the id of the chosen
// button; closing the box gives IDCANCEL when it has a Cancel button and
// IDOK for an OK-only box (other boxes cannot be closed: the answer is
// refused). 0 when the box could not be shown or answered (last error set:
// ERROR_HANDLE_EOF when the script ran out, ERROR_INVALID_PARAMETER for an
// answer naming no button of the box or an unknown button set).
int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type);

// MessageBoxW with a language for the button texts (recorded only; button
// texts are English here).
int MessageBoxExW(HWND owner,
                  const char16_t* text,
                  const char16_t* caption,
                  UINT type,
                  WORD language);

// Task dialog flags.
inline constexpr int32_t TDF_ENABLE_HYPERLINKS = 0x0001;
inline constexpr int32_t TDF_USE_HICON_MAIN = 0x0002;
inline constexpr int32_t TDF_ALLOW_DIALOG_CANCELLATION = 0x0008;
inline constexpr int32_t TDF_USE_COMMAND_LINKS = 0x0010;
inline constexpr int32_t TDF_USE_COMMAND_LINKS_NO_ICON = 0x0020;

// Common buttons.
inline constexpr int32_t TDCBF_OK_BUTTON = 0x0001;
inline constexpr int32_t TDCBF_YES_BUTTON = 0x0002;
inline constexpr int32_t TDCBF_NO_BUTTON = 0x0004;
inline constexpr int32_t TDCBF_CANCEL_BUTTON = 0x0008;
inline constexpr int32_t TDCBF_RETRY_BUTTON = 0x0010;
inline constexpr int32_t TDCBF_CLOSE_BUTTON = 0x0020;

// Notifications to the callback, and messages it may send the dialog.
inline constexpr UINT TDN_CREATED = 0;
inline constexpr UINT TDN_BUTTON_CLICKED = 2;
inline constexpr UINT TDN_DESTROYED = 5;
inline constexpr UINT TDM_SET_BUTTON_ELEVATION_REQUIRED_STATE = WM_USER + 115;  // 1139
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

using PFTASKDIALOGCALLBACK = HRESULT (*)(HWND dialog,
                                         UINT notification,
                                         WPARAM wparam,
                                         LPARAM lparam,
                                         LONG_PTR callback_data);

struct TASKDIALOG_BUTTON {
  int nButtonID;
  const char16_t* pszButtonText;
};

// The platform's record; fields past those listed in the file comment are
// accepted and ignored.
struct TASKDIALOGCONFIG {
  UINT cbSize = 0;
  HWND hwndParent = nullptr;
  HINSTANCE hInstance = nullptr;
  int32_t dwFlags = 0;
  int32_t dwCommonButtons = 0;
  const char16_t* pszWindowTitle = nullptr;
  union {
    HICON hMainIcon;
    const char16_t* pszMainIcon;
  };
  const char16_t* pszMainInstruction = nullptr;
  const char16_t* pszContent = nullptr;
  UINT cButtons = 0;
  const TASKDIALOG_BUTTON* pButtons = nullptr;
  int nDefaultButton = 0;
  UINT cRadioButtons = 0;
  const TASKDIALOG_BUTTON* pRadioButtons = nullptr;
  int nDefaultRadioButton = 0;
  const char16_t* pszVerificationText = nullptr;
  const char16_t* pszExpandedInformation = nullptr;
  const char16_t* pszExpandedControlText = nullptr;
  const char16_t* pszCollapsedControlText = nullptr;
  union {
    HICON hFooterIcon;
    const char16_t* pszFooterIcon;
  };
  const char16_t* pszFooter = nullptr;
  PFTASKDIALOGCALLBACK pfCallback = nullptr;
  LONG_PTR lpCallbackData = 0;
  UINT cxWidth = 0;

  TASKDIALOGCONFIG() : hMainIcon(nullptr), hFooterIcon(nullptr) {}
};

// Shows a task dialog. Custom buttons come first, in order, then the common
// buttons (OK, Yes, No, Retry, Cancel, Close). `nDefaultButton` 0 makes the
// first button the default. The callback gets TDN_CREATED once the dialog
// window exists, TDN_BUTTON_CLICKED with the chosen id (answering S_FALSE
// keeps the dialog open and it is asked again), and TDN_DESTROYED. On S_OK,
// `*button` (when given) receives the chosen id; closing the dialog gives
// IDCANCEL, allowed only with a Cancel button or
// TDF_ALLOW_DIALOG_CANCELLATION. `*radio_button` and `*verification_checked`
// receive 0. Errors: E_INVALIDARG for a null or wrongly sized record, a
// custom button without text, radio buttons or a verification text; the
// HRESULT of ERROR_HANDLE_EOF when the script ran out, of
// ERROR_INVALID_PARAMETER for an answer naming no button.
HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config,
                           int* button,
                           int* radio_button,
                           BOOL* verification_checked);

// One dialog as a provider sees it, and as the transcript records it.
struct DialogButton {
  int id = 0;
  std::u16string text;
  // Marked by TDM_SET_BUTTON_ELEVATION_REQUIRED_STATE.
  bool elevation_required = false;
};

struct DialogRecord {
  // "message-box" or "task-dialog".
  std::string kind;
  // The caption or window title, as given.
  std::u16string title;
  // Task dialogs only.
  std::u16string main_instruction;
  // The message-box text or the task dialog's content.
  std::u16string content;
  // "none", "error", "question", "warning", "information", "handle" (a main
  // icon handle) or "resource <id>".
  std::string icon;
  bool command_links = false;
  // Whether the close box may answer: see MessageBoxW and TaskDialogIndirect.
  bool can_close = false;
  // The id of the default button.
  int default_button = 0;
  std::vector<DialogButton> buttons;
  // Language of a MessageBoxExW call, else 0.
  WORD language = 0;
  // Whether the window's icons were cleared with WM_SETICON (both sizes).
  bool window_icon_cleared = false;
  // The chosen id; 0 when the dialog failed (see `answer_text`).
  int answer = 0;
  // The raw answer, or "(none)" when the answers had run out.
  std::string answer_text;
};

// Where dialogs go. Show returns the chosen button id, or 0 (with a last
// error) when the dialog cannot be answered; `record` gets `answer_text`.
class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  virtual int Show(DialogRecord* record) = 0;
};

// Replaces the provider for the whole process (null: back to the providers
// chosen by the environment). Not owned; tests only, with no dialog open.
void SetDialogProviderForTesting(DialogProvider* provider);

// The dialogs of a transcript file's text, in order. A malformed block ends
// the list.
std::vector<DialogRecord> ParseDialogTranscript(std::string_view text);

// Maps an answer word or decimal id to a button of `record`: the id, or 0
// (last error ERROR_INVALID_PARAMETER) when it names no button or a closing
// the dialog does not allow.
int ResolveDialogAnswer(const DialogRecord& record, std::string_view answer);

}  // namespace winsys

#endif  // WINSYS_SHELL_DIALOGS_H_
