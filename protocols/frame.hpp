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
//   name        a byte the family computes itself, for names it declares
//               (Symbols); a declared name wins over a hex literal
//   +           ends one frame and starts the next (multi-frame commands)
// An empty pattern means the protocol has no frame for the operation.
//
// A family compiles its rows once (frame::compile<capacity>(rows, symbols)),
// fills Values with its wire address, parameter and own symbols for a call,
// and hands them to frame::emit<table, check rule>(column, op, values, out),
// which answers unsupported for an empty pattern and renders the frame
// otherwise.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core.hpp"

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

struct Cell {
  Slot slot = Slot::lit;
  std::uint8_t value = 0;
};

inline constexpr std::uint8_t kNoCheck = 0xFF;

// Rendering works on aligned 8-byte words of the frame.
inline constexpr std::size_t kWordBytes = 8;
constexpr std::size_t word_count(std::size_t bytes) {
  return (bytes + kWordBytes - 1) / kWordBytes;
}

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
    const std::string_view token = text.substr(i, end - i);
    i = end;
    bool named = false;
    for (std::size_t k = 0; k < symbols.size(); ++k) {
      if (!symbols[k].empty() && token == symbols[k]) {
        put(static_cast<Slot>(slot(Slot::x0) + k), 0);
        named = true;
      }
    }
    if (named) {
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

// ---- Renderers generated per pattern -------------------------------------
//
// The hot path. Every pattern of a family table gets its own renderer at
// compile time: the frame is put together in 64-bit words from its literal
// bytes (constants) and its computed cells (one Values byte each), a check
// byte is the sum (or XOR) of its range's constants and the computed cells
// inside it, and each word is stored once, so that the boundary's word-wise
// copy reads it straight back. A call is one table load and a few
// straight-line instructions, whatever the pattern. Bytes of the Frame past
// the pattern's size may be written, up to the end of its last word (never
// past the Frame's 42 bytes).

using Renderer = void (*)(const Values&, Frame&) noexcept;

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

template <const auto& T, CheckRule R, std::size_t O, std::size_t C, std::size_t K>
constexpr std::uint8_t final_byte(const Values& v) noexcept {
  constexpr const auto& kPattern = T[O][C];
  if constexpr (kPattern.cells[K].slot == Slot::ck) {
    constexpr std::size_t kFrame = [] {
      std::size_t frame = 0;
      while (kPattern.start[frame + 1] <= K) {
        ++frame;
      }
      return frame;
    }();
    return check_of<T, R, O, C, kFrame>(v, std::make_index_sequence<kPattern.size>{});
  } else {
    return plain_byte<T, O, C, K>(v);
  }
}

// Word W of the frame (bytes 8W .. 8W+7) assembled in a register, so that it
// is stored once and the boundary's word-wise copy reads it straight back.
template <const auto& T, CheckRule R, std::size_t O, std::size_t C, std::size_t W, std::size_t... L>
constexpr std::uint64_t word_of(const Values& v, std::index_sequence<L...> /*lanes*/) noexcept {
  constexpr std::size_t kSize = T[O][C].size;
  constexpr auto kShift = [](std::size_t lane) {
    return 8 * (std::endian::native == std::endian::little ? lane : kWordBytes - 1 - lane);
  };
  std::uint64_t word = 0;
  ((word |= W * kWordBytes + L < kSize
                ? std::uint64_t{final_byte<T, R, O, C, std::min(W * kWordBytes + L, kSize - 1)>(v)}
                      << kShift(L)
                : 0),
   ...);
  return word;
}

template <const auto& T, CheckRule R, std::size_t O, std::size_t C, std::size_t... W>
void render_words(const Values& v, Frame& out, std::index_sequence<W...> /*words*/) noexcept {
  (
      [&] {
        const std::uint64_t word =
            word_of<T, R, O, C, W>(v, std::make_index_sequence<kWordBytes>{});
        constexpr std::size_t kAt = W * kWordBytes;
        std::memcpy(out.bytes.data() + kAt, &word, std::min(kWordBytes, kMaxFrame - kAt));
      }(),
      ...);
  out.size = T[O][C].size;
}

template <const auto& T, CheckRule R, std::size_t O, std::size_t C>
void render_fixed(const Values& v, Frame& out) noexcept {
  render_words<T, R, O, C>(v, out, std::make_index_sequence<word_count(T[O][C].size)>{});
}

template <const auto& T, CheckRule R, std::size_t... I>
constexpr auto make_renderers(std::index_sequence<I...> /*cells*/) noexcept {
  constexpr std::size_t kColumns = T[0].size();
  std::array<std::array<Renderer, kColumns>, kOpCount> table{};
  ((table[I / kColumns][I % kColumns] = T[I / kColumns][I % kColumns].supported()
                                            ? &render_fixed<T, R, I / kColumns, I % kColumns>
                                            : nullptr),
   ...);
  return table;
}

}  // namespace detail

// [operation][column] -> the pattern's renderer, or null where unsupported.
template <const auto& T, CheckRule R>
inline constexpr auto kRenderers =
    detail::make_renderers<T, R>(std::make_index_sequence<kOpCount * T[0].size()>{});

// The common encoder body: answer unsupported for an empty pattern, render
// it with rule R otherwise.
template <const auto& T, CheckRule R>
Result emit(std::size_t column, Op op, const Values& values, Frame& out,
            Result result = Result::ok) noexcept {
  const Renderer render_pattern = kRenderers<T, R>[index_of(op)][column];
  if (render_pattern == nullptr) {
    return Result::unsupported;
  }
  render_pattern(values, out);
  return result;
}

// Column of `protocol` among a family's protocol indices (in table order).
template <std::size_t P>
constexpr std::size_t column_of(std::uint32_t protocol,
                                const std::array<std::uint32_t, P>& indices) noexcept {
  for (std::size_t k = 0; k < P; ++k) {
    if (indices[k] == protocol) {
      return k;
    }
  }
  return 0;
}

// Values with the wire address and the parameter's low 8 bits filled in.
constexpr Values basic_values(std::uint8_t address, std::uint32_t param) noexcept {
  Values v{};
  v[slot(Slot::a)] = address;
  v[slot(Slot::s)] = low8(param);
  return v;
}

}  // namespace kavrel::frame
