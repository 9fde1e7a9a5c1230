// Line endpoints: one string names any line the tool talks to, and every
// subcommand that talks to a line takes them all.
//
//   /dev/ttyUSB0, COM3         a serial device
//   tcp://HOST:PORT            a serial device server in raw mode
//   tcp-listen://HOST:PORT     accept one client at a time (a DVR dialling in)
//   udp://HOST:PORT            a UDP-to-RS-485 converter
//   rfc2217://HOST:PORT        a port server speaking Telnet COM-PORT-OPTION
//
// All of them run on one Boost.Asio io_context, with the subcommand's timers
// and signals.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kavrel::tool {

// Every catalogue protocol runs 8 data bits without parity; the stop bits
// come from the protocol, the baud rate from --baud.
struct LineSettings {
  unsigned baud = 9600;
  std::uint8_t stop_bits = 1;
};

struct EndpointOptions {
  // A dropped TCP or RFC 2217 link is reported and reconnected with a
  // back-off (monitor, bridge, serve, camera) instead of failing (send).
  bool reconnect = false;
  std::chrono::milliseconds connect_timeout{5000};
  // One-line status notes (link dropped, reconnected); by default they go to
  // standard error as "kavrel: note: ...".
  std::function<void(const std::string&)> on_note;
};

class Endpoint {
 public:
  using DataHandler = std::function<void(std::span<const std::uint8_t>)>;
  // The endpoint is closed for good; the message names it.
  using ErrorHandler = std::function<void(const std::string& message)>;
  // Empty on success, else a one-line message naming the endpoint.
  using Done = std::function<void(const std::string& error)>;

  virtual ~Endpoint() = default;

  // The endpoint as the user named it.
  [[nodiscard]] virtual const std::string& name() const = 0;

  // Hands every chunk read from the line to on_data, on the io_context's
  // thread, until close(). A link lost for good (or lost at all, without
  // reconnect) calls on_error once.
  virtual void start(DataHandler on_data, ErrorHandler on_error) = 0;

  // Queues bytes; writes keep their order, except that an urgent write (a
  // stop frame) goes before every queued write not yet begun. `done` runs
  // once the bytes are on the line (a serial port: drained) or failed.
  virtual void write(std::vector<std::uint8_t> bytes, Done done = {}, bool urgent = false) = 0;

  // Whether the link is up (false between a drop and its reconnection, and
  // for tcp-listen while no client is connected).
  [[nodiscard]] virtual bool connected() const = 0;

  // Whether the endpoint sets the line's baud rate and stop bits itself (a
  // serial device, RFC 2217) rather than leaving them to a device server.
  [[nodiscard]] virtual bool sets_line_settings() const { return false; }

  virtual void close() = 0;

  // Sends this side's end of a stream link and calls `done` once the peer
  // has closed its side too (or at once where there is nothing to wait for).
  virtual void end_gracefully(std::function<void()> done) {
    close();
    done();
  }
};

// Opens `where`, running `io` until it is open (connected; for tcp-listen,
// listening). Throws Failure naming the endpoint: exit code 2 for a
// malformed endpoint (unknown scheme, bad or out-of-range port), 1 for what the
// system refused (no such device, permission denied, unknown host,
// connection refused or timed out).
std::unique_ptr<Endpoint> open_endpoint(boost::asio::io_context& io, const std::string& where,
                                        const LineSettings& settings,
                                        const EndpointOptions& options = {});

// Writes and runs `io` until the bytes are on the line; throws io_error
// naming the endpoint when they cannot be.
void write_all(boost::asio::io_context& io, Endpoint& endpoint,
               std::span<const std::uint8_t> bytes);

// Ends the endpoint the way its peer expects: a TCP link sends its end of
// the stream and waits (up to `limit`) for the peer's, so a reset does not
// throw away what was written last; other endpoints simply close.
void finish(boost::asio::io_context& io, Endpoint& endpoint,
            std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace kavrel::tool
