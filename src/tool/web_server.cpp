/*
 * Serves a control page and a small JSON API over HTTP, with live events over WebSocket or
 * Server-Sent Events. The accept loop gives each connection an HttpSession, which reads a request,
 * puts it through the Guard, answers and reads again. A request for the event path hands its
 * socket on to a WsSession or SseSession, which ends the HTTP loop. Sessions stay alive through
 * the shared pointers in their pending handlers. They share one State, whose LineOwner and Guard
 * are plain references and must outlive them.
 */
#include "tool/web_server.hpp"

#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "tool/api.hpp"
#include "tool/errors.hpp"
#include "tool/web_assets.hpp"

namespace kavrel::tool {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

// Tested only when a connection is accepted; HTTP, WebSocket and event-stream sessions all count
// towards it.
constexpr std::size_t kMaxSessions = 64;
constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kBodyLimit = 16 * 1024;
constexpr std::size_t kMessageLimit = 4 * 1024;
// A client that lets this many events pile up unread is dropped.
constexpr std::size_t kMaxQueuedEvents = 512;
constexpr std::chrono::seconds kIdle{30};

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace

// Held by shared_ptr because a pending accept handler and the sessions can outlast the WebServer
// object.
struct WebServer::State : std::enable_shared_from_this<WebServer::State> {
  State(asio::io_context& context, LineOwner& o, Guard& g)
      : io(context), acceptor(context), owner(o), guard(g) {}

  asio::io_context& io;
  tcp::acceptor acceptor;
  LineOwner& owner;
  Guard& guard;
  std::size_t sessions = 0;
  // Cleared by close before it closes the acceptor, so the cancelled accept handler knows not to
  // start another.
  bool open = true;

  void accept();
};

namespace {

using StatePtr = std::shared_ptr<WebServer::State>;

// Counts a connection for as long as it lives.
class Counted {
 public:
  // The count rises here and falls in the destructor. Copying is off because a copy would be
  // subtracted without having been added.
  explicit Counted(StatePtr s) : state_(std::move(s)) { ++state_->sessions; }
  ~Counted() { --state_->sessions; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  [[nodiscard]] WebServer::State& state() const { return *state_; }

 private:
  StatePtr state_;
};

void security_headers(Response& res) {
  res.set(http::field::server, "kavrel");
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("X-Frame-Options", "DENY");
  res.set("Referrer-Policy", "no-referrer");
  // Only files from this server load, and inline scripts and styles are blocked, so the page's
  // code has to stay in separate assets.
  res.set("Content-Security-Policy",
          "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
          "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

Response make(const Request& req, http::status status, std::string body,
              std::string_view type = "application/json") {
  Response res{status, req.version()};
  security_headers(res);
  res.set(http::field::content_type, std::string(type));
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it has to follow the assignment of the body.
  res.prepare_payload();
  return res;
}

Response refuse(const Request& req, http::status status, const std::string& message) {
  return make(req, status, error_body(message));
}

// ---- Event streams ---------------------------------------------------------

// The page's WebSocket: events out; the page's commands in, among them the
// messages that keep a held move alive.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, StatePtr state)
      : ws_(std::move(socket)), count_(std::move(state)), owner_(count_.state().owner) {}

  void start(Request req) {
    // Beast's suggested server settings limit the handshake and quiet time and send pings, so a
    // page that vanished without closing ends the pending read with an error.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMessageLimit);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "kavrel"); }));
    auto self = shared_from_this();
    auto r = std::make_shared<Request>(std::move(req));
    ws_.async_accept(*r, [self, r](beast::error_code ec) {
      if (!ec) {
        self->opened();
      }
    });
  }

 private:
  void opened() {
    // The subscription holds a weak pointer; a shared one would let the owner keep the session
    // alive after its connection has ended.
    std::weak_ptr<WsSession> weak = shared_from_this();
    id_ = owner_.subscribe([weak](const std::shared_ptr<const std::string>& line) {
      if (auto s = weak.lock()) {
        s->post(line);
      }
    });
    // The label contains the subscription's id, as in "page 3", so the hello message can be built
    // only after subscribe.
    label_ = "page " + std::to_string(id_);
    const Defaults& d = owner_.defaults();
    post(std::make_shared<const std::string>(json{
        {"type", "hello"},
        {"client", label_},
        {"protocol", d.protocol},
        {"address", d.address},
        {"dead_man_ms",
         owner_.dead_man().count()}}.dump()));
    read();
  }

  void read() {
    // The next read starts only after handle returns, so messages are taken in order. The shared
    // pointer in this handler keeps the session alive while the page is silent.
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->closed();
        return;
      }
      self->handle(beast::buffers_to_string(self->in_.data()));
      self->in_.consume(self->in_.size());
      self->read();
    });
  }

