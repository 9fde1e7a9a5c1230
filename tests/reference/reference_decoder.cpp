// The streaming decoder as it stood before its fast paths, kept as the
// reference the differential test compares the decoder's events with. Only
// the class name and namespace differ from that implementation.
#include "reference/reference_decoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "frame/table.hpp"
#include "protocols/protocols.hpp"

namespace kavrel::decode::reference {
namespace {

// Turns a byte stream of one protocol into events for frames, unknown frames, bad check bytes and
// noise. A Model, built once from the protocol's table, reduces the frame patterns to distinct
// units, groups these into shapes and indexes them by two key bytes. State buffers the stream:
// feed appends bytes and run calls step at the head until more bytes are needed, after which
// compact drops what was decided. At each offset unit_at finds the matching units, and step
// combines consecutive ones into commands. quiet decides the remainder as if nothing followed.
constexpr std::size_t kWords = (kMaxFrame + 7) / 8;
// Marks an absent cell offset or check position, so no real offset may take this value.
constexpr std::uint8_t kNone = 0xFF;
// The search stops at this count because UnitMatch has no room for more.
constexpr std::size_t kMaxMatches = 8;  // units matching at one offset

using frame::Slot;

// What a frame says about itself. Sixteen signed bits hold a full byte 0..255 and still leave -1
// for a field the frame does not carry.
struct Fields {
  std::int16_t address;
  std::int16_t param;
  std::int16_t pan;
  std::int16_t tilt;
};
constexpr Fields kNoFields{-1, -1, -1, -1};

// Merges b into a; false when a field both carry differs.
bool merge(Fields& a, const Fields& b) noexcept {
  // An absent y changes nothing and an absent x takes y over. The chain of && stops at the first
  // conflict, so a may be half merged after a false result and should then be dropped.
  auto one = [](std::int16_t& x, std::int16_t y) {
    if (y < 0) {
      return true;
    }
    if (x < 0) {
      x = y;
      return true;
    }
    return x == y;
  };
  return one(a.address, b.address) && one(a.param, b.param) && one(a.pan, b.pan) &&
         one(a.tilt, b.tilt);
}

// A few cell offsets, kept inline.
struct Cells {
  std::array<std::uint8_t, 8> at{};
  std::uint8_t n = 0;

  // Offsets beyond the eighth are dropped, which keeps n within the array for begin and end.
  void push_back(std::uint8_t v) noexcept {
    if (n < at.size()) {
      at[n++] = v;
    }
  }
  [[nodiscard]] bool empty() const noexcept { return n == 0; }
  [[nodiscard]] std::size_t size() const noexcept { return n; }
  std::uint8_t operator[](std::size_t k) const noexcept { return at[k]; }
  [[nodiscard]] const std::uint8_t* begin() const noexcept { return at.data(); }
  [[nodiscard]] const std::uint8_t* end() const noexcept { return at.data() + n; }
};

// A cell whose byte the protocol computes from the address or parameter: its offset in the unit,
// and the index of its value in frame::Values.
struct Symbol {
  std::uint8_t at;
  std::uint8_t slot;
};

// One distinct frame pattern of the protocol. Commands refer to it by its index in Model::units,
// so the order of that vector must not change once commands exist.
struct Unit {
  std::uint8_t size = 0;
  std::uint8_t check_at = kNone;
  // A mask byte is FF where the unit has a fixed byte and 00 elsewhere. The value byte is 0
  // wherever the mask is, so a match is simply (bytes & mask) == value.
  std::array<std::uint64_t, kWords> mask{};
  std::array<std::uint64_t, kWords> value{};
  std::array<std::uint8_t, kMaxFrame> slot{};   // Slot of each cell, lit after folding
  std::array<std::uint8_t, kMaxFrame> speed{};  // frame::Speed of each cell
  Cells a_at;                                   // plain address cells
  Cells s_at;                                   // parameter cells that are no speed
  // Used for the parameter only when s_at is empty.
  std::uint8_t s_speed_at = kNone;              // a parameter cell that is a speed
  Cells pan_at, tilt_at;
  bool symbolic = false;          // has computed symbols
  bool simple = false;            // at most one cell of each field, no symbols
  std::uint8_t words = 0;         // of mask and value
  bool single_only = false;       // every command it starts is this unit alone
  std::vector<Reading> readings;  // of those commands, parameter to be filled in
  std::vector<Symbol> address_symbols, param_symbols;  // computed from them
  bool has_param = false;
  bool weak = false;       // no check byte and under three fixed bytes: easily seen in noise
  std::uint8_t fixed = 0;  // literal bytes
  // For units with computed symbols: the key bytes of every address (param)
  // 0..255, sorted, to find the value back.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> address_keys, param_keys;
};

// A unit as its shape's index holds it, for the plain case read in place.
struct Candidate {
  // The first eight bytes of the unit's mask and value. That is the whole unit only when plain is
  // set, so other candidates are checked against the Unit itself.
  std::uint64_t mask;
  std::uint64_t value;
  std::uint16_t unit;
  bool plain;                                // one word, at most one cell per field, no symbols
  std::uint8_t a_at, s_at, pan_at, tilt_at;  // kNone where absent
};

// A group of units with the same size, check position and first byte. The markers and the check
// byte are tested once for the group before single units are looked up.
struct Shape {
  std::uint8_t size = 0;
  std::uint8_t check_at = kNone;
  std::array<std::uint64_t, kWords> mask{};  // markers
  std::array<std::uint64_t, kWords> value{};
  std::vector<std::pair<std::uint8_t, std::uint8_t>> markers;  // (offset, byte)
  std::uint8_t a_at = kNone;             // where every unit of the shape has its address
  // Both may be the same offset, when a second byte would not separate the units further.
  std::uint8_t key_at = 0, key2_at = 0;  // the index bytes
  // Unit ids of index bytes (v, w): ids[bucket[h] .. bucket[h + 1]), h = hash(v, w).
  std::vector<std::uint32_t> bucket;
  // While shapes are being built this is a plain list of the units. It is then replaced by the
  // bucketed list, in which a unit can occur many times.
  std::vector<std::uint16_t> ids;
  // Runs parallel to ids, so the ranges in bucket apply to both.
  std::vector<Candidate> candidates;  // ids as records
  bool frames_unknown = false;        // whether a run of this shape alone is a frame
  // Frames of up to 8 bytes are checked in one word: the check is the sum
  // (or XOR) of the bytes under range_mask.
  bool one_word = false;
  // FF in each byte the check covers and 00 elsewhere, in memory order like the words that load
  // returns.
  std::uint64_t range_mask = 0;
};

// A sequence of units as sent, with the operations that send exactly this sequence. Several
// operations share one when their frames cannot be told apart, and a decoded frame then reports a
// reading for each.
struct Command {
  std::vector<std::uint16_t> units;
  std::vector<Op> ops;  // canonical order
};

constexpr std::size_t kBuckets = 4096;

// Shifting v by four spreads the pair over twelve bits: 52 and 07 give 527 hex. Different pairs
// may share a bucket, as 52, 17 and 53, 07 both give 537, so whatever a bucket holds must still be
// compared with the bytes.
constexpr std::size_t bucket_of(std::uint8_t v, std::uint8_t w) noexcept {
  return (static_cast<std::size_t>(v) << 4 ^ w) & (kBuckets - 1);
}

// Reads eight bytes whatever the frame length, so that many must be readable at p. The copy allows
// any alignment.
std::uint64_t load(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Goes through a byte array so that index at means the same byte as in the stream on any byte
// order, which the comparison with load relies on.
void set_byte(std::array<std::uint64_t, kWords>& words, std::size_t at, std::uint8_t b) noexcept {
  std::array<std::uint8_t, kWords * 8> bytes{};
  std::memcpy(bytes.data(), words.data(), bytes.size());
  bytes[at] = b;
  std::memcpy(words.data(), bytes.data(), bytes.size());
}

std::uint8_t byte_at(const std::array<std::uint64_t, kWords>& words, std::size_t at) noexcept {
  std::array<std::uint8_t, kWords * 8> bytes{};
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes[at];
}

bool masked_equal(const std::array<std::uint64_t, kWords>& mask,
                  const std::array<std::uint64_t, kWords>& value, std::size_t size,
                  const std::uint8_t* b) noexcept {
  // A size of 11 takes two words. The bytes past the size have a mask of 0 and cannot influence
  // the result.
  for (std::size_t w = 0; w * 8 < size; ++w) {
    if ((load(b + 8 * w) & mask[w]) != value[w]) {
      return false;
    }
  }
  return true;
}

// Packs the bytes at the first four symbols into a number, earliest symbol highest: 12 and 34 give
// 1234 hex. Symbols after the fourth are left to the full comparison in fields_of.
std::uint32_t key_of(const std::vector<Symbol>& symbols, const std::uint8_t* b) noexcept {
  std::uint32_t key = 0;
  for (std::size_t k = 0; k < symbols.size() && k < 4; ++k) {
    key = key << 8 | b[symbols[k].at];
  }
  return key;
}

// Must pack in the same order as the overload for stream bytes, since the two results are compared
// with each other.
std::uint32_t key_of(const std::vector<Symbol>& symbols, const frame::Values& v) noexcept {
  std::uint32_t key = 0;
  for (std::size_t k = 0; k < symbols.size() && k < 4; ++k) {
    key = key << 8 | v[symbols[k].slot];
  }
  return key;
}

// Searching for the key paired with 0 lands on the lowest value that produces it, so an ambiguous
// key resolves to the smallest address or parameter. Gives -1 when no value does.
int find_key(const std::vector<std::pair<std::uint32_t, std::uint8_t>>& keys,
             std::uint32_t key) noexcept {
  const auto it = std::lower_bound(keys.begin(), keys.end(), std::make_pair(key, std::uint8_t{0}));
  return it != keys.end() && it->first == key ? it->second : -1;
}

}  // namespace

// ---- The protocol's model -------------------------------------------------

struct Model {
  std::uint32_t protocol = 0;
  const frame::Protocol* table = nullptr;
  frame::Values base{};       // values at address 0, parameter 0
  // Subtracting this from a wire byte in eight bits gives the camera. With an offset of 1, wire 00
  // is camera 255.
  std::uint8_t a_offset = 0;  // wire address of camera 0
  std::vector<Unit> units;
  std::vector<Shape> shapes;
  // Bit s stands for shapes[s]. Since shapes are sorted by falling size, the lowest set bit is the
  // longest shape.
  std::array<std::uint64_t, 256> shapes_by_first{};  // shapes a run starting with v may have
  std::vector<Command> commands;
  std::vector<std::vector<std::uint16_t>> commands_by_first;  // unit id -> commands, longest first
  std::size_t longest_unit = 0;

