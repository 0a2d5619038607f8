/*
 * Persists the cache index and the bundle index as CBOR files and reads them back.
 * IndexCborHandler holds the shared flow: Load runs once under the handler's lock, trying
 * ConvertOldIndex and then LoadImpl, and Save has SaveImpl write a temporary file that is then
 * renamed over the target. The two subclasses supply the paths and the record layout; both write a
 * snapshot of their index through CborFileWriter and read through CborReader, stopping through
 * CheckFailed at the first item of the wrong kind. IndexStorage owns one handler per index and,
 * once both loads succeed, records it and clears the crash markers.
 */
#include "drav/cache/index_storage.h"

#include <cinttypes>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "drav/cache/buffer_chunk.h"
#include "drav/cache/bundle_index.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_index.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/index_entries.h"
#include "drav/cache/index_storage_seams.h"
#include "drav/common/drav_log.h"
#include "drav/common/drav_time.h"
#include "drav/common/kro/task_pump.h"
#include "drav/drav_parser/cbor_reader.h"
#include "drav/drav_parser/cbor_writer.h"
#include "drav/stats/statistic_wrapper.h"

namespace drav::cache {
namespace {

using parser::CborMajorType;
using parser::CborReader;
using parser::kStateOk;

// CBOR major types used in the files: unsigned integer, text string, array and map.
constexpr int kTypeUnsigned = 0;
constexpr int kTypeText = 3;
constexpr int kTypeArray = 4;
constexpr int kTypeMap = 5;
// Items in a cache record's array are the six integers only; the middle file path follows the
// array as its own text item, outside this count.
constexpr uint64_t kCacheRecordFields = 6;

// Buffers the items of one index file and writes them to `path`. Unlike a
// writer that trusts the disk, it remembers any failed open or write, so a
// full disk never passes for a saved index.
class CborFileWriter {
 public:
  // Bytes gathered before a write to the file; a text longer than this bypasses the buffer.
  static constexpr size_t kCapacity = 10240;

  // Truncate drops whatever an earlier run left at the path; a failed open marks the writer
  // failed, so every later call does nothing and Finish returns false.
  explicit CborFileWriter(const std::string& path) : file_(path) {
    failed_ =
        file_.Open(kFileModeRead | kFileModeCreate | kFileModeWrite | kFileModeTruncate) != kFileOk;
  }

  // The header of an item (a text's header only).
  void WriteHeader(int type, uint64_t value) {
    if (failed_)
      return;
    // Flushes when the free space is smaller than the longest header, so EncodeCborHeader always
    // has room for a whole header.
    if (kCapacity - used_ <= parser::kMaxCborHeaderLength - 1)
      WriteBuffer();
    // Passed in as the room left; after the call it is used as the number of bytes encoded.
    uint64_t length = kCapacity - used_;
    const parser::ParseState state =
        parser::EncodeCborHeader(type, value, buffer_ + used_, &length);
    // A failed encoding stops the whole file, since a missing header would make every later item
    // misread.
    if (state != kStateOk) {
      DravLog("WriteCBORData", 4, "todo", "WriteCBORData error state=%d, type=%d, value=%llu",
              static_cast<int>(state), type, static_cast<unsigned long long>(value));
      failed_ = true;
      return;
    }
    // total_ counts every encoded byte, buffered or already flushed; it only feeds the log.
    used_ += length;
    total_ += length;
  }

  void WriteText(const std::string& text) {
    WriteHeader(kTypeText, text.size());
    if (failed_)
      return;
    // Flushes first when the text does not fit the free space; this also keeps byte order, because
    // an oversized text then goes to the file right after what was buffered.
    if (text.size() >= kCapacity - used_)
      WriteBuffer();
    // Example: the 20000-byte path in the tests exceeds 10240 and is written directly; a text of
    // exactly 10240 bytes fills the emptied buffer, and the next header flushes it.
    if (text.size() > kCapacity) {
      // Longer than the whole buffer: straight to the file.
      if (!failed_ && file_.Write(text.data(), text.size()) != static_cast<int64_t>(text.size()))
        failed_ = true;
    } else {
      memcpy(buffer_ + used_, text.data(), text.size());
      used_ += text.size();
    }
    total_ += text.size();
  }

