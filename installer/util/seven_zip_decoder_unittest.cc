/*
 * Checks SevenZipDecoder against libarchive, used as the oracle, over archives that
 * test::MakeSevenZipArchive makes from one source tree. The tree is built once per suite, and each
 * archive is cached by name in the suite's temp folder. RecordingSink gathers every byte and
 * result by entry index and checks the order of Begin, Data and End calls. EntriesOf puts the
 * decoder's entry list and that record into the same Entry shape that ReadWithLibarchive builds,
 * so one == compares everything. Other tests damage bytes or build end headers by hand with
 * HandMadeArchive, to check what Open refuses and what Extract reports.
 */
#include "installer/util/seven_zip_decoder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "gtest/gtest.h"
#include "installer/util/seven_zip_headers.h"
#include "installer/util/seven_zip_test_support.h"
#include "testing/temp_folder.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using test::ReadHostFile;
using test::WriteHostFile;

// What a reader says of one entry, and its data.
struct Entry {
  std::string name;
  bool is_directory = false;
  bool is_executable = false;
  bool is_link = false;
  uint64_t size = 0;
  int64_t mtime_us = 0;  // Since the Windows epoch; 0 when not stored.
  std::string data;
  // The defaulted equality compares every field, so any difference in name, flags, size, time or
  // data fails a comparison of two vectors.
  bool operator==(const Entry&) const = default;
};

// gtest uses this to print vectors of Entry when a comparison fails; data is printed only as its
// length, so multi-MiB program bytes stay out of the log.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << e.name << (e.is_directory ? " dir" : "") << (e.is_executable ? " exec" : "")
             << (e.is_link ? " link" : "") << " size " << e.size << " mtime " << e.mtime_us
             << " data of " << e.data.size();
}

// The oracle: libarchive reading the same file.
std::optional<std::vector<Entry>> ReadWithLibarchive(const fs::path& path) {
  struct archive* a = archive_read_new();
  // Only the 7zip format is enabled, so any other kind of file fails to open instead of being read
  // as some other format.
  archive_read_support_format_7zip(a);
  std::vector<Entry> entries;
  // 1 << 16 is the block size libarchive reads with. A failed open leaves ok false: the loop is
  // skipped and nullopt is returned after the reader is freed.
  bool ok = archive_read_open_filename(a, path.c_str(), 1 << 16) == ARCHIVE_OK;
  struct archive_entry* e = nullptr;
  // The loop ends at the end of the archive or at any header error; an error after a successful
  // open still returns the entries read so far.
  while (ok && archive_read_next_header(a, &e) == ARCHIVE_OK) {
    Entry entry;
    entry.name = archive_entry_pathname(e);
    const mode_t type = archive_entry_filetype(e);
    entry.is_directory = type == AE_IFDIR;
    // libarchive ends folder names with a slash, while the decoder keeps names as stored, so the
    // slash is dropped before comparing.
    if (entry.is_directory && entry.name.ends_with('/'))
      entry.name.pop_back();
    // 0100 is the owner-execute permission bit. Only regular files count, so a folder with mode
    // 0755 never compares as executable.
    entry.is_executable = type == AE_IFREG && (archive_entry_perm(e) & 0100) != 0;
    entry.is_link = type == AE_IFLNK;
    if (archive_entry_mtime_is_set(e)) {
      // libarchive gives Unix seconds; adding the 1601-to-1970 gap in seconds moves them to the
      // Windows epoch, and nanoseconds become microseconds. Example: Unix time 0 with 0 ns gives
      // 11644473600000000.
      entry.mtime_us = (archive_entry_mtime(e) + 11644473600LL) * 1000000 +
                       archive_entry_mtime_nsec(e) / 1000;
    }
    char buffer[65536];
    // A return of 0 ends the entry and a negative one is an error; either ends the loop, and
    // whatever was appended is kept.
    for (la_ssize_t got; (got = archive_read_data(a, buffer, sizeof(buffer))) > 0;)
      entry.data.append(buffer, static_cast<size_t>(got));
    // The size comes from the bytes actually read, and folders are forced to 0, so it compares
    // with the decoder's file_size.
    entry.size = entry.is_directory ? 0 : entry.data.size();
    entries.push_back(std::move(entry));
  }
  archive_read_free(a);
  if (!ok)
    return std::nullopt;
  return entries;
}

