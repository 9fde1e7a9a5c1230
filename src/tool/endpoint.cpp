/*
 * Turns an endpoint string into an open byte line over a serial device, TCP, RFC 2217 or UDP,
 * driven by the caller's io_context. open_endpoint parses the string, begins a link and runs the
 * loop until it is open or has failed; the caller then holds a Handle, which closes the link when
 * destroyed. Writes join a queue from which pump hands one at a time to the transport. Received
 * bytes pass through deliver to the handler given to start, or are kept until there is one. The
 * transports share generation_, by which handlers of a replaced connection know that they are
 * stale.
 */
#include "tool/endpoint.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <deque>
#include <optional>
#include <utility>

#include "tool/cli.hpp"
#include "tool/errors.hpp"
#include "tool/serial.hpp"
#include "tool/telnet.hpp"

namespace kavrel::tool {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

// The waits between attempts double from the first value to the last: 100, 200, 400, 800, 1600,
// 3200, then 5000 ms each time.
constexpr auto kFirstBackOff = std::chrono::milliseconds(100);
constexpr auto kLastBackOff = std::chrono::milliseconds(5000);
// While a link is down, writes wait for it; past this many the oldest go.
constexpr std::size_t kMaxQueued = 1024;
// Data read before start() is kept up to this much.
constexpr std::size_t kMaxEarlyData = 65536;

enum class Kind { Serial, Tcp, TcpListen, Udp, Rfc2217 };

// A Serial endpoint fills only device; the other kinds fill host and port. parse_endpoint also
// builds one by position, so the order of the fields matters.
struct ParsedEndpoint {
  Kind kind = Kind::Serial;
  std::string device;  // a serial device
  std::string host;
  std::uint16_t port = 0;
};

constexpr const char* kSchemes = "tcp://, tcp-listen://, udp://, rfc2217:// or a serial device";

// Lower case, without the trailing period and a leading capital of a system message.
std::string why(const error_code& ec) {
  // A peer that closes in good order shows up as an end-of-file error, which gets wording of its
  // own.
  if (ec == asio::error::eof) {
    return "connection closed by the peer";
  }
  std::string m = ec.message();
  if (!m.empty()) {
    // tolower is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  }
  while (!m.empty() &&
         (m.back() == '.' || m.back() == ' ' || m.back() == '\n' || m.back() == '\r')) {
    m.pop_back();
  }
  return m;
}

ParsedEndpoint parse_endpoint(const std::string& where) {
  const std::size_t sep = where.find("://");
  if (sep == std::string::npos) {
    if (where.empty()) {
      throw usage_error("empty endpoint (use " + std::string(kSchemes) + ")");
    }
    return {Kind::Serial, where, "", 0};
  }
  std::string scheme = where.substr(0, sep);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  ParsedEndpoint s;
  if (scheme == "tcp") {
    s.kind = Kind::Tcp;
  } else if (scheme == "tcp-listen") {
    s.kind = Kind::TcpListen;
  } else if (scheme == "udp") {
    s.kind = Kind::Udp;
  } else if (scheme == "rfc2217") {
    s.kind = Kind::Rfc2217;
  } else {
    throw usage_error("unknown endpoint scheme \"" + scheme + "://\" in " + where + " (use " +
                      kSchemes + ")");
  }
  const std::string rest = where.substr(sep + 3);
  const std::string form = where + ": expected " + scheme + "://HOST:PORT";
  std::size_t colon = std::string::npos;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      throw usage_error(form);
    }
    // In "[::1]:4001" the bracket closes at index 4, so the host is the three characters from
    // index 1, "::1", and the colon before the port is at 5.
    s.host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    // The last colon is the one before the port. If the host still holds another, as in
    // "::1:4001", address and port cannot be told apart, so brackets are demanded.
    colon = rest.rfind(':');
    if (colon == std::string::npos) {
      throw usage_error(form);
    }
    s.host = rest.substr(0, colon);
    if (s.host.find(':') != std::string::npos) {
      throw usage_error(where + ": an IPv6 address goes in brackets, as " + scheme +
                        "://[::1]:PORT");
    }
  }
  const std::string port = rest.substr(colon + 1);
  if (s.host.empty() || port.empty()) {
    throw usage_error(form);
  }
  // At most seven digits reach stoul, so it cannot throw or overflow. Leading zeros count towards
  // the length: "0004001" is accepted as 4001.
  if (port.size() > 7 || !std::all_of(port.begin(), port.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; })) {
    throw usage_error(where + ": port \"" + port + "\" is not a number");
  }
  const unsigned long value = std::stoul(port);
  if (value < 1 || value > 65535) {
    throw usage_error(where + ": port " + port + " is out of range (1 to 65535)");
  }
  s.port = static_cast<std::uint16_t>(value);
  return s;
}