  // Writes out the rest, pushes the file to storage and closes it. False
  // when any step since the open failed.
  bool Finish() {
    WriteBuffer();
    if (!failed_ && file_.Flush() != kFileOk)
      failed_ = true;
    file_.Close();
    return !failed_;
  }

  uint64_t total() const { return total_; }

 private:
  void WriteBuffer() {
    // used_ is reset even after a failure, so the buffer is reused; the lost bytes no longer
    // matter because failed_ stays set.
    if (!failed_ && used_ > 0 && file_.Write(buffer_, used_) != static_cast<int64_t>(used_)) {
      failed_ = true;
    }
    used_ = 0;
  }

  CacheFile file_;
  // The buffer is part of the object, so each writer in SaveImpl carries about 10 KB on the stack.
  uint8_t buffer_[kCapacity];
  size_t used_ = 0;
  uint64_t total_ = 0;
  bool failed_ = false;
};

// Logs a failed check of a loaded file; always false, for `return`.
bool CheckFailed(int line) {
  // The line is the caller's __LINE__, which points at the failing check in the log; result is
  // always logged as 0.
  DravLog("CheckValue", 4, "indexstorage", "CheckValue failed, line:%d, result=%d", line, 0);
  return false;
}

bool ReadUnsigned(CborReader& reader, uint64_t* value) {
  return reader.ReadCBORHeader(CborMajorType::kUnsigned, value) == kStateOk;
}

bool ReadText(CborReader& reader, std::string* text) {
  uint64_t length = 0;
  // The length is checked against what is left before copying, so a text that claims to run past
  // the end fails instead of reading beyond the buffer.
  if (reader.ReadCBORHeader(CborMajorType::kTextString, &length) != kStateOk ||
      length > reader.remaining()) {
    return false;
  }
  text->assign(reinterpret_cast<const char*>(reader.current()), length);
  return reader.Advance(length);
}

// The outcome of reading a whole index file into memory.
enum class FileRead { kNone, kRead, kFailed };

// kNone for an empty file, which loads as an empty index; kFailed when the size is unknown,
// negative, too large for the 32-bit BufferChunk, or the read comes back short.
FileRead ReadIndexFile(const std::string& path, std::unique_ptr<BufferChunk>* buffer) {
  int64_t size = 0;
  if (!GetFileSize(path, &size))
    return FileRead::kFailed;
  if (size == 0) {
    DravLog("LoadImpl", 1, "indexstorage", "empty file");
    return FileRead::kNone;
  }
  if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX)
    return FileRead::kFailed;
  *buffer = std::make_unique<BufferChunk>(static_cast<uint32_t>(size));
  if (ReadFileContents(path, (*buffer)->data(), (*buffer)->size()) != size)
    return FileRead::kFailed;
  return FileRead::kRead;
}

void AddLoadedEntry(CacheIndex* index,
                    const std::string& key,
                    std::shared_ptr<CacheIndexEntry> entry) {
  CacheSizeTotal& total = GetCacheSizeTotal();
  CacheSizeCheck& check = GetCacheSizeCheck();
  // Copied before `entry` is moved into the index, since both size checks and the callback use
  // them afterwards.
  const std::string bundle = entry->middle_file_path_;
  const uint64_t size = entry->size_;
  check.CheckCacheSize(bundle, key, "b_ldc", total.GetTotalSize(), size);
  // Also read before the move: a deleted record joins the index but adds nothing to the total.
  const bool deleted = entry->IsDeleted();
  // A record already in memory is newer than the file's: it stays, and its
  // size is not counted twice.
  index->AddIfAbsent(key, std::move(entry), [&] {
    if (!deleted)
      total.AddToTotalSize(size);
  });
  check.CheckCacheSize(bundle, key, "a_ldc", total.GetTotalSize(), size);
}

// Counts the loader's crash markers ("loading1" to "loading3" under the data
// root) when first made, and removes them once both indexes are loaded.
class CborCrashDetector {
 public:
  // The highest marker present decides the count: marker 3 gives 4, marker 2 gives 3, marker 1
  // gives 2, none leaves 1. The count is only logged.
  CborCrashDetector() : marker_base_(GetLoadingMarkerPath()) {
    if (PathExists(Marker(3)))
      failed_count_ = 4;
    else if (PathExists(Marker(2)))
      failed_count_ = 3;
    else if (PathExists(Marker(1)))
      failed_count_ = 2;
    DravLog("CborCrashDetector", 1, "indexstorage", "failed_count:%zu", failed_count_);
  }

