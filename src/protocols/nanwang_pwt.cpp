// NANWANG and PWT: two short frame protocols without a speed field.
//
// NANWANG sends six-byte frames A0 A cmd pan tilt CK. A is (camera + 1) mod
// 256 and CK the low 8 bits of the sum of bytes 0..4, the A0 start byte
// included. Command 01 moves: pan 80 left, 40 right; tilt 80 up, 40 down;
// 01 00 00 stops. A diagonal is the tilt frame followed by the pan frame, and
// 0D stops the lens. The protocol has no iris, switch or light codes, so those
// exports are not offered.
//
// PWT sends seven-byte frames FA cmd 00 A data 00 CK. A is the camera address
// itself (no offset) and CK keeps the low 7 bits of the sum of bytes 0..5. A
// movement starts with its own command and data 40 and stops with the same
// command and data 00; the scan has no stop code, so it is ended by a pan-left
// start followed by a pan-left stop. Presets carry their number S as data.
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

constexpr std::size_t kNanwang = 0;

constexpr std::string_view kMoveStop = "A0 A 01 00 00 CK";
constexpr std::string_view kLensStop = "A0 A 0D 00 00 CK";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<2> kRows = {{
  //                             NANWANG (20)                            PWT (27)
  {Op::StartTurnLeft,           {"A0 A 01 80 00 CK",                    "FA 03 00 A 40 00 CK"}},
  {Op::StopTurnLeft,            {kMoveStop,                             "FA 03 00 A 00 00 CK"}},
  {Op::StartTurnRight,          {"A0 A 01 40 00 CK",                    "FA 04 00 A 40 00 CK"}},
  {Op::StopTurnRight,           {kMoveStop,                             "FA 04 00 A 00 00 CK"}},
  {Op::StartTurnUp,             {"A0 A 01 00 80 CK",                    "FA 01 00 A 40 00 CK"}},
  {Op::StopTurnUp,              {kMoveStop,                             "FA 01 00 A 00 00 CK"}},
  {Op::StartTurnDown,           {"A0 A 01 00 40 CK",                    "FA 02 00 A 40 00 CK"}},
  {Op::StopTurnDown,            {kMoveStop,                             "FA 02 00 A 00 00 CK"}},
  {Op::StartTurnTopLeft,        {"A0 A 01 00 80 CK + A0 A 01 80 00 CK", "FA 05 00 A 40 00 CK"}},
  {Op::StopTurnTopLeft,         {kMoveStop,                             "FA 05 00 A 00 00 CK"}},
  {Op::StartTurnTopRight,       {"A0 A 01 00 80 CK + A0 A 01 40 00 CK", "FA 07 00 A 40 00 CK"}},
  {Op::StopTurnTopRight,        {kMoveStop,                             "FA 07 00 A 00 00 CK"}},
  {Op::StartTurnBottomLeft,     {"A0 A 01 00 40 CK + A0 A 01 80 00 CK", "FA 06 00 A 40 00 CK"}},
  {Op::StopTurnBottomLeft,      {kMoveStop,                             "FA 06 00 A 00 00 CK"}},
  {Op::StartTurnBottomRight,    {"A0 A 01 00 40 CK + A0 A 01 40 00 CK", "FA 08 00 A 40 00 CK"}},
  {Op::StopTurnBottomRight,     {kMoveStop,                             "FA 08 00 A 00 00 CK"}},
  {Op::StartTurnAuto,           {"A0 A 03 00 00 CK",                    "FA 11 00 A 40 00 CK"}},
  {Op::StopTurnAuto,            {"A0 A FF 00 00 CK",                    "FA 03 00 A 40 00 CK + FA 03 00 A 00 00 CK"}},
  {Op::StartTurnBig,            {kNone,                                 "FA 09 00 A 40 00 CK"}},
  {Op::StopTurnBig,             {kLensStop,                             "FA 09 00 A 00 00 CK"}},
  {Op::StartTurnSmall,          {kNone,                                 "FA 0A 00 A 40 00 CK"}},
  {Op::StopTurnSmall,           {kLensStop,                             "FA 0A 00 A 00 00 CK"}},
  {Op::StartTurnFoucsFar,       {"A0 A 0C 00 00 CK",                    "FA 0D 00 A 40 00 CK"}},
  {Op::StopTurnFoucsFar,        {kLensStop,                             "FA 0D 00 A 00 00 CK"}},
  {Op::StartTurnFoucsNear,      {"A0 A 08 00 00 CK",                    "FA 0E 00 A 40 00 CK"}},
  {Op::StopTurnFoucsNear,       {kLensStop,                             "FA 0E 00 A 00 00 CK"}},
  {Op::StartTurnRoomWide,       {"A0 A 07 00 00 CK",                    "FA 0B 00 A 40 00 CK"}},
  {Op::StopTurnRoomWide,        {kLensStop,                             "FA 0B 00 A 00 00 CK"}},
  {Op::StartTurnRoomSmall,      {"A0 A 09 00 00 CK",                    "FA 0C 00 A 40 00 CK"}},
  {Op::StopTurnRoomSmall,       {kLensStop,                             "FA 0C 00 A 00 00 CK"}},
  {Op::TurnOver,                {kNone,                                 kNone}},
  {Op::SetPreset,               {kNone,                                 "FA 75 00 A S 00 CK"}},
  {Op::ClearPreset,             {kNone,                                 "FA A7 00 A S 00 CK"}},
  {Op::GoToPreset,              {kNone,                                 "FA 76 00 A S 00 CK"}},
  {Op::SwitchOn,                {kNone,                                 kNone}},
  {Op::SwitchOff,               {kNone,                                 kNone}},
  {Op::TurnLightOn,             {kNone,                                 kNone}},
  {Op::TurnLightOff,            {kNone,                                 kNone}},
  {Op::TurnSweeperOn,           {kNone,                                 kNone}},
  {Op::TurnSweeperOff,          {kNone,                                 kNone}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<14>(kRows);

// NANWANG sends A as camera + 1 and sums eight bits; PWT sends the camera
// address itself and keeps seven bits of the sum.
struct NanwangPwt : frame::Family<2> {
  static constexpr frame::CheckRule check(std::size_t protocol) {
    return protocol == kNanwang ? frame::sum_from(0) : frame::sum7_from(0);
  }
  static constexpr frame::Values values(std::size_t protocol, std::uint32_t address,
                                        std::uint32_t param) noexcept {
    return frame::basic_values(frame::wire_address(address, protocol == kNanwang ? 1 : 0), param);
  }
};

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 2> kSpeeds = {{frame::kNoSpeed, frame::kNoSpeed}};

}  // namespace

constinit const std::array<Commands, 2> kNanwangPwt = commands<kFrames, NanwangPwt>();
constinit const std::array<frame::Protocol, 2> kNanwangPwtTable =
    frame::protocols<kFrames, NanwangPwt>(kSpeeds);

}  // namespace kavrel::protocols
