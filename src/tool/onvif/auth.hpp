// Who may call the ONVIF service: WS-Security UsernameToken with
// PasswordDigest, as ONVIF clients send it, and HTTP digest (RFC 7616, MD5,
// qop=auth) for clients that use it instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::tool::onvif {

// Base64 of raw bytes, and back (nullopt for malformed text).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// SHA-1 and MD5 digests, raw (20 and 16 bytes).
std::string sha1(std::string_view bytes);
std::string md5(std::string_view bytes);
std::string hex(std::string_view bytes);

// "2026-12-22T10:00:00Z" (fraction and offset accepted) as a time point.
std::optional<std::chrono::system_clock::time_point> parse_utc(std::string_view text);
std::string format_utc(std::chrono::system_clock::time_point t);

// The calendar fields of a UTC time (month and day from 1).
struct UtcParts {
  int year, month, day, hour, minute, second;
};
UtcParts utc_parts(std::chrono::system_clock::time_point t);

struct UsernameToken {
  std::string username;
  std::string password;       // the digest, Base64
  std::string password_type;  // ...#PasswordDigest or ...#PasswordText
  std::string nonce;          // Base64
  std::string created;
};

enum class Verdict : std::uint8_t { ok, wrong, stale, replayed };

class Credentials {
 public:
  Credentials(std::string user, std::string password);

  // A UsernameToken: the digest Base64(SHA-1(nonce + created + password)) must
  // match, `created` lie within the replay window of `now`, and the nonce not
  // have been used within that window. A plain-text password is accepted too
  // (some clients send one), compared in constant time.
  Verdict check(const UsernameToken& token, std::chrono::system_clock::time_point now);

  // HTTP digest: the challenge to send (a WWW-Authenticate value) and the
  // check of an Authorization header against the request's method.
  std::string challenge(std::chrono::system_clock::time_point now);
  Verdict check_http(std::string_view authorization, std::string_view method,
                     std::chrono::system_clock::time_point now);

  static constexpr std::chrono::seconds kWindow{300};

 private:
  bool remember(const std::string& nonce, std::chrono::system_clock::time_point now);

  std::string user_;
  std::string password_;
  std::string secret_;  // signs the HTTP digest nonces this service hands out
  std::deque<std::pair<std::chrono::system_clock::time_point, std::string>> seen_;
};

}  // namespace kavrel::tool::onvif
