// SAMSUNG (29).
#include <climits>

#include "support.hpp"

namespace kavrel::test {
namespace {

// Checks the encoder's frames for protocol 29 in three steps. A table of literal frames pins the
// bytes, a length check separates the operations that write nothing from those that write nine
// bytes, and two sweeps vary the address and the parameter against a base frame. The sweeps rely
// on the table for the payload: they show which bytes move and that the check byte follows.
constexpr std::int32_t kSamsung = 29;

TEST(Samsung, GoldenFrames) {
  // In the first row bytes 1 to 7 add up to hex 34, and FF - 34 gives the check byte CB. A
  // diagonal merges two directions in one frame: up 04 and left 01 make 05, with 30 in both data
  // bytes.
  const FrameCase cases[] = {
      {kSamsung, Op::StartTurnLeft, 0, 0, "A0 01 01 01 00 01 30 00 CB"},
      {kSamsung, Op::StopTurnLeft, 0, 0, "A0 01 01 01 00 00 00 00 FC"},
      {kSamsung, Op::StartTurnRight, 0, 0, "A0 01 01 01 00 02 30 00 CA"},
      {kSamsung, Op::StartTurnUp, 0, 0, "A0 01 01 01 00 04 00 30 C8"},
      {kSamsung, Op::StartTurnDown, 0, 0, "A0 01 01 01 00 08 00 30 C4"},
      {kSamsung, Op::StartTurnTopLeft, 0, 0, "A0 01 01 01 00 05 30 30 97"},
      {kSamsung, Op::StartTurnTopRight, 0, 0, "A0 01 01 01 00 06 30 30 96"},
      {kSamsung, Op::StartTurnBottomLeft, 0, 0, "A0 01 01 01 00 09 30 30 93"},
      {kSamsung, Op::StartTurnBottomRight, 0, 0, "A0 01 01 01 00 0A 30 30 92"},
      {kSamsung, Op::StopTurnBottomRight, 0, 0, "A0 01 01 01 00 00 00 00 FC"},
      {kSamsung, Op::StartTurnBig, 0, 0, "A0 01 01 01 08 00 00 00 F4"},
      {kSamsung, Op::StartTurnSmall, 0, 0, "A0 01 01 01 10 00 00 00 EC"},
      {kSamsung, Op::StartTurnFoucsFar, 0, 0, "A0 01 01 01 01 00 00 00 FB"},
      {kSamsung, Op::StartTurnFoucsNear, 0, 0, "A0 01 01 01 02 00 00 00 FA"},
      {kSamsung, Op::StartTurnRoomWide, 0, 0, "A0 01 01 01 40 00 00 00 BC"},
      {kSamsung, Op::StartTurnRoomSmall, 0, 0, "A0 01 01 01 20 00 00 00 DC"},
      {kSamsung, Op::StopTurnRoomWide, 0, 0, "A0 01 01 01 00 00 00 00 FC"},
      {kSamsung, Op::StartTurnAuto, 0, 0, "A0 01 01 03 13 01 FF FF E8"},
      {kSamsung, Op::StopTurnAuto, 0, 0, "A0 01 01 03 13 00 FF FF E9"},
      {kSamsung, Op::SetPreset, 0, 1, "A0 01 01 03 50 01 FF FF AB"},
      {kSamsung, Op::ClearPreset, 0, 1, "A0 01 01 03 51 01 FF FF AA"},
      {kSamsung, Op::GoToPreset, 0, 1, "A0 01 01 03 19 01 FF FF E2"},
      {kSamsung, Op::GoToPreset, 4, 100, "A0 01 05 03 19 64 FF FF 7B"},
      {kSamsung, Op::SetPreset, 0, 256, "A0 01 01 03 50 00 FF FF AC"},
      {kSamsung, Op::GoToPreset, 0, -1, "A0 01 01 03 19 FF FF FF E4"},
      {kSamsung, Op::StartTurnLeft, 255, 0, "A0 01 00 01 00 01 30 00 CC"},
      {kSamsung, Op::StartTurnLeft, 254, 0, "A0 01 FF 01 00 01 30 00 CD"},
      {kSamsung, Op::StartTurnLeft, 256, 63, "A0 01 01 01 00 01 30 00 CB"},
      {kSamsung, Op::TurnOver, 0, 0, ""},
      {kSamsung, Op::SwitchOn, 0, 1, ""},
      {kSamsung, Op::TurnLightOn, 0, 0, ""},
      {kSamsung, Op::TurnSweeperOff, 0, 0, ""},
  };
  expect_frames(cases);
}

TEST(Samsung, SupportedExportsAndLengths) {
  expect_lengths(kSamsung, [](Op op) {
    // These seven operations have length 0 here; the others have to give exactly one frame.
    return is_one_of(op, {Op::TurnOver, Op::SwitchOn, Op::SwitchOff, Op::TurnLightOn,
                          Op::TurnLightOff, Op::TurnSweeperOn, Op::TurnSweeperOff})
               ? 0
               : 9;
  });
}

// Every frame is A0 01, (camera + 1) mod 256, five bytes that do not depend
// on the address, and the check byte that brings bytes 1..7 and itself to FF.
TEST(Samsung, AddressAndCheckByteOverAllAddresses) {
  for (const Op op : kAllOps) {
    // Address 0 is the reference. The parameter is the same in both calls, so a difference can
    // come from the address alone.
    const Frame base = encode(kSamsung, op, 0, 0x31);
    for (const std::int32_t address : {0, 1, 4, 254, 255, 256, 1000, -1, INT_MAX, INT_MIN}) {
      SCOPED_TRACE(describe({kSamsung, op, address, 0x31, {}}));
      const Frame f = encode(kSamsung, op, address, 0x31);
      ASSERT_EQ(f.result, base.result);
      ASSERT_EQ(f.size, base.size);
      // Without a frame there are no bytes to index; equal result and size are then the whole
      // check.
      if (f.size == 0) {
        continue;
      }
      const std::uint8_t* b = f.bytes.data();
      EXPECT_EQ(b[0], 0xA0);
      EXPECT_EQ(b[1], 0x01);
      // The addition is unsigned because INT_MAX + 1 would overflow a signed int; here it becomes
      // hex 80000000 and the low byte is 00.
      EXPECT_EQ(b[2], static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) + 1));
      for (std::size_t k = 3; k < 8; ++k) {
        EXPECT_EQ(b[k], base.bytes[k]);
      }
      // Byte 0 stays out of the sum. The operands promote to int, so the total is cut to eight
      // bits before it is compared.
      EXPECT_EQ(static_cast<std::uint8_t>(b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + b[7] + b[8]),
                0xFF);
    }
  }
}

