// The structural streaming decoder.
//
// Built once per protocol from its frame table:
//
//   units     the distinct frames of the table's patterns (a multi-frame
//             command is a sequence of units), each as literal bytes under a
//             mask plus its field cells: address, parameter, speeds, check;
//   shapes    units grouped by length, check position and sync byte, with
//             the literal bytes all units of the group share (markers): a run
//             with a shape's markers and a correct check byte is a frame even
//             when no unit matches it;
//   commands  the distinct unit sequences of the operations, each with the
//             operations whose frames they are.
//
// At the head of the stream the decoder looks for the units that match there
// (through an exact index on the two bytes that tell the units apart best),
// extends them to the longest command whose further units follow with the
// same address, parameter and speeds, and otherwise reports a valid frame of
// unknown command, a bad check byte, or one byte of noise. A decision waits
// only while a longer shape whose markers fit the bytes so far could still
// complete, so it depends on the bytes alone and never on how they arrived.
// A bad check byte gives way to any valid frame starting inside its run, so
// that the decoder is back in step right after noise.
//
// Most frames never reach that general step: a direct decision reads them
// from compact records per first byte and per index bucket, in place, and
// hands the sink a prebuilt event with the frame's own bytes and fields
// written in. It decides only where the general step would decide the same
// and leaves every other case to it. A protocol whose frames all have one
// shape runs that decision in a loop compiled for its check rule.
#include "decode/decoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "frame/table.hpp"
#include "protocols/protocols.hpp"