// Records what the decoder hands over, and checks the order of the calls.
class RecordingSink : public SevenZipDecoder::Sink {
 public:
  bool OnEntryBegin(size_t index) override {
    // Each callback first checks that the sink has not already returned false.
    EXPECT_FALSE(stopped_) << "a call after the sink stopped";
    EXPECT_FALSE(open_.has_value()) << "entry " << index << " began inside " << *open_;
    EXPECT_FALSE(data.contains(index)) << "entry " << index << " began twice";
    open_ = index;
    // operator[] inserts an empty string, so an entry that began is recorded even before any data,
    // and a second Begin for it is caught above.
    data[index];
    ++begins;
    // stop_at_begin counts from 1 and -1 never matches, so by default the sink never stops.
    // Example: stop_at_begin 3 makes the third Begin return false.
    stopped_ = stop_at_begin == begins;
    return !stopped_;
  }
  bool OnEntryData(std::span<const uint8_t> bytes) override {
    EXPECT_FALSE(stopped_) << "a call after the sink stopped";
    EXPECT_TRUE(open_.has_value());
    // The decoder must never hand over an empty span.
    EXPECT_FALSE(bytes.empty());
    // Guarded so that Data arriving outside an entry records a failure instead of reading an empty
    // optional.
    if (open_)
      data[*open_].append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ++data_calls;
    stopped_ = stop_at_data == data_calls;
    return !stopped_;
  }
  bool OnEntryEnd(size_t index, ReaderResult result) override {
    EXPECT_FALSE(stopped_) << "a call after the sink stopped";
    // Compares the optional with the index; this fails both when no entry is open and when another
    // entry is open.
    EXPECT_EQ(open_, index);
    open_.reset();
    results[index] = result;
    // Always true, so an entry that ends with kCrcError lets the extraction go on, as Extract
    // allows.
    return true;
  }

  std::map<size_t, std::string> data;
  // Holds one result per End call; tests compare its size with begins to prove every Begin had a
  // matching End.
  std::map<size_t, ReaderResult> results;
  int begins = 0;
  int data_calls = 0;
  int stop_at_begin = -1;
  int stop_at_data = -1;

 private:
  // The entry between its Begin and its End; empty otherwise.
  std::optional<size_t> open_;
  // Set once a callback returned false; any later call then fails an expectation.
  bool stopped_ = false;
};

std::unique_ptr<SevenZipDecoder> OpenArchive(const fs::path& path, ReaderResult* result) {
  base::File file(base::FilePath::FromUTF8Unsafe(path.string()),
                  base::File::OPEN_IF_EXISTS | base::File::OPEN_READ);
  // An expectation, not an assertion, because gtest's ASSERT macros can only be used in functions
  // that return void.
  EXPECT_TRUE(file.IsValid()) << path;
  return SevenZipDecoder::Open(std::move(file), result);
}

