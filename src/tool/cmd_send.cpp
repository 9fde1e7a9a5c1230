// send: one frame (or a start, a hold and its stop) down a serial line.
#include <iostream>
#include <memory>
#include <optional>

#include "core/catalogue.hpp"
#include "tool/cli.hpp"
#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/names.hpp"
#include "tool/quote.hpp"
#include "tool/serial.hpp"
#include "tool/streams.hpp"

namespace kavrel::tool {

void add_send_command(CLI::App& app, std::vector<Subcommand>& out) {
  struct SendOptions {
    RequestArgs request;
    std::string port;
    std::string baud = std::to_string(kDefaultBaud);
    std::string hold;
  };
  auto s = std::make_shared<SendOptions>();
  CLI::App* send = app.add_subcommand("send", "send a frame down a serial line");
  send->add_option("--port", s->port, "the serial device, such as /dev/ttyUSB0")
      ->type_name("DEVICE")
      ->required();
  send->add_option("--baud", s->baud, "a standard baud rate")
      ->type_name("N")
      ->capture_default_str();
  send->add_option("--hold", s->hold,
                   "for a start operation: send it, wait MS milliseconds, then send its stop")
      ->type_name("MS");
  add_request(*send, s->request);
  send->footer(
      "Examples:\n"
      "  kavrel send --port /dev/ttyUSB0 PELCO-D left --address 0\n"
      "  kavrel send --port /dev/ttyS0 --baud 2400 KONY up --hold 500\n"
      "The line is set up raw, no parity, 8 data bits and the protocol's stop bits (2 for KONY\n"
      "and V1200, 1 for the others). Interrupting a hold still sends the stop frame.");
  out.push_back(
      {send, [s] {
         // A report that cannot be written must not cut a hold short of its stop.
         const CompleteFirst complete_first;
         const Resolved r = resolve(s->request);
         const std::uint32_t rate = parse_u32(s->baud, "--baud");
         if (!standard_baud(rate)) {
           throw usage_error("--baud: " + escape_input(s->baud) +
                             " is not a standard baud rate (use one of " + standard_bauds() + ")");
         }
         std::optional<unsigned> hold_ms;
         std::optional<Op> stop;
         if (!s->hold.empty()) {
           hold_ms = parse_u32(s->hold, "--hold");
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
           stop_frame = frame_for(r.protocol, *stop, r.address, 0);
         }
         const auto stop_count = stop_bits(r.protocol);
         const std::string line = std::to_string(rate) + std::string(kCatalogue[r.protocol].format);
         SerialPort serial(s->port, rate, stop_count);
         if (stop_frame) {
           hold_signals();
         }
         serial.send(start.view());
         std::cout << "sent " << to_hex(start.view()) << " (" << op_name(r.op) << ", "
                   << int{start.size} << " bytes) to " << s->port << " at " << line << "\n"
                   << std::flush;
         if (!stop_frame) {
           return 0;
         }
         const int signal = wait_interruptible(*hold_ms);
         try {
           serial.send(stop_frame->view());
         } catch (const Failure& e) {
           throw io_error(std::string(e.what()) +
                          "; the start frame was sent, the stop frame was not");
         }
         std::cout << "sent " << to_hex(stop_frame->view()) << " (" << op_name(*stop) << ", "
                   << int{stop_frame->size} << " bytes) "
                   << (signal != 0 ? "on interruption"
                                   : "after " + std::to_string(*hold_ms) + " ms")
                   << "\n";
         return signal != 0 ? 128 + signal : 0;
       }});
}

}  // namespace kavrel::tool
