#include "components/gorlami/arm_utils.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/logging/test_log_capture.h"
#include "gtest/gtest.h"
#include "testing/run_command.h"

namespace gorlami {
namespace {

// One branch instruction: its assembler text, the bytes the assembler makes
// of it, and what the codec must read from them.
struct BranchCase {
  const char* triple;  // llvm-mc's target
  const char* text;
  std::vector<uint8_t> bytes;
  uint8_t form;  // ArmBranchForm, or A64BranchForm for aarch64
  int32_t disp;
  ArmMode mode;
};

const BranchCase kBranchCases[] = {
    // ARM B, BL, BLX with the extremes of their ranges.
    {"armv7a", "b #-8", {0xfe, 0xff, 0xff, 0xea}, kArm24, -8, kArmModeArm},
    {"armv7a", "bl #4096", {0x00, 0x04, 0x00, 0xeb}, kArm24, 4096, kArmModeArm},
    {"armv7a", "bne #-33554432", {0x00, 0x00, 0x80, 0x1a}, kArm24, -0x2000000, kArmModeArm},
    {"armv7a", "b #33554428", {0xff, 0xff, 0x7f, 0xea}, kArm24, 0x1FFFFFC, kArmModeArm},
    {"armv7a", "beq #0", {0x00, 0x00, 0x00, 0x0a}, kArm24, 0, kArmModeArm},
    {"armv7a", "bl #-33554432", {0x00, 0x00, 0x80, 0xeb}, kArm24, -0x2000000, kArmModeArm},
    {"armv7a", "blx #258", {0x40, 0x00, 0x00, 0xfb}, kArm24, 258, kArmModeThumb},
    {"armv7a", "blx #0", {0x00, 0x00, 0x00, 0xfa}, kArm24, 0, kArmModeThumb},
    {"armv7a", "blx #-33554432", {0x00, 0x00, 0x80, 0xfa}, kArm24, -0x2000000, kArmModeThumb},
    {"armv7a", "blx #33554430", {0xff, 0xff, 0x7f, 0xfb}, kArm24, 0x1FFFFFE, kArmModeThumb},
    // THUMB 16-bit B with and without condition.
    {"thumbv7a", "beq #-256", {0x80, 0xd0}, kThumb8, -256, kArmModeThumb},
    {"thumbv7a", "bne #254", {0x7f, 0xd1}, kThumb8, 254, kArmModeThumb},
    {"thumbv7a", "bgt #0", {0x00, 0xdc}, kThumb8, 0, kArmModeThumb},
    {"thumbv7a", "b #2046", {0xff, 0xe3}, kThumb11, 2046, kArmModeThumb},
    {"thumbv7a", "b #-2048", {0x00, 0xe4}, kThumb11, -2048, kArmModeThumb},
    {"thumbv7a", "b #0", {0x00, 0xe0}, kThumb11, 0, kArmModeThumb},
    // THUMB2 32-bit B with condition.
    {"thumbv7a", "beq.w #-1048576", {0x00, 0xf4, 0x00, 0x80}, kThumb20, -0x100000, kArmModeThumb},
    {"thumbv7a", "bne.w #1048574", {0x7f, 0xf0, 0xff, 0xaf}, kThumb20, 0xFFFFE, kArmModeThumb},
    {"thumbv7a", "blt.w #4660", {0xc1, 0xf2, 0x1a, 0x81}, kThumb20, 4660, kArmModeThumb},
    // THUMB2 32-bit B, BL and BLX.
    {"thumbv7a", "bl #16777214", {0xff, 0xf3, 0xff, 0xd7}, kThumb24, 0xFFFFFE, kArmModeThumb},
    {"thumbv7a", "bl #-4", {0xff, 0xf7, 0xfe, 0xff}, kThumb24, -4, kArmModeThumb},
    {"thumbv7a", "b.w #4660", {0x01, 0xf0, 0x1a, 0xb9}, kThumb24, 4660, kArmModeThumb},
    {"thumbv7a", "b.w #-16777216", {0x00, 0xf4, 0x00, 0x90}, kThumb24, -0x1000000, kArmModeThumb},
    {"thumbv7a", "blx #-16777216", {0x00, 0xf4, 0x00, 0xc0}, kThumb24, -0x1000000, kArmModeArm},
    {"thumbv7a", "blx #4096", {0x01, 0xf0, 0x00, 0xe8}, kThumb24, 4096, kArmModeArm},
    // AArch64.
    {"aarch64", "tbz w1, #3, #-32768", {0x01, 0x00, 0x1c, 0x36}, kA64Imm14, -32768, kArmModeArm},
    {"aarch64", "tbnz x5, #40, #32764", {0xe5, 0xff, 0x43, 0xb7}, kA64Imm14, 32764, kArmModeArm},
    {"aarch64", "cbz w2, #1048572", {0xe2, 0xff, 0x7f, 0x34}, kA64Imm19, 0xFFFFC, kArmModeArm},
    {"aarch64", "cbnz x3, #-1048576", {0x03, 0x00, 0x80, 0xb5}, kA64Imm19, -0x100000, kArmModeArm},
    {"aarch64", "b.ne #-4", {0xe1, 0xff, 0xff, 0x54}, kA64Imm19, -4, kArmModeArm},
    {"aarch64", "b.eq #0", {0x00, 0x00, 0x00, 0x54}, kA64Imm19, 0, kArmModeArm},
    {"aarch64", "bl #134217724", {0xff, 0xff, 0xff, 0x95}, kA64Imm26, 0x7FFFFFC, kArmModeArm},
    {"aarch64", "b #-134217728", {0x00, 0x00, 0x00, 0x16}, kA64Imm26, -0x8000000, kArmModeArm},
    {"aarch64", "b #4", {0x01, 0x00, 0x00, 0x14}, kA64Imm26, 4, kArmModeArm},
};

bool IsA64(const BranchCase& c) {
  return std::string(c.triple) == "aarch64";
}

// Runs the codec of `form` (ArmBranchForm, or A64BranchForm when `a64`) on
// the bytes: ReadDisp, then WriteDisp of 0 and back to the displacement read.
struct CodecResult {
  ArmMode mode = kArmModeNone;
  int32_t disp = 0;
  bool rewritten = false;     // WriteDisp(0) then WriteDisp(disp) succeeded
  bool same_bytes = false;    // ... and gave the original bytes back
  bool zero_differs = false;  // the code with displacement 0 differed
};

template <class Codec>
CodecResult RunCodec(const std::vector<uint8_t>& bytes) {
  CodecResult result;
  const typename Codec::Code code = Codec::Fetch(ByteSpan(bytes), 0);
  result.mode = Codec::ReadDisp(code, &result.disp);
  typename Codec::Code copy = code;
  if (Codec::WriteDisp(0, &copy)) {
    int32_t zero = -1;
    result.zero_differs = Codec::ReadDisp(copy, &zero) != kArmModeNone && zero == 0 &&
                          (copy != code || result.disp == 0);
    if (Codec::WriteDisp(result.disp, &copy)) {
      result.rewritten = true;
      std::vector<uint8_t> out(bytes.size());
      Codec::Store(MutableByteSpan(out), 0, copy);
      result.same_bytes = out == bytes;
    }
  }
  return result;
}

CodecResult RunCodecOfForm(bool a64, uint8_t form, const std::vector<uint8_t>& bytes) {
  if (a64) {
    switch (form) {
      case kA64Imm14:
        return RunCodec<A64Imm14Codec>(bytes);
      case kA64Imm19:
        return RunCodec<A64Imm19Codec>(bytes);
      case kA64Imm26:
        return RunCodec<A64Imm26Codec>(bytes);
    }
  } else {
    switch (form) {
      case kArm24:
        return RunCodec<Arm24Codec>(bytes);
      case kThumb8:
        return RunCodec<Thumb8Codec>(bytes);
      case kThumb11:
        return RunCodec<Thumb11Codec>(bytes);
      case kThumb20:
        return RunCodec<Thumb20Codec>(bytes);
      case kThumb24:
        return RunCodec<Thumb24Codec>(bytes);
    }
  }
  ADD_FAILURE() << "no codec for form " << int{form};
  return {};
}

TEST(ArmBranchCodecTest, DecodesAndEncodesAssembledBranches) {
  for (const BranchCase& c : kBranchCases) {
    const CodecResult result = RunCodecOfForm(IsA64(c), c.form, c.bytes);
    EXPECT_EQ(c.mode, result.mode) << c.text;
    EXPECT_EQ(c.disp, result.disp) << c.text;
    EXPECT_TRUE(result.rewritten) << c.text;
    EXPECT_TRUE(result.same_bytes) << c.text;
    EXPECT_TRUE(result.zero_differs) << c.text;
  }
}

// The assembler's listing "... encoding: [0xfe,0xff,...]" as bytes, one
// entry per instruction line.
std::vector<std::vector<uint8_t>> ParseEncodings(const std::string& listing) {
  std::vector<std::vector<uint8_t>> encodings;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t open = line.find("encoding: [");
    if (open == std::string::npos)
      continue;
    std::vector<uint8_t> bytes;
    std::istringstream items(line.substr(open + 11, line.find(']', open) - open - 11));
    std::string item;
    while (std::getline(items, item, ','))
      bytes.push_back(static_cast<uint8_t>(std::stoul(item, nullptr, 16)));
    encodings.push_back(bytes);
  }
  return encodings;
}

// The byte vectors of the table are what the LLVM assembler makes of the
// texts, so the codecs agree with an independent encoder.
TEST(ArmBranchCodecTest, TableAgreesWithTheAssembler) {
  std::map<std::string, std::vector<const BranchCase*>> by_triple;
  for (const BranchCase& c : kBranchCases)
    by_triple[c.triple].push_back(&c);
  for (const auto& [triple, cases] : by_triple) {
    std::string input;
    for (const BranchCase* c : cases)
      input += std::string(c->text) + "\n";
    const winsys::test::CommandResult run = winsys::test::RunCommand(
        {"llvm-mc", "-triple=" + triple, "-show-encoding"}, {.input = input});
    ASSERT_EQ(0, run.exit_code) << "llvm-mc (Debian package llvm) is needed: " << run.err;
    const std::vector<std::vector<uint8_t>> encodings = ParseEncodings(run.out);
    ASSERT_EQ(cases.size(), encodings.size()) << run.out;
    for (size_t i = 0; i < cases.size(); ++i)
      EXPECT_EQ(cases[i]->bytes, encodings[i]) << cases[i]->text;
  }
}

TEST(ArmBranchCodecTest, OtherInstructionsAreNotOfTheForm) {
  struct Case {
    bool a64;
    uint8_t form;
    std::vector<uint8_t> bytes;
    const char* what;
  };
  const Case kCases[] = {
      {false, kArm24, {0x00, 0x00, 0xa0, 0xe1}, "ARM mov r0, r0"},
      {false, kArm24, {0x1e, 0xff, 0x2f, 0xe1}, "ARM bx lr"},
      {false, kThumb8, {0x00, 0xdf}, "THUMB svc (condition 1111)"},
      {false, kThumb8, {0x70, 0x47}, "THUMB bx lr"},
      {false, kThumb11, {0x00, 0xe8}, "THUMB2 first halfword"},
      {false, kThumb20, {0xc0, 0xf3, 0x00, 0x80}, "THUMB2 condition 1111"},
      {false, kThumb20, {0xff, 0xf7, 0xfe, 0xff}, "THUMB2 BL"},
      {false, kThumb24, {0x00, 0xf4, 0x00, 0x80}, "THUMB2 B with condition"},
      {false, kThumb24, {0x01, 0xf0, 0x01, 0xe8}, "THUMB2 BLX with bit 0 set"},
      {true, kA64Imm14, {0x01, 0x00, 0x00, 0x34}, "CBZ"},
      {true, kA64Imm19, {0x00, 0x00, 0x00, 0x14}, "B"},
      {true, kA64Imm19, {0x10, 0x00, 0x00, 0x54}, "B.cond with bit 4 set"},
      {true, kA64Imm26, {0x1f, 0x20, 0x03, 0xd5}, "NOP"},
      {true, kA64Imm26, {0xc0, 0x03, 0x5f, 0xd6}, "RET"},
  };
  for (const Case& c : kCases) {
    const CodecResult result = RunCodecOfForm(c.a64, c.form, c.bytes);
    EXPECT_EQ(kArmModeNone, result.mode) << c.what;
    EXPECT_FALSE(result.rewritten) << c.what;
  }
}

// WriteDisp refuses displacements out of range or misaligned, and leaves
// the code as it was.
TEST(ArmBranchCodecTest, WriteDispRefusesWhatTheFormCannotHold) {
  struct Case {
    bool a64;
    uint8_t form;
    std::vector<uint8_t> bytes;
    int32_t disp;
    bool ok;
  };
  const std::vector<uint8_t> b = {0xfe, 0xff, 0xff, 0xea};
  const std::vector<uint8_t> blx = {0x00, 0x00, 0x00, 0xfa};
  const std::vector<uint8_t> beq16 = {0x00, 0xd0};
  const std::vector<uint8_t> b16 = {0x00, 0xe0};
  const std::vector<uint8_t> beqw = {0x00, 0xf0, 0x00, 0x80};
  const std::vector<uint8_t> bl = {0x00, 0xf0, 0x00, 0xf8};
  const std::vector<uint8_t> blx2 = {0x00, 0xf0, 0x00, 0xe8};
  const std::vector<uint8_t> tbz = {0x01, 0x00, 0x1c, 0x36};
  const std::vector<uint8_t> cbz = {0x02, 0x00, 0x00, 0x34};
  const std::vector<uint8_t> a64b = {0x00, 0x00, 0x00, 0x14};
  const Case kCases[] = {
      {false, kArm24, b, 0x1FFFFFC, true},
      {false, kArm24, b, 0x2000000, false},
      {false, kArm24, b, -0x2000000, true},
      {false, kArm24, b, -0x2000004, false},
      {false, kArm24, b, 2, false},
      {false, kArm24, blx, 2, true},
      {false, kArm24, blx, 0x1FFFFFE, true},
      {false, kArm24, blx, 0x2000000, false},
      {false, kArm24, blx, 1, false},
      {false, kThumb8, beq16, 254, true},
      {false, kThumb8, beq16, 256, false},
      {false, kThumb8, beq16, -256, true},
      {false, kThumb8, beq16, -258, false},
      {false, kThumb8, beq16, 3, false},
      {false, kThumb11, b16, 2046, true},
      {false, kThumb11, b16, 2048, false},
      {false, kThumb11, b16, -2050, false},
      {false, kThumb20, beqw, 0xFFFFE, true},
      {false, kThumb20, beqw, 0x100000, false},
      {false, kThumb20, beqw, -0x100002, false},
      {false, kThumb20, beqw, 7, false},
      {false, kThumb24, bl, 0xFFFFFE, true},
      {false, kThumb24, bl, 0x1000000, false},
      {false, kThumb24, bl, -0x1000002, false},
      {false, kThumb24, bl, 2, true},
      {false, kThumb24, blx2, 2, false},
      {false, kThumb24, blx2, 4, true},
      {true, kA64Imm14, tbz, 32764, true},
      {true, kA64Imm14, tbz, 32768, false},
      {true, kA64Imm14, tbz, -32772, false},
      {true, kA64Imm14, tbz, 2, false},
      {true, kA64Imm19, cbz, 0xFFFFC, true},
      {true, kA64Imm19, cbz, 0x100000, false},
      {true, kA64Imm19, cbz, -0x100004, false},
      {true, kA64Imm26, a64b, 0x7FFFFFC, true},
      {true, kA64Imm26, a64b, 0x8000000, false},
      {true, kA64Imm26, a64b, -0x8000004, false},
      {true, kA64Imm26, a64b, 6, false},
  };
  for (const Case& c : kCases) {
    const std::string what =
        std::to_string(c.form) + (c.a64 ? " a64 " : " arm ") + std::to_string(c.disp);
    std::vector<uint8_t> bytes = c.bytes;
    bool ok = false;
    int32_t disp = 0;
    ArmMode mode = kArmModeNone;
    auto run = [&](auto codec) {
      using Codec = decltype(codec);
      typename Codec::Code code = Codec::Fetch(ByteSpan(bytes), 0);
      ok = Codec::WriteDisp(c.disp, &code);
      Codec::Store(MutableByteSpan(bytes), 0, code);
      mode = Codec::ReadDisp(code, &disp);
    };
    if (c.a64) {
      if (c.form == kA64Imm14)
        run(A64Imm14Codec());
      else if (c.form == kA64Imm19)
        run(A64Imm19Codec());
      else
        run(A64Imm26Codec());
    } else if (c.form == kArm24) {
      run(Arm24Codec());
    } else if (c.form == kThumb8) {
      run(Thumb8Codec());
    } else if (c.form == kThumb11) {
      run(Thumb11Codec());
    } else if (c.form == kThumb20) {
      run(Thumb20Codec());
    } else {
      run(Thumb24Codec());
    }
    EXPECT_EQ(c.ok, ok) << what;
    EXPECT_NE(kArmModeNone, mode) << what;
    if (c.ok) {
      EXPECT_EQ(c.disp, disp) << what;
    } else {
      EXPECT_EQ(c.bytes, bytes) << what;
    }
  }
}

// Targets: the pipeline offset (8 in ARM code, 4 in THUMB code, none in
// AArch64 code), the rounding of BLX targets, and the alignment that each
// form demands of the instruction and of a new target.
TEST(ArmBranchCodecTest, TargetsFollowTheInstructionAddress) {
  struct Case {
    const char* what;
    bool a64;
    uint8_t form;
    std::vector<uint8_t> bytes;
    rva_t instr;
    bool read_ok;
    rva_t target;
  };
  const Case kCases[] = {
      {"ARM B -8 at 0x1000", false, kArm24, {0xfe, 0xff, 0xff, 0xea}, 0x1000, true, 0x1000},
      {"ARM B at a halfword", false, kArm24, {0xfe, 0xff, 0xff, 0xea}, 0x1002, false, 0},
      {"ARM BLX H=1 imm 0", false, kArm24, {0x00, 0x00, 0x00, 0xfb}, 0x1000, true, 0x100A},
      {"THUMB beq -256", false, kThumb8, {0x80, 0xd0}, 0x2000, true, 0x1F04},
      {"THUMB 0xDE00", false, kThumb8, {0x00, 0xde}, 0x2000, true, 0x2004},
      {"THUMB 0xDF00", false, kThumb8, {0x00, 0xdf}, 0x2000, false, 0},
      {"THUMB odd address", false, kThumb8, {0x00, 0xd0}, 0x2001, false, 0},
      {"THUMB b 2046", false, kThumb11, {0xff, 0xe3}, 0x2002, true, 0x2804},
      {"THUMB2 blt.w 4660", false, kThumb20, {0xc1, 0xf2, 0x1a, 0x81}, 0x3002, true, 0x423A},
      {"THUMB2 bl -4", false, kThumb24, {0xff, 0xf7, 0xfe, 0xff}, 0x3000, true, 0x3000},
      {"THUMB2 BLX 0 at 0x1002", false, kThumb24, {0x00, 0xf0, 0x00, 0xe8}, 0x1002, true, 0x1004},
      {"AArch64 b.ne -4", true, kA64Imm19, {0xe1, 0xff, 0xff, 0x54}, 0x4000, true, 0x3FFC},
      {"AArch64 bl at a halfword", true, kA64Imm26, {0x01, 0x00, 0x00, 0x94}, 0x4002, false, 0},
      {"AArch64 b wraps", true, kA64Imm26, {0x00, 0x00, 0x00, 0x16}, 0x1000, true, 0xF8001000},
  };
  for (const Case& c : kCases) {
    rva_t target = 0;
    bool ok = false;
    auto run = [&](auto codec) {
      using Codec = decltype(codec);
      ok = Codec::ReadTarget(c.instr, Codec::Fetch(ByteSpan(c.bytes), 0), &target);
    };
    if (c.a64) {
      if (c.form == kA64Imm19)
        run(A64Imm19Codec());
      else
        run(A64Imm26Codec());
    } else if (c.form == kArm24) {
      run(Arm24Codec());
    } else if (c.form == kThumb8) {
      run(Thumb8Codec());
    } else if (c.form == kThumb11) {
      run(Thumb11Codec());
    } else if (c.form == kThumb20) {
      run(Thumb20Codec());
    } else {
      run(Thumb24Codec());
    }
    EXPECT_EQ(c.read_ok, ok) << c.what;
    if (c.read_ok) {
      EXPECT_EQ(c.target, target) << c.what;
    }
  }
}

// WriteTarget followed by ReadTarget gives the target back wherever the form
// can reach it, and refuses everything else without touching the code. Tried
// at the aligned distances around both ends of the reach and around 0.
template <class Codec>
void ExpectReach(typename Codec::Code code,
                 rva_t instr,
                 int64_t lowest,
                 int64_t highest,
                 int64_t step,
                 const char* what) {
  for (int64_t centre : {lowest, int64_t{0}, highest}) {
    for (int64_t delta = centre - 2 * step; delta <= centre + 2 * step; delta += step) {
      const rva_t target = instr + static_cast<rva_t>(delta);
      typename Codec::Code copy = code;
      const bool ok = Codec::WriteTarget(instr, target, &copy);
      EXPECT_EQ(delta >= lowest && delta <= highest, ok) << what << " " << delta;
      if (ok) {
        rva_t read = 0;
        EXPECT_TRUE(Codec::ReadTarget(instr, copy, &read)) << what << " " << delta;
        EXPECT_EQ(target, read) << what << " " << delta;
      } else {
        EXPECT_EQ(code, copy) << what << " " << delta;
      }
    }
  }
}

TEST(ArmBranchCodecTest, WriteTargetReachesExactlyTheFormsRange) {
  ExpectReach<Thumb8Codec>(0xD000, 0x10000, -252, 258, 2, "THUMB B<c>");
  ExpectReach<Thumb11Codec>(0xE000, 0x10000, -2044, 2050, 2, "THUMB B");
  ExpectReach<Thumb20Codec>(0xF0008000, 0x200000, -0x100000 + 4, 0xFFFFE + 4, 2, "THUMB2 B<c>");
  ExpectReach<Thumb24Codec>(0xF000F800, 0x2000000, -0x1000000 + 4, 0xFFFFFE + 4, 2, "THUMB2 BL");
  ExpectReach<Arm24Codec>(0xEB000000, 0x4000000, -0x2000000 + 8, 0x1FFFFFC + 8, 4, "ARM BL");
  ExpectReach<A64Imm14Codec>(0x36000000, 0x100000, -32768, 32764, 4, "TBZ");
  ExpectReach<A64Imm19Codec>(0x54000000, 0x1000000, -0x100000, 0xFFFFC, 4, "B.cond");
  ExpectReach<A64Imm26Codec>(0x94000000, 0x10000000, -0x8000000, 0x7FFFFFC, 4, "BL");
}

TEST(ArmBranchCodecTest, WriteTargetKeepsAlignmentRules) {
  struct Case {
    const char* what;
    bool ok;
    bool result;
  };
  uint32_t code;
  std::vector<Case> cases;
  // ARM BLX may reach any halfword, not an odd address.
  code = 0xFA000000;
  cases.push_back({"ARM BLX to odd", Arm24Codec::WriteTarget(0x1000, 0x1101, &code), false});
  code = 0xFA000000;
  cases.push_back({"ARM BLX to halfword", Arm24Codec::WriteTarget(0x1000, 0x1102, &code), true});
  cases.push_back({"... encodes H", code == 0xFB00003E, true});
  code = 0xEB000000;
  cases.push_back({"ARM BL to halfword", Arm24Codec::WriteTarget(0x1000, 0x1102, &code), false});
  // THUMB2 BLX needs a word-aligned target; BL only an even one.
  code = 0xF000E800;
  cases.push_back(
      {"THUMB2 BLX to halfword", Thumb24Codec::WriteTarget(0x1002, 0x1006, &code), false});
  code = 0xF000E800;
  cases.push_back({"THUMB2 BLX to word", Thumb24Codec::WriteTarget(0x1002, 0x1008, &code), true});
  rva_t target = 0;
  cases.push_back({"... reads back",
                   Thumb24Codec::ReadTarget(0x1002, code, &target) && target == 0x1008, true});
  code = 0xF000F800;
  cases.push_back({"THUMB2 BL to odd", Thumb24Codec::WriteTarget(0x1002, 0x1007, &code), false});
  uint16_t half = 0xD000;
  cases.push_back({"THUMB B<c> from odd", Thumb8Codec::WriteTarget(0x1001, 0x1005, &half), false});
  code = 0x14000000;
  cases.push_back(
      {"AArch64 B to halfword", A64Imm26Codec::WriteTarget(0x1000, 0x1002, &code), false});
  // The distance check of the 16-bit forms comes before the code is looked
  // at, but a code of another form still fails.
  half = 0x4770;
  cases.push_back(
      {"THUMB B<c> over bx lr", Thumb8Codec::WriteTarget(0x1000, 0x1004, &half), false});
  for (const Case& c : cases)
    EXPECT_EQ(c.result, c.ok) << c.what;
}

// Scanners, readers, writers and mixers over small images whose bytes
// [0, size) sit at the addresses [0x1000, 0x1000 + size).
constexpr rva_t kCodeRva = 0x1000;

class ArmImageTest : public testing::Test {
 protected:
  // Little-endian halfwords or words laid out from offset 0.
  void SetHalfwords(const std::vector<uint16_t>& halfwords) {
    image_.clear();
    for (uint16_t h : halfwords) {
      image_.push_back(static_cast<uint8_t>(h));
      image_.push_back(static_cast<uint8_t>(h >> 8));
    }
    Map();
  }
  void SetWords(const std::vector<uint32_t>& words) {
    image_.clear();
    for (uint32_t w : words) {
      for (int i = 0; i < 4; ++i)
        image_.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    Map();
  }

  struct Found {
    offset_t location;
    rva_t target;
    uint8_t form;
    friend bool operator==(const Found&, const Found&) = default;
  };

  // Every candidate of [begin, end), accepting each when `accept`.
  std::vector<Found> ScanAll(Rel32Scanner* scanner, offset_t begin, offset_t end, bool accept) {
    std::vector<Found> found;
    scanner->SetRegion({begin, end});
    while (scanner->FindNext()) {
      const Rel32Candidate& c = scanner->candidate();
      found.push_back({c.location, c.target_rva, c.form});
      if (accept)
        scanner->Accept();
    }
    return found;
  }

  // Maps the image's bytes to the addresses from kCodeRva on.
  void Map() {
    translator_ = std::make_unique<RvaTranslator>();
    const offset_t size = static_cast<offset_t>(image_.size());
    ASSERT_EQ(RvaTranslator::kOk, translator_->Initialize({{0, size, kCodeRva, size}}));
  }

  std::vector<uint8_t> image_;
  std::unique_ptr<RvaTranslator> translator_;
};

TEST_F(ArmImageTest, Thumb2ScanStepsOverWholeInstructions) {
  SetHalfwords({
      0xF7FF, 0xFFFE,  // 0: bl to itself
      0xD0FE,          // 4: beq to itself
      0xE7FE,          // 6: b to itself
      0xE92D, 0xD010,  // 8: a 32-bit instruction whose second half looks like beq
      0xF000, 0x8000,  // 12: beq.w +4
      0x4770,          // 16: bx lr
      0xD001,          // 18: beq +2
      0xF000,          // 20: first half of a 32-bit instruction, cut by the region end
  });
  Rel32ScannerArm32 scanner(ByteSpan(image_), *translator_, /*is_thumb2=*/true);
  const std::vector<Found> expected = {
      {0, kCodeRva + 0, kThumb24},   {4, kCodeRva + 4, kThumb8},   {6, kCodeRva + 6, kThumb11},
      {12, kCodeRva + 16, kThumb20}, {18, kCodeRva + 24, kThumb8},
  };
  for (bool accept : {false, true}) {
    EXPECT_EQ(expected, ScanAll(&scanner, 0, 22, accept)) << accept;
    // An odd start moves up to the next halfword.
    EXPECT_EQ(std::vector<Found>(expected.begin() + 1, expected.end()),
              ScanAll(&scanner, 3, 22, accept))
        << accept;
  }
  // Halfword 0xD010 at 10 is a branch when the region starts there.
  EXPECT_EQ((Found{10, kCodeRva + 10 + 4 + 32, kThumb8}), ScanAll(&scanner, 10, 12, false)[0]);
  // A first halfword at or above 0xE800 in the last two bytes ends the scan.
  EXPECT_TRUE(ScanAll(&scanner, 20, 22, false).empty());
  EXPECT_TRUE(ScanAll(&scanner, 12, 14, false).empty());
  EXPECT_TRUE(ScanAll(&scanner, 21, 22, false).empty());
}

TEST_F(ArmImageTest, ArmScanLooksAtWordsOnly) {
  SetWords({
      0xEBFFFFFE,  // 0: bl to itself
      0xE1A00000,  // 4: mov r0, r0
      0x0A000000,  // 8: beq +8
      0xFB000000,  // 12: blx +10 (H = 1), a THUMB target
      0xE3A00000,  // 16: mov r0, #0
      0xE12FFF1E,  // 20: bx lr
  });
  Rel32ScannerArm32 scanner(ByteSpan(image_), *translator_, /*is_thumb2=*/false);
  const std::vector<Found> expected = {
      {0, kCodeRva + 0, kArm24},
      {8, kCodeRva + 16, kArm24},
      {12, kCodeRva + 22, kArm24},
  };
  EXPECT_EQ(expected, ScanAll(&scanner, 0, 24, true));
  EXPECT_EQ(expected, ScanAll(&scanner, 0, 24, false));
  EXPECT_EQ(std::vector<Found>(expected.begin() + 1, expected.end()),
            ScanAll(&scanner, 1, 24, false));
  // A word cut by the region end is not examined.
  EXPECT_EQ(std::vector<Found>(expected.begin(), expected.begin() + 2),
            ScanAll(&scanner, 0, 15, false));
  // Words at offsets that are not multiples of 4 are never examined.
  std::vector<uint8_t> shifted = {0, 0};
  shifted.insert(shifted.end(), image_.begin(), image_.end());
  Rel32ScannerArm32 shifted_scanner(ByteSpan(shifted), *translator_, /*is_thumb2=*/false);
  for (const Found& f : ScanAll(&shifted_scanner, 0, 26, false))
    EXPECT_EQ(0u, f.location % 4) << f.location;
}

TEST_F(ArmImageTest, AArch64ScanTriesTheFormsInOrder) {
  SetWords({
      0x94000000,  // 0: bl to itself
      0x36080040,  // 4: tbz w0, #1, +8
      0xB4FFFFE0,  // 8: cbz x0, -4
      0x54000021,  // 12: b.ne +4
      0xD503201F,  // 16: nop
      0xD65F03C0,  // 20: ret
  });
  Rel32ScannerAArch64 scanner(ByteSpan(image_), *translator_);
  const std::vector<Found> expected = {
      {0, kCodeRva + 0, kA64Imm26},
      {4, kCodeRva + 12, kA64Imm14},
      {8, kCodeRva + 4, kA64Imm19},
      {12, kCodeRva + 16, kA64Imm19},
  };
  EXPECT_EQ(expected, ScanAll(&scanner, 0, 24, true));
  // Words at offsets that are not multiples of 4 are never examined.
  std::vector<uint8_t> shifted = {0, 0};
  shifted.insert(shifted.end(), image_.begin(), image_.end());
  image_ = shifted;
  Rel32ScannerAArch64 shifted_scanner(ByteSpan(image_), *translator_);
  for (const Found& f : ScanAll(&shifted_scanner, 0, 26, false))
    EXPECT_EQ(0u, f.location % 4) << f.location;
}

TEST_F(ArmImageTest, ReaderSkipsWhatNoLongerDecodes) {
  SetWords({
      0x94000002,  // 0: bl +8
      0xD503201F,  // 4: nop (listed, but not a branch)
      0x17FFFFFE,  // 8: b -8
      0x14100000,  // 12: b +0x400000, outside the image
      0x97FFFFFC,  // 16: bl -16
  });
  const std::vector<offset_t> locations = {0, 4, 8, 12, 16};
  struct Case {
    offset_t lo;
    offset_t hi;
    std::vector<Reference> refs;
  };
  const Case kCases[] = {
      {0, 20, {{0, 8}, {8, 0}, {16, 0}}},
      {1, 20, {{8, 0}, {16, 0}}},
      {0, 16, {{0, 8}, {8, 0}}},
      {8, 9, {{8, 0}}},
      {17, 20, {}},
  };
  for (const Case& c : kCases) {
    ArmRel32Reader<A64Imm26Codec> reader(*translator_, ByteSpan(image_), locations, c.lo, c.hi);
    std::vector<Reference> refs;
    while (std::optional<Reference> ref = reader.GetNext())
      refs.push_back(*ref);
    EXPECT_EQ(c.refs, refs) << c.lo << "-" << c.hi;
  }
}

std::vector<std::string> Messages(const base::test::ScopedLogCapture& capture,
                                  base::LogSeverity severity) {
  std::vector<std::string> messages;
  for (const base::test::CapturedLine& line : capture.lines) {
    if (line.severity == severity)
      messages.push_back(line.message());
  }
  return messages;
}

TEST_F(ArmImageTest, WriterRewritesOrLogsAndLeavesTheCode) {
  image_.assign(0x1A30, 0);
  const uint32_t bl = 0xEBFFFFFE;
  memcpy(image_.data() + 0x1A2C, &bl, 4);
  const uint16_t beq = 0xD0FE;
  memcpy(image_.data() + 0x100, &beq, 2);
  Map();

  struct Case {
    bool thumb8;
    Reference ref;
    std::vector<uint8_t> bytes;  // at the location afterwards
    const char* error;           // the ERROR line, or nullptr
  };
  const Case kCases[] = {
      {false, {0x1A2C, 0x1A2C}, {0xFE, 0xFF, 0xFF, 0xEB}, nullptr},
      {false, {0x1A2C, 0x0000}, {0x73, 0xF9, 0xFF, 0xEB}, nullptr},
      {false,
       {0x1A2C, 0x04000000},
       {0xFE, 0xFF, 0xFF, 0xEB},
       "Write error: 00001A2C: EBFFFFFE <= 04000000.\n"},
      {false,
       {0x1A2C, 0x1A2E},
       {0xFE, 0xFF, 0xFF, 0xEB},
       "Write error: 00001A2C: EBFFFFFE <= 00001A2E.\n"},
      {true, {0x100, 0x104}, {0x00, 0xD0}, nullptr},
      {true, {0x100, 0x300}, {0xFE, 0xD0}, "Write error: 00000100: D0FE <= 00000300.\n"},
      // A code unit that would cross the image end is left alone, silently.
      {false, {0x1A2E, 0x0000}, {0xFF, 0xEB}, nullptr},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> image = image_;
    base::test::ScopedLogCapture capture;
    if (c.thumb8)
      ArmRel32Writer<Thumb8Codec>(MutableByteSpan(image), *translator_).PutNext(c.ref);
    else
      ArmRel32Writer<Arm24Codec>(MutableByteSpan(image), *translator_).PutNext(c.ref);
    EXPECT_EQ(c.bytes, std::vector<uint8_t>(image.begin() + c.ref.location,
                                            image.begin() + c.ref.location + c.bytes.size()))
        << std::hex << c.ref.location << " " << c.ref.target;
    const std::vector<std::string> errors = Messages(capture, base::LOGGING_ERROR);
    if (c.error) {
      EXPECT_EQ(std::vector<std::string>{c.error}, errors);
    } else {
      EXPECT_TRUE(errors.empty()) << errors.size();
    }
  }
}

TEST(ArmReferenceByteMixerTest, NewCodeWithTheOldDisplacement) {
  // The old image: bl -8 at 0; the new image: bne +0 at 0 and nop at 4.
  const std::vector<uint8_t> old_image = {0xFE, 0xFF, 0xFF, 0xEB, 0xAA, 0xAA};
  const std::vector<uint8_t> new_image = {0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0xA0, 0xE1};
  ArmReferenceByteMixer<Arm24Codec> mixer{ByteSpan(old_image), ByteSpan(new_image)};
  base::test::ScopedLogCapture capture;
  const ByteSpan mixed = mixer.Mix(0, 0);
  EXPECT_EQ((std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0x1A}),
            std::vector<uint8_t>(mixed.begin(), mixed.end()));
  EXPECT_TRUE(capture.lines.empty());
  // The new code is not a branch: its bytes come back unchanged.
  const ByteSpan fallback = mixer.Mix(0, 4);
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0xA0, 0xE1}),
            std::vector<uint8_t>(fallback.begin(), fallback.end()));
  // No whole code unit in the new image.
  EXPECT_TRUE(mixer.Mix(0, 6).empty());

  // THUMB B +10 into THUMB B -4: two bytes.
  const std::vector<uint8_t> old_thumb = {0x05, 0xE0};
  const std::vector<uint8_t> new_thumb = {0xFE, 0xE7, 0x00, 0x00};
  ArmReferenceByteMixer<Thumb11Codec> thumb{ByteSpan(old_thumb), ByteSpan(new_thumb)};
  const ByteSpan mixed_thumb = thumb.Mix(0, 0);
  EXPECT_EQ((std::vector<uint8_t>{0x05, 0xE0}),
            std::vector<uint8_t>(mixed_thumb.begin(), mixed_thumb.end()));
}

