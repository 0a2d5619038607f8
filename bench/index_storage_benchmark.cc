// The cache index file ("cache_index_v2") of 100,000 records, loaded and
// saved by the index storage against libcbor on the same file:
// - load, ours: the cache handler's Load on a fresh storage, which reads the
//   file with one read and fills the cache index (a CacheIndexEntry per
//   record, keyed by its name);
// - load, libcbor_items: the same file read with one read and decoded into
//   libcbor's items (cbor_load per item; the map header, which counts
//   records rather than the items after it, by the streaming decoder);
// - load, libcbor_stream: the file decoded by libcbor's streaming decoder,
//   whose callbacks build the same records into a hash map by name, as ours
//   does;
// - save, ours: the cache handler's Save, which writes the index to the
//   temporary file, flushes it to storage and renames it over the index;
// - save, libcbor_items: libcbor serialises the same records, held as its
//   items, into one buffer made beforehand, then writes, flushes (fsync) and
//   renames it the same way;
// - save, write_only: those file steps alone on the same bytes, the floor
//   under both saves (its ratio shows the share of the disk).
// Every file lies in a private system root made at start-up and removed at
// exit. Before timing, each case checks that the other side reads or writes
// the same thing: libcbor's items serialise to exactly the bytes of our
// file, libcbor decodes from it every record with every field as made, and
// our load gives the same records.
//
// Python's cbor2 cannot run in here: bench/index_storage_bench.sh runs these
// cases and bench/index_cbor2_bench.py (cbor2) on the same file in one run.
// With KV_INDEX_BENCH_COPY set to a path, the checked file is copied there.

#include <benchmark/benchmark.h>
#include <cbor.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "bench/drav_cache_bench_support.h"
#include "drav/cache/cache_config.h"
#include "drav/cache/cache_index.h"
#include "drav/cache/cache_paths.h"
#include "drav/cache/file_utils.h"
#include "drav/cache/index_entries.h"
#include "drav/cache/index_storage.h"
#include "drav/common/drav_time.h"
#include "winsys/base/text_util.h"
#include "winsys/paths/paths.h"

namespace {

using drav::cache::CacheIndex;
using drav::cache::CacheIndexEntry;
using drav::cache::IndexStorage;
using Bytes = std::vector<uint8_t>;

constexpr size_t kRecords = 100'000;
constexpr size_t kBundles = 250;
constexpr uint64_t kDayMs = 86'400'000;

// One record as the generator makes it and as every reader must give it back.
struct Record {
  std::string key;
  uint64_t fields[6];  // size, used times, last use, flag, max age, create time
  std::string bundle;

  bool operator==(const Record& other) const {
    return key == other.key && std::memcmp(fields, other.fields, sizeof(fields)) == 0 &&
           bundle == other.bundle;
  }
};

// The set-up every case shares: the private root, the records, our file.
struct Setup {
  std::string error;
  std::string folder;  // host path of the private folder
  std::string index_host_path;
  std::vector<Record> records;  // in key order, as the file holds them
  Bytes file;                   // our saved file
};

std::optional<std::string> HostPath(const std::string& windows_path) {
  return winsys::ToLinuxPath(winsys::Utf8ToUtf16(windows_path));
}

Bytes ReadHostFile(const std::string& path) {
  Bytes bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return bytes;
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    if (pread(fd, bytes.data(), bytes.size(), 0) != size)
      bytes.clear();
  }
  close(fd);
  return bytes;
}

// Writes `bytes` to `temporary`, pushes them to storage and renames the file
// over `target`: the file steps of a save.
bool WriteFlushRename(const std::string& temporary, const std::string& target, const Bytes& bytes) {
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  return ok && rename(temporary.c_str(), target.c_str()) == 0;
}

