// camera: simulated heads on a line, for testing host software without
// hardware.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>

#include "core/catalogue.hpp"
#include "tool/cli.hpp"
#include "tool/endpoint.hpp"
#include "tool/errors.hpp"
#include "tool/head.hpp"
#include "tool/names.hpp"
#include "tool/pty.hpp"
#include "tool/quote.hpp"
#include "tool/serial.hpp"

namespace kavrel::tool {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct CameraOptions {
  std::string protocol;
  std::string endpoint;
  // Left empty when no address is given; run_camera() then creates a single head at address 0.
  std::vector<std::string> addresses;
  bool json = false;
  // Empty means no state port at all, while "0" asks the system for a free one.
  std::string state;
  std::string baud = std::to_string(kDefaultBaud);
  std::string calibration;
  std::string interval = "0";
  // Empty means no time limit, which differs from "0": that sets a deadline which is due at once.
  std::string run_for;
};

// A file that can't be opened is an I/O error. Text that isn't JSON, and values that
// calibration_from_json() rejects with invalid_argument, are both usage errors, and the message
// tells the two apart.
Calibration load_calibration(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw io_error("--calibration: cannot read " + quote_input(path));
  }
  try {
    return calibration_from_json(nlohmann::json::parse(in));
  } catch (const nlohmann::json::exception& e) {
    throw usage_error("--calibration: " + quote_input(path) + " is not JSON: " + e.what());
  } catch (const std::invalid_argument& e) {
    throw usage_error("--calibration: " + quote_input(path) + ": " + e.what());
  }
}

// "PORT" or "HOST:PORT" on a loopback address: the state port serves no one
// but this machine.
tcp::endpoint state_address(const std::string& text) {
  std::string host = "127.0.0.1";
  std::string port = text;
  // The split is at the last colon, so "[::1]:5679" gives the host "[::1]" and the port "5679".
  // Plain "5679" has no colon and keeps 127.0.0.1. An IPv6 address needs its port: "::1" alone
  // would split into ":" and "1", and ":" is refused as an address.
  if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // make_address() takes an IPv6 address without brackets, so they are removed here; describe()
    // puts them back for display.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
  }
  const std::uint32_t number = parse_u32(port, "--state port");
  // The range is checked before the cast to 16 bits, which would otherwise turn 65536 into 0 and
  // silently ask for a free port.
  if (number > 65535) {
    throw usage_error("--state: port " + escape_input(port) + " is outside 0..65535");
  }
  boost::system::error_code ec;
  // Only a numeric address is accepted; a host name such as localhost is not looked up and ends in
  // the error below.
  const auto address = asio::ip::make_address(host, ec);
  if (ec) {
    throw usage_error("--state: " + quote_input(host) + " is not an IP address");
  }
  if (!address.is_loopback()) {
    throw usage_error("--state: " + quote_input(host) +
                      " is not a loopback address; the state port serves this machine only "
                      "(127.0.0.1 or ::1)");
  }
  return {address, static_cast<std::uint16_t>(number)};
}

// Answers every connection with one JSON line of the line's state, then
// closes it; whatever the client sends is not read.
class StateServer {
 public:
  // Opening, binding and listening share one error code, and the later steps run only while it is
  // clear, so the first of these failures is the one reported. The first accept is armed at the
  // end, once the port is listening.
  StateServer(asio::io_context& io, const tcp::endpoint& at, std::function<std::string()> state)
      : acceptor_(io), state_(std::move(state)) {
    boost::system::error_code ec;
    acceptor_.open(at.protocol(), ec);
    if (!ec) {
      acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
      acceptor_.bind(at, ec);
    }
    if (!ec) {
      acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
      throw io_error("--state: cannot listen on " + describe(at) + ": " + ec.message());
    }
    accept();
  }

  // Asks the socket and not the requested endpoint, so that port 0 shows up as the port the system
  // picked.
  [[nodiscard]] std::string where() const { return describe(acceptor_.local_endpoint()); }
  // Closing aborts the pending accept, and that abort is what ends the accept loop.
  void close() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

