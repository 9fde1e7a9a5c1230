// Helpers shared by the test files: frames as spaced upper-case hex, tables
// of expected frames, and the 40 command exports as one callable table.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core.hpp"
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

}  // namespace kavrel::test
