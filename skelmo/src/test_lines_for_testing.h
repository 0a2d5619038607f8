// For the skelmo tests: the ERROR lines a call wrote, as "file: message".

#ifndef SKELMO_SRC_TEST_LINES_FOR_TESTING_H_
#define SKELMO_SRC_TEST_LINES_FOR_TESTING_H_

#include <string>
#include <vector>

#include "base/logging/logging.h"
#include "base/logging/test_log_capture.h"

namespace skelmo::test {

// Each captured ERROR line as "<source file base name>: <message>" without
// its newline; lines of other severities are left out.
inline std::vector<std::string> ErrorLines(const base::test::ScopedLogCapture& capture) {
  std::vector<std::string> lines;
  for (const base::test::CapturedLine& line : capture.lines) {
    if (line.severity != base::LOGGING_ERROR)
      continue;
    std::string file = line.file;
    const size_t slash = file.find_last_of('/');
    if (slash != std::string::npos)
      file = file.substr(slash + 1);
    std::string message = line.message();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
      message.pop_back();
    lines.push_back(file + ": " + message);
  }
  return lines;
}

}  // namespace skelmo::test

#endif  // SKELMO_SRC_TEST_LINES_FOR_TESTING_H_
