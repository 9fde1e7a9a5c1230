// Pelco-D family: PELCO-D, PELCO-D DEMO, PELCO-D ZH and 4116.
//
// Seven-byte frames FF A cmd1 cmd2 data1 data2 CK. A is (camera + 1) mod 256;
// CK is the low 8 bits of the sum of bytes 1..5 (the FF sync byte is outside).
// The four protocols share the layout and differ in their codes and speeds:
// PELCO-D pans and tilts at 17, DEMO pans at 1E and tilts at the caller's
// speed S, ZH pans and tilts at 32 with diagonals at 17, and 4116 moves at 30
// in both speed bytes and sends a diagonal as the vertical frame followed by
// the horizontal one. DEMO and ZH have preset/switch extended commands (S is
// the preset or switch number); 4116 sends switch, light and scan as function
// numbers after code 03.
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

constexpr frame::CheckRule kCheck = frame::sum_from(1);

constexpr std::string_view kStop = "FF A 00 00 00 00 CK";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<4> kRows = {{
  //                             PELCO-D (6)            PELCO-D DEMO (2)       PELCO-D ZH (23)        4116 (8)
  {Op::StartTurnLeft,           {"FF A 00 04 P:17 T:00 CK", "FF A 00 04 P:1E T:00 CK", "FF A 00 04 P:32 T:00 CK", "FF A 00 04 P:30 T:30 CK"}},
  {Op::StopTurnLeft,            {kStop,                 kStop,                 kStop,                 kStop}},
  {Op::StartTurnRight,          {"FF A 00 02 P:17 T:00 CK", "FF A 00 02 P:1E T:00 CK", "FF A 00 02 P:32 T:00 CK", "FF A 00 08 P:30 T:30 CK"}},
  {Op::StopTurnRight,           {kStop,                 kStop,                 kStop,                 kStop}},
  {Op::StartTurnUp,             {"FF A 00 08 P:00 T:17 CK", "FF A 00 08 P:00 T:S CK",  "FF A 00 08 P:00 T:32 CK", "FF A 00 02 P:30 T:30 CK"}},
  {Op::StopTurnUp,              {kStop,                 kStop,                 kStop,                 kStop}},
  {Op::StartTurnDown,           {"FF A 00 10 P:00 T:17 CK", "FF A 00 10 P:00 T:S CK",  "FF A 00 10 P:00 T:32 CK", "FF A 00 10 P:30 T:30 CK"}},
  {Op::StopTurnDown,            {kStop,                 kStop,                 kStop,                 kStop}},
  {Op::StartTurnTopLeft,        {"FF A 00 0C P:17 T:17 CK", kNone,                 "FF A 00 0C P:17 T:17 CK", "FF A 00 02 P:30 T:30 CK + FF A 00 04 P:30 T:30 CK"}},
  {Op::StopTurnTopLeft,         {kStop,                 kNone,                 kStop,                 kStop}},
  {Op::StartTurnTopRight,       {"FF A 00 0A P:17 T:17 CK", kNone,                 "FF A 00 0A P:17 T:17 CK", "FF A 00 02 P:30 T:30 CK + FF A 00 08 P:30 T:30 CK"}},
  {Op::StopTurnTopRight,        {kStop,                 kNone,                 kStop,                 kStop}},
  {Op::StartTurnBottomLeft,     {"FF A 00 14 P:17 T:17 CK", kNone,                 "FF A 00 14 P:17 T:17 CK", "FF A 00 10 P:30 T:30 CK + FF A 00 04 P:30 T:30 CK"}},
  {Op::StopTurnBottomLeft,      {kStop,                 kNone,                 kStop,                 kStop}},
  {Op::StartTurnBottomRight,    {"FF A 00 12 P:17 T:17 CK", kNone,                 "FF A 00 12 P:17 T:17 CK", "FF A 00 10 P:30 T:30 CK + FF A 00 08 P:30 T:30 CK"}},
  {Op::StopTurnBottomRight,     {kStop,                 kNone,                 kStop,                 kStop}},
  {Op::StartTurnAuto,           {"FF A 90 00 00 00 CK", "FF A 09 00 00 63 CK", "FF A 00 07 00 63 CK", "FF A 00 03 00 05 CK"}},
  {Op::StopTurnAuto,            {kStop,                 "FF A 00 00 3C 00 CK", "FF A 00 07 00 60 CK", "FF A 00 03 00 02 CK"}},
  {Op::StartTurnBig,            {"FF A 02 00 00 00 CK", "FF A 02 00 00 00 CK", "FF A 02 00 00 00 CK", "FF A 04 00 30 30 CK"}},
  {Op::StopTurnBig,             {kStop,                 kStop,                 kStop,                 kStop}},
  {Op::StartTurnSmall,          {"FF A 04 00 00 00 CK", "FF A 04 00 00 00 CK", "FF A 04 00 00 00 CK", "FF A 02 00 30 30 CK"}},
  {Op::StopTurnSmall,           {kStop,                 kStop,                 kStop,                 kStop}},
  {Op::StartTurnFoucsFar,       {"FF A 01 00 00 00 CK", "FF A 04 40 00 00 CK", "FF A 00 80 00 00 CK", "FF A 01 00 30 30 CK"}},
  {Op::StopTurnFoucsFar,        {kStop,                 kStop,                 kStop,                 kStop}},
  {Op::StartTurnFoucsNear,      {"FF A 00 80 00 00 CK", "FF A 00 20 00 00 CK", "FF A 01 00 00 00 CK", "FF A 00 80 30 30 CK"}},
  {Op::StopTurnFoucsNear,       {kStop,                 kStop,                 kStop,                 kStop}},
  {Op::StartTurnRoomWide,       {"FF A 00 40 00 00 CK", "FF A 00 01 00 00 CK", "FF A 00 40 00 00 CK", "FF A 00 40 30 30 CK"}},
  {Op::StopTurnRoomWide,        {kStop,                 kStop,                 kStop,                 kStop}},
  {Op::StartTurnRoomSmall,      {"FF A 00 20 00 00 CK", "FF A 00 80 00 00 CK", "FF A 00 20 00 00 CK", "FF A 00 20 30 30 CK"}},
  {Op::StopTurnRoomSmall,       {kStop,                 kStop,                 kStop,                 kStop}},
  {Op::TurnOver,                {kNone,                 "FF A 00 07 00 21 CK", "FF A 00 07 00 21 CK", kNone}},
  {Op::SetPreset,               {kNone,                 "FF A 00 03 00 S CK",  "FF A 00 03 00 S CK",  kNone}},
  {Op::ClearPreset,             {kNone,                 "FF A 00 05 00 S CK",  "FF A 00 05 00 S CK",  kNone}},
  {Op::GoToPreset,              {kNone,                 "FF A 00 07 00 S CK",  "FF A 00 07 00 S CK",  kNone}},
  {Op::SwitchOn,                {kNone,                 "FF A 00 0B 00 S CK",  "FF A 00 0B 00 S CK",  "FF A 00 03 00 01 CK"}},
  {Op::SwitchOff,               {kNone,                 "FF A 00 09 00 S CK",  "FF A 00 09 00 S CK",  "FF A 00 03 00 02 CK"}},
  {Op::TurnLightOn,             {kNone,                 kNone,                 kNone,                 "FF A 00 03 00 03 CK"}},
  {Op::TurnLightOff,            {kNone,                 kNone,                 kNone,                 "FF A 00 03 00 04 CK"}},
  {Op::TurnSweeperOn,           {kNone,                 kNone,                 kNone,                 kNone}},
  {Op::TurnSweeperOff,          {kNone,                 kNone,                 kNone,                 kNone}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<14>(kRows);

using PelcoD = frame::NextAddressFamily<4, kCheck>;

constexpr std::size_t kPelcoDColumn = 0, kDemo = 1, kZh = 2;

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 4> kSpeeds = {
    {SpeedRange{0, 0x3F, 0, 0x3F}, SpeedRange{0, 0x3F, 0, 0xFF}, SpeedRange{0, 0x3F, 0, 0x3F},
     SpeedRange{0, 0x3F, 0, 0x3F}}};

// What the Pelco-D bits of each frame command, where the name says otherwise.
// PELCO-D DEMO's scan start is 09 in command 1 (focus near, camera off) and
// its focus and zoom codes are other lens bits; command 2 = 01 is an extended
// command of no known meaning. DEMO and ZH send clear-auxiliary (0B) for
// SwitchOn and set-auxiliary (09) for SwitchOff; ZH scans by going to presets
// 99 and 96.
constexpr std::array<frame::ActionNote, 14> kActionNotes = {{
    {kPelcoDColumn, Op::StartTurnFoucsFar, Action::focus_near},
    {kPelcoDColumn, Op::StartTurnFoucsNear, Action::focus_far},
    {kDemo, Op::StartTurnAuto, Action::focus_near},
    {kDemo, Op::StopTurnAuto, Action::stop},
    {kDemo, Op::StartTurnFoucsFar, Action::zoom_out},
    {kDemo, Op::StartTurnFoucsNear, Action::zoom_in},
    {kDemo, Op::StartTurnRoomWide, Action::other},
    {kDemo, Op::StartTurnRoomSmall, Action::focus_far},
    {kDemo, Op::SwitchOn, Action::aux_off},
    {kDemo, Op::SwitchOff, Action::aux_on},
    {kZh, Op::StartTurnAuto, Action::preset_go},
    {kZh, Op::StopTurnAuto, Action::preset_go},
    {kZh, Op::SwitchOn, Action::aux_off},
    {kZh, Op::SwitchOff, Action::aux_on},
}};

}  // namespace

constinit const std::array<Commands, 4> kPelcoD = commands<kFrames, PelcoD>();
constinit const std::array<frame::Protocol, 4> kPelcoDTable =
    frame::protocols<kFrames, PelcoD>(kSpeeds, kActionNotes);

}  // namespace kavrel::protocols
