// onvif: an ONVIF PTZ service in front of a serial line, so that recorders
// and video management software can steer serial heads.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/cli.hpp"
#include "tool/endpoint.hpp"
#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/motion.hpp"
#include "tool/names.hpp"
#include "tool/onvif/discovery.hpp"
#include "tool/onvif/service.hpp"
#include "tool/serial.hpp"

namespace kavrel::tool {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using onvif::Clock;

// Option text as typed, parsed in the command's callback before the line is opened. A file name in
// calibrate switches from serving to measuring, and an empty address list stands for camera 0.
struct OnvifOptions {
  std::string endpoint;
  std::string protocol;
  std::vector<std::string> addresses;
  std::string listen = "127.0.0.1:8000";
  std::string advertise;
  std::string user;
  std::string password_file;
  std::vector<std::string> streams;
  std::string snapshot;
  std::string calibration;
  std::string calibrate;
  std::string baud = std::to_string(kDefaultBaud);
  std::string timeout = "5000";
  bool no_discovery = false;
};

// The result of parse_listen: an IP address without brackets and a port in 1..65535. The rest of
// the code relies on this and parses the host again without handling errors.
struct Listen {
  std::string host;
  unsigned short port = 0;
};

// Splits at the last colon so that IPv6 addresses stay whole: "[::1]:8000" gives host ::1 and port
// 8000. A text without a colon, or starting with its last one such as ":8000", is refused.
Listen parse_listen(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    throw usage_error("--listen: \"" + text + "\" is not HOST:PORT (such as 127.0.0.1:8000)");
  }
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::uint32_t port = parse_u32(text.substr(colon + 1), "--listen port");
  if (port == 0 || port > 65535) {
    throw usage_error("--listen: port " + text.substr(colon + 1) + " is outside 1..65535");
  }
  boost::system::error_code ec;
  // The parsed address is dropped; the call just proves that the text is an address. Names,
  // localhost included, are refused here.
  asio::ip::make_address(host, ec);
  if (ec) {
    throw usage_error("--listen: \"" + host + "\" is not an IP address");
  }
  return {host, static_cast<unsigned short>(port)};
}

// Takes the first line of the file, or the environment variable when no file is named. The result
// is empty if neither is set or the first line is blank, and the caller treats that as no
// password; a file without a line to read is an error.
std::string read_password(const std::string& file) {
  std::string password;
  if (!file.empty()) {
    std::ifstream in(file);
    if (!in || !std::getline(in, password)) {
      throw io_error("cannot read the password file " + file);
    }
    // A file with Windows line endings leaves a carriage return that would otherwise become part
    // of the password.
    if (!password.empty() && password.back() == '\r') {
      password.pop_back();
    }
  } else if (const char* env = std::getenv("KAVREL_ONVIF_PASSWORD")) {
    password = env;
  }
  return password;
}

// Whether the Host header names this server: its own address or localhost,
// or (listening on every address) an IP literal, never a DNS name that a
// rebinding page could point here.
bool host_allowed(std::string_view host, const Listen& listen) {
  std::string h(host);
  if (!h.empty() && h.front() == '[') {
    const std::size_t end = h.find(']');
    h = end == std::string::npos ? h : h.substr(1, end - 1);
  } else if (const std::size_t colon = h.rfind(':');
             colon != std::string::npos && h.find(':') == colon) {
    h = h.substr(0, colon);
  }
  if (h == "localhost" || h == listen.host) {
    return true;
  }
  boost::system::error_code ec;
  const asio::ip::address a = asio::ip::make_address(h, ec);
  // What is neither the listening address nor localhost must parse as an address, so other names,
  // and a missing Host header, end here.
  if (ec) {
    return false;
  }
  const asio::ip::address bound = asio::ip::make_address(listen.host);
  return bound.is_unspecified() || (bound.is_loopback() && a.is_loopback());
}

