/*
 * Tests Settings against a real file in a temporary directory. Each test plants raw bytes with
 * POSIX calls, drives the public operations, then reads the bytes back. The checks cover the
 * 40-byte layout, whether the client id is kept or replaced, and the single error line logged for
 * each kind of damaged record. Helpers rebuild the id's text form from raw record bytes so the
 * version digit can be checked. One test forks a second process that holds the file lock, to show
 * that a caller waits and then reads what that process wrote.
 */
#include "mendrix/client/settings.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/files/scoped_temp_dir.h"
#include "base/logging/test_log_capture.h"
#include "winsys/paths/paths.h"

namespace mendrix {
namespace {

// The first 8 bytes expected of every fresh or sound record, holding the magic and version fields
// as stored.
constexpr char kFreshHeader[] = "\x73\x64\x58\x4D\x01\0\0\0";

// The 36-character text form of a client id: 8-4-4-4-12 hex digits.
std::string IdText(const ClientUuid& id) {
  // 36 characters plus the terminator fit in 40.
  char text[40];
  // Every field is printed with %X, so letters come out upper-case. The hyphen after data4[1]
  // splits the last 8 bytes into groups of 2 and 6. For example, data1 0xA3A2A1A0 prints as
  // A3A2A1A0.
  snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.data1,
           id.data2, id.data3, id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4],
           id.data4[5], id.data4[6], id.data4[7]);
  return text;
}

// Rebuilds the id from a raw record of at least 40 bytes. data1 is read little-endian from byte
// 24, data2 from 28 and data3 from 30; data4 is copied from bytes 32 to 39.
std::string UuidText(const std::string& record) {
  auto field = [&](int at, int bytes) {
    uint32_t v = 0;
    // Walks from the highest byte down, so the byte at the lowest address ends up least
    // significant. Bytes A0 A1 A2 A3 give 0xA3A2A1A0.
    for (int i = bytes - 1; i >= 0; --i)
      v = (v << 8) | static_cast<uint8_t>(record[at + i]);
    return v;
  };
  ClientUuid id;
  id.data1 = field(24, 4);
  id.data2 = static_cast<uint16_t>(field(28, 2));
  id.data3 = static_cast<uint16_t>(field(30, 2));
  std::memcpy(id.data4, record.data() + 32, 8);
  return IdText(id);
}

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_dir_.CreateUniqueTempDir());
    path_ = base::FilePath(temp_dir_.GetPath().value() + u"/settings.dat");
    // The same file as `path_`, reached through POSIX calls that bypass the code under test.
    native_ = *winsys::ToLinuxPath(path_.value());
  }

  std::string ReadRaw() const { return base::test::ReadWholeFile(native_); }
  void WriteRaw(const std::string& bytes) const {
    // O_TRUNC makes each call replace the whole content, so a later, shorter write leaves no old
    // bytes behind.
    const int fd = open(native_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
    close(fd);
  }
  // A sound record with uploads on and a recognisable id and time.
  static std::string SoundRecord() {
    // Layout: header at 0, options 1 with reserved 0 at 8, time 0x40302010 at 16, and id bytes A0
    // to AF at 24.
    std::string record(kFreshHeader, 8);
    record += std::string("\x01\0\0\0\0\0\0\0", 8);
    record += std::string("\x10\x20\x30\x40\0\0\0\0", 8);
    for (int i = 0; i < 16; ++i)
      record += static_cast<char>(0xA0 + i);
    return record;
  }

  base::ScopedTempDir temp_dir_;
  base::FilePath path_;
  std::string native_;
};

