// Timings of the streaming decoder, registered next to the export benchmarks
// and printed as a ratio table of their own after the exports' one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kavrel::bench {

struct DecodeCase {
  std::uint32_t protocol;
  std::size_t capture_size;  // the capture: frames back to back, some garbage
  std::string capture_name, random_name;
};

struct DecodeCases {
  std::vector<DecodeCase> cases;
  std::size_t floor_size = 0;  // the PELCO-D capture the floor runs over
  std::string floor_name, bound_name, build_name;
};

// Registers the floor (a plain loop that checks PELCO-D framing and check
// bytes), the same loop handing over an event per frame, the building of all 30 decoders, and for
// every protocol the decoding of a 1 MB capture of its frames and of 1 MB of random bytes.
DecodeCases register_decode_cases();

// `ns` gives a benchmark's time per iteration in nanoseconds, 0 if not run.
// Prints the table; returns whether every target was met.
bool print_decode(const DecodeCases& cases, const std::function<double(const std::string&)>& ns);

}  // namespace kavrel::bench
