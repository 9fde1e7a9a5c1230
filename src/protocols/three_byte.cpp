// Three-byte protocols: KONY, KALATE and Liling.
//
// Every frame is A code1 code2 with no check byte; A is (camera + 1) mod 256.
// KONY sends 77 and an ASCII command character ('1'..'9', 'A', 'F') for a
// start and 77 80 for every stop; it has no diagonals. KALATE puts the command
// code first and 10 (pan and tilt starts) or 00 second; scan stop, switch off
// and light off all send A3 00. Liling sets one bit of the first code byte
// for a movement or lens start (87 pan, B8 tilt, 80 lens in the second byte),
// sends functions as 00 and a function code, and carries the preset number in
// the first byte: 80 + S to store, 40 + S to recall, modulo 256 with no range
// test, so presets from 64 on run into the neighbouring codes.
//
// KALATE and Liling have no diagonal command: a diagonal start is the pan
// frame followed by the tilt frame (up for Top, down for Bottom), and the
// ordinary stop frame stops both axes. KALATE has no iris-close code and no
// light-on code, so those two exports are unsupported.
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

// Liling's preset code bytes, (80 + S) and (40 + S) modulo 256.
constexpr frame::Symbols kSymbols = {"S+80", "S+40"};
constexpr std::uint8_t kSetPresetBase = 0x80;
constexpr std::uint8_t kGoToPresetBase = 0x40;

constexpr std::string_view kKonyStop = "A 77 80";
constexpr std::string_view kKalateMoveStop = "A 80 00";
constexpr std::string_view kKalateLensStop = "A A2 00";
constexpr std::string_view kLilingStop = "A 00 80";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<3> kRows = {{
  //                             KONY (1)    KALATE (14)          Liling (15)
  {Op::StartTurnLeft,           {"A 77 33",  "A 91 10",           "A 02 87"}},
  {Op::StopTurnLeft,            {kKonyStop,  kKalateMoveStop,     kLilingStop}},
  {Op::StartTurnRight,          {"A 77 34",  "A 81 10",           "A 01 87"}},
  {Op::StopTurnRight,           {kKonyStop,  kKalateMoveStop,     kLilingStop}},
  {Op::StartTurnUp,             {"A 77 31",  "A 8A 10",           "A 04 B8"}},
  {Op::StopTurnUp,              {kKonyStop,  kKalateMoveStop,     kLilingStop}},
  {Op::StartTurnDown,           {"A 77 32",  "A 88 10",           "A 08 B8"}},
  {Op::StopTurnDown,            {kKonyStop,  kKalateMoveStop,     kLilingStop}},
  {Op::StartTurnTopLeft,        {kNone,      "A 91 10 + A 8A 10", "A 02 87 + A 04 B8"}},
  {Op::StopTurnTopLeft,         {kNone,      kKalateMoveStop,     kLilingStop}},
  {Op::StartTurnTopRight,       {kNone,      "A 81 10 + A 8A 10", "A 01 87 + A 04 B8"}},
  {Op::StopTurnTopRight,        {kNone,      kKalateMoveStop,     kLilingStop}},
  {Op::StartTurnBottomLeft,     {kNone,      "A 91 10 + A 88 10", "A 02 87 + A 08 B8"}},
  {Op::StopTurnBottomLeft,      {kNone,      kKalateMoveStop,     kLilingStop}},
  {Op::StartTurnBottomRight,    {kNone,      "A 81 10 + A 88 10", "A 01 87 + A 08 B8"}},
  {Op::StopTurnBottomRight,     {kNone,      kKalateMoveStop,     kLilingStop}},
  {Op::StartTurnAuto,           {"A 77 46",  "A 8B 00",           "A 00 1A"}},
  {Op::StopTurnAuto,            {kKonyStop,  "A A3 00",           "A 00 00"}},
  {Op::StartTurnBig,            {"A 77 35",  "A AA 00",           "A 00 19"}},
  {Op::StopTurnBig,             {kKonyStop,  kKalateLensStop,     "A 00 00"}},
  {Op::StartTurnSmall,          {"A 77 36",  kNone,               "A 00 18"}},
  {Op::StopTurnSmall,           {kKonyStop,  kKalateLensStop,     kLilingStop}},
  {Op::StartTurnFoucsFar,       {"A 77 37",  "A A1 00",           "A 40 80"}},
  {Op::StopTurnFoucsFar,        {kKonyStop,  kKalateLensStop,     kLilingStop}},
  {Op::StartTurnFoucsNear,      {"A 77 38",  "A A9 00",           "A 80 80"}},
  {Op::StopTurnFoucsNear,       {kKonyStop,  kKalateLensStop,     kLilingStop}},
  {Op::StartTurnRoomWide,       {"A 77 39",  "A A8 00",           "A 10 80"}},
  {Op::StopTurnRoomWide,        {kKonyStop,  kKalateLensStop,     kLilingStop}},
  {Op::StartTurnRoomSmall,      {"A 77 41",  "A A0 00",           "A 20 80"}},
  {Op::StopTurnRoomSmall,       {kKonyStop,  kKalateLensStop,     kLilingStop}},
  {Op::TurnOver,                {kNone,      kNone,               kNone}},
  {Op::SetPreset,               {kNone,      kNone,               "A S+80 FF"}},
  {Op::ClearPreset,             {kNone,      kNone,               "A FF F5"}},
  {Op::GoToPreset,              {kNone,      kNone,               "A S+40 00"}},
  {Op::SwitchOn,                {kNone,      "A AB 00",           "A 00 1D"}},
  {Op::SwitchOff,               {kNone,      "A A3 00",           "A 00 00"}},
  {Op::TurnLightOn,             {kNone,      kNone,               "A 00 1B"}},
  {Op::TurnLightOff,            {kNone,      "A A3 00",           "A 00 00"}},
  {Op::TurnSweeperOn,           {kNone,      kNone,               kNone}},
  {Op::TurnSweeperOff,          {kNone,      kNone,               kNone}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<6>(kRows, kSymbols);

struct ThreeByte : frame::Family<3> {
  static constexpr frame::Values values(std::size_t /*protocol*/, std::uint32_t address,
                                        std::uint32_t param) noexcept {
    auto values = frame::basic_values(frame::next_address(address), param);
    values[frame::slot(frame::Slot::x0)] = frame::low8(kSetPresetBase + param);
    values[frame::slot(frame::Slot::x1)] = frame::low8(kGoToPresetBase + param);
    return values;
  }
};

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 3> kSpeeds = {{frame::kNoSpeed, frame::kNoSpeed, frame::kNoSpeed}};

}  // namespace

constinit const std::array<Commands, 3> kThreeByte = commands<kFrames, ThreeByte>();
constinit const std::array<frame::Protocol, 3> kThreeByteTable =
    frame::protocols<kFrames, ThreeByte>(kSpeeds);

}  // namespace kavrel::protocols
