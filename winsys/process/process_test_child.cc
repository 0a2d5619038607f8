// A program of ours for the process tests. It reports what it was started
// with and ends as it is told. Arguments, in any order:
//   --out=<path>            write the report lines to this file (else stdout)
//   --print-cwd             "cwd=<folder>"
//   --print-env=<name>      "env <name>=<value>" or "env <name> unset"
//   --print-argv            "argv[<i>]=<item>" for every item
//   --print-ids             "uid=<euid> gid=<egid>"
//   --print-handle=<hex>    "handle <hex> file|process|none"
//   --write-handle=<hex>:<text>   writes <text> to the inherited handle
//   --stdout=<text>         writes <text> to the standard output
//   --stderr=<text>         writes <text> to the standard error
//   --echo-stdin            copies the standard input to the standard output
//   --sleep=<ms>            sleeps before exiting
//   --exit=<code>           the exit code (decimal or 0x hexadecimal)
//   --exit-via=return|plain-return|ExitProcess|exit|_exit|RaiseException
//                           (return: through ReturnFromMain)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "winsys/files/files.h"
#include "winsys/process/exit.h"
#include "winsys/process/process.h"

namespace {

bool Value(const char* argument, const char* name, std::string* value) {
  const size_t length = strlen(name);
  if (strncmp(argument, name, length) != 0 || argument[length] != '=')
    return false;
  *value = argument + length + 1;
  return true;
}

winsys::HANDLE ParseHandle(const std::string& text) {
  return reinterpret_cast<winsys::HANDLE>(
      static_cast<uintptr_t>(strtoull(text.c_str(), nullptr, 16)));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> lines;
  std::string out_path;
  std::string via = "return";
  unsigned long long code = 0;
  unsigned long sleep_ms = 0;
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (Value(argv[i], "--out", &value)) {
      out_path = value;
    } else if (strcmp(argv[i], "--print-cwd") == 0) {
      char cwd[4096];
      lines.push_back(std::string("cwd=") + (getcwd(cwd, sizeof(cwd)) ? cwd : "?"));
    } else if (Value(argv[i], "--print-env", &value)) {
      const char* env = getenv(value.c_str());
      lines.push_back("env " + value + (env ? "=" + std::string(env) : " unset"));
    } else if (strcmp(argv[i], "--print-ids") == 0) {
      lines.push_back("uid=" + std::to_string(geteuid()) + " gid=" + std::to_string(getegid()));
    } else if (strcmp(argv[i], "--print-argv") == 0) {
      for (int k = 0; k < argc; ++k)
        lines.push_back("argv[" + std::to_string(k) + "]=" + argv[k]);
    } else if (Value(argv[i], "--print-handle", &value)) {
      winsys::HANDLE handle = ParseHandle(value);
      const char* kind = "none";
      if (winsys::FileDescriptorForHandle(handle) >= 0)
        kind = "file";
      else if (winsys::GetProcessId(handle) != 0)
        kind = "process";
      lines.push_back("handle " + value + " " + kind);
    } else if (Value(argv[i], "--write-handle", &value)) {
      const size_t colon = value.find(':');
      const std::string text = value.substr(colon + 1);
      winsys::DWORD written = 0;
      if (!winsys::WriteFile(ParseHandle(value.substr(0, colon)), text.data(),
                             static_cast<winsys::DWORD>(text.size()), &written, nullptr)) {
        lines.push_back("write failed " + std::to_string(winsys::GetLastError()));
      }
    } else if (Value(argv[i], "--stdout", &value)) {
      fputs(value.c_str(), stdout);
    } else if (Value(argv[i], "--stderr", &value)) {
      fputs(value.c_str(), stderr);
    } else if (strcmp(argv[i], "--echo-stdin") == 0) {
      int c;
      while ((c = getchar()) != EOF)
        putchar(c);
    } else if (Value(argv[i], "--sleep", &value)) {
      sleep_ms = strtoul(value.c_str(), nullptr, 10);
    } else if (Value(argv[i], "--exit", &value)) {
      code = strtoull(value.c_str(), nullptr, 0);
    } else if (Value(argv[i], "--exit-via", &value)) {
      via = value;
    }
  }

  FILE* out = out_path.empty() ? stdout : fopen(out_path.c_str(), "w");
  if (out) {
    for (const std::string& line : lines)
      fprintf(out, "%s\n", line.c_str());
    if (out != stdout)
      fclose(out);
  }
  fflush(stdout);
  if (sleep_ms)
    usleep(static_cast<useconds_t>(sleep_ms * 1000));

  const auto exit_code = static_cast<winsys::DWORD>(code);
  if (via == "ExitProcess")
    winsys::ExitProcess(exit_code);
  if (via == "exit")
    exit(static_cast<int>(exit_code));
  if (via == "_exit")
    _exit(static_cast<int>(exit_code));
  if (via == "RaiseException") {
    const uintptr_t size = 4096;
    winsys::RaiseException(exit_code, winsys::EXCEPTION_NONCONTINUABLE, 1, &size);
  }
  if (via == "plain-return")
    return static_cast<int>(exit_code);
  return winsys::ReturnFromMain(exit_code);
}
