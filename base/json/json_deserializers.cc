/*
 * Turns JSON into an owned heap Value, either from a text view or from a whole file that is first
 * read into a string. The file deserializer hands a successful read to a string deserializer with
 * the same options. It maps a failed read to one of four codes and messages, chosen from the
 * thread's last error or, failing that, from whether the path exists.
 */
#include "base/json/json_deserializers.h"

#include <utility>

#include "base/files/file_util.h"
#include "base/json/json_reader.h"
#include "winsys/base/last_error.h"

namespace base {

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

JsonFileDeserializer::JsonFileDeserializer(const FilePath& path, int options)
    : path_(path), options_(options) {}

JsonFileDeserializer::~JsonFileDeserializer() = default;

std::unique_ptr<Value> JsonFileDeserializer::Deserialize(int* error_code,
                                                         std::string* error_message) {
  // Reset first, so a failed read reports 0 and not the size of an earlier read.
  last_read_size_ = 0;
  std::string json;
  // A refusal without a system call leaves no error of its own: a stale one
  // must not decide the answer.
  winsys::SetLastError(winsys::ERROR_SUCCESS);
  if (ReadFileToString(path_, &json)) {
    last_read_size_ = json.size();
    // The view points into the local string, which outlives this inner deserializer.
    JsonStringDeserializer deserializer(json, options_);
    return deserializer.Deserialize(error_code, error_message);
  }

  int code;
  const char* message;
  switch (winsys::GetLastError()) {
    case winsys::ERROR_SHARING_VIOLATION:
    case winsys::ERROR_LOCK_VIOLATION:
      code = kErrorFileLocked;
      message = "File locked.";
      break;
    case winsys::ERROR_ACCESS_DENIED:
      code = kErrorAccessDenied;
      message = "Access denied.";
      break;
    default:
      // Any other failure, including a refusal that leaves the cleared error untouched, is split
      // by whether the path exists.
      if (PathExists(path_)) {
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
