/*
 * Implements text-only path operations on a UTF-16 string following Windows rules; local helpers
 * find a drive prefix, compare ASCII case and locate an extension's dot.
 * StripTrailingSeparatorsInternal is the shared first step of DirName, BaseName and Append.
 * GetComponents splits a path by applying DirName and BaseName until DirName stops changing it.
 * IsParent, AppendRelativePath and ReferencesParent work on those component lists, and the
 * extension functions look at the base name.
 */
#include "base/files/file_path.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <ostream>

#include "base/strings/utf_string_conversions.h"

namespace base {

namespace {

constexpr size_t kNpos = std::u16string::npos;

// Suffixes that form a double extension with the one before them
// ("a.tar.gz" is ".tar.gz").
constexpr std::u16string_view kCompressionSuffixes[] = {
    u"bz", u"bz2", u"gz", u"lz", u"lzma", u"lzo", u"xz", u"z", u"zst",
};
constexpr std::u16string_view kUserJs = u"user.js";

// Every FilePath text passes through this, so it never holds a NUL: "a\0b" becomes "a".
std::u16string_view CutAtNul(std::u16string_view text) {
  const size_t nul = text.find(u'\0');
  return nul == kNpos ? text : text.substr(0, nul);
}

bool IsAsciiLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Only A to Z change; used where drive letters and server names are compared ignoring ASCII case.
char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

bool EqualsAsciiIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i]))
      return false;
  }
  return true;
}

// Index of the drive colon (1) when the text starts with "X:", else npos.
size_t FindDriveLetter(std::u16string_view path) {
  // "C:x" gives 1; "1:" and ":" give npos.
  if (path.size() >= 2 && path[1] == u':' && IsAsciiLetter(path[0]))
    return 1;
  return kNpos;
}

bool IsDriveText(std::u16string_view component) {
  return component.size() == 2 && FindDriveLetter(component) == 1;
}

bool AreAllSeparators(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), FilePath::IsSeparator);
}

bool IsEmptyOrSpecialCase(std::u16string_view base_name) {
  return base_name.empty() || base_name == FilePath::kCurrentDirectory ||
         base_name == FilePath::kParentDirectory;
}

// Where the extension of `path` begins (its dot), or npos.
size_t ExtensionSeparatorPosition(std::u16string_view path) {
  if (IsEmptyOrSpecialCase(path))
    return kNpos;
  const size_t last_dot = path.rfind(FilePath::kExtensionSeparator);
  // No dot, or a dot only at the start: ".bashrc" gives 0, so the whole name is the extension.
  if (last_dot == kNpos || last_dot == 0)
    return last_dot;
  const size_t previous_dot = path.rfind(FilePath::kExtensionSeparator, last_dot - 1);
  const size_t last_separator =
      path.find_last_of(std::u16string_view(FilePath::kSeparators), last_dot - 1);
  // One dot in the last component, or the earlier dot lies in a folder name: "a.b\c.gz" gives the
  // dot of ".gz".
  if (previous_dot == kNpos || (last_separator != kNpos && previous_dot < last_separator))
    return last_dot;
  // Case is ignored here: "a.User.JS" gives ".User.JS".
  if (EqualsAsciiIgnoreCase(path.substr(previous_dot + 1), kUserJs))
    return previous_dot;
  const std::u16string_view suffix = path.substr(last_dot + 1);
  const size_t gap = last_dot - previous_dot;
  // The part between the two dots must be 1 to 4 units long. "a.tar.gz" has last_dot 5 and
  // previous_dot 1, a gap of 4, so the result is ".tar.gz". "a.toolong.gz" has a gap of 8 and
  // gives ".gz".
  if (gap >= 2 && gap <= 5) {
    for (std::u16string_view compression : kCompressionSuffixes) {
      if (EqualsAsciiIgnoreCase(suffix, compression))
        return previous_dot;
    }
  }
  return last_dot;
}

// The upper case of one UTF-16 unit on its own; surrogates and units whose
// upper case lies outside the basic plane stay as they are.
char16_t UpperCaseUnit(char16_t c) {
  if (c < 0x80)
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
  // Half of a surrogate pair has no case of its own.
  if (c >= 0xD800 && c <= 0xDFFF)
    return c;
  const UChar32 upper = u_toupper(static_cast<UChar32>(c));
  // A mapping outside the basic plane cannot fit in one char16_t, so the unit stays unchanged.
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

}  // namespace