// Realistic records: resource file names made from URLs, a few hundred
// bundles, mostly small files, times within the last year.
std::vector<Record> MakeRecords() {
  std::mt19937_64 random(20240601);
  const uint64_t now = drav::CurrentTimeMs();
  const uint64_t kMaxAges[] = {600, 3600, 86'400, 604'800, 2'592'000, 31'104'000};
  std::vector<Record> records;
  records.reserve(kRecords);
  for (size_t i = 0; i < kRecords; ++i) {
    Record record;
    const size_t bundle = i % kBundles;
    record.bundle = "bundle_" + std::to_string(bundle);
    record.key = drav::cache::GetResourceFileName("https://res.vorel.example/" + record.bundle +
                                                  "/assets/" + std::to_string(i) + ".js");
    const uint64_t size = random() % 10 == 0 ? random() % (4 << 20) : 200 + random() % 65'536;
    const uint64_t flag = (random() % 32) | (random() % 50 == 0 ? 0x20 : 0);
    record.fields[0] = size;
    record.fields[1] = 1 + random() % 64;
    record.fields[2] = now - random() % (30 * kDayMs);
    record.fields[3] = flag;
    record.fields[4] = kMaxAges[random() % std::size(kMaxAges)];
    record.fields[5] = now - 1 - random() % (360 * kDayMs);
    records.push_back(std::move(record));
  }
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return a.key < b.key; });
  return records;
}

void FillCacheIndex(const std::vector<Record>& records) {
  CacheIndex& index = CacheIndex::GetInstance();
  index.ClearForTesting();
  for (const Record& r : records) {
    index.Add(r.key, std::make_shared<CacheIndexEntry>(
                         r.fields[0], static_cast<uint32_t>(r.fields[1]), r.fields[2], r.fields[3],
                         r.fields[4], r.fields[5], r.bundle));
  }
}

// The records the cache index holds, in key order.
std::vector<Record> CacheIndexRecords() {
  std::vector<Record> records;
  for (const auto& [key, e] : CacheIndex::GetInstance().Snapshot()) {
    records.push_back({key,
                       {e->size_, e->used_times_, e->last_use_time_, e->flag_, e->max_age_,
                        e->create_or_last_modified_time_},
                       e->middle_file_path_});
  }
  return records;
}

// libcbor's items ----------------------------------------------------------

// An unsigned integer item of the smallest width, so that libcbor writes
// the shortest header, as the file format asks.
cbor_item_t* UintItem(uint64_t value) {
  if (value <= UINT8_MAX)
    return cbor_build_uint8(static_cast<uint8_t>(value));
  if (value <= UINT16_MAX)
    return cbor_build_uint16(static_cast<uint16_t>(value));
  if (value <= UINT32_MAX)
    return cbor_build_uint32(static_cast<uint32_t>(value));
  return cbor_build_uint64(value);
}

cbor_item_t* TextItem(const std::string& text) {
  return cbor_build_stringn(text.data(), text.size());
}

// Items as the file holds them: the version text, then per record the key,
// the array of six integers and the bundle name. The map header between
// them is no item of its own: it counts records, not pairs of items.
class Items {
 public:
  Items() = default;
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  ~Items() { Clear(); }

  void Clear() {
    for (cbor_item_t*& item : items_)
      cbor_decref(&item);
    items_.clear();
  }
  void Add(cbor_item_t* item) { items_.push_back(item); }
  const std::vector<cbor_item_t*>& items() const { return items_; }
  void Reserve(size_t count) { items_.reserve(count); }

 private:
  std::vector<cbor_item_t*> items_;
};

void BuildItems(const std::string& version, const std::vector<Record>& records, Items* items) {
  items->Add(TextItem(version));
  for (const Record& r : records) {
    items->Add(TextItem(r.key));
    cbor_item_t* array = cbor_new_definite_array(6);
    for (uint64_t field : r.fields) {
      cbor_item_t* value = UintItem(field);
      cbor_array_push(array, value);
      cbor_decref(&value);
    }
    items->Add(array);
    items->Add(TextItem(r.bundle));
  }
}