// Accepts HTTP connections, passes requests to the ONVIF service and writes the resulting frames
// to the line. One timer serves the service's deadlines, so moves end even if no further request
// comes. Requests, timer and line share one event loop run by a single thread, which is why no
// locks are needed. The context, service and line are held by reference and must outlive the
// server.
class Server {
 public:
  Server(asio::io_context& io, onvif::Service& service, Endpoint& line, Listen listen,
         bool loopback_only_note)
      : io_(io),
        service_(service),
        line_(line),
        listen_(std::move(listen)),
        acceptor_(io),
        timer_(io) {
    (void)loopback_only_note;
    // The first failing step leaves its error in ec and the later ones are skipped, so the message
    // names the real cause. Address reuse has to be set before bind() to have an effect; it allows
    // a quick restart on the same port.
    const tcp::endpoint at{asio::ip::make_address(listen_.host), listen_.port};
    boost::system::error_code ec;
    acceptor_.open(at.protocol(), ec);
    if (!ec) {
      acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
      acceptor_.bind(at, ec);
    }
    if (!ec) {
      acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
      throw io_error("cannot listen on " + listen_.host + ":" + std::to_string(listen_.port) +
                     ": " + ec.message());
    }
  }

  void start() { accept(); }

  void stop() {
    boost::system::error_code ec;
    // Closing makes the pending accept complete with an error, which ends the accept loop;
    // cancelling the timer keeps a later tick from writing to the line.
    acceptor_.close(ec);
    timer_.cancel();
  }

  // Writes the frames of heads to the line, logging each.
  void put(const std::vector<std::pair<std::size_t, Frame>>& frames, bool urgent) {
    // The first member of each pair is an index into the service's heads, not a camera address, so
    // the address is looked up for the log.
    for (const auto& [head, f] : frames) {
      std::cout << "sent " << to_hex(f.view()) << " to camera " << service_.heads()[head].address()
                << "\n"
                << std::flush;
      // Copies just the first f.size bytes, as the frame's array may be longer than the frame.
      // Nothing waits for completion here.
      line_.write({f.bytes.begin(), f.bytes.begin() + f.size}, {}, urgent);
    }
  }

  // Arms the timer for the deadline the service reports, replacing an earlier wait. It must be
  // called after whatever may change that deadline; with none reported the timer stays off.
  void schedule() {
    const auto d = service_.deadline();
    timer_.cancel();
    if (!d) {
      return;
    }
    timer_.expires_at(*d);
    timer_.async_wait([this](boost::system::error_code ec) {
      // A replaced wait arrives here with an error and must not tick, or the service would be
      // driven by an outdated deadline.
      if (ec) {
        return;
      }
      // Frames due at a deadline are urgent. Scheduling again afterwards keeps the chain going
      // until the service reports no deadline.
      put(service_.tick(Clock::now()), true);
      schedule();
    });
  }

 private:
  // One client connection. The handler of the operation in progress holds a shared pointer to the
  // session, so it lives as long as something is pending and closes its socket when the last
  // handler returns without starting another. Reading and writing alternate, so one parser, one
  // buffer and one response are enough.
  struct Session : std::enable_shared_from_this<Session> {
    Session(Server& s, tcp::socket socket) : server(s), stream(std::move(socket)) {}
    Server& server;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    http::response<http::string_body> response;

