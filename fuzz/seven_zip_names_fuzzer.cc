// Reads the entry names of arbitrary bytes as a 7z archive with
// ReadSevenZipNames, the hand-written reader of 7z headers. Checks that it
// reads only inside what it allocates (ASan), leaves the file position
// alone, gives the same answer twice, and agrees with libarchive: when
// libarchive lists the whole archive as well, there are as many names, and
// each is canonically equivalent to libarchive's name (but for the "/"
// libarchive puts after a folder's). libarchive composes names its own way,
// leaving singletons such as U+2126 as they are: both sides are composed
// (NFC) before they are compared.
//
// The header CRCs of each input are made right first (see
// WithSevenZipHeaderCrcs). Seeds: small archives made by 7zz, which
// scripts/check-bench-and-fuzz makes.

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "fuzz/seven_zip_fuzz_support.h"
#include "installer/util/seven_zip_names.h"
#include "testing/private_folder.h"
#include "winsys/paths/paths.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "%s: %s\n", what, detail.c_str());
  __builtin_trap();
}

struct Listed {
  std::string name;  // UTF-8, composed.
  bool is_directory = false;
};

// libarchive's list of the archive, or nullopt when it fails anywhere.
std::optional<std::vector<Listed>> ListWithLibarchive(const uint8_t* data, size_t size) {
  // libarchive hands names out through the thread's charset.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!utf8)
    Fail("no UTF-8 locale", "C.UTF-8");
  const locale_t previous = uselocale(utf8);
  std::optional<std::vector<Listed>> listed;
  struct archive* archive = archive_read_new();
  archive_read_support_format_7zip(archive);
  if (archive_read_open_memory(archive, data, size) == ARCHIVE_OK) {
    listed.emplace();
    for (;;) {
      struct archive_entry* entry = nullptr;
      const int code = archive_read_next_header(archive, &entry);
      if (code == ARCHIVE_EOF)
        break;
      const char* name = code == ARCHIVE_OK ? archive_entry_pathname_utf8(entry) : nullptr;
      if (!name) {
        listed.reset();
        break;
      }
      listed->push_back({name, archive_entry_filetype(entry) == AE_IFDIR});
    }
  }
  archive_read_free(archive);
  uselocale(previous);
  return listed;
}

// `name` composed (NFC), as UTF-8.
std::optional<std::string> Composed(const icu::UnicodeString& name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status))
    Fail("no NFC normalizer", u_errorName(status));
  const icu::UnicodeString composed = nfc->normalize(name, status);
  if (U_FAILURE(status))
    return std::nullopt;
  std::string utf8;
  composed.toUTF8String(utf8);
  return utf8;
}

struct Place {
  fs::path root;
  fs::path archive;
  base::FilePath windows_archive;
};

const Place& GetPlace() {
  static const Place* const place = [] {
    auto* made = new Place;
    made->root = winsys::test::PrivateSystemRoot("kv-7z-names-fuzz");
    made->archive = made->root / "archive.7z";
    made->windows_archive = base::FilePath(winsys::FromLinuxPath(made->archive.string()));
    return made;
  }();
  return *place;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Headers of a few entries exercise every path; large inputs only slow the
  // search.
  if (size > 64 * 1024)
    return 0;
  const Place& place = GetPlace();
  const std::vector<uint8_t> bytes = fuzz::WithSevenZipHeaderCrcs(data, size);
  if (!fuzz::WriteArchive(bytes, place.archive))
    Fail("cannot write", place.archive.string());
  base::File file(place.windows_archive, base::File::OPEN_IF_EXISTS | base::File::OPEN_READ);
  if (!file.IsValid())
    Fail("cannot open", place.archive.string());

  const int64_t position = static_cast<int64_t>(size / 2);
  if (file.Seek(base::File::FROM_BEGIN, position) != position)
    Fail("cannot seek", std::to_string(position));
  const std::optional<std::vector<std::u16string>> names = installer::ReadSevenZipNames(file);
  if (file.Seek(base::File::FROM_CURRENT, 0) != position)
    Fail("the file position moved", std::to_string(position));
  if (installer::ReadSevenZipNames(file) != names)
    Fail("a second reading differs", "");
  if (!names)
    return 0;

  const std::optional<std::vector<Listed>> listed = ListWithLibarchive(bytes.data(), bytes.size());
  if (!listed)
    return 0;
  if (listed->size() != names->size()) {
    Fail("libarchive lists another number of entries",
         std::to_string(listed->size()) + " against " + std::to_string(names->size()));
  }
  for (size_t i = 0; i < names->size(); ++i) {
    const std::u16string& name = (*names)[i];
    const Listed& entry = (*listed)[i];
    const std::optional<std::string> stored =
        Composed(icu::UnicodeString(name.data(), static_cast<int32_t>(name.size())));
    const std::optional<std::string> listed_name =
        Composed(icu::UnicodeString::fromUTF8(entry.name));
    // libarchive ends a folder's name with "/" (but leaves an empty one
    // empty).
    if (!stored || (stored != listed_name &&
                    !(entry.is_directory && listed_name && *stored + "/" == *listed_name))) {
      Fail("libarchive lists another name",
           std::to_string(i) + ": " + stored.value_or("(not composed)") + " against " + entry.name);
    }
  }
  return 0;
}
