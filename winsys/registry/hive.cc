#include "winsys/registry/hive.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "winsys/base/file_time.h"
#include "winsys/os/os_facts.h"
#include "winsys/registry/registry.h"

namespace winsys::registry_internal {
namespace {

// Bytes and ColumnText16 copy char16_t memory straight to and from blobs, so the stored bytes are
// UTF-16LE only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "names are stored as UTF-16LE");

// How long a writer waits for another process's write to end.
constexpr int kBusyTimeoutMs = 10000;

// The unique (parent, folded) and (key, folded) indexes make two names that differ only in case
// impossible under one key. AUTOINCREMENT keeps a deleted row's id from being handed out again,
// and values_in_order serves enumeration by id, which is creation order.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  folded BLOB NOT NULL,"
    "  class BLOB NOT NULL,"
    "  link INTEGER NOT NULL,"
    "  security BLOB,"
    "  written INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, folded);"
    "CREATE TABLE IF NOT EXISTS key_values("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  key INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  folded BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS values_by_name ON key_values(key, folded);"
    "CREATE INDEX IF NOT EXISTS values_in_order ON key_values(key, id);";

// The schema version kept in the file's user_version.
constexpr int kSchemaVersion = 1;

// The statement cache is keyed by the pointer, not the text, so each statement must always be
// passed as one of these constants.
constexpr const char* kSelectKey = "SELECT id, name, class, link, written FROM keys WHERE id = ?1";
constexpr const char* kSelectChild =
    "SELECT id, name, class, link, written FROM keys WHERE parent = ?1 AND folded = ?2";
constexpr const char* kInsertKey =
    "INSERT INTO keys(parent, name, folded, class, link, written) VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kTouchKey = "UPDATE keys SET written = ?2 WHERE id = ?1";
constexpr const char* kParentOf = "SELECT parent FROM keys WHERE id = ?1";
constexpr const char* kHasChild = "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1";
constexpr const char* kDeleteValuesOfKey = "DELETE FROM key_values WHERE key = ?1";
constexpr const char* kDeleteKey = "DELETE FROM keys WHERE id = ?1";
// Sorted by the folded blob, whose big-endian bytes follow the UTF-16 unit order of the
// upper-cased names; index n is the row skipped to by OFFSET.
constexpr const char* kEnumKey =
    "SELECT id, name, class, link, written FROM keys WHERE parent = ?1 ORDER BY folded "
    "LIMIT 1 OFFSET ?2";
// length() of a blob counts bytes, and ifnull turns the NULL max of a key with no rows into 0.
constexpr const char* kKeyCounts =
    "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(class)), 0) FROM keys "
    "WHERE parent = ?1";
constexpr const char* kValueCounts =
    "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(data)), 0) FROM key_values "
    "WHERE key = ?1";
constexpr const char* kSelectValue =
    "SELECT name, type, data FROM key_values WHERE key = ?1 AND folded = ?2";
// On a name conflict the row keeps its id and its stored name, so writing "FOO" over "foo" keeps
// the name "foo" and the value's place in enumeration; only type and data change.
constexpr const char* kUpsertValue =
    "INSERT INTO key_values(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data";
constexpr const char* kDeleteValue = "DELETE FROM key_values WHERE key = ?1 AND folded = ?2";
constexpr const char* kEnumValue =
    "SELECT name, type, data FROM key_values WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2";
constexpr const char* kSelectSecurity = "SELECT security FROM keys WHERE id = ?1";
constexpr const char* kUpdateSecurity = "UPDATE keys SET security = ?2 WHERE id = ?1";

// Extended result codes are on for every file connection, so only the low byte is compared; for
// example SQLITE_BUSY_TIMEOUT reduces to SQLITE_BUSY and falls to ERROR_REGISTRY_IO_FAILED, as
// does SQLITE_CONSTRAINT.
DWORD ErrorFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
      return ERROR_NOT_ENOUGH_MEMORY;
    // Found while the hive is in use; Open reports it as ERROR_BADDB.
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_REGISTRY_CORRUPT;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

// Bytes of a UTF-16 text as stored (little-endian).
std::string_view Bytes(std::u16string_view text) {
  // The view borrows the caller's string; binding copies it (SQLITE_TRANSIENT), so it need only
  // live until the bind.
  return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

// The folded name as big-endian units, so that the byte order of the blobs
// is the order of the units.
std::string FoldedKey(std::u16string_view name) {
  // Example: "b" and U+0100 fold to units 0x0042 and 0x0100; big-endian bytes 00 42 and 01 00 put
  // B first, whereas little-endian bytes 42 00 and 00 01 would put U+0100 first.
  const std::u16string folded = FoldName(name);
  std::string key(folded.size() * 2, '\0');
  for (size_t i = 0; i < folded.size(); ++i) {
    key[2 * i] = static_cast<char>(folded[i] >> 8);
    key[2 * i + 1] = static_cast<char>(folded[i] & 0xFF);
  }
  return key;
}

// sqlite3_bind_blob binds NULL for a null pointer; an empty blob needs a
// real one.
int BindBlob(sqlite3_stmt* statement, int index, std::string_view bytes) {
  // Without a non-null pointer an empty name or class would be bound as NULL and fail the NOT NULL
  // columns.
  static const char kEmpty = 0;
  return sqlite3_bind_blob(statement, index, bytes.empty() ? &kEmpty : bytes.data(),
                           static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

void Bind(sqlite3_stmt* statement, int index, int64_t number) {
  sqlite3_bind_int64(statement, index, number);
}

void Bind(sqlite3_stmt* statement, int index, std::string_view bytes) {
  BindBlob(statement, index, bytes);
}

// A NULL column, such as a key whose security was never set, and an empty blob both give an empty
// string.
std::string ColumnBytes(sqlite3_stmt* statement, int column) {
  const void* data = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (!data || size <= 0)
    return {};
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

// An odd byte count drops the last byte: 5 bytes give 2 units.
std::u16string ColumnText16(sqlite3_stmt* statement, int column) {
  const std::string bytes = ColumnBytes(statement, column);
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

void ReadKeyRow(sqlite3_stmt* statement, KeyRecord* key) {
  key->id = sqlite3_column_int64(statement, 0);
  key->name = ColumnText16(statement, 1);
  key->class_name = ColumnText16(statement, 2);
  key->is_link = sqlite3_column_int(statement, 3) != 0;
  key->last_write = sqlite3_column_int64(statement, 4);
}

void ReadValueRow(sqlite3_stmt* statement, ValueRecord* value) {
  value->name = ColumnText16(statement, 0);
  value->type = static_cast<DWORD>(sqlite3_column_int64(statement, 1));
  value->data = ColumnBytes(statement, 2);
}

// Clamps to the DWORD range: -3 gives 0 and 2^32 gives 0xFFFFFFFF.
DWORD ToDword(int64_t n) {
  return n < 0 ? 0 : (n > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<DWORD>(n));
}

// Resets a cached statement when the step sequence ends.
class ScopedReset {
 public:
  // Resetting ends the statement's read so the next use starts fresh, and clearing the bindings
  // leaves no argument of this call for the next.
  explicit ScopedReset(sqlite3_stmt* statement) : statement_(statement) {}
  ~ScopedReset() {
    if (statement_) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }
  ScopedReset(const ScopedReset&) = delete;
  ScopedReset& operator=(const ScopedReset&) = delete;

 private:
  sqlite3_stmt* statement_;
};

struct HiveCache {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Hive>> hives;
};

HiveCache& Cache() {
  // Allocated once and never deleted, so it still exists for calls made while other statics are
  // being destroyed; local static initialization runs once even across threads.
  static HiveCache* const cache = new HiveCache;
  return *cache;
}

}  // namespace

// Arguments bind left to right to ?1, ?2 and so on, so FindChild's (parent, FoldedKey(name)) fills
// ?1 and ?2 of kSelectChild. Only the first row is stepped to and read. ScopedReset resets the
// statement on every return path.
template <typename Read, typename... Args>
DWORD Hive::RunForRow(const char* sql, DWORD missing, const Read& read, const Args&... args) {
  DWORD error = ERROR_SUCCESS;
  sqlite3_stmt* statement = Statement(sql, &error);
  if (!statement)
    return error;
  ScopedReset reset(statement);
  int index = 0;
  (Bind(statement, ++index, args), ...);
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_DONE)
    return missing;
  if (rc != SQLITE_ROW)
    return StorageError(rc);
  read(statement);
  return ERROR_SUCCESS;
}

// With `missing` set to success, a statement that completes without rows returns 0.
template <typename... Args>
DWORD Hive::Run(const char* sql, const Args&... args) {
  // A statement that gives rows (none of ours) stops at the first.
  return RunForRow(
      sql, ERROR_SUCCESS, [](sqlite3_stmt*) {}, args...);
}

// Each unit maps to exactly one unit, so folding never changes the length: ASCII letters are
// shifted directly, surrogates are kept so pairs stay whole, and a BMP unit whose upper case would
// need a surrogate or lie outside the BMP stays unchanged; 'é' (0xE9) becomes 0xC9.
std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) {
    if (unit < 0x80) {
      if (unit >= u'a' && unit <= u'z')
        unit = static_cast<char16_t>(unit - 0x20);
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDFFF)
      continue;
    const UChar32 upper = u_toupper(unit);
    if (upper <= 0xFFFF && !(upper >= 0xD800 && upper <= 0xDFFF))
      unit = static_cast<char16_t>(upper);
  }
  return folded;
}

// Because folding keeps the length, names of different sizes can never fold equal, and the size
// check skips the folding.
bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && FoldName(a) == FoldName(b);
}

int64_t FileTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(TimespecToFileTimeValue(now));
}

// static
std::shared_ptr<Hive> Hive::Get(const std::string& file, HiveKind kind) {
  // A Hive recorded by the process before fork() has another pid and is passed over, so the child
  // opens its own connection.
  HiveCache& cache = Cache();
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.hives.find(file);
    // A connection must not cross fork(): a child process opens its own.
    if (it != cache.hives.end() && it->second->pid_ == getpid())
      return it->second;
  }
  // Opened outside the cache's lock: opening may wait for another process.
  std::shared_ptr<Hive> hive(new Hive(file, kind));
  {
    // Open changes state that lock_ guards.
    std::lock_guard<std::mutex> hive_guard(hive->lock_);
    hive->Open();
  }
  std::lock_guard<std::mutex> guard(cache.lock);
  // Another thread may have stored a Hive for this file while this one was opening; the stored one
  // wins, and this Hive is destroyed with its last shared_ptr, so all threads of a process share
  // one connection.
  std::shared_ptr<Hive>& cached = cache.hives[file];
  if (!cached || cached->pid_ != getpid())
    cached = hive;
  return cached;
}

