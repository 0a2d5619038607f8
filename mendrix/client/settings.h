// The crash-report client's settings file: one 40-byte little-endian record
// (magic "MXds", version 1, options with the uploads-enabled bit, the last
// upload attempt time and a random version-4 client id), kept next to the
// report store and shared by every process of the product.
//
// Every operation holds an exclusive lock on the whole file from opening to
// release, so concurrent processes see whole records only. A damaged record
// (wrong magic or version, or short) is replaced by a fresh one with uploads
// disabled and a new client id rather than reported.

#ifndef MENDRIX_CLIENT_SETTINGS_H_
#define MENDRIX_CLIENT_SETTINGS_H_

#include <cstdint>

#include "base/files/file_path.h"
#include "mendrix/util/file/file_io.h"

namespace mendrix {

// The GUID layout of the client id: three little-endian fields and 8 bytes.
struct ClientUuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// Fills `uuid` from the system's random source and marks it as an RFC 4122
// version-4 id. Always true.
bool NewClientId(ClientUuid* uuid);

class Settings {
 public:
  static constexpr uint32_t kSettingsMagic = 0x4D586473;  // "MXds"
  static constexpr uint32_t kSettingsVersion = 1;
  static constexpr uint32_t kUploadsEnabled = 1;
  static constexpr size_t kSettingsSize = 40;

  // The in-memory form of the record.
  struct Data {
    uint32_t magic = kSettingsMagic;
    uint32_t version = kSettingsVersion;
    uint32_t options = 0;
    uint32_t reserved = 0;
    int64_t last_upload_attempt_time = 0;
    ClientUuid client_id;
  };

  enum class InitializationState : int { kUninitialized = 0, kInvalid = 1, kValid = 2 };

  explicit Settings(const base::FilePath& file_path) : file_path_(file_path) {}
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Set by the owner once it trusts that the file exists and is sound.
  void set_initialization_state(InitializationState state) { state_ = state; }

  const base::FilePath& file_path() const { return file_path_; }

  // Turns uploads on or off in the file, creating or repairing it first.
  // False when the file cannot be opened, locked or written.
  bool SetUploadsEnabled(bool enabled);

  // Opens the file (creating it when missing and the settings are not yet
  // valid), locks it exclusively (waiting for other holders) and reads the
  // record, repairing a damaged one. An invalid handle on failure.
  ScopedLockedFileHandle OpenAndReadSettings(Data* out_data);

  // Reads the record from offset 0. False on a short read (logged only with
  // `log_read_error`) or a wrong magic or version (always logged).
  bool ReadSettings(FileHandle handle, Data* out_data, bool log_read_error);

  // Replaces the file's content by a fresh record and reads it back. With no
  // handle, opens and locks the file itself and first accepts a record that
  // another process repaired meanwhile.
  bool RecoverSettings(FileHandle handle, Data* out_data);

 private:
  enum class FileOpenFunction : int { kReadOnly = 0, kReadWrite = 1, kQuietReadWrite = 2 };

  // Opens with `function` and `mode` and takes the lock; closes the handle
  // when the lock cannot be taken.
  ScopedLockedFileHandle OpenForWritingAndLock(int function,
                                               FileWriteMode mode,
                                               FileLocking locking);

  // Seeks to 0, truncates and writes `data`.
  bool WriteSettings(FileHandle handle, const Data& data);

  const base::FilePath file_path_;
  InitializationState state_ = InitializationState::kUninitialized;
};

}  // namespace mendrix

#endif  // MENDRIX_CLIENT_SETTINGS_H_
