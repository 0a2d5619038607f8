// FilePath: the value type that names a file or folder, as UTF-16 text.
//
// Paths follow Windows conventions: "\" and "/" are both separators ("\" is
// the one operations insert), "X:" is a drive prefix, and a text that starts
// with two separators is a server root ("\\server\share"). A text that starts
// with a single "/" is an absolute path of the host system ("/tmp/x").
// Every operation is text-only: nothing here touches the file system, and
// nothing fails; "no result" is the empty path. The text never holds a NUL:
// every construction cuts it at the first one.

#ifndef BASE_FILES_FILE_PATH_H_
#define BASE_FILES_FILE_PATH_H_

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class FilePath {
 public:
  using StringType = std::u16string;
  using StringViewType = std::u16string_view;
  using CharType = char16_t;

  static constexpr char16_t kSeparators[] = u"\\/";
  static constexpr size_t kSeparatorsLength = 2;
  static constexpr char16_t kCurrentDirectory[] = u".";
  static constexpr char16_t kParentDirectory[] = u"..";
  static constexpr char16_t kExtensionSeparator = u'.';

  // Whether `c` is "\" or "/".
  static bool IsSeparator(char16_t c);

  // The empty path.
  FilePath();
  // The text up to its first NUL.
  explicit FilePath(std::u16string_view path);
  FilePath(const FilePath& other);
  FilePath& operator=(const FilePath& other);
  // The source is left empty.
  FilePath(FilePath&& other) noexcept;
  FilePath& operator=(FilePath&& other) noexcept;
  ~FilePath();

  // Same as the constructor.
  static FilePath FromUTF16(std::u16string_view path);
  // From UTF-8; ill-formed input becomes U+FFFD.
  static FilePath FromUTF8Unsafe(std::string_view utf8);
  // Each byte widened to one unit (the text must be ASCII; not checked).
  static FilePath FromASCII(std::string_view ascii);

  const std::u16string& value() const { return path_; }
  bool empty() const { return path_.empty(); }
  void clear() { path_.clear(); }

  // The text as UTF-8 (lone surrogates become U+FFFD).
  std::string AsUTF8Unsafe() const;
  // An 8-bit copy when every unit is below 0x80, else the empty string.
  std::string MaybeAsASCII() const;

  // Equal texts, except that two drive letters compare ignoring ASCII case
  // ("C:\A" == "c:\A", but "C:\A" != "C:\a").
  bool operator==(const FilePath& other) const;
  bool operator!=(const FilePath& other) const { return !(*this == other); }
  // Plain text order, for use as a map key.
  bool operator<(const FilePath& other) const { return path_ < other.path_; }

  // The path without its last component, keeping drive and root:
  // "C:\a\b" -> "C:\a", "C:\a" -> "C:\", "a" -> ".", "\\server" -> "\\".
  [[nodiscard]] FilePath DirName() const;

  // The last component: "C:\a\b\" -> "b", "C:\" -> "\", "C:" -> "".
  [[nodiscard]] FilePath BaseName() const;

  // The components, root and drive included: "C:\a\b" gives "C:", "\", "a",
  // "b"; "\\server\share" gives "\\", "server", "share". Empty for the empty
  // path.
  std::vector<std::u16string> GetComponents() const;

  // A copy without trailing separators. A leading pair of separators and the
  // root separator after a drive are kept; a run of three or more is not.
  [[nodiscard]] FilePath StripTrailingSeparators() const;

  // With a drive: true when a separator follows "X:". Without: true when the
  // text starts with two separators, or with "/" (a host path). "\a" and
  // "C:a" are relative.
  bool IsAbsolute() const;

  // Whether some component is "..": a component made only of ".", blanks,
  // tabs and line breaks that contains "..". "a..b" and "..a" do not count.
  bool ReferencesParent() const;

  // Whether `child` lies strictly below this path. Drive letters and server
  // names compare ignoring ASCII case, everything else exactly.
  bool IsParent(const FilePath& child) const;

  // The IsParent test; on success, appends to `*out` (when not null) the
  // components of `child` below this path and returns true.
  bool AppendRelativePath(const FilePath& child, FilePath* out) const;

  // This path with `component` (cut at its first NUL) appended after one "\"
  // where needed. "." + "a" gives "a"; "C:" + "a" gives "C:a"; nothing is
  // normalised ("a" + "..\b" gives "a\..\b").
  [[nodiscard]] FilePath Append(std::u16string_view component) const;
  [[nodiscard]] FilePath Append(const FilePath& component) const;
  // `component` is UTF-8.
  [[nodiscard]] FilePath AppendASCII(std::string_view component) const;

  // The extension of the last component including its dot, "" when none.
  // The double extensions ".user.js" and ".tar.gz"-like compression suffixes
  // count as one: "a.tar.gz" -> ".tar.gz", "a.toolong.gz" -> ".gz".
  std::u16string Extension() const;

  // The path without Extension(); unchanged when there is none.
  [[nodiscard]] FilePath RemoveExtension() const;

  // The path with `extension` added ("." inserted unless either side has
  // one). Unchanged for "" or "."; the empty path when the base name is
  // empty, "." or "..".
  [[nodiscard]] FilePath AddExtension(std::u16string_view extension) const;
  [[nodiscard]] FilePath AddExtensionASCII(std::string_view extension) const;

  // The path with its extension replaced: "prefs.json" + "bad" gives
  // "prefs.bad"; an empty `extension` removes it. The empty path when the
  // base name is empty, "." or "..".
  [[nodiscard]] FilePath ReplaceExtension(std::u16string_view extension) const;

  // Whether Extension() equals `extension` (with its dot, ".exe") ignoring
  // case as CompareNoCase does.
  bool MatchesExtension(std::u16string_view extension) const;

  // The path with a trailing "\" unless it is empty or ends in a separator.
  [[nodiscard]] FilePath AsEndingWithSeparator() const;

  // -1, 0 or 1: the texts compared unit by unit after upper-casing each
  // unit on its own; an empty text sorts first, a prefix before the longer.
  static int CompareNoCase(std::u16string_view a, std::u16string_view b);
  static bool CompareEqualIgnoreCase(std::u16string_view a, std::u16string_view b) {
    return CompareNoCase(a, b) == 0;
  }

 private:
  void StripTrailingSeparatorsInternal();

  std::u16string path_;
};

// Writes the UTF-8 form of the path.
std::ostream& operator<<(std::ostream& out, const FilePath& path);

}  // namespace base

#endif  // BASE_FILES_FILE_PATH_H_
