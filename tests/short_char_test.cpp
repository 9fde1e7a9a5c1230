// KTD-312 (16), EE (17) and keli rect (19): short character frames.
#include <climits>
#include <string_view>

#include "support.hpp"

namespace kavrel::test {
namespace {

using namespace std::string_view_literals;

// Checks three protocols whose frames are mostly printable characters: seven bytes ending in a
// tilde for KTD-312, thirteen between STX and ETX for EE, four between STX and ETX for keli rect.
// Two tables pin the literal frames, one as hex for each operation at camera 5, one as text at
// chosen addresses. Sweeps then encode each operation over kAddresses and kParams and compare the
// result with the camera-5 frame. For KTD-312 and EE one byte per frame may differ; for keli rect
// none may.
constexpr std::int32_t kKtd312 = 16, kEe = 17, kKeli = 19;

// Chosen around the values where the address byte turns into something special. With KTD-312's
// offset of 1, address 2 gives 03, 125 gives the terminator 7E and 255 gives 00. With EE's offset
// of hex 31, 8 gives the character 9 and 9 the colon after it, 206 gives FF, 209 gives STX and 210
// gives ETX. The negative values and INT_MAX show that just the low eight bits count.
constexpr std::int32_t kAddresses[] = {0,   2,   3,   6,   7,   8,   9,   98, 99, 124,    125,
                                       126, 127, 206, 209, 210, 255, 256, -1, -2, INT_MAX};
// None of the three protocols sends the parameter, so these values, including those around the
// byte limit, must leave no trace in a frame.
constexpr std::int32_t kParams[] = {0, 1, 50, 255, 256, -1};

// A frame's characters as spaced hex, and a body between STX and ETX.
std::string text(std::string_view s) { return hex(chars(s)); }
std::string stx(std::string_view body) {
  // STX and ETX are added as single characters. In one literal, an escape such as \x02 followed by
  // C3 would take the C and the 3 as further hex digits, since a hex escape runs as long as digits
  // follow.
  std::string s(1, '\x02');
  s.append(body);
  s.push_back('\x03');
  return s;
}

// Every operation of the three protocols at camera 5 (KTD-312 address byte
// 06, EE address character '6').
TEST(ShortChar, EveryOperation) {
  // Diagonal starts are two whole frames, tilt first and then pan, while a diagonal stop is one
  // frame. KTD-312 has its own stop letters: the four diagonals share 75, and both RoomWide and
  // RoomSmall stop with 69. The stop letter need not be the lower case of the start letter:
  // StartTurnBig sends 43 and StopTurnBig 70. EE uses one frame for the pan and tilt stops,
  // StopTurnAuto and SwitchOff, and another for the lens stops. Keli rect answers its stops,
  // SwitchOff and TurnLightOff with the same 02 43 53 03, so those operations cannot be told apart
  // from the bytes.
  const FrameCase cases[] = {
      {kKtd312, Op::StartTurnLeft, 5, 0, "32 30 4C 30 30 06 7E"},
      {kKtd312, Op::StopTurnLeft, 5, 0, "32 30 6C 30 30 06 7E"},
      {kKtd312, Op::StartTurnRight, 5, 0, "32 30 52 30 30 06 7E"},
      {kKtd312, Op::StopTurnRight, 5, 0, "32 30 72 30 30 06 7E"},
      {kKtd312, Op::StartTurnUp, 5, 0, "32 30 55 30 30 06 7E"},
      {kKtd312, Op::StopTurnUp, 5, 0, "32 30 75 30 30 06 7E"},
      {kKtd312, Op::StartTurnDown, 5, 0, "32 30 44 30 30 06 7E"},
      {kKtd312, Op::StopTurnDown, 5, 0, "32 30 64 30 30 06 7E"},
      {kKtd312, Op::StartTurnTopLeft, 5, 0, "32 30 55 30 30 06 7E 32 30 4C 30 30 06 7E"},
      {kKtd312, Op::StopTurnTopLeft, 5, 0, "32 30 75 30 30 06 7E"},
      {kKtd312, Op::StartTurnTopRight, 5, 0, "32 30 55 30 30 06 7E 32 30 52 30 30 06 7E"},
      {kKtd312, Op::StopTurnTopRight, 5, 0, "32 30 75 30 30 06 7E"},
      {kKtd312, Op::StartTurnBottomLeft, 5, 0, "32 30 44 30 30 06 7E 32 30 4C 30 30 06 7E"},
      {kKtd312, Op::StopTurnBottomLeft, 5, 0, "32 30 75 30 30 06 7E"},
      {kKtd312, Op::StartTurnBottomRight, 5, 0, "32 30 44 30 30 06 7E 32 30 52 30 30 06 7E"},
      {kKtd312, Op::StopTurnBottomRight, 5, 0, "32 30 75 30 30 06 7E"},
      {kKtd312, Op::StartTurnAuto, 5, 0, "31 30 41 30 30 06 7E"},
      {kKtd312, Op::StopTurnAuto, 5, 0, "31 30 61 30 30 06 7E"},
      {kKtd312, Op::StartTurnBig, 5, 0, "31 30 43 30 30 06 7E"},
      {kKtd312, Op::StopTurnBig, 5, 0, "31 30 70 30 30 06 7E"},
      {kKtd312, Op::StartTurnSmall, 5, 0, "31 30 50 30 30 06 7E"},
      {kKtd312, Op::StopTurnSmall, 5, 0, "31 30 63 30 30 06 7E"},
      {kKtd312, Op::StartTurnFoucsFar, 5, 0, "31 30 46 30 30 06 7E"},
      {kKtd312, Op::StopTurnFoucsFar, 5, 0, "31 30 6E 30 30 06 7E"},
      {kKtd312, Op::StartTurnFoucsNear, 5, 0, "31 30 4E 30 30 06 7E"},
      {kKtd312, Op::StopTurnFoucsNear, 5, 0, "31 30 66 30 30 06 7E"},
      {kKtd312, Op::StartTurnRoomWide, 5, 0, "31 30 4F 30 30 06 7E"},
      {kKtd312, Op::StopTurnRoomWide, 5, 0, "31 30 69 30 30 06 7E"},
      {kKtd312, Op::StartTurnRoomSmall, 5, 0, "31 30 49 30 30 06 7E"},
      {kKtd312, Op::StopTurnRoomSmall, 5, 0, "31 30 69 30 30 06 7E"},
      {kKtd312, Op::TurnOver, 5, 0, ""},
      {kKtd312, Op::SetPreset, 5, 0, ""},
      {kKtd312, Op::ClearPreset, 5, 0, ""},
      {kKtd312, Op::GoToPreset, 5, 0, ""},
      {kKtd312, Op::SwitchOn, 5, 0, "31 30 38 30 30 06 7E"},
      {kKtd312, Op::SwitchOff, 5, 0, ""},
      {kKtd312, Op::TurnLightOn, 5, 0, ""},
      {kKtd312, Op::TurnLightOff, 5, 0, ""},
      {kKtd312, Op::TurnSweeperOn, 5, 0, ""},
      {kKtd312, Op::TurnSweeperOff, 5, 0, ""},

      {kEe, Op::StartTurnLeft, 5, 0, "02 30 36 59 30 30 41 30 30 30 35 30 03"},
      {kEe, Op::StopTurnLeft, 5, 0, "02 30 36 59 30 30 38 30 30 30 30 30 03"},
      {kEe, Op::StartTurnRight, 5, 0, "02 30 36 59 30 30 42 30 30 30 35 30 03"},
      {kEe, Op::StopTurnRight, 5, 0, "02 30 36 59 30 30 38 30 30 30 30 30 03"},
      {kEe, Op::StartTurnUp, 5, 0, "02 30 36 59 30 30 38 38 30 30 35 30 03"},
      {kEe, Op::StopTurnUp, 5, 0, "02 30 36 59 30 30 38 30 30 30 30 30 03"},
      {kEe, Op::StartTurnDown, 5, 0, "02 30 36 59 30 30 38 43 30 30 35 30 03"},
      {kEe, Op::StopTurnDown, 5, 0, "02 30 36 59 30 30 38 30 30 30 30 30 03"},
      {kEe, Op::StartTurnTopLeft, 5, 0,
       "02 30 36 59 30 30 38 38 30 30 35 30 03 02 30 36 59 30 30 41 30 30 30 35 30 03"},
      {kEe, Op::StopTurnTopLeft, 5, 0, "02 30 36 59 30 30 38 30 30 30 30 30 03"},
      {kEe, Op::StartTurnTopRight, 5, 0,
       "02 30 36 59 30 30 38 38 30 30 35 30 03 02 30 36 59 30 30 42 30 30 30 35 30 03"},
      {kEe, Op::StopTurnTopRight, 5, 0, "02 30 36 59 30 30 38 30 30 30 30 30 03"},
      {kEe, Op::StartTurnBottomLeft, 5, 0,
       "02 30 36 59 30 30 38 43 30 30 35 30 03 02 30 36 59 30 30 41 30 30 30 35 30 03"},
      {kEe, Op::StopTurnBottomLeft, 5, 0, "02 30 36 59 30 30 38 30 30 30 30 30 03"},
      {kEe, Op::StartTurnBottomRight, 5, 0,
       "02 30 36 59 30 30 38 43 30 30 35 30 03 02 30 36 59 30 30 42 30 30 30 35 30 03"},
      {kEe, Op::StopTurnBottomRight, 5, 0, "02 30 36 59 30 30 38 30 30 30 30 30 03"},
      {kEe, Op::StartTurnAuto, 5, 0, "02 30 36 59 30 30 43 30 30 30 30 30 03"},
      {kEe, Op::StopTurnAuto, 5, 0, "02 30 36 59 30 30 38 30 30 30 30 30 03"},
      {kEe, Op::StartTurnBig, 5, 0, "02 30 36 59 30 30 30 30 38 43 30 30 03"},
      {kEe, Op::StopTurnBig, 5, 0, "02 30 36 59 30 30 30 30 38 30 30 30 03"},
      {kEe, Op::StartTurnSmall, 5, 0, "02 30 36 59 30 30 30 30 38 38 30 30 03"},
      {kEe, Op::StopTurnSmall, 5, 0, "02 30 36 59 30 30 30 30 38 30 30 30 03"},
      {kEe, Op::StartTurnFoucsFar, 5, 0, "02 30 36 59 30 30 30 30 38 42 30 30 03"},
      {kEe, Op::StopTurnFoucsFar, 5, 0, "02 30 36 59 30 30 30 30 38 30 30 30 03"},
      {kEe, Op::StartTurnFoucsNear, 5, 0, "02 30 36 59 30 30 30 30 38 32 30 30 03"},
      {kEe, Op::StopTurnFoucsNear, 5, 0, "02 30 36 59 30 30 30 30 38 30 30 30 03"},
      {kEe, Op::StartTurnRoomWide, 5, 0, "02 30 36 59 30 30 30 30 41 30 30 30 03"},
      {kEe, Op::StopTurnRoomWide, 5, 0, "02 30 36 59 30 30 30 30 38 30 30 30 03"},
      {kEe, Op::StartTurnRoomSmall, 5, 0, "02 30 36 59 30 30 30 30 42 30 30 30 03"},
      {kEe, Op::StopTurnRoomSmall, 5, 0, "02 30 36 59 30 30 30 30 38 30 30 30 03"},
      {kEe, Op::TurnOver, 5, 0, ""},
      {kEe, Op::SetPreset, 5, 0, ""},
      {kEe, Op::ClearPreset, 5, 0, ""},
      {kEe, Op::GoToPreset, 5, 0, ""},
      {kEe, Op::SwitchOn, 5, 0, "02 30 36 59 30 30 39 30 30 30 30 30 03"},
      {kEe, Op::SwitchOff, 5, 0, "02 30 36 59 30 30 38 30 30 30 30 30 03"},
      {kEe, Op::TurnLightOn, 5, 0, ""},
      {kEe, Op::TurnLightOff, 5, 0, ""},
      {kEe, Op::TurnSweeperOn, 5, 0, ""},
      {kEe, Op::TurnSweeperOff, 5, 0, ""},

      {kKeli, Op::StartTurnLeft, 5, 0, "02 43 33 03"},
      {kKeli, Op::StopTurnLeft, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnRight, 5, 0, "02 43 34 03"},
      {kKeli, Op::StopTurnRight, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnUp, 5, 0, "02 43 31 03"},
      {kKeli, Op::StopTurnUp, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnDown, 5, 0, "02 43 32 03"},
      {kKeli, Op::StopTurnDown, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnTopLeft, 5, 0, "02 43 31 03 02 43 33 03"},
      {kKeli, Op::StopTurnTopLeft, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnTopRight, 5, 0, "02 43 31 03 02 43 34 03"},
      {kKeli, Op::StopTurnTopRight, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnBottomLeft, 5, 0, "02 43 32 03 02 43 33 03"},
      {kKeli, Op::StopTurnBottomLeft, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnBottomRight, 5, 0, "02 43 32 03 02 43 34 03"},
      {kKeli, Op::StopTurnBottomRight, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnAuto, 5, 0, "02 43 46 03"},
      {kKeli, Op::StopTurnAuto, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnBig, 5, 0, "02 43 36 03"},
      {kKeli, Op::StopTurnBig, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnSmall, 5, 0, "02 43 35 03"},
      {kKeli, Op::StopTurnSmall, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnFoucsFar, 5, 0, "02 43 41 03"},
      {kKeli, Op::StopTurnFoucsFar, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnFoucsNear, 5, 0, "02 43 39 03"},
      {kKeli, Op::StopTurnFoucsNear, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnRoomWide, 5, 0, "02 43 38 03"},
      {kKeli, Op::StopTurnRoomWide, 5, 0, "02 43 53 03"},
      {kKeli, Op::StartTurnRoomSmall, 5, 0, "02 43 37 03"},
      {kKeli, Op::StopTurnRoomSmall, 5, 0, "02 43 53 03"},
      {kKeli, Op::TurnOver, 5, 0, ""},
      {kKeli, Op::SetPreset, 5, 0, ""},
      {kKeli, Op::ClearPreset, 5, 0, ""},
      {kKeli, Op::GoToPreset, 5, 0, ""},
      {kKeli, Op::SwitchOn, 5, 0, "02 43 44 03"},
      {kKeli, Op::SwitchOff, 5, 0, "02 43 53 03"},
      {kKeli, Op::TurnLightOn, 5, 0, "02 43 45 03"},
      {kKeli, Op::TurnLightOff, 5, 0, "02 43 53 03"},
      {kKeli, Op::TurnSweeperOn, 5, 0, ""},
      {kKeli, Op::TurnSweeperOff, 5, 0, ""},
  };
  expect_frames(cases);
}

// The frames as characters, with the address byte at the ends of its range:
// it is a plain byte and may equal the terminator, STX or ETX.
TEST(ShortChar, CharacterFramesAndAddressBytes) {
  // KTD-312 at camera 125 ends in two tildes, address and terminator, so a frame has to be cut by
  // its length and not at the first 7E. The same holds for EE at camera 210, where an ETX stands
  // at byte 2. The row for camera 255 needs the sv suffix: its address byte is 00, and a plain
  // literal converted to a string_view would end there and lose the tilde.
  const FrameCase cases[] = {
      {kKtd312, Op::StartTurnLeft, 0, 0, text("20L00\x01~")},
      {kKtd312, Op::StopTurnLeft, 0, 0, text("20l00\x01~")},
      {kKtd312, Op::StartTurnUp, 0, 0, text("20U00\x01~")},
      {kKtd312, Op::StartTurnTopLeft, 0, 0, text("20U00\x01~20L00\x01~")},
      {kKtd312, Op::StopTurnBottomRight, 2, 0, text("20u00\x03~")},
      {kKtd312, Op::StartTurnRight, 124, 0, text("20R00\x7D~")},
      {kKtd312, Op::StartTurnRight, 125, 0, text("20R00~~")},
      {kKtd312, Op::StartTurnRight, 255, 0, text("20R00\0~"sv)},
      {kKtd312, Op::StartTurnRight, 256, 0, text("20R00\x01~")},
      {kKtd312, Op::StopTurnRoomWide, 0, 0, text("10i00\x01~")},
      {kKtd312, Op::StopTurnRoomSmall, 0, 0, text("10i00\x01~")},
      {kKtd312, Op::StartTurnBig, 0, 0, text("10C00\x01~")},
      {kKtd312, Op::StopTurnBig, 0, 0, text("10p00\x01~")},
      {kKtd312, Op::StartTurnDown, 1, 50, text("20D00\x02~")},
      {kKtd312, Op::StartTurnAuto, 0, 0, text("10A00\x01~")},
      {kKtd312, Op::StopTurnAuto, 0, 0, text("10a00\x01~")},
      {kKtd312, Op::SwitchOn, 0, 3, text("10800\x01~")},

      {kEe, Op::StartTurnLeft, 0, 0, text(stx("01Y00A00050"))},
      {kEe, Op::StartTurnLeft, 8, 0, text(stx("09Y00A00050"))},
      {kEe, Op::StartTurnLeft, 9, 0, text(stx("0:Y00A00050"))},
      {kEe, Op::StopTurnUp, 255, 0, text(stx("00Y00800000"))},
      {kEe, Op::StopTurnUp, 206, 0, text(stx("0\xFFY00800000"))},
      {kEe, Op::StopTurnUp, 209, 0, text(stx("0\x02Y00800000"))},
      {kEe, Op::StopTurnUp, 210, 0, text(stx("0\x03Y00800000"))},
      {kEe, Op::StartTurnTopRight, 0, 0, text(stx("01Y00880050") + stx("01Y00B00050"))},
      {kEe, Op::StopTurnLeft, 0, 0, text(stx("01Y00800000"))},
      {kEe, Op::StopTurnAuto, 0, 0, text(stx("01Y00800000"))},
      {kEe, Op::SwitchOff, 0, 0, text(stx("01Y00800000"))},
      {kEe, Op::SwitchOn, 0, 0, text(stx("01Y00900000"))},
      {kEe, Op::StartTurnBig, 0, 0, text(stx("01Y00008C00"))},
      {kEe, Op::StopTurnBig, 0, 0, text(stx("01Y00008000"))},

      {kKeli, Op::StartTurnLeft, 0, 0, text(stx("C3"))},
      {kKeli, Op::StartTurnLeft, 77, 9, text(stx("C3"))},
      {kKeli, Op::StartTurnTopLeft, 0, 0, text(stx("C1") + stx("C3"))},
      {kKeli, Op::StartTurnBottomRight, 0, 0, text(stx("C2") + stx("C4"))},
      {kKeli, Op::TurnLightOff, 0, 0, text(stx("CS"))},
  };
  expect_frames(cases);
}

// Every frame of a protocol is its camera-5 frame with only the address byte
// changed, at `at` in each `size`-byte frame, to (camera + offset) mod 256.
void expect_address_byte(std::int32_t protocol, std::size_t size, std::size_t at,
                         std::uint32_t offset) {
  for (const Op op : kAllOps) {
    // Camera 5 is the address of the EveryOperation table, so the base frames used here are the
    // ones pinned there byte by byte.
    const Frame base = encode(protocol, op, 5, 0);
    // The base must be a whole number of frames, or the steps below would patch the wrong bytes. A
    // diagonal gives two, 14 bytes for KTD-312 and 26 for EE; an operation without a frame gives 0
    // and passes as well.
    ASSERT_EQ(base.size % size, 0U) << op_name(op);
    for (const std::int32_t address : kAddresses) {
      for (const std::int32_t param : kParams) {
        SCOPED_TRACE(describe({protocol, op, address, param, {}}));
        const Frame f = encode(protocol, op, address, param);
        ASSERT_EQ(f.result, base.result);
        // A hard stop, because the loop below uses this size to place its writes into the copy of
        // the base.
        ASSERT_EQ(f.size, base.size);
        Frame expected = base;
        // Both halves of a diagonal carry the address, so for KTD-312 bytes 5 and 12 are patched,
        // for EE bytes 2 and 15. With size 0 nothing is patched and two empty frames are compared.
        for (std::size_t start = 0; start < f.size; start += size) {
          // Unsigned arithmetic wraps where a signed sum could overflow: address -1 becomes
          // FFFFFFFF, adding hex 31 gives 30 in the low byte, the character 0. For INT_MAX and
          // offset 1 the low byte is 00.
          expected.bytes[start + at] =
              static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) + offset);
        }
        // Comparing the whole frame also proves that nothing outside the address byte moved,
        // whatever the parameter was.
        EXPECT_EQ(hex(f.view()), hex(expected.view()));
      }
    }
  }
}

