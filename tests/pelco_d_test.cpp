// PELCO-D (6), PELCO-D DEMO (2), PELCO-D ZH (23) and 4116 (8).
#include <climits>

#include "support.hpp"

namespace kavrel::test {
namespace {

// Checks four protocols that share one seven-byte frame layout: FF, address, four payload bytes
// and a sum. Written-out frames fix what each protocol sends, and two sweeps then vary one input
// at a time. The address sweep holds the parameter still and compares the payload with that of
// camera 0. The parameter sweep holds the camera still and compares with parameter 0, using a
// predicate for the commands whose sixth byte must follow the parameter.
constexpr std::int32_t kPelcoD = 6, kDemo = 2, kZh = 23, k4116 = 8;

// The rows show where the protocols part ways. A top left turn is one frame in PELCO-D, with 0C
// joining the bits 08 and 04, while 4116 sends an up frame and then a left frame. The sum wraps at
// 256: for camera 254 turning left, FF + 04 + 17 is 11A, so the frame ends in 1A.
TEST(PelcoD, GoldenFrames) {
  // Parameters outside a byte are there for DEMO, which sends the low eight bits: 257 goes out as
  // 01, 256 as 00 and -1 as FF. The switch rows of 4116 show the opposite, as parameter 7 still
  // sends the fixed 01.
  const FrameCase cases[] = {
      {kPelcoD, Op::StartTurnLeft, 0, 0, "FF 01 00 04 17 00 1C"},
      {kPelcoD, Op::StopTurnLeft, 0, 9, "FF 01 00 00 00 00 01"},
      {kPelcoD, Op::StartTurnLeft, 255, 0, "FF 00 00 04 17 00 1B"},
      {kPelcoD, Op::StartTurnLeft, 256, 0, "FF 01 00 04 17 00 1C"},
      {kPelcoD, Op::StartTurnLeft, 254, 0, "FF FF 00 04 17 00 1A"},
      {kPelcoD, Op::StartTurnLeft, -1, 0, "FF 00 00 04 17 00 1B"},
      {kPelcoD, Op::StartTurnTopLeft, 0, 0, "FF 01 00 0C 17 17 3B"},
      {kPelcoD, Op::StartTurnAuto, 0, 0, "FF 01 90 00 00 00 91"},
      {kPelcoD, Op::StopTurnAuto, 0, 0, "FF 01 00 00 00 00 01"},
      {kPelcoD, Op::StartTurnFoucsFar, 0, 0, "FF 01 01 00 00 00 02"},
      {kPelcoD, Op::StartTurnFoucsNear, 0, 0, "FF 01 00 80 00 00 81"},
      {kPelcoD, Op::StartTurnRoomWide, 7, 0, "FF 08 00 40 00 00 48"},
      {kPelcoD, Op::StartTurnBottomRight, 0, 0, "FF 01 00 12 17 17 41"},
      {kPelcoD, Op::SetPreset, 0, 1, ""},
      {kPelcoD, Op::TurnSweeperOn, 0, 0, ""},
      {kPelcoD, Op::TurnOver, 0, 0, ""},

      {kDemo, Op::StartTurnUp, 5, 0x20, "FF 06 00 08 00 20 2E"},
      {kDemo, Op::StartTurnUp, 0, 0, "FF 01 00 08 00 00 09"},
      {kDemo, Op::StartTurnUp, 0, 256, "FF 01 00 08 00 00 09"},
      {kDemo, Op::StartTurnDown, 0, 255, "FF 01 00 10 00 FF 10"},
      {kDemo, Op::StartTurnDown, 0, -1, "FF 01 00 10 00 FF 10"},
      {kDemo, Op::StartTurnLeft, 0, 0x55, "FF 01 00 04 1E 00 23"},
      {kDemo, Op::StopTurnLeft, 0, 0x55, "FF 01 00 00 00 00 01"},
      {kDemo, Op::StartTurnAuto, 0, 0, "FF 01 09 00 00 63 6D"},
      {kDemo, Op::StopTurnAuto, 0, 0, "FF 01 00 00 3C 00 3D"},
      {kDemo, Op::StartTurnFoucsFar, 0, 0, "FF 01 04 40 00 00 45"},
      {kDemo, Op::StartTurnRoomSmall, 0, 0, "FF 01 00 80 00 00 81"},
      {kDemo, Op::SetPreset, 0, 1, "FF 01 00 03 00 01 05"},
      {kDemo, Op::SetPreset, 0, 257, "FF 01 00 03 00 01 05"},
      {kDemo, Op::SetPreset, 0, 256, "FF 01 00 03 00 00 04"},
      {kDemo, Op::SetPreset, 0, -1, "FF 01 00 03 00 FF 03"},
      {kDemo, Op::GoToPreset, 254, 0, "FF FF 00 07 00 00 06"},
      {kDemo, Op::SwitchOn, 0, 1, "FF 01 00 0B 00 01 0D"},
      {kDemo, Op::SwitchOff, 0, 1, "FF 01 00 09 00 01 0B"},
      {kDemo, Op::TurnOver, 0, 0, "FF 01 00 07 00 21 29"},
      {kDemo, Op::StartTurnTopLeft, 0, 0, ""},
      {kDemo, Op::StopTurnBottomRight, 0, 0, ""},
      {kDemo, Op::TurnLightOn, 0, 0, ""},

      {kZh, Op::StartTurnLeft, 0, 0, "FF 01 00 04 32 00 37"},
      {kZh, Op::StartTurnTopLeft, 0, 0, "FF 01 00 0C 17 17 3B"},
      {kZh, Op::StartTurnAuto, 0, 0, "FF 01 00 07 00 63 6B"},
      {kZh, Op::GoToPreset, 0, 99, "FF 01 00 07 00 63 6B"},
      {kZh, Op::StopTurnAuto, 0, 0, "FF 01 00 07 00 60 68"},
      {kZh, Op::ClearPreset, 1, 2, "FF 02 00 05 00 02 09"},
      {kZh, Op::StartTurnFoucsFar, 0, 0, "FF 01 00 80 00 00 81"},
      {kZh, Op::StartTurnFoucsNear, 0, 0, "FF 01 01 00 00 00 02"},
      {kZh, Op::TurnLightOff, 0, 0, ""},

      {k4116, Op::StartTurnUp, 0, 0, "FF 01 00 02 30 30 63"},
      {k4116, Op::StartTurnDown, 0, 0, "FF 01 00 10 30 30 71"},
      {k4116, Op::StartTurnRight, 0, 0, "FF 01 00 08 30 30 69"},
      {k4116, Op::StartTurnTopLeft, 0, 0, "FF 01 00 02 30 30 63 FF 01 00 04 30 30 65"},
      {k4116, Op::StartTurnBottomRight, 0, 0, "FF 01 00 10 30 30 71 FF 01 00 08 30 30 69"},
      {k4116, Op::StartTurnTopRight, 254, 0, "FF FF 00 02 30 30 61 FF FF 00 08 30 30 67"},
      {k4116, Op::StartTurnBottomLeft, 255, 0, "FF 00 00 10 30 30 70 FF 00 00 04 30 30 64"},
      {k4116, Op::StopTurnTopLeft, 0, 0, "FF 01 00 00 00 00 01"},
      {k4116, Op::StopTurnAuto, 0, 0, "FF 01 00 03 00 02 06"},
      {k4116, Op::SwitchOff, 0, 0, "FF 01 00 03 00 02 06"},
      {k4116, Op::SwitchOn, 0, 7, "FF 01 00 03 00 01 05"},
      {k4116, Op::TurnLightOn, 0, 0, "FF 01 00 03 00 03 07"},
      {k4116, Op::TurnLightOff, 0, 0, "FF 01 00 03 00 04 08"},
      {k4116, Op::StartTurnAuto, 0, 0, "FF 01 00 03 00 05 09"},
      {k4116, Op::StartTurnBig, 0, 0, "FF 01 04 00 30 30 65"},
      {k4116, Op::StartTurnSmall, 0, 0, "FF 01 02 00 30 30 63"},
      {k4116, Op::SetPreset, 0, 1, ""},
      {k4116, Op::TurnOver, 0, 0, ""},
      {k4116, Op::TurnSweeperOff, 0, 0, ""},
  };
  expect_frames(cases);
}

// Whatever the camera address, every frame of the family is FF, the wire
// address (camera + 1) mod 256, four payload bytes that do not depend on the
// address, and the sum of bytes 1..5; a two-frame command repeats the shape.
TEST(PelcoD, AddressAndCheckByteOverAllAddresses) {
  for (const std::int32_t protocol : {kPelcoD, kDemo, kZh, k4116}) {
    for (const Op op : kAllOps) {
      // The parameter is kept at a nonzero 31 hex in both calls, so commands that do read it are
      // compared with a payload that really contains it.
      const Frame base = encode(protocol, op, 0, 0x31);
      // The list covers both sides of the wrap. -2 must give FF and -1 must give 00, just as 254
      // and 255 do.
      for (const std::int32_t address :
           {0, 1, 4, 126, 254, 255, 256, 1000, -1, -2, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(describe({protocol, op, address, 0x31, {}}));
        const Frame f = encode(protocol, op, address, 0x31);
        // Support must not depend on the address, so a refused command has to be refused with the
        // same result for all of them.
        ASSERT_EQ(f.result, base.result);
        // Has to hold before the loop, which uses offsets from f to index the bytes of base.
        ASSERT_EQ(f.size, base.size);
        // 14 is the length of a 4116 diagonal, and 0 that of a command the protocol does not have.
        // In the latter case the loop below does nothing.
        ASSERT_TRUE(f.size == 0 || f.size == 7 || f.size == 14);
        for (std::size_t at = 0; at < f.size; at += 7) {
          const std::uint8_t* b = f.bytes.data() + at;
          EXPECT_EQ(b[0], 0xFF);
          // Widening to unsigned first keeps the addition defined for INT_MAX, where the wire byte
          // becomes 00.
          EXPECT_EQ(b[1], static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) + 1));
          for (std::size_t k = 2; k < 6; ++k) {
            EXPECT_EQ(b[k], base.bytes[at + k]);
          }
          // The leading FF stays out of the sum. The bytes are added as int, so the narrowing is
          // what reduces the total modulo 256.
          EXPECT_EQ(b[6], static_cast<std::uint8_t>(b[1] + b[2] + b[3] + b[4] + b[5]));
        }
      }
    }
  }
}

// Only DEMO's tilt starts and the DEMO and ZH preset and switch frames read
// the parameter; everything else ignores it.
TEST(PelcoD, ParameterIsReadOnlyWhereTheProtocolUsesIt) {
  // States which commands may depend on the parameter. It may say yes only where the parameter
  // lands in byte 5, because that is the byte checked below. Turn over in DEMO uses a fixed
  // number, 21, and so counts as not reading it.
  const auto reads = [](std::int32_t protocol, Op op) {
    if (protocol == kDemo && (op == Op::StartTurnUp || op == Op::StartTurnDown)) {
      return true;
    }
    // PELCO-D and 4116 are excluded although 4116 has switch frames, since those carry fixed
    // numbers.
    const bool numbered = op == Op::SetPreset || op == Op::ClearPreset || op == Op::GoToPreset ||
                          op == Op::SwitchOn || op == Op::SwitchOff;
    return numbered && (protocol == kDemo || protocol == kZh);
  };
  for (const std::int32_t protocol : {kPelcoD, kDemo, kZh, k4116}) {
    for (const Op op : kAllOps) {
      SCOPED_TRACE(describe({protocol, op, 3, 0, {}}));
      // Parameter 0 at camera 3 is the reference for length and, where the parameter is ignored,
      // for the whole frame.
      const Frame zero = encode(protocol, op, 3, 0);
      // 256 and 257 separate taking the low byte from clamping: they must give 00 and 01, where a
      // clamp would give FF for both.
      for (const std::int32_t param : {1, 16, 63, 255, 256, 257, -1}) {
        const Frame f = encode(protocol, op, 3, param);
        ASSERT_EQ(f.size, zero.size);
        // A command without a frame has no byte 5 to look at.
        if (f.size == 0) {
          continue;
        }
        if (reads(protocol, op)) {
          // Byte 5 is the last payload byte. The sum after it is not checked here, as the address
          // sweep covers it for one parameter.
          EXPECT_EQ(f.bytes[5], static_cast<std::uint8_t>(param));
        } else {
          // Comparing the whole frame also catches a parameter that leaks into a byte other than
          // the sixth.
          EXPECT_EQ(hex(f.view()), hex(zero.view()));
        }
      }
    }
  }
}

}  // namespace
}  // namespace kavrel::test