 private:
  // An IPv6 host gets brackets so that its own colons can't be confused with the one before the
  // port.
  static std::string describe(const tcp::endpoint& e) {
    const std::string host = e.address().to_string();
    return (e.address().is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(e.port());
  }

  // Each completion arms the next accept, so connections are taken one after another for as long
  // as the io_context runs. Errors other than the abort cost that one connection but don't end the
  // loop. The handler holds this, so the server must outlive any run of the io_context.
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) {
        return;
      }
      if (!ec) {
        auto s = std::make_shared<tcp::socket>(std::move(socket));
        // The state is taken at the moment of the connection. Socket and text are shared with the
        // write handler because async_write() returns at once and its buffer doesn't own the text;
        // without the captures both would be gone before the write ends.
        auto text = std::make_shared<std::string>(state_() + "\n");
        asio::async_write(*s, asio::buffer(*text),
                          [s, text](boost::system::error_code, std::size_t) {
                            boost::system::error_code ignored;
                            s->shutdown(tcp::socket::shutdown_both, ignored);
                            s->close(ignored);
                          });
      }
      accept();
    });
  }

  tcp::acceptor acceptor_;
  std::function<std::string()> state_;
};

// The quiet gap after which a partial frame ends: ten characters at the line's
// rate and never under 15 ms on a serial line or pseudo-terminal; 200 ms
// over a network, where a frame may arrive in pieces some way apart.
std::chrono::milliseconds quiet_gap(unsigned baud, bool network) {
  // Ten characters of ten bits are 100 bits, or 100000 / baud in milliseconds, rounded up by
  // adding baud - 1. At 2400 baud that is 42 ms. At 9600 it is 11 ms, which the minimum raises to
  // 15, or to 200 over a network. The rate must not be 0, which the caller's check for a standard
  // rate ensures.
  const unsigned char_ms = (10U * 1000U * 10U + baud - 1) / baud;
  return std::chrono::milliseconds(std::max(network ? 200U : 15U, char_ms));
}

