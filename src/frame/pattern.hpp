// Shared frame helpers of the protocol families: frame patterns written the
// way a decoder manual writes them, check-byte kinds and wire-address rules.
//
// A family's frames are a constexpr table with one row per operation (in
// canonical order) and one pattern per protocol of the family:
//
//   {Op::StartTurnLeft, {"FF A 00 04 17 00 CK", "FF A 00 04 1E 00 CK"}},
//
// Pattern tokens, separated by blanks:
//   00..FF      a literal byte (two upper-case hex digits)
//   'text'      the bytes of the characters between the quotes
//   STX ETX     the control bytes 02 and 03
//   A           the wire address byte (the family's address rule)
//   S           the low 8 bits of the command parameter
//   CK          the check byte of the frame it stands in (the family's rule)
//   P:x T:x     a pan (P) or tilt (T) speed cell that a keyboard varies,
//               written by the exports as x (a hex literal, S or a name):
//               "P:17" is the pan speed, sent as 17 unless asked otherwise
//   name        a byte the family computes itself, for names it declares
//               (Symbols); a declared name wins over a hex literal
//   +           ends one frame and starts the next (multi-frame commands)
// An empty pattern means the protocol has no frame for the operation.
//
// A family compiles its rows once (frame::compile<capacity>(rows, symbols))
// and describes its protocols with a frame::Family (below): which column each
// reads, its check rule, how a call's address and parameter become Values,
// and its result. From these the boundary generates one command per protocol
// and operation (command.hpp).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/types.hpp"

namespace kavrel::frame {

// Slots a pattern cell can refer to. `lit` cells carry their own byte.
enum class Slot : std::uint8_t { lit, a, s, ck, x0, x1, x2, x3 };
inline constexpr std::size_t kSlotCount = 8;
inline constexpr std::size_t kMaxFrames = 4;

// Values of the computed slots for one call; index with slot().
using Values = std::array<std::uint8_t, kSlotCount>;
constexpr std::size_t slot(Slot s) noexcept { return static_cast<std::size_t>(s); }

// Up to four family-specific slot names, bound to x0..x3 in order.
using Symbols = std::array<std::string_view, 4>;

// Which speed a cell carries, if any.
enum class Speed : std::uint8_t { none, pan, tilt };

struct Cell {
  Slot slot = Slot::lit;
  std::uint8_t value = 0;
  Speed speed = Speed::none;
};

inline constexpr std::uint8_t kNoCheck = 0xFF;

// A parsed pattern: its cells, where each frame starts and where its check
// byte stands.
template <std::size_t N>
struct Pattern {
  std::array<Cell, N> cells{};
  std::uint8_t size = 0;
  std::uint8_t frames = 0;
  std::array<std::uint8_t, kMaxFrames + 1> start{};  // start[frames] == size
  std::array<std::uint8_t, kMaxFrames> check_at{kNoCheck, kNoCheck, kNoCheck, kNoCheck};

