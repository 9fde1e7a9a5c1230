// The kavrel binary end to end: frame, table, list, decode, bad input, help.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "run_tool.hpp"
#include "tool/hex.hpp"
#include "tool/names.hpp"

namespace kavrel::tool::test {
namespace {

// Runs the built kavrel binary with whole command lines and compares exit code, standard output
// and standard error with what is expected. Expected frames are either literals or come from
// hex_of, which calls the library's encoder in this process, so the binary and the library are
// held to the same bytes. hex_of returns an empty string when no frame is produced, and the list,
// table and round-trip tests read that as "not supported". Those tests walk the catalogue by
// index, so a protocol added there is covered without a new test.
std::string hex_of(std::uint32_t protocol, Op op, std::uint32_t address, std::uint32_t param) {
  // An operation that takes no parameter is encoded with 0, so callers can pass one fixed
  // parameter for every operation.
  const Frame f =
      encode(static_cast<std::int32_t>(protocol), op, static_cast<std::int32_t>(address),
             static_cast<std::int32_t>(kOpTakesParam[index_of(op)] ? param : 0));
  return produced(f.result) ? to_hex(f.view()) : "";
}

// Blank lines are kept, because the table and summary tests address rows by position, but a final
// newline adds no row: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(Frame, PrintsTheFrameInEachFormat) {
  // Address 0 goes out as 01, one higher than given. The last byte is the sum of those after FF:
  // 01 + 00 + 04 + 17 + 00 = 1C.
  const Output hex = run({"frame", "PELCO-D", "left", "--address", "0"});
  EXPECT_EQ(hex.code, 0);
  EXPECT_EQ(hex.out, "FF 01 00 04 17 00 1C\n");
  EXPECT_EQ(hex.err, "");

  EXPECT_EQ(run({"frame", "PELCO-D", "left", "--format", "c"}).out,
            "{0xFF, 0x01, 0x00, 0x04, 0x17, 0x00, 0x1C}\n");
  // Address 255 plus one wraps to 00 in a single byte, and the check byte drops to 1B. Raw output
  // has no newline, and the expected string needs its length, 7, because it contains zero bytes.
  const Output raw = run({"frame", "PELCO-D", "left", "--address", "255", "--format", "raw"});
  EXPECT_EQ(raw.code, 0);
  EXPECT_EQ(raw.out, std::string("\xFF\x00\x00\x04\x17\x00\x1B", 7));
}

TEST(Frame, NamesProtocolsAndOperationsEveryWay) {
  const std::string left = "FF 01 00 04 17 00 1C\n";
  // Catalogue name, index, export name, export name without YT_, alias in capitals.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"frame", "PELCO-D", "left"},
                                             {"frame", "6", "left"},
                                             {"frame", "PELCO-D", "YT_StartTurnLeft"},
                                             {"frame", "PELCO-D", "StartTurnLeft"},
                                             {"frame", "PELCO-D", "LEFT"}}) {
    const Output o = run(args);
    EXPECT_EQ(o.code, 0) << args[1] << " " << args[2];
    EXPECT_EQ(o.out, left) << args[1] << " " << args[2];
    // Exact names, indexes and aliases give no note; only a catalogue name matched in another case
    // does, as checked further down.
    EXPECT_EQ(o.err, "") << args[1] << " " << args[2];
  }
  // "4116" is a name before it is a number; "8" is its index.
  EXPECT_EQ(run({"frame", "4116", "left"}).out, run({"frame", "8", "left"}).out);
  EXPECT_EQ(run({"frame", "4116", "left"}).out, "FF 01 00 04 30 30 65\n");

  // Another case is accepted, and the note says which catalogue name was taken.
  const Output folded = run({"frame", "pelco-d demo", "up", "--param", "0x20"});
  EXPECT_EQ(folded.code, 0);
  // 0x20 is read as hexadecimal and lands in the sixth byte; 01 + 08 + 20 gives the check byte 29.
  EXPECT_EQ(folded.out, "FF 01 00 08 00 20 29\n");
  EXPECT_NE(folded.err.find("\"PELCO-D DEMO\""), std::string::npos) << folded.err;
}