// Only the three preset exports read the parameter, as the preset number in
// data 1; movements keep speed 30 whatever the host passes.
TEST(Samsung, ParameterIsReadOnlyByPresets) {
  for (const Op op : kAllOps) {
    const Frame zero = encode(kSamsung, op, 3, 0);
    const bool preset = is_one_of(op, {Op::SetPreset, Op::ClearPreset, Op::GoToPreset});
    for (const std::int32_t param : {1, 16, 63, 255, 256, 257, 300, -1}) {
      SCOPED_TRACE(describe({kSamsung, op, 3, param, {}}));
      const Frame f = encode(kSamsung, op, 3, param);
      ASSERT_EQ(f.size, zero.size);
      if (f.size == 0) {
        continue;
      }
      if (preset) {
        EXPECT_EQ(f.bytes[5], static_cast<std::uint8_t>(param));
        // Number and check byte trade one for one: at camera 3 SetPreset 0 ends in A9 and
        // SetPreset 1 in A8, and 01 + A8 is A9 again.
        EXPECT_EQ(static_cast<std::uint8_t>(f.bytes[5] + f.bytes[8]), zero.bytes[8]);
      } else {
        EXPECT_EQ(hex(f.view()), hex(zero.view()));
      }
    }
  }
}

}  // namespace
}  // namespace kavrel::test