// Serialises `items` (the map header after the first) into `out`, whose
// size is the room; the bytes written, 0 when they did not fit.
size_t SerializeItems(const Items& items, size_t records, Bytes* out) {
  unsigned char* buffer = out->data();
  const size_t room = out->size();
  size_t used = 0;
  bool first = true;
  for (const cbor_item_t* item : items.items()) {
    const size_t written = cbor_serialize(item, buffer + used, room - used);
    if (written == 0)
      return 0;
    used += written;
    if (first) {
      const size_t header = cbor_encode_map_start(records, buffer + used, room - used);
      if (header == 0)
        return 0;
      used += header;
      first = false;
    }
  }
  return used;
}

void OnMapStart(void* context, size_t count) {
  *static_cast<std::optional<size_t>*>(context) = count;
}

// Decodes the file into items; the number of records, or nothing when the
// file is not version, map header, then key / six integers / name triples.
std::optional<size_t> DecodeItems(const Bytes& file, Items* items) {
  const unsigned char* data = file.data();
  const size_t size = file.size();
  size_t at = 0;
  auto load = [&](bool (*accept)(const cbor_item_t*)) {
    cbor_load_result result;
    cbor_item_t* item = cbor_load(data + at, size - at, &result);
    if (!item)
      return false;
    items->Add(item);
    at += result.read;
    return result.error.code == CBOR_ERR_NONE && accept(item);
  };
  auto is_text = [](const cbor_item_t* item) {
    return cbor_isa_string(item) && cbor_string_is_definite(item);
  };
  auto is_record_array = [](const cbor_item_t* item) {
    if (!cbor_isa_array(item) || cbor_array_size(item) != 6)
      return false;
    for (size_t i = 0; i < 6; ++i) {
      if (!cbor_isa_uint(cbor_array_handle(item)[i]))
        return false;
    }
    return true;
  };
  if (!load(is_text))
    return std::nullopt;
  cbor_callbacks callbacks = cbor_empty_callbacks;
  callbacks.map_start = &OnMapStart;
  std::optional<size_t> count;
  const cbor_decoder_result header = cbor_stream_decode(data + at, size - at, &callbacks, &count);
  if (header.status != CBOR_DECODER_FINISHED || !count)
    return std::nullopt;
  at += header.read;
  items->Reserve(1 + 3 * *count);
  for (size_t i = 0; i < *count; ++i) {
    if (!load(is_text) || !load(is_record_array) || !load(is_text))
      return std::nullopt;
  }
  if (at != size)
    return std::nullopt;
  return count;
}

std::string ItemText(const cbor_item_t* item) {
  return std::string(reinterpret_cast<const char*>(cbor_string_handle(item)),
                     cbor_string_length(item));
}

// The records of decoded items, in file order.
std::vector<Record> ItemRecords(const Items& items) {
  std::vector<Record> records;
  const std::vector<cbor_item_t*>& all = items.items();
  for (size_t i = 1; i + 2 < all.size(); i += 3) {
    Record record;
    record.key = ItemText(all[i]);
    for (size_t f = 0; f < 6; ++f)
      record.fields[f] = cbor_get_int(cbor_array_handle(all[i + 1])[f]);
    record.bundle = ItemText(all[i + 2]);
    records.push_back(std::move(record));
  }
  return records;
}

// libcbor's streaming decoder building records ------------------------------

struct PeerEntry {
  uint64_t fields[6];
  std::string bundle;
};
using PeerIndex = std::unordered_map<std::string, std::shared_ptr<PeerEntry>>;

// The callbacks' state: which item comes next.
struct StreamState {
  enum Next { kVersion, kMapHeader, kKey, kArray, kField, kBundle, kEnd } next = kVersion;
  bool failed = false;
  size_t records = 0;
  size_t done = 0;
  int field = 0;
  std::string key;
  std::shared_ptr<PeerEntry> entry;
  PeerIndex* index = nullptr;
};

StreamState& State(void* context) {
  return *static_cast<StreamState*>(context);
}

