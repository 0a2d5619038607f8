// Helpers for tests of 7z archives made by the tool (7zz): making one, and
// editing its headers.

#ifndef INSTALLER_UTIL_SEVEN_ZIP_TEST_SUPPORT_H_
#define INSTALLER_UTIL_SEVEN_ZIP_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "testing/run_command.h"

namespace installer::test {

// A whole file of the host, as bytes.
inline std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` as the file `path`, making its folders.
inline void WriteHostFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Makes `archive` with 7zz from `inputs` (paths relative to the folder `from`)
// and `switches`, both lists separated by spaces; a failure shows what the
// tool printed.
inline testing::AssertionResult MakeSevenZipArchive(const std::string& archive,
                                                    const std::string& switches,
                                                    const std::string& from,
                                                    const std::string& inputs) {
  std::vector<std::string> argv = {"7zz", "a", "-bd"};
  std::istringstream words(switches);
  for (std::string word; words >> word;)
    argv.push_back(word);
  argv.push_back(archive);
  std::istringstream paths(inputs);
  for (std::string path; paths >> path;)
    argv.push_back(path);
  return winsys::test::RunsCleanly(argv, {.directory = from});
}

inline uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline uint64_t ReadLittleEndian(const std::string& bytes, size_t at, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Where the end header of the archive `bytes` starts, and its size.
inline uint64_t EndHeaderOffset(const std::string& bytes) {
  return 32 + ReadLittleEndian(bytes, 12, 8);
}
inline uint64_t EndHeaderSize(const std::string& bytes) {
  return ReadLittleEndian(bytes, 20, 8);
}

// Makes the CRCs of an archive whose end header was edited right again: the
// end header's, kept in the start header, and the start header's own.
inline void RewriteHeaderCrcs(std::string* bytes) {
  const auto write32 = [bytes](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
  };
  const uint64_t offset = EndHeaderOffset(*bytes);
  const uint64_t size = EndHeaderSize(*bytes);
  ASSERT_LE(offset + size, bytes->size());
  write32(28, Crc32(std::string_view(*bytes).substr(offset, size)));
  write32(8, Crc32(std::string_view(*bytes).substr(12, 20)));
}

}  // namespace installer::test

#endif  // INSTALLER_UTIL_SEVEN_ZIP_TEST_SUPPORT_H_