bool FilePath::IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

FilePath::FilePath() = default;

FilePath::FilePath(std::u16string_view path) : path_(CutAtNul(path)) {}

FilePath::FilePath(const FilePath& other) = default;

FilePath& FilePath::operator=(const FilePath& other) = default;

// A moved-from std::string has unspecified content; clearing it keeps the promise that the source
// is left empty.
FilePath::FilePath(FilePath&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

FilePath& FilePath::operator=(FilePath&& other) noexcept {
  // Without this check, moving a path onto itself would clear it.
  if (this != &other) {
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

FilePath::~FilePath() = default;

FilePath FilePath::FromUTF16(std::u16string_view path) {
  return FilePath(path);
}

FilePath FilePath::FromUTF8Unsafe(std::string_view utf8) {
  return FilePath(Utf8ToWide(utf8));
}

FilePath FilePath::FromASCII(std::string_view ascii) {
  return FilePath(AsciiToWide(ascii));
}

std::string FilePath::AsUTF8Unsafe() const {
  return WideToUtf8(path_);
}

std::string FilePath::MaybeAsASCII() const {
  return IsAscii(path_) ? WideToAscii(path_) : std::string();
}

bool FilePath::operator==(const FilePath& other) const {
  // Only the letter ignores case; everything from the colon on compares exactly.
  if (FindDriveLetter(path_) == 1 && FindDriveLetter(other.path_) == 1) {
    return AsciiLower(path_[0]) == AsciiLower(other.path_[0]) &&
           std::u16string_view(path_).substr(1) == std::u16string_view(other.path_).substr(1);
  }
  return path_ == other.path_;
}

void FilePath::StripTrailingSeparatorsInternal() {
  // One past the drive prefix's colon, or the first unit without one.
  const size_t start = FindDriveLetter(path_) == 1 ? 3 : 1;
  size_t last_stripped = kNpos;
  // With start 1: "a\" loses its separator because the unit before it is not one. "\\" keeps both.
  // "\\\" strips at pos 3, then at pos 2 because pos 3 was just stripped, leaving "\".
  for (size_t pos = path_.size(); pos > start && IsSeparator(path_[pos - 1]); --pos) {
    // Keep a leading pair of separators ("\\", "C:\\") but not a longer run.
    if (pos != start + 1 || last_stripped == start + 2 || !IsSeparator(path_[start - 1])) {
      path_.resize(pos - 1);
      last_stripped = pos;
    }
  }
}

FilePath FilePath::StripTrailingSeparators() const {
  FilePath copy(*this);
  copy.StripTrailingSeparatorsInternal();
  return copy;
}

FilePath FilePath::DirName() const {
  FilePath dir(*this);
  dir.StripTrailingSeparatorsInternal();
  std::u16string& text = dir.path_;
  const size_t drive = FindDriveLetter(text);
  // Positions just after the drive (or at the very start without one).
  const size_t root = drive == kNpos ? 0 : drive + 1;
  const size_t last_separator = text.find_last_of(std::u16string_view(kSeparators));
  if (last_separator == kNpos) {
    // No separator: "a" shrinks to "" (then "."), and "C:a" to "C:".
    text.resize(root);
  } else if (last_separator == root) {
    // A single root separator is kept: "\a" gives "\" and "C:\a" gives "C:\".
    text.resize(root + 1);
  } else if (last_separator == root + 1 && IsSeparator(text[root])) {
    // A server root: "\\server" gives "\\".
    text.resize(root + 2);
  } else if (last_separator != 0) {
    text.resize(last_separator);
  }
  // Drops separators left in front of the removed component: "a\\b" becomes "a\" and then "a".
  dir.StripTrailingSeparatorsInternal();
  if (text.empty())
    text = kCurrentDirectory;
  return dir;
}

FilePath FilePath::BaseName() const {
  FilePath base(*this);
  base.StripTrailingSeparatorsInternal();
  std::u16string& text = base.path_;
  // The drive is removed first, so "C:" gives "" and "C:\" gives "\", kept whole because nothing
  // follows its separator.
  if (FindDriveLetter(text) == 1)
    text.erase(0, 2);
  const size_t last_separator = text.find_last_of(std::u16string_view(kSeparators));
  if (last_separator != kNpos && last_separator + 1 < text.size())
    text.erase(0, last_separator + 1);
  return base;
}

std::vector<std::u16string> FilePath::GetComponents() const {
  std::vector<std::u16string> components;
  if (empty())
    return components;
  FilePath current(*this);
  // DirName stops changing the text at "C:\", "\", "\\", "." and "C:", which ends the loop; each
  // pass peels off one base name.
  for (FilePath dir = current.DirName(); dir != current; dir = current.DirName()) {
    FilePath base = current.BaseName();
    if (!AreAllSeparators(base.value()))
      components.push_back(base.value());
    current = std::move(dir);
  }
  FilePath base = current.BaseName();
  // What remains is the root ("\" or "\\") or, for a relative path, "." or "" (from "C:"), and
  // those two are dropped.
  if (!base.empty() && base.value() != kCurrentDirectory)
    components.push_back(base.value());
  const FilePath dir = current.DirName();
  // Pushed last so that the reversal puts the drive first: "C:a" gives "C:", "a".
  if (FindDriveLetter(dir.value()) == 1)
    components.push_back(dir.value().substr(0, 2));
  std::reverse(components.begin(), components.end());
  return components;
}

bool FilePath::IsAbsolute() const {
  if (FindDriveLetter(path_) == 1)
    return path_.size() > 2 && IsSeparator(path_[2]);
  if (path_.size() > 1 && IsSeparator(path_[0]) && IsSeparator(path_[1]))
    return true;
  // A host path.
  return !path_.empty() && path_[0] == u'/';
}

bool FilePath::ReferencesParent() const {
  // Most paths have no "..": skip the split for them.
  if (path_.find(kParentDirectory) == kNpos)
    return false;
  for (const std::u16string& component : GetComponents()) {
    // " .. " and "..." count as parent references; "." alone does not, having no "..".
    const bool only_dots_and_blanks =
        component.find_first_not_of(u". \t\r\n") == std::u16string::npos;
    if (only_dots_and_blanks && component.find(kParentDirectory) != std::u16string::npos)
      return true;
  }
  return false;
}

bool FilePath::IsParent(const FilePath& child) const {
  return AppendRelativePath(child, nullptr);
}

bool FilePath::AppendRelativePath(const FilePath& child, FilePath* out) const {
  const std::vector<std::u16string> parent_components = GetComponents();
  const std::vector<std::u16string> child_components = child.GetComponents();
  // The parent needs fewer components, so a path is never its own parent, and an empty parent
  // matches nothing.
  if (parent_components.empty() || parent_components.size() >= child_components.size())
    return false;

  size_t i = 0;
  // Parent "C:\a" and child "c:\a\b\c" give ["C:", "\", "a"] and ["c:", "\", "a", "b", "c"]. The
  // drives match ignoring case, "\" and "a" match exactly, and "b" then "c" go to *out.
  if (IsDriveText(parent_components[0]) && IsDriveText(child_components[0])) {
    if (!EqualsAsciiIgnoreCase(parent_components[0], child_components[0]))
      return false;
    i = 1;
  }
  // Server names are not case-sensitive.
  if (path_.size() > 1 && IsSeparator(path_[0]) && IsSeparator(path_[1]) &&
      parent_components.size() >= 2 && i + 1 < parent_components.size()) {
    // For "\\Srv\share" the "\\" root compares exactly and "Srv" ignoring case; "share" is left to
    // the loop below and compares exactly.
    if (parent_components[i] != child_components[i] ||
        !EqualsAsciiIgnoreCase(parent_components[i + 1], child_components[i + 1])) {
      return false;
    }
    i += 2;
  }
  for (; i < parent_components.size(); ++i) {
    if (parent_components[i] != child_components[i])
      return false;
  }
  if (out) {
    // Added to whatever *out already holds; an empty *out becomes "b" and then "b\c".
    for (; i < child_components.size(); ++i)
      *out = out->Append(child_components[i]);
  }
  return true;
}

FilePath FilePath::Append(std::u16string_view component) const {
  component = CutAtNul(component);
  // Any non-empty component replaces a lone ".", so no ".\" prefix is ever built.
  if (path_ == kCurrentDirectory && !component.empty())
    return FilePath(component);
  FilePath result(*this);
  // Stripping first avoids a doubled separator ("a\" + "b" gives "a\b"); an empty component
  // therefore yields the stripped path.
  result.StripTrailingSeparatorsInternal();
  std::u16string& text = result.path_;
  // No separator goes after an empty path, or after a kept root separator such as "C:\" or "\\".
  if (!component.empty() && !text.empty() && !IsSeparator(text.back())) {
    // "C:" + "a" is "C:a", drive-relative.
    const bool only_drive = FindDriveLetter(text) == 1 && text.size() == 2;
    if (!only_drive)
      text += kSeparators[0];
  }
  text.append(component);
  return result;
}

FilePath FilePath::Append(const FilePath& component) const {
  return Append(std::u16string_view(component.value()));
}

FilePath FilePath::AppendASCII(std::string_view component) const {
  return Append(std::u16string_view(Utf8ToWide(component)));
}

std::u16string FilePath::Extension() const {
  // Only the base name is searched, so a dot in a folder name never starts an extension.
  const FilePath base = BaseName();
  const size_t dot = ExtensionSeparatorPosition(base.value());
  return dot == kNpos ? std::u16string() : base.value().substr(dot);
}

FilePath FilePath::RemoveExtension() const {
  // The base name is checked first: "a.b\c" has no extension and is returned unchanged, although
  // the full-text search would find the dot of "a.b".
  if (Extension().empty())
    return *this;
  const size_t dot = ExtensionSeparatorPosition(path_);
  return dot == kNpos ? *this : FilePath(std::u16string_view(path_).substr(0, dot));
}

FilePath FilePath::AddExtension(std::u16string_view extension) const {
  if (IsEmptyOrSpecialCase(BaseName().value()))
    return FilePath();
  if (extension.empty() || extension == kCurrentDirectory)
    return *this;
  std::u16string text = path_;
  // "a" with "txt" or ".txt" gives "a.txt", as does "a." with "txt".
  if (extension[0] != kExtensionSeparator && (text.empty() || text.back() != kExtensionSeparator)) {
    text += kExtensionSeparator;
  }
  text.append(extension);
  return FilePath(text);
}

FilePath FilePath::AddExtensionASCII(std::string_view extension) const {
  return AddExtension(Utf8ToWide(extension));
}

FilePath FilePath::ReplaceExtension(std::u16string_view extension) const {
  if (IsEmptyOrSpecialCase(BaseName().value()))
    return FilePath();
  // The whole double extension is removed: "a.tar.gz" with "zip" gives "a.zip".
  FilePath without = RemoveExtension();
  if (extension.empty() || extension == kCurrentDirectory)
    return without;
  std::u16string text = std::move(without.path_);
  if (extension[0] != kExtensionSeparator)
    text += kExtensionSeparator;
  text.append(extension);
  return FilePath(text);
}

bool FilePath::MatchesExtension(std::u16string_view extension) const {
  const std::u16string current = Extension();
  // The length test is a shortcut; equal lengths are then compared unit by unit after
  // upper-casing.
  return current.size() == extension.size() && CompareNoCase(current, extension) == 0;
}

FilePath FilePath::AsEndingWithSeparator() const {
  if (path_.empty() || IsSeparator(path_.back()))
    return *this;
  return FilePath(path_ + kSeparators[0]);
}

int FilePath::CompareNoCase(std::u16string_view a, std::u16string_view b) {
  // "abc" and "ABD" give -1 at the third unit; "ab" and "ABC" give -1 because the shorter prefix
  // sorts first.
  if (a.empty())
    return b.empty() ? 0 : -1;
  if (b.empty())
    return 1;
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const char16_t ua = UpperCaseUnit(a[i]);
    const char16_t ub = UpperCaseUnit(b[i]);
    if (ua != ub)
      return ua < ub ? -1 : 1;
  }
  if (a.size() == b.size())
    return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::ostream& operator<<(std::ostream& out, const FilePath& path) {
  return out << path.AsUTF8Unsafe();
}

}  // namespace base