TEST(Frame, ReadsWholeThirtyTwoBitValues) {
  // Only the low 8 bits reach a PELCO-D DEMO frame: 257 is preset 1, -1 is 255.
  EXPECT_EQ(run({"frame", "PELCO-D DEMO", "preset-set", "--param", "257"}).out,
            "FF 01 00 03 00 01 05\n");
  EXPECT_EQ(run({"frame", "PELCO-D DEMO", "preset-set", "--param", "-1"}).out,
            run({"frame", "PELCO-D DEMO", "preset-set", "--param", "255"}).out);
  // 4294967295 has all 32 bits set, so adding one leaves 00 in the address byte, the same frame as
  // for address 255.
  EXPECT_EQ(run({"frame", "PELCO-D", "left", "--address", "4294967295"}).out,
            "FF 00 00 04 17 00 1B\n");
}

TEST(Frame, ResultFourIsANote) {
  bool seen = false;
  // Looks for the first protocol and operation whose encoding gives ok_note instead of naming one
  // here. The break leaves only the inner loop; `seen` ends the outer one.
  for (std::uint32_t p = 0; p < kProtocolCount && !seen; ++p) {
    for (const Op op : kAllOps) {
      if (encode(static_cast<std::int32_t>(p), op, 0, 0).result != Result::ok_note) {
        continue;
      }
      const Output o = run({"frame", std::to_string(p), std::string(op_name(op))});
      EXPECT_EQ(o.code, 0);
      // A note does not hold the frame back: it is printed as usual with exit code 0, and the
      // remark goes to standard error.
      EXPECT_EQ(o.out, hex_of(p, op, 0, 0) + "\n");
      EXPECT_NE(o.err.find("result 4"), std::string::npos) << o.err;
      seen = true;
      break;
    }
  }
  if (!seen) {
    // Reported as skipped, so that a run in which nothing was checked does not look like a pass.
    GTEST_SKIP() << "no protocol answers result 4 yet";
  }
}

TEST(BadInput, OneLineErrorAndExitCode) {
  struct Case {
    std::vector<std::string> args;
    // 2 for a command line that cannot be understood, 3 for an operation the protocol has no frame
    // for, 1 for a file that cannot be read.
    int code;
    std::string says;
  };
  // The number limits are tested one step outside: 4294967296 is 2^32 and -2147483649 is one below
  // the lowest signed 32-bit value, while 4294967295 and -1 are accepted in the tests above.
  const std::vector<Case> cases = {
      {{"frame", "PELCO-D", "wiper-on"}, 3, "PELCO-D has no frame for TurnSweeperOn"},
      {{"frame", "PELCOD", "left"}, 2, "did you mean \"PELCO-D\""},
      {{"frame", "PELCO-D", "lfet"}, 2, "did you mean \"left\""},
      {{"frame", "PELCO-D", "preset-st"}, 2, "\"preset-set\""},
      {{"frame", "30", "left"}, 2, "outside 0..29"},
      {{"frame", "PELCO-D", "left", "--address", "4294967296"}, 2, "not a 32-bit integer"},
      {{"frame", "PELCO-D", "left", "--address", "-2147483649"}, 2, "not a 32-bit integer"},
      {{"frame", "PELCO-D", "left", "--param", "12x"}, 2, "not a 32-bit integer"},
      {{"frame", "PELCO-D", "left", "--format", "bin"}, 2, "--format"},
      {{"frame", "PELCO-D"}, 2, "OPERATION is required"},
      {{"frame", "PELCO-D", "left", "--adress", "1"}, 2, "kavrel frame --help"},
      {{"table"}, 2, "PROTOCOL or --all"},
      {{"decode", "PELCO-D", "FF 0"}, 2, "odd number of hex digits"},
      {{"decode", "PELCO-D", "FF", "GG"}, 2, "not hex"},
      {{"decode", "PELCO-D"}, 2, "HEX arguments or --file"},
      {{"decode", "PELCO-D", "--file", "/nonexistent/capture.bin"}, 1, "/nonexistent/capture.bin"},
      {{"decod", "PELCO-D", "FF"}, 2, "unknown subcommand \"decod\"; did you mean \"decode\"?"},
      {{"decode", "PELCO-D", "--file", "/"}, 1, "cannot read \"/\": it is a directory"},
      {{"detect"}, 2, "HEX arguments or --file"},
      {{"detect", "FF", "--file", "x"}, 2, "not both"},
      {{"detect", "FF 0"}, 2, "odd number of hex digits"},
      {{"detect", "--file", "/nonexistent/capture.bin"}, 1, "/nonexistent/capture.bin"},
      {{}, 2, "subcommand"},
  };
  for (const Case& c : cases) {
    const Output o = run(c.args);
    std::string shown;
    for (const std::string& a : c.args) {
      shown += a + " ";
    }
    EXPECT_EQ(o.code, c.code) << shown << o.err;
    // Standard output stays empty on an error, so a script that pipes the frame onward passes on
    // no bytes.
    EXPECT_EQ(o.out, "") << shown;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << shown << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << shown << o.err;
  }
}