// Runs `io` until `finished` says so.
void run_until(asio::io_context& io, const std::function<bool()>& finished) {
  // The condition is tested before each handler, so nothing runs when the result is already there.
  // The handlers run here may belong to anything else that uses the same io.
  while (!finished()) {
    if (io.stopped()) {
      io.restart();
    }
    // No handler ran and the result is still missing, so nothing pending could bring it; throwing
    // avoids an endless loop.
    if (io.run_one() == 0 && !finished()) {
      throw io_error("the event loop ran out of work");
    }
  }
}

// What every kind of link shares: the write queue (urgent writes first),
// early data, drops, back-off and reconnection, and the wait for opening.
class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(asio::io_context& io, std::string name, EndpointOptions options)
      : io_(io), name_(std::move(name)), options_(std::move(options)), retry_(io) {}
  virtual ~Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool connected() const { return up_ && !closed_; }
  [[nodiscard]] virtual bool sets_line() const { return false; }

  // Starts the first connection (or listening); open_endpoint waits for it.
  virtual void begin() = 0;

  // begin() may have settled the matter already, and then the loop does not run. A failed link is
  // closed before the throw, so that handlers still pending find closed_ set and do no more.
  void wait_open() {
    run_until(io_, [this] { return opened_ || !open_error_.empty(); });
    if (!open_error_.empty()) {
      close();
      throw Failure(open_code_, open_error_);
    }
  }

  // The handlers are called from the loop and not from inside this call. A failure from before
  // this call is reported now, since until now there was no handler to tell.
  void start(Endpoint::DataHandler on_data, Endpoint::ErrorHandler on_error) {
    on_data_ = std::move(on_data);
    on_error_ = std::move(on_error);
    if (!early_.empty()) {
      Bytes early;
      // The swap empties early_ and hands the bytes back through deliver, which now finds the
      // handler.
      early.swap(early_);
      auto self = shared_from_this();
      asio::post(io_, [self, early] { self->deliver(early); });
    }
    if (!failed_.empty() && on_error_) {
      auto self = shared_from_this();
      asio::post(io_, [self] { self->report_failure(); });
    }
  }

  // done gets an empty string on success and a message on failure. A closed or failed link refuses
  // the write, and posts done so that it does not run inside this call. A link that is merely down
  // queues the write.
  void write(Bytes bytes, Endpoint::Done done, bool urgent) {
    if (closed_ || !failed_.empty()) {
      if (done) {
        std::string message = closed_ ? name_ + ": closed" : failed_;
        asio::post(io_, [done = std::move(done), message] { done(message); });
      }
      return;
    }
    Pending p{std::move(bytes), std::move(done), urgent};
    if (urgent) {
      // Urgent writes go ahead of ordinary ones but keep their own order: with U1, N1, N2 waiting,
      // U2 goes in before N1. A write already handed to the transport is not overtaken.
      const auto at =
          std::find_if(queue_.begin(), queue_.end(), [](const Pending& q) { return !q.urgent; });
      queue_.insert(at, std::move(p));
    } else {
      queue_.push_back(std::move(p));
    }
    // With 1024 waiting, one more drops the oldest ordinary write, which is the new one itself if
    // the others are urgent. Urgent writes are not dropped for this limit, so a queue of them
    // alone can grow past it.
    if (queue_.size() > kMaxQueued) {
      const auto old =
          std::find_if(queue_.begin(), queue_.end(), [](const Pending& q) { return !q.urgent; });
      if (old != queue_.end()) {
        // Taken out of the queue before done runs, because done may call write() and change the
        // queue.
        Pending dropped = std::move(*old);
        queue_.erase(old);
        if (dropped.done) {
          dropped.done(name_ + ": not connected; write dropped");
        }
      }
    }
    pump();
  }

  // By default there is no closing exchange to wait for, and done runs before this returns.
  virtual void end_gracefully(std::function<void()> done) {
    close();
    done();
  }

  // closed_ is set before the transport is shut, so that the handlers this cancels see a closed
  // link and stop. Writes still queued are discarded without a call to done.
  virtual void close() {
    closed_ = true;
    up_ = false;
    queue_.clear();
    retry_.cancel();
    shut();
  }

 protected:
  struct Pending {
    Bytes bytes;
    Endpoint::Done done;
    bool urgent = false;
  };

  // The transport: send `wire` whole, then call `then`.
  virtual void transmit(const std::shared_ptr<Bytes>& wire,
                        std::function<void(error_code)> then) = 0;
  // Line bytes as the transport carries them.
  virtual Bytes to_wire(Bytes bytes) { return bytes; }
  // Closes the transport (a drop, or close()).
  virtual void shut() = 0;
  // One reconnection attempt; calls connected_again() or attempt_failed().
  virtual void redial() = 0;
  // Whether writes must wait (the server asked to hold data).
  [[nodiscard]] virtual bool held() const { return false; }
  // Whether a drop may be followed by reconnection at all.
  [[nodiscard]] virtual bool can_reconnect() const { return options_.reconnect; }

  void note(const std::string& text) const {
    if (options_.on_note) {
      options_.on_note(text);
    } else {
      tool::note(text);
    }
  }

  // up is false for a listener: it is open, so wait_open returns, but writes stay queued until a
  // client comes.
  void open_done(bool up = true) {
    opened_ = true;
    if (up) {
      link_up();
    }
  }
  // Only records the failure; wait_open sees the message and throws it with this code.
  void open_failed(int code, std::string message) {
    open_code_ = code;
    open_error_ = std::move(message);
  }

  // A link that works starts its back-off afresh, and pump sends what was queued while it was
  // down.
  void link_up() {
    up_ = true;
    backoff_ = kFirstBackOff;
    pump();
  }

  // Until there is a handler, bytes collect in early_ up to the limit: with 65000 held, a chunk of
  // 1000 keeps its first 536 and the rest is dropped.
  void deliver(std::span<const std::uint8_t> data) {
    if (closed_ || data.empty()) {
      return;
    }
    if (on_data_) {
      on_data_(data);
    } else if (early_.size() < kMaxEarlyData) {
      early_.insert(early_.end(), data.begin(),
                    data.begin() + static_cast<std::ptrdiff_t>(
                                       std::min(data.size(), kMaxEarlyData - early_.size())));
    }
  }

  // The link went down: reconnect later, or fail for good.
  void lost(const std::string& reason) {
    if (closed_ || !failed_.empty()) {
      return;
    }
    up_ = false;
    // Counted up before the transport is shut, so that its cancelled handlers carry an older
    // number and cannot report the same drop again.
    ++generation_;
    shut();
    // A drop while still opening becomes the error that wait_open throws; no reconnection starts,
    // whatever the options say.
    if (!opened_) {
      open_failed(kExitIo, name_ + ": " + reason);
      return;
    }
    if (!can_reconnect()) {
      fail(name_ + ": " + reason);
      return;
    }
    note(name_ + ": " + reason + "; reconnecting");
    schedule_redial();
  }

  // Waits the current back-off and doubles it for the next time; 3200 doubled is 6400 and is cut
  // to 5000. The handler holds self, so the link outlives the wait.
  void schedule_redial() {
    retry_.expires_after(backoff_);
    backoff_ =
        std::min(backoff_ * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLastBackOff));
    auto self = shared_from_this();
    retry_.async_wait([self](const error_code& ec) {
      if (!ec && !self->closed_) {
        self->redial();
      }
    });
  }

  void connected_again(const std::string& what) {
    if (closed_) {
      return;
    }
    note(name_ + ": " + what);
    link_up();
  }

  // A reason is noted only when it differs from the last one noted, so a long outage does not
  // repeat the same line; the next attempt is scheduled either way.
  void attempt_failed(const std::string& reason) {
    if (closed_) {
      return;
    }
    if (!retry_noted_ || reason != last_retry_reason_) {
      note(name_ + ": " + reason + "; trying again");
      last_retry_reason_ = reason;
      retry_noted_ = true;
    }
    schedule_redial();
  }

  // failed_ is set before the callbacks run, so that a write() from one of them is refused. The
  // queue is swapped out so that they cannot change the deque being walked.
  void fail(const std::string& message) {
    failed_ = message;
    up_ = false;
    std::deque<Pending> queue;
    queue.swap(queue_);
    for (Pending& p : queue) {
      if (p.done) {
        p.done(message);
      }
    }
    report_failure();
  }

  // The one place that calls transmit, with one write under way at a time. Whatever removes an
  // obstacle has to call it: a new write, a link coming up, a finished write, or a server that
  // lifts its hold.
  void pump() {
    if (writing_ || !up_ || closed_ || held() || queue_.empty()) {
      return;
    }
    Pending p = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    auto wire = std::make_shared<Bytes>(to_wire(std::move(p.bytes)));
    auto self = shared_from_this();
    transmit(wire, [self, done = std::move(p.done), g = generation_](error_code ec) {
      // Cleared for a stale transport too; otherwise the writes of the next connection would wait
      // for good.
      self->writing_ = false;
      if (self->closed_) {
        return;
      }
      if (ec) {
        const std::string reason = why(ec);
        if (done) {
          done("write to " + self->name_ + " failed: " + reason);
        }
        // The read side may have seen the drop first and counted generation_ up; this failure must
        // not then start a second reconnection. The write itself is not repeated, as done has been
        // told.
        if (g == self->generation_) {
          self->lost(reason);
        }
        self->pump();
        return;
      }
      if (done) {
        done("");
      }
      self->pump();
    });
  }

  // Ends the link for good even with reconnection on, unlike lost(); a failed accept and UDP
  // receive errors come here.
  void give_up(const std::string& message) {
    if (!closed_ && failed_.empty()) {
      ++generation_;
      shut();
      fail(message);
    }
  }

  asio::io_context& io_;
  std::string name_;
  EndpointOptions options_;
  bool closed_ = false;
  std::uint64_t generation_ = 0;  // counts transports, so a stale handler knows it is

 private:
  // Reports once, either directly from fail() or, for a failure older than the handler, from the
  // call that start() posts.
  void report_failure() {
    if (on_error_ && !failure_reported_) {
      failure_reported_ = true;
      on_error_(failed_);
    }
  }

  asio::steady_timer retry_;
  std::chrono::milliseconds backoff_ = kFirstBackOff;
  std::deque<Pending> queue_;
  Bytes early_;
  Endpoint::DataHandler on_data_;
  Endpoint::ErrorHandler on_error_;
  std::string failed_;
  std::string open_error_;
  std::string last_retry_reason_;
  int open_code_ = kExitIo;
  bool up_ = false;
  bool opened_ = false;
  bool writing_ = false;
  bool failure_reported_ = false;
  bool retry_noted_ = false;
};