  // Removes each marker that exists, so the next start finds none unless a later load leaves one.
  void MarkFinish() {
    DravLog("MarkFinish", 1, "indexstorage", "count:%zu", failed_count_);
    for (int i = 1; i <= 3; ++i) {
      if (PathExists(Marker(i)))
        DeleteFileAtPath(Marker(i));
    }
  }

 private:
  std::string Marker(int i) const { return marker_base_ + std::to_string(i); }

  const std::string marker_base_;
  size_t failed_count_ = 1;
};

// g_storage_lock guards the instance and the detector; OnIndexLoaded takes it only after both
// loads, never around them.
std::mutex g_storage_lock;
std::unique_ptr<IndexStorage> g_storage;              // Guarded by g_storage_lock.
std::unique_ptr<CborCrashDetector> g_crash_detector;  // Guarded by g_storage_lock.

}  // namespace

// IndexCborHandler ---------------------------------------------------------

void IndexCborHandler::Clear() {
  // Only the target file goes; a temporary file left behind is removed by the next Save.
  const std::string path = GetTargetPath();
  DravLog("Clear", 1, "indexstorage", "exist:%d, path:%s", PathExists(path) ? 1 : 0, path.c_str());
  DeleteFileAtPath(path);
}

bool IndexCborHandler::ConvertOldIndex() {
  const std::string old_path = GetOldPath();
  if (!PathExists(old_path))
    return false;
  const std::string target = GetTargetPath();
  // Keeps a handler whose former path is its target, as the cache handler's is, from reading and
  // rewriting its own file as a conversion.
  if (old_path == target)
    return false;
  // The records are in memory before the save, so they stay in the index even if the save fails
  // and the former file is kept.
  LoadImpl(old_path);
  // The old file goes only once its records are safe at the target.
  const std::string tmp = GetTmpPath();
  if (PathExists(tmp))
    DeleteFileAtPath(tmp);
  if (SaveImpl(tmp) && ReplaceFileDurably(tmp, target))
    DeleteFileAtPath(old_path);
  else if (PathExists(tmp))
    DeleteFileAtPath(tmp);
  // True whenever a former file was read in, whether or not the save succeeded; Load takes this as
  // its result and skips the target file.
  return true;
}

bool IndexCborHandler::Load() {
  // The same lock as Save, so a save never writes the file while it is being read.
  std::lock_guard<std::mutex> hold(lock_);
  // A second first user that waited behind the load takes its result; a
  // malformed file is not read again.
  if (load_tried_.load())
    return loaded_.load();
  const uint64_t t0 = CurrentTimeMs();
  const bool converted = ConvertOldIndex();
  const uint64_t t1 = CurrentTimeMs();
  const std::string path = GetTargetPath();
  const bool result = converted || LoadImpl(path);
  // loaded_ is stored before load_tried_, so a caller that sees LoadTried true also sees the
  // result.
  loaded_.store(result);
  load_tried_.store(true);
  int64_t size = 0;
  // A missing target is logged as size 0.
  if (!GetFileSize(path, &size))
    size = 0;
  const uint64_t now = CurrentTimeMs();
  DravLog("Load", 1, "indexstorage", "result:%d, cost:%llu, convert cost:%llu, file_size:%llu",
          result ? 1 : 0, static_cast<unsigned long long>(now - t0),
          static_cast<unsigned long long>(now - t1), static_cast<unsigned long long>(size));
  return result;
}