  [[nodiscard]] constexpr bool supported() const noexcept { return size != 0; }
};

// Reached only from a consteval parse, so a malformed pattern stops the build.
void malformed_frame_pattern(const char* why);  // never defined

namespace detail {

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace detail

template <std::size_t N>
consteval Pattern<N> parse(std::string_view text, const Symbols& symbols = {}) {
  Pattern<N> p;
  std::size_t i = 0;
  std::uint8_t frame_start = 0;
  auto put = [&](Slot s, std::uint8_t v) {
    if (p.size >= N) {
      malformed_frame_pattern("pattern longer than the family's frame capacity");
    }
    if (s == Slot::ck) {
      if (p.check_at[p.frames] != kNoCheck) {
        malformed_frame_pattern("two CK in one frame");
      }
      p.check_at[p.frames] = p.size;
    }
    p.cells[p.size++] = Cell{s, v};
  };
  auto close_frame = [&] {
    if (p.size == frame_start) {
      malformed_frame_pattern("empty frame");
    }
    if (p.frames >= kMaxFrames) {
      malformed_frame_pattern("more than four frames");
    }
    p.start[p.frames] = frame_start;
    ++p.frames;
    frame_start = p.size;
  };
  while (i < text.size()) {
    if (detail::is_space(text[i])) {
      ++i;
      continue;
    }
    if (text[i] == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos || end == i + 1) {
        malformed_frame_pattern("unterminated or empty character run");
      }
      for (std::size_t k = i + 1; k < end; ++k) {
        put(Slot::lit, static_cast<std::uint8_t>(text[k]));
      }
      i = end + 1;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !detail::is_space(text[end])) {
      ++end;
    }
    std::string_view token = text.substr(i, end - i);
    i = end;
    Speed speed = Speed::none;
    if (token.size() > 2 && token[1] == ':' && (token[0] == 'P' || token[0] == 'T')) {
      speed = token[0] == 'P' ? Speed::pan : Speed::tilt;
      token.remove_prefix(2);
      if (token == "A" || token == "CK" || token == "+") {
        malformed_frame_pattern("a speed cell holds a literal, S or a name");
      }
    }
    const std::uint8_t before = p.size;
    bool named = false;
    for (std::size_t k = 0; k < symbols.size(); ++k) {
      if (!symbols[k].empty() && token == symbols[k]) {
        put(static_cast<Slot>(slot(Slot::x0) + k), 0);
        named = true;
      }
    }
    if (named) {
      if (speed != Speed::none) {
        p.cells[before].speed = speed;
      }
      continue;
    }
    if (token == "+") {
      close_frame();
    } else if (token == "A") {
      put(Slot::a, 0);
    } else if (token == "S") {
      put(Slot::s, 0);
    } else if (token == "CK") {
      put(Slot::ck, 0);
    } else if (token == "STX") {
      put(Slot::lit, 0x02);
    } else if (token == "ETX") {
      put(Slot::lit, 0x03);
    } else if (token.size() == 2 && detail::hex_digit(token[0]) >= 0 &&
               detail::hex_digit(token[1]) >= 0) {
      put(Slot::lit, static_cast<std::uint8_t>(detail::hex_digit(token[0]) * 16 +
                                               detail::hex_digit(token[1])));
    } else {
      malformed_frame_pattern("unknown token");
    }
    if (speed != Speed::none) {
      if (p.size != before + 1) {
        malformed_frame_pattern("a speed cell is one byte");
      }
      p.cells[before].speed = speed;
    }
  }
  if (p.size != 0) {
    close_frame();
  }
  p.start[p.frames] = p.size;
  return p;
}

// One row of a family table: an operation and its pattern for each protocol.
template <std::size_t P>
struct Row {
  Op op;
  std::array<std::string_view, P> patterns;
};

template <std::size_t P>
using Rows = std::array<Row<P>, kOpCount>;

// Compiled table: [operation][protocol column].
template <std::size_t P, std::size_t N>
using Table = std::array<std::array<Pattern<N>, P>, kOpCount>;

// Parses a family's rows at compile time; the rows must follow the canonical
// operation order.
template <std::size_t N, std::size_t P>
consteval Table<P, N> compile(const Rows<P>& rows, const Symbols& symbols = {}) {
  Table<P, N> table{};
  for (std::size_t op = 0; op < kOpCount; ++op) {
    if (index_of(rows[op].op) != op) {
      malformed_frame_pattern("rows out of canonical operation order");
    }
    for (std::size_t col = 0; col < P; ++col) {
      table[op][col] = parse<N>(rows[op].patterns[col], symbols);
    }
  }
  return table;
}

// Whether no pattern of a protocol column has a CK cell: for protocols whose
// check bytes are literals, or that have none, so that the check rule passed
// for them can never be applied.
template <std::size_t P, std::size_t N>
consteval bool column_without_check(const Table<P, N>& table, std::size_t column) {
  for (const auto& row : table) {
    for (const std::uint8_t at : row[column].check_at) {
      if (at != kNoCheck) {
        return false;
      }
    }
  }
  return true;
}

// ---- Check bytes ---------------------------------------------------------

enum class CheckKind : std::uint8_t {
  sum,         // low 8 bits of the sum of the range
  sum7,        // low 7 bits of the sum of the range
  xor_all,     // XOR of the range
  complement,  // target minus the sum of the range: the range and CK add up to target
};

// The range runs from offset `first` of the frame up to `gap` bytes before the
// check byte (gap 0: the byte just before CK is the last one summed).
struct CheckRule {
  CheckKind kind;
  std::uint8_t first;
  std::uint8_t gap = 0;
  std::uint8_t target = 0;
};

constexpr CheckRule sum_from(std::uint8_t first) { return {CheckKind::sum, first}; }
constexpr CheckRule sum7_from(std::uint8_t first) { return {CheckKind::sum7, first}; }
constexpr CheckRule xor_from(std::uint8_t first) { return {CheckKind::xor_all, first}; }
// FF minus the sum of the range (offsets first .. CK - 1 - gap).
constexpr CheckRule ff_minus_sum_from(std::uint8_t first, std::uint8_t gap = 0) {
  return {CheckKind::complement, first, gap, 0xFF};
}
// The byte that makes the whole frame add up to `total` modulo 256.
constexpr CheckRule total_of(std::uint8_t total) { return {CheckKind::complement, 0, 0, total}; }
// For protocols without a check byte: no pattern of theirs has a CK cell, so
// the rule is never applied.
inline constexpr CheckRule kNoCheckByte = sum_from(0);

// Adds (or XORs) one byte into a check byte being computed.
constexpr std::uint8_t combine(CheckKind kind, std::uint8_t acc, std::uint8_t byte) noexcept {
  return kind == CheckKind::xor_all ? static_cast<std::uint8_t>(acc ^ byte)
                                    : static_cast<std::uint8_t>(acc + byte);
}

// The check byte from the accumulated range.
constexpr std::uint8_t finish(CheckRule rule, std::uint8_t acc) noexcept {
  switch (rule.kind) {
    case CheckKind::sum7:
      return acc & 0x7F;
    case CheckKind::complement:
      return static_cast<std::uint8_t>(rule.target - acc);
    case CheckKind::sum:
    case CheckKind::xor_all:
      break;
  }
  return acc;
}

// The check byte of a frame whose bytes are already in place, CK at `at`.
constexpr std::uint8_t check_byte(CheckRule rule, const std::uint8_t* frame,
                                  std::size_t at) noexcept {
  std::uint8_t acc = 0;
  const std::size_t last = at >= rule.gap ? at - rule.gap : 0;  // one past the range
  for (std::size_t k = rule.first; k < last; ++k) {
    acc = combine(rule.kind, acc, frame[k]);
  }
  return finish(rule, acc);
}

// ---- Wire addresses and parameters ----------------------------------------

// Low 8 bits of the camera address plus a protocol's offset: 1 for most
// protocols (camera 0 is sent as 01, 255 as 00), 0 for those that send the
// camera address itself.
constexpr std::uint8_t wire_address(std::uint32_t camera, std::uint8_t offset) noexcept {
  return static_cast<std::uint8_t>(camera + offset);
}
constexpr std::uint8_t next_address(std::uint32_t camera) noexcept {
  return wire_address(camera, 1);
}

constexpr std::uint8_t low8(std::uint32_t value) noexcept {
  return static_cast<std::uint8_t>(value);
}

// ---- Bytes of a pattern, computed at compile time -------------------------
//
// The hot path works from these: byte K of pattern T[O][C] is a constant for
// a literal cell, one Values byte for a computed cell, and for a CK cell the
// sum (or XOR) of its range's constants and computed cells, finished by the
// rule. `piece` gathers W consecutive bytes into one unsigned integer laid
// out in memory order, so that a frame is written as a few whole stores.

namespace detail {

// Byte K of pattern T[O][C] before check bytes: its literal, or its value.
template <const auto& T, std::size_t O, std::size_t C, std::size_t K>
constexpr std::uint8_t plain_byte(const Values& v) noexcept {
  constexpr Cell kCell = T[O][C].cells[K];
  if constexpr (kCell.slot == Slot::lit || kCell.slot == Slot::ck) {
    return kCell.value;
  } else {
    return v[slot(kCell.slot)];
  }
}

// The check byte of frame F of pattern T[O][C] under rule R.
template <const auto& T, CheckRule R, std::size_t O, std::size_t C, std::size_t F, std::size_t... K>
constexpr std::uint8_t check_of(const Values& v, std::index_sequence<K...> /*cells*/) noexcept {
  constexpr const auto& kPattern = T[O][C];
  constexpr std::size_t kAt = kPattern.check_at[F];
  constexpr std::size_t kFirst = kPattern.start[F] + R.first;
  constexpr std::size_t kLast =
      kAt >= kPattern.start[F] + R.gap ? kAt - R.gap : 0;  // one past the range
  std::uint8_t acc = 0;
  ((acc = K >= kFirst && K < kLast ? combine(R.kind, acc, plain_byte<T, O, C, K>(v)) : acc), ...);
  return finish(R, acc);
}

}  // namespace detail

// Byte K of pattern T[O][C], check bytes computed with rule R.
template <const auto& T, CheckRule R, std::size_t O, std::size_t C, std::size_t K>
constexpr std::uint8_t byte_of(const Values& v) noexcept {
  constexpr const auto& kPattern = T[O][C];
  static_assert(K < kPattern.size);
  if constexpr (kPattern.cells[K].slot == Slot::ck) {
    constexpr std::size_t kFrame = [] {
      std::size_t frame = 0;
      while (kPattern.start[frame + 1] <= K) {
        ++frame;
      }
      return frame;
    }();
    return detail::check_of<T, R, O, C, kFrame>(v, std::make_index_sequence<kPattern.size>{});
  } else {
    return detail::plain_byte<T, O, C, K>(v);
  }
}

namespace detail {

template <std::size_t W>
using Piece =
    std::conditional_t<W == 8, std::uint64_t,
                       std::conditional_t<W == 4, std::uint32_t,
                                          std::conditional_t<W == 2, std::uint16_t, std::uint8_t>>>;

template <const auto& T, CheckRule R, std::size_t O, std::size_t C, std::size_t At, std::size_t W,
          std::size_t... L>
constexpr Piece<W> piece_of(const Values& v, std::index_sequence<L...> /*lanes*/) noexcept {
  constexpr auto kShift = [](std::size_t lane) {
    return 8 * (std::endian::native == std::endian::little ? lane : W - 1 - lane);
  };
  std::uint64_t bits = 0;
  ((bits |= std::uint64_t{byte_of<T, R, O, C, At + L>(v)} << kShift(L)), ...);
  return static_cast<Piece<W>>(bits);
}

}  // namespace detail

// Bytes At .. At+W-1 of pattern T[O][C] (W is 1, 2, 4 or 8) as the unsigned
// integer whose memory image they are.
template <const auto& T, CheckRule R, std::size_t O, std::size_t C, std::size_t At, std::size_t W>
constexpr detail::Piece<W> piece(const Values& v) noexcept {
  return detail::piece_of<T, R, O, C, At, W>(v, std::make_index_sequence<W>{});
}

// ---- Protocols of a family -------------------------------------------------
//
// A family describes its P protocols (numbered 0 .. P-1 in the order the
// family lists them) to the command generator with a struct derived from
// frame::Family<P, R> that adds how a call's address and parameter become the
// wire address, S and the family's own symbols:
//
//   struct Visca : frame::Family<1> {
//     static constexpr frame::Values values(std::size_t protocol,
//                                           std::uint32_t address,
//                                           std::uint32_t param) noexcept;
//   };
//
// frame::Family supplies the defaults a family may hide with its own: protocol
// k reads table column k, every protocol uses check rule R (none by default),
// and every frame answers ok.
template <std::size_t P, CheckRule R = kNoCheckByte>
struct Family {
  static constexpr std::size_t kProtocols = P;
  static constexpr std::size_t column(std::size_t protocol) noexcept { return protocol; }
  static constexpr CheckRule check(std::size_t /*protocol*/) noexcept { return R; }
  static constexpr Result result(std::size_t /*protocol*/, Op /*op*/) noexcept {
    return Result::ok;
  }
};

// Values with the wire address and the parameter's low 8 bits filled in.
constexpr Values basic_values(std::uint8_t address, std::uint32_t param) noexcept {
  Values v{};
  v[slot(Slot::a)] = address;
  v[slot(Slot::s)] = low8(param);
  return v;
}

// The most common family: P protocols that all send A as (camera + 1) mod
// 256 and S as the parameter's low 8 bits, with one check rule R.
template <std::size_t P, CheckRule R>
struct NextAddressFamily : Family<P, R> {
  static constexpr Values values(std::size_t /*protocol*/, std::uint32_t address,
                                 std::uint32_t param) noexcept {
    return basic_values(next_address(address), param);
  }
};

}  // namespace kavrel::frame
