// Timings of the command-line tool's decoder, registered next to the export
// benchmarks and printed as a table of their own after the ratio table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kavrel::bench {

struct DecodeCase {
  std::uint32_t protocol;
  std::size_t frame_size;    // the single frame decoded
  std::size_t capture_size;  // the capture: frames back to back, some garbage
  std::string build_name, frame_name, capture_name;
};

// Registers, for a few protocols, the building of a decoder, the decoding of
// one frame and of a 1 MB capture.
std::vector<DecodeCase> register_decode_cases();

// `ns` gives a benchmark's time per iteration in nanoseconds, 0 if not run.
void print_decode(const std::vector<DecodeCase>& cases,
                  const std::function<double(const std::string&)>& ns);

}  // namespace kavrel::bench
