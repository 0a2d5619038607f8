/*
 * Answers the verbose level of a source file, from a table built once out of the "v" and "vmodule"
 * switches. InitVerboseLevels parses the switches into a VlogInfo, whose constructor also writes
 * the "v" level into the global minimum severity. It then publishes the table through an atomic
 * pointer that only the first install fills. GetVerboseLevelForFile walks that table's patterns in
 * order with MatchVlogPattern, and without a table derives the level from the minimum severity.
 */
#include "base/logging/vlog.h"

#include <algorithm>
#include <atomic>

#include "base/command_line.h"
#include "base/logging/logging.h"
#include "base/logging/logging_internal.h"
#include "base/strings/number_conversions.h"
#include "base/strings/string_split.h"

namespace base {

namespace {

// Filled once by compare-exchange and read with acquire, so a reader that sees the pointer also
// sees the finished table.
std::atomic<VlogInfo*> g_vlog_info{nullptr};

bool IsSlash(char c) {
  return c == '/' || c == '\\';
}

bool CharsMatch(char text, char pattern) {
  if (pattern == '?')
    return true;
  if (IsSlash(pattern))
    return IsSlash(text);
  return text == pattern;
}

// "dir\foo-inl.h" -> "foo", "a.b.cc" -> "a.b".
std::string_view GetModule(std::string_view file) {
  const size_t last_slash = file.find_last_of("\\/");
  if (last_slash != std::string_view::npos)
    file.remove_prefix(last_slash + 1);
  // rfind gives npos when there is no dot, and substr(0, npos) keeps the whole name, so
  // "dir/noext" gives "noext"; only the last extension goes, so "a.b.cc" gives "a.b".
  const size_t extension_start = file.rfind('.');
  file = file.substr(0, extension_start);
  constexpr std::string_view kInlSuffix = "-inl";
  if (file.ends_with(kInlSuffix))
    file.remove_suffix(kInlSuffix.size());
  return file;
}

}  // namespace

VlogInfo::VlogInfo(std::string_view v_switch,
                   std::string_view vmodule_switch,
                   int32_t* min_log_level)
    : vmodule_levels_(ParseVmoduleLevels(vmodule_switch)), min_log_level_(min_log_level) {
  int32_t vlevel = 0;
  if (!v_switch.empty() && DecimalToInt(v_switch, &vlevel)) {
    // A negative level would raise the minimum severity; never above FATAL,
    // so that a FATAL line still stops the process.
    *min_log_level_ = std::min(internal::NegateSeverity(vlevel), LOGGING_FATAL);
  }
}

VlogInfo::~VlogInfo() = default;

int VlogInfo::GetVlogLevel(std::string_view file) const {
  if (!vmodule_levels_.empty()) {
    const std::string_view module = GetModule(file);
    for (const VmodulePattern& pattern : vmodule_levels_) {
      const std::string_view target =
          pattern.match_target == VmodulePattern::MATCH_FILE ? file : module;
      if (MatchVlogPattern(target, pattern.pattern))
        return pattern.verbose_level;
    }
  }
  // No pattern matched: "--v=2" stored -2, so this returns 2; unlike GetVerboseLevelForFile, a
  // minimum of 1 gives -1 here without clamping.
  return internal::NegateSeverity(*min_log_level_);
}

std::vector<VmodulePattern> ParseVmoduleLevels(std::string_view vmodule) {
  std::vector<VmodulePattern> patterns;
  StringPairs pairs;
  // Pairs without a value still count, so the overall result is not used.
  SplitStringIntoKeyValuePairs(vmodule, '=', ',', &pairs);
  for (const auto& [key, value] : pairs) {
    VmodulePattern pattern;
    pattern.pattern = key;
    pattern.match_target = key.find_first_of("\\/") != std::string::npos
                               ? VmodulePattern::MATCH_FILE
                               : VmodulePattern::MATCH_MODULE;
    DecimalToInt(value, &pattern.verbose_level);
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

bool MatchVlogPattern(std::string_view string, std::string_view vlog_pattern) {
  size_t s = 0;
  size_t p = 0;
  size_t restart_p = 0;
  size_t restart_s = 0;
  // Backtracking glob: restart_p keeps the last '*' and restart_s the text position to resume from
  // if the rest fails, and each retry lets that star take one more character. For "abcc" against
  // "a*c", the star first takes "b" and 'c' matches the first 'c'; the pattern then ends with a
  // character left, so the star retries with "bc" and the final 'c' matches.
  while (s < string.size() || p < vlog_pattern.size()) {
    if (p < vlog_pattern.size() && vlog_pattern[p] == '*') {
      restart_p = p;
      restart_s = s + 1;
      ++p;
      continue;
    }
    if (p < vlog_pattern.size() && s < string.size() && CharsMatch(string[s], vlog_pattern[p])) {
      ++s;
      ++p;
      continue;
    }
    // restart_s stays 0 until a star is seen, so a mismatch with no star fails at once; past the
    // text's end the star can take no more.
    if (restart_s >= 1 && restart_s <= string.size()) {
      p = restart_p;
      s = restart_s;
      continue;
    }
    return false;
  }
  return true;
}

void InitVerboseLevels() {
  if (!CommandLine::IsInitializedForCurrentProcess())
    return;
  const CommandLine* command_line = CommandLine::ForCurrentProcess();
  if (!command_line->HasSwitch("v") && !command_line->HasSwitch("vmodule"))
    return;
  auto* vlog_info =
      new VlogInfo(command_line->GetSwitchValue("v"), command_line->GetSwitchValue("vmodule"),
                   &internal::g_min_log_severity);
  VlogInfo* expected = nullptr;
  // The constructor has already written the "v" level into the minimum severity, so a losing
  // second call still changes it; only its table is dropped.
  if (!g_vlog_info.compare_exchange_strong(expected, vlog_info))
    delete vlog_info;
}

int GetVerboseLevelForFile(const char* file, size_t size_with_nul) {
  const VlogInfo* vlog_info = g_vlog_info.load(std::memory_order_acquire);
  if (vlog_info)
    return vlog_info->GetVlogLevel(std::string_view(file, size_with_nul - 1));
  // Minimum severity -3 gives 3, and both 1 and 3 give -1 through the clamp.
  return std::max(-1, internal::NegateSeverity(internal::g_min_log_severity));
}

void ResetVerboseLevelsForTesting() {
  delete g_vlog_info.exchange(nullptr);
}

}  // namespace base
