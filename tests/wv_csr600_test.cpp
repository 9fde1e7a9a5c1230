// WV-CSR600 (21): character lines with decimal camera and preset numbers.
#include <climits>
#include <string_view>

#include "support.hpp"

namespace kavrel::test {
namespace {

using namespace std::string_view_literals;

// Checks the frames of protocol index 21, which are lines of characters, in three ways: spaced hex
// for the operations, readable text for chosen cameras and presets, and a sweep that patches a
// camera-5 frame. text() and stx() turn a readable body into the spaced hex that the tables use.
// The sweep takes its expected characters from kCameras and kPresets instead of computing them, so
// it does not repeat the encoder's arithmetic.
constexpr std::int32_t kWv = 21;

// A frame's characters as spaced hex, and a body between STX and ETX.
std::string text(std::string_view s) { return hex(chars(s)); }
// The body AD01;GC7:2021328 has 16 characters and becomes a frame of 18 bytes.
std::string stx(std::string_view body) {
  std::string s(1, '\x02');
  s.append(body);
  s.push_back('\x03');
  return s;
}

// Every operation at camera 5 ('06') with preset 32.
TEST(WvCsr600, EveryOperation) {
  // The camera is sent as address + 1 but the preset as it stands, so address 5 reads 30 36 and
  // preset 32 reads 33 32. The eight direction stops share one frame and the Foucs and Room stops
  // share another; auto has a stop of its own. SetPreset chains four commands with colons and
  // carries the number in the second.
  const FrameCase cases[] = {
      {kWv, Op::StartTurnLeft, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 38 03"},
      {kWv, Op::StopTurnLeft, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 34 03"},
      {kWv, Op::StartTurnRight, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 43 03"},
      {kWv, Op::StopTurnRight, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 34 03"},
      {kWv, Op::StartTurnUp, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 41 03"},
      {kWv, Op::StopTurnUp, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 34 03"},
      {kWv, Op::StartTurnDown, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 45 03"},
      {kWv, Op::StopTurnDown, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 34 03"},
      {kWv, Op::StartTurnTopLeft, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 39 03"},
      {kWv, Op::StopTurnTopLeft, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 34 03"},
      {kWv, Op::StartTurnTopRight, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 42 03"},
      {kWv, Op::StopTurnTopRight, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 34 03"},
      {kWv, Op::StartTurnBottomLeft, 5, 32,
       "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 46 03"},
      {kWv, Op::StopTurnBottomLeft, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 34 03"},
      {kWv, Op::StartTurnBottomRight, 5, 32,
       "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 44 03"},
      {kWv, Op::StopTurnBottomRight, 5, 32,
       "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 32 34 03"},
      {kWv, Op::StartTurnAuto, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 30 30 03"},
      {kWv, Op::StopTurnAuto, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 33 30 31 03"},
      {kWv, Op::StartTurnBig, 5, 32, ""},
      {kWv, Op::StopTurnBig, 5, 32, ""},
      {kWv, Op::StartTurnSmall, 5, 32, ""},
      {kWv, Op::StopTurnSmall, 5, 32, ""},
      {kWv, Op::StartTurnFoucsFar, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 32 32 41 03"},
      {kWv, Op::StopTurnFoucsFar, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 32 32 34 03"},
      {kWv, Op::StartTurnFoucsNear, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 32 32 45 03"},
      {kWv, Op::StopTurnFoucsNear, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 32 32 34 03"},
      {kWv, Op::StartTurnRoomWide, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 32 32 43 03"},
      {kWv, Op::StopTurnRoomWide, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 32 32 34 03"},
      {kWv, Op::StartTurnRoomSmall, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 32 32 38 03"},
      {kWv, Op::StopTurnRoomSmall, 5, 32, "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 32 32 34 03"},
      {kWv, Op::TurnOver, 5, 32, ""},
      {kWv, Op::SetPreset, 5, 32,
       "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 35 34 30 3A 32 30 32 32 33 32 30 3A 32 30 32 "
       "31 35 34 32 3A 32 30 32 31 35 34 33 03"},
      {kWv, Op::ClearPreset, 5, 32, ""},
      {kWv, Op::GoToPreset, 5, 32,
       "02 41 44 30 36 3B 47 43 37 3A 32 30 32 31 34 30 30 3A 32 30 32 32 33 32 30 03"},
      {kWv, Op::SwitchOn, 5, 32, ""},
      {kWv, Op::SwitchOff, 5, 32, ""},
      {kWv, Op::TurnLightOn, 5, 32, ""},
      {kWv, Op::TurnLightOff, 5, 32, ""},
      {kWv, Op::TurnSweeperOn, 5, 32, ""},
      {kWv, Op::TurnSweeperOff, 5, 32, ""},
  };
  expect_frames(cases);
}

TEST(WvCsr600, CharacterFrames) {
  // The first character can go beyond 9. Camera 99 is sent as 100, so it is hex 30 + 0A = 3A, a
  // colon, followed by 0. Preset 100 gives the same pair with nothing added. A fixed 0 follows the
  // preset, so preset 1 reads 010.
  const FrameCase cases[] = {
      {kWv, Op::StartTurnLeft, 0, 0, text(stx("AD01;GC7:2021328"))},
      {kWv, Op::StartTurnLeft, 0, 77, text(stx("AD01;GC7:2021328"))},
      {kWv, Op::StopTurnLeft, 0, 0, text(stx("AD01;GC7:2021324"))},
      {kWv, Op::StopTurnBottomLeft, 0, 0, text(stx("AD01;GC7:2021324"))},
      {kWv, Op::StopTurnRoomSmall, 0, 0, text(stx("AD01;GC7:2021224"))},
      {kWv, Op::StopTurnAuto, 0, 0, text(stx("AD01;GC7:2021301"))},
      {kWv, Op::StartTurnLeft, 98, 0, text(stx("AD99;GC7:2021328"))},
      {kWv, Op::StartTurnLeft, 99, 0, text(stx("AD:0;GC7:2021328"))},
      {kWv, Op::StartTurnLeft, -1, 0, text(stx("AD00;GC7:2021328"))},
      {kWv, Op::GoToPreset, 0, 1, text(stx("AD01;GC7:2021400:2022010"))},
      {kWv, Op::GoToPreset, 0, 100, text(stx("AD01;GC7:2021400:2022:00"))},
      {kWv, Op::SetPreset, 0, 1, text(stx("AD01;GC7:2021540:2022010:2021542:2021543"))},
      {kWv, Op::SetPreset, 5, 32, text(stx("AD06;GC7:2021540:2022320:2021542:2021543"))},
      // Camera FFFFFFFE and preset FFFFFFFF: C9 then '5' in both fields.
      {kWv, Op::SetPreset, -2, -1,
       "02 41 44 C9 35 3B 47 43 37 3A 32 30 32 31 35 34 30 3A 32 30 32 32 C9 35 30 3A 32 30 32 "
       "31 35 34 32 3A 32 30 32 31 35 34 33 03"},
  };
  expect_frames(cases);
}

// Camera address -> the two address characters, from n = camera + 1 taken as
// an unsigned 32-bit value: 30 + n / 10 (low 8 bits), then 30 + n mod 10.
struct Number {
  // For a camera this is the address before one is added; for a preset it is the number itself.
  std::int32_t value;
  char first;
  char second;
};

// Camera -2 gives n = 4294967295: n / 10 = 429496729 has low byte 99 hex, 30 + 99 = C9, and the
// remainder is 5. Camera 2259 shows the first character wrapping: 226 is E2, and 30 + E2 = 112
// keeps 12. INT_MAX + 1 is 80000000, which exists only in unsigned arithmetic.
constexpr Number kCameras[] = {
    {0, '0', '1'},          {2, '0', '3'},          {3, '0', '4'},       {6, '0', '7'},
    {7, '0', '8'},          {8, '0', '9'},          {9, '1', '0'},       {98, '9', '9'},
    {99, ':', '0'},         {124, '<', '5'},        {125, '<', '6'},     {126, '<', '7'},
    {127, '<', '8'},        {206, 'D', '7'},        {209, 'E', '0'},     {210, 'E', '1'},
    {255, 'I', '6'},        {256, 'I', '7'},        {-1, '0', '0'},      {-2, '\xC9', '5'},
    {INT_MAX, '\xFC', '8'}, {INT_MIN, '\xFC', '9'}, {2259, '\x12', '0'},
};

// Preset number -> the two preset characters (no + 1).
constexpr Number kPresets[] = {
    {0, '0', '0'},   {1, '0', '1'},   {32, '3', '2'},    {99, '9', '9'},      {100, ':', '0'},
    {255, 'I', '5'}, {256, 'I', '6'}, {-1, '\xC9', '5'}, {2260, '\x12', '0'},
};

// Every frame is the camera-5 frame with the address characters at offsets
// 3-4 and, in the preset frames, the preset characters at offsets 22-23
// replaced; no other byte depends on the address or the parameter.
TEST(WvCsr600, AddressAndPresetCharactersFromTheWholeValues) {
  for (const Op op : kAllOps) {
    const Frame base = encode(kWv, op, 5, 0);
    // Only these two frames have a preset field. A motion frame is 18 bytes long, so writing at
    // offset 22 would run past the end of the expected string.
    const bool preset = op == Op::SetPreset || op == Op::GoToPreset;
    for (const Number& camera : kCameras) {
      for (const Number& p : kPresets) {
        SCOPED_TRACE(describe({kWv, op, camera.value, p.value, {}}));
        const Frame f = encode(kWv, op, camera.value, p.value);
        // This check and the next are fatal, so the comparison below is made only between frames
        // of equal length.
        ASSERT_EQ(f.result, base.result);
        ASSERT_EQ(f.size, base.size);
        if (f.size == 0) {
          continue;
        }
        // The string is cut to size, because only that many elements of bytes belong to the frame.
        std::string expected(base.bytes.begin(), base.bytes.begin() + base.size);
        expected[3] = camera.first;
        expected[4] = camera.second;
        if (preset) {
          // STX, AD, the address, ;GC7:, the first seven-character command, a colon and 2022 fill
          // offsets 0 to 21.
          expected[22] = p.first;
          expected[23] = p.second;
        }
        // Compared as hex so that characters such as C9 and 12 stay readable in a failure message.
        EXPECT_EQ(hex(f.view()), text(expected));
      }
    }
  }
}

}  // namespace
}  // namespace kavrel::test
