/*
 * Recognises the operations whose frames begin a run of bytes by running the encoder forwards and
 * comparing, with no parsing rules of its own. The constructor encodes each supported operation at
 * many addresses and parameters to learn which offsets the parameter reaches, keeps templates made
 * at parameter 0, and then indexes them by two of their bytes. match() tries one bucket plus the
 * unindexed rest, recovering a parameter by encoding again, and decode() repeats that along the
 * input. The index is built last because it reads the finished masks and templates.
 */
#include "decode/exact.hpp"

#include <algorithm>
#include <utility>

namespace kavrel::decode {
namespace {

// Addresses at which an operation's dependence on its parameter is measured.
constexpr std::array<std::uint32_t, 6> kProbeAddresses = {0, 1, 2, 127, 254, 255};

// Offsets considered for the index key, and how many of the most varied of
// them are paired up.
constexpr std::size_t kKeyReach = 24;
constexpr std::size_t kKeyCandidates = 6;

bool same(const Frame& a, const Frame& b) {
  return a.result == b.result && a.size == b.size &&
         std::equal(a.bytes.begin(), a.bytes.begin() + a.size, b.bytes.begin());
}

// A prefix test: bytes after the frame are ignored. A frame of size 0 would start any input, so
// match() drops such frames itself.
bool starts(std::span<const std::uint8_t> bytes, const Frame& f) {
  return f.size <= bytes.size() &&
         std::equal(f.bytes.begin(), f.bytes.begin() + f.size, bytes.begin());
}

Frame encode_at(std::uint32_t protocol, Op op, std::uint32_t address, std::uint32_t param) {
  return encode(static_cast<std::int32_t>(protocol), op, static_cast<std::int32_t>(address),
                static_cast<std::int32_t>(param));
}

// Packs two bytes into a bucket number from 0 to 65535; 0xFF and 0x01 give 0xFF01, or 65281.
std::size_t key_of(std::uint8_t first, std::uint8_t second) {
  return (std::size_t{first} << 8) | second;
}

}  // namespace

Decoder::Decoder(std::uint32_t protocol) : protocol_(protocol) {
  ops_.reserve(kOpCount);
  for (const Op op : kAllOps) {
    // Unsupported operations get an entry too, because templates find their model with
    // ops_[index_of(op)]; skipping one would shift those after it.
    OpModel& m = ops_.emplace_back();
    m.op = op;
    const Frame base = encode_at(protocol, op, 0, 0);
    m.supported = produced(base.result) && base.size > 0;
    if (!m.supported) {
      continue;
    }

    // Which offsets the parameter reaches (four-argument exports have none).
    if (kOpTakesParam[index_of(op)]) {
      for (const std::uint32_t a : kProbeAddresses) {
        const Frame zero = encode_at(protocol, op, a, 0);
        for (std::uint32_t s = 1; s < 256; ++s) {
          const Frame f = encode_at(protocol, op, a, s);
          if (same(f, zero)) {
            continue;
          }
          m.has_param = true;
          // A changed result sets this flag as well as a changed length. Such an operation gets no
          // hint and stays out of the index, since its frames can't be compared offset by offset.
          if (f.size != zero.size || f.result != zero.result) {
            m.size_varies = true;
            continue;
          }
          for (std::size_t k = 0; k < f.size; ++k) {
            // The mask is a union over the probed addresses and parameters: once an offset has
            // moved, it stays masked, check bytes included.
            m.param_mask[k] = m.param_mask[k] || f.bytes[k] != zero.bytes[k];
          }
        }
      }
      // The offset whose byte tells the parameter best, preferring one whose
      // byte does not change with the address (a parameter byte rather than
      // a check byte); for each of its values, the parameters giving it.
      if (m.has_param && !m.size_varies) {
        std::size_t best = 0;
        for (std::size_t k = 0; k < base.size; ++k) {
          if (!m.param_mask[k]) {
            continue;
          }
          std::array<bool, 256> seen{};
          std::size_t distinct = 0;
          bool exact = true;
          for (std::uint32_t s = 0; s < 256; ++s) {
            const std::uint8_t b = encode_at(protocol, op, 0, s).bytes[k];
            if (!seen[b]) {
              seen[b] = true;
              ++distinct;
            }
            for (const std::uint32_t a : kProbeAddresses) {
              exact = exact && encode_at(protocol, op, a, s).bytes[k] == b;
            }
          }
          // distinct is at most 256, so the bonus puts any address-independent offset first: one
          // with 2 values scores 258 and beats an address-dependent one with 256. On a tie the
          // lowest offset stays.
          const std::size_t score = distinct + (exact ? 256 : 0);
          if (score > best) {
            best = score;
            m.hint_at = k;
            m.hint_exact = exact;
          }
        }
        // Filled in ascending order, so find_param() tries the lowest parameter first, as its full
        // scan does.
        for (std::uint32_t s = 0; s < 256; ++s) {
          m.hint[encode_at(protocol, op, 0, s).bytes[m.hint_at]].push_back(
              static_cast<std::uint8_t>(s));
        }
      }
    }

    // Whether the frame carries the camera address at all.
    const Frame base_one = encode_at(protocol, op, 0, 1);
    // Parameter 1 is tried besides 0 to catch an address that shows only when the parameter is not
    // zero. The loop ends at the first difference.
    for (std::uint32_t a = 1; a < 256 && !m.has_address; ++a) {
      m.has_address = !same(encode_at(protocol, op, a, 0), base) ||
                      (m.has_param && !same(encode_at(protocol, op, a, 1), base_one));
    }

    // Without an address all the frames would be alike, so a single template at address 0 stands
    // for them.
    const std::uint32_t addresses = m.has_address ? 256 : 1;
    for (std::uint32_t a = 0; a < addresses; ++a) {
      templates_.push_back({static_cast<std::uint8_t>(index_of(op)), static_cast<std::uint8_t>(a),
                            encode_at(protocol, op, a, 0)});
    }
  }
  build_index();
}

void Decoder::build_index() {
  // A key byte must not depend on the parameter: templates hold parameter 0, yet a frame with any
  // other parameter has to land in the same bucket.
  const auto keyable = [&](const Template& t, std::size_t k) {
    const OpModel& m = ops_[t.op];
    return !m.size_varies && k < t.frame.size && !m.param_mask[k];
  };
  // The offsets whose bytes vary most over the templates.
  std::vector<std::pair<std::size_t, std::size_t>> varied;  // (distinct values, offset)
  for (std::size_t k = 0; k < kKeyReach; ++k) {
    std::array<bool, 256> seen{};
    std::size_t distinct = 0;
    for (const Template& t : templates_) {
      if (keyable(t, k) && !seen[t.frame.bytes[k]]) {
        seen[t.frame.bytes[k]] = true;
        ++distinct;
      }
    }
    if (distinct > 0) {
      varied.emplace_back(distinct, k);
    }
  }
  std::stable_sort(varied.begin(), varied.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  varied.resize(std::min(varied.size(), kKeyCandidates));

  // Among pairs of them, the one whose largest bucket plus the templates left
  // unkeyed is smallest: the most candidates any offset can cost.
  std::vector<std::uint32_t> count(1U << 16);
  // One more than the worst possible cost, so the first pair is accepted even if it leaves every
  // template unkeyed.
  std::size_t best_cost = templates_.size() + 1;
  key_at_ = {0, 0};
  for (std::size_t i = 0; i < varied.size(); ++i) {
    // Starting at j = i also allows a single offset to serve as both halves of the key.
    for (std::size_t j = i; j < varied.size(); ++j) {
      const std::size_t k1 = std::min(varied[i].second, varied[j].second);
      const std::size_t k2 = std::max(varied[i].second, varied[j].second);
      std::fill(count.begin(), count.end(), 0);
      std::size_t unkeyed = 0;
      std::uint32_t largest = 0;
      for (const Template& t : templates_) {
        if (!keyable(t, k1) || !keyable(t, k2)) {
          ++unkeyed;
          continue;
        }
        largest = std::max(largest, ++count[key_of(t.frame.bytes[k1], t.frame.bytes[k2])]);
      }
      if (largest + unkeyed < best_cost) {
        best_cost = largest + unkeyed;
        key_at_ = {k1, k2};
      }
    }
  }

  buckets_.assign(1U << 16, {});
  rest_.clear();
  for (std::uint32_t ti = 0; ti < templates_.size(); ++ti) {
    const Template& t = templates_[ti];
    if (!varied.empty() && keyable(t, key_at_[0]) && keyable(t, key_at_[1])) {
      buckets_[key_of(t.frame.bytes[key_at_[0]], t.frame.bytes[key_at_[1]])].push_back(ti);
    } else {
      // Templates without a usable key are tried on every match() call.
      rest_.push_back(ti);
    }
  }
}

// Looks for a parameter whose frame at this address starts the bytes. param and frame are written
// only on success.
bool Decoder::find_param(const OpModel& m, std::uint32_t address,
                         std::span<const std::uint8_t> bytes, std::uint32_t& param,
                         Frame& frame) const {
  const auto attempt = [&](std::uint32_t s) {
    Frame f = encode_at(protocol_, m.op, address, s);
    if (!produced(f.result) || !starts(bytes, f)) {
      return false;
    }
    frame = f;
    param = s;
    return true;
  };
  if (m.hint_at < bytes.size()) {
    for (const std::uint8_t s : m.hint[bytes[m.hint_at]]) {
      if (attempt(s)) {
        return true;
      }
    }
    if (m.hint_exact) {
      return false;  // the byte there names every parameter that can give it
    }
  }
  // Reached when the hint is missing or varies with the address, so its list, taken at address 0,
  // may lack the right parameter.
  for (std::uint32_t s = 0; s < 256; ++s) {
    if (attempt(s)) {
      return true;
    }
  }
  return false;
}

// Returns the operations giving the longest frame at the start of bytes, with its length in size;
// no match leaves size at 0 and the list empty.
std::vector<Match> Decoder::match(std::span<const std::uint8_t> bytes, std::size_t& size) const {
  std::vector<Match> found;
  size = 0;
  if (bytes.empty()) {
    return found;
  }
  const auto consider = [&](std::uint32_t ti) {
    const Template& t = templates_[ti];
    const OpModel& m = ops_[t.op];
    std::uint32_t param = 0;
    Frame frame = t.frame;
    if (!m.size_varies) {
      if (t.frame.size > bytes.size() || t.frame.size < size) {
        return;
      }
      // The fixed bytes are compared first, which spares most templates the repeated encoding in
      // find_param().
      for (std::size_t k = 0; k < t.frame.size; ++k) {
        if (!m.param_mask[k] && t.frame.bytes[k] != bytes[k]) {
          return;
        }
      }
    }
    if (m.has_param && !find_param(m, t.address, bytes, param, frame)) {
      return;
    }
    if (frame.size == 0 || frame.size < size) {
      return;
    }
    // A longer frame discards the shorter ones found so far; equal lengths gather as alternative
    // readings. With sizes 6, 8, 8 only the last two remain.
    if (frame.size > size) {
      found.clear();
      size = frame.size;
    }
    // An operation's templates are tried lowest address first: its first
    // reading is the one kept.
    if (std::any_of(found.begin(), found.end(), [&](const Match& x) { return x.op == m.op; })) {
      return;
    }
    found.push_back({m.op, t.address, param, m.has_address, m.has_param, frame.result});
  };
  // key_at_[1] is the larger offset, so this one check covers both reads. Input too short for it
  // can't hold a keyed template, as each of those extends past that offset.
  if (key_at_[1] < bytes.size()) {
    for (const std::uint32_t ti : buckets_[key_of(bytes[key_at_[0]], bytes[key_at_[1]])]) {
      consider(ti);
    }
  }
  for (const std::uint32_t ti : rest_) {
    consider(ti);
  }
  // Bucket hits come before those from rest_, so canonical order has to be restored.
  std::sort(found.begin(), found.end(),
            [](const Match& a, const Match& b) { return index_of(a.op) < index_of(b.op); });
  return found;
}

// Splits the input into adjacent pieces that cover each byte once. Two stray bytes followed by a
// 7-byte frame give an unmatched piece at 0 of size 2 and a matched one at 2 of size 7.
std::vector<Decoded> Decoder::decode(std::span<const std::uint8_t> bytes) const {
  std::vector<Decoded> out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t size = 0;
    std::vector<Match> matches = match(bytes.subspan(i), size);
    if (!matches.empty()) {
      out.push_back({i, size, std::move(matches)});
      i += size;
      continue;
    }
    // Unmatched bytes are passed one at a time, since a frame may start at the next one, and
    // neighbours merge into one piece.
    if (!out.empty() && !out.back().matched()) {
      ++out.back().size;
    } else {
      out.push_back({i, 1, {}});
    }
    ++i;
  }
  return out;
}

// Builds all the models and the index for this one call; for repeated use, keep a Decoder instead.
std::vector<Decoded> decode(std::uint32_t protocol, std::span<const std::uint8_t> bytes) {
  return Decoder(protocol).decode(bytes);
}

}  // namespace kavrel::decode
