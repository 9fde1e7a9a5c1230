// kavrel: the library's protocols from a shell. Lists the catalogue, prints
// frames and frame tables, names the frames of a captured byte stream and
// sends frames down a serial line.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.hpp"
#include "core.hpp"
#include "decode.hpp"
#include "errors.hpp"
#include "hex.hpp"
#include "names.hpp"
#include "render.hpp"
#include "serial.hpp"

namespace kavrel::tool {
namespace {

// Notes go to stderr so that stdout carries only the result, which may be raw bytes or JSON read
// by another program.
void note(const std::string& text) { std::cerr << "kavrel: note: " << text << "\n"; }

std::uint32_t protocol_from(const std::string& text) {
  const ProtocolChoice choice = resolve_protocol(text);
  if (choice.note) {
    note(*choice.note);
  }
  return choice.index;
}

// Indexes the catalogue directly, so protocol must already be a resolved index below
// kProtocolCount.
std::string name_of(std::uint32_t protocol) { return std::string(kCatalogue[protocol].name); }

// The frame of one request; no frame is a failure with exit code 3.
Frame frame_for(std::uint32_t protocol, Op op, std::uint32_t address, std::uint32_t param) {
  // An operation without a parameter is encoded with 0, whatever the user gave for --param.
  const Frame f =
      encode(static_cast<std::int32_t>(protocol), op, static_cast<std::int32_t>(address),
             static_cast<std::int32_t>(kOpTakesParam[index_of(op)] ? param : 0));
  if (!produced(f.result)) {
    throw Failure(kExitUnsupported,
                  name_of(protocol) + " has no frame for " + std::string(op_name(op)));
  }
  // This result still counts as success: the note goes to stderr and the caller gets the frame as
  // usual.
  if (f.result == Result::ok_note) {
    note(name_of(protocol) + " answers " + std::string(op_name(op)) +
         " with result 4: the frame is produced and reported with 4");
  }
  return f;
}

// Options shared by the subcommands that build one frame.
struct RequestArgs {
  // The values stay text until resolve converts them, so a bad number is reported there under the
  // name of its option.
  std::string protocol;
  std::string operation;
  std::string address = "0";
  std::string param = "0";
  // Needed because the default "0" looks the same as an explicit --param 0, and only the explicit
  // one deserves a note.
  bool param_given = false;
};

// The options keep references to r, and the --param callback captures it too, so r must stay in
// place until app.parse has finished.
void add_request(CLI::App& cmd, RequestArgs& r) {
  cmd.add_option("PROTOCOL", r.protocol,
                 "catalogue name (exact; other case accepted with a note) or index 0..29")
      ->type_name("")
      ->required();
  cmd.add_option("OPERATION", r.operation,
                 "export name (YT_StartTurnLeft) or alias (left, stop-left, preset-set, ...)")
      ->type_name("")
      ->required();
  cmd.add_option("-a,--address", r.address, "camera address as the host numbers it, from 0")
      ->type_name("N")
      ->capture_default_str();
  cmd.add_option("-p,--param", r.param, "speed, preset number or switch number")
      ->type_name("N")
      ->capture_default_str()
      ->each([&r](const std::string&) { r.param_given = true; });
}

struct Resolved {
  std::uint32_t protocol;
  Op op;
  std::uint32_t address;
  std::uint32_t param;
};

// Braced initialisation runs left to right, so with several bad arguments the first one in the
// order protocol, operation, address, parameter is the one reported.
Resolved resolve(const RequestArgs& r) {
  Resolved out{protocol_from(r.protocol), resolve_operation(r.operation),
               parse_u32(r.address, "--address"), parse_u32(r.param, "--param")};
  if (r.param_given && !kOpTakesParam[index_of(out.op)]) {
    note(std::string(op_name(out.op)) + " takes no parameter; --param is ignored");
  }
  return out;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  if (path == "-") {
    // Ask for binary mode before the first read, since text mode changes line-ending bytes on some
    // platforms.
    std::freopen(nullptr, "rb", stdin);
    return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw io_error("cannot read " + path);
  }
  // Stream buffer iterators hand over every byte, including those that formatted input would skip
  // as white space. An empty file gives an empty vector, not an error.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps an error message on one terminal line: "bad\nvalue\n" becomes "bad value". The text is
// taken by value because it is edited in place.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

// Declares the subcommands, parses the arguments, then runs the branch of the one that was chosen
// and returns the exit code. The local variables bound to options are filled by app.parse, so they
// hold only their defaults before it. Failures thrown here are printed by main.
int run(int argc, char** argv) {
  CLI::App app{
      "PTZ decoder protocol frames: list the protocols, print and decode frames, "
      "send them to a serial port.",
      "kavrel"};
  app.require_subcommand(1);
  app.footer(
      "Examples:\n"
      "  kavrel list\n"
      "  kavrel frame PELCO-D left --address 0      # FF 01 00 04 17 00 1C\n"
      "  kavrel table PELCO-D\n"
      "  kavrel decode PELCO-D FF 01 00 04 17 00 1C\n"
      "  kavrel send --port /dev/ttyUSB0 PELCO-D left --hold 500\n"
      "Run kavrel SUBCOMMAND --help for each subcommand's options.");

  // list
  bool list_json = false;
  CLI::App* list = app.add_subcommand("list",
                                      "the 30 protocols: index, name, serial format, "
                                      "how many of the 40 operations each supports");
  list->add_flag("--json", list_json, "one JSON array, for scripts");
  list->footer("Example:\n  kavrel list --json");

  // frame
  RequestArgs frame_req;
  std::string format = "hex";
  CLI::App* frame = app.add_subcommand("frame", "print the frame of one operation");
  add_request(*frame, frame_req);
  frame
      ->add_option("-f,--format", format, "hex (FF 01 ...), c (a C initialiser) or raw (the bytes)")
      ->type_name("hex|c|raw")
      ->capture_default_str();
  frame->footer(
      "Examples:\n"
      "  kavrel frame PELCO-D left --address 0            # FF 01 00 04 17 00 1C\n"
      "  kavrel frame 2 preset-set --param 1 --format c   # {0xFF, 0x01, ...}\n"
      "  kavrel frame PELCO-D YT_StartTurnLeft --format raw > left.bin\n"
      "Exit codes: 0 frame printed, 2 bad input, 3 the protocol has no frame for the operation.");

  // table
  std::string table_protocol;
  bool table_all = false;
  bool table_markdown = false;
  std::string table_address = "0";
  std::string table_param = "0";
  CLI::App* table = app.add_subcommand("table",
                                       "all 40 operations of a protocol with frame, "
                                       "length and result");
  // Not marked as required, because --all takes its place; the table branch checks that exactly
  // one of the two was given.
  table->add_option("PROTOCOL", table_protocol, "catalogue name or index")->type_name("");
  table->add_flag("--all", table_all, "every protocol, as one document (with --markdown)");
  table->add_option("-a,--address", table_address, "camera address")
      ->type_name("N")
      ->capture_default_str();
  table->add_option("-p,--param", table_param, "speed, preset or switch number")
      ->type_name("N")
      ->capture_default_str();
  table->add_flag("--markdown", table_markdown, "a Markdown table");
  table->footer(
      "Examples:\n"
      "  kavrel table PELCO-D --address 3\n"
      "  kavrel table --all --markdown --param 1 > docs/protocols.md");

  // decode
  std::string decode_protocol;
  std::vector<std::string> decode_hex;
  std::string decode_file;
  bool decode_json = false;
  CLI::App* decode_cmd =
      app.add_subcommand("decode", "split captured bytes into frames and name each one");
  decode_cmd->add_option("PROTOCOL", decode_protocol, "catalogue name or index")
      ->type_name("")
      ->required();
  // Collects the remaining positional arguments, so bytes typed with spaces between them arrive as
  // separate strings and are joined again before parsing.
  decode_cmd->add_option("HEX", decode_hex, "the bytes in hex: FF 01 00 ..., FF0100..., 0xFF,0x01")
      ->type_name("HEX");
  decode_cmd->add_option("--file", decode_file, "read the raw bytes from a file (- for stdin)")
      ->type_name("FILE");
  decode_cmd->add_flag("--json", decode_json, "JSON, for scripts");
  decode_cmd->footer(
      "Examples:\n"
      "  kavrel decode PELCO-D FF 01 00 04 17 00 1C FF 01 00 00 00 00 01\n"
      "  kavrel decode 4116 --file capture.bin --json\n"
      "Each frame is named by every operation, camera address (0..255) and parameter (0..255)\n"
      "whose frame is exactly these bytes; bytes that start no frame are reported with their "
      "offset.");

  // send
  RequestArgs send_req;
  std::string port;
  std::string baud = std::to_string(kDefaultBaud);
  std::string hold;
  CLI::App* send = app.add_subcommand("send", "send a frame down a serial line");
  send->add_option("--port", port, "the serial device, such as /dev/ttyUSB0")
      ->type_name("DEVICE")
      ->required();
  send->add_option("--baud", baud, "a standard baud rate")->type_name("N")->capture_default_str();
  send->add_option("--hold", hold,
                   "for a start operation: send it, wait MS milliseconds, then send its stop")
      ->type_name("MS");
  add_request(*send, send_req);
  send->footer(
      "Examples:\n"
      "  kavrel send --port /dev/ttyUSB0 PELCO-D left --address 0\n"
      "  kavrel send --port /dev/ttyS0 --baud 2400 KONY up --hold 500\n"
      "The line is set up raw, no parity, 8 data bits and the protocol's stop bits (2 for KONY\n"
      "and V1200, 1 for the others). Interrupting a hold still sends the stop frame.");

  // An unknown first word is caught before CLI11 sees it, so that the message can suggest a near
  // name. The list must match the add_subcommand calls above: a subcommand missing from it would
  // be refused here. Words starting with a dash, such as --help, go straight to the parser.
  if (argc > 1 && argv[1][0] != '-') {
    const std::vector<std::string_view> known = {"list", "frame", "table", "decode", "send"};
    if (std::find(known.begin(), known.end(), argv[1]) == known.end()) {
      const std::string near = suggestions(argv[1], known);
      throw usage_error("unknown subcommand \"" + std::string(argv[1]) + "\"" +
                        (near.empty() ? "; see kavrel --help" : "; did you mean " + near + "?"));
    }
  }
  // CLI11 reports help requests as exceptions derived from ParseError, so their handlers must come
  // first or help would end as a usage error. app.help() prints the help of the subcommand in use,
  // if there is one.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::string help = "kavrel --help";
    // The filter accepts everything, so this walks all declared subcommands and not just the
    // parsed ones; after a failed parse the name is looked up in argv instead. A bad option after
    // "frame" thus points to "kavrel frame --help".
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
      for (int k = 1; k < argc; ++k) {
        if (sub->get_name() == argv[k]) {
          help = "kavrel " + sub->get_name() + " --help";
        }
      }
    }
    std::cerr << "kavrel: error: " << one_line(e.what()) << " (see " << help << ")\n";
    return kExitUsage;
  }