TEST(Help, EverySubcommandShowsAnExample) {
  for (const std::string sub : {"list", "frame", "table", "decode", "detect", "send"}) {
    const Output o = run({sub, "--help"});
    EXPECT_EQ(o.code, 0) << sub;
    EXPECT_NE(o.out.find("Example"), std::string::npos) << sub;
    // The help has to show a command line of the subcommand itself, not just the word Example.
    EXPECT_NE(o.out.find("kavrel " + sub), std::string::npos) << sub;
  }
  EXPECT_NE(run({"--help"}).out.find("kavrel frame PELCO-D left"), std::string::npos);
}

TEST(List, EveryProtocolWithItsFormatAndSupport) {
  const Output text = run({"list"});
  ASSERT_EQ(text.code, 0);
  const auto rows = lines(text.out);
  // One header line precedes the protocols, so protocol p is at row p + 1. In the JSON output the
  // opening bracket has a line of its own, which gives the same offset.
  ASSERT_EQ(rows.size(), kProtocolCount + 1);
  const Output json = run({"list", "--json"});
  ASSERT_EQ(json.code, 0);
  const auto objects = lines(json.out);
  ASSERT_EQ(objects.size(), kProtocolCount + 2);  // with [ and ]
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    std::size_t supported = 0;
    std::string names;
    for (const Op op : kAllOps) {
      if (!hex_of(p, op, 0, 0).empty()) {
        // The post-increment does two jobs: it counts the operation and leaves out the comma
        // before the first name.
        names += std::string(supported++ == 0 ? "" : ", ") + "\"" + std::string(op_name(op)) + "\"";
      }
    }
    const std::string& name = std::string(kCatalogue[p].name);
    // The name goes into a pattern, so "/" and "." get a backslash: EVI-D30/D31 becomes
    // EVI-D30\/D31. An unescaped dot would match any character.
    const std::regex row(
        "^" + std::to_string(p) + " +" + std::regex_replace(name, std::regex("[/.]"), "\\$&") +
        " +" + std::string(kCatalogue[p].format) + " +" + std::to_string(supported) + "/40$");
    EXPECT_TRUE(std::regex_match(rows[p + 1], row)) << rows[p + 1];
    const std::string stop = (name == "KONY" || name == "V1200") ? "2" : "1";
    // Only the start of the line is compared, which leaves room for the comma that separates array
    // elements.
    EXPECT_EQ(objects[p + 1].rfind("  {\"index\": " + std::to_string(p) + ", \"name\": \"" + name +
                                       "\", \"format\": \"" + std::string(kCatalogue[p].format) +
                                       "\", \"stop_bits\": " + stop +
                                       ", \"supported\": " + std::to_string(supported) +
                                       ", \"operations\": [" + names + "]}",
                                   0),
              0U)
        << objects[p + 1];
  }
}

