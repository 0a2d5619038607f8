// Executables for tests, built at test time from the C sources in
// components/gorlami/testdata/ with clang and lld (Debian packages clang,
// lld), each in two versions: as the source is, and with one function
// changed and code moved (the source's CHANGED or MOVED_CODE switch). Each is
// built once per process into a private folder that goes when the test
// process ends. The including target defines KV_SOURCE_DIR, the checkout's
// root. For tests only.

#ifndef COMPONENTS_GORLAMI_EXECUTABLE_FIXTURES_FOR_TESTING_H_
#define COMPONENTS_GORLAMI_EXECUTABLE_FIXTURES_FOR_TESTING_H_

#include <map>
#include <string>
#include <vector>

#include "components/gorlami/image_utils.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"
#include "testing/temp_folder.h"

#ifndef KV_SOURCE_DIR
#error "executable_fixtures_for_testing.h needs KV_SOURCE_DIR"
#endif

namespace gorlami::test {

// A Windows program or DLL from testdata/pe/.
struct PeFixture {
  const char* name;
  const char* source;
  bool x64;
  bool dll;
};

inline constexpr PeFixture kPeFixtures[] = {
    {"app-x86", "pe_app.c", false, false},
    {"app-x64", "pe_app.c", true, false},
    {"lib-x86", "pe_lib.c", false, true},
    {"lib-x64", "pe_lib.c", true, true},
};

// The folder the fixtures are built into, made on first use.
inline const winsys::test::TempFolder& FixtureFolder() {
  static winsys::test::TempFolder* folder =
      new winsys::test::TempFolder(winsys::test::TestRootOrTemporaryDirectory());
  return *folder;
}

// Builds the fixture (once per process); its path. A failed build records a
// test failure and leaves no file at the path.
inline const std::string& PeFixturePath(const PeFixture& fixture, bool changed) {
  static std::map<std::string, std::string>* paths = new std::map<std::string, std::string>();
  const std::string name =
      std::string(fixture.name) + (changed ? "-changed" : "") + (fixture.dll ? ".dll" : ".exe");
  auto it = paths->find(name);
  if (it != paths->end())
    return it->second;
  const std::string path = FixtureFolder().File(name);
  std::vector<std::string> argv = {
      "clang",
      fixture.x64 ? "--target=x86_64-pc-windows-msvc" : "--target=i686-pc-windows-msvc",
      "-O2",
      "-nostdlib",
      "-fuse-ld=lld",
      "-Wl,/dynamicbase",
      "-o",
      path,
      std::string(KV_SOURCE_DIR) + "/components/gorlami/testdata/pe/" + fixture.source,
  };
  if (fixture.dll) {
    argv.insert(argv.end(), {"-Wl,/dll", "-Wl,/noentry"});
  } else {
    argv.insert(argv.end(), {"-Wl,/entry:Start", "-Wl,/subsystem:console"});
  }
  // x64 switch tables sit inside .text, where the instruction listing would
  // read them as code.
  if (fixture.x64)
    argv.push_back("-fno-jump-tables");
  if (changed)
    argv.push_back("-DCHANGED");
  const winsys::test::CommandResult built = winsys::test::RunCommand(argv);
  EXPECT_EQ(0, built.exit_code) << "clang and lld (Debian packages clang, lld) are needed: "
                                << built.err;
  return paths->emplace(name, path).first->second;
}

// A shared object from testdata/elf/branches.c for one instruction set.
struct ElfFixture {
  const char* name;
  const char* target;
  const char* instruction_set;  // extra clang flag, or ""
  ExecutableType type;
  bool is_64;
  bool is_arm;
};

inline constexpr ElfFixture kElfFixtures[] = {
    {"x86", "i686-linux-gnu", "", ExecutableType::kElfX86, false, false},
    {"x64", "x86_64-linux-gnu", "", ExecutableType::kElfX64, true, false},
    {"arm", "armv7a-linux-gnueabihf", "-marm", ExecutableType::kElfArm32, false, true},
    {"thumb", "armv7a-linux-gnueabihf", "-mthumb", ExecutableType::kElfArm32, false, true},
    {"aarch64", "aarch64-linux-gnu", "", ExecutableType::kElfArm64, true, true},
};

// Builds the fixture (once per process), as it is or with MOVED_CODE (one
// function changed, one added before the others); its path. A failed build
// records a test failure and leaves no file at the path.
inline const std::string& ElfFixturePath(const ElfFixture& fixture, bool moved) {
  static std::map<std::string, std::string>* paths = new std::map<std::string, std::string>();
  const std::string name = std::string(fixture.name) + (moved ? "-moved" : "") + ".so";
  auto it = paths->find(name);
  if (it != paths->end())
    return it->second;
  const std::string path = FixtureFolder().File(name);
  std::vector<std::string> argv = {
      "clang", std::string("--target=") + fixture.target, "-O2", "-fPIC", "-fvisibility=hidden",
      "-shared", "-nostdlib", "-fuse-ld=lld",
      // RELA entries carry the address in the addend; this puts it into the
      // patched word too.
      "-Wl,--apply-dynamic-relocs", "-o", path,
      std::string(KV_SOURCE_DIR) + "/components/gorlami/testdata/elf/branches.c"};
  if (*fixture.instruction_set)
    argv.push_back(fixture.instruction_set);
  if (moved)
    argv.push_back("-DMOVED_CODE");
  const winsys::test::CommandResult built = winsys::test::RunCommand(argv);
  EXPECT_EQ(0, built.exit_code) << "clang and lld (Debian packages clang, lld) are needed: "
                                << built.err;
  return paths->emplace(name, path).first->second;
}

}  // namespace gorlami::test

#endif  // COMPONENTS_GORLAMI_EXECUTABLE_FIXTURES_FOR_TESTING_H_
