// panasonic (7) and RM110 (4).
#include <climits>

#include "support.hpp"

namespace kavrel::test {
namespace {

// Checks the wire bytes of protocols 7 and 4, first against frames written out in full and then
// against rules that hold across many cameras and parameters. The tables go through expect_frames,
// while the sweeps call encode and look at single bytes. In the sweeps a frame encoded for camera
// 0 is the reference, so a byte that should not follow the address is compared with it. Two small
// predicates tell the sweeps which commands send two frames and which send none. The tests share
// constants only, so they can run in any order.
constexpr std::int32_t kPanasonic = 7, kRm110 = 4;

// The values crowd around the points where the wire byte wraps: 254 gives FF, 255 gives 00 and 256
// gives 01 again. The extremes belong to the same rule, since INT_MAX plus one ends in 00 and
// INT_MIN plus one ends in 01.
constexpr std::int32_t kAddresses[] = {0,   1,   4,   67, 128,    200,     222,
                                       254, 255, 256, -1, 100000, INT_MAX, INT_MIN};
// Neither protocol puts the parameter on the wire, so these values only have to be varied enough
// to expose a leak. 256, 300 and -1 would show up as 00, 2C and FF if their low byte were used.
constexpr std::int32_t kParams[] = {0, 5, 10, 128, 255, 256, 300, -1};

// Pins complete frames at hand-picked addresses, among them those where camera + 1 leaves eight
// bits. The first panasonic row can be checked by hand: 01 + BF + 52 + 07 + 66 is 17F, whose low
// byte is 7F.
TEST(PanasonicRm110, GoldenFrames) {
  // A row holds protocol, command, camera, parameter and the expected bytes in hex. The two
  // protocols order their diagonals differently, so a top left row starts with the tilt code 50
  // for panasonic and with the pan code 45 for RM110.
  const FrameCase cases[] = {
      // panasonic: every frame adds up to 7F; a diagonal is tilt then pan.
      {kPanasonic, Op::StartTurnLeft, 0, 0, "01 BF 52 07 66"},
      {kPanasonic, Op::StopTurnLeft, 0, 0, "01 BF 31 00 8E"},
      {kPanasonic, Op::StartTurnTopLeft, 0, 0, "01 BF 50 07 68 01 BF 52 07 66"},
      {kPanasonic, Op::StartTurnBottomRight, 0, 0, "01 BF 51 07 67 01 BF 53 07 65"},
      {kPanasonic, Op::StartTurnLeft, 255, 0, "00 BF 52 07 67"},
      {kPanasonic, Op::StartTurnLeft, 256, 0, "01 BF 52 07 66"},
      {kPanasonic, Op::StartTurnAuto, 0, 0, "01 BF 20 00 9F"},
      {kPanasonic, Op::StopTurnAuto, 0, 0, "01 BF 60 00 5F"},
      {kPanasonic, Op::StopTurnRoomWide, 0, 0, "01 BF 31 00 8E"},
      {kPanasonic, Op::SwitchOn, 5, 1, "06 BF 1E 00 9C"},
      {kPanasonic, Op::SwitchOn, 5, 32, "06 BF 1E 00 9C"},
      {kPanasonic, Op::SwitchOff, 5, 1, "06 BF 1F 00 9B"},
      {kPanasonic, Op::TurnLightOn, 0, 0, "01 BF 1C 00 A3"},
      {kPanasonic, Op::TurnLightOff, 0, 0, "01 BF 1D 00 A2"},
      {kPanasonic, Op::StartTurnLeft, 0, 63, "01 BF 52 07 66"},
      {kPanasonic, Op::StartTurnLeft, 0, 255, "01 BF 52 07 66"},
      {kPanasonic, Op::GoToPreset, 0, 1, ""},
      {kPanasonic, Op::TurnSweeperOn, 0, 0, ""},
      {kPanasonic, Op::StartTurnTopRight, 254, 0, "FF BF 50 07 6A FF BF 53 07 67"},
      {kPanasonic, Op::StartTurnBottomLeft, -1, 0, "00 BF 51 07 68 00 BF 52 07 67"},
      {kPanasonic, Op::StartTurnUp, 200, 0, "C9 BF 50 07 A0"},
      {kPanasonic, Op::StopTurnFoucsNear, 222, 0, "DF BF 31 00 B0"},

      // RM110: the last byte is fixed per command, whatever the address; a
      // diagonal is pan then tilt; focus near carries 5A.
      {kRm110, Op::StartTurnLeft, 0, 0, "F6 45 00 01 09 01 50"},
      {kRm110, Op::StartTurnLeft, 5, 0, "F6 45 00 06 09 01 50"},
      {kRm110, Op::StartTurnTopLeft, 0, 0, "F6 45 00 01 09 01 50 F6 47 00 01 09 01 52"},
      {kRm110, Op::StartTurnBottomRight, 1, 0, "F6 46 00 02 09 01 51 F6 48 00 02 09 01 53"},
      {kRm110, Op::StartTurnFoucsFar, 0, 0, "F6 4E 00 01 09 01 59"},
      {kRm110, Op::StartTurnFoucsNear, 0, 0, "F6 4D 00 01 09 01 5A"},
      {kRm110, Op::StopTurnAuto, 0, 0, "F6 45 00 01 00 01 47"},
      {kRm110, Op::StopTurnRoomWide, 0, 0, "F6 4A 00 01 00 01 4C"},
      {kRm110, Op::TurnLightOn, 0, 0, "F6 5A 00 01 01 01 5D"},
      {kRm110, Op::TurnLightOff, 0, 0, "F6 5A 00 01 01 00 5C"},
      {kRm110, Op::TurnSweeperOn, 2, 0, "F6 5E 00 03 01 01 61"},
      {kRm110, Op::StopTurnLeft, 255, 0, "F6 48 00 00 00 01 4A"},
      {kRm110, Op::SwitchOn, 0, 1, ""},
      {kRm110, Op::GoToPreset, 0, 1, ""},
      {kRm110, Op::StartTurnTopRight, 254, 0, "F6 46 00 FF 09 01 51 F6 47 00 FF 09 01 52"},
      {kRm110, Op::StartTurnBottomLeft, -1, 0, "F6 45 00 00 09 01 50 F6 48 00 00 09 01 53"},
      {kRm110, Op::StartTurnFoucsNear, 200, 0, "F6 4D 00 C9 09 01 5A"},
      {kRm110, Op::StopTurnFoucsNear, 222, 0, "F6 4A 00 DF 00 01 4C"},
      {kRm110, Op::TurnSweeperOff, 256, 0, "F6 5E 00 01 01 00 60"},
  };
  expect_frames(cases);
}

// Every export of both protocols at camera 4, parameter 10.
TEST(PanasonicRm110, EveryExport) {
  // Camera 4 appears as 05 on the wire. In RM110 the command byte alone does not tell a start from
  // a stop: 48 with data 09 moves down and 48 with data 00 stops pan and tilt, which gives the
  // last bytes 53 and 4A. The lens stops share 4A in the same way, and the automatic scan stops
  // with 45.
  const FrameCase cases[] = {
      {kPanasonic, Op::StartTurnLeft, 4, 10, "05 BF 52 07 62"},
      {kPanasonic, Op::StopTurnLeft, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnRight, 4, 10, "05 BF 53 07 61"},
      {kPanasonic, Op::StopTurnRight, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnUp, 4, 10, "05 BF 50 07 64"},
      {kPanasonic, Op::StopTurnUp, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnDown, 4, 10, "05 BF 51 07 63"},
      {kPanasonic, Op::StopTurnDown, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnTopLeft, 4, 10, "05 BF 50 07 64 05 BF 52 07 62"},
      {kPanasonic, Op::StopTurnTopLeft, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnTopRight, 4, 10, "05 BF 50 07 64 05 BF 53 07 61"},
      {kPanasonic, Op::StopTurnTopRight, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnBottomLeft, 4, 10, "05 BF 51 07 63 05 BF 52 07 62"},
      {kPanasonic, Op::StopTurnBottomLeft, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnBottomRight, 4, 10, "05 BF 51 07 63 05 BF 53 07 61"},
      {kPanasonic, Op::StopTurnBottomRight, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnAuto, 4, 10, "05 BF 20 00 9B"},
      {kPanasonic, Op::StopTurnAuto, 4, 10, "05 BF 60 00 5B"},
      {kPanasonic, Op::StartTurnBig, 4, 10, "05 BF 09 00 B2"},
      {kPanasonic, Op::StopTurnBig, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnSmall, 4, 10, "05 BF 08 00 B3"},
      {kPanasonic, Op::StopTurnSmall, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnFoucsFar, 4, 10, "05 BF 0C 00 AF"},
      {kPanasonic, Op::StopTurnFoucsFar, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnFoucsNear, 4, 10, "05 BF 0D 00 AE"},
      {kPanasonic, Op::StopTurnFoucsNear, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnRoomWide, 4, 10, "05 BF 0B 00 B0"},
      {kPanasonic, Op::StopTurnRoomWide, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::StartTurnRoomSmall, 4, 10, "05 BF 0A 00 B1"},
      {kPanasonic, Op::StopTurnRoomSmall, 4, 10, "05 BF 31 00 8A"},
      {kPanasonic, Op::TurnOver, 4, 10, ""},
      {kPanasonic, Op::SetPreset, 4, 10, ""},
      {kPanasonic, Op::ClearPreset, 4, 10, ""},
      {kPanasonic, Op::GoToPreset, 4, 10, ""},
      {kPanasonic, Op::SwitchOn, 4, 10, "05 BF 1E 00 9D"},
      {kPanasonic, Op::SwitchOff, 4, 10, "05 BF 1F 00 9C"},
      {kPanasonic, Op::TurnLightOn, 4, 10, "05 BF 1C 00 9F"},
      {kPanasonic, Op::TurnLightOff, 4, 10, "05 BF 1D 00 9E"},
      {kPanasonic, Op::TurnSweeperOn, 4, 10, ""},
      {kPanasonic, Op::TurnSweeperOff, 4, 10, ""},

      {kRm110, Op::StartTurnLeft, 4, 10, "F6 45 00 05 09 01 50"},
      {kRm110, Op::StopTurnLeft, 4, 10, "F6 48 00 05 00 01 4A"},
      {kRm110, Op::StartTurnRight, 4, 10, "F6 46 00 05 09 01 51"},
      {kRm110, Op::StopTurnRight, 4, 10, "F6 48 00 05 00 01 4A"},
      {kRm110, Op::StartTurnUp, 4, 10, "F6 47 00 05 09 01 52"},
      {kRm110, Op::StopTurnUp, 4, 10, "F6 48 00 05 00 01 4A"},
      {kRm110, Op::StartTurnDown, 4, 10, "F6 48 00 05 09 01 53"},
      {kRm110, Op::StopTurnDown, 4, 10, "F6 48 00 05 00 01 4A"},
      {kRm110, Op::StartTurnTopLeft, 4, 10, "F6 45 00 05 09 01 50 F6 47 00 05 09 01 52"},
      {kRm110, Op::StopTurnTopLeft, 4, 10, "F6 48 00 05 00 01 4A"},
      {kRm110, Op::StartTurnTopRight, 4, 10, "F6 46 00 05 09 01 51 F6 47 00 05 09 01 52"},
      {kRm110, Op::StopTurnTopRight, 4, 10, "F6 48 00 05 00 01 4A"},
      {kRm110, Op::StartTurnBottomLeft, 4, 10, "F6 45 00 05 09 01 50 F6 48 00 05 09 01 53"},
      {kRm110, Op::StopTurnBottomLeft, 4, 10, "F6 48 00 05 00 01 4A"},
      {kRm110, Op::StartTurnBottomRight, 4, 10, "F6 46 00 05 09 01 51 F6 48 00 05 09 01 53"},
      {kRm110, Op::StopTurnBottomRight, 4, 10, "F6 48 00 05 00 01 4A"},
      {kRm110, Op::StartTurnAuto, 4, 10, "F6 5D 00 05 01 01 60"},
      {kRm110, Op::StopTurnAuto, 4, 10, "F6 45 00 05 00 01 47"},
      {kRm110, Op::StartTurnBig, 4, 10, "F6 4B 00 05 09 01 56"},
      {kRm110, Op::StopTurnBig, 4, 10, "F6 4A 00 05 00 01 4C"},
      {kRm110, Op::StartTurnSmall, 4, 10, "F6 4C 00 05 09 01 57"},
      {kRm110, Op::StopTurnSmall, 4, 10, "F6 4A 00 05 00 01 4C"},
      {kRm110, Op::StartTurnFoucsFar, 4, 10, "F6 4E 00 05 09 01 59"},
      {kRm110, Op::StopTurnFoucsFar, 4, 10, "F6 4A 00 05 00 01 4C"},
      {kRm110, Op::StartTurnFoucsNear, 4, 10, "F6 4D 00 05 09 01 5A"},
      {kRm110, Op::StopTurnFoucsNear, 4, 10, "F6 4A 00 05 00 01 4C"},
      {kRm110, Op::StartTurnRoomWide, 4, 10, "F6 49 00 05 09 01 54"},
      {kRm110, Op::StopTurnRoomWide, 4, 10, "F6 4A 00 05 00 01 4C"},
      {kRm110, Op::StartTurnRoomSmall, 4, 10, "F6 4A 00 05 09 01 55"},
      {kRm110, Op::StopTurnRoomSmall, 4, 10, "F6 4A 00 05 00 01 4C"},
      {kRm110, Op::TurnOver, 4, 10, ""},
      {kRm110, Op::SetPreset, 4, 10, ""},
      {kRm110, Op::ClearPreset, 4, 10, ""},
      {kRm110, Op::GoToPreset, 4, 10, ""},
      {kRm110, Op::SwitchOn, 4, 10, ""},
      {kRm110, Op::SwitchOff, 4, 10, ""},
      {kRm110, Op::TurnLightOn, 4, 10, "F6 5A 00 05 01 01 5D"},
      {kRm110, Op::TurnLightOff, 4, 10, "F6 5A 00 05 01 00 5C"},
      {kRm110, Op::TurnSweeperOn, 4, 10, "F6 5E 00 05 01 01 61"},
      {kRm110, Op::TurnSweeperOff, 4, 10, "F6 5E 00 05 01 00 60"},
  };
  expect_frames(cases);
}

// Picks the commands that take two frames in these protocols, one per axis. The diagonal stops are
// left out because a single stop frame ends both axes, so counting them here would make the sweep
// expect twice the length.
bool diagonal_start(Op op) {
  return op == Op::StartTurnTopLeft || op == Op::StartTurnTopRight ||
         op == Op::StartTurnBottomLeft || op == Op::StartTurnBottomRight;
}

// Mirrors the set of commands that encode refuses for each protocol. A command added to either
// protocol has to leave this list, or the sweep will go on expecting a result of unsupported for
// it.
bool unsupported(std::int32_t protocol, Op op) {
  switch (op) {
    case Op::TurnOver:
    case Op::SetPreset:
    case Op::ClearPreset:
    case Op::GoToPreset:
      return true;
    // Switches exist in panasonic, as codes 1E and 1F, but not in RM110.
    case Op::SwitchOn:
    case Op::SwitchOff:
      return protocol == kRm110;
    // The sweeper is the other way round: RM110 sends 5E for it and panasonic has no frame.
    case Op::TurnSweeperOn:
    case Op::TurnSweeperOff:
      return protocol == kPanasonic;
    default:
      return false;
  }
}

// Across addresses and parameters: the supported set, the lengths, frames
// that ignore the parameter, and per frame the wire address (camera + 1) with
// a payload that does not depend on it. panasonic: BF, data 07 exactly for the
// pan and tilt codes 50..53, and five bytes that add up to 7F. RM110: F6 cmd
// 00 A, and a last byte that stays the one of camera 0.
TEST(PanasonicRm110, FramesOverAddressesAndParameters) {
  for (const std::int32_t protocol : {kPanasonic, kRm110}) {
    // The length of one frame, which is also the stride for walking a diagonal's two frames. A
    // panasonic diagonal is therefore 10 bytes and an RM110 diagonal 14.
    const std::size_t frame = protocol == kPanasonic ? 5 : 7;
    for (const Op op : kAllOps) {
      // The frame for camera 0 and parameter 0 supplies the command and data bytes that must stay
      // the same at every other address.
      const Frame base = encode(protocol, op, 0, 0);
      for (const std::int32_t address : kAddresses) {
        // The conversion to unsigned comes before the addition because INT_MAX + 1 would overflow
        // a signed integer. The narrowing then keeps the low byte, so 100000, which is 186A0 in
        // hex, becomes A1.
        const auto wire = static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) + 1);
        for (const std::int32_t param : kParams) {
          // Names the combination in a failure message, as the loops run the same checks for many
          // of them.
          SCOPED_TRACE(describe({protocol, op, address, param, {}}));
          const Frame f = encode(protocol, op, address, param);
          // A refused command must report so and leave no bytes, for every address and parameter.
          // The remaining checks read frame bytes, hence the early continue.
          if (unsupported(protocol, op)) {
            EXPECT_EQ(f.result, Result::unsupported);
            EXPECT_EQ(f.size, 0);
            continue;
          }
          EXPECT_EQ(f.result, Result::ok);
          // This one is fatal, since the loop below steps through f.size in whole frames and reads
          // up to seven bytes at each step. With a wrong length it would compare bytes that belong
          // to no frame.
          ASSERT_EQ(f.size, diagonal_start(op) ? 2 * frame : frame);
          // Compares with parameter 0 at the same address instead of with base, so that a
          // difference can only come from the parameter.
          EXPECT_EQ(hex(f.view()), hex(encode(protocol, op, address, 0).view()));
          // Both frames of a diagonal are checked in full, each against the frame at the same
          // offset in base.
          for (std::size_t at = 0; at < f.size; at += frame) {
            const std::uint8_t* b = f.bytes.data() + at;
            const std::uint8_t* b0 = base.bytes.data() + at;
            if (protocol == kPanasonic) {
              // The address is repeated in the second frame of a diagonal, so it is checked per
              // frame and not once per command.
              EXPECT_EQ(b[0], wire);
              EXPECT_EQ(b[1], 0xBF);
              EXPECT_EQ(b[2], b0[2]);
              // Ties the data byte to the code and not to the command, so the stop code 31 must
              // carry 00 even when it ends a pan.
              EXPECT_EQ(b[3], b[2] >= 0x50 && b[2] <= 0x53 ? 0x07 : 0x00);
              // The bytes are added as int and only the total is narrowed. For camera 254 moving
              // up, FF + BF + 50 + 07 + 6A is 27F, which again ends in 7F.
              EXPECT_EQ(static_cast<std::uint8_t>(b[0] + b[1] + b[2] + b[3] + b[4]), 0x7F);
            } else {
              EXPECT_EQ(b[0], 0xF6);
              EXPECT_EQ(b[1], b0[1]);
              EXPECT_EQ(b[2], 0x00);
              EXPECT_EQ(b[3], wire);
              // Bytes 4 and 5 tell start from stop and on from off where the command byte is
              // shared, so they are held to the values of camera 0 as well.
              EXPECT_EQ(b[4], b0[4]);
              EXPECT_EQ(b[5], b0[5]);
              // The last byte must not follow the address. Focus near at camera 200 has C9 in byte
              // 3 and still ends in 5A, so recomputing a sum per address would fail here.
              EXPECT_EQ(b[6], b0[6]);
            }
          }
        }
      }
    }
  }
}

// RM110's fixed check byte is the sum of bytes 1..5 at wire address 01, with
// focus near (4D) the one command that carries 5A instead of 58.
TEST(PanasonicRm110, Rm110CheckBytes) {
  // Runs over all commands without a filter: one that RM110 does not support gives size 0, and the
  // inner loop then has nothing to check.
  for (const Op op : kAllOps) {
    SCOPED_TRACE(std::string(op_name(op)));
    // Camera 0 is essential, because only with 01 in byte 3 does the sum meet the fixed byte. At
    // camera 4 the sum would be four higher while the byte stays.
    const Frame f = encode(kRm110, op, 0, 0);
    for (std::size_t at = 0; at < f.size; at += 7) {
      const std::uint8_t* b = f.bytes.data() + at;
      // For a left turn this is 45 + 00 + 01 + 09 + 01 = 50, and for light off 5A + 00 + 01 + 01 +
      // 00 = 5C. The leading F6 is not part of it.
      const auto sum = static_cast<std::uint8_t>(b[1] + b[2] + b[3] + b[4] + b[5]);
      EXPECT_EQ(b[6], b[1] == 0x4D ? 0x5A : sum);
    }
  }
}

}  // namespace
}  // namespace kavrel::test
