/*
 * Wraps getenv, setenv and unsetenv with a check that refuses empty names and names holding = or
 * NUL. Get retries a missing name once with its ASCII letters' case changed, the direction set by
 * the first letter, and Has is Get without a value.
 */
#include "base/files/environment_variables.h"

#include <stdlib.h>

#include <optional>
#include <string>

namespace base {

namespace {

bool IsValidName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::string> Read(std::string_view name) {
  if (!IsValidName(name))
    return std::nullopt;
  // The view need not end in NUL, so it is copied into a string before the C call.
  const char* value = getenv(std::string(name).c_str());
  if (!value)
    return std::nullopt;
  return std::string(value);
}

}  // namespace

std::unique_ptr<EnvironmentVariables> EnvironmentVariables::Create() {
  return std::unique_ptr<EnvironmentVariables>(new EnvironmentVariables());
}

EnvironmentVariables::~EnvironmentVariables() = default;

bool EnvironmentVariables::Get(std::string_view name, std::string* value) {
  std::optional<std::string> found = Read(name);
  if (!found && !name.empty()) {
    std::string other(name);
    const char first = name[0];
    // The first letter picks the direction for the whole name: "Path" is retried as "path" and
    // "pATH" as "PATH", while a name starting with a digit or underscore gets no retry.
    if (first >= 'a' && first <= 'z') {
      for (char& c : other)
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      found = Read(other);
    } else if (first >= 'A' && first <= 'Z') {
      for (char& c : other)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      found = Read(other);
    }
  }
  if (!found)
    return false;
  if (value)
    *value = std::move(*found);
  return true;
}

bool EnvironmentVariables::Has(std::string_view name) {
  return Get(name, nullptr);
}

bool EnvironmentVariables::Set(std::string_view name, std::string_view value) {
  if (!IsValidName(name) || value.find('\0') != std::string_view::npos)
    return false;
  // The overwrite argument 1 replaces an existing value.
  return setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool EnvironmentVariables::Unset(std::string_view name) {
  if (!IsValidName(name))
    return false;
  return unsetenv(std::string(name).c_str()) == 0;
}

}  // namespace base
