// What every subcommand shares: the option bundle of one request, resolving
// it against the catalogue, notes on standard error, reading input files, and
// the registration of subcommands with the command line.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/operations.hpp"
#include "core/types.hpp"
#include "tool/input.hpp"

namespace kavrel::tool {

// "kavrel: note: TEXT" on standard error, made safe by safe_message().
void note(const std::string& text);

// A protocol as typed (name or index), with the note of a case-insensitive match.
std::uint32_t protocol_from(const std::string& text);

std::string name_of(std::uint32_t protocol);

// The frame of one request; no frame is a failure with exit code 3.
Frame frame_for(std::uint32_t protocol, Op op, std::uint32_t address, std::uint32_t param);

// Options shared by the subcommands that build one frame.
struct RequestArgs {
  std::string protocol;
  std::string operation;
  std::string address = "0";
  std::string param = "0";
  bool param_given = false;
};

void add_request(CLI::App& cmd, RequestArgs& r);

struct Resolved {
  std::uint32_t protocol;
  Op op;
  std::uint32_t address;
  std::uint32_t param;
};

Resolved resolve(const RequestArgs& r);

// The bytes of a file, or of standard input for "-".
std::vector<std::uint8_t> read_file(const std::string& path);

// A subcommand: its parser, and what runs when it was the one given. The
// runner returns the exit code.
struct Subcommand {
  CLI::App* app;
  std::function<int()> run;
};

// Each adds its subcommand(s) to `app`; the options live as long as the
// program (they are captured by the runner).
void add_basic_commands(CLI::App& app, std::vector<Subcommand>& out);   // list, frame, table
void add_decode_command(CLI::App& app, std::vector<Subcommand>& out);   // decode
void add_detect_command(CLI::App& app, std::vector<Subcommand>& out);   // detect
void add_send_command(CLI::App& app, std::vector<Subcommand>& out);     // send
void add_monitor_command(CLI::App& app, std::vector<Subcommand>& out);  // monitor
void add_bridge_command(CLI::App& app, std::vector<Subcommand>& out);   // bridge
void add_camera_command(CLI::App& app, std::vector<Subcommand>& out);   // camera
void add_onvif_command(CLI::App& app, std::vector<Subcommand>& out);    // onvif
void add_serve_command(CLI::App& app, std::vector<Subcommand>& out);    // serve

}  // namespace kavrel::tool
