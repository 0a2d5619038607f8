// IndexStorage: keeps the cache index and the bundle index (cache_index.h,
// bundle_index.h) across restarts, in the files "cache_index_v2" and
// "bundle_index_v2" under the data root. Each file is a sequence of CBOR
// items read and written item by item in a fixed order (never as one CBOR
// value: a map header counts records, and each record is several items).
//
// A save writes the whole index to "<file>loading", checking every write,
// flushes it to storage and then renames it over the index file in one
// step, so that a crash at any moment leaves the old or the new index whole;
// an empty index is written the same way. A load happens once per process
// and index, on the first lookup; a malformed file is recorded as such
// (its records read so far stay) and not read again. The bundle index file
// of the former location is converted on its first load, and both former
// index files are deleted 180 s after the storage is made.
//
// One process-wide instance (GetInstance). Each handler's lock serialises
// its load and save; the index locks are taken after it, only around the
// count, the snapshot and each insertion.

#ifndef DRAV_CACHE_INDEX_STORAGE_H_
#define DRAV_CACHE_INDEX_STORAGE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace drav::cache {

class BundleIndex;
class CacheIndex;

// The delay of the deletion of the former location's index files.
inline constexpr uint64_t kOldIndexDeleteDelayMs = 180'000;

class IndexCborHandler {
 public:
  virtual ~IndexCborHandler() = default;

  IndexCborHandler(const IndexCborHandler&) = delete;
  IndexCborHandler& operator=(const IndexCborHandler&) = delete;

  // The result of the load: false before it and when the file was bad.
  virtual bool IsLoaded() const { return loaded_.load(); }
  // Deletes the index file; the index in memory stays.
  virtual void Clear();
  virtual std::string GetTmpPath() const = 0;
  virtual std::string GetTargetPath() const = 0;
  virtual std::string GetOldPath() const = 0;
  // Loads the file of the former location into the index, saves it at the
  // target and deletes it: true when that was done.
  virtual bool ConvertOldIndex();
  // Reads the file at `path` into the index: true for a missing, empty or
  // wholly read file.
  virtual bool LoadImpl(const std::string& path) = 0;
  // Writes the index to `path`, flushed: false when any step failed.
  virtual bool SaveImpl(const std::string& path) = 0;

  // Whether a load was tried (it happens once).
  bool LoadTried() const { return load_tried_.load(); }
  // The first call reads the file (or converts the former one) and records
  // the result; later calls give that result without reading again.
  bool Load();
  // Writes the index to the temporary file and renames it over the index
  // file; on any failure the index file stays as it was and the temporary
  // file is removed. True when the new file is in place.
  bool Save();

 protected:
  IndexCborHandler() = default;

 private:
  std::atomic<bool> loaded_{false};
  std::atomic<bool> load_tried_{false};
  std::mutex lock_;
};

class IndexStorage {
 public:
  class CacheIndexCborHandler;
  class BundleIndexCborHandler;

  // The one storage, made on first use.
  static IndexStorage& GetInstance();
  // Destroys the storage, empties both indexes and forgets the crash
  // detector, so the next GetInstance starts as a new process would. No
  // other thread may use them meanwhile.
  static void ResetForTesting();

  ~IndexStorage();
  IndexStorage(const IndexStorage&) = delete;
  IndexStorage& operator=(const IndexStorage&) = delete;

  void LoadCacheIndex();
  // Also moves bundle folders of the former layout (MoveOldBundleData).
  void LoadBundleIndex();
  // Saves both indexes: on the caller's thread with `sync`, else the cache
  // index on the IOThread pump and the bundle index on the FileThread pump.
  void Save(bool sync);

  IndexCborHandler& cache_handler() { return *cache_handler_; }
  IndexCborHandler& bundle_handler() { return *bundle_handler_; }

 private:
  IndexStorage();

  // When both indexes are loaded: records "ldi", sends event 5 and clears
  // the loader's crash markers.
  void OnIndexLoaded();

  const uint64_t creation_time_;
  std::unique_ptr<IndexCborHandler> cache_handler_;
  std::unique_ptr<IndexCborHandler> bundle_handler_;
};

class IndexStorage::CacheIndexCborHandler : public IndexCborHandler {
 public:
  explicit CacheIndexCborHandler(CacheIndex* index);

  std::string GetTmpPath() const override;
  std::string GetTargetPath() const override;
  // The target itself: the cache index is never converted.
  std::string GetOldPath() const override;
  bool LoadImpl(const std::string& path) override;
  bool SaveImpl(const std::string& path) override;

 private:
  CacheIndex* const index_;
  const std::string version_;
};

class IndexStorage::BundleIndexCborHandler : public IndexCborHandler {
 public:
  explicit BundleIndexCborHandler(BundleIndex* index);

  std::string GetTmpPath() const override;
  std::string GetTargetPath() const override;
  std::string GetOldPath() const override;
  bool ConvertOldIndex() override;
  bool LoadImpl(const std::string& path) override;
  bool SaveImpl(const std::string& path) override;

 private:
  BundleIndex* const index_;
};

}  // namespace drav::cache

#endif  // DRAV_CACHE_INDEX_STORAGE_H_
