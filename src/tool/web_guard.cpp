/*
 * Decides which requests a web server may answer, judging by the Host, the Origin and a token.
 * parse_listen builds the ListenAddress that a Guard keeps, and host_ok compares each Host header
 * with it through the same split_host and port_of. origin_ok compares with the Host text, so its
 * answer means something only after host_ok has accepted that text. host_ok and cookie_name both
 * use the port in listen_, which must be the real one by then.
 */
#include "tool/web_guard.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <random>

#include "tool/errors.hpp"
#include "tool/quote.hpp"

namespace kavrel::tool {
namespace {

bool iequal(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "host:port", "[v6]:port" or a bare host: the host (without brackets) and
// the port text (empty when none).
struct HostPort {
  std::string_view host;
  std::string_view port;
  bool ok = false;
};

// The views point into text and live no longer than it does. For "[::1]:8080" close is 4, so host
// is ::1 and port is 8080. A bare ::1 has its first colon at 0 and its last at 1, which leaves ok
// false.
HostPort split_host(std::string_view text) {
  HostPort out;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return out;
    }
    out.host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        return out;
      }
      out.port = rest.substr(1);
    }
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos && text.find(':') != colon) {
      return out;  // a bare IPv6 address needs its brackets
    }
    out.host = colon == std::string_view::npos ? text : text.substr(0, colon);
    if (colon != std::string_view::npos) {
      out.port = text.substr(colon + 1);
    }
  }
  out.ok = !out.host.empty();
  return out;
}

std::optional<std::uint16_t> port_of(std::string_view text) {
  unsigned value = 0;
  // from_chars accepts no sign or leading space, and the test of end rejects 80x. Reading into
  // unsigned first lets 70000 be seen as too large instead of wrapping to 4464.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

ListenAddress parse_listen(std::string_view text) {
  const HostPort hp = split_host(text);
  const auto port = port_of(hp.port);
  if (!hp.ok || !port) {
    throw usage_error("--listen: " + quote_input(text) +
                      " is not ADDRESS:PORT (such as 127.0.0.1:8080 or [::1]:8080)");
  }
  if (iequal(hp.host, "localhost")) {
    return {boost::asio::ip::address_v4::loopback(), *port};
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(hp.host), ec);
  if (ec) {
    throw usage_error("--listen: " + quote_input(hp.host) +
                      " is not an IP address (name the address to listen on, or localhost)");
  }
  return {address, *port};
}

std::string make_token() {
  std::random_device device;
  std::string out;
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = device();
    for (int k = 0; k < 8; ++k) {
      out.push_back(kDigits[word & 15U]);
      word >>= 4U;
    }
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) noexcept {
  // A length difference is recorded up front, because the zero padding below would otherwise make
  // a text equal to itself with a zero byte added.
  unsigned diff = a.size() == b.size() ? 0U : 1U;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

Guard::Guard(ListenAddress listen, std::string token)
    : listen_(std::move(listen)), token_(std::move(token)) {}

bool Guard::host_ok(std::string_view host, const boost::asio::ip::address& local) const {
  const HostPort hp = split_host(host);
  if (!hp.ok) {
    return false;
  }
  const auto port = hp.port.empty() ? std::optional<std::uint16_t>(80) : port_of(hp.port);
  if (!port || *port != listen_.port) {
    return false;
  }
  if (iequal(hp.host, "localhost")) {
    return true;
  }
  boost::system::error_code ec;
  auto named = boost::asio::ip::make_address(std::string(hp.host), ec);
  if (ec) {
    return false;  // any other name may be a rebound DNS name
  }
  // Brackets are required for IPv6 (split_host), so "::1" came as "[::1]".
  if (named.is_v6() && named.to_v6().is_v4_mapped()) {
    named = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, named.to_v6());
  }
  if (listen_.address.is_unspecified()) {
    auto own = local;
    if (own.is_v6() && own.to_v6().is_v4_mapped()) {
      own = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, own.to_v6());
    }
    return named == own;
  }
  return named == listen_.address;
}

bool Guard::origin_ok(std::optional<std::string_view> origin, std::string_view host) {
  if (!origin) {
    return true;  // not a browser: command-line clients send no Origin
  }
  constexpr std::string_view kScheme = "http://";
  return origin->size() == kScheme.size() + host.size() && iequal(origin->substr(0, 7), kScheme) &&
         iequal(origin->substr(kScheme.size()), host);
}

bool Guard::token_ok(std::string_view authorization, std::string_view cookie,
                     std::optional<std::string_view> query_token) const {
  if (token_.empty()) {
    return true;
  }
  bool ok = false;
  constexpr std::string_view kBearer = "Bearer ";
  if (authorization.size() > kBearer.size() &&
      iequal(authorization.substr(0, kBearer.size()), kBearer)) {
    ok = same_secret(authorization.substr(kBearer.size()), token_);
  }
  // Cookie: "a=1; kavrel_token_8080=T; b=2"
  const std::string name = cookie_name() + "=";
  std::string_view rest = cookie;
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    std::string_view item = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    while (item.starts_with(' ')) {
      item.remove_prefix(1);
    }
    if (item.starts_with(name)) {
      // The comparison stands left of || so that it runs even after an earlier match. Where
      // several cookies have this name, one good value is enough.
      ok = same_secret(item.substr(name.size()), token_) || ok;
    }
  }
  if (query_token) {
    ok = same_secret(*query_token, token_) || ok;
  }
  return ok;
}

std::string Guard::cookie_name() const { return "kavrel_token_" + std::to_string(listen_.port); }

std::string Guard::set_cookie() const {
  // HttpOnly hides the token from page scripts, and SameSite=Strict keeps browsers from attaching
  // it to requests started by other sites.
  return cookie_name() + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
}

std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    // The character after the name must be =, so tokens=1 is passed over in a search for token.
    // The first match wins, and token= gives an empty value, not nullopt.
    if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=') {
      return item.substr(name.size() + 1);
    }
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
  }
  return std::nullopt;
}

}  // namespace kavrel::tool
