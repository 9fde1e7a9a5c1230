/*
 * Announces the device over WS-Discovery multicast and answers probes for it. The constructor gets
 * the socket ready or throws; start() sends Hello and begins a chain in which each receive answers
 * if need be and arms the next; stop() sends Bye and closes the socket, which ends the chain. The
 * message builders share head(), and number_ rises with each message sent. The pending handler
 * holds a bare `this`, so the object must outlive it.
 */
#include "tool/onvif/discovery.hpp"

#include <array>
#include <boost/asio/ip/multicast.hpp>
#include <cstdio>
#include <random>

#include "tool/errors.hpp"
#include "tool/onvif/soap.hpp"

namespace kavrel::tool::onvif {
namespace {

namespace ip = boost::asio::ip;

// The port and group are also spelled out in the constructor's error text; change them together.
constexpr unsigned short kPort = 3702;
const char* const kGroup = "239.255.255.250";

// Leaves env:Body open: each caller adds its content and the closing tags. `relates` is escaped
// because it comes from the prober, while `to` and `action` go in as they are.
std::string head(std::string_view action, std::string_view to, std::string_view relates,
                 const DiscoveryInfo& info, unsigned number) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
      " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
      " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
      " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
      " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><env:Header><wsa:MessageID>" +
      make_uuid() + "</wsa:MessageID>";
  if (!relates.empty()) {
    x += "<wsa:RelatesTo>" + escape(relates) + "</wsa:RelatesTo>";
  }
  x += "<wsa:To>" + std::string(to) + "</wsa:To><wsa:Action>" + std::string(action) +
       "</wsa:Action><d:AppSequence InstanceId=\"1\" MessageNumber=\"" + std::to_string(number) +
       "\"/></env:Header><env:Body>";
  (void)info;
  return x;
}

// The address is the same in each message, which lets listeners tie a Bye to an earlier Hello. It
// is not escaped, so device_uuid must already be valid XML text.
std::string endpoint(const DiscoveryInfo& info) {
  return "<wsa:EndpointReference><wsa:Address>" + info.device_uuid +
         "</wsa:Address></wsa:EndpointReference>";
}

std::string description(const DiscoveryInfo& info) {
  return endpoint(info) + "<d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types><d:Scopes>" +
         escape(info.scopes) + "</d:Scopes><d:XAddrs>" + escape(info.xaddr) +
         "</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion>";
}

constexpr std::string_view kDiscoveryTo = "urn:schemas-xmlsoap-org:ws:2005:04:discovery";
// Used for probe answers, which go straight back to the sender and not to the group.
constexpr std::string_view kAnonymous =
    "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";

}  // namespace

std::string make_uuid() {
  std::random_device device;
  // Unsigned ints, one byte in each, because %02x expects that type.
  std::array<unsigned, 16> b{};
  for (unsigned& x : b) {
    x = device() & 0xFF;
  }
  // Marks a random (version 4) UUID: the high four bits become 0100, and the top two bits of byte
  // 8 become 10. 0xFF turns into 0x4F and 0xBF.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  std::array<char, 64> out{};
  std::snprintf(out.data(), out.size(),
                "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                b[13], b[14], b[15]);
  return out.data();
}

std::string hello_message(const DiscoveryInfo& info, unsigned number) {
  return head("http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello", kDiscoveryTo, "", info,
              number) +
         "<d:Hello>" + description(info) + "</d:Hello></env:Body></env:Envelope>";
}

std::string bye_message(const DiscoveryInfo& info, unsigned number) {
  return head("http://schemas.xmlsoap.org/ws/2005/04/discovery/Bye", kDiscoveryTo, "", info,
              number) +
         "<d:Bye>" + endpoint(info) + "</d:Bye></env:Body></env:Envelope>";
}

// An empty result means no answer is due, and the caller must test for it. Text that does not
// parse and other operations, such as another device's Hello, end that way.
std::string probe_match(const DiscoveryInfo& info, std::string_view probe, unsigned number) {
  const std::optional<Envelope> e = parse_envelope(probe);
  if (!e || e->operation != "Probe") {
    return {};
  }
  // Types, when given, must name what this is (prefixes as the prober
  // declared them are not resolved: the local names decide).
  const std::string types = text_of(child(e->body, "Types"));
  if (!types.empty() && types.find("NetworkVideoTransmitter") == std::string::npos &&
      types.find("Device") == std::string::npos) {
    return {};
  }
  // Carrying the probe's message id in RelatesTo lets the prober match the answer to its question.
  return head("http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches", kAnonymous,
              e->message_id, info, number) +
         "<d:ProbeMatches><d:ProbeMatch>" + description(info) +
         "</d:ProbeMatch></d:ProbeMatches></env:Body></env:Envelope>";
}

Discovery::Discovery(boost::asio::io_context& io, DiscoveryInfo info,
                     std::function<void(const std::string&)> note)
    : info_(std::move(info)), note_(std::move(note)), socket_(io) {
  // Each step runs only if the one before succeeded, so ec still holds the first failure at the
  // end.
  boost::system::error_code ec;
  socket_.open(ip::udp::v4(), ec);
  if (!ec) {
    // Must come before bind() to let other programs on the host share the port.
    socket_.set_option(ip::udp::socket::reuse_address(true), ec);
  }
  if (!ec) {
    socket_.bind({ip::address_v4::any(), kPort}, ec);
  }
  if (!ec) {
    socket_.set_option(ip::multicast::join_group(ip::make_address_v4(kGroup)), ec);
  }
  if (ec) {
    throw io_error("discovery: cannot listen on UDP port 3702 for 239.255.255.250: " +
                   ec.message() + " (--no-discovery turns it off)");
  }
}

// A failed send is reported through note_, if one was given, and never thrown, so one unreachable
// prober does not stop the service.
void Discovery::send(const std::string& message, const ip::udp::endpoint& to) {
  boost::system::error_code ec;
  socket_.send_to(boost::asio::buffer(message), to, 0, ec);
  if (ec && note_) {
    note_("discovery: cannot send to " + to.address().to_string() + ": " + ec.message());
  }
}

// Call once: a second call would arm another receive on the same buffer_ and from_.
void Discovery::start() {
  send(hello_message(info_, ++number_), {ip::make_address_v4(kGroup), kPort});
  receive();
}

void Discovery::stop() {
  // Makes a repeated call harmless.
  if (!socket_.is_open()) {
    return;
  }
  // Bye needs the socket, so it goes out before the close.
  send(bye_message(info_, ++number_), {ip::make_address_v4(kGroup), kPort});
  boost::system::error_code ec;
  socket_.close(ec);
}

void Discovery::receive() {
  // buffer_ and from_ are members because they must stay alive until the handler runs.
  socket_.async_receive_from(
      boost::asio::buffer(buffer_), from_, [this](boost::system::error_code ec, std::size_t n) {
        if (ec) {
          return;  // closed
        }
        // The number is only tried here and taken below if there is an answer, so ignored
        // datagrams leave no gaps in the sequence.
        const std::string answer = probe_match(info_, {buffer_.data(), n}, number_ + 1);
        if (!answer.empty()) {
          ++number_;
          send(answer, from_);
        }
        // Armed after the answer is sent, as the next receive may overwrite from_.
        receive();
      });
}

}  // namespace kavrel::tool::onvif
