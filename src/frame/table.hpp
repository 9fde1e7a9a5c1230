// A protocol's frame table as data that code walks at run time: the patterns
// of its operations, its check rule, its wire values, what each frame does
// and the range of its speed cells. The speed-carrying encoder and the
// decoder read this; the exports use the generated commands instead.
//
// A family unit describes its protocols with
//
//   constinit const std::array<frame::Protocol, 4> kPelcoDTable =
//       frame::protocols<kFrames, PelcoD>(kSpeedRanges, kActionNotes);
//
// Actions start from the export names (core/action.hpp) and are refined in
// two ways: a stop whose frame is the same bytes as stops of other kinds
// stops all of them (one plain stop frame for pan, tilt and lens is "stop"),
// and the family's notes give the action its protocol's convention reads in
// the bytes where that differs from the name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/action.hpp"
#include "core/types.hpp"
#include "frame/pattern.hpp"

namespace kavrel::frame {

// One operation's pattern without its family's capacity.
struct PatternView {
  const Cell* cells = nullptr;
  std::uint8_t size = 0;
  std::uint8_t frames = 0;
  const std::uint8_t* start = nullptr;     // frames + 1 entries, start[frames] == size
  const std::uint8_t* check_at = nullptr;  // frames entries, kNoCheck where none

  [[nodiscard]] constexpr bool supported() const noexcept { return size != 0; }
};

struct Protocol {
  std::array<PatternView, kOpCount> ops{};
  CheckRule check = kNoCheckByte;
  bool has_check = false;  // whether any of its frames has a computed check byte
  std::array<Action, kOpCount> actions{};
  SpeedRange speeds{};
  // The values of the computed cells for a call's address and parameter.
  Values (*values)(std::uint32_t address, std::uint32_t param) noexcept = nullptr;
};

// Where a protocol's bytes do something other than the export's name says.
struct ActionNote {
  std::size_t protocol;  // in the family's order
  Op op;
  Action action;
};

template <std::size_t N>
constexpr PatternView view_of(const Pattern<N>& p) noexcept {
  return {p.cells.data(), p.size, p.frames, p.start.data(), p.check_at.data()};
}

constexpr bool same_cells(const PatternView& a, const PatternView& b) noexcept {
  if (a.size != b.size || a.frames != b.frames) {
    return false;
  }
  for (std::size_t k = 0; k < a.size; ++k) {
    if (a.cells[k].slot != b.cells[k].slot || a.cells[k].value != b.cells[k].value) {
      return false;
    }
  }
  for (std::size_t f = 0; f <= a.frames; ++f) {
    if (a.start[f] != b.start[f]) {
      return false;
    }
  }
  return true;
}

namespace detail {

// The kinds of stop a group of identical stop frames serves, as bits.
constexpr unsigned stop_kind(Action a) noexcept {
  switch (a) {
    case Action::pan_tilt_stop:
      return 1U;
    case Action::zoom_stop:
      return 2U;
    case Action::focus_stop:
      return 4U;
    case Action::iris_stop:
      return 8U;
    case Action::lens_stop:
      return 14U;
    case Action::scan_stop:
      return 16U;
    default:
      return 0U;
  }
}

constexpr std::array<Action, kOpCount> derived_actions(
    const std::array<PatternView, kOpCount>& ops) noexcept {
  std::array<Action, kOpCount> actions{};
  for (std::size_t o = 0; o < kOpCount; ++o) {
    if (!ops[o].supported()) {
      actions[o] = Action::none;
      continue;
    }
    const Action nominal = kNominalActions[o];
    actions[o] = nominal;
    if (stop_kind(nominal) == 0) {
      continue;
    }
    unsigned kinds = 0;
    for (std::size_t k = 0; k < kOpCount; ++k) {
      if (ops[k].supported() && same_cells(ops[o], ops[k])) {
        kinds |= stop_kind(kNominalActions[k]);
      }
    }
    const bool lens_only = (kinds & ~14U) == 0;
    const bool single = (kinds & (kinds - 1)) == 0;
    if (!single) {
      actions[o] = lens_only ? Action::lens_stop : Action::stop;
    }
  }
  return actions;
}

template <class F, std::size_t P>
Values values_of(std::uint32_t address, std::uint32_t param) noexcept {
  return F::values(P, address, param);
}

}  // namespace detail

// The protocols of family F, whose frames are table T.
template <const auto& T, class F, std::size_t K>
consteval std::array<Protocol, F::kProtocols> protocols(
    const std::array<SpeedRange, F::kProtocols>& speeds, const std::array<ActionNote, K>& notes) {
  std::array<Protocol, F::kProtocols> list{};
  [&]<std::size_t... P>(std::index_sequence<P...>) {
    ((list[P].values = &detail::values_of<F, P>), ...);
  }
  (std::make_index_sequence<F::kProtocols>{});
  for (std::size_t p = 0; p < F::kProtocols; ++p) {
    Protocol& proto = list[p];
    const std::size_t column = F::column(p);
    for (std::size_t o = 0; o < kOpCount; ++o) {
      proto.ops[o] = view_of(T[o][column]);
    }
    proto.check = F::check(p);
    proto.has_check = !column_without_check(T, column);
    proto.speeds = speeds[p];
    proto.actions = detail::derived_actions(proto.ops);
    for (const ActionNote& note : notes) {
      if (note.protocol == p) {
        if (!proto.ops[index_of(note.op)].supported()) {
          malformed_frame_pattern("an action note for an operation without a frame");
        }
        proto.actions[index_of(note.op)] = note.action;
      }
    }
  }
  return list;
}

template <const auto& T, class F>
consteval std::array<Protocol, F::kProtocols> protocols(
    const std::array<SpeedRange, F::kProtocols>& speeds) {
  return protocols<T, F>(speeds, std::array<ActionNote, 0>{});
}

// A range for protocols whose frames carry no speed.
inline constexpr SpeedRange kNoSpeed{};

}  // namespace kavrel::frame
