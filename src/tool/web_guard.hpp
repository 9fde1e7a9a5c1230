// Who may talk to the serve subcommand: the listen address, the token, and
// the Host and Origin checks every request passes before it is handled.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::tool {

struct ListenAddress {
  boost::asio::ip::address address;
  std::uint16_t port = 8080;
};

// "127.0.0.1:8080", "[::1]:8080", "localhost:8080" (127.0.0.1), "0.0.0.0:80";
// port 0 picks a free one. A malformed address is a usage error.
ListenAddress parse_listen(std::string_view text);

// 128 random bits as 32 lower-case hex digits.
std::string make_token();

// Compares without stopping at the first difference.
bool same_secret(std::string_view a, std::string_view b) noexcept;

// The checks of one server: the address and port it listens on and its
// token (empty: none asked).
class Guard {
 public:
  Guard(ListenAddress listen, std::string token);

  [[nodiscard]] std::uint16_t port() const noexcept { return listen_.port; }
  void set_port(std::uint16_t port) noexcept { listen_.port = port; }
  [[nodiscard]] bool needs_token() const noexcept { return !token_.empty(); }

  // Whether a Host header names this server: its own address (for a wildcard
  // listen, the address the connection came in on) or localhost, with the
  // server's port (no port: port 80).
  [[nodiscard]] bool host_ok(std::string_view host, const boost::asio::ip::address& local) const;

  // An Origin header, when one is sent, must be this server's page: http://
  // and the request's own (checked) Host.
  [[nodiscard]] static bool origin_ok(std::optional<std::string_view> origin,
                                      std::string_view host);

  // The token from "Authorization: Bearer T", the page's cookie, or (for the
  // page itself) "?token=T"; true when no token is asked.
  [[nodiscard]] bool token_ok(std::string_view authorization, std::string_view cookie,
                              std::optional<std::string_view> query_token) const;

  // The cookie that carries the token for the page; its name holds the port,
  // since browsers share cookies between the ports of one host.
  [[nodiscard]] std::string cookie_name() const;
  [[nodiscard]] std::string set_cookie() const;

 private:
  ListenAddress listen_;
  std::string token_;
};

// The value of `name` in a query string ("a=1&token=x"), undecoded.
std::optional<std::string_view> query_value(std::string_view query, std::string_view name);

}  // namespace kavrel::tool
