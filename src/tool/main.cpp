// kavrel: the library's protocols from a shell. Each subcommand lives in a
// unit of its own (cmd_*.cpp) and registers itself here.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tool/cli.hpp"
#include "tool/errors.hpp"
#include "tool/names.hpp"

namespace kavrel::tool {
namespace {

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

int run(int argc, char** argv) {
  CLI::App app{
      "PTZ decoder protocol frames: list the protocols, print and decode frames, "
      "send them to a serial port.",
      "kavrel"};
  app.require_subcommand(1);
  app.footer(
      "Examples:\n"
      "  kavrel list\n"
      "  kavrel frame PELCO-D left --address 0      # FF 01 00 04 17 00 1C\n"
      "  kavrel table PELCO-D\n"
      "  kavrel decode PELCO-D FF 01 00 04 17 00 1C\n"
      "  kavrel send --port /dev/ttyUSB0 PELCO-D left --hold 500\n"
      "  kavrel camera PELCO-D pty                  # a simulated head on a new pseudo-terminal\n"
      "Run kavrel SUBCOMMAND --help for each subcommand's options.");

  std::vector<Subcommand> commands;
  add_basic_commands(app, commands);
  add_decode_command(app, commands);
  add_send_command(app, commands);
  add_camera_command(app, commands);
#ifdef KAVREL_WITH_ONVIF
  add_onvif_command(app, commands);
#endif

  if (argc > 1 && argv[1][0] != '-') {
    std::vector<std::string_view> known;
    for (const Subcommand& c : commands) {
      known.push_back(c.app->get_name());
    }
    if (std::find(known.begin(), known.end(), argv[1]) == known.end()) {
      const std::string near = suggestions(argv[1], known);
      throw usage_error("unknown subcommand \"" + std::string(argv[1]) + "\"" +
                        (near.empty() ? "; see kavrel --help" : "; did you mean " + near + "?"));
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::string help = "kavrel --help";
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
      for (int k = 1; k < argc; ++k) {
        if (sub->get_name() == argv[k]) {
          help = "kavrel " + sub->get_name() + " --help";
        }
      }
    }
    std::cerr << "kavrel: error: " << one_line(e.what()) << " (see " << help << ")\n";
    return kExitUsage;
  }

  for (const Subcommand& c : commands) {
    if (c.app->parsed()) {
      return c.run();
    }
  }
  return kExitUsage;
}

}  // namespace
}  // namespace kavrel::tool

int main(int argc, char** argv) {
  try {
    return kavrel::tool::run(argc, argv);
  } catch (const kavrel::tool::Failure& e) {
    std::cerr << "kavrel: error: " << kavrel::tool::one_line(e.what()) << "\n";
    return e.exit_code();
  } catch (const std::exception& e) {
    std::cerr << "kavrel: error: " << e.what() << "\n";
    return 1;
  }
}