// A serial device.
class SerialLink final : public Link {
 public:
  SerialLink(asio::io_context& io, const std::string& name, const EndpointOptions& options,
             std::string device, LineSettings settings)
      : Link(io, name, options), device_(std::move(device)), settings_(settings), port_(io) {}

  [[nodiscard]] bool sets_line() const override { return true; }

  // open_serial reports failure by throwing, and from here the exception passes through
  // open_endpoint to the caller. redial() has to catch it, since it runs from a handler.
  void begin() override {
    open_serial(port_, device_, settings_.baud, settings_.stop_bits);
    ++generation_;
    read();
    open_done();
  }

 private:
  // One read is pending at a time, and the next starts only after deliver has returned, because
  // they share buffer_.
  void read() {
    auto self = std::static_pointer_cast<SerialLink>(shared_from_this());
    port_.async_read_some(asio::buffer(buffer_),
                          [self, g = generation_](error_code ec, std::size_t n) {
                            // A read cancelled by shut(), or left over from a port since reopened,
                            // ends here without touching the link's state.
                            if (self->closed_ || g != self->generation_) {
                              return;
                            }
                            if (ec) {
                              self->lost("read failed: " + why(ec));
                              return;
                            }
                            self->deliver(std::span<const std::uint8_t>(self->buffer_.data(), n));
                            self->read();
                          });
  }

