// Commands generated per protocol and operation: below the exports, the only
// code that writes the caller's memory.
//
// For every cell of a family table the compiler builds one straight-line
// function: the family's values for the call's address and parameter, the
// frame's bytes gathered into a few integers (constants where the pattern has
// literals, check bytes folded down to a constant plus the computed cells in
// their range), each stored once, then the length and the result. A frame of
// n bytes is written with whole 8-byte stores, the last one ending exactly at
// byte n (it overlaps the one before it with the same bytes); a frame under 8
// bytes with two stores of 4, of 2, or one of 1 byte, likewise ending at n.
// Nothing past byte n is ever touched.
//
// A family unit turns its table and its frame::Family into the commands of
// its protocols with
//
//   constinit const std::array<Commands, 4> kPelcoD = commands<kFrames, PelcoD>();
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/types.hpp"
#include "frame/pattern.hpp"

namespace kavrel {

namespace detail {

// Where the stores of an n-byte frame go and how wide they are.
struct Store {
  std::size_t at;
  std::size_t width;
};

constexpr std::size_t store_width(std::size_t size) {
  return size >= 8 ? 8 : size >= 4 ? 4 : size >= 2 ? 2 : 1;
}

constexpr std::size_t store_count(std::size_t size) {
  const std::size_t width = store_width(size);
  return size / width + (size % width != 0 ? 1 : 0);
}

template <std::size_t N>
constexpr std::array<Store, store_count(N)> stores() {
  constexpr std::size_t kWidth = store_width(N);
  std::array<Store, store_count(N)> list{};
  for (std::size_t k = 0; k < list.size(); ++k) {
    list[k] = {std::min(k * kWidth, N - kWidth), kWidth};
  }
  return list;
}

template <const auto& T, frame::CheckRule R, std::size_t O, std::size_t C, std::size_t... S>
void write_frame(const frame::Values& v, std::uint8_t* out,
                 std::index_sequence<S...> /*stores*/) noexcept {
  constexpr auto kStores = stores<T[O][C].size>();
  (
      [&] {
        constexpr Store kStore = kStores[S];
        const auto bytes = frame::piece<T, R, O, C, kStore.at, kStore.width>(v);
        std::memcpy(out + kStore.at, &bytes, kStore.width);
      }(),
      ...);
}

// Protocol P of family F, operation O.
template <const auto& T, class F, std::size_t P, std::size_t O>
Result command(std::uint32_t address, std::uint32_t param, std::uint8_t* frame,
               std::int32_t* length) noexcept {
  constexpr std::size_t kColumn = F::column(P);
  constexpr std::size_t kSize = T[O][kColumn].size;
  const frame::Values values = F::values(P, address, param);
  write_frame<T, F::check(P), O, kColumn>(values, frame,
                                          std::make_index_sequence<stores<kSize>().size()>{});
  *length = static_cast<std::int32_t>(kSize);
  return F::result(P, kAllOps[O]);
}

inline Result unsupported(std::uint32_t /*address*/, std::uint32_t /*param*/,
                          std::uint8_t* /*frame*/, std::int32_t* /*length*/) noexcept {
  return Result::unsupported;
}

template <const auto& T, class F, std::size_t P, std::size_t O>
constexpr Command command_of() noexcept {
  if constexpr (T[O][F::column(P)].supported()) {
    return &command<T, F, P, O>;
  } else {
    return &unsupported;
  }
}

template <const auto& T, class F, std::size_t... I>
constexpr std::array<Commands, F::kProtocols> make_commands(
    std::index_sequence<I...> /*cells*/) noexcept {
  std::array<Commands, F::kProtocols> table{};
  ((table[I / kOpCount][I % kOpCount] = command_of<T, F, I / kOpCount, I % kOpCount>()), ...);
  return table;
}

}  // namespace detail

// The commands of every protocol of family F, whose frames are table T.
template <const auto& T, class F>
constexpr std::array<Commands, F::kProtocols> commands() noexcept {
  return detail::make_commands<T, F>(std::make_index_sequence<F::kProtocols * kOpCount>{});
}

}  // namespace kavrel
