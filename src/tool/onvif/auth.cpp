/*
 * Decides whether a caller knows the configured user and password, from either a SOAP
 * UsernameToken or an HTTP Digest header. The encoding, hashing and time helpers at the top feed
 * both checks. Each digest check goes through the same stages: compare the digest, then the age,
 * then call remember(), which refuses a repeat. Both record into the one seen_ list, and nothing
 * here locks it, so calls on one Credentials object must not overlap.
 */
#include "tool/onvif/auth.hpp"

#include <algorithm>
#include <array>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>
#include <boost/uuid/detail/md5.hpp>
#include <cstdio>
#include <map>
#include <random>

namespace kavrel::tool::onvif {
namespace {

namespace b64 = boost::beast::detail::base64;

bool same(std::string_view a, std::string_view b) {
  // Constant time for equal lengths; lengths are not secret.
  if (a.size() != b.size()) {
    return false;
  }
  // Differences are gathered with OR, so the loop runs to the end wherever the first mismatch
  // lies.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(
        diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

std::string random_bytes(std::size_t n) {
  std::random_device device;
  std::string out(n, '\0');
  for (char& c : out) {
    c = static_cast<char>(device() & 0xFF);
  }
  return out;
}

// key="value", key=value, ... of a Digest Authorization header.
std::map<std::string, std::string> digest_params(std::string_view text) {
  // A repeated key keeps its last value.
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  const auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) {
      ++i;
    }
  };
  while (true) {
    skip();
    // Text up to the next '=' is the key. A tail without one ends the parse and is dropped.
    const std::size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) {
      break;
    }
    std::string key(text.substr(i, eq - i));
    while (!key.empty() && key.back() == ' ') {
      key.pop_back();
    }
    i = eq + 1;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        // A backslash is dropped and the character after it taken as it is, so \" does not end the
        // value. Commas inside quotes belong to the value too.
        if (text[i] == '\\' && i + 1 < text.size()) {
          ++i;
        }
        value += text[i++];
      }
      // Steps over the closing quote. If the quote was missing, i ends up one past the end, which
      // both skip() and find() tolerate.
      ++i;
    } else {
      while (i < text.size() && text[i] != ',') {
        value += text[i++];
      }
      while (!value.empty() && value.back() == ' ') {
        value.pop_back();
      }
    }
    // Setting bit 0x20 lower-cases ASCII letters, so "Realm" is stored as "realm"; digits and '-'
    // already have that bit.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return static_cast<char>(c | 0x20); });
    out[key] = value;
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(b64::encoded_size(bytes.size()), '\0');
  out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

// Whitespace anywhere is ignored, so wrapped text decodes. Empty text gives an empty string, not
// nullopt, and callers that need bytes must test for that.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string trimmed;
  for (const char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      trimmed += c;
    }
  }
  if (trimmed.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out(b64::decoded_size(trimmed.size()), '\0');
  const auto [written, read] = b64::decode(out.data(), trimmed.data(), trimmed.size());
  std::size_t padding = 0;
  while (padding < 2 && padding < trimmed.size() && trimmed[trimmed.size() - 1 - padding] == '=') {
    ++padding;
  }
  // The decoder stops at the first '=' or foreign character and does not count it as read. "TWE="
  // reads 3 with 1 of padding and passes; "TW=E" reads 2 with no padding at the end and is
  // refused.
  if (read + padding != trimmed.size()) {
    return std::nullopt;
  }
  // decoded_size() is an upper bound: 3 for "TWE=", which holds 2 bytes.
  out.resize(written);
  return out;
}

std::string sha1(std::string_view bytes) {
  boost::beast::detail::sha1_context ctx;
  boost::beast::detail::init(ctx);
  boost::beast::detail::update(ctx, bytes.data(), bytes.size());
  std::string out(boost::beast::detail::sha1_context::digest_size, '\0');
  boost::beast::detail::finish(ctx, out.data());
  return out;
}

