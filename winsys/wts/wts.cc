/*
 * Answers Terminal Services session queries on a POSIX system from a table file named "sessions"
 * under MachineRoot(). Each line gives an id, a uid, a state name and an optional console mark.
 * Every public call reads the table again, so nothing is kept between calls. Session 0, the
 * services' session, is added on each read. When the table cannot be opened, a caller that is not
 * root gets an active console session 1. Results are returned in malloc'd memory that
 * WTSFreeMemory releases. Processes are mapped to sessions through WINSYS_SESSION_ID or through
 * their real uid.
 */
#include "winsys/wts/wts.h"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "winsys/base/system_root.h"

namespace winsys {
namespace {

// Returned when no session carries the console mark.
constexpr DWORD kNoSession = 0xFFFFFFFF;

struct Session {
  DWORD id = 0;
  std::optional<uid_t> uid;  // None for the services' session.
  WTS_CONNECTSTATE_CLASS state = WTSDisconnected;
  bool console = false;
};

// Matching is exact, so "Active" or an unknown word gives none, and that table line is skipped.
std::optional<WTS_CONNECTSTATE_CLASS> StateFromName(const std::string& name) {
  struct Entry {
    const char* name;
    WTS_CONNECTSTATE_CLASS state;
  };
  static constexpr Entry kStates[] = {
      {"active", WTSActive}, {"connected", WTSConnected}, {"disconnected", WTSDisconnected},
      {"idle", WTSIdle},     {"listen", WTSListen},       {"down", WTSDown},
  };
  for (const Entry& entry : kStates) {
    if (name == entry.name)
      return entry.state;
  }
  return std::nullopt;
}

bool ParseUnsigned(const std::string& text, unsigned long* value) {
  // Digits only and at most 10 of them, so "-1" and "+5" are refused while "007" reads as 7.
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *value = strtoul(text.c_str(), nullptr, 10);
  // 0xFFFFFFFF is refused, since it equals kNoSession: "4294967294" is accepted and "4294967295"
  // is not.
  return *value <= 0xFFFFFFFEul;
}

// The sessions of the machine, in id order, read now. Malformed lines of
// the table are skipped; a second console mark is ignored.
std::vector<Session> ReadSessions() {
  std::vector<Session> sessions;
  std::ifstream table(MachineRoot() + "/sessions");
  if (table) {
    bool have_console = false;
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream words(line);
      std::string id_text, uid_text, state_text, mark;
      // Skips empty lines, lines whose first word starts with '#', and lines with fewer than three
      // words. The first word cannot be empty once it has been read.
      if (!(words >> id_text) || id_text[0] == '#' || !(words >> uid_text >> state_text))
        continue;
      // The mark is optional and stays empty when the line has no fourth word.
      words >> mark;
      unsigned long id = 0, uid = 0;
      const std::optional<WTS_CONNECTSTATE_CLASS> state = StateFromName(state_text);
      // Id 0 is refused because the services' session is added separately below.
      if (!ParseUnsigned(id_text, &id) || id == 0 || !ParseUnsigned(uid_text, &uid) || !state)
        continue;
      // When an id repeats, the first line with that id is kept.
      if (std::any_of(sessions.begin(), sessions.end(),
                      [id](const Session& s) { return s.id == id; }))
        continue;
      Session session;
      session.id = static_cast<DWORD>(id);
      session.uid = static_cast<uid_t>(uid);
      session.state = *state;
      // Only the first console mark counts: if sessions 2 and 4 are both marked, only 2 is the
      // console.
      session.console = mark == "console" && !have_console;
      have_console = have_console || session.console;
      sessions.push_back(session);
    }
  } else if (getuid() != 0) {
    Session session;
    session.id = 1;
    session.uid = getuid();
    session.state = WTSActive;
    session.console = true;
    sessions.push_back(session);
  }
  // Default members: no uid, disconnected, not the console.
  sessions.push_back(Session());  // The services' session 0.
  // Ids are unique by now, so sorting gives a strict id order whatever the order of lines in the
  // file.
  std::sort(sessions.begin(), sessions.end(),
            [](const Session& a, const Session& b) { return a.id < b.id; });
  return sessions;
}

const Session* FindSession(const std::vector<Session>& sessions, DWORD id) {
  for (const Session& session : sessions) {
    if (session.id == id)
      return &session;
  }
  return nullptr;
}

std::u16string Widen(const std::string& text) {
  // Account and station names are ASCII here; other bytes pass as Latin-1.
  std::u16string out;
  for (unsigned char c : text)
    out.push_back(c);
  return out;
}

std::u16string StationName(const Session& session) {
  if (session.id == 0)
    return u"Services";
  if (session.console)
    return u"Console";
  // Neither the services' session nor the console, so session 3 becomes "RDP-Tcp#3".
  return u"RDP-Tcp#" + Widen(std::to_string(session.id));
}

std::string AccountName(uid_t uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // An unknown uid, an error, or a record too large for 16384 bytes all give an empty name.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::string();
  return found->pw_name;
}

// Sets the thread's last error and returns false, so each failing path is one return statement.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// The value of `name` in the environment of `pid`, when it can be read.
std::optional<std::string> ProcessEnvironmentValue(pid_t pid, const std::string& name) {
  // The calling process uses getenv, so values set while it runs are seen. Other processes are
  // read from their /proc environ entries, which are separated by NUL bytes.
  if (pid == getpid()) {
    const char* value = getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(environ, entry, '\0')) {
    // The name must be followed directly by '=', so a longer name that shares the prefix does not
    // match. "NAME=" yields an empty value.
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

// The real uid of `pid` from /proc; none when the process does not exist.
std::optional<uid_t> ProcessRealUid(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The first number after "Uid:" is the real uid; the effective and saved ids that follow it
    // are ignored.
    if (line.compare(0, 4, "Uid:") == 0) {
      std::istringstream words(line.substr(4));
      unsigned long uid = 0;
      if (words >> uid)
        return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

}  // namespace

DWORD WTSGetActiveConsoleSessionId() {
  // Sessions come in id order, so the lowest console id wins. A table without a console mark gives
  // kNoSession.
  for (const Session& session : ReadSessions()) {
    if (session.console)
      return session.id;
  }
  return kNoSession;
}

BOOL WTSQuerySessionInformationW(HANDLE server,
                                 DWORD session_id,
                                 WTS_INFO_CLASS info_class,
                                 char16_t** buffer,
                                 DWORD* bytes) {
  // Only the current server handle is accepted.
  if (server != WTS_CURRENT_SERVER_HANDLE)
    return Fail(ERROR_INVALID_HANDLE);
  if (!buffer || !bytes)
    return Fail(ERROR_INVALID_PARAMETER);
  const std::vector<Session> sessions = ReadSessions();
  const Session* session = FindSession(sessions, session_id);
  if (!session)
    return Fail(ERROR_INVALID_PARAMETER);
  if (info_class == WTSConnectState) {
    // The state is returned as an int in its own malloc'd block, sized in `bytes`.
    auto* state = static_cast<int*>(malloc(sizeof(int)));
    if (!state)
      return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *state = session->state;
    *buffer = reinterpret_cast<char16_t*>(state);
    *bytes = sizeof(int);
    return true;
  }
  if (info_class == WTSUserName) {
    // Session 0 has no uid, and an unknown uid has no account name; both give an empty string,
    // which is 2 bytes with its terminator.
    const std::u16string name = session->uid ? Widen(AccountName(*session->uid)) : u"";
    auto* text = static_cast<char16_t*>(malloc((name.size() + 1) * sizeof(char16_t)));
    if (!text)
      return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::copy(name.begin(), name.end(), text);
    text[name.size()] = 0;
    *buffer = text;
    *bytes = static_cast<DWORD>((name.size() + 1) * sizeof(char16_t));
    return true;
  }
  // Information classes other than these two are refused.
  return Fail(ERROR_INVALID_PARAMETER);
}

BOOL WTSEnumerateSessionsW(HANDLE server,
                           DWORD reserved,
                           DWORD version,
                           WTS_SESSION_INFOW** sessions_out,
                           DWORD* count) {
  if (server != WTS_CURRENT_SERVER_HANDLE)
    return Fail(ERROR_INVALID_HANDLE);
  // Only version 1 with reserved set to 0 is accepted.
  if (reserved != 0 || version != 1 || !sessions_out || !count)
    return Fail(ERROR_INVALID_PARAMETER);
  const std::vector<Session> sessions = ReadSessions();
  std::vector<std::u16string> names;
  // With sessions 0 and console 1, the block holds two records plus "Services" (18 bytes) and
  // "Console" (16 bytes).
  size_t size = sessions.size() * sizeof(WTS_SESSION_INFOW);
  for (const Session& session : sessions) {
    names.push_back(StationName(session));
    size += (names.back().size() + 1) * sizeof(char16_t);
  }
  // One block: the records, then the names they point at.
  auto* block = static_cast<unsigned char*>(malloc(size));
  if (!block)
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  auto* records = reinterpret_cast<WTS_SESSION_INFOW*>(block);
  // Names start right after the last record. Each record points into the same block, so one
  // WTSFreeMemory call releases everything.
  auto* text = reinterpret_cast<char16_t*>(block + sessions.size() * sizeof(WTS_SESSION_INFOW));
  for (size_t i = 0; i < sessions.size(); ++i) {
    records[i].SessionId = sessions[i].id;
    records[i].State = sessions[i].state;
    records[i].pWinStationName = text;
    std::copy(names[i].begin(), names[i].end(), text);
    text += names[i].size();
    *text++ = 0;
  }
  *sessions_out = records;
  *count = static_cast<DWORD>(sessions.size());
  return true;
}

void WTSFreeMemory(void* memory) {
  free(memory);
}

BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session_id) {
  // Process id 0 is refused before any lookup.
  if (!session_id || process_id == 0)
    return Fail(ERROR_INVALID_PARAMETER);
  const auto pid = static_cast<pid_t>(process_id);
  const std::optional<uid_t> uid = ProcessRealUid(pid);
  // A process without a readable /proc status entry is treated as not existing.
  if (!uid)
    return Fail(ERROR_INVALID_PARAMETER);
  const std::vector<Session> sessions = ReadSessions();
  unsigned long id = 0;
  const std::optional<std::string> setting = ProcessEnvironmentValue(pid, "WINSYS_SESSION_ID");
  // A valid WINSYS_SESSION_ID is returned as it stands, even when the table has no such session.
  if (setting && ParseUnsigned(*setting, &id)) {
    *session_id = static_cast<DWORD>(id);
    return true;
  }
  const Session* found = nullptr;
  for (const Session& session : sessions) {
    // Session 0 has no uid and never matches. Among matches, the first in id order is kept unless
    // a later one is the console: if uid 1000 owns sessions 2 and 5 and 5 is the console, the
    // answer is 5.
    if (session.uid == uid && (!found || (session.console && !found->console)))
      found = &session;
  }
  *session_id = found ? found->id : 0;
  return true;
}

}  // namespace winsys
