// V1200 (25).
#include <algorithm>
#include <climits>

#include "support.hpp"

namespace kavrel::test {
namespace {

// Checks the command frames of protocol index 25 against literal bytes, then through the exported
// C functions, and last by comparing start frames with stop frames. The export test calls
// export_of(op) on a prefilled buffer and takes encode() as its reference for the bytes after the
// address. Two of the tests rely on the order of kAllOps, one to pick the supported operations and
// one to pair each start with its stop.
constexpr std::int32_t kV1200 = 25;

TEST(V1200, GoldenFrames) {
  // The rows that spell out bytes expect this result. The last seven leave the field at its
  // default; the export test below expects KAVREL_UNSUPPORTED for their operations.
  constexpr Result note = Result::ok_note;
  // Byte 0 is the low byte of address + 1: 9 gives 0A, while 255 and -1 both give 00. The
  // parameters 7F, 3 and -1 leave no trace in their rows.
  const FrameCase cases[] = {
      {kV1200, Op::StartTurnLeft, 0, 0, "01 00 C0 07", note},
      {kV1200, Op::StopTurnLeft, 0, 0, "01 00 C0 00", note},
      {kV1200, Op::StartTurnRight, 0, 0, "01 00 C0 0F", note},
      {kV1200, Op::StopTurnRight, 0, 0, "01 00 C0 00", note},
      {kV1200, Op::StartTurnUp, 0, 0, "01 00 C0 70", note},
      {kV1200, Op::StopTurnUp, 0, 0, "01 00 C0 00", note},
      {kV1200, Op::StartTurnDown, 0, 0, "01 00 C0 F0", note},
      {kV1200, Op::StopTurnDown, 0, 0, "01 00 C0 00", note},
      {kV1200, Op::StartTurnAuto, 0, 0, "01 00 80 0E", note},
      {kV1200, Op::StopTurnAuto, 0, 0, "01 00 80 00", note},
      {kV1200, Op::StartTurnBig, 0, 0, "01 00 C0 10", note},
      {kV1200, Op::StopTurnBig, 0, 0, "01 00 C0 00", note},
      {kV1200, Op::StartTurnSmall, 0, 0, "01 00 C0 11", note},
      {kV1200, Op::StopTurnSmall, 0, 0, "01 00 C0 00", note},
      {kV1200, Op::StartTurnFoucsFar, 0, 0, "01 00 C0 14", note},
      {kV1200, Op::StopTurnFoucsFar, 0, 0, "01 00 C0 00", note},
      {kV1200, Op::StartTurnFoucsNear, 0, 0, "01 00 C0 15", note},
      {kV1200, Op::StopTurnFoucsNear, 0, 0, "01 00 C0 00", note},
      {kV1200, Op::StartTurnRoomWide, 0, 0, "01 00 C0 13", note},
      {kV1200, Op::StopTurnRoomWide, 0, 0, "01 00 C0 00", note},
      {kV1200, Op::StartTurnRoomSmall, 0, 0, "01 00 C0 12", note},
      {kV1200, Op::StopTurnRoomSmall, 0, 0, "01 00 C0 00", note},

      {kV1200, Op::StartTurnLeft, 255, 0, "00 00 C0 07", note},
      {kV1200, Op::StartTurnLeft, 256, 0, "01 00 C0 07", note},
      {kV1200, Op::StartTurnLeft, -1, 0x7F, "00 00 C0 07", note},
      {kV1200, Op::StopTurnRoomSmall, 9, 3, "0A 00 C0 00", note},
      {kV1200, Op::StopTurnAuto, 5, -1, "06 00 80 00", note},

      {kV1200, Op::StartTurnTopLeft, 0, 0, ""},
      {kV1200, Op::StopTurnBottomRight, 0, 0, ""},
      {kV1200, Op::TurnOver, 0, 0, ""},
      {kV1200, Op::GoToPreset, 0, 1, ""},
      {kV1200, Op::SwitchOn, 0, 1, ""},
      {kV1200, Op::TurnLightOn, 0, 0, ""},
      {kV1200, Op::TurnSweeperOn, 0, 0, ""},
  };
  expect_frames(cases);
}

// Through the exports: the eleven start/stop pairs answer 4 with a four-byte
// frame A 00 mode code, whatever the address and the parameter; the other 18
// exports answer 3 and leave buffer and length alone.
TEST(V1200, TwentyTwoExportsAnswerFourTheOthersThree) {
  // Works on positions, so the enumerators must stay in order: 8 straight moves, the diagonals
  // that are left out, then 14 operations from StartTurnAuto to StopTurnRoomSmall, 8 + 14 = 22.
  const auto supported = [](Op op) {
    const std::size_t k = index_of(op);
    return k < index_of(Op::StartTurnTopLeft) ||
           (k >= index_of(Op::StartTurnAuto) && k <= index_of(Op::StopTurnRoomSmall));
  };
  // An operation inserted into either range would count as supported, so the total is checked
  // before the loop.
  ASSERT_EQ(std::count_if(kAllOps.begin(), kAllOps.end(), supported), 22);
  for (const Op op : kAllOps) {
    for (const std::int32_t address : {0, 3, 5, 9, 255, 256, -1, INT_MIN}) {
      for (const std::int32_t param : {0, 1, 255, -1}) {
        SCOPED_TRACE(describe({kV1200, op, address, param, {}}));
        std::array<std::uint8_t, 8> buffer;
        buffer.fill(0xAA);
        std::int32_t length = 77;
        const std::int32_t result = export_of(op)(kV1200, address, param, buffer.data(), &length);
        if (!supported(op)) {
          EXPECT_EQ(result, KAVREL_UNSUPPORTED);
          EXPECT_EQ(length, 77);
          EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xAA; }));
          continue;
        }
        EXPECT_EQ(result, KAVREL_OK_NOTE);
        ASSERT_EQ(length, 4);
        // Unsigned arithmetic wraps instead of overflowing: 255 gives 00, and INT_MIN becomes
        // 80000001 and gives 01.
        EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) + 1));
        EXPECT_EQ(buffer[1], 0x00);
        // The reference uses address 0 and parameter 0, so a later byte that followed either
        // argument would fail here.
        EXPECT_EQ(hex({buffer.data() + 1, 3}), hex(encode(kV1200, op, 0, 0).view().subspan(1)));
        EXPECT_TRUE(
            std::all_of(buffer.begin() + 4, buffer.end(), [](auto b) { return b == 0xAA; }));
      }
    }
  }
}

// A stop keeps its start's mode byte and sends command code 00, so the
// decoder can tell the two apart.
TEST(V1200, StopDiffersFromItsStart) {
  int pairs = 0;
  // Steps of two land on a start only while kAllOps lists it directly before its stop. Further on
  // they join unrelated commands such as TurnOver, which are unsupported here and skipped.
  for (std::size_t k = 0; k + 1 < kOpCount; k += 2) {
    const Frame start = encode(kV1200, kAllOps[k], 0, 0);
    const Frame stop = encode(kV1200, kAllOps[k + 1], 0, 0);
    if (start.result == Result::unsupported) {
      continue;
    }
    SCOPED_TRACE(std::string(op_name(kAllOps[k])));
    ASSERT_EQ(stop.size, 4);
    EXPECT_EQ(stop.bytes[2], start.bytes[2]);
    EXPECT_NE(start.bytes[3], 0x00);
    EXPECT_EQ(stop.bytes[3], 0x00);
    ++pairs;
  }
  // Without this count, a protocol that answered unsupported throughout would skip each pair and
  // still pass.
  EXPECT_EQ(pairs, 11);
}

}  // namespace
}  // namespace kavrel::test
