// YC-SII (0) and HACNI (12).
#include <climits>
#include <utility>

#include "support.hpp"

namespace kavrel::test {
namespace {

// Checks the seven-byte frames of two protocols from several sides. A table of literal frames pins
// exact bytes through `encode`, and a second test asks the exports which operations are refused
// and how long the other frames are. Two sweeps then take frames from `encode` as their own
// reference: one varies the address, the other the parameter, and each compares the result with
// the frame for address or parameter 0. The sweeps show only that the right bytes change, so the
// table is what ties the code bytes to fixed values.
constexpr std::int32_t kYcSii = 0, kHacni = 12;

TEST(SyncSum7, GoldenFrames) {
  // The check byte keeps only the low eight bits of the sum. With address 254 the room-small row
  // adds FF + 22 + F0 = 211 and ends in 11. Address 256 must give the same frame as address 0. In
  // the YC-SII rows the right turn is the reverse of the left: its start carries 0F and its stop
  // 00, so the two pairs cannot share one start/stop rule.
  const FrameCase cases[] = {
      {kYcSii, Op::StartTurnLeft, 0, 0, "7E 01 13 00 00 00 14"},
      {kYcSii, Op::StopTurnLeft, 0, 0, "7E 01 13 0F 00 00 23"},
      {kYcSii, Op::StartTurnRight, 0, 0, "7E 01 14 0F 00 00 24"},
      {kYcSii, Op::StopTurnRight, 0, 0, "7E 01 14 00 00 00 15"},
      {kYcSii, Op::StartTurnLeft, 255, 0, "7E 00 13 00 00 00 13"},
      {kYcSii, Op::StartTurnLeft, 256, 0, "7E 01 13 00 00 00 14"},
      {kYcSii, Op::StartTurnRoomSmall, 254, 0, "7E FF 22 F0 00 00 11"},
      {kYcSii, Op::StartTurnUp, 0, 0, "7E 01 11 00 00 00 12"},
      {kYcSii, Op::StopTurnUp, 0, 0, "7E 01 11 0F 00 00 21"},
      {kYcSii, Op::StartTurnDown, 0, 0, "7E 01 12 00 00 00 13"},
      {kYcSii, Op::StopTurnDown, 0, 0, "7E 01 12 0F 00 00 22"},
      {kYcSii, Op::StartTurnTopLeft, 0, 0, "7E 01 11 02 00 00 14"},
      {kYcSii, Op::StopTurnTopLeft, 0, 0, "7E 01 11 0F 00 00 21"},
      {kYcSii, Op::StartTurnTopRight, 0, 0, "7E 01 11 0D 00 00 1F"},
      {kYcSii, Op::StartTurnBottomLeft, 0, 0, "7E 01 12 02 00 00 15"},
      {kYcSii, Op::StartTurnBottomRight, 0, 0, "7E 01 12 0D 00 00 20"},
      {kYcSii, Op::StopTurnBottomRight, 0, 0, "7E 01 12 0F 00 00 22"},
      {kYcSii, Op::StartTurnAuto, 0, 0, "7E 01 19 00 00 00 1A"},
      {kYcSii, Op::StopTurnAuto, 0, 0, "7E 01 19 0F 00 00 29"},
      {kYcSii, Op::StartTurnBig, 0, 0, "7E 01 23 00 00 00 24"},
      {kYcSii, Op::StopTurnBig, 0, 0, "7E 01 23 0F 00 00 33"},
      {kYcSii, Op::StartTurnSmall, 0, 0, "7E 01 23 F0 00 00 14"},
      {kYcSii, Op::StopTurnSmall, 0, 0, "7E 01 23 0F 00 00 33"},
      {kYcSii, Op::StartTurnFoucsFar, 0, 0, "7E 01 21 F0 00 00 12"},
      {kYcSii, Op::StartTurnFoucsNear, 0, 0, "7E 01 21 00 00 00 22"},
      {kYcSii, Op::StopTurnFoucsNear, 0, 0, "7E 01 21 0F 00 00 31"},
      {kYcSii, Op::StartTurnRoomWide, 0, 0, "7E 01 22 00 00 00 23"},
      {kYcSii, Op::StartTurnRoomSmall, 0, 0, "7E 01 22 F0 00 00 13"},
      {kYcSii, Op::StopTurnRoomWide, 0, 0, "7E 01 22 0F 00 00 32"},
      {kYcSii, Op::SwitchOn, 0, 0, "7E 01 32 00 00 00 33"},
      {kYcSii, Op::SwitchOn, 0, 1, "7E 01 33 00 00 00 34"},
      {kYcSii, Op::SwitchOn, 0, 256, "7E 01 33 00 00 00 34"},
      {kYcSii, Op::SwitchOff, 0, 0, "7E 01 32 0F 00 00 42"},
      {kYcSii, Op::SwitchOff, 0, 1, "7E 01 33 0F 00 00 43"},
      {kYcSii, Op::SwitchOff, 0, 257, "7E 01 33 0F 00 00 43"},
      {kYcSii, Op::TurnLightOn, 0, 0, "7E 01 31 0F 00 00 41"},
      {kYcSii, Op::TurnLightOff, 0, 0, "7E 01 31 00 00 00 32"},
      {kYcSii, Op::TurnOver, 0, 0, ""},
      {kYcSii, Op::SetPreset, 0, 1, ""},
      {kYcSii, Op::GoToPreset, 0, 1, ""},
      {kYcSii, Op::TurnSweeperOn, 0, 0, ""},

      {kHacni, Op::StartTurnLeft, 0, 0, "F2 01 04 00 00 00 05"},
      {kHacni, Op::StopTurnLeft, 0, 0, "F2 01 03 00 00 00 04"},
      {kHacni, Op::StartTurnRight, 0, 0, "F2 01 08 00 00 00 09"},
      {kHacni, Op::StartTurnUp, 0, 0, "F2 01 01 00 00 00 02"},
      {kHacni, Op::StartTurnDown, 0, 0, "F2 01 02 00 00 00 03"},
      {kHacni, Op::StopTurnDown, 0, 0, "F2 01 03 00 00 00 04"},
      {kHacni, Op::StartTurnTopLeft, 0, 0, "F2 01 05 00 00 00 06"},
      {kHacni, Op::StartTurnTopRight, 0, 0, "F2 01 09 00 00 00 0A"},
      {kHacni, Op::StartTurnBottomLeft, 0, 0, "F2 01 06 00 00 00 07"},
      {kHacni, Op::StartTurnBottomRight, 0, 0, "F2 01 0A 00 00 00 0B"},
      {kHacni, Op::StopTurnBottomRight, 0, 0, "F2 01 03 00 00 00 04"},
      {kHacni, Op::StartTurnAuto, 0, 0, "F2 01 11 00 00 00 12"},
      {kHacni, Op::StopTurnAuto, 0, 0, "F2 01 12 00 00 00 13"},
      {kHacni, Op::StartTurnBig, 0, 0, "F2 01 0C 00 00 00 0D"},
      {kHacni, Op::StopTurnBig, 0, 0, "F2 01 07 00 00 00 08"},
      {kHacni, Op::StartTurnSmall, 0, 0, "F2 01 0B 00 00 00 0C"},
      {kHacni, Op::StartTurnFoucsFar, 0, 0, "F2 01 0E 00 00 00 0F"},
      {kHacni, Op::StartTurnFoucsNear, 0, 0, "F2 01 0D 00 00 00 0E"},
      {kHacni, Op::StartTurnRoomWide, 0, 0, "F2 01 10 00 00 00 11"},
      {kHacni, Op::StartTurnRoomSmall, 0, 0, "F2 01 0F 00 00 00 10"},
      {kHacni, Op::StopTurnRoomSmall, 0, 0, "F2 01 07 00 00 00 08"},
      {kHacni, Op::SwitchOn, 0, 1, "F2 01 11 04 00 00 16"},
      {kHacni, Op::SwitchOn, 0, 9, "F2 01 11 04 00 00 16"},
      {kHacni, Op::SwitchOff, 0, 1, "F2 01 12 04 00 00 17"},
      {kHacni, Op::TurnLightOn, 0, 0, "F2 01 11 01 00 00 13"},
      {kHacni, Op::TurnLightOff, 0, 0, "F2 01 12 01 00 00 14"},
      {kHacni, Op::StartTurnLeft, 255, 0, "F2 00 04 00 00 00 04"},
      {kHacni, Op::StartTurnSmall, 254, 0, "F2 FF 0B 00 00 00 0A"},
      {kHacni, Op::SetPreset, 0, 1, ""},
      {kHacni, Op::ClearPreset, 0, 1, ""},
      {kHacni, Op::TurnOver, 0, 0, ""},
      {kHacni, Op::TurnSweeperOff, 0, 0, ""},
  };
  // Mismatches here do not end the test, so one run reports every wrong row, each traced with its
  // protocol, operation, address and parameter.
  expect_frames(cases);
}

TEST(SyncSum7, SupportedExportsAndLengths) {
  // One function serves both protocols because they refuse the same six operations. An operation
  // added to either protocol has to leave this list, and if only one of them gains it the two
  // calls below need separate functions.
  const auto length_of = [](Op op) {
    return is_one_of(op, {Op::TurnOver, Op::SetPreset, Op::ClearPreset, Op::GoToPreset,
                          Op::TurnSweeperOn, Op::TurnSweeperOff})
               ? 0
               : 7;
  };
  // Goes through the exports, where the table above used `encode`. Only result and length are
  // compared for supported operations; the bytes are left to the other tests.
  expect_lengths(kYcSii, length_of);
  expect_lengths(kHacni, length_of);
}

// Every frame is the sync byte, (camera + 1) mod 256, four bytes that do not
// depend on the address, and the sum of bytes 1..5 without the sync byte.
TEST(SyncSum7, AddressAndCheckByteOverAllAddresses) {
  for (const auto& [protocol, sync] : {std::pair{kYcSii, 0x7E}, std::pair{kHacni, 0xF2}}) {
    for (const Op op : kAllOps) {
      // The reference frame uses the same parameter, 5, as the frames compared with it, so any
      // difference can come from the address alone.
      const Frame base = encode(protocol, op, 0, 5);
      // The values sit around the wrap of the address byte: 254 gives FF, 255 and -1 give 00, 256
      // gives 01, and 1000 gives E9 because 1001 is 3E9.
      for (const std::int32_t address : {0, 1, 4, 254, 255, 256, 1000, -1, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(describe({protocol, op, address, 5, {}}));
        const Frame f = encode(protocol, op, address, 5);
        // Whether an operation is supported must not depend on the address. These checks are fatal
        // because the byte comparisons below assume both frames have the same length.
        ASSERT_EQ(f.result, base.result);
        ASSERT_EQ(f.size, base.size);
        // An unsupported operation has no bytes to compare; its result and size were already
        // matched above.
        if (f.size == 0) {
          continue;
        }
        const std::uint8_t* b = f.bytes.data();
        EXPECT_EQ(b[0], sync);
        // The conversion to unsigned comes before the addition because INT_MAX + 1 would overflow
        // a signed integer, which is undefined. Unsigned, it becomes 80000000, whose low byte is
        // 00.
        EXPECT_EQ(b[1], static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) + 1));
        for (std::size_t k = 2; k < 6; ++k) {
          EXPECT_EQ(b[k], base.bytes[k]);
        }
        // The sum is formed as an int and cut to eight bits. It includes the address byte, so the
        // check byte moves with the address: YC-SII's left turn ends in 14 at address 0 and in 13
        // at address 255.
        EXPECT_EQ(b[6], static_cast<std::uint8_t>(b[1] + b[2] + b[3] + b[4] + b[5]));
      }
    }
  }
}

// Only the YC-SII switches read the parameter, and they read all 32 bits of
// it: code 32 for switch 0 and 33 for anything else, the same for on and off,
// so that switching n off undoes switching n on.
TEST(SyncSum7, ParameterReachesOnlyTheYcSiiSwitchCode) {
  for (const std::int32_t protocol : {kYcSii, kHacni}) {
    for (const Op op : kAllOps) {
      const Frame zero = encode(protocol, op, 3, 0);
      // 256 has a zero low byte and INT_MIN has zero low 16 bits. Code that narrowed the parameter
      // before testing it would take them for switch 0, and these values would expose it.
      for (const std::int32_t param : {1, 16, 63, 255, 256, 257, 300, -1, INT_MIN}) {
        SCOPED_TRACE(describe({protocol, op, 3, param, {}}));
        const Frame f = encode(protocol, op, 3, param);
        const bool yc_switch = protocol == kYcSii && (op == Op::SwitchOn || op == Op::SwitchOff);
        if (!yc_switch) {
          // HACNI's switches take this branch too: their frame stays the same for any switch
          // number.
          EXPECT_EQ(hex(f.view()), hex(zero.view()));
          continue;
        }
        ASSERT_EQ(f.size, 7);
        EXPECT_EQ(zero.bytes[2], 0x32);
        EXPECT_EQ(f.bytes[2], 0x33);
        EXPECT_EQ(f.bytes[3], zero.bytes[3]);
        // The code byte rises by one and the other summed bytes stay, so the check byte rises by
        // one as well. For switching on at address 3, 04 + 32 gives 36 and 04 + 33 gives 37.
        EXPECT_EQ(f.bytes[6], static_cast<std::uint8_t>(zero.bytes[6] + 1));
      }
    }
  }
  // The loop above compares each operation only with itself. This one sets on against off,
  // including parameter 0, where both must use 32.
  for (const std::int32_t param : {0, 1, 2, 256, -1}) {
    SCOPED_TRACE(param);
    EXPECT_EQ(encode(kYcSii, Op::SwitchOn, 0, param).bytes[2],
              encode(kYcSii, Op::SwitchOff, 0, param).bytes[2]);
  }
}

}  // namespace
}  // namespace kavrel::test
