// panasonic and RM110: short fixed-size frames that ignore the parameter.
//
// panasonic sends five-byte frames A BF cmd data CK: A is (camera + 1) mod
// 256, data is 07 for the four pan and tilt codes and 00 otherwise, and CK
// makes the five bytes add up to 7F. One stop frame (31) ends every movement
// but the scan, which stops with 60. A diagonal is the tilt frame followed by
// the pan frame, each with its own CK.
//
// RM110 sends seven-byte frames F6 cmd 00 A data1 data2 K, where K is a fixed
// byte per command that does not depend on the address (it is the sum of
// bytes 1..5 at wire address 01, except focus near, which carries 5A), so it
// is written as a literal. Stops reuse a start code with data1 00: 48 for pan
// and tilt, 4A for the lens, 45 for the scan. A diagonal is the pan frame
// followed by the tilt frame.
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

constexpr std::size_t kRm110 = 1;

constexpr std::string_view kStop = "A BF 31 00 CK";
constexpr std::string_view kMoveStop = "F6 48 00 A 00 01 4A";
constexpr std::string_view kLensStop = "F6 4A 00 A 00 01 4C";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<2> kRows = {{
  //                             panasonic (7)                    RM110 (4)
  {Op::StartTurnLeft,           {"A BF 52 07 CK",                 "F6 45 00 A 09 01 50"}},
  {Op::StopTurnLeft,            {kStop,                           kMoveStop}},
  {Op::StartTurnRight,          {"A BF 53 07 CK",                 "F6 46 00 A 09 01 51"}},
  {Op::StopTurnRight,           {kStop,                           kMoveStop}},
  {Op::StartTurnUp,             {"A BF 50 07 CK",                 "F6 47 00 A 09 01 52"}},
  {Op::StopTurnUp,              {kStop,                           kMoveStop}},
  {Op::StartTurnDown,           {"A BF 51 07 CK",                 "F6 48 00 A 09 01 53"}},
  {Op::StopTurnDown,            {kStop,                           kMoveStop}},
  {Op::StartTurnTopLeft,        {"A BF 50 07 CK + A BF 52 07 CK", "F6 45 00 A 09 01 50 + F6 47 00 A 09 01 52"}},
  {Op::StopTurnTopLeft,         {kStop,                           kMoveStop}},
  {Op::StartTurnTopRight,       {"A BF 50 07 CK + A BF 53 07 CK", "F6 46 00 A 09 01 51 + F6 47 00 A 09 01 52"}},
  {Op::StopTurnTopRight,        {kStop,                           kMoveStop}},
  {Op::StartTurnBottomLeft,     {"A BF 51 07 CK + A BF 52 07 CK", "F6 45 00 A 09 01 50 + F6 48 00 A 09 01 53"}},
  {Op::StopTurnBottomLeft,      {kStop,                           kMoveStop}},
  {Op::StartTurnBottomRight,    {"A BF 51 07 CK + A BF 53 07 CK", "F6 46 00 A 09 01 51 + F6 48 00 A 09 01 53"}},
  {Op::StopTurnBottomRight,     {kStop,                           kMoveStop}},
  {Op::StartTurnAuto,           {"A BF 20 00 CK",                 "F6 5D 00 A 01 01 60"}},
  {Op::StopTurnAuto,            {"A BF 60 00 CK",                 "F6 45 00 A 00 01 47"}},
  {Op::StartTurnBig,            {"A BF 09 00 CK",                 "F6 4B 00 A 09 01 56"}},
  {Op::StopTurnBig,             {kStop,                           kLensStop}},
  {Op::StartTurnSmall,          {"A BF 08 00 CK",                 "F6 4C 00 A 09 01 57"}},
  {Op::StopTurnSmall,           {kStop,                           kLensStop}},
  {Op::StartTurnFoucsFar,       {"A BF 0C 00 CK",                 "F6 4E 00 A 09 01 59"}},
  {Op::StopTurnFoucsFar,        {kStop,                           kLensStop}},
  {Op::StartTurnFoucsNear,      {"A BF 0D 00 CK",                 "F6 4D 00 A 09 01 5A"}},
  {Op::StopTurnFoucsNear,       {kStop,                           kLensStop}},
  {Op::StartTurnRoomWide,       {"A BF 0B 00 CK",                 "F6 49 00 A 09 01 54"}},
  {Op::StopTurnRoomWide,        {kStop,                           kLensStop}},
  {Op::StartTurnRoomSmall,      {"A BF 0A 00 CK",                 "F6 4A 00 A 09 01 55"}},
  {Op::StopTurnRoomSmall,       {kStop,                           kLensStop}},
  {Op::TurnOver,                {kNone,                           kNone}},
  {Op::SetPreset,               {kNone,                           kNone}},
  {Op::ClearPreset,             {kNone,                           kNone}},
  {Op::GoToPreset,              {kNone,                           kNone}},
  {Op::SwitchOn,                {"A BF 1E 00 CK",                 kNone}},
  {Op::SwitchOff,               {"A BF 1F 00 CK",                 kNone}},
  {Op::TurnLightOn,             {"A BF 1C 00 CK",                 "F6 5A 00 A 01 01 5D"}},
  {Op::TurnLightOff,            {"A BF 1D 00 CK",                 "F6 5A 00 A 01 00 5C"}},
  {Op::TurnSweeperOn,           {kNone,                           "F6 5E 00 A 01 01 61"}},
  {Op::TurnSweeperOff,          {kNone,                           "F6 5E 00 A 01 00 60"}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<14>(kRows);
static_assert(frame::column_without_check(kFrames, kRm110), "RM110 check bytes are literals");

// Only panasonic computes its check byte; RM110's are in its patterns.
using PanasonicRm110 = frame::NextAddressFamily<2, frame::total_of(0x7F)>;

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 2> kSpeeds = {{frame::kNoSpeed, frame::kNoSpeed}};

}  // namespace

constinit const std::array<Commands, 2> kPanasonicRm110 = commands<kFrames, PanasonicRm110>();
constinit const std::array<frame::Protocol, 2> kPanasonicRm110Table =
    frame::protocols<kFrames, PanasonicRm110>(kSpeeds);

}  // namespace kavrel::protocols