  void transmit(const std::shared_ptr<Bytes>& wire, std::function<void(error_code)> then) override {
    auto self = std::static_pointer_cast<SerialLink>(shared_from_this());
    // The handler holds wire because asio::buffer only points at the bytes, which must live until
    // the write is complete.
    asio::async_write(port_, asio::buffer(*wire),
                      [self, wire, then = std::move(then)](error_code ec, std::size_t) {
                        // On the line, not merely in the driver's buffer.
                        if (!ec && !self->closed_ && !drain_serial(self->port_)) {
                          // A failed drain is passed on as a failed write with errno as its
                          // reason, so pump treats both alike.
                          ec = error_code(errno, boost::system::system_category());
                        }
                        then(ec);
                      });
  }

  void shut() override {
    error_code ignored;
    port_.close(ignored);
  }

  void redial() override {
    try {
      open_serial(port_, device_, settings_.baud, settings_.stop_bits);
    } catch (const Failure& e) {
      attempt_failed(e.what());
      return;
    }
    // Counted up before read() copies the number, so that the new read counts as current.
    ++generation_;
    read();
    connected_again("reopened");
  }

  std::string device_;
  LineSettings settings_;
  asio::serial_port port_;
  std::array<std::uint8_t, 4096> buffer_{};
};

// tcp:// and rfc2217:// (a client that connects), tcp-listen:// (a server
// that accepts one client at a time; the next is accepted once it leaves).
class TcpLink final : public Link {
 public:
  TcpLink(asio::io_context& io, const std::string& name, const EndpointOptions& options,
          ParsedEndpoint where, LineSettings settings)
      : Link(io, name, options),
        where_(std::move(where)),
        settings_(settings),
        resolver_(io),
        socket_(io),
        acceptor_(io),
        timer_(io) {}

  [[nodiscard]] bool sets_line() const override { return where_.kind == Kind::Rfc2217; }

  // Capturing this is enough here: the callback is stored in the link itself, and the handlers
  // that lead to it hold self.
  void begin() override {
    if (where_.kind == Kind::TcpListen) {
      listen();
      return;
    }
    dial([this](int code, const std::string& error) {
      if (error.empty()) {
        open_done();
      } else {
        open_failed(code, error);
      }
    });
  }

  // Handlers of these three may be pending, and shut() does not cancel them.
  void close() override {
    error_code ignored;
    acceptor_.close(ignored);
    timer_.cancel();
    resolver_.cancel();
    Link::close();
  }

  // Sends the end of the stream but keeps reading, since closing a TCP socket with unread input
  // can reset the connection and cost the peer the last bytes written. No time limit is kept here;
  // finish() has one.
  void end_gracefully(std::function<void()> done) override {
    if (closed_ || !connected()) {
      close();
      done();
      return;
    }
    // No more writes; read (and drop) until the peer's end, then close.
    ++generation_;
    closing_ = std::move(done);
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    linger();
  }

