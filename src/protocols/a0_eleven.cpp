// Eleven-byte A0 frames: KOMSA and ANT.
//
// Frames A0 A A cmd1 cmd2 data1 data2 data3 FF AF CK, the wire address
// (camera + 1) mod 256 twice. CK is FF minus the sum of bytes 1..8, so bytes
// 1..7 and CK add up to 00; the A0 start and the AF end are outside the sum.
// cmd1 carries the lens bits (80 for ANT's switch and light), cmd2 the
// direction and zoom bits or a command code; data1 and data2 are the pan and
// tilt speeds, data3 is 44 in the lens starts and FF in scan stop, preset,
// switch and light frames.
//
// KOMSA moves at the caller's speed S and sends a diagonal as one frame with
// two direction bits; it has set and go to preset S. ANT moves at 30, sends a
// diagonal as the vertical frame followed by the horizontal one, opens the
// iris with 04 in data3, and switches its auxiliary output (0D) and light
// (0F) with data2 01 for on and 00 for off. Stop and scan frames are shared.
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

constexpr frame::CheckRule kCheck = frame::ff_minus_sum_from(1, 1);

constexpr std::string_view kStop = "A0 A A 00 00 00 00 00 FF AF CK";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<2> kRows = {{
  //                             KOMSA (3)                         ANT (9)
  {Op::StartTurnLeft,           {"A0 A A 00 04 P:S T:00 00 FF AF CK",  "A0 A A 00 04 P:30 T:00 00 FF AF CK"}},
  {Op::StopTurnLeft,            {kStop,                            kStop}},
  {Op::StartTurnRight,          {"A0 A A 00 02 P:S T:00 00 FF AF CK",  "A0 A A 00 02 P:30 T:00 00 FF AF CK"}},
  {Op::StopTurnRight,           {kStop,                            kStop}},
  {Op::StartTurnUp,             {"A0 A A 00 08 P:00 T:S 00 FF AF CK",  "A0 A A 00 08 P:00 T:30 00 FF AF CK"}},
  {Op::StopTurnUp,              {kStop,                            kStop}},
  {Op::StartTurnDown,           {"A0 A A 00 10 P:00 T:S 00 FF AF CK",  "A0 A A 00 10 P:00 T:30 00 FF AF CK"}},
  {Op::StopTurnDown,            {kStop,                            kStop}},
  {Op::StartTurnTopLeft,        {"A0 A A 00 0C P:S T:S 00 FF AF CK",   "A0 A A 00 08 00 T:30 00 FF AF CK + A0 A A 00 04 P:30 00 00 FF AF CK"}},
  {Op::StopTurnTopLeft,         {kStop,                            kStop}},
  {Op::StartTurnTopRight,       {"A0 A A 00 0A P:S T:S 00 FF AF CK",   "A0 A A 00 08 00 T:30 00 FF AF CK + A0 A A 00 02 P:30 00 00 FF AF CK"}},
  {Op::StopTurnTopRight,        {kStop,                            kStop}},
  {Op::StartTurnBottomLeft,     {"A0 A A 00 14 P:S T:S 00 FF AF CK",   "A0 A A 00 10 00 T:30 00 FF AF CK + A0 A A 00 04 P:30 00 00 FF AF CK"}},
  {Op::StopTurnBottomLeft,      {kStop,                            kStop}},
  {Op::StartTurnBottomRight,    {"A0 A A 00 12 P:S T:S 00 FF AF CK",   "A0 A A 00 10 00 T:30 00 FF AF CK + A0 A A 00 02 P:30 00 00 FF AF CK"}},
  {Op::StopTurnBottomRight,     {kStop,                            kStop}},
  {Op::StartTurnAuto,           {"A0 A A 00 11 00 00 00 FF AF CK", "A0 A A 00 11 00 00 00 FF AF CK"}},
  {Op::StopTurnAuto,            {"A0 A A 00 1F FF FF FF FF AF CK", "A0 A A 00 1F FF FF FF FF AF CK"}},
  {Op::StartTurnBig,            {"A0 A A 02 00 00 00 44 FF AF CK", "A0 A A 02 00 00 00 04 FF AF CK"}},
  {Op::StopTurnBig,             {kStop,                            kStop}},
  {Op::StartTurnSmall,          {"A0 A A 01 00 00 00 44 FF AF CK", "A0 A A 01 00 00 00 44 FF AF CK"}},
  {Op::StopTurnSmall,           {kStop,                            kStop}},
  {Op::StartTurnFoucsFar,       {"A0 A A 08 01 00 00 44 FF AF CK", "A0 A A 08 01 00 00 44 FF AF CK"}},
  {Op::StopTurnFoucsFar,        {kStop,                            kStop}},
  {Op::StartTurnFoucsNear,      {"A0 A A 10 01 00 00 44 FF AF CK", "A0 A A 10 01 00 00 44 FF AF CK"}},
  {Op::StopTurnFoucsNear,       {kStop,                            kStop}},
  {Op::StartTurnRoomWide,       {"A0 A A 00 20 00 00 44 FF AF CK", "A0 A A 00 20 00 00 44 FF AF CK"}},
  {Op::StopTurnRoomWide,        {kStop,                            kStop}},
  {Op::StartTurnRoomSmall,      {"A0 A A 00 40 00 00 44 FF AF CK", "A0 A A 00 40 00 00 44 FF AF CK"}},
  {Op::StopTurnRoomSmall,       {kStop,                            kStop}},
  {Op::TurnOver,                {kNone,                            kNone}},
  {Op::SetPreset,               {"A0 A A 00 03 S FF FF FF AF CK",  kNone}},
  {Op::ClearPreset,             {kNone,                            kNone}},
  {Op::GoToPreset,              {"A0 A A 00 07 S FF FF FF AF CK",  kNone}},
  {Op::SwitchOn,                {kNone,                            "A0 A A 80 01 0D 01 FF FF AF CK"}},
  {Op::SwitchOff,               {kNone,                            "A0 A A 80 01 0D 00 FF FF AF CK"}},
  {Op::TurnLightOn,             {kNone,                            "A0 A A 80 01 0F 01 FF FF AF CK"}},
  {Op::TurnLightOff,            {kNone,                            "A0 A A 80 01 0F 00 FF FF AF CK"}},
  {Op::TurnSweeperOn,           {kNone,                            kNone}},
  {Op::TurnSweeperOff,          {kNone,                            kNone}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<22>(kRows);

using A0Eleven = frame::NextAddressFamily<2, kCheck>;

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 2> kSpeeds = {
    {SpeedRange{0, 0xFF, 0, 0xFF}, SpeedRange{0, 0x3F, 0, 0x3F}}};

}  // namespace

constinit const std::array<Commands, 2> kA0Eleven = commands<kFrames, A0Eleven>();
constinit const std::array<frame::Protocol, 2> kA0ElevenTable =
    frame::protocols<kFrames, A0Eleven>(kSpeeds);

}  // namespace kavrel::protocols
