// monitor: a line's frames as they arrive, read in one protocol or in the
// protocol detection finds.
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
#include "tool/live.hpp"
#include "tool/monitor.hpp"
#include "tool/names.hpp"
#include "tool/serial.hpp"

namespace kavrel::tool {
namespace {

// Option values as typed; run_monitor parses them. An empty gap means one derived from the baud
// rate, and empty seconds mean no time limit.
struct MonitorOptions {
  std::string protocol;
  std::string endpoint;
  std::string baud = std::to_string(kDefaultBaud);
  std::string gap;
  std::string seconds;
  bool json = false;
};

// Checks the options, then feeds one reader either from a capture in a single pass or from a live
// line driven by the event loop. Both ways end in the same summary, and the result is the exit
// code.
int run_monitor(const MonitorOptions& o) {
  // Left empty for auto, which tells the reader to detect the protocol.
  std::optional<std::uint32_t> protocol;
  if (o.protocol != "auto") {
    protocol = protocol_from(o.protocol);
  }
  const unsigned baud = baud_from(o.baud);
  // Stop bits depend on the protocol, so while it is still to be detected the line is opened with
  // one.
  const unsigned stops = protocol ? stop_bits(*protocol) : 1;
  std::chrono::microseconds gap = quiet_gap(baud, stops);
  if (!o.gap.empty()) {
    gap = std::chrono::milliseconds(parse_u32(o.gap, "--gap"));
    // A zero gap would let the timer expire at once and end a frame whose bytes arrive in several
    // pieces.
    if (gap.count() == 0) {
      throw usage_error("--gap: the silence that ends a frame must be at least 1 ms");
    }
  }
  std::optional<std::chrono::milliseconds> limit;
  if (!o.seconds.empty()) {
    // The unsigned long long factor widens the product before it can wrap: 5000000 seconds is
    // 5000000000 ms, more than 32 bits hold.
    limit = std::chrono::milliseconds(1000ULL * parse_u32(o.seconds, "--seconds"));
  }

  const Stopwatch clock;
  Summary summary;
  const bool json = o.json;
  // Every event is counted where it is printed, so the summary matches the output. Flushing per
  // line lets a script on a pipe see a frame when it arrives.
  auto print = [&](const decode::Event& e, double ms) {
    summary.add(e);
    std::cout << (json ? event_json(e, ms).dump() : event_text(e, ms)) << "\n" << std::flush;
  };
  // Under --json a note is an object too, so that a script can parse it like the event lines.
  auto say = [&](const std::string& text) {
    if (json) {
      std::cout << nlohmann::ordered_json{{"time_ms", clock.ms()}, {"note", text}}.dump() << "\n";
    } else {
      std::cout << "-- " << text << "\n";
    }
    std::cout << std::flush;
  };
  LineReader reader(protocol, print, say);
  // The reader is finished first because that can still release events, which must be printed and
  // counted before the totals are written.
  auto end_with_summary = [&] {
    reader.finish(clock.ms());
    const double seconds = clock.ms() / 1000.0;
    std::cout << (json ? summary.json(seconds).dump() + "\n" : summary.text(seconds)) << std::flush;
  };

  if (is_capture(o.endpoint)) {
    const std::vector<std::uint8_t> bytes = read_file(o.endpoint);
    // A capture has no arrival times, so its bytes are all fed with time 0.
    reader.feed(bytes, 0.0);
    end_with_summary();
    return 0;
  }

  boost::asio::io_context io;
  EndpointOptions options;
  options.reconnect = true;
  const auto line =
      open_endpoint(io, o.endpoint, LineSettings{baud, static_cast<std::uint8_t>(stops)}, options);
  // Rate and stop bits are named just for endpoints that set them; for others the chosen rate
  // still determines the default gap.
  note("monitoring " + o.endpoint +
       (line->sets_line_settings() ? " at " + std::to_string(baud) + ",n,8," + std::to_string(stops)
                                   : std::string()) +
       (protocol ? " as " + name_of(*protocol) : std::string(", detecting the protocol")) +
       (limit ? "" : "; Ctrl-C ends it with a summary"));

  boost::asio::steady_timer quiet(io);
  boost::asio::steady_timer deadline(io);
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
#ifdef SIGHUP
  signals.add(SIGHUP);
#endif
  int code = 0;
  // Shared by the signal, the deadline and the line's error handler. Cancelled waits complete with
  // an error code, which is why the handlers here act only when there is none; io.stop() then lets
  // run() return even if work is left.
  auto stop = [&] {
    signals.cancel();
    quiet.cancel();
    deadline.cancel();
    line->close();
    io.stop();
  };
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) {
      stop();
    }
  });
  if (limit) {
    deadline.expires_after(*limit);
    deadline.async_wait([&](const boost::system::error_code& ec) {
      if (!ec) {
        stop();
      }
    });
  }
  line->start(
      [&](std::span<const std::uint8_t> bytes) {
        // Each arrival moves the expiry and cancels a wait still pending. With a gap of 4 ms and
        // bytes at 0 and 3 ms, the frame is ended at 7 ms, not at 4.
        reader.feed(bytes, clock.ms());
        // Silence for the gap after the last bytes ends a partial frame.
        quiet.expires_after(gap);
        quiet.async_wait([&](const boost::system::error_code& ec) {
          if (!ec) {
            reader.quiet(clock.ms());
          }
        });
      },
      [&](const std::string& message) {
        std::cerr << "kavrel: error: " << message << "\n";
        // The loop is stopped rather than the function left, so a failed line still gets its
        // summary before the error code is returned.
        code = kExitIo;
        stop();
      });
  // Blocks until stop() is called. The summary comes afterwards, when no handler can add events
  // any more.
  io.run();
  end_with_summary();
  return code;
}

}  // namespace