  // The order of the steps matters: slots are classified before units are made from them, commands
  // are collected before they are indexed by first unit, and the shapes come last because they
  // need the complete list of units. The number p must be a valid index into kTables.
  explicit Model(std::uint32_t p) : protocol(p), table(kTables[p]) {
    base = table->values(0, 0);
    a_offset = base[frame::slot(Slot::a)];
    // Which computed slots are constants, which follow the address, which
    // the parameter.
    std::array<bool, frame::kSlotCount> by_address{}, by_param{};
    // Tries all other byte values for the address and for the parameter. A slot that never leaves
    // its base value in either run is a constant, and unit_id folds it into the fixed bytes.
    for (std::uint32_t k = 1; k < 256; ++k) {
      const frame::Values va = table->values(k, 0);
      const frame::Values vp = table->values(0, k);
      for (std::size_t s = frame::slot(Slot::x0); s < frame::kSlotCount; ++s) {
        by_address[s] = by_address[s] || va[s] != base[s];
        by_param[s] = by_param[s] || vp[s] != base[s];
      }
    }
    for (const Op op : kAllOps) {
      const frame::PatternView& v = table->ops[index_of(op)];
      if (!v.supported()) {
        continue;
      }
      Command c;
      for (std::size_t f = 0; f < v.frames; ++f) {
        c.units.push_back(unit_id(v, f, by_address, by_param));
      }
      // Two operations with equal unit sequences cannot be distinguished on the wire, so they
      // share a command. As kAllOps is walked in order, ops comes out in that order too.
      auto same = std::find_if(commands.begin(), commands.end(),
                               [&](const Command& o) { return o.units == c.units; });
      if (same == commands.end()) {
        c.ops.push_back(op);
        commands.push_back(std::move(c));
      } else {
        same->ops.push_back(op);
      }
    }
    commands_by_first.resize(units.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
      commands_by_first[commands[i].units[0]].push_back(static_cast<std::uint16_t>(i));
    }
    for (auto& list : commands_by_first) {
      // Longest first lets later code read the greatest length from the first entry alone.
      std::stable_sort(list.begin(), list.end(), [&](std::uint16_t a, std::uint16_t b) {
        return commands[a].units.size() > commands[b].units.size();
      });
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
      Unit& u = units[i];
      const auto& list = commands_by_first[i];
      // If the longest command starting with this unit has one unit, it is the only one, as
      // commands with equal sequences were merged above.
      u.single_only = !list.empty() && commands[list[0]].units.size() == 1;
      if (u.single_only) {
        for (const Op op : commands[list[0]].ops) {
          // The -1 stays when the frame has no parameter, otherwise step writes the value from the
          // frame over it.
          u.readings.push_back({op, table->actions[index_of(op)], -1});
        }
      }
    }
    build_shapes();
  }

