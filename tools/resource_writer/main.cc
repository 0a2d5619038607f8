// resource_writer: builds a module's resource blob from a manifest (see
// resource_manifest.h) and the source file that links it into the module.
//
//   resource_writer <manifest> <blob out> <source out> [<depfile out>]
//
// Exits 0 on success; otherwise prints the fault and exits 1. Nothing is
// written when the manifest or a file it names is at fault.

#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tools/resource_writer/resource_manifest.h"
#include "winsys/resources/resource_format.h"

namespace {

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  file.close();
  return static_cast<bool>(file);
}

int Fail(const std::string& what) {
  fprintf(stderr, "resource_writer: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5)
    return Fail("usage: resource_writer <manifest> <blob out> <source out> [<depfile out>]");
  std::error_code ec;
  const std::string manifest = std::filesystem::absolute(argv[1], ec).string();
  const std::string blob_path = std::filesystem::absolute(argv[2], ec).string();
  if (ec || blob_path.find('\n') != std::string::npos)
    return Fail("bad output path");

  std::vector<resource_writer::ResourceItem> items;
  std::vector<std::string> inputs;
  std::string error;
  if (!resource_writer::ReadManifest(manifest, &items, &inputs, &error))
    return Fail(error);
  std::optional<std::vector<uint8_t>> blob =
      winsys::resource_format::SerializeResources(std::move(items), &error);
  if (!blob)
    return Fail(manifest + ": " + error);

  const std::string source = resource_writer::ResourceNoteSource(blob_path, blob->size());
  if (!WriteFile(blob_path, blob->data(), blob->size()))
    return Fail("cannot write " + blob_path);
  if (!WriteFile(argv[3], source.data(), source.size()))
    return Fail(std::string("cannot write ") + argv[3]);
  if (argc == 5) {
    const std::string depfile = resource_writer::DependencyFile(blob_path, inputs);
    if (!WriteFile(argv[4], depfile.data(), depfile.size()))
      return Fail(std::string("cannot write ") + argv[4]);
  }
  return 0;
}
