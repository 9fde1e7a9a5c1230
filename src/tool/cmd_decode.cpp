// decode: captured bytes split into frames, each named.
#include <iostream>
#include <memory>

#include "decode/exact.hpp"
#include "tool/cli.hpp"
#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/render.hpp"

namespace kavrel::tool {

void add_decode_command(CLI::App& app, std::vector<Subcommand>& out) {
  struct DecodeOptions {
    std::string protocol;
    std::vector<std::string> hex;
    std::string file;
    bool json = false;
  };
  auto d = std::make_shared<DecodeOptions>();
  CLI::App* cmd =
      app.add_subcommand("decode", "split captured bytes into frames and name each one");
  cmd->add_option("PROTOCOL", d->protocol, "catalogue name or index")->type_name("")->required();
  cmd->add_option("HEX", d->hex, "the bytes in hex: FF 01 00 ..., FF0100..., 0xFF,0x01")
      ->type_name("HEX");
  cmd->add_option("--file", d->file, "read the raw bytes from a file (- for stdin)")
      ->type_name("FILE");
  cmd->add_flag("--json", d->json, "JSON, for scripts");
  cmd->footer(
      "Examples:\n"
      "  kavrel decode PELCO-D FF 01 00 04 17 00 1C FF 01 00 00 00 00 01\n"
      "  kavrel decode 4116 --file capture.bin --json\n"
      "Each frame is named by every operation, camera address (0..255) and parameter (0..255)\n"
      "whose frame is exactly these bytes; bytes that start no frame are reported with their "
      "offset.");
  out.push_back({cmd, [d] {
                   const std::uint32_t protocol = protocol_from(d->protocol);
                   if (d->file.empty() == d->hex.empty()) {
                     throw usage_error(
                         "decode needs the bytes as HEX arguments or --file, not both");
                   }
                   std::vector<std::uint8_t> bytes;
                   if (!d->file.empty()) {
                     bytes = read_file(d->file);
                   } else {
                     std::string joined;
                     for (const std::string& piece : d->hex) {
                       joined += piece + " ";
                     }
                     bytes = parse_hex(joined);
                   }
                   const Decoder decoder(protocol);
                   std::cout << render_decode(protocol, bytes, decoder.decode(bytes), d->json);
                   return 0;
                 }});
}

}  // namespace kavrel::tool
