/*
 * Turns captured bytes back into operations by running the encoder instead of keeping a second
 * description of the protocols. The constructor encodes each supported operation over addresses
 * and parameters, learns which byte offsets the parameter changes, and files template frames under
 * their leading bytes. At one position of the input, match looks up the templates filed under the
 * first bytes, confirms them and keeps the longest readings; decode repeats this from start to
 * end. The tables belong to one protocol and are only read after construction.
 */
#include "decode.hpp"

#include <algorithm>
#include <utility>

namespace kavrel::tool {
namespace {

// Addresses at which an operation's dependence on its parameter is measured.
constexpr std::array<std::uint32_t, 6> kProbeAddresses = {0, 1, 2, 127, 254, 255};

bool same(const Frame& a, const Frame& b) {
  return a.result == b.result && a.size == b.size &&
         std::equal(a.bytes.begin(), a.bytes.begin() + a.size, b.bytes.begin());
}

bool starts(std::span<const std::uint8_t> bytes, const Frame& f) {
  return f.size <= bytes.size() &&
         std::equal(f.bytes.begin(), f.bytes.begin() + f.size, bytes.begin());
}

Frame encode_at(std::uint32_t protocol, Op op, std::uint32_t address, std::uint32_t param) {
  return encode(static_cast<std::int32_t>(protocol), op, static_cast<std::int32_t>(address),
                static_cast<std::int32_t>(param));
}

}  // namespace

Decoder::Decoder(std::uint32_t protocol) : protocol_(protocol), by_two_(1U << 16), by_one_(256) {
  ops_.reserve(kOpCount);
  for (const Op op : kAllOps) {
    // Unsupported operations get an entry too, because match uses an operation's index as its
    // position in ops_.
    OpModel& m = ops_.emplace_back();
    m.op = op;
    const Frame base = encode_at(protocol, op, 0, 0);
    m.supported = produced(base.result);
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
          // Frames that differ in length or result cannot be compared offset by offset, so match
          // skips the mask test for such an operation and find_param has no hints for it.
          if (f.size != zero.size || f.result != zero.result) {
            m.size_varies = true;
            continue;
          }
          for (std::size_t k = 0; k < f.size; ++k) {
            m.param_mask[k] = m.param_mask[k] || f.bytes[k] != zero.bytes[k];
          }
        }
      }
      // The offset whose byte tells the parameter best, and for each of its
      // values the parameters that give it, lowest first.
      if (m.has_param && !m.size_varies) {
        std::size_t best = 0;
        for (std::size_t k = 0; k < base.size; ++k) {
          if (!m.param_mask[k]) {
            continue;
          }
          // Count the values this byte takes over the 256 parameters at address 0. A byte with 256
          // values leaves one candidate for each, while one with 2 values leaves 128 on average.
          std::array<bool, 256> seen{};
          std::size_t distinct = 0;
          for (std::uint32_t s = 0; s < 256; ++s) {
            const std::uint8_t b = encode_at(protocol, op, 0, s).bytes[k];
            if (!seen[b]) {
              seen[b] = true;
              ++distinct;
            }
          }
          if (distinct > best) {
            best = distinct;
            m.hint_at = k;
          }
        }
        for (std::uint32_t s = 0; s < 256; ++s) {
          m.hint[encode_at(protocol, op, 0, s).bytes[m.hint_at]].push_back(
              static_cast<std::uint8_t>(s));
        }
      }
    }

    // Whether the frame carries the camera address at all.
    const Frame base_one = encode_at(protocol, op, 0, 1);
    // Parameter 1 is tried as well, because the address may show only when the parameter is not
    // zero.
    for (std::uint32_t a = 1; a < 256 && !m.has_address; ++a) {
      m.has_address = !same(encode_at(protocol, op, a, 0), base) ||
                      (m.has_param && !same(encode_at(protocol, op, a, 1), base_one));
    }

    const std::uint32_t addresses = m.has_address ? 256 : 1;
    for (std::uint32_t a = 0; a < addresses; ++a) {
      const auto ti = static_cast<std::uint32_t>(templates_.size());
      const Template& t = templates_.emplace_back(Template{static_cast<std::uint8_t>(index_of(op)),
                                                           static_cast<std::uint8_t>(a),
                                                           encode_at(protocol, op, a, 0)});
      const Frame& f = t.frame;
      // A leading byte that moves with the parameter cannot serve as a key. Otherwise a frame
      // starting FF 01 goes to slot 0xFF01 = 65281 if its second byte is fixed too, or to slot 255
      // if it is not.
      if (m.size_varies || f.size == 0 || m.param_mask[0]) {
        any_.push_back(ti);
      } else if (f.size >= 2 && !m.param_mask[1]) {
        by_two_[(std::size_t{f.bytes[0]} << 8) | f.bytes[1]].push_back(ti);
      } else {
        by_one_[f.bytes[0]].push_back(ti);
      }
    }
  }
}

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
  // The hints were measured at address 0, so at another address the right parameter may be listed
  // under a different byte.
  if (m.hint_at < bytes.size()) {
    for (const std::uint8_t s : m.hint[bytes[m.hint_at]]) {
      if (attempt(s)) {
        return true;
      }
    }
  }
  // The hint is only a guess; the full range keeps the search complete.
  for (std::uint32_t s = 0; s < 256; ++s) {
    if (attempt(s)) {
      return true;
    }
  }
  return false;
}

