// UnpackArchive: extracts every entry of a 7z archive into a folder, writing
// each file as it is decoded, and reports the outcome as an UnpackStatus.
// Every file is on storage (flushed) before success is reported; a file
// whose flush fails is deleted and fails the unpack.
//
// Unsafe archives are refused before anything is written: an entry whose
// name climbs out of the folder (".." component), names an absolute or
// drive-relative place, or is a link. A file that fails half-way (CRC error,
// bad data, full disk) is deleted; files finished before it stay.

#ifndef INSTALLER_UTIL_UNPACK_ARCHIVE_H_
#define INSTALLER_UTIL_UNPACK_ARCHIVE_H_

#include <cstdint>

#include "base/files/file_path.h"

namespace installer {

// The result of UnpackArchive; 0 is success. Values 5, 8, 9, 10 and 12 are
// never produced.
enum UnpackStatus : int32_t {
  UNPACK_NO_ERROR = 0,
  UNPACK_ARCHIVE_NOT_FOUND = 1,
  UNPACK_ARCHIVE_CANNOT_OPEN = 2,
  // Not a 7z archive: header error, header CRC error, unsupported method.
  UNPACK_SZAREX_OPEN_ERROR = 3,
  // An entry failed: bad data, CRC mismatch, unsupported method.
  UNPACK_EXTRACT_ERROR = 4,
  UNPACK_NO_FILENAME_ERROR = 6,
  // An output folder or file cannot be created, or an entry is unsafe.
  UNPACK_CREATE_FILE_ERROR = 7,
  UNPACK_ALLOCATE_ERROR = 11,
  UNPACK_DISK_FULL = 13,
  UNPACK_IO_DEVICE_ERROR = 14,
};

// Extracts `archive` into `output_dir` (which need not exist). When
// `output_file` is given it receives the full path of each file as it is
// written, so after success it names the last one.
UnpackStatus UnpackArchive(const base::FilePath& archive,
                           const base::FilePath& output_dir,
                           base::FilePath* output_file);

}  // namespace installer

#endif  // INSTALLER_UTIL_UNPACK_ARCHIVE_H_