// Mixes a code that is not of its form twelve times; exits with 0 when the
// warnings were the ten failures and the suppression notice.
void MixTwelveFailuresAndExit() {
  const std::vector<uint8_t> not_a_branch = {0x1F, 0x20, 0x03, 0xD5};  // AArch64 nop
  ArmReferenceByteMixer<A64Imm19Codec> mixer{ByteSpan(not_a_branch), ByteSpan(not_a_branch)};
  base::test::ScopedLogCapture capture;
  for (int i = 0; i < 12; ++i)
    mixer.Mix(0, 0);
  std::vector<std::string> expected(10, "Reference byte mix failed with type = 1.\n");
  expected.push_back("(Additional output suppressed)\n");
  const bool as_expected = Messages(capture, base::LOGGING_WARNING) == expected;
  fprintf(stderr, "%s\n", as_expected ? "warnings as expected" : "other warnings");
  fflush(stderr);
  _exit(as_expected ? 0 : 1);
}

// The failure count is process-wide and never reset, so it is watched in a
// process of its own.
TEST(ArmReferenceByteMixerTest, FailureWarningsStopAfterTen) {
  EXPECT_EXIT(MixTwelveFailuresAndExit(), testing::ExitedWithCode(0), "warnings as expected");
}

}  // namespace
}  // namespace gorlami