  // Reached when a read fails, be it a close, a timeout or a message over the limit. done_ makes
  // the clean-up happen once, also when post has already dropped the client.
  void closed() {
    if (done_) {
      return;
    }
    done_ = true;
    owner_.gone(id_);
    owner_.unsubscribe(id_);
  }

  void reply_error(const std::string& message) {
    post(std::make_shared<const std::string>(json{{"type", "error"}, {"message", message}}.dump()));
  }

  void handle(const std::string& text) {
    // Comes before the parsing, so even a malformed message counts as a sign of life.
    owner_.alive(id_);
    // With exceptions switched off, bad JSON gives a discarded value, which the is_object test
    // turns away.
    const json msg = json::parse(text, nullptr, false);
    if (!msg.is_object() || !msg.contains("type") || !msg["type"].is_string()) {
      reply_error("a message is a JSON object with a \"type\"");
      return;
    }
    const std::string type = msg["type"].get<std::string>();
    if (type == "alive") {
      return;
    }
    if (type == "stop") {
      owner_.release(id_);
      return;
    }
    if (type != "start" && type != "send") {
      reply_error("unknown message type \"" + type + "\" (start, alive, stop, send)");
      return;
    }
    Checked checked = check_request(msg, owner_.defaults(), false, "type");
    if (const auto* r = std::get_if<Refusal>(&checked)) {
      reply_error(r->message);
      return;
    }
    const Command& c = std::get<Command>(checked);
    // A command that has a stop operation counts as held. It must arrive as start and any other as
    // send, so a move from the page is always submitted with the held flag set.
    const bool held = c.stop_op.has_value();
    if (type == "start" && !held) {
      reply_error("start is for moves (pan, tilt, zoom, focus, iris); use send");
      return;
    }
    if (type == "send" && held) {
      reply_error("a move from the page is held: use start, alive and stop");
      return;
    }
    std::weak_ptr<WsSession> weak = shared_from_this();
    // The answer may come after the page has gone, hence the weak pointer. An empty error means
    // there is nothing to report.
    owner_.submit(c, id_, label_, held, [weak](const std::string& error) {
      if (auto s = weak.lock(); s && !error.empty()) {
        s->reply_error(error);
      }
    });
  }

  // A message stays at the front of out_ until its write completes, so a size of 1 after push_back
  // means that no write is running. With A in flight, B makes the size 2 and just waits; A's
  // handler pops A and writes B. This keeps writes from overlapping, which the stream does not
  // allow.
  void post(const std::shared_ptr<const std::string>& line) {
    if (done_) {
      return;
    }
    if (out_.size() >= kMaxQueuedEvents) {
      // Set before the calls below, so an event raised by them is not queued, and the read error
      // that follows the closing of the socket finds nothing left to clean up.
      done_ = true;
      owner_.gone(id_);
      owner_.unsubscribe(id_);
      beast::get_lowest_layer(ws_).close();
      return;
    }
    out_.push_back(line);
    if (out_.size() == 1) {
      write();
    }
  }

