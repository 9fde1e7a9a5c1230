// The five catalogue exports.
#include "core/catalogue.hpp"

#include <array>
#include <cstring>
#include <string>

#include "support.hpp"

namespace kavrel::test {
namespace {

using Text = std::array<char, 32>;

// Calls the catalogue exports on buffers filled with '#', so that a test sees both what was
// written and where writing stopped. Lookups by index are compared with literals and, for names,
// with kCatalogue itself. The exports treat a bad index differently: the name export writes a
// message and returns an error, while the format export refuses only indices past the end and then
// leaves the buffer alone.
Text filled() {
  Text t;
  t.fill('#');
  return t;
}

// 18 bytes, written as escapes so that they do not depend on the encoding of the source file.
const std::string kMessage =
    "\xCE\xB4\xD5\xFD\xC8\xB7\xD1\xA1\xD4\xF1\xD0\xAD\xD2\xE9\xD0\xF2\xBA\xC5";

TEST(Catalogue, CountAndVersion) {
  // The tests below repeat 30 as a literal, both as loop bound and as first index past the end, so
  // a change in the count must reach them too.
  EXPECT_EQ(GetProtocolNum(), 30);
  EXPECT_EQ(GetProtocolVer(), 256);
}

TEST(Catalogue, NamesByIndexWriteNameAndNulOnly) {
  const std::array<std::pair<std::int32_t, std::string>, 5> cases = {
      {{0, "YC-SII"}, {6, "PELCO-D"}, {18, "EVI-D30/D31"}, {28, "PELCO-P YAAN"}, {29, "SAMSUNG"}}};
  for (const auto& [index, name] : cases) {
    Text t = filled();
    EXPECT_EQ(GetProtocolName(index, t.data()), KAVREL_OK);
    EXPECT_EQ(std::string(t.data()), name);
    // PELCO-D fills 0 to 6 and its NUL sits at 7, so 8 must still hold the fill.
    EXPECT_EQ(t[name.size() + 1], '#') << name;
  }
  for (std::int32_t i = 0; i < 30; ++i) {
    Text t = filled();
    ASSERT_EQ(GetProtocolName(i, t.data()), KAVREL_OK);
    EXPECT_EQ(std::string(t.data()), kCatalogue[static_cast<std::size_t>(i)].name);
    // Names have at most 13 characters, 14 bytes with the NUL; the message for a bad index needs
    // 19.
    EXPECT_LT(std::strlen(t.data()), 13u + 1);
  }
}

TEST(Catalogue, IndexOutsideTheCatalogueGivesTheGbkMessage) {
  for (const std::int32_t index : {-1, -5, INT32_MIN, 30, 1000, INT32_MAX}) {
    Text t = filled();
    EXPECT_EQ(GetProtocolName(index, t.data()), KAVREL_BAD_PROTOCOL) << index;
    // The explicit length takes the terminating NUL into the comparison as the 19th byte.
    EXPECT_EQ(std::string(t.data(), 19), kMessage + '\0') << index;
    EXPECT_EQ(t[19], '#');
  }
}

TEST(Catalogue, NullBuffersGiveOne) {
  char format[8] = "#######";
  EXPECT_EQ(GetProtocolName(3, nullptr), KAVREL_NULL_POINTER);
  // The null check wins over the index check: a bad index with a null buffer does not give
  // KAVREL_BAD_PROTOCOL.
  EXPECT_EQ(GetProtocolName(-1, nullptr), KAVREL_NULL_POINTER);
  EXPECT_EQ(GetProtocolBRate(3, nullptr), KAVREL_NULL_POINTER);
  EXPECT_EQ(GetProtocolBRateByName("KONY", nullptr), KAVREL_NULL_POINTER);
  EXPECT_EQ(GetProtocolBRateByName(nullptr, format), KAVREL_NULL_POINTER);
  EXPECT_STREQ(format, "#######");
}

TEST(Catalogue, FormatsByIndex) {
  const std::array<std::pair<std::int32_t, const char*>, 7> cases = {
      {{1, ",n,8,2"},
       {25, ",n,8,2"},
       {0, ",n,8,1"},
       {6, ",n,8,1"},
       {29, ",n,8,1"},
       // A negative index answers with the first entry's format and success.
       {-5, ",n,8,1"},
       {INT32_MIN, ",n,8,1"}}};
  for (const auto& [index, format] : cases) {
    Text t = filled();
    EXPECT_EQ(GetProtocolBRate(index, t.data()), KAVREL_OK) << index;
    EXPECT_STREQ(t.data(), format) << index;
    // A format is six characters and a NUL, so 7 is the first byte left untouched.
    EXPECT_EQ(t[7], '#');
  }
  for (std::int32_t i = 0; i < 30; ++i) {
    Text t = filled();
    ASSERT_EQ(GetProtocolBRate(i, t.data()), KAVREL_OK);
    EXPECT_STREQ(t.data(), (i == 1 || i == 25) ? ",n,8,2" : ",n,8,1") << i;
  }
}

TEST(Catalogue, FormatIndexPastTheEndIsRefused) {
  for (const std::int32_t index : {30, 31, INT32_MAX}) {
    Text t = filled();
    EXPECT_EQ(GetProtocolBRate(index, t.data()), KAVREL_BAD_PROTOCOL) << index;
    // Comparing the whole array shows that a refused index writes nothing, not even a NUL.
    EXPECT_EQ(t, filled());
  }
}

TEST(Catalogue, FormatsByExactName) {
  const std::array<std::pair<const char*, const char*>, 6> found = {{{"KONY", ",n,8,2"},
                                                                     {"V1200", ",n,8,2"},
                                                                     {"YC-SII", ",n,8,1"},
                                                                     {"PELCO-D", ",n,8,1"},
                                                                     {"SAMSUNG", ",n,8,1"},
                                                                     {"keli rect", ",n,8,1"}}};
  for (const auto& [name, format] : found) {
    Text t = filled();
    EXPECT_EQ(GetProtocolBRateByName(name, t.data()), KAVREL_OK) << name;
    EXPECT_STREQ(t.data(), format) << name;
    EXPECT_EQ(t[7], '#');
  }
  // Near misses: other case, a prefix, a trailing space or newline, and the tail of "PELCO-P
  // YAAN".
  for (const char* name : {"pelco-d", "", "PELCO", "PELCO-D ", "KONY\n", "YAAN"}) {
    Text t = filled();
    EXPECT_EQ(GetProtocolBRateByName(name, t.data()), KAVREL_BAD_PROTOCOL) << name;
    EXPECT_EQ(t, filled());
  }
  // This also keeps names unique, as a name used twice could not give both of its indices.
  for (std::uint32_t i = 0; i < 30; ++i) {
    EXPECT_EQ(find_protocol(kCatalogue[i].name), i);
  }
}

}  // namespace
}  // namespace kavrel::test