TEST(Table, EveryOperationOfEveryProtocol) {
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    SCOPED_TRACE(std::string(kCatalogue[p].name));
    // The text table is asked for by name and the Markdown one by index, so both ways of choosing
    // a protocol are used for each entry.
    const Output text =
        run({"table", std::string(kCatalogue[p].name), "--address", "3", "--param", "7"});
    const Output md =
        run({"table", std::to_string(p), "--address", "3", "--param", "7", "--markdown"});
    ASSERT_EQ(text.code, 0);
    ASSERT_EQ(md.code, 0);
    const auto rows = lines(text.out);
    const auto md_rows = lines(md.out);
    ASSERT_EQ(rows.size(), 3 + kOpCount);     // title, blank, header
    ASSERT_EQ(md_rows.size(), 6 + kOpCount);  // heading, blank, summary, blank, header, rule
    for (std::size_t k = 0; k < kOpCount; ++k) {
      const Op op = kAllOps[k];
      const std::string frame = hex_of(p, op, 3, 7);
      const std::string& row = rows[3 + k];
      const std::string& md_row = md_rows[6 + k];
      // The space after the name makes the match cover the whole name, so an operation whose name
      // merely begins the same way does not pass.
      EXPECT_EQ(row.rfind(std::string(op_name(op)) + " ", 0), 0U) << row;
      EXPECT_NE(row.find(" " + std::string(alias_of(op)) + " "), std::string::npos) << row;
      EXPECT_EQ(
          md_row.rfind(
              "| `" + std::string(op_name(op)) + "` | `" + std::string(alias_of(op)) + "` | ", 0),
          0U)
          << md_row;
      if (frame.empty()) {
        EXPECT_NE(row.find("not supported"), std::string::npos) << row;
        // The row of an unsupported operation ends in 3, the number `frame` also exits with in
        // that case.
        EXPECT_EQ(row.back(), '3') << row;
        EXPECT_NE(md_row.find("not supported"), std::string::npos) << md_row;
      } else {
        // Each byte takes two digits and a space, except that the last has no space: 7 bytes are
        // 20 characters, and (20 + 1) / 3 is 7.
        const std::string size = std::to_string((frame.size() + 1) / 3);
        EXPECT_NE(row.find("  " + frame + "  "), std::string::npos) << row;
        EXPECT_NE(row.find("  " + size + "  "), std::string::npos) << row;
        EXPECT_NE(md_row.find("| `" + frame + "` |"), std::string::npos) << md_row;
        EXPECT_NE(md_row.find(" | " + size + " | "), std::string::npos) << md_row;
      }
    }
  }
}

TEST(Decode, NamesFramesAndReportsNoise) {
  // A start, two junk bytes, a stop that 15 operations share, a tilt at a
  // keyboard's speed, the same with its check byte off by one, a truncated frame.
  const Output o = run({"decode", "PELCO-D", "FF 01 00 04 17 00 1C", "12", "34", "FF0100000000 01",
                        "FF 02 00 08 00 3F 49", "FF 02 00 08 00 3F 48", "FF 02 00"});
  ASSERT_EQ(o.code, 0) << o.err;
  const auto rows = lines(o.out);
  // A header, six entries and the totals. The arguments are read as one stream, so "12" and "34"
  // form a single noise entry and the offsets run on across arguments.
  ASSERT_EQ(rows.size(), 8U) << o.out;
  EXPECT_EQ(rows[0], "Offset  Bytes                 Frame");
  // The speed is the pan byte in decimal: 0x17 is 23. The address byte 01 is read back as address
  // 0.
  EXPECT_EQ(
      rows[1],
      "     0  FF 01 00 04 17 00 1C  YT_StartTurnLeft address 0, pan-left, speed pan 23 tilt 0");
  EXPECT_EQ(rows[2], "     7  12 34                 noise, 2 bytes");
  // The shared stop is one line that names what it stops.
  EXPECT_EQ(
      rows[3],
      "     9  FF 01 00 00 00 00 01  stop address 0: pan, tilt, diagonals, scan, iris, focus, "
      "zoom (15 exports)");
  EXPECT_EQ(rows[4],
            "    16  FF 02 00 08 00 3F 49  YT_StartTurnUp address 1, tilt-up, speed pan 0 tilt 63");
  // 02 + 08 + 3F is 49, but the frame carries 48. It is still kept together as seven bytes with
  // its address, so the next entry starts at 30.
  EXPECT_EQ(rows[5], "    23  FF 02 00 08 00 3F 48  bad check byte address 1");
  EXPECT_EQ(rows[6], "    30  FF 02 00              noise, 3 bytes");
  // 7 + 2 + 7 + 7 + 7 + 3 is 33. The noise is the two junk bytes and the three of the cut-off
  // frame; the frame with the bad check is counted separately.
  EXPECT_EQ(rows[7], "33 bytes: 3 frames, 0 unknown, 1 bad check, 5 noise bytes");
}

