// KONY (1), KALATE (14) and Liling (15).
#include <algorithm>
#include <climits>
#include <utility>

#include "support.hpp"

namespace kavrel::test {
namespace {

// Checks three protocols whose frames are three bytes long, or six when a diagonal start sends two
// frames in a row. A full table pins each operation at address 0, and a short one adds chosen
// addresses and parameters. Two sweeps check how the address and Liling's preset numbers wrap, the
// second of them using the address 0 frame as its reference. The last two tests call the exports,
// to see what is written to the caller's buffer and what is left alone.
constexpr std::int32_t kKony = 1, kKalate = 14, kLiling = 15;
constexpr std::array<std::int32_t, 3> kFamily = {kKony, kKalate, kLiling};

// Every operation of the three protocols at camera address 0 (wire address
// 01); Liling's presets use preset number 0. Empty: unsupported.
struct Row {
  Op op;
  // Expected frames in the spacing that `hex` produces, since they are compared as text. In a
  // diagonal start the horizontal frame comes first: KALATE's top left is its left frame, 01 91
  // 10, followed by its up frame, 01 8A 10. The matching stop is a single frame.
  std::string_view kony, kalate, liling;
};

// clang-format off
constexpr Row kAtAddressZero[] = {
  {Op::StartTurnLeft,        "01 77 33", "01 91 10",          "01 02 87"},
  {Op::StopTurnLeft,         "01 77 80", "01 80 00",          "01 00 80"},
  {Op::StartTurnRight,       "01 77 34", "01 81 10",          "01 01 87"},
  {Op::StopTurnRight,        "01 77 80", "01 80 00",          "01 00 80"},
  {Op::StartTurnUp,          "01 77 31", "01 8A 10",          "01 04 B8"},
  {Op::StopTurnUp,           "01 77 80", "01 80 00",          "01 00 80"},
  {Op::StartTurnDown,        "01 77 32", "01 88 10",          "01 08 B8"},
  {Op::StopTurnDown,         "01 77 80", "01 80 00",          "01 00 80"},
  {Op::StartTurnTopLeft,     "",         "01 91 10 01 8A 10", "01 02 87 01 04 B8"},
  {Op::StopTurnTopLeft,      "",         "01 80 00",          "01 00 80"},
  {Op::StartTurnTopRight,    "",         "01 81 10 01 8A 10", "01 01 87 01 04 B8"},
  {Op::StopTurnTopRight,     "",         "01 80 00",          "01 00 80"},
  {Op::StartTurnBottomLeft,  "",         "01 91 10 01 88 10", "01 02 87 01 08 B8"},
  {Op::StopTurnBottomLeft,   "",         "01 80 00",          "01 00 80"},
  {Op::StartTurnBottomRight, "",         "01 81 10 01 88 10", "01 01 87 01 08 B8"},
  {Op::StopTurnBottomRight,  "",         "01 80 00",          "01 00 80"},
  {Op::StartTurnAuto,        "01 77 46", "01 8B 00",          "01 00 1A"},
  {Op::StopTurnAuto,         "01 77 80", "01 A3 00",          "01 00 00"},
  {Op::StartTurnBig,         "01 77 35", "01 AA 00",          "01 00 19"},
  {Op::StopTurnBig,          "01 77 80", "01 A2 00",          "01 00 00"},
  {Op::StartTurnSmall,       "01 77 36", "",                  "01 00 18"},
  {Op::StopTurnSmall,        "01 77 80", "01 A2 00",          "01 00 80"},
  {Op::StartTurnFoucsFar,    "01 77 37", "01 A1 00",          "01 40 80"},
  {Op::StopTurnFoucsFar,     "01 77 80", "01 A2 00",          "01 00 80"},
  {Op::StartTurnFoucsNear,   "01 77 38", "01 A9 00",          "01 80 80"},
  {Op::StopTurnFoucsNear,    "01 77 80", "01 A2 00",          "01 00 80"},
  {Op::StartTurnRoomWide,    "01 77 39", "01 A8 00",          "01 10 80"},
  {Op::StopTurnRoomWide,     "01 77 80", "01 A2 00",          "01 00 80"},
  {Op::StartTurnRoomSmall,   "01 77 41", "01 A0 00",          "01 20 80"},
  {Op::StopTurnRoomSmall,    "01 77 80", "01 A2 00",          "01 00 80"},
  {Op::TurnOver,             "",         "",                  ""},
  {Op::SetPreset,            "",         "",                  "01 80 FF"},
  {Op::ClearPreset,          "",         "",                  "01 FF F5"},
  {Op::GoToPreset,           "",         "",                  "01 40 00"},
  {Op::SwitchOn,             "",         "01 AB 00",          "01 00 1D"},
  {Op::SwitchOff,            "",         "01 A3 00",          "01 00 00"},
  {Op::TurnLightOn,          "",         "",                  "01 00 1B"},
  {Op::TurnLightOff,         "",         "01 A3 00",          "01 00 00"},
  {Op::TurnSweeperOn,        "",         "",                  ""},
  {Op::TurnSweeperOff,       "",         "",                  ""},
};
// clang-format on

TEST(ThreeByte, EveryOperationAtAddressZero) {
  // The loop below indexes both the table and `kAllOps` with the same counter, so a missing or
  // extra row has to end the test first.
  ASSERT_EQ(std::size(kAtAddressZero), kOpCount);
  std::vector<FrameCase> cases;
  for (std::size_t k = 0; k < kOpCount; ++k) {
    const Row& row = kAtAddressZero[k];
    // Rows must follow the order of `kAllOps`. Together with the size check this means no
    // operation is left out or listed twice, so a new operation needs a row at its own position.
    ASSERT_EQ(row.op, kAllOps[k]);
    cases.push_back({kKony, row.op, 0, 0, std::string(row.kony)});
    cases.push_back({kKalate, row.op, 0, 0, std::string(row.kalate)});
    cases.push_back({kLiling, row.op, 0, 0, std::string(row.liling)});
  }
  expect_frames(cases);
}

TEST(ThreeByte, GoldenFramesAtOtherAddressesAndParameters) {
  // Address 255 becomes wire address 00, and in a diagonal both halves must show it. Preset 32 is
  // stored as 80 + 20 = A0, and preset 64 is recalled as 40 + 40 = 80. KONY and KALATE accept a
  // nonzero parameter without any change to the frame.
  const FrameCase cases[] = {
      {kKony, Op::StartTurnAuto, 3, 0, "04 77 46"},
      {kKony, Op::StartTurnLeft, 255, 0, "00 77 33"},
      {kKony, Op::StartTurnLeft, 0, 0x3F, "01 77 33"},
      {kKalate, Op::StartTurnUp, 9, 0, "0A 8A 10"},
      {kKalate, Op::SwitchOn, 0, 7, "01 AB 00"},
      {kKalate, Op::SwitchOff, 0, 200, "01 A3 00"},
      {kKalate, Op::StartTurnTopLeft, 255, 0, "00 91 10 00 8A 10"},
      {kKalate, Op::StartTurnBottomRight, 256, 9, "01 81 10 01 88 10"},
      {kKalate, Op::GoToPreset, 0, 1, ""},
      {kLiling, Op::SetPreset, 5, 32, "06 A0 FF"},
      {kLiling, Op::ClearPreset, 0, 7, "01 FF F5"},
      {kLiling, Op::ClearPreset, 9, -1, "0A FF F5"},
      {kLiling, Op::StartTurnAuto, 255, 0, "00 00 1A"},
      {kLiling, Op::StartTurnTopRight, -1, 0, "00 01 87 00 04 B8"},
      {kLiling, Op::GoToPreset, 255, 64, "00 80 00"},
  };
  expect_frames(cases);
}

// Liling adds the preset number to 80 (store) or 40 (recall) modulo 256
// with no range test; clearing ignores it.
TEST(ThreeByte, LilingPresetNumbersWrapModulo256) {
  struct Preset {
    std::int32_t number;
    // Expected second byte of the store and recall frames, written out rather than computed, so
    // the test does not repeat the addition it checks.
    std::uint8_t set, go;
  };
  // For preset 128 the store byte is 80 + 80 = 100, cut to 00, while the recall byte is C0.
  // Presets 255 and -1 share a low byte and so give the same frames, as do 256 and 0.
  const Preset presets[] = {{0, 0x80, 0x40},   {1, 0x81, 0x41},   {63, 0xBF, 0x7F},
                            {64, 0xC0, 0x80},  {128, 0x00, 0xC0}, {255, 0x7F, 0x3F},
                            {256, 0x80, 0x40}, {-1, 0x7F, 0x3F}};
  for (const Preset& p : presets) {
    for (const std::int32_t address : {0, 3, 5, 9, 255, 256, -1}) {
      const std::uint8_t a = static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) + 1);
      // The third byte keeps the commands apart where the second bytes meet: recalling preset 64
      // and storing preset 0 both send 80, but end in 00 and FF.
      const std::uint8_t set[] = {a, p.set, 0xFF};
      const std::uint8_t go[] = {a, p.go, 0x00};
      // Clearing carries no preset number, so this frame is the same for each entry of `presets`.
      const std::uint8_t clear[] = {a, 0xFF, 0xF5};
      const FrameCase cases[] = {
          {kLiling, Op::SetPreset, address, p.number, hex(set)},
          {kLiling, Op::GoToPreset, address, p.number, hex(go)},
          {kLiling, Op::ClearPreset, address, p.number, hex(clear)},
      };
      expect_frames(cases);
    }
  }
}

