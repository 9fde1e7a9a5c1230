#include "tool/render.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/errors.hpp"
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

// ---- Decoded streams ---------------------------------------------------------

namespace {

using Json = nlohmann::ordered_json;

bool is_stop_op(Op op) noexcept { return op_name(op).starts_with("YT_StopTurn"); }

// What a stop export stops, as a person names it.
std::string_view stopped_by(Op op) noexcept {
  switch (op) {
    case Op::StopTurnLeft:
    case Op::StopTurnRight:
      return "pan";
    case Op::StopTurnUp:
    case Op::StopTurnDown:
      return "tilt";
    case Op::StopTurnTopLeft:
    case Op::StopTurnTopRight:
    case Op::StopTurnBottomLeft:
    case Op::StopTurnBottomRight:
      return "diagonals";
    case Op::StopTurnAuto:
      return "scan";
    case Op::StopTurnBig:
    case Op::StopTurnSmall:
      return "iris";
    case Op::StopTurnFoucsFar:
    case Op::StopTurnFoucsNear:
      return "focus";
    case Op::StopTurnRoomWide:
    case Op::StopTurnRoomSmall:
      return "zoom";
    default:
      return "";
  }
}

bool shared_stop(const decode::Event& e) {
  const auto m = e.matches();
  return m.size() > 1 &&
         std::all_of(m.begin(), m.end(), [](const decode::Reading& r) { return is_stop_op(r.op); });
}

std::string address_words(std::int32_t address) {
  return address >= 0 ? " address " + num(static_cast<std::uint64_t>(address)) : "";
}

std::string speed_words(const Speeds& s) {
  std::string out;
  if (s.pan >= 0) {
    out += " pan " + num(static_cast<std::uint64_t>(s.pan));
  }
  if (s.tilt >= 0) {
    out += " tilt " + num(static_cast<std::uint64_t>(s.tilt));
  }
  return out.empty() ? out : ", speed" + out;
}

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return num(n) + " " + std::string(n == 1 ? one : many);
}

// Widest frame the protocol writes, in bytes.
std::size_t widest_frame(std::uint32_t protocol) {
  std::size_t widest = 1;
  for (const Op op : kAllOps) {
    for (const std::uint32_t v : {0U, 255U}) {
      widest = std::max<std::size_t>(widest, frame_of(protocol, op, v, v).size);
    }
  }
  return widest;
}

std::size_t digits(std::uint64_t v) { return num(v).size(); }

}  // namespace

std::string label_of(const decode::Event& e) {
  switch (e.kind) {
    case decode::Kind::unknown:
      return "(unknown command)";
    case decode::Kind::bad_check:
      return "(bad check byte)";
    case decode::Kind::noise:
      return "(noise)";
    case decode::Kind::frame:
      break;
  }
  const auto m = e.matches();
  if (m.empty()) {
    return std::string(action_name(e.action));
  }
  if (shared_stop(e)) {
    return "stop";
  }
  std::string label(op_name(m[0].op));
  for (std::size_t k = 1; k < m.size(); ++k) {
    label += " / " + std::string(op_name(m[k].op));
  }
  return label;
}

std::string describe_event(std::uint32_t protocol, const decode::Event& e) {
  (void)protocol;
  switch (e.kind) {
    case decode::Kind::noise:
      return "noise, " + plural(e.size, "byte", "bytes");
    case decode::Kind::unknown:
      return "unknown command" + address_words(e.address) + speed_words(e.speed);
    case decode::Kind::bad_check:
      return "bad check byte" + address_words(e.address);
    case decode::Kind::frame:
      break;
  }
  const auto m = e.matches();
  const std::string tail = ", " + std::string(action_name(e.action)) + speed_words(e.speed);
  if (m.empty()) {
    return std::string(action_name(e.action)) + address_words(e.address) + speed_words(e.speed);
  }
  if (shared_stop(e)) {
    std::vector<std::string_view> what;
    for (const decode::Reading& r : m) {
      const std::string_view w = stopped_by(r.op);
      if (std::find(what.begin(), what.end(), w) == what.end()) {
        what.push_back(w);
      }
    }
    std::string list;
    for (const std::string_view w : what) {
      list += (list.empty() ? "" : ", ") + std::string(w);
    }
    // "stop" says it all when the frame's action is the plain stop.
    return "stop" + address_words(e.address) + ": " + list + " (" +
           plural(m.size(), "export", "exports") + ")" +
           (e.action == Action::stop ? speed_words(e.speed) : tail);
  }
  std::string text = std::string(op_name(m[0].op)) + address_words(e.address);
  if (e.address < 0) {
    text += " (no address)";
  }
  if (m[0].param >= 0) {
    text +=
        " " + std::string(param_role(m[0].op)) + " " + num(static_cast<std::uint64_t>(m[0].param));
  }
  text += tail;
  for (std::size_t k = 1; k < m.size(); ++k) {
    text += (k == 1 ? "; same bytes as " : ", ") + std::string(op_name(m[k].op));
  }
  return text;
}