  // Translates frame f of a pattern into a unit and returns its index, reusing an equal unit if
  // there is one. Offsets in the pattern count from the start of the whole command and are made
  // relative to this frame.
  std::uint16_t unit_id(const frame::PatternView& v, std::size_t f,
                        const std::array<bool, frame::kSlotCount>& by_address,
                        const std::array<bool, frame::kSlotCount>& by_param) {
    Unit u;
    const std::size_t first = v.start[f];
    u.size = static_cast<std::uint8_t>(v.start[f + 1] - first);
    longest_unit = std::max<std::size_t>(longest_unit, u.size);
    if (v.check_at[f] != frame::kNoCheck) {
      u.check_at = static_cast<std::uint8_t>(v.check_at[f] - first);
    }
    for (std::size_t k = 0; k < u.size; ++k) {
      const frame::Cell cell = v.cells[first + k];
      const auto at = static_cast<std::uint8_t>(k);
      auto s = static_cast<std::size_t>(cell.slot);
      std::uint8_t literal = cell.value;
      // Once folded, such a cell is treated like any literal, which gives the mask more fixed
      // bytes to match on.
      if (s >= frame::slot(Slot::x0) && !by_address[s] && !by_param[s]) {
        literal = base[s];  // a constant of the protocol
        s = frame::slot(Slot::lit);
      }
      u.slot[k] = static_cast<std::uint8_t>(s);
      u.speed[k] = static_cast<std::uint8_t>(cell.speed);
      if (cell.speed == frame::Speed::pan) {
        u.pan_at.push_back(at);
      } else if (cell.speed == frame::Speed::tilt) {
        u.tilt_at.push_back(at);
      }
      if (s == frame::slot(Slot::lit)) {
        // A fixed speed is kept out of the mask. A frame with another speed then still matches,
        // and the byte received is reported as pan or tilt.
        if (cell.speed == frame::Speed::none) {
          set_byte(u.mask, k, 0xFF);
          set_byte(u.value, k, literal);
        }
      } else if (s == frame::slot(Slot::a)) {
        u.a_at.push_back(at);
      } else if (s == frame::slot(Slot::s)) {
        u.has_param = true;
        if (cell.speed == frame::Speed::none) {
          u.s_at.push_back(at);
        } else if (u.s_speed_at == kNone) {
          u.s_speed_at = at;
        }
      } else if (s != frame::slot(Slot::ck)) {
        // Check cells get no entry because check_ok deals with them. A slot that follows both
        // inputs is listed under the address, and fields_of later verifies it with both values.
        if (by_address[s]) {
          u.address_symbols.push_back({at, static_cast<std::uint8_t>(s)});
        } else {
          u.param_symbols.push_back({at, static_cast<std::uint8_t>(s)});
          u.has_param = true;
        }
      }
    }
    std::size_t fixed = 0;
    for (std::size_t k = 0; k < u.size; ++k) {
      fixed += byte_at(u.mask, k) == 0xFF ? 1U : 0U;
    }
    u.weak = u.check_at == kNone && fixed < 3;
    u.fixed = static_cast<std::uint8_t>(fixed);
    for (std::size_t i = 0; i < units.size(); ++i) {
      const Unit& o = units[i];
      // Only the defining members are compared, as the others follow from them or are not filled
      // in yet. Patterns that differ just in the value of a fixed speed therefore become one unit.
      if (o.size == u.size && o.check_at == u.check_at && o.slot == u.slot && o.speed == u.speed &&
          o.mask == u.mask && o.value == u.value) {
        return static_cast<std::uint16_t>(i);
      }
    }
    u.symbolic = !u.address_symbols.empty() || !u.param_symbols.empty();
    u.simple = !u.symbolic && u.a_at.size() <= 1 && u.s_at.size() <= 1 && u.pan_at.size() <= 1 &&
               u.tilt_at.size() <= 1;
    u.words = static_cast<std::uint8_t>((u.size + 7) / 8);
    if (u.symbolic) {
      // Builds the reverse tables by computing the symbols for all 256 values of one input while
      // the other is 0. A frame's bytes can then be turned back into an address or parameter by
      // search.
      for (std::uint32_t k = 256; k-- > 0;) {
        u.address_keys.emplace_back(key_of(u.address_symbols, table->values(k, 0)),
                                    static_cast<std::uint8_t>(k));
        u.param_keys.emplace_back(key_of(u.param_symbols, table->values(0, k)),
                                  static_cast<std::uint8_t>(k));
      }
      // Lowest value first among equal keys.
      auto order = [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
      };
      std::sort(u.address_keys.begin(), u.address_keys.end(), order);
      std::sort(u.param_keys.begin(), u.param_keys.end(), order);
    }
    units.push_back(std::move(u));
    return static_cast<std::uint16_t>(units.size() - 1);
  }

