// WV-CSR600 character protocol.
//
// One line of characters per command, no check byte:
//   STX 'AD' D1 D2 ';GC7:' <code> [':' <code> ...] ETX
// with seven-character command codes. The camera number D1 D2 and the preset
// number P1 P2 are two characters computed from the whole 32-bit values in
// unsigned arithmetic: for a number v, the first character is the low 8 bits
// of (30 hex + v / 10) and the second 30 hex + v mod 10. The camera number is
// v = camera + 1 (wrapping, so camera FFFFFFFF gives 0), the preset number
// the parameter itself. Cameras 0..98 read as '01'..'99' and presets 0..99 as
// '00'..'99'; above that the first character steps on through ':' ';' '<' ...
// and is sent as computed, since hosts and decoders may rely on those bytes.
//
// GoToPreset sends two codes and SetPreset four, the longest frame (42 bytes).
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

using frame::Slot;

constexpr frame::Symbols kSymbols = {"D1", "D2", "P1", "P2"};
constexpr Slot kD1 = Slot::x0, kD2 = Slot::x1, kP1 = Slot::x2, kP2 = Slot::x3;

constexpr std::string_view kPanTiltStop = "STX 'AD' D1 D2 ';GC7:2021324' ETX";
constexpr std::string_view kLensStop = "STX 'AD' D1 D2 ';GC7:2021224' ETX";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<1> kRows = {{
  //                             WV-CSR600 (21)
  {Op::StartTurnLeft,           {"STX 'AD' D1 D2 ';GC7:2021328' ETX"}},
  {Op::StopTurnLeft,            {kPanTiltStop}},
  {Op::StartTurnRight,          {"STX 'AD' D1 D2 ';GC7:202132C' ETX"}},
  {Op::StopTurnRight,           {kPanTiltStop}},
  {Op::StartTurnUp,             {"STX 'AD' D1 D2 ';GC7:202132A' ETX"}},
  {Op::StopTurnUp,              {kPanTiltStop}},
  {Op::StartTurnDown,           {"STX 'AD' D1 D2 ';GC7:202132E' ETX"}},
  {Op::StopTurnDown,            {kPanTiltStop}},
  {Op::StartTurnTopLeft,        {"STX 'AD' D1 D2 ';GC7:2021329' ETX"}},
  {Op::StopTurnTopLeft,         {kPanTiltStop}},
  {Op::StartTurnTopRight,       {"STX 'AD' D1 D2 ';GC7:202132B' ETX"}},
  {Op::StopTurnTopRight,        {kPanTiltStop}},
  {Op::StartTurnBottomLeft,     {"STX 'AD' D1 D2 ';GC7:202132F' ETX"}},
  {Op::StopTurnBottomLeft,      {kPanTiltStop}},
  {Op::StartTurnBottomRight,    {"STX 'AD' D1 D2 ';GC7:202132D' ETX"}},
  {Op::StopTurnBottomRight,     {kPanTiltStop}},
  {Op::StartTurnAuto,           {"STX 'AD' D1 D2 ';GC7:2021300' ETX"}},
  {Op::StopTurnAuto,            {"STX 'AD' D1 D2 ';GC7:2021301' ETX"}},
  {Op::StartTurnBig,            {kNone}},
  {Op::StopTurnBig,             {kNone}},
  {Op::StartTurnSmall,          {kNone}},
  {Op::StopTurnSmall,           {kNone}},
  {Op::StartTurnFoucsFar,       {"STX 'AD' D1 D2 ';GC7:202122A' ETX"}},
  {Op::StopTurnFoucsFar,        {kLensStop}},
  {Op::StartTurnFoucsNear,      {"STX 'AD' D1 D2 ';GC7:202122E' ETX"}},
  {Op::StopTurnFoucsNear,       {kLensStop}},
  {Op::StartTurnRoomWide,       {"STX 'AD' D1 D2 ';GC7:202122C' ETX"}},
  {Op::StopTurnRoomWide,        {kLensStop}},
  {Op::StartTurnRoomSmall,      {"STX 'AD' D1 D2 ';GC7:2021228' ETX"}},
  {Op::StopTurnRoomSmall,       {kLensStop}},
  {Op::TurnOver,                {kNone}},
  {Op::SetPreset,               {"STX 'AD' D1 D2 ';GC7:2021540:2022' P1 P2 '0:2021542:2021543' ETX"}},
  {Op::ClearPreset,             {kNone}},
  {Op::GoToPreset,              {"STX 'AD' D1 D2 ';GC7:2021400:2022' P1 P2 '0' ETX"}},
  {Op::SwitchOn,                {kNone}},
  {Op::SwitchOff,               {kNone}},
  {Op::TurnLightOn,             {kNone}},
  {Op::TurnLightOff,            {kNone}},
  {Op::TurnSweeperOn,           {kNone}},
  {Op::TurnSweeperOff,          {kNone}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<42>(kRows, kSymbols);

// The two characters of v: 30 hex + v / 10 (low 8 bits) and 30 hex + v mod 10.
constexpr std::uint8_t tens_char(std::uint32_t v) noexcept { return frame::low8(0x30 + v / 10); }
constexpr std::uint8_t units_char(std::uint32_t v) noexcept { return frame::low8(0x30 + v % 10); }

struct WvCsr600 : frame::Family<1> {
  static constexpr frame::Values values(std::size_t /*protocol*/, std::uint32_t address,
                                        std::uint32_t param) noexcept {
    const std::uint32_t camera = address + 1;  // unsigned: FFFFFFFF wraps to 0
    auto values = frame::basic_values(0, param);
    values[frame::slot(kD1)] = tens_char(camera);
    values[frame::slot(kD2)] = units_char(camera);
    values[frame::slot(kP1)] = tens_char(param);
    values[frame::slot(kP2)] = units_char(param);
    return values;
  }
};

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 1> kSpeeds = {{frame::kNoSpeed}};

}  // namespace

constinit const std::array<Commands, 1> kWvCsr600 = commands<kFrames, WvCsr600>();
constinit const std::array<frame::Protocol, 1> kWvCsr600Table =
    frame::protocols<kFrames, WvCsr600>(kSpeeds);

}  // namespace kavrel::protocols