// Whatever the camera address, every three-byte frame starts with
// (camera + 1) mod 256 and keeps the code bytes of camera 0; a diagonal repeats
// the address in its second frame. Only Liling's store and recall read the
// parameter.
TEST(ThreeByte, AddressAndParameterOverAllOperations) {
  for (const std::int32_t protocol : kFamily) {
    for (const Op op : kAllOps) {
      // Parameter 0 makes the reference frame hold the bare store or recall base, 80 or 40, to
      // which the sweep adds its own parameter.
      const Frame base = encode(protocol, op, 0, 0);
      const bool reads_param = protocol == kLiling && (op == Op::SetPreset || op == Op::GoToPreset);
      for (const std::int32_t address : {0, 3, 5, 9, 255, 256, -1, INT_MAX, INT_MIN}) {
        for (const std::int32_t param : {0, 1, 64, 255, 256, -1}) {
          SCOPED_TRACE(describe({protocol, op, address, param, {}}));
          const Frame f = encode(protocol, op, address, param);
          ASSERT_EQ(f.result, base.result);
          ASSERT_EQ(f.size, base.size);
          // The loop below steps three bytes at a time and reads two bytes past each step, so it
          // relies on the length being a multiple of three.
          ASSERT_TRUE(f.size == 0 || f.size == 3 || f.size == 6);
          // No operation of these protocols may answer with `ok_note`; a frame here comes with
          // plain `ok`.
          EXPECT_NE(f.result, Result::ok_note);
          // Runs once for a single frame, twice for a diagonal and not at all for an unsupported
          // operation, whose result and size were compared above.
          for (std::size_t at = 0; at < f.size; at += 3) {
            EXPECT_EQ(f.bytes[at],
                      static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) + 1));
            if (reads_param) {
              // The sum is unsigned and cut to eight bits, so a negative parameter wraps: storing
              // with -1 gives 80 + FFFFFFFF, which ends in 7F.
              EXPECT_EQ(f.bytes[at + 1],
                        static_cast<std::uint8_t>(base.bytes[at + 1] +
                                                  static_cast<std::uint32_t>(param)));
            } else {
              EXPECT_EQ(f.bytes[at + 1], base.bytes[at + 1]);
            }
            EXPECT_EQ(f.bytes[at + 2], base.bytes[at + 2]);
          }
        }
      }
    }
  }
}