void add_monitor_command(CLI::App& app, std::vector<Subcommand>& out) {
  auto o = std::make_shared<MonitorOptions>();
  CLI::App* cmd = app.add_subcommand("monitor", "watch a line's frames as they arrive");
  cmd->add_option("PROTOCOL", o->protocol, "catalogue name or index, or auto to detect it")
      ->type_name("")
      ->required();
  cmd->add_option("ENDPOINT", o->endpoint,
                  "the line: /dev/ttyUSB0, COM3, tcp://HOST:PORT, tcp-listen://HOST:PORT, "
                  "udp://HOST:PORT, rfc2217://HOST:PORT; or a capture file (- for stdin)")
      ->type_name("")
      ->required();
  cmd->add_option("--baud", o->baud, "a standard baud rate (serial devices and RFC 2217)")
      ->type_name("N")
      ->capture_default_str();
  cmd->add_option("--gap", o->gap,
                  "the silence in ms that ends a partial frame (default: four byte times at "
                  "the baud rate, at least 2 ms)")
      ->type_name("MS");
  cmd->add_option("--seconds", o->seconds, "stop after S seconds (default: at Ctrl-C)")
      ->type_name("S");
  cmd->add_flag("--json", o->json, "one JSON object per line, for scripts");
  cmd->footer(
      "Examples:\n"
      "  kavrel monitor PELCO-D /dev/ttyUSB0 --baud 2400\n"
      "  kavrel monitor auto tcp://192.0.2.10:4001\n"
      "  kavrel monitor EVI-D30/D31 rfc2217://127.0.0.1:7000 --baud 9600 --json\n"
      "  kavrel monitor auto capture.bin\n"
      "Each line: milliseconds since the start, the bytes, and what they read as (operation,\n"
      "action, camera, speeds, preset or switch), or unknown command, bad check byte, noise.\n"
      "With auto the protocol is detected from the first frames and again whenever the\n"
      "stream stops matching it (lines starting with --). Ctrl-C, --seconds or the end of\n"
      "a capture prints a summary: frames per camera and operation, check errors, noise.\n"
      "A dropped network link is reported and reconnected.");
  // The callback holds its own reference to the options, which keeps them alive until the command
  // runs.
  out.push_back({cmd, [o] { return run_monitor(*o); }});
}

}  // namespace kavrel::tool
