// The tool's text units: hex in and out, the character notation, numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/names.hpp"

namespace kavrel::tool::test {
namespace {

// Treats char data as raw bytes, so tests can write frames as string literals.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Units, HexAsPeopleTypeIt) {
  // All five spellings stand for the same four bytes; separators, 0x prefixes, letter case and a
  // trailing newline make no difference.
  const std::vector<std::uint8_t> want = {0xFF, 0x01, 0x00, 0x1C};
  for (const char* text :
       {"FF 01 00 1C", "ff01001c", "0xFF,0x01,0x00,0x1C", "FF:01:00:1C", " FF0100 1c\n"}) {
    EXPECT_EQ(parse_hex(text), want) << text;
  }
  // Refused are a leftover single digit, a non-hex letter, a prefix without digits and a dash as
  // separator.
  for (const char* bad : {"FF 0", "FFF", "FG", "0x", "FF-01"}) {
    EXPECT_THROW(parse_hex(bad), Failure) << bad;
  }
}

TEST(Units, CharacterNotation) {
  EXPECT_EQ(to_characters(bytes_of("\x02"
                                   "AD01;GC7:2021328\x03")),
            "STX 'AD01;GC7:2021328' ETX");
  // A quote cannot sit inside a quoted run; other control bytes stay hex.
  EXPECT_EQ(to_characters(bytes_of("a'b\x7F\x0D")), "'a' 27 'b' 7F 0D");
  EXPECT_TRUE(
      mostly_printable(bytes_of("\x02"
                                "AD01;GC7:2021328\x03")));
  // None of these seven bytes lies in the printable range 20 to 7E.
  EXPECT_FALSE(
      mostly_printable(std::vector<std::uint8_t>{0xFF, 0x01, 0x00, 0x04, 0x17, 0x00, 0x1C}));
}

TEST(Units, ThirtyTwoBitNumbers) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  // Negative input wraps as two's complement, so -1 gives 0xFFFFFFFF.
  for (const Case c :
       {Case{"0", 0}, Case{"255", 255}, Case{"0x100", 256}, Case{"-1", 0xFFFFFFFF},
        Case{"-2147483648", 0x80000000}, Case{"4294967295", 0xFFFFFFFF}, Case{"+7", 7}}) {
    EXPECT_EQ(parse_u32(c.text, "n"), c.value) << c.text;
  }
  // 4294967296 and -2147483649 lie one step outside the accepted range.
  for (const char* bad :
       {"", "-", "4294967296", "-2147483649", "1e3", "0x", "--1", " 1", "12abc"}) {
    EXPECT_THROW(parse_u32(bad, "n"), Failure) << bad;
  }
}

}  // namespace
}  // namespace kavrel::tool::test
