/*
 * Turns request text into an Envelope and builds the XML text of replies and faults. Incoming text
 * passes size and nesting limits, then pugixml, then lookups that ignore namespace prefixes, which
 * clients choose freely. Outgoing XML is plain string joining: fault_body() makes a fragment whose
 * env prefix is declared only by envelope(), so the fragment has to be wrapped there. No state is
 * shared between calls.
 */
#include "tool/onvif/soap.hpp"

namespace kavrel::tool::onvif {
namespace {

// The deepest nesting of elements in `text`, counted without building a
// tree, so that a hostile body is refused before the parser sees it.
std::size_t depth_of(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  // Comparing i + 1 with the size keeps text[i + 1] in range and makes empty text skip the loop
  // without underflow.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '<') {
      continue;
    }
    const char next = text[i + 1];
    if (next == '?' || next == '!') {
      continue;
    }
    if (next == '/') {
      // Stops at zero, since a stray closing tag would otherwise wrap the unsigned depth round to
      // a huge value.
      depth = depth > 0 ? depth - 1 : 0;
      continue;
    }
    const std::size_t close = text.find('>', i);
    if (close == std::string_view::npos) {
      break;
    }
    // A self-closing element adds no level: "<a><b/><c></c></a>" gives 2, from a and c.
    if (text[close - 1] != '/') {
      deepest = std::max(deepest, ++depth);
    }
    i = close;
  }
  return deepest;
}

}  // namespace

// The view points into the document's own storage, so copy it if it must outlive the tree.
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Direct children are tried before any descent, so with deep set a near match wins over a nested
// one that comes earlier in the text. A null node comes back when nothing matches.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name, bool deep) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c) == name) {
      return c;
    }
  }
  if (deep) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) {
        if (pugi::xml_node found = child(c, name, true)) {
          return found;
        }
      }
    }
  }
  return {};
}

// A null node reads as empty text, so callers can pass a failed lookup straight in.
std::string text_of(const pugi::xml_node& node) {
  std::string t = node.text().get();
  const auto first = t.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return {};
  }
  const auto last = t.find_last_not_of(" \t\r\n");
  return t.substr(first, last - first + 1);
}

std::string attribute(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    std::string_view n = a.name();
    const std::size_t colon = n.find(':');
    if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == name) {
      return a.value();
    }
  }
  return {};
}

std::optional<Envelope> parse_envelope(std::string_view text) {
  if (text.size() > kMaxBody || depth_of(text) > kMaxDepth) {
    return std::nullopt;
  }
  Envelope e;
  // The node kept in body is only a handle into this tree, so the document has to live as long as
  // the envelope is used.
  e.document = std::make_unique<pugi::xml_document>();
  // No DOCTYPE processing: pugixml expands no entity definitions.
  const pugi::xml_parse_result r =
      e.document->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!r) {
    return std::nullopt;
  }
  const pugi::xml_node root = e.document->document_element();
  if (local_name(root) != "Envelope") {
    return std::nullopt;
  }
  const pugi::xml_node body = child(root, "Body");
  if (!body) {
    return std::nullopt;
  }
  // The first element in Body names the operation. An empty Body still parses, leaving the
  // operation empty.
  for (pugi::xml_node c = body.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      e.body = c;
      e.operation = std::string(local_name(c));
      break;
    }
  }
  if (const pugi::xml_node header = child(root, "Header")) {
    e.message_id = text_of(child(header, "MessageID"));
    // The search is deep because the token normally sits inside a Security element, not directly
    // under Header.
    if (const pugi::xml_node token = child(header, "UsernameToken", true)) {
      UsernameToken t;
      t.username = text_of(child(token, "Username"));
      const pugi::xml_node password = child(token, "Password");
      t.password = text_of(password);
      t.password_type = attribute(password, "Type");
      t.nonce = text_of(child(token, "Nonce"));
      t.created = text_of(child(token, "Created"));
      // Set even when some fields are absent; those are empty strings.
      e.token = t;
    }
  }
  return e;
}

// One pass over the input, so the ampersands it adds are not escaped again: "a<b&c" becomes
// "a&lt;b&amp;c".
std::string escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string envelope(std::string_view body) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\""
      " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
      " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
      " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
      " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
      " xmlns:ter=\"http://www.onvif.org/ver10/error\""
      " xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
      "<env:Body>";
  // The body goes in verbatim: its text must already be escaped and its prefixes be among those
  // declared above.
  out += body;
  out += "</env:Body></env:Envelope>\n";
  return out;
}

std::string fault_body(const Fault& f) {
  std::string out = "<env:Fault><env:Code><env:Value>" + f.code + "</env:Value>";
  if (!f.subcode.empty()) {
    out += "<env:Subcode><env:Value>" + f.subcode + "</env:Value>";
    // Nested in the subcode, so a subsubcode without a subcode is dropped.
    if (!f.subsubcode.empty()) {
      out += "<env:Subcode><env:Value>" + f.subsubcode + "</env:Value></env:Subcode>";
    }
    out += "</env:Subcode>";
  }
  // Only the reason is escaped; the codes are written as given.
  out += "</env:Code><env:Reason><env:Text xml:lang=\"en\">" + escape(f.reason) +
         "</env:Text></env:Reason></env:Fault>";
  return out;
}

}  // namespace kavrel::tool::onvif