 private:
  using Then = std::function<void(int code, const std::string& error)>;

  // Resolves and connects within the connect timeout; for RFC 2217 the
  // COM-PORT-OPTION negotiation and the settings follow, under the same
  // timer. `then` runs once, with an empty error on success.
  void dial(Then then) {
    auto self = std::static_pointer_cast<TcpLink>(shared_from_this());
    const auto attempt = ++generation_;
    // Set while an attempt is under way and cleared by settle(). Handlers that find it empty, or
    // find another generation, were overtaken by a timeout or a close and do nothing.
    pending_ = std::move(then);
    timer_.expires_after(options_.connect_timeout);
    timer_.async_wait([self, attempt](const error_code& ec) {
      if (!ec && attempt == self->generation_ && self->pending_) {
        self->timed_out();
      }
    });
    resolver_.async_resolve(
        where_.host, std::to_string(where_.port),
        [self, attempt](const error_code& ec, const tcp::resolver::results_type& results) {
          if (attempt != self->generation_ || self->closed_ || !self->pending_) {
            return;
          }
          if (ec) {
            self->settle(kExitIo, "cannot resolve host \"" + self->where_.host + "\" of " +
                                      self->name_ + ": " + why(ec));
            return;
          }
          // Each attempt takes a new socket, since the previous one may have been closed by
          // shut().
          self->socket_ = tcp::socket(self->io_);
          asio::async_connect(
              self->socket_, results, [self, attempt](const error_code& cec, const tcp::endpoint&) {
                if (attempt != self->generation_ || self->closed_ || !self->pending_) {
                  return;
                }
                if (cec) {
                  self->settle(kExitIo, "cannot connect to " + self->name_ + ": " + why(cec));
                  return;
                }
                self->connected_socket();
              });
        });
  }

  void timed_out() {
    if (negotiating_ && telnet_.com_port_accepted()) {
      // The server took the option but did not confirm every setting; the
      // settings went out ahead of any data, so go on.
      note(name_ + ": the server did not confirm the line settings; going on");
      settle(0, "");
      return;
    }
    // Built before shut(), which resets negotiating_ and would lead to the other message.
    const std::string what =
        negotiating_ ? name_ + ": no answer to the COM-PORT-OPTION (not an RFC 2217 port?)"
                     : "cannot connect to " + name_ + ": timed out";
    resolver_.cancel();
    ++generation_;
    shut();
    settle(kExitIo, what);
  }

  void connected_socket() {
    error_code ignored;
    // Without this option TCP may hold a small write back until earlier data is acknowledged.
    socket_.set_option(tcp::no_delay(true), ignored);
    // Reading starts ahead of the negotiation, because the server's answers arrive through read().
    read();
    if (where_.kind != Kind::Rfc2217) {
      settle(0, "");
      return;
    }
    // Option states belong to one connection, so each connection begins with a fresh client.
    telnet_ = TelnetClient{};
    settings_sent_ = false;
    negotiating_ = true;
    send_raw(telnet_.greeting());
  }

  // After every chunk from an RFC 2217 server while negotiating.
  void check_negotiation() {
    if (!negotiating_) {
      return;
    }
    if (telnet_.com_port_refused()) {
      ++generation_;
      shut();
      settle(kExitIo, name_ + ": the server refuses the COM-PORT-OPTION (not an RFC 2217 port?)");
      return;
    }
    // The settings wait for the server to accept the option and go out once; settings_sent_ keeps
    // later chunks from sending them again.
    if (telnet_.com_port_accepted() && !settings_sent_) {
      settings_sent_ = true;
      send_raw(TelnetClient::settings(settings_.baud, settings_.stop_bits));
    }
    const ComPortState& c = telnet_.confirmed();
    // The four confirmations may come in different chunks, and all are needed. Values that differ
    // from those asked for are only noted: the connection still counts as open.
    if (settings_sent_ && c.baud && c.data_size && c.parity && c.stop_size) {
      if (*c.baud != settings_.baud || *c.data_size != 8 || *c.parity != telnet::kParityNone ||
          *c.stop_size != settings_.stop_bits) {
        note(name_ + ": the server set " + std::to_string(*c.baud) + " baud, " +
             std::to_string(*c.data_size) + " data bits, parity code " + std::to_string(*c.parity) +
             ", stop bits code " + std::to_string(*c.stop_size) + " instead of " +
             std::to_string(settings_.baud) + ",n,8," + std::to_string(settings_.stop_bits));
      }
      settle(0, "");
    }
  }

  // The callback is moved out before it runs, so it is called once per attempt, and pending_ is
  // already clear if it starts something new.
  void settle(int code, const std::string& error) {
    negotiating_ = false;
    timer_.cancel();
    Then then = std::move(pending_);
    pending_ = nullptr;
    if (then) {
      then(code, error);
    }
  }

