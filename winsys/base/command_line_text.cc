/*
 * Provides the process's command-line text and the splitter that turns such text back into items.
 * The text is built once from /proc/self/cmdline: each NUL-ended argument is decoded from UTF-8
 * into UTF-16, and the arguments are joined with quoting chosen so that CommandLineToArgvW gives
 * the same items back. The text lives in a heap string that is never freed; GetCommandLineW
 * exposes it and SetCommandLineForTesting overwrites it. CommandLineToArgvW reads item 0 by the
 * program rule and later items by the backslash-and-quote rule, and an empty text gives the
 * running program's path from /proc/self/exe.
 */
#include "winsys/base/command_line_text.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>

namespace winsys {
namespace {

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

// A code point at or above U+10000 becomes a surrogate pair. For example, U+1F600 minus 0x10000 is
// 0xF600, which gives high 0xD800+0x3D = 0xD83D and low 0xDC00+0x200 = 0xDE00.
void AppendCodePoint(uint32_t code_point, std::u16string* out) {
  if (code_point < 0x10000) {
    out->push_back(static_cast<char16_t>(code_point));
    return;
  }
  code_point -= 0x10000;
  out->push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
  out->push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
}

// Arguments are bytes on Linux; they are taken as UTF-8, and each ill-formed
// subpart becomes one U+FFFD.
std::u16string DecodeUtf8(std::string_view bytes) {
  std::u16string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    size_t trail_count;
    uint32_t code_point;
    uint8_t low = 0x80, high = 0xBF;  // Range of the first trail byte.
    // Leads 0xC0, 0xC1 and 0xF5 to 0xFF, and stray trail bytes 0x80 to 0xBF, reach the else branch
    // and each become one U+FFFD.
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail_count = 1;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail_count = 2;
      code_point = lead & 0x0F;
      if (lead == 0xE0)
        low = 0xA0;  // Overlong.
      if (lead == 0xED)
        high = 0x9F;  // Surrogates.
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail_count = 3;
      code_point = lead & 0x07;
      if (lead == 0xF0)
        low = 0x90;  // Overlong.
      if (lead == 0xF4)
        high = 0x8F;  // Above U+10FFFF.
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Only the first trail byte has a narrowed range; after it the bounds reset to 80 to BF. A
    // trail byte outside range is not consumed, so the outer loop reads it again as a lead.
    size_t next = i + 1;
    size_t taken = 0;
    while (taken < trail_count && next < bytes.size()) {
      const uint8_t trail = static_cast<uint8_t>(bytes[next]);
      if (trail < low || trail > high)
        break;
      code_point = (code_point << 6) | (trail & 0x3F);
      low = 0x80;
      high = 0xBF;
      ++next;
      ++taken;
    }
    // A cut or broken sequence yields one U+FFFD for the lead and its valid trail bytes. For
    // example, "cut" followed by E6 97 at the end gives "cut" and one U+FFFD.
    if (taken < trail_count)
      out.push_back(0xFFFD);
    else
      AppendCodePoint(code_point, &out);
    i = next;
  }
  return out;
}

std::u16string CurrentProgramPath() {
  // readlink does not add a NUL and returns at most the buffer size, so a result that fills the
  // buffer may be cut off. The loop doubles the buffer until the length is strictly smaller, and a
  // failure gives an empty path.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0)
      return std::u16string();
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      return DecodeUtf8(path);
    }
    path.resize(path.size() * 2);  // Possibly truncated; try a larger buffer.
  }
}

// Each argument ends with a NUL in /proc/self/cmdline; empty arguments are kept.
std::vector<std::u16string> ReadProcessArgv() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  // A trailing NUL after the last argument ends the loop without adding an item, while each NUL
  // between arguments still delimits one. For example, "a\0\0b\0" gives "a", "" and "b".
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> argv;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos)
      end = bytes.size();
    argv.push_back(DecodeUtf8(std::string_view(bytes).substr(start, end - start)));
    start = end + 1;
  }
  return argv;
}

// The static pointer is set once, thread-safely by language rule, on the first call from either
// GetCommandLineW or SetCommandLineForTesting.
std::u16string& ProcessCommandLine() {
  // Leaked on purpose: callers may hold the text until process exit.
  static std::u16string* const text = new std::u16string(JoinArgvToCommandLine(ReadProcessArgv()));
  return *text;
}

