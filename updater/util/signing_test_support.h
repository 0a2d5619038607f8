// Test support for tests that need real signed files: runs the signing tools
// (openssl, x86_64-w64-mingw32-gcc, wixl, osslsigncode; scripts/install-deps
// installs them, testing/run_command.h runs them) to make a signing key, a
// tiny Windows program and a small installer package, to sign them and to
// verify their signatures. Test-only: the results are gtest assertions that
// carry the tool's output when it fails.

#ifndef UPDATER_UTIL_SIGNING_TEST_SUPPORT_H_
#define UPDATER_UTIL_SIGNING_TEST_SUPPORT_H_

#include <string>

#include "gtest/gtest.h"

namespace updater::test {

// Writes `key` (an unencrypted RSA key) and `certificate` (self-signed, with
// subject common name `common_name`, valid for 30 days), both PEM.
testing::AssertionResult MakeSigningKey(const std::string& key,
                                        const std::string& certificate,
                                        const std::string& common_name);

// Builds `exe`, a stripped 64-bit Windows console program that returns 7; its
// C source is written beside it as `exe` + ".c".
testing::AssertionResult MakeWindowsProgram(const std::string& exe);

// Builds `directory`/`name`, a small installer package of one file
// (payload.txt, written into `directory` with the package's .wxs source).
testing::AssertionResult MakeInstallerPackage(const std::string& directory,
                                              const std::string& name);

// Signs `in` into `out` with `key` and the PEM `certificates` (the signer's
// first, then its chain).
testing::AssertionResult SignFile(const std::string& certificates,
                                  const std::string& key,
                                  const std::string& in,
                                  const std::string& out);

// Success when osslsigncode accepts the signature of `file` as chained to the
// PEM certificates of `ca_file`.
testing::AssertionResult VerifySignature(const std::string& ca_file, const std::string& file);

}  // namespace updater::test

#endif  // UPDATER_UTIL_SIGNING_TEST_SUPPORT_H_