bool IndexCborHandler::Save() {
  std::lock_guard<std::mutex> hold(lock_);
  const uint64_t t0 = CurrentTimeMs();
  const std::string tmp = GetTmpPath();
  const std::string target = GetTargetPath();
  DravLog("Save", 1, "todo", "tmp_path=%s, target_path=%s", tmp.c_str(), target.c_str());
  // What an interrupted save left behind must not become part of this one.
  bool result = !PathExists(tmp) || DeleteFileAtPath(tmp);
  // Each step runs only if those before it succeeded; a failed removal of the stale file ends the
  // save with the index file untouched.
  result = result && SaveImpl(tmp);
  // One rename over the index: there is no moment without an index file.
  result = result && ReplaceFileDurably(tmp, target);
  // Removes a partial temporary file after a failed write or rename; the target still holds the
  // last good index.
  if (!result && PathExists(tmp))
    DeleteFileAtPath(tmp);
  int64_t size = 0;
  // The size logged is the target's, so after a failure it is the old index's.
  if (!GetFileSize(target, &size))
    size = 0;
  DravLog("Save", 1, "indexstorage", "result:%d, file_size:%llu, cost:%llu, path:%s",
          result ? 1 : 0, static_cast<unsigned long long>(size),
          static_cast<unsigned long long>(CurrentTimeMs() - t0), target.c_str());
  return result;
}

// The cache index file ---------------------------------------------------

IndexStorage::CacheIndexCborHandler::CacheIndexCborHandler(CacheIndex* index)
    : index_(index), version_(CacheConfig::GetInstance().default_version) {}

std::string IndexStorage::CacheIndexCborHandler::GetTmpPath() const {
  return GetCacheIndexTempPath();
}

std::string IndexStorage::CacheIndexCborHandler::GetTargetPath() const {
  return GetCacheIndexPath();
}

std::string IndexStorage::CacheIndexCborHandler::GetOldPath() const {
  return GetCacheIndexPath();
}

bool IndexStorage::CacheIndexCborHandler::LoadImpl(const std::string& path) {
  DravLog("LoadImpl", 1, "indexstorage", "cacheindex load in path=%s", path.c_str());
  // A missing file is a fresh start and counts as loaded; only a file that exists but is malformed
  // fails.
  if (!PathExists(path)) {
    DravLog("LoadImpl", 1, "indexstorage", "no file. path=%s", path.c_str());
    return true;
  }
  std::unique_ptr<BufferChunk> buffer;
  const FileRead read = ReadIndexFile(path, &buffer);
  if (read == FileRead::kNone)
    return true;
  if (read == FileRead::kFailed)
    return CheckFailed(__LINE__);
  // Read in order: version text, a map header counting records, then for each record its key text,
  // an array header that must say 6, six unsigned integers and the middle file path text.
  CborReader reader(buffer->data(), buffer->size());
  // The version is read only to move past it; it is never compared.
  std::string version;
  if (!ReadText(reader, &version))
    return CheckFailed(__LINE__);
  uint64_t count = 0;
  if (reader.ReadCBORHeader(CborMajorType::kMap, &count) != kStateOk)
    return CheckFailed(__LINE__);
  // Each record goes in as soon as it is read, so a malformed later record leaves the earlier ones
  // in place; a file cut inside its third record keeps two.
  for (uint64_t i = 0; i < count; ++i) {
    std::string key;
    if (!ReadText(reader, &key))
      return CheckFailed(__LINE__);
    uint64_t fields = 0;
    if (reader.ReadCBORHeader(CborMajorType::kArray, &fields) != kStateOk)
      return CheckFailed(__LINE__);
    if (fields != kCacheRecordFields)
      return CheckFailed(__LINE__);
    uint64_t size, used_times, last_use_time, flag, max_age, create_time;
    if (!ReadUnsigned(reader, &size) || !ReadUnsigned(reader, &used_times) ||
        !ReadUnsigned(reader, &last_use_time) || !ReadUnsigned(reader, &flag) ||
        !ReadUnsigned(reader, &max_age) || !ReadUnsigned(reader, &create_time)) {
      return CheckFailed(__LINE__);
    }
    std::string middle_file_path;
    if (!ReadText(reader, &middle_file_path))
      return CheckFailed(__LINE__);
    // used_times is cut to 32 bits: 4294967296 becomes 0.
    AddLoadedEntry(
        index_, key,
        std::make_shared<CacheIndexEntry>(size, static_cast<uint32_t>(used_times), last_use_time,
                                          flag, max_age, create_time, middle_file_path));
  }
  return true;
}

