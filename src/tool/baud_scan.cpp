/*
 * Runs protocol detection on the bytes heard at each rate, pools all the scores and sorts them
 * into one ranking, then counts the ties at the top.
 */
#include "tool/baud_scan.hpp"

#include <algorithm>
#include <tuple>

namespace kavrel::tool {
namespace {

struct Entry {
  RatePick pick;
  bool top = false;  // in its rate's conclusive tie-set
};

auto key(const Entry& e) {
  const decode::Score& s = e.pick.score;
  // The error count is negated so that fewer errors sort higher, like the other parts.
  return std::make_tuple(e.top, s.permille, s.frames, -static_cast<std::int64_t>(s.bad_check));
}

}  // namespace

RateRanking rank_rates(std::span<const Heard> heard) {
  std::vector<Entry> all;
  for (const Heard& h : heard) {
    const decode::Ranking r = decode::detect(h.bytes);
    for (std::size_t k = 0; k < r.ranking.size(); ++k) {
      // A tie without a single known frame proves nothing, so it is not conclusive.
      all.push_back({{h.baud, r.ranking[k]}, k < r.tied && r.ranking[k].frames > 0});
    }
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const Entry& a, const Entry& b) { return key(a) > key(b); });
  RateRanking out;
  out.pairs.reserve(all.size());
  for (const Entry& e : all) {
    out.pairs.push_back(e.pick);
  }
  if (!all.empty() && all.front().top) {
    while (out.tied < all.size() && all[out.tied].top && key(all[out.tied]) == key(all.front())) {
      ++out.tied;
    }
  }
  return out;
}

}  // namespace kavrel::tool