void OnUnsigned(void* context, uint64_t value) {
  StreamState& s = State(context);
  if (s.next != StreamState::kField) {
    s.failed = true;
    return;
  }
  s.entry->fields[s.field++] = value;
  if (s.field == 6)
    s.next = StreamState::kBundle;
}
void OnUint8(void* context, uint8_t value) {
  OnUnsigned(context, value);
}
void OnUint16(void* context, uint16_t value) {
  OnUnsigned(context, value);
}
void OnUint32(void* context, uint32_t value) {
  OnUnsigned(context, value);
}
void OnUint64(void* context, uint64_t value) {
  OnUnsigned(context, value);
}

void OnText(void* context, cbor_data data, size_t length) {
  StreamState& s = State(context);
  const char* text = reinterpret_cast<const char*>(data);
  switch (s.next) {
    case StreamState::kVersion:
      s.next = StreamState::kMapHeader;
      return;
    case StreamState::kKey:
      s.key.assign(text, length);
      s.entry = std::make_shared<PeerEntry>();
      s.next = StreamState::kArray;
      return;
    case StreamState::kBundle:
      s.entry->bundle.assign(text, length);
      s.index->emplace(std::move(s.key), std::move(s.entry));
      s.next = ++s.done == s.records ? StreamState::kEnd : StreamState::kKey;
      return;
    default:
      s.failed = true;
  }
}

void OnArrayStart(void* context, size_t count) {
  StreamState& s = State(context);
  if (s.next != StreamState::kArray || count != 6) {
    s.failed = true;
    return;
  }
  s.field = 0;
  s.next = StreamState::kField;
}

void OnStreamMapStart(void* context, size_t count) {
  StreamState& s = State(context);
  if (s.next != StreamState::kMapHeader) {
    s.failed = true;
    return;
  }
  s.records = count;
  s.next = count ? StreamState::kKey : StreamState::kEnd;
}

void OnOther(void* context) {
  State(context).failed = true;
}
void OnOtherInt64(void* context, uint64_t) {
  State(context).failed = true;
}
void OnOtherInt32(void* context, uint32_t) {
  State(context).failed = true;
}
void OnOtherInt16(void* context, uint16_t) {
  State(context).failed = true;
}
void OnOtherInt8(void* context, uint8_t) {
  State(context).failed = true;
}
void OnOtherBytes(void* context, cbor_data, size_t) {
  State(context).failed = true;
}
void OnOtherFloat(void* context, float) {
  State(context).failed = true;
}
void OnOtherDouble(void* context, double) {
  State(context).failed = true;
}
void OnOtherBool(void* context, bool) {
  State(context).failed = true;
}

const cbor_callbacks& StreamCallbacks() {
  static const cbor_callbacks callbacks = [] {
    cbor_callbacks c = cbor_empty_callbacks;
    c.uint8 = &OnUint8;
    c.uint16 = &OnUint16;
    c.uint32 = &OnUint32;
    c.uint64 = &OnUint64;
    c.negint64 = &OnOtherInt64;
    c.negint32 = &OnOtherInt32;
    c.negint16 = &OnOtherInt16;
    c.negint8 = &OnOtherInt8;
    c.byte_string_start = &OnOther;
    c.byte_string = &OnOtherBytes;
    c.string = &OnText;
    c.string_start = &OnOther;
    c.indef_array_start = &OnOther;
    c.array_start = &OnArrayStart;
    c.indef_map_start = &OnOther;
    c.map_start = &OnStreamMapStart;
    c.tag = &OnOtherInt64;
    c.float2 = &OnOtherFloat;
    c.float4 = &OnOtherFloat;
    c.float8 = &OnOtherDouble;
    c.undefined = &OnOther;
    c.null = &OnOther;
    c.boolean = &OnOtherBool;
    c.indef_break = &OnOther;
    return c;
  }();
  return callbacks;
}

