// The 40 camera operations in canonical order, each with the export that
// performs it and that export's argument shape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// X(enumerator, export name, arguments): 5 = (protocol, address, param, frame,
// length), 4 = the same without param. The order is the canonical order that
// every frame table follows.
#define KAVREL_OPERATIONS(X)                          \
  X(StartTurnLeft, YT_StartTurnLeft, 5)               \
  X(StopTurnLeft, YT_StopTurnLeft, 5)                 \
  X(StartTurnRight, YT_StartTurnRight, 5)             \
  X(StopTurnRight, YT_StopTurnRight, 5)               \
  X(StartTurnUp, YT_StartTurnUp, 5)                   \
  X(StopTurnUp, YT_StopTurnUp, 5)                     \
  X(StartTurnDown, YT_StartTurnDown, 5)               \
  X(StopTurnDown, YT_StopTurnDown, 5)                 \
  X(StartTurnTopLeft, YT_StartTurnTopLeft, 5)         \
  X(StopTurnTopLeft, YT_StopTurnTopLeft, 5)           \
  X(StartTurnTopRight, YT_StartTurnTopRight, 5)       \
  X(StopTurnTopRight, YT_StopTurnTopRight, 5)         \
  X(StartTurnBottomLeft, YT_StartTurnBottomLeft, 5)   \
  X(StopTurnBottomLeft, YT_StopTurnBottomLeft, 5)     \
  X(StartTurnBottomRight, YT_StartTurnBottomRight, 5) \
  X(StopTurnBottomRight, YT_StopTurnBottomRight, 5)   \
  X(StartTurnAuto, YT_StartTurnAuto, 5)               \
  X(StopTurnAuto, YT_StopTurnAuto, 5)                 \
  X(StartTurnBig, YT_StartTurnBig, 5)                 \
  X(StopTurnBig, YT_StopTurnBig, 5)                   \
  X(StartTurnSmall, YT_StartTurnSmall, 5)             \
  X(StopTurnSmall, YT_StopTurnSmall, 5)               \
  X(StartTurnFoucsFar, YT_StartTurnFoucsFar, 5)       \
  X(StopTurnFoucsFar, YT_StopTurnFoucsFar, 5)         \
  X(StartTurnFoucsNear, YT_StartTurnFoucsNear, 5)     \
  X(StopTurnFoucsNear, YT_StopTurnFoucsNear, 5)       \
  X(StartTurnRoomWide, YT_StartTurnRoomWide, 5)       \
  X(StopTurnRoomWide, YT_StopTurnRoomWide, 5)         \
  X(StartTurnRoomSmall, YT_StartTurnRoomSmall, 5)     \
  X(StopTurnRoomSmall, YT_StopTurnRoomSmall, 5)       \
  X(TurnOver, YT_TurnOver, 4)                         \
  X(SetPreset, SetPreset, 5)                          \
  X(ClearPreset, ClearPreset, 5)                      \
  X(GoToPreset, GoToPreset, 5)                        \
  X(SwitchOn, SwitchOn, 5)                            \
  X(SwitchOff, SwitchOff, 5)                          \
  X(TurnLightOn, TurnLightOn, 4)                      \
  X(TurnLightOff, TurnLightOff, 4)                    \
  X(TurnSweeperOn, TurnSweeperOn, 4)                  \
  X(TurnSweeperOff, TurnSweeperOff, 4)

namespace kavrel {

// With no explicit values, the enumerators count up from 0 in list order, so StartTurnLeft is 0,
// TurnOver 30 and TurnSweeperOff 39. Tables are indexed by these numbers, and the decoder's C
// interface hands them to its callers as operation numbers and mask bits. Inserting or reordering
// an entry therefore renumbers what those callers see and puts hand-written tables such as
// kNominalActions out of step.
enum class Op : std::uint8_t {
#define KAVREL_OP_ENUM(op, name, args) op,
  KAVREL_OPERATIONS(KAVREL_OP_ENUM)
#undef KAVREL_OP_ENUM
};

// Written by hand, not derived from the list. A list with more entries than this fails to compile,
// as the arrays below get too many initialisers.
inline constexpr std::size_t kOpCount = 40;

// Turns a checked number back into an Op by lookup: entry i is the operation whose index_of is i.
inline constexpr std::array<Op, kOpCount> kAllOps = {
#define KAVREL_OP_LIST(op, name, args) Op::op,
    KAVREL_OPERATIONS(KAVREL_OP_LIST)
#undef KAVREL_OP_LIST
};

// The export's name, such as "YT_StartTurnLeft".
inline constexpr std::array<std::string_view, kOpCount> kOpNames = {
#define KAVREL_OP_NAME(op, name, args) #name,
    KAVREL_OPERATIONS(KAVREL_OP_NAME)
#undef KAVREL_OP_NAME
};

// Whether the export takes a command parameter (five arguments) or not (four).
inline constexpr std::array<bool, kOpCount> kOpTakesParam = {
#define KAVREL_OP_PARAM(op, name, args) (args) == 5,
    KAVREL_OPERATIONS(KAVREL_OP_PARAM)
#undef KAVREL_OP_PARAM
};

// Catches a list shorter than kOpCount: with 39 entries the last slot would be zero-filled, which
// reads as StartTurnLeft. An operation appended after TurnSweeperOff has to be named here too.
static_assert(kAllOps.size() == kOpCount && kAllOps.back() == Op::TurnSweeperOff);

// Does no range check, so an Op made by a cast must already be below kOpCount before it indexes a
// table.
constexpr std::size_t index_of(Op op) noexcept { return static_cast<std::size_t>(op); }
// The view points at a string literal and stays valid for the whole run. The prefix depends on the
// export: TurnOver gives "YT_TurnOver", SetPreset just "SetPreset".
constexpr std::string_view op_name(Op op) noexcept { return kOpNames[index_of(op)]; }

}  // namespace kavrel