DecodePrinter::DecodePrinter(std::uint32_t protocol, Style style, std::ostream& out,
                             std::optional<std::uint64_t> size)
    : protocol_(protocol), style_(style), out_(out) {
  for (const Op op : kAllOps) {
    results_[index_of(op)] = frame_of(protocol, op, 0, 0).result;
  }
  if (style_ == Style::text) {
    offset_width_ = std::max<std::size_t>(6, size ? digits(*size) : 0);
    // As wide as the protocol's widest frame, up to 26 bytes; a longer frame
    // pushes its description to the right.
    bytes_width_ =
        std::max<std::size_t>(5, 3 * std::min<std::size_t>(widest_frame(protocol), 26) - 1);
    pending_ = std::string(offset_width_ - 6, ' ') + "Offset  Bytes" +
               std::string(bytes_width_ - 5, ' ') + "  Frame\n";
  } else if (style_ == Style::json) {
    pending_ = "{\"protocol\":" + Json(std::string(kCatalogue[protocol].name)).dump() +
               ",\"index\":" + num(protocol) + ",\"frames\":[";
  }
}

void DecodePrinter::operator()(const decode::Event& e) {
  size_ = std::max(size_, e.offset + e.size);
  switch (e.kind) {
    case decode::Kind::frame:
      ++frames_;
      break;
    case decode::Kind::unknown:
      ++unknown_;
      break;
    case decode::Kind::bad_check:
      ++bad_check_;
      break;
    case decode::Kind::noise:
      noise_bytes_ += e.size;
      ++noise_runs_;
      break;
  }
  switch (style_) {
    case Style::text:
      text_row(e);
      break;
    case Style::json:
      json_row(e);
      break;
    case Style::summary:
    case Style::summary_json:
      if (e.kind != decode::Kind::noise) {
        ++counts_[Key{label_of(e), e.address}];
      }
      break;
  }
  flush(false);
}

void DecodePrinter::text_row(const decode::Event& e) {
  const std::string offset = num(e.offset);
  const auto view = e.view();
  std::string shown;
  if (e.kind == decode::Kind::noise && 3 * e.size - 1 > bytes_width_) {
    // A long run shows the first bytes that fit, then "...".
    const std::size_t fit = std::max<std::size_t>(1, (bytes_width_ - 3) / 3);
    shown = to_hex(view.first(std::min(fit, view.size()))) + " ...";
  } else {
    shown = to_hex(view);
    if (view.size() < e.size) {
      shown += " ...";
    }
  }
  pending_ += std::string(offset_width_ > offset.size() ? offset_width_ - offset.size() : 0, ' ');
  pending_ += offset;
  pending_ += "  ";
  pending_ += shown;
  pending_ += std::string(bytes_width_ > shown.size() ? bytes_width_ - shown.size() : 0, ' ');
  pending_ += "  ";
  pending_ += description(e);
  pending_ += '\n';
}

namespace {

// What an event's description depends on, as a key: kind, size of a noise
// run, address, action, speeds and readings.
std::string event_key(const decode::Event& e) {
  std::string key;
  key.reserve(16 + 6 * std::size_t{e.reading_count});
  auto put = [&key](std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
      key += static_cast<char>((v >> shift) & 0xFFU);
    }
  };
  key += static_cast<char>(e.kind);
  key += static_cast<char>(index_of(e.action));
  put(e.kind == decode::Kind::noise ? e.size : 0);
  put(static_cast<std::uint32_t>(e.address));
  put(static_cast<std::uint32_t>(static_cast<std::uint16_t>(e.speed.pan)) << 16 |
      static_cast<std::uint16_t>(e.speed.tilt));
  for (const decode::Reading& r : e.matches()) {
    key += static_cast<char>(index_of(r.op));
    key += static_cast<char>(index_of(r.action));
    put(static_cast<std::uint32_t>(r.param));
  }
  return key;
}

}  // namespace