  // Groups units, picks two index bytes per shape, fills the buckets and finally sorts. The table
  // by first byte has to come after the sort, since its bits are positions in the sorted vector.
  void build_shapes() {
    std::vector<std::uint16_t> shape_of(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      const Unit& u = units[i];
      // Units that start with a fixed byte are kept apart from those that do not, and by that
      // byte, so each shape is filed under one first byte or under all of them.
      const bool sync = byte_at(u.mask, 0) == 0xFF;
      const std::uint8_t first = byte_at(u.value, 0);
      std::size_t s = 0;
      for (; s < shapes.size(); ++s) {
        const Shape& sh = shapes[s];
        const Unit& rep = units[sh.ids[0]];
        const bool rep_sync = byte_at(rep.mask, 0) == 0xFF;
        if (sh.size == u.size && sh.check_at == u.check_at && rep_sync == sync &&
            (!sync || byte_at(rep.value, 0) == first)) {
          break;
        }
      }
      if (s == shapes.size()) {
        Shape sh;
        sh.size = u.size;
        sh.check_at = u.check_at;
        sh.mask = u.mask;
        sh.value = u.value;
        sh.a_at = u.a_at.empty() ? kNone : u.a_at[0];
        shapes.push_back(std::move(sh));
      }
      Shape& sh = shapes[s];
      if (!sh.ids.empty()) {
        for (std::size_t k = 0; k < u.size; ++k) {
          // A marker survives only if each unit has the same fixed byte there. With units BF 52
          // and BF 53 the BF stays a marker, while the next byte is cleared in both mask and
          // value.
          if (byte_at(u.mask, k) != 0xFF || byte_at(u.value, k) != byte_at(sh.value, k)) {
            set_byte(sh.mask, k, 0);
            set_byte(sh.value, k, 0);
          }
        }
        // The address of an unknown frame can be read only from an offset that holds the address
        // in every unit of the shape.
        if (sh.a_at != kNone && std::find(u.a_at.begin(), u.a_at.end(), sh.a_at) == u.a_at.end()) {
          sh.a_at = kNone;
        }
      }
      sh.ids.push_back(static_cast<std::uint16_t>(i));
      shape_of[i] = static_cast<std::uint16_t>(s);
    }
    for (Shape& sh : shapes) {
      std::array<std::uint8_t, kWords * 8> m{}, v{};
      std::memcpy(m.data(), sh.mask.data(), m.size());
      std::memcpy(v.data(), sh.value.data(), v.size());
      for (std::size_t k = 0; k < sh.size; ++k) {
        if (m[k] == 0xFF) {
          sh.markers.emplace_back(static_cast<std::uint8_t>(k), v[k]);
        }
      }
      // A shape frames unknown commands when a check byte confirms it, or
      // when enough fixed bytes mark it out.
      sh.frames_unknown = (sh.check_at != kNone && !sh.markers.empty()) || sh.markers.size() >= 3;
      // The index bytes: the offsets where the units' literals differ most.
      auto literal = [&](std::uint16_t id, std::size_t k) {
        return byte_at(units[id].mask, k) == 0xFF;
      };
      // Counts the different byte pairs at two offsets among units that are fixed at both. Called
      // with the same offset twice it counts the values at that one offset.
      auto distinct = [&](std::size_t k, std::size_t k2) {
        std::vector<bool> seen(65536);
        std::size_t count = 0;
        for (const std::uint16_t id : sh.ids) {
          if (literal(id, k) && literal(id, k2)) {
            const std::size_t pair =
                byte_at(units[id].value, k) * 256U + byte_at(units[id].value, k2);
            count += seen[pair] ? 0U : 1U;
            seen[pair] = true;
          }
        }
        return count;
      };
      std::size_t best = 0;
      for (std::size_t k = 0; k < sh.size; ++k) {
        if (const std::size_t d = distinct(k, k); d > best) {
          best = d;
          sh.key_at = static_cast<std::uint8_t>(k);
        }
      }
      // Starts out equal to the first key, and best carries over, so a second offset is taken only
      // if the pair separates more units than the first byte did.
      sh.key2_at = sh.key_at;
      for (std::size_t k = 0; k < sh.size; ++k) {
        if (const std::size_t d = distinct(sh.key_at, k); d > best) {
          best = d;
          sh.key2_at = static_cast<std::uint8_t>(k);
        }
      }
      std::vector<std::vector<std::uint16_t>> lists(kBuckets);
      for (const std::uint16_t id : sh.ids) {
        // Flags collect the buckets first, because several pairs may lead to the same one and the
        // unit must be listed there just once.
        std::vector<bool> in(kBuckets);
        // A unit without a fixed byte at a key offset can occur with any byte there, so it is
        // filed under all 256 values. Without that a lookup by the received byte would miss it.
        const bool any1 = !literal(id, sh.key_at);
        const bool any2 = !literal(id, sh.key2_at);
        const std::uint8_t v1 = byte_at(units[id].value, sh.key_at);
        const std::uint8_t v2 = byte_at(units[id].value, sh.key2_at);
        for (std::size_t a = 0; a < 256; ++a) {
          if (!any1 && a != v1) {
            continue;
          }
          for (std::size_t c = 0; c < 256; ++c) {
            if (!any2 && c != v2) {
              continue;
            }
            in[bucket_of(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(c))] = true;
          }
        }
        for (std::size_t h = 0; h < kBuckets; ++h) {
          if (in[h]) {
            lists[h].push_back(id);
          }
        }
      }
      std::vector<std::uint16_t> flat;
      // The extra entry closes the last bucket, so bucket[h + 1] can be read for every h.
      sh.bucket.resize(kBuckets + 1);
      for (std::size_t h = 0; h < kBuckets; ++h) {
        sh.bucket[h] = static_cast<std::uint32_t>(flat.size());
        flat.insert(flat.end(), lists[h].begin(), lists[h].end());
      }
      sh.bucket[kBuckets] = static_cast<std::uint32_t>(flat.size());
      // From here on ids[0] no longer stands for the shape's first unit, so grouping has to be
      // finished.
      sh.ids = std::move(flat);
      for (const std::uint16_t id : sh.ids) {
        const Unit& u = units[id];
        Candidate c{u.mask[0], u.value[0], id,    u.simple && u.words == 1,
                    kNone,     kNone,      kNone, kNone};
        c.a_at = u.a_at.empty() ? kNone : u.a_at[0];
        // The same preference as in fields_of: a plain parameter cell goes before one that is also
        // a speed.
        c.s_at = !u.s_at.empty() ? u.s_at[0] : u.s_speed_at;
        c.pan_at = u.pan_at.empty() ? kNone : u.pan_at[0];
        c.tilt_at = u.tilt_at.empty() ? kNone : u.tilt_at[0];
        sh.candidates.push_back(c);
      }
      const frame::CheckRule rule = table->check;
      sh.one_word = sh.size <= 8;
      if (sh.one_word && sh.check_at != kNone) {
        // The covered bytes run from rule.first up to but not including last. With first 1, gap 0
        // and the check at 6, these are bytes 1 to 5. check_ok computes the same end for longer
        // frames, and the two must agree.
        const std::size_t last = sh.check_at >= rule.gap ? sh.check_at - rule.gap : 0U;
        std::array<std::uint8_t, 8> lanes{};
        for (std::size_t k = rule.first; k < last; ++k) {
          lanes[k] = 0xFF;
        }
        std::memcpy(&sh.range_mask, lanes.data(), lanes.size());
      }
    }
    // Longer shapes first, so that the first known match is the longest.
    std::vector<std::size_t> order(shapes.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return shapes[a].size > shapes[b].size; });
    std::vector<Shape> sorted;
    sorted.reserve(shapes.size());
    for (const std::size_t i : order) {
      sorted.push_back(std::move(shapes[i]));
    }
    shapes = std::move(sorted);
    // The limit is the width of the masks in shapes_by_first.
    if (shapes.size() > 64) {
      shapes.resize(64);  // never reached by the catalogue's tables
    }
    for (std::size_t s = 0; s < shapes.size(); ++s) {
      const Shape& sh = shapes[s];
      const std::uint8_t m0 = byte_at(sh.mask, 0);
      const std::uint8_t v0 = byte_at(sh.value, 0);
      for (std::size_t b = 0; b < 256; ++b) {
        // A shape whose first byte is not fixed may begin with any byte and is entered under all
        // of them.
        if (m0 != 0xFF || v0 == b) {
          shapes_by_first[b] |= std::uint64_t{1} << s;
        }
      }
    }
  }