// Byte 5 follows five characters: 32 30 4C 30 30 and then 06 for camera 5.
TEST(ShortChar, Ktd312AddressByteIsCameraPlusOne) { expect_address_byte(kKtd312, 7, 5, 0x01); }

// Hex 31 is the character 1, so cameras 0 to 8 appear as the digits 1 to 9. From camera 9 on the
// byte runs past the digits; there is no second decimal place, as the 0 before it stays fixed.
TEST(ShortChar, EeAddressByteIsCameraPlus31) { expect_address_byte(kEe, 13, 2, 0x31); }

TEST(ShortChar, KeliRectIgnoresAddressAndParameter) {
  for (const Op op : kAllOps) {
    const Frame base = encode(kKeli, op, 5, 0);
    // Four bytes for a single command, eight for a diagonal, 0 for an operation without a frame.
    ASSERT_EQ(base.size % 4, 0U) << op_name(op);
    for (const std::int32_t address : kAddresses) {
      for (const std::int32_t param : kParams) {
        SCOPED_TRACE(describe({kKeli, op, address, param, {}}));
        const Frame f = encode(kKeli, op, address, param);
        ASSERT_EQ(f.result, base.result);
        // The texts can only match if the lengths do, so the size needs no check of its own.
        EXPECT_EQ(hex(f.view()), hex(base.view()));
      }
    }
  }
}

}  // namespace
}  // namespace kavrel::test