Hive::Hive(std::string file, HiveKind kind) : file_(std::move(file)), kind_(kind), pid_(getpid()) {}

Hive::~Hive() {
  CloseDatabase();
}

// Statements are finalized before the connection is closed; otherwise sqlite3_close_v2 would leave
// the connection alive until they were. Clearing the map keeps statements of an old connection
// from being reused.
void Hive::CloseDatabase() {
  for (auto& [sql, statement] : statements_)
    sqlite3_finalize(statement);
  statements_.clear();
  if (db_)
    sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool Hive::Open() {
  CloseDatabase();
  stand_in_ = false;
  reopen_ = false;
  open_error_ = ERROR_SUCCESS;

  std::error_code ignored;
  // A folder that cannot be made shows up as the open failure below.
  std::filesystem::create_directories(std::filesystem::path(file_).parent_path(), ignored);
  const int flags[] = {SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, SQLITE_OPEN_READONLY};
  // The error of opening for writing is the one that callers hear about.
  DWORD first_error = ERROR_SUCCESS;
  for (int open_flags : flags) {
    sqlite3* db = nullptr;
    // NOMUTEX: SQLite does no locking of its own on this connection; lock_ serializes its users.
    const int rc = sqlite3_open_v2(file_.c_str(), &db, open_flags | SQLITE_OPEN_NOMUTEX, nullptr);
    DWORD error = ErrorFromSqlite(rc);
    if (rc == SQLITE_OK) {
      db_ = db;
      sqlite3_extended_result_codes(db_, 1);
      sqlite3_busy_timeout(db_, kBusyTimeoutMs);
      error = Initialize(true);
      if (error == ERROR_SUCCESS)
        return true;
      CloseDatabase();
    } else if (db) {
      // sqlite3_open_v2 can give a handle even when it fails, and that handle must still be
      // closed.
      sqlite3_close_v2(db);
    }
    // Damage found while loading: the file cannot be had as a hive.
    if (error == ERROR_REGISTRY_CORRUPT)
      error = ERROR_BADDB;
    if (error == ERROR_BADDB) {
      // Reported to every call, never read as empty nor replaced: the file
      // is the evidence, and may be restored.
      open_error_ = ERROR_BADDB;
      reopen_ = true;
      return false;
    }
    // A failure of the read-only attempt does not replace the error of the write attempt.
    if (first_error == ERROR_SUCCESS)
      first_error = error;
  }

  // An empty hive that cannot be written: reads find nothing below the root.
  open_error_ = first_error == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : first_error;
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      Initialize(false) != ERROR_SUCCESS || Exec("PRAGMA query_only = ON") != ERROR_SUCCESS) {
    CloseDatabase();
  }
  // reopen_ makes the next Transaction try the real file again.
  stand_in_ = true;
  reopen_ = true;
  return false;
}