  // The fields of unit u over bytes b, if the unit's computed cells agree.
  bool fields_of(const Unit& u, const std::uint8_t* b, Fields& out) const noexcept {
    // With no repeated cells and no symbols there is nothing that could disagree, so this path
    // cannot fail.
    if (u.simple) {
      auto cell = [b](const Cells& c) {
        return c.empty() ? std::int16_t{-1} : std::int16_t{b[c[0]]};
      };
      out.address = u.a_at.empty()
                        ? std::int16_t{-1}
                        : std::int16_t{static_cast<std::uint8_t>(b[u.a_at[0]] - a_offset)};
      out.param =
          u.s_at.empty() && u.s_speed_at != kNone ? std::int16_t{b[u.s_speed_at]} : cell(u.s_at);
      out.pan = cell(u.pan_at);
      out.tilt = cell(u.tilt_at);
      return true;
    }
    // Collected in a local so that out stays untouched when the unit turns out not to fit.
    Fields f = kNoFields;
    if (!u.a_at.empty()) {
      const std::uint8_t wire = b[u.a_at[0]];
      // A unit may repeat the address, and then the copies have to agree. The same goes for the
      // parameter and both speeds below.
      for (std::size_t k = 1; k < u.a_at.size(); ++k) {
        if (b[u.a_at[k]] != wire) {
          return false;
        }
      }
      f.address = static_cast<std::uint8_t>(wire - a_offset);
    }
    if (!u.s_at.empty()) {
      const std::uint8_t s = b[u.s_at[0]];
      for (std::size_t k = 1; k < u.s_at.size(); ++k) {
        if (b[u.s_at[k]] != s) {
          return false;
        }
      }
      f.param = s;
    } else if (u.s_speed_at != kNone) {
      f.param = b[u.s_speed_at];
    }
    if (!u.pan_at.empty()) {
      f.pan = b[u.pan_at[0]];
      for (std::size_t k = 1; k < u.pan_at.size(); ++k) {
        if (b[u.pan_at[k]] != f.pan) {
          return false;
        }
      }
    }
    if (!u.tilt_at.empty()) {
      f.tilt = b[u.tilt_at[0]];
      for (std::size_t k = 1; k < u.tilt_at.size(); ++k) {
        if (b[u.tilt_at[k]] != f.tilt) {
          return false;
        }
      }
    }
    if (u.symbolic) {
      if (!u.address_symbols.empty()) {
        const int a = find_key(u.address_keys, key_of(u.address_symbols, b));
        // The computed cells must lead to some address, and to the same one as a plain address
        // cell if the unit has both.
        if (a < 0 || (f.address >= 0 && f.address != a)) {
          return false;
        }
        f.address = static_cast<std::int16_t>(a);
      }
      if (!u.param_symbols.empty()) {
        const int p = find_key(u.param_keys, key_of(u.param_symbols, b));
        if (p < 0 || (f.param >= 0 && f.param != p)) {
          return false;
        }
        f.param = static_cast<std::int16_t>(p);
      }
      // The key search is not yet proof: its tables assume 0 for the other input and look at four
      // symbols at most. The values are therefore computed again from the address and parameter
      // found, with 0 for an absent one, and each computed cell is compared.
      const frame::Values v = table->values(static_cast<std::uint32_t>(std::max<int>(f.address, 0)),
                                            static_cast<std::uint32_t>(std::max<int>(f.param, 0)));
      for (const std::vector<Symbol>* list : {&u.address_symbols, &u.param_symbols}) {
        for (const Symbol& s : *list) {
          if (b[s.at] != v[s.slot]) {
            return false;
          }
        }
      }
    }
    out = f;
    return true;
  }
};

// ---- Matching at one offset ------------------------------------------------

namespace {

// The verdict for one offset. need means that a longer shape is still possible, unknown is a frame
// of a known shape without a matching unit, and bad_check is such a shape with a wrong check byte.
enum class Found : std::uint8_t { need, none, known, unknown, bad_check };

// Filled by unit_at; the arrays hold `count` entries and are otherwise left
// as they are.
struct UnitMatch {
  // size, ids and fields describe a match only for the verdicts that set them. For known, ids[k]
  // and fields[k] belong together.
  Found found;
  std::uint8_t size;
  std::uint8_t count;    // known units
  std::int16_t address;  // of an unknown or bad frame
  std::array<std::uint16_t, kMaxMatches> ids;
  std::array<Fields, kMaxMatches> fields;
};

// The bytes of w added (or XORed) together.
std::uint8_t lane_sum(std::uint64_t w) noexcept {
  constexpr std::uint64_t kEven = 0x00FF00FF00FF00FFULL;
  // Adds neighbouring bytes, so each 16-bit lane is at most 1FE and cannot spill into the next.
  const std::uint64_t pairs = (w & kEven) + ((w >> 8) & kEven);  // four lanes of 16 bits
  // The multiplication gathers the sum of the four lanes in the top one. It is at most 7F8, so
  // nothing is lost there before the cast reduces it modulo 256.
  return static_cast<std::uint8_t>((pairs * 0x0001000100010001ULL) >> 48);
}
std::uint8_t lane_xor(std::uint64_t w) noexcept {
  // Each step folds the upper half onto the lower, from eight bytes to four, two and one.
  w ^= w >> 32;
  w ^= w >> 16;
  w ^= w >> 8;
  return static_cast<std::uint8_t>(w);
}

// Tells whether the check byte fits. A shape without one passes, which leaves the decision to its
// fixed bytes.
bool check_ok(const Model& m, const Shape& sh, const std::uint8_t* b) noexcept {
  if (sh.check_at == kNone) {
    return true;
  }
  const frame::CheckRule rule = m.table->check;
  // Short frames are added or XORed in one go. The range mask removes the check byte itself and
  // any bytes after the frame that load picked up.
  if (sh.one_word && std::endian::native == std::endian::little) {
    const std::uint64_t w = load(b) & sh.range_mask;
    const std::uint8_t acc = rule.kind == frame::CheckKind::xor_all ? lane_xor(w) : lane_sum(w);
    return frame::finish(rule, acc) == b[sh.check_at];
  }
  const std::size_t last = sh.check_at >= rule.gap ? sh.check_at - rule.gap : 0U;
  std::uint8_t acc = 0;
  if (rule.kind == frame::CheckKind::xor_all) {
    for (std::size_t k = rule.first; k < last; ++k) {
      acc = static_cast<std::uint8_t>(acc ^ b[k]);
    }
  } else {
    for (std::size_t k = rule.first; k < last; ++k) {
      acc = static_cast<std::uint8_t>(acc + b[k]);
    }
  }
  return frame::finish(rule, acc) == b[sh.check_at];
}

std::int16_t shape_address(const Model& m, const Shape& sh, const std::uint8_t* b) noexcept {
  return static_cast<std::int16_t>(
      sh.a_at == kNone ? -1 : static_cast<std::uint8_t>(b[sh.a_at] - m.a_offset));
}

// What starts at b, with n bytes there; `final` when no more will come.
[[gnu::always_inline]] inline void unit_at(const Model& m, const std::uint8_t* b, std::size_t n,
                                           bool final, UnitMatch& r) noexcept {
  // Only the members that decide how the result is read are reset. A slot reused from an earlier
  // match may still hold old entries beyond count.
  r.found = Found::none;
  r.count = 0;
  r.size = 0;
  r.address = -1;
  if (n == 0) {
    r.found = final ? Found::none : Found::need;
    return;
  }
  std::uint64_t candidates = m.shapes_by_first[b[0]];
  bool need = false;
  std::uint8_t unknown_size = 0, bad_size = 0;
  std::int16_t unknown_address = -1, bad_address = -1;
  while (candidates != 0) {
    // Takes the lowest set bit, which is the longest shape left, and the next line clears it.
    const auto s = static_cast<std::size_t>(std::countr_zero(candidates));
    candidates &= candidates - 1;
    const Shape& sh = m.shapes[s];
    // A shape that does not fit yet still matters if more bytes can come and the markers seen so
    // far agree. Markers beyond n count as possible.
    if (sh.size > n) {
      if (!final && !need) {
        need = std::all_of(sh.markers.begin(), sh.markers.end(), [&](const auto& mk) {
          return mk.first >= n || b[mk.first] == mk.second;
        });
      }
      continue;
    }
    if (sh.size <= 8 ? (load(b) & sh.mask[0]) != sh.value[0]
                     : !masked_equal(sh.mask, sh.value, sh.size, b)) {
      continue;
    }
    if (!check_ok(m, sh, b)) {
      // Only the first, and so the longest, failure is kept, and only for shapes that are
      // distinctive enough to be called a frame.
      if (bad_size == 0 && sh.frames_unknown) {
        bad_size = sh.size;
        bad_address = shape_address(m, sh, b);
      }
      continue;
    }
    // Once a shape has given known units, shorter ones are not searched any more, so all entries
    // in r have the same size.
    if (r.count == 0) {
      // The two key bytes select a short list, and each candidate in it is then compared in full
      // because buckets can be shared.
      const std::size_t h = bucket_of(b[sh.key_at], b[sh.key2_at]);
      const Candidate* c = sh.candidates.data() + sh.bucket[h];
      const Candidate* const end = sh.candidates.data() + sh.bucket[h + 1];
      const std::uint64_t w = load(b);
      for (; c != end && r.count < kMaxMatches; ++c) {
        if (c->plain) {
          if ((w & c->mask) != c->value) {
            continue;
          }
          auto cell = [b](std::uint8_t at) {
            return at == kNone ? std::int16_t{-1} : std::int16_t{b[at]};
          };
          Fields& f = r.fields[r.count];
          f.address = c->a_at == kNone
                          ? std::int16_t{-1}
                          : std::int16_t{static_cast<std::uint8_t>(b[c->a_at] - m.a_offset)};
          f.param = cell(c->s_at);
          f.pan = cell(c->pan_at);
          f.tilt = cell(c->tilt_at);
          r.ids[r.count++] = c->unit;
          continue;
        }
        const Unit& u = m.units[c->unit];
        // The mask comes first as the cheaper test. If fields_of refuses, count does not move and
        // the same entry is used for the next candidate.
        if (masked_equal(u.mask, u.value, u.size, b) && m.fields_of(u, b, r.fields[r.count])) {
          r.ids[r.count++] = c->unit;
        }
      }
      if (r.count != 0) {
        r.size = sh.size;
        continue;
      }
    }
    // The shape and its check byte fit but no unit does. The longest such shape is remembered as a
    // frame with an unknown command.
    if (unknown_size == 0 && sh.frames_unknown) {
      unknown_size = sh.size;
      unknown_address = shape_address(m, sh, b);
    }
  }
  // Waiting comes before a known match because any shape still open is longer than those that fit
  // in n bytes. Settling early would make the result depend on how the stream was cut into pieces.
  if (need) {
    r.found = Found::need;
  } else if (r.count != 0) {
    r.found = Found::known;
  } else if (unknown_size != 0) {
    r.found = Found::unknown;
    r.size = unknown_size;
    r.address = unknown_address;
  } else if (bad_size != 0) {
    r.found = Found::bad_check;
    r.size = bad_size;
    r.address = bad_address;
  }
}

constexpr int kChain = 4;  // units an alignment is judged by

// Looks the unit up among all matches at one offset, since the same bytes may fit several units
// and a command needs a particular one.
bool contains(const UnitMatch& u, std::uint16_t id, Fields& f) noexcept {
  for (std::size_t k = 0; k < u.count; ++k) {
    if (u.ids[k] == id) {
      f = u.fields[k];
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- The stream ------------------------------------------------------------

namespace {

constexpr std::size_t kBuffer = 1024;
constexpr std::size_t kPad = 64;  // whole-word loads past the last byte stay inside

}  // namespace

// Everything that changes while decoding, next to the model that does not. Bytes from head to
// count are still undecided, and base + index is a byte's position in the stream.
struct ReferenceDecoder::State {
  explicit State(std::uint32_t p) : model(p) {}

  Model model;
  std::array<std::uint8_t, kBuffer + kPad> buffer{};
  std::size_t count = 0;   // bytes in buffer
  std::size_t head = 0;    // next undecided byte
  std::uint64_t base = 0;  // stream offset of buffer[0]
  std::uint64_t fed = 0;
  Event event;  // reused: only the fields of the current kind are meaningful
  Event noise;
  std::array<UnitMatch, frame::kMaxFrames> chain{};
  // SIZE_MAX means the readings cannot be reused and have to be copied again.
  std::size_t readings_of = SIZE_MAX;  // the unit whose readings event.readings holds
  // What starts at recent offsets, for judging alignments: each offset's
  // match is worked out once.
  std::array<UnitMatch, 64> memo{};
  std::array<std::uint64_t, 64> memo_at{};  // stream offset + 1 of each entry, 0 none

  UnitMatch match_at(std::size_t at, bool final) {
    // Keyed by stream position and not buffer index, so entries remain correct after compact moves
    // the bytes. The added one keeps position 0 apart from an empty entry.
    const std::uint64_t key = base + at + 1;
    const auto index = static_cast<std::size_t>(key % memo.size());
    UnitMatch& slot = memo[index];
    std::uint64_t& tag = memo_at[index];
    if (tag != key) {
      unit_at(model, buffer.data() + at, count - at, final, slot);
      // A verdict of need is not remembered, because it can change as soon as more bytes arrive.
      tag = slot.found == Found::need ? 0 : key;
    }
    return slot;
  }

  // How well the units from buffer offset `at` follow each other: the fixed
  // bytes of up to kChain known units in a row (of the most specific unit at
  // each step), so that an alignment of weak units loses to one of telling
  // units; -1 when more bytes are needed to tell.
  int units_in_step(std::size_t at, bool final) {
    int score = 0;
    for (int k = 0; k < kChain; ++k) {
      // Copied, as a later call may reuse the entry that match_at refers to.
      const UnitMatch u = match_at(at, final);
      if (u.found == Found::need) {
        return -1;
      }
      if (u.found != Found::known) {
        break;
      }
      int best = 0;
      for (std::size_t i = 0; i < u.count; ++i) {
        best = std::max<int>(best, model.units[u.ids[i]].fixed);
      }
      // The extra point counts the unit itself, so even units with no fixed bytes add up. Two
      // units in a row with two fixed bytes each score 6.
      score += best + 1;
      at += u.size;
    }
    return score;
  }

  // Setting the size back to 0 is what closes the run, and add_noise then fills in a fresh header
  // for the next byte.
  void flush_noise(Sink sink) {
    if (noise.size != 0) {
      sink(noise);
      noise.size = 0;
    }
  }

  void add_noise(Sink sink, std::size_t at) {
    if (noise.size == 0) {
      noise.kind = Kind::noise;
      noise.offset = base + at;
      noise.address = -1;
      noise.speed = {};
      noise.param = -1;
      noise.action = Action::none;
      noise.reading_count = 0;
    }
    noise.bytes[noise.size++] = buffer[at];
    // A run longer than one event can hold is reported in pieces, each with its own offset.
    if (noise.size == kMaxEventBytes) {
      flush_noise(sink);
    }
  }

  void emit(Sink sink, Kind kind, std::size_t size) {
    // Noise collected so far lies before this frame, so it has to go out first to keep events in
    // stream order.
    flush_noise(sink);
    event.kind = kind;
    event.offset = base + head;
    event.size = static_cast<std::uint32_t>(size);
    // A whole event's worth: the buffer has that much room past its bytes.
    static_assert(kPad >= kMaxEventBytes);
    // Copies a fixed amount, which may include bytes after the frame. The event's size says how
    // many belong to it.
    std::memcpy(event.bytes.data(), buffer.data() + head, kMaxEventBytes);
    sink(event);
    head += size;
  }

  // A frame without readings: an unknown command or a bad check byte.
  void emit_bare(Sink sink, Kind kind, std::size_t size, const Fields& f) {
    event.address = f.address;
    event.speed = {f.pan, f.tilt};
    event.param = -1;
    event.action = Action::none;
    // The readings array itself is left alone, so readings_of stays true and the next frame of the
    // same unit can still reuse it.
    event.reading_count = 0;
    emit(sink, kind, size);
  }

  // Decides at head; false when more bytes are needed first.
  bool step(Sink sink, bool final) {
    const Model& m = model;
    const std::uint8_t* b = buffer.data() + head;
    const std::size_t n = count - head;
    UnitMatch& first = chain[0];
    unit_at(m, b, n, final, first);
    switch (first.found) {
      case Found::need:
        return false;
      case Found::none:
        // Gives up just one byte, so a frame that starts at the next one is not missed.
        add_noise(sink, head);
        ++head;
        return true;
      case Found::unknown:
        emit_bare(sink, Kind::unknown, first.size, {first.address, -1, -1, -1});
        return true;
      case Found::bad_check: {
        // A valid frame starting inside the run wins over it.
        UnitMatch inner;
        // A damaged run may hide the start of a good frame, for instance after a lost byte. If one
        // begins inside, only the first byte is given up here and the following steps work towards
        // it.
        for (std::size_t k = 1; k < first.size; ++k) {
          unit_at(m, b + k, n - k, final, inner);
          // Whether a frame starts inside cannot be told yet, and reporting the bad run now would
          // swallow its beginning.
          if (inner.found == Found::need) {
            return false;
          }
          if (inner.found == Found::known || inner.found == Found::unknown) {
            add_noise(sink, head);
            ++head;
            return true;
          }
        }
        emit_bare(sink, Kind::bad_check, first.size, {first.address, -1, -1, -1});
        return true;
      }
      case Found::known:
        break;
    }
    const Unit& only = m.units[first.ids[0]];
    // Each condition rules out a question that step_general has to answer: which of several units
    // it is, whether further units complete a longer command, and whether the alignment can be
    // trusted.
    if (first.count == 1 && only.single_only && !only.weak) {
      // The common case: one unit, one command.
      const Fields& f = first.fields[0];
      const std::size_t readings = only.readings.size();
      // Readings without a parameter are the same for each frame of a unit, so a repeated frame
      // needs no copy. With a parameter they are overwritten below, and SIZE_MAX then forces a
      // fresh copy next time.
      if (readings_of != first.ids[0] || f.param >= 0) {
        std::memcpy(event.readings.data(), only.readings.data(), readings * sizeof(Reading));
        readings_of = f.param >= 0 ? SIZE_MAX : first.ids[0];
        if (f.param >= 0) {
          for (std::size_t k = 0; k < readings; ++k) {
            event.readings[k].param = f.param;
          }
        }
      }
      event.reading_count = static_cast<std::uint8_t>(readings);
      event.action = event.readings[0].action;
      event.address = f.address;
      event.speed = {f.pan, f.tilt};
      event.param = f.param;
      emit(sink, Kind::frame, first.size);
      return true;
    }
    // The general path writes its own readings into the event, so the note about their unit no
    // longer holds.
    readings_of = SIZE_MAX;
    return step_general(sink, final, b, n);
  }

  bool step_general(Sink sink, bool final, const std::uint8_t* b, std::size_t n) {
    const Model& m = model;
    const UnitMatch& first = chain[0];
    // A weak unit gives way to a unit starting inside it that more units
    // follow in step.
    bool weak = false;
    for (std::size_t k = 0; k < first.count; ++k) {
      weak = weak || m.units[first.ids[k]].weak;
    }
    if (weak) {
      // -2 means not worked out yet, which differs from the -1 for more bytes needed. The score at
      // head is computed only when a rival turns up.
      int here = -2;
      UnitMatch alt;
      for (std::size_t k = 1; k < first.size; ++k) {
        alt = match_at(head + k, final);
        if (alt.found == Found::need) {
          return false;
        }
        if (alt.found != Found::known) {
          continue;
        }
        if (here == -2) {
          here = units_in_step(head, final);
        }
        const int there = units_in_step(head + k, final);
        if (here < 0 || there < 0) {
          return false;
        }
        // With a score of 4 here, a rival one byte further on needs at least 6, since 6 - 1
        // exceeds 4. On a tie the present alignment stays.
        if (there - static_cast<int>(k) > here) {  // skipped bytes count against it
          add_noise(sink, head);
          ++head;
          return true;
        }
      }
    }
    // The units that follow, as far as a command of this start may go.
    std::size_t longest = 1;
    for (std::size_t k = 0; k < first.count; ++k) {
      const auto& list = m.commands_by_first[first.ids[k]];
      if (!list.empty()) {
        longest = std::max(longest, m.commands[list[0]].units.size());
      }
    }
    std::size_t units = 1;
    std::size_t at = first.size;
    // Collects neighbours only up to the longest command that can start here, and waits if the
    // next one is incomplete. Anything other than a known unit ends the chain.
    while (units < longest) {
      UnitMatch& next = chain[units];
      unit_at(m, b + at, n - at, final, next);
      if (next.found == Found::need) {
        return false;
      }
      if (next.found != Found::known) {
        break;
      }
      ++units;
      at += next.size;
    }
    // The longest command the chain completes, and every command of that
    // length it completes.
    for (std::size_t len = units; len > 0; --len) {
      std::uint8_t readings = 0;
      Fields shown = kNoFields;
      std::size_t size = 0;
      for (std::size_t k = 0; k < len; ++k) {
        size += chain[k].size;
      }
      for (std::size_t k = 0; k < first.count; ++k) {
        for (const std::uint16_t c : m.commands_by_first[first.ids[k]]) {
          const Command& cmd = m.commands[c];
          if (cmd.units.size() != len) {
            continue;
          }
          Fields merged = kNoFields;
          bool ok = true;
          for (std::size_t u = 0; u < len && ok; ++u) {
            Fields f = kNoFields;
            // The command's unit must be among the matches at its place, and all units must agree
            // on the fields they share. Two frames for different cameras therefore never form one
            // command.
            ok = contains(chain[u], cmd.units[u], f) && merge(merged, f);
          }
          if (!ok) {
            continue;
          }
          // Address and speeds of the event come from the first command that fits, while each
          // reading keeps the parameter of its own command.
          if (readings == 0) {
            shown = merged;
          }
          for (const Op op : cmd.ops) {
            Reading& r = event.readings[readings++];
            r.op = op;
            r.action = m.table->actions[index_of(op)];
            r.param = merged.param;
          }
        }
      }
      if (readings == 0) {
        continue;
      }
      if (first.count > 1) {  // readings of several units: back in canonical order
        std::sort(event.readings.begin(), event.readings.begin() + readings,
                  [](const Reading& x, const Reading& y) { return x.op < y.op; });
      }
      event.reading_count = readings;
      event.action = event.readings[0].action;
      event.address = shown.address;
      event.speed = {shown.pan, shown.tilt};
      // The first reading that has a parameter supplies the one shown for the event.
      event.param = -1;
      for (std::size_t k = 0; k < readings; ++k) {
        if (event.readings[k].param >= 0) {
          event.param = event.readings[k].param;
          break;
        }
      }
      emit(sink, Kind::frame, size);
      return true;
    }
    // A unit of the table that is no command by itself.
    emit_bare(sink, Kind::unknown, first.size, first.fields[0]);
    return true;
  }

  void run(Sink sink, bool final) {
    const auto& starts = model.shapes_by_first;
    while (head < count) {
      // Bytes no frame can start with are noise straight away.
      while (head < count && starts[buffer[head]] == 0) {
        // Skips the call to step for bytes that begin no shape, which gives the same noise as its
        // none case.
        add_noise(sink, head);
        ++head;
      }
      // Stops without moving head when step needs more bytes, so the same position is tried again
      // after the next feed.
      if (head == count || !step(sink, final)) {
        break;
      }
    }
  }

  void compact() {
    if (head == 0) {
      return;
    }
    // The ranges may overlap, hence a move and not a copy. Raising base by the same amount keeps
    // stream offsets unchanged.
    std::memmove(buffer.data(), buffer.data() + head, count - head);
    count -= head;
    base += head;
    head = 0;
  }
};

ReferenceDecoder::ReferenceDecoder(std::uint32_t protocol)
    : state_(std::make_unique<State>(protocol)) {}
// The destructor and the moves are defined here because the unique_ptr needs the complete State to
// delete it.
ReferenceDecoder::~ReferenceDecoder() = default;
ReferenceDecoder::ReferenceDecoder(ReferenceDecoder&&) noexcept = default;
ReferenceDecoder& ReferenceDecoder::operator=(ReferenceDecoder&&) noexcept = default;

void ReferenceDecoder::feed(std::span<const std::uint8_t> bytes, Sink sink) {
  State& s = *state_;
  s.fed += bytes.size();
  while (!bytes.empty()) {
    // Large input is taken in pieces that fit the free part of the buffer, so 3000 bytes need at
    // least three rounds. Each round compacts to make room for the next.
    const std::size_t take = std::min(bytes.size(), kBuffer - s.count);
    std::memcpy(s.buffer.data() + s.count, bytes.data(), take);
    s.count += take;
    bytes = bytes.subspan(take);
    s.run(sink, false);
    s.compact();
  }
}

// Declares that the stream pauses here. With final set unit_at never asks for more, so the run
// decides all bytes left and the buffer ends up empty.
void ReferenceDecoder::quiet(Sink sink) {
  State& s = *state_;
  s.memo_at.fill(0);  // matches made with more bytes to come
  s.run(sink, true);
  // Verdicts reached under final ignored longer shapes, so they must not serve a later feed.
  s.memo_at.fill(0);
  s.compact();
  // feed leaves a run of noise open because more may join it, so without this the last bytes could
  // stay unreported.
  s.flush_noise(sink);
}

// Returns to the start of a stream and keeps the model, which is costly to build. Undecided bytes
// and open noise are dropped without an event.
void ReferenceDecoder::reset() noexcept {
  State& s = *state_;
  s.count = 0;
  s.head = 0;
  s.base = 0;
  s.fed = 0;
  s.noise.size = 0;
  // Needed because stream positions begin at 0 again and old entries would otherwise match the new
  // keys.
  s.memo_at.fill(0);
  s.readings_of = SIZE_MAX;
}

std::uint32_t ReferenceDecoder::protocol() const noexcept { return state_->model.protocol; }
// Counts all bytes fed, including those still waiting for a decision.
std::uint64_t ReferenceDecoder::position() const noexcept { return state_->fed; }

}  // namespace kavrel::decode::reference
