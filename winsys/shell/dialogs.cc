/*
 * Implements message boxes and task dialogs without a window system. Each call turns its arguments
 * into a DialogRecord, has a provider answer it, appends the record to an optional transcript
 * file, and returns the chosen button id. The provider is the test override when one is set;
 * otherwise a script of answers named by WINSYS_DIALOG_SCRIPT; otherwise a prompt on the terminal.
 * A task dialog also makes a message-only window, so messages sent to it update the record, and it
 * calls the caller's callback around the choice. ParseDialogTranscript reads transcript text back
 * into records.
 */
#include "winsys/shell/dialogs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "winsys/base/eintr.h"
#include "winsys/base/text_util.h"

namespace winsys {
namespace {

// Names a file of answers, one per line; blank lines and lines starting with '#' are skipped.
constexpr char kScriptVariable[] = "WINSYS_DIALOG_SCRIPT";
// Names the file that every shown dialog is appended to; unset or empty means no transcript.
constexpr char kTranscriptVariable[] = "WINSYS_DIALOG_TRANSCRIPT";
constexpr char16_t kDialogClass[] = u"WinsysTaskDialog";
constexpr DWORD kErrorReadFault = 30;
constexpr DWORD kErrorCancelled = 1223;

// Written only by SetDialogProviderForTesting; atomic so that it can be stored and loaded from
// different threads.
std::atomic<DialogProvider*> g_test_provider{nullptr};

// Reads to end of file, retrying interrupted reads. It returns false on a read error, with the
// bytes read so far already appended to out.
bool ReadAll(int fd, std::string* out) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = HandleEintr([&] { return read(fd, buffer, sizeof(buffer)); });
    if (got < 0)
      return false;
    if (got == 0)
      return true;
    out->append(buffer, static_cast<size_t>(got));
  }
}

// Strips spaces and tabs from the front, and also CR and LF from the back, so a CRLF script line
// or a typed answer loses its terminator.
std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return std::string(text);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A decimal int, whole text; false otherwise.
bool ParseInt(std::string_view text, int* value) {
  // The ten-character limit keeps the long long accumulator from overflowing before the range
  // check. For example, "99999999999" is rejected on length, while "4294967295" parses and then
  // fails the int32 bounds.
  if (text.empty() || text.size() > 10)
    return false;
  bool negative = false;
  if (text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
    if (text.empty())
      return false;
  }
  long long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    result = result * 10 + (c - '0');
  }
  if (negative)
    result = -result;
  if (result < INT32_MIN || result > INT32_MAX)
    return false;
  *value = static_cast<int>(result);
  return true;
}

// --- Transcript ------------------------------------------------------------

std::string Escape(std::u16string_view text) {
  // Escaping happens after conversion to UTF-8 so that each field stays on one line: a backslash
  // is doubled, and newline and CR become backslash-n and backslash-r.
  std::string out;
  for (char c : Utf16ToUtf8(text)) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out.push_back(c);
  }
  return out;
}

std::string EscapeAscii(std::string_view text) {
  return Escape(Utf8ToUtf16(text));
}

// Inverse of Escape: after a backslash, n and r become newline and CR, and any other character
// stands for itself. A lone trailing backslash is kept as it is.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Writes one field per line, keyword first, and closes the record with "end";
// ParseDialogTranscript expects exactly these keywords. A button is written as id, elevation flag,
// then escaped text, for example "button 1 0 OK".
std::string FormatRecord(const DialogRecord& record) {
  std::string out = "dialog " + record.kind + "\n";
  out += "title " + Escape(record.title) + "\n";
  out += "instruction " + Escape(record.main_instruction) + "\n";
  out += "content " + Escape(record.content) + "\n";
  out += "icon " + record.icon + "\n";
  out += "command-links " + std::to_string(record.command_links ? 1 : 0) + "\n";
  out += "can-close " + std::to_string(record.can_close ? 1 : 0) + "\n";
  out += "language " + std::to_string(record.language) + "\n";
  out += "window-icon-cleared " + std::to_string(record.window_icon_cleared ? 1 : 0) + "\n";
  for (const DialogButton& button : record.buttons) {
    out += "button " + std::to_string(button.id) + " " +
           std::to_string(button.elevation_required ? 1 : 0) + " " + Escape(button.text) + "\n";
  }
  out += "default " + std::to_string(record.default_button) + "\n";
  out += "answer " + std::to_string(record.answer) + " " + EscapeAscii(record.answer_text) + "\n";
  out += "end\n";
  return out;
}

