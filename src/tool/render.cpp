#include "tool/render.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/catalogue.hpp"
#include "tool/hex.hpp"
#include "tool/names.hpp"

namespace kavrel::tool {
namespace {

std::string num(std::uint64_t v) { return std::to_string(v); }

Frame frame_of(std::uint32_t protocol, Op op, std::uint32_t address, std::uint32_t param) {
  return encode(static_cast<std::int32_t>(protocol), op, static_cast<std::int32_t>(address),
                static_cast<std::int32_t>(kOpTakesParam[index_of(op)] ? param : 0));
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "\\u00";
      out += kDigits[(c >> 4) & 0xF];
      out += kDigits[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string stop_bit_words(std::uint32_t protocol) {
  return stop_bits(protocol) == 2 ? "2 stop bits" : "1 stop bit";
}

// Whether the protocol's frames read best as characters.
bool character_protocol(std::uint32_t protocol, std::uint32_t address, std::uint32_t param) {
  std::vector<std::uint8_t> all;
  for (const Op op : kAllOps) {
    const Frame f = frame_of(protocol, op, address, param);
    all.insert(all.end(), f.bytes.begin(), f.bytes.begin() + f.size);
  }
  return mostly_printable(all);
}

// Markdown code span that survives inside a table cell.
std::string code(std::string_view text) {
  std::string body;
  for (const char c : text) {
    if (c == '|') {
      body += '\\';
    }
    body += c;
  }
  if (body.find('`') != std::string::npos) {
    return "`` " + body + " ``";
  }
  return "`" + body + "`";
}

// GitHub's anchor for a heading.
std::string anchor(std::string_view heading) {
  std::string a;
  for (const char c : heading) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_') {
      a += static_cast<char>(std::tolower(u));
    } else if (c == ' ') {
      a += '-';
    }
  }
  return a;
}

std::string heading_of(std::uint32_t protocol) {
  return num(protocol) + " " + std::string(kCatalogue[protocol].name);
}

std::string summary_of(std::uint32_t protocol) {
  return num(supported_count(protocol)) + " of " + num(kOpCount) + " operations have a frame";
}

struct TableRow {
  std::vector<std::string> cells;
};

// Plain columns separated by two blanks, no trailing blanks.
std::string columns(const std::vector<TableRow>& rows) {
  std::vector<std::size_t> width;
  for (const TableRow& r : rows) {
    width.resize(std::max(width.size(), r.cells.size()));
    for (std::size_t c = 0; c < r.cells.size(); ++c) {
      width[c] = std::max(width[c], r.cells[c].size());
    }
  }
  std::string out;
  for (const TableRow& r : rows) {
    std::string line;
    for (std::size_t c = 0; c < r.cells.size(); ++c) {
      line += r.cells[c];
      if (c + 1 < r.cells.size()) {
        line += std::string(width[c] - r.cells[c].size() + 2, ' ');
      }
    }
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    out += line + "\n";
  }
  return out;
}

std::string markdown_section(std::uint32_t protocol, std::uint32_t address, std::uint32_t param) {
  const bool chars = character_protocol(protocol, address, param);
  std::string out = "## " + heading_of(protocol) + "\n\n";
  out += "Serial format " + code(kCatalogue[protocol].format) + " (" + stop_bit_words(protocol) +
         "); " + summary_of(protocol) + ".\n\n";
  out += chars ? "| Operation | Alias | Action | Frame | Characters | Length | Result |\n"
                 "|---|---|---|---|---|---|---|\n"
               : "| Operation | Alias | Action | Frame | Length | Result |\n"
                 "|---|---|---|---|---|---|\n";
  for (const Op op : kAllOps) {
    const Frame f = frame_of(protocol, op, address, param);
    out += "| " + code(op_name(op)) + " | " + code(alias_of(op)) + " | ";
    const Action action = action_of(protocol, op);
    out += action == Action::none ? std::string(" | ") : std::string(action_name(action)) + " | ";
    if (produced(f.result)) {
      out += code(to_hex(f.view())) + " | ";
      if (chars) {
        out += code(to_characters(f.view())) + " | ";
      }
      out += num(f.size) + " | ";
    } else {
      out += chars ? "not supported | | | " : "not supported | | ";
    }
    out += num(static_cast<std::uint32_t>(f.result)) + " |\n";
  }
  return out;
}

std::string describe(const Match& m) {
  std::string s(op_name(m.op));
  s += m.has_address ? " address " + num(m.address) : " (no address)";
  if (m.has_param) {
    s += " " + std::string(param_role(m.op)) + " " + num(m.param);
  }
  if (m.result == Result::ok_note) {
    s += " (result 4)";
  }
  return s;
}

}  // namespace

std::string_view param_role(Op op) noexcept {
  switch (op) {
    case Op::SetPreset:
    case Op::ClearPreset:
    case Op::GoToPreset:
      return "preset";
    case Op::SwitchOn:
    case Op::SwitchOff:
      return "switch";
    default:
      return stop_of(op) ? "speed" : "param";
  }
}

std::size_t supported_count(std::uint32_t protocol) {
  return static_cast<std::size_t>(std::count_if(kAllOps.begin(), kAllOps.end(), [&](Op op) {
    return produced(frame_of(protocol, op, 0, 0).result);
  }));
}

std::string render_list(bool json) {
  if (json) {
    std::string out = "[\n";
    for (std::uint32_t i = 0; i < kProtocolCount; ++i) {
      out += "  {\"index\": " + num(i) + ", \"name\": " + json_string(kCatalogue[i].name) +
             ", \"format\": " + json_string(kCatalogue[i].format) +
             ", \"stop_bits\": " + num(stop_bits(i)) +
             ", \"supported\": " + num(supported_count(i)) + ", \"operations\": [";
      bool first = true;
      for (const Op op : kAllOps) {
        if (produced(frame_of(i, op, 0, 0).result)) {
          out += (first ? "" : ", ") + json_string(op_name(op));
          first = false;
        }
      }
      out += i + 1 < kProtocolCount ? "]},\n" : "]}\n";
    }
    return out + "]\n";
  }
  std::vector<TableRow> rows = {{{"Index", "Name", "Format", "Operations"}}};
  for (std::uint32_t i = 0; i < kProtocolCount; ++i) {
    rows.push_back({{num(i), std::string(kCatalogue[i].name), std::string(kCatalogue[i].format),
                     num(supported_count(i)) + "/" + num(kOpCount)}});
  }
  return columns(rows);
}

std::string render_table(std::uint32_t protocol, std::uint32_t address, std::uint32_t param,
                         bool markdown) {
  if (markdown) {
    return markdown_section(protocol, address, param);
  }
  const bool chars = character_protocol(protocol, address, param);
  std::string out = std::string(kCatalogue[protocol].name) + " (index " + num(protocol) +
                    "), serial format " + std::string(kCatalogue[protocol].format) +
                    ", camera address " + num(address) + ", parameter " + num(param) + ": " +
                    summary_of(protocol) + "\n\n";
  std::vector<TableRow> rows;
  rows.push_back(chars ? TableRow{{"Operation", "Alias", "Frame", "Characters", "Length", "Result"}}
                       : TableRow{{"Operation", "Alias", "Frame", "Length", "Result"}});
  for (const Op op : kAllOps) {
    const Frame f = frame_of(protocol, op, address, param);
    TableRow r{{std::string(op_name(op)), std::string(alias_of(op))}};
    if (produced(f.result)) {
      r.cells.push_back(to_hex(f.view()));
      if (chars) {
        r.cells.push_back(to_characters(f.view()));
      }
      r.cells.push_back(num(f.size));
    } else {
      r.cells.emplace_back("not supported");
      if (chars) {
        r.cells.emplace_back("");
      }
      r.cells.emplace_back("-");
    }
    r.cells.push_back(num(static_cast<std::uint32_t>(f.result)));
    rows.push_back(std::move(r));
  }
  return out + columns(rows);
}

// Where a protocol's bytes do something else than the export's name says,
// leaving out stops whose one frame stops more than the name (a plain stop).
std::string action_differences() {
  std::string out =
      "## Actions that differ from the export names\n\n"
      "The Action column gives what the frame does, read by the public convention of the "
      "protocol's bytes where there is one (Pelco-D, Pelco-P, VISCA, SAMSUNG) and by the "
      "export's name elsewhere; a stop whose frame is shared by the stops of several kinds is "
      "`stop` (or `lens-stop`). The exports send their bytes as they always have; these are "
      "the operations whose action is not what their name says:\n\n";
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    std::string line;
    for (const Op op : kAllOps) {
      const Action a = action_of(p, op);
      const Action named = nominal_action(op);
      if (a == Action::none || a == named ||
          (is_stop(named) && (a == Action::stop || a == Action::lens_stop))) {
        continue;
      }
      line += (line.empty() ? "" : ", ") + code(op_name(op)) + " " + std::string(action_name(a));
    }
    if (!line.empty()) {
      out += "- " + std::string(kCatalogue[p].name) + ": " + line + ".\n";
    }
  }
  out +=
      "\nAddresses: the Pelco-P family sends camera address + 1 and Pelco-P numbers wire "
      "address 00 as camera 1, so camera address 0 reaches the head set to camera 2. "
      "EVI-D30/D31 sends header 81 + camera address; from camera address 7 on the headers "
      "are VISCA's broadcast (88) and headers no camera answers.\n";
  return out;
}

