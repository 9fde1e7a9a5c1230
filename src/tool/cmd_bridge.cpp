// bridge: a protocol converter between two lines. Each frame read on one line
// in one protocol is written to the other as the frame that does the same in
// the other protocol.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>

#include "core/catalogue.hpp"
#include "tool/bridge.hpp"
#include "tool/bridge_loop.hpp"
#include "tool/cli.hpp"
#include "tool/endpoint.hpp"
#include "tool/errors.hpp"
#include "tool/live.hpp"
#include "tool/monitor.hpp"
#include "tool/names.hpp"
#include "tool/serial.hpp"

namespace kavrel::tool {
namespace {

// Numbers are kept as typed and parsed in run_bridge(), where a bad value can be reported with the
// name of its option. An empty out_baud, seconds or map means that the option was not given.
struct BridgeOptions {
  std::string from;
  std::string to;
  std::string in;
  std::string out;
  std::string map;
  bool only_mapped = false;
  bool both_ways = false;
  std::string baud = std::to_string(kDefaultBaud);
  std::string out_baud;
  std::string seconds;
  bool quiet = false;
};

// The input side of a capture: nothing to read, nowhere to write.
class NullLine final : public Endpoint {
 public:
  [[nodiscard]] const std::string& name() const override { return name_; }
  void start(DataHandler, ErrorHandler) override {}
  // There is no line to wait for, so completion is reported at once with a default-constructed
  // result. A caller that waits for done would otherwise never go on.
  void write(std::vector<std::uint8_t>, Done done, bool) override {
    if (done) {
      done({});
    }
  }
  [[nodiscard]] bool connected() const override { return false; }
  void close() override {}

