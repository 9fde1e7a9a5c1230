// The tool's standard descriptors and streams under hostile conditions.
//
// main() calls secure_standard_descriptors() before anything else and
// install_checked_streams() next; after the subcommand it returns
// finish_output(code). A subcommand needs nothing more: it writes through
// std::cout and std::cerr as usual, and
//   - a descriptor 0, 1 or 2 that was closed at start is taken by /dev/null,
//     opened the wrong way round (standard input for writing, standard
//     output and error for reading), so no device, socket or file the tool
//     opens gets its number, and any read or write on it still fails;
//   - every write to std::cout and std::cerr is checked. A failure ends the
//     run at once: on a broken pipe quietly, killed by SIGPIPE (exit status
//     141 in a shell); otherwise with one line on standard error, when that
//     still works, and exit code 1. SIGPIPE itself is ignored, so a write to
//     any other pipe or socket the tool opens fails with EPIPE instead of
//     killing the tool part-way;
//   - at the end finish_output() flushes std::cout and C's stdout and applies
//     the same rule (a write through C stdio is caught there, not at once).
//
// Keep std::cout and std::cerr on their checked buffers: do not call
// std::ios::sync_with_stdio(false) or replace their rdbuf().
//
// A subcommand in the middle of something it must complete (a start frame
// sent, its stop frame due) holds a CompleteFirst: while one lives a failed
// write is only recorded, and it is reported when the subcommand returns.
#pragma once

#include <string_view>

namespace kavrel::tool {

void secure_standard_descriptors() noexcept;

// Whether descriptor `fd` (0, 1 or 2) was closed when the tool started.
bool was_closed(int fd) noexcept;

void install_checked_streams();

class CompleteFirst {
 public:
  CompleteFirst() noexcept;
  ~CompleteFirst();
  CompleteFirst(const CompleteFirst&) = delete;
  CompleteFirst& operator=(const CompleteFirst&) = delete;
};

// "kavrel: error: MESSAGE" on standard error, made safe by safe_message();
// never throws, never ends the run.
void report_error(std::string_view message) noexcept;

// Flushes the standard streams and gives the exit code: `code` when they
// are fine; otherwise the failure as above (`reported`: an error was already
// reported, so no second line is added and `code` is kept).
int finish_output(int code, bool reported = false) noexcept;

}  // namespace kavrel::tool
