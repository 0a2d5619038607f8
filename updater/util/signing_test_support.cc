#include "updater/util/signing_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace updater::test {
namespace {

// Reads all of `fd` until its writer closes it.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

std::string Describe(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv) {
    text += (text.empty() ? "" : " ") + arg;
  }
  return text;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& directory) {
  CommandResult result;
  if (argv.empty()) {
    result.err = "no command";
    return result;
  }
  // Standard error goes to a file so that neither pipe can fill while the
  // other is read.
  std::string err_path =
      (std::filesystem::temp_directory_path() / "kv_command_err_XXXXXX").string();
  const int err_fd = mkostemp(err_path.data(), O_CLOEXEC);
  int out_pipe[2];
  if (err_fd < 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.err = std::string("cannot set up ") + argv[0] + ": " + strerror(errno);
    if (err_fd >= 0) {
      close(err_fd);
      unlink(err_path.c_str());
    }
    return result;
  }
  unlink(err_path.c_str());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  if (!directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawn = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  if (spawn != 0) {
    close(out_pipe[0]);
    close(err_fd);
    result.err = "cannot start " + argv[0] + ": " + strerror(spawn) +
                 " (is it installed? scripts/install-deps)";
    return result;
  }
  result.out = ReadAll(out_pipe[0]);
  close(out_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  lseek(err_fd, 0, SEEK_SET);
  result.err = ReadAll(err_fd);
  close(err_fd);
  return result;
}

testing::AssertionResult RunsCleanly(const std::vector<std::string>& argv,
                                     const std::string& directory) {
  const CommandResult result = RunCommand(argv, directory);
  if (result.exit_code == 0) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << Describe(argv) << "\nexit code " << result.exit_code << "\n"
                                     << result.out << result.err;
}

testing::AssertionResult MakeSigningKey(const std::string& key,
                                        const std::string& certificate,
                                        const std::string& common_name) {
  return RunsCleanly({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                      "-out", certificate, "-subj", "/CN=" + common_name, "-days", "30"});
}

testing::AssertionResult MakeWindowsProgram(const std::string& exe) {
  const std::string source = exe + ".c";
  std::ofstream(source) << "int main(void) { return 7; }\n";
  return RunsCleanly({"x86_64-w64-mingw32-gcc", "-s", "-o", exe, source});
}

testing::AssertionResult MakeInstallerPackage(const std::string& directory,
                                              const std::string& name) {
  const std::filesystem::path dir(directory);
  std::ofstream(dir / "payload.txt") << "payload\n";
  std::ofstream(dir / "package.wxs") << R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Kavenset Test" Language="1033" Version="1.0.0.0"
           Manufacturer="Kavenset" UpgradeCode="6B1E3C0A-9E55-4C55-8F57-2D2B2B8C7A10">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="data.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Kavenset">
          <Component Id="Payload" Guid="6B1E3C0A-9E55-4C55-8F57-2D2B2B8C7A11">
            <File Id="payload" Source="payload.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Payload"/></Feature>
  </Product>
</Wix>
)";
  // wixl finds payload.txt relative to the folder it runs in.
  return RunsCleanly({"wixl", "-o", name, "package.wxs"}, directory);
}

testing::AssertionResult SignFile(const std::string& certificates,
                                  const std::string& key,
                                  const std::string& in,
                                  const std::string& out) {
  return RunsCleanly(
      {"osslsigncode", "sign", "-certs", certificates, "-key", key, "-in", in, "-out", out});
}

testing::AssertionResult VerifySignature(const std::string& ca_file, const std::string& file) {
  return RunsCleanly({"osslsigncode", "verify", "-CAfile", ca_file, "-in", file});
}

}  // namespace updater::test
