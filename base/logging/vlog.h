// Verbose levels per source file, from the switches "v" and "vmodule".
//
// "--v=N" gives every file level N; "--vmodule=pattern=N,..." gives the files
// whose module name (base name without extension and "-inl") or, for
// patterns that hold a slash, whose whole path matches the glob its own
// level; the first matching pattern wins. A VLOG(n) statement is written
// when its file's level is at least n. The table is installed once, by
// InitLogging, and never replaced.

#ifndef BASE_LOGGING_VLOG_H_
#define BASE_LOGGING_VLOG_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace base {

struct VmodulePattern {
  enum MatchTarget : int32_t { MATCH_MODULE = 0, MATCH_FILE = 1 };

  // The glob as written in the switch.
  std::string pattern;
  int32_t verbose_level = 0;
  // MATCH_FILE exactly when the pattern holds a '/' or a '\'.
  int32_t match_target = MATCH_MODULE;
};

// The parsed verbosity switches.
class VlogInfo {
 public:
  // Parses `vmodule_switch`; when `v_switch` is a whole decimal number N,
  // stores -N into `*min_log_level` (anything else leaves it unchanged).
  // `min_log_level` must outlive this object; the fallback level is read
  // from it.
  VlogInfo(std::string_view v_switch, std::string_view vmodule_switch, int32_t* min_log_level);
  VlogInfo(const VlogInfo&) = delete;
  VlogInfo& operator=(const VlogInfo&) = delete;
  ~VlogInfo();

  // The level of the first pattern that matches `file`, else the negated
  // minimum severity (not clamped).
  int GetVlogLevel(std::string_view file) const;

 private:
  std::vector<VmodulePattern> vmodule_levels_;
  int32_t* const min_log_level_;
};

// Splits "pattern=level,..." into patterns in order. Every pair becomes a
// pattern, also one without '=' (its key is then empty); a level that does
// not parse keeps what the decimal parser stored (0 for "", 4 for "4x").
std::vector<VmodulePattern> ParseVmoduleLevels(std::string_view vmodule);

// Case-sensitive glob match of the whole `string`: '*' matches any run (also
// empty, also across slashes), '?' any one character, '/' and '\' in the
// pattern each match either slash; everything else matches itself.
bool MatchVlogPattern(std::string_view string, std::string_view vlog_pattern);

// Installs the table from the process command line's "v" and "vmodule"
// switches. Does nothing when the command line is not initialized or has
// neither switch. When a table is installed already it stays (the new "v"
// value has still been applied to the minimum severity).
void InitVerboseLevels();

// The verbose level of the source file `file` (a static text of
// `size_with_nul` bytes including its terminating NUL): the installed table's
// answer, else max(-1, -minimum severity).
int GetVerboseLevelForFile(const char* file, size_t size_with_nul);

// Frees the installed table, if any. Tests only: not safe while other
// threads log.
void ResetVerboseLevelsForTesting();

}  // namespace base

#endif  // BASE_LOGGING_VLOG_H_