namespace kavrel::decode {
namespace {

constexpr std::size_t kWords = (kMaxFrame + 7) / 8;
constexpr std::uint8_t kNone = 0xFF;
constexpr std::size_t kMaxMatches = 8;  // units matching at one offset

using frame::Slot;

struct Fields {
  std::int16_t address;
  std::int16_t param;
  std::int16_t pan;
  std::int16_t tilt;
};
constexpr Fields kNoFields{-1, -1, -1, -1};

// Merges b into a; false when a field both carry differs.
bool merge(Fields& a, const Fields& b) noexcept {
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

struct Symbol {
  std::uint8_t at;
  std::uint8_t slot;
};

struct Unit {
  std::uint8_t size = 0;
  std::uint8_t check_at = kNone;
  std::array<std::uint64_t, kWords> mask{};
  std::array<std::uint64_t, kWords> value{};
  std::array<std::uint8_t, kMaxFrame> slot{};   // Slot of each cell, lit after folding
  std::array<std::uint8_t, kMaxFrame> speed{};  // frame::Speed of each cell
  Cells a_at;                                   // plain address cells
  Cells s_at;                                   // parameter cells that are no speed
  std::uint8_t s_speed_at = kNone;              // a parameter cell that is a speed
  Cells pan_at, tilt_at;
  bool symbolic = false;          // has computed symbols
  bool simple = false;            // at most one cell of each field, no symbols
  std::uint8_t words = 0;         // of mask and value
  bool single_only = false;       // every command it starts is this unit alone
  std::vector<Reading> readings;  // of those commands, parameter to be filled in
  std::vector<Symbol> address_symbols, param_symbols;  // computed from them
  bool has_param = false;
  // Its computed cells each follow the address alone or the parameter alone,
  // whatever the other is.
  bool pure = false;
  bool weak = false;       // no check byte and under three fixed bytes: easily seen in noise
  std::uint8_t fixed = 0;  // literal bytes
  // For units with computed symbols: the key bytes of every address (param)
  // 0..255, sorted, to find the value back.
  std::vector<std::pair<std::uint32_t, std::uint8_t>> address_keys, param_keys;
  // The same for a key of one byte, by the byte: the lowest value, -1 none.
  std::vector<std::int16_t> address_by_byte, param_by_byte;
  // The same for a key of two bytes: Model::pair_tables[address_by_pair],
  // -1 where the key is longer or shorter.
  int address_by_pair = -1, param_by_pair = -1;
};

// A unit as its shape's index holds it, for the plain case read in place.
struct Candidate {
  std::uint64_t mask;
  std::uint64_t value;
  std::uint16_t unit;
  bool plain;                                // one word, at most one cell per field, no symbols
  std::uint8_t a_at, s_at, pan_at, tilt_at;  // kNone where absent
};

// A unit as the direct decision reads it: one with at most one cell of each
// field and nothing computed, read in place. A power of two in size, so
// that finding one is a shift.
struct alignas(64) DirectUnit {
  std::uint64_t mask = 0, value = 0;    // of its first word
  const std::uint64_t* rest = nullptr;  // mask and value of its further words
  std::uint8_t words = 1;
  std::uint8_t longest = 0;  // units of the longest command it starts, 0 none
  std::uint16_t unit = 0;
  Event* event = nullptr;  // its frame event, where it is a command of its own
  bool plain = false;      // single, not computed, no parameter for several
  bool computed = false;   // fields read by the unit's own rules, not in place
  bool single = false;     // every command it starts is this unit alone
  bool weak = false;
  bool params = false;                 // a parameter cell and several readings
  std::array<std::uint8_t, 4> at{};    // address, parameter, pan, tilt cells (0 none)
  std::array<std::int16_t, 4> none{};  // -1 where the field has no cell, else 0
  // Two pairs of cells that must hold the same byte (a field written twice;
  // 0, 0 where there is none).
  std::array<std::uint8_t, 4> twins{};

  // Whether the bytes at b, which match the unit's literals, are its frame.
  [[nodiscard]] bool twins_agree(const std::uint8_t* b) const noexcept {
    return twins[1] == 0 || (b[twins[0]] == b[twins[1]] && b[twins[2]] == b[twins[3]]);
  }
};
static_assert(sizeof(DirectUnit) == 64);

// A shape as the direct decision reads it: its markers and check, and per
// bucket of its index the units that may match there.
struct DirectShape {
  std::array<std::uint64_t, kWords> mask{}, value{};  // markers
  std::array<std::uint64_t, kWords> range{};          // the bytes the check byte covers
  // Per pair of index bytes (v << 8 | w): begin << 4 | count of its units,
  // count kUndecided where there are too many. A bucket of one unit has the
  // index of its record in `units`; one of several, where their indices
  // begin in `lists`.
  const std::uint16_t* cls = nullptr;
  const DirectUnit* units = nullptr;
  const std::uint16_t* lists = nullptr;
  std::uint8_t size = 0;
  std::uint8_t words = 0;
  std::uint8_t check_at = 0;
  std::uint8_t check_mask = 0;  // 0 when the shape has no check byte
  std::uint8_t key_at = 0, key2_at = 0;
  frame::CheckKind kind = frame::CheckKind::sum;
  std::uint8_t target = 0;
  bool frames_unknown = false;  // a run of its markers alone is a frame
};
constexpr std::uint32_t kUndecided = 0xF;

// A shape's check rule, where the code is compiled for one: none, one of
// frame::CheckKind, or any (read from the shape).
enum class Check : std::uint8_t { any, none, sum, sum7, xor_all, complement };

// The same for a shape of one word, kept small: one per first byte.
struct alignas(64) DirectWord {  // a cache line: finding one is a shift
  std::uint64_t mask = 0, value = 0, range = 0;
  const std::uint16_t* cls = nullptr;
  const DirectUnit* units = nullptr;
  const std::uint16_t* lists = nullptr;
  std::uint8_t size = 0;  // 0: no such shape for this first byte
  std::uint8_t check_at = 0;
  std::uint8_t check_mask = 0;
  std::uint8_t key_at = 0, key2_at = 0;
  frame::CheckKind kind = frame::CheckKind::sum;
  bool frames_unknown = false;
  // A summed check byte as (add + mul * sum) & keep: sum, sum7, complement.
  std::uint8_t add = 0, mul = 1, keep = 0xFF;
};

struct Shape {
  std::uint8_t size = 0;
  std::uint8_t check_at = kNone;
  std::array<std::uint64_t, kWords> mask{};  // markers
  std::array<std::uint64_t, kWords> value{};
  std::vector<std::pair<std::uint8_t, std::uint8_t>> markers;  // (offset, byte)
  std::uint8_t a_at = kNone;             // where every unit of the shape has its address
  std::uint8_t key_at = 0, key2_at = 0;  // the index bytes
  // Unit ids of index bytes (v, w): ids[bucket[h] .. bucket[h + 1]) with
  // h = row_of[v] + w. A shape has fewer units than 255, so fewer rows.
  std::array<std::uint16_t, 256> row_of{};
  std::vector<std::uint32_t> bucket;
  std::vector<std::uint16_t> ids;
  std::vector<Candidate> candidates;  // ids as records
  // Per pair of index bytes, for the direct decision: see DirectShape::cls.
  std::vector<std::uint16_t> cls;
  std::vector<DirectUnit> direct_units;
  std::vector<std::uint64_t> direct_rest;
  std::vector<std::uint16_t> direct_lists;  // of buckets with several units
  bool frames_unknown = false;              // whether a run of this shape alone is a frame
  // Frames of up to 8 bytes are checked in one word: the check is the sum
  // (or XOR) of the bytes under range_mask.
  bool one_word = false;
  std::uint64_t range_mask = 0;
};

struct Command {
  std::vector<std::uint16_t> units;
  std::vector<Op> ops;  // canonical order
};

// The index entry of bytes (v, w) in a cls table (see DirectShape::cls).
inline std::uint32_t class_of(const std::uint16_t* cls, std::uint8_t v, std::uint8_t w) noexcept {
  return cls[std::size_t{v} << 8 | w];
}

std::uint64_t load(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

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
  for (std::size_t w = 0; w * 8 < size; ++w) {
    if ((load(b + 8 * w) & mask[w]) != value[w]) {
      return false;
    }
  }
  return true;
}

std::uint32_t key_of(const std::vector<Symbol>& symbols, const std::uint8_t* b) noexcept {
  std::uint32_t key = 0;
  for (std::size_t k = 0; k < symbols.size() && k < 4; ++k) {
    key = key << 8 | b[symbols[k].at];
  }
  return key;
}

std::uint32_t key_of(const std::vector<Symbol>& symbols, const frame::Values& v) noexcept {
  std::uint32_t key = 0;
  for (std::size_t k = 0; k < symbols.size() && k < 4; ++k) {
    key = key << 8 | v[symbols[k].slot];
  }
  return key;
}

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
  std::uint8_t a_offset = 0;  // wire address of camera 0
  std::vector<Unit> units;
  std::vector<Shape> shapes;
  std::array<std::uint64_t, 256> shapes_by_first{};  // shapes a run starting with v may have
  std::vector<DirectShape> direct_shapes;            // of each shape
  // The one shape a run starting with v may have, where it fits a word.
  std::vector<DirectWord> one_word_first;
  // Whether a unit could start at b, by its first three bytes: a filter that
  // lets through every offset where one does. Bit (b[1] << 8 | b[2]) of
  // `pairs`, with shapes_by_first for b[0].
  std::vector<std::uint64_t> pairs;
  std::vector<Command> commands;
  std::vector<std::vector<std::uint16_t>> commands_by_first;  // unit id -> commands, longest first
  // The same as flat records, for the direct decision: the commands starting
  // with unit id are seqs[seq_begin[id] .. seq_begin[id + 1]).
  struct Seq {
    std::uint8_t len = 0;
    std::uint16_t command = 0;
    std::array<std::uint16_t, frame::kMaxFrames> units{};
  };
  std::vector<Seq> seqs;
  std::vector<std::uint32_t> seq_begin;
  // The units a longer command may go on with after unit id, as
  // follows[follow_begin[id] .. follow_begin[id + 1]), and the command of
  // unit id alone (-1 none).
  struct Follow {
    std::uint64_t mask, value;  // of its first word
    std::uint16_t unit;
  };
  std::vector<Follow> follows;
  std::vector<std::uint32_t> follow_begin;
  std::vector<std::int32_t> alone_command;
  std::size_t longest_unit = 0;
  std::array<bool, frame::kSlotCount> pure_slot{};  // see Unit::pure
  // Values by key of two bytes, one table per pair of slots and the keys
  // it was made from (units with the same symbols share it).
  std::vector<std::vector<std::int16_t>> pair_tables;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint8_t>>> pair_keys;
  bool pure_known = false;
  // Whether the matches at recent offsets are reused for the units at the
  // head: where weak units are judged by the units that follow (which
  // looks at the same offsets again) and some units are costly to match
  // (computed cells).
  bool reuse_matches = false;
  int only_start = -1;            // the one byte a frame may start with, if there is one
  bool solo = false;              // whether every frame has the one shape
  Check solo_check = Check::any;  // ... and its check rule

  explicit Model(std::uint32_t p) : protocol(p), table(kTables[p]) {
    base = table->values(0, 0);
    a_offset = base[frame::slot(Slot::a)];
    // Which computed slots are constants, which follow the address, which
    // the parameter.
    std::array<bool, frame::kSlotCount> by_address{}, by_param{};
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
      std::stable_sort(list.begin(), list.end(), [&](std::uint16_t a, std::uint16_t b) {
        return commands[a].units.size() > commands[b].units.size();
      });
    }
    for (const auto& list : commands_by_first) {
      seq_begin.push_back(static_cast<std::uint32_t>(seqs.size()));
      for (const std::uint16_t c : list) {
        Seq q;
        q.len = static_cast<std::uint8_t>(std::min(commands[c].units.size(), q.units.size()));
        q.command = c;
        std::copy_n(commands[c].units.begin(), q.len, q.units.begin());
        seqs.push_back(q);
      }
    }
    seq_begin.push_back(static_cast<std::uint32_t>(seqs.size()));
    alone_command.assign(units.size(), -1);
    for (std::size_t i = 0; i < units.size(); ++i) {
      follow_begin.push_back(static_cast<std::uint32_t>(follows.size()));
      for (std::uint32_t k = seq_begin[i]; k < seq_begin[i + 1]; ++k) {
        const Seq& q = seqs[k];
        if (q.len == 1) {
          alone_command[i] = q.command;
          continue;
        }
        const std::uint16_t next = q.units[1];
        if (std::none_of(follows.begin() + static_cast<std::ptrdiff_t>(follow_begin[i]),
                         follows.end(), [next](const Follow& f) { return f.unit == next; })) {
          follows.push_back({units[next].mask[0], units[next].value[0], next});
        }
      }
    }
    follow_begin.push_back(static_cast<std::uint32_t>(follows.size()));
    for (std::size_t i = 0; i < units.size(); ++i) {
      Unit& u = units[i];
      const auto& list = commands_by_first[i];
      u.single_only = !list.empty() && commands[list[0]].units.size() == 1;
      if (u.single_only) {
        for (const Op op : commands[list[0]].ops) {
          u.readings.push_back({op, table->actions[index_of(op)], -1});
        }
      }
    }
    build_shapes();
    if (std::count_if(shapes_by_first.begin(), shapes_by_first.end(),
                      [](std::uint64_t v) { return v != 0; }) == 1) {
      only_start = static_cast<int>(std::find_if(shapes_by_first.begin(), shapes_by_first.end(),
                                                 [](std::uint64_t v) { return v != 0; }) -
                                    shapes_by_first.begin());
    }
    solo = shapes.size() == 1;
    if (solo) {
      constexpr std::array<Check, 4> kKinds = {Check::sum, Check::sum7, Check::xor_all,
                                               Check::complement};
      solo_check = shapes[0].check_at == kNone
                       ? Check::none
                       : kKinds[static_cast<std::size_t>(table->check.kind)];
    }
    reuse_matches =
        std::any_of(units.begin(), units.end(), [](const Unit& u) { return u.weak; }) &&
        std::any_of(units.begin(), units.end(), [](const Unit& u) { return u.symbolic; });
  }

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
      if (o.size == u.size && o.check_at == u.check_at && o.slot == u.slot && o.speed == u.speed &&
          o.mask == u.mask && o.value == u.value) {
        return static_cast<std::uint16_t>(i);
      }
    }
    u.symbolic = !u.address_symbols.empty() || !u.param_symbols.empty();
    if (u.symbolic && !pure_known) {
      find_pure_slots(by_address);
    }
    u.pure = true;
    for (const std::vector<Symbol>* list : {&u.address_symbols, &u.param_symbols}) {
      for (const Symbol& sym : *list) {
        u.pure = u.pure && pure_slot[sym.slot];
      }
    }
    u.simple = !u.symbolic && u.a_at.size() <= 1 && u.s_at.size() <= 1 && u.pan_at.size() <= 1 &&
               u.tilt_at.size() <= 1;
    u.words = static_cast<std::uint8_t>((u.size + 7) / 8);
    if (u.symbolic) {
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
      auto by_byte = [](const std::vector<Symbol>& symbols, const auto& keys) {
        std::vector<std::int16_t> direct;
        if (symbols.size() == 1) {
          direct.assign(256, -1);
          for (std::uint32_t byte = 0; byte < 256; ++byte) {
            direct[byte] = static_cast<std::int16_t>(find_key(keys, byte));
          }
        }
        return direct;
      };
      u.address_by_byte = by_byte(u.address_symbols, u.address_keys);
      u.param_by_byte = by_byte(u.param_symbols, u.param_keys);
      u.address_by_pair = pair_table(u.address_symbols, u.address_keys);
      u.param_by_pair = pair_table(u.param_symbols, u.param_keys);
    }
    units.push_back(std::move(u));
    return static_cast<std::uint16_t>(units.size() - 1);
  }

  // Which computed slots follow the address alone or the parameter alone,
  // whatever the other is (worked out once, for protocols with such cells).
  void find_pure_slots(const std::array<bool, frame::kSlotCount>& by_address) {
    pure_known = true;
    pure_slot.fill(true);
    for (std::uint32_t a = 0; a < 256; ++a) {
      const frame::Values va = table->values(a, 0);
      for (std::uint32_t k = 1; k < 256; ++k) {
        const frame::Values both = table->values(a, k);
        const frame::Values vp = table->values(0, k);
        for (std::size_t s = frame::slot(Slot::x0); s < frame::kSlotCount; ++s) {
          const std::uint8_t alone = by_address[s] ? va[s] : vp[s];
          pure_slot[s] = pure_slot[s] && both[s] == alone;
        }
      }
    }
  }

  void build_shapes() {
    std::vector<std::uint16_t> shape_of(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      const Unit& u = units[i];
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
          if (byte_at(u.mask, k) != 0xFF || byte_at(u.value, k) != byte_at(sh.value, k)) {
            set_byte(sh.mask, k, 0);
            set_byte(sh.value, k, 0);
          }
        }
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
      auto literal = [&](std::uint16_t id, std::size_t k) {
        return byte_at(units[id].mask, k) == 0xFF;
      };
      // Whether unit id may have byte x at offset k: its literal, or a byte
      // its computed cell there takes for some value.
      auto admits = [&](std::uint16_t id, std::size_t k, std::size_t x) {
        const Unit& u = units[id];
        if (literal(id, k)) {
          return byte_at(u.value, k) == x;
        }
        auto ruled_out = [k, x](const std::vector<Symbol>& symbols,
                                const std::vector<std::int16_t>& by_byte) {
          return !by_byte.empty() && symbols[0].at == k && by_byte[x] < 0;
        };
        return !ruled_out(u.address_symbols, u.address_by_byte) &&
               !ruled_out(u.param_symbols, u.param_by_byte);
      };
      // The index bytes: the pair of offsets that leaves the fewest units
      // per bucket, counted as how much of each unit's buckets it shares
      // with each other unit (a speed or checksum cell admits every byte).
      const std::size_t n = sh.ids.size();
      // The bytes each unit admits at each offset, and the share of unit i's
      // bytes at offset k that unit j admits too, at [(k * n + i) * n + j].
      std::vector<std::array<std::uint64_t, 4>> bytes(n * sh.size);
      std::vector<double> share(n * n * sh.size);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < sh.size; ++k) {
          for (std::size_t x = 0; x < 256; ++x) {
            if (admits(sh.ids[i], k, x)) {
              bytes[i * sh.size + k][x / 64] |= std::uint64_t{1} << (x % 64);
            }
          }
        }
      }
      auto count = [](const std::array<std::uint64_t, 4>& a) {
        return std::popcount(a[0]) + std::popcount(a[1]) + std::popcount(a[2]) +
               std::popcount(a[3]);
      };
      for (std::size_t k = 0; k < sh.size; ++k) {
        for (std::size_t i = 0; i < n; ++i) {
          const auto& a = bytes[i * sh.size + k];
          const int own = std::max(count(a), 1);
          for (std::size_t j = 0; j < n; ++j) {
            const auto& c = bytes[j * sh.size + k];
            const std::array<std::uint64_t, 4> both{a[0] & c[0], a[1] & c[1], a[2] & c[2],
                                                    a[3] & c[3]};
            share[(k * n + i) * n + j] = static_cast<double>(count(both)) / own;
          }
        }
      }
      double best = -1;
      for (std::size_t k = 0; k < sh.size; ++k) {
        for (std::size_t k2 = k; k2 < sh.size; ++k2) {
          double cost = 0;
          for (std::size_t e = 0; e < n * n; ++e) {
            cost += share[k * n * n + e] * (k2 == k ? 1.0 : share[k2 * n * n + e]);
          }
          // Between pairs that part the units equally well, the one whose
          // bytes take fewer values: a field's byte as a key spreads the
          // lookups over the whole table.
          for (std::size_t i = 0; i < n; ++i) {
            const int spread =
                count(bytes[i * sh.size + k]) + (k2 == k ? 0 : count(bytes[i * sh.size + k2]));
            cost += 1e-6 * spread;
          }
          if (best < 0 || cost < best) {
            best = cost;
            sh.key_at = static_cast<std::uint8_t>(k);
            sh.key2_at = static_cast<std::uint8_t>(k2);
          }
        }
      }
      // The index: per first index byte v a row (rows shared by the bytes
      // that admit the same units), per second byte w the units of row and
      // w. Exact, so that units share a bucket only where both bytes allow
      // them both.
      std::vector<std::vector<std::uint16_t>> sets;  // of each row
      for (std::size_t x = 0; x < 256; ++x) {
        std::vector<std::uint16_t> set;
        for (const std::uint16_t id : sh.ids) {
          if (admits(id, sh.key_at, x)) {
            set.push_back(id);
          }
        }
        const auto it = std::find(sets.begin(), sets.end(), set);
        sh.row_of[x] = static_cast<std::uint16_t>(256 * (it - sets.begin()));
        if (it == sets.end()) {
          sets.push_back(std::move(set));
        }
      }
      std::vector<std::uint16_t> flat;
      sh.bucket.resize(256 * sets.size() + 1);
      for (std::size_t r = 0; r < sets.size(); ++r) {
        for (std::size_t w = 0; w < 256; ++w) {
          sh.bucket[256 * r + w] = static_cast<std::uint32_t>(flat.size());
          for (const std::uint16_t id : sets[r]) {
            if (admits(id, sh.key2_at, w)) {
              flat.push_back(id);
            }
          }
        }
      }
      sh.bucket.back() = static_cast<std::uint32_t>(flat.size());
      sh.ids = std::move(flat);
      for (const std::uint16_t id : sh.ids) {
        const Unit& u = units[id];
        Candidate c{u.mask[0], u.value[0], id,    u.simple && u.words == 1,
                    kNone,     kNone,      kNone, kNone};
        c.a_at = u.a_at.empty() ? kNone : u.a_at[0];
        c.s_at = !u.s_at.empty() ? u.s_at[0] : u.s_speed_at;
        c.pan_at = u.pan_at.empty() ? kNone : u.pan_at[0];
        c.tilt_at = u.tilt_at.empty() ? kNone : u.tilt_at[0];
        sh.candidates.push_back(c);
      }
      const frame::CheckRule rule = table->check;
      sh.one_word = sh.size <= 8;
      if (sh.one_word && sh.check_at != kNone) {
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
    if (shapes.size() > 64) {
      shapes.resize(64);  // never reached by the catalogue's tables
    }
    for (std::size_t s = 0; s < shapes.size(); ++s) {
      const Shape& sh = shapes[s];
      const std::uint8_t m0 = byte_at(sh.mask, 0);
      const std::uint8_t v0 = byte_at(sh.value, 0);
      for (std::size_t b = 0; b < 256; ++b) {
        if (m0 != 0xFF || v0 == b) {
          shapes_by_first[b] |= std::uint64_t{1} << s;
        }
      }
    }
    for (Shape& sh : shapes) {
      build_direct(sh);
    }
    for (const Shape& sh : shapes) {
      DirectShape r;
      r.mask = sh.mask;
      r.value = sh.value;
      r.cls = sh.cls.data();
      r.units = sh.direct_units.data();
      r.lists = sh.direct_lists.data();
      r.size = sh.size;
      r.words = static_cast<std::uint8_t>((sh.size + 7) / 8);
      r.check_at = sh.check_at == kNone ? 0 : sh.check_at;
      r.check_mask = sh.check_at == kNone ? 0 : 0xFF;
      r.key_at = sh.key_at;
      r.key2_at = sh.key2_at;
      r.kind = sh.check_at == kNone ? frame::CheckKind::sum : table->check.kind;
      r.target = table->check.target;
      r.frames_unknown = sh.frames_unknown;
      if (sh.check_at != kNone) {
        const frame::CheckRule rule = table->check;
        const std::size_t last = sh.check_at >= rule.gap ? sh.check_at - rule.gap : 0U;
        std::array<std::uint8_t, kWords * 8> lanes{};
        for (std::size_t k = rule.first; k < last; ++k) {
          lanes[k] = 0xFF;
        }
        std::memcpy(r.range.data(), lanes.data(), lanes.size());
      }
      direct_shapes.push_back(r);
    }
    one_word_first.resize(256);
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint64_t set = shapes_by_first[b];
      const auto s = static_cast<std::size_t>(std::countr_zero(set));
      if (std::popcount(set) != 1 || shapes[s].size > 8) {
        continue;
      }
      const DirectShape& d = direct_shapes[s];
      DirectWord& r = one_word_first[b];
      r.mask = d.mask[0];
      r.value = d.value[0];
      r.range = d.range[0];
      r.cls = d.cls;
      r.units = d.units;
      r.lists = d.lists;
      r.size = d.size;
      r.check_at = d.check_at;
      r.check_mask = d.check_mask;
      r.key_at = d.key_at;
      r.key2_at = d.key2_at;
      r.kind = d.kind;
      r.frames_unknown = d.frames_unknown;
      r.keep = d.check_mask;
      if (d.kind == frame::CheckKind::sum7) {
        r.keep &= 0x7F;
      } else if (d.kind == frame::CheckKind::complement) {
        r.add = d.target;
        r.mul = 0xFF;
      }
    }
    build_pairs();
  }

  // The shape's direct class table: per bucket, its units if they are all
  // read in place.
  void build_direct(Shape& sh) {
    const std::size_t buckets = sh.bucket.size() - 1;
    std::vector<std::uint16_t> by_bucket(buckets);
    std::size_t rest = 0;
    std::vector<std::uint16_t> index_of_unit(units.size(), 0xFFFF);
    for (const Candidate& c : sh.candidates) {
      if (index_of_unit[c.unit] == 0xFFFF) {
        index_of_unit[c.unit] = 0;
        rest += 2U * (units[c.unit].words - 1U);
      }
    }
    sh.direct_rest.reserve(rest);  // pointed into below
    // One record per unit of the shape, however many buckets hold it.
    std::fill(index_of_unit.begin(), index_of_unit.end(), 0xFFFF);
    for (const Candidate& c : sh.candidates) {
      if (index_of_unit[c.unit] != 0xFFFF) {
        continue;
      }
      const Unit& u = units[c.unit];
      DirectUnit d;
      d.mask = c.mask;
      d.value = c.value;
      d.words = u.words;
      if (u.words > 1) {
        d.rest = sh.direct_rest.data() + sh.direct_rest.size();
        for (std::size_t w = 1; w < u.words; ++w) {
          sh.direct_rest.push_back(u.mask[w]);
          sh.direct_rest.push_back(u.value[w]);
        }
      }
      d.unit = c.unit;
      d.computed = !u.simple;
      if (d.computed && !u.symbolic) {
        // A field written twice (the address in ANT): read in place, its
        // two cells compared.
        std::size_t twice = 0;
        bool fits = true;
        for (const Cells* x : {&u.a_at, &u.s_at, &u.pan_at, &u.tilt_at}) {
          if (x->size() == 2 && twice < 2) {
            d.twins[2 * twice] = (*x)[0];
            d.twins[2 * twice++ + 1] = (*x)[1];
          } else if (x->size() > 1) {
            fits = false;
          }
        }
        d.computed = !fits;
        if (!fits) {
          d.twins = {};
        }
      }
      d.single = u.single_only;
      d.weak = u.weak;
      const auto& list = commands_by_first[c.unit];
      d.longest = list.empty() ? 0 : static_cast<std::uint8_t>(commands[list[0]].units.size());
      d.params = u.has_param && u.readings.size() > 1;
      d.plain = d.single && !d.computed && !d.params;
      const std::array<std::uint8_t, 4> cells{c.a_at, c.s_at, c.pan_at, c.tilt_at};
      for (std::size_t f = 0; f < 4; ++f) {
        d.at[f] = cells[f] == kNone ? 0 : cells[f];
        d.none[f] = cells[f] == kNone ? std::int16_t{-1} : std::int16_t{0};
      }
      index_of_unit[c.unit] = static_cast<std::uint16_t>(sh.direct_units.size());
      sh.direct_units.push_back(d);
    }
    // Per bucket: its one unit's record, or where the list of its records
    // begins.
    std::vector<std::pair<std::vector<std::uint16_t>, std::uint32_t>> seen;  // lists made
    for (std::size_t h = 0; h < buckets; ++h) {
      const std::uint32_t n = sh.bucket[h + 1] - sh.bucket[h];
      std::uint16_t& cls = by_bucket[h];
      if (n == 1) {
        const std::uint16_t index = index_of_unit[sh.candidates[sh.bucket[h]].unit];
        cls =
            index > 0xFFF ? kUndecided : static_cast<std::uint16_t>(std::uint32_t{index} << 4 | 1U);
        continue;
      }
      if (n == 0) {
        continue;
      }
      std::vector<std::uint16_t> list;
      for (std::uint32_t k = 0; k < n; ++k) {
        list.push_back(index_of_unit[sh.candidates[sh.bucket[h] + k].unit]);
      }
      auto it =
          std::find_if(seen.begin(), seen.end(), [&](const auto& x) { return x.first == list; });
      if (it == seen.end()) {
        seen.emplace_back(list, static_cast<std::uint32_t>(sh.direct_lists.size()));
        sh.direct_lists.insert(sh.direct_lists.end(), list.begin(), list.end());
        it = seen.end() - 1;
      }
      cls = n >= kUndecided || it->second > 0xFFF ? kUndecided
                                                  : static_cast<std::uint16_t>(it->second << 4 | n);
    }
    // Spread out by the pair of bytes, so that finding a bucket is one load.
    sh.cls.resize(65536);
    for (std::size_t v = 0; v < 256; ++v) {
      std::copy_n(by_bucket.data() + sh.row_of[v], 256, sh.cls.data() + 256 * v);
    }
  }

  void build_pairs() {
    pairs.assign(65536 / 64, 0);
    for (const Unit& u : units) {
      auto allowed = [&u](std::size_t k, std::size_t v) {
        return k >= u.size || byte_at(u.mask, k) != 0xFF || byte_at(u.value, k) == v;
      };
      // The second bytes the unit allows, as the row of bits every allowed
      // first byte gets.
      std::array<std::uint64_t, 4> row{};
      for (std::size_t y = 0; y < 256; ++y) {
        if (allowed(2, y)) {
          row[y / 64] |= std::uint64_t{1} << (y % 64);
        }
      }
      for (std::size_t x = 0; x < 256; ++x) {
        if (allowed(1, x)) {
          for (std::size_t w = 0; w < 4; ++w) {
            pairs[x * 4 + w] |= row[w];
          }
        }
      }
    }
  }

  // Whether a unit may start at b, which has at least longest_unit bytes.
  [[nodiscard]] bool maybe_unit(const std::uint8_t* b) const noexcept {
    const std::size_t pair = static_cast<std::size_t>(b[1]) << 8 | b[2];
    return shapes_by_first[b[0]] != 0 && (pairs[pair / 64] >> (pair % 64) & 1U) != 0;
  }

  // The table of a key of two bytes by its keys, made or found; -1 for
  // other keys.
  int pair_table(const std::vector<Symbol>& symbols,
                 const std::vector<std::pair<std::uint32_t, std::uint8_t>>& keys) {
    if (symbols.size() != 2) {
      return -1;
    }
    const auto same = std::find(pair_keys.begin(), pair_keys.end(), keys);
    if (same != pair_keys.end()) {
      return static_cast<int>(same - pair_keys.begin());
    }
    std::vector<std::int16_t> direct(65536, -1);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
      direct[k->first] = k->second;  // the lowest value of a key last
    }
    pair_tables.push_back(std::move(direct));
    pair_keys.push_back(keys);
    return static_cast<int>(pair_tables.size() - 1);
  }

  // The value of a computed field from its key at b, -1 where no value has it.
  int value_of(const std::vector<Symbol>& symbols, const std::vector<std::int16_t>& by_byte,
               int by_pair, const std::vector<std::pair<std::uint32_t, std::uint8_t>>& keys,
               const std::uint8_t* b) const noexcept {
    if (!by_byte.empty()) {
      return by_byte[b[symbols[0].at]];
    }
    if (by_pair >= 0) {
      return pair_tables[static_cast<std::size_t>(by_pair)][key_of(symbols, b)];
    }
    return find_key(keys, key_of(symbols, b));
  }

  // Whether a unit that a longer command starting with unit `first` goes
  // on with may be at b (its literal bytes, nothing more).
  bool may_follow(std::uint16_t first, const std::uint8_t* b) const noexcept {
    const std::uint64_t w = load(b);
    for (std::uint32_t k = follow_begin[first]; k < follow_begin[first + 1U]; ++k) {
      const Follow& f = follows[k];
      const Unit& u = units[f.unit];
      if ((w & f.mask) == f.value && masked_equal(u.mask, u.value, u.size, b)) {
        return true;
      }
    }
    return false;
  }

  // The fields of unit u over bytes b, if the unit's computed cells agree.
  bool fields_of(const Unit& u, const std::uint8_t* b, Fields& out) const noexcept {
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
    Fields f = kNoFields;
    if (!u.a_at.empty()) {
      const std::uint8_t wire = b[u.a_at[0]];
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
        const int a =
            value_of(u.address_symbols, u.address_by_byte, u.address_by_pair, u.address_keys, b);
        if (a < 0 || (f.address >= 0 && f.address != a)) {
          return false;
        }
        f.address = static_cast<std::int16_t>(a);
      }
      if (!u.param_symbols.empty()) {
        const int p = value_of(u.param_symbols, u.param_by_byte, u.param_by_pair, u.param_keys, b);
        if (p < 0 || (f.param >= 0 && f.param != p)) {
          return false;
        }
        f.param = static_cast<std::int16_t>(p);
      }
      if (u.pure) {
        out = f;  // each symbol follows one of the two alone: its key found it
        return true;
      }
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

enum class Found : std::uint8_t { need, none, known, unknown, bad_check };

// Filled by unit_at; the arrays hold `count` entries and are otherwise left
// as they are.
struct UnitMatch {
  Found found;
  std::uint8_t size;
  std::uint8_t count;    // known units
  std::int16_t address;  // of an unknown or bad frame
  std::array<std::uint16_t, kMaxMatches> ids;
  std::array<Fields, kMaxMatches> fields;
};

// The bytes of w added (or XORed) together.
std::uint8_t lane_sum(std::uint64_t w) noexcept {
#if defined(__SSE2__) && defined(__x86_64__)
  // One instruction: the sum of absolute differences from zero.
  const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(w));
  return static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm_sad_epu8(v, _mm_setzero_si128())));
