/*
 * Keeps a small settings record, including the uploads option and a random client id, in a file.
 * Each field is packed little-endian at a fixed byte offset. SetUploadsEnabled calls
 * OpenAndReadSettings, which opens the file, takes an exclusive lock and reads the record, falling
 * back to RecoverSettings when the read fails. It then changes the options bits and calls
 * WriteSettings on the same handle, so the read and the write both happen under one lock.
 */
#include "mendrix/client/settings.h"

#include <cstring>

#include "base/logging/check_error.h"
#include "base/random/rand_util.h"
#include "mendrix/util/file/log_internal.h"

namespace mendrix {

namespace {

using internal::kSettingsFile;

// Writes the least significant byte first, so 0x11223344 is stored as 44 33 22 11.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Reverses Put32 byte for byte, so the stored bytes 44 33 22 11 read back as 0x11223344.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Writes bytes 0 through 39, so out must have room for at least 40 bytes. The 64-bit time is split
// into a low half at offset 16 and a high half at offset 20.
void Serialize(const Settings::Data& data, uint8_t* out) {
  Put32(out, data.magic);
  Put32(out + 4, data.version);
  Put32(out + 8, data.options);
  Put32(out + 12, data.reserved);
  const uint64_t time = static_cast<uint64_t>(data.last_upload_attempt_time);
  Put32(out + 16, static_cast<uint32_t>(time));
  Put32(out + 20, static_cast<uint32_t>(time >> 32));
  Put32(out + 24, data.client_id.data1);
  Put16(out + 28, data.client_id.data2);
  Put16(out + 30, data.client_id.data3);
  std::memcpy(out + 32, data.client_id.data4, 8);
}

void Deserialize(const uint8_t* in, Settings::Data* data) {
  data->magic = Get32(in);
  data->version = Get32(in + 4);
  data->options = Get32(in + 8);
  data->reserved = Get32(in + 12);
  // Rebuilds the time from its two halves through uint64_t, so a negative time round-trips
  // unchanged.
  data->last_upload_attempt_time = static_cast<int64_t>(
      static_cast<uint64_t>(Get32(in + 16)) | (static_cast<uint64_t>(Get32(in + 20)) << 32));
  data->client_id.data1 = Get32(in + 24);
  data->client_id.data2 = Get16(in + 28);
  data->client_id.data3 = Get16(in + 30);
  std::memcpy(data->client_id.data4, in + 32, 8);
}

}  // namespace

// Fills 16 random bytes, then sets the RFC 4122 version 4 and variant bits. For example, a raw
// data3 of 0xABCD becomes 0x4BCD, and a data4[0] of 0xFF becomes 0xBF. It always returns true.
bool NewClientId(ClientUuid* uuid) {
  uint8_t bytes[16];
  base::RandBytes(bytes, sizeof(bytes));
  uuid->data1 = Get32(bytes);
  uuid->data2 = Get16(bytes + 4);
  uuid->data3 = static_cast<uint16_t>((Get16(bytes + 6) & 0x0FFF) | 0x4000);
  std::memcpy(uuid->data4, bytes + 8, 8);
  uuid->data4[0] = static_cast<uint8_t>((uuid->data4[0] & 0x3F) | 0x80);
  return true;
}

bool Settings::SetUploadsEnabled(bool enabled) {
  Data data;
  // The handle keeps the file locked until this method returns, so no other writer can get in
  // between the read and WriteSettings.
  ScopedLockedFileHandle handle = OpenAndReadSettings(&data);
  if (!handle.is_valid())
    return false;
  if (enabled)
    data.options |= kUploadsEnabled;
  else
    data.options &= ~kUploadsEnabled;
  return WriteSettings(handle.get(), data);
}

// Takes a FileOpenFunction value cast to int; any other value returns an invalid handle. Waits
// until the lock is granted, and closes the file if locking fails.
ScopedLockedFileHandle Settings::OpenForWritingAndLock(int function,
                                                       FileWriteMode mode,
                                                       FileLocking locking) {
  FileHandle file = kInvalidFileHandle;
  switch (function) {
    case static_cast<int>(FileOpenFunction::kReadOnly):
      file = LoggingOpenFileReadOnly(file_path_);
      break;
    case static_cast<int>(FileOpenFunction::kReadWrite):
      file = LoggingOpenFile(file_path_, mode);
      break;
    case static_cast<int>(FileOpenFunction::kQuietReadWrite):
      file = QuietOpenFile(file_path_, mode);
      break;
    default:
      NOTREACHED() << "open function " << function;
      return ScopedLockedFileHandle();
  }
  if (file == kInvalidFileHandle)
    return ScopedLockedFileHandle();
  if (LockFile(file, locking, FileLockingBlocking::kBlocking) != FileLockingResult::kSuccess) {
    LoggingCloseFile(file);
    return ScopedLockedFileHandle();
  }
  return ScopedLockedFileHandle(file);
}

ScopedLockedFileHandle Settings::OpenAndReadSettings(Data* out_data) {
  ScopedLockedFileHandle handle;
  bool created = false;
  // Until the state is valid, it first tries a quiet reuse and then a quiet create. The created
  // flag stops a short read of a brand-new empty file from being logged. The final logging open is
  // what reports a failure.
  if (state_ != InitializationState::kValid) {
    handle = OpenForWritingAndLock(static_cast<int>(FileOpenFunction::kQuietReadWrite),
                                   FileWriteMode::kReuseOrFail, FileLocking::kExclusive);
    if (!handle.is_valid()) {
      handle = OpenForWritingAndLock(static_cast<int>(FileOpenFunction::kQuietReadWrite),
                                     FileWriteMode::kCreateOrFail, FileLocking::kExclusive);
      created = handle.is_valid();
    }
    if (!handle.is_valid()) {
      handle = OpenForWritingAndLock(static_cast<int>(FileOpenFunction::kReadWrite),
                                     FileWriteMode::kReuseOrCreate, FileLocking::kExclusive);
    }
  } else {
    handle = OpenForWritingAndLock(static_cast<int>(FileOpenFunction::kReadWrite),
                                   FileWriteMode::kReuseOrCreate, FileLocking::kExclusive);
  }
  if (!handle.is_valid())
    return ScopedLockedFileHandle();

  if (ReadSettings(handle.get(), out_data, /*log_read_error=*/!created))
    return handle;
  // A missing, short or mismatched record is replaced with a fresh one that has a new client id.
  if (RecoverSettings(handle.get(), out_data))
    return handle;
  return ScopedLockedFileHandle();
}

// Seeks to the start and reads exactly kSettingsSize bytes, rejecting a record whose magic or
// version does not match.
bool Settings::ReadSettings(FileHandle handle, Data* out_data, bool log_read_error) {
  if (SeekFile(handle, 0, kSeekBegin) != 0)
    return false;
  uint8_t bytes[kSettingsSize];
  if (!ReadExactly(handle, bytes, sizeof(bytes), log_read_error))
    return false;
  Deserialize(bytes, out_data);
  if (out_data->magic != kSettingsMagic) {
    MX_LOG_ERROR_AT(kSettingsFile, 405) << "Settings magic is not " << kSettingsMagic;
    return false;
  }
  if (out_data->version != kSettingsVersion) {
    MX_LOG_ERROR_AT(kSettingsFile, 410) << "Settings version is not " << kSettingsVersion;
    return false;
  }
  return true;
}

// When given an invalid handle, it opens and locks the file itself. It writes a default record
// with a new client id, then reads it back so out_data holds what the file actually contains.
bool Settings::RecoverSettings(FileHandle handle, Data* out_data) {
  ScopedLockedFileHandle own_handle;
  if (handle == kInvalidFileHandle) {
    own_handle = OpenForWritingAndLock(static_cast<int>(FileOpenFunction::kReadWrite),
                                       FileWriteMode::kReuseOrCreate, FileLocking::kExclusive);
    handle = own_handle.get();
    // Another process may have repaired the file while we waited for the lock.
    if (handle != kInvalidFileHandle && ReadSettings(handle, out_data, /*log_read_error=*/true))
      return true;
  }
  if (handle == kInvalidFileHandle) {
    MX_LOG_ERROR_AT(kSettingsFile, 441) << "Invalid file handle";
    return false;
  }
  Data fresh;
  NewClientId(&fresh.client_id);
  if (!WriteSettings(handle, fresh))
    return false;
  return ReadSettings(handle, out_data, /*log_read_error=*/true);
}

bool Settings::WriteSettings(FileHandle handle, const Data& data) {
  // Truncating before the write removes stale trailing bytes left by a longer old file.
  if (SeekFile(handle, 0, kSeekBegin) != 0 || !TruncateFile(handle))
    return false;
  uint8_t bytes[kSettingsSize];
  Serialize(data, bytes);
  return LoggingWriteFile(handle, bytes, sizeof(bytes));
}

}  // namespace mendrix