// Checks every option first, then builds the simulated line and its endpoint, and runs it all on
// one io_context in this thread. The handlers share line and the timers by reference without
// locks, which holds only while a single thread runs the context. The summary is printed after the
// run, whichever way it ended.
int run_camera(const CameraOptions& o) {
  const ProtocolChoice choice = resolve_protocol(o.protocol);
  if (choice.note) {
    note(*choice.note);
  }
  const std::uint32_t protocol = choice.index;
  std::vector<std::uint32_t> addresses;
  for (const std::string& a : o.addresses) {
    const std::uint32_t n = parse_u32(a, "--address");
    // An empty string means that the address is fine for this protocol; otherwise it holds the
    // reason to show.
    if (const std::string why = address_problem(protocol, n); !why.empty()) {
      throw usage_error("--address: " + why);
    }
    // Compared as numbers, so two spellings of the same value count as the same camera.
    if (std::find(addresses.begin(), addresses.end(), n) != addresses.end()) {
      throw usage_error("--address: camera " + escape_input(a) + " is given twice");
    }
    addresses.push_back(n);
  }
  if (addresses.empty()) {
    addresses.push_back(0);
  }
  const std::uint32_t baud = parse_u32(o.baud, "--baud");
  if (!standard_baud(baud)) {
    throw usage_error("--baud: " + escape_input(o.baud) +
                      " is not a standard baud rate (use one of " + standard_bauds() + ")");
  }
  const Calibration calibration =
      o.calibration.empty() ? Calibration{} : load_calibration(o.calibration);
  const std::uint32_t interval = parse_u32(o.interval, "--interval");
  std::optional<std::uint32_t> run_for;
  if (!o.run_for.empty()) {
    run_for = parse_u32(o.run_for, "--for");
  }
  std::optional<tcp::endpoint> state_at;
  if (!o.state.empty()) {
    state_at = state_address(o.state);
  }

  asio::io_context io;
  // Times are milliseconds since this point on the steady clock, so a change of the system's date
  // can't make them jump or run backwards.
  const auto start = std::chrono::steady_clock::now();
  const auto now = [start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  CameraLine line(protocol, addresses, calibration, now());

  // Ends the line without flushing; callers flush once after a batch, so that a reader on a pipe
  // gets the reports promptly without a flush for each.
  auto print = [&o](const Report& r) { std::cout << (o.json ? r.dump() : report_text(r)) << '\n'; };

  std::unique_ptr<Endpoint> endpoint;
  if (o.endpoint == "pty") {
    endpoint = open_pty(io);
  } else {
    EndpointOptions options;
    options.reconnect = true;
    endpoint = open_endpoint(io, o.endpoint, LineSettings{baud, stop_bits(protocol)}, options);
  }

  // An endpoint with "://" in it counts as a network one and gets the longer gap; "pty" and device
  // paths get the short one.
  const auto quiet_after = quiet_gap(baud, o.endpoint.find("://") != std::string::npos);
  std::optional<StateServer> server;
  if (state_at) {
    // The callback reads line when a client connects, not now. The server is declared after line
    // and is therefore destroyed first.
    server.emplace(io, *state_at, [&] { return line.state_json(now()).dump(); });
  }

  {
    // The ready line comes after the endpoint and the state port are open, so it can carry their
    // actual names: a new pseudo-terminal's path, or the port picked for 0.
    nlohmann::json ready = {{"time_ms", now()},
                            {"camera", nullptr},
                            {"event", "ready"},
                            {"protocol", kCatalogue[protocol].name},
                            {"endpoint", endpoint->name()},
                            {"cameras", addresses}};
    if (server) {
      ready["state"] = server->where();
    }
    if (o.json) {
      std::cout << ready.dump() << '\n' << std::flush;
    } else {
      std::cout << "camera " << kCatalogue[protocol].name << " on " << endpoint->name()
                << ", heads at address";
      for (const std::uint32_t a : addresses) {
        std::cout << ' ' << a;
      }
      if (server) {
        std::cout << "; state on " << server->where();
      }
      // Without the flush, a program that reads this through a pipe could wait for the path while
      // it sits in the buffer.
      std::cout << "\n" << std::flush;
    }
  }

  // Everything the heads report goes out in order; replies go on the line.
  auto emit = [&](Output& out) {
    for (const Report& r : out.reports) {
      print(r);
    }
    if (!out.reports.empty()) {
      std::cout << std::flush;
    }
    // An empty reply is skipped, so heads that have nothing to say cause no write on the line.
    if (!out.reply.empty()) {
      endpoint->write(std::move(out.reply));
    }
  };

  asio::steady_timer quiet(io);
  asio::steady_timer motion(io);
  asio::steady_timer ticker(io);
  asio::steady_timer deadline(io);
  // Keeps one timer set for the next moment at which the line has something to do, and none when
  // there is no such moment. It has to be called after anything that may change the motions, since
  // a new command can move that moment nearer or take it away.
  std::function<void()> schedule_motion = [&] {
    motion.cancel();
    const auto next = line.next_event_ms();
    if (!next) {
      return;
    }
    // An event that is already due gives a negative delay, which is raised to 0: with the next
    // event at 1500 ms and the clock at 1520, it fires at once.
    motion.expires_after(std::chrono::milliseconds(std::max<std::int64_t>(0, *next - now())));
    motion.async_wait([&](boost::system::error_code ec) {
      if (ec) {
        return;
      }
      Output out;
      // Advances to the actual time and not to the planned one, so a timer that fires late still
      // leaves the heads where they should be by now. The call below then sets the timer for what
      // follows.
      line.advance(now(), out);
      emit(out);
      schedule_motion();
    });
  };

  std::string failure;
  int signal_number = 0;
  endpoint->start(
      [&](std::span<const std::uint8_t> bytes) {
        Output out;
        line.feed(bytes, now(), out);
        emit(out);
        // The bytes may have started or stopped a motion, so the timer set before them may no
        // longer be right.
        schedule_motion();
        // Every chunk pushes the gap back and aborts the earlier wait, so line.quiet() runs only
        // once the line has been silent for the whole of quiet_after.
        quiet.expires_after(quiet_after);
        quiet.async_wait([&](boost::system::error_code ec) {
          if (ec) {
            return;
          }
          Output gap;
          line.quiet(now(), gap);
          emit(gap);
          schedule_motion();
        });
      },
      [&](const std::string& message) {
        // The message is only stored here. Throwing from the handler would leave run() at once and
        // skip the summary, so the error is raised at the very end.
        failure = message;
        io.stop();
      });

  // Re-arms itself after each round. It is separate from the motion timer: that one follows the
  // events of the heads, this one gives regular samples in between.
  std::function<void()> tick = [&] {
    ticker.expires_after(std::chrono::milliseconds(interval));
    ticker.async_wait([&](boost::system::error_code ec) {
      if (ec) {
        return;
      }
      Output out;
      // The heads are brought up to the present first, so the states printed below are current
      // ones and not those of the last event.
      line.advance(now(), out);
      emit(out);
      for (const Head& h : line.heads()) {
        // Heads at rest print nothing, so an idle line stays silent whatever the interval.
        if (!h.motion().moving().empty()) {
          nlohmann::json j = h.state_json();
          j["event"] = "moving";
          print(j);
        }
      }
      std::cout << std::flush;
      tick();
    });
  };
  // An interval of 0 must not start the ticker, which would fire again and again without a pause.
  if (interval > 0) {
    tick();
  }
  if (run_for) {
    deadline.expires_after(std::chrono::milliseconds(*run_for));
    deadline.async_wait([&](boost::system::error_code ec) {
      if (!ec) {
        io.stop();
      }
    });
  }

  asio::signal_set stops(io, SIGINT, SIGTERM);
#ifdef SIGHUP
  stops.add(SIGHUP);
#endif
  stops.async_wait([&](boost::system::error_code ec, int number) {
    if (!ec) {
      // Kept for the exit code; it stays 0 when the time limit or a lost line ended the run.
      signal_number = number;
      io.stop();
    }
  });
#ifdef SIGUSR1
  asio::signal_set usr(io, SIGUSR1);
  std::function<void()> on_usr = [&] {
    // One wait delivers one signal, so the handler arms the next one after printing. The
    // simulation goes on meanwhile.
    usr.async_wait([&](boost::system::error_code ec, int) {
      if (ec) {
        return;
      }
      std::cout << line.state_json(now()).dump() << '\n' << std::flush;
      on_usr();
    });
  };
  on_usr();
#endif

  io.run();

  // What is still pending ends as it would on a quiet line, then the summary.
  Output last;
  // A frame cut off by the end of the run is closed here, so that what it reports is printed and
  // counted before the summary is taken.
  line.quiet(now(), last);
  for (const Report& r : last.reports) {
    print(r);
  }
  // Taken once, so the summaries of all heads and of the line show the same moment.
  const nlohmann::json state = line.state_json(now());
  for (const nlohmann::json& h : state["heads"]) {
    nlohmann::json s = h;
    // The time belongs to the state as a whole, so it is copied into each head's object to make
    // every JSON line complete by itself.
    s["time_ms"] = state["time_ms"];
    s["event"] = "summary";
    if (o.json) {
      std::cout << s.dump() << '\n';
      continue;
    }
    const nlohmann::json& c = s["counts"];
    std::cout << "summary camera " << s["camera"].get<std::uint32_t>() << ": frames " << c["frames"]
              << ", unknown " << c["unknown"] << ", bad check " << c["bad_check"]
              << ", without action " << c["ignored"] << "; " << state_text(s) << "; presets "
              << (s["presets"].empty() ? std::string("none") : s["presets"].dump()) << "\n";
  }
  // Holds what couldn't be put down to one head, such as noise bytes and frames for other
  // addresses, and so gets a summary line of its own with a null camera in JSON.
  const nlohmann::json& l = state["line"];
  if (o.json) {
    std::cout << nlohmann::json{{"time_ms", state["time_ms"]},
                                {"camera", nullptr},
                                {"event", "summary"},
                                {"line", l}}
                     .dump()
              << '\n';
  } else {
    std::cout << "summary line: noise bytes " << l["noise_bytes"] << " (runs " << l["noise_runs"]
              << "), frames for other addresses " << l["other_address"] << "; for no head: unknown "
              << l["unknown"] << ", bad check " << l["bad_check"] << "\n";
  }
  std::cout << std::flush;
  if (server) {
    server->close();
  }
  endpoint->close();
  // Raised only after the summary is out and the endpoint is closed, so a lost line still leaves
  // its results behind.
  if (!failure.empty()) {
    throw io_error(failure);
  }
  // Follows the shell's convention for a process ended by a signal: SIGINT is 2 and gives 130,
  // SIGTERM is 15 and gives 143. A run ended by --for returns 0.
  return signal_number != 0 ? 128 + signal_number : 0;
}

}  // namespace