TEST_F(SettingsTest, FirstUseCreatesAFreshRecordAndLaterUseKeepsTheId) {
  // The file does not exist yet, so the first call creates it, reads it empty and repairs it
  // before setting the bit.
  Settings settings(path_);
  base::test::ScopedLogCapture logs;
  ASSERT_TRUE(settings.SetUploadsEnabled(true));
  const std::string record = ReadRaw();
  ASSERT_EQ(40u, record.size());
  EXPECT_EQ(std::string(kFreshHeader, 8), record.substr(0, 8));
  EXPECT_EQ(std::string("\x01\0\0\0\0\0\0\0", 8), record.substr(8, 8));
  EXPECT_EQ(std::string(8, '\0'), record.substr(16, 8));
  const std::string id = UuidText(record);
  // Position 14 is the first digit of the third group, which is the version digit of the id.
  EXPECT_EQ('4', id[14]) << id;
  // The new file was empty: its short read is not worth a line.
  EXPECT_TRUE(logs.lines.empty());

  // Once the state is valid, the second call must reuse the existing file and keep its id.
  settings.set_initialization_state(Settings::InitializationState::kValid);
  ASSERT_TRUE(settings.SetUploadsEnabled(false));
  const std::string updated = ReadRaw();
  // Byte 8 is the low byte of options, which carries the uploads bit.
  EXPECT_EQ(0, updated[8]);
  EXPECT_EQ(id, UuidText(updated));
}

TEST_F(SettingsTest, SoundRecordIsReadAndKept) {
  WriteRaw(SoundRecord());
  Settings settings(path_);
  Settings::Data data;
  {
    // The inner scope ends the handle, so the lock is released and the file closed before anything
    // else reads it.
    ScopedLockedFileHandle handle = settings.OpenAndReadSettings(&data);
    ASSERT_TRUE(handle.is_valid());
  }
  EXPECT_EQ(1u, data.options);
  // Bytes 10 20 30 40, read little-endian, give 0x40302010.
  EXPECT_EQ(0x40302010, data.last_upload_attempt_time);
  EXPECT_EQ(0xA3A2A1A0u, data.client_id.data1);
  EXPECT_EQ(0xAF, data.client_id.data4[7]);
  ASSERT_TRUE(settings.SetUploadsEnabled(false));
  // Only the uploads bit may change; reserved, time and id must survive byte for byte.
  std::string expected = SoundRecord();
  expected[8] = 0;
  EXPECT_EQ(expected, ReadRaw());
}

TEST_F(SettingsTest, DamagedRecordIsReplacedAndLogged) {
  std::string wrong_version = SoundRecord();
  wrong_version[4] = 2;
  std::string wrong_magic = SoundRecord();
  wrong_magic[0] = 'x';
  struct Case {
    const char* what;
    std::string content;
    int line;
    std::string message;
  };
  // Two short reads and two bad headers. Each must produce exactly one error line and still yield
  // a valid handle over a repaired file.
  const Case kCases[] = {
      {"39 bytes", SoundRecord().substr(0, 39), 94, "ReadExactly: expected 40, observed 39\n"},
      {"empty", "", 94, "ReadExactly: expected 40, observed 0\n"},
      {"version 2", wrong_version, 410, "Settings version is not 1\n"},
      {"wrong magic", wrong_magic, 405, "Settings magic is not 1297638515\n"},
  };
  for (const Case& c : kCases) {
    WriteRaw(c.content);
    // A new Settings per case, so every case starts from the uninitialized state.
    Settings settings(path_);
    Settings::Data data;
    base::test::ScopedLogCapture logs;
    {
      ScopedLockedFileHandle handle = settings.OpenAndReadSettings(&data);
      ASSERT_TRUE(handle.is_valid()) << c.what;
    }
    ASSERT_EQ(1u, logs.lines.size()) << c.what;
    EXPECT_EQ(base::LOGGING_ERROR, logs.lines[0].severity) << c.what;
    EXPECT_EQ(c.line, logs.lines[0].line) << c.what;
    EXPECT_EQ(c.message, logs.lines[0].message()) << c.what;
    const std::string record = ReadRaw();
    ASSERT_EQ(40u, record.size()) << c.what;
    EXPECT_EQ(std::string(kFreshHeader, 8), record.substr(0, 8)) << c.what;
    // Bytes 8 to 23 hold options, reserved and time, all zero in a fresh record.
    EXPECT_EQ(std::string(16, '\0'), record.substr(8, 16)) << c.what;  // uploads off, time 0
    // The repair draws a new id rather than keeping the planted one.
    EXPECT_NE(UuidText(SoundRecord()), UuidText(record)) << c.what;
    EXPECT_EQ(0u, data.options) << c.what;
  }
}