#else
  constexpr std::uint64_t kEven = 0x00FF00FF00FF00FFULL;
  const std::uint64_t pairs = (w & kEven) + ((w >> 8) & kEven);  // four lanes of 16 bits
  return static_cast<std::uint8_t>((pairs * 0x0001000100010001ULL) >> 48);

#endif
}
std::uint8_t lane_xor(std::uint64_t w) noexcept {
  w ^= w >> 32;
  w ^= w >> 16;
  w ^= w >> 8;
  return static_cast<std::uint8_t>(w);
}

bool check_ok(const Model& m, const Shape& sh, const std::uint8_t* b) noexcept {
  if (sh.check_at == kNone) {
    return true;
  }
  const frame::CheckRule rule = m.table->check;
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
    const auto s = static_cast<std::size_t>(std::countr_zero(candidates));
    candidates &= candidates - 1;
    const Shape& sh = m.shapes[s];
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
      if (bad_size == 0 && sh.frames_unknown) {
        bad_size = sh.size;
        bad_address = shape_address(m, sh, b);
      }
      continue;
    }
    if (r.count == 0) {
      const std::size_t h = sh.row_of[b[sh.key_at]] + std::size_t{b[sh.key2_at]};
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
        if (masked_equal(u.mask, u.value, u.size, b) && m.fields_of(u, b, r.fields[r.count])) {
          r.ids[r.count++] = c->unit;
        }
      }
      if (r.count != 0) {
        r.size = sh.size;
        continue;
      }
    }
    if (unknown_size == 0 && sh.frames_unknown) {
      unknown_size = sh.size;
      unknown_address = shape_address(m, sh, b);
    }
  }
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
// Feeds longer than this are decided in place; a bridge of kBridge bytes
// through the buffer leads from the bytes held back to the caller's.
constexpr std::size_t kInPlace = 2 * kPad;
constexpr std::size_t kBridge = 4 * kMaxHeld;
static_assert(kBridge + kMaxHeld <= kBuffer);

}  // namespace

