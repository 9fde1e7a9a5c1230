// HTTP, WebSocket and Server-Sent Events for the serve subcommand, on the
// same io_context as the line: the embedded page, the JSON API and the event
// stream. Every request passes the Guard first.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>

#include "tool/line_owner.hpp"
#include "tool/web_guard.hpp"

namespace kavrel::tool {

class WebServer {
 public:
  // Binds and listens on `listen`; a refused bind throws io_error naming
  // the address. Port 0 picks a free port (port() tells which); the guard
  // learns it.
  WebServer(boost::asio::io_context& io, LineOwner& owner, Guard& guard,
            const ListenAddress& listen);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  [[nodiscard]] std::uint16_t port() const noexcept;
  // Stops taking connections.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kavrel::tool