    void read() {
      // A parser handles a single message, so each request on a kept connection needs a new one.
      parser.emplace();
      parser->body_limit(onvif::kMaxBody);
      parser->header_limit(16 * 1024);
      // The 30 seconds also cover the wait for the next request on an idle connection and the
      // reply that follows, since no new limit is set before the next read.
      stream.expires_after(std::chrono::seconds(30));
      http::async_read(
          stream, buffer, *parser,
          [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
      // Closed by the client, timed out or cancelled: there is nobody to answer. Returning without
      // a new operation releases the session.
      if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
          ec == asio::error::operation_aborted) {
        return;
      }
      if (ec == http::error::body_limit) {
        respond_plain(http::status::payload_too_large, "the request is larger than 64 KiB\n");
        return;
      }
      if (ec) {
        respond_plain(http::status::bad_request, "bad HTTP request\n");
        return;
      }
      const auto& req = parser->get();
      // Checked before the service sees the request, so a refused one cannot move a head.
      if (!host_allowed(std::string(req[http::field::host]), server.listen_)) {
        respond_plain(http::status::forbidden, "the Host header does not name this server\n");
        return;
      }
      const std::string origin(req[http::field::origin]);
      if (!origin.empty() && origin != "http://" + std::string(req[http::field::host])) {
        respond_plain(http::status::forbidden, "requests from other origins are refused\n");
        return;
      }
      // Drops the query. Without a question mark find() gives npos, and substr() then keeps the
      // whole target.
      const std::string path(req.target().substr(0, req.target().find('?')));
      // Two times are passed: one from the clock that deadlines and the timer use, and the wall
      // clock.
      const onvif::Reply r = server.service_.handle(
          path, std::string(req.method_string()), std::string(req[http::field::authorization]),
          req.body(), Clock::now(), std::chrono::system_clock::now());
      if (!r.operation.empty()) {
        std::cout << r.operation << " -> " << r.status << "\n" << std::flush;
      }
      // Frames are handed to the line before the reply is sent, and those of a Stop are marked
      // urgent. The request may have set or cleared a deadline, so the timer is armed anew.
      server.put(r.frames, r.operation == "Stop");
      server.schedule();
      // The response object is reused on a kept connection; clearing it prevents an old header,
      // such as an authentication challenge, from being sent again.
      response = {};
      response.version(req.version());
      response.result(static_cast<http::status>(r.status));
      response.set(http::field::server, "kavrel");
      response.set(http::field::content_type, r.status == 404 || r.status == 405
                                                  ? "text/plain"
                                                  : "application/soap+xml; charset=utf-8");
      if (!r.www_authenticate.empty()) {
        response.set(http::field::www_authenticate, r.www_authenticate);
      }
      // What keep_alive() writes depends on the HTTP version, which is why the version is set
      // earlier.
      response.keep_alive(req.keep_alive());
      response.body() = r.body;
      // Derives the length header from the body, so it has to follow the body's assignment.
      response.prepare_payload();
      write();
    }

    // Answers what never reaches the service, then has the connection closed. After a malformed or
    // oversized request the unread rest may still be in the stream, and the start of a next
    // request could not be found.
    void respond_plain(http::status status, std::string text) {
      response = {};
      response.result(status);
      response.set(http::field::content_type, "text/plain");
      response.keep_alive(false);
      response.body() = std::move(text);
      response.prepare_payload();
      write();
    }

    // The response is a member because it must stay valid until the asynchronous write completes.
    void write() {
      http::async_write(stream, response,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (!ec && self->response.keep_alive()) {
                            self->buffer.consume(self->buffer.size());
                            self->read();
                          } else {
                            beast::error_code ignored;
                            // Tells the client that the reply is complete; the socket itself
                            // closes with the session. The error is ignored as the client may
                            // already be gone.
                            self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          }
                        });
    }
  };

  // Takes one connection, starts its session and then waits for the next, so several clients can
  // be connected at once. An error, such as the one from a closed acceptor, ends the loop.
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) {
        return;
      }
      // No list of sessions is kept: read() stores a shared pointer in its handler before this
      // temporary one goes away.
      std::make_shared<Session>(*this, std::move(socket))->read();
      accept();
    });
  }

  asio::io_context& io_;
  onvif::Service& service_;
  Endpoint& line_;
  Listen listen_;
  tcp::acceptor acceptor_;
  asio::steady_timer timer_;
};

// Shows the prompt and blocks until Enter. Blocking is acceptable as calibration runs without the
// service's event loop. The end of input is an error, since otherwise it would count as a key
// press and falsify a timing.
std::string key(std::string_view prompt) {
  std::cout << prompt << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) {
    throw io_error("calibration: standard input ended");
  }
  return line;
}

