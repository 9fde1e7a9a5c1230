// EVI-D30/D31 (18): VISCA pan-tilt drive and lens messages.
#include <climits>

#include "support.hpp"

namespace kavrel::test {
namespace {

// Checks the frames of protocol index 18 in three passes: a table of operations at one camera, a
// table of header values at other cameras, and a sweep that compares frames with their camera-5
// counterparts. The tables hand literal bytes to expect_frames. The sweep calls encode() and needs
// no literals, because the first table already fixes what the camera-5 frames contain.
constexpr std::int32_t kVisca = 18;

// Every operation at camera 5 (header 86).
TEST(Visca, EveryOperation) {
  // Bytes 4 to 7 carry the motion: a left move is 10 00 01 03, an up move is 00 10 03 01, and top
  // left combines them into 10 10 01 01. The eight direction stops share 10 00 03 03, even after a
  // vertical start. The lens messages end with FF at byte 5 and are filled up with three zero
  // bytes, so they too are nine bytes long.
  const FrameCase cases[] = {
      {kVisca, Op::StartTurnLeft, 5, 0, "86 01 06 01 10 00 01 03 FF"},
      {kVisca, Op::StopTurnLeft, 5, 0, "86 01 06 01 10 00 03 03 FF"},
      {kVisca, Op::StartTurnRight, 5, 0, "86 01 06 01 10 00 02 03 FF"},
      {kVisca, Op::StopTurnRight, 5, 0, "86 01 06 01 10 00 03 03 FF"},
      {kVisca, Op::StartTurnUp, 5, 0, "86 01 06 01 00 10 03 01 FF"},
      {kVisca, Op::StopTurnUp, 5, 0, "86 01 06 01 10 00 03 03 FF"},
      {kVisca, Op::StartTurnDown, 5, 0, "86 01 06 01 00 10 03 02 FF"},
      {kVisca, Op::StopTurnDown, 5, 0, "86 01 06 01 10 00 03 03 FF"},
      {kVisca, Op::StartTurnTopLeft, 5, 0, "86 01 06 01 10 10 01 01 FF"},
      {kVisca, Op::StopTurnTopLeft, 5, 0, "86 01 06 01 10 00 03 03 FF"},
      {kVisca, Op::StartTurnTopRight, 5, 0, "86 01 06 01 10 10 02 01 FF"},
      {kVisca, Op::StopTurnTopRight, 5, 0, "86 01 06 01 10 00 03 03 FF"},
      {kVisca, Op::StartTurnBottomLeft, 5, 0, "86 01 06 01 10 10 01 02 FF"},
      {kVisca, Op::StopTurnBottomLeft, 5, 0, "86 01 06 01 10 00 03 03 FF"},
      {kVisca, Op::StartTurnBottomRight, 5, 0, "86 01 06 01 10 10 02 02 FF"},
      {kVisca, Op::StopTurnBottomRight, 5, 0, "86 01 06 01 10 00 03 03 FF"},
      {kVisca, Op::StartTurnAuto, 5, 0, ""},
      {kVisca, Op::StopTurnAuto, 5, 0, ""},
      {kVisca, Op::StartTurnBig, 5, 0, "86 01 04 0B 02 FF 00 00 00"},
      {kVisca, Op::StopTurnBig, 5, 0, ""},
      {kVisca, Op::StartTurnSmall, 5, 0, "86 01 04 0B 03 FF 00 00 00"},
      {kVisca, Op::StopTurnSmall, 5, 0, ""},
      {kVisca, Op::StartTurnFoucsFar, 5, 0, "86 01 04 08 02 FF 00 00 00"},
      {kVisca, Op::StopTurnFoucsFar, 5, 0, "86 01 04 08 00 FF 00 00 00"},
      {kVisca, Op::StartTurnFoucsNear, 5, 0, "86 01 04 08 03 FF 00 00 00"},
      {kVisca, Op::StopTurnFoucsNear, 5, 0, "86 01 04 08 00 FF 00 00 00"},
      {kVisca, Op::StartTurnRoomWide, 5, 0, "86 01 04 07 02 FF 00 00 00"},
      {kVisca, Op::StopTurnRoomWide, 5, 0, "86 01 04 07 00 FF 00 00 00"},
      {kVisca, Op::StartTurnRoomSmall, 5, 0, "86 01 04 07 03 FF 00 00 00"},
      {kVisca, Op::StopTurnRoomSmall, 5, 0, "86 01 04 07 00 FF 00 00 00"},
      {kVisca, Op::TurnOver, 5, 0, ""},
      {kVisca, Op::SetPreset, 5, 0, ""},
      {kVisca, Op::ClearPreset, 5, 0, ""},
      {kVisca, Op::GoToPreset, 5, 0, ""},
      {kVisca, Op::SwitchOn, 5, 0, ""},
      {kVisca, Op::SwitchOff, 5, 0, ""},
      {kVisca, Op::TurnLightOn, 5, 0, ""},
      {kVisca, Op::TurnLightOff, 5, 0, ""},
      {kVisca, Op::TurnSweeperOn, 5, 0, ""},
      {kVisca, Op::TurnSweeperOff, 5, 0, ""},
  };
  expect_frames(cases);
}

// The header is (camera + 81) mod 256 over the whole byte range, not only the
// daisy-chain headers 81..88.
TEST(Visca, HeaderFollowsTheCameraAddress) {
  // Camera 126 gives 7E + 81 = FF, the same value as the terminator, and camera 127 wraps to 00.
  // Cameras 255 and -1 share header 80 because only the low byte counts. The parameters 99 and 7
  // leave no trace.
  const FrameCase cases[] = {
      {kVisca, Op::StartTurnLeft, 0, 0, "81 01 06 01 10 00 01 03 FF"},
      {kVisca, Op::StartTurnLeft, 0, 99, "81 01 06 01 10 00 01 03 FF"},
      {kVisca, Op::StartTurnLeft, 6, 0, "87 01 06 01 10 00 01 03 FF"},
      {kVisca, Op::StopTurnLeft, 7, 0, "88 01 06 01 10 00 03 03 FF"},
      {kVisca, Op::StartTurnUp, 126, 0, "FF 01 06 01 00 10 03 01 FF"},
      {kVisca, Op::StartTurnUp, 127, 0, "00 01 06 01 00 10 03 01 FF"},
      {kVisca, Op::StartTurnDown, 255, 0, "80 01 06 01 00 10 03 02 FF"},
      {kVisca, Op::StartTurnDown, -1, 0, "80 01 06 01 00 10 03 02 FF"},
      {kVisca, Op::StartTurnDown, 256, 0, "81 01 06 01 00 10 03 02 FF"},
      {kVisca, Op::StartTurnRoomWide, 0, 0, "81 01 04 07 02 FF 00 00 00"},
      {kVisca, Op::StopTurnRoomWide, 0, 0, "81 01 04 07 00 FF 00 00 00"},
      {kVisca, Op::StartTurnRoomSmall, 3, 0, "84 01 04 07 03 FF 00 00 00"},
      {kVisca, Op::StartTurnFoucsFar, 2, 0, "83 01 04 08 02 FF 00 00 00"},
      {kVisca, Op::StartTurnFoucsNear, 2, 0, "83 01 04 08 03 FF 00 00 00"},
      {kVisca, Op::StartTurnBottomRight, 127, 0, "00 01 06 01 10 10 02 02 FF"},
      {kVisca, Op::StartTurnBig, 255, 7, "80 01 04 0B 02 FF 00 00 00"},
  };
  expect_frames(cases);
}

// For every operation, address and parameter the frame is the camera-5 frame
// with only the header changed; the parameter is never read.
TEST(Visca, OnlyTheHeaderDependsOnTheAddress) {
  for (const Op op : kAllOps) {
    // Camera 5 with parameter 0 is the reference for each address and parameter tried below.
    const Frame base = encode(kVisca, op, 5, 0);
    ASSERT_TRUE(base.size == 0 || base.size == 9) << op_name(op);
    for (const std::int32_t address : {0,   2,   3,   6,   7,   8,   9,   98, 99, 124,    125,
                                       126, 127, 206, 209, 210, 255, 256, -1, -2, INT_MAX}) {
      for (const std::int32_t param : {0, 1, 99, 255, 256, -1}) {
        SCOPED_TRACE(describe({kVisca, op, address, param, {}}));
        const Frame f = encode(kVisca, op, address, param);
        // This check and the next are fatal, so bytes are compared only once result and size
        // agree.
        ASSERT_EQ(f.result, base.result);
        ASSERT_EQ(f.size, base.size);
        if (f.size == 0) {
          continue;
        }
        // The cast comes before the addition because INT_MAX plus hex 81 would overflow as a
        // signed value. Unsigned, the sum is 80000080 and the header is 80.
        EXPECT_EQ(f.bytes[0],
                  static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) + 0x81));
        // Only the header is carried over into the copy of the reference, so a change in one of
        // the other eight bytes, whether caused by address or parameter, fails the comparison.
        Frame expected = base;
        expected.bytes[0] = f.bytes[0];
        EXPECT_EQ(hex(f.view()), hex(expected.view()));
      }
    }
  }
}

}  // namespace
}  // namespace kavrel::test