bool IndexStorage::CacheIndexCborHandler::SaveImpl(const std::string& path) {
  const uint64_t t0 = CurrentTimeMs();
  // One snapshot gives both the map header's count and the records looped over, so the count
  // matches the records written; records added during the save wait for the next one.
  const auto snapshot = index_->Snapshot();
  CborFileWriter writer(path);
  // The version written is the configured default, not the one found at load.
  writer.WriteText(version_);
  writer.WriteHeader(kTypeMap, snapshot.size());
  for (const auto& [key, entry] : snapshot) {
    // The observer changes records on the IO pump meanwhile: each is copied
    // whole under its lock, and written from the copy.
    uint64_t fields[kCacheRecordFields];
    std::string middle_file_path;
    std::string text;
    {
      std::lock_guard<std::mutex> hold(entry->lock_);
      fields[0] = entry->size_;
      fields[1] = entry->used_times_;
      fields[2] = entry->last_use_time_;
      fields[3] = entry->flag_;
      fields[4] = entry->max_age_;
      fields[5] = entry->create_or_last_modified_time_;
      middle_file_path = entry->middle_file_path_;
      // The line below is a trace, not written at the minimum level.
      if (kMinimumLogLevel <= 1)
        text = entry->ToString();
    }
    DravLog("SaveImpl", 1, "todo", "key=%s, pending_infos info=%s", key.c_str(), text.c_str());
    writer.WriteText(key);
    // The array header counts only the six integers; the path text follows it, as LoadImpl
    // expects.
    writer.WriteHeader(kTypeArray, kCacheRecordFields);
    for (uint64_t field : fields)
      writer.WriteHeader(kTypeUnsigned, field);
    writer.WriteText(middle_file_path);
  }
  DravLog("SaveImpl", 1, "todo", "totallen=%llu", static_cast<unsigned long long>(writer.total()));
  // The only place a failed write is reported; each earlier call just records it.
  const bool ok = writer.Finish();
  DravLog("SaveImpl", 1, "indexstorage", "cost:%zu, size:%zu",
          static_cast<size_t>(CurrentTimeMs() - t0), snapshot.size());
  return ok;
}

// The bundle index file --------------------------------------------------

IndexStorage::BundleIndexCborHandler::BundleIndexCborHandler(BundleIndex* index) : index_(index) {}

std::string IndexStorage::BundleIndexCborHandler::GetTmpPath() const {
  return GetBundleIndexTempPath();
}

std::string IndexStorage::BundleIndexCborHandler::GetTargetPath() const {
  return GetBundleIndexPath();
}

std::string IndexStorage::BundleIndexCborHandler::GetOldPath() const {
  return GetOldBundleIndexPath();
}

bool IndexStorage::BundleIndexCborHandler::ConvertOldIndex() {
  const std::string old_path = GetOldPath();
  if (!PathExists(old_path))
    return false;
  DravLog("ConvertOldIndex", 1, "todo", "ConvertOldData oldpath=%s,newpath=%s", old_path.c_str(),
          GetTargetPath().c_str());
  return IndexCborHandler::ConvertOldIndex();
}

