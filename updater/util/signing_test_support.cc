/*
 * Wraps command-line tools in gtest assertions so tests can build real signed files: a self-signed
 * key and certificate, a tiny Windows program and a small installer package. Each helper runs one
 * command through RunsCleanly and returns its result. The key and certificate from MakeSigningKey
 * are what SignFile takes, and for a self-signed signer the same certificate can serve as
 * VerifySignature's CA file. Inputs must exist before the signing and verifying calls, so tests
 * call the builders first.
 */
#include "updater/util/signing_test_support.h"

#include <filesystem>
#include <fstream>

#include "testing/run_command.h"

namespace updater::test {

using winsys::test::RunsCleanly;

testing::AssertionResult MakeSigningKey(const std::string& key,
                                        const std::string& certificate,
                                        const std::string& common_name) {
  // -nodes leaves the private key unencrypted, so osslsigncode can read it later without a
  // passphrase.
  return RunsCleanly({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                      "-out", certificate, "-subj", "/CN=" + common_name, "-days", "30"});
}

testing::AssertionResult MakeWindowsProgram(const std::string& exe) {
  const std::string source = exe + ".c";
  // The std::ofstream temporary is destroyed at the end of this statement, which closes and
  // flushes the source before the compiler reads it.
  std::ofstream(source) << "int main(void) { return 7; }\n";
  return RunsCleanly({"x86_64-w64-mingw32-gcc", "-s", "-o", exe, source});
}

testing::AssertionResult MakeInstallerPackage(const std::string& directory,
                                              const std::string& name) {
  const std::filesystem::path dir(directory);
  // Both payload.txt and package.wxs are written into `directory`, where wixl then runs; the .wxs
  // names payload.txt as its only file.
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
  return RunsCleanly({"wixl", "-o", name, "package.wxs"}, {.directory = directory});
}

testing::AssertionResult SignFile(const std::string& certificates,
                                  const std::string& key,
                                  const std::string& in,
                                  const std::string& out) {
  // `certificates` may hold a chain; osslsigncode embeds it in the signature of `out`, and `in` is
  // left as it was.
  return RunsCleanly(
      {"osslsigncode", "sign", "-certs", certificates, "-key", key, "-in", in, "-out", out});
}

testing::AssertionResult VerifySignature(const std::string& ca_file, const std::string& file) {
  return RunsCleanly({"osslsigncode", "verify", "-CAfile", ca_file, "-in", file});
}

}  // namespace updater::test
