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
#include "tool/cli.hpp"
#include "tool/endpoint.hpp"
#include "tool/errors.hpp"
#include "tool/live.hpp"
#include "tool/monitor.hpp"
#include "tool/names.hpp"
#include "tool/serial.hpp"

namespace kavrel::tool {
namespace {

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

// The loop's state: the decoder of the input line, the converter, and what
// goes to the output line.
class Bridge {
 public:
  Bridge(std::uint32_t from, std::uint32_t to, const AddressMap& map, bool quiet)
      : decoder_(from), converter_(from, to, map), quiet_(quiet) {}

  // Feeds bytes read on the input line; returns what to write, in order.
  std::vector<std::uint8_t> feed(std::span<const std::uint8_t> bytes) {
    pending_.clear();
    decoder_.feed(bytes, [this](const decode::Event& e) { take(e); });
    return std::move(pending_);
  }
  std::vector<std::uint8_t> quiet() {
    pending_.clear();
    decoder_.quiet([this](const decode::Event& e) { take(e); });
    return std::move(pending_);
  }
  std::vector<std::uint8_t> stop_running() {
    pending_.clear();
    converter_.stop_running(output_);
    append();
    return std::move(pending_);
  }
  [[nodiscard]] const Converter::Counts& counts() const { return converter_.counts(); }

 private:
  void take(const decode::Event& e) {
    converter_.convert(e, output_);
    append();
  }
  void append() {
    for (const Frame& f : output_.frames) {
      pending_.insert(pending_.end(), f.bytes.begin(), f.bytes.begin() + f.size);
    }
    if (!quiet_) {
      for (const std::string& n : output_.notes) {
        note(n);
      }
    }
  }

  decode::StreamDecoder decoder_;
  Converter converter_;
  Converter::Output output_;
  std::vector<std::uint8_t> pending_;
  bool quiet_;
};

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

int run_bridge(const BridgeOptions& o) {
  const std::uint32_t from = protocol_from(o.from);
  const std::uint32_t to = protocol_from(o.to);
  const unsigned in_baud = baud_from(o.baud);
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
    limit = std::chrono::milliseconds(1000ULL * parse_u32(o.seconds, "--seconds"));
  }
  const bool in_is_capture = is_capture(o.in);
  if (in_is_capture && o.both_ways) {
    throw usage_error("--both-ways needs a line as IN, not a capture file");
  }
  const std::vector<std::uint8_t> capture =
      in_is_capture ? read_file(o.in) : std::vector<std::uint8_t>{};

  Bridge bridge(from, to, map, o.quiet);
  boost::asio::io_context io;
  EndpointOptions options;
  options.reconnect = true;
  const auto out = open_endpoint(io, o.out, LineSettings{out_baud, stop_bits(to)}, options);
  auto send = [&](std::vector<std::uint8_t> bytes, bool urgent = false) {
    if (!bytes.empty()) {
      out->write(std::move(bytes), {}, urgent);
    }
  };

  if (in_is_capture) {
    out->start([](std::span<const std::uint8_t>) {}, [](const std::string&) {});
    send(bridge.feed(capture));
    send(bridge.quiet());
    finish(io, *out);
    note(counts_text(bridge.counts()));
    return 0;
  }

  const auto in = open_endpoint(io, o.in, LineSettings{in_baud, stop_bits(from)}, options);
  note("bridging " + o.in + " (" + name_of(from) + ") to " + o.out + " (" + name_of(to) + ")" +
       (o.both_ways ? ", replies carried back" : "") +
       (limit ? std::string() : "; Ctrl-C ends it"));

  const std::chrono::microseconds gap = quiet_gap(in_baud, stop_bits(from));
  boost::asio::steady_timer silence(io);
  boost::asio::steady_timer deadline(io);
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
#ifdef SIGHUP
  signals.add(SIGHUP);
#endif
  int code = 0;
  auto stop = [&] {
    signals.cancel();
    silence.cancel();
    deadline.cancel();
    in->close();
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
  auto lost = [&](const std::string& message) {
    std::cerr << "kavrel: error: " << message << "\n";
    code = kExitIo;
    stop();
  };
  in->start(
      [&](std::span<const std::uint8_t> bytes) {
        send(bridge.feed(bytes));
        silence.expires_after(gap);
        silence.async_wait([&](const boost::system::error_code& ec) {
          if (!ec) {
            send(bridge.quiet());
          }
        });
      },
      lost);
  out->start(
      [&](std::span<const std::uint8_t> reply) {
        if (o.both_ways) {
          in->write({reply.begin(), reply.end()});
        }
      },
      lost);
  io.run();
  // Whatever ends the bridge, what it started on the cameras is stopped.
  io.restart();
  send(bridge.quiet());
  if (out->connected()) {
    send(bridge.stop_running(), true);
    finish(io, *out);
  }
  note(counts_text(bridge.counts()));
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
  out.push_back({cmd, [o] { return run_bridge(*o); }});
}

}  // namespace kavrel::tool