// size is an output: the length shared by all returned matches, or 0 when there are none.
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
      for (std::size_t k = 0; k < t.frame.size; ++k) {
        // Only bytes the parameter leaves alone are compared here, which rejects a template before
        // find_param has to encode up to 256 frames for it. The masked bytes are checked there.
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
    // If 5-byte readings were kept and a 7-byte one fits, they are dropped and size becomes 7;
    // shorter readings are refused from then on.
    if (frame.size > size) {
      found.clear();
      size = frame.size;
    }
    // The templates of one operation sit in one bucket, lowest address first:
    // the first reading per operation is the one kept.
    if (std::any_of(found.begin(), found.end(), [&](const Match& x) { return x.op == m.op; })) {
      return;
    }
    found.push_back({m.op, t.address, param, m.has_address, m.has_param, frame.result});
  };
  if (bytes.size() >= 2) {
    for (const std::uint32_t ti : by_two_[(std::size_t{bytes[0]} << 8) | bytes[1]]) {
      consider(ti);
    }
  }
  for (const std::uint32_t ti : by_one_[bytes[0]]) {
    consider(ti);
  }
  for (const std::uint32_t ti : any_) {
    consider(ti);
  }
  std::sort(found.begin(), found.end(),
            [](const Match& a, const Match& b) { return index_of(a.op) < index_of(b.op); });
  return found;
}

std::vector<Decoded> Decoder::decode(std::span<const std::uint8_t> bytes) const {
  std::vector<Decoded> out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t size = 0;
    std::vector<Match> matches = match(bytes.subspan(i), size);
    if (!matches.empty()) {
      out.push_back({i, size, std::move(matches)});
      // Jump past the whole frame: after a 7-byte match at offset 0 the next try is at offset 7,
      // so frames never overlap.
      i += size;
      continue;
    }
    // Neighbouring unmatched bytes grow one entry: three stray bytes at offset 7 become a single
    // entry with offset 7 and size 3.
    if (!out.empty() && !out.back().matched()) {
      ++out.back().size;
    } else {
      out.push_back({i, 1, {}});
    }
    ++i;
  }
  return out;
}

std::vector<Decoded> decode(std::uint32_t protocol, std::span<const std::uint8_t> bytes) {
  return Decoder(protocol).decode(bytes);
}

}  // namespace kavrel::tool
