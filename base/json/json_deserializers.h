// Reading a JSON text, or a whole JSON file, into an owned heap Value with an
// error code and message: the form in which the rest of the system reads
// JSON. Callers create a deserializer on the stack for one read.

#ifndef BASE_JSON_JSON_DESERIALIZERS_H_
#define BASE_JSON_JSON_DESERIALIZERS_H_

#include <stddef.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/files/file_path.h"
#include "base/values/values.h"

namespace base {

// Error code of a deserializer whose text is not valid JSON.
inline constexpr int kJsonDeserializeParseError = 1;

class JsonStringDeserializer {
 public:
  // Holds a view of `json` (which must outlive the deserializer) and the
  // JsonReadOptions bits.
  JsonStringDeserializer(std::string_view json, int options);
  virtual ~JsonStringDeserializer();

  // Reads the text with the depth limit kJsonMaxReadDepth. On failure returns
  // null, stores kJsonDeserializeParseError into `error_code` and the
  // reader's message (with line and column) into `error_message`, each when
  // given; on success leaves both untouched.
  virtual std::unique_ptr<Value> Deserialize(int* error_code, std::string* error_message);

 private:
  std::string_view json_;
  int options_;
};

class JsonFileDeserializer {
 public:
  // Codes and messages of a file that cannot be read.
  static constexpr int kErrorAccessDenied = 1000;    // "Access denied."
  static constexpr int kErrorCannotReadFile = 1001;  // "Can't read file."
  static constexpr int kErrorFileLocked = 1002;      // "File locked."
  static constexpr int kErrorNoSuchFile = 1003;      // "File doesn't exist."

  // Keeps a copy of `path`; nothing is read yet.
  JsonFileDeserializer(const FilePath& path, int options);
  virtual ~JsonFileDeserializer();

  // Reads the whole file and parses it as JsonStringDeserializer does, with
  // its codes and messages. When the file cannot be read (a path with a ".."
  // component is refused unread) the result is null and the code is one of
  // the four above, chosen from the thread's Windows last error; each of code
  // and message is stored only when its pointer is given.
  virtual std::unique_ptr<Value> Deserialize(int* error_code, std::string* error_message);

  // Bytes read by the last Deserialize; 0 when the file could not be read.
  size_t last_read_size() const { return last_read_size_; }

 private:
  FilePath path_;
  int options_;
  size_t last_read_size_ = 0;
};

}  // namespace base

#endif  // BASE_JSON_JSON_DESERIALIZERS_H_