std::string md5(std::string_view bytes) {
  boost::uuids::detail::md5 h;
  h.process_bytes(bytes.data(), bytes.size());
  boost::uuids::detail::md5::digest_type words;
  h.get_digest(words);
  // The words come out in host order, each holding four digest bytes in
  // big-endian order; the digest is their bytes in that order.
  std::string out;
  for (const unsigned int w : words) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      out += static_cast<char>((w >> shift) & 0xFF);
    }
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Without the cast a byte above 0x7F could give a negative index.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<std::chrono::system_clock::time_point> parse_utc(std::string_view text) {
  int y = 0;
  int mo = 0;
  int d = 0;
  int h = 0;
  int mi = 0;
  int s = 0;
  // sscanf needs a terminating null, which a string_view does not promise.
  const std::string copy(text);
  int used = 0;
  // %n is not counted in the result, so 6 means all six fields were read; used then tells where
  // the fraction or zone starts.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) !=
      6) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(static_cast<std::size_t>(used));
  // The fraction is skipped, leaving whole seconds.
  if (!rest.empty() && rest.front() == '.') {
    std::size_t k = 1;
    while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9') {
      ++k;
    }
    rest.remove_prefix(k);
  }
  long offset = 0;
  if (rest == "Z" || rest.empty()) {
    offset = 0;
  } else if ((rest.front() == '+' || rest.front() == '-') && rest.size() == 6 && rest[3] == ':') {
    const long oh = (rest[1] - '0') * 10 + (rest[2] - '0');
    const long om = (rest[4] - '0') * 10 + (rest[5] - '0');
    // "+02:00" gives 7200, which is subtracted below because local time runs ahead of UTC:
    // 12:00+02:00 is 10:00Z.
    offset = (rest.front() == '+' ? 1 : -1) * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) {
    return std::nullopt;
  }
  // Days from the civil date (proleptic Gregorian).
  const int yy = y - (mo <= 2 ? 1 : 0);
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days = static_cast<long>(era) * 146097 + doe - 719468;
  const long seconds = days * 86400 + h * 3600 + mi * 60 + s - offset;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

UtcParts utc_parts(std::chrono::system_clock::time_point t) {
  const long long total =
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  long long days = total / 86400;
  long long rest = total % 86400;
  // Division rounds toward zero, so times before 1970 need a borrow: one second before the epoch
  // becomes day -1, second 86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, so the last day of a leap year is not counted
  // into the next.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March: 0 is March and 10 is January, which with February belongs to the
  // next calendar year.
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {static_cast<int>(y),
          static_cast<int>(m),
          static_cast<int>(d),
          static_cast<int>(rest / 3600),
          static_cast<int>(rest / 60 % 60),
          static_cast<int>(rest % 60)};
}

std::string format_utc(std::chrono::system_clock::time_point t) {
  const UtcParts u = utc_parts(t);
  std::array<char, 32> buf{};
  std::snprintf(buf.data(), buf.size(), "%04d-%02d-%02dT%02d:%02d:%02dZ", u.year, u.month, u.day,
                u.hour, u.minute, u.second);
  return buf.data();
}

// The secret is drawn anew for each object, so HTTP nonces issued by another instance fail the
// signature check.
Credentials::Credentials(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)), secret_(random_bytes(16)) {}

bool Credentials::remember(const std::string& nonce, std::chrono::system_clock::time_point now) {
  // Entries are kept for twice the window because `created` may lie 300 seconds ahead: such a
  // token stays acceptable until 600 seconds after its first use. Entries are appended in call
  // order, so the oldest is at the front.
  while (!seen_.empty() && seen_.front().first < now - 2 * kWindow) {
    seen_.pop_front();
  }
  if (std::any_of(seen_.begin(), seen_.end(), [&](const auto& e) { return e.second == nonce; })) {
    return false;
  }
  // Bounded: a flood of fresh nonces pushes out the oldest.
  if (seen_.size() >= 4096) {
    seen_.pop_front();
  }
  seen_.emplace_back(now, nonce);
  return true;
}

