// SAMSUNG.
//
// Nine-byte frames A0 01 A cmd1 cmd2 data1 data2 data3 CK. A is (camera + 1)
// mod 256; CK is FF minus the sum of bytes 1..7 (the A0 start is outside).
// Movement and lens frames have cmd1 01: cmd2 the lens bits, data1 the
// direction bits (01 left, 02 right, 04 up, 08 down, two for a diagonal) and
// data2/data3 the pan/tilt speed, 30 on a moving axis and 00 otherwise. Scan
// and preset frames have cmd1 03, the code in cmd2 (13 scan, 50 set, 51 clear,
// 19 go to preset), the scan flag or preset number S in data1 and FF FF.
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

constexpr frame::CheckRule kCheck = frame::ff_minus_sum_from(1);

constexpr std::string_view kStop = "A0 01 A 01 00 00 00 00 CK";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<1> kRows = {{
  //                             SAMSUNG (29)
  {Op::StartTurnLeft,           {"A0 01 A 01 00 01 P:30 T:00 CK"}},
  {Op::StopTurnLeft,            {kStop}},
  {Op::StartTurnRight,          {"A0 01 A 01 00 02 P:30 T:00 CK"}},
  {Op::StopTurnRight,           {kStop}},
  {Op::StartTurnUp,             {"A0 01 A 01 00 04 P:00 T:30 CK"}},
  {Op::StopTurnUp,              {kStop}},
  {Op::StartTurnDown,           {"A0 01 A 01 00 08 P:00 T:30 CK"}},
  {Op::StopTurnDown,            {kStop}},
  {Op::StartTurnTopLeft,        {"A0 01 A 01 00 05 P:30 T:30 CK"}},
  {Op::StopTurnTopLeft,         {kStop}},
  {Op::StartTurnTopRight,       {"A0 01 A 01 00 06 P:30 T:30 CK"}},
  {Op::StopTurnTopRight,        {kStop}},
  {Op::StartTurnBottomLeft,     {"A0 01 A 01 00 09 P:30 T:30 CK"}},
  {Op::StopTurnBottomLeft,      {kStop}},
  {Op::StartTurnBottomRight,    {"A0 01 A 01 00 0A P:30 T:30 CK"}},
  {Op::StopTurnBottomRight,     {kStop}},
  {Op::StartTurnAuto,           {"A0 01 A 03 13 01 FF FF CK"}},
  {Op::StopTurnAuto,            {"A0 01 A 03 13 00 FF FF CK"}},
  {Op::StartTurnBig,            {"A0 01 A 01 08 00 00 00 CK"}},
  {Op::StopTurnBig,             {kStop}},
  {Op::StartTurnSmall,          {"A0 01 A 01 10 00 00 00 CK"}},
  {Op::StopTurnSmall,           {kStop}},
  {Op::StartTurnFoucsFar,       {"A0 01 A 01 01 00 00 00 CK"}},
  {Op::StopTurnFoucsFar,        {kStop}},
  {Op::StartTurnFoucsNear,      {"A0 01 A 01 02 00 00 00 CK"}},
  {Op::StopTurnFoucsNear,       {kStop}},
  {Op::StartTurnRoomWide,       {"A0 01 A 01 40 00 00 00 CK"}},
  {Op::StopTurnRoomWide,        {kStop}},
  {Op::StartTurnRoomSmall,      {"A0 01 A 01 20 00 00 00 CK"}},
  {Op::StopTurnRoomSmall,       {kStop}},
  {Op::TurnOver,                {kNone}},
  {Op::SetPreset,               {"A0 01 A 03 50 S FF FF CK"}},
  {Op::ClearPreset,             {"A0 01 A 03 51 S FF FF CK"}},
  {Op::GoToPreset,              {"A0 01 A 03 19 S FF FF CK"}},
  {Op::SwitchOn,                {kNone}},
  {Op::SwitchOff,               {kNone}},
  {Op::TurnLightOn,             {kNone}},
  {Op::TurnLightOff,            {kNone}},
  {Op::TurnSweeperOn,           {kNone}},
  {Op::TurnSweeperOff,          {kNone}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<9>(kRows);

using Samsung = frame::NextAddressFamily<1, kCheck>;

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 1> kSpeeds = {{SpeedRange{0, 0x3F, 0, 0x3F}}};

}  // namespace

constinit const std::array<Commands, 1> kSamsung = commands<kFrames, Samsung>();
constinit const std::array<frame::Protocol, 1> kSamsungTable =
    frame::protocols<kFrames, Samsung>(kSpeeds);

}  // namespace kavrel::protocols
