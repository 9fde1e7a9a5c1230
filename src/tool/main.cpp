// kavrel: the library's protocols from a shell. Each subcommand lives in a
// unit of its own (cmd_*.cpp) and registers itself here.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tool/cli.hpp"
#include "tool/errors.hpp"
#include "tool/names.hpp"
#include "tool/quote.hpp"
#include "tool/streams.hpp"

namespace kavrel::tool {
namespace {

// Builds the command line, settles which subcommand is meant, parses and runs it. A request for
// help returns 0 from here; wrong usage leaves as an exception that main reports.
int run(int argc, char** argv) {
  CLI::App app{
      "PTZ decoder protocol frames: list the protocols, print and decode frames, "
      "detect a capture's or a line's protocol, send frames down a line, watch a line, "
      "convert between two protocols.",
      "kavrel"};
  app.require_subcommand(1);
  app.footer(
      "Examples:\n"
      "  kavrel list\n"
      "  kavrel frame PELCO-D left --address 0      # FF 01 00 04 17 00 1C\n"
      "  kavrel table PELCO-D\n"
      "  kavrel decode PELCO-D FF 01 00 04 17 00 1C\n"
      "  kavrel detect --file capture.bin\n"
      "  kavrel send --port /dev/ttyUSB0 PELCO-D left --hold 500\n"
      "  kavrel monitor auto /dev/ttyUSB0 --baud 2400\n"
      "  kavrel detect tcp://192.0.2.10:4001 --baud auto\n"
      "  kavrel bridge --from PELCO-D --to EVI-D30/D31 /dev/ttyUSB0 /dev/ttyUSB1\n"
      "  kavrel camera PELCO-D pty                  # a simulated head on a new pseudo-terminal\n"
      "  kavrel serve /dev/ttyUSB0 --protocol PELCO-D      # a control page on 127.0.0.1:8080\n"
      "Run kavrel SUBCOMMAND --help for each subcommand's options.");

  // Pairs each parser subcommand with the code to run for it; none of that code runs until parsing
  // has succeeded.
  std::vector<Subcommand> commands;
  add_basic_commands(app, commands);
  add_decode_command(app, commands);
  add_detect_command(app, commands);
  add_send_command(app, commands);
  add_monitor_command(app, commands);
  add_bridge_command(app, commands);
  add_camera_command(app, commands);
#ifdef KAVREL_WITH_ONVIF
  add_onvif_command(app, commands);
#endif
  add_serve_command(app, commands);

  // The subcommand being run is the first word; a later word that names
  // another subcommand is a stray argument of this one.
  CLI::App* chosen = nullptr;
  // A leading option, as in kavrel --help, leaves chosen null and goes straight to the parser.
  if (argc > 1 && argv[1][0] != '-') {
    std::vector<std::string_view> known;
    for (const Subcommand& c : commands) {
      known.push_back(c.app->get_name());
      if (c.app->get_name() == argv[1]) {
        chosen = c.app;
      }
    }
    // Checked ahead of the parser, so that the message can suggest similar names.
    if (chosen == nullptr) {
      const std::string near = suggestions(argv[1], known);
      throw usage_error("unknown subcommand " + quote_input(argv[1]) +
                        (near.empty() ? "; see kavrel --help" : "; did you mean " + near + "?"));
    }
  }
  try {
    // Both help requests derive from ParseError in CLI11, so their handlers must come first, or
    // help would end as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // If a subcommand was parsed, CLI11 passes this on and prints that subcommand's help.
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError& e) {
    const std::string help =
        chosen != nullptr ? "kavrel " + chosen->get_name() + " --help" : "kavrel --help";
    std::string message = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
      // In the order given, each quoted.
      const std::vector<std::string> extras =
          chosen != nullptr ? chosen->remaining() : app.remaining(true);
      message = extras.size() == 1 ? "unexpected argument" : "unexpected arguments";
      for (std::size_t k = 0; k < extras.size(); ++k) {
        message += (k == 0 ? " " : ", ") + quote_input(extras[k]);
      }
    }
    throw usage_error(message + " (see " + help + ")");
  }

  // The parser insists on exactly one subcommand, so the first one marked as parsed is the one to
  // run.
  for (const Subcommand& c : commands) {
    if (c.app->parsed()) {
      return c.run();
    }
  }
  return kExitUsage;
}

}  // namespace
}  // namespace kavrel::tool

// Turns the outcome into an exit status. A Failure brings its own, while lack of memory, system
// errors and anything else unexpected share kExitIo. Success and failure both leave through
// finish_output, failures with true as its second argument.
int main(int argc, char** argv) {
  using namespace kavrel::tool;
  // Before anything is opened: no device or file may become descriptor 0, 1 or 2.
  secure_standard_descriptors();
  try {
    // Inside the try, so that an exception from here is reported like one from run.
    install_checked_streams();
    return finish_output(run(argc, argv));
  } catch (const Failure& e) {
    report_error(e.what());
    return finish_output(e.exit_code(), true);
  } catch (const std::bad_alloc&) {
    // This handler and the two after it fall through to the return at the end.
    report_error("out of memory");
  } catch (const std::system_error& e) {
    // The system's words for what failed, without the library's.
    report_error(e.code().message());
  } catch (...) {
    report_error("unexpected internal failure");
  }
  return finish_output(kExitIo, true);
}
