// V1200.
//
// Four-byte frames A 00 mode code. A is (camera + 1) mod 256; the mode byte
// is C0 for pan, tilt, iris, focus and zoom and 80 for the automatic scan;
// the code names the movement. A stop is its start's mode byte with code 00.
// No check byte, no speed: the command parameter is never read. Only the
// eleven start and stop pairs exist, and every frame is reported with the
// ok_note result instead of ok.
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

constexpr std::string_view kStop = "A 00 C0 00";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<1> kRows = {{
  //                             V1200 (25)
  {Op::StartTurnLeft,           {"A 00 C0 07"}},
  {Op::StopTurnLeft,            {kStop}},
  {Op::StartTurnRight,          {"A 00 C0 0F"}},
  {Op::StopTurnRight,           {kStop}},
  {Op::StartTurnUp,             {"A 00 C0 70"}},
  {Op::StopTurnUp,              {kStop}},
  {Op::StartTurnDown,           {"A 00 C0 F0"}},
  {Op::StopTurnDown,            {kStop}},
  {Op::StartTurnTopLeft,        {kNone}},
  {Op::StopTurnTopLeft,         {kNone}},
  {Op::StartTurnTopRight,       {kNone}},
  {Op::StopTurnTopRight,        {kNone}},
  {Op::StartTurnBottomLeft,     {kNone}},
  {Op::StopTurnBottomLeft,      {kNone}},
  {Op::StartTurnBottomRight,    {kNone}},
  {Op::StopTurnBottomRight,     {kNone}},
  {Op::StartTurnAuto,           {"A 00 80 0E"}},
  {Op::StopTurnAuto,            {"A 00 80 00"}},
  {Op::StartTurnBig,            {"A 00 C0 10"}},
  {Op::StopTurnBig,             {kStop}},
  {Op::StartTurnSmall,          {"A 00 C0 11"}},
  {Op::StopTurnSmall,           {kStop}},
  {Op::StartTurnFoucsFar,       {"A 00 C0 14"}},
  {Op::StopTurnFoucsFar,        {kStop}},
  {Op::StartTurnFoucsNear,      {"A 00 C0 15"}},
  {Op::StopTurnFoucsNear,       {kStop}},
  {Op::StartTurnRoomWide,       {"A 00 C0 13"}},
  {Op::StopTurnRoomWide,        {kStop}},
  {Op::StartTurnRoomSmall,      {"A 00 C0 12"}},
  {Op::StopTurnRoomSmall,       {kStop}},
  {Op::TurnOver,                {kNone}},
  {Op::SetPreset,               {kNone}},
  {Op::ClearPreset,             {kNone}},
  {Op::GoToPreset,              {kNone}},
  {Op::SwitchOn,                {kNone}},
  {Op::SwitchOff,               {kNone}},
  {Op::TurnLightOn,             {kNone}},
  {Op::TurnLightOff,            {kNone}},
  {Op::TurnSweeperOn,           {kNone}},
  {Op::TurnSweeperOff,          {kNone}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<4>(kRows);

// Every V1200 frame answers ok_note.
struct V1200 : frame::NextAddressFamily<1, frame::kNoCheckByte> {
  static constexpr Result result(std::size_t /*protocol*/, Op /*op*/) noexcept {
    return Result::ok_note;
  }
};

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 1> kSpeeds = {{frame::kNoSpeed}};

}  // namespace

constinit const std::array<Commands, 1> kV1200 = commands<kFrames, V1200>();
constinit const std::array<frame::Protocol, 1> kV1200Table =
    frame::protocols<kFrames, V1200>(kSpeeds);

}  // namespace kavrel::protocols
