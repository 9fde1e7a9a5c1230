// Seven-byte summed frames with a sync byte of their own: YC-SII and HACNI.
//
// Frames sync A code arg 00 00 CK, sync 7E for YC-SII and F2 for HACNI.
// A is (camera + 1) mod 256; CK is the low 8 bits of the sum of bytes 1..5
// (the sync byte is outside).
//
// YC-SII gives each direction and lens function a code of its own and tells
// start from stop by the argument byte: 00 or F0 for the two directions of a
// function, 0F for its stop (pan right is the exception: it starts with 0F and
// stops with 00). Its auxiliary switch code SW is 32 for switch 0 and 33 for
// any other switch number, read from the whole parameter, so that SwitchOff(n)
// addresses the same output as SwitchOn(n).
//
// HACNI has one code per movement, one stop for pan and tilt (03) and one for
// the lens (07); codes 11 and 12 switch a device on and off, selected by the
// argument (00 scan, 01 light, 04 the auxiliary switch, whatever its number).
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

using frame::Slot;

constexpr frame::CheckRule kCheck = frame::sum_from(1);
constexpr frame::Symbols kSymbols = {"SW"};

constexpr std::string_view kHacniMoveStop = "F2 A 03 00 00 00 CK";
constexpr std::string_view kHacniLensStop = "F2 A 07 00 00 00 CK";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<2> kRows = {{
  //                             YC-SII (0)             HACNI (12)
  {Op::StartTurnLeft,           {"7E A 13 00 00 00 CK", "F2 A 04 00 00 00 CK"}},
  {Op::StopTurnLeft,            {"7E A 13 0F 00 00 CK", kHacniMoveStop}},
  {Op::StartTurnRight,          {"7E A 14 0F 00 00 CK", "F2 A 08 00 00 00 CK"}},
  {Op::StopTurnRight,           {"7E A 14 00 00 00 CK", kHacniMoveStop}},
  {Op::StartTurnUp,             {"7E A 11 00 00 00 CK", "F2 A 01 00 00 00 CK"}},
  {Op::StopTurnUp,              {"7E A 11 0F 00 00 CK", kHacniMoveStop}},
  {Op::StartTurnDown,           {"7E A 12 00 00 00 CK", "F2 A 02 00 00 00 CK"}},
  {Op::StopTurnDown,            {"7E A 12 0F 00 00 CK", kHacniMoveStop}},
  {Op::StartTurnTopLeft,        {"7E A 11 02 00 00 CK", "F2 A 05 00 00 00 CK"}},
  {Op::StopTurnTopLeft,         {"7E A 11 0F 00 00 CK", kHacniMoveStop}},
  {Op::StartTurnTopRight,       {"7E A 11 0D 00 00 CK", "F2 A 09 00 00 00 CK"}},
  {Op::StopTurnTopRight,        {"7E A 11 0F 00 00 CK", kHacniMoveStop}},
  {Op::StartTurnBottomLeft,     {"7E A 12 02 00 00 CK", "F2 A 06 00 00 00 CK"}},
  {Op::StopTurnBottomLeft,      {"7E A 12 0F 00 00 CK", kHacniMoveStop}},
  {Op::StartTurnBottomRight,    {"7E A 12 0D 00 00 CK", "F2 A 0A 00 00 00 CK"}},
  {Op::StopTurnBottomRight,     {"7E A 12 0F 00 00 CK", kHacniMoveStop}},
  {Op::StartTurnAuto,           {"7E A 19 00 00 00 CK", "F2 A 11 00 00 00 CK"}},
  {Op::StopTurnAuto,            {"7E A 19 0F 00 00 CK", "F2 A 12 00 00 00 CK"}},
  {Op::StartTurnBig,            {"7E A 23 00 00 00 CK", "F2 A 0C 00 00 00 CK"}},
  {Op::StopTurnBig,             {"7E A 23 0F 00 00 CK", kHacniLensStop}},
  {Op::StartTurnSmall,          {"7E A 23 F0 00 00 CK", "F2 A 0B 00 00 00 CK"}},
  {Op::StopTurnSmall,           {"7E A 23 0F 00 00 CK", kHacniLensStop}},
  {Op::StartTurnFoucsFar,       {"7E A 21 F0 00 00 CK", "F2 A 0E 00 00 00 CK"}},
  {Op::StopTurnFoucsFar,        {"7E A 21 0F 00 00 CK", kHacniLensStop}},
  {Op::StartTurnFoucsNear,      {"7E A 21 00 00 00 CK", "F2 A 0D 00 00 00 CK"}},
  {Op::StopTurnFoucsNear,       {"7E A 21 0F 00 00 CK", kHacniLensStop}},
  {Op::StartTurnRoomWide,       {"7E A 22 00 00 00 CK", "F2 A 10 00 00 00 CK"}},
  {Op::StopTurnRoomWide,        {"7E A 22 0F 00 00 CK", kHacniLensStop}},
  {Op::StartTurnRoomSmall,      {"7E A 22 F0 00 00 CK", "F2 A 0F 00 00 00 CK"}},
  {Op::StopTurnRoomSmall,       {"7E A 22 0F 00 00 CK", kHacniLensStop}},
  {Op::TurnOver,                {kNone,                 kNone}},
  {Op::SetPreset,               {kNone,                 kNone}},
  {Op::ClearPreset,             {kNone,                 kNone}},
  {Op::GoToPreset,              {kNone,                 kNone}},
  {Op::SwitchOn,                {"7E A SW 00 00 00 CK", "F2 A 11 04 00 00 CK"}},
  {Op::SwitchOff,               {"7E A SW 0F 00 00 CK", "F2 A 12 04 00 00 CK"}},
  {Op::TurnLightOn,             {"7E A 31 0F 00 00 CK", "F2 A 11 01 00 00 CK"}},
  {Op::TurnLightOff,            {"7E A 31 00 00 00 CK", "F2 A 12 01 00 00 CK"}},
  {Op::TurnSweeperOn,           {kNone,                 kNone}},
  {Op::TurnSweeperOff,          {kNone,                 kNone}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<7>(kRows, kSymbols);

struct SyncSum7 : frame::Family<2, kCheck> {
  static constexpr frame::Values values(std::size_t /*protocol*/, std::uint32_t address,
                                        std::uint32_t param) noexcept {
    auto values = frame::basic_values(frame::next_address(address), param);
    values[frame::slot(Slot::x0)] = param == 0 ? 0x32 : 0x33;
    return values;
  }
};

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 2> kSpeeds = {{frame::kNoSpeed, frame::kNoSpeed}};

}  // namespace

constinit const std::array<Commands, 2> kSyncSum7 = commands<kFrames, SyncSum7>();
constinit const std::array<frame::Protocol, 2> kSyncSum7Table =
    frame::protocols<kFrames, SyncSum7>(kSpeeds);

}  // namespace kavrel::protocols
