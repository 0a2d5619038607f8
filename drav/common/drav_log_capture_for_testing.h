// Reads what the library logs (DravLog) while it lives: the lines go to a
// temporary file instead of standard output; Text() gives them back as
// written, Lines() without their thread id and time ("<tag> <function>
// <message>"). Make it while no other thread logs. For tests only.

#ifndef DRAV_COMMON_DRAV_LOG_CAPTURE_FOR_TESTING_H_
#define DRAV_COMMON_DRAV_LOG_CAPTURE_FOR_TESTING_H_

#include <stdio.h>

#include <string>
#include <vector>

#include "drav/common/drav_log.h"

namespace drav::test {

class DravLogCapture {
 public:
  DravLogCapture() : file_(tmpfile()) {
    if (file_)
      SetLogOutputForTesting(file_);
  }
  ~DravLogCapture() {
    if (!file_)
      return;
    SetLogOutputForTesting(nullptr);
    fclose(file_);
  }

  DravLogCapture(const DravLogCapture&) = delete;
  DravLogCapture& operator=(const DravLogCapture&) = delete;

  // Everything written so far, as written ("" when the temporary file
  // could not be made).
  std::string Text() {
    std::string text;
    if (!file_)
      return text;
    fflush(file_);
    rewind(file_);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), file_)) > 0;)
      text.append(buffer, n);
    fseek(file_, 0, SEEK_END);  // later lines go after these
    return text;
  }

  // Every line written so far, in order; a line of "(no log file)" when the
  // temporary file could not be made. Call while no other thread logs.
  std::vector<std::string> Lines() {
    if (!file_)
      return {"(no log file)"};
    std::vector<std::string> lines;
    rewind(file_);
    std::string line;
    for (int c = fgetc(file_); c != EOF; c = fgetc(file_)) {
      if (c != '\n') {
        line += static_cast<char>(c);
        continue;
      }
      // "<thread id> <time> " comes first.
      const size_t first = line.find(' ');
      const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
      lines.push_back(second == std::string::npos ? line : line.substr(second + 1));
      line.clear();
    }
    fseek(file_, 0, SEEK_END);  // later lines go after these
    return lines;
  }

 private:
  FILE* const file_;
};

}  // namespace drav::test

#endif  // DRAV_COMMON_DRAV_LOG_CAPTURE_FOR_TESTING_H_
