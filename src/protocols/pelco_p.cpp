// Pelco-P family: PELCO-P, PELCO-PJ12, PELCO-P YAAN and DIJIA.
//
// Eight-byte frames A0 A data1 data2 data3 data4 AF CK; CK is the XOR of
// bytes 0..6, start and end byte included. data1 carries the focus and iris
// bits, data2 the direction and zoom bits or an extended command code (03 set,
// 05 clear, 07 go to preset S, 09 switch S on, 0B switch S off); scan start,
// scan stop and turn-over are go to presets 99, 96 and 33.
//
// The protocols differ only in their settings: the wire address (camera + 1
// mod 256, but the camera address itself for DIJIA), the speed V that moving
// frames carry in data3 and data4 (19, DIJIA 35), the speed H of the one stop
// frame (equal to V, but 00 for PELCO-P YAAN), and the end of the scan, which
// PELCO-P YAAN sends as its plain stop frame.
#include "frame/command.hpp"
#include "frame/pattern.hpp"
#include "frame/table.hpp"
#include "protocols/families.hpp"

namespace kavrel::protocols {
namespace {

using frame::Slot;

struct Settings {
  std::uint8_t address_offset;
  std::uint8_t v;  // speed of moving frames
  std::uint8_t h;  // speed of the stop frame
  std::uint8_t column;
};

constexpr std::array<Settings, 4> kSettings = {{
    {1, 0x19, 0x19, 0},  // PELCO-P
    {1, 0x19, 0x19, 0},  // PELCO-PJ12
    {1, 0x19, 0x00, 1},  // PELCO-P YAAN
    {0, 0x35, 0x35, 0},  // DIJIA
}};

constexpr frame::CheckRule kCheck = frame::xor_from(0);
constexpr frame::Symbols kSymbols = {"V", "H"};

constexpr std::string_view kStop = "A0 A 00 00 P:H T:H AF CK";
constexpr std::string_view kNone = "";

// clang-format off
constexpr frame::Rows<2> kRows = {{
  //                             PELCO-P, PELCO-PJ12, DIJIA  PELCO-P YAAN
  {Op::StartTurnLeft,           {"A0 A 00 04 P:V T:V AF CK",   "A0 A 00 04 P:V T:V AF CK"}},
  {Op::StopTurnLeft,            {kStop,                    kStop}},
  {Op::StartTurnRight,          {"A0 A 00 02 P:V T:V AF CK",   "A0 A 00 02 P:V T:V AF CK"}},
  {Op::StopTurnRight,           {kStop,                    kStop}},
  {Op::StartTurnUp,             {"A0 A 00 08 P:V T:V AF CK",   "A0 A 00 08 P:V T:V AF CK"}},
  {Op::StopTurnUp,              {kStop,                    kStop}},
  {Op::StartTurnDown,           {"A0 A 00 10 P:V T:V AF CK",   "A0 A 00 10 P:V T:V AF CK"}},
  {Op::StopTurnDown,            {kStop,                    kStop}},
  {Op::StartTurnTopLeft,        {"A0 A 00 0C P:V T:V AF CK",   "A0 A 00 0C P:V T:V AF CK"}},
  {Op::StopTurnTopLeft,         {kStop,                    kStop}},
  {Op::StartTurnTopRight,       {"A0 A 00 0A P:V T:V AF CK",   "A0 A 00 0A P:V T:V AF CK"}},
  {Op::StopTurnTopRight,        {kStop,                    kStop}},
  {Op::StartTurnBottomLeft,     {"A0 A 00 14 P:V T:V AF CK",   "A0 A 00 14 P:V T:V AF CK"}},
  {Op::StopTurnBottomLeft,      {kStop,                    kStop}},
  {Op::StartTurnBottomRight,    {"A0 A 00 12 P:V T:V AF CK",   "A0 A 00 12 P:V T:V AF CK"}},
  {Op::StopTurnBottomRight,     {kStop,                    kStop}},
  {Op::StartTurnAuto,           {"A0 A 00 07 00 63 AF CK", "A0 A 00 07 00 63 AF CK"}},
  {Op::StopTurnAuto,            {"A0 A 00 07 00 60 AF CK", "A0 A 00 00 00 00 AF CK"}},
  {Op::StartTurnBig,            {"A0 A 04 00 P:V T:V AF CK",   "A0 A 04 00 P:V T:V AF CK"}},
  {Op::StopTurnBig,             {kStop,                    kStop}},
  {Op::StartTurnSmall,          {"A0 A 08 00 P:V T:V AF CK",   "A0 A 08 00 P:V T:V AF CK"}},
  {Op::StopTurnSmall,           {kStop,                    kStop}},
  {Op::StartTurnFoucsFar,       {"A0 A 01 00 P:V T:V AF CK",   "A0 A 01 00 P:V T:V AF CK"}},
  {Op::StopTurnFoucsFar,        {kStop,                    kStop}},
  {Op::StartTurnFoucsNear,      {"A0 A 02 00 P:V T:V AF CK",   "A0 A 02 00 P:V T:V AF CK"}},
  {Op::StopTurnFoucsNear,       {kStop,                    kStop}},
  {Op::StartTurnRoomWide,       {"A0 A 00 20 P:V T:V AF CK",   "A0 A 00 20 P:V T:V AF CK"}},
  {Op::StopTurnRoomWide,        {kStop,                    kStop}},
  {Op::StartTurnRoomSmall,      {"A0 A 00 40 P:V T:V AF CK",   "A0 A 00 40 P:V T:V AF CK"}},
  {Op::StopTurnRoomSmall,       {kStop,                    kStop}},
  {Op::TurnOver,                {"A0 A 00 07 00 21 AF CK", "A0 A 00 07 00 21 AF CK"}},
  {Op::SetPreset,               {"A0 A 00 03 00 S AF CK",  "A0 A 00 03 00 S AF CK"}},
  {Op::ClearPreset,             {"A0 A 00 05 00 S AF CK",  "A0 A 00 05 00 S AF CK"}},
  {Op::GoToPreset,              {"A0 A 00 07 00 S AF CK",  "A0 A 00 07 00 S AF CK"}},
  {Op::SwitchOn,                {"A0 A 00 09 00 S AF CK",  "A0 A 00 09 00 S AF CK"}},
  {Op::SwitchOff,               {"A0 A 00 0B 00 S AF CK",  "A0 A 00 0B 00 S AF CK"}},
  {Op::TurnLightOn,             {kNone,                    kNone}},
  {Op::TurnLightOff,            {kNone,                    kNone}},
  {Op::TurnSweeperOn,           {kNone,                    kNone}},
  {Op::TurnSweeperOff,          {kNone,                    kNone}},
}};
// clang-format on

constexpr auto kFrames = frame::compile<8>(kRows, kSymbols);

struct PelcoP : frame::Family<4, kCheck> {
  static constexpr std::size_t column(std::size_t protocol) noexcept {
    return kSettings[protocol].column;
  }
  static constexpr frame::Values values(std::size_t protocol, std::uint32_t address,
                                        std::uint32_t param) noexcept {
    const Settings& s = kSettings[protocol];
    auto values = frame::basic_values(frame::wire_address(address, s.address_offset), param);
    values[frame::slot(Slot::x0)] = s.v;
    values[frame::slot(Slot::x1)] = s.h;
    return values;
  }
};

// Ranges of the speed cells, in the family's order.
constexpr std::array<SpeedRange, 4> kSpeeds = {
    {SpeedRange{0, 0x3F, 0, 0x3F}, SpeedRange{0, 0x3F, 0, 0x3F}, SpeedRange{0, 0x3F, 0, 0x3F},
     SpeedRange{0, 0x3F, 0, 0x3F}}};

// Pelco-P reads data2 20 as zoom tele and 40 as zoom wide, and the scan
// frames as going to presets 99 and 96 (PELCO-P YAAN ends the scan with the
// plain stop).
constexpr std::array<frame::ActionNote, 16> kActionNotes = {{
    {0, Op::StartTurnAuto, Action::preset_go},
    {0, Op::StopTurnAuto, Action::preset_go},
    {0, Op::StartTurnRoomWide, Action::zoom_in},
    {0, Op::StartTurnRoomSmall, Action::zoom_out},
    {1, Op::StartTurnAuto, Action::preset_go},
    {1, Op::StopTurnAuto, Action::preset_go},
    {1, Op::StartTurnRoomWide, Action::zoom_in},
    {1, Op::StartTurnRoomSmall, Action::zoom_out},
    {2, Op::StartTurnAuto, Action::preset_go},
    {2, Op::StopTurnAuto, Action::stop},
    {2, Op::StartTurnRoomWide, Action::zoom_in},
    {2, Op::StartTurnRoomSmall, Action::zoom_out},
    {3, Op::StartTurnAuto, Action::preset_go},
    {3, Op::StopTurnAuto, Action::preset_go},
    {3, Op::StartTurnRoomWide, Action::zoom_in},
    {3, Op::StartTurnRoomSmall, Action::zoom_out},
}};

}  // namespace

constinit const std::array<Commands, 4> kPelcoP = commands<kFrames, PelcoP>();
constinit const std::array<frame::Protocol, 4> kPelcoPTable =
    frame::protocols<kFrames, PelcoP>(kSpeeds, kActionNotes);

}  // namespace kavrel::protocols
