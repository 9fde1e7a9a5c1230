// dragon (11) and YAAN Demo (22).
#include <climits>

#include "support.hpp"

namespace kavrel::test {
namespace {

// Checks two related protocols built from short frames: STX, camera + 1, a command, its data and a
// sum of the bytes before it. GoldenFrames pins chosen and wrapping cases, EveryExport pins each
// operation at camera 4 with parameter 10, and the last test sweeps addresses and parameters. The
// sweep takes its expectations from the small predicates below, which state which operations are
// missing, how long a command is and where a number is carried. A change in a protocol's behaviour
// therefore has to be made in the tables and in those predicates.
constexpr std::int32_t kDragon = 11, kYaan = 22;

// The wire byte is the low eight bits of camera + 1: 254 gives FF, 255 gives 00 and 256 gives 01
// again. 100000 is hex 186A0 and gives A1, INT_MAX gives 00 and INT_MIN gives 01.
constexpr std::int32_t kAddresses[] = {0,   1,   4,   67, 128,    200,     222,
                                       254, 255, 256, -1, 100000, INT_MAX, INT_MIN};
// The values from 256 on and -1 show the cut to eight bits: 256 is sent as 00, 300 as 2C and -1 as
// FF.
constexpr std::int32_t kParams[] = {0, 5, 10, 128, 255, 256, 300, -1};

TEST(StxSix, GoldenFrames) {
  // Worked sum for YAAN Demo's preset 300 at camera 255: the address byte is 00, the number 2C,
  // and 02 + 00 + 02 + 2C = 30. A sum above FF keeps its low byte: 02 + C9 + 0E + 00 + B4 is 18D,
  // sent as 8D. YAAN Demo merges a diagonal's directions in one byte, up 04 and left 02 making 06,
  // and puts B4 in both speed bytes of a single second frame.
  const FrameCase cases[] = {
      // dragon: each frame sums its own bytes, STX included; at camera 200
      // both sums wrap. Diagonals are four frames, tilt before pan.
      {kDragon, Op::StartTurnLeft, 0, 0, "02 01 01 02 00 06 02 01 0E B4 00 C5"},
      {kDragon, Op::StartTurnLeft, 255, 0, "02 00 01 02 00 05 02 00 0E B4 00 C4"},
      {kDragon, Op::StartTurnUp, 200, 0, "02 C9 01 04 00 D0 02 C9 0E 00 B4 8D"},
      {kDragon, Op::StartTurnDown, 0, 0, "02 01 01 08 00 0C 02 01 0E 00 B4 C5"},
      {kDragon, Op::StartTurnTopLeft, 0, 0,
       "02 01 01 04 00 08 02 01 0E 00 B4 C5 02 01 01 02 00 06 02 01 0E B4 00 C5"},
      {kDragon, Op::StopTurnLeft, 0, 0, "02 01 01 00 00 04 02 01 01 00 00 04"},
      {kDragon, Op::SwitchOff, 0, 0, "02 01 01 00 00 04 02 01 01 00 00 04"},
      {kDragon, Op::TurnLightOff, 0, 0, "02 01 01 00 00 04 02 01 01 00 00 04"},
      {kDragon, Op::TurnLightOn, 0, 0, "02 01 01 00 08 0C 02 01 01 00 04 08"},
      {kDragon, Op::SwitchOn, 0, 7, "02 01 01 00 04 08 02 01 01 00 04 08"},
      {kDragon, Op::StartTurnBig, 1, 0, "02 02 01 02 00 07 02 02 01 02 00 07"},
      {kDragon, Op::StartTurnAuto, 0, 0, "02 01 0F 01 B4 C7 02 01 0F 03 00 15"},
      {kDragon, Op::TurnOver, 0, 0, ""},
      {kDragon, Op::StartTurnTopLeft, 200, 0,
       "02 C9 01 04 00 D0 02 C9 0E 00 B4 8D 02 C9 01 02 00 CE 02 C9 0E B4 00 8D"},
      {kDragon, Op::StartTurnBottomRight, 254, 0,
       "02 FF 01 08 00 0A 02 FF 0E 00 B4 C3 02 FF 01 01 00 03 02 FF 0E B4 00 C3"},
      {kDragon, Op::StartTurnLeft, 256, 5, "02 01 01 02 00 06 02 01 0E B4 00 C5"},
      {kDragon, Op::SwitchOn, 200, 0, "02 C9 01 00 04 D0 02 C9 01 00 04 D0"},
      {kDragon, Op::GoToPreset, 0, 1, ""},
      {kDragon, Op::TurnSweeperOn, 0, 0, ""},

      // YAAN Demo answers ok_note for its pan and tilt starts and stops only.
      // Preset frames are five bytes; presets and switches send the low 8 bits
      // of their number.
      {kYaan, Op::StartTurnAuto, 0, 0, "02 01 0F 01 B4 C7 02 01 0F 03 00 15"},
      {kYaan, Op::StartTurnLeft, 0, 0, "02 01 01 02 00 06 02 01 0E B4 00 C5", Result::ok_note},
      {kYaan, Op::StopTurnRight, 0, 0, "02 01 01 00 00 04 02 01 0E 00 00 11", Result::ok_note},
      {kYaan, Op::StopTurnLeft, 0, 0, "02 01 01 00 00 04 02 01 0E 00 00 11", Result::ok_note},
      {kYaan, Op::StartTurnTopLeft, 0, 0, "02 01 01 06 00 0A 02 01 0E B4 B4 79", Result::ok_note},
      {kYaan, Op::StartTurnBottomRight, 0, 0, "02 01 01 09 00 0D 02 01 0E B4 B4 79",
       Result::ok_note},
      {kYaan, Op::StopTurnBig, 0, 0, "02 01 01 00 00 04"},
      {kYaan, Op::SetPreset, 4, 10, "02 05 05 0A 16"},
      {kYaan, Op::ClearPreset, 4, 10, "02 05 07 0A 18"},
      {kYaan, Op::GoToPreset, 4, 10, "02 05 02 0A 13"},
      {kYaan, Op::GoToPreset, 255, 300, "02 00 02 2C 30"},
      {kYaan, Op::SwitchOn, 0, 3, "02 01 0D 03 01 14"},
      {kYaan, Op::SwitchOff, 0, 3, "02 01 0D 03 00 13"},
      {kYaan, Op::TurnOver, 0, 0, ""},
      {kYaan, Op::TurnLightOn, 0, 0, ""},
      {kYaan, Op::StartTurnTopRight, 200, 0, "02 C9 01 05 00 D1 02 C9 0E B4 B4 41",
       Result::ok_note},
      {kYaan, Op::StopTurnDown, 255, 0, "02 00 01 00 00 03 02 00 0E 00 00 10", Result::ok_note},
      {kYaan, Op::StartTurnUp, 200, 0, "02 C9 01 04 00 D0 02 C9 0E 00 B4 8D", Result::ok_note},
      {kYaan, Op::StopTurnAuto, 0, 0, "02 01 01 00 00 04 02 01 01 00 00 04"},
      {kYaan, Op::SetPreset, 0, 0, "02 01 05 00 08"},
      {kYaan, Op::SetPreset, 0, 256, "02 01 05 00 08"},
      {kYaan, Op::SwitchOn, 254, -1, "02 FF 0D FF 01 0E"},
      {kYaan, Op::ClearPreset, 222, 128, "02 DF 07 80 68"},
      {kYaan, Op::TurnLightOff, 0, 0, ""},
  };
  expect_frames(cases);
}

// Every export of both protocols at camera 4, parameter 10.
TEST(StxSix, EveryExport) {
  // On dragon the first frame alone does not identify the command. StartTurnLeft and StartTurnBig
  // both begin with 02 05 01 02 00 0A; the second frame differs, 0E with a speed for the turn and
  // a plain repeat for the other. The same goes for StartTurnRight and StartTurnSmall. YAAN Demo
  // keeps them apart by using the second data byte, 01 for StartTurnBig and 02 for StartTurnSmall.
  const FrameCase cases[] = {
      {kDragon, Op::StartTurnLeft, 4, 10, "02 05 01 02 00 0A 02 05 0E B4 00 C9"},
      {kDragon, Op::StopTurnLeft, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnRight, 4, 10, "02 05 01 01 00 09 02 05 0E B4 00 C9"},
      {kDragon, Op::StopTurnRight, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnUp, 4, 10, "02 05 01 04 00 0C 02 05 0E 00 B4 C9"},
      {kDragon, Op::StopTurnUp, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnDown, 4, 10, "02 05 01 08 00 10 02 05 0E 00 B4 C9"},
      {kDragon, Op::StopTurnDown, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnTopLeft, 4, 10,
       "02 05 01 04 00 0C 02 05 0E 00 B4 C9 02 05 01 02 00 0A 02 05 0E B4 00 C9"},
      {kDragon, Op::StopTurnTopLeft, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnTopRight, 4, 10,
       "02 05 01 04 00 0C 02 05 0E 00 B4 C9 02 05 01 01 00 09 02 05 0E B4 00 C9"},
      {kDragon, Op::StopTurnTopRight, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnBottomLeft, 4, 10,
       "02 05 01 08 00 10 02 05 0E 00 B4 C9 02 05 01 02 00 0A 02 05 0E B4 00 C9"},
      {kDragon, Op::StopTurnBottomLeft, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnBottomRight, 4, 10,
       "02 05 01 08 00 10 02 05 0E 00 B4 C9 02 05 01 01 00 09 02 05 0E B4 00 C9"},
      {kDragon, Op::StopTurnBottomRight, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnAuto, 4, 10, "02 05 0F 01 B4 CB 02 05 0F 03 00 19"},
      {kDragon, Op::StopTurnAuto, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnBig, 4, 10, "02 05 01 02 00 0A 02 05 01 02 00 0A"},
      {kDragon, Op::StopTurnBig, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnSmall, 4, 10, "02 05 01 01 00 09 02 05 01 01 00 09"},
      {kDragon, Op::StopTurnSmall, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnFoucsFar, 4, 10, "02 05 01 80 00 88 02 05 01 80 00 88"},
      {kDragon, Op::StopTurnFoucsFar, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnFoucsNear, 4, 10, "02 05 01 40 00 48 02 05 01 40 00 48"},
      {kDragon, Op::StopTurnFoucsNear, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnRoomWide, 4, 10, "02 05 01 20 00 28 02 05 01 20 00 28"},
      {kDragon, Op::StopTurnRoomWide, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::StartTurnRoomSmall, 4, 10, "02 05 01 10 00 18 02 05 01 10 00 18"},
      {kDragon, Op::StopTurnRoomSmall, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::TurnOver, 4, 10, ""},
      {kDragon, Op::SetPreset, 4, 10, ""},
      {kDragon, Op::ClearPreset, 4, 10, ""},
      {kDragon, Op::GoToPreset, 4, 10, ""},
      {kDragon, Op::SwitchOn, 4, 10, "02 05 01 00 04 0C 02 05 01 00 04 0C"},
      {kDragon, Op::SwitchOff, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::TurnLightOn, 4, 10, "02 05 01 00 08 10 02 05 01 00 04 0C"},
      {kDragon, Op::TurnLightOff, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kDragon, Op::TurnSweeperOn, 4, 10, ""},
      {kDragon, Op::TurnSweeperOff, 4, 10, ""},

      {kYaan, Op::StartTurnLeft, 4, 10, "02 05 01 02 00 0A 02 05 0E B4 00 C9", Result::ok_note},
      {kYaan, Op::StopTurnLeft, 4, 10, "02 05 01 00 00 08 02 05 0E 00 00 15", Result::ok_note},
      {kYaan, Op::StartTurnRight, 4, 10, "02 05 01 01 00 09 02 05 0E B4 00 C9", Result::ok_note},
      {kYaan, Op::StopTurnRight, 4, 10, "02 05 01 00 00 08 02 05 0E 00 00 15", Result::ok_note},
      {kYaan, Op::StartTurnUp, 4, 10, "02 05 01 04 00 0C 02 05 0E 00 B4 C9", Result::ok_note},
      {kYaan, Op::StopTurnUp, 4, 10, "02 05 01 00 00 08 02 05 0E 00 00 15", Result::ok_note},
      {kYaan, Op::StartTurnDown, 4, 10, "02 05 01 08 00 10 02 05 0E 00 B4 C9", Result::ok_note},
      {kYaan, Op::StopTurnDown, 4, 10, "02 05 01 00 00 08 02 05 0E 00 00 15", Result::ok_note},
      {kYaan, Op::StartTurnTopLeft, 4, 10, "02 05 01 06 00 0E 02 05 0E B4 B4 7D", Result::ok_note},
      {kYaan, Op::StopTurnTopLeft, 4, 10, "02 05 01 00 00 08 02 05 0E 00 00 15", Result::ok_note},
      {kYaan, Op::StartTurnTopRight, 4, 10, "02 05 01 05 00 0D 02 05 0E B4 B4 7D", Result::ok_note},
      {kYaan, Op::StopTurnTopRight, 4, 10, "02 05 01 00 00 08 02 05 0E 00 00 15", Result::ok_note},
      {kYaan, Op::StartTurnBottomLeft, 4, 10, "02 05 01 0A 00 12 02 05 0E B4 B4 7D",
       Result::ok_note},
      {kYaan, Op::StopTurnBottomLeft, 4, 10, "02 05 01 00 00 08 02 05 0E 00 00 15",
       Result::ok_note},
      {kYaan, Op::StartTurnBottomRight, 4, 10, "02 05 01 09 00 11 02 05 0E B4 B4 7D",
       Result::ok_note},
      {kYaan, Op::StopTurnBottomRight, 4, 10, "02 05 01 00 00 08 02 05 0E 00 00 15",
       Result::ok_note},
      {kYaan, Op::StartTurnAuto, 4, 10, "02 05 0F 01 B4 CB 02 05 0F 03 00 19"},
      {kYaan, Op::StopTurnAuto, 4, 10, "02 05 01 00 00 08 02 05 01 00 00 08"},
      {kYaan, Op::StartTurnBig, 4, 10, "02 05 01 00 01 09 02 05 01 00 01 09"},
      {kYaan, Op::StopTurnBig, 4, 10, "02 05 01 00 00 08"},
      {kYaan, Op::StartTurnSmall, 4, 10, "02 05 01 00 02 0A 02 05 01 00 02 0A"},
      {kYaan, Op::StopTurnSmall, 4, 10, "02 05 01 00 00 08"},
      {kYaan, Op::StartTurnFoucsFar, 4, 10, "02 05 01 80 00 88 02 05 01 80 00 88"},
      {kYaan, Op::StopTurnFoucsFar, 4, 10, "02 05 01 00 00 08"},
      {kYaan, Op::StartTurnFoucsNear, 4, 10, "02 05 01 40 00 48 02 05 01 40 00 48"},
      {kYaan, Op::StopTurnFoucsNear, 4, 10, "02 05 01 00 00 08"},
      {kYaan, Op::StartTurnRoomWide, 4, 10, "02 05 01 20 00 28 02 05 01 20 00 28"},
      {kYaan, Op::StopTurnRoomWide, 4, 10, "02 05 01 00 00 08"},
      {kYaan, Op::StartTurnRoomSmall, 4, 10, "02 05 01 10 00 18 02 05 01 10 00 18"},
      {kYaan, Op::StopTurnRoomSmall, 4, 10, "02 05 01 00 00 08"},
      {kYaan, Op::TurnOver, 4, 10, ""},
      {kYaan, Op::SetPreset, 4, 10, "02 05 05 0A 16"},
      {kYaan, Op::ClearPreset, 4, 10, "02 05 07 0A 18"},
      {kYaan, Op::GoToPreset, 4, 10, "02 05 02 0A 13"},
      {kYaan, Op::SwitchOn, 4, 10, "02 05 0D 0A 01 1F"},
      {kYaan, Op::SwitchOff, 4, 10, "02 05 0D 0A 00 1E"},
      {kYaan, Op::TurnLightOn, 4, 10, ""},
      {kYaan, Op::TurnLightOff, 4, 10, ""},
      {kYaan, Op::TurnSweeperOn, 4, 10, ""},
      {kYaan, Op::TurnSweeperOff, 4, 10, ""},
  };
  expect_frames(cases);
}

// Depends on the order of Op: whatever stands before StartTurnAuto counts as pan or tilt. An
// operation inserted there would be expected to answer ok_note on YAAN Demo.
bool pan_or_tilt(Op op) { return index_of(op) < index_of(Op::StartTurnAuto); }

// Matters for dragon alone, which sends a diagonal as tilt and pan commands one after the other
// and so doubles the length.
bool diagonal_start(Op op) {
  return op == Op::StartTurnTopLeft || op == Op::StartTurnTopRight ||
         op == Op::StartTurnBottomLeft || op == Op::StartTurnBottomRight;
}

// YAAN Demo's preset frames have one data byte where the others have two, hence five bytes and not
// six.
bool preset(Op op) { return op == Op::SetPreset || op == Op::ClearPreset || op == Op::GoToPreset; }

// YAAN Demo sends these stops once, while the matching starts go out as two equal frames. Dragon
// repeats both starts and stops, so the distinction is not used for it.
bool lens_stop(Op op) {
  return op == Op::StopTurnBig || op == Op::StopTurnSmall || op == Op::StopTurnFoucsFar ||
         op == Op::StopTurnFoucsNear || op == Op::StopTurnRoomWide || op == Op::StopTurnRoomSmall;
}

// The answer depends on the protocol in two groups: dragon lacks the presets and YAAN Demo lacks
// the light. The first three cases are missing from both, and an operation not listed is taken as
// supported.
bool unsupported(std::int32_t protocol, Op op) {
  switch (op) {
    case Op::TurnOver:
    case Op::TurnSweeperOn:
    case Op::TurnSweeperOff:
      return true;
    case Op::SetPreset:
    case Op::ClearPreset:
    case Op::GoToPreset:
      return protocol == kDragon;
    case Op::TurnLightOn:
    case Op::TurnLightOff:
      return protocol == kYaan;
    default:
      return false;
  }
}

// The frame lengths one command writes back to back.
std::size_t expected_size(std::int32_t protocol, Op op) {
  if (protocol == kDragon) {
    // Dragon writes at least two frames per supported command, 2 * 6 = 12 bytes, and four for a
    // diagonal start. The caller has to sort out unsupported operations first, since they would
    // get 12 here too.
    return diagonal_start(op) ? 24 : 12;
  }
  if (preset(op)) {
    return 5;
  }
  // The conditional binds last, so the three tests joined by || choose the 6. One frame is enough
  // for a lens stop or a switch; the remaining YAAN Demo commands take two, diagonals included.
  return lens_stop(op) || op == Op::SwitchOn || op == Op::SwitchOff ? 6 : 12;
}

// Across addresses and parameters: the supported set, the results (ok_note
// exactly for YAAN Demo's sixteen pan and tilt commands), the lengths, and in
// every frame STX, the wire address (camera + 1), a payload that does not
// depend on the address, the parameter only where YAAN Demo's preset and
// switch frames carry it, and a last byte that sums the frame's own bytes.
TEST(StxSix, FramesOverAddressesAndParameters) {
  for (const std::int32_t protocol : {kDragon, kYaan}) {
    for (const Op op : kAllOps) {
      // Parameter 0 as well as address 0: in a numbered command the base has 00 in the number
      // byte, which is why that byte is checked by itself below.
      const Frame base = encode(protocol, op, 0, 0);
      // Dragon's SwitchOn and SwitchOff are left out because they ignore the parameter: SwitchOn
      // with 7 still sends 00 04 as its data.
      const bool numbered =
          protocol == kYaan && (preset(op) || op == Op::SwitchOn || op == Op::SwitchOff);
      for (const std::int32_t address : kAddresses) {
        // Going through an unsigned type keeps the low eight bits of a negative address: -1
        // becomes FF, and the address byte is then 00.
        const auto camera = static_cast<std::uint8_t>(static_cast<std::uint32_t>(address));
        for (const std::int32_t param : kParams) {
          SCOPED_TRACE(describe({protocol, op, address, param, {}}));
          const Frame f = encode(protocol, op, address, param);
          // An unsupported operation has to be refused for each address and parameter in the
          // sweep, with no bytes left in the frame.
          if (unsupported(protocol, op)) {
            EXPECT_EQ(f.result, Result::unsupported);
            EXPECT_EQ(f.size, 0);
            continue;
          }
          // The note is a property of the operation and protocol; neither an address nor a
          // parameter out of byte range may change the result.
          EXPECT_EQ(f.result, protocol == kYaan && pan_or_tilt(op) ? Result::ok_note : Result::ok);
          // Must hold before the loop below: it steps by whole frames, and a size that is not a
          // multiple would make it read beyond the bytes written.
          ASSERT_EQ(f.size, expected_size(protocol, op));
          const std::size_t frame = preset(op) ? 5 : 6;
          for (std::size_t at = 0; at < f.size; at += frame) {
            const std::uint8_t* b = f.bytes.data() + at;
            EXPECT_EQ(b[0], 0x02);
            // camera + 1 is computed as an int, so FF gives 100 and the cast brings it back to 00.
            EXPECT_EQ(b[1], static_cast<std::uint8_t>(camera + 1));
            // Starts again at 0 for each frame, because a check byte covers its own frame and not
            // the ones sent before it.
            std::uint8_t sum = 0;
            // Stops one byte short: the last byte is the check byte and must not be added to
            // itself.
            for (std::size_t k = 0; k + 1 < frame; ++k) {
              sum = static_cast<std::uint8_t>(sum + b[k]);
              // STX and the address go into the sum but are not compared with the base, which was
              // encoded for address 0.
              if (k < 2) {
                continue;
              }
              // The number is at byte 3 in both layouts, the five-byte preset and the six-byte
              // switch frame. Byte 4 of a switch frame, 01 for on and 00 for off, is still
              // compared with the base.
              if (numbered && k == 3) {
                EXPECT_EQ(b[k], static_cast<std::uint8_t>(static_cast<std::uint32_t>(param)));
              } else {
                // The offset includes at, so the second frame is compared with the base's second
                // frame. This matters where the two differ, as in a turn followed by its speeds.
                EXPECT_EQ(b[k], base.bytes[at + k]);
              }
            }
            // For YAAN Demo's SwitchOn at camera 4 with number 10 the sum is 02 + 05 + 0D + 0A +
            // 01 = 1F, the last byte in the table above.
            EXPECT_EQ(b[frame - 1], sum);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kavrel::test