bool IndexStorage::BundleIndexCborHandler::LoadImpl(const std::string& path) {
  if (!PathExists(path)) {
    DravLog("LoadImpl", 1, "indexstorage", "no file");
    return true;
  }
  std::unique_ptr<BufferChunk> buffer;
  const FileRead read = ReadIndexFile(path, &buffer);
  if (read == FileRead::kNone)
    return true;
  if (read == FileRead::kFailed)
    return CheckFailed(__LINE__);
  // Read in order: a map header counting bundles, then for each bundle four texts (key, name,
  // version, url), an array header counting url pairs, and the pairs as alternating file name and
  // url texts.
  CborReader reader(buffer->data(), buffer->size());
  uint64_t count = 0;
  if (reader.ReadCBORHeader(CborMajorType::kMap, &count) != kStateOk)
    return CheckFailed(__LINE__);
  for (uint64_t i = 0; i < count; ++i) {
    std::string key, name, version, url;
    if (!ReadText(reader, &key) || !ReadText(reader, &name) || !ReadText(reader, &version) ||
        !ReadText(reader, &url)) {
      return CheckFailed(__LINE__);
    }
    // The count is of pairs, not items: n pairs are 2n texts.
    uint64_t pairs = 0;
    if (reader.ReadCBORHeader(CborMajorType::kArray, &pairs) != kStateOk)
      return CheckFailed(__LINE__);
    std::map<std::string, std::string> url_list;
    for (uint64_t j = 0; j < pairs; ++j) {
      std::string file_name, file_url;
      if (!ReadText(reader, &file_name) || !ReadText(reader, &file_url))
        return CheckFailed(__LINE__);
      // emplace keeps the first url when a file name repeats in the file.
      url_list.emplace(std::move(file_name), std::move(file_url));
    }
    // Each bundle is added as soon as it is read, so a malformed later bundle leaves the earlier
    // ones in the index.
    index_->Add(key, std::make_shared<BundleIndexEntry>(std::move(name), std::move(version),
                                                        std::move(url), std::move(url_list)));
  }
  return true;
}

bool IndexStorage::BundleIndexCborHandler::SaveImpl(const std::string& path) {
  const uint64_t t0 = CurrentTimeMs();
  // As with the cache index, one snapshot gives both the count and the records written.
  const auto snapshot = index_->Snapshot();
  CborFileWriter writer(path);
  writer.WriteHeader(kTypeMap, snapshot.size());
  for (const auto& [key, entry] : snapshot) {
    // Copied under the record's lock: the observer changes it on the IO pump
    // while this runs on the FileThread pump.
    std::string name, version, url;
    std::map<std::string, std::string> url_list;
    {
      std::lock_guard<std::mutex> hold(entry->lock_);
      name = entry->name_;
      version = entry->version_;
      url = entry->url_;
      url_list = entry->url_list_;
    }
    writer.WriteText(key);
    writer.WriteText(name);
    writer.WriteText(version);
    writer.WriteText(url);
    // url_list is a std::map, so pairs are written in file-name order.
    writer.WriteHeader(kTypeArray, url_list.size());
    for (const auto& [file_name, file_url] : url_list) {
      writer.WriteText(file_name);
      writer.WriteText(file_url);
    }
  }
  const bool ok = writer.Finish();
  DravLog("SaveImpl", 1, "indexstorage", "cost:%zu, size:%zu",
          static_cast<size_t>(CurrentTimeMs() - t0), snapshot.size());
  return ok;
}

// IndexStorage -------------------------------------------------------------

IndexStorage& IndexStorage::GetInstance() {
  // Made on first use under the lock; the constructor runs while the lock is held.
  std::lock_guard<std::mutex> hold(g_storage_lock);
  if (!g_storage)
    g_storage.reset(new IndexStorage());
  return *g_storage;
}