TEST_F(SettingsTest, RecoverWithoutHandle) {
  Settings settings(path_);
  Settings::Data data;
  // A record another process already repaired is accepted as it stands.
  WriteRaw(SoundRecord());
  // With no handle, RecoverSettings opens and locks the file itself. A record that is already
  // sound is accepted, not rewritten.
  EXPECT_TRUE(settings.RecoverSettings(kInvalidFileHandle, &data));
  EXPECT_EQ(SoundRecord(), ReadRaw());
  // A damaged one is rewritten.
  WriteRaw("junk");
  {
    // Captures the error line of the damaged read; its content is not checked here.
    base::test::ScopedLogCapture logs;
    EXPECT_TRUE(settings.RecoverSettings(kInvalidFileHandle, &data));
  }
  EXPECT_EQ(std::string(kFreshHeader, 8), ReadRaw().substr(0, 8));
  // No file can be opened at all.
  Settings nowhere(base::FilePath(temp_dir_.GetPath().value() + u"/missing/settings.dat"));
  base::test::ScopedLogCapture logs;
  EXPECT_FALSE(nowhere.RecoverSettings(kInvalidFileHandle, &data));
  ASSERT_FALSE(logs.lines.empty());
  EXPECT_EQ("Invalid file handle\n", logs.lines.back().message());
  EXPECT_EQ(441, logs.lines.back().line);
  EXPECT_EQ("third_party/mendrix/mendrix/client/settings.cc", logs.lines.back().file);
  // SetUploadsEnabled fails the same way, because it cannot open the file.
  EXPECT_FALSE(nowhere.SetUploadsEnabled(true));
}

// Another process holding the lock makes SetUploadsEnabled wait for it and
// then see what that process wrote.
TEST_F(SettingsTest, WaitsForAnotherProcessHoldingTheLock) {
  // Content that would be repaired if the caller got the lock before the child wrote its record.
  WriteRaw("damaged");
  // `locked` tells the parent the child holds the lock; `release` tells the child to write and
  // exit.
  int locked[2], release[2];
  ASSERT_EQ(0, pipe(locked));
  ASSERT_EQ(0, pipe(release));
  const std::string record = SoundRecord();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another client of the settings file, holding its lock.
    const FileHandle file = LoggingOpenFile(path_, FileWriteMode::kReuseOrFail);
    if (file == kInvalidFileHandle ||
        LockFile(file, FileLocking::kExclusive, FileLockingBlocking::kBlocking) !=
            FileLockingResult::kSuccess) {
      _exit(1);
    }
    char c = 'L';
    // The write announces the held lock. The read then blocks until the parent releases the child.
    if (write(locked[1], &c, 1) != 1 || read(release[0], &c, 1) != 1)
      _exit(2);
    // TruncateFile leaves the position at 0, so the record lands at offset 0.
    if (!TruncateFile(file) || !LoggingWriteFile(file, record.data(), record.size()))
      _exit(3);
    // No unlock call: the lock ends when the process exits.
    _exit(0);  // the lock ends with the process
  }
  char c;
  // From here on the child holds the lock, so the caller thread must wait for it.
  ASSERT_EQ(1, read(locked[0], &c, 1));

  bool result = false;
  // The thread's open completes despite the held lock; only taking the lock waits.
  std::thread caller([&] { result = Settings(path_).SetUploadsEnabled(false); });
  // Give the caller time to block on the lock; correctness does not depend on it.
  usleep(50 * 1000);
  ASSERT_EQ(1, write(release[1], "R", 1));
  caller.join();
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_TRUE(result);
  std::string expected = record;
  expected[8] = 0;
  // The record with only the uploads bit cleared shows that the caller read the child's sound
  // record after the wait, instead of repairing the damaged content.
  EXPECT_EQ(expected, ReadRaw());
  for (int fd : {locked[0], locked[1], release[0], release[1]})
    close(fd);
}

TEST(NewClientIdTest, IsVersionFourWithRfcVariant) {
  for (int i = 0; i < 64; ++i) {
    ClientUuid id;
    ASSERT_TRUE(NewClientId(&id));
    const std::string text = IdText(id);
    ASSERT_EQ(36u, text.size());
    EXPECT_EQ('4', text[14]) << text;
    // Position 19 starts the fourth group. The variant bits restrict its first digit to 8, 9, A or
    // B, checked over 64 draws.
    EXPECT_NE(std::string::npos, std::string("89AB").find(text[19])) << text;
  }
}

}  // namespace
}  // namespace mendrix