// Decodes the file into `index`; the number of records, or nothing when the
// file is not what the format says.
std::optional<size_t> StreamDecode(const Bytes& file, PeerIndex* index) {
  StreamState state;
  state.index = index;
  size_t at = 0;
  while (at < file.size() && !state.failed && state.next != StreamState::kEnd) {
    const cbor_decoder_result result =
        cbor_stream_decode(file.data() + at, file.size() - at, &StreamCallbacks(), &state);
    if (result.status != CBOR_DECODER_FINISHED)
      return std::nullopt;
    at += result.read;
  }
  if (state.failed || state.next != StreamState::kEnd || at != file.size())
    return std::nullopt;
  return state.done;
}

std::vector<Record> PeerIndexRecords(const PeerIndex& index) {
  std::vector<Record> records;
  for (const auto& [key, entry] : index) {
    Record record{key, {}, entry->bundle};
    std::memcpy(record.fields, entry->fields, sizeof(record.fields));
    records.push_back(std::move(record));
  }
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) { return a.key < b.key; });
  return records;
}

// The shared set-up --------------------------------------------------------

Setup MakeSetup() {
  Setup setup;
  setup.folder = bench::MakeCacheBenchRoot("index", &setup.error);
  if (setup.folder.empty())
    return setup;
  if (!drav::cache::CreateDirectoriesRecursive(drav::cache::GetCacheRootDir(), false)) {
    setup.error = "cannot make the data root";
    return setup;
  }
  const std::optional<std::string> host = HostPath(drav::cache::GetCacheIndexPath());
  if (!host) {
    setup.error = "no host path for the index";
    return setup;
  }
  setup.index_host_path = *host;

  setup.records = MakeRecords();
  IndexStorage::ResetForTesting();
  FillCacheIndex(setup.records);
  if (CacheIndex::GetInstance().Size() != kRecords) {
    setup.error = "two records got the same name";
    return setup;
  }
  if (!IndexStorage::GetInstance().cache_handler().Save()) {
    setup.error = "our save failed";
    return setup;
  }
  setup.file = ReadHostFile(setup.index_host_path);

  // Ours: the file loads back into the same records.
  IndexStorage::ResetForTesting();
  if (!IndexStorage::GetInstance().cache_handler().Load() || CacheIndexRecords() != setup.records) {
    setup.error = "our load does not give the records saved";
    return setup;
  }
  IndexStorage::ResetForTesting();

  // libcbor: the same records as items serialise to our file's bytes, and
  // our file decodes to them, both as items and through the callbacks.
  Items built;
  BuildItems(drav::cache::CacheConfig::GetInstance().default_version, setup.records, &built);
  Bytes serialized(setup.file.size() + 1);
  serialized.resize(SerializeItems(built, setup.records.size(), &serialized));
  if (serialized != setup.file) {
    setup.error = "libcbor writes the same records otherwise than our file";
    return setup;
  }
  Items decoded;
  const std::optional<size_t> count = DecodeItems(setup.file, &decoded);
  if (count != kRecords || ItemRecords(decoded) != setup.records) {
    setup.error = "libcbor does not read the records from our file";
    return setup;
  }
  PeerIndex index;
  if (StreamDecode(setup.file, &index) != kRecords || PeerIndexRecords(index) != setup.records) {
    setup.error = "libcbor's streaming decoder does not read the records from our file";
    return setup;
  }

  if (const char* copy = getenv("KV_INDEX_BENCH_COPY"); copy && *copy) {
    std::error_code error;
    std::filesystem::copy_file(setup.index_host_path, copy,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error)
      setup.error = std::string("cannot copy the index to ") + copy;
  }
  return setup;
}

const Setup& GetSetup() {
  static const Setup setup = MakeSetup();
  return setup;
}

bool Ready(benchmark::State& state) {
  const Setup& setup = GetSetup();
  if (!setup.error.empty()) {
    state.SkipWithError(setup.error.c_str());
    return false;
  }
  // Other benchmarks of the cache point the stand-in at their own roots.
  setenv("WINSYS_ROOT", (setup.folder + "/system").c_str(), 1);
  return true;
}

void Count(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * GetSetup().file.size()));
}

// Load ----------------------------------------------------------------------

