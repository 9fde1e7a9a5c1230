// EK9100 (10) and HN-4201B (13).
#include <climits>

#include "support.hpp"

namespace kavrel::test {
namespace {

// The protocol numbers handed to encode().
constexpr std::int32_t kEk9100 = 10, kHn = 13;

// The wire carries the address plus one in 8 bits, and these values probe the wrap: 255, -1 and
// INT_MAX give 00, 256 and INT_MIN give 01, and 100000 gives A1.
constexpr std::int32_t kAddresses[] = {0,   1,   4,   67, 128,    200,     222,
                                       254, 255, 256, -1, 100000, INT_MAX, INT_MIN};
// Includes values that do not fit a byte (256, 300, -1). Neither protocol puts the parameter into
// its frames, so none of them may change the output.
constexpr std::int32_t kParams[] = {0, 5, 10, 128, 255, 256, 300, -1};

TEST(Ek9100Hn4201b, GoldenFrames) {
  // A row holds protocol, operation, address, parameter and the expected bytes in hex. For EK9100
  // left at address 0, F8 + 01 + 03 is FC, so the check byte is 04 to reach 100, whose low byte is
  // 00. Rows that differ just in the parameter expect the same bytes.
  const FrameCase cases[] = {
      // EK9100: every frame adds up to 00; a diagonal is tilt then pan.
      {kEk9100, Op::StartTurnLeft, 0, 0, "F8 01 03 04"},
      {kEk9100, Op::StopTurnLeft, 0, 0, "F8 01 00 07"},
      {kEk9100, Op::StartTurnFoucsFar, 0, 0, "F8 01 0F F8"},
      {kEk9100, Op::StartTurnTopLeft, 0, 0, "F8 01 01 06 F8 01 03 04"},
      {kEk9100, Op::StartTurnBottomRight, 0, 0, "F8 01 02 05 F8 01 04 03"},
      {kEk9100, Op::StartTurnAuto, 0, 0, "F8 01 09 FE"},
      {kEk9100, Op::StopTurnAuto, 0, 0, "F8 01 10 F7"},
      {kEk9100, Op::StartTurnAuto, 255, 0, "F8 00 09 FF"},
      {kEk9100, Op::StopTurnAuto, 7, 0, "F8 08 10 F0"},
      {kEk9100, Op::SwitchOn, 0, 0, "F8 01 11 F6"},
      {kEk9100, Op::SwitchOff, 0, 0, "F8 01 12 F5"},
      {kEk9100, Op::TurnLightOn, 0, 0, "F8 01 13 F4"},
      {kEk9100, Op::TurnLightOff, 0, 0, "F8 01 14 F3"},
      {kEk9100, Op::StartTurnLeft, 255, 0, "F8 00 03 05"},
      {kEk9100, Op::StartTurnRoomSmall, 4, 0, "F8 05 0C F7"},
      {kEk9100, Op::StartTurnLeft, 0, 1, "F8 01 03 04"},
      {kEk9100, Op::StartTurnLeft, 0, 255, "F8 01 03 04"},
      {kEk9100, Op::SetPreset, 0, 1, ""},
      {kEk9100, Op::TurnSweeperOn, 0, 0, ""},
      {kEk9100, Op::StartTurnTopRight, 254, 0, "F8 FF 01 08 F8 FF 04 05"},
      {kEk9100, Op::StartTurnBottomLeft, -1, 0, "F8 00 02 06 F8 00 03 05"},
      {kEk9100, Op::StopTurnLeft, 7, 0, "F8 08 00 00"},
      {kEk9100, Op::StopTurnAuto, 256, 0, "F8 01 10 F7"},

      // HN-4201B: start 88 A 16 80 88 A code 80, stop 88 A code 80 00 A 00 00,
      // no check byte; the diagonal stops send the tilt-up stop.
      {kHn, Op::StartTurnLeft, 0, 0, "88 01 16 80 88 01 0A 80"},
      {kHn, Op::StopTurnLeft, 0, 0, "88 01 28 80 00 01 00 00"},
      {kHn, Op::StartTurnTopLeft, 0, 0, "88 01 16 80 88 01 0B 80 88 01 16 80 88 01 0A 80"},
      {kHn, Op::StopTurnTopLeft, 0, 0, "88 01 29 80 00 01 00 00"},
      {kHn, Op::StartTurnBottomRight, 2, 0, "88 03 16 80 88 03 08 80 88 03 16 80 88 03 09 80"},
      {kHn, Op::StopTurnAuto, 0, 0, "88 01 17 80 00 01 00 00"},
      {kHn, Op::TurnLightOff, 0, 0, "88 01 17 80 00 01 00 00"},
      {kHn, Op::TurnLightOn, 0, 0, "88 01 16 80 88 01 18 80"},
      {kHn, Op::StartTurnSmall, 0, 0, "88 01 16 80 88 01 00 80"},
      {kHn, Op::StopTurnSmall, 0, 0, "88 01 21 80 00 01 00 00"},
      {kHn, Op::StopTurnBig, 0, 0, "88 01 21 80 00 01 00 00"},
      {kHn, Op::StartTurnLeft, 255, 0, "88 00 16 80 88 00 0A 80"},
      {kHn, Op::SetPreset, 0, 1, ""},
      {kHn, Op::TurnSweeperOn, 0, 0, ""},
      {kHn, Op::StartTurnTopRight, 254, 0, "88 FF 16 80 88 FF 0B 80 88 FF 16 80 88 FF 09 80"},
      {kHn, Op::StartTurnBottomLeft, -1, 0, "88 00 16 80 88 00 08 80 88 00 16 80 88 00 0A 80"},
      {kHn, Op::StopTurnBottomLeft, 256, 0, "88 01 29 80 00 01 00 00"},
      {kHn, Op::SwitchOff, 222, 5, "88 DF 2A 80 00 DF 00 00"},
  };
  expect_frames(cases);
}

// Every export of both protocols at camera 4, parameter 10.
TEST(Ek9100Hn4201b, EveryExport) {
  // Camera 4 is 05 on the wire. In EK9100 the movement, zoom, focus and iris-style stops share
  // code 00, and the auto stop has its own, 10. In HN-4201B the four straight directions have
  // separate stop codes, while opposite lens operations share one, such as 21 for Big and Small;
  // StopTurnAuto and TurnLightOff both send 17.
  const FrameCase cases[] = {
      {kEk9100, Op::StartTurnLeft, 4, 10, "F8 05 03 00"},
      {kEk9100, Op::StopTurnLeft, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnRight, 4, 10, "F8 05 04 FF"},
      {kEk9100, Op::StopTurnRight, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnUp, 4, 10, "F8 05 01 02"},
      {kEk9100, Op::StopTurnUp, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnDown, 4, 10, "F8 05 02 01"},
      {kEk9100, Op::StopTurnDown, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnTopLeft, 4, 10, "F8 05 01 02 F8 05 03 00"},
      {kEk9100, Op::StopTurnTopLeft, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnTopRight, 4, 10, "F8 05 01 02 F8 05 04 FF"},
      {kEk9100, Op::StopTurnTopRight, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnBottomLeft, 4, 10, "F8 05 02 01 F8 05 03 00"},
      {kEk9100, Op::StopTurnBottomLeft, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnBottomRight, 4, 10, "F8 05 02 01 F8 05 04 FF"},
      {kEk9100, Op::StopTurnBottomRight, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnAuto, 4, 10, "F8 05 09 FA"},
      {kEk9100, Op::StopTurnAuto, 4, 10, "F8 05 10 F3"},
      {kEk9100, Op::StartTurnBig, 4, 10, "F8 05 0B F8"},
      {kEk9100, Op::StopTurnBig, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnSmall, 4, 10, "F8 05 0A F9"},
      {kEk9100, Op::StopTurnSmall, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnFoucsFar, 4, 10, "F8 05 0F F4"},
      {kEk9100, Op::StopTurnFoucsFar, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnFoucsNear, 4, 10, "F8 05 0E F5"},
      {kEk9100, Op::StopTurnFoucsNear, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnRoomWide, 4, 10, "F8 05 0D F6"},
      {kEk9100, Op::StopTurnRoomWide, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::StartTurnRoomSmall, 4, 10, "F8 05 0C F7"},
      {kEk9100, Op::StopTurnRoomSmall, 4, 10, "F8 05 00 03"},
      {kEk9100, Op::TurnOver, 4, 10, ""},
      {kEk9100, Op::SetPreset, 4, 10, ""},
      {kEk9100, Op::ClearPreset, 4, 10, ""},
      {kEk9100, Op::GoToPreset, 4, 10, ""},
      {kEk9100, Op::SwitchOn, 4, 10, "F8 05 11 F2"},
      {kEk9100, Op::SwitchOff, 4, 10, "F8 05 12 F1"},
      {kEk9100, Op::TurnLightOn, 4, 10, "F8 05 13 F0"},
      {kEk9100, Op::TurnLightOff, 4, 10, "F8 05 14 EF"},
      {kEk9100, Op::TurnSweeperOn, 4, 10, ""},
      {kEk9100, Op::TurnSweeperOff, 4, 10, ""},

      {kHn, Op::StartTurnLeft, 4, 10, "88 05 16 80 88 05 0A 80"},
      {kHn, Op::StopTurnLeft, 4, 10, "88 05 28 80 00 05 00 00"},
      {kHn, Op::StartTurnRight, 4, 10, "88 05 16 80 88 05 09 80"},
      {kHn, Op::StopTurnRight, 4, 10, "88 05 27 80 00 05 00 00"},
      {kHn, Op::StartTurnUp, 4, 10, "88 05 16 80 88 05 0B 80"},
      {kHn, Op::StopTurnUp, 4, 10, "88 05 29 80 00 05 00 00"},
      {kHn, Op::StartTurnDown, 4, 10, "88 05 16 80 88 05 08 80"},
      {kHn, Op::StopTurnDown, 4, 10, "88 05 26 80 00 05 00 00"},
      {kHn, Op::StartTurnTopLeft, 4, 10, "88 05 16 80 88 05 0B 80 88 05 16 80 88 05 0A 80"},
      {kHn, Op::StopTurnTopLeft, 4, 10, "88 05 29 80 00 05 00 00"},
      {kHn, Op::StartTurnTopRight, 4, 10, "88 05 16 80 88 05 0B 80 88 05 16 80 88 05 09 80"},
      {kHn, Op::StopTurnTopRight, 4, 10, "88 05 29 80 00 05 00 00"},
      {kHn, Op::StartTurnBottomLeft, 4, 10, "88 05 16 80 88 05 08 80 88 05 16 80 88 05 0A 80"},
      {kHn, Op::StopTurnBottomLeft, 4, 10, "88 05 29 80 00 05 00 00"},
      {kHn, Op::StartTurnBottomRight, 4, 10, "88 05 16 80 88 05 08 80 88 05 16 80 88 05 09 80"},
      {kHn, Op::StopTurnBottomRight, 4, 10, "88 05 29 80 00 05 00 00"},
      {kHn, Op::StartTurnAuto, 4, 10, "88 05 16 80 88 05 15 80"},
      {kHn, Op::StopTurnAuto, 4, 10, "88 05 17 80 00 05 00 00"},
      {kHn, Op::StartTurnBig, 4, 10, "88 05 16 80 88 05 01 80"},
      {kHn, Op::StopTurnBig, 4, 10, "88 05 21 80 00 05 00 00"},
      {kHn, Op::StartTurnSmall, 4, 10, "88 05 16 80 88 05 00 80"},
      {kHn, Op::StopTurnSmall, 4, 10, "88 05 21 80 00 05 00 00"},
      {kHn, Op::StartTurnFoucsFar, 4, 10, "88 05 16 80 88 05 03 80"},
      {kHn, Op::StopTurnFoucsFar, 4, 10, "88 05 23 80 00 05 00 00"},
      {kHn, Op::StartTurnFoucsNear, 4, 10, "88 05 16 80 88 05 02 80"},
      {kHn, Op::StopTurnFoucsNear, 4, 10, "88 05 23 80 00 05 00 00"},
      {kHn, Op::StartTurnRoomWide, 4, 10, "88 05 16 80 88 05 05 80"},
      {kHn, Op::StopTurnRoomWide, 4, 10, "88 05 25 80 00 05 00 00"},
      {kHn, Op::StartTurnRoomSmall, 4, 10, "88 05 16 80 88 05 04 80"},
      {kHn, Op::StopTurnRoomSmall, 4, 10, "88 05 25 80 00 05 00 00"},
      {kHn, Op::TurnOver, 4, 10, ""},
      {kHn, Op::SetPreset, 4, 10, ""},
      {kHn, Op::ClearPreset, 4, 10, ""},
      {kHn, Op::GoToPreset, 4, 10, ""},
      {kHn, Op::SwitchOn, 4, 10, "88 05 16 80 88 05 0D 80"},
      {kHn, Op::SwitchOff, 4, 10, "88 05 2A 80 00 05 00 00"},
      {kHn, Op::TurnLightOn, 4, 10, "88 05 16 80 88 05 18 80"},
      {kHn, Op::TurnLightOff, 4, 10, "88 05 17 80 00 05 00 00"},
      {kHn, Op::TurnSweeperOn, 4, 10, ""},
      {kHn, Op::TurnSweeperOff, 4, 10, ""},
  };
  expect_frames(cases);
}

// The operations that take two complete frames, tilt first and then pan. Diagonal stops are left
// out because both protocols send a single frame for them.
bool diagonal_start(Op op) {
  return op == Op::StartTurnTopLeft || op == Op::StartTurnTopRight ||
         op == Op::StartTurnBottomLeft || op == Op::StartTurnBottomRight;
}

// Operations for which both protocols must return Result::unsupported and a size of 0, whatever
// the address and parameter.
bool unsupported(Op op) {
  return op == Op::TurnOver || op == Op::SetPreset || op == Op::ClearPreset ||
         op == Op::GoToPreset || op == Op::TurnSweeperOn || op == Op::TurnSweeperOff;
}

// Across addresses and parameters: the supported set, the lengths, frames
// that ignore the parameter, and per frame the wire address (camera + 1) with
// codes that do not depend on it. EK9100: F8 A code CK adding up to 00.
// HN-4201B: 88 A 16 80 88 A code 80 or 88 A code 80 00 A 00 00.
TEST(Ek9100Hn4201b, FramesOverAddressesAndParameters) {
  for (const std::int32_t protocol : {kEk9100, kHn}) {
    // The length of one unit. An HN-4201B unit is two groups of four bytes, which are checked
    // together below.
    const std::size_t frame = protocol == kEk9100 ? 4 : 8;
    for (const Op op : kAllOps) {
      // The reference for the code bytes. Address and parameter are 0, so a code that changed with
      // either would differ from it.
      const Frame base = encode(protocol, op, 0, 0);
      for (const std::int32_t address : kAddresses) {
        // Converting to unsigned before adding makes INT_MAX + 1 a defined wrap to 0x80000000 and
        // not a signed overflow. The outer cast then keeps the low 8 bits, here 00.
        const auto wire = static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) + 1);
        for (const std::int32_t param : kParams) {
          SCOPED_TRACE(describe({protocol, op, address, param, {}}));
          const Frame f = encode(protocol, op, address, param);
          if (unsupported(op)) {
            EXPECT_EQ(f.result, Result::unsupported);
            EXPECT_EQ(f.size, 0);
            // There are no bytes to look at, so the layout checks below are skipped.
            continue;
          }
          EXPECT_EQ(f.result, Result::ok);
          // Fatal, because the loop below reads whole units; a wrong length would let it read past
          // the encoded bytes. A diagonal start is 8 bytes in EK9100 and 16 in HN-4201B.
          ASSERT_EQ(f.size, diagonal_start(op) ? 2 * frame : frame);
          // The same command with parameter 0 has to give identical bytes, which shows that the
          // parameter is ignored.
          EXPECT_EQ(hex(f.view()), hex(encode(protocol, op, address, 0).view()));
          // One pass for an ordinary command, two for a diagonal start, whose second unit begins
          // at `frame`.
          for (std::size_t at = 0; at < f.size; at += frame) {
            const std::uint8_t* b = f.bytes.data() + at;
            // Taken at the same offset as `b`, so the pan half of a diagonal is compared with the
            // pan half of the reference. The halves have different codes: EK9100 up-left is 01,
            // then 03.
            const std::uint8_t* b0 = base.bytes.data() + at;
            if (protocol == kEk9100) {
              EXPECT_EQ(b[0], 0xF8);
              EXPECT_EQ(b[1], wire);
              EXPECT_EQ(b[2], b0[2]);
              // The bytes are added as int, so the cast is needed to drop the carry: F8 + 05 + 03
              // + 00 is 100, which becomes 00.
              EXPECT_EQ(static_cast<std::uint8_t>(b[0] + b[1] + b[2] + b[3]), 0x00);
              // An EK9100 unit ends at b[3]; the checks below read up to b[7] and apply to
              // HN-4201B alone.
              continue;
            }
            EXPECT_EQ(b[0], 0x88);
            EXPECT_EQ(b[1], wire);
            // 16 for a start, the operation's own stop code otherwise; neither may vary with the
            // address.
            EXPECT_EQ(b[2], b0[2]);
            EXPECT_EQ(b[3], 0x80);
            EXPECT_EQ(b[5], wire);
            // In a start this is the operation's code, in a stop a zero.
            EXPECT_EQ(b[6], b0[6]);
            // 16 as the third byte marks a start. The stop codes in the tables above run from 17
            // to 2A, so they cannot be taken for it.
            const bool start = b[2] == 0x16;
            // The second group of a start opens with 88 and closes with 80 like the first; in a
            // stop it is zero except for the repeated address.
            EXPECT_EQ(b[4], start ? 0x88 : 0x00);
            EXPECT_EQ(b[7], start ? 0x80 : 0x00);
            if (!start) {
              // The comparison with the reference would also accept a wrong value that both share,
              // so the zero is stated outright.
              EXPECT_EQ(b[6], 0x00);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kavrel::test
