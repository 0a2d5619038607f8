// The updater stand-in: the program the setup program's packed archive
// carries as bin/updater.exe until the real updater program is built. It
// records how it was started and exits with the code a test chose.
//
// Environment:
//   KV_UPDATER_JOURNAL     a file; each run appends one JSON object on a line
//                          of its own (no journal without it):
//                            "run"          1-based: the lines already there + 1
//                            "command_line" GetCommandLineW as UTF-8
//                            "argv"         its items as CommandLineToArgvW splits it
//                            "current_dir"  GetCurrentDirectoryW
//                            "program"      GetModuleFileNameW of this program
//                            "admin"        IsUserAnAdmin
//                            "mini_id", "record", "record_error"
//                                           only with --mini_id=<id>: the record
//                                           "MINI_APP_CFG_<id>" decoded, or
//                                           "record": null and the Windows error
//                                           of opening or viewing it
//                          Runs lock the journal (flock) while they count and
//                          append, so concurrent runs never interleave.
//   KV_UPDATER_EXIT_CODES  comma list of unsigned 32-bit decimal codes: run N
//                          exits with item N, the last item repeating. Absent:
//                          0. A malformed list writes a line to the standard
//                          error and exits with kBadSettingsExitCode.
//   KV_UPDATER_SLEEP_MS    milliseconds to sleep before exiting (after the
//                          journal line is written and the lock released).
//
// The exit code leaves through winsys ReturnFromMain, so a parent of ours
// sees all 32 bits (1000000 included).

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json/json_writer.h"
#include "base/strings/utf_string_conversions.h"
#include "base/values/values.h"
#include "updater/win/installer/installer_mini_controller.h"
#include "winsys/base/command_line_text.h"
#include "winsys/files/file_mapping.h"
#include "winsys/files/files.h"
#include "winsys/paths/paths.h"
#include "winsys/process/exit.h"
#include "winsys/security/token.h"

namespace {

// Exit code of a run whose settings cannot be read; chosen to stand out
// from every code the setup program gives a meaning to.
constexpr winsys::DWORD kBadSettingsExitCode = 0xE5E5E5E5;

// A mini id longer than this is not looked up (an id is a 36-character UUID).
constexpr size_t kMaxMiniIdLength = 256;

constexpr std::string_view kMiniIdSwitch = "--mini_id=";

// Parses one unsigned 32-bit decimal code.
std::optional<uint32_t> ParseCode(std::string_view text) {
  if (text.empty() || text.size() > 10)
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX)
    return std::nullopt;
  return static_cast<uint32_t>(value);
}

// The exit code of run `run` (1-based) from the KV_UPDATER_EXIT_CODES list.
std::optional<uint32_t> ExitCodeForRun(const char* list, uint64_t run) {
  if (!list)
    return 0;
  std::vector<uint32_t> codes;
  std::string_view rest = list;
  while (true) {
    const size_t comma = rest.find(',');
    std::optional<uint32_t> code = ParseCode(rest.substr(0, comma));
    if (!code)
      return std::nullopt;
    codes.push_back(*code);
    if (comma == std::string_view::npos)
      break;
    rest.remove_prefix(comma + 1);
  }
  return codes[run - 1 < codes.size() ? run - 1 : codes.size() - 1];
}

std::string Utf8(std::u16string_view wide) {
  return base::WideToUtf8(wide);
}

// A NUL-terminated text field of the record; a field without NUL is taken
// whole, so a hostile record cannot make us read past it.
std::string_view Field(const char* field, size_t size) {
  return std::string_view(field, strnlen(field, size));
}

// Adds "record" (and "record_error" when it cannot be read) for `mini_id`.
void AddRecord(const std::string& mini_id, base::ValueDictionary* line) {
  line->SetString("mini_id", mini_id);
  auto fail = [line](winsys::DWORD error) {
    line->Set("record", base::Value());
    line->SetDouble("record_error", error);
  };
  if (mini_id.size() > kMaxMiniIdLength)
    return fail(winsys::ERROR_INVALID_PARAMETER);
  const std::u16string name =
      std::u16string(updater::kMiniAppConfigNamePrefix) + base::Utf8ToWide(mini_id);
  winsys::HANDLE mapping = winsys::OpenFileMappingW(winsys::FILE_MAP_READ, 0, name.c_str());
  if (!mapping)
    return fail(winsys::GetLastError());
  const void* view =
      winsys::MapViewOfFile(mapping, winsys::FILE_MAP_READ, 0, 0, updater::kMiniAppConfigSize);
  if (!view) {
    const winsys::DWORD error = winsys::GetLastError();
    winsys::CloseHandle(mapping);
    return fail(error);
  }
  updater::MiniAppConfig config;
  memcpy(&config, view, sizeof(config));
  winsys::UnmapViewOfFile(view);
  winsys::CloseHandle(mapping);

  base::ValueDictionary record;
  record.SetDouble("report_scope_type", config.report_scope_type);
  record.SetString("muuid", Field(config.muuid, sizeof(config.muuid)));
  record.SetString("mode_id", Field(config.mode_id, sizeof(config.mode_id)));
  record.SetString("fetch_version", Field(config.fetch_version, sizeof(config.fetch_version)));
  record.SetString("fetch_config", Field(config.fetch_config, sizeof(config.fetch_config)));
  record.SetString("fetch_upd_trigger",
                   Field(config.fetch_upd_trigger, sizeof(config.fetch_upd_trigger)));
  line->SetDictionary("record", std::move(record));
}

