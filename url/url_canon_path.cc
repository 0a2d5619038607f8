// Canonicalisation of hierarchical paths: dot segments and escapes.

#include <array>

#include "url/url_canon.h"
#include "url/url_canon_internal.h"

namespace url {

namespace {

enum class PathByteClass : uint8_t {
  kPass,    // copied as is
  kDot,     // '.', which may start a dot segment
  kEscape,  // escaped, with '%' and backslash handled specially
};

constexpr std::array<PathByteClass, 256> MakePathByteClasses() {
  std::array<PathByteClass, 256> table{};
  for (auto& entry : table)
    entry = PathByteClass::kEscape;
  for (int c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      table[c] = PathByteClass::kPass;
  }
  for (char c : {'!', '$', '&', '\'', '(', ')', '*', '+', ',', '-', '/', ':', ';', '=', '@', '[',
                 ']', '_', '~'}) {
    table[static_cast<unsigned char>(c)] = PathByteClass::kPass;
  }
  table['.'] = PathByteClass::kDot;
  return table;
}

constexpr std::array<PathByteClass, 256> kPathByteClasses = MakePathByteClasses();

bool IsHexByte(char c) {
  return IsCharOfClass(static_cast<unsigned char>(c), kHexChar);
}

// Length of the dot at text[i]: 1 for '.', 3 for "%2e" or "%2E", else 0.
int32_t DotLengthAt(const char* text, int32_t i, int32_t end) {
  if (text[i] == '.')
    return 1;
  if (text[i] == '%' && i + 2 < end && text[i + 1] == '2' && (text[i + 2] | 0x20) == 'e')
    return 3;
  return 0;
}

// Removes the last segment of the output, which ends with '/': cuts back to
// just after the slash before it, but never above the path's start.
void RemoveLastSegment(size_t path_begin, CanonicalBuffer<char>* output) {
  const size_t final_slash = output->Length() - 1;
  if (final_slash <= path_begin)
    return;
  const char* data = output->Data();
  size_t i = final_slash;
  while (i > path_begin) {
    --i;
    if (data[i] == '/') {
      output->SetLength(i + 1);
      return;
    }
  }
  output->SetLength(path_begin);
}

}  // namespace

bool CanonicalizePathSegments(const char* text,
                              const UrlComponent& range,
                              size_t path_begin,
                              bool keep_backslash,
                              CanonicalBuffer<char>* output) {
  const int32_t end = range.end();
  int32_t i = range.begin;
  while (i < end) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int32_t dot_length = DotLengthAt(text, i, end);
    if (dot_length != 0) {
      const size_t length = output->Length();
      const int32_t after = i + dot_length;
      if (length > path_begin && output->Data()[length - 1] == '/') {
        // "." and ".." segments vanish; the slash after them goes too.
        if (after == end) {
          i = after;
          continue;
        }
        if (IsUrlSlash(text[after])) {
          i = after + 1;
          continue;
        }
        const int32_t second_length = DotLengthAt(text, after, end);
        if (second_length != 0) {
          const int32_t after_second = after + second_length;
          if (after_second == end || IsUrlSlash(text[after_second])) {
            RemoveLastSegment(path_begin, output);
            i = after_second == end ? end : after_second + 1;
            continue;
          }
        }
      }
      output->PushBack('.');
      i = after;
      continue;
    }

    switch (kPathByteClasses[c]) {
      case PathByteClass::kPass:
      case PathByteClass::kDot:
        output->PushBack(static_cast<char>(c));
        ++i;
        break;
      case PathByteClass::kEscape:
        if (c == '%') {
          // A valid escape keeps its digits and their case; a stray '%' stays.
          if (i + 2 < end && IsHexByte(text[i + 1]) && IsHexByte(text[i + 2])) {
            output->Append(text + i, 3);
            i += 3;
          } else {
            output->PushBack('%');
            ++i;
          }
        } else if (c == '\\') {
          output->PushBack(keep_backslash ? '\\' : '/');
          ++i;
        } else {
          AppendPercentByte(c, output);
          ++i;
        }
        break;
    }
  }
  return true;
}

bool CanonicalizePathPart(const char* text,
                          const UrlComponent& path,
                          CanonicalBuffer<char>* output,
                          UrlComponent* out_path) {
  out_path->begin = OutputPosition(*output);
  if (!path.is_nonempty()) {
    output->PushBack('/');
  } else {
    if (!IsUrlSlash(text[path.begin]))
      output->PushBack('/');
    CanonicalizePathSegments(text, path, static_cast<size_t>(out_path->begin), false, output);
  }
  CloseOutputRange(*output, out_path);
  return true;
}

}  // namespace url