TEST(Decode, ReadsFilesAndStandardInput) {
  const std::vector<std::uint8_t> bytes =
      parse_hex("FF 01 00 03 00 02 06  FF 01 00 02 30 30 63  FF 01 00 04 30 30 65  00");
  const std::string capture(bytes.begin(), bytes.end());
  // The process id keeps test processes running at the same time from writing to the same file.
  const std::string path =
      ::testing::TempDir() + "kavrel_capture_" + std::to_string(::getpid()) + ".bin";
  std::ofstream(path, std::ios::binary) << capture;
  const Output file = run({"decode", "4116", "--file", path, "--json"});
  const Output piped = run({"decode", "4116", "--file", "-", "--json"}, capture);
  // Removed before the first assertion, because a failed ASSERT returns at once and would leave
  // the file behind.
  std::remove(path.c_str());
  ASSERT_EQ(file.code, 0) << file.err;
  // The output must not depend on where the bytes came from, so it cannot contain the path of the
  // file.
  EXPECT_EQ(file.out, piped.out);
  // One frame a line between the head and the totals.
  EXPECT_EQ(lines(file.out).size(), 5U) << file.out;
  const auto doc = nlohmann::json::parse(file.out);
  EXPECT_EQ(doc["protocol"], "4116");
  EXPECT_EQ(doc["index"], 8);
  EXPECT_EQ(doc["size"], 22);
  EXPECT_EQ(doc["counts"]["frames"], 2);
  EXPECT_EQ(doc["counts"]["noise_bytes"], 1);
  const auto& frames = doc["frames"];
  // The array also holds the noise entry, so it has three elements although the count of frames is
  // 2.
  ASSERT_EQ(frames.size(), 3U);
  // 4116 stops its scan with the bytes of SwitchOff: one frame, both readings.
  EXPECT_EQ(frames[0]["offset"], 0);
  EXPECT_EQ(frames[0]["size"], 7);
  EXPECT_EQ(frames[0]["bytes"], "FF 01 00 03 00 02 06");
  EXPECT_EQ(frames[0]["kind"], "frame");
  EXPECT_EQ(frames[0]["action"], "scan-stop");
  ASSERT_EQ(frames[0]["matches"].size(), 2U);
  EXPECT_EQ(frames[0]["matches"][0]["operation"], "YT_StopTurnAuto");
  EXPECT_EQ(frames[0]["matches"][0]["address"], 0);
  EXPECT_TRUE(frames[0]["matches"][0]["param"].is_null());
  EXPECT_EQ(frames[0]["matches"][1]["operation"], "SwitchOff");
  // A diagonal is the up frame followed by the left frame.
  EXPECT_EQ(frames[1]["offset"], 7);
  // The up and left frames at offsets 7 and 14 are joined into one entry of 14 bytes, which is how
  // 22 bytes give 7 + 14 + 1.
  EXPECT_EQ(frames[1]["action"], "up-left");
  EXPECT_EQ(frames[1]["matches"][0]["operation"], "YT_StartTurnTopLeft");
  EXPECT_TRUE(frames[1]["speed"].is_null() || frames[1]["speed"].is_object());
  EXPECT_EQ(frames[2]["kind"], "noise");
  EXPECT_EQ(frames[2]["bytes"], "00");
  EXPECT_TRUE(frames[2]["matches"].empty());
  EXPECT_TRUE(frames[2]["address"].is_null());
}