  void write() {
    ws_.text(true);
    // The write only refers to the text, and the queue entry keeps that text alive until the
    // handler removes it.
    ws_.async_write(asio::buffer(*out_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        self->out_.clear();
                        return;  // the read side reports the close
                      }
                      self->out_.pop_front();
                      if (!self->out_.empty()) {
                        self->write();
                      }
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  Counted count_;
  LineOwner& owner_;
  beast::flat_buffer in_;
  std::deque<std::shared_ptr<const std::string>> out_;
  std::uint64_t id_ = 0;
  std::string label_;
  bool done_ = false;
};

// GET /api/events without an upgrade: the same events as Server-Sent Events,
// for curl and scripts.
class SseSession : public std::enable_shared_from_this<SseSession> {
 public:
  SseSession(tcp::socket socket, StatePtr state)
      : socket_(std::move(socket)), count_(std::move(state)), owner_(count_.state().owner) {}

  void start() {
    std::weak_ptr<SseSession> weak = shared_from_this();
    // The header block is the first entry of the same queue, so early events line up behind it. It
    // gives no length: the body runs until the connection closes.
    out_.push_back(std::make_shared<const std::string>(
        "HTTP/1.1 200 OK\r\nServer: kavrel\r\nContent-Type: text/event-stream\r\n"
        "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"));
    write();
    id_ = owner_.subscribe([weak](const std::shared_ptr<const std::string>& line) {
      if (auto s = weak.lock()) {
        // A blank line ends each event in this format. The text is copied because the shared line
        // itself must stay unchanged for other subscribers.
        s->post(std::make_shared<const std::string>("data: " + *line + "\n\n"));
      }
    });
    watch();
  }

 private:
  // Nothing is read from the client; a read ends when it goes away.
  void watch() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                self->end();
                              } else {
                                self->watch();
                              }
                            });
  }

  // Does not call gone, as this session only listens and submits no commands. Closing the socket
  // makes pending operations fail and call end again, where done_ stops them.
  void end() {
    if (done_) {
      return;
    }
    done_ = true;
    owner_.unsubscribe(id_);
    beast::error_code ignored;
    socket_.close(ignored);
  }

  void post(const std::shared_ptr<const std::string>& line) {
    if (done_) {
      return;
    }
    if (out_.size() >= kMaxQueuedEvents) {
      end();
      return;
    }
    out_.push_back(line);
    if (out_.size() == 1) {
      write();
    }
  }

  void write() {
    asio::async_write(socket_, asio::buffer(*out_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->end();
                          return;
                        }
                        self->out_.pop_front();
                        if (!self->out_.empty()) {
                          self->write();
                        }
                      });
  }

  tcp::socket socket_;
  Counted count_;
  LineOwner& owner_;
  std::array<char, 256> scratch_{};
  std::deque<std::shared_ptr<const std::string>> out_;
  std::uint64_t id_ = 0;
  bool done_ = false;
};