  // Resolves in place, blocking the loop, and listens on the first result only. Each step runs
  // only if ec is still clear, so the first error is the one reported.
  void listen() {
    tcp::resolver resolver(io_);
    error_code ec;
    const auto results =
        resolver.resolve(where_.host, std::to_string(where_.port), tcp::resolver::passive, ec);
    if (ec || results.empty()) {
      open_failed(kExitIo,
                  "cannot resolve host \"" + where_.host + "\" of " + name_ + ": " + why(ec));
      return;
    }
    const tcp::endpoint at = *results.begin();
    acceptor_.open(at.protocol(), ec);
    if (!ec) {
      // On POSIX systems this lets a restarted listener bind while connections of an earlier run
      // are still in TIME_WAIT.
      acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
      acceptor_.bind(at, ec);
    }
    if (!ec) {
      acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
      open_failed(kExitIo, "cannot listen on " + name_ + ": " + why(ec));
      return;
    }
    accept();
    open_done(false);  // listening; connected() once a client comes
  }

  // Runs at the start and, through redial(), after a client has left. One accept is pending at
  // most, so further clients wait in the system's queue.
  void accept() {
    auto self = std::static_pointer_cast<TcpLink>(shared_from_this());
    socket_ = tcp::socket(io_);
    acceptor_.async_accept(socket_, [self](const error_code& ec) {
      if (self->closed_) {
        return;
      }
      // A failed accept concerns the listener and not one client, so the link gives up instead of
      // trying again.
      if (ec) {
        self->give_up("cannot accept on " + self->name_ + ": " + why(ec));
        return;
      }
      ++self->generation_;
      error_code ignored;
      self->socket_.set_option(tcp::no_delay(true), ignored);
      const auto peer = self->socket_.remote_endpoint(ignored);
      self->read();
      self->connected_again("client " + peer.address().to_string() + ":" +
                            std::to_string(peer.port()) + " connected");
    });
  }

  void linger() {
    auto self = std::static_pointer_cast<TcpLink>(shared_from_this());
    socket_.async_read_some(asio::buffer(buffer_), [self](const error_code& ec, std::size_t) {
      // The peer's end, an error or a close() from outside ends the wait. closing_ is moved out
      // first, so that done runs once.
      if (ec || self->closed_) {
        auto done = std::move(self->closing_);
        self->closing_ = nullptr;
        self->close();
        if (done) {
          done();
        }
        return;
      }
      self->linger();
    });
  }

  void read() {
    auto self = std::static_pointer_cast<TcpLink>(shared_from_this());
    socket_.async_read_some(
        asio::buffer(buffer_), [self, g = generation_](const error_code& ec, std::size_t n) {
          if (self->closed_ || g != self->generation_) {
            return;
          }
          if (ec) {
            // Still set here only during an RFC 2217 negotiation. The drop then fails the attempt,
            // and its callback decides whether to try again.
            if (self->pending_) {
              ++self->generation_;
              self->shut();
              self->settle(kExitIo, "cannot set up " + self->name_ + ": " + why(ec));
            } else if (self->where_.kind == Kind::TcpListen) {
              self->lost("client " + why(ec));
            } else {
              self->lost(why(ec));
            }
            return;
          }
          const std::span<const std::uint8_t> chunk(self->buffer_.data(), n);
          if (self->where_.kind != Kind::Rfc2217) {
            self->deliver(chunk);
          } else {
            Bytes data;
            Bytes reply;
            // Remembered from before the chunk, because the server may lift its hold inside it;
            // without the pump() below the queue would rest until the next write.
            const bool was_held = self->telnet_.suspended();
            // Splits the chunk into line bytes for the data handler and answers that go back to
            // the server.
            self->telnet_.receive(chunk, data, reply);
            if (!reply.empty()) {
              self->send_raw(std::move(reply));
            }
            self->check_negotiation();
            self->deliver(data);
            if (was_held && !self->telnet_.suspended()) {
              self->pump();
            }
          }
          // The negotiation or the data handler may have closed or replaced the connection, and a
          // read started now would be on the wrong socket.
          if (!self->closed_ && g == self->generation_) {
            self->read();
          }
        });
  }

  // Negotiation answers, outside the write queue. One async_write may take
  // several system writes, so two must never be under way on the socket at
  // once: answers and line data take turns, each write whole.
  void send_raw(Bytes bytes) {
    raw_.push_back(std::move(bytes));
    pump_raw();
  }

  // Sends one answer, unless an answer or a line write is under way; the completion of either
  // calls this again.
  void pump_raw() {
    if (raw_busy_ || raw_.empty() || line_busy_) {
      return;
    }
    raw_busy_ = true;
    auto wire = std::make_shared<Bytes>(std::move(raw_.front()));
    raw_.pop_front();
    auto self = std::static_pointer_cast<TcpLink>(shared_from_this());
    asio::async_write(socket_, asio::buffer(*wire), [self, wire](const error_code&, std::size_t) {
      // A failure shows on the read side too; it is reported there.
      self->raw_busy_ = false;
      self->pump_raw();
      // Waiting answers go first; a line write parked by transmit() starts once none is left.
      if (!self->raw_busy_ && self->line_then_) {
        self->start_line_write();
      }
    });
  }