// A capture repeats a few frames many times over, so the text of a row's
// description and its JSON are kept per distinct event (in bounded caches).
const std::string& DecodePrinter::description(const decode::Event& e) {
  std::string key = event_key(e);
  const auto found = text_cache_.find(key);
  if (found != text_cache_.end()) {
    return found->second;
  }
  if (text_cache_.size() >= kCache) {
    text_cache_.clear();
  }
  return text_cache_.emplace(std::move(key), describe_event(protocol_, e)).first->second;
}

// A row after its offset: everything else is the same for every repeat of a
// frame.
const std::string& DecodePrinter::row_json(const decode::Event& e) {
  std::string key = event_key(e);
  const auto shown = e.view();
  key += static_cast<char>(shown.size());
  key.append(shown.begin(), shown.end());
  key += std::to_string(e.size);
  const auto found = row_cache_.find(key);
  if (found != row_cache_.end()) {
    return found->second;
  }
  if (row_cache_.size() >= kCache) {
    row_cache_.clear();
  }
  Json row;
  row["size"] = e.size;
  row["bytes"] = to_hex(shown) + (shown.size() < e.size ? " ..." : "");
  row["kind"] = std::string(kind_name(e.kind));
  row["action"] = e.kind == decode::Kind::noise || e.action == Action::none
                      ? Json()
                      : Json(std::string(action_name(e.action)));
  row["address"] = e.address >= 0 ? Json(e.address) : Json();
  Json speed = Json::object();
  if (e.speed.pan >= 0) {
    speed["pan"] = e.speed.pan;
  }
  if (e.speed.tilt >= 0) {
    speed["tilt"] = e.speed.tilt;
  }
  row["speed"] = speed.empty() ? Json() : speed;
  Json matches = Json::array();
  for (const decode::Reading& r : e.matches()) {
    matches.push_back({{"operation", std::string(op_name(r.op))},
                       {"alias", std::string(alias_of(r.op))},
                       {"action", std::string(action_name(r.action))},
                       {"address", e.address >= 0 ? Json(e.address) : Json()},
                       {"param", r.param >= 0 ? Json(r.param) : Json()},
                       {"result", static_cast<std::int32_t>(results_[index_of(r.op)])}});
  }
  row["matches"] = std::move(matches);
  std::string text = row.dump();
  text[0] = ',';  // follows the offset
  return row_cache_.emplace(std::move(key), std::move(text)).first->second;
}

void DecodePrinter::json_row(const decode::Event& e) {
  pending_ += first_ ? "\n{\"offset\":" : ",\n{\"offset\":";
  first_ = false;
  pending_ += num(e.offset);
  pending_ += row_json(e);
}

void DecodePrinter::flush(bool force) {
  if (force || pending_.size() >= 1U << 16) {
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
  }
}