 private:
  std::string name_ = "-";
};

// The part about final stops appears only when there were some, for example "; 1 stop frame for
// motions left running" or "; 2 stop frames ...".
std::string counts_text(const Converter::Counts& c) {
  std::string s = "bridged " + std::to_string(c.frames_in) + " frames in, " +
                  std::to_string(c.frames_out) + " frames out, " + std::to_string(c.dropped) +
                  " dropped";
  if (c.final_stops > 0) {
    s += "; " + std::to_string(c.final_stops) +
         (c.final_stops == 1 ? " stop frame" : " stop frames") + " for motions left running";
  }
  return s;
}

// The options are parsed and checked before a line is opened, so a usage error leaves the devices
// untouched. A capture and a live input then take separate paths: the capture is converted in one
// go, while the live bridge runs the io_context until a signal, the time limit or a lost line ends
// it.
int run_bridge(const BridgeOptions& o) {
  const std::uint32_t from = protocol_from(o.from);
  const std::uint32_t to = protocol_from(o.to);
  const unsigned in_baud = baud_from(o.baud);
  // The output follows the input's rate unless it has its own: --baud 4800 alone sets both lines
  // to 4800.
  const unsigned out_baud = o.out_baud.empty() ? in_baud : baud_from(o.out_baud);
  AddressMap map;
  if (!o.map.empty()) {
    map = parse_address_map(o.map);
  }
  map.only_mapped = o.only_mapped;
  if (o.only_mapped && o.map.empty()) {
    throw usage_error("--only-mapped needs --map: with no camera mapped, every frame is dropped");
  }
  std::optional<std::chrono::milliseconds> limit;
  if (!o.seconds.empty()) {
    // The ULL factor widens the product to 64 bits. In 32 bits, 5000000 seconds, which is
    // 5000000000 ms, would wrap around.
    limit = std::chrono::milliseconds(1000ULL * parse_u32(o.seconds, "--seconds"));
  }
  const bool in_is_capture = is_capture(o.in);
  // A capture has nowhere to carry replies to.
  if (in_is_capture && o.both_ways) {
    throw usage_error("--both-ways needs a line as IN, not a capture file");
  }
  const std::vector<std::uint8_t> capture =
      in_is_capture ? read_file(o.in) : std::vector<std::uint8_t>{};

  boost::asio::io_context io;
  EndpointOptions options;
  options.reconnect = true;
  // Each line gets the stop bits of its own protocol: the output those of the target, the input
  // further down those of the source.
  const auto out = open_endpoint(io, o.out, LineSettings{out_baud, stop_bits(to)}, options);
  BridgeLoop::Settings settings;
  settings.from = from;
  settings.to = to;
  settings.map = map;
  settings.both_ways = o.both_ways;
  // The gap is derived from the input's rate and stop bits, because it measures silence between
  // incoming characters; the output's rate has no part in it.
  settings.gap = quiet_gap(in_baud, stop_bits(from));
  if (!o.quiet) {
    // With --quiet the handler stays empty and the loop skips the notes. Dropped frames still show
    // in the closing counts.
    settings.on_note = [](const std::string& text) { note(text); };
  }

  if (in_is_capture) {
    NullLine none;
    BridgeLoop bridge(io, none, *out, settings);
    // bridge.start() is not called on this path, so the output is started here directly, with
    // handlers that discard whatever the cameras answer.
    out->start([](std::span<const std::uint8_t>) {}, [](const std::string&) {});
    bridge.feed_capture(capture);
    // A capture that ends mid-move leaves no camera moving either.
    bridge.stop_motions();
    finish(io, *out);
    note(counts_text(bridge.counts()));
    return 0;
  }

  const auto in = open_endpoint(io, o.in, LineSettings{in_baud, stop_bits(from)}, options);
  note("bridging " + o.in + " (" + name_of(from) + ") to " + o.out + " (" + name_of(to) + ")" +
       (o.both_ways ? ", replies carried back" : "") +
       (limit ? std::string() : "; Ctrl-C ends it"));

  boost::asio::steady_timer deadline(io);
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
#ifdef SIGHUP
  signals.add(SIGHUP);
#endif
  int code = 0;
  // The input is closed but the output stays open, because the stop frames still have to go out on
  // it after run() returns.
  auto stop = [&] {
    signals.cancel();
    deadline.cancel();
    in->close();
    io.stop();
  };
  // Cancelling completes this wait with an error, so the ec test keeps stop() from being entered
  // again through its own cancel. The deadline below relies on the same test.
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
  // This has to be set before the BridgeLoop is constructed, since the loop works on its own copy
  // of the settings. The same handler serves both lines, so losing either one ends the bridge with
  // the I/O exit code.
  settings.on_lost = [&](const std::string& message) {
    std::cerr << "kavrel: error: " << message << "\n";
    code = kExitIo;
    stop();
  };
  BridgeLoop bridge(io, *in, *out, settings);
  bridge.start();
  io.run();
  // Whatever ends the bridge, what it started on the cameras is stopped.
  io.restart();
  // A lost output can't take the stop frames, so they are skipped; a lost input leaves the output
  // connected and the cameras are still stopped.
  if (out->connected()) {
    bridge.stop_motions();
    finish(io, *out);
  }
  note(counts_text(bridge.counts()));
  // Still 0 when a signal or the time limit ended the bridge; only a lost line sets it.
  return code;
}

}  // namespace

void add_bridge_command(CLI::App& app, std::vector<Subcommand>& out) {
  auto o = std::make_shared<BridgeOptions>();
  CLI::App* cmd = app.add_subcommand(
      "bridge", "convert a line's frames from one protocol to another, camera by camera");
  cmd->add_option("--from", o->from, "the protocol read on IN")->type_name("PROTOCOL")->required();
  cmd->add_option("--to", o->to, "the protocol written to OUT")->type_name("PROTOCOL")->required();
  cmd->add_option("IN", o->in,
                  "the line the keyboard or DVR speaks on (any endpoint), or a capture file")
      ->type_name("")
      ->required();
  cmd->add_option("OUT", o->out, "the line to the cameras (any endpoint)")
      ->type_name("")
      ->required();
  cmd->add_option("--map", o->map,
                  "camera addresses IN=OUT, such as 1=3,2=4; unmapped cameras pass unchanged")
      ->type_name("A=B,...");
  cmd->add_flag("--only-mapped", o->only_mapped, "drop the frames of cameras --map does not name");
  cmd->add_flag("--both-ways", o->both_ways,
                "carry what OUT sends (a camera's replies) back to IN unchanged");
  cmd->add_option("--baud", o->baud, "IN's baud rate (and OUT's, unless --out-baud)")
      ->type_name("N")
      ->capture_default_str();
  cmd->add_option("--out-baud", o->out_baud, "OUT's baud rate")->type_name("N");
  cmd->add_option("--seconds", o->seconds, "stop after S seconds (default: at Ctrl-C)")
      ->type_name("S");
  cmd->add_flag("--quiet", o->quiet, "no note per dropped frame");
  cmd->footer(
      "Examples:\n"
      "  kavrel bridge --from PELCO-D --to EVI-D30/D31 /dev/ttyUSB0 /dev/ttyUSB1 --both-ways\n"
      "  kavrel bridge --from PELCO-P --to PELCO-D tcp-listen://127.0.0.1:4001 /dev/ttyS0 "
      "--map 1=3,2=4\n"
      "  kavrel bridge --from KALATE --to SAMSUNG capture.bin tcp://192.0.2.10:4001\n"
      "Frames are converted by what they do (a zoom-in stays a zoom-in whatever the two\n"
      "protocols' operation names say), with their camera, preset or switch, and speeds\n"
      "scaled between the two protocols' ranges. A stop the input protocol shares between\n"
      "operations becomes the output protocol's stop for what the camera's last starts\n"
      "began. What the output protocol lacks is reported and dropped, never replaced.\n"
      "When the bridge ends, the motions it started are stopped.");
  // The runner's shared pointer keeps the options alive after this function returns, for the
  // parser as well as for the run.
  out.push_back({cmd, [o] { return run_bridge(*o); }});
}

}  // namespace kavrel::tool