// ---- HTTP ------------------------------------------------------------------

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, StatePtr state)
      : stream_(std::move(socket)), state_ptr_(state), count_(std::move(state)) {}

  void start() { read(); }

 private:
  WebServer::State& state() { return count_.state(); }

  void read() {
    // A parser takes a single message, so each request gets a new one. buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    // The time starts anew for each request and also covers the wait for the next one on a kept
    // connection.
    stream_.expires_after(kIdle);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      // Parsing stopped partway, so a blank request supplies the version and asks for the
      // connection to close. On a kept connection the unread rest would be taken for the next
      // request.
      Request req;
      req.version(11);
      req.keep_alive(false);
      send(refuse(req, http::status::payload_too_large, "the request is too large"));
      return;
    }
    if (ec) {
      return;  // timed out or malformed: drop the connection
    }
    handle(parser_->release());
  }

  void send(Response res) {
    // The response must stay in place until the write ends, so the handler holds it too. The next
    // read starts only then, which keeps answers in request order.
    auto r = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *r,
                      [self = shared_from_this(), r](beast::error_code ec, std::size_t) {
                        if (ec) {
                          return;
                        }
                        if (r->need_eof()) {
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          return;
                        }
                        self->read();
                      });
  }

  // The order of the checks matters: the Host comes first because the origin check compares with
  // it, and the path is looked at last. The views taken here point into req and are not to be used
  // once it is moved.
  void handle(Request req) {
    Guard& guard = state().guard;
    LineOwner& owner = state().owner;
    const std::string_view target = sv(req.target());
    const std::size_t q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query =
        q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
    const std::string_view host = sv(req[http::field::host]);
    beast::error_code ec;
    const auto local = stream_.socket().local_endpoint(ec).address();

    if (host.empty() || !guard.host_ok(host, local)) {
      send(
          refuse(req, http::status::misdirected_request,
                 "the Host header must name this server (its address or localhost, and its port)"));
      return;
    }
    const bool page = req.method() == http::verb::get && path == "/";
    // Only a GET of the page itself may carry the token in its query; API calls need the header or
    // the cookie.
    const auto query_token = page ? query_value(query, "token") : std::nullopt;
    if (!guard.token_ok(sv(req[http::field::authorization]), sv(req[http::field::cookie]),
                        query_token)) {
      Response res = refuse(req, http::status::unauthorized,
                            "a token is needed: Authorization: Bearer TOKEN, or open the page "
                            "once as /?token=TOKEN");
      res.set(http::field::www_authenticate, "Bearer");
      send(std::move(res));
      return;
    }
    const std::optional<std::string_view> origin =
        req.find(http::field::origin) == req.end() ? std::nullopt
                                                   : std::optional(sv(req[http::field::origin]));
    // GET and HEAD are taken to change nothing. A WebSocket upgrade is also a GET, but browsers do
    // not hold it to the same-origin policy, so it gets the origin check as well.
    const bool changes = req.method() != http::verb::get && req.method() != http::verb::head;
    const bool upgrade = websocket::is_upgrade(req);
    if ((changes || upgrade) && !Guard::origin_ok(origin, host)) {
      send(refuse(req, http::status::forbidden, "cross-origin requests are refused"));
      return;
    }

    if (path == "/api/events") {
      if (req.method() != http::verb::get) {
        send(not_allowed(req, "GET"));
        return;
      }
      if (upgrade) {
        // The socket leaves stream_, so this session starts no further read and ends with its
        // handler. Until then the connection is counted twice.
        auto ws = std::make_shared<WsSession>(stream_.release_socket(), state_ptr_);
        ws->start(std::move(req));
      } else {
        auto sse = std::make_shared<SseSession>(stream_.release_socket(), state_ptr_);
        sse->start();
      }
      return;
    }
    if (path == "/api/protocols") {
      if (req.method() != http::verb::get) {
        send(not_allowed(req, "GET"));
        return;
      }
      send(make(
          req, http::status::ok,
          catalogue_json(owner.defaults(), static_cast<std::uint32_t>(owner.dead_man().count()),
                         owner.line_name())
                  .dump() +
              "\n"));
      return;
    }
    if (path == "/api/frame" || path == "/api/send") {
      if (req.method() != http::verb::post) {
        send(not_allowed(req, "POST"));
        return;
      }
      const bool sending = path == "/api/send";
      Checked checked = check_body(req.body(), owner.defaults(), true);
      if (const auto* r = std::get_if<Refusal>(&checked)) {
        send(refuse(req, static_cast<http::status>(r->status), r->message));
        return;
      }
      const Command c = std::get<Command>(checked);
      // Both paths share the body check; /api/frame answers here with the frame and submits
      // nothing.
      if (!sending) {
        send(make(req, http::status::ok, frame_json(c).dump() + "\n"));
        return;
      }
      auto self = shared_from_this();
      auto r = std::make_shared<Request>(std::move(req));
      // The reply is sent from the callback, and no new request is read before that. The captured
      // self, request and command last until then, since the locals of handle are gone. An HTTP
      // caller has no subscription and passes 0 as its id.
      owner.submit(c, 0, "api", false, [self, r, c](const std::string& error) {
        if (!error.empty()) {
          self->send(refuse(*r, http::status::service_unavailable, error));
          return;
        }
        json out = frame_json(c);
        out["sent"] = true;
        self->send(make(*r, http::status::ok, out.dump() + "\n"));
      });
      return;
    }
    for (const Asset& a : web_assets()) {
      if (a.path != path) {
        continue;
      }
      if (req.method() != http::verb::get && req.method() != http::verb::head) {
        send(not_allowed(req, "GET, HEAD"));
        return;
      }
      // A visit to /?token=T is answered with a 303 to / and the cookie, after which the page's
      // requests pass by cookie. When no token is asked, the query is ignored and the page is
      // served directly.
      if (query_token && guard.needs_token()) {
        // The token leaves the address bar: a cookie carries it from now on.
        Response res = make(req, http::status::see_other, "", "text/plain");
        res.set(http::field::location, "/");
        res.set(http::field::set_cookie, guard.set_cookie());
        send(std::move(res));
        return;
      }
      Response res = make(req, http::status::ok, std::string(a.body), a.content_type);
      if (req.method() == http::verb::head) {
        // HEAD gets the headers that GET would, so the length still gives the size of the asset
        // although the body is empty.
        res.body().clear();
        res.content_length(a.body.size());
      }
      send(std::move(res));
      return;
    }
    send(refuse(req, http::status::not_found, "no such page: " + std::string(path)));
  }

  static Response not_allowed(const Request& req, std::string_view allow) {
    Response res = refuse(req, http::status::method_not_allowed,
                          std::string(sv(req.method_string())) + " is not taken here");
    // HTTP requires a 405 answer to list the methods that are allowed.
    res.set(http::field::allow, std::string(allow));
    return res;
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // Declared before count_, because the constructor copies state here before moving it there.
  StatePtr state_ptr_;
  Counted count_;
};

}  // namespace