TEST(Decode, SummaryCountsOperationsPerAddress) {
  // Camera 0 pans left and stops twice, camera 3 tilts up once and sends a
  // frame with a bad check byte, two junk bytes.
  const std::string capture =
      "FF 01 00 04 17 00 1C FF 01 00 00 00 00 01 12 34 FF 01 00 04 17 00 1C "
      "FF 01 00 00 00 00 01 FF 04 00 08 00 17 23 FF 04 00 08 00 17 24";
  const Output text = run({"decode", "PELCO-D", capture, "--summary"});
  ASSERT_EQ(text.code, 0) << text.err;
  const auto rows = lines(text.out);
  ASSERT_EQ(rows.size(), 7U) << text.out;
  // Six frames of 7 bytes and two junk bytes make 44. The frame with the wrong check byte is left
  // out of the five and has a row of its own under address 3.
  EXPECT_EQ(rows[0],
            "PELCO-D (index 6): 44 bytes, 5 frames, 0 unknown, 1 check error, 2 noise bytes in "
            "1 run");
  EXPECT_EQ(rows[2], "Address  Operation         Count");
  EXPECT_EQ(rows[3], "0        YT_StartTurnLeft  2");
  EXPECT_EQ(rows[4], "0        stop              2");
  EXPECT_EQ(rows[5], "3        (bad check byte)  1");
  EXPECT_EQ(rows[6], "3        YT_StartTurnUp    1");

  const Output json = run({"decode", "PELCO-D", capture, "--summary", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  // With --summary this key is a number, where the full decode output has an array of entries.
  EXPECT_EQ(doc["frames"], 5);
  EXPECT_EQ(doc["bad_check"], 1);
  EXPECT_EQ(doc["noise_bytes"], 2);
  ASSERT_EQ(doc["operations"].size(), 4U);
  // The whole object is compared, so an extra key would fail too. Index 3 is the last of the four
  // rows, as in the text table.
  EXPECT_EQ(doc["operations"][3],
            (nlohmann::json{{"operation", "YT_StartTurnUp"}, {"address", 3}, {"count", 1}}));
}

TEST(Detect, RanksTheProtocolsAndNamesTheBest) {
  // PELCO-D frames of three cameras.
  const std::string pelco_d =
      "FF 01 00 04 17 00 1C FF 01 00 00 00 00 01 FF 02 00 02 17 00 1B FF 02 00 00 00 00 02 "
      "FF 03 00 08 00 17 22 FF 03 00 00 00 00 03";
  const Output text = run({"detect", pelco_d});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("best: PELCO-D"), std::string::npos) << text.out;
  const auto rows = lines(text.out);
  ASSERT_GE(rows.size(), 4U);
  EXPECT_EQ(rows[2].rfind("Rank  Index  Protocol", 0), 0U) << rows[2];
  // The index is part of the match because "PELCO-D DEMO" also begins with "PELCO-D " and could
  // not be told apart by name alone.
  EXPECT_EQ(rows[3].rfind("1     6      PELCO-D ", 0), 0U) << rows[3];

  const Output json = run({"detect", "--json", pelco_d});
  ASSERT_EQ(json.code, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["size"], 42);
  // Each protocol is ranked, even one that explains none of the bytes; the verdict is in `best`.
  ASSERT_EQ(doc["ranking"].size(), kProtocolCount);
  EXPECT_EQ(doc["ranking"][0]["name"], "PELCO-D");
  EXPECT_EQ(doc["ranking"][0]["index"], 6);
  EXPECT_EQ(doc["ranking"][0]["frames"], 6);
  EXPECT_EQ(doc["ranking"][0]["addresses"], 3);
  ASSERT_FALSE(doc["best"].empty());
  // `best` is a list because protocols can tie, so the test looks for the name anywhere in it.
  EXPECT_NE(std::find(doc["best"].begin(), doc["best"].end(), "PELCO-D"), doc["best"].end());

  // PELCO-P and PELCO-PJ12 write the same frames: both are named.
  const Output tie = run({"detect", "--json", "--file", "-"}, [] {
    std::string bytes;
    for (const std::uint32_t address : {0U, 1U, 2U}) {
      for (const Op op : {Op::StartTurnLeft, Op::StopTurnLeft}) {
        const Frame f = encode(5, op, static_cast<std::int32_t>(address), 0);
        // Only the first f.size elements of the frame's buffer belong to the frame. The function
        // is called on the spot and its result is fed to `detect` as standard input.
        bytes.append(f.bytes.begin(), f.bytes.begin() + f.size);
      }
    }
    return bytes;
  }());
  ASSERT_EQ(tie.code, 0) << tie.err;
  const auto best = nlohmann::json::parse(tie.out)["best"];
  EXPECT_NE(std::find(best.begin(), best.end(), "PELCO-P"), best.end()) << tie.out;
  EXPECT_NE(std::find(best.begin(), best.end(), "PELCO-PJ12"), best.end()) << tie.out;

  // Bytes that no protocol explains: nothing conclusive.
  const Output none = run({"detect", "--json", "12 34 56 78 9A BC DE"});
  // An inconclusive result has its own exit code, 4, yet the JSON is still printed with an empty
  // `best`.
  EXPECT_EQ(none.code, 4) << none.out;
  EXPECT_TRUE(nlohmann::json::parse(none.out)["best"].empty());
  EXPECT_NE(run({"detect", "12 34 56"}).out.find("no protocol explains most of the bytes"),
            std::string::npos);
}

// Every supported operation of one protocol through `frame` and back through
// `decode`: one frame covering all bytes, whose readings include the operation
// and each re-encode to exactly these bytes.
class RoundTrip : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RoundTrip, EveryOperationThroughFrameAndDecode) {
  const std::uint32_t p = GetParam();
  const std::string protocol(kCatalogue[p].name);
  struct At {
    std::uint32_t address;
    std::uint32_t param;
  };
  std::size_t tried = 0;
  for (const Op op : kAllOps) {
    if (hex_of(p, op, 0, 0).empty()) {
      continue;
    }
    // The lowest and the highest byte value as address, with a middle pair between them. 255
    // matters where the address is sent one higher and wraps to 00, as in PELCO-D.
    for (const At at : {At{0, 1}, At{37, 200}, At{255, 0}}) {
      const std::string trace = protocol + " " + std::string(op_name(op)) + " address " +
                                std::to_string(at.address) + " param " + std::to_string(at.param);
      SCOPED_TRACE(trace);
      const Output frame = run({"frame", protocol, std::string(alias_of(op)), "--address",
                                std::to_string(at.address), "--param", std::to_string(at.param)});
      ASSERT_EQ(frame.code, 0) << frame.err;
      // Takes off the newline that ends the output, so the same text can be compared and handed to
      // `decode`.
      const std::string bytes = frame.out.substr(0, frame.out.size() - 1);
      // --param is given even to operations that take none, and the result must equal hex_of,
      // which encodes those with 0.
      ASSERT_EQ(bytes, hex_of(p, op, at.address, at.param));
      const Output decoded = run({"decode", protocol, bytes, "--json"});
      ASSERT_EQ(decoded.code, 0) << decoded.err;
      const auto doc = nlohmann::json::parse(decoded.out);
      ASSERT_EQ(doc["frames"].size(), 1U) << decoded.out;  // one frame
      const auto& f = doc["frames"][0];
      ASSERT_EQ(f["offset"], 0);
      ASSERT_EQ(f["size"], (bytes.size() + 1) / 3);
      ASSERT_EQ(f["bytes"], bytes);
      ASSERT_EQ(f["kind"], "frame") << decoded.out;
      // Every reading re-encodes, with the speeds read, to exactly these bytes.
      Speeds speeds;
      // Without a speed in the entry, `speeds` keeps its defaults. An axis missing from the object
      // is passed on as -1.
      if (f["speed"].is_object()) {
        speeds.pan = static_cast<std::int16_t>(f["speed"].value("pan", -1));
        speeds.tilt = static_cast<std::int16_t>(f["speed"].value("tilt", -1));
      }
      bool named = false;
      for (const auto& m : f["matches"]) {
        const Op read = resolve_operation(m["operation"].get<std::string>());
        // A reading has null where the frame carries no address or parameter, and 0 stands in for
        // the encoder.
        const auto address = m["address"].is_null() ? 0 : m["address"].get<std::int32_t>();
        const auto param = m["param"].is_null() ? 0 : m["param"].get<std::int32_t>();
        const Frame again = encode(static_cast<std::int32_t>(p), read, address, param, speeds);
        // Bytes are compared rather than address and parameter, since several inputs can give one
        // frame: parameters 257 and 1 do in PELCO-D DEMO.
        EXPECT_EQ(to_hex(again.view()), bytes) << m.dump();
        EXPECT_EQ(m["result"], static_cast<int>(again.result)) << m.dump();
        // Operations can share a frame, as the stops of PELCO-D do, so it is enough that one of
        // the readings is the operation that was sent.
        named = named || read == op;
      }
      EXPECT_TRUE(named) << decoded.out;
      ++tried;
    }
  }
  if (tried == 0) {
    GTEST_SKIP() << protocol << " has no frames yet";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProtocol, RoundTrip,
                         ::testing::Range<std::uint32_t>(0, kProtocolCount),
                         [](const ::testing::TestParamInfo<std::uint32_t>& param_info) {
                           // The index comes first so that names stay unique even if two protocols
                           // become equal once their punctuation is replaced; index 6 gives
                           // "6_PELCO_D".
                           std::string name = std::to_string(param_info.param) + "_";
                           for (const char c : kCatalogue[param_info.param].name) {
                             // GoogleTest names may hold only letters, digits and underscores. The
                             // cast is needed because isalnum is undefined for negative char
                             // values.
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace kavrel::tool::test
