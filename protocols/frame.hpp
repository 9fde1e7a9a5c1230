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
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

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

// A parsed pattern. Besides its cells it keeps what rendering needs without
// looking at each cell again: the literal bytes (computed cells as 00, padded
// to whole words), the computed cells in order of offset with where their
// value comes from, and running sum and XOR of the literal bytes, so a check
// byte costs two lookups plus the computed cells in its range.
template <std::size_t N>
struct Pattern {
  std::array<Cell, N> cells{};
  std::uint8_t size = 0;
  std::uint8_t frames = 0;
  std::array<std::uint8_t, kMaxFrames + 1> start{};  // start[frames] == size
  std::array<std::uint8_t, kMaxFrames> check_at{kNoCheck, kNoCheck, kNoCheck, kNoCheck};

  static constexpr std::size_t kWords = word_count(N);
  std::array<std::uint8_t, kWords * kWordBytes> literal{};
  std::uint8_t patches = 0;                   // computed cells, CK included
  std::array<std::uint8_t, N> patch_at{};     // their offsets, ascending
  std::array<std::uint8_t, N> patch_shift{};  // bit position of each in its word
  std::array<std::uint8_t, N> patch_from{};   // a Values index, or kSlotCount + frame for CK
  std::array<std::uint8_t, kWords + 1> word_patch{};  // first patch of each word
  // The computed cells other than CK, frame by frame, for the check bytes.
  std::array<std::uint8_t, N> value_at{};
  std::array<std::uint8_t, N> value_from{};
  std::array<std::uint8_t, kMaxFrames + 1> frame_value{};  // first of each frame
  std::array<std::uint8_t, N + 1> sum_to{};                // sum_to[k]: literal[0..k) added
  std::array<std::uint8_t, N + 1> xor_to{};                // xor_to[k]: literal[0..k) XORed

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
  std::size_t frame = 0;
  std::size_t values = 0;
  for (std::size_t k = 0; k < p.size; ++k) {
    while (k >= p.start[frame + 1]) {
      p.frame_value[++frame] = static_cast<std::uint8_t>(values);
    }
    const Cell c = p.cells[k];
    p.literal[k] = c.slot == Slot::lit ? c.value : 0;
    if (c.slot != Slot::lit) {
      const std::size_t lane = k % kWordBytes;
      p.patch_at[p.patches] = static_cast<std::uint8_t>(k);
      p.patch_shift[p.patches] = static_cast<std::uint8_t>(
          8 * (std::endian::native == std::endian::little ? lane : kWordBytes - 1 - lane));
      p.patch_from[p.patches] =
          static_cast<std::uint8_t>(c.slot == Slot::ck ? kSlotCount + frame : slot(c.slot));
      ++p.patches;
    }
    if (c.slot != Slot::lit && c.slot != Slot::ck) {
      p.value_at[values] = static_cast<std::uint8_t>(k);
      p.value_from[values] = static_cast<std::uint8_t>(slot(c.slot));
      ++values;
    }
    p.sum_to[k + 1] = static_cast<std::uint8_t>(p.sum_to[k] + p.literal[k]);
    p.xor_to[k + 1] = static_cast<std::uint8_t>(p.xor_to[k] ^ p.literal[k]);
  }
  for (std::size_t f = frame + 1; f <= kMaxFrames; ++f) {
    p.frame_value[f] = static_cast<std::uint8_t>(values);
  }
  for (std::size_t w = 0, k = 0; w <= Pattern<N>::kWords; ++w) {
    while (k < p.patches && p.patch_at[k] < w * kWordBytes) {
      ++k;
    }
    p.word_patch[w] = static_cast<std::uint8_t>(w == Pattern<N>::kWords ? p.patches : k);
  }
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

constexpr std::uint8_t check_byte(CheckRule rule, const std::uint8_t* frame,
                                  std::size_t at) noexcept {
  std::uint8_t acc = 0;
  const std::size_t last = at >= rule.gap ? at - rule.gap : 0;  // one past the range
  for (std::size_t k = rule.first; k < last; ++k) {
    acc = rule.kind == CheckKind::xor_all ? static_cast<std::uint8_t>(acc ^ frame[k])
                                          : static_cast<std::uint8_t>(acc + frame[k]);
  }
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

// ---- Rendering -----------------------------------------------------------

namespace detail {

// The check byte of frame f, from the literal bytes and the computed cells;
// the same value check_byte() finds over the rendered bytes.
template <std::size_t N>
constexpr std::uint8_t pattern_check(const Pattern<N>& p, const Values& from, CheckRule rule,
                                     std::size_t f) noexcept {
  const std::size_t at = p.check_at[f];
  const std::size_t first = p.start[f] + rule.first;
  const std::size_t last = at >= rule.gap ? at - rule.gap : 0;  // one past the range
  const bool xor_kind = rule.kind == CheckKind::xor_all;
  std::uint8_t acc = 0;
  if (first < last) {
    acc = static_cast<std::uint8_t>(xor_kind ? p.xor_to[last] ^ p.xor_to[first]
                                             : p.sum_to[last] - p.sum_to[first]);
    const std::size_t end = p.frame_value[f + 1];
    for (std::size_t k = p.frame_value[f]; k < end; ++k) {
      const std::size_t pos = p.value_at[k];
      if (pos >= first && pos < last) {
        const std::uint8_t v = from[p.value_from[k]];
        acc = xor_kind ? static_cast<std::uint8_t>(acc ^ v) : static_cast<std::uint8_t>(acc + v);
      }
    }
  }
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

}  // namespace detail

// Writes the pattern's bytes into out.bytes, fills in each frame's check byte
// and sets out.size. Returns `result`. Bytes of out.bytes past the pattern's
// size may be overwritten too, up to the end of the 8-byte word the frame
// ends in (never past the Frame).
//
// The check bytes are computed from the pattern rather than read back, and
// the frame is put together one 64-bit word at a time in a register and
// stored whole: the boundary reads the frame in the same words when it copies
// it out, so every load is served straight from an earlier store.
template <std::size_t N>
constexpr Result render(const Pattern<N>& p, const Values& values, CheckRule rule, Frame& out,
                        Result result = Result::ok) noexcept {
  static_assert(N <= kMaxFrame, "a family's frame capacity must fit a Frame");
  // The family's values are read a byte at a time where they lie: a family
  // that has just stored single bytes into them must not have them loaded
  // back as one wide word.
  std::array<std::uint8_t, kMaxFrames> checks{};
  const std::size_t frames = p.frames;
  for (std::size_t f = 0; f < frames; ++f) {
    if (p.check_at[f] != kNoCheck) {
      checks[f] = detail::pattern_check(p, values, rule, f);
    }
  }
  const auto source = [&values, &checks](std::size_t from) {
    return from < kSlotCount ? values[from] : checks[from - kSlotCount];
  };
  if (std::is_constant_evaluated()) {
    for (std::size_t k = 0; k < p.size; ++k) {
      out.bytes[k] = p.literal[k];
    }
    for (std::size_t k = 0; k < p.patches; ++k) {
      out.bytes[p.patch_at[k]] = source(p.patch_from[k]);
    }
  } else {
    std::uint8_t* bytes = out.bytes.data();
    const std::size_t words = word_count(p.size);
    for (std::size_t w = 0; w < words; ++w) {
      const std::size_t at = w * kWordBytes;
      std::uint64_t word = 0;
      std::memcpy(&word, p.literal.data() + at, kWordBytes);
      const std::size_t end = p.word_patch[w + 1];
      for (std::size_t k = p.word_patch[w]; k < end; ++k) {
        word |= std::uint64_t{source(p.patch_from[k])} << p.patch_shift[k];
      }
      if (at + kWordBytes <= kMaxFrame) {
        std::memcpy(bytes + at, &word, kWordBytes);
      } else {
        std::memcpy(bytes + at, &word, kMaxFrame - kMaxFrame / kWordBytes * kWordBytes);
      }
    }
  }
  out.size = p.size;
  return result;
}

// The common encoder body: look the pattern up, answer unsupported for an
// empty one, render it otherwise.
template <std::size_t P, std::size_t N>
constexpr Result emit(const Table<P, N>& table, std::size_t column, Op op, const Values& values,
                      CheckRule rule, Frame& out, Result result = Result::ok) noexcept {
  const Pattern<N>& p = table[index_of(op)][column];
  if (!p.supported()) {
    return Result::unsupported;
  }
  return render(p, values, rule, out, result);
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
