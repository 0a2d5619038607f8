// Test helpers that collect log lines (through the message handler, and from
// standard error redirected into a private file) and crash-key changes.

#ifndef BASE_LOGGING_TEST_LOG_CAPTURE_H_
#define BASE_LOGGING_TEST_LOG_CAPTURE_H_

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug/crash_logging.h"
#include "base/logging/logging.h"

namespace base::test {

struct CapturedLine {
  LogSeverity severity;
  std::string file;
  int line;
  size_t message_start;
  std::string str;

  std::string message() const { return str.substr(message_start); }
};

// Installs a message handler that records every line and, when `take` is
// true, keeps it from the destinations. One at a time per process.
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(bool take = true) {
    lines_ = &lines;
    take_ = take;
    previous_ = GetLogMessageHandler();
    SetLogMessageHandler(&Handle);
  }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  ~ScopedLogCapture() {
    SetLogMessageHandler(previous_);
    lines_ = nullptr;
  }

  std::vector<CapturedLine> lines;

 private:
  static bool Handle(LogSeverity severity,
                     const char* file,
                     int line,
                     size_t message_start,
                     const std::string& str) {
    lines_->push_back({severity, file, line, message_start, str});
    return take_;
  }

  static inline std::vector<CapturedLine>* lines_ = nullptr;
  static inline bool take_ = true;
  LogMessageHandler previous_;
};

// Redirects descriptor 2 into a temporary file until Finish().
class ScopedStderrCapture {
 public:
  ScopedStderrCapture() {
    file_ = tmpfile();
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ScopedStderrCapture(const ScopedStderrCapture&) = delete;
  ScopedStderrCapture& operator=(const ScopedStderrCapture&) = delete;
  ~ScopedStderrCapture() { Finish(); }

  // Restores standard error and returns what was written to it.
  std::string Finish() {
    if (saved_ >= 0) {
      fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
      rewind(file_);
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), file_)) > 0)
        text_.append(buffer, n);
      fclose(file_);
    }
    return text_;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// Prints every crash-key change to standard error as "set NAME/SIZE=VALUE|"
// and "clear NAME/SIZE", so that a child process shows the order of events.
class PrintingCrashKeys : public debug::CrashKeyImplementation {
 public:
  debug::CrashKeyString* Allocate(const char* name, size_t max_length) override {
    names_.push_back(std::string(name) + "/" + std::to_string(max_length));
    return reinterpret_cast<debug::CrashKeyString*>(names_.size());
  }
  void Set(debug::CrashKeyString* key, std::string_view value) override {
    fprintf(stderr, "set %s=%.*s|\n", Name(key), static_cast<int>(value.size()), value.data());
  }
  void Clear(debug::CrashKeyString* key) override { fprintf(stderr, "clear %s\n", Name(key)); }

 private:
  const char* Name(debug::CrashKeyString* key) {
    return names_[reinterpret_cast<size_t>(key) - 1].c_str();
  }
  std::vector<std::string> names_;
};

// Installs a process-wide PrintingCrashKeys. Keys are allocated once per
// process, so use it in a child process (a death test) before any key exists.
inline void InstallPrintingCrashKeys() {
  static PrintingCrashKeys keys;
  debug::SetCrashKeyImplementationForTesting(&keys);
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace base::test

#endif  // BASE_LOGGING_TEST_LOG_CAPTURE_H_