// Times full turns at one or two pan speeds and then the zoom's travel, and writes the resulting
// rates as JSON. Values that are not measured are scaled from the defaults or left at them.
int calibrate(asio::io_context& io, Endpoint& line, std::uint32_t protocol, std::uint32_t address,
              const std::string& file) {
  const SpeedRange range = speed_range(protocol);
  // Returns false without sending if the protocol has no such action, which lets callers fall back
  // to another one or give up.
  const auto send = [&](Action a, Speeds s) {
    const auto op = op_for(protocol, a);
    if (!op) {
      return false;
    }
    const Frame f =
        encode(static_cast<std::int32_t>(protocol), *op, static_cast<std::int32_t>(address), 0, s);
    write_all(io, line, f.view());
    return true;
  };
  // Prefers the stop for pan and tilt, and uses the general stop where the protocol lacks it.
  const auto stop = [&] {
    if (!send(Action::pan_tilt_stop, {})) {
      send(Action::stop, {});
    }
  };
  // Pan is timed over full turns; tilt, which cannot turn, is taken to keep
  // the default ratio of tilt to pan rates.
  Calibration c;
  const Calibration defaults;
  std::vector<int> steps;
  if (range.pan_max > 0) {
    // A quarter of the way up and the top speed are timed. For a range of 0..63, low is 1 and the
    // steps are 1 + 62 / 4 = 16 and 63. Speed 0 is left out, as a head that does not move never
    // completes a turn.
    const int low = std::max<int>(range.pan_min, 1);
    steps = {low + (range.pan_max - low) / 4, range.pan_max};
  } else {
    // Marks a head without selectable pan speeds; the branches below test for a negative step.
    steps = {-1};
  }
  std::cout << "Calibrating camera " << address << " (" << kCatalogue[protocol].name
            << "). Pick a landmark in the picture; each timing starts and ends with Enter.\n";
  double per_step = 0;
  for (const int step : steps) {
    key(step < 0 ? "Press Enter to pan right; press Enter again when the landmark is back "
                   "after one full turn: "
                 : "Press Enter to pan right at speed " + std::to_string(step) +
                       "; press Enter again after one full turn: ");
    // The clock starts just before the command is sent and is read again after the stop, so both
    // timings include one write to the line.
    const auto begin = Clock::now();
    if (!send(Action::pan_right, {static_cast<std::int16_t>(step), -1})) {
      throw Failure(kExitUnsupported, std::string(kCatalogue[protocol].name) + " cannot pan right");
    }
    key("");
    stop();
    // A turn of 12 s gives 30 degrees per second. The lower bound of 0.1 s avoids dividing by
    // almost nothing after a double press and caps the rate at 3600.
    const double dps =
        360.0 / std::max(0.1, std::chrono::duration<double>(Clock::now() - begin).count());
    std::cout << "  " << dps << " degrees per second\n";
    if (step < 0) {
      c.pan_fixed_deg_s = dps;
      c.tilt_fixed_deg_s = dps * defaults.tilt_fixed_deg_s / defaults.pan_fixed_deg_s;
    } else {
      // Averages the rate per speed step, counting the lowest speed as step 1. In a range of
      // 0..63, 34 degrees per second at speed 16 is 34 / 17 = 2, and 128 at speed 63 is 128 / 64 =
      // 2; half of each is added, giving 2.
      per_step += dps / (step - range.pan_min + 1) / static_cast<double>(steps.size());
    }
  }
  // Stays 0 for a head with a fixed speed, whose stepped rates then keep their defaults. With 2
  // degrees per step and a range of 0..63 the full rate becomes 128.
  if (per_step > 0) {
    c.pan_deg_s_per_step = per_step;
    c.pan_full_deg_s = per_step * (range.pan_max - range.pan_min + 1);
    c.tilt_deg_s_per_step = per_step * defaults.tilt_full_deg_s / defaults.pan_full_deg_s;
    c.tilt_full_deg_s = c.pan_full_deg_s * defaults.tilt_full_deg_s / defaults.pan_full_deg_s;
  }
  // Without a zoom action the default travel time is kept.
  if (op_for(protocol, Action::zoom_in)) {
    key("Zoom fully out (a keyboard, or wait), then press Enter to zoom in; press Enter again "
        "when the zoom stops at tele: ");
    const auto begin = Clock::now();
    send(Action::zoom_in, {});
    key("");
    if (!send(Action::zoom_stop, {})) {
      send(Action::stop, {});
    }
    c.zoom_travel_s = std::max(0.1, std::chrono::duration<double>(Clock::now() - begin).count());
    std::cout << "  zoom travel " << c.zoom_travel_s << " s\n";
  }
  std::ofstream out(file);
  out << to_json(c).dump(2) << "\n";
  // Also catches a file that could not be opened: the stream is then already in a failed state and
  // flushing does not clear it.
  if (!out.flush()) {
    throw io_error("cannot write the calibration file " + file);
  }
  std::cout << "wrote " << file << " (use it with --calibration " << file << ")\n";
  return 0;
}

}  // namespace