// The program item knows no escapes: quotes only toggle, so they are dropped
// and the whole item is quoted when it holds a blank.
void AppendQuotedProgram(std::u16string_view program, std::u16string* out) {
  std::u16string bare;
  for (char16_t c : program) {
    if (c != u'"')
      bare.push_back(c);
  }
  // An empty program is written as "" so the splitter still sees an item 0 rather than an empty
  // text, which it would turn into the program path.
  const bool quote = bare.empty() || bare.find_first_of(u" \t") != std::u16string::npos;
  if (quote)
    out->push_back(u'"');
  out->append(bare);
  if (quote)
    out->push_back(u'"');
}

void AppendQuotedArgument(std::u16string_view arg, std::u16string* out) {
  // An argument needs quoting when it is empty or holds a blank or a quote; any other argument is
  // copied unchanged.
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string_view::npos) {
    // Backslashes not followed by a quote are read literally.
    out->append(arg);
    return;
  }
  out->push_back(u'"');
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are escapes; double them to keep them.
    const size_t copies = c == u'"' ? 2 * backslashes + 1 : backslashes;
    out->append(copies, u'\\');
    out->push_back(c);
    backslashes = 0;
  }
  // The closing quote follows the trailing run.
  out->append(2 * backslashes, u'\\');
  out->push_back(u'"');
}

}  // namespace

const char16_t* GetCommandLineW() {
  return ProcessCommandLine().c_str();
}

void SetCommandLineForTesting(std::u16string_view text) {
  ProcessCommandLine().assign(text);
}

std::vector<std::u16string> CommandLineToArgvW(std::u16string_view command_line) {
  const size_t nul = command_line.find(u'\0');
  if (nul != std::u16string_view::npos)
    command_line = command_line.substr(0, nul);
  // A text that is empty, or whose first unit is NUL, gives just the program path.
  if (command_line.empty())
    return {CurrentProgramPath()};

  // Item 0 always exists: a leading blank ends it at once and leaves it empty.
  std::vector<std::u16string> argv(1);
  size_t pos = 0;
  bool in_quotes = false;
  for (; pos < command_line.size(); ++pos) {
    const char16_t c = command_line[pos];
    if (c == u'"')
      in_quotes = !in_quotes;
    else if (!in_quotes && IsBlank(c))
      break;
    else
      argv[0].push_back(c);
  }

  // Each pass skips blanks and then reads one item up to an unquoted blank, so trailing blanks end
  // the loop without adding an item.
  for (;;) {
    while (pos < command_line.size() && IsBlank(command_line[pos]))
      ++pos;
    if (pos == command_line.size())
      break;
    std::u16string& item = argv.emplace_back();
    in_quotes = false;
    while (pos < command_line.size()) {
      const char16_t c = command_line[pos];
      if (!in_quotes && IsBlank(c))
        break;
      if (c == u'\\') {
        size_t run_end = command_line.find_first_not_of(u'\\', pos);
        if (run_end == std::u16string_view::npos)
          run_end = command_line.size();
        const size_t run = run_end - pos;
        // Four backslashes before a quote give two backslashes, and the quote then toggles quoting
        // below. Three give one backslash and a literal quote, which is consumed here.
        const bool before_quote = run_end < command_line.size() && command_line[run_end] == u'"';
        if (!before_quote) {
          item.append(run, u'\\');
          pos = run_end;
          continue;
        }
        item.append(run / 2, u'\\');
        pos = run_end;
        if (run % 2 == 1) {
          item.push_back(u'"');
          ++pos;
          continue;
        }
        // An even run: the quote that follows is an ordinary one.
      }
      if (command_line[pos] == u'"') {
        // A doubled quote is literal only while quoting. Outside quotes, a""b toggles twice and
        // gives ab.
        if (in_quotes && pos + 1 < command_line.size() && command_line[pos + 1] == u'"') {
          item.push_back(u'"');
          pos += 2;
        } else {
          in_quotes = !in_quotes;
          ++pos;
        }
        continue;
      }
      item.push_back(command_line[pos]);
      ++pos;
    }
  }
  return argv;
}

std::u16string JoinArgvToCommandLine(const std::vector<std::u16string>& argv) {
  std::u16string text;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      AppendQuotedProgram(argv[0], &text);
      continue;
    }
    text.push_back(u' ');
    AppendQuotedArgument(argv[i], &text);
  }
  return text;
}

}  // namespace winsys
