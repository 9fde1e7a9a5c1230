// Short character protocols: KTD-312, EE and keli rect.
//
// Frames of printable characters, no check byte, command parameter unused.
//
// KTD-312, seven bytes: group '2' (pan/tilt) or '1' (lens, scan, switch), '0',
// a command letter, '00', the address byte A = (camera + 1) mod 256 as a plain
// byte (camera 125 gives 7E, the terminator's value), and '~'. Upper case
// starts a movement, lower case stops it: pan and tilt stop with their own
// letter, iris and focus with the opposite direction's letter, both zooms
// with 'i', and every diagonal with 'u'.
//
// EE, thirteen bytes: STX '0' A 'Y00' <motion> <lens> <speed> ETX, where
// A = (camera + 31 hex) mod 256 reads as the second digit of '01'..'09' for
// cameras 0..8 and runs on through the byte values beyond. Each of motion,
// lens and speed is two characters; the pan and tilt starts move at '50'.
//
// keli rect, four bytes: STX 'C' <code> ETX, with no address.
//
// A diagonal start sends the tilt frame and then the pan frame.
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

// Offset added to the camera address for A, per column; keli rect sends none.
constexpr std::array<std::uint8_t, 3> kAddressOffset = {0x01, 0x31, 0x00};

constexpr std::string_view kKtdTiltStop = "'20u00' A '~'";
constexpr std::string_view kKtdZoomStop = "'10i00' A '~'";
constexpr std::string_view kEeStop = "STX '0' A 'Y00800000' ETX";
constexpr std::string_view kEeLensStop = "STX '0' A 'Y00008000' ETX";
constexpr std::string_view kKeliStop = "STX 'CS' ETX";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<3> kRows = {{
  //                             KTD-312 (16)                     EE (17)                                                     keli rect (19)
  {Op::StartTurnLeft,           {"'20L00' A '~'",                 "STX '0' A 'Y00A00050' ETX",                                "STX 'C3' ETX"}},
  {Op::StopTurnLeft,            {"'20l00' A '~'",                 kEeStop,                                                    kKeliStop}},
  {Op::StartTurnRight,          {"'20R00' A '~'",                 "STX '0' A 'Y00B00050' ETX",                                "STX 'C4' ETX"}},
  {Op::StopTurnRight,           {"'20r00' A '~'",                 kEeStop,                                                    kKeliStop}},
  {Op::StartTurnUp,             {"'20U00' A '~'",                 "STX '0' A 'Y00880050' ETX",                                "STX 'C1' ETX"}},
  {Op::StopTurnUp,              {kKtdTiltStop,                    kEeStop,                                                    kKeliStop}},
  {Op::StartTurnDown,           {"'20D00' A '~'",                 "STX '0' A 'Y008C0050' ETX",                                "STX 'C2' ETX"}},
  {Op::StopTurnDown,            {"'20d00' A '~'",                 kEeStop,                                                    kKeliStop}},
  {Op::StartTurnTopLeft,        {"'20U00' A '~' + '20L00' A '~'", "STX '0' A 'Y00880050' ETX + STX '0' A 'Y00A00050' ETX",    "STX 'C1' ETX + STX 'C3' ETX"}},
  {Op::StopTurnTopLeft,         {kKtdTiltStop,                    kEeStop,                                                    kKeliStop}},
  {Op::StartTurnTopRight,       {"'20U00' A '~' + '20R00' A '~'", "STX '0' A 'Y00880050' ETX + STX '0' A 'Y00B00050' ETX",    "STX 'C1' ETX + STX 'C4' ETX"}},
  {Op::StopTurnTopRight,        {kKtdTiltStop,                    kEeStop,                                                    kKeliStop}},
  {Op::StartTurnBottomLeft,     {"'20D00' A '~' + '20L00' A '~'", "STX '0' A 'Y008C0050' ETX + STX '0' A 'Y00A00050' ETX",    "STX 'C2' ETX + STX 'C3' ETX"}},
  {Op::StopTurnBottomLeft,      {kKtdTiltStop,                    kEeStop,                                                    kKeliStop}},
  {Op::StartTurnBottomRight,    {"'20D00' A '~' + '20R00' A '~'", "STX '0' A 'Y008C0050' ETX + STX '0' A 'Y00B00050' ETX",    "STX 'C2' ETX + STX 'C4' ETX"}},
  {Op::StopTurnBottomRight,     {kKtdTiltStop,                    kEeStop,                                                    kKeliStop}},
  {Op::StartTurnAuto,           {"'10A00' A '~'",                 "STX '0' A 'Y00C00000' ETX",                                "STX 'CF' ETX"}},
  {Op::StopTurnAuto,            {"'10a00' A '~'",                 kEeStop,                                                    kKeliStop}},
  {Op::StartTurnBig,            {"'10C00' A '~'",                 "STX '0' A 'Y00008C00' ETX",                                "STX 'C6' ETX"}},
  {Op::StopTurnBig,             {"'10p00' A '~'",                 kEeLensStop,                                                kKeliStop}},
  {Op::StartTurnSmall,          {"'10P00' A '~'",                 "STX '0' A 'Y00008800' ETX",                                "STX 'C5' ETX"}},
  {Op::StopTurnSmall,           {"'10c00' A '~'",                 kEeLensStop,                                                kKeliStop}},
  {Op::StartTurnFoucsFar,       {"'10F00' A '~'",                 "STX '0' A 'Y00008B00' ETX",                                "STX 'CA' ETX"}},
  {Op::StopTurnFoucsFar,        {"'10n00' A '~'",                 kEeLensStop,                                                kKeliStop}},
  {Op::StartTurnFoucsNear,      {"'10N00' A '~'",                 "STX '0' A 'Y00008200' ETX",                                "STX 'C9' ETX"}},
  {Op::StopTurnFoucsNear,       {"'10f00' A '~'",                 kEeLensStop,                                                kKeliStop}},
  {Op::StartTurnRoomWide,       {"'10O00' A '~'",                 "STX '0' A 'Y0000A000' ETX",                                "STX 'C8' ETX"}},
  {Op::StopTurnRoomWide,        {kKtdZoomStop,                    kEeLensStop,                                                kKeliStop}},
  {Op::StartTurnRoomSmall,      {"'10I00' A '~'",                 "STX '0' A 'Y0000B000' ETX",                                "STX 'C7' ETX"}},
  {Op::StopTurnRoomSmall,       {kKtdZoomStop,                    kEeLensStop,                                                kKeliStop}},
  {Op::TurnOver,                {kNone,                           kNone,                                                      kNone}},
  {Op::SetPreset,               {kNone,                           kNone,                                                      kNone}},
  {Op::ClearPreset,             {kNone,                           kNone,                                                      kNone}},
  {Op::GoToPreset,              {kNone,                           kNone,                                                      kNone}},
  {Op::SwitchOn,                {"'10800' A '~'",                 "STX '0' A 'Y00900000' ETX",                                "STX 'CD' ETX"}},
  {Op::SwitchOff,               {kNone,                           kEeStop,                                                    kKeliStop}},
  {Op::TurnLightOn,             {kNone,                           kNone,                                                      "STX 'CE' ETX"}},
  {Op::TurnLightOff,            {kNone,                           kNone,                                                      kKeliStop}},
  {Op::TurnSweeperOn,           {kNone,                           kNone,                                                      kNone}},
  {Op::TurnSweeperOff,          {kNone,                           kNone,                                                      kNone}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<26>(kRows);

struct ShortChar : frame::Family<3> {
  static constexpr frame::Values values(std::size_t protocol, std::uint32_t address,
                                        std::uint32_t param) noexcept {
    return frame::basic_values(frame::wire_address(address, kAddressOffset[protocol]), param);
  }
};

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 3> kSpeeds = {{frame::kNoSpeed, frame::kNoSpeed, frame::kNoSpeed}};

}  // namespace

constinit const std::array<Commands, 3> kShortChar = commands<kFrames, ShortChar>();
constinit const std::array<frame::Protocol, 3> kShortCharTable =
    frame::protocols<kFrames, ShortChar>(kSpeeds);

}  // namespace kavrel::protocols
