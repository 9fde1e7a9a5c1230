// VISCA camera protocol: EVI-D30/D31.
//
// Nine-byte messages, no check byte. The header A is (camera + 81 hex) mod 256,
// that is 80 hex plus the usual wire address (camera + 1); it is not limited
// to the headers 81..88 of a daisy chain, so camera 126 gives FF and 127
// gives 00.
//
// Pan-tilt drive (category 06, command 01):
//   A 01 06 01 <pan speed> <tilt speed> <pan dir> <tilt dir> FF
// with speeds 10 or 00, pan direction 01 left / 02 right / 03 none and tilt
// direction 01 up / 02 down / 03 none. A diagonal is one drive message with
// both speeds 10 and both directions; every pan/tilt stop is the drive with
// both directions 03.
//
// Lens (category 04): the six-byte message A 01 04 <function> <value> FF, sent
// with three trailing zero bytes (nine bytes in all). Zoom is function 07, focus
// 08, iris 0B; value 02 moves tele / far / open, 03 wide / near / close, 00
// stops. RoomWide sends tele (02) and RoomSmall wide (03). Iris moves one step
// per message and has no stop, so the iris stops are not offered; the camera
// acts on iris steps only while its exposure is manual or iris priority.
//
// The command parameter is never read: speeds are fixed.
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

constexpr std::string_view kStop = "A 01 06 01 P:10 T:00 03 03 FF";
constexpr std::string_view kZoomStop = "A 01 04 07 00 FF 00 00 00";
constexpr std::string_view kFocusStop = "A 01 04 08 00 FF 00 00 00";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<1> kRows = {{
  //                             EVI-D30/D31 (18)
  {Op::StartTurnLeft,           {"A 01 06 01 P:10 T:00 01 03 FF"}},
  {Op::StopTurnLeft,            {kStop}},
  {Op::StartTurnRight,          {"A 01 06 01 P:10 T:00 02 03 FF"}},
  {Op::StopTurnRight,           {kStop}},
  {Op::StartTurnUp,             {"A 01 06 01 P:00 T:10 03 01 FF"}},
  {Op::StopTurnUp,              {kStop}},
  {Op::StartTurnDown,           {"A 01 06 01 P:00 T:10 03 02 FF"}},
  {Op::StopTurnDown,            {kStop}},
  {Op::StartTurnTopLeft,        {"A 01 06 01 P:10 T:10 01 01 FF"}},
  {Op::StopTurnTopLeft,         {kStop}},
  {Op::StartTurnTopRight,       {"A 01 06 01 P:10 T:10 02 01 FF"}},
  {Op::StopTurnTopRight,        {kStop}},
  {Op::StartTurnBottomLeft,     {"A 01 06 01 P:10 T:10 01 02 FF"}},
  {Op::StopTurnBottomLeft,      {kStop}},
  {Op::StartTurnBottomRight,    {"A 01 06 01 P:10 T:10 02 02 FF"}},
  {Op::StopTurnBottomRight,     {kStop}},
  {Op::StartTurnAuto,           {kNone}},
  {Op::StopTurnAuto,            {kNone}},
  {Op::StartTurnBig,            {"A 01 04 0B 02 FF 00 00 00"}},
  {Op::StopTurnBig,             {kNone}},
  {Op::StartTurnSmall,          {"A 01 04 0B 03 FF 00 00 00"}},
  {Op::StopTurnSmall,           {kNone}},
  {Op::StartTurnFoucsFar,       {"A 01 04 08 02 FF 00 00 00"}},
  {Op::StopTurnFoucsFar,        {kFocusStop}},
  {Op::StartTurnFoucsNear,      {"A 01 04 08 03 FF 00 00 00"}},
  {Op::StopTurnFoucsNear,       {kFocusStop}},
  {Op::StartTurnRoomWide,       {"A 01 04 07 02 FF 00 00 00"}},
  {Op::StopTurnRoomWide,        {kZoomStop}},
  {Op::StartTurnRoomSmall,      {"A 01 04 07 03 FF 00 00 00"}},
  {Op::StopTurnRoomSmall,       {kZoomStop}},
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

constexpr auto kFrames = frame::compile<9>(kRows);

struct Visca : frame::Family<1> {
  static constexpr frame::Values values(std::size_t /*protocol*/, std::uint32_t address,
                                        std::uint32_t param) noexcept {
    return frame::basic_values(frame::wire_address(address, 0x81), param);
  }
};

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 1> kSpeeds = {{SpeedRange{0, 0x18, 0, 0x14}}};

// VISCA zooms tele with 02 and wide with 03.
constexpr std::array<frame::ActionNote, 2> kActionNotes = {{
    {0, Op::StartTurnRoomWide, Action::zoom_in},
    {0, Op::StartTurnRoomSmall, Action::zoom_out},
}};

}  // namespace

constinit const std::array<Commands, 1> kVisca = commands<kFrames, Visca>();
constinit const std::array<frame::Protocol, 1> kViscaTable =
    frame::protocols<kFrames, Visca>(kSpeeds, kActionNotes);

}  // namespace kavrel::protocols