  void transmit(const std::shared_ptr<Bytes>& wire, std::function<void(error_code)> then) override {
    // One slot is enough, since pump() hands over the next write only after this one has
    // completed. During an answer the data stays parked here until pump_raw starts it.
    line_wire_ = wire;
    line_then_ = std::move(then);
    if (!raw_busy_) {
      start_line_write();
    }
  }

  void start_line_write() {
    line_busy_ = true;
    auto wire = std::move(line_wire_);
    auto then = std::move(line_then_);
    // A set line_then_ marks a parked write. It is cleared by hand because the content of a
    // moved-from std::function is unspecified.
    line_then_ = nullptr;
    auto self = std::static_pointer_cast<TcpLink>(shared_from_this());
    asio::async_write(socket_, asio::buffer(*wire),
                      [self, wire, then = std::move(then)](const error_code& ec, std::size_t) {
                        // Cleared before pump_raw, which does nothing while it is set. then(ec)
                        // comes last, as it may lead to the next transmit(), which has to see
                        // whether an answer has just started.
                        self->line_busy_ = false;
                        self->pump_raw();
                        then(ec);
                      });
  }

  // Only RFC 2217 carries the line inside a Telnet stream; plain TCP bytes go out as they are.
  Bytes to_wire(Bytes bytes) override {
    return where_.kind == Kind::Rfc2217 ? telnet_.encode(bytes) : bytes;
  }

  // Keeps line data in the queue while the server has it suspended; answers sent through send_raw
  // are not held.
  [[nodiscard]] bool held() const override {
    return where_.kind == Kind::Rfc2217 && telnet_.suspended();
  }

  void shut() override {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // Answers meant for the old connection must not reach the next one.
    raw_.clear();
    raw_busy_ = false;
    negotiating_ = false;
  }

  // For a listener this means accepting the next client; for the others it is a full dial,
  // negotiation included.
  void redial() override {
    if (where_.kind == Kind::TcpListen) {
      accept();
      return;
    }
    dial([this](int, const std::string& error) {
      if (error.empty()) {
        connected_again("reconnected");
      } else {
        attempt_failed(error);
      }
    });
  }

  ParsedEndpoint where_;
  LineSettings settings_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  tcp::acceptor acceptor_;
  asio::steady_timer timer_;
  std::array<std::uint8_t, 4096> buffer_{};
  TelnetClient telnet_;
  Then pending_;
  std::function<void()> closing_;
  std::deque<Bytes> raw_;
  std::shared_ptr<Bytes> line_wire_;
  std::function<void(error_code)> line_then_;
  bool raw_busy_ = false;
  bool line_busy_ = false;
  bool negotiating_ = false;
  bool settings_sent_ = false;
};

// udp://: datagrams to one peer, each write one datagram; what comes back
// from that peer is read. UDP has no link to drop.
class UdpLink final : public Link {
 public:
  UdpLink(asio::io_context& io, const std::string& name, const EndpointOptions& options,
          ParsedEndpoint where)
      : Link(io, name, options), where_(std::move(where)), socket_(io) {}

  // connect() on a UDP socket sends nothing. It fixes the peer, so that datagrams from others are
  // filtered out and an ICMP refusal comes back as connection_refused. Resolving blocks.
  void begin() override {
    udp::resolver resolver(io_);
    error_code ec;
    const auto results = resolver.resolve(where_.host, std::to_string(where_.port), ec);
    if (ec || results.empty()) {
      open_failed(kExitIo,
                  "cannot resolve host \"" + where_.host + "\" of " + name_ + ": " + why(ec));
      return;
    }
    const udp::endpoint peer = *results.begin();
    socket_.open(peer.protocol(), ec);
    if (!ec) {
      socket_.connect(peer, ec);
    }
    if (ec) {
      open_failed(kExitIo, "cannot use " + name_ + ": " + why(ec));
      return;
    }
    read();
    open_done();
  }

 private:
  void read() {
    auto self = std::static_pointer_cast<UdpLink>(shared_from_this());
    socket_.async_receive(asio::buffer(buffer_), [self](const error_code& ec, std::size_t n) {
      if (self->closed_) {
        return;
      }
      if (ec == asio::error::connection_refused) {
        // Nothing listens at the peer (an ICMP answer to a datagram);
        // a converter may come up later, so keep reading.
        if (!self->refused_noted_) {
          // Each datagram sent may bring another refusal, so it is noted once for the life of the
          // link.
          self->refused_noted_ = true;
          self->note(self->name_ + ": nothing listens there (port unreachable)");
        }
      } else if (ec) {
        self->give_up(self->name_ + ": " + why(ec));
        return;
      } else {
        self->deliver(std::span<const std::uint8_t>(self->buffer_.data(), n));
      }
      self->read();
    });
  }