// Everything but the run number.
base::ValueDictionary DescribeRun() {
  base::ValueDictionary line;
  const std::u16string command_line = winsys::GetCommandLineW();
  line.SetString("command_line", Utf8(command_line));
  base::ValueList argv;
  std::optional<std::string> mini_id;
  for (const std::u16string& item : winsys::CommandLineToArgvW(command_line)) {
    std::string text = Utf8(item);
    if (text.starts_with(kMiniIdSwitch))
      mini_id = text.substr(kMiniIdSwitch.size());
    argv.Append(base::Value(std::move(text)));
  }
  line.SetList("argv", std::move(argv));

  char16_t buffer[4096];
  winsys::DWORD length = winsys::GetCurrentDirectoryW(std::size(buffer), buffer);
  line.SetString("current_dir", length && length < std::size(buffer)
                                    ? Utf8(std::u16string_view(buffer, length))
                                    : std::string());
  length = winsys::GetModuleFileNameW(nullptr, buffer, std::size(buffer));
  line.SetString("program", length && length < std::size(buffer)
                                ? Utf8(std::u16string_view(buffer, length))
                                : std::string());
  line.SetBoolean("admin", winsys::IsUserAnAdmin() != 0);
  if (mini_id)
    AddRecord(*mini_id, &line);
  return line;
}

// Appends `line` (with its run number) to the journal at `path` under an
// exclusive lock; gives the run number, or nothing when the journal fails.
std::optional<uint64_t> AppendToJournal(const char* path, base::ValueDictionary line) {
  const int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::nullopt;
  int locked;
  do {
    locked = flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  std::optional<uint64_t> run;
  if (locked == 0) {
    uint64_t lines = 0;
    char chunk[8192];
    ssize_t got;
    off_t offset = 0;
    bool read_ok = true;
    while ((got = pread(fd, chunk, sizeof(chunk), offset)) != 0) {
      if (got < 0) {
        if (errno == EINTR)
          continue;
        read_ok = false;
        break;
      }
      for (ssize_t i = 0; i < got; ++i)
        lines += chunk[i] == '\n';
      offset += got;
    }
    if (read_ok) {
      line.SetDouble("run", static_cast<double>(lines + 1));
      std::string text;
      base::JsonWriter::WriteWithOptions(base::Value(std::move(line)),
                                         base::kWriteIntegralDoublesAsIntegers, &text, 20);
      text += '\n';
      size_t written = 0;
      while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          break;
        written += static_cast<size_t>(n);
      }
      if (written == text.size())
        run = lines + 1;
    }
  }
  close(fd);  // Also releases the lock.
  return run;
}

}  // namespace

int main() {
  uint64_t run = 1;
  if (const char* journal = getenv("KV_UPDATER_JOURNAL")) {
    std::optional<uint64_t> appended = AppendToJournal(journal, DescribeRun());
    if (!appended) {
      fprintf(stderr, "updater stand-in: cannot write the journal %s\n", journal);
      return winsys::ReturnFromMain(kBadSettingsExitCode);
    }
    run = *appended;
  }
  const char* codes = getenv("KV_UPDATER_EXIT_CODES");
  std::optional<uint32_t> exit_code = ExitCodeForRun(codes, run);
  if (!exit_code) {
    fprintf(stderr,
            "updater stand-in: KV_UPDATER_EXIT_CODES \"%s\" is not a comma list of "
            "unsigned 32-bit decimal codes\n",
            codes);
    return winsys::ReturnFromMain(kBadSettingsExitCode);
  }
  if (const char* sleep_ms = getenv("KV_UPDATER_SLEEP_MS")) {
    std::optional<uint32_t> ms = ParseCode(sleep_ms);
    if (!ms) {
      fprintf(stderr, "updater stand-in: KV_UPDATER_SLEEP_MS \"%s\" is not a number\n", sleep_ms);
      return winsys::ReturnFromMain(kBadSettingsExitCode);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
  }
  return winsys::ReturnFromMain(*exit_code);
}
