// SOAP 1.2 envelopes of the ONVIF service: a request read with pugixml under
// limits on size and nesting, responses and faults written from templates.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "tool/onvif/auth.hpp"

namespace kavrel::tool::onvif {

inline constexpr std::size_t kMaxBody = 64 * 1024;
inline constexpr std::size_t kMaxDepth = 32;

// A parsed request: the operation (the local name of the body's first
// element), that element, and the UsernameToken if the header has one.
struct Envelope {
  std::unique_ptr<pugi::xml_document> document;
  std::string operation;
  pugi::xml_node body;  // the operation element
  std::optional<UsernameToken> token;
  std::string message_id;  // WS-Addressing, for discovery replies
};

// nullopt when the text is not a well-formed SOAP envelope with a body, is
// larger than kMaxBody or nests deeper than kMaxDepth.
std::optional<Envelope> parse_envelope(std::string_view text);

// The element's local name (without its prefix).
std::string_view local_name(const pugi::xml_node& node);
// The first child (at any depth when `deep`) with this local name.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name, bool deep = false);
// Its text, trimmed.
std::string text_of(const pugi::xml_node& node);
// An attribute by local name.
std::string attribute(const pugi::xml_node& node, std::string_view name);

// Text escaped for XML content and attribute values.
std::string escape(std::string_view text);

// The whole response envelope around `body` (already XML).
std::string envelope(std::string_view body);

// A SOAP fault: code "env:Sender" or "env:Receiver", subcodes such as
// "ter:InvalidArgVal" and "ter:NoSuchPreset", and a reason.
struct Fault {
  int status = 400;
  std::string code = "env:Sender";
  std::string subcode;
  std::string subsubcode;
  std::string reason;
};
std::string fault_body(const Fault& f);

}  // namespace kavrel::tool::onvif