void DecodePrinter::finish() {
  switch (style_) {
    case Style::text:
      pending_ += plural(size_, "byte", "bytes") + ": " + plural(frames_, "frame", "frames") +
                  ", " + num(unknown_) + " unknown, " + num(bad_check_) + " bad check, " +
                  plural(noise_bytes_, "noise byte", "noise bytes") + "\n";
      break;
    case Style::json:
      pending_ += std::string(first_ ? "" : "\n") + "],\"size\":" + num(size_) + ",\"counts\":" +
                  Json{{"frames", frames_},
                       {"unknown", unknown_},
                       {"bad_check", bad_check_},
                       {"noise_bytes", noise_bytes_},
                       {"noise_runs", noise_runs_}}
                      .dump() +
                  "}\n";
      break;
    case Style::summary: {
      pending_ += std::string(kCatalogue[protocol_].name) + " (index " + num(protocol_) +
                  "): " + plural(size_, "byte", "bytes") + ", " +
                  plural(frames_, "frame", "frames") + ", " + num(unknown_) + " unknown, " +
                  plural(bad_check_, "check error", "check errors") + ", " +
                  plural(noise_bytes_, "noise byte", "noise bytes") + " in " +
                  plural(noise_runs_, "run", "runs") + "\n";
      if (!counts_.empty()) {
        std::vector<TableRow> rows = {{{"Address", "Operation", "Count"}}};
        for (const auto& [key, count] : counts_) {
          rows.push_back({{key.address >= 0 ? num(static_cast<std::uint64_t>(key.address)) : "-",
                           key.label, num(count)}});
        }
        pending_ += "\n" + columns(rows);
      }
      break;
    }
    case Style::summary_json: {
      Json operations = Json::array();
      for (const auto& [key, count] : counts_) {
        operations.push_back({{"operation", key.label},
                              {"address", key.address >= 0 ? Json(key.address) : Json()},
                              {"count", count}});
      }
      const Json summary = {{"protocol", std::string(kCatalogue[protocol_].name)},
                            {"index", protocol_},
                            {"size", size_},
                            {"frames", frames_},
                            {"unknown", unknown_},
                            {"bad_check", bad_check_},
                            {"noise_bytes", noise_bytes_},
                            {"noise_runs", noise_runs_},
                            {"operations", std::move(operations)}};
      pending_ += summary.dump() + "\n";
      break;
    }
  }
  flush(true);
  out_.flush();
}

// ---- Detection --------------------------------------------------------------

int detect_exit_code(const decode::Ranking& ranking) noexcept {
  return ranking.tied > 0 ? 0 : kExitInconclusive;
}

std::string render_ranking(const decode::Ranking& ranking, std::uint64_t size, bool json) {
  auto percent = [](std::uint32_t permille) {
    return num(permille / 10) + "." + num(permille % 10) + "%";
  };
  if (json) {
    Json best = Json::array();
    for (std::uint32_t k = 0; k < ranking.tied; ++k) {
      best.push_back(std::string(kCatalogue[ranking.ranking[k].protocol].name));
    }
    Json rows = Json::array();
    for (const decode::Score& s : ranking.ranking) {
      rows.push_back({{"name", std::string(kCatalogue[s.protocol].name)},
                      {"index", s.protocol},
                      {"score", s.permille},
                      {"known", s.known_permille},
                      {"exact", s.exact_permille},
                      {"frames", s.frames},
                      {"unknown", s.unknown},
                      {"bad_check", s.bad_check},
                      {"noise_bytes", s.noise_bytes},
                      {"addresses", s.addresses}});
    }
    const Json out = {{"size", size}, {"best", std::move(best)}, {"ranking", std::move(rows)}};
    return out.dump(2) + "\n";
  }
  // Every protocol that explains anything, and at least the first five.
  std::vector<TableRow> rows = {{{"Rank", "Index", "Protocol", "Explained", "Known", "Exact",
                                  "Frames", "Unknown", "Bad check", "Noise bytes", "Addresses"}}};
  for (std::size_t k = 0; k < ranking.ranking.size(); ++k) {
    const decode::Score& s = ranking.ranking[k];
    if (k >= 5 && s.permille == 0) {
      break;
    }
    rows.push_back(
        {{num(k + 1), num(s.protocol), std::string(kCatalogue[s.protocol].name),
          percent(s.permille), percent(s.known_permille), percent(s.exact_permille), num(s.frames),
          num(s.unknown), num(s.bad_check), num(s.noise_bytes), num(s.addresses)}});
  }
  std::string out = plural(size, "byte", "bytes") + " ranked by the protocols' frames\n\n" +
                    columns(rows) +
                    "(shares of the bytes: explained, in frames; known, in frames of known "
                    "commands; exact, in frames as the exports write them)\n\n";
  if (ranking.tied == 0) {
    return out + "no protocol explains most of the bytes\n";
  }
  std::string names;
  for (std::uint32_t k = 0; k < ranking.tied; ++k) {
    names += (k == 0 ? "" : ", ") + std::string(kCatalogue[ranking.ranking[k].protocol].name);
  }
  return out + (ranking.tied == 1
                    ? "best: " + names + "\n"
                    : "best: " + names + " (tied: their frames are the same bytes)\n");
}

}  // namespace kavrel::tool
