// The baud-rate scan of `detect --baud auto`: what was heard at each standard
// rate, ranked as (rate, protocol) pairs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "decode/decoder.hpp"

namespace kavrel::tool {

// The rates the scan listens at, in the order it listens.
inline constexpr std::array<unsigned, 8> kScanBauds = {1200,  2400,  4800,  9600,
                                                       19200, 38400, 57600, 115200};

struct Heard {
  unsigned baud = 0;
  std::vector<std::uint8_t> bytes;
};

struct RatePick {
  unsigned baud = 0;
  decode::Score score;
};

struct RateRanking {
  std::vector<RatePick> pairs;  // every (rate, protocol) pair, best first
  // How many pairs at the top explain their rate's bytes equally well (the
  // tie-set of the best rate, and of any other rate that reads the same); 0
  // when no rate gives a conclusive reading.
  std::size_t tied = 0;
};

// Ranks the pairs: by the share of the bytes explained, then by the number of
// known frames, then by fewer check errors. Only a rate whose own detection
// is conclusive can be at the top.
RateRanking rank_rates(std::span<const Heard> heard);

}  // namespace kavrel::tool
