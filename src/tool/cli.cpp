/*
 * Turns request text typed on the command line into checked values and then into a frame, for the
 * subcommands to share. add_request() binds the options to a RequestArgs, resolve() parses them
 * once the command line has been read, and frame_for() encodes the result or throws. Matters that
 * don't stop a request go through note() to standard error, which keeps standard output to the
 * frame itself.
 */
#include "tool/cli.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/errors.hpp"
#include "tool/names.hpp"
#include "tool/quote.hpp"

namespace kavrel::tool {

void note(const std::string& text) { std::cerr << "kavrel: note: " << safe_message(text) << "\n"; }

std::uint32_t protocol_from(const std::string& text) {
  const ProtocolChoice choice = resolve_protocol(text);
  if (choice.note) {
    note(*choice.note);
  }
  return choice.index;
}

// The index is not checked here, so it must already be a valid catalogue index, such as one from
// protocol_from().
std::string name_of(std::uint32_t protocol) { return std::string(kCatalogue[protocol].name); }

// A parameter given to an operation that takes none is encoded as 0, so the frame doesn't depend
// on it.
Frame frame_for(std::uint32_t protocol, Op op, std::uint32_t address, std::uint32_t param) {
  const Frame f =
      encode(static_cast<std::int32_t>(protocol), op, static_cast<std::int32_t>(address),
             static_cast<std::int32_t>(kOpTakesParam[index_of(op)] ? param : 0));
  if (!produced(f.result)) {
    throw Failure(kExitUnsupported,
                  name_of(protocol) + " has no frame for " + std::string(op_name(op)));
  }
  if (f.result == Result::ok_note) {
    note(name_of(protocol) + " answers " + std::string(op_name(op)) +
         " with result 4: the frame is produced and reported with 4");
  }
  return f;
}

void add_request(CLI::App& cmd, RequestArgs& r) {
  cmd.add_option("PROTOCOL", r.protocol,
                 "catalogue name (exact; other case accepted with a note) or index 0..29")
      ->type_name("")
      ->required();
  cmd.add_option("OPERATION", r.operation,
                 "export name (YT_StartTurnLeft) or alias (left, stop-left, preset-set, ...)")
      ->type_name("")
      ->required();
  cmd.add_option("-a,--address", r.address, "camera address as the host numbers it, from 0")
      ->type_name("N")
      ->capture_default_str();
  // The callback runs when the option is given, which tells an explicit --param 0 from the default
  // "0". It holds r by reference, so r must outlive parsing.
  cmd.add_option("-p,--param", r.param, "speed, preset number or switch number")
      ->type_name("N")
      ->capture_default_str()
      ->each([&r](const std::string&) { r.param_given = true; });
}

Resolved resolve(const RequestArgs& r) {
  Resolved out{protocol_from(r.protocol), resolve_operation(r.operation),
               parse_u32(r.address, "--address"), parse_u32(r.param, "--param")};
  if (r.param_given && !kOpTakesParam[index_of(out.op)]) {
    note(std::string(op_name(out.op)) + " takes no parameter; --param is ignored");
  }
  return out;
}

}  // namespace kavrel::tool
