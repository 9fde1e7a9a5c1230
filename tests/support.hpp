// Helpers shared by the test files: frames as spaced upper-case hex, tables
// of expected frames, and the 40 command exports as one callable table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/protocols.hpp"
#include "kavrel.h"

namespace kavrel::test {

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (const std::uint8_t b : bytes) {
    if (!s.empty()) {
      s += ' ';
    }
    s += kDigits[b >> 4];
    s += kDigits[b & 0x0F];
  }
  return s;
}

// The bytes of a string's characters, for writing character frames readably:
// hex(chars("\x02" "0Y00A0005003")) and the like.
inline std::vector<std::uint8_t> chars(std::string_view text) { return {text.begin(), text.end()}; }

// One expected frame. An empty `frame` means the operation is unsupported.
struct FrameCase {
  std::int32_t protocol;
  Op op;
  std::int32_t address;
  std::int32_t param;
  std::string frame;
  Result result = Result::ok;
};

inline std::string describe(const FrameCase& c) {
  return "protocol " + std::to_string(c.protocol) + " " + std::string(op_name(c.op)) + " address " +
         std::to_string(c.address) + " param " + std::to_string(c.param);
}

// Checks each case through the C++ interface.
inline void expect_frames(std::span<const FrameCase> cases) {
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(describe(c));
    const Frame f = encode(c.protocol, c.op, c.address, c.param);
    if (c.frame.empty()) {
      EXPECT_EQ(f.result, Result::unsupported);
      EXPECT_EQ(f.size, 0);
    } else {
      EXPECT_EQ(f.result, c.result);
      EXPECT_EQ(hex(f.view()), c.frame);
    }
  }
}

// Every command export behind one signature (the four-argument ones ignore
// the parameter), in canonical order.
using CommandFn = std::int32_t(KAVREL_CALL*)(std::int32_t, std::int32_t, std::int32_t,
                                             std::uint8_t*, std::int32_t*);

#define KAVREL_TEST_FN_5(name) &::name
#define KAVREL_TEST_FN_4(name)                                                         \
  [](std::int32_t p, std::int32_t a, std::int32_t, std::uint8_t* f, std::int32_t* l) { \
    return ::name(p, a, f, l);                                                         \
  }
#define KAVREL_TEST_FN(op, name, args) CommandFn{KAVREL_TEST_FN_##args(name)},
inline const std::array<CommandFn, kOpCount> kExports = {KAVREL_OPERATIONS(KAVREL_TEST_FN)};
#undef KAVREL_TEST_FN
#undef KAVREL_TEST_FN_4
#undef KAVREL_TEST_FN_5

inline CommandFn export_of(Op op) { return kExports[index_of(op)]; }

// Checks through the exports which operations a protocol supports and how
// long their frames are: `length_of(op)` gives the expected length, 0 for an
// operation that must return 3 and leave buffer and length untouched.
template <class LengthOf>
void expect_lengths(std::int32_t protocol, LengthOf length_of) {
  for (const Op op : kAllOps) {
    for (const std::int32_t address : {0, 255, -1}) {
      for (const std::int32_t param : {0, 1, 256, -1}) {
        SCOPED_TRACE(describe({protocol, op, address, param, {}}));
        std::array<std::uint8_t, kMaxFrame + 8> buffer{};
        buffer.fill(0xAA);
        std::int32_t length = 77;
        const std::int32_t expected = length_of(op);
        const std::int32_t result = export_of(op)(protocol, address, param, buffer.data(), &length);
        if (expected == 0) {
          EXPECT_EQ(result, KAVREL_UNSUPPORTED);
          EXPECT_EQ(length, 77);
          EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xAA; }));
        } else {
          EXPECT_EQ(result, KAVREL_OK);
          EXPECT_EQ(length, expected);
        }
      }
    }
  }
}

// Whether op is one of ops.
inline bool is_one_of(Op op, std::initializer_list<Op> ops) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

}  // namespace kavrel::test