std::string render_document(std::uint32_t address, std::uint32_t param) {
  std::string out = "# Protocol frames\n\n";
  out += "Every frame of the " + num(kProtocolCount) + " protocols for camera address " +
         num(address) + " and command parameter " + num(param) +
         " (the speed, preset or switch number of the operations that take one). Bytes are "
         "in hex, first byte first; a command that sends two frames shows them one after "
         "the other. Result 0 and 4 both mean the frame was produced; \"not supported\" is "
         "result 3, the protocol has no frame for the operation.\n\n";
  out += "This file is generated by `kavrel table --all --markdown --address " + num(address) +
         " --param " + num(param) +
         "` and checked by the test suite. Do not edit it; after changing an encoder, "
         "regenerate it with\n\n"
         "```sh\ncmake --build --preset release --target protocols-doc\n```\n\n";
  out += "| Index | Protocol | Serial format | Operations |\n|---|---|---|---|\n";
  for (std::uint32_t i = 0; i < kProtocolCount; ++i) {
    out += "| " + num(i) + " | [" + std::string(kCatalogue[i].name) + "](#" +
           anchor(heading_of(i)) + ") | " + code(kCatalogue[i].format) + " | " +
           num(supported_count(i)) + " of " + num(kOpCount) + " |\n";
  }
  out += '\n' + action_differences();
  for (std::uint32_t i = 0; i < kProtocolCount; ++i) {
    out += '\n';
    out += markdown_section(i, address, param);
  }
  return out;
}

