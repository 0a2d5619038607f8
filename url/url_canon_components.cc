// Canonicalisers of the scheme, user info, port, query and ref.

#include "url/url_canon.h"
#include "url/url_canon_internal.h"

namespace url {

namespace {

constexpr bool IsAsciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Bytes a ref escapes: controls, space, '"', '<', '>', '`' and 0x7F.
constexpr bool IsRefEscapedByte(unsigned char c) {
  return c <= 0x20 || c == '"' || c == '<' || c == '>' || c == '`' || c == 0x7F;
}

}  // namespace

// Writes the scheme in lowercase followed by ':', with the colon left outside *out_scheme. It
// returns false if any byte had to be escaped. Example: "HTtp" gives "http:" and true. "1ab" gives
// "%31ab:" and false, because the first byte must be a letter.
bool CanonicalizeSchemePart(const char* text,
                            const UrlComponent& scheme,
                            CanonicalBuffer<char>* output,
                            UrlComponent* out_scheme) {
  // An empty or absent scheme still writes its colon and records an empty range where the scheme
  // would stand. The result is false.
  if (!scheme.is_nonempty()) {
    *out_scheme = UrlComponent(OutputPosition(*output), 0);
    output->PushBack(':');
    return false;
  }
  out_scheme->begin = OutputPosition(*output);
  bool success = true;
  const int32_t end = scheme.end();
  for (int32_t i = scheme.begin; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The non-ASCII bytes are read as one UTF-8 code point, or U+FFFD if ill-formed. This moves i
    // onto the code point's last byte, and the code point is written as escaped UTF-8.
    if (c >= 0x80) {
      int32_t code_point;
      ReadCodePointOrReplacement(text, &i, end, &code_point);
      AppendUtf8Escaped(code_point, output);
      success = false;
    } else if ((i == scheme.begin && !IsAsciiLetter(c)) || !IsSchemeChar(c)) {
      // An existing escape stays as written so that the text remains readable.
      if (c == '%')
        output->PushBack('%');
      else
        AppendPercentByte(c, output);
      success = false;
    } else {
      output->PushBack(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    }
  }
  // The range is closed before the colon is pushed, so the colon is not part of the scheme.
  CloseOutputRange(*output, out_scheme);
  output->PushBack(':');
  return success;
}

// Writes the user name, then ':' and the password if the password is nonempty, then '@'. Bytes
// outside kUserInfoChar are escaped, so user "a b" with password "p" gives "a%20b:p@". The result
// is always true.
bool CanonicalizeUserInfoParts(const char* username_text,
                               const UrlComponent& username,
                               const char* password_text,
                               const UrlComponent& password,
                               CanonicalBuffer<char>* output,
                               UrlComponent* out_username,
                               UrlComponent* out_password) {
  // With both parts empty or absent nothing is written, not even '@', and both ranges are reset.
  if (!username.is_nonempty() && !password.is_nonempty()) {
    out_username->reset();
    out_password->reset();
    return true;
  }
  // The user name range is opened even when only a password exists. It is then empty and ends just
  // before the ':'.
  out_username->begin = OutputPosition(*output);
  if (username.is_nonempty()) {
    AppendEscapedExcept(username_text + username.begin, username.len, kUserInfoChar, output);
  }
  CloseOutputRange(*output, out_username);

  if (password.is_nonempty()) {
    output->PushBack(':');
    out_password->begin = OutputPosition(*output);
    AppendEscapedExcept(password_text + password.begin, password.len, kUserInfoChar, output);
    CloseOutputRange(*output, out_password);
  } else {
    out_password->reset();
  }
  output->PushBack('@');
  return true;
}

// An unspecified port, or one equal to default_port, writes nothing and resets the range. A number
// is written again in decimal rather than copied. A port reported as kPortInvalid keeps its own
// text, escaped, and the result is false.
bool CanonicalizePortPart(const char* text,
                          const UrlComponent& port,
                          int32_t default_port,
                          CanonicalBuffer<char>* output,
                          UrlComponent* out_port) {
  const int32_t number = UrlPortNumber(text, port);
  if (number == kPortUnspecified || number == default_port) {
    out_port->reset();
    return true;
  }
  output->PushBack(':');
  out_port->begin = OutputPosition(*output);
  if (number == kPortInvalid) {
    AppendInvalidTextEscaped(text, port.begin, port.end(), output);
    CloseOutputRange(*output, out_port);
    return false;
  }
  AppendDecimal(static_cast<uint32_t>(number), output);
  CloseOutputRange(*output, out_port);
  return true;
}

// A present but empty query still writes "?" and gets an empty range. An absent query writes
// nothing. Bytes outside kQueryChar are escaped, so a space becomes "%20".
void CanonicalizeQueryPart(const char* text,
                           const UrlComponent& query,
                           CanonicalBuffer<char>* output,
                           UrlComponent* out_query) {
  if (!query.is_present()) {
    out_query->reset();
    return;
  }
  output->PushBack('?');
  out_query->begin = OutputPosition(*output);
  AppendEscapedExcept(text + query.begin, query.len, kQueryChar, output);
  CloseOutputRange(*output, out_query);
}

// Escapes much less than the query does. '#', '%' and '\'' are copied as written, only the bytes
// in IsRefEscapedByte become "%XX", and non-ASCII becomes escaped UTF-8.
void CanonicalizeRefPart(const char* text,
                         const UrlComponent& ref,
                         CanonicalBuffer<char>* output,
                         UrlComponent* out_ref) {
  if (!ref.is_present()) {
    out_ref->reset();
    return;
  }
  output->PushBack('#');
  out_ref->begin = OutputPosition(*output);
  const int32_t end = ref.end();
  for (int32_t i = ref.begin; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      int32_t code_point;
      ReadCodePointOrReplacement(text, &i, end, &code_point);
      AppendUtf8Escaped(code_point, output);
    } else if (IsRefEscapedByte(c)) {
      AppendPercentByte(c, output);
    } else {
      output->PushBack(static_cast<char>(c));
    }
  }
  CloseOutputRange(*output, out_ref);
}

}  // namespace url
