/*
 * Turns what a person types into values the program can use: a protocol index, an operation or a
 * 32-bit pattern. Both resolvers try the accepted spellings first and return on a match. Otherwise
 * they gather candidate names and let suggestions() rank them by edit distance, then put its
 * answer in the usage error they throw. The alias table is tied to the operations only by
 * position, and the start/stop pairing rests on that same order. Nothing here keeps state between
 * calls.
 */
#include "tool/names.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <vector>

#include "core/catalogue.hpp"
#include "tool/errors.hpp"
#include "tool/quote.hpp"

namespace kavrel::tool {
namespace {

// clang-format off
constexpr std::array<std::string_view, kOpCount> kAliases = {
  "left",         "stop-left",         "right",        "stop-right",
  "up",           "stop-up",           "down",         "stop-down",
  "top-left",     "stop-top-left",     "top-right",    "stop-top-right",
  "bottom-left",  "stop-bottom-left",  "bottom-right", "stop-bottom-right",
  "scan",         "stop-scan",
  "iris-open",    "stop-iris-open",    "iris-close",   "stop-iris-close",
  "focus-far",    "stop-focus-far",    "focus-near",   "stop-focus-near",
  "zoom-wide",    "stop-zoom-wide",    "zoom-small",   "stop-zoom-small",
  "turn-over",
  "preset-set",   "preset-clear",      "preset-go",
  "switch-on",    "switch-off",
  "light-on",     "light-off",
  "wiper-on",     "wiper-off",
};
// clang-format on

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The size test must come first: std::equal reads as many characters from b as a has.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string lowered(std::string_view text) {
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), lower);
  return s;
}

// Edit distance ignoring case, a swap of two neighbours counting as one
// edit ("lfet" is one from "left").
std::size_t distance(std::string_view a, std::string_view b) {
  // One flat vector holds the table, row by row. Cell (i, j) is the cost of turning the first i
  // characters of a into the first j of b.
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * width + j]; };
  // Against an empty prefix the only way is to delete, or below to insert, each character.
  for (std::size_t i = 0; i <= a.size(); ++i) {
    at(i, 0) = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    at(0, j) = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      // The three ways into a cell: drop a character of a, insert one of b, or pair the two, which
      // is free when they match.
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      // For "lfet" and "left", cell (3, 3) sees "fe" against "ef" and takes cell (1, 1) + 1 = 1
      // where two replacements would cost 2. The i > 1 and j > 1 tests keep the unsigned indices
      // from wrapping.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1])) {
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
      }
    }
  }
  return at(a.size(), b.size());
}

std::string quoted(std::string_view text) { return quote_input(text); }

std::vector<std::string_view> protocol_names() {
  std::vector<std::string_view> names;
  for (const ProtocolInfo& p : kCatalogue) {
    names.push_back(p.name);
  }
  return names;
}

// Aliases go in first, so suggestions() lists an alias before an export name of equal score and
// length.
std::vector<std::string_view> operation_names() {
  std::vector<std::string_view> names(kAliases.begin(), kAliases.end());
  names.insert(names.end(), kOpNames.begin(), kOpNames.end());
  return names;
}

}  // namespace

// The lookup is unchecked, so kAliases needs its entries in index_of() order.
std::string_view alias_of(Op op) noexcept { return kAliases[index_of(op)]; }

// Below TurnOver the operations come in pairs, start at an even index and stop right after it:
// "left" is 0 and "stop-left" is 1. An operation added there must keep the pairing.
std::optional<Op> stop_of(Op op) noexcept {
  const std::size_t i = index_of(op);
  if (i < index_of(Op::TurnOver) && i % 2 == 0) {
    return kAllOps[i + 1];
  }
  return std::nullopt;
}