struct StreamDecoder::State {
  explicit State(std::uint32_t p) : model(p) {
    for (Shape& sh : model.shapes) {
      for (DirectUnit& u : sh.direct_units) {
        u.event = u.single ? &templates[u.unit] : nullptr;
        if (u.event != nullptr) {
          u.event->size = sh.size;  // always this unit's
        }
      }
    }
    build_several();
  }

  static std::vector<Event> command_events_of(const Model& m) {
    std::vector<Event> list(m.commands.size());
    for (std::size_t i = 0; i < m.commands.size(); ++i) {
      Event& e = list[i];
      e.kind = Kind::frame;
      for (const Op op : m.commands[i].ops) {
        e.readings[e.reading_count++] = {op, m.table->actions[index_of(op)], -1};
      }
      e.action = e.readings[0].action;
    }
    return list;
  }

  static std::vector<Event> templates_of(const Model& m) {
    std::vector<Event> list(m.units.size());
    for (std::size_t i = 0; i < m.units.size(); ++i) {
      Event& e = list[i];
      e.kind = Kind::frame;
      // The readings of the unit's command of its own, where it has one.
      if (const std::int32_t c = m.alone_command[i]; c >= 0) {
        for (const Op op : m.commands[static_cast<std::size_t>(c)].ops) {
          e.readings[e.reading_count++] = {op, m.table->actions[index_of(op)], -1};
        }
        e.action = e.readings[0].action;
      }
    }
    return list;
  }

  // The frame of unit `id` as its command of its own, at head.
  void emit_unit(Sink sink, std::size_t id, std::size_t size, const Fields& f) {
    emit_from(sink, templates[id], size, f);
  }

  // A frame at head whose readings are those of `e`, with the fields f.
  void emit_from(Sink sink, Event& e, std::size_t size, const Fields& f) {
    flush_noise(sink);
    if (f.param >= 0 || e.param >= 0) {
      for (std::size_t k = 0; k < e.reading_count; ++k) {
        e.readings[k].param = f.param;
      }
    }
    e.offset = base + head;
    set_bytes(e, size);
    e.address = f.address;
    e.speed = {f.pan, f.tilt};
    e.param = f.param;
    sink(e);
    head += size;
  }

  // What the direct decision sees at an offset: the one known unit there,
  // no frame at all, a frame of unknown command or bad check byte, or
  // something only the general step can tell.
  enum class Direct : std::uint8_t { unit, none, other, undecided };

  // The units at one offset, where there are several.
  struct UnitSet {
    std::uint8_t count = 0;
    std::array<std::uint16_t, kMaxMatches> ids;  // NOLINT: read up to count
    std::array<Fields, kMaxMatches> fields;      // NOLINT: likewise
  };
  static constexpr std::uint16_t kNoUnit = 0xFFFF;

  static std::uint64_t mask_of(const DirectWord& sh, std::size_t) noexcept { return sh.mask; }
  static std::uint64_t mask_of(const DirectShape& sh, std::size_t k) noexcept { return sh.mask[k]; }
  static std::uint64_t value_of(const DirectWord& sh, std::size_t) noexcept { return sh.value; }
  static std::uint64_t value_of(const DirectShape& sh, std::size_t k) noexcept {
    return sh.value[k];
  }

  // The check byte of sh over its W words at b, as the frame should carry
  // it (0 where the shape has none).
  template <std::size_t W>
  [[gnu::always_inline]] static std::uint8_t check_of(const DirectWord& sh,
                                                      const std::uint8_t* b) noexcept {
    const std::uint64_t x = load(b) & sh.range;
    if (sh.kind == frame::CheckKind::xor_all) {
      return static_cast<std::uint8_t>(lane_xor(x) & sh.keep);
    }
    return static_cast<std::uint8_t>((sh.add + sh.mul * lane_sum(x)) & sh.keep);
  }

  template <std::size_t W>
  [[gnu::always_inline]] static std::uint8_t check_of(const DirectShape& sh,
                                                      const std::uint8_t* b) noexcept {
    std::uint64_t x = load(b) & sh.range[0];
    if (sh.kind == frame::CheckKind::xor_all) {
      for (std::size_t k = 1; k < W; ++k) {
        x ^= load(b + 8 * k) & sh.range[k];
      }
      return lane_xor(x);
    }
    std::uint64_t sum = lane_sum(x);
    for (std::size_t k = 1; k < W; ++k) {
      sum += lane_sum(load(b + 8 * k) & sh.range[k]);
    }
    switch (sh.kind) {
      case frame::CheckKind::sum7:
        return static_cast<std::uint8_t>(sum & 0x7F & sh.check_mask);
      case frame::CheckKind::complement:
        return static_cast<std::uint8_t>((sh.target - sum) & sh.check_mask);
      default:
        return static_cast<std::uint8_t>(sum & sh.check_mask);
    }
  }