// A diagonal start through the export: both frames are written and counted,
// nothing after them is touched.
TEST(ThreeByte, DiagonalStartWritesBothFramesThroughTheExport) {
  // Larger than the six bytes expected, so that a write past the second frame lands in the array
  // and shows as a changed fill byte.
  std::array<std::uint8_t, 16> buffer;
  buffer.fill(0xAA);
  std::int32_t length = 0;
  ASSERT_EQ(YT_StartTurnTopLeft(kKalate, 0, 0, buffer.data(), &length), KAVREL_OK);
  // Fatal, because the comparisons after it take the first six bytes as the frame and the rest as
  // untouched.
  ASSERT_EQ(length, 6);
  EXPECT_EQ(hex({buffer.data(), 6}), "01 91 10 01 8A 10");
  EXPECT_TRUE(std::all_of(buffer.begin() + 6, buffer.end(), [](auto b) { return b == 0xAA; }));

  // A different fill from the first call, and camera address 4, so both halves must start with 05.
  // Liling's own left and down codes follow, in that order.
  buffer.fill(0x55);
  ASSERT_EQ(YT_StartTurnBottomLeft(kLiling, 4, 0, buffer.data(), &length), KAVREL_OK);
  ASSERT_EQ(length, 6);
  EXPECT_EQ(hex({buffer.data(), 6}), "05 02 87 05 08 B8");
  EXPECT_TRUE(std::all_of(buffer.begin() + 6, buffer.end(), [](auto b) { return b == 0x55; }));
}

// KONY's missing commands, KALATE's iris close and light on, and Liling's
// wiper leave the caller's buffer and length alone.
TEST(ThreeByte, UnsupportedExportsWriteNothing) {
  // Support is decided per operation, not per pair: KALATE refuses to start the small movement,
  // yet the table above expects 01 A2 00 for its stop.
  const std::pair<std::int32_t, Op> cases[] = {
      {kKony, Op::StartTurnTopLeft}, {kKony, Op::TurnLightOn},      {kKony, Op::SetPreset},
      {kKalate, Op::StartTurnSmall}, {kKalate, Op::TurnLightOn},    {kKalate, Op::GoToPreset},
      {kLiling, Op::TurnSweeperOn},  {kLiling, Op::TurnSweeperOff}, {kLiling, Op::TurnOver},
  };
  for (const auto& [protocol, op] : cases) {
    SCOPED_TRACE(describe({protocol, op, 0, 1, {}}));
    std::array<std::uint8_t, 8> buffer;
    buffer.fill(0xAA);
    // A value that is not a frame length here, so an export that stored 0 for a refused command
    // would be noticed as well.
    std::int32_t length = 77;
    EXPECT_EQ(export_of(op)(protocol, 0, 1, buffer.data(), &length), KAVREL_UNSUPPORTED);
    EXPECT_EQ(length, 77);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xAA; }));
  }
}

}  // namespace
}  // namespace kavrel::test
