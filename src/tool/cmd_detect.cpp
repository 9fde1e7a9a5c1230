// detect: which protocol's frames explain a stretch of captured bytes.
#include <iostream>
#include <memory>

#include "decode/decoder.hpp"
#include "tool/cli.hpp"
#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/live_detect.hpp"
#include "tool/names.hpp"
#include "tool/render.hpp"

namespace kavrel::tool {
namespace {

// Detection looks at the first MiB of a file: ample for any protocol's frames,
// and 30 decoders over it stay quick.
constexpr std::size_t kDetectBytes = 1U << 20;

// Reads until the buffer is full or the input ends, since a pipe may deliver less than was asked
// for in one read. The result is as long as what was read, so an empty input gives an empty
// vector.
std::vector<std::uint8_t> first_bytes(const std::string& path) {
  InputFile in(path);
  std::vector<std::uint8_t> bytes(kDetectBytes);
  std::size_t have = 0;
  while (have < bytes.size()) {
    // The subspan is the part not yet filled, so a read can neither overwrite earlier bytes nor
    // run past the limit.
    const std::size_t n = in.read(std::span<std::uint8_t>(bytes).subspan(have));
    if (n == 0) {
      break;
    }
    have += n;
  }
  // Drops the zeros the vector was created with; left in, they would be ranked as captured bytes.
  bytes.resize(have);
  // An unknown size is taken as one byte more than was read, so a pipe that fills the buffer gets
  // the note even if it ends there. A file known to hold exactly 1048576 bytes gets none.
  if (have == kDetectBytes && in.size().value_or(have + 1) > have) {
    note("ranking the first " + std::to_string(kDetectBytes) + " bytes of " + path);
  }
  return bytes;
}

}  // namespace

// Registers the command; its callback either listens on a line, leaving the rest to
// detect_on_line, or gathers the bytes from a file or from hex and ranks them.
void add_detect_command(CLI::App& app, std::vector<Subcommand>& out) {
  struct DetectOptions {
    std::vector<std::string> hex;
    std::string file;
    bool json = false;
    // Kept as text because --baud also accepts the word auto, and so that a bad number can be
    // reported under its option's name.
    std::string seconds = "5";
    std::string baud = "9600";
  };
  auto d = std::make_shared<DetectOptions>();
  CLI::App* cmd =
      app.add_subcommand("detect", "rank the 30 protocols by how much of a capture they explain");
  cmd->add_option("HEX", d->hex,
                  "the bytes in hex: FF 01 00 ..., FF0100..., 0xFF,0x01; or a line to listen "
                  "on: /dev/ttyUSB0, COM3, tcp://HOST:PORT, rfc2217://HOST:PORT, ...")
      ->type_name("HEX|ENDPOINT");
  cmd->add_option("--seconds", d->seconds, "on a line: how long to listen (at each rate)")
      ->type_name("S")
      ->capture_default_str();
  cmd->add_option("--baud", d->baud,
                  "on a line: its baud rate, or auto to listen at each standard rate from 1200 "
                  "to 115200 in turn and rank (rate, protocol) pairs")
      ->type_name("N|auto")
      ->capture_default_str();
  cmd->add_option("--file", d->file, "read the raw bytes from a file (- for stdin)")
      ->type_name("FILE");
  cmd->add_flag("--json", d->json, "JSON, for scripts: best (the names tied at the top), ranking");
  cmd->footer(
      "Examples:\n"
      "  kavrel detect --file capture.bin\n"
      "  kavrel detect FF 01 00 04 17 00 1C FF 01 00 00 00 00 01 --json\n"
      "  kavrel detect /dev/ttyUSB0 --seconds 10\n"
      "  kavrel detect rfc2217://127.0.0.1:7000 --baud auto --seconds 3\n"
      "Each protocol decodes the bytes; it scores the share of bytes its frames explain\n"
      "(known commands, unknown commands and check errors, noise against it). Protocols\n"
      "whose frames are the same bytes tie and are all named. Exit status 0 when one\n"
      "protocol or one tie-set explains most of the bytes, 4 when none does.");
  out.push_back(
      {cmd, [d] {
         // A line is recognized just when it is the sole argument and no file is given; two or
         // more arguments are taken as hex. This must precede the source check, as a line also
         // arrives in the HEX option.
         if (d->file.empty() && d->hex.size() == 1 && names_line(d->hex[0])) {
           return detect_on_line(d->hex[0], parse_u32(d->seconds, "--seconds"), d->baud, d->json);
         }
         // The two are equal when both sources are missing or both are given, and either case is
         // an error.
         if (d->file.empty() == d->hex.empty()) {
           throw usage_error("detect needs the bytes as HEX arguments or --file, not both");
         }
         std::vector<std::uint8_t> bytes;
         if (!d->file.empty()) {
           bytes = first_bytes(d->file);
         } else {
           std::string joined;
           // The pieces are joined with blanks and parsed as one text: FF and 01 become "FF 01 ".
           for (const std::string& piece : d->hex) {
             joined += piece + " ";
           }
           bytes = parse_hex(joined);
         }
         const decode::Ranking ranking = decode::detect(bytes);
         std::cout << render_ranking(ranking, bytes.size(), d->json);
         // The exit status comes from the ranking, so a capture that no protocol explains is told
         // apart from a successful match without reading the output.
         return detect_exit_code(ranking);
       }});
}

}  // namespace kavrel::tool