  void transmit(const std::shared_ptr<Bytes>& wire, std::function<void(error_code)> then) override {
    auto self = std::static_pointer_cast<UdpLink>(shared_from_this());
    socket_.async_send(asio::buffer(*wire),
                       [self, wire, then = std::move(then)](error_code ec, std::size_t) {
                         if (ec == asio::error::connection_refused) {
                           ec = {};  // the answer to an earlier datagram; this one went
                         }
                         then(ec);
                       });
  }

  void shut() override {
    error_code ignored;
    socket_.close(ignored);
  }

  // Has nothing to do: can_reconnect() is false, so lost() fails the link and schedules no
  // attempt.
  void redial() override {}
  [[nodiscard]] bool can_reconnect() const override { return false; }

  ParsedEndpoint where_;
  udp::socket socket_;
  // The length field of UDP allows less than 65536 bytes, so no datagram is cut short.
  std::array<std::uint8_t, 65536> buffer_{};
  bool refused_noted_ = false;
};

// Keeps the caller's ownership apart from the lifetime of the link. Pending handlers hold the Link
// too, so destroying the Handle closes it, and its memory goes once those handlers have let go.
class Handle final : public Endpoint {
 public:
  explicit Handle(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  ~Handle() override { link_->close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  [[nodiscard]] const std::string& name() const override { return link_->name(); }
  void start(DataHandler on_data, ErrorHandler on_error) override {
    link_->start(std::move(on_data), std::move(on_error));
  }
  void write(std::vector<std::uint8_t> bytes, Done done, bool urgent) override {
    link_->write(std::move(bytes), std::move(done), urgent);
  }
  [[nodiscard]] bool connected() const override { return link_->connected(); }
  [[nodiscard]] bool sets_line_settings() const override { return link_->sets_line(); }
  void close() override { link_->close(); }
  void end_gracefully(std::function<void()> done) override {
    link_->end_gracefully(std::move(done));
  }

 private:
  std::shared_ptr<Link> link_;
};

}  // namespace

// Blocks by running io until the link is open; a listener counts as open before any client has
// come. The name used in messages is the endpoint string as given.
std::unique_ptr<Endpoint> open_endpoint(boost::asio::io_context& io, const std::string& where,
                                        const LineSettings& settings,
                                        const EndpointOptions& options) {
  const ParsedEndpoint s = parse_endpoint(where);
  // Rate and stop bits are checked only for the kinds that apply them; the others ignore both.
  if (s.kind == Kind::Serial || s.kind == Kind::Rfc2217) {
    if (!standard_baud(settings.baud)) {
      throw usage_error(std::to_string(settings.baud) +
                        " is not a standard baud rate (use one of " + standard_bauds() + ")");
    }
    if (settings.stop_bits != 1 && settings.stop_bits != 2) {
      throw usage_error(where + ": " + std::to_string(settings.stop_bits) +
                        " stop bits (1 or 2 are possible)");
    }
  }
  std::shared_ptr<Link> link;
  switch (s.kind) {
    case Kind::Serial:
      link = std::make_shared<SerialLink>(io, where, options, s.device, settings);
      break;
    case Kind::Tcp:
    case Kind::TcpListen:
    case Kind::Rfc2217:
      link = std::make_shared<TcpLink>(io, where, options, s, settings);
      break;
    case Kind::Udp:
      link = std::make_shared<UdpLink>(io, where, options, s);
      break;
  }
  link->begin();
  link->wait_open();
  return std::make_unique<Handle>(std::move(link));
}

// Makes a queued write blocking: it returns when done reports success and throws done's message
// otherwise. On a link that is reconnecting it waits along with the queue.
void write_all(boost::asio::io_context& io, Endpoint& endpoint,
               std::span<const std::uint8_t> bytes) {
  struct Outcome {
    bool finished = false;
    std::string error;
  };
  // Shared with the callback, which may still be called after run_until has thrown and this frame
  // is gone.
  auto outcome = std::make_shared<Outcome>();
  endpoint.write(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                 [outcome](const std::string& e) {
                   outcome->error = e;
                   outcome->finished = true;
                 });
  run_until(io, [&] { return outcome->finished; });
  if (!outcome->error.empty()) {
    throw io_error(outcome->error);
  }
}

void finish(boost::asio::io_context& io, Endpoint& endpoint, std::chrono::milliseconds limit) {
  auto ended = std::make_shared<bool>(false);
  boost::asio::steady_timer timer(io, limit);
  // The handler also runs after the cancel below, possibly once this function has returned, so
  // ended is shared and not a local.
  timer.async_wait([ended](const error_code&) { *ended = true; });
  endpoint.end_gracefully([ended] { *ended = true; });
  run_until(io, [&] { return *ended; });
  timer.cancel();
  // Needed when the limit came first, as the graceful end is then still waiting for the peer.
  endpoint.close();
}

}  // namespace kavrel::tool