// The entries as the decoder lists them, with the data the sink received.
std::vector<Entry> EntriesOf(const SevenZipDecoder& decoder, const RecordingSink& sink) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < decoder.entries().size(); ++i) {
    const EntryInfo& info = decoder.entries()[i];
    Entry entry;
    entry.name = info.file_path.AsUTF8Unsafe();
    entry.is_directory = info.is_directory;
    entry.is_executable = info.is_executable;
    entry.is_link = info.is_link;
    entry.size = info.file_size;
    // ToFileTime counts 100 ns units since 1601, so dividing by 10 gives the same microseconds as
    // the libarchive side. A null time stays 0, as an unset libarchive time does.
    if (!info.last_modified_time.is_null())
      entry.mtime_us = static_cast<int64_t>(info.last_modified_time.ToFileTime() / 10);
    // Entries that never began (folders, empty files) keep empty data, as libarchive yields for
    // them.
    if (auto it = sink.data.find(i); it != sink.data.end())
      entry.data = it->second;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// A tree of real ELF programs (so x86 CALLs and jumps abound), text, an
// empty file and folders, made once; archives of it are made by 7zz.
class SevenZipDecoderTest : public testing::Test {
 protected:
  // Runs once for the whole suite; folder_ is a raw pointer deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    folder_ = new winsys::test::TempFolder();
    const fs::path src = fs::path(folder_->path()) / "src";
    // Real binaries copied from the host, so the test needs these paths to exist.
    const char* const kPrograms[] = {"/usr/bin/7zz", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                                     "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"};
    uint64_t program_bytes = 0;
    for (const char* program : kPrograms) {
      const std::string bytes = ReadHostFile(program);
      const fs::path to = src / "tree" / "bin" / fs::path(program).filename();
      WriteHostFile(to, bytes);
      fs::permissions(to, fs::perms(0755));
      program_bytes += bytes.size();
    }
    // An ASSERT here aborts only this setup function; the message shows why the size matters.
    ASSERT_GT(program_bytes, uint64_t{4} << 20) << "too few ELF bytes for BCJ2 to matter";
    std::string text;
    // 3000 numbered lines make a text file large enough to compress.
    for (int i = 0; i < 3000; ++i)
      text += "line " + std::to_string(i) + " of the notes\n";
    WriteHostFile(src / "tree" / "notes.txt", text);
    fs::permissions(src / "tree" / "notes.txt", fs::perms(0644));
    WriteHostFile(src / "tree" / "a.txt", "hello\n");
    // The one file without data; Extract must make no calls for it.
    WriteHostFile(src / "tree" / "bin" / "empty.dat", "");
    // With the tree, bin, deep and er folders these make 5 folders beside 7 files, the 12 entries
    // expected below.
    fs::create_directories(src / "tree" / "empty folder");
    fs::create_directories(src / "tree" / "deep" / "er");
    WriteHostFile(src / "tree" / "deep" / "er" / "leaf.txt", "leaf\n");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  static fs::path Root() { return fs::path(folder_->path()); }

  // The archive of `inputs` (the whole tree by default) made with
  // `switches`, made once per name.
  static fs::path Archive(const std::string& name,
                          const std::string& switches,
                          const std::string& inputs = "tree") {
    const fs::path archive = Root() / (name + ".7z");
    // Cached by name alone: a second call with the same name but other switches gets the first
    // archive. So every caller of a name must pass the same switches.
    if (!fs::exists(archive)) {
      // An expectation, so a failed 7zz run is reported while the path is still returned.
      EXPECT_TRUE(
          test::MakeSevenZipArchive(archive.string(), switches, (Root() / "src").string(), inputs))
          << name;
    }
    return archive;
  }

  static winsys::test::TempFolder* folder_;
};

winsys::test::TempFolder* SevenZipDecoderTest::folder_ = nullptr;

// Binds each of the BCJ2 coder's first three inputs to its own LZMA coder, so the folder has four
// coders and three bind pairs.
constexpr char kBenchBcj2[] =
    "-m0=BCJ2 -m1=LZMA:d25 -m2=LZMA:d19 -m3=LZMA:d19 -mb0s0:1 -mb0s1:2 -mb0s2:3";

// Text, an empty file and folders, without the programs.
constexpr char kSmallTree[] = "tree/a.txt tree/notes.txt tree/deep tree/bin/empty.dat";

struct Layout {
  const char* name;
  std::string switches;
};

// Names must be unique, since Archive caches by name; each pairs a coder, solid mode and header
// packing.
const Layout kLayouts[] = {
    {"lzma_plain_header", "-m0=LZMA -mhc=off"},
    {"lzma2_solid", "-m0=LZMA2 -ms=on"},
    {"lzma2_file_per_folder", "-m0=LZMA2 -ms=off -mhc=off"},
    {"bcj_lzma", "-mf=BCJ -m0=LZMA"},
    {"bcj_lzma2_non_solid", "-mf=BCJ -m0=LZMA2 -ms=off"},
    {"bcj2_bench", std::string(kBenchBcj2) + " -mhc=off"},
    {"bcj2_bench_packed_header", kBenchBcj2},
    {"bcj2_default", "-mf=BCJ2 -m0=LZMA"},
    {"bcj2_non_solid", "-mf=BCJ2 -m0=LZMA -ms=off"},
    {"store_solid", "-mx=0 -mhc=off"},
    {"store_file_per_folder", "-mx=0 -ms=off"},
    {"store_packed_header", "-mx=0 -mhc=on"},
    // Copy of executables: 7zz puts BCJ in front.
    {"bcj_store", "-m0=Copy"},
};

// Each layout is decoded twice, with and without the output thread, and the two runs must give the
// same entries as libarchive.
TEST_F(SevenZipDecoderTest, DecodesEveryLayoutAsLibarchiveDoes) {
  for (const Layout& layout : kLayouts) {
    const fs::path archive = Archive(layout.name, layout.switches);
    const std::optional<std::vector<Entry>> expected = ReadWithLibarchive(archive);
    ASSERT_TRUE(expected.has_value()) << layout.name;
    ASSERT_EQ(expected->size(), 12u) << layout.name;  // 7 files and 5 folders.
    for (const bool output_thread : {false, true}) {
      SCOPED_TRACE(testing::Message() << layout.name << (output_thread ? ", output thread" : ""));
      // kPageError is a result Open is not expected to return, so a result left unset shows up as
      // a mismatch.
      ReaderResult result = ReaderResult::kPageError;
      std::unique_ptr<SevenZipDecoder> decoder = OpenArchive(archive, &result);
      ASSERT_EQ(ReaderResult::kSuccess, result);
      ASSERT_TRUE(decoder);
      decoder->set_output_thread(output_thread);
      RecordingSink sink;
      EXPECT_EQ(ReaderResult::kSuccess, decoder->Extract(&sink));
      EXPECT_EQ(*expected, EntriesOf(*decoder, sink));
      // Every file with data came through once, and well; nothing else did.
      int with_data = 0;
      for (size_t i = 0; i < decoder->entries().size(); ++i) {
        if (decoder->entries()[i].file_size == 0)
          continue;
        ++with_data;
        EXPECT_EQ(ReaderResult::kSuccess, sink.results[i]) << i;
      }
      // 6 of the 7 files hold data; the empty file and the 5 folders must get no calls.
      EXPECT_EQ(6, with_data);
      EXPECT_EQ(with_data, sink.begins);
      EXPECT_EQ(static_cast<size_t>(with_data), sink.results.size());
    }
  }
}

TEST_F(SevenZipDecoderTest, Bcj2ArchivesUseAllFourStreams) {
  // The layouts above are only worth their name if 7zz wrote BCJ2 folders
  // whose call and jump streams carry targets.
  for (const char* name : {"bcj2_bench", "bcj2_default"}) {
    SCOPED_TRACE(name);
    // These switches repeat the ones in kLayouts exactly, so the cached archive under that name is
    // the one the first test decoded.
    const fs::path archive = Archive(name, name == std::string("bcj2_bench")
                                               ? std::string(kBenchBcj2) + " -mhc=off"
                                               : "-mf=BCJ2 -m0=LZMA");
    base::File file(base::FilePath::FromUTF8Unsafe(archive.string()),
                    base::File::OPEN_IF_EXISTS | base::File::OPEN_READ);
    seven_zip::Headers headers;
    // Reads the headers directly, below the decoder, to look at the folder's coders and bind
    // pairs.
    ASSERT_EQ(ReaderResult::kSuccess, seven_zip::ReadSevenZipHeaders(file, &headers));
    bool found = false;
    for (const seven_zip::Folder& folder : headers.streams.folders) {
      for (size_t c = 0; c < folder.coders.size(); ++c) {
        if (!seven_zip::IsBcj2Method(folder.coders[c].method))
          continue;
        found = true;
        // The BCJ2 coder's inputs 1 and 2 are bound to LZMA outputs.
        int sizable_inputs = 0;
        for (const seven_zip::BindPair& pair : folder.bind_pairs) {
          // unpack_sizes is indexed by a coder output; over 1000 bytes counts as a stream that
          // carries real content.
          if (folder.unpack_sizes[pair.out_index] > 1000)
            ++sizable_inputs;
        }
        EXPECT_EQ(3, sizable_inputs);
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(SevenZipDecoderTest, MethodsNotHandledHereOpenAsUnsupported) {
  const Layout kCases[] = {
      {"ppmd", "-m0=PPMd"},
      {"bzip2", "-m0=BZip2"},
      {"deflate", "-m0=Deflate"},
      {"encrypted_data", "-pkavenset -mhe=off"},
      {"encrypted_headers", "-pkavenset -mhe=on"},
  };
  for (const Layout& c : kCases) {
    SCOPED_TRACE(c.name);
    ReaderResult result = ReaderResult::kSuccess;
    // kSmallTree keeps these archives small, since only Open is checked.
    EXPECT_FALSE(OpenArchive(Archive(c.name, c.switches, kSmallTree), &result));
    EXPECT_EQ(ReaderResult::kUnsupported, result);
  }
}

TEST_F(SevenZipDecoderTest, DamagedPackedDataFailsItsEntry) {
  struct Case {
    const char* name;
    std::string switches;
    // Store keeps every byte: a changed one can only fail the CRC.
    bool crc_only;
  };
  const Case kCases[] = {
      {"store_solid", "-mx=0 -mhc=off", true},
      {"lzma2_solid", "-m0=LZMA2 -ms=on -mhc=off", false},
      {"bcj2_bench", std::string(kBenchBcj2) + " -mhc=off", false},
  };
  const fs::path damaged = Root() / "damaged.7z";
  for (const Case& c : kCases) {
    const std::string bytes = ReadHostFile(Archive(c.name, c.switches));
    // The offset used here as the end of the packed data; damage is placed between the 32-byte
    // start header and that offset.
    const uint64_t packed_end = test::EndHeaderOffset(bytes);
    for (const double where : {0.1, 0.5, 0.9}) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << where);
      std::string edited = bytes;
      // Example: a packed_end of 1032 with where 0.5 gives 32 + 500 = 532.
      const size_t at = 32 + static_cast<size_t>(static_cast<double>(packed_end - 32) * where);
      edited[at] = static_cast<char>(edited[at] ^ 0x21);
      WriteHostFile(damaged, edited);
      ReaderResult result = ReaderResult::kPageError;
      std::unique_ptr<SevenZipDecoder> decoder = OpenArchive(damaged, &result);
      // The headers are untouched, so Open must still succeed; only the data is damaged.
      ASSERT_TRUE(decoder);
      RecordingSink sink;
      const ReaderResult extracted = decoder->Extract(&sink);
      if (c.crc_only) {
        EXPECT_EQ(ReaderResult::kCrcError, extracted);
      } else {
        // A damaged compressed byte may break the decoding itself (kOtherError) or only change the
        // output (kCrcError).
        EXPECT_TRUE(extracted == ReaderResult::kCrcError || extracted == ReaderResult::kOtherError)
            << static_cast<int>(extracted);
      }
      // The failure is the result of an entry the sink was told of.
      int failed = 0;
      // The returned failure must also be the result of at least one entry the sink saw end.
      for (const auto& [index, entry_result] : sink.results)
        failed += entry_result == extracted ? 1 : 0;
      EXPECT_GE(failed, 1);
    }
  }
}

TEST_F(SevenZipDecoderTest, DamagedHeadersDoNotOpen) {
  const fs::path damaged = Root() / "damaged.7z";
  for (const Layout& layout : {Layout{"store_solid", "-mx=0 -mhc=off"},
                               Layout{"bcj2_bench_packed_header", kBenchBcj2}}) {
    const std::string bytes = ReadHostFile(Archive(layout.name, layout.switches));
    const uint64_t header_at = test::EndHeaderOffset(bytes);
    // Checks that the end header fills the file to its last byte, so every cut below removes part
    // of it or all of it.
    ASSERT_EQ(bytes.size(), header_at + test::EndHeaderSize(bytes));
    // Cut short anywhere: the end header is gone or out of the file.
    for (const size_t size : {size_t{0}, size_t{20}, size_t{31}, size_t{32},
                              static_cast<size_t>(header_at), bytes.size() / 2, bytes.size() - 1}) {
      SCOPED_TRACE(testing::Message() << layout.name << " cut at " << size);
      WriteHostFile(damaged, bytes.substr(0, size));
      ReaderResult result = ReaderResult::kSuccess;
      EXPECT_FALSE(OpenArchive(damaged, &result));
      EXPECT_EQ(ReaderResult::kOtherError, result);
    }
    // A changed start header, or end header, with its CRC left alone.
    for (const size_t at : {size_t{13}, size_t{25}, static_cast<size_t>(header_at) + 1,
                            bytes.size() - 2}) {
      SCOPED_TRACE(testing::Message() << layout.name << " byte " << at << " changed");
      std::string edited = bytes;
      edited[at] = static_cast<char>(edited[at] ^ 0x40);
      WriteHostFile(damaged, edited);
      ReaderResult result = ReaderResult::kSuccess;
      EXPECT_FALSE(OpenArchive(damaged, &result));
      EXPECT_EQ(ReaderResult::kCrcError, result);
    }
  }
}

TEST_F(SevenZipDecoderTest, AnyEndHeaderByteChangedIsReadWithinBounds) {
  // With the CRCs made right again, whatever a changed byte says is read
  // without a crash or an overrun (the sanitizers watch), and what opens
  // extracts with matched calls.
  const std::string bytes = ReadHostFile(
      Archive("small_bcj2_bench", std::string(kBenchBcj2) + " -mhc=off", kSmallTree));
  const uint64_t header_at = test::EndHeaderOffset(bytes);
  const fs::path damaged = Root() / "damaged.7z";
  int opened = 0;
  // Every byte of the end header is changed in turn.
  for (uint64_t at = header_at; at < bytes.size(); ++at) {
    SCOPED_TRACE(testing::Message() << "byte " << at);
    std::string edited = bytes;
    edited[at] = static_cast<char>(edited[at] ^ 0x5A);
    // The CRCs are made right again, so the changed byte gets past the CRC check and reaches the
    // parser.
    test::RewriteHeaderCrcs(&edited);
    WriteHostFile(damaged, edited);
    ReaderResult result = ReaderResult::kPageError;
    std::unique_ptr<SevenZipDecoder> decoder = OpenArchive(damaged, &result);
    // Open must always set the result, whether it succeeds or fails.
    EXPECT_NE(ReaderResult::kPageError, result);
    if (!decoder)
      continue;
    ++opened;
    RecordingSink sink;
    // Any result is accepted here; only the pairing of Begin and End calls is checked.
    decoder->Extract(&sink);
    EXPECT_EQ(static_cast<size_t>(sink.begins), sink.results.size());
  }
  // Some bytes (a letter of a name, a time) change nothing structural.
  EXPECT_GT(opened, 0);
}

// An archive of `packed` followed by the end header `header` (hex).
std::string HandMadeArchive(const std::string& packed, std::string_view header_hex) {
  std::string header;
  // Reads two hex digits at a time and skips spaces; a trailing single digit is ignored.
  for (size_t i = 0; i + 1 < header_hex.size();) {
    if (header_hex[i] == ' ') {
      ++i;
      continue;
    }
    header.push_back(static_cast<char>(std::stoi(std::string(header_hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  // The signature and version bytes; the rest of the 32-byte start header stays zero until the
  // lengths and CRCs are written.
  std::string bytes = {'7', 'z', '\xBC', '\xAF', '\x27', '\x1C', 0, 4};
  bytes.resize(32, '\0');
  for (int i = 0; i < 8; ++i) {
    // Little-endian 64-bit fields: at 12 the end header's offset past the start header, which is
    // the packed length since the header follows it directly, and at 20 the header length.
    // Example: "hello" puts 5 at byte 12 and zeros at 13 to 19.
    bytes[12 + i] = static_cast<char>(static_cast<uint64_t>(packed.size()) >> (8 * i));
    bytes[20 + i] = static_cast<char>(static_cast<uint64_t>(header.size()) >> (8 * i));
  }
  bytes += packed + header;
  // The start header's CRCs are computed last, over the final bytes.
  test::RewriteHeaderCrcs(&bytes);
  return bytes;
}

TEST_F(SevenZipDecoderTest, AbsurdCountsAndSizesAreRefused) {
  struct Case {
    const char* name;
    const char* header;
    ReaderResult open;
    ReaderResult extract;  // When it opens.
  };
  // Marks cases that must not open, so the extract value is never used for them.
  constexpr ReaderResult kNotOpened = ReaderResult::kPageError;
  // Headers over the 5 packed bytes "hello": one packed stream of 5 bytes,
  // one folder, one file named "a" (11 05 00 61 00 00 00).
  const Case kCases[] = {
      {"well formed store", "01 04 06 00 01 09 05 00 07 0B 01 00 01 01 00 0C 05 00 00 "
                            "05 01 11 05 00 61 00 00 00 00 00",
       ReaderResult::kSuccess, ReaderResult::kSuccess},
      {"2^64-1 packed streams", "01 04 06 00 FF FF FF FF FF FF FF FF FF 09 05 00 00 00",
       ReaderResult::kOtherError, kNotOpened},
      {"packed stream beyond the file", "01 04 06 00 01 09 85 00 00 00 00",
       ReaderResult::kOtherError, kNotOpened},
      {"packed position beyond the file", "01 04 06 FE FF FF FF FF FF FF 00 01 09 05 00 00 00",
       ReaderResult::kOtherError, kNotOpened},
      {"2^56 folders", "01 04 07 0B FE FF FF FF FF FF FF FF 00 00 00", ReaderResult::kOtherError, kNotOpened},
      {"2^32 coders", "01 04 06 00 01 09 05 00 07 0B 01 00 F0 FF FF FF FF 00 00",
       ReaderResult::kOtherError, kNotOpened},
      {"2^56 files", "01 05 FE FF FF FF FF FF FF FF 00 00", ReaderResult::kOtherError, kNotOpened},
      {"2^56 streams in a folder", "01 04 06 00 01 09 05 00 07 0B 01 00 01 01 00 0C 05 00 "
                                   "08 0D FE FF FF FF FF FF FF FF 00 00 00",
       ReaderResult::kOtherError, kNotOpened},
      {"more files with data than streams", "01 04 06 00 01 09 05 00 07 0B 01 00 01 01 00 0C 05 "
                                            "00 00 05 02 11 09 00 61 00 00 00 62 00 00 00 00 00",
       ReaderResult::kOtherError, kNotOpened},
      {"name runs past its property", "01 04 06 00 01 09 05 00 07 0B 01 00 01 01 00 0C 05 00 00 "
                                      "05 01 11 03 00 61 00 00 00 00 00",
       ReaderResult::kOtherError, kNotOpened},
      // LZMA claiming a 1.5 GiB dictionary for 2^64-1 bytes: refused, not
      // allocated.
      {"huge dictionary", "01 04 06 00 01 09 05 00 07 0B 01 00 01 23 03 01 01 05 5D 00 00 00 60 "
                          "0C FF FF FF FF FF FF FF FF FF 00 00 05 01 11 05 00 61 00 00 00 00 00",
       ReaderResult::kUnsupported, kNotOpened},
      // The same for 5 bytes needs a small one; "hello" is no LZMA data.
      {"huge dictionary for 5 bytes", "01 04 06 00 01 09 05 00 07 0B 01 00 01 23 03 01 01 05 5D 00 "
                                      "00 00 60 0C 05 00 00 05 01 11 05 00 61 00 00 00 00 00",
       ReaderResult::kSuccess, ReaderResult::kOtherError},
      // A folder that unpacks to more than its stream holds.
      {"store folder longer than its data", "01 04 06 00 01 09 05 00 07 0B 01 00 01 01 00 0C 06 00 "
                                            "00 05 01 11 05 00 61 00 00 00 00 00",
       ReaderResult::kSuccess, ReaderResult::kOtherError},
      {"unknown method", "01 04 06 00 01 09 05 00 07 0B 01 00 01 03 04 01 08 0C 05 00 00 "
                         "05 01 11 05 00 61 00 00 00 00 00",
       ReaderResult::kUnsupported, kNotOpened},
  };
  const fs::path path = Root() / "hand_made.7z";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteHostFile(path, HandMadeArchive("hello", c.header));
    ReaderResult result = ReaderResult::kPageError;
    std::unique_ptr<SevenZipDecoder> decoder = OpenArchive(path, &result);
    EXPECT_EQ(c.open, result);
    // A decoder is returned exactly when the result is kSuccess.
    EXPECT_EQ(c.open == ReaderResult::kSuccess, decoder != nullptr);
    if (!decoder)
      continue;
    RecordingSink sink;
    EXPECT_EQ(c.extract, decoder->Extract(&sink));
    // Every case that opens has exactly one entry, named "a".
    ASSERT_EQ(1u, decoder->entries().size());
    EXPECT_EQ(u"a", decoder->entries()[0].file_path.value());
    if (c.extract == ReaderResult::kSuccess) {
      EXPECT_EQ("hello", sink.data[0]);
    } else {
      // A failed entry must end with the same result that Extract returns.
      EXPECT_EQ(c.extract, sink.results[0]);
    }
  }
}

TEST_F(SevenZipDecoderTest, FolderEntryWithDataGetsNoCalls) {
  // A file with the 5 bytes "hello" whose attributes (0x10) say folder, and
  // a file after it in the same folder with "world".
  const fs::path path = Root() / "hand_made.7z";
  WriteHostFile(path, HandMadeArchive("helloworld",
                                      "01 04 06 00 01 09 0A 00 07 0B 01 00 01 01 00 0C 0A 00 "
                                      "08 0D 02 09 05 00 00 "
                                      "05 02 11 09 00 61 00 00 00 62 00 00 00 "
                                      "15 0A 01 00 10 00 00 00 20 00 00 00 00 00"));
  ReaderResult result = ReaderResult::kPageError;
  std::unique_ptr<SevenZipDecoder> decoder = OpenArchive(path, &result);
  ASSERT_EQ(ReaderResult::kSuccess, result);
  ASSERT_EQ(2u, decoder->entries().size());
  EXPECT_TRUE(decoder->entries()[0].is_directory);
  // The folder attribute wins over the 5 stored bytes: the size reads as 0.
  EXPECT_EQ(0u, decoder->entries()[0].file_size);
  EXPECT_EQ(5u, decoder->entries()[1].file_size);
  RecordingSink sink;
  EXPECT_EQ(ReaderResult::kSuccess, decoder->Extract(&sink));
  // The folder entry's 5 bytes are skipped, and only "world" reaches the sink.
  EXPECT_EQ(1, sink.begins);
  EXPECT_EQ("world", sink.data[1]);
  EXPECT_EQ(ReaderResult::kSuccess, sink.results[1]);
  EXPECT_FALSE(sink.data.contains(0));
}

TEST_F(SevenZipDecoderTest, SinkStopsTheExtractionAndItsThreads) {
  // Stopping inside the data of a BCJ2 folder, or at the start of the third
  // entry: no call follows, and the decoding threads end (the sanitizers
  // would see one left behind).
  const fs::path archive = Archive("bcj2_bench", std::string(kBenchBcj2) + " -mhc=off");
  for (const bool output_thread : {false, true}) {
    for (const bool at_data : {true, false}) {
      SCOPED_TRACE(testing::Message() << (at_data ? "at data" : "at begin")
                                      << (output_thread ? ", output thread" : ""));
      ReaderResult result;
      std::unique_ptr<SevenZipDecoder> decoder = OpenArchive(archive, &result);
      ASSERT_TRUE(decoder);
      decoder->set_output_thread(output_thread);
      RecordingSink sink;
      // The third data call returns false, which lands inside the BCJ2 folder's first large
      // program.
      if (at_data)
        sink.stop_at_data = 3;
      else
        sink.stop_at_begin = 3;
      // A stop by the sink still counts as success.
      EXPECT_EQ(ReaderResult::kSuccess, decoder->Extract(&sink));
      if (at_data) {
        EXPECT_EQ(3, sink.data_calls);
      } else {
        EXPECT_EQ(3, sink.begins);
      }
      // Every entry but the one stopped in ended.
      EXPECT_EQ(static_cast<size_t>(sink.begins - 1), sink.results.size());
    }
  }
}

}  // namespace
}  // namespace installer