DWORD Hive::StorageError(int rc) {
  const DWORD error = ErrorFromSqlite(rc);
  // Pages read before the damage was found may be cached: a restored file
  // is only seen through a new connection.
  if (error == ERROR_REGISTRY_CORRUPT)
    reopen_ = true;
  return error;
}

DWORD Hive::Exec(const char* sql) {
  return StorageError(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

// Returns 0 when the file holds the current schema or has just been given it; ERROR_BADDB for a
// newer or unknown version.
DWORD Hive::Initialize(bool standard_keys) {
  auto schema_version = [this](int* version) {
    // The pragma always gives a row.
    return RunForRow("PRAGMA user_version", ERROR_BADDB,
                     [version](sqlite3_stmt* row) { *version = sqlite3_column_int(row, 0); });
  };

  int version = 0;
  if (DWORD error = schema_version(&version); error != ERROR_SUCCESS)
    return error;
  // Preparing a statement makes SQLite read the schema, so damaged table descriptions fail here,
  // at open, as ERROR_BADDB.
  if (version == kSchemaVersion) {
    // Loads the tables' descriptions now, so that damage to them shows here.
    DWORD error = ERROR_SUCCESS;
    return Statement(kSelectKey, &error) ? ERROR_SUCCESS : error;
  }
  if (version > kSchemaVersion)
    return ERROR_BADDB;

  // A new file: make the tables and the root keys under the write lock, so
  // that of two processes making it at once only one does.
  if (DWORD error = Exec("BEGIN IMMEDIATE"); error != ERROR_SUCCESS)
    return error;
  // Read again under the write lock: another process may have built the file between the first
  // read and BEGIN IMMEDIATE, and then version is 1 and nothing is written.
  DWORD error = schema_version(&version);
  if (error == ERROR_SUCCESS && version == 0) {
    error = Exec(kSchema);
    if (error == ERROR_SUCCESS) {
      error =
          Run("INSERT INTO keys(id, parent, name, folded, class, link, written) "
              "VALUES(1, 0, x'', x'', x'', 0, ?1)",
              FileTimeNow());
    }
    if (error == ERROR_SUCCESS && standard_keys)
      error = MakeStandardKeys();
    // user_version is set last, inside the transaction, so a file whose building failed or was cut
    // short still reads 0 and is built again at the next open.
    if (error == ERROR_SUCCESS)
      error = Exec("PRAGMA user_version = 1");
  } else if (error == ERROR_SUCCESS && version != kSchemaVersion) {
    error = ERROR_BADDB;
  }
  if (error == ERROR_SUCCESS)
    error = Exec("COMMIT");
  // Also undoes the transaction when COMMIT itself fails.
  if (error != ERROR_SUCCESS)
    Exec("ROLLBACK");
  return error;
}

DWORD Hive::MakeStandardKeys() {
  struct StandardKey {
    // Unused trailing entries of the array are null and end the walk.
    const char16_t* path[4];
    const char16_t* link_target;
    bool version_values = false;
  };
  // 32-bit programs see the shared classes below their SOFTWARE key too.
  static const StandardKey kMachineKeys[] = {
      {{u"SOFTWARE"}, nullptr},
      {{u"SOFTWARE", u"Classes"}, nullptr},
      {{u"SOFTWARE", u"WOW6432Node"}, nullptr},
      {{u"SOFTWARE", u"WOW6432Node", u"Classes"}, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes"},
      {{u"SYSTEM"}, nullptr},
      // What the installed system says of its version, from the facts table.
      {{u"SOFTWARE", u"Microsoft", u"Windows NT", u"CurrentVersion"}, nullptr, true},
  };
  static const StandardKey kUserKeys[] = {
      {{u"Software"}, nullptr},
      {{u"Software", u"Classes"}, nullptr},
  };
  const int64_t now = FileTimeNow();
  const std::span<const StandardKey> keys = kind_ == HiveKind::kMachine
                                                ? std::span<const StandardKey>(kMachineKeys)
                                                : std::span<const StandardKey>(kUserKeys);
  // Each path is walked component by component, finding or creating each key, so a shared prefix
  // is made once: for SOFTWARE\Classes, SOFTWARE is found from the first entry and only Classes is
  // inserted.
  for (const StandardKey& key : keys) {
    int64_t parent = kRootId;
    for (const char16_t* name : key.path) {
      if (!name)
        break;
      int64_t existing = 0;
      // With `missing` set to success, an absent child leaves `existing` at 0, which no key has
      // because ids start at 1.
      if (const DWORD error = RunForRow(
              kSelectChild, ERROR_SUCCESS,
              [&existing](sqlite3_stmt* row) { existing = sqlite3_column_int64(row, 0); }, parent,
              FoldedKey(name));
          error != ERROR_SUCCESS) {
        return error;
      }
      if (existing) {
        parent = existing;
        continue;
      }
      if (const DWORD error =
              Run(kInsertKey, parent, Bytes(name), FoldedKey(name), std::string_view(), 0, now);
          error != ERROR_SUCCESS) {
        return error;
      }
      // The id this connection gave the row just inserted becomes the parent of the next
      // component.
      parent = sqlite3_last_insert_rowid(db_);
    }
    if (key.version_values) {
      if (const DWORD seeded = SetVersionValues(parent); seeded != ERROR_SUCCESS)
        return seeded;
    }
    if (!key.link_target)
      continue;
    // The last key made is the link.
    DWORD error = Run("UPDATE keys SET link = 1 WHERE id = ?1", parent);
    if (error == ERROR_SUCCESS) {
      error = Run(kUpsertValue, parent, Bytes(u"SymbolicLinkValue"),
                  FoldedKey(u"SymbolicLinkValue"), REG_LINK, Bytes(key.link_target));
    }
    if (error != ERROR_SUCCESS)
      return error;
  }
  return ERROR_SUCCESS;
}

DWORD Hive::SetVersionValues(int64_t key) {
  const OsFacts facts = GetOsFacts();
  // Little-endian DWORD bytes: 10 gives 0A 00 00 00.
  auto dword = [](DWORD number) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
      bytes[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    return std::make_pair(REG_DWORD, bytes);
  };
  auto text = [](std::u16string_view value) {
    std::string bytes(Bytes(value));
    // The two zero bytes are the REG_SZ string's terminating null unit.
    bytes.append(2, '\0');
    return std::make_pair(REG_SZ, bytes);
  };
  const std::string build_digits = std::to_string(facts.build);
  // The decimal digits are ASCII, so widening each char gives the UTF-16 text: build 12345 gives
  // u"12345".
  const std::u16string build(build_digits.begin(), build_digits.end());
  const std::pair<const char16_t*, std::pair<DWORD, std::string>> values[] = {
      {u"CurrentMajorVersionNumber", dword(facts.major)},
      {u"CurrentMinorVersionNumber", dword(facts.minor)},
      {u"CurrentBuild", text(build)},
      {u"CurrentBuildNumber", text(build)},
      {u"UBR", dword(facts.update_revision)},
      {u"DisplayVersion", text(facts.display_version)},
      {u"ReleaseId", text(facts.release_id)},
  };
  for (const auto& [name, value] : values) {
    if (const DWORD error =
            Run(kUpsertValue, key, Bytes(name), FoldedKey(name), value.first, value.second);
        error != ERROR_SUCCESS) {
      return error;
    }
  }
  return ERROR_SUCCESS;
}

sqlite3_stmt* Hive::Statement(const char* sql, DWORD* error) {
  if (!db_) {
    *error = open_error_ ? open_error_ : ERROR_ACCESS_DENIED;
    return nullptr;
  }
  auto it = statements_.find(sql);
  if (it != statements_.end())
    return it->second;
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (rc != SQLITE_OK) {
    *error = StorageError(rc);
    // A file that is a database but lacks the hive's tables fails to prepare with SQLITE_ERROR,
    // which maps to ERROR_REGISTRY_IO_FAILED; it is reported as a file that cannot be a hive.
    if (*error == ERROR_REGISTRY_IO_FAILED)
      *error = ERROR_BADDB;  // A file without the hive's tables.
    return nullptr;
  }
  statements_.emplace(sql, statement);
  return statement;
}

// The unique_lock in the initializer list locks the hive for the whole lifetime of the
// Transaction, so Open, the statement cache and the connection are used by one thread at a time.
Hive::Transaction::Transaction(Hive& hive, bool write) : hive_(hive), lock_(hive.lock_) {
  // A hive that could not be opened, or was found damaged, may be there (or
  // restored) now.
  if (hive_.reopen_)
    hive_.Open();
  if (!hive_.db_) {
    status_ = hive_.open_error_ ? hive_.open_error_ : ERROR_ACCESS_DENIED;
    return;
  }
  if (write && hive_.stand_in_) {
    status_ = hive_.open_error_;
    return;
  }
  // A deferred BEGIN takes locks at the first read; BEGIN IMMEDIATE takes the write lock now,
  // waiting up to kBusyTimeoutMs. open_ is set only when BEGIN succeeded, so the destructor rolls
  // back only a transaction that exists.
  status_ = hive_.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = status_ == ERROR_SUCCESS;
}

Hive::Transaction::~Transaction() {
  if (open_)
    hive_.Exec("ROLLBACK");
}

// Without an open transaction this returns the error of starting it. open_ is cleared either way,
// so the destructor never rolls back a second time.
DWORD Hive::Transaction::Commit() {
  if (!open_)
    return status_;
  const DWORD error = hive_.Exec("COMMIT");
  if (error != ERROR_SUCCESS) {
    // A failed commit leaves the transaction open; undo it whole.
    if (!sqlite3_get_autocommit(hive_.db_))
      hive_.Exec("ROLLBACK");
  }
  open_ = false;
  return error;
}

DWORD Hive::Transaction::GetKey(int64_t id, KeyRecord* key) {
  return hive_.RunForRow(
      kSelectKey, ERROR_FILE_NOT_FOUND, [key](sqlite3_stmt* row) { ReadKeyRow(row, key); }, id);
}

// The lookup is by folded name, so "software" finds "SOFTWARE".
DWORD Hive::Transaction::FindChild(int64_t parent, std::u16string_view name, KeyRecord* key) {
  return hive_.RunForRow(
      kSelectChild, ERROR_FILE_NOT_FOUND, [key](sqlite3_stmt* row) { ReadKeyRow(row, key); },
      parent, FoldedKey(name));
}

DWORD Hive::Transaction::Touch(int64_t id) {
  return hive_.Run(kTouchKey, id, FileTimeNow());
}

// A name already present under `parent` fails the unique index (SQLITE_CONSTRAINT) and is reported
// as ERROR_REGISTRY_IO_FAILED. The record is filled from the arguments and `now`, not read back,
// and the parent's write time is then updated.
DWORD Hive::Transaction::CreateChild(int64_t parent,
                                     std::u16string_view name,
                                     std::u16string_view class_name,
                                     bool is_link,
                                     KeyRecord* key) {
  const int64_t now = FileTimeNow();
  if (const DWORD error = hive_.Run(kInsertKey, parent, Bytes(name), FoldedKey(name),
                                    Bytes(class_name), is_link ? 1 : 0, now);
      error != ERROR_SUCCESS) {
    return error;
  }
  key->id = sqlite3_last_insert_rowid(hive_.db_);
  key->name = std::u16string(name);
  key->class_name = std::u16string(class_name);
  key->is_link = is_link;
  key->last_write = now;
  return Touch(parent);
}

// A missing key gives ERROR_KEY_DELETED. Its values are deleted before the key row, and the
// parent's write time is updated last.
DWORD Hive::Transaction::DeleteKey(int64_t id) {
  if (id == kRootId)
    return kErrorCannotDelete;
  int64_t parent = 0;
  DWORD error = hive_.RunForRow(
      kParentOf, ERROR_KEY_DELETED,
      [&parent](sqlite3_stmt* row) { parent = sqlite3_column_int64(row, 0); }, id);
  bool has_child = false;
  if (error == ERROR_SUCCESS) {
    error = hive_.RunForRow(
        kHasChild, ERROR_SUCCESS, [&has_child](sqlite3_stmt*) { has_child = true; }, id);
  }
  if (error == ERROR_SUCCESS && has_child)
    error = kErrorCannotDelete;
  if (error == ERROR_SUCCESS)
    error = hive_.Run(kDeleteValuesOfKey, id);
  if (error == ERROR_SUCCESS)
    error = hive_.Run(kDeleteKey, id);
  return error == ERROR_SUCCESS ? Touch(parent) : error;
}

DWORD Hive::Transaction::EnumKey(int64_t parent, DWORD index, KeyRecord* key) {
  return hive_.RunForRow(
      kEnumKey, ERROR_NO_MORE_ITEMS, [key](sqlite3_stmt* row) { ReadKeyRow(row, key); }, parent,
      index);
}

// Name and class lengths are stored as bytes and halved to units: a longest subkey name "Classes"
// of 14 bytes gives 7. Value data lengths stay in bytes.
DWORD Hive::Transaction::Counts(int64_t id, KeyCounts* counts) {
  // Aggregates always give a row.
  const DWORD error = hive_.RunForRow(
      kKeyCounts, ERROR_BADDB,
      [counts](sqlite3_stmt* row) {
        counts->sub_keys = ToDword(sqlite3_column_int64(row, 0));
        counts->max_sub_key_length = ToDword(sqlite3_column_int64(row, 1) / 2);
        counts->max_class_length = ToDword(sqlite3_column_int64(row, 2) / 2);
      },
      id);
  if (error != ERROR_SUCCESS)
    return error;
  return hive_.RunForRow(
      kValueCounts, ERROR_BADDB,
      [counts](sqlite3_stmt* row) {
        counts->values = ToDword(sqlite3_column_int64(row, 0));
        counts->max_value_name_length = ToDword(sqlite3_column_int64(row, 1) / 2);
        counts->max_value_length = ToDword(sqlite3_column_int64(row, 2));
      },
      id);
}

DWORD Hive::Transaction::GetValue(int64_t key, std::u16string_view name, ValueRecord* value) {
  return hive_.RunForRow(
      kSelectValue, ERROR_FILE_NOT_FOUND, [value](sqlite3_stmt* row) { ReadValueRow(row, value); },
      key, FoldedKey(name));
}

// The key's write time is updated after the value is written.
DWORD Hive::Transaction::SetValue(int64_t key,
                                  std::u16string_view name,
                                  DWORD type,
                                  std::string_view data) {
  if (const DWORD error = hive_.Run(kUpsertValue, key, Bytes(name), FoldedKey(name), type, data);
      error != ERROR_SUCCESS) {
    return error;
  }
  return Touch(key);
}

DWORD Hive::Transaction::DeleteValue(int64_t key, std::u16string_view name) {
  if (const DWORD error = hive_.Run(kDeleteValue, key, FoldedKey(name)); error != ERROR_SUCCESS)
    return error;
  // sqlite3_changes counts the rows of this connection's last statement; 0 means no value had that
  // name.
  if (sqlite3_changes(hive_.db_) == 0)
    return ERROR_FILE_NOT_FOUND;
  return Touch(key);
}

DWORD Hive::Transaction::EnumValue(int64_t key, DWORD index, ValueRecord* value) {
  return hive_.RunForRow(
      kEnumValue, ERROR_NO_MORE_ITEMS, [value](sqlite3_stmt* row) { ReadValueRow(row, value); },
      key, index);
}

// A key without a descriptor gives an empty string; a missing key gives ERROR_KEY_DELETED.
DWORD Hive::Transaction::GetSecurity(int64_t id, std::string* descriptor) {
  return hive_.RunForRow(
      kSelectSecurity, ERROR_KEY_DELETED,
      [descriptor](sqlite3_stmt* row) { *descriptor = ColumnBytes(row, 0); }, id);
}

DWORD Hive::Transaction::SetSecurity(int64_t id, std::string_view descriptor) {
  if (const DWORD error = hive_.Run(kUpdateSecurity, id, descriptor); error != ERROR_SUCCESS)
    return error;
  // No row changed means the key no longer exists.
  return sqlite3_changes(hive_.db_) == 0 ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

}  // namespace winsys::registry_internal