std::string render_decode(std::uint32_t protocol, std::span<const std::uint8_t> bytes,
                          const std::vector<Decoded>& frames, bool json) {
  std::size_t matched = 0;
  std::size_t unmatched = 0;
  for (const Decoded& d : frames) {
    if (d.matched()) {
      ++matched;
    } else {
      unmatched += d.size;
    }
  }
  if (json) {
    std::string out = "{\"protocol\": " + json_string(kCatalogue[protocol].name) +
                      ", \"index\": " + num(protocol) + ", \"size\": " + num(bytes.size()) +
                      ", \"frames\": [";
    for (std::size_t k = 0; k < frames.size(); ++k) {
      const Decoded& d = frames[k];
      out += k == 0 ? "\n" : ",\n";
      out += "  {\"offset\": " + num(d.offset) + ", \"size\": " + num(d.size) +
             ", \"bytes\": " + json_string(to_hex(bytes.subspan(d.offset, d.size))) +
             ", \"matches\": [";
      for (std::size_t j = 0; j < d.matches.size(); ++j) {
        const Match& m = d.matches[j];
        out += std::string(j == 0 ? "" : ", ") + "{\"operation\": " + json_string(op_name(m.op)) +
               ", \"alias\": " + json_string(alias_of(m.op)) +
               ", \"address\": " + (m.has_address ? num(m.address) : "null") +
               ", \"param\": " + (m.has_param ? num(m.param) : "null") +
               ", \"result\": " + num(static_cast<std::uint32_t>(m.result)) + "}";
      }
      out += "]}";
    }
    return out + "\n]}\n";
  }
  // Offset, bytes, reading; a long unmatched run shows its first bytes only.
  constexpr std::size_t kShownUnmatched = 16;
  std::vector<std::array<std::string, 3>> rows;
  for (const Decoded& d : frames) {
    const std::size_t shown_size = d.matched() ? d.size : std::min(d.size, kShownUnmatched);
    std::string shown = to_hex(bytes.subspan(d.offset, shown_size));
    if (shown_size < d.size) {
      shown += " ...";
    }
    if (!d.matched()) {
      rows.push_back(
          {num(d.offset), shown, "unmatched, " + num(d.size) + (d.size == 1 ? " byte" : " bytes")});
      continue;
    }
    const Match& first = d.matches.front();
    std::string text = describe(first);
    for (std::size_t j = 1; j < d.matches.size(); ++j) {
      const Match& m = d.matches[j];
      const bool alike = m.address == first.address && m.has_address == first.has_address &&
                         m.param == first.param && m.has_param == first.has_param &&
                         m.result == first.result;
      text +=
          (j == 1 ? "; same bytes as " : ", ") + (alike ? std::string(op_name(m.op)) : describe(m));
    }
    rows.push_back({num(d.offset), shown, text});
  }
  std::size_t offset_width = 6;
  std::size_t bytes_width = 5;
  for (const auto& r : rows) {
    offset_width = std::max(offset_width, r[0].size());
    bytes_width = std::max(bytes_width, r[1].size());
  }
  std::string out = std::string(offset_width - 6, ' ') + "Offset  Bytes" +
                    std::string(bytes_width - 5, ' ') + "  Frame\n";
  for (const auto& r : rows) {
    out += std::string(offset_width - r[0].size(), ' ') + r[0] + "  " + r[1] +
           std::string(bytes_width - r[1].size(), ' ') + "  " + r[2] + "\n";
  }
  out += num(bytes.size()) + (bytes.size() == 1 ? " byte: " : " bytes: ") + num(matched) +
         (matched == 1 ? " frame, " : " frames, ") + num(unmatched) +
         (unmatched == 1 ? " unmatched byte\n" : " unmatched bytes\n");
  return out;
}

}  // namespace kavrel::tool
