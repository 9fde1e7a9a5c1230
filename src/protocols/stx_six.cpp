// STX six-byte frames: dragon and YAAN Demo.
//
// Every frame is 02 A group data1 data2 CK, A being (camera + 1) mod 256 and
// CK the low 8 bits of the sum of the frame's own bytes before it, STX
// included; each frame of a multi-frame command carries its own CK. Group 01
// is a command (bit sets in the data bytes; 01 00 00 stops), 0E a speed frame
// (pan speed, tilt speed; starts use B4), 0F the scan and, on YAAN Demo, 0D a
// switch frame 0D S on/off. YAAN Demo also has five-byte preset frames
// 02 A code S CK.
//
// A pan or tilt start is the command frame followed by its speed frame.
// dragon sends a diagonal as the tilt start followed by the pan start (four
// frames) and every stop, lens start and switch as the same command frame
// twice; its light-on is the light frame followed by the switch-on frame.
// YAAN Demo sets both direction bits for a diagonal, ends a movement with the
// stop frame and a zero speed frame, sends a lens stop once, and answers
// ok_note for its sixteen pan and tilt start and stop commands.
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

constexpr std::size_t kYaanDemo = 1;

constexpr std::string_view kStop = "STX A 01 00 00 CK";
constexpr std::string_view kStopTwice = "STX A 01 00 00 CK + STX A 01 00 00 CK";
constexpr std::string_view kStopMove = "STX A 01 00 00 CK + STX A 0E 00 00 CK";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<2> kRows = {{
  //                             dragon (11)
  //                                    YAAN Demo (22)
  {Op::StartTurnLeft,           {"STX A 01 02 00 CK + STX A 0E P:B4 00 CK",
                                        "STX A 01 02 00 CK + STX A 0E P:B4 00 CK"}},
  {Op::StopTurnLeft,            {kStopTwice, kStopMove}},
  {Op::StartTurnRight,          {"STX A 01 01 00 CK + STX A 0E P:B4 00 CK",
                                        "STX A 01 01 00 CK + STX A 0E P:B4 00 CK"}},
  {Op::StopTurnRight,           {kStopTwice, kStopMove}},
  {Op::StartTurnUp,             {"STX A 01 04 00 CK + STX A 0E 00 T:B4 CK",
                                        "STX A 01 04 00 CK + STX A 0E 00 T:B4 CK"}},
  {Op::StopTurnUp,              {kStopTwice, kStopMove}},
  {Op::StartTurnDown,           {"STX A 01 08 00 CK + STX A 0E 00 T:B4 CK",
                                        "STX A 01 08 00 CK + STX A 0E 00 T:B4 CK"}},
  {Op::StopTurnDown,            {kStopTwice, kStopMove}},
  {Op::StartTurnTopLeft,        {"STX A 01 04 00 CK + STX A 0E 00 T:B4 CK + STX A 01 02 00 CK + STX A 0E P:B4 00 CK",
                                        "STX A 01 06 00 CK + STX A 0E P:B4 T:B4 CK"}},
  {Op::StopTurnTopLeft,         {kStopTwice, kStopMove}},
  {Op::StartTurnTopRight,       {"STX A 01 04 00 CK + STX A 0E 00 T:B4 CK + STX A 01 01 00 CK + STX A 0E P:B4 00 CK",
                                        "STX A 01 05 00 CK + STX A 0E P:B4 T:B4 CK"}},
  {Op::StopTurnTopRight,        {kStopTwice, kStopMove}},
  {Op::StartTurnBottomLeft,     {"STX A 01 08 00 CK + STX A 0E 00 T:B4 CK + STX A 01 02 00 CK + STX A 0E P:B4 00 CK",
                                        "STX A 01 0A 00 CK + STX A 0E P:B4 T:B4 CK"}},
  {Op::StopTurnBottomLeft,      {kStopTwice, kStopMove}},
  {Op::StartTurnBottomRight,    {"STX A 01 08 00 CK + STX A 0E 00 T:B4 CK + STX A 01 01 00 CK + STX A 0E P:B4 00 CK",
                                        "STX A 01 09 00 CK + STX A 0E P:B4 T:B4 CK"}},
  {Op::StopTurnBottomRight,     {kStopTwice, kStopMove}},
  {Op::StartTurnAuto,           {"STX A 0F 01 B4 CK + STX A 0F 03 00 CK",
                                        "STX A 0F 01 B4 CK + STX A 0F 03 00 CK"}},
  {Op::StopTurnAuto,            {kStopTwice, kStopTwice}},
  {Op::StartTurnBig,            {"STX A 01 02 00 CK + STX A 01 02 00 CK",
                                        "STX A 01 00 01 CK + STX A 01 00 01 CK"}},
  {Op::StopTurnBig,             {kStopTwice, kStop}},
  {Op::StartTurnSmall,          {"STX A 01 01 00 CK + STX A 01 01 00 CK",
                                        "STX A 01 00 02 CK + STX A 01 00 02 CK"}},
  {Op::StopTurnSmall,           {kStopTwice, kStop}},
  {Op::StartTurnFoucsFar,       {"STX A 01 80 00 CK + STX A 01 80 00 CK",
                                        "STX A 01 80 00 CK + STX A 01 80 00 CK"}},
  {Op::StopTurnFoucsFar,        {kStopTwice, kStop}},
  {Op::StartTurnFoucsNear,      {"STX A 01 40 00 CK + STX A 01 40 00 CK",
                                        "STX A 01 40 00 CK + STX A 01 40 00 CK"}},
  {Op::StopTurnFoucsNear,       {kStopTwice, kStop}},
  {Op::StartTurnRoomWide,       {"STX A 01 20 00 CK + STX A 01 20 00 CK",
                                        "STX A 01 20 00 CK + STX A 01 20 00 CK"}},
  {Op::StopTurnRoomWide,        {kStopTwice, kStop}},
  {Op::StartTurnRoomSmall,      {"STX A 01 10 00 CK + STX A 01 10 00 CK",
                                        "STX A 01 10 00 CK + STX A 01 10 00 CK"}},
  {Op::StopTurnRoomSmall,       {kStopTwice, kStop}},
  {Op::TurnOver,                {kNone, kNone}},
  {Op::SetPreset,               {kNone, "STX A 05 S CK"}},
  {Op::ClearPreset,             {kNone, "STX A 07 S CK"}},
  {Op::GoToPreset,              {kNone, "STX A 02 S CK"}},
  {Op::SwitchOn,                {"STX A 01 00 04 CK + STX A 01 00 04 CK",
                                        "STX A 0D S 01 CK"}},
  {Op::SwitchOff,               {kStopTwice, "STX A 0D S 00 CK"}},
  {Op::TurnLightOn,             {"STX A 01 00 08 CK + STX A 01 00 04 CK",
                                        kNone}},
  {Op::TurnLightOff,            {kStopTwice, kNone}},
  {Op::TurnSweeperOn,           {kNone, kNone}},
  {Op::TurnSweeperOff,          {kNone, kNone}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<24>(kRows);

// The eight directions, start and stop, lead the canonical order.
constexpr bool pan_or_tilt(Op op) noexcept {
  return index_of(op) <= index_of(Op::StopTurnBottomRight);
}

struct StxSix : frame::NextAddressFamily<2, frame::sum_from(0)> {
  static constexpr Result result(std::size_t protocol, Op op) noexcept {
    return protocol == kYaanDemo && pan_or_tilt(op) ? Result::ok_note : Result::ok;
  }
};

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 2> kSpeeds = {
    {SpeedRange{0, 0xFF, 0, 0xFF}, SpeedRange{0, 0xFF, 0, 0xFF}}};

}  // namespace

constinit const std::array<Commands, 2> kStxSix = commands<kFrames, StxSix>();
constinit const std::array<frame::Protocol, 2> kStxSixTable =
    frame::protocols<kFrames, StxSix>(kSpeeds);

}  // namespace kavrel::protocols
