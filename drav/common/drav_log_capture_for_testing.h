// Reads what the library logs (DravLog) while it lives: the lines go to a
// temporary file instead of standard output, and Lines() gives them back
// without their thread id and time ("<tag> <function> <message>"). Make it
// while no other thread logs. For tests only.

#ifndef DRAV_UPGRADE_DRAV_LOG_CAPTURE_FOR_TESTING_H_
#define DRAV_UPGRADE_DRAV_LOG_CAPTURE_FOR_TESTING_H_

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

#endif  // DRAV_UPGRADE_DRAV_LOG_CAPTURE_FOR_TESTING_H_