Verdict Credentials::check(const UsernameToken& token, std::chrono::system_clock::time_point now) {
  if (!same(token.username, user_)) {
    return Verdict::wrong;
  }
  // A type with any other ending, or none, is treated as a digest.
  const bool text = token.password_type.ends_with("#PasswordText");
  if (text) {
    return same(token.password, password_) ? Verdict::ok : Verdict::wrong;
  }
  const auto nonce = base64_decode(token.nonce);
  const auto created = parse_utc(token.created);
  if (!nonce || !created || nonce->empty()) {
    return Verdict::wrong;
  }
  // The hash covers the decoded nonce bytes but the created text exactly as sent; reformatting the
  // parsed time would break the match.
  const std::string expected = base64_encode(sha1(*nonce + token.created + password_));
  if (!same(expected, token.password)) {
    return Verdict::wrong;
  }
  if (*created < now - kWindow || *created > now + kWindow) {
    return Verdict::stale;
  }
  // Recorded last, so that refused requests take no room in seen_.
  return remember(token.nonce, now) ? Verdict::ok : Verdict::replayed;
}

// The nonce carries its own issue time and a hash of that time with the secret, so nothing is
// stored for it. Two challenges in the same second are identical.
std::string Credentials::challenge(std::chrono::system_clock::time_point now) {
  const std::string stamp = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  const std::string nonce = base64_encode(stamp + ":" + hex(sha1(secret_ + stamp)));
  return "Digest realm=\"kavrel\", qop=\"auth\", algorithm=MD5, nonce=\"" + nonce + "\"";
}

Verdict Credentials::check_http(std::string_view authorization, std::string_view method,
                                std::chrono::system_clock::time_point now) {
  if (!authorization.starts_with("Digest ")) {
    return Verdict::wrong;
  }
  // Not const because operator[] inserts: a parameter left out reads as an empty string.
  auto p = digest_params(authorization.substr(7));
  if (!same(p["username"], user_) || p["realm"] != "kavrel") {
    return Verdict::wrong;
  }
  // The nonce must be one this service signed, and recent.
  const auto decoded = base64_decode(p["nonce"]);
  if (!decoded) {
    return Verdict::wrong;
  }
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) {
    return Verdict::wrong;
  }
  const std::string stamp = decoded->substr(0, colon);
  if (!same(decoded->substr(colon + 1), hex(sha1(secret_ + stamp)))) {
    return Verdict::wrong;
  }
  // The realm here must stay the same as in challenge() and in the test above, or no response will
  // match.
  const std::string ha1 = hex(md5(user_ + ":kavrel:" + password_));
  const std::string ha2 = hex(md5(std::string(method) + ":" + p["uri"]));
  // Without qop the client uses the older form, which has no nc or cnonce in the hash.
  const std::string expected = p["qop"].empty()
                                   ? hex(md5(ha1 + ":" + p["nonce"] + ":" + ha2))
                                   : hex(md5(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" +
                                             p["cnonce"] + ":" + p["qop"] + ":" + ha2));
  if (!same(expected, p["response"])) {
    return Verdict::wrong;
  }
  long issued = 0;
  try {
    issued = std::stol(stamp);
  } catch (...) {
    return Verdict::wrong;
  }
  const long at = static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  // Only old age is tested, since the signed stamp came from this service's own clock: 300 seconds
  // passes, 301 is stale.
  if (at - issued > kWindow.count()) {
    return Verdict::stale;
  }
  // A client may reuse one nonce with a new count, so nc and cnonce are part of the entry. The
  // "http:" prefix keeps these apart from UsernameToken nonces in the same list.
  return remember("http:" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"], now)
             ? Verdict::ok
             : Verdict::replayed;
}

}  // namespace kavrel::tool::onvif