  if (list->parsed()) {
    std::cout << render_list(list_json);
    return 0;
  }

  if (frame->parsed()) {
    // Checked before the request is resolved, so a wrong format fails without printing notes about
    // the protocol or the parameter.
    if (format != "hex" && format != "c" && format != "raw") {
      throw usage_error("--format: \"" + format + "\" is not hex, c or raw");
    }
    const Resolved r = resolve(frame_req);
    const Frame f = frame_for(r.protocol, r.op, r.address, r.param);
    // No newline is added, so a redirected file holds just the bytes of the frame. The explicit
    // flush lets a failed write, such as on a full disk, show in the exit code.
    if (format == "raw") {
      std::fwrite(f.bytes.data(), 1, f.size, stdout);
      return std::fflush(stdout) == 0 ? 0 : kExitIo;
    }
    std::cout << (format == "c" ? to_c(f.view()) : to_hex(f.view())) << "\n";
    return 0;
  }

  if (table->parsed()) {
    const std::uint32_t address = parse_u32(table_address, "--address");
    const std::uint32_t param = parse_u32(table_param, "--param");
    // The two sides are equal in both wrong cases: --all with a PROTOCOL gives true == true, and
    // neither of them gives false == false.
    if (table_all == !table_protocol.empty()) {
      throw usage_error("table needs a PROTOCOL or --all, not both");
    }
    if (table_all) {
      if (!table_markdown) {
        for (std::uint32_t i = 0; i < kProtocolCount; ++i) {
          // A newline goes ahead of each table except the first, which separates the tables
          // without a leading blank line.
          std::cout << (i == 0 ? "" : "\n") << render_table(i, address, param, false);
        }
        return 0;
      }
      std::cout << render_document(address, param);
      return 0;
    }
    std::cout << render_table(protocol_from(table_protocol), address, param, table_markdown);
    return 0;
  }

