// Whole files as bytes, for tests, tools' tests and benchmarks that compare
// files byte for byte. Plain Linux paths; no stand-in involved.

#ifndef TESTING_FILE_BYTES_H_
#define TESTING_FILE_BYTES_H_

#include <stdint.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace winsys::test {

// The bytes of the file at `path`; empty when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file at `path` with `bytes`; false when it cannot be written.
inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace winsys::test

#endif  // TESTING_FILE_BYTES_H_