void add_camera_command(CLI::App& app, std::vector<Subcommand>& out) {
  auto o = std::make_shared<CameraOptions>();
  CLI::App* cmd = app.add_subcommand("camera", "simulate camera heads on a line");
  cmd->add_option("PROTOCOL", o->protocol, "catalogue name or index 0..29")->required();
  cmd->add_option("ENDPOINT", o->endpoint,
                  "pty (a new pseudo-terminal; its path is printed), a serial device, "
                  "tcp://HOST:PORT, tcp-listen://HOST:PORT, udp://HOST:PORT or rfc2217://HOST:PORT")
      ->required();
  // Repeated options and comma lists end up in the same vector, so "-a 1,2" and "-a 1 -a 2" give
  // the same two heads.
  cmd->add_option("-a,--address", o->addresses,
                  "a head's camera address as the host numbers it (repeat or list with commas for "
                  "several heads on one bus; default 0)")
      ->type_name("N")
      ->delimiter(',');
  cmd->add_flag("--json", o->json, "JSON lines instead of text");
  cmd->add_option("--state", o->state,
                  "answer every connection to this loopback port with one JSON line of the "
                  "state (0 picks a free port; the port is printed)")
      ->type_name("[HOST:]PORT");
  cmd->add_option("--baud", o->baud, "a standard baud rate (serial devices and RFC 2217)")
      ->type_name("N")
      ->capture_default_str();
  cmd->add_option("--calibration", o->calibration,
                  "a JSON file of rates and limits (keys as in the README)")
      ->type_name("FILE");
  cmd->add_option("--interval", o->interval, "while a head moves, a state line every MS (0: none)")
      ->type_name("MS")
      ->capture_default_str();
  cmd->add_option("--for", o->run_for, "stop after MS milliseconds (default: until Ctrl-C)")
      ->type_name("MS");
  cmd->footer(
      "Examples:\n"
      "  kavrel camera PELCO-D pty                      # prints the /dev/pts/N a host opens\n"
      "  kavrel camera PELCO-D /dev/ttyUSB1 --address 1,2 --json\n"
      "  kavrel camera EVI-D30/D31 tcp-listen://127.0.0.1:5678 --state 127.0.0.1:5679\n"
      "A line is printed for every change of state, every frame with a wrong check byte or\n"
      "unknown command, and every run of bytes that frames nothing; Ctrl-C prints a summary per\n"
      "head and ends with 130. SIGUSR1 prints the state as one JSON line; so does every\n"
      "connection to the --state port. EVI-D30/D31 heads acknowledge and complete every command\n"
      "as VISCA cameras do; heads of the other protocols stay silent.");
  // The shared pointer in the runner keeps the options alive between parsing and the run.
  out.push_back({cmd, [o] { return run_camera(*o); }});
}

}  // namespace kavrel::tool
