// send: one frame (or a start, a hold and its stop) down any line endpoint.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>

#include "core/catalogue.hpp"
#include "tool/cli.hpp"
#include "tool/endpoint.hpp"
#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/names.hpp"
#include "tool/quote.hpp"
#include "tool/serial.hpp"
#include "tool/streams.hpp"

namespace kavrel::tool {
namespace {

// The hold: until the time is up, a stop signal arrives or the link drops.
struct HoldEnd {
  // Zero means that no stop signal came; the report and the exit code after the hold both test for
  // it.
  int signal = 0;
  bool timed_out = false;
  std::string lost;
};

// Runs the loop on the calling thread until a field of *end is set. The caller must already have
// the signal wait and the link's error handler filling the same object. The result is a copy, so a
// handler that runs later cannot change the outcome the caller acts on.
HoldEnd hold(boost::asio::io_context& io, boost::asio::signal_set& signals,
             const std::shared_ptr<HoldEnd>& end, unsigned ms) {
  boost::asio::steady_timer timer(io, std::chrono::milliseconds(ms));
  // The handler ignores its own cancellation, so timed_out means that the full time has passed.
  timer.async_wait([end](const boost::system::error_code& ec) {
    if (!ec) {
      end->timed_out = true;
    }
  });
  while (end->signal == 0 && !end->timed_out && end->lost.empty()) {
    // A context that once ran out of work stays stopped, and run_one would return at once without
    // running a handler.
    if (io.stopped()) {
      io.restart();
    }
    // Zero means that no work is left, so nothing could set a field any more and the loop would
    // spin.
    if (io.run_one() == 0) {
      break;
    }
  }
  timer.cancel();
  // This cancels only the wait, whose handler then gets an error and leaves signal alone. The
  // signals stay registered with the set, so a Ctrl-C while the stop frame is being written does
  // not end the program.
  signals.cancel();
  return *end;
}

}  // namespace

void add_send_command(CLI::App& app, std::vector<Subcommand>& out) {
  struct SendOptions {
    RequestArgs request;
    std::string port;
    std::string baud = std::to_string(kDefaultBaud);
    std::string hold;
  };
  // CLI11 writes the parsed values into these fields after this function has returned, so the
  // command's lambda shares ownership and keeps them alive.
  auto s = std::make_shared<SendOptions>();
  CLI::App* send = app.add_subcommand("send", "send a frame down a line (serial port or network)");
  send->add_option("--port", s->port,
                   "the line: a serial device (/dev/ttyUSB0, COM3), tcp://HOST:PORT, "
                   "tcp-listen://HOST:PORT, udp://HOST:PORT or rfc2217://HOST:PORT")
      ->type_name("ENDPOINT")
      ->required();
  send->add_option("--baud", s->baud, "a standard baud rate (serial devices and RFC 2217)")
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
      "  kavrel send --port tcp://192.0.2.10:4001 PELCO-D zoom-wide --hold 300\n"
      "  kavrel send --port rfc2217://127.0.0.1:7000 --baud 4800 PELCO-P preset-go --param 3\n"
      "A serial line (or an RFC 2217 port) is set up raw, no parity, 8 data bits and the\n"
      "protocol's stop bits (2 for KONY and V1200, 1 for the others). Interrupting a hold\n"
      "(Ctrl-C, TERM, HUP) still sends the stop frame; the exit code is then 128 + signal.");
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
         // Both are set together or not at all: further down only stop_frame is tested before
         // *hold_ms and *stop are read.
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
         // Both frames are built before the line is opened: nothing is half-sent
         // for want of a stop frame.
         const Frame start = frame_for(r.protocol, r.op, r.address, r.param);
         std::optional<Frame> stop_frame;
         if (stop) {
           stop_frame = frame_for(r.protocol, *stop, r.address, 0);
         }
         const auto stop_count = stop_bits(r.protocol);
         // Printed only when the endpoint sets line settings; a plain TCP or UDP line has no rate
         // to report.
         const std::string line = std::to_string(rate) + std::string(kCatalogue[r.protocol].format);

         boost::asio::io_context io;
         const auto endpoint = open_endpoint(io, s->port, LineSettings{rate, stop_count});
         // From here on a stop signal is taken by the loop rather than ending
         // the program, so one that comes while the start frame is being
         // written still ends the hold with the stop frame.
         boost::asio::signal_set signals(io, SIGINT, SIGTERM);
#ifdef SIGHUP
         signals.add(SIGHUP);
#endif
         auto end = std::make_shared<HoldEnd>();
         if (stop_frame) {
           signals.async_wait([end](const boost::system::error_code& ec, int number) {
             if (!ec) {
               end->signal = number;
             }
           });
         }
         // Bytes from the line are ignored. A link failure is recorded in end, where it cuts the
         // hold short.
         endpoint->start([](std::span<const std::uint8_t>) {},
                         [end](const std::string& message) { end->lost = message; });
         // Returns once the write has completed, or throws, so the hold is timed from the end of
         // the start frame's write and not from its queuing.
         write_all(io, *endpoint, start.view());
         std::cout << "sent " << to_hex(start.view()) << " (" << op_name(r.op) << ", "
                   << int{start.size} << " bytes) to " << s->port
                   << (endpoint->sets_line_settings() ? " at " + line : std::string()) << "\n"
                   << std::flush;
         if (!stop_frame) {
           finish(io, *endpoint);
           return 0;
         }
         const HoldEnd ended = hold(io, signals, end, *hold_ms);
         const std::string unsent = "; the start frame was sent, the stop frame was not";
         // Tested before the signal is looked at, so a hold that saw both a signal and a lost link
         // is reported as an I/O failure.
         if (!ended.lost.empty()) {
           throw io_error(ended.lost + unsent);
         }
         try {
           write_all(io, *endpoint, stop_frame->view());
         } catch (const Failure& e) {
           throw io_error(std::string(e.what()) + unsent);
         }
         std::cout << "sent " << to_hex(stop_frame->view()) << " (" << op_name(*stop) << ", "
                   << int{stop_frame->size} << " bytes) "
                   << (ended.signal != 0 ? "on interruption"
                                         : "after " + std::to_string(*hold_ms) + " ms")
                   << "\n"
                   << std::flush;
         finish(io, *endpoint);
         // SIGINT is 2, so a hold interrupted by Ctrl-C exits with 130; one that ran its time
         // exits with 0.
         return ended.signal != 0 ? 128 + ended.signal : 0;
       }});
}

}  // namespace kavrel::tool
