// CommandLine: a program, its switches and its plain arguments.
//
// A command line is read from Windows command-line text (the process's own
// through ForCurrentProcess, or any text through FromText) and written back as
// text that the Windows argument splitter reads back to the same items.
//
// A switch starts with "--", "-" or "/" and may carry a value after "=";
// names are case-insensitive (stored lower-cased), values and plain arguments
// keep their case. Switches are written before the plain arguments. The item
// "--" ends switch parsing and stays in the argument vector. In text (not in an
// argument list), "--single-argument" makes the rest of the text, unchanged,
// one plain argument: "prog --single-argument C:\a b\c.txt".
//
// Program paths and path values are FilePaths.

#ifndef BASE_COMMAND_LINE_H_
#define BASE_COMMAND_LINE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"

namespace base {

class CommandLine {
 public:
  using StringVector = std::vector<std::u16string>;
  // Lower-case switch name without prefix -> value (empty when none).
  using SwitchMap = std::map<std::string, std::u16string, std::less<>>;

  // An empty program, no switches, no arguments.
  CommandLine();

  // Only a program (trimmed of whitespace at both ends).
  explicit CommandLine(const FilePath& program);

  // Parses Windows command-line text. Whitespace at either end is ignored;
  // text that is empty or only whitespace gives a fresh command line.
  static CommandLine FromText(std::u16string_view text);

  CommandLine(const CommandLine& other);
  CommandLine& operator=(const CommandLine& other);
  // The source is left fresh (empty program, no switches, no arguments).
  CommandLine(CommandLine&& other) noexcept;
  CommandLine& operator=(CommandLine&& other) noexcept;
  ~CommandLine();

  // Creates the process-wide command line from the process's command-line
  // text and returns true; returns false, changing nothing, when it exists.
  // Not thread-safe: call it on the main thread before other threads start.
  static bool InitForCurrentProcess();

  // The process-wide command line; null before InitForCurrentProcess.
  static CommandLine* ForCurrentProcess();

  // Whether InitForCurrentProcess has created the process-wide command line.
  static bool IsInitializedForCurrentProcess();

  // Destroys the process-wide command line so that a test may create it
  // again. Not thread-safe.
  static void ResetForCurrentProcessForTesting();

  // Replaces the argument list: item 0 is the program (empty when the list is
  // empty), later items are parsed as switches and arguments. Unlike text,
  // a list knows no "--single-argument": there it is an ordinary switch.
  void InitFromArgumentList(const StringVector& items);

  // The program, trimmed of whitespace at both ends.
  void SetProgram(const FilePath& program);
  FilePath GetProgram() const;

  // Whether the switch is present. |name| is compared exactly: pass it
  // lower-case and without prefix.
  bool HasSwitch(std::string_view name) const;

  // The switch's value when it is all ASCII; empty when the switch is absent,
  // has no value, or its value holds any non-ASCII character (read such values
  // with GetSwitchValueNative).
  std::string GetSwitchValue(std::string_view name) const;

  // The switch's value as given; empty when the switch is absent or has no
  // value. Use it for paths and other text that may not be ASCII.
  std::u16string GetSwitchValueNative(std::string_view name) const;

  // Adds a switch before the plain arguments. |switch_text| is lower-cased
  // and keeps a prefix it is given ("/Foo" stays "/foo"); without one it is
  // written with "--". An empty |value| is written without "=". A repeated
  // switch is kept in the argument vector each time; the last value wins.
  void AppendSwitchWithValue(std::string_view switch_text, std::u16string_view value);
  void AppendSwitch(std::string_view name);
  void AppendSwitchPath(std::string_view name, const FilePath& path);
  // |value| is UTF-8.
  void AppendSwitchUtf8(std::string_view name, std::string_view value);

  // Removes the switch |name| (exact, as for HasSwitch) and every occurrence
  // of it before the plain arguments. Nothing happens when it is absent.
  void RemoveSwitch(std::string_view name);

  // Adds a plain argument at the end, unchanged; the 8-bit form takes UTF-8.
  void AppendArgWide(std::u16string_view arg);
  void AppendArg(std::string_view arg);

  // The plain arguments, without the first "--" among them.
  StringVector GetArgs() const;

  // The program, the switches as written and the plain arguments.
  const StringVector& argv() const { return argv_; }
  const SwitchMap& GetSwitches() const { return switches_; }

  // The quoted program, then a space and GetArgumentsString() when that is
  // not empty.
  std::u16string GetCommandLineString() const;

  // The switches and plain arguments as text, separated by single spaces,
  // each switch value and argument quoted as QuoteArgument does.
  std::u16string GetArgumentsString() const;

  // |text| unchanged when it holds no space, tab, double quote or backslash
  // (so an empty text stays empty); otherwise quoted so that the Windows
  // argument splitter reads it back as one item.
  static std::u16string QuoteArgument(std::u16string_view text);

 private:
  void ResetToFresh();
  void ParseText(std::u16string_view text);
  // Parses items[begin..]; while raw text is set, items is its whole split.
  void AppendParsedItems(const StringVector& items, size_t begin);
  // |item_index| is the index of the single-argument switch in the split text.
  void TakeRestAsSingleArgument(std::u16string_view switch_text, size_t item_index);
  std::u16string BuildArgumentsText() const;

  // The trimmed text being parsed; set only while ParseText runs.
  std::u16string_view raw_text_;
  // Whether "--single-argument" made the rest of the text one argument.
  bool single_argument_ = false;
  StringVector argv_;
  SwitchMap switches_;
  // Index in argv_ of the first plain argument.
  int64_t first_argument_index_ = 1;
};

}  // namespace base

#endif  // BASE_COMMAND_LINE_H_