void IndexStorage::ResetForTesting() {
  std::lock_guard<std::mutex> hold(g_storage_lock);
  // The storage goes first, then the detector, then both indexes are emptied, so the next lookup
  // loads from the files as a fresh start would.
  g_storage.reset();
  g_crash_detector.reset();
  CacheIndex::GetInstance().ClearForTesting();
  BundleIndex::GetInstance().ClearForTesting();
}

// creation_time_ starts the "ldi" measurement. Deleting both former files is queued on the
// FileThread pump kOldIndexDeleteDelayMs later, whether or not a conversion ran.
IndexStorage::IndexStorage()
    : creation_time_(CurrentTimeMs()),
      cache_handler_(std::make_unique<CacheIndexCborHandler>(&CacheIndex::GetInstance())),
      bundle_handler_(std::make_unique<BundleIndexCborHandler>(&BundleIndex::GetInstance())) {
  kro::PostTask(
      kro::kFileThread,
      [] {
        for (const std::string& path : {GetOldCacheIndexPath(), GetOldBundleIndexPath()}) {
          if (PathExists(path))
            DeleteFileAtPath(path);
        }
      },
      false, kOldIndexDeleteDelayMs);
}

IndexStorage::~IndexStorage() = default;

// Each load ends in OnIndexLoaded, which acts only once the other index is loaded too, so
// whichever load finishes second sends the event.
void IndexStorage::LoadCacheIndex() {
  cache_handler_->Load();
  DravLog("LoadCacheIndex", 1, "indexstorage", "LoadCacheIndex size=%zu",
          CacheIndex::GetInstance().Size());
  OnIndexLoaded();
}

void IndexStorage::LoadBundleIndex() {
  bundle_handler_->Load();
  DravLog("MoveOldBundleData", 1, "indexstorage", "%s", "");
  // Runs after the load whether or not the load succeeded.
  BundleIndex::GetInstance().MoveOldBundleData();
  DravLog("LoadBundleIndex", 1, "indexstorage", "LoadBundleIndex size=%zu",
          BundleIndex::GetInstance().Size());
  OnIndexLoaded();
}

void IndexStorage::Save(bool sync) {
  // With sync both saves run one after the other on this thread; without it each is queued on its
  // own pump and the two may finish in either order.
  if (sync) {
    DravLog("SaveCacheIndex", 1, "indexstorage", "%s", "");
    cache_handler_->Save();
    DravLog("SaveBundleIndex", 1, "indexstorage", "%s", "");
    bundle_handler_->Save();
    return;
  }
  // The task looks up the storage when it runs rather than capturing this pointer.
  kro::PostTask(kro::kIOThread, [] {
    DravLog("SaveCacheIndex", 1, "indexstorage", "%s", "");
    IndexStorage::GetInstance().cache_handler().Save();
  });
  kro::PostTask(kro::kFileThread, [] {
    DravLog("SaveBundleIndex", 1, "indexstorage", "%s", "");
    IndexStorage::GetInstance().bundle_handler().Save();
  });
}

void IndexStorage::OnIndexLoaded() {
  // A failed load leaves IsLoaded false, so the statistic, the event and the marker cleanup never
  // happen in that process.
  if (!cache_handler_->IsLoaded() || !bundle_handler_->IsLoaded())
    return;
  // Milliseconds from the storage's creation until both indexes are loaded, cast to int32.
  stats::StatisticWrapper::AddStatValue("drav", "ldi",
                                        static_cast<int32_t>(CurrentTimeMs() - creation_time_));
  GetResourceEventSink().NotifyEvent(5);
  std::lock_guard<std::mutex> hold(g_storage_lock);
  // Made on the first call with both indexes loaded, so its count reflects the markers present
  // then; later calls reuse it.
  if (!g_crash_detector)
    g_crash_detector = std::make_unique<CborCrashDetector>();
  g_crash_detector->MarkFinish();
}

}  // namespace drav::cache