  if (decode_cmd->parsed()) {
    const std::uint32_t protocol = protocol_from(decode_protocol);
    // Equal means both sources are missing or both are given; exactly one has to be present.
    if (decode_file.empty() == decode_hex.empty()) {
      throw usage_error("decode needs the bytes as HEX arguments or --file, not both");
    }
    std::vector<std::uint8_t> bytes;
    if (!decode_file.empty()) {
      bytes = read_file(decode_file);
    } else {
      std::string joined;
      for (const std::string& piece : decode_hex) {
        // The added space keeps the bytes of separate arguments apart: "FF" and "01" become "FF 01
        // ".
        joined += piece + " ";
      }
      bytes = parse_hex(joined);
    }
    // Building the decoder runs the encoder many thousands of times, so it waits until the input
    // has been read and parsed.
    const Decoder decoder(protocol);
    std::cout << render_decode(protocol, bytes, decoder.decode(bytes), decode_json);
    return 0;
  }

  if (send->parsed()) {
    const Resolved r = resolve(send_req);
    const std::uint32_t rate = parse_u32(baud, "--baud");
    if (!standard_baud(rate)) {
      throw usage_error("--baud: " + baud + " is not a standard baud rate (use one of " +
                        standard_bauds() + ")");
    }
    // These two are set together or not at all, and stop_frame below follows from stop. The test
    // is on the text of --hold, so --hold 0 still counts as a hold and sends the stop frame after
    // no wait.
    std::optional<unsigned> hold_ms;
    std::optional<Op> stop;
    if (!hold.empty()) {
      hold_ms = parse_u32(hold, "--hold");
      stop = stop_of(r.op);
      if (!stop) {
        throw usage_error("--hold needs a start operation such as left or zoom-wide, not " +
                          std::string(op_name(r.op)));
      }
    }
    // Both frames are built before the port is opened: nothing is half-sent
    // for want of a stop frame.
    const Frame start = frame_for(r.protocol, r.op, r.address, r.param);
    std::optional<Frame> stop_frame;
    if (stop) {
      // The stop goes to the same address as the start, with parameter 0, since --param belongs to
      // the start operation.
      stop_frame = frame_for(r.protocol, *stop, r.address, 0);
    }
    const auto stop_count = stop_bits(r.protocol);
    // This text is only for the message printed below; the port itself is set up from rate and
    // stop_count.
    const std::string line = std::to_string(rate) + std::string(kCatalogue[r.protocol].format);
    SerialPort serial(port, rate, stop_count);
    // Comes before the start frame goes out, so that an interruption from then on can still be
    // followed by the stop frame. Without a hold there is no stop to protect and signals keep
    // their usual effect.
    if (stop_frame) {
      hold_signals();
    }
    serial.send(start.view());
    // Flushed so that the line is visible during the wait and not only after it.
    std::cout << "sent " << to_hex(start.view()) << " (" << op_name(r.op) << ", " << int{start.size}
              << " bytes) to " << port << " at " << line << "\n"
              << std::flush;
    if (!stop_frame) {
      return 0;
    }
    // hold_ms is set whenever stop_frame is. The result is 0 after a full wait, otherwise the
    // number of the signal that cut it short.
    const int signal = wait_interruptible(*hold_ms);
    // A failure here differs from one at the start frame: the camera has been told to move and not
    // to stop, so the message says which frame got through.
    try {
      serial.send(stop_frame->view());
    } catch (const Failure& e) {
      throw io_error(std::string(e.what()) + "; the start frame was sent, the stop frame was not");
    }
    std::cout << "sent " << to_hex(stop_frame->view()) << " (" << op_name(*stop) << ", "
              << int{stop_frame->size} << " bytes) "
              << (signal != 0 ? "on interruption" : "after " + std::to_string(*hold_ms) + " ms")
              << "\n";
    // Follows the shell convention for a process ended by a signal: SIGINT, number 2, gives 130.
    return signal != 0 ? 128 + signal : 0;
  }
  // A fallback only: require_subcommand(1) makes parsing fail without a subcommand, and the branch
  // of each one returns.
  return kExitUsage;
}

}  // namespace
}  // namespace kavrel::tool

// Turns exceptions into exit codes. Failure is caught first because it carries its own code; any
// other standard exception ends with 1.
int main(int argc, char** argv) {
  try {
    return kavrel::tool::run(argc, argv);
  } catch (const kavrel::tool::Failure& e) {
    std::cerr << "kavrel: error: " << kavrel::tool::one_line(e.what()) << "\n";
    return e.exit_code();
  } catch (const std::exception& e) {
    std::cerr << "kavrel: error: " << e.what() << "\n";
    return 1;
  }
}
