// serve: a control page and a JSON API in front of one line, with the
// line's traffic as an event stream.
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>

#include "core/catalogue.hpp"
#include "tool/cli.hpp"
#include "tool/endpoint.hpp"
#include "tool/errors.hpp"
#include "tool/line_owner.hpp"
#include "tool/names.hpp"
#include "tool/serial.hpp"
#include "tool/streams.hpp"
#include "tool/web_guard.hpp"
#include "tool/web_server.hpp"

namespace kavrel::tool {

void add_serve_command(CLI::App& app, std::vector<Subcommand>& out) {
  struct ServeOptions {
    std::string endpoint;
    std::string protocol = "PELCO-D";
    std::string address = "0";
    std::string listen = "127.0.0.1:8080";
    std::string token;
    std::string baud = std::to_string(kDefaultBaud);
    std::string dead_man = "1000";
  };
  // Shared with the command's lambda, because CLI11 fills these fields only after this function
  // has returned.
  auto s = std::make_shared<ServeOptions>();
  CLI::App* cmd = app.add_subcommand("serve", "a control page and an HTTP API for one line");
  cmd->add_option("ENDPOINT", s->endpoint,
                  "the line: /dev/ttyUSB0, tcp://HOST:PORT, tcp-listen://HOST:PORT, "
                  "udp://HOST:PORT or rfc2217://HOST:PORT")
      ->type_name("")
      ->required();
  cmd->add_option("--protocol", s->protocol,
                  "the protocol requests use when they name none, and that decodes what the "
                  "line says (name or index)")
      ->type_name("P")
      ->capture_default_str();
  cmd->add_option("-a,--address", s->address, "the camera address requests use when they name none")
      ->type_name("N")
      ->capture_default_str();
  cmd->add_option("--listen", s->listen,
                  "ADDRESS:PORT to serve on; any address but loopback needs a token")
      ->type_name("ADDR")
      ->capture_default_str();
  cmd->add_option("--token", s->token,
                  "the token every request must carry (generated and printed when listening "
                  "beyond loopback without one)")
      ->type_name("T");
  cmd->add_option("--baud", s->baud, "a standard baud rate")->type_name("N")->capture_default_str();
  cmd->add_option("--dead-man", s->dead_man,
                  "a held move stops when the page that holds it is silent this long (ms)")
      ->type_name("MS")
      ->capture_default_str();
  cmd->footer(
      "Examples:\n"
      "  kavrel serve /dev/ttyUSB0 --protocol PELCO-D --address 1\n"
      "  kavrel serve tcp://10.0.0.7:4001 --listen 0.0.0.0:8080     # prints a token\n"
      "  curl -s -d '{\"operation\":\"left\",\"hold_ms\":500}' http://127.0.0.1:8080/api/send\n"
      "Open the printed address in a browser for the control page. The API:\n"
      "  GET /api/protocols, POST /api/frame, POST /api/send, GET /api/events (WebSocket or\n"
      "  Server-Sent Events). Ctrl-C stops a running move before the server ends.");
  out.push_back(
      {cmd, [s] {
         // The options are checked first, so that a wrong number is reported before the line is
         // opened.
         const std::uint32_t protocol = protocol_from(s->protocol);
         const std::uint32_t address = parse_u32(s->address, "--address");
         if (address > 255) {
           throw usage_error("--address: " + s->address + " is out of range 0..255");
         }
         const std::uint32_t rate = parse_u32(s->baud, "--baud");
         if (!standard_baud(rate)) {
           throw usage_error("--baud: " + s->baud + " is not a standard baud rate (use one of " +
                             standard_bauds() + ")");
         }
         const std::uint32_t dead_man = parse_u32(s->dead_man, "--dead-man");
         if (dead_man < 100 || dead_man > 60000) {
           throw usage_error("--dead-man: " + s->dead_man + " is out of range 100..60000 ms");
         }
         const ListenAddress listen = parse_listen(s->listen);
         std::string token = s->token;
         // Without a token, listening on the wildcard address gets a generated one, while the
         // default loopback address goes on without.
         const bool generated = token.empty() && !listen.address.is_loopback();
         if (generated) {
           token = make_token();
         }

         // The server ends on its own terms: a standard output that fails
         // (a closed pipe) ends it like a signal, after the stop of a running
         // move, and the failure is reported when it returns.
         const CompleteFirst complete_first;
         // Stays empty until finish exists further down. print tests it, because output can
         // already fail on the first lines, before there is a loop to end.
         std::function<void(int)> end;
         boost::asio::io_context io;
         EndpointOptions options;
         // A link that drops later is dialled again; a first opening that fails still throws out
         // of open_endpoint.
         options.reconnect = true;
         options.on_note = [](const std::string& text) { note(text); };
         const std::unique_ptr<Endpoint> line =
             open_endpoint(io, s->endpoint, LineSettings{rate, stop_bits(protocol)}, options);
         // Also handed to LineOwner, so it can run in the middle of the owner's work. A failed
         // stream stays failed until it is cleared, so later prints ask for the end again; finish
         // ignores the repeats.
         const auto print = [&io, &end](const std::string& text) {
           if (!(std::cout << text << "\n" << std::flush) && end) {
             // Posted and not called directly: end shuts the owner down, which must not happen
             // inside a call that the owner itself is making.
             boost::asio::post(io, [&end] { end(kExitIo); });
           }
         };
         // The order of these declarations matters. Destruction runs backwards, so the server goes
         // before the guard and the owner, and the owner before the line and the io it was built
         // on.
         LineOwner owner(io, *line, Defaults{protocol, address},
                         std::chrono::milliseconds(dead_man), print);
         Guard guard(listen, token);
         WebServer server(io, owner, guard, listen);

         // An IPv6 address needs brackets in a URL, or its colons would run into the one before
         // the port.
         const std::string host = listen.address.is_v6() ? "[" + listen.address.to_string() + "]"
                                                         : listen.address.to_string();
         const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/";
         print("serving " + url + " for " + line->name() + " (" + name_of(protocol) + ", address " +
               std::to_string(address) + ", " + std::to_string(rate) +
               std::string(kCatalogue[protocol].format) + "), dead-man " +
               std::to_string(dead_man) + " ms");
         // The URL printed above then holds the wildcard address, which names no particular
         // address to open.
         if (listen.address.is_unspecified()) {
           note("listening on every address of this machine: open the page by one of them");
         }
         // A generated token has to be printed, or the user could not learn it; one given by the
         // user is not repeated.
         if (generated) {
           print("token " + token + ": open " + url + "?token=" + token);
         } else if (!token.empty()) {
           print("token required: open " + url + "?token=TOKEN");
         }

         int code = 0;
         bool ending = false;
         boost::asio::steady_timer deadline(io);
         // Reached by a signal, a failed output or a failed line: the first call fixes the exit
         // code and later ones return at once. It captures this function's locals by reference, so
         // it may run only while io.run() below is still on the stack.
         const auto finish = [&](int exit_code) {
           if (ending) {
             return;
           }
           ending = true;
           code = exit_code;
           // Closed before the owner shuts down, so that requests do not come in behind the stop.
           server.close();
           // The stop of a running move goes out first; a line that
           // cannot take it does not keep the tool alive.
           owner.shutdown([&io] { io.stop(); });
           // Whichever comes first, the owner's callback or these three seconds, stops io and lets
           // io.run() return.
           deadline.expires_after(std::chrono::seconds(3));
           deadline.async_wait([&io](const boost::system::error_code& ec) {
             if (!ec) {
               io.stop();
             }
           });
         };
         end = finish;
         // With reconnection on, a dropped serial or TCP line is retried inside the link. The
         // error handler is left with the final failures, such as a UDP error or an accept that
         // fails.
         line->start([&owner](std::span<const std::uint8_t> bytes) { owner.heard(bytes); },
                     [&](const std::string& message) {
                       report_error(message);
                       finish(kExitIo);
                     });
         boost::asio::signal_set signals(io, SIGINT, SIGTERM);
#ifdef SIGHUP
         signals.add(SIGHUP);
#endif
         // Waits for one signal: SIGTERM is 15 and gives exit code 143. A second signal is still
         // caught by the set but finds no handler, so it does not cut the stop short.
         signals.async_wait([&](const boost::system::error_code& ec, int number) {
           if (!ec) {
             finish(128 + number);
           }
         });
         io.run();
         // Closed while the owner still exists, since the line's data handler refers to it.
         line->close();
         return code;
       }});
}

}  // namespace kavrel::tool
