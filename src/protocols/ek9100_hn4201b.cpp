// EK9100 and HN-4201B: fixed frames that ignore the parameter.
//
// EK9100 sends four-byte frames F8 A cmd CK: A is (camera + 1) mod 256 and
// CK makes the four bytes add up to 00 (so CK = 08 - A - cmd). One stop code
// (00) ends every movement but the scan, which stops with 10.
//
// HN-4201B builds its frames from four-byte units 88 A code 80, with no check
// byte. A start is the unit with code 16 followed by the unit with the start
// code; a stop is the unit with the stop code followed by 00 A 00 00. The
// four diagonal stops send the tilt-up stop.
//
// Both protocols send a diagonal start as the tilt start followed by the pan
// start.
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

constexpr std::size_t kHn4201b = 1;

constexpr std::string_view kStop = "F8 A 00 CK";
constexpr std::string_view kStopUp = "88 A 29 80 00 A 00 00";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<2> kRows = {{
  //                             EK9100 (10)               HN-4201B (13)
  {Op::StartTurnLeft,           {"F8 A 03 CK",              "88 A 16 80 88 A 0A 80"}},
  {Op::StopTurnLeft,            {kStop,                     "88 A 28 80 00 A 00 00"}},
  {Op::StartTurnRight,          {"F8 A 04 CK",              "88 A 16 80 88 A 09 80"}},
  {Op::StopTurnRight,           {kStop,                     "88 A 27 80 00 A 00 00"}},
  {Op::StartTurnUp,             {"F8 A 01 CK",              "88 A 16 80 88 A 0B 80"}},
  {Op::StopTurnUp,              {kStop,                     kStopUp}},
  {Op::StartTurnDown,           {"F8 A 02 CK",              "88 A 16 80 88 A 08 80"}},
  {Op::StopTurnDown,            {kStop,                     "88 A 26 80 00 A 00 00"}},
  {Op::StartTurnTopLeft,        {"F8 A 01 CK + F8 A 03 CK", "88 A 16 80 88 A 0B 80 + 88 A 16 80 88 A 0A 80"}},
  {Op::StopTurnTopLeft,         {kStop,                     kStopUp}},
  {Op::StartTurnTopRight,       {"F8 A 01 CK + F8 A 04 CK", "88 A 16 80 88 A 0B 80 + 88 A 16 80 88 A 09 80"}},
  {Op::StopTurnTopRight,        {kStop,                     kStopUp}},
  {Op::StartTurnBottomLeft,     {"F8 A 02 CK + F8 A 03 CK", "88 A 16 80 88 A 08 80 + 88 A 16 80 88 A 0A 80"}},
  {Op::StopTurnBottomLeft,      {kStop,                     kStopUp}},
  {Op::StartTurnBottomRight,    {"F8 A 02 CK + F8 A 04 CK", "88 A 16 80 88 A 08 80 + 88 A 16 80 88 A 09 80"}},
  {Op::StopTurnBottomRight,     {kStop,                     kStopUp}},
  {Op::StartTurnAuto,           {"F8 A 09 CK",              "88 A 16 80 88 A 15 80"}},
  {Op::StopTurnAuto,            {"F8 A 10 CK",              "88 A 17 80 00 A 00 00"}},
  {Op::StartTurnBig,            {"F8 A 0B CK",              "88 A 16 80 88 A 01 80"}},
  {Op::StopTurnBig,             {kStop,                     "88 A 21 80 00 A 00 00"}},
  {Op::StartTurnSmall,          {"F8 A 0A CK",              "88 A 16 80 88 A 00 80"}},
  {Op::StopTurnSmall,           {kStop,                     "88 A 21 80 00 A 00 00"}},
  {Op::StartTurnFoucsFar,       {"F8 A 0F CK",              "88 A 16 80 88 A 03 80"}},
  {Op::StopTurnFoucsFar,        {kStop,                     "88 A 23 80 00 A 00 00"}},
  {Op::StartTurnFoucsNear,      {"F8 A 0E CK",              "88 A 16 80 88 A 02 80"}},
  {Op::StopTurnFoucsNear,       {kStop,                     "88 A 23 80 00 A 00 00"}},
  {Op::StartTurnRoomWide,       {"F8 A 0D CK",              "88 A 16 80 88 A 05 80"}},
  {Op::StopTurnRoomWide,        {kStop,                     "88 A 25 80 00 A 00 00"}},
  {Op::StartTurnRoomSmall,      {"F8 A 0C CK",              "88 A 16 80 88 A 04 80"}},
  {Op::StopTurnRoomSmall,       {kStop,                     "88 A 25 80 00 A 00 00"}},
  {Op::TurnOver,                {kNone,                     kNone}},
  {Op::SetPreset,               {kNone,                     kNone}},
  {Op::ClearPreset,             {kNone,                     kNone}},
  {Op::GoToPreset,              {kNone,                     kNone}},
  {Op::SwitchOn,                {"F8 A 11 CK",              "88 A 16 80 88 A 0D 80"}},
  {Op::SwitchOff,               {"F8 A 12 CK",              "88 A 2A 80 00 A 00 00"}},
  {Op::TurnLightOn,             {"F8 A 13 CK",              "88 A 16 80 88 A 18 80"}},
  {Op::TurnLightOff,            {"F8 A 14 CK",              "88 A 17 80 00 A 00 00"}},
  {Op::TurnSweeperOn,           {kNone,                     kNone}},
  {Op::TurnSweeperOff,          {kNone,                     kNone}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<16>(kRows);
static_assert(frame::column_without_check(kFrames, kHn4201b), "HN-4201B has no check byte");

// Only EK9100 has a check byte.
using Ek9100Hn4201b = frame::NextAddressFamily<2, frame::total_of(0x00)>;

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 2> kSpeeds = {{frame::kNoSpeed, frame::kNoSpeed}};

}  // namespace

constinit const std::array<Commands, 2> kEk9100Hn4201b = commands<kFrames, Ek9100Hn4201b>();
constinit const std::array<frame::Protocol, 2> kEk9100Hn4201bTable =
    frame::protocols<kFrames, Ek9100Hn4201b>(kSpeeds);

}  // namespace kavrel::protocols
