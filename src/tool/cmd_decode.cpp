// decode: captured bytes through the library's streaming decoder, printed as
// they are read.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

#include "decode/decoder.hpp"
#include "decode/noise_runs.hpp"
#include "tool/cli.hpp"
#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/input.hpp"
#include "tool/render.hpp"

namespace kavrel::tool {

// Registers the command and hands back a callback that runs once the arguments are parsed. HEX
// arguments and --hex-file are turned into one byte vector in memory before decoding, while --file
// is streamed in chunks. Either way events go from the decoder through the noise merger to the
// printer. The options live behind a shared pointer because the parser writes to them, and the
// callback reads them, after this function has returned.
void add_decode_command(CLI::App& app, std::vector<Subcommand>& out) {
  struct DecodeOptions {
    std::string protocol;
    std::vector<std::string> hex;
    std::string file;
    std::string hex_file;
    bool json = false;
    bool summary = false;
  };
  auto d = std::make_shared<DecodeOptions>();
  CLI::App* cmd =
      app.add_subcommand("decode", "split captured bytes into frames and name each one");
  cmd->add_option("PROTOCOL", d->protocol, "catalogue name or index")->type_name("")->required();
  cmd->add_option("HEX", d->hex, "the bytes in hex: FF 01 00 ..., FF0100..., 0xFF,0x01")
      ->type_name("HEX");
  cmd->add_option("--file", d->file, "read the raw bytes from a file (- for stdin)")
      ->type_name("FILE");
  cmd->add_option("--hex-file", d->hex_file,
                  "read the bytes as hex text from a file (- for stdin), as HEX takes them")
      ->type_name("FILE");
  cmd->add_flag("--json", d->json, "JSON, for scripts (one frame a line)");
  cmd->add_flag("--summary", d->summary,
                "counts per camera address and operation, and check errors, instead of frames");
  cmd->footer(
      "Examples:\n"
      "  kavrel decode PELCO-D FF 01 00 04 17 00 1C FF 01 00 00 00 00 01\n"
      "  kavrel decode 4116 --file capture.bin --json\n"
      "  kavrel decode PELCO-D --file capture.bin --summary\n"
      "  kavrel decode PELCO-D --hex-file capture.txt\n"
      "  cat /dev/ttyUSB0 | kavrel decode PELCO-D --file -\n"
      "Frames are found by their shape (sync bytes, length or terminator, check byte) and\n"
      "read by their fields: camera address, speeds, preset or switch number, and the\n"
      "action the bytes perform. Frames with an unknown command or a wrong check byte are\n"
      "reported as such; bytes that frame nothing are noise. The input is read and printed\n"
      "as it comes, so captures of any size decode in constant memory.");
  out.push_back(
      {cmd, [d] {
         const std::uint32_t protocol = protocol_from(d->protocol);
         // A given source counts as 1, so the sum must be exactly 1: no source gives 0, HEX
         // together with --file gives 2, and both are refused.
         if (int{!d->file.empty()} + int{!d->hex_file.empty()} + int{!d->hex.empty()} != 1) {
           throw usage_error(
               "decode needs the bytes as HEX arguments or --file or --hex-file, one of them");
         }
         using Style = DecodePrinter::Style;
         // The two flags combine instead of excluding each other: --summary with --json selects
         // summary_json.
         const Style style = d->summary ? (d->json ? Style::summary_json : Style::summary)
                                        : (d->json ? Style::json : Style::text);
         decode::StreamDecoder decoder(protocol);
         // With exactly one source given, an empty --file means that the bytes come as hex text.
         if (d->file.empty()) {
           std::vector<std::uint8_t> bytes;
           if (!d->hex_file.empty()) {
             const std::vector<std::uint8_t> text = read_file(d->hex_file);
             // parse_hex sees just the text, so its failure is rethrown with the input's name in
             // front, keeping the exit code.
             try {
               bytes = parse_hex(
                   std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
             } catch (const Failure& e) {
               throw Failure(e.exit_code(), input_name(d->hex_file) + ": " + e.what());
             }
           } else {
             // Arguments are parsed one by one and appended in order, so FF01 0004 becomes FF 01
             // 00 04.
             for (const std::string& piece : d->hex) {
               const std::vector<std::uint8_t> more = parse_hex(piece);
               bytes.insert(bytes.end(), more.begin(), more.end());
             }
           }
           DecodePrinter printer(protocol, style, std::cout, bytes.size());
           decode::NoiseRuns runs(decode::sink_of(printer));  // one event per noise run
           // The order of the closing calls matters: quiet() ends a partial frame and may still
           // emit events, flush() passes on the noise run being held, and finish() must come after
           // both so that the printer has seen everything.
           decoder.feed(bytes, runs.sink());
           decoder.quiet(runs.sink());
           runs.flush();
           printer.finish();
           return 0;
         }
         InputFile in(d->file);
         DecodePrinter printer(protocol, style, std::cout, in.size());
         // An unknown size counts as 0 and turns progress off, which is what makes the later
         // *in.size() valid. Descriptor 2 is standard error, so redirecting the frames to a file
         // leaves the progress display working.
         decode::NoiseRuns runs(decode::sink_of(printer));  // one event per noise run
         // Progress on a terminal for captures that take a while.
         const bool progress = in.size().value_or(0) >= (64U << 20) && ::isatty(2) == 1;
         auto last = std::chrono::steady_clock::now();
         // The 64 KiB buffer is reused for the whole input. The decoder outlives the loop, so a
         // frame cut by a chunk's end can be completed by the next chunk.
         std::vector<std::uint8_t> chunk(1U << 16);
         bool first = true;
         for (;;) {
           // A read may fill just part of the buffer; what lies past n is left over from earlier
           // and must not be decoded.
           const std::size_t n = in.read(chunk);
           if (n == 0) {
             break;
           }
           // Checked on the first chunk alone, and merely a hint: the bytes are decoded as raw
           // whatever the outcome.
           if (first && looks_like_hex_text({chunk.data(), n})) {
             note(input_name(d->file) +
                  " looks like hex text, and --file reads raw bytes; for hex use --hex-file or "
                  "give the hex as arguments");
           }
           first = false;
           decoder.feed(std::span<const std::uint8_t>(chunk.data(), n), runs.sink());
           // The printer passes on its text before the stream is flushed, so piped input shows its
           // frames chunk by chunk.
           printer.flush();
           std::cout.flush();
           if (progress && std::chrono::steady_clock::now() - last > std::chrono::seconds(1)) {
             last = std::chrono::steady_clock::now();
             // Multiplying before dividing keeps whole-number division from giving 0 until the
             // end: 48 MiB of 64 MiB shows as 75%. The carriage return lets the next figure
             // overwrite this one.
             std::cerr << "kavrel: decoded " << decoder.position() * 100 / *in.size() << "%\r"
                       << std::flush;
           }
         }
         if (progress) {
           // The blanks cover the longest progress text, "kavrel: decoded 100%", which is 20
           // characters.
           std::cerr << "                      \r" << std::flush;
         }
         decoder.quiet(runs.sink());
         runs.flush();
         printer.finish();
         return 0;
       }});
}

}  // namespace kavrel::tool
