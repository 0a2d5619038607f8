// Internal to winsys/registry: one hive file (an SQLite database) and the
// key and value records in it. The registry calls in registry.cc build on
// this; nothing else should include it.
//
// Every access runs inside a Hive::Transaction, which holds the hive's lock
// (one connection per hive and process, shared by the process's threads) and
// one database transaction: a read transaction sees one consistent state, a
// write transaction takes the file's write lock at its start, waiting up to
// 10 seconds for another process to finish. Names are bound as parameters,
// never built into SQL text.

#ifndef WINSYS_REGISTRY_HIVE_H_
#define WINSYS_REGISTRY_HIVE_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "winsys/base/last_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace winsys::registry_internal {

// The upper-cased form that names are compared by: every UTF-16 unit that is
// not a surrogate is replaced by its simple Unicode upper-case mapping.
std::u16string FoldName(std::u16string_view name);
bool NamesEqual(std::u16string_view a, std::u16string_view b);

// The current time as a FILETIME count (100 ns since 1601).
int64_t FileTimeNow();

// Not a platform number: the key still has subkeys (or is a hive's root),
// so it cannot be deleted.
inline constexpr DWORD kErrorCannotDelete = 0xE0000001;

enum class HiveKind { kMachine, kUser };

struct KeyRecord {
  int64_t id = 0;
  std::u16string name;
  std::u16string class_name;
  bool is_link = false;
  int64_t last_write = 0;
};

struct ValueRecord {
  std::u16string name;
  DWORD type = 0;
  std::string data;
};

struct KeyCounts {
  DWORD sub_keys = 0;
  DWORD max_sub_key_length = 0;  // Units.
  DWORD max_class_length = 0;    // Units.
  DWORD values = 0;
  DWORD max_value_name_length = 0;  // Units.
  DWORD max_value_length = 0;       // Bytes.
};

class Hive {
 public:
  static constexpr int64_t kRootId = 1;

  // The process's hive for `file`, opened on first use: the folder and the
  // file are made when missing. A file that cannot be opened for writing is
  // opened for reading; one that cannot be opened at all (a missing file in a
  // folder that cannot be made) reads as an empty hive and refuses writes
  // with ERROR_ACCESS_DENIED, and is tried again on the next call. A file
  // that cannot be loaded as a hive (not a database, cut short, damaged
  // tables' descriptions, a newer schema) gives ERROR_BADDB to every call and
  // is tried again on the next; damage found in a loaded hive gives
  // ERROR_REGISTRY_CORRUPT, and the next call opens the file afresh. A
  // damaged file is never written.
  static std::shared_ptr<Hive> Get(const std::string& file, HiveKind kind);

  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  HiveKind kind() const { return kind_; }
  const std::string& file() const { return file_; }

  // Holds the hive and one database transaction for its lifetime; rolls back
  // unless committed. Check status() before use.
  class Transaction {
   public:
    Transaction(Hive& hive, bool write);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // 0, or the error of starting the transaction.
    DWORD status() const { return status_; }
    DWORD Commit();

    // 0 or ERROR_FILE_NOT_FOUND (or a storage error) for each lookup.
    DWORD GetKey(int64_t id, KeyRecord* key);
    DWORD FindChild(int64_t parent, std::u16string_view name, KeyRecord* key);
    DWORD CreateChild(int64_t parent,
                      std::u16string_view name,
                      std::u16string_view class_name,
                      bool is_link,
                      KeyRecord* key);
    // kErrorCannotDelete for the root or a key with subkeys.
    DWORD DeleteKey(int64_t id);
    // ERROR_NO_MORE_ITEMS past the end.
    DWORD EnumKey(int64_t parent, DWORD index, KeyRecord* key);
    DWORD Counts(int64_t id, KeyCounts* counts);

    DWORD GetValue(int64_t key, std::u16string_view name, ValueRecord* value);
    DWORD SetValue(int64_t key, std::u16string_view name, DWORD type, std::string_view data);
    DWORD DeleteValue(int64_t key, std::u16string_view name);
    DWORD EnumValue(int64_t key, DWORD index, ValueRecord* value);

    // The stored descriptor bytes; empty when none was set.
    DWORD GetSecurity(int64_t id, std::string* descriptor);
    DWORD SetSecurity(int64_t id, std::string_view descriptor);

   private:
    DWORD Touch(int64_t id);

    Hive& hive_;
    std::unique_lock<std::mutex> lock_;
    bool open_ = false;
    DWORD status_ = 0;
  };

 private:
  Hive(std::string file, HiveKind kind);

  // Opens the file (or the empty stand-in, or nothing for a damaged file);
  // false when the file could not be had.
  bool Open();
  // Makes the tables of a new file, with the standard keys when asked.
  DWORD Initialize(bool standard_keys);
  // The keys every hive of the platform has.
  DWORD MakeStandardKeys();
  // The version values of the machine's CurrentVersion key `key`.
  DWORD SetVersionValues(int64_t key);
  void CloseDatabase();
  // The error of an SQLite result code; damage found marks the hive for
  // opening again.
  DWORD StorageError(int rc);
  DWORD Exec(const char* sql);
  // The cached prepared statement for `sql` (a literal), reset; null on
  // failure with the error in `*error`.
  sqlite3_stmt* Statement(const char* sql, DWORD* error);
  // Run the cached statement `sql` with `args` bound to ?1, ?2, ... in
  // order (integers, or byte strings as blobs), and reset it after; 0 or the
  // storage error. RunForRow hands the first row to `read` and returns
  // `missing` when there is none; Run is for statements that give no rows.
  template <typename... Args>
  DWORD Run(const char* sql, const Args&... args);
  template <typename Read, typename... Args>
  DWORD RunForRow(const char* sql, DWORD missing, const Read& read, const Args&... args);

  const std::string file_;
  const HiveKind kind_;
  const pid_t pid_;
  std::mutex lock_;
  sqlite3* db_ = nullptr;                            // lock_
  bool stand_in_ = false;                            // lock_: the file could not be opened.
  bool reopen_ = false;                              // lock_: open the file at the next call.
  DWORD open_error_ = 0;                             // lock_
  std::map<const char*, sqlite3_stmt*> statements_;  // lock_
};

}  // namespace winsys::registry_internal

#endif  // WINSYS_REGISTRY_HIVE_H_