// An empty result means nothing was near, and the resolvers then name a listing command in their
// error.
std::string suggestions(std::string_view text, std::span<const std::string_view> candidates) {
  struct Scored {
    std::size_t score;
    std::size_t order;
    std::string_view name;
  };
  std::vector<Scored> scored;
  // Typed text far longer than any name is no near miss (and is not worth
  // measuring).
  constexpr std::size_t kLongest = 64;
  if (text.empty() || text.size() > kLongest) {
    return {};
  }
  const std::string needle = lowered(text);
  // About one edit in three typed characters, at least one: "PELCOD" and
  // "lfet" are near misses, "up", "FF" or "-1" are near nothing.
  const std::size_t limit = std::max<std::size_t>(1, text.size() / 3);
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const std::string_view name = candidates[k];
    std::size_t score = distance(text, name);
    // A good part of a longer name is a good guess too ("pelco").
    if (score > limit && needle.size() >= 3 && needle.size() * 2 >= name.size() &&
        lowered(name).find(needle) != std::string::npos) {
      // Lifted just to the limit, so a name with fewer edits still sorts ahead. The half-length
      // test means a ten-letter name needs at least five typed characters.
      score = limit;
    }
    if (score <= limit) {
      scored.push_back({score, k, name});
    }
  }
  // Closest first; among equals the shorter name (the plainer guess), then
  // catalogue order.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) {
      return a.score < b.score;
    }
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.order < b.order;
  });
  std::string out;
  const std::size_t shown = std::min<std::size_t>(3, scored.size());
  for (std::size_t k = 0; k < shown; ++k) {
    if (k > 0) {
      // Two names read "a or b", three read "a, b or c".
      out += k + 1 == shown ? " or " : ", ";
    }
    out += quoted(scored[k].name);
  }
  return out;
}

ProtocolChoice resolve_protocol(std::string_view text) {
  if (const auto exact = find_protocol(text)) {
    return {*exact, std::nullopt};
  }
  // Digits only, so "-1" is looked up as a name. An exact catalogue name has already won by this
  // point.
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    std::uint32_t index = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    // A number too large for 32 bits sets ec and gets the same range error as one just past the
    // end.
    if (ec != std::errc{} || end != text.data() + text.size() || index >= kProtocolCount) {
      throw usage_error("protocol index " + escape_input(text) + " is outside 0.." +
                        std::to_string(kProtocolCount - 1));
    }
    return {index, std::nullopt};
  }
  for (std::uint32_t i = 0; i < kProtocolCount; ++i) {
    if (equal_ignoring_case(text, kCatalogue[i].name)) {
      return {i, "taking " + quoted(kCatalogue[i].name) + " (index " + std::to_string(i) +
                     ") for " + quoted(text) + "; catalogue names match exactly"};
    }
  }
  const auto names = protocol_names();
  const std::string near = suggestions(text, names);
  throw usage_error(
      "unknown protocol " + quoted(text) +
      (near.empty() ? "; `kavrel list` shows the 30 protocols" : "; did you mean " + near + "?"));
}

Op resolve_operation(std::string_view text) {
  for (const Op op : kAllOps) {
    const std::string_view name = op_name(op);
    // Dropping the prefix lets "startturnleft" match YT_StartTurnLeft.
    const std::string_view bare = name.starts_with("YT_") ? name.substr(3) : name;
    if (equal_ignoring_case(text, alias_of(op)) || equal_ignoring_case(text, name) ||
        equal_ignoring_case(text, bare)) {
      return op;
    }
  }
  const auto names = operation_names();
  const std::string near = suggestions(text, names);
  throw usage_error("unknown operation " + quoted(text) +
                    (near.empty() ? "; `kavrel table PROTOCOL` lists the 40 operations"
                                  : "; did you mean " + near + "?"));
}

std::uint32_t parse_u32(std::string_view text, std::string_view what) {
  const auto fail = [&] {
    return usage_error(std::string(what) + ": " + quoted(text) + " is not a 32-bit integer");
  };
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken before the base prefix, so "-0x10" is read as minus 16.
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short to count as a prefix. It stays decimal, parsing stops at the x, and
  // the end check below refuses it.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  // Refuses a lone sign, a second one as in "--5", and one after the prefix as in "0x-5".
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') {
    throw fail();
  }
  // Held in 64 bits so that a value past 32 bits is seen and refused, not wrapped.
  std::uint64_t magnitude = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc{} || end != digits.data() + digits.size()) {
    throw fail();
  }
  if (negative) {
    if (magnitude > std::uint64_t{1} << 31) {
      throw fail();
    }
    // Negated as a signed 64-bit value, then reduced modulo 2^32: "-1" becomes 4294967295.
    return static_cast<std::uint32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > std::numeric_limits<std::uint32_t>::max()) {
    throw fail();
  }
  return static_cast<std::uint32_t>(magnitude);
}

}  // namespace kavrel::tool