void WebServer::State::accept() {
  acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    // Tested first, because closing the acceptor still runs this handler, with an error, and it
    // must not call accept again.
    if (!self->open) {
      return;
    }
    if (!ec) {
      if (self->sessions >= kMaxSessions) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<HttpSession>(std::move(socket), self)->start();
      }
    }
    self->accept();
  });
}

WebServer::WebServer(asio::io_context& io, LineOwner& owner, Guard& guard,
                     const ListenAddress& listen)
    : state_(std::make_shared<State>(io, owner, guard)) {
  const tcp::endpoint at(listen.address, listen.port);
  const std::string name = (listen.address.is_v6() ? "[" + listen.address.to_string() + "]"
                                                   : listen.address.to_string()) +
                           ":" + std::to_string(listen.port);
  beast::error_code ec;
  state_->acceptor.open(at.protocol(), ec);
  // Each step runs only if the one before it succeeded, so ec keeps the first failure for the
  // message.
  if (!ec) {
    state_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) {
    state_->acceptor.bind(at, ec);
  }
  if (!ec) {
    state_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    throw io_error("cannot listen on " + name + ": " + ec.message());
  }
  // With port 0 the system picks the port. host_ok and the cookie name need the real one before
  // the first connection is accepted.
  guard.set_port(port());
  state_->accept();
}

WebServer::~WebServer() { close(); }

std::uint16_t WebServer::port() const noexcept {
  beast::error_code ec;
  // After close the lookup fails, and the empty endpoint it returns gives port 0.
  return state_->acceptor.local_endpoint(ec).port();
}

// Only ends the accepting; open sessions run on with their own hold on State. A second call, such
// as the destructor's after an explicit close, changes nothing.
void WebServer::close() {
  state_->open = false;
  beast::error_code ignored;
  state_->acceptor.close(ignored);
}

}  // namespace kavrel::tool