// Registers the command. Its callback checks the options first, then opens the line, and either
// calibrates one head or builds the service, the HTTP server and discovery around that line before
// running the event loop. Objects are created in order of dependence, because later ones hold
// references to earlier ones.
void add_onvif_command(CLI::App& app, std::vector<Subcommand>& out) {
  auto o = std::make_shared<OnvifOptions>();
  CLI::App* cmd = app.add_subcommand(
      "onvif", "an ONVIF PTZ service in front of a serial line, for recorders and VMS software");
  cmd->add_option("ENDPOINT", o->endpoint, "the line: /dev/ttyUSB0, tcp://HOST:PORT, ...")
      ->type_name("")
      ->required();
  cmd->add_option("--protocol", o->protocol, "catalogue name or index")->type_name("P")->required();
  cmd->add_option("-a,--address", o->addresses,
                  "camera address (repeat for several heads on one line; default 0)")
      ->type_name("N");
  cmd->add_option("--listen", o->listen, "address and port of the service")
      ->type_name("HOST:PORT")
      ->capture_default_str();
  cmd->add_option("--advertise", o->advertise,
                  "host name or address put in the service addresses (default: the --listen "
                  "address)")
      ->type_name("HOST");
  cmd->add_option("--user", o->user, "the user name clients must give")->type_name("U");
  cmd->add_option("--password-file", o->password_file,
                  "a file whose first line is the password (or set KAVREL_ONVIF_PASSWORD)")
      ->type_name("F");
  cmd->add_option("--stream", o->streams,
                  "the camera's real stream (rtsp://...), once per head or once for all")
      ->type_name("URL");
  cmd->add_option("--snapshot", o->snapshot, "a snapshot URL to hand out")->type_name("URL");
  cmd->add_option("--calibration", o->calibration, "a calibration file (see --calibrate)")
      ->type_name("FILE");
  cmd->add_option("--calibrate", o->calibrate,
                  "measure the head interactively and write a calibration file")
      ->type_name("FILE");
  cmd->add_option("--baud", o->baud, "a standard baud rate")->type_name("N")->capture_default_str();
  cmd->add_option("--timeout", o->timeout, "default timeout of a continuous move, in milliseconds")
      ->type_name("MS")
      ->capture_default_str();
  cmd->add_flag("--no-discovery", o->no_discovery, "do not answer WS-Discovery probes");
  cmd->footer(
      "Examples:\n"
      "  kavrel onvif /dev/ttyUSB0 --protocol PELCO-D --address 1 --user admin \\\n"
      "      --password-file ~/.kavrel-pw --stream rtsp://192.0.2.10/ch1\n"
      "  kavrel onvif tcp://192.0.2.20:4001 --protocol PELCO-P --address 1 --address 2 \\\n"
      "      --listen 0.0.0.0:8000 --user admin --password-file pw.txt\n"
      "  kavrel onvif /dev/ttyUSB0 --protocol PELCO-D --address 1 --calibrate dome1.json\n"
      "The service is at http://HOST:PORT/onvif/device_service. It listens on loopback unless\n"
      "--listen says otherwise, and then only with --user and a password. Ctrl-C stops every\n"
      "move and ends it.");
  out.push_back(
      {cmd, [o] {
         const std::uint32_t protocol = protocol_from(o->protocol);
         std::vector<std::uint32_t> addresses;
         for (const std::string& a : o->addresses) {
           addresses.push_back(parse_u32(a, "--address"));
         }
         if (addresses.empty()) {
           addresses.push_back(0);
         }
         const std::uint32_t rate = parse_u32(o->baud, "--baud");
         if (!standard_baud(rate)) {
           throw usage_error("--baud: " + o->baud + " is not a standard baud rate");
         }
         const std::uint32_t timeout_ms = parse_u32(o->timeout, "--timeout");
         if (timeout_ms == 0 || timeout_ms > 300000) {
           throw usage_error("--timeout: a continuous move's default timeout is 1..300000 ms");
         }
         const Listen listen = parse_listen(o->listen);
         const bool loopback = asio::ip::make_address(listen.host).is_loopback();
         const std::string password = read_password(o->password_file);
         // Both parts are needed: a password without a user name counts as no credentials, while a
         // user name without a password is an error.
         const bool credentials = !o->user.empty() && !password.empty();
         if (!o->user.empty() && password.empty()) {
           throw usage_error("--user needs a password: --password-file F or KAVREL_ONVIF_PASSWORD");
         }
         if (o->calibrate.empty() && !loopback && !credentials) {
           throw usage_error("listening on " + listen.host +
                             " needs credentials: --user U and --password-file F");
         }
         Calibration calibration;
         if (!o->calibration.empty()) {
           calibration = onvif::load_calibration(o->calibration);
         }

         asio::io_context io;
         EndpointOptions eo;
         eo.reconnect = o->calibrate.empty();
         const auto line = open_endpoint(io, o->endpoint, {rate, stop_bits(protocol)}, eo);
         if (!o->calibrate.empty()) {
           if (addresses.size() != 1) {
             throw usage_error("--calibrate measures one head: give one --address");
           }
           // Returns before a server exists, so calibration has the line to itself.
           return calibrate(io, *line, protocol, addresses.front(), o->calibrate);
         }

         std::vector<onvif::Head> heads;
         for (const std::uint32_t a : addresses) {
           // The heads share the protocol and start from the same calibration.
           heads.emplace_back(protocol, a, calibration);
         }
         onvif::ServiceConfig config;
         const std::string host = !o->advertise.empty() ? o->advertise
                                  : listen.host.find(':') != std::string::npos
                                      ? "[" + listen.host + "]"
                                      : listen.host;
         config.base_url = "http://" + host + ":" + std::to_string(listen.port);
         config.protocol_name = std::string(kCatalogue[protocol].name);
         config.streams = o->streams;
         config.snapshot = o->snapshot;
         config.device_uuid = onvif::make_uuid();
         config.default_timeout = std::chrono::milliseconds(timeout_ms);
         // Left empty, this means no authentication, which the check above permits on loopback
         // alone.
         std::optional<onvif::Credentials> creds;
         if (credentials) {
           creds.emplace(o->user, password);
         }
         // Heads and credentials are moved into the service and must not be used here afterwards;
         // the addresses stay available for the message below.
         onvif::Service service(config, std::move(heads), std::move(creds));
         Server server(io, service, *line, listen, loopback);
         // Bytes coming back from the heads are dropped. A line error stops the loop without
         // setting a signal number, which later selects the I/O exit code.
         line->start([](std::span<const std::uint8_t>) {},
                     [&io](const std::string& message) {
                       std::cerr << "kavrel: error: " << message << "\n";
                       io.stop();
                     });
         // This merely queues the first accept; no connection is handled until io.run().
         server.start();

         // Stays null with --no-discovery, so later uses test it first.
         std::unique_ptr<onvif::Discovery> discovery;
         if (!o->no_discovery) {
           std::string scopes =
               "onvif://www.onvif.org/type/ptz onvif://www.onvif.org/type/video_encoder "
               "onvif://www.onvif.org/Profile/Streaming onvif://www.onvif.org/name/Kavrel";
           discovery = std::make_unique<onvif::Discovery>(
               io,
               onvif::DiscoveryInfo{config.device_uuid, config.base_url + "/onvif/device_service",
                                    scopes},
               [](const std::string& text) { note(text); });
           discovery->start();
         }
         std::cout << "ONVIF service for " << config.protocol_name << " camera";
         for (const std::uint32_t a : addresses) {
           std::cout << " " << a;
         }
         std::cout << " on " << o->endpoint << " at " << config.base_url << "/onvif/device_service"
                   << (credentials ? "" : " (no authentication: loopback only)")
                   << (discovery ? ", discoverable" : "") << "\n"
                   << std::flush;

         // Remains 0 unless a signal ends the run.
         int signal_number = 0;
         asio::signal_set signals(io, SIGINT, SIGTERM);
#ifdef SIGHUP
         signals.add(SIGHUP);
#endif
         signals.async_wait([&](boost::system::error_code ec, int n) {
           if (ec) {
             return;
           }
           signal_number = n;
           // The server stops first, so that no timer tick adds frames while the stop frames are
           // going out.
           server.stop();
           if (discovery) {
             discovery->stop();
           }
           // Every move stopped before the line closes.
           const auto frames = service.stop_all(Clock::now());
           // Without frames no write would complete, so nothing else would close the line and end
           // the loop.
           if (frames.empty()) {
             line->close();
             io.stop();
             return;
           }
           for (std::size_t k = 0; k < frames.size(); ++k) {
             const Frame& f = frames[k].second;
             // Captured by value, since the callback runs after the loop has moved on. With two
             // frames, the second one's completion closes the line; closing it earlier could lose
             // a stop. It closes after a failed write as well, so that the program still ends.
             const bool last = k + 1 == frames.size();
             std::cout << "sent " << to_hex(f.view()) << " on stopping\n";
             line->write(
                 {f.bytes.begin(), f.bytes.begin() + f.size},
                 [&, last](const std::string&) {
                   if (last) {
                     line->close();
                     io.stop();
                   }
                 },
                 true);
           }
         });
         io.run();
         std::cout << "stopped\n";
         // Follows the shell's convention for signals: SIGINT (2) gives 130 and SIGTERM (15) gives
         // 143.
         return signal_number == 0 ? kExitIo : 128 + signal_number;
       }});
}

}  // namespace kavrel::tool