  // The check byte of sh over its W words at b, for a shape whose rule is
  // known where this is compiled.
  template <std::size_t W, Check K, class S>
  [[gnu::always_inline]] static std::uint8_t known_check(const S& sh,
                                                         const std::uint8_t* b) noexcept {
    std::uint64_t x = 0;
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < W; ++k) {
      const std::uint64_t word = load(b + 8 * k) & range_of(sh, k);
      if constexpr (K == Check::xor_all) {
        x ^= word;
      } else {
        sum += lane_sum(word);
      }
    }
    switch (K) {
      case Check::xor_all:
        return lane_xor(x);
      case Check::sum7:
        return static_cast<std::uint8_t>(sum & 0x7F);
      case Check::complement:
        return static_cast<std::uint8_t>(target_of(sh) - sum);
      default:
        return static_cast<std::uint8_t>(sum);
    }
  }
  static std::uint64_t range_of(const DirectWord& sh, std::size_t) noexcept { return sh.range; }
  static std::uint64_t range_of(const DirectShape& sh, std::size_t k) noexcept {
    return sh.range[k];
  }
  static std::uint8_t target_of(const DirectWord& sh) noexcept { return sh.add; }
  static std::uint8_t target_of(const DirectShape& sh) noexcept { return sh.target; }

  // The fields of direct unit u over b.
  [[gnu::always_inline]] Fields fields_at(const DirectUnit& u,
                                          const std::uint8_t* b) const noexcept {
    return {static_cast<std::int16_t>(static_cast<std::uint8_t>(b[u.at[0]] - model.a_offset) |
                                      u.none[0]),
            static_cast<std::int16_t>(b[u.at[1]] | u.none[1]),
            static_cast<std::int16_t>(b[u.at[2]] | u.none[2]),
            static_cast<std::int16_t>(b[u.at[3]] | u.none[3])};
  }

  // The same where every cell is in the word w, read from it.
  [[gnu::always_inline]] Fields fields_in(const DirectUnit& u, std::uint64_t w) const noexcept {
    auto cell = [w](std::uint8_t at) { return static_cast<std::uint8_t>(w >> (8 * at)); };
    return {static_cast<std::int16_t>(static_cast<std::uint8_t>(cell(u.at[0]) - model.a_offset) |
                                      u.none[0]),
            static_cast<std::int16_t>(cell(u.at[1]) | u.none[1]),
            static_cast<std::int16_t>(cell(u.at[2]) | u.none[2]),
            static_cast<std::int16_t>(cell(u.at[3]) | u.none[3])};
  }

  // The unit of shape sh, of W words, at b (in *u; the fields of a unit
  // whose cells are computed in f).
  template <std::size_t W, class S, Check K = Check::any>
  [[gnu::always_inline]] Direct shape_unit(const S& sh, const std::uint8_t* b, const DirectUnit*& u,
                                           Fields& f) const noexcept {
    const std::uint64_t w = load(b);
    if ((w & mask_of(sh, 0)) != value_of(sh, 0)) {
      return Direct::none;
    }
    for (std::size_t k = 1; k < W; ++k) {
      if ((load(b + 8 * k) & mask_of(sh, k)) != value_of(sh, k)) {
        return Direct::none;
      }
    }
    const Direct other = sh.frames_unknown ? Direct::other : Direct::none;
    if constexpr (K == Check::any) {
      if (check_of<W>(sh, b) != (b[sh.check_at] & sh.check_mask)) {
        return other;  // a bad check byte
      }
    } else if constexpr (K != Check::none) {
      if (known_check<W, K>(sh, b) != b[sh.check_at]) {
        return other;
      }
    }
    const std::uint32_t c = class_of(sh.cls, b[sh.key_at], b[sh.key2_at]);
    const std::uint32_t n = c & 0xF;
    const DirectUnit* x = sh.units + (c >> 4);  // where n is 1
    // Whether d matches, its fields in g.
    auto match = [this, b, w](const DirectUnit& d, Fields& g) {
      if ((w & d.mask) != d.value) {
        return false;
      }
      for (std::size_t k = 1; k < W && k < d.words; ++k) {
        if ((load(b + 8 * k) & d.rest[2 * k - 2]) != d.rest[2 * k - 1]) {
          return false;
        }
      }
      // Fields read in place are read by the caller, where it stores them.
      return d.computed ? model.fields_of(model.units[d.unit], b, g) : d.twins_agree(b);
    };
    if (n == 1) {  // the common case
      if (!match(*x, f)) {
        return other;
      }
      u = x;
      return Direct::unit;
    }
    if (n == kUndecided) {
      return Direct::undecided;
    }
    const DirectUnit* found = nullptr;
    for (const std::uint16_t *i = sh.lists + (c >> 4), *end = i + n; i != end; ++i) {
      x = sh.units + *i;
      Fields g;
      if (match(*x, g)) {
        if (found != nullptr) {
          return Direct::undecided;  // several units: the general step reads them all
        }
        found = x;
        f = g;
      }
    }
    if (found == nullptr) {
      return other;
    }
    u = found;
    return Direct::unit;
  }

  template <std::size_t W = 1>
  [[gnu::always_inline]] Direct shape_unit_of(const DirectShape& sh, const std::uint8_t* b,
                                              const DirectUnit*& u, Fields& f) const noexcept {
    if constexpr (W < kWords) {
      if (sh.words > W) {
        return shape_unit_of<W + 1>(sh, b, u, f);
      }
    }
    return shape_unit<W>(sh, b, u, f);
  }

  // The unit at b as the direct decision sees it, with its size; b has at
  // least longest_unit bytes, so no shape waits for more.
  [[gnu::always_inline]] Direct direct_at(const std::uint8_t* b, const DirectUnit*& u, Fields& f,
                                          std::size_t& size) const noexcept {
    std::uint64_t word = 0;
    return direct_at(b, u, f, size, word);
  }

  // The same, with the frame's bytes in its first word where it fits one
  // (0 otherwise).
  [[gnu::always_inline]] Direct direct_at(const std::uint8_t* b, const DirectUnit*& u, Fields& f,
                                          std::size_t& size, std::uint64_t& word) const noexcept {
    const Model& m = model;
    if (const DirectWord& sh = m.one_word_first[b[0]]; sh.size != 0) {
      size = sh.size;
      word = ~std::uint64_t{0} >> (64 - 8 * size);
      return shape_unit<1>(sh, b, u, f);
    }
    word = 0;
    std::uint64_t set = m.shapes_by_first[b[0]];
    // Longest shape first: the first whose units match is the match, and
    // a known unit wins over a longer frame of unknown command.
    Direct seen = Direct::none;
    while (set != 0) {
      const DirectShape& sh = m.direct_shapes[static_cast<std::size_t>(std::countr_zero(set))];
      set &= set - 1;
      const Direct d = shape_unit_of(sh, b, u, f);
      if (d == Direct::unit) {
        size = sh.size;
        return d;
      }
      if (d == Direct::undecided) {
        return d;
      }
      if (d == Direct::other) {
        seen = d;
      }
    }
    return seen;
  }

  // Where several units match at head (a go-to-preset frame that is also
  // another export's frame): the general step's decision, from the units
  // read here; false where that step must find them itself.
  [[gnu::noinline]] bool several_at_head(Sink sink, bool final) {
    UnitSet set;
    std::size_t size = 0;
    if (all_units_at(data + head, set, size) != Direct::unit || set.count < 2) {
      return false;
    }
    bool own = true;  // every unit a command of its own
    bool weak = false;
    for (std::size_t k = 0; k < set.count; ++k) {
      const Unit& u = model.units[set.ids[k]];
      own = own && u.single_only;
      weak = weak || u.weak;
    }
    if (weak) {
      if (const std::optional<bool> taken = weak_step(sink, size)) {
        return *taken;
      }
    }
    if (own) {
      emit_several(sink, set, size);
      return true;
    }
    if (several_heads(sink, set, size)) {
      return true;
    }
    UnitMatch& first = chain[0];
    first.found = Found::known;
    first.size = static_cast<std::uint8_t>(size);
    first.count = set.count;
    first.address = -1;
    for (std::size_t k = 0; k < set.count; ++k) {
      first.ids[k] = set.ids[k];
      first.fields[k] = set.fields[k];
    }
    return step_general(sink, final);
  }

  // The readings of units ids[0 .. many) merged into e in canonical order,
  // from[r] the position in ids of the unit reading r comes from.
  void merge_readings(const std::uint16_t* ids, std::size_t many, Event& e,
                      std::array<std::uint8_t, kOpCount>& from) const noexcept {
    std::array<std::uint8_t, kMaxMatches> next{};  // the next reading of each unit's
    std::uint8_t n = 0;
    for (;;) {
      std::size_t pick = many;
      for (std::size_t k = 0; k < many; ++k) {
        const Event& t = templates[ids[k]];
        if (next[k] < t.reading_count &&
            (pick == many ||
             t.readings[next[k]].op < templates[ids[pick]].readings[next[pick]].op)) {
          pick = k;
        }
      }
      if (pick == many || n == e.readings.size()) {
        break;
      }
      e.readings[n] = templates[ids[pick]].readings[next[pick]++];
      from[n++] = static_cast<std::uint8_t>(pick);
    }
    e.kind = Kind::frame;
    e.reading_count = n;
    e.action = e.readings[0].action;
  }

  // The key of a set of at most four units, in their order; 0 for more.
  static std::uint64_t set_key(const std::uint16_t* ids, std::size_t many) noexcept {
    if (many > 4) {
      return 0;
    }
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < many; ++k) {
      key |= std::uint64_t{ids[k] + 1U} << (16 * k);
    }
    return key;
  }

  // The merged events of the sets of units that may match together, each a
  // command of its own: every subset of a bucket's short list, in its order.
  void build_several() {
    for (const Shape& sh : model.shapes) {
      std::vector<std::uint32_t> done;  // list offsets
      for (const std::uint16_t c : sh.cls) {
        const std::uint32_t n = c & 0xF;
        if (n < 2 || n > 6 || std::find(done.begin(), done.end(), c >> 4) != done.end()) {
          continue;
        }
        done.push_back(c >> 4);
        const std::uint16_t* list = sh.direct_lists.data() + (c >> 4);
        for (std::uint32_t bits = 3; bits < (1U << n); ++bits) {
          std::array<std::uint16_t, 4> ids{};
          std::size_t many = 0;
          bool own = std::popcount(bits) <= 4;
          for (std::uint32_t k = 0; k < n && own; ++k) {
            if ((bits >> k & 1U) != 0) {
              const Unit& u = model.units[sh.direct_units[list[k]].unit];
              own = u.single_only && !u.weak;
              ids[many++] = sh.direct_units[list[k]].unit;
            }
          }
          const std::uint64_t key = set_key(ids.data(), many);
          if (!own || many < 2 || several_keys.size() >= kMaxSeveral ||
              std::any_of(several_keys.begin(), several_keys.end(),
                          [key](const auto& x) { return x.first == key; })) {
            continue;
          }
          several_keys.emplace_back(key, static_cast<std::uint32_t>(several_events.size()));
          several_events.emplace_back();
          several_from.emplace_back();
          merge_readings(ids.data(), many, several_events.back(), several_from.back());
        }
      }
    }
    std::sort(several_keys.begin(), several_keys.end());
  }
  static constexpr std::size_t kMaxSeveral = 256;

  // Where several units match at head and some start longer commands, each
  // of at most two units: see pair_or_alone(). False where the general step
  // must tell.
  bool several_heads(Sink sink, const UnitSet& set, std::size_t size) {
    const Model& m = model;
    if (count - head - size < m.longest_unit) {
      return false;  // what follows decides, once it is here
    }
    const std::uint8_t* at = data + head + size;
    bool longer = false;
    for (std::size_t k = 0; k < set.count; ++k) {
      const auto& list = m.commands_by_first[set.ids[k]];
      if (!list.empty() && m.commands[list[0]].units.size() > 2) {
        return false;
      }
      longer = longer || (!list.empty() && m.commands[list[0]].units.size() == 2 &&
                          m.may_follow(set.ids[k], at));
    }
    UnitSet next;
    std::size_t next_size = 0;
    if (longer && all_units_at(at, next, next_size) == Direct::undecided) {
      return false;
    }
    return pair_or_alone(sink, set, size, next, next_size);
  }

  // The units of `set` at head, `next` the units after them: the one
  // command of two units they complete, or else the commands of one unit
  // each (units that start none, the second frame of a diagonal say, take
  // no part). False where the general step must tell.
  [[gnu::always_inline]] bool pair_or_alone(Sink sink, const UnitSet& set, std::size_t size,
                                            const UnitSet& next, std::size_t next_size) {
    const Model& m = model;
    std::int32_t found = -1;
    Fields both = kNoFields;
    for (std::size_t k = 0; k < set.count; ++k) {
      const Model::Seq* const end = m.seqs.data() + m.seq_begin[set.ids[k] + 1U];
      for (const Model::Seq* q = m.seqs.data() + m.seq_begin[set.ids[k]]; q != end; ++q) {
        for (std::size_t j = 0; j < next.count && q->len == 2; ++j) {
          Fields merged = set.fields[k];
          if (q->units[1] != next.ids[j] || !merge(merged, next.fields[j])) {
            continue;
          }
          if (found >= 0) {
            return false;  // two commands of one length: the general step lists both
          }
          found = q->command;
          both = merged;
        }
      }
    }
    if (found >= 0) {
      emit_from(sink, command_events[static_cast<std::size_t>(found)], size + next_size, both);
      return true;
    }
    UnitSet heads;
    for (std::size_t k = 0; k < set.count; ++k) {
      if (m.alone_command[set.ids[k]] >= 0) {
        heads.ids[heads.count] = set.ids[k];
        heads.fields[heads.count++] = set.fields[k];
      }
    }
    if (heads.count == 1) {
      emit_unit(sink, heads.ids[0], size, heads.fields[0]);
      return true;
    }
    if (heads.count > 1) {
      emit_several(sink, heads, size);
      return true;
    }
    return false;
  }

  // A frame that is the frame of several units, each a command of its own:
  // it reads as all of their exports, in canonical order.
  void emit_several(Sink sink, const UnitSet& set, std::size_t size) {
    Event* e = &several;
    const std::array<std::uint8_t, kOpCount>* from = &several_scratch;
    const std::uint64_t key = set_key(set.ids.data(), set.count);
    const auto it = std::lower_bound(several_keys.begin(), several_keys.end(),
                                     std::pair<std::uint64_t, std::uint32_t>{key, 0});
    if (key != 0 && it != several_keys.end() && it->first == key) {
      e = &several_events[it->second];
      from = &several_from[it->second];
    } else {
      merge_readings(set.ids.data(), set.count, several, several_scratch);
    }
    e->param = -1;
    for (std::size_t r = 0; r < e->reading_count; ++r) {
      const std::int32_t param = set.fields[(*from)[r]].param;
      e->readings[r].param = param;
      if (e->param < 0) {
        e->param = param;
      }
    }
    e->address = set.fields[0].address;
    e->speed = {set.fields[0].pan, set.fields[0].tilt};
    flush_noise(sink);
    e->offset = base + head;
    set_bytes(*e, size);
    sink(*e);
    head += size;
  }

  // The frame's bytes into its unit's template, `word` its bytes in the first
  // word where it fits one. The template holds no frame of another size, so
  // whole-word stores leave the bytes past this one's zero.
  [[gnu::always_inline]] static void put_bytes(Event& e, const std::uint8_t* b, std::size_t size,
                                               std::uint64_t word) noexcept {
    if (word != 0 || size <= 8) {
      const std::uint64_t w = load(b) & (word != 0 ? word : ~std::uint64_t{0} >> (64 - 8 * size));
      std::memcpy(e.bytes.data(), &w, sizeof w);
    } else if (size <= 16) {
      const std::uint64_t w0 = load(b);
      const std::uint64_t w1 = load(b + size - 8);
      std::memcpy(e.bytes.data(), &w0, sizeof w0);
      std::memcpy(e.bytes.data() + size - 8, &w1, sizeof w1);
    } else {
      std::memcpy(e.bytes.data(), b, std::min(size, kMaxEventBytes));
    }
  }

  // Whether a unit may start inside the `size` bytes at b (n of them there),
  // as the filter sees it.
  [[gnu::always_inline]] bool starts_inside(const std::uint8_t* b, std::size_t n,
                                            std::size_t size) const noexcept {
    for (std::size_t k = 1; k < size; ++k) {
      if (n - k < model.longest_unit || model.maybe_unit(b + k)) {
        return true;
      }
    }
    return false;
  }

  [[gnu::noinline]] void noise_byte(Sink sink) {
    add_noise(sink, head);
    ++head;
  }

  // Whether the weak unit of `size` bytes at head stands (none), gives way
  // to a unit starting inside it that more units follow in step (its first
  // byte then reported as noise: true), or needs the general step (false);
  // the two last are the step's result.
  [[gnu::noinline]] std::optional<bool> weak_step(Sink sink, std::size_t size) {
    const Model& m = model;
    const std::uint8_t* b = data + head;
    const std::size_t n = count - head;
    int here = -2;
    for (std::size_t k = 1; k < size; ++k) {
      if (n - k < m.longest_unit) {
        return false;
      }
      if (!m.maybe_unit(b + k)) {
        continue;
      }
      const DirectUnit* inner = nullptr;
      Fields g;
      std::size_t inner_size = 0;
      Direct d = direct_at(b + k, inner, g, inner_size);
      if (d == Direct::undecided) {
        UnitSet set;
        d = all_units_at(b + k, set, inner_size);
        if (d == Direct::undecided) {
          return false;
        }
      }
      if (d != Direct::unit) {
        continue;
      }
      // The skipped bytes count against the unit inside.
      if (here == -2) {
        here = direct_in_step(head);
      }
      const int there = direct_in_step(head + k);
      if (here < 0 || there < 0) {
        return false;
      }
      if (there - static_cast<int>(k) > here) {
        noise_byte(sink);
        return true;
      }
    }
    return std::nullopt;
  }

  // The common case: a unit with its fields in place, a command of its own,
  // one reading that carries the parameter, at b = data + head.
  [[gnu::always_inline]] void emit_plain(Sink sink, const DirectUnit& u, const std::uint8_t* b,
                                         std::size_t size, std::uint64_t word) {
    Event& e = *u.event;
    if (noise.size != 0) {
      flush_noise(sink);
    }
    e.offset = base + head;
    put_bytes(e, b, size, word);
    // A frame of one word has its cells in the word already loaded.
    const Fields g = size <= 8 ? fields_in(u, load(b)) : fields_at(u, b);
    e.address = g.address;
    e.speed = {g.pan, g.tilt};
    e.param = g.param;
    e.readings[0].param = g.param;
    sink(e);
    head += size;
  }

  // The whole decision at head when the units there are each the only one
  // that matches, read in place; false when the general step must look.
  [[gnu::always_inline]] bool step_direct(Sink sink, bool final) {
    if constexpr (std::endian::native != std::endian::little) {
      return false;
    }
    const Model& m = model;
    const std::uint8_t* b = data + head;
    const std::size_t n = count - head;
    if (n < m.longest_unit) {
      return false;
    }
    const DirectUnit* u = nullptr;
    Fields f;
    std::size_t size = 0;
    std::uint64_t word = 0;
    const Direct d = direct_at(b, u, f, size, word);
    return decide(sink, final, d, u, f, size, word);
  }

  // The direct decision at head from what direct_at() found there.
  [[gnu::always_inline]] bool decide(Sink sink, bool final, Direct d, const DirectUnit* u,
                                     const Fields& f, std::size_t size, std::uint64_t word) {
    const Model& m = model;
    const std::uint8_t* b = data + head;
    const std::size_t n = count - head;
    if (d == Direct::none) {
      // No frame starts here.
      if (m.shapes_by_first[b[0]] == 0) {
        skip_noise(sink);
      } else {
        noise_byte(sink);
      }
      return true;
    }
    if (d == Direct::undecided) {
      return several_at_head(sink, final);
    }
    if (d != Direct::unit) {
      return false;
    }
    if (u->plain && (!u->weak || !starts_inside(b, n, size))) {
      emit_plain(sink, *u, b, size, word);
      return true;
    }
    if (u->weak) {
      if (const std::optional<bool> taken = weak_step(sink, size)) {
        return *taken;
      }
    }
    if (u->single) {
      Event& e = *u->event;
      if (noise.size != 0) {
        flush_noise(sink);
      }
      e.offset = base + head;
      put_bytes(e, b, size, word);
      e.size = static_cast<std::uint32_t>(size);
      const Fields g = u->computed ? f : fields_at(*u, b);
      const std::int32_t param = g.param;
      e.address = g.address;
      e.speed = {g.pan, g.tilt};
      e.param = param;
      e.readings[0].param = param;
      if (u->params) {
        for (std::size_t k = 1; k < e.reading_count; ++k) {
          e.readings[k].param = param;
        }
      }
      sink(e);
      head += size;
      return true;
    }
    if (u->longest < 2) {
      return false;
    }
    return step_direct_chain(sink, u, f, size);
  }

  // How well the units from buffer offset `at` follow each other, as
  // units_in_step() has it; -1 where the direct decision cannot tell.
  int direct_in_step(std::size_t at) noexcept {
    // Kept with the general step's scores: the two agree wherever this one
    // can tell.
    const std::uint64_t key = base + at + 1;
    const auto index = static_cast<std::size_t>(key % score.size());
    if (score_at[index] == key) {
      return score[index];
    }
    int sum = 0;
    for (int k = 0; k < kChain; ++k) {
      if (count - at < model.longest_unit) {
        return -1;
      }
      const DirectUnit* u = nullptr;
      Fields f;
      std::size_t size = 0;
      const Direct d = direct_at(data + at, u, f, size);
      int best = 0;  // the fixed bytes of the most specific unit there
      if (d == Direct::undecided) {
        UnitSet set;
        if (all_units_at(data + at, set, size) != Direct::unit) {
          return -1;  // too many to list, or none: the general step tells
        }
        for (std::size_t i = 0; i < set.count; ++i) {
          best = std::max<int>(best, model.units[set.ids[i]].fixed);
        }
      } else if (d == Direct::unit) {
        best = model.units[u->unit].fixed;
      } else {
        break;
      }
      sum += best + 1;
      at += size;
    }
    score[index] = sum;
    score_at[index] = key;
    return sum;
  }

  // For a unit whose commands are at most two units long, where one unit
  // follows it: the pair's command, or the unit alone; false where the
  // longer way must tell.
  [[gnu::always_inline]] bool step_direct_pair(Sink sink, const DirectUnit* first,
                                               const Fields& first_fields, std::size_t first_size) {
    const std::uint8_t* b = data + head;
    UnitSet set;
    set.count = 1;
    set.ids[0] = first->unit;
    set.fields[0] = first->computed ? first_fields : fields_at(*first, b);
    const DirectUnit* next = nullptr;
    UnitSet after;
    std::size_t after_size = 0;
    const Direct d = direct_at(b + first_size, next, after.fields[0], after_size);
    if (d == Direct::undecided) {
      return several_heads(sink, set, first_size);  // several units follow
    }
    if (d == Direct::unit) {
      after.count = 1;
      after.ids[0] = next->unit;
      if (!next->computed) {
        after.fields[0] = fields_at(*next, b + first_size);
      }
    }
    return pair_or_alone(sink, set, first_size, after, after_size);
  }

  // The longest command of the units that follow, each the only one that
  // may match; false when the general step must look.
  [[gnu::noinline]] bool step_direct_chain(Sink sink, const DirectUnit* first, Fields first_fields,
                                           std::size_t first_size) {
    const Model& m = model;
    const std::uint8_t* b = data + head;
    const std::size_t n = count - head;
    if (n - first_size < m.longest_unit) {
      return false;  // what follows decides, once it is here
    }
    if (!m.may_follow(first->unit, b + first_size)) {
      // Nothing that follows can make a longer command: the unit alone.
      const std::int32_t c = m.alone_command[first->unit];
      if (c < 0) {
        return false;
      }
      emit_from(sink, command_events[static_cast<std::size_t>(c)], first_size,
                first->computed ? first_fields : fields_at(*first, b));
      return true;
    }
    if (first->longest == 2 && step_direct_pair(sink, first, first_fields, first_size)) {
      return true;
    }
    return chain_units(sink, first, first_fields, first_size);
  }

  // The units of a longer command read one by one from the first.
  [[gnu::noinline]] bool chain_units(Sink sink, const DirectUnit* first, Fields first_fields,
                                     std::size_t first_size) {
    const Model& m = model;
    const std::uint8_t* b = data + head;
    const std::size_t n = count - head;
    std::array<std::uint16_t, frame::kMaxFrames> ids{};
    std::array<Fields, frame::kMaxFrames> fields{};
    std::array<std::size_t, frame::kMaxFrames + 1> ends{};
    std::array<UnitSet, frame::kMaxFrames> more;  // NOLINT: read up to its count
    ids[0] = first->unit;
    fields[0] = first->computed ? first_fields : fields_at(*first, b);
    ends[1] = first_size;
    std::size_t units = 1;
    const Model::Seq* const seq_first = m.seqs.data() + m.seq_begin[ids[0]];
    const Model::Seq* const seq_end = m.seqs.data() + m.seq_begin[ids[0] + 1U];
    // Whether unit `id` is at chain position k, with its fields in f.
    auto holds = [&](std::size_t k, std::uint16_t id, Fields& f) {
      if (ids[k] != kNoUnit) {
        f = fields[k];
        return ids[k] == id;
      }
      for (std::size_t i = 0; i < more[k].count; ++i) {
        if (more[k].ids[i] == id) {
          f = more[k].fields[i];
          return true;
        }
      }
      return false;
    };
    // Whether a command longer than the units read so far begins with them.
    auto goes_on = [&]() {
      for (const Model::Seq* q = seq_first; q != seq_end && q->len > units; ++q) {
        bool same = true;
        for (std::size_t k = 1; k < units && same; ++k) {
          Fields f;
          same = holds(k, q->units[k], f);
        }
        if (same) {
          return true;
        }
      }
      return false;
    };
    while (units < first->longest && units < ids.size() && goes_on()) {
      const std::size_t at = ends[units];
      if (n - at < m.longest_unit) {
        return false;
      }
      const DirectUnit* next = nullptr;
      std::size_t size = 0;
      Direct d = direct_at(b + at, next, fields[units], size);
      if (d == Direct::undecided) {
        // Several units there (a zero speed frame that is also a stop's
        // second frame, say): each may continue the command.
        d = all_units_at(b + at, more[units], size);
        if (d == Direct::undecided) {
          return false;
        }
        ids[units] = kNoUnit;
      } else if (d == Direct::unit) {
        ids[units] = next->unit;
        if (!next->computed) {
          fields[units] = fields_at(*next, b + at);
        }
      }
      if (d != Direct::unit) {
        break;
      }
      ends[units + 1] = at + size;
      ++units;
    }
    // The longest command the units complete (longest first in the list).
    std::uint16_t done = kNoUnit;
    std::size_t done_len = 0;
    Fields done_fields = kNoFields;
    for (const Model::Seq* q = seq_first; q != seq_end && q->len >= done_len; ++q) {
      if (q->len > units) {
        continue;
      }
      Fields merged = kNoFields;
      bool ok = true;
      for (std::size_t k = 0; k < q->len && ok; ++k) {
        Fields f;
        ok = holds(k, q->units[k], f) && merge(merged, f);
      }
      if (ok) {
        if (done != kNoUnit) {
          return false;  // two commands of one length: the general step lists both
        }
        done = q->command;
        done_len = q->len;
        done_fields = merged;
      }
    }
    if (done == kNoUnit) {
      return false;
    }
    emit_from(sink, command_events[done], ends[done_len], done_fields);
    return true;
  }

  // Every known unit at b, as the general step finds them, where they are all
  // read from their buckets; undecided otherwise.
  Direct all_units_at(const std::uint8_t* b, UnitSet& out, std::size_t& size) const noexcept {
    const Model& m = model;
    out.count = 0;
    Direct seen = Direct::none;
    for (std::uint64_t set = m.shapes_by_first[b[0]]; set != 0; set &= set - 1) {
      const auto shape = static_cast<std::size_t>(std::countr_zero(set));
      const DirectShape& sh = m.direct_shapes[shape];
      if (!masked_equal(sh.mask, sh.value, sh.size, b)) {
        continue;
      }
      if (!check_ok(m, m.shapes[shape], b)) {
        seen = sh.frames_unknown ? Direct::other : seen;
        continue;
      }
      const std::uint32_t c = class_of(sh.cls, b[sh.key_at], b[sh.key2_at]);
      const std::uint32_t n = c & 0xF;
      if (n == kUndecided) {
        return Direct::undecided;
      }
      for (std::uint32_t i = 0; i < n; ++i) {
        const DirectUnit& d = sh.units[n == 1 ? c >> 4 : sh.lists[(c >> 4) + i]];
        const Unit& u = m.units[d.unit];
        Fields f;
        if (masked_equal(u.mask, u.value, u.size, b) &&
            (d.computed ? m.fields_of(u, b, f) : (f = fields_at(d, b), d.twins_agree(b)))) {
          if (out.count == out.ids.size()) {
            return Direct::undecided;
          }
          out.ids[out.count] = d.unit;
          out.fields[out.count++] = f;
        }
      }
      if (out.count != 0) {
        size = sh.size;
        return Direct::unit;
      }
      seen = sh.frames_unknown ? Direct::other : seen;
    }
    return seen;
  }

  Model model;
  std::array<std::uint8_t, kBuffer + kPad> buffer{};
  // The bytes decided on: the buffer, or in a feed the caller's bytes
  // themselves, of which the last kPad are left out of count (the decoder
  // reads up to kPad bytes past what it decides on).
  const std::uint8_t* data = buffer.data();
  std::size_t count = 0;   // bytes in data
  std::size_t head = 0;    // next undecided byte
  std::uint64_t base = 0;  // stream offset of buffer[0]
  std::uint64_t fed = 0;
  Event event;  // reused: only the fields of the current kind are meaningful
  // For every unit that is a command of its own, its frame event with the
  // readings in place: a frame fills in only where and what it carries.
  std::vector<Event> templates = templates_of(model);
  std::vector<Event> command_events = command_events_of(model);  // likewise per command
  Event noise;
  Event several;  // a frame of several units
  std::array<std::uint8_t, kOpCount> several_scratch{};
  // Prebuilt events of the sets of units that match together, by set_key().
  std::vector<std::pair<std::uint64_t, std::uint32_t>> several_keys;
  std::vector<Event> several_events;
  std::vector<std::array<std::uint8_t, kOpCount>> several_from;
  std::array<UnitMatch, frame::kMaxFrames> chain{};
  // What starts at recent offsets, for judging alignments: each offset's
  // match is worked out once.
  std::array<UnitMatch, 64> memo{};
  std::array<std::uint64_t, 64> memo_at{};  // stream offset + 1 of each entry, 0 none
  // The alignment scores of recent offsets, likewise.
  std::array<int, 64> score{};
  std::array<std::uint64_t, 64> score_at{};

  // The match at buffer offset `at`; the reference holds until the next call.
  const UnitMatch& match_at(std::size_t at, bool final) {
    const std::uint64_t key = base + at + 1;
    const auto index = static_cast<std::size_t>(key % memo.size());
    UnitMatch& slot = memo[index];
    std::uint64_t& tag = memo_at[index];
    if (tag != key) {
      unit_at(model, data + at, count - at, final, slot);
      tag = slot.found == Found::need ? 0 : key;
    }
    return slot;
  }

  void forget() noexcept {
    memo_at.fill(0);
    score_at.fill(0);
  }

  // How well the units from buffer offset `at` follow each other: the fixed
  // bytes of up to kChain known units in a row (of the most specific unit at
  // each step), so that an alignment of weak units loses to one of telling
  // units; -1 when more bytes are needed to tell.
  int units_in_step(std::size_t at, bool final) {
    const std::uint64_t key = base + at + 1;
    const auto index = static_cast<std::size_t>(key % score.size());
    if (score_at[index] == key) {
      return score[index];
    }
    int sum = 0;
    for (int k = 0; k < kChain; ++k) {
      const UnitMatch& u = match_at(at, final);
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
      sum += best + 1;
      at += u.size;
    }
    score[index] = sum;
    score_at[index] = key;
    return sum;
  }

  void flush_noise(Sink sink) {
    if (noise.size != 0) {
      sink(noise);
      std::memset(noise.bytes.data(), 0, noise.size);  // what follows a run's bytes is zero
      noise.size = 0;
    }
  }

  // The event's size and bytes for `size` bytes at head; the bytes past them
  // stay zero (an event reused for a frame of another size clears its own).
  void set_bytes(Event& e, std::size_t size) noexcept {
    const std::size_t shown = std::min(size, kMaxEventBytes);
    const std::size_t before = std::min<std::size_t>(e.size, kMaxEventBytes);
    if (std::endian::native == std::endian::little && shown <= 8 && before <= 8) {
      // One word: the buffer has room past its bytes for a whole load.
      static_assert(kPad >= 8);
      // The mask is worked out, not stored byte by byte and loaded whole:
      // that load would wait for the stores.
      std::uint64_t w = load(data + head);
      w &= shown == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * shown)) - 1U;
      std::memcpy(e.bytes.data(), &w, sizeof w);
    } else {
      std::memcpy(e.bytes.data(), data + head, shown);
      if (before > shown) {
        std::memset(e.bytes.data() + shown, 0, before - shown);
      }
    }
    e.size = static_cast<std::uint32_t>(size);
  }

  // A new noise event from buffer offset `at`.
  void start_noise(std::size_t at) noexcept {
    noise.kind = Kind::noise;
    noise.offset = base + at;
    noise.address = -1;
    noise.speed = {};
    noise.param = -1;
    noise.action = Action::none;
    noise.reading_count = 0;
  }

  // The bytes from head up to `end` as noise.
  void add_noise_run(Sink sink, std::size_t end) {
    while (head < end) {
      if (noise.size == 0) {
        start_noise(head);
      }
      const std::size_t take = std::min(end - head, kMaxEventBytes - noise.size);
      std::memcpy(noise.bytes.data() + noise.size, data + head, take);
      noise.size += static_cast<std::uint32_t>(take);
      head += take;
      if (noise.size == kMaxEventBytes) {
        flush_noise(sink);
      }
    }
  }

  void add_noise(Sink sink, std::size_t at) {
    if (noise.size == 0) {
      start_noise(at);
    }
    noise.bytes[noise.size++] = data[at];
    if (noise.size == kMaxEventBytes) {
      flush_noise(sink);
    }
  }

  void emit(Sink sink, Kind kind, std::size_t size) {
    flush_noise(sink);
    event.kind = kind;
    event.offset = base + head;
    set_bytes(event, size);
    sink(event);
    head += size;
  }

  // A frame without readings: an unknown command or a bad check byte.
  void emit_bare(Sink sink, Kind kind, std::size_t size, const Fields& f) {
    event.address = f.address;
    event.speed = {f.pan, f.tilt};
    event.param = -1;
    event.action = Action::none;
    event.reading_count = 0;
    emit(sink, kind, size);
  }

  // Decides at head; false when more bytes are needed first.
  bool step(Sink sink, bool final) {
    const Model& m = model;
    const std::uint8_t* b = data + head;
    const std::size_t n = count - head;
    UnitMatch& first = chain[0];
    if (m.reuse_matches) {
      first = match_at(head, final);
    } else {
      unit_at(m, b, n, final, first);
    }
    switch (first.found) {
      case Found::need:
        return false;
      case Found::none:
        add_noise(sink, head);
        ++head;
        return true;
      case Found::unknown:
        emit_bare(sink, Kind::unknown, first.size, {first.address, -1, -1, -1});
        return true;
      case Found::bad_check: {
        // A valid frame starting inside the run wins over it.
        UnitMatch inner;
        for (std::size_t k = 1; k < first.size; ++k) {
          unit_at(m, b + k, n - k, final, inner);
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
    if (first.count == 1 && only.single_only && !only.weak) {
      // The common case: one unit, one command.
      emit_unit(sink, first.ids[0], first.size, first.fields[0]);
      return true;
    }
    return step_general(sink, final);
  }

  bool step_general(Sink sink, bool final) {
    const Model& m = model;
    const UnitMatch& first = chain[0];
    // A weak unit gives way to a unit starting inside it that more units
    // follow in step.
    bool weak = false;
    for (std::size_t k = 0; k < first.count; ++k) {
      weak = weak || m.units[first.ids[k]].weak;
    }
    if (weak) {
      int here = -2;
      for (std::size_t k = 1; k < first.size; ++k) {
        const Found alt = match_at(head + k, final).found;
        if (alt == Found::need) {
          return false;
        }
        if (alt != Found::known) {
          continue;
        }
        if (here == -2) {
          here = units_in_step(head, final);
        }
        const int there = units_in_step(head + k, final);
        if (here < 0 || there < 0) {
          return false;
        }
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
    while (units < longest) {
      UnitMatch& next = chain[units];
      if (m.reuse_matches) {
        next = match_at(head + at, final);
      } else {
        unit_at(m, data + head + at, count - head - at, final, next);
      }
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
      // The commands of this length the chain completes, in order.
      std::array<std::uint16_t, kOpCount> done;  // NOLINT: filled up to done_count
      std::array<Fields, kOpCount> done_fields;  // NOLINT: likewise
      std::size_t done_count = 0;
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
            ok = contains(chain[u], cmd.units[u], f) && merge(merged, f);
          }
          if (ok && done_count < done.size()) {
            done[done_count] = c;
            done_fields[done_count++] = merged;
          }
        }
      }
      if (done_count == 0) {
        continue;
      }
      if (done_count == 1) {
        // One command: its prebuilt event, readings in canonical order.
        emit_from(sink, command_events[done[0]], size, done_fields[0]);
        return true;
      }
      shown = done_fields[0];
      for (std::size_t d = 0; d < done_count; ++d) {
        for (const Op op : m.commands[done[d]].ops) {
          Reading& r = event.readings[readings++];
          r.op = op;
          r.action = m.table->actions[index_of(op)];
          r.param = done_fields[d].param;
        }
      }
      if (first.count > 1) {  // readings of several units: back in canonical order
        std::sort(event.readings.begin(), event.readings.begin() + readings,
                  [](const Reading& x, const Reading& y) { return x.op < y.op; });
      }
      event.reading_count = readings;
      event.action = event.readings[0].action;
      event.address = shown.address;
      event.speed = {shown.pan, shown.tilt};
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
    const Model& m = model;
    if (std::endian::native != std::endian::little || !m.solo || m.shapes[0].size > 16) {
      run_steps(sink, final);
      return;
    }
    switch (m.solo_check) {
      case Check::none:
        return run_solo_of<Check::none>(sink, final);
      case Check::sum:
        return run_solo_of<Check::sum>(sink, final);
      case Check::sum7:
        return run_solo_of<Check::sum7>(sink, final);
      case Check::xor_all:
        return run_solo_of<Check::xor_all>(sink, final);
      case Check::complement:
        return run_solo_of<Check::complement>(sink, final);
      case Check::any:
        return run_steps(sink, final);
    }
  }

  template <Check K>
  void run_solo_of(Sink sink, bool final) {
    const Model& m = model;
    if (m.shapes[0].size <= 8) {
      run_solo<1, K>(sink, final,
                     m.one_word_first[static_cast<std::size_t>(std::max(m.only_start, 0))]);
    } else {
      run_solo<2, K>(sink, final, m.direct_shapes[0]);
    }
  }

  // Where the protocol has one shape: that shape's record copied here, so
  // that reading it waits on nothing.
  template <std::size_t W, Check K, class S>
  [[gnu::noinline]] void run_solo(Sink sink, bool final, const S& record) {
    const S sh = record;
    const int start = model.only_start;
    const std::uint64_t word = W == 1 ? ~std::uint64_t{0} >> (64 - 8 * sh.size) : 0;
    while (head < count) {
      const std::uint8_t* b = data + head;
      if ((start < 0 || *b == start) && count - head >= model.longest_unit) {
        const DirectUnit* u = nullptr;
        Fields f;
        const Direct d = shape_unit<W, S, K>(sh, b, u, f);
        if (d == Direct::unit && u->plain &&
            (!u->weak || !starts_inside(b, count - head, sh.size))) {
          emit_plain(sink, *u, b, sh.size, word);  // the common case, first
          continue;
        }
        if (d == Direct::none && model.shapes_by_first[*b] != 0) {
          add_noise(sink, head);  // no frame here, though one could start with this byte
          ++head;
          continue;
        }
        if (decide_rest(sink, final, d, u, f, sh.size, word)) {
          continue;
        }
      } else if (step_direct_rest(sink, final)) {
        continue;
      }
      if (!step_after_rest(sink, final)) {
        break;
      }
    }
  }

  // The same steps kept out of line, for the loops that try the common case
  // first.
  [[gnu::noinline]] bool decide_rest(Sink sink, bool final, Direct d, const DirectUnit* u,
                                     const Fields& f, std::size_t size, std::uint64_t word) {
    return decide(sink, final, d, u, f, size, word);
  }
  [[gnu::noinline]] bool step_direct_rest(Sink sink, bool final) {
    return step_direct(sink, final);
  }
  [[gnu::noinline]] bool step_after_rest(Sink sink, bool final) { return step_after(sink, final); }

  void run_steps(Sink sink, bool final) {
    while (head < count) {
      if (!step_once(sink, final)) {
        break;
      }
    }
  }

  // One decision at head; false when more bytes are needed first.
  [[gnu::always_inline]] bool step_once(Sink sink, bool final) {
    return step_direct(sink, final) || step_after(sink, final);
  }

  // The same where the direct decision left it to the general step.
  [[gnu::always_inline]] bool step_after(Sink sink, bool final) {
    // Bytes no frame can start with are noise straight away.
    if (model.shapes_by_first[data[head]] == 0) {
      skip_noise(sink);
      return true;
    }
    return step(sink, final);
  }

  // The bytes from head that no frame can start with, as noise.
  void skip_noise(Sink sink) {
    const auto& starts = model.shapes_by_first;
    std::size_t end = head;
    if (model.only_start >= 0) {
      const void* at = std::memchr(data + head, model.only_start, count - head);
      end = at == nullptr ? count
                          : static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - data);
    } else {
      while (end < count && starts[data[end]] == 0) {
        ++end;
      }
    }
    add_noise_run(sink, end);
  }

  void compact() {
    if (head == 0) {
      return;
    }
    std::memmove(buffer.data(), buffer.data() + head, count - head);
    count -= head;
    base += head;
    head = 0;
  }
};

StreamDecoder::StreamDecoder(std::uint32_t protocol) : state_(std::make_unique<State>(protocol)) {}
StreamDecoder::~StreamDecoder() = default;
StreamDecoder::StreamDecoder(StreamDecoder&&) noexcept = default;
StreamDecoder& StreamDecoder::operator=(StreamDecoder&&) noexcept = default;

void StreamDecoder::feed(std::span<const std::uint8_t> bytes, Sink sink) {
  State& s = *state_;
  s.fed += bytes.size();
  // Long feeds are decided in place; only what is held back at their end,
  // and a bridge over what was held before them, go through the buffer. The
  // events are those of any chunking, so where the buffer ends and the
  // caller's bytes begin changes none of them.
  while (!bytes.empty()) {
    if (s.count == 0 && bytes.size() > kInPlace) {
      // Back on the buffer however the run ends: should the sink throw, the
      // bytes of this feed not yet decided are dropped, never read later.
      struct OnBuffer {
        State& state;
        ~OnBuffer() {
          state.base += state.head;
          state.data = state.buffer.data();
          state.count = 0;
          state.head = 0;
        }
      };
      std::size_t used = 0;
      {
        const OnBuffer guard{s};
        s.data = bytes.data();
        s.count = bytes.size() - kPad;
        s.head = 0;
        s.run(sink, false);
        used = s.head;
      }
      bytes = bytes.subspan(used);
    }
    const std::size_t before = s.count;
    const bool bridge = bytes.size() > kBridge + kInPlace;
    const std::size_t take =
        std::min(bytes.size(), bridge ? std::min(kBridge, kBuffer - s.count) : kBuffer - s.count);
    std::memcpy(s.buffer.data() + s.count, bytes.data(), take);
    s.count += take;
    s.run(sink, false);
    if (bridge && s.head > before) {
      // Decided past the bytes held before: on in place from the next.
      const std::size_t into = s.head - before;
      s.base += s.head;
      s.count = 0;
      s.head = 0;
      bytes = bytes.subspan(into);
      continue;
    }
    bytes = bytes.subspan(take);
    s.compact();
  }
}

void StreamDecoder::quiet(Sink sink) {
  State& s = *state_;
  s.forget();  // matches made with more bytes to come
  s.run(sink, true);
  s.forget();
  s.compact();
  s.flush_noise(sink);
}

void StreamDecoder::reset() noexcept {
  State& s = *state_;
  s.count = 0;
  s.head = 0;
  s.base = 0;
  s.fed = 0;
  s.noise.size = 0;
  s.noise.bytes.fill(0);
  s.forget();
}

std::uint32_t StreamDecoder::protocol() const noexcept { return state_->model.protocol; }
std::uint64_t StreamDecoder::position() const noexcept { return state_->fed; }

// ---- Detection ---------------------------------------------------------------

namespace {

struct Tally {
  Score score;
  std::uint64_t framed = 0;                     // bytes in valid frames
  std::uint64_t known = 0;                      // bytes in frames of known commands
  std::uint64_t exact = 0;                      // ... that the exports write as they are
  std::uint64_t hash = 1469598103934665603ULL;  // of the valid frames' offsets and sizes
  std::array<bool, 256> seen{};
};

bool better(const Score& a, const Score& b) noexcept {
  if (a.permille != b.permille) {
    return a.permille > b.permille;
  }
  if (a.known_permille != b.known_permille) {
    return a.known_permille > b.known_permille;
  }
  if (a.exact_permille != b.exact_permille) {
    return a.exact_permille > b.exact_permille;
  }
  if (a.bad_check != b.bad_check) {
    return a.bad_check < b.bad_check;
  }
  return a.addresses < b.addresses;
}

bool same_figures(const Score& a, const Score& b) noexcept {
  return !better(a, b) && !better(b, a);
}

}  // namespace

Ranking detect(std::span<const std::uint8_t> bytes) {
  std::array<Tally, kProtocolCount> tallies{};
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    Tally& t = tallies[p];
    t.score.protocol = p;
    StreamDecoder d(p);
    auto count = [&t, p](const Event& e) {
      switch (e.kind) {
        case Kind::noise:
          t.score.noise_bytes += e.size;
          return;
        case Kind::bad_check:
          ++t.score.bad_check;
          return;
        case Kind::unknown:
          ++t.score.unknown;
          break;
        case Kind::frame:
          ++t.score.frames;
          t.known += e.size;
          if (const Frame f = encode(static_cast<std::int32_t>(p), e.readings[0].op, e.address,
                                     e.readings[0].param);
              f.size == e.size &&
              std::equal(f.bytes.begin(), f.bytes.begin() + f.size, e.bytes.begin())) {
            t.exact += e.size;
          }
          break;
      }
      t.framed += e.size;
      t.hash = (t.hash ^ e.offset) * 1099511628211ULL;
      t.hash = (t.hash ^ e.size) * 1099511628211ULL;
      if (e.address >= 0 && !t.seen[static_cast<std::size_t>(e.address) & 0xFF]) {
        t.seen[static_cast<std::size_t>(e.address) & 0xFF] = true;
        ++t.score.addresses;
      }
    };
    d.feed(bytes, count);
    d.quiet(count);
    if (!bytes.empty()) {
      t.score.permille = static_cast<std::uint32_t>(t.framed * 1000 / bytes.size());
      t.score.known_permille = static_cast<std::uint32_t>(t.known * 1000 / bytes.size());
      t.score.exact_permille = static_cast<std::uint32_t>(t.exact * 1000 / bytes.size());
    }
  }
  std::array<std::uint32_t, kProtocolCount> order{};
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    order[p] = p;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return better(tallies[a].score, tallies[b].score);
  });
  Ranking r;
  for (std::size_t i = 0; i < kProtocolCount; ++i) {
    r.ranking[i] = tallies[order[i]].score;
  }
  const Tally& top = tallies[order[0]];
  if (top.score.permille <= 500) {
    return r;
  }
  // Tied: the same figures from the same frames. An equal score from other
  // frames leaves the question open.
  std::uint32_t tied = 0;
  for (std::size_t i = 0; i < kProtocolCount; ++i) {
    const Tally& t = tallies[order[i]];
    if (!same_figures(t.score, top.score)) {
      break;
    }
    if (t.hash != top.hash) {
      return r;
    }
    ++tied;
  }
  r.tied = tied;
  return r;
}

}  // namespace kavrel::decode
