#include "base/json/json_deserializers.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/json/json_reader.h"
#include "base/strings/utf_string_conversions.h"
#include "winsys/base/last_error.h"

namespace base {

namespace {

constexpr winsys::DWORD kErrorSharingViolation = 32;
constexpr winsys::DWORD kErrorLockViolation = 33;

// True when a '/'- or '\'-separated component of `path` is "..".
bool HasParentComponent(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = path.size();
    if (path.substr(start, end - start) == "..")
      return true;
    start = end + 1;
  }
  return false;
}

// Reads the whole file into `contents`. On failure returns false with the
// thread's Windows last error set from the C library's error.
bool ReadWholeFile(const std::string& path, std::string* contents) {
  if (HasParentComponent(path)) {
    winsys::SetLastError(winsys::ERROR_INVALID_PARAMETER);
    return false;
  }
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    winsys::SetLastError(winsys::ErrorFromErrno(errno));
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    contents->reserve(static_cast<size_t>(info.st_size));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t count = read(fd, buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0) {
      const int error = errno;
      close(fd);
      winsys::SetLastError(winsys::ErrorFromErrno(error));
      return false;
    }
    if (count == 0)
      break;
    contents->append(buffer, static_cast<size_t>(count));
  }
  close(fd);
  return true;
}

bool PathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

JsonStringDeserializer::JsonStringDeserializer(std::string_view json, int options)
    : json_(json), options_(options) {}

JsonStringDeserializer::~JsonStringDeserializer() = default;

std::unique_ptr<Value> JsonStringDeserializer::Deserialize(int* error_code,
                                                           std::string* error_message) {
  JsonReadResult result = JsonReader::ReadWithError(json_, options_);
  if (result.has_value())
    return MakeHeapValue(std::move(result).value());
  if (error_code)
    *error_code = kJsonDeserializeParseError;
  if (error_message)
    *error_message = std::move(result.error().message);
  return nullptr;
}

JsonFileDeserializer::JsonFileDeserializer(std::u16string path, int options)
    : path_(std::move(path)), options_(options) {}

JsonFileDeserializer::~JsonFileDeserializer() = default;

std::unique_ptr<Value> JsonFileDeserializer::Deserialize(int* error_code,
                                                         std::string* error_message) {
  last_read_size_ = 0;
  const std::string path = WideToUtf8(path_);
  std::string json;
  if (ReadWholeFile(path, &json)) {
    last_read_size_ = json.size();
    JsonStringDeserializer deserializer(json, options_);
    return deserializer.Deserialize(error_code, error_message);
  }

  int code;
  const char* message;
  switch (winsys::GetLastError()) {
    case kErrorSharingViolation:
    case kErrorLockViolation:
      code = kErrorFileLocked;
      message = "File locked.";
      break;
    case winsys::ERROR_ACCESS_DENIED:
      code = kErrorAccessDenied;
      message = "Access denied.";
      break;
    default:
      if (PathExists(path)) {
        code = kErrorCannotReadFile;
        message = "Can't read file.";
      } else {
        code = kErrorNoSuchFile;
        message = "File doesn't exist.";
      }
      break;
  }
  if (error_code)
    *error_code = code;
  if (error_message)
    *error_message = message;
  return nullptr;
}

}  // namespace base