void BM_LoadOurs(benchmark::State& state) {
  if (!Ready(state))
    return;
  for (auto _ : state) {
    state.PauseTiming();
    IndexStorage::ResetForTesting();
    IndexStorage& storage = IndexStorage::GetInstance();
    state.ResumeTiming();
    const bool loaded = storage.cache_handler().Load();
    state.PauseTiming();
    if (!loaded || CacheIndex::GetInstance().Size() != kRecords) {
      state.SkipWithError("our load did not read every record");
      return;
    }
    state.ResumeTiming();
  }
  IndexStorage::ResetForTesting();
  Count(state);
}

void BM_LoadLibcborItems(benchmark::State& state) {
  if (!Ready(state))
    return;
  const std::string& path = GetSetup().index_host_path;
  Items items;
  for (auto _ : state) {
    const Bytes file = ReadHostFile(path);
    const std::optional<size_t> count = DecodeItems(file, &items);
    state.PauseTiming();
    if (count != kRecords) {
      state.SkipWithError("libcbor did not read every record");
      return;
    }
    items.Clear();
    state.ResumeTiming();
  }
  Count(state);
}

void BM_LoadLibcborStream(benchmark::State& state) {
  if (!Ready(state))
    return;
  const std::string& path = GetSetup().index_host_path;
  for (auto _ : state) {
    PeerIndex index;
    const Bytes file = ReadHostFile(path);
    const std::optional<size_t> count = StreamDecode(file, &index);
    state.PauseTiming();
    if (count != kRecords || index.size() != kRecords) {
      state.SkipWithError("libcbor did not read every record");
      return;
    }
    // The index goes outside the timing, as ours is cleared outside it.
    PeerIndex().swap(index);
    state.ResumeTiming();
  }
  Count(state);
}

// Save ----------------------------------------------------------------------

void BM_SaveOurs(benchmark::State& state) {
  if (!Ready(state))
    return;
  IndexStorage::ResetForTesting();
  FillCacheIndex(GetSetup().records);
  for (auto _ : state) {
    if (!IndexStorage::GetInstance().cache_handler().Save()) {
      state.SkipWithError("our save failed");
      return;
    }
  }
  if (ReadHostFile(GetSetup().index_host_path) != GetSetup().file)
    state.SkipWithError("our save wrote other bytes");
  IndexStorage::ResetForTesting();
  Count(state);
}

void BM_SaveLibcborItems(benchmark::State& state) {
  if (!Ready(state))
    return;
  const Setup& setup = GetSetup();
  Items items;
  BuildItems(drav::cache::CacheConfig::GetInstance().default_version, setup.records, &items);
  const std::string target = setup.folder + "/peer_index";
  const std::string temporary = target + "loading";
  Bytes buffer(setup.file.size());
  for (auto _ : state) {
    const size_t used = SerializeItems(items, setup.records.size(), &buffer);
    if (used != setup.file.size() || !WriteFlushRename(temporary, target, buffer)) {
      state.SkipWithError("libcbor's save failed");
      return;
    }
  }
  if (ReadHostFile(target) != setup.file)
    state.SkipWithError("libcbor's save wrote other bytes");
  Count(state);
}

void BM_SaveWriteOnly(benchmark::State& state) {
  if (!Ready(state))
    return;
  const Setup& setup = GetSetup();
  const std::string target = setup.folder + "/plain_index";
  const std::string temporary = target + "loading";
  for (auto _ : state) {
    if (!WriteFlushRename(temporary, target, setup.file)) {
      state.SkipWithError("the plain write failed");
      return;
    }
  }
  Count(state);
}

}  // namespace

BENCHMARK(BM_LoadOurs)->Name("cache_index_load/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadLibcborItems)
    ->Name("cache_index_load/libcbor_items")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LoadLibcborStream)
    ->Name("cache_index_load/libcbor_stream")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SaveOurs)->Name("cache_index_save/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveLibcborItems)
    ->Name("cache_index_save/libcbor_items")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SaveWriteOnly)
    ->Name("cache_index_save/write_only")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