// Appends the record to the transcript file, when one is named; one write
// under a lock, so records of several processes never interleave.
void AppendToTranscript(const DialogRecord& record) {
  const char* path = getenv(kTranscriptVariable);
  if (!path || !*path)
    return;
  const int fd =
      HandleEintr([&] { return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); });
  if (fd < 0)
    return;
  // The lock is released when close drops the descriptor. An open failure simply drops the record,
  // and the caller sees no error.
  HandleEintr([&] { return flock(fd, LOCK_EX); });
  WriteAll(fd, FormatRecord(record));
  close(fd);
}

// --- Answers ---------------------------------------------------------------

struct NamedButton {
  const char* name;
  int id;
};
// Words a script answer may use in place of a numeric id.
constexpr NamedButton kButtonNames[] = {
    {"ok", IDOK},         {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
    {"ignore", IDIGNORE}, {"yes", IDYES},       {"no", IDNO},       {"close", IDCLOSE},
};

// Returns the id the close box yields, or 0 when the dialog cannot be closed. A message box gives
// IDCANCEL when it has a Cancel button and IDOK otherwise (its MB_OK case). A task dialog gives
// IDCANCEL even when only TDF_ALLOW_DIALOG_CANCELLATION made it closable.
int CloseAnswer(const DialogRecord& record) {
  if (!record.can_close)
    return 0;
  if (record.kind == "message-box") {
    for (const DialogButton& button : record.buttons) {
      if (button.id == IDCANCEL)
        return IDCANCEL;
    }
    return IDOK;
  }
  return IDCANCEL;
}

bool HasButton(const DialogRecord& record, int id) {
  for (const DialogButton& button : record.buttons) {
    if (button.id == id)
      return true;
  }
  return false;
}

// --- Scripted provider -----------------------------------------------------

class ScriptedDialogProvider : public DialogProvider {
 public:
  explicit ScriptedDialogProvider(std::string path) : path_(std::move(path)) {}

  // A missing, unreadable or used-up script answers 0 with the error set. Otherwise the raw line
  // goes into answer_text and is resolved to an id, which can also be 0, with
  // ERROR_INVALID_PARAMETER.
  int Show(DialogRecord* record) override {
    std::string answer;
    DWORD error = ERROR_SUCCESS;
    if (!TakeNextAnswer(&answer, &error)) {
      record->answer_text = "(none)";
      SetLastError(error);
      return 0;
    }
    record->answer_text = answer;
    return ResolveDialogAnswer(*record, answer);
  }

 private:
  // The next unused answer of the script; the count of used answers lives
  // beside the script so that every process sharing it moves on together.
  bool TakeNextAnswer(std::string* answer, DWORD* error) {
    const int fd = HandleEintr([&] { return open(path_.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
      *error = ErrorFromErrno(errno);
      return false;
    }
    // The exclusive lock on the script is held until close(fd) below, so reading the counter and
    // advancing it happen as one step across processes.
    HandleEintr([&] { return flock(fd, LOCK_EX); });
    std::string text;
    const bool read_ok = ReadAll(fd, &text);
    std::vector<std::string> answers;
    size_t start = 0;
    while (read_ok && start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos)
        end = text.size();
      std::string line = Trim(std::string_view(text).substr(start, end - start));
      if (!line.empty() && line[0] != '#')
        answers.push_back(std::move(line));
      start = end + 1;
    }
    // The counter is kept in "<script>.next". When that file is absent, counting starts at 0;
    // non-digit text also reads as 0 through strtoull.
    const std::string counter_path = path_ + ".next";
    size_t used = 0;
    {
      const int counter =
          HandleEintr([&] { return open(counter_path.c_str(), O_RDONLY | O_CLOEXEC); });
      if (counter >= 0) {
        std::string value;
        ReadAll(counter, &value);
        close(counter);
        used = strtoull(value.c_str(), nullptr, 10);
      }
    }
    bool taken = false;
    // With the answers "yes" and "no" and a counter of 2, used is at least the answer count, so
    // ERROR_HANDLE_EOF is reported and no answer is taken.
    if (!read_ok) {
      *error = kErrorReadFault;
    } else if (used >= answers.size()) {
      *error = ERROR_HANDLE_EOF;
    } else {
      *answer = answers[used];
      const int counter = HandleEintr([&] {
        return open(counter_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      });
      if (counter >= 0) {
        // Stored as decimal text with a newline, the form strtoull reads back above.
        WriteAll(counter, std::to_string(used + 1) + "\n");
        close(counter);
      }
      taken = true;
    }
    close(fd);
    return taken;
  }

  std::string path_;
};

// --- Terminal provider -----------------------------------------------------

class TerminalDialogProvider : public DialogProvider {
 public:
  int Show(DialogRecord* record) override {
    // Without a terminal the dialog cannot be asked, so it answers 0 with ERROR_NOT_SUPPORTED.
    const int fd = HandleEintr([] { return open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) {
      record->answer_text = "(none)";
      SetLastError(ERROR_NOT_SUPPORTED);
      return 0;
    }
    std::string text = "\n=== " + Utf16ToUtf8(record->title) + " ===\n";
    if (!record->main_instruction.empty())
      text += Utf16ToUtf8(record->main_instruction) + "\n";
    if (!record->content.empty())
      text += Utf16ToUtf8(record->content) + "\n";
    // Buttons are shown numbered from 1 in record order; the number typed picks a position, not an
    // id.
    for (size_t i = 0; i < record->buttons.size(); ++i) {
      const DialogButton& button = record->buttons[i];
      text += "  [" + std::to_string(i + 1) + "] " + Utf16ToUtf8(button.text) +
              (button.elevation_required ? " (needs administrator rights)" : "") +
              (button.id == record->default_button ? " (default)" : "") + "\n";
    }
    int result = 0;
    for (;;) {
      WriteAll(fd, text + "Your choice (number, Enter for the default" +
                       (record->can_close ? ", \"close\" to close" : "") + "): ");
      std::string line;
      char c = 0;
      ssize_t got = 0;
      // Reads one byte at a time up to the newline, so nothing after the answer line is taken from
      // the terminal.
      while ((got = HandleEintr([&] { return read(fd, &c, 1); })) == 1 && c != '\n')
        line.push_back(c);
      // End of input with nothing typed ends the prompt with 0; a partial last line without a
      // newline is still used as the answer.
      if (got != 1 && line.empty()) {
        record->answer_text = "(none)";
        SetLastError(ERROR_HANDLE_EOF);
        break;
      }
      line = Lower(Trim(line));
      record->answer_text = line;
      int number = 0;
      // Enter alone picks default_button. A number picks by position, so 2 on an OK/Cancel box
      // gives IDCANCEL. "close" applies CloseAnswer, whose 0 leads to another prompt.
      if (line.empty()) {
        result = record->default_button;
      } else if (ParseInt(line, &number) && number >= 1 &&
                 static_cast<size_t>(number) <= record->buttons.size()) {
        result = record->buttons[static_cast<size_t>(number) - 1].id;
      } else if (line == "close") {
        result = CloseAnswer(*record);
      }
      if (result)
        break;
      // Later rounds print only this line before the prompt, not the whole dialog again.
      text = "Not a choice of this dialog.\n";
    }
    close(fd);
    return result;
  }
};

DialogRecord* ShowWithProvider(DialogRecord* record) {
  DialogProvider* provider = g_test_provider.load();
  if (provider) {
    record->answer = provider->Show(record);
  } else if (const char* script = getenv(kScriptVariable); script && *script) {
    ScriptedDialogProvider scripted(script);
    record->answer = scripted.Show(record);
  } else {
    TerminalDialogProvider terminal;
    record->answer = terminal.Show(record);
  }
  // The error is saved around the transcript write so the provider's error still reaches the
  // caller; TaskDialogIndirect reads it when the answer is 0.
  const DWORD error = GetLastError();
  AppendToTranscript(*record);
  SetLastError(error);
  return record;
}

// --- Message boxes ---------------------------------------------------------

bool MessageBoxButtons(UINT type, std::vector<DialogButton>* buttons) {
  const auto add = [buttons](int id, const char16_t* text) {
    buttons->push_back({id, text, false});
  };
  // The low four bits of type pick the button set. Any other value is refused, which makes
  // MessageBoxExW fail with ERROR_NOT_SUPPORTED.
  switch (type & 0xF) {
    case MB_OK:
      add(IDOK, u"OK");
      return true;
    case MB_OKCANCEL:
      add(IDOK, u"OK");
      add(IDCANCEL, u"Cancel");
      return true;
    case MB_ABORTRETRYIGNORE:
      add(IDABORT, u"Abort");
      add(IDRETRY, u"Retry");
      add(IDIGNORE, u"Ignore");
      return true;
    case MB_YESNOCANCEL:
      add(IDYES, u"Yes");
      add(IDNO, u"No");
      add(IDCANCEL, u"Cancel");
      return true;
    case MB_YESNO:
      add(IDYES, u"Yes");
      add(IDNO, u"No");
      return true;
    case MB_RETRYCANCEL:
      add(IDRETRY, u"Retry");
      add(IDCANCEL, u"Cancel");
      return true;
    default:
      return false;
  }
}

const char* MessageBoxIcon(UINT type) {
  // Bits 4 to 7 pick the icon; unknown values give "none".
  switch (type & 0xF0) {
    case MB_ICONERROR:
      return "error";
    case MB_ICONQUESTION:
      return "question";
    case MB_ICONWARNING:
      return "warning";
    case MB_ICONINFORMATION:
      return "information";
    default:
      return "none";
  }
}

// --- Task dialogs ----------------------------------------------------------

// The open task dialogs of this thread, innermost last, so the window
// procedure finds the record its messages change.
struct OpenDialog {
  HWND window;
  DialogRecord* record;
  bool big_icon_cleared;
  bool small_icon_cleared;
};
// Each TaskDialogIndirect call installs a copy of this list with its own window appended and
// restores the previous pointer before it returns. Nested dialogs therefore see every outer
// window, and the pointer never outlives the frame that owns the vector.
thread_local std::vector<OpenDialog>* t_open_dialogs = nullptr;

OpenDialog* FindOpenDialog(HWND window) {
  if (!t_open_dialogs)
    return nullptr;
  for (OpenDialog& open : *t_open_dialogs) {
    if (open.window == window)
      return &open;
  }
  return nullptr;
}

LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  OpenDialog* open = FindOpenDialog(window);
  // wparam is a button id and lparam is nonzero for "required"; ids that the record lacks are
  // ignored.
  if (open && message == TDM_SET_BUTTON_ELEVATION_REQUIRED_STATE) {
    for (DialogButton& button : open->record->buttons) {
      if (button.id == static_cast<int>(wparam))
        button.elevation_required = lparam != 0;
    }
    return 0;
  }
  // The record counts the window icon as cleared only once both the big and the small icon have
  // been set to null, in either order.
  if (open && message == WM_SETICON) {
    if (wparam == ICON_BIG)
      open->big_icon_cleared = lparam == 0;
    else if (wparam == ICON_SMALL)
      open->small_icon_cleared = lparam == 0;
    open->record->window_icon_cleared = open->big_icon_cleared && open->small_icon_cleared;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool RegisterDialogClass() {
  // Registration runs once per process on first use. A failure is cached too, so later calls fail
  // without trying again.
  static const bool registered = [] {
    WNDCLASSEXW window_class;
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &DialogWindowProc;
    window_class.lpszClassName = kDialogClass;
    return RegisterClassExW(&window_class) != 0;
  }();
  return registered;
}

// The icon resource a task dialog names: the platform's stock ids, or one
// of the module's own.
std::string TaskDialogIcon(const TASKDIALOGCONFIG& config) {
  // With TDF_USE_HICON_MAIN the field holds a handle, so only whether one is present is recorded.
  if (config.dwFlags & TDF_USE_HICON_MAIN)
    return config.hMainIcon ? "handle" : "none";
  const auto value = reinterpret_cast<uintptr_t>(config.pszMainIcon);
  if (value == 0)
    return "none";
  // Values up to 0xFFFF are integer resource ids carried in the pointer rather than strings; the
  // four highest map to the names below.
  if (value <= 0xFFFF) {
    switch (value) {
      case 0xFFFF:
        return "warning";
      case 0xFFFE:
        return "error";
      case 0xFFFD:
        return "information";
      case 0xFFFC:
        return "shield";
      default:
        return "resource " + std::to_string(value);
    }
  }
  return "resource " + Utf16ToUtf8(config.pszMainIcon);
}

// Without a callback every notification answers S_OK, so a click always closes the dialog; lparam
// is always passed as 0.
HRESULT Notify(const TASKDIALOGCONFIG& config, HWND window, UINT notification, WPARAM wparam) {
  if (!config.pfCallback)
    return S_OK;
  return config.pfCallback(window, notification, wparam, 0, config.lpCallbackData);
}

}  // namespace

int MessageBoxW(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
  return MessageBoxExW(owner, text, caption, type, 0);
}

int MessageBoxExW(HWND owner,
                  const char16_t* text,
                  const char16_t* caption,
                  UINT type,
                  WORD language) {
  DialogRecord record;
  record.kind = "message-box";
  // A null caption gives the title "Error".
  record.title = caption ? caption : u"Error";
  record.content = text ? text : u"";
  record.icon = MessageBoxIcon(type);
  record.language = language;
  if (!MessageBoxButtons(type, &record.buttons)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  // Bits 8 to 11 pick the default button by position. For example, MB_YESNOCANCEL with index 2
  // defaults to Cancel, and an index past the last button falls back to the first.
  const size_t default_index = (type >> 8) & 0xF;
  record.default_button =
      record.buttons[default_index < record.buttons.size() ? default_index : 0].id;
  // Closable when there is a Cancel button or the box is a plain OK box, matching the IDCANCEL or
  // IDOK that CloseAnswer chooses.
  record.can_close = HasButton(record, IDCANCEL) || (type & 0xF) == MB_OK;
  ShowWithProvider(&record);
  return record.answer;
}

HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config,
                           int* button,
                           int* radio_button,
                           BOOL* verification_checked) {
  // Refused along with a wrong cbSize and a button count without an array, so the radio and
  // verification outputs below can always be 0.
  if (!config || config->cbSize != sizeof(TASKDIALOGCONFIG) ||
      (config->cButtons && !config->pButtons) || config->cRadioButtons ||
      config->pszVerificationText) {
    return E_INVALIDARG;
  }
  DialogRecord record;
  record.kind = "task-dialog";
  record.title = config->pszWindowTitle ? config->pszWindowTitle : u"";
  record.main_instruction = config->pszMainInstruction ? config->pszMainInstruction : u"";
  record.content = config->pszContent ? config->pszContent : u"";
  record.icon = TaskDialogIcon(*config);
  record.command_links =
      (config->dwFlags & (TDF_USE_COMMAND_LINKS | TDF_USE_COMMAND_LINKS_NO_ICON)) != 0;
  // Custom buttons come first, then the common ones in kCommon order. When there are none at all,
  // a single OK button is supplied.
  for (UINT i = 0; i < config->cButtons; ++i) {
    const TASKDIALOG_BUTTON& custom = config->pButtons[i];
    if (!custom.pszButtonText)
      return E_INVALIDARG;
    record.buttons.push_back({custom.nButtonID, custom.pszButtonText, false});
  }
  struct Common {
    int32_t flag;
    int id;
    const char16_t* text;
  };
  static constexpr Common kCommon[] = {
      {TDCBF_OK_BUTTON, IDOK, u"OK"},
      {TDCBF_YES_BUTTON, IDYES, u"Yes"},
      {TDCBF_NO_BUTTON, IDNO, u"No"},
      {TDCBF_RETRY_BUTTON, IDRETRY, u"Retry"},
      {TDCBF_CANCEL_BUTTON, IDCANCEL, u"Cancel"},
      {TDCBF_CLOSE_BUTTON, IDCLOSE, u"Close"},
  };
  for (const Common& common : kCommon) {
    if (config->dwCommonButtons & common.flag)
      record.buttons.push_back({common.id, common.text, false});
  }
  if (record.buttons.empty())
    record.buttons.push_back({IDOK, u"OK", false});
  // The first button is the default unless nDefaultButton names an id that is present; an unknown
  // id is ignored rather than rejected.
  record.default_button = record.buttons.front().id;
  if (config->nDefaultButton && HasButton(record, config->nDefaultButton))
    record.default_button = config->nDefaultButton;
  record.can_close =
      HasButton(record, IDCANCEL) || (config->dwFlags & TDF_ALLOW_DIALOG_CANCELLATION);

  if (!RegisterDialogClass())
    return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_NOT_SUPPORTED);
  const HWND window = CreateWindowExW(0, kDialogClass, record.title.c_str(), 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!window)
    return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_NOT_SUPPORTED);

  // Copies the outer list and publishes the copy. The pointer refers to this frame's vector, so it
  // must be restored before any return that follows.
  std::vector<OpenDialog>* const previous = t_open_dialogs;
  std::vector<OpenDialog> open_here = previous ? *previous : std::vector<OpenDialog>();
  open_here.push_back({window, &record, false, false});
  t_open_dialogs = &open_here;

  // The callback's results for creation and destruction are ignored.
  Notify(*config, window, TDN_CREATED, 0);
  HRESULT result = S_OK;
  int chosen = 0;
  for (;;) {
    // Each round appends its own transcript record, so the answer and text of a round the callback
    // rejected are cleared first.
    record.answer = 0;
    record.answer_text.clear();
    ShowWithProvider(&record);
    if (!record.answer) {
      // A 0 answer ends the dialog with the provider's error, or with kErrorCancelled when none
      // was set.
      result = HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : kErrorCancelled);
      break;
    }
    // A callback answering S_FALSE keeps the dialog open.
    if (Notify(*config, window, TDN_BUTTON_CLICKED, static_cast<WPARAM>(record.answer)) ==
        S_FALSE) {
      continue;
    }
    chosen = record.answer;
    break;
  }
  Notify(*config, window, TDN_DESTROYED, 0);
  // Restored before DestroyWindow, so messages during destruction no longer find this record.
  t_open_dialogs = previous;
  DestroyWindow(window);

  if (FAILED(result))
    return result;
  // Each out-pointer is optional; on success chosen holds a nonzero button id.
  if (button)
    *button = chosen;
  if (radio_button)
    *radio_button = 0;
  if (verification_checked)
    *verification_checked = 0;
  return S_OK;
}

void SetDialogProviderForTesting(DialogProvider* provider) {
  g_test_provider.store(provider);
}

// Accepts "close", a decimal id or a name from kButtonNames, trimmed and in any case; the id must
// belong to one of the record's buttons. Unlike the terminal prompt, a number here is an id, not a
// position. For example, "yes" on an OK/Cancel box gives 0 with ERROR_INVALID_PARAMETER.
int ResolveDialogAnswer(const DialogRecord& record, std::string_view answer) {
  const std::string word = Lower(Trim(answer));
  if (word == "close") {
    // The close box answers without being a button of its own.
    const int id = CloseAnswer(record);
    if (!id)
      SetLastError(ERROR_INVALID_PARAMETER);
    return id;
  }
  int id = 0;
  bool named = ParseInt(word, &id);
  if (!named) {
    for (const NamedButton& entry : kButtonNames) {
      if (word == entry.name) {
        id = entry.id;
        named = true;
      }
    }
  }
  if (!named || !HasButton(record, id)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return id;
}

// Reads records in the form FormatRecord writes. At the first line out of place it stops and
// returns the complete records so far: text between records that does not start with "dialog", an
// unknown key, or a malformed button or answer line. A record missing "end" is dropped.
std::vector<DialogRecord> ParseDialogTranscript(std::string_view text) {
  std::vector<DialogRecord> records;
  DialogRecord current;
  bool inside = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const size_t space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (!inside) {
      if (key != "dialog")
        return records;
      current = DialogRecord();
      current.kind = std::string(rest);
      inside = true;
      continue;
    }
    int number = 0;
    if (key == "title") {
      current.title = Utf8ToUtf16(Unescape(rest));
    } else if (key == "instruction") {
      current.main_instruction = Utf8ToUtf16(Unescape(rest));
    } else if (key == "content") {
      current.content = Utf8ToUtf16(Unescape(rest));
    } else if (key == "icon") {
      current.icon = std::string(rest);
    } else if (key == "command-links") {
      current.command_links = rest == "1";
    } else if (key == "can-close") {
      current.can_close = rest == "1";
    } else if (key == "language" && ParseInt(rest, &number)) {
      current.language = static_cast<WORD>(number);
    } else if (key == "window-icon-cleared") {
      current.window_icon_cleared = rest == "1";
    } else if (key == "button") {
      const size_t first = rest.find(' ');
      // For "button 1 0 OK", rest is "1 0 OK", first is 1 and second is 3, giving id 1, flag "0"
      // and text "OK".
      const size_t second = first == std::string_view::npos ? first : rest.find(' ', first + 1);
      if (second == std::string_view::npos || !ParseInt(rest.substr(0, first), &number))
        return records;
      current.buttons.push_back({number, Utf8ToUtf16(Unescape(rest.substr(second + 1))),
                                 rest.substr(first + 1, second - first - 1) == "1"});
    } else if (key == "default" && ParseInt(rest, &number)) {
      current.default_button = number;
    } else if (key == "answer") {
      const size_t gap = rest.find(' ');
      if (!ParseInt(rest.substr(0, gap), &number))
        return records;
      current.answer = number;
      // An answer line with no space after the number gives empty answer text.
      current.answer_text =
          gap == std::string_view::npos ? std::string() : Unescape(rest.substr(gap + 1));
    } else if (key == "end") {
      records.push_back(std::move(current));
      inside = false;
    } else {
      return records;
    }
  }
  return records;
}

}  // namespace winsys
